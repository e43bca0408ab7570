// The preparation job. Everything that can be checked without touching the stick (sizes, the
// release information, the image digest or download, the boot files, a cancel request) is
// checked before the formatter runs; after it the image and the boot files are copied onto the
// new volume and read back past the file cache.
#include "u_pb_is.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/birim_dosya.h"
#include "platform/disk.h"
#include "platform/dosya.h"
#include "platform/kaynak.h"
#include "platform/platform.h"
#include "platform/sha256.h"
#include "u_pb_gunluk.h"
#include "u_pb_hata.h"
#include "u_pb_ozet.h"

namespace pb {

namespace {

const char kDenetleniyor[] = "ISO dosyası denetleniyor…";
const char kIndiriliyor[] = "Pelora indiriliyor…";
const char kAcilisHazirlaniyor[] = "Açılış dosyaları hazırlanıyor…";
const char kBellekHazirlaniyor[] = "Razada hazırlanıyor…";
const char kYaziliyor[] = "Pelora belleğe yazılıyor…";
const char kDogrulaniyor[] = "Razada doğrulanıyor…";
const char kHazir[] = "Razada hazır.";

const char kCokBuyuk[] = "ISO dosyası 4 GB'tan büyük; FAT32 belleğe sığmaz.";
const char kKucuk[] = "Bu bellek Pelora için küçük: en az %s gerekir, seçilen bellek %s.";
const char kSurumYok[] =
    "Son sürüm bilgisi alınamadı. İnternet bağlantınızı denetleyin ya da bilgisayarınızdaki bir "
    "ISO dosyasını seçin.";
const char kKlasorYok[] = "Bellekte açılış klasörü oluşturulamadı.";
const char kDosyaYazilamadi[] = "Belleğe dosya yazılamadı: ";
const char kYazilamadi[] = "Belleğe yazılamadı: ";
const char kBoyutDegisti[] = "ISO dosyası okunurken boyut değişti.";
const char kOkunamadi[] = "Bellekteki dosya okunamadı: ";
const char kIsoDogrulanamadi[] =
    "Belleğe yazılan Pelora doğrulanamadı. Razada arızalı olabilir; başka bir bellekle deneyin.";
const char kAcilisDogrulanamadi[] = "Açılış dosyaları doğrulanamadı. Yeniden deneyin.";
const char kUyari[] = "Seçilen ISO, sitedeki son sürüm değil; yine de kullanıldı.";

// Fills the %s placeholders of a text in order.
std::string Doldur(std::string metin, std::initializer_list<std::string> degerler) {
  size_t konum = 0;
  for (const std::string& d : degerler) {
    konum = metin.find("%s", konum);
    if (konum == std::string::npos) break;
    metin.replace(konum, 2, d);
    konum += d.size();
  }
  return metin;
}

std::string Boole(bool b) { return b ? "True" : "False"; }

bool AyniMetinHarfSiz(const std::string& a, const char* b) {
  size_t n = std::char_traits<char>::length(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    auto k = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (k(a[i]) != k(b[i])) return false;
  }
  return true;
}

// The extension of a path (from its last dot on), lower-cased in ASCII.
std::string Uzanti(const std::string& yol) {
  size_t nokta = yol.find_last_of('.');
  if (nokta == std::string::npos) return {};
  std::string u = yol.substr(nokta);
  for (char& c : u)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return u;
}

// The file-name part of a path on the stick or of the system.
std::string DosyaAdiKismi(const std::string& yol) {
  size_t ayrac = yol.find_last_of("\\/:");
  return ayrac == std::string::npos ? yol : yol.substr(ayrac + 1);
}

// The operating-system error of a file call: its code and the system's text.
[[noreturn]] void DosyaSistemHatasi(uint32_t kod, const std::string& metin) {
  throw ESistemHatasi("Sistem hatası (kod " + std::to_string(kod) + "): " + metin, kod);
}
[[noreturn]] void BirimSistemHatasi(uint32_t kod) {
  DosyaSistemHatasi(kod, BirimDosyalariAl().HataMetni(kod));
}

// Page-aligned transfer memory of the volume area, released on every way out.
class TSayfaTamponu {
 public:
  explicit TSayfaTamponu(size_t boy) : boy_(boy), p_(BirimDosyalariAl().SayfaAyir(boy)) {
    if (!p_) throw EHata("Bellek ayrılamadı.");
  }
  ~TSayfaTamponu() { BirimDosyalariAl().SayfaBirak(p_, boy_); }
  TSayfaTamponu(const TSayfaTamponu&) = delete;
  TSayfaTamponu& operator=(const TSayfaTamponu&) = delete;
  uint8_t* Al() const { return static_cast<uint8_t*>(p_); }

 private:
  size_t boy_;
  void* p_;
};

// The first sector of the volume descriptor set, the descriptors' size and how many of them
// are looked at before the image is refused.
constexpr int64_t kIsoTanimBasi = 16 * 2048;
constexpr size_t kIsoTanimBoyu = 2048;
constexpr int kIsoTanimSiniri = 32;

}  // namespace

bool AktarimBandi(TIsAsama Asama, int Yuzde, TAsamaBandi& Bant) {
  switch (Asama) {
    case iaIndirme:
      // The first report (0 %) comes before any byte: nothing has moved yet.
      if (Yuzde <= kIndirmeBandi.Bas) return false;
      Bant = kIndirmeBandi;
      return true;
    case iaYazma:
      Bant = kYazmaBandi;
      return true;
    case iaDogrulama:
      // The boot files' read-back (98 to 100) is too short to time.
      if (Yuzde > kDogrulamaBandi.Son) return false;
      Bant = kDogrulamaBandi;
      return true;
    default:
      return false;
  }
}

bool TAktarimHizi::Guncelle(TIsAsama Asama, int Yuzde, double Saniye, double& Hiz, double& Kalan) {
  if (!FAsamaVar || Asama != FAsama) {
    FAsamaVar = true;
    FAsama = Asama;
    FAsamaBasi = Saniye;
    FIlkYuzde = Yuzde;
  }
  TAsamaBandi bant{};
  const double gecen = Saniye - FAsamaBasi;
  if (!AktarimBandi(Asama, Yuzde, bant) || FIsoBoyut <= 0 || Yuzde <= FIlkYuzde || gecen <= 0.2)
    return false;
  const double genislik = bant.Son - bant.Bas;
  const double pay = static_cast<double>(Yuzde - FIlkYuzde) / genislik;
  Hiz = pay * static_cast<double>(FIsoBoyut) / gecen;
  Kalan = static_cast<double>(std::max(0, bant.Son - Yuzde)) / genislik *
          static_cast<double>(FIsoBoyut) / Hiz;
  return true;
}

std::string TAktarimHizi::Metin(TIsAsama Asama, int Yuzde, double Saniye) {
  double hiz = 0, kalan = 0;
  if (!Guncelle(Asama, Yuzde, Saniye, hiz, kalan)) return {};
  char t[32];
  std::snprintf(t, sizeof t, "  %.1f MB/s", hiz / 1e6);
  return t + ("  kalan " + SureMetni(kalan));
}

std::string SureMetni(double Saniye) {
  long s = Saniye > 0 ? static_cast<long>(Saniye + 0.5) : 0;
  char t[32];
  if (s >= 3600)
    std::snprintf(t, sizeof t, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(t, sizeof t, "%ld:%02ld", s / 60, s % 60);
  return t;
}

bool Iso9660Mu(const std::string& Yol) {
  Dosyalar& dosyalar = DosyalarAl();
  uint32_t kod = 0;
  std::unique_ptr<AcikDosya> f = dosyalar.OkumakIcinAc(Yol, kod);
  if (!f) DosyaSistemHatasi(kod, dosyalar.HataMetni(kod));
  // The file is read from its start: the descriptors lie right after the 32 KiB system area.
  std::string bas(static_cast<size_t>(kIsoTanimBasi) + kIsoTanimSiniri * kIsoTanimBoyu, '\0');
  size_t dolu = 0;
  while (dolu < bas.size()) {
    size_t okunan = 0;
    if ((kod = f->Oku(bas.data() + dolu, bas.size() - dolu, okunan)) != 0)
      DosyaSistemHatasi(kod, dosyalar.HataMetni(kod));
    if (okunan == 0) break;
    dolu += okunan;
  }
  (void)f->Kapat();
  for (int i = 0; i < kIsoTanimSiniri; ++i) {
    const size_t konum = static_cast<size_t>(kIsoTanimBasi) + i * kIsoTanimBoyu;
    if (konum + kIsoTanimBoyu > dolu) return false;
    const char* t = bas.data() + konum;
    // Type, "CD001", version 1.
    if (std::memcmp(t + 1, "CD001", 5) != 0 || t[6] != 1) return false;
    const uint8_t tur = static_cast<uint8_t>(t[0]);
    if (tur == 1) return true;     // primary volume descriptor
    if (tur == 255) return false;  // set terminator
  }
  return false;
}

int YuzdeYuvarla(int64_t Pay, int64_t Payda) {
  if (Payda <= 0) return 0;
  // nearbyint rounds in the current mode, which is to-nearest with ties to even.
  return static_cast<int>(std::nearbyint(static_cast<double>(Pay) / static_cast<double>(Payda)));
}

bool SertifikaAdiGecerli(const std::string& Ad) {
  if (Ad.empty() || Ad == "." || Ad == ".." || Ad.find("..") != std::string::npos) return false;
  for (unsigned char c : Ad) {
    if (c < 0x20 || c == 0x7F) return false;
    if (std::string_view("\\/:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  }
  // Windows drops trailing dots and spaces from a name, so the file would not be the one named.
  if (Ad.back() == '.' || Ad.back() == ' ') return false;
  // Only well-formed UTF-8 can be written as a long name unchanged.
  if (Utf8Coz(Ad) != Ad) return false;
  return Utf16Uzunlugu(Ad) <= 255;
}

TBellekIsi::TBellekIsi(const TBellekDisk& Disk, const TSurumBilgisi& Surum,
                       const std::string& YerelIso, const TIsDurum& Durum)
    : FDisk(Disk), FSurum(Surum), FYerelIso(YerelIso), FDurum(Durum) {}

void TBellekIsi::Bildir(TIsAsama Asama, int Yuzde, const std::string& Metin) {
  if (!FDurum) return;
  SistemAl().ArayuzeGonder([durum = FDurum, Asama, Yuzde, Metin] { durum(Asama, Yuzde, Metin); });
}

void TBellekIsi::IptalDenetle() const {
  if (FIptal.Istendi()) throw EVazgecildi{};
}

void TBellekIsi::KaynakDenetle(const std::string& Yol, int64_t Boyut) {
  // The stick is about to be erased: an image that lives on it would be lost with it.
  std::vector<int> diskler;
  if (DiskAl().DosyaninDiskleri(Yol, diskler) &&
      std::find(diskler.begin(), diskler.end(), FDisk.Numara) != diskler.end())
    throw EHata(kIsoBellekte);
  if (Boyut == 0) throw EHata(kIsoBos);
  if (!Iso9660Mu(Yol)) throw EHata(kIsoDegil);
}

void TBellekIsi::Execute() {
  try {
    Calistir();
  } catch (const EVazgecildi&) {
    FHata = kVazgecildi;
    Gunluk("VAZGECILDI");
  } catch (const EHata& e) {
    FHata = e.what();
    Gunluk(std::string("HATA ") + e.TurAdi() + ": " + FHata);
  } catch (const std::exception& e) {
    FHata = e.what();
    Gunluk("HATA std::exception: " + FHata);
  } catch (...) {
    FHata = "Beklenmeyen hata.";
    Gunluk("HATA bilinmeyen: " + FHata);
  }
}

void TBellekIsi::Calistir() {
  Gunluk("is basladi: disk " + std::to_string(FDisk.Numara) + " (" + FDisk.Ad + ", " +
         std::to_string(FDisk.Boyut) + " bayt), yerel ISO=" + FYerelIso +
         ", surum=" + FSurum.Surum + " gecerli=" + Boole(FSurum.Gecerli));

  // The image size before anything else: of the local file (-1 when it cannot be told), or the
  // published one.
  int64_t IsoBoyut = 0;
  if (!FYerelIso.empty()) {
    int64_t boy = 0;
    IsoBoyut = DosyalarAl().DosyaVar(FYerelIso, boy) ? boy : -1;
  } else if (FSurum.Gecerli) {
    IsoBoyut = FSurum.Iso.Boyut;
  }

  // The image must fit in one FAT32 file and, with the headroom, on the stick. Checked once
  // now and again on the final size; only the second check holds a size of 0 or less against
  // the stick.
  auto boyutlariDenetle = [&](bool sifirDahil) {
    if (IsoBoyut > kFat32EnBuyukDosya) throw EHata(kCokBuyuk);
    if ((sifirDahil || IsoBoyut > 0) && IsoBoyut + kBellekPayi > FDisk.Boyut)
      throw EHata(Doldur(kKucuk, {BoyutMetni(IsoBoyut + kBellekPayi), BoyutMetni(FDisk.Boyut)}));
  };
  boyutlariDenetle(false);

  // One pair of block buffers for the image's hash, its copy and every read-back: 16 MiB taken
  // and given back once, its pages touched once (on a virtual machine the first touch of 8 MiB
  // took longer than copying it).
  TSayfaTamponu tampon0(kKopyaBlogu), tampon1(kKopyaBlogu);
  uint8_t* const tamponlar[2] = {tampon0.Al(), tampon1.Al()};

  // The image: a local file is hashed (its digest is what the read-back must find), a release
  // image is downloaded and checked against the published digest.
  std::string Kaynak, Beklenen;
  const IptalSorgusu iptal = FIptal.Sorgu();
  if (!FYerelIso.empty()) {
    Bildir(iaHazirlik, 0, kDenetleniyor);
    KaynakDenetle(FYerelIso, IsoBoyut);
    Beklenen = Sha256Dosya(
        FYerelIso,
        [this](int64_t tamam, int64_t toplam) {
          Bildir(iaHazirlik, std::min(kOzetBandi.Son, YuzdeYuvarla(tamam * kOzetBandi.Son, toplam)),
                 kDenetleniyor);
        },
        iptal, TBloklar{tamponlar, 2, kKopyaBlogu});
    if (FSurum.Gecerli && Beklenen != FSurum.Iso.Sha256) FUyari = kUyari;
    Kaynak = FYerelIso;
  } else {
    if (!FSurum.Gecerli) throw EHata(kSurumYok);
    const std::string hedef = PeloraKlasoru() + DosyaAdiAl(FSurum.Iso.Adres);
    Gunluk("indirme: " + FSurum.Iso.Adres + " -> " + hedef);
    IsoBoyut = FSurum.Iso.Boyut;
    Bildir(iaIndirme, 0, kIndiriliyor);
    DosyaIndir(
        FSurum.Iso, hedef,
        [this](int64_t tamam, int64_t toplam) {
          Bildir(iaIndirme,
                 std::min(kIndirmeBandi.Son, YuzdeYuvarla(tamam * kIndirmeBandi.Son, toplam)),
                 Doldur(std::string(kIndiriliyor) + " %s / %s",
                        {BoyutMetni(tamam), BoyutMetni(toplam)}));
        },
        iptal, &FIptal);
    Kaynak = hedef;
    Beklenen = FSurum.Iso.Sha256;
    int64_t boy = 0;
    KaynakDenetle(Kaynak, DosyalarAl().DosyaVar(Kaynak, boy) ? boy : -1);
  }

  boyutlariDenetle(true);

  // The boot file entries of the release document; a later entry of the same kind replaces an
  // earlier one. The certificate entry's name becomes a file name in the root of the stick, so only
  // a plain, valid FAT32 name is taken; any other ".der" entry is ignored.
  std::string sertifikaAdi = kSertifikaAdi;
  const TUzakDosya *yukleyici = nullptr, *ayar = nullptr, *sertifika = nullptr;
  for (const TUzakDosya& d : FSurum.Dosyalar) {
    if (AyniMetinHarfSiz(d.Yol, "EFI/BOOT/BOOTX64.EFI")) {
      yukleyici = &d;
    } else if (AyniMetinHarfSiz(d.Yol, "sarnvel.ini")) {
      ayar = &d;
    } else if (Uzanti(d.Yol) == ".der" && d.Yol.find('/') == std::string::npos &&
               SertifikaAdiGecerli(d.Yol)) {
      sertifika = &d;
      sertifikaAdi = d.Yol;
    }
  }

  // The boot files, each downloaded when the document pins its digest, else from the program.
  Bildir(iaHazirlik, kAcilisYuzdesi, kAcilisHazirlaniyor);
  const std::string yukleyiciBaytlari = AcilisDosyasiAl(yukleyici, "PB_BOOTX64");
  const std::string ayarBaytlari = AcilisDosyasiAl(ayar, "PB_SARNVEL");
  const std::string sertifikaBaytlari = AcilisDosyasiAl(sertifika, "PB_DER");

  if (ImajDenetimi) {
    std::string neden;
    if (!ImajDenetimi(Kaynak, ayarBaytlari, neden))
      throw EHata(std::string(kImajAcilamaz) + "\n" + neden);
  }

  // The last moment a cancel leaves the stick as it was.
  IptalDenetle();

  // From here on the stick changes: erase, partition, format, wait for the new volume.
  Bildir(iaBicim, kBicimYuzdesi, kBellekHazirlaniyor);
  Gunluk("bicimlendirme basliyor");
  // The disk stays claimed from the formatter's volume locks until the last file is read back,
  // so that nothing mounts the new volume while it is being written.
  TDiskSahipligi sahiplik;
  const std::string Birim = BellegiBicimlendir(
      FDisk, "PELORA",
      [this](const std::string& adim) {
        Gunluk("disk: " + adim);
        Bildir(iaBicim, kAdimYuzdesi, adim);
      },
      &sahiplik);
  Gunluk("birim: " + Birim);

  IsoKopyala(Kaynak, Birim + "pelora.iso", IsoBoyut, kYazmaBandi.Bas, kYazmaBandi.Son, tamponlar);

  // The boot folder and the boot files; a folder that is already there is fine.
  BirimDosyalari& birim = BirimDosyalariAl();
  (void)birim.KlasorOlustur(Birim + "EFI");
  if (uint32_t kod = birim.KlasorOlustur(Birim + "EFI\\BOOT"); kod != 0 && !birim.ZatenVar(kod))
    throw EHata(kKlasorYok);
  DosyayaYaz(yukleyiciBaytlari, Birim + "EFI\\BOOT\\BOOTX64.EFI");
  DosyayaYaz(ayarBaytlari, Birim + "sarnvel.ini");
  if (!sertifikaBaytlari.empty()) DosyayaYaz(sertifikaBaytlari, Birim + sertifikaAdi);

  // Everything the firmware needs is read back past the cache and compared by digest; the
  // certificate is only offered to the user and is not checked.
  if (OkuyupDogrula(Birim + "pelora.iso", kDogrulamaBandi.Bas, kDogrulamaBandi.Son, tamponlar) !=
      Beklenen)
    throw EHata(kIsoDogrulanamadi);
  const bool yukleyiciTamam =
      OkuyupDogrula(Birim + "EFI\\BOOT\\BOOTX64.EFI", kYukleyiciBandi.Bas, kYukleyiciBandi.Son,
                    tamponlar) == Sha256Bayt(yukleyiciBaytlari);
  const bool ayarTamam = OkuyupDogrula(Birim + "sarnvel.ini", kAyarBandi.Bas, kAyarBandi.Son,
                                       tamponlar) == Sha256Bayt(ayarBaytlari);
  if (!yukleyiciTamam || !ayarTamam) throw EHata(kAcilisDogrulanamadi);

  Gunluk("BITTI: bellek hazir ve dogrulandi");
  Bildir(iaBitti, 100, kHazir);
}

std::string TBellekIsi::AcilisDosyasiAl(const TUzakDosya* Girdi, const std::string& Kaynak) {
  std::string baytlar;
  // A boot file is code the firmware runs, or what tells it what to run: a download is taken
  // only when the release document pins its digest and the body matches it.
  if (Girdi && !Girdi->Adres.empty() && !Girdi->Sha256.empty()) {
    try {
      baytlar = WebBaytAl(Girdi->Adres, kWebBellekSiniri, &FIptal);
      if (Sha256Bayt(baytlar) != Girdi->Sha256) baytlar.clear();
    } catch (...) {
      baytlar.clear();
    }
  }
  if (baytlar.empty()) baytlar = KaynakOku(Kaynak);
  return baytlar;
}

void TBellekIsi::IsoKopyala(const std::string& Kaynak, const std::string& Hedef, int64_t Boyut,
                            int Bas, int Son, uint8_t* const Tamponlar[2]) {
  Dosyalar& dosyalar = DosyalarAl();
  BirimDosyalari& birim = BirimDosyalariAl();
  uint32_t kod = 0;
  std::unique_ptr<AcikDosya> kaynak = dosyalar.OkumakIcinAc(Kaynak, kod);
  if (!kaynak) DosyaSistemHatasi(kod, dosyalar.HataMetni(kod));
  std::unique_ptr<BirimYazmaDosyasi> hedef = birim.Olustur(Hedef, kod);
  if (!hedef) throw EHata(kDosyaYazilamadi + birim.HataMetni(kod));
  (void)hedef->OnBoyutla(Boyut);

  // The writer's thread writes one buffer to the stick while the next part is read from the
  // image into the other. The progress counts what is written and is reported by the writer
  // itself, right after the write that makes it: as soon as the first part is written, then at
  // every whole block and at the end, each time with the exact total (a report made by the
  // reading side would show whatever the writer had reached meanwhile, and could pass over a
  // whole block).
  int64_t yazilanToplam = 0;  // the writer's; read here only once it is idle
  int64_t bildirilen = 0;
  auto ilerleme = [&](bool son) {
    const int64_t blok = int64_t{kKopyaBlogu};
    const int64_t yazilan = yazilanToplam;
    if (yazilan == bildirilen || (!son && bildirilen > 0 && yazilan / blok == bildirilen / blok))
      return;
    bildirilen = yazilan;
    Bildir(iaYazma, Bas + std::min(Son - Bas, YuzdeYuvarla((Son - Bas) * yazilan, Boyut)),
           Doldur(std::string(kYaziliyor) + " %s / %s", {BoyutMetni(yazilan), BoyutMetni(Boyut)}));
  };
  // After the file: gone before it.
  TArkaPlanIsci yazici([&](const void* Veri, size_t Boy) {
    size_t yazilan = 0;
    uint32_t k = hedef->Yaz(Veri, Boy, yazilan);
    // A write that succeeds with fewer bytes has met the end of the volume.
    if (k == 0 && yazilan != Boy) k = birim.KisaYazimHatasi();
    if (k != 0) throw EHata(kYazilamadi + birim.HataMetni(k));
    yazilanToplam += static_cast<int64_t>(Boy);
    ilerleme(false);
  });
  int64_t kopyalanan = 0;  // handed to the writer
  int sira = 0;
  for (;;) {
    IptalDenetle();
    yazici.Bekle(1);  // this buffer's last part is written
    size_t okunan = 0;
    if (uint32_t k = kaynak->Oku(Tamponlar[sira], kKopyaParcasi, okunan); k != 0)
      DosyaSistemHatasi(k, dosyalar.HataMetni(k));
    if (okunan == 0) break;
    yazici.Ekle(Tamponlar[sira], okunan);
    sira ^= 1;
    kopyalanan += static_cast<int64_t>(okunan);
  }
  yazici.Bekle(0);
  ilerleme(true);
  if (uint32_t k = hedef->Bosalt(); k != 0) BirimSistemHatasi(k);
  // A late error of the close means the stick may not hold the file: not success either.
  if (uint32_t k = hedef->Kapat(); k != 0) BirimSistemHatasi(k);
  (void)kaynak->Kapat();
  if (kopyalanan != Boyut) throw EHata(kBoyutDegisti);
}

void TBellekIsi::DosyayaYaz(const std::string& Baytlar, const std::string& Yol) {
  BirimDosyalari& birim = BirimDosyalariAl();
  auto hata = [&](uint32_t kod) {
    throw ESistemHatasi("\"" + Yol + "\" dosyası yazılamadı: " + birim.HataMetni(kod), kod);
  };
  uint32_t kod = 0;
  std::unique_ptr<BirimYazmaDosyasi> f = birim.Olustur(Yol, kod);
  if (!f) hata(kod);
  size_t toplam = 0;
  while (toplam < Baytlar.size()) {
    size_t yazilan = 0;
    kod = f->Yaz(Baytlar.data() + toplam, Baytlar.size() - toplam, yazilan);
    if (kod != 0) hata(kod);
    if (yazilan == 0) hata(birim.KisaYazimHatasi());
    toplam += yazilan;
  }
  if ((kod = f->Bosalt()) != 0) hata(kod);
  if ((kod = f->Kapat()) != 0) hata(kod);
}

std::string TBellekIsi::OkuyupDogrula(const std::string& Yol, int Bas, int Son,
                                      uint8_t* const Tamponlar[2]) {
  BirimDosyalari& birim = BirimDosyalariAl();
  uint32_t kod = 0;
  std::unique_ptr<BirimOkumaDosyasi> f = birim.DogrudanAc(Yol, kod);
  if (!f) throw EHata(kOkunamadi + DosyaAdiKismi(Yol));
  // Two buffers: the stick fills one while the other is being hashed.
  int64_t boyut = 0;
  if ((kod = f->BoyutAl(boyut)) != 0) BirimSistemHatasi(kod);

  TArkaPlanOzeti ozet;
  int64_t toplam = 0;
  int sira = 0;
  do {
    IptalDenetle();
    ozet.Bekle(1);  // this buffer's last block is hashed
    size_t okunan = 0;
    if ((kod = f->Oku(Tamponlar[sira], kKopyaBlogu, okunan)) != 0) BirimSistemHatasi(kod);
    if (okunan == 0) break;
    if (toplam + static_cast<int64_t>(okunan) > boyut) okunan = static_cast<size_t>(boyut - toplam);
    ozet.Ekle(Tamponlar[sira], okunan);
    sira ^= 1;
    toplam += static_cast<int64_t>(okunan);
    if (boyut > 0)
      Bildir(iaDogrulama, Bas + std::min(Son - Bas, YuzdeYuvarla((Son - Bas) * toplam, boyut)),
             kDogrulaniyor);
  } while (toplam < boyut);
  return ozet.Bitir();
}

}  // namespace pb
