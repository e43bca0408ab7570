// A fault-injecting stand-in for the platform's disk area: drives, volumes and writes held in
// memory, every call recorded in order, sleeps counted instead of slept.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/disk.h"
#include "platform/yerel.h"

namespace pbtest {

struct SahteSurucu {
  bool Acilir = true;
  bool YazmaIcinAcilir = true;
  bool TanimVar = true;
  uint32_t VeriYolu = pb::kVeriYoluUsb;
  std::string Satici, Urun;                      // empty: offset 0
  std::optional<std::vector<uint8_t>> HamTanim;  // a whole descriptor buffer instead
  bool UzunlukVar = true;
  int64_t Uzunluk = 8004304896;
  bool GeometriVar = true;
  uint32_t KesimBoyu = 512;
  int64_t GeometriBoyu = -1;  // -1: Uzunluk
};

struct SahteBirim {
  std::string Yol;  // with its trailing '/'
  uint32_t Numara = 0, Bolum = 1;
  bool Acilir = true;                        // for queries
  bool YazmaIcinAcilir = true;               // for reading and writing
  int KilitDenemesi = 1;                     // the attempt that locks it; 0: never
  std::vector<std::string> DosyaSistemleri;  // name given by the n-th query; "" fails it
  // Serial number given by the n-th query; empty: the serial of the FAT32 boot sector written
  // at 1 MiB of the fake's drives (what a formatter just wrote there).
  std::vector<uint32_t> SeriNolari;
};

class SahteDisk : public pb::Disk {
 public:
  SahteDisk();
  ~SahteDisk() override;

  std::map<int, SahteSurucu> Suruculer;
  std::vector<SahteBirim> BirimListesi;
  std::string SistemYolu = "\\\\.\\C:";  // "" : the system volume cannot be told
  bool SistemAcilir = true;
  int SistemNumarasi = 0;

  int YazmaHatasi = 0;     // the n-th write call fails (1-based); 0: none
  bool KisaYazim = false;  // ... by writing one sector less instead of failing
  bool KonumHatasi = false;
  bool SayfaAyrilamaz = false;
  bool BosaltmaHatasi = false;
  uint32_t HataKodu = 1117;
  bool SahiplikReddi = false;  // the disk cannot be claimed
  // The disks under a file's file system, by path; a path not listed cannot be told.
  std::map<std::string, std::vector<int>> DosyaDiskleri;
  uint32_t Tik = 0x12345678;

  // Everything that happened, in order: "ac 3 yaz", "konum 0", "yaz 0 512", "kilitle V1",
  // "ayir V1", "kilidiac V1", "kapat V1", "kapat 3", "bosalt 3", "yenile 3", "ayir-tampon" ...
  std::vector<std::string> Olaylar;
  std::vector<uint32_t> Beklemeler;
  // Non-zero 512-byte pieces of what was written, by byte offset.
  std::map<int64_t, std::vector<uint8_t>> Icerik;
  struct Yazim {
    int64_t Ofset;
    uint32_t Boy;
    bool HizaliTampon;
  };
  std::vector<Yazim> Yazimlar;
  int AcikSayisi() const { return static_cast<int>(acik_.size()); }
  bool YazildiMi() const { return !Yazimlar.empty(); }
  // The bytes at an offset (zeros where nothing non-zero was written).
  std::vector<uint8_t> Oku(int64_t ofset, size_t boy) const;

  pb::DiskTutamaci FizikselDiskAc(int numara, bool yazma) override;
  pb::DiskTutamaci AygitAc(const std::string& yol, pb::Erisim erisim) override;
  void Kapat(pb::DiskTutamaci h) override;
  bool AygitTanimiAl(pb::DiskTutamaci h, uint8_t* tampon) override;
  bool UzunlukAl(pb::DiskTutamaci h, int64_t& uzunluk) override;
  bool AygitNumarasiAl(pb::DiskTutamaci h, pb::AygitNumarasi& numara) override;
  bool GeometriAl(pb::DiskTutamaci h, pb::DiskGeometrisi& g) override;
  std::string SistemBirimiYolu() override { return SistemYolu; }
  std::vector<std::string> Birimler() override;
  bool BirimKilitle(pb::DiskTutamaci h) override;
  void BirimiAyir(pb::DiskTutamaci h) override;
  void BirimKilidiniAc(pb::DiskTutamaci h) override;
  bool DosyaSistemiAdi(const std::string& birimYolu, std::string& ad, uint32_t& seri) override;
  bool DosyaninDiskleri(const std::string& yol, std::vector<int>& numaralar) override;
  bool DiskiSahiplen(int numara) override;
  void DiskSahipliginiBirak(int numara) override;
  uint32_t KisaYazimHatasi() override { return 112; }
  bool KonumAyarla(pb::DiskTutamaci h, int64_t ofset) override;
  bool Yaz(pb::DiskTutamaci h, const void* veri, uint32_t boy, uint32_t& yazilan) override;
  bool Bosalt(pb::DiskTutamaci h) override;
  void BolumTablosunuYenile(pb::DiskTutamaci h) override;
  void* SayfaAyir(size_t boy) override;
  void SayfaBirak(void* bellek, size_t boy) override;
  uint32_t SonHata() override { return sonHata_; }
  std::string HataMetni(uint32_t kod) override { return "hata " + std::to_string(kod); }
  void Bekle(uint32_t ms) override { Beklemeler.push_back(ms); }
  uint32_t TikSayisi() override { return Tik; }

 private:
  struct Nesne {
    enum { Surucu, Birim, Sistem } Tur;
    int Numara = -1;  // drive
    size_t Sira = 0;  // index into BirimListesi
    int Deneme = 0;   // lock attempts so far
    int64_t Konum = 0;
    bool Kaydet = true;  // its close is recorded (not for handles opened for queries only)
  };
  bool Hata() {
    sonHata_ = HataKodu;
    return false;
  }
  std::string Ad(pb::DiskTutamaci h) const;
  Nesne* Bul(pb::DiskTutamaci h);

  std::map<pb::DiskTutamaci, Nesne> acik_;
  pb::DiskTutamaci sonraki_ = 100;
  uint32_t sonHata_ = 0;
  std::map<std::string, int> fsSorgusu_;
  int yazmaSayisi_ = 0;
};

// A locale with a chosen decimal separator (the code page stays the real one).
class SahteYerel : public pb::Yerel {
 public:
  explicit SahteYerel(std::string ayirac) : ayirac_(std::move(ayirac)) { pb::YerelAyarla(this); }
  ~SahteYerel() override { pb::YerelAyarla(nullptr); }
  std::string OndalikAyiraci() override { return ayirac_; }
  std::string AnsiCoz(const std::string& b) override { return pb::GercekYerel().AnsiCoz(b); }
  std::string AnsiyeCevir(const std::string& m) override {
    return pb::GercekYerel().AnsiyeCevir(m);
  }

 private:
  std::string ayirac_;
};

}  // namespace pbtest
