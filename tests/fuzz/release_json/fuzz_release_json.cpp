// Fuzz target: bytes from the network as a release information document. Whatever they hold,
// reading them either raises the document error or gives a record whose file names are safe.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "u_pb_indir.h"

namespace {

void GuvenliAdOlmali(const std::string& adres) {
  std::string ad = pb::DosyaAdiAl(adres);
  if (ad.empty() || ad.find_first_of("/\\:*?\"<>|") != std::string::npos ||
      ad.find("..") != std::string::npos)
    std::abort();
  if (pb::Utf8Coz(ad) != ad) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* veri, size_t boyut) {
  std::string metin = pb::Utf8Coz(std::string_view(reinterpret_cast<const char*>(veri), boyut));
  if (pb::Utf8Coz(metin) != metin) std::abort();  // the decoded text is valid UTF-8
  try {
    pb::TSurumBilgisi s =
        pb::SurumBelgesiOku(metin, "https://www.pelora.com.tr/indir/pelora/latest/surum.json");
    if (s.Gecerli && (s.Iso.Boyut <= 0 || s.Iso.Adres.empty() || s.Iso.Yol != "pelora.iso"))
      std::abort();
    GuvenliAdOlmali(s.Iso.Adres);
    for (const pb::TUzakDosya& d : s.Dosyalar) {
      if (d.Yol.empty()) std::abort();
      GuvenliAdOlmali(d.Adres);
    }
    for (const pb::TUygulama& u : s.Uygulamalar)
      if (u.Ad.empty()) std::abort();
  } catch (const pb::EHata&) {
  }
  return 0;
}
