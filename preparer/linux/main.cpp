// pelora-bellek: the Linux command line of the preparer. Dispatches to the subcommand named by the
// first argument.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "linux/komut.h"
#include "platform/platform.h"
#include "u_pb_gunluk.h"

namespace pb::cli {

namespace {
// The KomutKaydi objects of other files register during static initialization, whose order across
// files is unspecified. A function-local static is built on first use, so the table exists
// whichever file registers first.
std::vector<Komut>& Tablo() {
  static std::vector<Komut> t;
  return t;
}
}  // namespace

const std::vector<Komut>& Komutlar() { return Tablo(); }

KomutKaydi::KomutKaydi(const Komut& komut) { Tablo().push_back(komut); }

}  // namespace pb::cli

namespace {

void Kullanim(FILE* cikis) {
  std::fprintf(cikis, "Kullanım:\n");
  for (const pb::cli::Komut& k : pb::cli::Komutlar()) std::fprintf(cikis, "  %s\n", k.Kullanim);
}

}  // namespace

int main(int argc, char** argv) {
  // Requested help goes to stdout with status 0; a missing command prints the same text to stderr
  // and fails.
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    Kullanim(argc < 2 ? stderr : stdout);
    return argc < 2 ? pb::cli::kBasarisiz : pb::cli::kBasari;
  }
  for (const pb::cli::Komut& k : pb::cli::Komutlar()) {
    if (std::strcmp(argv[1], k.Ad) != 0) continue;
    pb::Gunluk("--- Pelora Razada Vurezeruzur basladi: " + pb::SistemAl().ProgramYolu());
    // For "format a.img --yes" the subcommand receives a.img and --yes; with nothing after the
    // name the vector is empty.
    return k.Calistir(std::vector<std::string>(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "Bilinmeyen komut: %s\n", argv[1]);
  Kullanim(stderr);
  return pb::cli::kBasarisiz;
}
