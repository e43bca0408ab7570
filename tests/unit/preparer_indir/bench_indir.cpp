// Driver of bench/download.py: times Sha256Dosya and DosyaIndir on the host build.
//
//   bench_indir sha FILE                      -> "sure=<seconds> ozet=<digest>"
//   bench_indir indir URL TARGET SIZE SHA256  -> "sure=<seconds>"
//
// The target of "indir" is removed first, so the download always runs in full.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dosya.h"
#include "u_pb_indir.h"

int main(int argc, char** argv) {
  using Saat = std::chrono::steady_clock;
  std::string komut = argc > 1 ? argv[1] : "";
  try {
    if (komut == "sha" && argc == 3) {
      auto bas = Saat::now();
      std::string ozet = pb::Sha256Dosya(argv[2]);
      std::chrono::duration<double> sure = Saat::now() - bas;
      std::printf("sure=%.6f ozet=%s\n", sure.count(), ozet.c_str());
      return 0;
    }
    if (komut == "indir" && argc == 6) {
      pb::TUzakDosya dosya{"pelora.iso", argv[2], std::strtoll(argv[4], nullptr, 10), argv[5]};
      std::string hedef = argv[3];
      pb::DosyalarAl().Sil(hedef);
      auto bas = Saat::now();
      pb::DosyaIndir(dosya, hedef);
      std::chrono::duration<double> sure = Saat::now() - bas;
      std::printf("sure=%.6f\n", sure.count());
      return 0;
    }
  } catch (const pb::EHata& e) {
    std::fprintf(stderr, "bench_indir: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: bench_indir sha FILE | indir URL TARGET SIZE SHA256\n");
  return 2;
}
