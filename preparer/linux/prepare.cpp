// pelora-bellek prepare: the whole preparation of the window on a block device or an image
// file, with one live progress line. Ctrl-C behaves like the window's cancel and close: it
// cancels while the job prepares or downloads, and is refused while the stick is written.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>

#include "linux/check.h"
#include "linux/hedef.h"
#include "linux/komut.h"
#include "platform/dosya.h"
#include "platform/ui_queue_linux.h"
#include "u_pb_gunluk.h"
#include "u_pb_indir.h"
#include "u_pb_is.h"

namespace pb::cli {

namespace {

const char kYaziliyorUyarisi[] = "Razada şu an yazılıyor. Bitmesini bekleyin.";
const char kBasariMetni[] =
    "Razada hazır. Bilgisayarı bu bellek takılıyken açın; açılışta F8, F11 ya da F12 ile USB "
    "belleği seçin.";

volatile std::sig_atomic_t kesmeSayisi = 0;
void KesmeYakala(int) { kesmeSayisi = kesmeSayisi + 1; }

const char* AsamaAdi(TIsAsama a) {
  switch (a) {
    case iaHazirlik: return "hazırlık";
    case iaIndirme: return "indirme";
    case iaBicim: return "biçim";
    case iaYazma: return "yazma";
    case iaDogrulama: return "doğrulama";
    case iaBitti: return "bitti";
  }
  return "";
}

std::string Sure(double saniye) {
  long s = static_cast<long>(saniye + 0.5);
  char t[32];
  if (s >= 3600) std::snprintf(t, sizeof t, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else std::snprintf(t, sizeof t, "%ld:%02ld", s / 60, s % 60);
  return t;
}

// The live progress line. Rate and time left come from the stage's share of the percentages:
// the download covers 0..45 of the release image, the copy 50..85 and the image's read-back
// 85..98 of the image size.
class TIlerlemeSatiri {
 public:
  explicit TIlerlemeSatiri(int64_t IsoBoyut) : iso_(IsoBoyut), tty_(::isatty(1)) {}

  void Goster(TIsAsama Asama, int Yuzde, const std::string& Metin) {
    using Saat = std::chrono::steady_clock;
    const auto simdi = Saat::now();
    int bas = 0, son = 0;
    bool aktarim = (Asama == iaIndirme && Yuzde > 0) || Asama == iaYazma ||
                   (Asama == iaDogrulama && Yuzde <= 98);
    if (Asama == iaIndirme) bas = 0, son = 45;
    if (Asama == iaYazma) bas = 50, son = 85;
    if (Asama == iaDogrulama) bas = 85, son = 98;
    if (!asamaVar_ || Asama != asama_) {
      asamaVar_ = true;
      asama_ = Asama;
      asamaBasi_ = simdi;
      ilkYuzde_ = Yuzde;
    }
    std::string satir = std::string("[") + AsamaAdi(Asama) + "] " + std::to_string(Yuzde) +
                        "%  " + Metin;
    const double gecen = std::chrono::duration<double>(simdi - asamaBasi_).count();
    if (aktarim && iso_ > 0 && Yuzde > ilkYuzde_ && gecen > 0.2) {
      const double pay = static_cast<double>(Yuzde - ilkYuzde_) / (son - bas);
      const double hiz = pay * static_cast<double>(iso_) / gecen;
      const double kalan = static_cast<double>(son - Yuzde) / (son - bas) * iso_ / hiz;
      char t[64];
      std::snprintf(t, sizeof t, "  %.1f MB/s", hiz / 1e6);
      satir += t;
      satir += "  kalan " + Sure(kalan);
    }
    if (satir == sonSatir_) return;
    sonSatir_ = satir;
    if (tty_) std::printf("\r\033[K%s", satir.c_str());
    else std::printf("%s\n", satir.c_str());
    std::fflush(stdout);
    acik_ = tty_;
  }
  // Ends the live line so that other text starts on a line of its own.
  void Kes() {
    if (acik_) std::printf("\n");
    acik_ = false;
    sonSatir_.clear();
  }
  TIsAsama Asama() const { return asamaVar_ ? asama_ : iaHazirlik; }

 private:
  int64_t iso_;
  bool tty_;
  bool acik_ = false;
  bool asamaVar_ = false;
  TIsAsama asama_ = iaHazirlik;
  std::chrono::steady_clock::time_point asamaBasi_;
  int ilkYuzde_ = 0;
  std::string sonSatir_;
};

int Hazirla(const std::vector<std::string>& argumanlar) {
  TArgumanlar a;
  THedefSecenekleri s;
  std::string hata;
  std::set<std::string> degerli = kHedefSecenekleri;
  degerli.insert("--iso");
  degerli.insert("--surum");
  std::set<std::string> bayraklar = kHedefBayraklari;
  bayraklar.insert("--no-check");
  if (!ArgumanlariAyristir(argumanlar, degerli, bayraklar, a, hata) ||
      !HedefSecenekleriniAl(a, s, hata)) {
    std::fprintf(stderr, "%s\n", hata.c_str());
    return kBasarisiz;
  }
  std::string yerelIso;
  if (auto i = a.Secenek.find("--iso"); i != a.Secenek.end()) {
    int64_t boy = 0;
    if (!DosyalarAl().DosyaVar(i->second, boy)) {
      std::fprintf(stderr, "ISO dosyası bulunamadı: %s\n", i->second.c_str());
      return kBasarisiz;
    }
    yerelIso = i->second;
    // An image the loader could not boot is refused before any disk is touched.
    std::string neden;
    if (!a.Bayrak.count("--no-check") && !ImajAcilabilir(yerelIso, neden, false)) {
      std::fprintf(stderr, "Bu imaj bellekteki önyükleyiciyle açılamaz; bellek değiştirilmedi.\n%s\n",
                   neden.c_str());
      return kBasarisiz;
    }
  }

  // The release information: always for a download; with a local image only when --surum names
  // a document (then a local image that is not the release draws the warning, as in the window).
  TSurumBilgisi surum;
  auto surumSecenegi = a.Secenek.find("--surum");
  if (yerelIso.empty() || surumSecenegi != a.Secenek.end()) {
    try {
      surum = surumSecenegi != a.Secenek.end() ? SurumBilgisiAl(surumSecenegi->second)
                                               : SurumBilgisiAl();
    } catch (...) {
      surum = TSurumBilgisi{};
    }
    Gunluk("surum: " + surum.Surum + " gecerli=" + (surum.Gecerli ? "True" : "False") +
           " iso=" + surum.Iso.Adres);
  }
  if (yerelIso.empty() && surum.Gecerli)
    std::printf("Son sürüm: Pelora %s (%s)\n", surum.Surum.c_str(),
                BoyutMetni(surum.Iso.Boyut).c_str());

  THedef hedef;
  if (!HedefHazirla(s, hedef, hata)) {
    std::fprintf(stderr, "%s\n", hata.c_str());
    return kBasarisiz;
  }
  std::printf("Hedef: %s\n", hedef.Yol.c_str());
  Gunluk("Hazirla tiklandi: " + hedef.Disk.Gorunen());
  if (s.Onayli) {
    Gunluk("kullanici onayladi");
  } else if (!SilmeOnayi(hedef.Disk)) {
    HedefiGeriAl(hedef);
    std::printf("%s\n", pb::kVazgecildi);
    return cli::kVazgecildi;
  }

  int64_t isoBoyut = surum.Iso.Boyut;
  if (!yerelIso.empty()) DosyalarAl().DosyaVar(yerelIso, isoBoyut);
  TIlerlemeSatiri satir(isoBoyut);

  struct sigaction eylem {};
  eylem.sa_handler = KesmeYakala;
  sigemptyset(&eylem.sa_mask);
  struct sigaction eski {};
  ::sigaction(SIGINT, &eylem, &eski);

  bool bitti = false;
  std::string sonHata, sonUyari;
  auto* is = new TBellekIsi(hedef.Disk, surum, yerelIso,
                            [&satir](TIsAsama Asama, int Yuzde, const std::string& Metin) {
                              satir.Goster(Asama, Yuzde, Metin);
                            });
  is->Bittiginde = [&](TIsParcacigi& biten) {
    auto& b = static_cast<TBellekIsi&>(biten);
    sonHata = b.Hata();
    sonUyari = b.Uyari();
    Gunluk("is bitti; hata=" + sonHata);
    bitti = true;
  };
  is->Baslat();
  Gunluk("is parcacigi baslatildi");

  int islenenKesme = 0;
  while (!bitti) {
    ArayuzKuyrugunuIsle(50);
    if (bitti) break;
    while (islenenKesme < kesmeSayisi) {
      ++islenenKesme;
      TIsAsama asama = satir.Asama();
      if (asama == iaHazirlik || asama == iaIndirme) {
        is->Vazgec();
      } else if (asama != iaBitti) {
        satir.Kes();
        std::printf("%s\n", kYaziliyorUyarisi);
        std::fflush(stdout);
      }
    }
  }
  ::sigaction(SIGINT, &eski, nullptr);
  satir.Kes();

  if (!sonHata.empty()) {
    std::fprintf(stderr, "%s\n", sonHata.c_str());
    HedefiGeriAl(hedef);
    return sonHata == pb::kVazgecildi ? cli::kVazgecildi : kBasarisiz;
  }
  std::printf("%s\n", kBasariMetni);
  if (!sonUyari.empty()) std::printf("%s\n", sonUyari.c_str());
  return kBasari;
}

const KomutKaydi kayit({"prepare",
                        "pelora-bellek prepare TARGET [--iso FILE] [--surum URL] [--size BYTES] "
                        "[--sector-size 512|4096] [--yes] [--no-check]",
                        &Hazirla});

}  // namespace

}  // namespace pb::cli
