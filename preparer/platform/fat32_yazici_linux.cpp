// Linux implementation of the files on the new volume: a small FAT32 writer and reader working
// on the device or image file that the volume lies on, since no kernel FAT driver is at hand.
//
// The writer serves a freshly formatted volume: clusters are taken from the free-cluster hint
// on, so each file ends up in one contiguous run. It still reads the FAT before taking a
// cluster, so a volume that already holds files is never overwritten. Folders get their "." and
// ".." entries, names that are not plain 8.3 get long-name entries (names whose base and
// extension are each all lower or all upper case get the case flags instead, as Windows writes
// them), and both FATs and both FSInfo sectors are kept consistent at every flush.
//
// The reader that verifies the files opens the device with O_DIRECT and follows the file's
// cluster chain from the FAT it reads the same way, so every byte it returns comes from the
// medium and not from the page cache. Where the file system of an image file refuses O_DIRECT,
// it drops the cached pages of each range (they are clean after the writer's fsync) right before
// reading it, which sends the read to the medium as well.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/birim_dosya.h"
#include "platform/disk_linux.h"
#include "u_pb_fat32.h"

namespace pb {

namespace {

using namespace fat32;

constexpr uint32_t kZincirSonu = 0x0FFFFFFF;
constexpr uint32_t kKumeMaskesi = 0x0FFFFFFF;
constexpr uint8_t kOzellikKlasor = 0x10;
constexpr uint8_t kOzellikArsiv = 0x20;
constexpr uint8_t kOzellikUzunAd = 0x0F;
constexpr uint8_t kSilinmis = 0xE5;
constexpr uint8_t kKucukAd = 0x08;      // the base name is shown in lower case
constexpr uint8_t kKucukUzanti = 0x10;  // the extension is shown in lower case

// The volume path (up to its trailing '/') and the path inside the volume.
bool YoluAyir(const std::string& yol, std::string& birim, std::vector<std::string>& parcalar) {
  size_t bolu = yol.find_last_of('/');
  if (bolu == std::string::npos) return false;
  birim = yol.substr(0, bolu + 1);
  parcalar.clear();
  std::string ic = yol.substr(bolu + 1), parca;
  for (size_t i = 0; i <= ic.size(); ++i) {
    if (i == ic.size() || ic[i] == '\\') {
      if (!parca.empty()) parcalar.push_back(parca);
      parca.clear();
    } else {
      parca += ic[i];
    }
  }
  return !parcalar.empty();
}

// UTF-8 to UTF-16; false on ill-formed input.
bool Utf16ya(const std::string& s, std::u16string& u) {
  u.clear();
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t n;
    if (c < 0x80)
      cp = c, n = 1;
    else if ((c & 0xE0) == 0xC0)
      cp = c & 0x1F, n = 2;
    else if ((c & 0xF0) == 0xE0)
      cp = c & 0x0F, n = 3;
    else if ((c & 0xF8) == 0xF0)
      cp = c & 0x07, n = 4;
    else
      return false;
    if (i + n > s.size()) return false;
    for (size_t j = 1; j < n; ++j) {
      unsigned char d = static_cast<unsigned char>(s[i + j]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      u += static_cast<char16_t>(0xD800 + (cp >> 10));
      u += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      u += static_cast<char16_t>(cp);
    }
    i += n;
  }
  return true;
}

char16_t Buyuk(char16_t c) { return c >= 'a' && c <= 'z' ? static_cast<char16_t>(c - 32) : c; }

bool AdlarAyni(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Buyuk(a[i]) != Buyuk(b[i])) return false;
  return true;
}

bool KisaAdKarakteri(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

// An 8.3 name that needs no long-name entries: 11 bytes and the case flags; false when the
// name is not one.
bool KisaAdMi(const std::string& ad, uint8_t kisa[11], uint8_t& bayrak) {
  size_t nokta = ad.find('.');
  std::string taban = ad.substr(0, nokta),
              uzanti = nokta == std::string::npos ? "" : ad.substr(nokta + 1);
  if (taban.empty() || taban.size() > 8 || uzanti.size() > 3 ||
      uzanti.find('.') != std::string::npos || (nokta != std::string::npos && uzanti.empty()))
    return false;
  bayrak = 0;
  auto parca = [&](const std::string& p, uint8_t* hedef, uint8_t kucukBayragi) {
    bool kucuk = false, buyuk = false;
    for (size_t i = 0; i < p.size(); ++i) {
      char c = p[i];
      if (c >= 'a' && c <= 'z')
        kucuk = true, c = static_cast<char>(c - 32);
      else if (c >= 'A' && c <= 'Z')
        buyuk = true;
      if (!KisaAdKarakteri(c)) return false;
      hedef[i] = static_cast<uint8_t>(c);
    }
    if (kucuk && buyuk) return false;
    if (kucuk) bayrak |= kucukBayragi;
    return true;
  };
  std::memset(kisa, ' ', 11);
  return parca(taban, kisa, kKucukAd) && parca(uzanti, kisa + 8, kKucukUzanti) && kisa[0] != 0xE5;
}

uint8_t KisaAdOzeti(const uint8_t kisa[11]) {
  uint8_t t = 0;
  for (int i = 0; i < 11; ++i) t = static_cast<uint8_t>(((t & 1) << 7) + (t >> 1) + kisa[i]);
  return t;
}

void TarihSaat(uint16_t& tarih, uint16_t& saat) {
  std::time_t t = std::time(nullptr);
  std::tm y{};
  ::localtime_r(&t, &y);
  int yil = std::clamp(y.tm_year + 1900, 1980, 2107);
  tarih = static_cast<uint16_t>((yil - 1980) << 9 | (y.tm_mon + 1) << 5 | y.tm_mday);
  saat = static_cast<uint16_t>(y.tm_hour << 11 | y.tm_min << 5 | y.tm_sec / 2);
}

void Koy16(uint8_t* p, uint16_t d) {
  p[0] = static_cast<uint8_t>(d);
  p[1] = static_cast<uint8_t>(d >> 8);
}

// ---- device access ---------------------------------------------------------------------------

// Reads and writes of the device or image that the volume lies on. With O_DIRECT, every read
// goes through a page-aligned bounce buffer unless the caller's own memory and range are aligned.
class Aygit {
 public:
  ~Aygit() {
    if (fd_ >= 0) ::close(fd_);
    if (sekme_) ::munmap(sekme_, kSekme);
  }
  // yazma: buffered read-write for the writer; otherwise the reader's direct access.
  bool Ac(const TBirimKonumu& k, bool yazma) {
    konum_ = k;
    if (yazma) {
      fd_ = ::open(k.Aygit.c_str(), O_RDWR | O_CLOEXEC);
    } else {
      fd_ = ::open(k.Aygit.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
      dogrudan_ = fd_ >= 0;
      if (fd_ < 0 && errno == EINVAL) fd_ = ::open(k.Aygit.c_str(), O_RDONLY | O_CLOEXEC);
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

  // Reads n bytes at the volume offset ofset (relative to the volume's start).
  int Oku(int64_t ofset, void* hedef, size_t n) {
    if (ofset < 0 || ofset + static_cast<int64_t>(n) > konum_.Boy) return EIO;
    int64_t mutlak = konum_.Ofset + ofset;
    if (!sekme_) return TamOku(mutlak, hedef, n);
    auto* p = static_cast<uint8_t*>(hedef);
    const bool hizali =
        reinterpret_cast<uintptr_t>(p) % 4096 == 0 && mutlak % hizala_ == 0 && n % hizala_ == 0;
    if (hizali) return TamOku(mutlak, p, n);
    while (n > 0) {
      int64_t bas = mutlak / hizala_ * hizala_;
      size_t fark = static_cast<size_t>(mutlak - bas);
      size_t parca = std::min(n, kSekme - fark);
      size_t okunacak = (fark + parca + hizala_ - 1) / hizala_ * hizala_;
      if (int e = TamOku(bas, sekme_, okunacak)) return e;
      std::memcpy(p, sekme_ + fark, parca);
      p += parca, mutlak += static_cast<int64_t>(parca), n -= parca;
    }
    return 0;
  }

  int Yaz(int64_t ofset, const void* kaynak, size_t n) {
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

  int Esitle() { return ::fsync(fd_) == 0 ? 0 : errno; }
  // Starts writing a range of the volume back to the device without waiting for it, so that the
  // device works while the next block is copied and the closing fsync finds little left. Only a
  // hint: a failed write-back is reported by that fsync.
  void GeriYazmayiBaslat(int64_t ofset, size_t n) {
    ::sync_file_range(fd_, konum_.Ofset + ofset, static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
  }
  const TBirimKonumu& Konum() const { return konum_; }

 private:
  static constexpr size_t kSekme = 1 << 20;

  // The alignment that direct reads need, as the kernel reports it for this file or device: a
  // cluster heap that starts off a 4 KiB boundary is then still read straight into the caller's
  // memory, in one request per run, where the device allows it. Without a report, whole
  // sectors and 4 KiB as before.
  void HizalamaBul() {
    hizala_ = std::max<uint32_t>(konum_.KesimBoyu, 4096);
    if (!dogrudan_) {
      hizala_ = 1;  // buffered reads: any range, its pages dropped before reading
      return;
    }
    struct statx sx {};
    if (::statx(fd_, "", AT_EMPTY_PATH, STATX_DIOALIGN | STATX_TYPE, &sx) == 0) {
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

  int TamOku(int64_t mutlak, void* hedef, size_t n) {
    if (!dogrudan_) ::posix_fadvise(fd_, mutlak, static_cast<off_t>(n), POSIX_FADV_DONTNEED);
    auto* p = static_cast<uint8_t*>(hedef);
    while (n > 0) {
      ssize_t r = ::pread(fd_, p, n, mutlak);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return errno;
      if (r == 0) return EIO;
      p += r, mutlak += r, n -= static_cast<size_t>(r);
    }
    return 0;
  }

  TBirimKonumu konum_;
  int fd_ = -1;
  bool dogrudan_ = false;
  uint32_t hizala_ = 4096;
  uint8_t* sekme_ = nullptr;
};

// ---- the volume ------------------------------------------------------------------------------

struct Yerlesim {
  uint32_t ss = 0, spc = 0, cb = 0, ayrilmis = 0, fatSayisi = 0, fatKesimi = 0, kok = 0;
  uint32_t kumeSayisi = 0, fsInfo = 0, yedek = 0;
  int64_t FatOfseti(uint32_t i) const { return (int64_t{ayrilmis} + int64_t{i} * fatKesimi) * ss; }
  int64_t KumeOfseti(uint32_t k) const {
    return (int64_t{ayrilmis} + int64_t{fatSayisi} * fatKesimi) * ss + int64_t{k - 2} * cb;
  }
  bool KumeGecerli(uint32_t k) const { return k >= 2 && k < kumeSayisi + 2; }
};

int YerlesimOku(Aygit& a, Yerlesim& y) {
  std::vector<uint8_t> kesim(std::max<uint32_t>(a.Konum().KesimBoyu, 512));
  if (int e = a.Oku(0, kesim.data(), kesim.size())) return e;
  if (!Fat32Mi(kesim.data(), kesim.size())) return EUCLEAN;
  OnyuklemeKesimi b;
  std::memcpy(&b, kesim.data(), sizeof b);
  y.ss = b.KesimBoyu.Al();
  y.spc = b.KumeKesimi;
  y.cb = y.ss * y.spc;
  y.ayrilmis = b.AyrilmisKesim.Al();
  y.fatSayisi = b.FatSayisi;
  y.fatKesimi = b.FatKesimi32.Al();
  y.kok = b.KokKumesi.Al();
  y.fsInfo = b.FsInfoKesimi.Al();
  y.yedek = b.YedekKesim.Al();
  uint64_t toplam = b.ToplamKesim32.Al();
  uint64_t meta = y.ayrilmis + uint64_t{y.fatSayisi} * y.fatKesimi;
  uint64_t kume = (toplam - meta) / y.spc;
  // Never more clusters than the FAT can describe, nor than the volume holds.
  kume = std::min<uint64_t>(kume, uint64_t{y.fatKesimi} * y.ss / 4 - 2);
  y.kumeSayisi = static_cast<uint32_t>(std::min<uint64_t>(kume, 0x0FFFFFF5));
  if (!y.KumeGecerli(y.kok) || int64_t(toplam) * y.ss > a.Konum().Boy) return EUCLEAN;
  return 0;
}

// The FAT of a volume, read and written through a cache of whole FAT sectors.
class FatTablosu {
 public:
  FatTablosu(Aygit& a, const Yerlesim& y) : a_(a), y_(y) {}

  int Oku(uint32_t k, uint32_t& deger) {
    uint8_t* s = nullptr;
    if (int e = Kesim(k, s)) return e;
    deger = Oku32(s + (k * 4) % y_.ss) & kKumeMaskesi;
    return 0;
  }
  int Yaz(uint32_t k, uint32_t deger) {
    uint8_t* s = nullptr;
    if (int e = Kesim(k, s)) return e;
    uint8_t* p = s + (k * 4) % y_.ss;
    Yaz32(p, (Oku32(p) & ~kKumeMaskesi) | (deger & kKumeMaskesi));
    if (k * 4 / y_.ss != sonKirli_) kirli_.insert(sonKirli_ = k * 4 / y_.ss);
    return 0;
  }
  // Writes the changed sectors into every FAT, runs of neighbouring sectors in one call.
  int Bosalt() {
    std::vector<uint8_t> parti;
    for (auto i = kirli_.begin(); i != kirli_.end();) {
      uint32_t bas = *i, son = bas;
      parti.clear();
      while (i != kirli_.end() && *i == son) {
        const std::vector<uint8_t>& s = onbellek_[son];
        parti.insert(parti.end(), s.begin(), s.end());
        ++son, ++i;
        if (parti.size() >= (4u << 20)) break;
      }
      for (uint32_t f = 0; f < y_.fatSayisi; ++f)
        if (int e = a_.Yaz(y_.FatOfseti(f) + int64_t{bas} * y_.ss, parti.data(), parti.size()))
          return e;
    }
    kirli_.clear();
    sonKirli_ = ~0u;
    sonNo_ = ~0u;
    // Clean sectors are kept only while the cache is small.
    if (onbellek_.size() > 4096) onbellek_.clear();
    return 0;
  }

 private:
  int Kesim(uint32_t k, uint8_t*& s) {
    if (!y_.KumeGecerli(k) && k > 1) return EUCLEAN;
    uint32_t no = k * 4 / y_.ss;
    // Chains are walked and built in cluster order: the sector of the last call is the likely one.
    if (no == sonNo_) {
      s = sonKesim_;
      return 0;
    }
    auto i = onbellek_.find(no);
    if (i == onbellek_.end()) {
      // A miss reads the 64 KiB of the FAT around the sector in one request (a chain of a large
      // file spans thousands of sectors, and the reader's requests go to the medium); sectors
      // already held, and perhaps changed, are kept as they are.
      const uint32_t parca = std::max<uint32_t>(1, 65536 / y_.ss);
      const uint32_t bas = no / parca * parca;
      const uint32_t n = std::min(parca, y_.fatKesimi > bas ? y_.fatKesimi - bas : 1);
      std::vector<uint8_t> v(size_t{n} * y_.ss);
      if (int e = a_.Oku(y_.FatOfseti(0) + int64_t{bas} * y_.ss, v.data(), v.size())) return e;
      for (uint32_t j = 0; j < n; ++j)
        onbellek_.try_emplace(bas + j, v.begin() + size_t{j} * y_.ss,
                              v.begin() + size_t{j + 1} * y_.ss);
      i = onbellek_.find(no);
      if (i == onbellek_.end()) return EUCLEAN;
    }
    s = i->second.data();
    sonNo_ = no;
    sonKesim_ = s;
    return 0;
  }

  Aygit& a_;
  uint32_t sonNo_ = ~0u, sonKirli_ = ~0u;
  uint8_t* sonKesim_ = nullptr;
  const Yerlesim& y_;
  std::map<uint32_t, std::vector<uint8_t>> onbellek_;
  std::set<uint32_t> kirli_;
};

// The clusters of a chain, from its first cluster; bounded by the volume's cluster count.
int ZincirOku(FatTablosu& fat, const Yerlesim& y, uint32_t ilk, std::vector<uint32_t>& zincir) {
  zincir.clear();
  for (uint32_t k = ilk; k != 0;) {
    if (!y.KumeGecerli(k) || zincir.size() > y.kumeSayisi) return EUCLEAN;
    zincir.push_back(k);
    uint32_t sonraki = 0;
    if (int e = fat.Oku(k, sonraki)) return e;
    if (sonraki >= 0x0FFFFFF8) break;
    k = sonraki;
  }
  return 0;
}

// One directory, held whole in memory (those of a prepared stick are a cluster or two).
struct Dizin {
  uint32_t ilk = 0;
  std::vector<uint32_t> zincir;
  std::vector<uint8_t> baytlar;
  size_t GirdiSayisi() const { return baytlar.size() / 32; }
  uint8_t* Girdi(size_t i) { return baytlar.data() + i * 32; }
};

int DizinOku(Aygit& a, FatTablosu& fat, const Yerlesim& y, uint32_t ilk, Dizin& d) {
  d.ilk = ilk;
  if (int e = ZincirOku(fat, y, ilk, d.zincir)) return e;
  if (d.zincir.size() > 65536 / (y.cb / 32) + 1) return EUCLEAN;  // at most 65,536 entries
  d.baytlar.assign(d.zincir.size() * y.cb, 0);
  for (size_t i = 0; i < d.zincir.size(); ++i)
    if (int e = a.Oku(y.KumeOfseti(d.zincir[i]), d.baytlar.data() + i * y.cb, y.cb)) return e;
  return 0;
}

// A name found in a directory.
struct Bulunan {
  size_t kisaGirdi = 0;  // index of the short entry
  size_t ilkGirdi = 0;   // index of its first long-name entry (or the short entry)
  uint32_t ilkKume = 0;
  uint32_t boyut = 0;
  uint8_t ozellik = 0;
};

bool DizindeBul(Dizin& d, const std::u16string& ad, Bulunan& b) {
  std::u16string uzun;
  size_t uzunBas = 0;
  int beklenen = -1;
  uint8_t ozet = 0;
  for (size_t i = 0; i < d.GirdiSayisi(); ++i) {
    uint8_t* g = d.Girdi(i);
    if (g[0] == 0) break;
    if (g[0] == kSilinmis) {
      beklenen = -1;
      continue;
    }
    if (g[11] == kOzellikUzunAd) {
      int sira = g[0] & 0x1F;
      if (g[0] & 0x40) {
        uzun.assign(static_cast<size_t>(sira) * 13, u'\0');
        uzunBas = i;
        beklenen = sira;
        ozet = g[13];
      } else if (sira != beklenen || g[13] != ozet) {
        beklenen = -1;
        continue;
      }
      if (beklenen <= 0) continue;
      static constexpr int kYer[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
      for (int j = 0; j < 13; ++j)
        uzun[static_cast<size_t>(sira - 1) * 13 + j] = static_cast<char16_t>(Oku16(g + kYer[j]));
      beklenen = sira - 1;
      continue;
    }
    if (g[11] & kOzellikEtiket) {
      beklenen = -1;
      continue;
    }
    std::u16string kisa;
    for (int j = 0; j < 8 && g[j] != ' '; ++j) kisa += static_cast<char16_t>(g[j]);
    if (g[8] != ' ') {
      kisa += u'.';
      for (int j = 8; j < 11 && g[j] != ' '; ++j) kisa += static_cast<char16_t>(g[j]);
    }
    bool uzunVar = beklenen == 0 && ozet == KisaAdOzeti(g);
    std::u16string u;
    if (uzunVar) u = uzun.substr(0, uzun.find(u'\0'));
    if (AdlarAyni(kisa, ad) || (uzunVar && AdlarAyni(u, ad))) {
      b.kisaGirdi = i;
      b.ilkGirdi = uzunVar ? uzunBas : i;
      b.ilkKume = static_cast<uint32_t>(Oku16(g + 20)) << 16 | Oku16(g + 26);
      b.boyut = Oku32(g + 28);
      b.ozellik = g[11];
      return true;
    }
    beklenen = -1;
  }
  return false;
}

// ---- the writer's session on one volume --------------------------------------------------------

class Oturum {
 public:
  int Ac(const std::string& birimYolu) {
    TBirimKonumu k;
    if (!BirimKonumuBul(birimYolu, k)) return ENOENT;
    if (!a_.Ac(k, true)) return errno ? errno : EIO;
    if (int e = YerlesimOku(a_, y_)) return e;
    fat_ = std::make_unique<FatTablosu>(a_, y_);
    std::vector<uint8_t> f(y_.ss);
    if (int e = a_.Oku(int64_t{y_.fsInfo} * y_.ss, f.data(), f.size())) return e;
    bosKume_ = Oku32(&f[488]);
    ipucu_ = Oku32(&f[492]);
    if (Oku32(&f[0]) != kFsInfoImza1 || Oku32(&f[484]) != kFsInfoImza2 || bosKume_ > y_.kumeSayisi)
      bosKume_ = 0xFFFFFFFF;  // unknown: counted at the first flush
    if (!y_.KumeGecerli(ipucu_)) ipucu_ = 2;
    return 0;
  }

  std::mutex kilit;
  Aygit& A() { return a_; }
  const Yerlesim& Y() const { return y_; }
  FatTablosu& Fat() { return *fat_; }

  // Takes one free cluster and links it after onceki (0: a new chain).
  int Ayir(uint32_t onceki, uint32_t& k) {
    for (uint64_t n = 0; n < y_.kumeSayisi; ++n) {
      uint32_t aday = ipucu_;
      ipucu_ = ipucu_ + 1 >= y_.kumeSayisi + 2 ? 2 : ipucu_ + 1;
      uint32_t deger = 0;
      if (int e = fat_->Oku(aday, deger)) return e;
      if (deger != 0) continue;
      if (int e = fat_->Yaz(aday, kZincirSonu)) return e;
      if (onceki)
        if (int e = fat_->Yaz(onceki, aday)) return e;
      if (bosKume_ != 0xFFFFFFFF) --bosKume_;
      k = aday;
      return 0;
    }
    return ENOSPC;
  }

  int Birak(uint32_t ilk) {
    std::vector<uint32_t> zincir;
    if (int e = ZincirOku(*fat_, y_, ilk, zincir)) return e;
    for (uint32_t k : zincir) {
      if (int e = fat_->Yaz(k, 0)) return e;
      if (bosKume_ != 0xFFFFFFFF) ++bosKume_;
    }
    return 0;
  }

  // Writes the FAT and both FSInfo sectors; with esitle also waits for the device.
  int Bosalt(bool esitle) {
    if (int e = fat_->Bosalt()) return e;
    std::vector<uint8_t> f(y_.ss);
    if (int e = a_.Oku(int64_t{y_.fsInfo} * y_.ss, f.data(), f.size())) return e;
    if (Oku32(&f[0]) == kFsInfoImza1) {
      if (bosKume_ == 0xFFFFFFFF)
        if (int e = BoslariSay()) return e;
      Yaz32(&f[488], bosKume_);
      Yaz32(&f[492], ipucu_);
      if (int e = a_.Yaz(int64_t{y_.fsInfo} * y_.ss, f.data(), f.size())) return e;
      if (y_.yedek != 0 && y_.yedek + y_.fsInfo < y_.ayrilmis)
        if (int e = a_.Yaz(int64_t{y_.yedek + y_.fsInfo} * y_.ss, f.data(), f.size())) return e;
    }
    return esitle ? a_.Esitle() : 0;
  }

  int DizinYaz(Dizin& d) {
    for (size_t i = 0; i < d.zincir.size(); ++i)
      if (int e = a_.Yaz(y_.KumeOfseti(d.zincir[i]), d.baytlar.data() + i * y_.cb, y_.cb)) return e;
    return 0;
  }

  // The folder that holds the last part of the path: its first cluster.
  int UstBul(const std::vector<std::string>& parcalar, uint32_t& ust) {
    ust = y_.kok;
    for (size_t i = 0; i + 1 < parcalar.size(); ++i) {
      Dizin d;
      if (int e = DizinOku(a_, *fat_, y_, ust, d)) return e;
      std::u16string ad;
      if (!Utf16ya(parcalar[i], ad)) return EINVAL;
      Bulunan b;
      if (!DizindeBul(d, ad, b)) return ENOENT;
      if (!(b.ozellik & kOzellikKlasor)) return ENOTDIR;
      ust = b.ilkKume ? b.ilkKume : y_.kok;
    }
    return 0;
  }

  // Adds the entries of a new name to directory d; sets kisaGirdi to the short entry's index.
  int GirdiEkle(Dizin& d, const std::string& adUtf8, uint8_t ozellik, uint32_t ilkKume,
                size_t& kisaGirdi) {
    std::u16string ad;
    if (!Utf16ya(adUtf8, ad) || ad.empty()) return EINVAL;
    if (ad.size() > 255) return ENAMETOOLONG;
    uint8_t kisa[11], bayrak = 0;
    const bool yalnizKisa = KisaAdMi(adUtf8, kisa, bayrak);
    if (!yalnizKisa && (bayrak = 0, !KisaAdUret(d, adUtf8, kisa))) return EEXIST;
    const size_t uzunSayisi = yalnizKisa ? 0 : (ad.size() + 12) / 13;
    const size_t gereken = uzunSayisi + 1;

    size_t bas = 0, bos = 0;
    for (size_t i = 0;; ++i) {
      if (i == d.GirdiSayisi()) {
        uint32_t yeni = 0;
        if (int e = Ayir(d.zincir.back(), yeni)) return e;
        d.zincir.push_back(yeni);
        d.baytlar.resize(d.baytlar.size() + y_.cb, 0);
      }
      uint8_t c = d.Girdi(i)[0];
      if (c == 0 || c == kSilinmis) {
        if (bos++ == 0) bas = i;
        if (bos == gereken) break;
      } else {
        bos = 0;
      }
    }
    const uint8_t ozet = KisaAdOzeti(kisa);
    for (size_t n = 0; n < uzunSayisi; ++n) {
      uint8_t* g = d.Girdi(bas + n);
      std::memset(g, 0, 32);
      const size_t sira = uzunSayisi - n;  // stored last piece first
      g[0] = static_cast<uint8_t>(sira | (n == 0 ? 0x40 : 0));
      g[11] = kOzellikUzunAd;
      g[13] = ozet;
      static constexpr int kYer[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
      for (size_t j = 0; j < 13; ++j) {
        size_t konum = (sira - 1) * 13 + j;
        char16_t c = konum < ad.size() ? ad[konum] : konum == ad.size() ? 0 : 0xFFFF;
        Koy16(g + kYer[j], c);
      }
    }
    uint8_t* g = d.Girdi(bas + uzunSayisi);
    std::memset(g, 0, 32);
    std::memcpy(g, kisa, 11);
    g[11] = ozellik;
    g[12] = bayrak;
    uint16_t tarih, saat;
    TarihSaat(tarih, saat);
    Koy16(g + 14, saat);
    Koy16(g + 16, tarih);
    Koy16(g + 18, tarih);
    Koy16(g + 22, saat);
    Koy16(g + 24, tarih);
    Koy16(g + 20, static_cast<uint16_t>(ilkKume >> 16));
    Koy16(g + 26, static_cast<uint16_t>(ilkKume));
    kisaGirdi = bas + uzunSayisi;
    return 0;
  }

 private:
  // A short name "BASE~N.EXT" for a long name, unique in the directory.
  bool KisaAdUret(Dizin& d, const std::string& ad, uint8_t kisa[11]) {
    std::string taban, uzanti;
    size_t nokta = ad.find_last_of('.');
    auto temizle = [](const std::string& s) {
      std::string r;
      for (char c : s) {
        if (c == ' ' || c == '.') continue;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        r += KisaAdKarakteri(c) ? c : '_';
      }
      return r;
    };
    taban = temizle(nokta == std::string::npos || nokta == 0 ? ad : ad.substr(0, nokta));
    uzanti = nokta == std::string::npos || nokta == 0 ? "" : temizle(ad.substr(nokta + 1));
    if (taban.empty()) taban = "_";
    uzanti = uzanti.substr(0, 3);
    for (int n = 1; n < 1000000; ++n) {
      std::string ek = "~" + std::to_string(n);
      std::string t = taban.substr(0, 8 - ek.size()) + ek;
      std::memset(kisa, ' ', 11);
      std::memcpy(kisa, t.data(), t.size());
      std::memcpy(kisa + 8, uzanti.data(), uzanti.size());
      bool var = false;
      for (size_t i = 0; i < d.GirdiSayisi() && d.Girdi(i)[0] != 0; ++i)
        if (d.Girdi(i)[11] != kOzellikUzunAd && std::memcmp(d.Girdi(i), kisa, 11) == 0) var = true;
      if (!var) return true;
    }
    return false;
  }

  int BoslariSay() {
    uint32_t n = 0;
    for (uint32_t k = 2; k < y_.kumeSayisi + 2; ++k) {
      uint32_t d = 0;
      if (int e = fat_->Oku(k, d)) return e;
      n += d == 0;
    }
    bosKume_ = n;
    return 0;
  }

  Aygit a_;
  Yerlesim y_;
  std::unique_ptr<FatTablosu> fat_;
  uint32_t bosKume_ = 0;
  uint32_t ipucu_ = 2;
};

// The live sessions, one per volume path, shared by the files open on it.
std::shared_ptr<Oturum> OturumAl(const std::string& birim, int& hata) {
  static std::mutex kilit;
  static std::map<std::string, std::weak_ptr<Oturum>> oturumlar;
  std::lock_guard<std::mutex> k(kilit);
  if (auto o = oturumlar[birim].lock()) return o;
  auto o = std::make_shared<Oturum>();
  if ((hata = o->Ac(birim)) != 0) return nullptr;
  oturumlar[birim] = o;
  return o;
}

// ---- files -----------------------------------------------------------------------------------

class YazmaDosyasi final : public BirimYazmaDosyasi {
 public:
  YazmaDosyasi(std::shared_ptr<Oturum> o, uint32_t dizin, size_t girdi)
      : o_(std::move(o)), dizin_(dizin), girdi_(girdi) {}
  ~YazmaDosyasi() override { Kapat(); }

  uint32_t OnBoyutla(int64_t boy) override {
    std::lock_guard<std::mutex> k(o_->kilit);
    if (boy < 0 || boy > 0xFFFFFFFF) return EFBIG;
    if (int e = KumeleriAyir(static_cast<uint64_t>(boy))) return static_cast<uint32_t>(e);
    boyut_ = std::max(boyut_, static_cast<uint64_t>(boy));
    kirli_ = true;
    return 0;
  }

  uint32_t Yaz(const void* veri, size_t boy, size_t& yazilan) override {
    std::lock_guard<std::mutex> k(o_->kilit);
    yazilan = 0;
    if (konum_ + boy > 0xFFFFFFFF) return EFBIG;
    if (int e = KumeleriAyir(konum_ + boy)) return static_cast<uint32_t>(e);
    const Yerlesim& y = o_->Y();
    auto* p = static_cast<const uint8_t*>(veri);
    while (yazilan < boy) {
      // The longest run of neighbouring clusters from the position on, in one write.
      size_t i = static_cast<size_t>(konum_ / y.cb);
      uint64_t icinde = konum_ % y.cb;
      size_t j = i + 1;
      while (j < kumeler_.size() && kumeler_[j] == kumeler_[j - 1] + 1) ++j;
      uint64_t parca = std::min<uint64_t>(boy - yazilan, uint64_t{j - i} * y.cb - icinde);
      const int64_t ofset = y.KumeOfseti(kumeler_[i]) + static_cast<int64_t>(icinde);
      int e = o_->A().Yaz(ofset, p + yazilan, static_cast<size_t>(parca));
      if (e) return static_cast<uint32_t>(e);
      o_->A().GeriYazmayiBaslat(ofset, static_cast<size_t>(parca));
      yazilan += static_cast<size_t>(parca);
      konum_ += parca;
    }
    boyut_ = std::max(boyut_, konum_);
    kirli_ = true;
    return 0;
  }

  uint32_t Bosalt() override {
    std::lock_guard<std::mutex> k(o_->kilit);
    return static_cast<uint32_t>(GirdiyiYaz(true));
  }

  uint32_t Kapat() override {
    if (!o_) return 0;
    uint32_t e = 0;
    {
      std::lock_guard<std::mutex> k(o_->kilit);
      if (kirli_) e = static_cast<uint32_t>(GirdiyiYaz(false));
    }
    o_.reset();
    return e;
  }

 private:
  int KumeleriAyir(uint64_t boy) {
    const uint32_t cb = o_->Y().cb;
    while (uint64_t{kumeler_.size()} * cb < boy) {
      uint32_t k = 0;
      if (int e = o_->Ayir(kumeler_.empty() ? 0 : kumeler_.back(), k)) return e;
      kumeler_.push_back(k);
    }
    return 0;
  }

  int GirdiyiYaz(bool esitle) {
    Dizin d;
    if (int e = DizinOku(o_->A(), o_->Fat(), o_->Y(), dizin_, d)) return e;
    if (girdi_ >= d.GirdiSayisi()) return EUCLEAN;
    uint8_t* g = d.Girdi(girdi_);
    uint32_t ilk = kumeler_.empty() ? 0 : kumeler_.front();
    Koy16(g + 20, static_cast<uint16_t>(ilk >> 16));
    Koy16(g + 26, static_cast<uint16_t>(ilk));
    Yaz32(g + 28, static_cast<uint32_t>(boyut_));
    const Yerlesim& y = o_->Y();
    size_t kume = girdi_ * 32 / y.cb;
    if (int e = o_->A().Yaz(y.KumeOfseti(d.zincir[kume]), d.baytlar.data() + kume * y.cb, y.cb))
      return e;
    if (int e = o_->Bosalt(esitle)) return e;
    kirli_ = false;
    return 0;
  }

  std::shared_ptr<Oturum> o_;
  uint32_t dizin_;
  size_t girdi_;
  std::vector<uint32_t> kumeler_;
  uint64_t konum_ = 0, boyut_ = 0;
  bool kirli_ = true;
};

class OkumaDosyasi final : public BirimOkumaDosyasi {
 public:
  int Ac(const std::string& yol) {
    std::string birim;
    std::vector<std::string> parcalar;
    if (!YoluAyir(yol, birim, parcalar)) return ENOENT;
    TBirimKonumu k;
    if (!BirimKonumuBul(birim, k)) return ENOENT;
    if (!a_.Ac(k, false)) return errno ? errno : EIO;
    if (int e = YerlesimOku(a_, y_)) return e;
    FatTablosu fat(a_, y_);
    uint32_t dizin = y_.kok;
    for (size_t i = 0; i < parcalar.size(); ++i) {
      Dizin d;
      if (int e = DizinOku(a_, fat, y_, dizin, d)) return e;
      std::u16string ad;
      Bulunan b;
      if (!Utf16ya(parcalar[i], ad) || !DizindeBul(d, ad, b)) return ENOENT;
      const bool son = i + 1 == parcalar.size();
      if (son && (b.ozellik & kOzellikKlasor)) return EISDIR;
      if (!son && !(b.ozellik & kOzellikKlasor)) return ENOTDIR;
      if (son) {
        boyut_ = b.boyut;
        if (int e = ZincirOku(fat, y_, b.ilkKume, kumeler_)) return e;
        if (uint64_t{kumeler_.size()} * y_.cb < boyut_) return EUCLEAN;
      } else {
        dizin = b.ilkKume ? b.ilkKume : y_.kok;
      }
    }
    return 0;
  }

  uint32_t BoyutAl(int64_t& boy) override {
    boy = static_cast<int64_t>(boyut_);
    return 0;
  }

  uint32_t Oku(void* tampon, size_t boy, size_t& okunan) override {
    okunan = 0;
    auto* p = static_cast<uint8_t*>(tampon);
    while (okunan < boy && konum_ < boyut_) {
      size_t i = static_cast<size_t>(konum_ / y_.cb);
      size_t j = i + 1;
      while (j < kumeler_.size() && kumeler_[j] == kumeler_[j - 1] + 1 &&
             uint64_t{j - i} * y_.cb < boy - okunan)
        ++j;
      // Whole clusters, so that every read stays aligned; the file's last cluster is its own.
      uint64_t parca = std::min<uint64_t>(uint64_t{j - i} * y_.cb, boy - okunan);
      parca = parca / y_.cb * y_.cb;
      if (parca == 0) break;
      if (int e = a_.Oku(y_.KumeOfseti(kumeler_[i]), p + okunan, static_cast<size_t>(parca)))
        return static_cast<uint32_t>(e);
      uint64_t gecerli = std::min<uint64_t>(parca, boyut_ - konum_);
      okunan += static_cast<size_t>(gecerli);
      konum_ += gecerli;
    }
    return 0;
  }

 private:
  Aygit a_;
  Yerlesim y_;
  std::vector<uint32_t> kumeler_;
  uint64_t boyut_ = 0, konum_ = 0;
};

class LinuxBirimDosyalari final : public BirimDosyalari {
 public:
  std::unique_ptr<BirimYazmaDosyasi> Olustur(const std::string& yol, uint32_t& hata) override {
    std::string birim;
    std::vector<std::string> parcalar;
    if (!YoluAyir(yol, birim, parcalar)) return Hatali(hata, ENOENT);
    int e = 0;
    auto o = OturumAl(birim, e);
    if (!o) return Hatali(hata, e);
    std::lock_guard<std::mutex> k(o->kilit);
    uint32_t ust = 0;
    if ((e = o->UstBul(parcalar, ust)) != 0) return Hatali(hata, e);
    Dizin d;
    if ((e = DizinOku(o->A(), o->Fat(), o->Y(), ust, d)) != 0) return Hatali(hata, e);
    std::u16string ad;
    if (!Utf16ya(parcalar.back(), ad)) return Hatali(hata, EINVAL);
    Bulunan b;
    if (DizindeBul(d, ad, b)) {
      // Replacing a file: its entries and clusters go first.
      if (b.ozellik & kOzellikKlasor) return Hatali(hata, EISDIR);
      if (b.ilkKume && (e = o->Birak(b.ilkKume)) != 0) return Hatali(hata, e);
      for (size_t i = b.ilkGirdi; i <= b.kisaGirdi; ++i) d.Girdi(i)[0] = kSilinmis;
    }
    size_t girdi = 0;
    if ((e = o->GirdiEkle(d, parcalar.back(), kOzellikArsiv, 0, girdi)) != 0 ||
        (e = o->DizinYaz(d)) != 0 || (e = o->Bosalt(false)) != 0)
      return Hatali(hata, e);
    hata = 0;
    return std::make_unique<YazmaDosyasi>(o, ust, girdi);
  }

  std::unique_ptr<BirimOkumaDosyasi> DogrudanAc(const std::string& yol, uint32_t& hata) override {
    auto f = std::make_unique<OkumaDosyasi>();
    if (int e = f->Ac(yol)) return Hatali(hata, e);
    hata = 0;
    return f;
  }

  uint32_t KlasorOlustur(const std::string& yol) override {
    std::string birim;
    std::vector<std::string> parcalar;
    if (!YoluAyir(yol, birim, parcalar)) return ENOENT;
    int e = 0;
    auto o = OturumAl(birim, e);
    if (!o) return static_cast<uint32_t>(e);
    std::lock_guard<std::mutex> k(o->kilit);
    const Yerlesim& y = o->Y();
    uint32_t ust = 0;
    if ((e = o->UstBul(parcalar, ust)) != 0) return static_cast<uint32_t>(e);
    Dizin d;
    if ((e = DizinOku(o->A(), o->Fat(), y, ust, d)) != 0) return static_cast<uint32_t>(e);
    std::u16string ad;
    Bulunan b;
    if (!Utf16ya(parcalar.back(), ad)) return EINVAL;
    if (DizindeBul(d, ad, b)) return EEXIST;
    uint32_t kume = 0;
    if ((e = o->Ayir(0, kume)) != 0) return static_cast<uint32_t>(e);
    size_t girdi = 0;
    if ((e = o->GirdiEkle(d, parcalar.back(), kOzellikKlasor, kume, girdi)) != 0)
      return static_cast<uint32_t>(e);
    // The new folder's cluster: "." (itself) and ".." (the parent; 0 for the root).
    Dizin yeni;
    yeni.ilk = kume;
    yeni.zincir = {kume};
    yeni.baytlar.assign(y.cb, 0);
    for (int n = 0; n < 2; ++n) {
      uint8_t* g = yeni.Girdi(static_cast<size_t>(n));
      std::memcpy(g, d.Girdi(girdi), 32);
      std::memset(g, ' ', 11);
      g[0] = '.';
      if (n == 1) g[1] = '.';
      g[12] = 0;
      uint32_t hedef = n == 0 ? kume : (ust == y.kok ? 0 : ust);
      Koy16(g + 20, static_cast<uint16_t>(hedef >> 16));
      Koy16(g + 26, static_cast<uint16_t>(hedef));
      Yaz32(g + 28, 0);
    }
    if ((e = o->DizinYaz(yeni)) != 0 || (e = o->DizinYaz(d)) != 0 || (e = o->Bosalt(true)) != 0)
      return static_cast<uint32_t>(e);
    return 0;
  }

  bool ZatenVar(uint32_t kod) override { return kod == EEXIST; }

  std::string HataMetni(uint32_t kod) override {
    if (kod == EUCLEAN) return "Bellekteki FAT32 dosya sistemi bozuk";
    char tampon[256];
    const char* metin = ::strerror_r(static_cast<int>(kod), tampon, sizeof tampon);
    return metin ? metin : "";
  }

  uint32_t KisaYazimHatasi() override { return ENOSPC; }

  void* SayfaAyir(size_t boy) override {
    void* p = ::mmap(nullptr, boy, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
  }
  void SayfaBirak(void* bellek, size_t boy) override {
    if (bellek) ::munmap(bellek, boy);
  }

 private:
  template <typename T = std::nullptr_t>
  static std::nullptr_t Hatali(uint32_t& hata, int e) {
    hata = static_cast<uint32_t>(e ? e : EIO);
    return nullptr;
  }
};

}  // namespace

BirimDosyalari& GercekBirimDosyalari() {
  static LinuxBirimDosyalari birim;
  return birim;
}

}  // namespace pb
