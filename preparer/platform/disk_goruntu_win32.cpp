// The disk area of the test build of PeloraBellek (PeloraBellekDeneme.exe): an image file
// offered as a USB stick, so that the whole job runs in the real window where no stick can be
// plugged in (under Wine). Built in place of disk_win32.cpp; everything above it is the same.
//
// No FAT driver of the system mounts the image, so once it holds a FAT32 volume in its first
// partition this layer offers that volume under a volume path of its own, and the job's files
// on it are written into the image and read back from it by the preparer's own FAT32 volume
// model (fat32_dosya.h), as on Linux.
//
// Set by the test through the environment:
//   PELORA_DENEME_DISK      the image file, drive 1 of the disk list, USB bus, 512-byte sectors
//   PELORA_DENEME_BELLEKTE  a folder (ending in '\') whose files count as lying on the stick, as
//                           they would on a volume the system had mounted from it (optional)
//   PELORA_DENEME_KAPI      a folder of gates (optional): the job stops at named points until
//                           the test lets it go on, so that every stage can be looked at
//
// A gate named AD is passed each time the job reaches its point; at the N-th time the job
// creates KAPI\AD-N.bekliyor and waits until KAPI\AD-N.devam or KAPI\AD.devam exists (two
// minutes at most). The points: "hazirlik" each read of a file that ends in ".iso" (the
// hashing of a local image, and the copy's reads of it), "indirme" each write of a file the
// download creates, "bicim" the first raw write of each opening of the disk for writing,
// "yazma" each write of pelora.iso on the volume, "dogrulama" each read of it in the read-back.
#include <windows.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/birim_dosya.h"
#include "platform/disk.h"
#include "platform/dosya.h"
#include "platform/fat32_dosya.h"
#include "platform/metin_win32.h"

namespace pb {

namespace {

constexpr int kNumara = 1;         // the image's drive number (0 would be the system's disk)
constexpr uint32_t kDiskTuru = 7;  // the storage device type of a disk
constexpr char kSistemBirimi[] = "\\\\.\\C:";
// The volume path of the image's FAT32 volume, in the form of the system's own.
constexpr char kBirimYolu[] = "\\\\?\\Volume{50454c4f-5241-4445-4e45-4d4500000001}\\";

std::wstring Ortam(const wchar_t* ad) {
  wchar_t deger[1024];
  DWORD n = GetEnvironmentVariableW(ad, deger, 1024);
  return n > 0 && n < 1024 ? std::wstring(deger, n) : std::wstring();
}

std::wstring ImajYolu() { return Ortam(L"PELORA_DENEME_DISK"); }
std::string BellekteKlasoru() { return Dar(Ortam(L"PELORA_DENEME_BELLEKTE")); }

// Whether a path begins with a prefix, letters compared without case.
bool IleBaslar(const std::string& yol, const std::string& bas) {
  return !bas.empty() && yol.size() >= bas.size() &&
         CompareStringOrdinal(Genis(yol.substr(0, bas.size())).c_str(), -1, Genis(bas).c_str(), -1,
                              TRUE) == CSTR_EQUAL;
}

bool DosyaVarMi(const std::wstring& yol) {
  return GetFileAttributesW(yol.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// ---- Gates ------------------------------------------------------------------------------------

std::mutex kapiKilidi;
std::map<std::string, int> kapiSayaci;

void Kapi(const char* ad) {
  const std::wstring klasor = Ortam(L"PELORA_DENEME_KAPI");
  if (klasor.empty()) return;
  int n;
  {
    std::lock_guard<std::mutex> k(kapiKilidi);
    n = ++kapiSayaci[ad];
  }
  const std::wstring kok = klasor + L"\\" + Genis(ad);
  const std::wstring hepsi = kok + L".devam";
  const std::wstring bu = kok + L"-" + std::to_wstring(n) + L".devam";
  if (DosyaVarMi(hepsi) || DosyaVarMi(bu)) return;
  HANDLE h = CreateFileW((kok + L"-" + std::to_wstring(n) + L".bekliyor").c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  for (int i = 0; i < 6000 && !DosyaVarMi(hepsi) && !DosyaVarMi(bu); ++i) Sleep(20);
}

bool SonuIle(const std::string& yol, const char* son) {
  const size_t n = std::strlen(son);
  if (yol.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = yol[yol.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != son[i]) return false;
  }
  return true;
}

// ---- The image as a disk ----------------------------------------------------------------------

// The FAT32 volume in the image's first partition, as far as the system would tell.
struct ImajBirimi {
  int64_t Ofset = 0;  // in bytes, from the image's start
  int64_t Boy = 0;
  uint32_t SeriNo = 0;  // the serial number its boot sector gives it
};

bool Fat32Birimi(ImajBirimi* birim = nullptr) {
  HANDLE h = CreateFileW(ImajYolu().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  auto oku = [&](int64_t ofset, uint8_t* tampon) {
    LARGE_INTEGER l;
    l.QuadPart = ofset;
    DWORD n = 0;
    return SetFilePointerEx(h, l, nullptr, FILE_BEGIN) && ReadFile(h, tampon, 512, &n, nullptr) &&
           n == 512;
  };
  uint8_t mbr[512], onyukleme[512];
  bool var = oku(0, mbr) && mbr[510] == 0x55 && mbr[511] == 0xAA &&
             (mbr[446 + 4] == 0x0C || mbr[446 + 4] == 0x0B);
  if (var) {
    uint32_t bas = 0, uzunluk = 0;
    std::memcpy(&bas, mbr + 446 + 8, 4);
    std::memcpy(&uzunluk, mbr + 446 + 12, 4);
    var = oku(int64_t{bas} * 512, onyukleme) && std::memcmp(onyukleme + 82, "FAT32   ", 8) == 0;
    if (var && birim) {
      birim->Ofset = int64_t{bas} * 512;
      birim->Boy = int64_t{uzunluk} * 512;
      std::memcpy(&birim->SeriNo, onyukleme + 67, 4);
    }
  }
  CloseHandle(h);
  return var;
}

enum class Tur { Disk, Birim, Sistem };

struct Nesne {
  Tur T;
  HANDLE H = INVALID_HANDLE_VALUE;
  bool Yazma = false;
  bool Yazdi = false;
};

class GoruntuDisk final : public Disk {
 public:
  DiskTutamaci FizikselDiskAc(int numara, bool yazma) override {
    if (numara != kNumara || ImajYolu().empty()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return kGecersizTutamac;
    }
    HANDLE h = CreateFileW(ImajYolu().c_str(), GENERIC_READ | (yazma ? GENERIC_WRITE : 0),
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return kGecersizTutamac;
    return Yeni({Tur::Disk, h, yazma});
  }

  DiskTutamaci AygitAc(const std::string& yol, Erisim) override {
    if (yol == kSistemBirimi) return Yeni({Tur::Sistem});
    if (yol + "\\" == kBirimYolu && Fat32Birimi()) return Yeni({Tur::Birim});
    SetLastError(ERROR_FILE_NOT_FOUND);
    return kGecersizTutamac;
  }

  void Kapat(DiskTutamaci h) override {
    std::lock_guard<std::mutex> k(kilit_);
    auto it = acik_.find(h);
    if (it == acik_.end()) return;
    if (it->second.H != INVALID_HANDLE_VALUE) CloseHandle(it->second.H);
    acik_.erase(it);
  }

  bool AygitTanimiAl(DiskTutamaci h, uint8_t* tampon) override {
    if (!Bul(h, Tur::Disk)) return false;
    // The descriptor of a removable USB disk, its two texts right behind it.
    static const char kSatici[] = "Pelora";
    static const char kUrun[] = "Deneme Bellek";
    AygitTanimlayici t{};
    t.Surum = sizeof t;
    t.Boy = static_cast<uint32_t>(sizeof t + sizeof kSatici + sizeof kUrun);
    t.Cikarilabilir = 1;
    t.SaticiOfseti = sizeof t;
    t.UrunOfseti = static_cast<uint32_t>(sizeof t + sizeof kSatici);
    t.VeriYolu = kVeriYoluUsb;
    std::memcpy(tampon, &t, sizeof t);
    std::memcpy(tampon + t.SaticiOfseti, kSatici, sizeof kSatici);
    std::memcpy(tampon + t.UrunOfseti, kUrun, sizeof kUrun);
    return true;
  }

  bool UzunlukAl(DiskTutamaci h, int64_t& uzunluk) override {
    Nesne* n = Bul(h, Tur::Disk);
    LARGE_INTEGER l{};
    if (!n || !GetFileSizeEx(n->H, &l)) return false;
    uzunluk = l.QuadPart;
    return true;
  }

  bool AygitNumarasiAl(DiskTutamaci h, AygitNumarasi& numara) override {
    std::lock_guard<std::mutex> k(kilit_);
    auto it = acik_.find(h);
    if (it == acik_.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    switch (it->second.T) {
      case Tur::Disk:
        numara = {kDiskTuru, kNumara, 0};
        break;
      case Tur::Birim:
        numara = {kDiskTuru, kNumara, 1};
        break;
      case Tur::Sistem:
        numara = {kDiskTuru, 0, 1};
        break;
    }
    return true;
  }

  bool GeometriAl(DiskTutamaci h, DiskGeometrisi& g) override {
    int64_t uzunluk = 0;
    if (!UzunlukAl(h, uzunluk)) return false;
    g = {512, uzunluk};
    return true;
  }

  std::string SistemBirimiYolu() override { return kSistemBirimi; }

  std::vector<std::string> Birimler() override {
    if (!Fat32Birimi()) return {};
    return {kBirimYolu};
  }

  // Nothing but this program uses the image's volume: a lock always succeeds, a dismount has
  // nothing to do.
  bool BirimKilitle(DiskTutamaci h) override { return Bul(h, Tur::Birim) != nullptr; }
  void BirimiAyir(DiskTutamaci) override {}
  void BirimKilidiniAc(DiskTutamaci) override {}

  bool DosyaSistemiAdi(const std::string& birimYolu, std::string& ad, uint32_t& seriNo) override {
    ImajBirimi b;
    if (birimYolu != kBirimYolu || !Fat32Birimi(&b)) {
      SetLastError(ERROR_UNRECOGNIZED_VOLUME);
      return false;
    }
    ad = "FAT32";
    seriNo = b.SeriNo;
    return true;
  }

  // A file on the image's volume or under the folder that counts as the stick lies on the
  // stick; every other file on the system's disk.
  bool DosyaninDiskleri(const std::string& yol, std::vector<int>& numaralar) override {
    const bool bellekte = IleBaslar(yol, kBirimYolu) || IleBaslar(yol, BellekteKlasoru());
    numaralar = {bellekte ? kNumara : 0};
    return true;
  }

  // Nothing else uses the image: a claim has nothing to keep away.
  bool DiskiSahiplen(int) override { return true; }
  void DiskSahipliginiBirak(int) override {}

  bool KonumAyarla(DiskTutamaci h, int64_t ofset) override {
    Nesne* n = Bul(h, Tur::Disk);
    LARGE_INTEGER l{};
    l.QuadPart = ofset;
    return n && SetFilePointerEx(n->H, l, nullptr, FILE_BEGIN);
  }

  bool Yaz(DiskTutamaci h, const void* veri, uint32_t boy, uint32_t& yazilan) override {
    Nesne* n = Bul(h, Tur::Disk);
    yazilan = 0;
    if (!n) return false;
    if (!n->Yazdi) {
      n->Yazdi = true;
      Kapi("bicim");
    }
    DWORD y = 0;
    BOOL tamam = WriteFile(n->H, veri, boy, &y, nullptr);
    yazilan = y;
    return tamam != 0;
  }

  uint32_t KisaYazimHatasi() override { return ERROR_DISK_FULL; }

  bool Bosalt(DiskTutamaci h) override {
    Nesne* n = Bul(h, Tur::Disk);
    return n && FlushFileBuffers(n->H);
  }

  void BolumTablosunuYenile(DiskTutamaci) override {}

  void* SayfaAyir(size_t boy) override {
    return VirtualAlloc(nullptr, boy, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  }
  void SayfaBirak(void* bellek, size_t) override {
    if (bellek) VirtualFree(bellek, 0, MEM_RELEASE);
  }

  uint32_t SonHata() override { return GetLastError(); }
  std::string HataMetni(uint32_t kod) override { return DosyalarAl().HataMetni(kod); }

  void Bekle(uint32_t ms) override { Sleep(ms); }
  uint32_t TikSayisi() override { return GetTickCount(); }

 private:
  DiskTutamaci Yeni(Nesne n) {
    std::lock_guard<std::mutex> k(kilit_);
    DiskTutamaci h = sonraki_++;
    acik_[h] = n;
    return h;
  }

  // The object behind a handle of that kind; sets the error of a wrong handle. The entry stays
  // where it is while its handle is open (a map's nodes do not move).
  Nesne* Bul(DiskTutamaci h, Tur t) {
    std::lock_guard<std::mutex> k(kilit_);
    auto it = acik_.find(h);
    if (it == acik_.end() || it->second.T != t) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    return &it->second;
  }

  std::mutex kilit_;
  std::map<DiskTutamaci, Nesne> acik_;
  DiskTutamaci sonraki_ = 0x100;
};

// ---- The image's volume, through the preparer's FAT32 volume model
// -------------------------------

// The image's FAT32 partition as the model's device: buffered read-write for the writer; for
// the read-back, unbuffered where the system allows it, through an aligned bounce buffer.
class ImajAygiti final : public fat32yaz::FatAygiti {
 public:
  ~ImajAygiti() override {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    if (sekme_) VirtualFree(sekme_, 0, MEM_RELEASE);
  }

  DWORD Ac(const ImajBirimi& b, bool yazma) {
    birim_ = b;
    const DWORD paylasim = FILE_SHARE_READ | FILE_SHARE_WRITE;
    if (yazma) {
      h_ = CreateFileW(ImajYolu().c_str(), GENERIC_READ | GENERIC_WRITE, paylasim, nullptr,
                       OPEN_EXISTING, 0, nullptr);
      return h_ == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    }
    h_ = CreateFileW(ImajYolu().c_str(), GENERIC_READ, paylasim, nullptr, OPEN_EXISTING,
                     FILE_FLAG_NO_BUFFERING, nullptr);
    dogrudan_ = h_ != INVALID_HANDLE_VALUE;
    if (!dogrudan_)
      h_ = CreateFileW(ImajYolu().c_str(), GENERIC_READ, paylasim, nullptr, OPEN_EXISTING, 0,
                       nullptr);
    if (h_ == INVALID_HANDLE_VALUE) return GetLastError();
    sekme_ = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, kSekme, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    return sekme_ ? 0 : GetLastError();
  }

  int Oku(int64_t ofset, void* hedef, size_t n) override {
    if (ofset < 0 || ofset + static_cast<int64_t>(n) > birim_.Boy)
      return Kod(fat32yaz::FatHata::GirdiCikti);
    if (!sekme_) return Aktar(birim_.Ofset + ofset, hedef, n, false);  // the writer's reads
    return fat32yaz::HizaliOku(
        birim_.Ofset + ofset, hedef, n, dogrudan_ ? 4096 : 1, sekme_, kSekme,
        [this](int64_t m, void* p, size_t k) { return Aktar(m, p, k, false); });
  }

  int Yaz(int64_t ofset, const void* kaynak, size_t n) override {
    if (ofset < 0 || ofset + static_cast<int64_t>(n) > birim_.Boy)
      return Kod(fat32yaz::FatHata::Dolu);
    return Aktar(birim_.Ofset + ofset, const_cast<void*>(kaynak), n, true);
  }

  int Esitle() override { return FlushFileBuffers(h_) ? 0 : static_cast<int>(GetLastError()); }
  int64_t Boy() const override { return birim_.Boy; }
  uint32_t KesimBoyu() const override { return 512; }

  int Kod(fat32yaz::FatHata h) const override { return HataKodu(h); }

  // The system's error code for a failure of the model.
  static int HataKodu(fat32yaz::FatHata h) {
    using fat32yaz::FatHata;
    switch (h) {
      case FatHata::Bozuk:
        return ERROR_FILE_CORRUPT;
      case FatHata::Yok:
        return ERROR_FILE_NOT_FOUND;
      case FatHata::Var:
        return ERROR_ALREADY_EXISTS;
      case FatHata::Dolu:
        return ERROR_DISK_FULL;
      case FatHata::GecersizAd:
        return ERROR_INVALID_NAME;
      case FatHata::AdUzun:
        return ERROR_FILENAME_EXCED_RANGE;
      case FatHata::Klasor:
        return ERROR_ACCESS_DENIED;  // what opening a folder as a file gives
      case FatHata::KlasorDegil:
        return ERROR_DIRECTORY;
      case FatHata::CokBuyuk:
        return ERROR_FILE_TOO_LARGE;
      case FatHata::GirdiCikti:
        break;
    }
    return ERROR_IO_DEVICE;
  }

 private:
  static constexpr size_t kSekme = 1 << 20;

  // Reads or writes n bytes at an offset of the image, in calls of at most 1 GiB.
  int Aktar(int64_t mutlak, void* veri, size_t n, bool yaz) {
    auto* p = static_cast<uint8_t*>(veri);
    while (n > 0) {
      OVERLAPPED konum{};
      konum.Offset = static_cast<DWORD>(mutlak);
      konum.OffsetHigh = static_cast<DWORD>(mutlak >> 32);
      const DWORD istenen = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
      DWORD k = 0;
      const BOOL tamam =
          yaz ? WriteFile(h_, p, istenen, &k, &konum) : ReadFile(h_, p, istenen, &k, &konum);
      if (!tamam) return static_cast<int>(GetLastError());
      if (k == 0) return Kod(yaz ? fat32yaz::FatHata::Dolu : fat32yaz::FatHata::GirdiCikti);
      p += k, mutlak += k, n -= k;
    }
    return 0;
  }

  ImajBirimi birim_;
  HANDLE h_ = INVALID_HANDLE_VALUE;
  bool dogrudan_ = false;
  uint8_t* sekme_ = nullptr;
};

class ImajBirimDosyalari final : public Fat32BirimDosyalari {
 public:
  std::string HataMetni(uint32_t kod) override { return DosyalarAl().HataMetni(kod); }
  void* SayfaAyir(size_t boy) override {
    return VirtualAlloc(nullptr, boy, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  }
  void SayfaBirak(void* bellek, size_t) override {
    if (bellek) VirtualFree(bellek, 0, MEM_RELEASE);
  }

 protected:
  bool YoluAyir(const std::string& yol, std::string& birim,
                std::vector<std::string>& parcalar) override {
    if (!IleBaslar(yol, kBirimYolu)) return false;
    birim = kBirimYolu;
    parcalar = Parcalar(yol.substr(birim.size()));
    return !parcalar.empty();
  }

  std::unique_ptr<fat32yaz::FatAygiti> AygitAc(const std::string&, bool yazma, int& hata) override {
    ImajBirimi b;
    if (!Fat32Birimi(&b)) {
      hata = ERROR_UNRECOGNIZED_VOLUME;
      return nullptr;
    }
    auto a = std::make_unique<ImajAygiti>();
    if (DWORD e = a->Ac(b, yazma)) {
      hata = static_cast<int>(e);
      return nullptr;
    }
    return a;
  }

  int Kod(fat32yaz::FatHata h) const override { return ImajAygiti::HataKodu(h); }
};

// ---- The files, with their gates ----------------------------------------------------------------

class KapiliYazma final : public BirimYazmaDosyasi {
 public:
  KapiliYazma(std::unique_ptr<BirimYazmaDosyasi> d, bool kapi) : d_(std::move(d)), kapi_(kapi) {}
  uint32_t OnBoyutla(int64_t boy) override { return d_->OnBoyutla(boy); }
  uint32_t Yaz(const void* veri, size_t boy, size_t& yazilan) override {
    if (kapi_) Kapi("yazma");
    return d_->Yaz(veri, boy, yazilan);
  }
  uint32_t Bosalt() override { return d_->Bosalt(); }
  uint32_t Kapat() override { return d_->Kapat(); }

 private:
  std::unique_ptr<BirimYazmaDosyasi> d_;
  bool kapi_;
};

class KapiliOkuma final : public BirimOkumaDosyasi {
 public:
  KapiliOkuma(std::unique_ptr<BirimOkumaDosyasi> d, bool kapi) : d_(std::move(d)), kapi_(kapi) {}
  uint32_t BoyutAl(int64_t& boy) override { return d_->BoyutAl(boy); }
  uint32_t Oku(void* tampon, size_t boy, size_t& okunan) override {
    if (kapi_) Kapi("dogrulama");
    return d_->Oku(tampon, boy, okunan);
  }

 private:
  std::unique_ptr<BirimOkumaDosyasi> d_;
  bool kapi_;
};

class KapiliBirimDosyalari final : public BirimDosyalari {
 public:
  std::unique_ptr<BirimYazmaDosyasi> Olustur(const std::string& yol, uint32_t& hata) override {
    auto d = Gercek().Olustur(yol, hata);
    if (!d) return d;
    return std::make_unique<KapiliYazma>(std::move(d), SonuIle(yol, "\\pelora.iso"));
  }
  std::unique_ptr<BirimOkumaDosyasi> DogrudanAc(const std::string& yol, uint32_t& hata) override {
    auto d = Gercek().DogrudanAc(yol, hata);
    if (!d) return d;
    return std::make_unique<KapiliOkuma>(std::move(d), SonuIle(yol, "\\pelora.iso"));
  }
  uint32_t KlasorOlustur(const std::string& yol) override { return Gercek().KlasorOlustur(yol); }
  bool ZatenVar(uint32_t kod) override { return Gercek().ZatenVar(kod); }
  std::string HataMetni(uint32_t kod) override { return Gercek().HataMetni(kod); }
  uint32_t KisaYazimHatasi() override { return Gercek().KisaYazimHatasi(); }
  void* SayfaAyir(size_t boy) override { return Gercek().SayfaAyir(boy); }
  void SayfaBirak(void* bellek, size_t boy) override { Gercek().SayfaBirak(bellek, boy); }

 private:
  static BirimDosyalari& Gercek() {
    static ImajBirimDosyalari birim;
    return birim;
  }
};

class KapiliDosya final : public AcikDosya {
 public:
  KapiliDosya(std::unique_ptr<AcikDosya> d, const char* kapi) : d_(std::move(d)), kapi_(kapi) {}
  uint32_t Oku(void* hedef, size_t uzunluk, size_t& okunan) override {
    if (kapi_) Kapi(kapi_);
    return d_->Oku(hedef, uzunluk, okunan);
  }
  uint32_t Yaz(const void* kaynak, size_t uzunluk) override {
    if (kapi_) Kapi(kapi_);
    return d_->Yaz(kaynak, uzunluk);
  }
  uint32_t Kapat() override { return d_->Kapat(); }

 private:
  std::unique_ptr<AcikDosya> d_;
  const char* kapi_;
};

class KapiliDosyalar final : public Dosyalar {
 public:
  std::unique_ptr<AcikDosya> OkumakIcinAc(const std::string& yol, uint32_t& hata) override {
    auto d = Gercek().OkumakIcinAc(yol, hata);
    if (!d) return d;
    return std::make_unique<KapiliDosya>(std::move(d), SonuIle(yol, ".iso") ? "hazirlik" : nullptr);
  }
  std::unique_ptr<AcikDosya> YazmakIcinOlustur(const std::string& yol, uint32_t& hata) override {
    auto d = Gercek().YazmakIcinOlustur(yol, hata);
    if (!d) return d;
    return std::make_unique<KapiliDosya>(std::move(d), "indirme");
  }
  bool DosyaVar(const std::string& yol, int64_t& boyut) override {
    return Gercek().DosyaVar(yol, boyut);
  }
  uint32_t Sil(const std::string& yol) override { return Gercek().Sil(yol); }
  uint32_t AdDegistir(const std::string& eski, const std::string& yeni) override {
    return Gercek().AdDegistir(eski, yeni);
  }
  std::string HataMetni(uint32_t kod) override { return Gercek().HataMetni(kod); }

 private:
  static Dosyalar& Gercek() { return GercekDosyalar(); }
};

// The gated files take the place of the real ones before the program's first line runs.
struct Kurulum {
  Kurulum() {
    static KapiliBirimDosyalari birim;
    static KapiliDosyalar dosyalar;
    BirimDosyalariAyarla(&birim);
    DosyalarAyarla(&dosyalar);
  }
} kurulum;

}  // namespace

Disk& GercekDisk() {
  static GoruntuDisk disk;
  return disk;
}

}  // namespace pb
