// HTTP transfer, SHA-256 routines and the verified image download.
#include "u_pb_indir.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/dosya.h"
#include "platform/platform.h"
#include "platform/sha256.h"
#include "u_pb_gunluk.h"
#include "u_pb_ozet.h"

namespace pb {

// ---- HTTP transfer -------------------------------------------------------------------------

std::string VarsayilanSurumAdresi() {
  return std::string(kGuncellemeSunucusu) + "/indir/pelora/latest/surum.json";
}

void TIptalIstegi::Iste() {
  FIstendi.store(true, std::memory_order_relaxed);
  std::lock_guard<std::mutex> k(FKilit);
  if (FOturum) FOturum->Kes();
}

bool TIptalIstegi::Kaydet(WebOturum* Oturum) {
  std::lock_guard<std::mutex> k(FKilit);
  if (Istendi()) return false;
  FOturum = Oturum;
  return true;
}

void TIptalIstegi::Birak(WebOturum* Oturum) {
  std::lock_guard<std::mutex> k(FKilit);
  if (FOturum == Oturum) FOturum = nullptr;
}

WebBaglanti::~WebBaglanti() { WebKapat(*this); }

void WebAc(WebBaglanti& Baglanti, const std::string& Adres, TIptalIstegi* Kesici) {
  WebKapat(Baglanti);
  Baglanti.Oturum = WebAl().OturumAc(kWebAjani);
  if (!Baglanti.Oturum) throw EHata("İnternet bağlantısı başlatılamadı.");
  if (Kesici) {
    if (!Kesici->Kaydet(Baglanti.Oturum.get())) {
      WebKapat(Baglanti);
      throw EVazgecildi{};
    }
    Baglanti.Kesici = Kesici;
  }

  std::string hata;
  Baglanti.Istek =
      Baglanti.Oturum->Ac(Adres, kWebYenidenYukle | kWebOnbellegeYazma | kWebBaglantiyiKoru, hata);
  if (!Baglanti.Istek) {
    WebKapat(Baglanti);
    // An open that the cancel cut short is a cancel, not a network failure.
    if (Kesici && Kesici->Istendi()) throw EVazgecildi{};
    throw EHata("Sunucuya bağlanılamadı (" + hata + "). İnternet bağlantınızı denetleyin.");
  }

  // A status that cannot be queried counts as success: the body decides.
  uint32_t durum = 0;
  if (Baglanti.Istek->DurumKodu(durum) && durum != 200) {
    WebKapat(Baglanti);
    throw EHata("Sunucu dosyayı vermedi (HTTP " + std::to_string(durum) + "): " + Adres);
  }
}

void WebKapat(WebBaglanti& Baglanti) {
  // First out of the cancel's reach, so that a cancel never cuts a session being destroyed.
  if (Baglanti.Kesici) Baglanti.Kesici->Birak(Baglanti.Oturum.get());
  Baglanti.Kesici = nullptr;
  Baglanti.Istek.reset();
  Baglanti.Oturum.reset();
}

std::string WebBaytAl(const std::string& Adres, size_t EnFazla, TIptalIstegi* Kesici) {
  WebBaglanti baglanti;
  WebAc(baglanti, Adres, Kesici);
  std::string govde;
  std::vector<char> blok(kWebBellekBlogu);
  for (;;) {
    size_t okunan = 0;
    if (!baglanti.Istek->Oku(blok.data(), blok.size(), okunan)) {
      if (Kesici && Kesici->Istendi()) throw EVazgecildi{};
      throw EHata("İndirme yarıda kesildi.");
    }
    if (okunan == 0) break;
    if (okunan > EnFazla - govde.size())
      throw ECokBuyuk("Sunucunun gönderdiği dosya beklenenden büyük: " + Adres);
    govde.append(blok.data(), okunan);
  }
  return govde;
}

std::string WebMetinAl(const std::string& Adres, size_t EnFazla) {
  return Utf8Coz(WebBaytAl(Adres, EnFazla));
}

std::string Utf8Coz(std::string_view b) {
  static constexpr char kYerine[] = "\xEF\xBF\xBD";  // U+FFFD
  std::string sonuc;
  sonuc.reserve(b.size());
  size_t i = 0;
  auto devam = [&](size_t k) {
    return k < b.size() && (static_cast<unsigned char>(b[k]) & 0xC0) == 0x80;
  };
  while (i < b.size()) {
    unsigned char c = static_cast<unsigned char>(b[i]);
    if (c < 0x80) {
      sonuc += static_cast<char>(c);
      ++i;
      continue;
    }
    // Length of the sequence and the allowed range of its second byte (which rules out
    // overlong forms, surrogates and code points above U+10FFFF).
    size_t uzunluk = 0;
    unsigned char alt = 0x80, ust = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      uzunluk = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      uzunluk = 3;
      if (c == 0xE0) alt = 0xA0;
      if (c == 0xED) ust = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      uzunluk = 4;
      if (c == 0xF0) alt = 0x90;
      if (c == 0xF4) ust = 0x8F;
    }
    if (uzunluk == 0) {
      sonuc += kYerine;
      ++i;
      continue;
    }
    // The longest valid prefix is replaced by one U+FFFD; the offending byte starts afresh.
    size_t k = 1;
    if (i + 1 < b.size()) {
      unsigned char c2 = static_cast<unsigned char>(b[i + 1]);
      if (c2 >= alt && c2 <= ust) {
        k = 2;
        while (k < uzunluk && devam(i + k)) ++k;
      }
    }
    if (k == uzunluk)
      sonuc.append(b.data() + i, uzunluk);
    else
      sonuc += kYerine;
    i += k;
  }
  return sonuc;
}

size_t Utf16Uzunlugu(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;  // a character starts here
    if (c >= 0xF0) ++n;           // beyond the basic plane: two units
  }
  return n;
}

// ---- SHA-256 -------------------------------------------------------------------------------

namespace {

[[noreturn]] void DosyaHatasi(const std::string& metin, uint32_t kod) {
  throw ESistemHatasi(metin + " " + DosyalarAl().HataMetni(kod), kod);
}

bool IptalIstendi(const IptalSorgusu& iptal) { return iptal && iptal(); }

// Buffers in turn for the background hash: one is filled while the others are hashed.
constexpr size_t kTamponSayisi = 4;

}  // namespace

std::string Sha256Bayt(std::string_view Baytlar) {
  auto hesap = Sha256Baslat();
  hesap->Ekle(Baytlar.data(), Baytlar.size());
  return Onaltilik(hesap->Bitir());
}

std::string Sha256Dosya(const std::string& Yol, const IlerlemeGeriCagrisi& Ilerleme,
                        const IptalSorgusu& Iptal, const TBloklar& Bloklar) {
  Dosyalar& d = DosyalarAl();
  uint32_t hata = 0;
  std::unique_ptr<AcikDosya> dosya = d.OkumakIcinAc(Yol, hata);
  if (!dosya) DosyaHatasi("\"" + Yol + "\" dosyası açılamadı.", hata);
  int64_t boyut = 0;
  if (!d.DosyaVar(Yol, boyut)) boyut = 0;

  std::vector<std::vector<uint8_t>> kendi;
  std::vector<uint8_t*> tamponlar(Bloklar.Tampon, Bloklar.Tampon + Bloklar.Sayi);
  size_t blokBoyu = Bloklar.Boy;
  if (tamponlar.empty() || blokBoyu == 0) {
    kendi.assign(kTamponSayisi, std::vector<uint8_t>(kOzetBlogu));
    tamponlar.clear();
    for (std::vector<uint8_t>& t : kendi) tamponlar.push_back(t.data());
    blokBoyu = kOzetBlogu;
  }
  TArkaPlanOzeti hesap;  // after the buffers: gone before them
  int64_t toplam = 0;
  for (size_t sira = 0;; sira = (sira + 1) % tamponlar.size()) {
    hesap.Bekle(tamponlar.size() - 1);  // this buffer's last block is hashed
    uint8_t* blok = tamponlar[sira];
    size_t okunan = 0;
    if (uint32_t h = dosya->Oku(blok, blokBoyu, okunan))
      DosyaHatasi("\"" + Yol + "\" dosyası okunamadı.", h);
    if (okunan == 0) break;
    hesap.Ekle(blok, okunan);
    toplam += static_cast<int64_t>(okunan);
    if (Ilerleme) Ilerleme(toplam, boyut);
    if (IptalIstendi(Iptal)) throw EVazgecildi{};
  }
  return hesap.Bitir();
}

// ---- Download ------------------------------------------------------------------------------

namespace {

std::string KlasorKismi(const std::string& yol) {
  size_t son = yol.find_last_of(SistemAl().Ayirac() == '\\' ? "\\/" : "/");
  return son == std::string::npos ? std::string() : yol.substr(0, son + 1);
}

}  // namespace

void DosyaIndir(const TUzakDosya& Dosya, const std::string& Hedef,
                const IlerlemeGeriCagrisi& Ilerleme, const IptalSorgusu& Iptal,
                TIptalIstegi* Kesici) {
  Dosyalar& d = DosyalarAl();
  auto iptalMi = [&] { return IptalIstendi(Iptal) || (Kesici && Kesici->Istendi()); };
  const IptalSorgusu iptal = iptalMi;

  // A complete earlier download is used again without any network access.
  int64_t mevcut = 0;
  if (!Dosya.Sha256.empty() && d.DosyaVar(Hedef, mevcut) && mevcut == Dosya.Boyut &&
      Sha256Dosya(Hedef, Ilerleme, iptal) == Dosya.Sha256)
    return;

  std::string klasor = KlasorKismi(Hedef);
  if (!klasor.empty() && !SistemAl().KlasorOlustur(klasor))
    throw EHata("\"" + klasor + "\" klasörü oluşturulamadı.");

  WebBaglanti baglanti;
  WebAc(baglanti, Dosya.Adres, Kesici);

  const std::string gecici = Hedef + kGeciciUzanti;
  uint32_t hata = 0;
  std::unique_ptr<AcikDosya> cikti = d.YazmakIcinOlustur(gecici, hata);
  if (!cikti) DosyaHatasi("\"" + gecici + "\" dosyası oluşturulamadı.", hata);

  int64_t toplam = 0;
  std::string ozet;
  try {
    std::vector<std::vector<char>> tamponlar(kTamponSayisi, std::vector<char>(kIndirmeBlogu));
    TArkaPlanOzeti hesap;  // after the buffers: gone before them
    for (size_t sira = 0;; sira = (sira + 1) % kTamponSayisi) {
      if (iptalMi()) throw EVazgecildi{};
      hesap.Bekle(kTamponSayisi - 1);  // this buffer's last block is hashed
      std::vector<char>& tampon = tamponlar[sira];
      size_t okunan = 0;
      if (!baglanti.Istek->Oku(tampon.data(), tampon.size(), okunan)) {
        if (iptalMi()) throw EVazgecildi{};
        throw EHata("İndirme yarıda kesildi. İnternet bağlantınızı denetleyip yeniden deneyin.");
      }
      if (okunan == 0) break;
      if (uint32_t h = cikti->Yaz(tampon.data(), okunan))
        DosyaHatasi("\"" + gecici + "\" dosyasına yazılamadı.", h);
      hesap.Ekle(tampon.data(), okunan);
      toplam += static_cast<int64_t>(okunan);
      if (Ilerleme) Ilerleme(toplam, Dosya.Boyut);
      // More bytes than published can only fail the size check below: stop taking them
      // instead of filling the disk with whatever the server goes on sending.
      if (Dosya.Boyut > 0 && toplam > Dosya.Boyut) break;
    }
    ozet = hesap.Bitir();
  } catch (const EVazgecildi&) {
    // A cancelled download is not worth keeping: the next one starts from its first byte.
    WebKapat(baglanti);
    (void)cikti->Kapat();
    cikti.reset();
    d.Sil(gecici);
    throw;
  }
  WebKapat(baglanti);
  if (uint32_t h = cikti->Kapat()) DosyaHatasi("\"" + gecici + "\" dosyasına yazılamadı.", h);
  cikti.reset();

  if (Dosya.Boyut > 0 && toplam != Dosya.Boyut) {
    d.Sil(gecici);
    throw EHata("İndirilen dosya eksik geldi. Yeniden deneyin.");
  }
  if (!Dosya.Sha256.empty() && ozet != Dosya.Sha256) {
    d.Sil(gecici);
    throw EHata("İndirilen dosya doğrulanamadı (SHA256 tutmuyor). Yeniden deneyin.");
  }
  int64_t eski = 0;
  if (d.DosyaVar(Hedef, eski)) {
    if (uint32_t h = d.Sil(Hedef)) DosyaHatasi("\"" + Hedef + "\" dosyası silinemedi.", h);
  }
  if (uint32_t h = d.AdDegistir(gecici, Hedef))
    DosyaHatasi("\"" + gecici + "\" dosyasının adı \"" + Hedef + "\" yapılamadı.", h);
}

// ---- File name of an address ---------------------------------------------------------------

namespace {

std::string AsciiBuyuk(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Device names that Windows reserves in every folder, with or without an extension.
bool AyrilmisAd(const std::string& ad) {
  std::string kok = AsciiBuyuk(ad.substr(0, ad.find('.')));
  while (!kok.empty() && kok.back() == ' ') kok.pop_back();
  static const char* const kAdlar[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* a : kAdlar)
    if (kok == a) return true;
  if (kok.size() == 4 && (kok.compare(0, 3, "COM") == 0 || kok.compare(0, 3, "LPT") == 0) &&
      kok[3] >= '0' && kok[3] <= '9')
    return true;
  // COM and LPT with a superscript digit (U+00B9, U+00B2, U+00B3) are reserved as well.
  if (kok.size() == 5 && (kok.compare(0, 3, "COM") == 0 || kok.compare(0, 3, "LPT") == 0) &&
      static_cast<unsigned char>(kok[3]) == 0xC2) {
    unsigned char u = static_cast<unsigned char>(kok[4]);
    if (u == 0xB9 || u == 0xB2 || u == 0xB3) return true;
  }
  return false;
}

bool GuvenliDosyaAdi(const std::string& ad) {
  if (ad.empty() || ad.find("..") != std::string::npos) return false;
  for (unsigned char c : ad) {
    if (c < 0x20 || c == 0x7F) return false;
    switch (c) {
      case '\\':
      case '/':
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
        return false;
      default:
        break;
    }
  }
  // Windows drops trailing dots and spaces, so such a name would not be the one we check.
  if (ad.back() == '.' || ad.back() == ' ') return false;
  if (AyrilmisAd(ad)) return false;
  // The image shares its folder with the log, which it must not replace (names compare without
  // regard to case there).
  if (AsciiBuyuk(ad) == AsciiBuyuk(kGunlukDosyaAdi)) return false;
  // Room for the temporary suffix within the 255 units of a name.
  if (Utf16Uzunlugu(ad) + sizeof kGeciciUzanti - 1 > 255) return false;
  return Utf8Coz(ad) == ad;
}

}  // namespace

std::string DosyaAdiAl(const std::string& Adres) {
  std::string yol = Adres.substr(0, Adres.find('?'));
  size_t son = yol.rfind('/');
  std::string ad = son == std::string::npos ? yol : yol.substr(son + 1);
  return GuvenliDosyaAdi(ad) ? ad : "pelora.iso";
}

}  // namespace pb
