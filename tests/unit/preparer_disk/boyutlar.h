// The one table of stick sizes that the formatter's tests share: the layout each size must get
// (partition sectors P, cluster bytes, sectors per FAT F, clusters C) and which of the heavier
// tests run it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pbtest {

constexpr int64_t kBoyutMiB = 1048576;
constexpr int64_t kBoyutGiB = 1073741824;

struct Boyut {
  const char* ad;
  int64_t L;    // disk length in bytes
  uint32_t ss;  // sector size
  // The layout; P == 0: not pinned for this size (fsck.fat and mtools judge it instead).
  int64_t P;
  uint32_t cb;
  int64_t F;
  int64_t C;
  bool araclar;  // formatted as an image and checked with fsck.fat and mtools
  bool gercek;   // formatted through the Linux disk layer and read back sector by sector
};

// A partition of exactly 8/16/32 GiB is L = that + 1 MiB; one MiB more crosses the boundary.
// The sizes of the gap get F + 1. Above the cap the layout is the cap's: 2 TiB with 512-byte
// sectors, and a 3 TB disk with 4096-byte ones, stand for both.
// clang-format off
inline const Boyut kBoyutlar[] = {
    // 2,000,000,000 bytes: the length is not a whole number of MiB.
    {"iki_milyar", 2000000000, 512, 3903488, 4096, 3805, 486980, true, true},
    // The worked example: FATs at disk sectors 2080 and 17,332, root directory at 32,584.
    {"ornek", 16008609792, 512, 31264768, 8192, 15252, 1952139, true, true},
    {"8GiB", 8 * kBoyutGiB + kBoyutMiB, 512, 16777216, 4096, 16353, 2093059, true, false},
    {"8GiB_arti", 8 * kBoyutGiB + 2 * kBoyutMiB, 512, 16779264, 8192, 8185, 1047678, true, false},
    // Exactly 16 and 32 GiB are among the sizes where the formula leaves the FAT short.
    {"16GiB", 16 * kBoyutGiB + kBoyutMiB, 512, 33554432, 8192, 16369, 2095103, true, false},
    {"16GiB_arti", 16 * kBoyutGiB + 2 * kBoyutMiB, 512, 33556480, 16384, 8189, 1048127, true, false},
    {"32GiB", 32 * kBoyutGiB + kBoyutMiB, 512, 67108864, 16384, 16377, 2096127, true, false},
    {"32GiB_arti", 32 * kBoyutGiB + 2 * kBoyutMiB, 512, 67110912, 32768, 8191, 1048351, true, false},
    {"eksik_girdi", 64424509440, 512, 125827072, 32768, 15357, 1965567, true, false},
    {"uc_yuz_GB", 300000000000, 512, 0, 0, 0, 0, true, false},
    {"2TiB_siniri", 2199023255552, 512, 4294963200, 32768, 524160, 67092419, true, false},
    {"3TB_siniri", 3000000000000, 512, 4294963200, 32768, 524160, 67092419, false, false},
    {"iki_milyar_4K", 2000000000, 4096, 487936, 4096, 476, 486952, true, true},
    {"8GiB_4K", 8 * kBoyutGiB + kBoyutMiB, 4096, 2097152, 4096, 2044, 2093032, true, false},
    {"8GiB_arti_4K", 8 * kBoyutGiB + 2 * kBoyutMiB, 4096, 2097408, 8192, 1024, 1047664, true, true},
    {"32GiB_arti_4K", 32 * kBoyutGiB + 2 * kBoyutMiB, 4096, 0, 0, 0, 0, true, false},
    {"eksik_girdi_4K", 64424509440, 4096, 0, 0, 0, 0, true, false},
    {"2TiB_siniri_4K", 2199023255552, 4096, 536870400, 32768, 65520, 67092416, false, false},
    {"3TB_siniri_4K", 3000000000000, 4096, 0, 0, 0, 0, true, false},
};
// clang-format on

// The rows that a test runs (a member flag of Boyut), for INSTANTIATE_TEST_SUITE_P.
inline std::vector<Boyut> BoyutlarIcin(bool Boyut::*secim) {
  std::vector<Boyut> secilen;
  for (const Boyut& b : kBoyutlar)
    if (b.*secim) secilen.push_back(b);
  return secilen;
}

inline std::string BoyutAdi(const Boyut& b) { return b.ad; }

}  // namespace pbtest
