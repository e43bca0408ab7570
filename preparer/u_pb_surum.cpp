// The release information document surum.json: one JSON object describing the latest image,
// optional boot file replacements and the applications of the release.
#include <charconv>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "u_pb_indir.h"

namespace pb {

namespace {

bool BuyukKucukDuyarsizBaslar(const std::string& metin, const char* onek) {
  size_t i = 0;
  for (; onek[i]; ++i) {
    if (i >= metin.size()) return false;
    char c = metin[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != onek[i]) return false;
  }
  return true;
}

std::string KucukHarf(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A missing member, a JSON null and a parent that is not an object all give nullptr, so callers
// handle them alike as absent. The pointer refers into nesne and must not outlive it.
const nlohmann::json* Uye(const nlohmann::json& nesne, const std::string& ad) {
  if (!nesne.is_object()) return nullptr;
  auto it = nesne.find(ad);
  if (it == nesne.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

std::string AdresCoz(const std::string& BelgeAdresi, const std::string& Adres) {
  if (BuyukKucukDuyarsizBaslar(Adres, "http://") || BuyukKucukDuyarsizBaslar(Adres, "https://"))
    return Adres;
  size_t son = BelgeAdresi.rfind('/');
  std::string klasor = son == std::string::npos ? std::string() : BelgeAdresi.substr(0, son + 1);
  return klasor + Adres;
}

// Text members: strings as they are; numbers and booleans as their JSON text. Objects and
// arrays have no text.
std::string JsonMetin(const nlohmann::json& Nesne, const std::string& Ad,
                      const std::string& Varsayilan) {
  const nlohmann::json* u = Uye(Nesne, Ad);
  if (!u) return Varsayilan;
  if (u->is_string()) return u->get<std::string>();
  if (u->is_number() || u->is_boolean()) return u->dump();
  return Varsayilan;
}

// Integer members: JSON integers within the 64-bit range, and strings that hold nothing but
// such an integer in decimal. Fractions, exponents and anything else give the default.
int64_t JsonSayi(const nlohmann::json& Nesne, const std::string& Ad, int64_t Varsayilan) {
  const nlohmann::json* u = Uye(Nesne, Ad);
  if (!u) return Varsayilan;
  // Must come before the is_number_integer test, which is also true for unsigned values:
  // 9223372036854775808 would otherwise be converted to a negative number instead of giving the
  // default.
  if (u->is_number_unsigned()) {
    uint64_t v = u->get<uint64_t>();
    return v <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(v) : Varsayilan;
  }
  if (u->is_number_integer()) return u->get<int64_t>();
  if (u->is_string()) {
    const std::string& s = u->get_ref<const std::string&>();
    int64_t v = 0;
    auto [son, hata] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Parsing has to end exactly at the end of the string, so "12" is taken while "12 " and "1.5"
    // give the default, as does an overflow through hata.
    if (hata == std::errc() && son == s.data() + s.size() && !s.empty()) return v;
  }
  return Varsayilan;
}

TUzakDosya UzakDosyaOku(const nlohmann::json& Nesne, const std::string& BelgeAdresi) {
  TUzakDosya d;
  d.Yol = JsonMetin(Nesne, "yol", "");
  d.Adres = AdresCoz(BelgeAdresi, JsonMetin(Nesne, "adres", ""));
  d.Boyut = JsonSayi(Nesne, "boyut", 0);
  d.Sha256 = KucukHarf(JsonMetin(Nesne, "sha256", ""));
  return d;
}

TSurumBilgisi SurumBelgesiOku(const std::string& Metin, const std::string& Adres) {
  TSurumBilgisi s;
  // Without exceptions a syntax error yields a discarded value, which is not an object, so the
  // test below catches malformed text and a wrong top-level type together.
  nlohmann::json belge = nlohmann::json::parse(Metin, nullptr, /*allow_exceptions=*/false);
  if (!belge.is_object()) throw EHata("Sürüm bilgisi okunamadı.");

  s.Surum = JsonMetin(belge, "surum", "");
  s.Tarih = JsonMetin(belge, "tarih", "");

  if (const nlohmann::json* iso = Uye(belge, "iso"); iso && iso->is_object()) {
    s.Iso = UzakDosyaOku(*iso, Adres);
    // Replaces whatever "yol" the document gave, so the image has a fixed name.
    s.Iso.Yol = "pelora.iso";
  }
  if (const nlohmann::json* liste = Uye(belge, "dosyalar"); liste && liste->is_array()) {
    for (const nlohmann::json& e : *liste) {
      if (!e.is_object()) continue;
      TUzakDosya d = UzakDosyaOku(e, Adres);
      // Entries without a path are dropped; the others keep the document's order.
      if (!d.Yol.empty()) s.Dosyalar.push_back(std::move(d));
    }
  }
  if (const nlohmann::json* liste = Uye(belge, "uygulamalar"); liste && liste->is_array()) {
    for (const nlohmann::json& e : *liste) {
      if (!e.is_object()) continue;
      TUygulama u{JsonMetin(e, "ad", ""), JsonMetin(e, "aciklama", "")};
      if (!u.Ad.empty()) s.Uygulamalar.push_back(std::move(u));
    }
  }
  // Only the image decides this; a record without one is returned with Gecerli false rather than
  // thrown. A SHA-256 digest is 64 hexadecimal digits.
  s.Gecerli = !s.Iso.Adres.empty() && s.Iso.Boyut > 0 && Utf16Uzunlugu(s.Iso.Sha256) == 64;
  return s;
}

TSurumBilgisi SurumBilgisiAl(const std::string& Adres) {
  std::string metin;
  try {
    metin = WebMetinAl(Adres, kSurumBelgesiSiniri);
  } catch (const ECokBuyuk&) {
    // An oversized document is reported like an unreadable one; other exceptions pass through to
    // the caller.
    throw EHata("Sürüm bilgisi okunamadı.");
  }
  return SurumBelgesiOku(metin, Adres);
}

}  // namespace pb
