// SHA-256 routines, the file name of an address, and the verified download with the state of
// the temporary and the final file after every outcome.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/dosya.h"
#include "test_sunucusu.h"
#include "u_pb_indir.h"
#include "u_pb_ozet.h"

namespace pb {
namespace {

using test::DosyaOku;
using test::GeciciKlasor;
using test::TestSunucusu;
using test::Var;
using ::testing::StartsWith;

// Runs f and gives back the text of the EHata it raised, or "(hata yok)" if it returned normally,
// so success and failure can be compared as plain strings. An exception of an unrelated type is
// not caught here and fails the test.
template <typename F>
std::string HataMetni(F&& f) {
  try {
    f();
  } catch (const EHata& e) {
    return e.what();
  }
  return "(hata yok)";
}

// Repeatable filler bytes: the same length and seed give the same string. The generator's unsigned
// arithmetic wraps modulo 2^32, which is defined behaviour, and n = 0 gives an empty string.
std::string Rastgele(size_t n, uint32_t tohum) {
  std::string s(n, '\0');
  for (char& c : s) {
    tohum = tohum * 1103515245u + 12345u;
    // The shift leaves nine bits and the cast keeps the lower eight, bits 23 to 30. The low bits
    // of such a generator repeat after short periods and would make poor test data.
    c = static_cast<char>(tohum >> 23);
  }
  return s;
}

// ---- SHA-256 -------------------------------------------------------------------------------

TEST(Sha256, KnownDigests) {
  // The lengths matter as well as the texts. The 56-byte message needs a second 64-byte block,
  // since 56 + 1 + 8 bytes of padding and length make 65. A million bytes fill exactly 15625
  // blocks, so the padding gets a block of its own.
  struct Durum {
    std::string girdi, ozet;
  } durumlar[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // On a mismatch only the input's length is added, which is enough to tell the four cases apart.
  for (const Durum& d : durumlar) EXPECT_EQ(Sha256Bayt(d.girdi), d.ozet) << d.girdi.size();
}

TEST(Sha256, FileDigestOverBlockBoundaries) {
  GeciciKlasor k;
  for (size_t boyut :
       {size_t{0}, size_t{1}, kOzetBlogu - 1, kOzetBlogu, kOzetBlogu + 1, 2 * kOzetBlogu + 77}) {
    // The size doubles as the seed, so the files differ in content as well as in length.
    std::string veri = Rastgele(boyut, static_cast<uint32_t>(boyut));
    std::string yol = k.Yol() + "dosya";
    test::DosyaYaz(yol, veri);
    std::vector<std::pair<int64_t, int64_t>> ilerleme;
    std::string ozet = Sha256Dosya(yol, [&](int64_t t, int64_t n) { ilerleme.push_back({t, n}); });
    EXPECT_EQ(ozet, Sha256Bayt(veri)) << boyut;
    // Rounded up: 2 * kOzetBlogu + 77 bytes need three reports, kOzetBlogu exactly one, and an
    // empty file none at all.
    size_t bloklar = (boyut + kOzetBlogu - 1) / kOzetBlogu;
    ASSERT_EQ(ilerleme.size(), bloklar) << boyut;
    for (size_t i = 0; i < bloklar; ++i) {
      // Each report gives the running total, not the size of the block. The minimum covers a short
      // last block, where the total stops at the file's size.
      EXPECT_EQ(ilerleme[i].first, static_cast<int64_t>(std::min(boyut, (i + 1) * kOzetBlogu)));
      EXPECT_EQ(ilerleme[i].second, static_cast<int64_t>(boyut));
    }
  }
}

TEST(Sha256, FileHashingStopsWithinOneBlockOfACancel) {
  GeciciKlasor k;
  std::string yol = k.Yol() + "dosya";
  test::DosyaYaz(yol, Rastgele(3 * kOzetBlogu, 1));
  // Shared by both callbacks: the progress callback counts a block, and the cancel callback says
  // yes once one is counted. With three blocks in the file, a cancel looked at only at the end
  // would leave 3 here.
  int bloklar = 0;
  EXPECT_THROW(Sha256Dosya(
                   yol, [&](int64_t, int64_t) { ++bloklar; }, [&] { return bloklar >= 1; }),
               EVazgecildi);
  EXPECT_EQ(bloklar, 1);
}

TEST(Sha256, MissingFileRaisesTheSystemError) {
  GeciciKlasor k;
  try {
    Sha256Dosya(k.Yol() + "yok.iso");
    FAIL();
  } catch (const ESistemHatasi& e) {
    EXPECT_EQ(e.Kod, static_cast<uint32_t>(ENOENT));
    // Only the beginning is compared, because the rest of the message follows after it.
    EXPECT_THAT(e.what(), StartsWith("\"" + k.Yol() + "yok.iso\" dosyası açılamadı. "));
  }
}

// ---- File name of an address ---------------------------------------------------------------

TEST(DosyaAdiAl, PlainNamesOnlyWithTheDefaultOtherwise) {
  // The expected result wherever the last part of the address cannot serve as a plain file name:
  // empty, made of dots, holding a character Windows forbids, ending in a dot or space, or a
  // device name in any case, with or without an extension. A slash after the "?" does not count as
  // a path separator. The longest accepted name has 243 bytes, which with the 12 of ".indiriliyor"
  // makes 255.
  const std::string V = "pelora.iso";
  struct Durum {
    std::string adres, ad;
  } durumlar[] = {
      {"https://www.pelora.com.tr/indir/pelora-2026.1.iso", "pelora-2026.1.iso"},
      {"https://a/b/pelora.iso?imza=abc/def&x=1", "pelora.iso"},
      {"https://a/b/Türkçe Sürüm.iso", "Türkçe Sürüm.iso"},
      {"https://a/b/p.iso?", "p.iso"},
      {"https://a/b/", V},
      {"https://a/b/?x=y.iso", V},
      {"https://a", "a"},
      {"", V},
      {"https://a/b/..", V},
      {"https://a/b/...iso", V},
      {"https://a/b/.", V},
      {"https://a/b/..\\..\\Windows\\win.ini", V},
      {"https://a/b/C:pelora.iso", V},
      {"https://a/b/p.iso:akis", V},
      {"https://a/b/p*.iso", V},
      {"https://a/b/p\".iso", V},
      {"https://a/b/p<.iso", V},
      {"https://a/b/p>.iso", V},
      {"https://a/b/p|.iso", V},
      {"https://a/b/p\t.iso", V},
      {"https://a/b/p\x7F.iso", V},
      {"https://a/b/pelora.iso.", V},
      {"https://a/b/pelora.iso ", V},
      {"https://a/b/CON", V},
      {"https://a/b/con.iso", V},
      {"https://a/b/Lpt1.iso", V},
      {"https://a/b/COM\xC2\xB9.iso", V},
      {"https://a/b/CONSOLE.iso", "CONSOLE.iso"},
      {"https://a/b/zazize_vovorovizuz.log", V},  // the log beside it
      {"https://a/b/Zazize_Vovorovizuz.LOG", V},
      {"https://a/b/" + std::string(243, 'x'), std::string(243, 'x')},
      {"https://a/b/" + std::string(244, 'x'), V},
      {"https://a/b/p%2F..%2Fq.iso", V},       // not decoded, but ".." is refused
      {"https://a/b/p%2Fq.iso", "p%2Fq.iso"},  // not decoded: a literal, harmless name
  };
  for (const Durum& d : durumlar) EXPECT_EQ(DosyaAdiAl(d.adres), d.ad) << d.adres;
}

// ---- Download ------------------------------------------------------------------------------

class IndirTest : public ::testing::Test {
 protected:
  // Three full blocks and a short one, so a download has to loop and also handle a partial last
  // block. The folder "Pelora" is not created here: a download into an empty place has to make it
  // itself.
  void SetUp() override {
    veri_ = Rastgele(3 * kIndirmeBlogu + 4321, 7);
    sunucu_.DosyaYaz("pelora.iso", veri_);
    sunucu_.DosyaYaz("bos.iso", "");
    hedef_ = klasor_.Yol() + "Pelora/pelora.iso";
    gecici_ = hedef_ + ".indiriliyor";
  }

  // An entry that describes veri_ correctly whatever path is asked for. Faults therefore come
  // either from the path's query or from changing the returned entry.
  TUzakDosya Giris(const std::string& yol = "/pelora.iso") const {
    return {"pelora.iso", sunucu_.Adres(yol), static_cast<int64_t>(veri_.size()),
            Sha256Bayt(veri_)};
  }

  TestSunucusu sunucu_;
  GeciciKlasor klasor_;
  std::string veri_, hedef_, gecici_;
};

// The transfer ended normally but the byte count is wrong. Too many bytes give this text as well
// as too few.
constexpr const char* kEksik = "İndirilen dosya eksik geldi. Yeniden deneyin.";
// The digest is the check that failed, also for an empty body when no size was published.
constexpr const char* kDogrulanamadi =
    "İndirilen dosya doğrulanamadı (SHA256 tutmuyor). Yeniden deneyin.";
// The transfer itself broke off. Of the three endings this is the one that keeps the temporary
// file.
constexpr const char* kKesildi =
    "İndirme yarıda kesildi. İnternet bağlantınızı denetleyip yeniden deneyin.";

TEST_F(IndirTest, OutcomesAndTheFilesLeftBehind) {
  enum Gecici { kYok, kKalir };
  struct Durum {
    const char* ad;
    std::string yol;                          // served path and faults
    std::function<void(TUzakDosya&)> duzelt;  // the entry's defect
    std::string metin;                        // "" = success; a prefix for transfer errors
    Gecici gecici;
    size_t geciciBoyut;  // bytes in a temporary file that stays
  };
  const size_t N = veri_.size();
  // A cut is noticed as such when the answer announces its length or is chunked; the 1500000 bytes
  // received then stay. With neither, a cut looks like a normal end, so it shows up only as a
  // wrong size and the temporary file is deleted.
  std::vector<Durum> durumlar = {
      {"ok", "/pelora.iso", {}, "", kYok, 0},
      {"ok chunked", "/pelora.iso?chunked=1", {}, "", kYok, 0},
      {"ok without digest", "/pelora.iso", [](TUzakDosya& d) { d.Sha256.clear(); }, "", kYok, 0},
      {"ok without size", "/pelora.iso", [](TUzakDosya& d) { d.Boyut = 0; }, "", kYok, 0},
      {"status 404", "/yok.iso", {}, "Sunucu dosyayı vermedi (HTTP 404): ", kYok, 0},
      {"status 500", "/pelora.iso?status=500", {}, "Sunucu dosyayı vermedi (HTTP 500): ", kYok, 0},
      {"cut mid-transfer", "/pelora.iso?cut=1500000", {}, kKesildi, kKalir, 1500000},
      {"chunked cut", "/pelora.iso?chunked=1&cut=1500000", {}, kKesildi, kKalir, 1500000},
      {"cut without length", "/pelora.iso?nolength=1&cut=1500000", {}, kEksik, kYok, 0},
      {"empty 200", "/bos.iso", {}, kEksik, kYok, 0},
      {"empty 200 without size", "/bos.iso", [](TUzakDosya& d) { d.Boyut = 0; }, kDogrulanamadi,
       kYok, 0},
      {"fewer bytes than published", "/pelora.iso", [&](TUzakDosya& d) { d.Boyut = N + 1; }, kEksik,
       kYok, 0},
      {"more bytes than published", "/pelora.iso", [&](TUzakDosya& d) { d.Boyut = N - 1; }, kEksik,
       kYok, 0},
      {"wrong digest", "/pelora.iso", [](TUzakDosya& d) { d.Sha256 = Sha256Bayt("başka"); },
       kDogrulanamadi, kYok, 0},
      {"wrong digest without size", "/pelora.iso",
       [](TUzakDosya& d) {
         d.Boyut = 0;
         // Changing one bit of the first character keeps the digest's length but makes a match
         // impossible. With the size cleared above, the digest is the only check left to catch it.
         d.Sha256[0] ^= 1;
       },
       kDogrulanamadi, kYok, 0},
  };
  for (const Durum& d : durumlar) {
    // Without this the good file left by an "ok" case would be reused without a transfer, and the
    // faults of the following cases would never be met.
    std::filesystem::remove_all(klasor_.Yol() + "Pelora");
    TUzakDosya giris = Giris(d.yol);
    // The entry is left as it is where the case has no function; calling an empty std::function
    // would throw.
    if (d.duzelt) d.duzelt(giris);
    std::string metin = HataMetni([&] { DosyaIndir(giris, hedef_); });
    if (d.metin.empty()) {
      EXPECT_EQ(metin, "(hata yok)") << d.ad;
      EXPECT_EQ(DosyaOku(hedef_), veri_) << d.ad;
    } else {
      EXPECT_THAT(metin, StartsWith(d.metin)) << d.ad;
      EXPECT_FALSE(Var(hedef_)) << d.ad;
    }
    EXPECT_EQ(Var(gecici_), d.gecici == kKalir) << d.ad;
    if (d.gecici == kKalir) EXPECT_EQ(DosyaOku(gecici_).size(), d.geciciBoyut) << d.ad;
  }
}

TEST_F(IndirTest, RefusedConnectionCreatesNoTemporaryFile) {
  TUzakDosya giris = Giris();
  sunucu_.Durdur();
  EXPECT_THAT(HataMetni([&] { DosyaIndir(giris, hedef_); }),
              StartsWith("Sunucuya bağlanılamadı ("));
  EXPECT_FALSE(Var(gecici_));
  EXPECT_FALSE(Var(hedef_));
}

TEST_F(IndirTest, ProgressCountsEveryBlockAgainstThePublishedSize) {
  std::vector<int64_t> tamam;
  DosyaIndir(Giris(), hedef_, [&](int64_t t, int64_t n) {
    EXPECT_EQ(n, static_cast<int64_t>(veri_.size()));
    tamam.push_back(t);
  });
  ASSERT_FALSE(tamam.empty());
  // Equal neighbours pass too; what is required is that the count never goes back and ends at the
  // full size.
  EXPECT_TRUE(std::is_sorted(tamam.begin(), tamam.end()));
  EXPECT_EQ(tamam.back(), static_cast<int64_t>(veri_.size()));
}

TEST_F(IndirTest, CompleteEarlierDownloadIsReusedWithoutTheNetwork) {
  DosyaIndir(Giris(), hedef_);
  TUzakDosya giris = Giris();
  sunucu_.Durdur();  // any network access now fails
  std::vector<int64_t> tamam;
  // With the server stopped, success and these reports can only come from checking the file
  // already on disk.
  DosyaIndir(giris, hedef_, [&](int64_t t, int64_t n) {
    EXPECT_EQ(n, static_cast<int64_t>(veri_.size()));
    tamam.push_back(t);
  });
  ASSERT_FALSE(tamam.empty());
  EXPECT_EQ(tamam.back(), static_cast<int64_t>(veri_.size()));
  EXPECT_EQ(DosyaOku(hedef_), veri_);
  EXPECT_FALSE(Var(gecici_));
}

TEST_F(IndirTest, EarlierFileThatDoesNotMatchIsReplaced) {
  struct Durum {
    const char* ad;
    std::string eski;
  } durumlar[] = {
      {"right size, wrong digest", Rastgele(veri_.size(), 99)},
      {"wrong size", "kısa"},
  };
  for (const Durum& d : durumlar) {
    std::filesystem::create_directories(klasor_.Yol() + "Pelora");
    test::DosyaYaz(hedef_, d.eski);
    DosyaIndir(Giris(), hedef_);
    EXPECT_EQ(DosyaOku(hedef_), veri_) << d.ad;
    EXPECT_FALSE(Var(gecici_)) << d.ad;
  }
}

TEST_F(IndirTest, FailedDownloadLeavesAnEarlierFinalFileAlone) {
  std::filesystem::create_directories(klasor_.Yol() + "Pelora");
  test::DosyaYaz(hedef_, "eski");
  TUzakDosya giris = Giris();
  // The body arrives whole and fails at the last check, after which the old file must still not
  // have been touched.
  giris.Sha256 = Sha256Bayt("başka");
  EXPECT_EQ(HataMetni([&] { DosyaIndir(giris, hedef_); }), kDogrulanamadi);
  EXPECT_EQ(DosyaOku(hedef_), "eski");
}

// The background hash: blocks in order give the digest of the whole stream, and a hash that
// fails on its thread is raised on the caller's (not a terminated program).
TEST(ArkaPlanOzeti, OrderAndFailureReachTheCaller) {
  // Five full blocks and one of 17 bytes. Declared before both hash objects, so the bytes outlive
  // them.
  const std::string veri = Rastgele(5 * 65536 + 17, 4);
  {
    TArkaPlanOzeti ozet;
    for (size_t i = 0; i < veri.size(); i += 65536) {
      ozet.Ekle(veri.data() + i, std::min<size_t>(65536, veri.size() - i));
      ozet.Bekle(2);
    }
    EXPECT_EQ(ozet.Bitir(), Sha256Bayt(veri));
  }
  // Fails on its second block, which is in the middle of the stream and not at the end.
  struct Bozuk : Sha256Hesabi {
    int n = 0;
    void Ekle(const void*, size_t) override {
      if (++n == 2) throw EHata("özet hesaplanamadı");
    }
    Sha256Ozeti Bitir() override { return {}; }
  };
  TArkaPlanOzeti ozet(std::make_unique<Bozuk>());
  // Two more blocks follow the failing one. These calls stand outside HataMetni, so the error has
  // to wait for Bitir to be raised.
  for (int i = 0; i < 4; ++i) ozet.Ekle(veri.data(), 100);
  EXPECT_EQ(HataMetni([&] { ozet.Bitir(); }), "özet hesaplanamadı");
  // Two lower-case digits per byte, with the leading zero of 01 kept.
  EXPECT_EQ(Onaltilik(Sha256Ozeti{0x01, 0xAB, 0xFF}).substr(0, 6), "01abff");
}

// A cancelled download leaves nothing half-done behind and an earlier image as it was.
TEST_F(IndirTest, CancelDeletesTheTemporaryFileAndKeepsAnEarlierOne) {
  std::filesystem::create_directories(klasor_.Yol() + "Pelora");
  test::DosyaYaz(hedef_, "eski");
  // Paced so that the body is still arriving when the first block has been written.
  TUzakDosya giris = Giris("/pelora.iso?slow=262144&pace=20");
  int bloklar = 0;
  EXPECT_THROW(
      DosyaIndir(
          giris, hedef_, [&](int64_t, int64_t) { ++bloklar; }, [&] { return bloklar >= 1; }),
      EVazgecildi);
  EXPECT_EQ(bloklar, 1);  // no read after the cancel was seen
  EXPECT_FALSE(Var(gecici_));
  EXPECT_EQ(DosyaOku(hedef_), "eski");

  // The cancelled attempt must not stand in the way of the next one, which replaces the old file.
  DosyaIndir(Giris(), hedef_);
  EXPECT_EQ(DosyaOku(hedef_), veri_);
  EXPECT_FALSE(Var(gecici_));
}

// The cancel request that cuts the transfer: from another thread while the server sends nothing
// (before its answer, or in the middle of the body), the download ends within a second as a
// cancel; a request made before the download starts refuses it without touching the network.
TEST_F(IndirTest, CancelRequestCutsAStalledTransfer) {
  for (const char* ariza : {"hold=1", "delay=60", "slow=65536&pace=60000"}) {
    // A new object for each fault, since one already asked to cancel would refuse the next
    // download at its start.
    TIptalIstegi kesici;
    std::thread vazgecen([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      kesici.Iste();
    });
    const auto bas = std::chrono::steady_clock::now();
    EXPECT_THROW(DosyaIndir(Giris(std::string("/pelora.iso?") + ariza), hedef_, {}, {}, &kesici),
                 EVazgecildi)
        << ariza;
    // Needed before kesici goes out of scope, as the thread uses it by reference, and because
    // destroying an unjoined thread ends the program.
    vazgecen.join();
    // The 300 ms before the request plus one second to react.
    EXPECT_LT(std::chrono::steady_clock::now() - bas, std::chrono::milliseconds(1300)) << ariza;
    EXPECT_FALSE(Var(gecici_)) << ariza;
  }
  TIptalIstegi once;
  once.Iste();
  // The server is still running here, so the refusal can only come from the request made
  // beforehand.
  EXPECT_THROW(DosyaIndir(Giris(), hedef_, {}, {}, &once), EVazgecildi);
  EXPECT_THROW(WebBaytAl(sunucu_.Adres("/pelora.iso"), kWebBellekSiniri, &once), EVazgecildi);
  EXPECT_FALSE(Var(hedef_));
}

TEST_F(IndirTest, CancelWhileCheckingAnEarlierFileKeepsIt) {
  std::string buyuk = Rastgele(2 * kOzetBlogu, 3);
  std::filesystem::create_directories(klasor_.Yol() + "Pelora");
  test::DosyaYaz(hedef_, buyuk);
  // Size and digest describe the file on disk, so without the cancel it would be accepted. The
  // server holds different bytes under this name.
  TUzakDosya giris{"pelora.iso", sunucu_.Adres("/pelora.iso"), static_cast<int64_t>(buyuk.size()),
                   Sha256Bayt(buyuk)};
  EXPECT_THROW(DosyaIndir(giris, hedef_, {}, [] { return true; }), EVazgecildi);
  EXPECT_EQ(DosyaOku(hedef_), buyuk);
  EXPECT_FALSE(Var(gecici_));
}

TEST_F(IndirTest, RenameFailureRaisesTheSystemErrorAndKeepsTheTemporaryFile) {
  // A folder with the final name cannot be replaced by the download.
  std::filesystem::create_directories(hedef_ + "/icinde");
  try {
    DosyaIndir(Giris(), hedef_);
    FAIL();
  } catch (const ESistemHatasi& e) {
    EXPECT_THAT(e.what(), StartsWith("\"" + gecici_ + "\" dosyasının adı"));
  }
  // The transfer was complete before the rename failed, so every byte is still there.
  EXPECT_EQ(DosyaOku(gecici_), veri_);
}

// The real files, except that the second write of every file fails as on a full disk.
struct DoluDisk : Dosyalar {
  Dosyalar& g = GercekDosyalar();
  struct Dosya : AcikDosya {
    std::unique_ptr<AcikDosya> ic;
    // Counted per open file, so each file gets one good write before the failure.
    int yazma = 0;
    uint32_t Oku(void* h, size_t n, size_t& o) override { return ic->Oku(h, n, o); }
    uint32_t Yaz(const void* k, size_t n) override {
      // The failing write never reaches the real file, so exactly the first block is left in it.
      return ++yazma == 2 ? static_cast<uint32_t>(ENOSPC) : ic->Yaz(k, n);
    }
    uint32_t Kapat() override { return ic->Kapat(); }
  };
  std::unique_ptr<AcikDosya> OkumakIcinAc(const std::string& y, uint32_t& h) override {
    return g.OkumakIcinAc(y, h);
  }
  std::unique_ptr<AcikDosya> YazmakIcinOlustur(const std::string& y, uint32_t& h) override {
    auto ic = g.YazmakIcinOlustur(y, h);
    // The error code has been set through h by then; wrapping a null file would lose the failure.
    if (!ic) return nullptr;
    auto d = std::make_unique<Dosya>();
    d->ic = std::move(ic);
    return d;
  }
  bool DosyaVar(const std::string& y, int64_t& b) override { return g.DosyaVar(y, b); }
  uint32_t Sil(const std::string& y) override { return g.Sil(y); }
  uint32_t AdDegistir(const std::string& e, const std::string& y) override {
    return g.AdDegistir(e, y);
  }
  std::string HataMetni(uint32_t k) override { return g.HataMetni(k); }
};

TEST_F(IndirTest, WriteFailureRaisesTheSystemErrorAndKeepsWhatWasWritten) {
  DoluDisk disk;
  DosyalarAyarla(&disk);
  // Undoes the replacement on every way out of the test. It is declared after disk and so runs
  // before disk is destroyed.
  struct Geri {
    ~Geri() { DosyalarAyarla(nullptr); }
  } geri;
  try {
    DosyaIndir(Giris(), hedef_);
    // Unlike FAIL, this does not return, so the checks of the files below still run.
    ADD_FAILURE() << "a failed write went unnoticed";
  } catch (const ESistemHatasi& e) {
    EXPECT_EQ(e.Kod, static_cast<uint32_t>(ENOSPC));
    EXPECT_EQ(std::string(e.what()),
              "\"" + gecici_ + "\" dosyasına yazılamadı. " + GercekDosyalar().HataMetni(ENOSPC));
  }
  EXPECT_EQ(DosyaOku(gecici_), veri_.substr(0, kIndirmeBlogu));
  EXPECT_FALSE(Var(hedef_));
}

}  // namespace
}  // namespace pb
