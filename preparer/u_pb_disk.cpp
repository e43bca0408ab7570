// USB disk list, volume handling and the raw sector writer.
#include "u_pb_disk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/disk_yanit.h"
#include "platform/platform.h"
#include "platform/yerel.h"
#include "u_pb_hata.h"

namespace pb {

namespace {

constexpr int kDiskSiniri = 32;  // drive numbers 0 ... 31 are examined
constexpr int kKilitDenemesi = 20;
constexpr int kBirimDenemesi = 60;
constexpr uint32_t kDenemeAraligiMs = 500;
constexpr uint32_t kTamponBoyu = 4194304;

// The volume path without its trailing separator, the form in which a volume is opened.
std::string AyiracsizYol(const std::string& yol) {
  char a = SistemAl().Ayirac();
  if (!yol.empty() && yol.back() == a) return yol.substr(0, yol.size() - 1);
  return yol;
}

std::string AyiracliYol(const std::string& yol) {
  char a = SistemAl().Ayirac();
  if (!yol.empty() && yol.back() == a) return yol;
  return yol + a;
}

// Spaces and control characters off both ends.
std::string Kirp(const std::string& s) {
  size_t bas = 0, son = s.size();
  while (bas < son && static_cast<unsigned char>(s[bas]) <= ' ') ++bas;
  while (son > bas && static_cast<unsigned char>(s[son - 1]) <= ' ') --son;
  return s.substr(bas, son - bas);
}

// A text of the device descriptor, in the ANSI code page, trimmed.
std::string TanimMetni(const uint8_t* tanim, uint32_t ofset) {
  return Kirp(YerelAl().AnsiCoz(TanimMetniHam(tanim, kAygitTanimiBoyu, ofset)));
}

bool Fat32Adi(const std::string& ad) {
  if (ad.size() != 5) return false;
  for (size_t i = 0; i < 5; ++i) {
    char c = ad[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != "FAT32"[i]) return false;
  }
  return true;
}

bool BellekVeriYolu(uint32_t v) {
  return v == kVeriYoluUsb || v == kVeriYoluSd || v == kVeriYoluMmc;
}

// Drive N as the list sees it. With yalnizcaBellek, a drive that is not on a USB, SD or MMC bus
// is left before its length is asked for.
bool Tani(int numara, bool yalnizcaBellek, TBellekDisk& disk, uint32_t& veriYolu) {
  Disk& d = DiskAl();
  TTutamac h(FizikselDiskAc(numara, false));
  if (!h) return false;
  uint8_t tanim[kAygitTanimiBoyu] = {};
  if (!d.AygitTanimiAl(h.Al(), tanim)) return false;
  AygitTanimlayici baslik{};
  if (!AygitTanimiCoz(tanim, kAygitTanimiBoyu, baslik)) return false;
  veriYolu = baslik.VeriYolu;
  if (yalnizcaBellek && !BellekVeriYolu(veriYolu)) return false;
  int64_t uzunluk = 0;
  if (!d.UzunlukAl(h.Al(), uzunluk)) return false;
  std::string ad =
      Kirp(TanimMetni(tanim, baslik.SaticiOfseti) + " " + TanimMetni(tanim, baslik.UrunOfseti));
  disk.Numara = numara;
  disk.Ad = ad.empty() ? "USB bellek" : ad;
  disk.Boyut = uzunluk;
  return true;
}

}  // namespace

void SistemHatasiYukselt() {
  Disk& d = DiskAl();
  uint32_t kod = d.SonHata();
  throw ESistemHatasi("Sistem hatası (kod " + std::to_string(kod) + "): " + d.HataMetni(kod), kod);
}

std::string BoyutMetni(int64_t bayt) {
  bool eksi = bayt < 0;
  uint64_t m = eksi ? 0 - static_cast<uint64_t>(bayt) : static_cast<uint64_t>(bayt);
  std::string metin;
  bool sifir;
  if (m < 1000000000) {
    // Whole megabytes, halves rounded up.
    uint64_t mb = (m + 500000) / 1000000;
    sifir = mb == 0;
    metin = std::to_string(mb) + " MB";
  } else {
    // Gigabytes with at most one decimal, none when it rounds to .0.
    uint64_t onda = (m + 50000000) / 100000000;
    sifir = false;
    metin = std::to_string(onda / 10);
    if (onda % 10) metin += YerelAl().OndalikAyiraci() + std::to_string(onda % 10);
    metin += " GB";
  }
  return eksi && !sifir ? "-" + metin : metin;
}

std::string TBellekDisk::Gorunen() const { return Ad + "  \u2014  " + BoyutMetni(Boyut); }

int SistemDiskNumarasi() {
  Disk& d = DiskAl();
  std::string yol = d.SistemBirimiYolu();
  if (yol.empty()) return -1;
  TTutamac h(d.AygitAc(yol, Erisim::Yok));
  if (!h) return -1;
  AygitNumarasi no{};
  if (!d.AygitNumarasiAl(h.Al(), no)) return -1;
  return static_cast<int>(no.Numara);
}

DiskTutamaci FizikselDiskAc(int numara, bool yazma) {
  return DiskAl().FizikselDiskAc(numara, yazma);
}

bool DiskiTani(int numara, TBellekDisk& disk, uint32_t& veriYolu) {
  return Tani(numara, false, disk, veriYolu);
}

std::vector<TBellekDisk> BellekleriListele() {
  std::vector<TBellekDisk> sonuc;
  int sistem = SistemDiskNumarasi();
  for (int n = 0; n < kDiskSiniri; ++n) {
    if (n == sistem) continue;
    try {
      TBellekDisk disk;
      uint32_t veriYolu = 0;
      if (Tani(n, true, disk, veriYolu) && disk.Boyut > 0) sonuc.push_back(disk);
    } catch (const std::exception&) {
      // A drive that fails in any way is left out of the list.
    }
  }
  return sonuc;
}

std::vector<std::string> DiskBirimleri(int numara, int bolum) {
  Disk& d = DiskAl();
  std::vector<std::string> sonuc;
  for (const std::string& yol : d.Birimler()) {
    TTutamac h(d.AygitAc(AyiracsizYol(yol), Erisim::Yok));
    if (!h) continue;
    AygitNumarasi no{};
    if (d.AygitNumarasiAl(h.Al(), no) && no.Numara == static_cast<uint32_t>(numara) &&
        (bolum < 0 || no.Bolum == static_cast<uint32_t>(bolum)))
      sonuc.push_back(AyiracliYol(yol));
  }
  return sonuc;
}

DiskTutamaci BirimiKilitle(const std::string& birimYolu) {
  Disk& d = DiskAl();
  DiskTutamaci h = d.AygitAc(AyiracsizYol(birimYolu), Erisim::OkumaYazma);
  if (h == kGecersizTutamac)
    throw EHata("Bellekteki birim açılamadı (başka bir program kullanıyor olabilir).");
  for (int deneme = 1; !d.BirimKilitle(h); ++deneme) {
    if (deneme == kKilitDenemesi) {
      d.Kapat(h);
      throw EHata("Razada kullanımda: açık dosya ya da pencereleri kapatıp yeniden deneyin.");
    }
    d.Bekle(kDenemeAraligiMs);
  }
  d.BirimiAyir(h);
  return h;
}

std::string YeniBirimiBekle(int numara, uint32_t seriNo) {
  Disk& d = DiskAl();
  for (int deneme = 0; deneme < kBirimDenemesi; ++deneme) {
    std::vector<std::string> birimler = DiskBirimleri(numara, 1);
    if (!birimler.empty()) {
      // Only the volume just written will do: a FAT32 volume that the system still shows from
      // before (its old table, a cached mount) carries another serial number.
      std::string ad;
      uint32_t seri = 0;
      if (d.DosyaSistemiAdi(birimler.front(), ad, seri) && Fat32Adi(ad) && seri == seriNo)
        return birimler.front();
    }
    d.Bekle(kDenemeAraligiMs);
  }
  throw EHata(
      "Razada biçimlendirildi ama sistem birimi bağlamadı. Belleği çıkarıp takın ve yeniden "
      "deneyin.");
}

namespace {

// The cause of a failed or short write: the call's own error, or for a write that succeeded
// with fewer bytes, the end of the medium (the last error would be an older call's).
std::string YazimHatasi(Disk& d, bool basarili, uint32_t kod) {
  return d.HataMetni(basarili ? d.KisaYazimHatasi() : kod);
}

}  // namespace

void TDiskSahipligi::Al(int Numara) {
  Birak();
  if (!DiskAl().DiskiSahiplen(Numara))
    throw EHata("Razada kullanımda: açık dosya ya da pencereleri kapatıp yeniden deneyin.");
  FNumara = Numara;
}

void TDiskSahipligi::Birak() {
  if (FNumara >= 0) DiskAl().DiskSahipliginiBirak(FNumara);
  FNumara = -1;
}

TDiskYazici::TDiskYazici(DiskTutamaci H, uint32_t Kesim)
    : FH(H), FKesim(Kesim), FTamponBoy(kTamponBoyu) {
  FTampon = static_cast<uint8_t*>(DiskAl().SayfaAyir(FTamponBoy));
  if (!FTampon) SistemHatasiYukselt();
}

TDiskYazici::~TDiskYazici() {
  if (FTampon) DiskAl().SayfaBirak(FTampon, FTamponBoy);
}

void TDiskYazici::Yaz(int64_t Ofset, const void* Veri, uint32_t Boy) {
  if (Boy == 0 || FKesim == 0 || Boy % FKesim != 0 || Ofset % FKesim != 0 || Boy > FTamponBoy)
    throw EHata("İç hata: hizasız disk yazımı.");
  Disk& d = DiskAl();
  std::memcpy(FTampon, Veri, Boy);
  if (!d.KonumAyarla(FH, Ofset)) SistemHatasiYukselt();
  uint32_t yazilan = 0;
  const bool tamam = d.Yaz(FH, FTampon, Boy, yazilan);
  if (!tamam || yazilan < Boy) {
    const uint32_t kod = tamam ? 0 : d.SonHata();
    char konum[32];
    std::snprintf(konum, sizeof konum, "%lld", static_cast<long long>(Ofset / 1048576));
    throw EHata(std::string("Belleğe yazılamadı (konum ") + konum +
                " MB): " + YazimHatasi(d, tamam, kod));
  }
}

void TDiskYazici::Sifirla(int64_t Ofset, int64_t Boy) {
  Disk& d = DiskAl();
  std::memset(FTampon, 0, FTamponBoy);
  if (!d.KonumAyarla(FH, Ofset)) SistemHatasiYukselt();
  int64_t kalan = Boy;
  while (kalan > 0) {
    uint32_t parca = static_cast<uint32_t>(std::min<int64_t>(FTamponBoy, kalan));
    uint32_t yazilan = 0;
    const bool tamam = d.Yaz(FH, FTampon, parca, yazilan);
    if (!tamam || yazilan < parca)
      throw EHata("Belleğe yazılamadı: " + YazimHatasi(d, tamam, tamam ? 0 : d.SonHata()));
    kalan -= parca;
  }
}

}  // namespace pb
