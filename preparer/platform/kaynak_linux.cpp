// On Linux the three resources are linked into the program by the build (see pelora_embed).
#include "platform/kaynak.h"

extern "C" {
extern const unsigned char pb_res_PB_BOOTX64[];
extern const unsigned long long pb_res_PB_BOOTX64_size;
extern const unsigned char pb_res_PB_SARNVEL[];
extern const unsigned long long pb_res_PB_SARNVEL_size;
extern const unsigned char pb_res_PB_DER[];
extern const unsigned long long pb_res_PB_DER_size;
}

namespace pb {

std::string KaynakOku(const std::string& ad) {
  auto al = [](const unsigned char* veri, unsigned long long boyut) {
    return std::string(reinterpret_cast<const char*>(veri), static_cast<size_t>(boyut));
  };
  if (ad == "PB_BOOTX64") return al(pb_res_PB_BOOTX64, pb_res_PB_BOOTX64_size);
  if (ad == "PB_SARNVEL") return al(pb_res_PB_SARNVEL, pb_res_PB_SARNVEL_size);
  if (ad == "PB_DER") return al(pb_res_PB_DER, pb_res_PB_DER_size);
  return {};
}

}  // namespace pb
