// pelora-bellek format: partitions and formats a stick (block device or image file) as the
// preparation does, without copying anything onto it.
#include <cstdio>
#include <iostream>

#include "linux/hedef.h"
#include "linux/komut.h"
#include "u_pb_disk.h"
#include "u_pb_gunluk.h"
#include "u_pb_hata.h"

namespace pb::cli {

namespace {

// Settles everything that can be refused, first the arguments and then the erase question, before
// BellegiBicimlendir writes to the target. Declining returns kVazgecildi and other failures return
// kBasarisiz, so a script can tell them apart.
int Bicimlendir(const std::vector<std::string>& argumanlar) {
  TArgumanlar a;
  THedefSecenekleri s;
  std::string hata;
  std::set<std::string> degerli = kHedefSecenekleri;
  // Added to a copy, so that --label is accepted here without becoming an option of the other
  // subcommands.
  degerli.insert("--label");
  if (!ArgumanlariAyristir(argumanlar, degerli, kHedefBayraklari, a, hata) ||
      !HedefSecenekleriniAl(a, s, hata)) {
    std::fprintf(stderr, "%s\n", hata.c_str());
    return kBasarisiz;
  }
  auto etiketSecenegi = a.Secenek.find("--label");
  // PELORA applies only when the option is absent; --label= passes an empty label on.
  const std::string etiket = etiketSecenegi == a.Secenek.end() ? "PELORA" : etiketSecenegi->second;

  THedef hedef;
  if (!HedefHazirla(s, hedef, hata)) {
    std::fprintf(stderr, "%s\n", hata.c_str());
    return kBasarisiz;
  }
  std::printf("Hedef: %s\n", hedef.Yol.c_str());
  if (!s.Onayli && !SilmeOnayi(hedef.Disk)) {
    HedefiGeriAl(hedef);
    std::printf("Vazgeçildi.\n");
    return kVazgecildi;
  }

  try {
    Gunluk("bicimlendirme basliyor");
    std::string birim = BellegiBicimlendir(hedef.Disk, etiket, [](const std::string& adim) {
      Gunluk("disk: " + adim);
      std::printf("%s\n", adim.c_str());
      // Flushed per step, because stdout is buffered when it goes to a pipe or a file.
      std::fflush(stdout);
    });
    Gunluk("birim: " + birim);
    std::printf("Birim: %s\n", birim.c_str());
    return kBasari;
  } catch (const EHata& e) {
    // The log gets the error's type name as well; the terminal shows only the message.
    Gunluk(std::string("HATA ") + e.TurAdi() + ": " + e.what());
    std::fprintf(stderr, "%s\n", e.what());
  } catch (const std::exception& e) {
    Gunluk(std::string("HATA std::exception: ") + e.what());
    std::fprintf(stderr, "%s\n", e.what());
  }
  // Reached only after an exception, since success returns inside the try block.
  HedefiGeriAl(hedef);
  return kBasarisiz;
}

const KomutKaydi kayit({"format",
                        "pelora-bellek format TARGET [--size BYTES] [--sector-size 512|4096] "
                        "[--label TEXT] [--yes]",
                        &Bicimlendir});

}  // namespace

}  // namespace pb::cli
