// A file of the host as a read-only block device of the loader's file layer, for a boot image
// that the check serves as "ramdisk(0)" without reading it into the memory arena.
#pragma once

#include <string>

namespace bootcheck {

// Registers `device` over the host file at `path` (opened now, kept open for the process).
// Run after DevInit. False when the file cannot be opened or the device not registered.
bool RegisterImageDevice(const std::string& device, const std::string& path);

}  // namespace bootcheck
