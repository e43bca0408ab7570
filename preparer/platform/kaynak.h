// The program's raw-data resources: PB_BOOTX64 (the signed loader), PB_SARNVEL (the default
// loader configuration) and PB_DER (the boot loader certificate), each read whole.
#pragma once

#include <string>

namespace pb {

// The bytes of the named resource; empty when the program carries no such resource.
std::string KaynakOku(const std::string& ad);

}  // namespace pb
