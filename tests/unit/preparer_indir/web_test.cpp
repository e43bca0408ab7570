// HTTP transfer: WebAc, WebKapat, WebBaytAl, WebMetinAl against the real libcurl layer and a
// local fault-injecting server, plus a fake platform for what a real server cannot do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "test_sunucusu.h"
#include "u_pb_indir.h"

namespace pb {
namespace {

using test::TestSunucusu;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The marker returned when nothing is thrown matches no expected message, so a missing error shows
// up as a failed comparison.
template <typename F>
std::string HataMetni(F&& f) {
  try {
    f();
  } catch (const EHata& e) {
    return e.what();
  }
  return "(hata yok)";
}

class WebTest : public ::testing::Test {
 protected:
  // One server serves the whole suite, which saves a process start per test. The tests therefore
  // share its root, and a file written by one is visible to those after it.
  static void SetUpTestSuite() { sunucu_ = new TestSunucusu(); }
  static void TearDownTestSuite() {
    delete sunucu_;
    sunucu_ = nullptr;
  }
  static TestSunucusu* sunucu_;
};
TestSunucusu* WebTest::sunucu_ = nullptr;

TEST_F(WebTest, BodyArrivesWholeWithAgentAndNoCacheHeaders) {
  std::string metin = "{\"surum\": \"Şubat çığ öğün İı\"}\n";
  sunucu_->DosyaYaz("belge.json", metin);
  EXPECT_EQ(WebBaytAl(sunucu_->Adres("/belge.json")), metin);
  EXPECT_EQ(WebMetinAl(sunucu_->Adres("/belge.json")), metin);

  auto son = nlohmann::json::parse(WebBaytAl(sunucu_->Adres("/__last")));
  EXPECT_EQ(son["headers"]["user-agent"], "PeloraBellek/1.0");
  EXPECT_EQ(son["headers"]["cache-control"], "no-cache");
}

TEST_F(WebTest, BodyLargerThanOneBlockAndChunkedBodies) {
  std::string buyuk;
  // The i / 251 term breaks the 256-byte period that i * 7 alone would have, so lost or swapped
  // blocks show up: byte 0 is 0, while byte 4096 is 28672 + 16, which is 16 modulo 256.
  for (int i = 0; i < 300000; ++i) buyuk += static_cast<char>(i * 7 + i / 251);
  sunucu_->DosyaYaz("buyuk.bin", buyuk);
  EXPECT_EQ(WebBaytAl(sunucu_->Adres("/buyuk.bin")), buyuk);
  EXPECT_EQ(WebBaytAl(sunucu_->Adres("/buyuk.bin?chunked=1&slow=70000&pace=1")), buyuk);
  EXPECT_EQ(WebBaytAl(sunucu_->Adres("/buyuk.bin?nolength=1")), buyuk);
}

TEST_F(WebTest, EmptyResponseGivesEmptyBytesAndText) {
  sunucu_->DosyaYaz("bos", "");
  EXPECT_EQ(WebBaytAl(sunucu_->Adres("/bos")), "");
  EXPECT_EQ(WebMetinAl(sunucu_->Adres("/bos")), "");
}

TEST_F(WebTest, RedirectIsFollowed) {
  sunucu_->DosyaYaz("hedef.txt", "yönlendirildi");
  std::string adres = sunucu_->Adres("/eski?redirect=" + sunucu_->Adres("/hedef.txt"));
  EXPECT_EQ(WebMetinAl(adres), "yönlendirildi");
}

TEST_F(WebTest, StatusOtherThan200NamesStatusAndAddress) {
  sunucu_->DosyaYaz("var.txt", "x");
  // Any status but 200 is an error here, even 204, which is a success in HTTP. The address in the
  // message is the requested one with its query.
  struct Durum {
    std::string yol;
    int kod;
  } durumlar[] = {
      {"/yok.txt", 404},
      {"/var.txt?status=500", 500},
      {"/var.txt?status=204", 204},
      {"/var.txt?status=403", 403},
      {"/var.txt?redirect=", 302},  // a redirect to nowhere
  };
  for (const Durum& d : durumlar) {
    std::string adres = sunucu_->Adres(d.yol);
    EXPECT_EQ(HataMetni([&] { WebBaytAl(adres); }),
              "Sunucu dosyayı vermedi (HTTP " + std::to_string(d.kod) + "): " + adres)
        << d.yol;
  }
}

TEST_F(WebTest, RefusedConnectionCarriesTheLibrarysText) {
  // A server of its own, because stopping the shared one would break the other tests. Its port was
  // in use a moment ago, so the address is well formed and the refusal comes from the connection.
  TestSunucusu kapali;
  std::string adres = kapali.Adres("/surum.json");
  kapali.Durdur();
  std::string metin = HataMetni([&] { WebBaytAl(adres); });
  EXPECT_THAT(metin, StartsWith("Sunucuya bağlanılamadı ("));
  EXPECT_THAT(metin, EndsWith("). İnternet bağlantınızı denetleyin."));
  EXPECT_THAT(metin, HasSubstr(std::to_string(kapali.Port())));  // curl names the port
}

TEST_F(WebTest, OnlyWebAddressesAreOpened) {
  // Just the start is compared, since the text in the brackets comes from the library. The refusal
  // takes the same form as a failed connection.
  for (std::string adres : {"file:///etc/hostname", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"})
    EXPECT_THAT(HataMetni([&] { WebBaytAl(adres); }), StartsWith("Sunucuya bağlanılamadı ("))
        << adres;
}

TEST_F(WebTest, BodyCutOffMidTransfer) {
  sunucu_->DosyaYaz("yarim.bin", std::string(200000, 'k'));
  // The body breaks off in both framings: first short of its announced length, then without the
  // closing chunk. Neither may be returned as a shorter file.
  EXPECT_EQ(HataMetni([&] { WebBaytAl(sunucu_->Adres("/yarim.bin?cut=1000")); }),
            "İndirme yarıda kesildi.");
  EXPECT_EQ(HataMetni([&] { WebBaytAl(sunucu_->Adres("/yarim.bin?chunked=1&cut=1000")); }),
            "İndirme yarıda kesildi.");
}

TEST_F(WebTest, InMemoryTransferIsBounded) {
  std::string adres = sunucu_->Adres("/?endless=1");
  try {
    // The limit is 1048576 bytes. The body has no end, so without a limit this call would not
    // return.
    WebBaytAl(adres, 1 << 20);
    FAIL() << "an endless body was accepted";
  } catch (const ECokBuyuk& e) {
    EXPECT_EQ(std::string(e.what()), "Sunucunun gönderdiği dosya beklenenden büyük: " + adres);
  }
}

TEST_F(WebTest, ChunkedReadsStopAtOnceWhenClosed) {
  // A caller that stops reading (a cancel) closes the request at once, even though the server
  // would go on sending for a long time.
  sunucu_->DosyaYaz("yavas.bin", std::string(1 << 20, 'y'));
  WebBaglanti b;
  // 1048576 bytes in pieces of 1000 are about 1049 pieces, and 50 ms for each makes some 52
  // seconds.
  WebAc(b, sunucu_->Adres("/yavas.bin?slow=1000&pace=50"));
  char tampon[4096];
  size_t okunan = 0;
  ASSERT_TRUE(b.Istek->Oku(tampon, sizeof tampon, okunan));
  EXPECT_GT(okunan, 0u);
  // The rest of the body would take some 50 seconds to come: "at once" is well under that.
  const auto bas = std::chrono::steady_clock::now();
  WebKapat(b);
  EXPECT_LT(std::chrono::steady_clock::now() - bas, std::chrono::seconds(5));
  EXPECT_FALSE(b.Istek);
  EXPECT_FALSE(b.Oturum);
  WebKapat(b);  // twice is harmless
}

// ---- Fake platform: what a real server cannot be made to do --------------------------------

struct SahteWeb : Web {
  // These switches make the fake fail at successive steps: opening the session, opening the
  // request, asking for the status.
  bool oturumAcilmaz = false;
  bool istekAcilmaz = false;
  bool durumYok = false;
  uint32_t durum = 200;
  std::string govde = "gövde";
  // Raised in the constructors and lowered in the destructors of Oturum and Istek, so zero means
  // that each one handed out has been destroyed.
  int acik = 0;  // open sessions + open requests

  struct Istek : WebIstek {
    // Refers back to the fake, which must outlive its sessions and requests.
    SahteWeb& w;
    size_t konum = 0;
    explicit Istek(SahteWeb& w) : w(w) { ++w.acik; }
    ~Istek() override { --w.acik; }
    bool DurumKodu(uint32_t& k) override {
      if (w.durumYok) return false;
      k = w.durum;
      return true;
    }
    bool Oku(void* h, size_t n, size_t& o) override {
      // The end of the body is a successful read of zero bytes. The default body has 6 bytes, as ö
      // takes two; a buffer of 4 would get 4, then 2, then 0.
      o = std::min(n, w.govde.size() - konum);
      std::memcpy(h, w.govde.data() + konum, o);
      konum += o;
      return true;
    }
  };
  struct Oturum : WebOturum {
    SahteWeb& w;
    explicit Oturum(SahteWeb& w) : w(w) { ++w.acik; }
    ~Oturum() override { --w.acik; }
    std::unique_ptr<WebIstek> Ac(const std::string&, uint32_t bayraklar,
                                 std::string& hata) override {
      // Checked inside the fake, so each request opened through it must carry exactly these three
      // flags.
      EXPECT_EQ(bayraklar, kWebYenidenYukle | kWebOnbellegeYazma | kWebBaglantiyiKoru);
      if (w.istekAcilmaz) {
        hata = "Ad çözümlenemedi";
        return nullptr;
      }
      return std::make_unique<Istek>(w);
    }
    void Kes() override {}
  };
  std::unique_ptr<WebOturum> OturumAc(const std::string& ajan) override {
    EXPECT_EQ(ajan, "PeloraBellek/1.0");
    if (oturumAcilmaz) return nullptr;
    return std::make_unique<Oturum>(*this);
  }
};

class SahteWebTest : public ::testing::Test {
 protected:
  void SetUp() override { WebAyarla(&web_); }
  void TearDown() override {
    // The fake is a member of the fixture, so it has to be withdrawn before the fixture is
    // destroyed.
    WebAyarla(nullptr);
    EXPECT_EQ(web_.acik, 0) << "a handle stayed open";
  }
  SahteWeb web_;
};

TEST_F(SahteWebTest, FailuresLeaveNoHandleOpen) {
  struct Durum {
    const char* ad;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*ayarla)(SahteWeb&);
    std::string metin;
  } durumlar[] = {
      {"root", [](SahteWeb& w) { w.oturumAcilmaz = true; }, "İnternet bağlantısı başlatılamadı."},
      {"open", [](SahteWeb& w) { w.istekAcilmaz = true; },
       "Sunucuya bağlanılamadı (Ad çözümlenemedi). İnternet bağlantınızı denetleyin."},
      {"status", [](SahteWeb& w) { w.durum = 404; },
       "Sunucu dosyayı vermedi (HTTP 404): https://x.example/a"},
  };
  for (const Durum& d : durumlar) {
    // Clears the switches of the row before. Its connection went out of scope with that iteration,
    // so no handle still counts on the old value.
    web_ = SahteWeb();
    d.ayarla(web_);
    WebBaglanti b;
    EXPECT_EQ(HataMetni([&] { WebAc(b, "https://x.example/a"); }), d.metin) << d.ad;
    EXPECT_FALSE(b.Oturum) << d.ad;
    EXPECT_FALSE(b.Istek) << d.ad;
    // b is still alive here, so its destructor cannot have lowered the count: WebAc itself must
    // release what it opened before throwing. That is the session in the open row, and the session
    // and the request in the status row.
    EXPECT_EQ(web_.acik, 0) << d.ad;
  }
}

TEST_F(SahteWebTest, StatusThatCannotBeQueriedCountsAs200) {
  web_.durumYok = true;
  // Never reaches the caller, because DurumKodu returns false before storing it. Were it used, the
  // call would throw instead of returning the body.
  web_.durum = 500;
  EXPECT_EQ(WebMetinAl("https://x.example/a"), "gövde");
}

// ---- UTF-8 decoding ------------------------------------------------------------------------

TEST(Utf8Coz, IllFormedSequencesBecomeReplacementCharacters) {
  const std::string R = "\xEF\xBF\xBD";
  // A cut-off but so far well-formed start gives one replacement character: E2 82 before x becomes
  // one. Where the second byte cannot follow the first, each byte gives its own, so E0 80 AF
  // becomes three. Some literals are split in two because a hex escape would otherwise take in a
  // following letter such as b.
  struct Durum {
    std::string girdi, beklenen;
  } durumlar[] = {
      {"", ""},
      {"Pelora sürümü: Ağustos İğdır", "Pelora sürümü: Ağustos İğdır"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // outside the basic plane
      {"a\x80"
       "b",
       "a" + R + "b"},  // lone continuation byte
      {"\xC3", R},      // cut off at the end
      {"\xE2\x82"
       "x",
       R + "x"},                            // truncated three-byte form: one U+FFFD
      {"\xC0\xAF", R + R},                  // overlong '/'
      {"\xE0\x80\xAF", R + R + R},          // overlong, three bytes
      {"\xED\xA0\x80", R + R + R},          // a surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xFF\xFE", R + R},
  };
  for (const Durum& d : durumlar) EXPECT_EQ(Utf8Coz(d.girdi), d.beklenen) << d.girdi;
}

}  // namespace
}  // namespace pb
