// pelora-bellek check: whether the boot loader that the stick carries can boot an image, by the
// loader's own boot path run over it on this computer. prepare runs it before it touches a disk.
#pragma once

#include <string>

namespace pb::cli {

// Runs the check of `iso` with the default loader configuration. True when the loader reaches
// the hand-off to the kernel; otherwise `neden` holds why (the loader's own messages). With
// `ayrintili` the load order, the boot driver list and every message are printed.
bool ImajAcilabilir(const std::string& iso, std::string& neden, bool ayrintili);

}  // namespace pb::cli
