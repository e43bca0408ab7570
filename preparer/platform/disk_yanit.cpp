/*
 * Turns the raw bytes of storage answers into values without making any system call. Each decoder
 * checks the pointer and the byte count before its first read of the buffer, and reports a short
 * answer as false. The text reader returns an empty string instead.
 */
#include "platform/disk_yanit.h"

#include <algorithm>
#include <cstring>

#include "u_pb_fat32.h"

namespace pb {

namespace {

uint64_t Oku64(const uint8_t* p) {
  return uint64_t{fat32::Oku32(p)} | uint64_t{fat32::Oku32(p + 4)} << 32;
}

}  // namespace

bool GeometriCoz(const uint8_t* b, size_t n, DiskGeometrisi& g) {
  if (!b || n < yanit::kGeometriBoyu) return false;
  g.KesimBoyu = fat32::Oku32(b + yanit::kGeometriKesimBoyu);
  g.Boyut = static_cast<int64_t>(Oku64(b + yanit::kGeometriDiskBoyu));
  return true;
}

bool AygitNumarasiCoz(const uint8_t* b, size_t n, AygitNumarasi& no) {
  if (!b || n < yanit::kNumaraBoyu) return false;
  no = {fat32::Oku32(b), fat32::Oku32(b + 4), fat32::Oku32(b + 8)};
  return true;
}

bool BirimKapsamlariCoz(const uint8_t* b, size_t n, std::vector<int>& diskler) {
  diskler.clear();
  if (!b || n < yanit::kKapsamlar) return false;
  const uint32_t sayi = fat32::Oku32(b + yanit::kKapsamSayisi);
  // The number of whole extents in the bytes returned: 776 bytes give (776 - 8) / 24 = 32, so a
  // stated count of 33 is refused before the loop could read past the end.
  const size_t sigan = (n - yanit::kKapsamlar) / yanit::kKapsamBoyu;
  if (sayi == 0 || sayi > sigan) return false;
  for (uint32_t i = 0; i < sayi; ++i) {
    const uint32_t disk =
        fat32::Oku32(b + yanit::kKapsamlar + i * yanit::kKapsamBoyu + yanit::kKapsamDisk);
    // A larger number would not fit the int it is cast to.
    if (disk > 0x7FFFFFFF) return false;
    if (std::find(diskler.begin(), diskler.end(), static_cast<int>(disk)) == diskler.end())
      diskler.push_back(static_cast<int>(disk));
  }
  return true;
}

bool AygitTanimiCoz(const uint8_t* b, size_t n, AygitTanimlayici& t) {
  if (!b || n < yanit::kTanimEnAz) return false;
  std::memcpy(&t, b, sizeof t);
  return true;
}

std::string TanimMetniHam(const uint8_t* b, size_t n, uint32_t ofset) {
  if (!b || ofset == 0 || ofset >= n) return {};
  size_t son = ofset;
  while (son < n && b[son] != 0) ++son;
  return std::string(reinterpret_cast<const char*>(b) + ofset, son - ofset);
}

}  // namespace pb
