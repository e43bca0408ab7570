// The release information document: addresses, member conversions, the record built from
// valid and invalid documents, and the fetch through the local server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_sunucusu.h"
#include "u_pb_indir.h"

namespace pb {
namespace {

using nlohmann::json;
using test::TestSunucusu;

// Base for the relative addresses in these tests. Everything up to its last slash equals kKlasor,
// so a relative address is expected to resolve to kKlasor followed by the given text.
const std::string kBelge = "https://www.pelora.com.tr/indir/pelora/latest/surum.json";
const std::string kKlasor = "https://www.pelora.com.tr/indir/pelora/latest/";
// Both texts have 64 digits, the length of a SHA-256 digest in hex. Documents are given the first
// and the record must hold the second, which shows that digests are lower-cased on reading.
const std::string kBuyukOzet(64, 'A');  // upper-case hex digits
const std::string kKucukOzet(64, 'a');

// Turns a thrown EHata into its message for comparison. A call that throws nothing gives the
// marker text, which no row expects, so a missing error fails the row. An exception of another
// type passes through and fails the test.
template <typename F>
std::string HataMetni(F&& f) {
  try {
    f();
  } catch (const EHata& e) {
    return e.what();
  }
  return "(hata yok)";
}

TEST(SurumAdresi, DefaultIsTheDocumentOnTheUpdateServer) {
  EXPECT_EQ(VarsayilanSurumAdresi(), kBelge);
}

// An address is absolute when it starts with http or https in any letter case, a colon and two
// slashes; other schemes and a single slash are appended to the folder. The last row shows that
// the document's query goes with its file name: surum.json?v=1 is replaced as a whole by a.iso.
TEST(AdresCoz, RelativeAbsoluteAndEmpty) {
  struct Durum {
    std::string belge, adres, beklenen;
  } durumlar[] = {
      {kBelge, "pelora.iso", kKlasor + "pelora.iso"},
      {kBelge, "dosyalar/BOOTX64.EFI", kKlasor + "dosyalar/BOOTX64.EFI"},
      {kBelge, "", kKlasor},
      {kBelge, "https://cdn.example/p.iso", "https://cdn.example/p.iso"},
      {kBelge, "HTTPS://CDN.EXAMPLE/P.ISO", "HTTPS://CDN.EXAMPLE/P.ISO"},
      {kBelge, "Http://ayna.example/p.iso", "Http://ayna.example/p.iso"},
      {kBelge, "httpx://a/b", kKlasor + "httpx://a/b"},
      {kBelge, "http:/tek-egik", kKlasor + "http:/tek-egik"},
      {kBelge, "file:///etc/passwd", kKlasor + "file:///etc/passwd"},
      {"http://127.0.0.1:8080/surum.json?v=1", "a.iso", "http://127.0.0.1:8080/a.iso"},
  };
  for (const Durum& d : durumlar)
    EXPECT_EQ(AdresCoz(d.belge, d.adres), d.beklenen) << d.belge << " + " << d.adres;
}

TEST(JsonUyeleri, TextAndIntegerConversions) {
  // dev is 2^64 - 1, beyond a signed 64-bit integer; sinir is 2^63 - 1, the largest that fits.
  json n = json::parse(R"({"s": "metin", "bos": "", "n": null, "i": 3000000000, "neg": -7,
    "f": 2.5, "e": 1e3, "b": true, "o": {}, "a": [1], "si": "42", "sx": "42x", "sb": " 42",
    "dev": 18446744073709551615, "sinir": 9223372036854775807})");
  // V is the fallback passed in. Null, a missing member, an object and an array give it, while an
  // empty text stays empty.
  struct Metin {
    const char* ad;
    std::string beklenen;
  } metinler[] = {
      {"s", "metin"},      {"bos", ""},   {"n", "V"}, {"yok", "V"},
      {"i", "3000000000"}, {"b", "true"}, {"o", "V"}, {"a", "V"},
  };
  for (const Metin& m : metinler) EXPECT_EQ(JsonMetin(n, m.ad, "V"), m.beklenen) << m.ad;

  // The fallback is -1. The member e is a whole value, but the parser stores a number with an
  // exponent as floating point, so it falls back as 2.5 does. Text must be a number from end to
  // end: 42 is taken, 42x and a leading blank are not.
  struct Sayi {
    const char* ad;
    int64_t beklenen;
  } sayilar[] = {
      {"i", 3000000000},
      {"neg", -7},
      {"n", -1},
      {"yok", -1},
      {"f", -1},
      {"e", -1},
      {"b", -1},
      {"s", -1},
      {"si", 42},
      {"sx", -1},
      {"sb", -1},
      {"dev", -1},
      {"sinir", INT64_MAX},
      {"o", -1},
  };
  for (const Sayi& s : sayilar) EXPECT_EQ(JsonSayi(n, s.ad, -1), s.beklenen) << s.ad;

  // A value that is not an object has no members.
  EXPECT_EQ(JsonMetin(json::array({1}), "s", "V"), "V");
}

TEST(SurumBelgesi, ValidDocumentGivesTheWholeRecord) {
  // The lists mix good entries with ones to be skipped: a bare text and an entry without yol under
  // dosyalar, the number 42 and an entry without ad under uygulamalar.
  json belge = {
      {"surum", "2026.1 «Kış»"},
      {"tarih", "2026-01-15"},
      {"iso",
       {{"yol", "baska.iso"},
        {"adres", "pelora.iso"},
        {"boyut", 3000000000LL},
        {"sha256", kBuyukOzet}}},
      {"dosyalar", json::array({{{"yol", "EFI/BOOT/BOOTX64.EFI"},
                                 {"adres", "https://cdn.example/b.efi"},
                                 {"sha256", "ABCDEF"}},
                                "bir metin",
                                {{"adres", "yolu-yok.bin"}},
                                {{"yol", "sarnvel.ini"}, {"boyut", 120}}})},
      {"uygulamalar",
       json::array({{{"ad", "Dosya Yöneticisi"}, {"aciklama", "Dosyalar ve klasörler"}},
                    42,
                    {{"ad", "Terminal"}},
                    {{"aciklama", "adı yok"}},
                    {{"ad", "Çizim"}, {"aciklama", "Resim düzenleyici"}}})},
      {"bilinmeyen", {{"x", 1}}},
  };
  TSurumBilgisi s = SurumBelgesiOku(belge.dump(), kBelge);
  EXPECT_EQ(s.Surum, "2026.1 «Kış»");
  EXPECT_EQ(s.Tarih, "2026-01-15");
  // The document's own yol for the image is baska.iso, yet the record holds pelora.iso. The extra
  // parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(s.Iso, (TUzakDosya{"pelora.iso", kKlasor + "pelora.iso", 3000000000LL, kKucukOzet}));
  ASSERT_EQ(s.Dosyalar.size(), 2u);
  // A missing boyut is recorded as 0, and a digest in this list is lower-cased without being held
  // to 64 digits.
  EXPECT_EQ(s.Dosyalar[0],
            (TUzakDosya{"EFI/BOOT/BOOTX64.EFI", "https://cdn.example/b.efi", 0, "abcdef"}));
  EXPECT_EQ(s.Dosyalar[1], (TUzakDosya{"sarnvel.ini", kKlasor, 120, ""}));
  EXPECT_EQ(s.Uygulamalar, (std::vector<TUygulama>{{"Dosya Yöneticisi", "Dosyalar ve klasörler"},
                                                   {"Terminal", ""},
                                                   {"Çizim", "Resim düzenleyici"}}));
  EXPECT_TRUE(s.Gecerli);
}

// Gecerli and the image entry, one defect at a time.
TEST(SurumBelgesi, ImageEntryDecidesValidity) {
  struct Durum {
    const char* ad;
    // A valid entry needs a digest of 64 characters and a size above zero. The characters
    // themselves are not checked, so 64 times z passes; substr(1) leaves 63 and the added 0 makes
    // 65. A missing adres does not invalidate the entry.
    std::string iso;  // the "iso" member as JSON text
    bool gecerli;
    std::string adres;
  } durumlar[] = {
      {"valid", R"({"adres":"pelora.iso","boyut":5,"sha256":")" + kBuyukOzet + "\"}", true,
       kKlasor + "pelora.iso"},
      {"63 digits", R"({"adres":"pelora.iso","boyut":5,"sha256":")" + kBuyukOzet.substr(1) + "\"}",
       false, kKlasor + "pelora.iso"},
      {"65 digits", R"({"adres":"p","boyut":5,"sha256":")" + kBuyukOzet + "0\"}", false,
       kKlasor + "p"},
      {"no adres", R"({"boyut":5,"sha256":")" + kBuyukOzet + "\"}", true, kKlasor},
      {"size 0", R"({"adres":"p","boyut":0,"sha256":")" + kBuyukOzet + "\"}", false, kKlasor + "p"},
      {"negative size", R"({"adres":"p","boyut":-5,"sha256":")" + kBuyukOzet + "\"}", false,
       kKlasor + "p"},
      {"fractional size", R"({"adres":"p","boyut":5.5,"sha256":")" + kBuyukOzet + "\"}", false,
       kKlasor + "p"},
      {"size as text", R"({"adres":"p","boyut":"5","sha256":")" + kBuyukOzet + "\"}", true,
       kKlasor + "p"},
      {"non-hex digits", R"({"adres":"p","boyut":5,"sha256":")" + std::string(64, 'z') + "\"}",
       true, kKlasor + "p"},
      {"no iso", "null", false, ""},
      {"iso is text", R"("pelora.iso")", false, ""},
      {"iso is array", R"([{"adres":"p"}])", false, ""},
  };
  for (const Durum& d : durumlar) {
    TSurumBilgisi s = SurumBelgesiOku(R"({"surum":"1","iso":)" + d.iso + "}", kBelge);
    EXPECT_EQ(s.Gecerli, d.gecerli) << d.ad;
    // Compared on the invalid rows too: a refused entry still carries its resolved address. Where
    // iso is no object, the address stays empty instead of becoming the folder.
    EXPECT_EQ(s.Iso.Adres, d.adres) << d.ad;
    EXPECT_EQ(s.Surum, "1") << d.ad;
  }
}

TEST(SurumBelgesi, TextThatIsNotAnObjectIsRefused) {
  // Arrays nested 100000 deep inside an object; reading or freeing them with one call per level
  // could exhaust the stack.
  std::string derin = R"({"a":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  struct Durum {
    const char* ad;
    std::string metin;
    // True where the text must be accepted as an object, which is less than being a valid release:
    // the empty object names no image but does not throw.
    bool nesne;
  } durumlar[] = {
      {"empty", "", false},
      {"html", "<!DOCTYPE html><html><body>Bakımdayız</body></html>", false},
      {"array", R"([{"surum":"1"}])", false},
      {"bare string", R"("surum")", false},
      {"bare number", "42", false},
      {"null", "null", false},
      {"truncated", R"({"surum":"1")", false},
      {"trailing text", R"({"surum":"1"} x)", false},
      {"lone surrogate escape", R"({"surum":"\ud800"})", false},
      {"empty object", "{}", true},
      {"deeply nested", derin, true},
      {"byte order mark", "\xEF\xBB\xBF{\"surum\":\"1\"}", true},
  };
  for (const Durum& d : durumlar) {
    if (d.nesne) {
      EXPECT_NO_THROW(SurumBelgesiOku(d.metin, kBelge)) << d.ad;
    } else {
      EXPECT_EQ(HataMetni([&] { SurumBelgesiOku(d.metin, kBelge); }), "Sürüm bilgisi okunamadı.")
          << d.ad;
    }
  }
}

// ---- Through the server --------------------------------------------------------------------

class SurumSunucuTest : public ::testing::Test {
 protected:
  // A fixture object is built for each test, so each one has its own server, port and empty root.
  TestSunucusu sunucu_;
};

TEST_F(SurumSunucuTest, FetchResolvesAgainstTheDocumentsOwnFolder) {
  sunucu_.DosyaYaz("indir/pelora/latest/surum.json",
                   R"({"surum":"2026.2","iso":{"adres":"pelora-2026.2.iso","boyut":10,"sha256":")" +
                       kBuyukOzet + "\"}}");
  std::string adres = sunucu_.Adres("/indir/pelora/latest/surum.json");
  TSurumBilgisi s = SurumBilgisiAl(adres);
  EXPECT_TRUE(s.Gecerli);
  EXPECT_EQ(s.Iso.Adres, sunucu_.Adres("/indir/pelora/latest/pelora-2026.2.iso"));
}

TEST_F(SurumSunucuTest, BadDocumentsAndTransfers) {
  sunucu_.DosyaYaz("html", "<html><head><title>Hata</title></head></html>");
  sunucu_.DosyaYaz("dizi.json", R"([1,2,3])");
  // Well-formed JSON, so its size alone can get it refused: the frame around the x characters adds
  // 12 bytes to the limit.
  std::string buyuk = R"({"surum":")" + std::string(kSurumBelgesiSiniri, 'x') + "\"}";
  sunucu_.DosyaYaz("buyuk.json", buyuk);
  struct Durum {
    std::string yol, metin;
  } durumlar[] = {
      {"/html", "Sürüm bilgisi okunamadı."},
      {"/html?status=503",
       "Sunucu dosyayı vermedi (HTTP 503): " + sunucu_.Adres("/html?status=503")},
      {"/dizi.json", "Sürüm bilgisi okunamadı."},
      {"/buyuk.json", "Sürüm bilgisi okunamadı."},
      {"/?endless=1", "Sürüm bilgisi okunamadı."},
      {"/yok.json", "Sunucu dosyayı vermedi (HTTP 404): " + sunucu_.Adres("/yok.json")},
  };
  // The status comes before the content, as the same html file shows with and without 503. An
  // oversized or endless body ends in the text for an unreadable document, not in the one
  // WebBaytAl has for size.
  for (const Durum& d : durumlar)
    EXPECT_EQ(HataMetni([&] { SurumBilgisiAl(sunucu_.Adres(d.yol)); }), d.metin) << d.yol;
}

TEST_F(SurumSunucuTest, InvalidUtf8IsDecodedNotRefused) {
  // Bytes that are not UTF-8 inside a text become U+FFFD; the rest of the record stands.
  sunucu_.DosyaYaz("surum.json", "{\"surum\":\"2026\xFF\xC3\",\"tarih\":\"\xC3\xA7\"}");
  TSurumBilgisi s = SurumBilgisiAl(sunucu_.Adres("/surum.json"));
  // The byte FF gives one replacement character and the cut-off C3 another. C3 must not swallow
  // the quote after it, or the JSON text would never end.
  EXPECT_EQ(s.Surum, "2026\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(s.Tarih, "ç");
  // The document has no iso member.
  EXPECT_FALSE(s.Gecerli);
}

}  // namespace
}  // namespace pb
