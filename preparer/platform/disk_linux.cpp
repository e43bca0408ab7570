// Linux implementation of the disk area: block devices through the BLK* requests and O_DIRECT,
// image files standing in for disks, volumes from the kernel's partitions or from the disk's own
// MBR (disk_tablo_linux.cpp resolves them). See disk_linux.h for how drives and volumes are named.
#include "platform/disk_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/disk.h"
#include "platform/disk_tablo_linux.h"
#include "platform/yerel.h"
#include "u_pb_fat32.h"

namespace pb {

using namespace ldisk;

namespace {

// ---- open handles ----------------------------------------------------------------------------

struct Acik {
  bool DiskMi = false;
  KayitliDisk Disk;  // the disk of a disk handle
  Birim Hacim;       // the volume of a volume handle
  int Numara = -1;
  int fd = -1;
  int KilitFd = -1;  // the exclusive claim of a locked kernel volume
  int64_t Uzunluk = 0;
};

class LinuxDisk final : public Disk {
 public:
  DiskTutamaci FizikselDiskAc(int numara, bool yazma) override {
    auto disk = DiskAlTara(numara);
    if (!disk) return Gecersiz(ENOENT);
    auto a = std::make_unique<Acik>();
    a->DiskMi = true;
    a->Disk = *disk;
    a->Numara = numara;
    if (disk->Goruntu) {
      a->fd = ::open(disk->Yol.c_str(), (yazma ? O_RDWR : O_RDONLY) | O_CLOEXEC);
      struct stat st {};
      if (a->fd >= 0 && ::fstat(a->fd, &st) == 0) a->Uzunluk = st.st_size;
    } else {
      // Writes to a block device bypass the page cache, straight from the page-aligned buffer.
      a->fd = BlokAc(disk->Yol, yazma ? O_RDWR | O_DIRECT : O_RDONLY);
    }
    if (a->fd < 0) return Gecersiz(errno);
    return Ekle(std::move(a));
  }

  DiskTutamaci AygitAc(const std::string& yol, Erisim erisim) override {
    auto b = BirimCoz(yol);
    if (!b) return kGecersizTutamac;
    auto a = std::make_unique<Acik>();
    a->Hacim = *b;
    a->Numara = b->Numara;
    if (b->Cekirdek && erisim != Erisim::Yok) {
      // Read access is enough for everything done through a volume handle; a node opened for
      // writing would also make udev probe it again when it is closed.
      a->fd = ::open(b->Dugum.c_str(), O_RDONLY | O_CLOEXEC);
      if (a->fd < 0) return Gecersiz(errno);
    }
    return Ekle(std::move(a));
  }

  void Kapat(DiskTutamaci h) override {
    std::unique_ptr<Acik> a;
    {
      std::lock_guard<std::mutex> k(kilit_);
      auto i = acik_.find(h);
      if (i == acik_.end()) return;
      a = std::move(i->second);
      acik_.erase(i);
    }
    if (a->KilitFd >= 0) ::close(a->KilitFd);
    if (a->fd >= 0) ::close(a->fd);
  }

  bool AygitTanimiAl(DiskTutamaci h, uint8_t* tampon) override {
    Acik* a = Bul(h);
    if (!a || !a->DiskMi) return Hata(EBADF);
    AygitTanimlayici t{};
    t.Surum = sizeof t;
    std::string satici, urun;
    if (a->Disk.Goruntu) {
      t.VeriYolu = kVeriYoluDosya;
      urun = YerelAl().AnsiyeCevir("Disk görüntüsü");
    } else {
      const std::string ad = a->Disk.Ad, klasor = "/sys/block/" + ad;
      std::string udev;
      std::ifstream f("/run/udev/data/b" + DosyaOku(klasor + "/dev"));
      for (std::string satir; std::getline(f, satir);)
        if (satir.rfind("E:ID_BUS=", 0) == 0) udev = satir.substr(9);
      t.VeriYolu = VeriYoluSiniflandir(GercekYol(klasor), udev, DosyaOku(klasor + "/device/type"));
      t.Cikarilabilir = DosyaOku(klasor + "/removable") == "1";
      if (ad.rfind("mmcblk", 0) == 0) {
        urun = DosyaOku(klasor + "/device/name");
      } else {
        satici = DosyaOku(klasor + "/device/vendor");
        urun = DosyaOku(klasor + "/device/model");
      }
    }
    // The texts follow the fixed part, each ending in a zero byte, as the system lays them out.
    std::memset(tampon, 0, kAygitTanimiBoyu);
    uint32_t ofset = 64;
    auto koy = [&](const std::string& s, uint32_t& alan) {
      if (s.empty() || ofset + s.size() + 1 > kAygitTanimiBoyu) return;
      alan = ofset;
      std::memcpy(tampon + ofset, s.data(), s.size());
      ofset += static_cast<uint32_t>(s.size()) + 1;
    };
    koy(satici, t.SaticiOfseti);
    koy(urun, t.UrunOfseti);
    t.Boy = ofset;
    std::memcpy(tampon, &t, sizeof t);
    return true;
  }

  bool UzunlukAl(DiskTutamaci h, int64_t& uzunluk) override {
    Acik* a = Bul(h);
    if (!a || !a->DiskMi) return Hata(EBADF);
    if (a->Disk.Goruntu) {
      struct stat st {};
      if (::fstat(a->fd, &st) != 0) return Hata(errno);
      uzunluk = st.st_size;
      return true;
    }
    uint64_t boy = 0;
    if (::ioctl(a->fd, BLKGETSIZE64, &boy) != 0) return Hata(errno);
    uzunluk = static_cast<int64_t>(boy);
    return true;
  }

  bool AygitNumarasiAl(DiskTutamaci h, AygitNumarasi& numara) override {
    Acik* a = Bul(h);
    if (!a) return Hata(EBADF);
    numara = {kDiskAygiti, static_cast<uint32_t>(a->Numara), a->DiskMi ? 0 : a->Hacim.Bolum};
    return true;
  }

  bool GeometriAl(DiskTutamaci h, DiskGeometrisi& g) override {
    Acik* a = Bul(h);
    if (!a || !a->DiskMi) return Hata(EBADF);
    int64_t boy = 0;
    if (!UzunlukAl(h, boy)) return false;
    g.Boyut = boy;
    g.KesimBoyu = a->Disk.Goruntu ? a->Disk.Kesim : MantiksalKesim(a->fd);
    return true;
  }

  std::string SistemBirimiYolu() override {
    struct stat st {};
    if (::stat("/", &st) != 0) return {};
    if (major(st.st_dev) != 0) return DugumYolu(SysfsAdi(st.st_dev));
    // A file system without a block device number of its own (btrfs, overlay): the device that
    // the mount table names as the source of "/", when it is one.
    for (const Baglama& b : Baglamalar())
      if (b.Nokta == "/" && b.Kaynak.rfind("/dev/", 0) == 0) return b.Kaynak;
    return {};
  }

  std::vector<std::string> Birimler() override {
    DiskleriTara();
    std::vector<std::string> sonuc;
    auto diskler = Diskler();
    for (const KayitliDisk& disk : diskler) {
      if (!disk.Goruntu) {
        auto bolumler = CekirdekBolumleri(disk.Ad);
        for (const auto& [no, ad] : bolumler) sonuc.push_back(DugumYolu(ad) + "/");
        if (!bolumler.empty()) continue;
        struct stat st {};
        if (::stat(disk.Yol.c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
            !BaglamaNoktalari(st.st_rdev, GercekYol(disk.Yol)).empty())
          sonuc.push_back(disk.Yol + "/");
      }
      uint32_t ss = 0;
      for (const MbrBolumu& m : MbrBolumleri(disk, ss))
        sonuc.push_back(disk.Yol + "#" + std::to_string(m.No) + "/");
    }
    return sonuc;
  }

  // A mounted volume is unmounted here, because unmounting is what Linux refuses while files on
  // it are open; then an exclusive claim keeps it from being mounted again until the unlock.
  bool BirimKilitle(DiskTutamaci h) override {
    Acik* a = Bul(h);
    if (!a || a->DiskMi) return Hata(EBADF);
    if (!a->Hacim.Cekirdek) return true;
    auto noktalar = BaglamaNoktalari(a->Hacim.Aygit, a->Hacim.Dugum);
    for (auto i = noktalar.rbegin(); i != noktalar.rend(); ++i)
      if (::umount2(i->c_str(), 0) != 0 && errno != EINVAL && errno != ENOENT) return Hata(errno);
    if (a->KilitFd < 0) {
      a->KilitFd = ::open(a->Hacim.Dugum.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
      if (a->KilitFd < 0) return Hata(errno);
    }
    return true;
  }

  void BirimiAyir(DiskTutamaci) override {}

  void BirimKilidiniAc(DiskTutamaci h) override {
    Acik* a = Bul(h);
    if (a && a->KilitFd >= 0) {
      ::close(a->KilitFd);
      a->KilitFd = -1;
    }
  }

  bool DosyaSistemiAdi(const std::string& birimYolu, std::string& ad, uint32_t& seriNo) override {
    std::string yol = birimYolu;
    if (!yol.empty() && yol.back() == '/') yol.pop_back();
    auto b = BirimCoz(yol);
    if (!b) return false;
    std::vector<uint8_t> kesim;
    bool okundu =
        b->Cekirdek ? KesimOku(b->Dugum, true, 0, 512, kesim)
                    : KesimOku(b->Disk.Yol, !b->Disk.Goruntu, b->Ofset, DiskKesimi(b->Disk), kesim);
    if (!okundu) return false;
    if (!fat32::Fat32Mi(kesim.data(), kesim.size())) return Hata(EMEDIUMTYPE);
    fat32::OnyuklemeKesimi bs;
    std::memcpy(&bs, kesim.data(), sizeof bs);
    ad = "FAT32";
    seriNo = bs.GenisImza == 0x29 ? bs.SeriNo.Al() : 0;
    return true;
  }

  bool DosyaninDiskleri(const std::string& yol, std::vector<int>& numaralar) override {
    numaralar = DosyaDiskleri(yol);
    return !numaralar.empty();
  }

  bool DiskiSahiplen(int numara) override {
    std::lock_guard<std::mutex> k(sahipKilidi_);
    Sahiplik& s = sahiplikler_[numara];
    if (s.Sayi > 0) {
      ++s.Sayi;
      return true;
    }
    auto disk = DiskAlTara(numara);
    if (!disk) return Hata(ENOENT);
    if (!disk->Goruntu) {
      // Our own claims on its partitions would make the whole disk's claim busy: they end here,
      // their volumes are unmounted and about to be replaced.
      {
        std::lock_guard<std::mutex> ka(kilit_);
        for (auto& [deger, b] : acik_) {
          if (b->DiskMi || b->Numara != numara || b->KilitFd < 0) continue;
          ::close(b->KilitFd);
          b->KilitFd = -1;
        }
      }
      // A prober that holds the disk for a moment (udev after the unmount) is waited out.
      for (int deneme = 0; deneme < 20; ++deneme) {
        s.Fd = ::open(disk->Yol.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
        if (s.Fd >= 0 || errno != EBUSY) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (s.Fd < 0) {
        int e = errno;
        sahiplikler_.erase(numara);
        return Hata(e);
      }
    }
    s.Sayi = 1;
    return true;
  }

  void DiskSahipliginiBirak(int numara) override {
    std::lock_guard<std::mutex> k(sahipKilidi_);
    auto i = sahiplikler_.find(numara);
    if (i == sahiplikler_.end() || --i->second.Sayi > 0) return;
    if (i->second.Fd >= 0) ::close(i->second.Fd);
    sahiplikler_.erase(i);
  }

  bool KonumAyarla(DiskTutamaci h, int64_t ofset) override {
    Acik* a = Bul(h);
    if (!a || !a->DiskMi) return Hata(EBADF);
    if (::lseek(a->fd, ofset, SEEK_SET) < 0) return Hata(errno);
    return true;
  }

  bool Yaz(DiskTutamaci h, const void* veri, uint32_t boy, uint32_t& yazilan) override {
    yazilan = 0;
    Acik* a = Bul(h);
    if (!a || !a->DiskMi) return Hata(EBADF);
    if (a->Disk.Goruntu) {
      off_t konum = ::lseek(a->fd, 0, SEEK_CUR);
      if (konum < 0) return Hata(errno);
      // An image file is as long as the disk it stands for: nothing is written past its end.
      if (konum + int64_t{boy} > a->Uzunluk) return Hata(ENOSPC);
      // Zeros become a hole, so that images of any size stay cheap; the bytes read back the same.
      if (SifirMi(veri, boy) &&
          ::fallocate(a->fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, konum, boy) == 0) {
        if (::lseek(a->fd, konum + boy, SEEK_SET) < 0) return Hata(errno);
        yazilan = boy;
        return true;
      }
    }
    const uint8_t* p = static_cast<const uint8_t*>(veri);
    while (yazilan < boy) {
      ssize_t n = ::write(a->fd, p + yazilan, boy - yazilan);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Hata(errno);
      // The end of the device: the caller sees the short count (and KisaYazimHatasi).
      if (n == 0) break;
      yazilan += static_cast<uint32_t>(n);
    }
    return true;
  }

  uint32_t KisaYazimHatasi() override { return ENOSPC; }

  bool Bosalt(DiskTutamaci h) override {
    Acik* a = Bul(h);
    if (!a || !a->DiskMi) return Hata(EBADF);
    if (::fsync(a->fd) != 0) return Hata(errno);
    return true;
  }

  void BolumTablosunuYenile(DiskTutamaci h) override {
    Acik* a = Bul(h);
    if (!a || !a->DiskMi || a->Disk.Goruntu) return;
    // The kernel re-reads the table only while none of the disk's partitions is open: the
    // volume handles of this disk let go of their devices (their partitions are about to go).
    {
      std::lock_guard<std::mutex> k(kilit_);
      for (auto& [deger, b] : acik_) {
        if (b->DiskMi || b->Numara != a->Numara || !b->Hacim.Cekirdek) continue;
        if (b->KilitFd >= 0) ::close(b->KilitFd);
        if (b->fd >= 0) ::close(b->fd);
        b->KilitFd = b->fd = -1;
      }
    }
    // While the disk is claimed, the kernel re-reads its table only when asked through the
    // claim itself. A prober that has just opened a partition makes the request busy for a
    // moment.
    int fd = a->fd;
    {
      std::lock_guard<std::mutex> k(sahipKilidi_);
      auto i = sahiplikler_.find(a->Numara);
      if (i != sahiplikler_.end() && i->second.Fd >= 0) fd = i->second.Fd;
    }
    for (int deneme = 0; deneme < 10; ++deneme) {
      if (::ioctl(fd, BLKRRPART) == 0 || errno != EBUSY) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  void* SayfaAyir(size_t boy) override {
    void* p = ::mmap(nullptr, boy, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      Hata(errno);
      return nullptr;
    }
    return p;
  }

  void SayfaBirak(void* bellek, size_t boy) override {
    if (bellek) ::munmap(bellek, boy);
  }

  uint32_t SonHata() override { return sonHata; }

  std::string HataMetni(uint32_t kod) override {
    char tampon[256];
    return ::strerror_r(static_cast<int>(kod), tampon, sizeof tampon);
  }

  void Bekle(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  uint32_t TikSayisi() override {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint32_t>(static_cast<uint64_t>(t.tv_sec) * 1000 +
                                 static_cast<uint64_t>(t.tv_nsec) / 1000000);
  }

 private:
  static bool SifirMi(const void* veri, uint32_t boy) {
    const uint8_t* p = static_cast<const uint8_t*>(veri);
    for (uint32_t i = 0; i < boy; ++i)
      if (p[i]) return false;
    return true;
  }

  DiskTutamaci Gecersiz(int kod) {
    Hata(kod);
    return kGecersizTutamac;
  }

  DiskTutamaci Ekle(std::unique_ptr<Acik> a) {
    std::lock_guard<std::mutex> k(kilit_);
    DiskTutamaci h = sonraki_++;
    acik_[h] = std::move(a);
    return h;
  }

  Acik* Bul(DiskTutamaci h) {
    std::lock_guard<std::mutex> k(kilit_);
    auto i = acik_.find(h);
    return i == acik_.end() ? nullptr : i->second.get();
  }

  std::mutex kilit_;
  std::map<DiskTutamaci, std::unique_ptr<Acik>> acik_;
  DiskTutamaci sonraki_ = 1;

  // The exclusive claims of whole disks: an O_EXCL open of the disk's node, which the kernel
  // holds against every other exclusive opener (mount among them) of the disk and its
  // partitions.
  struct Sahiplik {
    int Sayi = 0;
    int Fd = -1;  // -1 for an image file, which nothing else mounts
  };
  std::mutex sahipKilidi_;
  std::map<int, Sahiplik> sahiplikler_;
};
}  // namespace

Disk& GercekDisk() {
  static LinuxDisk disk;
  return disk;
}

}  // namespace pb
