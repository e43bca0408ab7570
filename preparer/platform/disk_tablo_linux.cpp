// The Linux disk layer's drive table and what it reads from the system: sysfs, the mount table,
// the disk's own MBR. See disk_linux.h for how drives and volumes are named.
#include "platform/disk_tablo_linux.h"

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
#include "platform/disk_linux.h"
#include "platform/yerel.h"
#include "u_pb_fat32.h"

namespace pb {

namespace ldisk {

// Keeps the process-wide table of drives and resolves volume paths, mount entries and files to
// drive numbers through sysfs, the mount table and the MBR. A drive's number is its index in the
// table; scans only append, so a lookup that misses can rescan and try again without renumbering.
// Volume lookup finds the drive first, then takes either the kernel's own partition device or an
// entry of the MBR. Failures reported through Hata leave their code in this thread-local, so it
// must be read on the thread that made the failing call.
thread_local uint32_t sonHata = 0;

// Returns false in every case, so "return Hata(errno)" records and fails in one step. The argument
// is evaluated before the caller's locals are destroyed, so a close or munmap in their destructors
// cannot replace the code.
bool Hata(int kod) {
  sonHata = static_cast<uint32_t>(kod);
  return false;
}

// ---- small file and sysfs helpers -------------------------------------------------------------

std::string DosyaOku(const std::string& yol) {
  std::ifstream f(yol);
  // An unopenable file looks the same as an empty one. Callers rely on this: an empty "partition"
  // attribute means that the device is not a partition.
  if (!f) return {};
  std::stringstream ss;
  ss << f.rdbuf();
  // sysfs ends its values with a newline, which would spoil comparisons and the backing file's
  // path, so line ends are trimmed next.
  std::string s = ss.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

bool Var(const std::string& yol) { return ::access(yol.c_str(), F_OK) == 0; }

// Resolves symbolic links, and gives an empty string when the path does not resolve. That
// emptiness passes on through TemelAd and SysfsAdi, which is why their callers test for an empty
// name.
std::string GercekYol(const std::string& yol) {
  char tampon[PATH_MAX];
  return ::realpath(yol.c_str(), tampon) ? std::string(tampon) : std::string();
}

std::string TemelAd(const std::string& yol) {
  size_t i = yol.find_last_of('/');
  return i == std::string::npos ? yol : yol.substr(i + 1);
}

std::string UstKlasor(const std::string& yol) {
  size_t i = yol.find_last_of('/');
  return i == std::string::npos ? std::string() : yol.substr(0, i);
}

std::string AygitSayisi(dev_t d) {
  return std::to_string(major(d)) + ":" + std::to_string(minor(d));
}

// The sysfs name of a block device ("sdb", "sdb1").
std::string SysfsAdi(dev_t d) { return TemelAd(GercekYol("/sys/dev/block/" + AygitSayisi(d))); }

// The device node of a sysfs name ("cciss!c0d0" lives at /dev/cciss/c0d0).
std::string DugumYolu(std::string ad) {
  std::replace(ad.begin(), ad.end(), '!', '/');
  return "/dev/" + ad;
}

bool BolumMu(const std::string& ad) { return Var("/sys/class/block/" + ad + "/partition"); }

// The whole disk under a block device: the parent of a partition, the first underlying device of
// a device-mapper or md device, else the device itself.
std::string FizikselAd(const std::string& ad, int derinlik = 0) {
  // The depth limit ends the walk through stacked devices; the name reached by then is returned as
  // it is.
  if (ad.empty() || derinlik > 8) return ad;
  // In sysfs a partition's real directory lies inside its disk's: ".../block/sdb/sdb1" has the
  // parent ".../block/sdb", which gives "sdb".
  if (BolumMu(ad)) return TemelAd(UstKlasor(GercekYol("/sys/class/block/" + ad)));
  std::string alt = "/sys/class/block/" + ad + "/slaves";
  if (DIR* d = ::opendir(alt.c_str())) {
    std::string ilk;
    while (dirent* g = ::readdir(d)) {
      if (g->d_name[0] != '.') {
        ilk = g->d_name;
        break;
      }
    }
    ::closedir(d);
    // The underlying device may itself be a partition or another mapping: dm-0 over sdb1 goes to
    // sdb1, then to sdb.
    if (!ilk.empty()) return FizikselAd(ilk, derinlik + 1);
  }
  return ad;
}

// Block devices that are never physical disks of the list.
bool SanalAygit(const std::string& ad) {
  // Matched as prefixes, and consulted only for scanning. A loop device can still enter the table
  // when it is registered by path.
  static const char* const onekler[] = {"loop", "ram", "zram", "sr", "fd", "dm-", "md", "nbd"};
  for (const char* o : onekler)
    if (ad.rfind(o, 0) == 0) return true;
  return false;
}

// ---- mount table -----------------------------------------------------------------------------

// Undoes the octal escapes of the mount table ("\040" is a space).
std::string KacisCoz(const std::string& s) {
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    // A first digit of at most 3 keeps the value within a byte: "\377" is 3*64 + 7*8 + 7 = 255,
    // and "\040" is 4*8 = 32. Anything else is copied unchanged.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
        s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      r += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      r += s[i];
    }
  }
  return r;
}

// The mounts of this process: "id parent major:minor root point options... - type source ...".
std::vector<Baglama> Baglamalar() {
  std::vector<Baglama> sonuc;
  std::ifstream f("/proc/self/mountinfo");
  for (std::string satir; std::getline(f, satir);) {
    std::istringstream ss(satir);
    std::vector<std::string> alan;
    for (std::string a; ss >> a;) alan.push_back(a);
    // The number of optional fields before the "-" varies, so the source is counted from the dash
    // (type at +1, source at +2), while the device number and mount point have fixed places before
    // it.
    auto tire = std::find(alan.begin(), alan.end(), "-");
    if (alan.size() < 5 || tire == alan.end() || alan.end() - tire < 3) continue;
    sonuc.push_back({KacisCoz(alan[4]), KacisCoz(*(tire + 2)), alan[2]});
  }
  return sonuc;
}

// Mount points of a block device, by its device number or by the device named as the source.
std::vector<std::string> BaglamaNoktalari(dev_t d, const std::string& dugum) {
  // Kept in mount table order. BirimKilitle unmounts in reverse, so a later mount nested in an
  // earlier one goes first.
  std::vector<std::string> sonuc;
  std::string no = AygitSayisi(d);
  for (const Baglama& b : Baglamalar())
    if (b.Aygit == no || (!b.Kaynak.empty() && b.Kaynak[0] == '/' && GercekYol(b.Kaynak) == dugum))
      sonuc.push_back(b.Nokta);
  return sonuc;
}

// ---- the drive table -------------------------------------------------------------------------

class DiskTablosu {
 public:
  // Adds the whole disks of /sys/block that the table does not know yet.
  void Tara() {
    std::vector<std::string> adlar;
    if (DIR* d = ::opendir("/sys/block")) {
      while (dirent* g = ::readdir(d))
        if (g->d_name[0] != '.' && !SanalAygit(g->d_name)) adlar.push_back(g->d_name);
      ::closedir(d);
    }
    // Shorter names come first, so that "sdb" precedes "sdaa"; plain text order would reverse
    // them. This decides the numbers of disks found in the same scan.
    std::sort(adlar.begin(), adlar.end(), [](const std::string& a, const std::string& b) {
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    // The lock is taken after the directory is read. Two scans may overlap, but each name is
    // checked and added under the lock, so none enters twice. Disks that have gone stay listed,
    // because removing one would shift the numbers after it.
    std::lock_guard<std::mutex> k(kilit_);
    for (const std::string& ad : adlar)
      if (BulKilitli(ad) < 0) diskler_.push_back({DugumYolu(ad), ad, false, 512});
  }

  std::optional<KayitliDisk> Al(int numara) {
    std::lock_guard<std::mutex> k(kilit_);
    if (numara < 0 || static_cast<size_t>(numara) >= diskler_.size()) return std::nullopt;
    // A copy, since a later push_back may move the vector's elements.
    return diskler_[static_cast<size_t>(numara)];
  }

  std::vector<KayitliDisk> Hepsi() {
    std::lock_guard<std::mutex> k(kilit_);
    return diskler_;
  }

  // The number of a known block device by its sysfs name, -1 when unknown.
  int Bul(const std::string& ad) {
    std::lock_guard<std::mutex> k(kilit_);
    return BulKilitli(ad);
  }

  int GoruntuBul(const std::string& yol) {
    std::lock_guard<std::mutex> k(kilit_);
    for (size_t i = 0; i < diskler_.size(); ++i)
      if (diskler_[i].Goruntu && diskler_[i].Yol == yol) return static_cast<int>(i);
    return -1;
  }

  int BlokKaydet(const std::string& ad) {
    std::lock_guard<std::mutex> k(kilit_);
    int n = BulKilitli(ad);
    if (n >= 0) return n;
    diskler_.push_back({DugumYolu(ad), ad, false, 512});
    return static_cast<int>(diskler_.size() - 1);
  }

  int GoruntuKaydet(const std::string& yol, uint32_t kesim) {
    std::lock_guard<std::mutex> k(kilit_);
    for (size_t i = 0; i < diskler_.size(); ++i) {
      if (diskler_[i].Goruntu && diskler_[i].Yol == yol) {
        // Registering an image again changes its sector size but keeps its number. Copies handed
        // out earlier, such as those in open handles, keep the old size.
        diskler_[i].Kesim = kesim;
        return static_cast<int>(i);
      }
    }
    diskler_.push_back({yol, {}, true, kesim});
    return static_cast<int>(diskler_.size() - 1);
  }

 private:
  // The caller must hold kilit_. The mutex is not recursive, so calling Bul from a method that
  // already holds it would deadlock.
  int BulKilitli(const std::string& ad) {
    for (size_t i = 0; i < diskler_.size(); ++i)
      if (!diskler_[i].Goruntu && diskler_[i].Ad == ad) return static_cast<int>(i);
    return -1;
  }

  std::mutex kilit_;
  std::vector<KayitliDisk> diskler_;
};

DiskTablosu& Tablo() {
  static DiskTablosu t;
  return t;
}

std::optional<KayitliDisk> DiskAlTara(int numara) {
  auto d = Tablo().Al(numara);
  // Only an unknown number causes a scan; a known one is returned without checking that the device
  // is still there.
  if (!d) {
    Tablo().Tara();
    d = Tablo().Al(numara);
  }
  return d;
}

// ---- sector reads ----------------------------------------------------------------------------

struct SayfaTamponu {
  explicit SayfaTamponu(size_t boy) : Boy(boy) {
    // mmap gives page-aligned memory, which O_DIRECT reads need. On failure Bellek is null, and
    // the user of the buffer must check it.
    void* p = ::mmap(nullptr, boy, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    Bellek = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
  }
  ~SayfaTamponu() {
    if (Bellek) ::munmap(Bellek, Boy);
  }
  size_t Boy;
  uint8_t* Bellek;
};

struct Fd {
  int d = -1;
  explicit Fd(int x = -1) : d(x) {}
  ~Fd() {
    if (d >= 0) ::close(d);
  }
  // A copy would close the same descriptor twice, the second time perhaps one that has since been
  // reused.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

int BlokAc(const std::string& yol, int bayraklar) {
  int fd = ::open(yol.c_str(), bayraklar | O_CLOEXEC);
  // EINVAL is how open refuses O_DIRECT; the same node is then opened through the page cache.
  if (fd < 0 && errno == EINVAL && (bayraklar & O_DIRECT))
    fd = ::open(yol.c_str(), (bayraklar & ~O_DIRECT) | O_CLOEXEC);
  return fd;
}

uint32_t MantiksalKesim(int fd) {
  int ss = 0;
  return ::ioctl(fd, BLKSSZGET, &ss) == 0 && ss > 0 ? static_cast<uint32_t>(ss) : 512;
}

// Reads one sector of ss bytes at a byte offset without the page cache where the device allows.
bool KesimOku(const std::string& yol, bool blok, int64_t ofset, uint32_t ss,
              std::vector<uint8_t>& kesim) {
  Fd fd(blok ? BlokAc(yol, O_RDONLY | O_DIRECT) : ::open(yol.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.d < 0) return Hata(errno);
  // Direct reads must be whole logical sectors, so a block device's own size replaces the
  // caller's. A request for 512 bytes on a disk with 4096-byte sectors returns 4096, and callers
  // must go by kesim.size().
  if (blok) ss = MantiksalKesim(fd.d);
  SayfaTamponu t(std::max<size_t>(ss, 4096));
  if (!t.Bellek) return Hata(ENOMEM);
  ssize_t n = ::pread(fd.d, t.Bellek, ss, ofset);
  // A short read, as from an image smaller than one sector, leaves errno unset and is reported as
  // EIO.
  if (n != static_cast<ssize_t>(ss)) return Hata(n < 0 ? errno : EIO);
  kesim.assign(t.Bellek, t.Bellek + ss);
  return true;
}

uint32_t DiskKesimi(const KayitliDisk& disk) {
  if (disk.Goruntu) return disk.Kesim;
  Fd fd(::open(disk.Yol.c_str(), O_RDONLY | O_CLOEXEC));
  return fd.d < 0 ? 512 : MantiksalKesim(fd.d);
}

// A failure gives 0. MbrBolumleri then accepts no entry, because each one it checks has a positive
// length.
int64_t DiskUzunlugu(const KayitliDisk& disk) {
  struct stat st {};
  if (disk.Goruntu) return ::stat(disk.Yol.c_str(), &st) == 0 ? st.st_size : 0;
  Fd fd(::open(disk.Yol.c_str(), O_RDONLY | O_CLOEXEC));
  uint64_t boy = 0;
  return fd.d >= 0 && ::ioctl(fd.d, BLKGETSIZE64, &boy) == 0 ? static_cast<int64_t>(boy) : 0;
}

// The primary partitions of the disk's MBR (type not 0, length not 0). The table comes from the
// disk: an entry that reaches past the end of the disk is not a volume.
std::vector<MbrBolumu> MbrBolumleri(const KayitliDisk& disk, uint32_t& ss) {
  std::vector<MbrBolumu> sonuc;
  ss = DiskKesimi(disk);
  std::vector<uint8_t> kesim;
  if (!KesimOku(disk.Yol, !disk.Goruntu, 0, ss, kesim) || kesim.size() < 512) return sonuc;
  fat32::Mbr m;
  std::memcpy(&m, kesim.data(), sizeof m);
  if (m.Imza[0] != 0x55 || m.Imza[1] != 0xAA) return sonuc;
  int64_t uzunluk = -1;
  for (uint32_t i = 0; i < 4; ++i) {
    const fat32::BolumGirdisi& g = m.Bolumler[i];
    if (g.Tur == 0 || g.KesimSayisi.Al() == 0) continue;
    // The number is that of the slot, so an empty first slot does not renumber the second.
    // Widening before the multiplication matters: start 2048 with 512-byte sectors is byte
    // 1048576, but large starts would overflow 32 bits.
    MbrBolumu b{i + 1, int64_t{g.IlkKesim.Al()} * ss, int64_t{g.KesimSayisi.Al()} * ss};
    // The length is asked for once, at the first used entry; -1 means not asked yet.
    if (uzunluk < 0) uzunluk = DiskUzunlugu(disk);
    if (b.Ofset + b.Boy <= uzunluk) sonuc.push_back(b);
  }
  return sonuc;
}

// Kernel partitions of a disk: (partition number, sysfs name), in partition order.
std::vector<std::pair<uint32_t, std::string>> CekirdekBolumleri(const std::string& ad) {
  std::vector<std::pair<uint32_t, std::string>> sonuc;
  std::string klasor = "/sys/block/" + ad;
  if (DIR* d = ::opendir(klasor.c_str())) {
    while (dirent* g = ::readdir(d)) {
      if (g->d_name[0] == '.') continue;
      std::string no = DosyaOku(klasor + "/" + g->d_name + "/partition");
      if (!no.empty()) sonuc.push_back({static_cast<uint32_t>(std::atoi(no.c_str())), g->d_name});
    }
    ::closedir(d);
  }
  // readdir has no useful order. Pairs compare by number first, so partition 2 comes before
  // partition 10.
  std::sort(sonuc.begin(), sonuc.end());
  return sonuc;
}

// ---- volumes ---------------------------------------------------------------------------------

std::optional<Birim> BirimCoz(const std::string& yol) {
  Birim b;
  size_t diyez = yol.find_last_of('#');
  // Only a final '#' with one digit from 1 to 4 names an MBR partition, so the trailing separator
  // must already be gone. In "/tmp/stick.img#1" the '#' is at 14 and the size is 16. Other paths
  // are treated as device nodes.
  if (diyez != std::string::npos && diyez + 2 == yol.size() && yol[diyez + 1] >= '1' &&
      yol[diyez + 1] <= '4') {
    std::string diskYolu = yol.substr(0, diyez);
    uint32_t no = static_cast<uint32_t>(yol[diyez + 1] - '0');
    Tablo().Tara();
    auto diskler = Tablo().Hepsi();
    for (size_t i = 0; i < diskler.size(); ++i) {
      // The text must equal the stored path, which for an image is the resolved one.
      if (diskler[i].Yol != diskYolu) continue;
      uint32_t ss = 0;
      for (const MbrBolumu& m : MbrBolumleri(diskler[i], ss)) {
        if (m.No != no) continue;
        b.Numara = static_cast<int>(i);
        b.Bolum = no;
        b.Disk = diskler[i];
        b.Ofset = m.Ofset;
        b.Boy = m.Boy;
        return b;
      }
    }
    Hata(ENOENT);
    return std::nullopt;
  }
  struct stat st {};
  if (::stat(yol.c_str(), &st) != 0) {
    Hata(errno);
    return std::nullopt;
  }
  if (!S_ISBLK(st.st_mode)) {
    Hata(ENOTBLK);
    return std::nullopt;
  }
  std::string ad = SysfsAdi(st.st_rdev);
  std::string diskAdi = FizikselAd(ad);
  b.Numara = Tablo().Bul(diskAdi);
  // A scan never adds virtual devices, so for them it would be useless; they are found only if
  // registered before.
  if (b.Numara < 0 && !SanalAygit(diskAdi)) {
    Tablo().Tara();
    b.Numara = Tablo().Bul(diskAdi);
  }
  if (b.Numara < 0) {
    Hata(ENODEV);
    return std::nullopt;
  }
  std::string no = DosyaOku("/sys/class/block/" + ad + "/partition");
  b.Bolum = no.empty() ? 0 : static_cast<uint32_t>(std::atoi(no.c_str()));
  b.Cekirdek = true;
  // Resolved because BaglamaNoktalari compares it with resolved mount sources.
  b.Dugum = GercekYol(yol);
  b.Aygit = st.st_rdev;
  return b;
}

void DiskleriTara() { Tablo().Tara(); }
std::vector<KayitliDisk> Diskler() { return Tablo().Hepsi(); }

}  // namespace ldisk

using namespace ldisk;

// The order of the tests decides, since one path can match several. A SATA disk's path holds both
// "/ata1/" and "/host0/", so SATA is tested before SCSI; a card reader on USB counts as USB. An
// MMC device whose type is empty or unknown counts as SD.
uint32_t VeriYoluSiniflandir(const std::string& sysfsYolu, const std::string& udevVeriYolu,
                             const std::string& mmcTuru) {
  auto iceriyor = [&](const char* parca) { return sysfsYolu.find(parca) != std::string::npos; };
  if (udevVeriYolu == "usb" || iceriyor("/usb")) return kVeriYoluUsb;
  if (iceriyor("/mmc_host/") || TemelAd(sysfsYolu).rfind("mmcblk", 0) == 0)
    return mmcTuru == "MMC" ? kVeriYoluMmc : kVeriYoluSd;
  if (iceriyor("/devices/virtual/")) return kVeriYoluDosya;
  if (iceriyor("/nvme")) return 17;    // NVMe
  if (iceriyor("/ata")) return 11;     // SATA
  if (iceriyor("/virtio")) return 14;  // virtual
  if (iceriyor("/host")) return 1;     // SCSI
  return 0;                            // unknown
}

int DiskKaydet(const std::string& yol, uint32_t kesimBoyu, std::string& hata) {
  // Resolved first, so an image reached through a link gets the same number as by its real path.
  std::string tam = GercekYol(yol);
  struct stat st {};
  if (tam.empty() || ::stat(tam.c_str(), &st) != 0) {
    hata = "Hedef bulunamadı: " + yol;
    return -1;
  }
  if (S_ISBLK(st.st_mode)) {
    std::string ad = SysfsAdi(st.st_rdev);
    if (ad.empty() || BolumMu(ad)) {
      hata = "Hedef bir bölüm; bütün bir disk verin: " + yol;
      return -1;
    }
    // Scanning first gives ordinary disks their usual numbers. BlokKaydet then returns the
    // existing number, or appends a device that scans skip.
    Tablo().Tara();
    return Tablo().BlokKaydet(ad);
  }
  if (S_ISREG(st.st_mode)) return Tablo().GoruntuKaydet(tam, kesimBoyu ? kesimBoyu : 512);
  hata = "Hedef ne blok aygıtı ne disk görüntüsü: " + yol;
  return -1;
}

namespace {

// The whole disks (sysfs names) under a block device: the disk of a partition, and every disk
// below a device-mapper or md device.
void AltDiskler(const std::string& ad, std::vector<std::string>& diskler, int derinlik) {
  if (ad.empty() || derinlik > 8) return;
  if (BolumMu(ad)) {
    diskler.push_back(TemelAd(UstKlasor(GercekYol("/sys/class/block/" + ad))));
    return;
  }
  // Only devices with nothing beneath them are added: md0 over sda1 and sdb1 gives sda and sdb,
  // not md0. A disk reached twice is listed twice, and DosyaDiskleri drops the repeat.
  bool alti = false;
  if (DIR* d = ::opendir(("/sys/class/block/" + ad + "/slaves").c_str())) {
    while (dirent* g = ::readdir(d)) {
      if (g->d_name[0] == '.') continue;
      alti = true;
      AltDiskler(g->d_name, diskler, derinlik + 1);
    }
    ::closedir(d);
  }
  if (!alti) diskler.push_back(ad);
}

}  // namespace

std::vector<int> ldisk::DosyaDiskleri(const std::string& yol) {
  std::vector<int> sonuc;
  struct stat st {};
  if (::stat(yol.c_str(), &st) != 0) return sonuc;
  dev_t aygit = st.st_dev;
  if (major(aygit) == 0) {
    // A file system without a device number of its own (btrfs): the block device that the mount
    // table names as the source of its mount.
    const std::string no = AygitSayisi(aygit);
    aygit = 0;
    for (const Baglama& b : Baglamalar()) {
      struct stat kaynak {};
      if (b.Aygit == no && b.Kaynak.rfind("/dev/", 0) == 0 &&
          ::stat(b.Kaynak.c_str(), &kaynak) == 0 && S_ISBLK(kaynak.st_mode)) {
        aygit = kaynak.st_rdev;
        break;
      }
    }
    // No block device behind the file, as on tmpfs: the list stays empty.
    if (aygit == 0) return sonuc;
  }
  std::vector<std::string> adlar;
  AltDiskler(SysfsAdi(aygit), adlar, 0);
  Tablo().Tara();
  auto ekle = [&](int n) {
    if (n >= 0 && std::find(sonuc.begin(), sonuc.end(), n) == sonuc.end()) sonuc.push_back(n);
  };
  for (const std::string& ad : adlar) {
    ekle(Tablo().Bul(ad));
    // A loop device stands for its backing file, which may be a disk image of the table.
    std::string arka = DosyaOku("/sys/block/" + ad + "/loop/backing_file");
    // Images are stored by resolved path, so the backing file is resolved before the search.
    if (!arka.empty()) ekle(Tablo().GoruntuBul(GercekYol(arka)));
  }
  return sonuc;
}

std::string DiskYolu(int numara) {
  auto d = Tablo().Al(numara);
  return d ? d->Yol : std::string();
}

bool BirimKonumuBul(const std::string& birimYolu, TBirimKonumu& konum) {
  std::string yol = birimYolu;
  // With the separator left on, stat would fail on a device node and the '#' form would not be
  // recognised.
  if (!yol.empty() && yol.back() == '/') yol.pop_back();
  auto b = BirimCoz(yol);
  if (!b) return false;
  // A kernel partition is opened as its own device, so its offset is 0. An MBR volume is addressed
  // inside its whole disk or image, at the entry's byte offset.
  if (b->Cekirdek) {
    Fd fd(::open(b->Dugum.c_str(), O_RDONLY | O_CLOEXEC));
    uint64_t boy = 0;
    if (fd.d < 0 || ::ioctl(fd.d, BLKGETSIZE64, &boy) != 0) return Hata(errno);
    konum = {b->Dugum, 0, static_cast<int64_t>(boy), MantiksalKesim(fd.d), true};
    return true;
  }
  konum = {b->Disk.Yol, b->Ofset, b->Boy, DiskKesimi(b->Disk), !b->Disk.Goruntu};
  return true;
}
}  // namespace pb
