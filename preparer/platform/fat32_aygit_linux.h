// The FAT32 volume model's access to the device or image file that a volume lies on, on Linux:
// buffered writes for the writer, reads past the page cache for the read-back. Part of the Linux
// volume files (fat32_yazici_linux.cpp).
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "platform/disk_linux.h"
#include "platform/fat32_aygit.h"

namespace pb::fat32yaz {

// Reads and writes of the device or image that the volume lies on. With O_DIRECT, every read
// goes through a page-aligned bounce buffer unless the caller's own memory and range are aligned.
class Aygit final : public FatAygiti {
 public:
  ~Aygit() override {
    if (fd_ >= 0) ::close(fd_);
    if (sekme_) ::munmap(sekme_, kSekme);
  }
  // yazma: buffered read-write for the writer; otherwise the reader's direct access.
  bool Ac(const TBirimKonumu& k, bool yazma);

  int Oku(int64_t ofset, void* hedef, size_t n) override;
  int Yaz(int64_t ofset, const void* kaynak, size_t n) override;
  int Esitle() override { return ::fsync(fd_) == 0 ? 0 : errno; }
  int64_t Boy() const override { return konum_.Boy; }
  uint32_t KesimBoyu() const override { return konum_.KesimBoyu; }
  int Kod(FatHata h) const override { return HataKodu(h); }
  // The errno value for a failure of the model.
  static int HataKodu(FatHata h);

 private:
  static constexpr size_t kSekme = 1 << 20;

  // The alignment that direct reads need, as the kernel reports it for this file or device: a
  // cluster heap that starts off a 4 KiB boundary is then still read straight into the caller's
  // memory, in one request per run, where the device allows it. Without a report, whole
  // sectors and 4 KiB as before.
  void HizalamaBul();

  int TamOku(int64_t mutlak, void* hedef, size_t n);

  TBirimKonumu konum_;
  int fd_ = -1;
  bool dogrudan_ = false;
  // The reader without O_DIRECT drops the cached pages of a range before reading it; the
  // writer reads its own metadata back from the cache.
  bool onbellegiAt_ = false;
  uint32_t hizala_ = 4096;
  uint8_t* sekme_ = nullptr;
};

}  // namespace pb::fat32yaz
