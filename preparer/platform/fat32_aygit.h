// What the user-space FAT32 volume model (fat32_birim.h) needs of the medium a volume lies on:
// reads and writes at offsets inside the volume, a flush, and the system's error codes. Linux
// implements it over a block device or an image file (fat32_aygit_linux.h), the Windows test
// build over its image file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pb::fat32yaz {

// The failures that the model itself finds; each platform gives them its own error codes, so
// that they read like the system's own errors in every message.
enum class FatHata {
  Bozuk,        // the file system's structures do not hold together
  Yok,          // no such file or folder
  Var,          // the name is already taken
  Dolu,         // no free cluster left
  GecersizAd,   // a name that is not well-formed
  AdUzun,       // a name longer than a long-name entry can hold
  Klasor,       // a folder where a file was asked for
  KlasorDegil,  // a file where a folder was asked for
  CokBuyuk,     // a file larger than FAT32 allows
  GirdiCikti,   // the medium gave less than it was asked for
};

class FatAygiti {
 public:
  virtual ~FatAygiti() = default;
  // n bytes at ofset from the volume's start; 0 or the system's error code.
  virtual int Oku(int64_t ofset, void* hedef, size_t n) = 0;
  virtual int Yaz(int64_t ofset, const void* kaynak, size_t n) = 0;
  // Waits until everything written has reached the medium.
  virtual int Esitle() = 0;
  // The volume's length in bytes and the medium's sector size.
  virtual int64_t Boy() const = 0;
  virtual uint32_t KesimBoyu() const = 0;
  // The system's error code for a failure of the model.
  virtual int Kod(FatHata h) const = 0;
};

// Reads through a page-aligned bounce buffer (sekme, of sekmeBoyu bytes) in whole units of
// hiza bytes, unless the caller's memory and range are aligned already: what reads that bypass
// the system's cache need. tamOku reads whole aligned ranges at absolute offsets.
template <typename TamOku>
int HizaliOku(int64_t mutlak, void* hedef, size_t n, uint32_t hiza, uint8_t* sekme,
              size_t sekmeBoyu, TamOku tamOku) {
  auto* p = static_cast<uint8_t*>(hedef);
  if (reinterpret_cast<uintptr_t>(p) % 4096 == 0 && mutlak % hiza == 0 && n % hiza == 0)
    return tamOku(mutlak, p, n);
  while (n > 0) {
    int64_t bas = mutlak / hiza * hiza;
    size_t fark = static_cast<size_t>(mutlak - bas);
    size_t parca = n < sekmeBoyu - fark ? n : sekmeBoyu - fark;
    size_t okunacak = (fark + parca + hiza - 1) / hiza * hiza;
    if (int e = tamOku(bas, sekme, okunacak)) return e;
    std::memcpy(p, sekme + fark, parca);
    p += parca, mutlak += static_cast<int64_t>(parca), n -= parca;
  }
  return 0;
}

}  // namespace pb::fat32yaz
