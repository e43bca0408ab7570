// The log: its path, its exact line format, UTF-8 without BOM, concurrent writers, and that it
// never disturbs its caller when the folder or the file cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/platform.h"
#include "u_pb_gunluk.h"

namespace {

std::string DosyaIcerigi(const std::string& yol) {
  std::ifstream f(yol, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A fresh folder that stands in for the temporary folder.
struct GeciciKlasor {
  GeciciKlasor() {
    const char* t = std::getenv("TMPDIR");
    std::string sablon = std::string(t && *t ? t : "/tmp") + "/pb_gunluk_XXXXXX";
    Yol = ::mkdtemp(sablon.data()) ? sablon + "/" : std::string();
  }
  ~GeciciKlasor() { std::system(("rm -rf '" + Yol + "'").c_str()); }
  std::string Yol;
};

// The real process and file operations, with a fixed clock and thread id, a chosen temp folder
// and appends that can be made to fail.
class SabitSistem : public pb::Sistem {
 public:
  explicit SabitSistem(std::string gecici) : gecici_(std::move(gecici)) {
    pb::SistemAyarla(this);
    pb::GunlukBaslat();
  }
  ~SabitSistem() override {
    pb::SistemAyarla(nullptr);
    pb::GunlukBaslat();
  }
  std::string GeciciKlasor() override { return gecici_; }
  bool KlasorOlustur(const std::string& y) override { return gercek_.KlasorOlustur(y); }
  bool DosyayaEkle(const std::string& y, const std::string& b) override {
    if (Atar) throw std::runtime_error("disk dolu");
    return !Basarisiz && gercek_.DosyayaEkle(y, b);
  }
  uint64_t IsParcacigiNo() override { return 4512; }
  pb::YerelZaman Simdi() override { return {2026, 3, 1, 14, 5, 9, 123}; }
  std::string ProgramYolu() override { return "/opt/pelora/pelora-bellek"; }
  char Ayirac() override { return '/'; }
  void ArayuzeGonder(std::function<void()> c) override { c(); }

  bool Basarisiz = false;
  bool Atar = false;

 private:
  pb::Sistem& gercek_ = pb::GercekSistem();
  std::string gecici_;
};

TEST(Gunluk, IlkCalismadaKlasorVeDosyaOlusurSatirBicimiTam) {
  GeciciKlasor k;
  SabitSistem s(k.Yol + "alt/");  // neither the temp folder's child nor Pelora exists yet
  EXPECT_EQ(pb::GunlukYolu(), k.Yol + "alt/Pelora/zazize_vovorovizuz.log");
  pb::Gunluk("--- Pelora Razada Vurezeruzur basladi: " + s.ProgramYolu());
  pb::Gunluk("bellek listesi: 1");
  EXPECT_EQ(DosyaIcerigi(pb::GunlukYolu()),
            "2026-03-01 14:05:09.123 [4512] --- Pelora Razada Vurezeruzur basladi: "
            "/opt/pelora/pelora-bellek\r\n"
            "2026-03-01 14:05:09.123 [4512] bellek listesi: 1\r\n");
}

TEST(Gunluk, TurkceMetinUtf8OlarakBomsuzSaklanir) {
  GeciciKlasor k;
  SabitSistem s(k.Yol);
  pb::Gunluk("Hazirla tiklandi: Çağlayan Şeker  \u2014  16 GB");
  std::string icerik = DosyaIcerigi(pb::GunlukYolu());
  EXPECT_EQ(icerik.substr(31),
            "Hazirla tiklandi: \xC3\x87"
            "a\xC4\x9Flayan \xC5\x9E"
            "eker  \xE2\x80\x94  16 GB\r\n");
  EXPECT_NE(icerik.substr(0, 3), "\xEF\xBB\xBF");
}

TEST(Gunluk, YalnizcaEklenirEskiSatirlarKalir) {
  GeciciKlasor k;
  SabitSistem s(k.Yol);
  { std::ofstream(pb::GunlukYolu(), std::ios::binary) << "eski satir\r\n"; }
  // Another program holding the file open for reading does not stop the line.
  std::ifstream okuyucu(pb::GunlukYolu());
  pb::Gunluk("yeni");
  EXPECT_EQ(DosyaIcerigi(pb::GunlukYolu()),
            "eski satir\r\n2026-03-01 14:05:09.123 [4512] yeni\r\n");
}

TEST(Gunluk, YazilamayanKlasorGunluguKapatir) {
  GeciciKlasor k;
  { std::ofstream(k.Yol + "dosya") << "x"; }
  SabitSistem s(k.Yol + "dosya/");  // a file where the temp folder should be
  EXPECT_EQ(pb::GunlukYolu(), "");
  EXPECT_NO_THROW(pb::Gunluk("kaybolur"));
  SabitSistem bos("");
  EXPECT_EQ(pb::GunlukYolu(), "");
  EXPECT_NO_THROW(pb::Gunluk("kaybolur"));
}

TEST(Gunluk, YazmaHatasiCagiraniRahatsizEtmez) {
  GeciciKlasor k;
  SabitSistem s(k.Yol);
  s.Atar = true;
  EXPECT_NO_THROW(pb::Gunluk("atar"));
  s.Atar = false;
  s.Basarisiz = true;
  EXPECT_NO_THROW(pb::Gunluk("basarisiz"));
  s.Basarisiz = false;
  pb::Gunluk("sonra");
  EXPECT_EQ(DosyaIcerigi(pb::GunlukYolu()), "2026-03-01 14:05:09.123 [4512] sonra\r\n");
}

TEST(Gunluk, SaltOkunurDosyayaSatirlarKaybolur) {
  GeciciKlasor k;
  SabitSistem s(k.Yol);
  pb::Gunluk("bir");
  const std::string yol = pb::GunlukYolu();
  // Root writes through permission bits; a folder in the file's place cannot be written by anyone.
  if (::geteuid() == 0) {
    ::unlink(yol.c_str());
    ASSERT_EQ(::mkdir(yol.c_str(), 0755), 0);
  } else {
    ASSERT_EQ(::chmod(yol.c_str(), 0444), 0);
  }
  EXPECT_NO_THROW(pb::Gunluk("iki"));
  if (::geteuid() != 0) EXPECT_EQ(DosyaIcerigi(yol), "2026-03-01 14:05:09.123 [4512] bir\r\n");
}

TEST(Gunluk, IkiIsParcacigiButunSatirlarYazar) {
  GeciciKlasor k;
  const char* eski = std::getenv("TMPDIR");
  std::string eskiDeger = eski ? eski : "";
  ::setenv("TMPDIR", k.Yol.c_str(), 1);
  pb::GunlukBaslat();
  const std::string yol = pb::GunlukYolu();
  ASSERT_EQ(yol, k.Yol + "Pelora/zazize_vovorovizuz.log");
  const int kSatir = 400;
  auto yazici = [&](char harf) {
    for (int i = 0; i < kSatir; ++i)
      pb::Gunluk(std::string(1, harf) + std::to_string(i) + std::string(300, harf));
  };
  std::thread a(yazici, 'a'), b(yazici, 'b');
  a.join();
  b.join();
  if (eski)
    ::setenv("TMPDIR", eskiDeger.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  pb::GunlukBaslat();

  std::string icerik = DosyaIcerigi(yol);
  std::regex satir(
      R"((\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}) \[(\d+)\] ([ab])(\d+)([ab]{300}))");
  std::map<char, std::set<std::string>> kimlik;
  std::map<char, int> sayi;
  size_t bas = 0;
  int toplam = 0;
  while (bas < icerik.size()) {
    size_t son = icerik.find("\r\n", bas);
    ASSERT_NE(son, std::string::npos);
    std::string s = icerik.substr(bas, son - bas);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(s, m, satir)) << s;
    char harf = m[3].str()[0];
    EXPECT_EQ(m[5].str(), std::string(300, harf));
    kimlik[harf].insert(m[2]);
    ++sayi[harf];
    ++toplam;
    bas = son + 2;
  }
  EXPECT_EQ(toplam, 2 * kSatir);
  EXPECT_EQ(sayi['a'], kSatir);
  EXPECT_EQ(sayi['b'], kSatir);
  // Each thread wrote under its own id.
  ASSERT_EQ(kimlik['a'].size(), 1u);
  ASSERT_EQ(kimlik['b'].size(), 1u);
  EXPECT_NE(*kimlik['a'].begin(), *kimlik['b'].begin());
}

}  // namespace
