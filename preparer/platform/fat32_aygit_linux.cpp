/*
 * Carries out the volume model's reads and writes with pread and pwrite on one descriptor. Ac must
 * come first: it stores the volume's position and selects either a buffered read-write mode or a
 * reader mode that owns a page-aligned bounce buffer. Oku and Yaz check the range against the
 * volume, then add its start to get an absolute offset. Reader requests pass through HizaliOku, in
 * units of the alignment that Ac had determined, and end in TamOku.
 */
#include "platform/fat32_aygit_linux.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace pb::fat32yaz {

bool Aygit::Ac(const TBirimKonumu& k, bool yazma) {
  konum_ = k;
  if (yazma) {
    fd_ = ::open(k.Aygit.c_str(), O_RDWR | O_CLOEXEC);
  } else {
    fd_ = ::open(k.Aygit.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    dogrudan_ = fd_ >= 0;
    // A file system that does not support O_DIRECT refuses the open with EINVAL. The buffered
    // descriptor then opened makes onbellegiAt_ true, so TamOku asks for cached pages to be
    // dropped before each read.
    if (fd_ < 0 && errno == EINVAL) fd_ = ::open(k.Aygit.c_str(), O_RDONLY | O_CLOEXEC);
    onbellegiAt_ = fd_ >= 0 && !dogrudan_;
    if (fd_ >= 0) HizalamaBul();
    sekme_ = static_cast<uint8_t*>(
        ::mmap(nullptr, kSekme, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (sekme_ == MAP_FAILED) {
      sekme_ = nullptr;
      return false;
    }
  }
  return fd_ >= 0;
}

int Aygit::Oku(int64_t ofset, void* hedef, size_t n) {
  if (ofset < 0 || ofset + static_cast<int64_t>(n) > konum_.Boy) return EIO;
  int64_t mutlak = konum_.Ofset + ofset;
  // Only the reader mode maps sekme_; the writer has no alignment to respect.
  if (!sekme_) return TamOku(mutlak, hedef, n);
  return HizaliOku(mutlak, hedef, n, hizala_, sekme_, kSekme,
                   [this](int64_t m, void* h, size_t k) { return TamOku(m, h, k); });
}

int Aygit::Yaz(int64_t ofset, const void* kaynak, size_t n) {
  if (ofset < 0 || ofset + static_cast<int64_t>(n) > konum_.Boy) return ENOSPC;
  auto* p = static_cast<const uint8_t*>(kaynak);
  int64_t mutlak = konum_.Ofset + ofset;
  while (n > 0) {
    ssize_t r = ::pwrite(fd_, p, n, mutlak);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    if (r == 0) return EIO;
    p += r, mutlak += r, n -= static_cast<size_t>(r);
  }
  return 0;
}

int Aygit::HataKodu(FatHata h) {
  switch (h) {
    case FatHata::Bozuk:
      return EUCLEAN;
    case FatHata::Yok:
      return ENOENT;
    case FatHata::Var:
      return EEXIST;
    case FatHata::Dolu:
      return ENOSPC;
    case FatHata::GecersizAd:
      return EINVAL;
    case FatHata::AdUzun:
      return ENAMETOOLONG;
    case FatHata::Klasor:
      return EISDIR;
    case FatHata::KlasorDegil:
      return ENOTDIR;
    case FatHata::CokBuyuk:
      return EFBIG;
    case FatHata::GirdiCikti:
      break;
  }
  return EIO;
}

void Aygit::HizalamaBul() {
  hizala_ = std::max<uint32_t>(konum_.KesimBoyu, 4096);
  if (!dogrudan_) {
    hizala_ = 1;  // buffered reads: any range, its pages dropped before reading
    return;
  }
  struct statx sx {};
  if (::statx(fd_, "", AT_EMPTY_PATH, STATX_DIOALIGN | STATX_TYPE, &sx) == 0) {
    // The reported alignment is used only if the bounce buffer is a whole multiple of it and page
    // alignment satisfies its memory requirement.
    if ((sx.stx_mask & STATX_DIOALIGN) && sx.stx_dio_offset_align > 0 &&
        kSekme % sx.stx_dio_offset_align == 0 && sx.stx_dio_mem_align <= 4096) {
      hizala_ = sx.stx_dio_offset_align;
      return;
    }
    int kesim = 0;
    if ((sx.stx_mask & STATX_TYPE) && S_ISBLK(sx.stx_mode) &&
        ::ioctl(fd_, BLKSSZGET, &kesim) == 0 && kesim > 0)
      hizala_ = static_cast<uint32_t>(kesim);
  }
}

int Aygit::TamOku(int64_t mutlak, void* hedef, size_t n) {
  if (onbellegiAt_) ::posix_fadvise(fd_, mutlak, static_cast<off_t>(n), POSIX_FADV_DONTNEED);
  auto* p = static_cast<uint8_t*>(hedef);
  while (n > 0) {
    ssize_t r = ::pread(fd_, p, n, mutlak);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    // Zero means the end of the file or device; without this return the loop would never finish.
    if (r == 0) return EIO;
    p += r, mutlak += r, n -= static_cast<size_t>(r);
  }
  return 0;
}

}  // namespace pb::fat32yaz
