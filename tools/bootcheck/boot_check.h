// The boot check: runs the loader's own NT boot path on the host over a boot image, for the
// entry of a loader configuration, as far as the hand-off. Every file step happens as on the
// machine (ISO 9660 reader, SYSTEM hive and its checks, boot driver list, NLS tables, firmware
// INF, kernel, HAL, debugger transport, boot video driver and boot drivers loaded and bound in
// the loader's memory manager); only the image is served from the host file as "ramdisk(0)"
// instead of being read into memory, and the hardware tree is a small one that describes a
// UEFI framebuffer, as the loader builds it on a UEFI machine.
#pragma once

#include <string>
#include <vector>

namespace bootcheck {

struct Report {
  bool Bootable = false;            // the path reached the hand-off
  std::string Entry;                // the configuration section that was checked
  std::vector<std::string> Lines;   // load order, boot drivers, messages, as printed
  std::vector<std::string> Errors;  // the loader's messages, in order
  std::string Reason;               // why the image cannot be booted (empty when it can)
};

// Checks `image` (an ISO file) with the default entry of `configuration` (the text of
// sarnvel.ini: [SARNVEL] DefaultOS names the section, else the first entry of
// [Operating Systems]). The process must not use the addresses of the memory arena otherwise.
Report CheckBootImage(const std::string& image, const std::string& configuration);

}  // namespace bootcheck
