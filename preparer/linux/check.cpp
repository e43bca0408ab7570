// pelora-bellek check IMAGE: runs the loader's NT boot path over a boot image on this computer
// and prints what it loaded, in load order, the boot driver list in its final order and every
// message of the loader. Exit status 0 when the loader could boot the image, 1 when not.
#include "linux/check.h"

#include <cstdio>

#include "boot_check.h"
#include "linux/komut.h"
#include "platform/dosya.h"
#include "platform/kaynak.h"
#include "u_pb_gunluk.h"

namespace pb::cli {

bool ImajAcilabilir(const std::string& iso, std::string& neden, bool ayrintili) {
  bootcheck::Report rapor = bootcheck::CheckBootImage(iso, KaynakOku("PB_SARNVEL"));
  if (ayrintili) {
    std::printf("entry %s\n", rapor.Entry.c_str());
    for (const std::string& satir : rapor.Lines) std::printf("%s\n", satir.c_str());
  }
  Gunluk("onyukleme denetimi: " + iso + (rapor.Bootable ? " acilabilir" : " acilamaz: ") +
         rapor.Reason);
  neden = rapor.Reason;
  return rapor.Bootable;
}

namespace {

int Denetle(const std::vector<std::string>& argumanlar) {
  if (argumanlar.size() != 1) {
    std::fprintf(stderr, "Kullanım: pelora-bellek check IMAGE\n");
    return kBasarisiz;
  }
  int64_t boy = 0;
  if (!DosyalarAl().DosyaVar(argumanlar[0], boy)) {
    std::fprintf(stderr, "ISO dosyası bulunamadı: %s\n", argumanlar[0].c_str());
    return kBasarisiz;
  }
  std::string neden;
  if (!ImajAcilabilir(argumanlar[0], neden, true)) {
    std::printf("Önyükleyici bu imajı açamaz: %s\n", neden.c_str());
    return kBasarisiz;
  }
  std::printf("Önyükleyici bu imajı açabilir.\n");
  return kBasari;
}

const KomutKaydi kayit({"check", "pelora-bellek check IMAGE", &Denetle});

}  // namespace

}  // namespace pb::cli
