// A folder of the host as a volume of the loader's file layer: "hostdir(0)\system32\hal.dll"
// opens <folder>/system32/hal.dll. Names are matched without regard to case, one path element
// at a time, as on the loader's FAT and ISO 9660 volumes; ".." is refused. For the image check
// tool, the loader's unit tests and the fuzz target of the image loader.
#pragma once

#include <string>

namespace pecheck {

// Registers `device` ("hostdir(0)") over `folder` and puts the folder reader in front of the
// loader's readers. Run after DevInit; a later call adds another device. False when the device
// cannot be registered.
bool MountHostFolder(const std::string& device, const std::string& folder);

// The host file that a volume path names ("" when none does), for messages.
std::string HostPathOf(const std::string& device, const std::string& path);

}  // namespace pecheck
