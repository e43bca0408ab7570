// The raw sector writer against the fake disk area.
#include <gtest/gtest.h>

#include <vector>

#include "sahte_disk.h"
#include "u_pb_disk.h"
#include "u_pb_hata.h"

using pbtest::SahteDisk;
using pbtest::SahteSurucu;

namespace {

constexpr uint32_t kMiB = 1048576;

class Yazici : public ::testing::Test {
 protected:
  void SetUp() override {
    disk.Suruculer[1] = SahteSurucu{};
    h = disk.FizikselDiskAc(1, true);
    disk.Olaylar.clear();
  }
  void TearDown() override { disk.Kapat(h); }

  std::string Hata(const std::function<void()>& f) {
    try {
      f();
    } catch (const pb::EHata& e) {
      return e.what();
    }
    return "(hata yok)";
  }

  SahteDisk disk;
  pb::DiskTutamaci h = pb::kGecersizTutamac;
};

TEST_F(Yazici, HizaDenetimleri) {
  std::vector<uint8_t> veri(4 * kMiB + 4096, 0xAB);
  struct {
    uint32_t kesim;
    int64_t ofset;
    uint32_t boy;
    bool kabul;
  } const durumlar[] = {
      {512, 0, 0, false},  // nothing to write
      {512, 0, 512, true},
      {512, 512, 512, true},     // 512 is aligned on a 512-byte-sector writer ...
      {4096, 512, 4096, false},  // ... but not on a 4096-byte one
      {4096, 4096, 4096, true},
      {512, 0, 700, false},               // not a whole number of sectors
      {4096, 0, 4 * kMiB, true},          // the whole buffer
      {4096, 0, 4 * kMiB + 4096, false},  // one sector more than the buffer
      {512, 0, 4 * kMiB + 512, false},
  };
  for (const auto& d : durumlar) {
    pb::TDiskYazici y(h, d.kesim);
    disk.Yazimlar.clear();
    std::string sonuc = Hata([&] { y.Yaz(d.ofset, veri.data(), d.boy); });
    if (d.kabul) {
      EXPECT_EQ(sonuc, "(hata yok)") << d.kesim << " " << d.ofset << " " << d.boy;
      ASSERT_EQ(disk.Yazimlar.size(), 1u);
      EXPECT_EQ(disk.Yazimlar[0].Ofset, d.ofset);
      EXPECT_EQ(disk.Yazimlar[0].Boy, d.boy);
      // The bytes go out from the writer's page-aligned buffer, not from the caller's memory.
      EXPECT_TRUE(disk.Yazimlar[0].HizaliTampon);
    } else {
      EXPECT_EQ(sonuc, "İç hata: hizasız disk yazımı.")
          << d.kesim << " " << d.ofset << " " << d.boy;
      EXPECT_TRUE(disk.Yazimlar.empty());
    }
  }
}

TEST_F(Yazici, YazmaHatasiKonumuTamMebibaytOlarakSoyler) {
  std::vector<uint8_t> veri(512, 1);
  pb::TDiskYazici y(h, 512);
  disk.YazmaHatasi = 1;
  EXPECT_EQ(Hata([&] { y.Yaz(1572864, veri.data(), 512); }),
            "Belleğe yazılamadı (konum 1 MB): hata 1117");
}

// A write that succeeds with fewer bytes has met the end of the medium; the system's last error
// (1117 here) belongs to an older call and is not the cause.
TEST_F(Yazici, EksikYazimDaHatadir) {
  std::vector<uint8_t> veri(4096, 1);
  pb::TDiskYazici y(h, 512);
  disk.YazmaHatasi = 1;
  disk.KisaYazim = true;
  EXPECT_EQ(Hata([&] { y.Yaz(3 * int64_t{kMiB}, veri.data(), 4096); }),
            "Belleğe yazılamadı (konum 3 MB): hata 112");
  disk.YazmaHatasi = 3;
  EXPECT_EQ(Hata([&] { y.Sifirla(0, 10 * int64_t{kMiB}); }), "Belleğe yazılamadı: hata 112");
}

TEST_F(Yazici, KonumHatasiSistemHatasidir) {
  std::vector<uint8_t> veri(512, 1);
  pb::TDiskYazici y(h, 512);
  disk.KonumHatasi = true;
  try {
    y.Yaz(0, veri.data(), 512);
    FAIL();
  } catch (const pb::ESistemHatasi& e) {
    EXPECT_EQ(e.Kod, 1117u);
    EXPECT_STREQ(e.what(), "Sistem hatası (kod 1117): hata 1117");
  }
  EXPECT_THROW(y.Sifirla(0, 512), pb::ESistemHatasi);
}

TEST_F(Yazici, SifirlaTekKonumdanDortMebibaytlikParcalarla) {
  pb::TDiskYazici y(h, 512);
  disk.Olaylar.clear();
  y.Sifirla(2 * int64_t{kMiB}, 10 * int64_t{kMiB});
  EXPECT_EQ(disk.Olaylar,
            (std::vector<std::string>{"konum 2097152", "yaz 2097152 4194304", "yaz 6291456 4194304",
                                      "yaz 10485760 2097152"}));
  disk.Olaylar.clear();
  // Nothing to zero: the position is still set, no write follows.
  y.Sifirla(512, 0);
  EXPECT_EQ(disk.Olaylar, (std::vector<std::string>{"konum 512"}));
}

TEST_F(Yazici, SifirlaTamponuGercektenSifirlar) {
  std::vector<uint8_t> veri(4 * kMiB, 0xFF);
  pb::TDiskYazici y(h, 512);
  y.Yaz(0, veri.data(), 4 * kMiB);
  EXPECT_FALSE(disk.Icerik.empty());
  y.Sifirla(0, 4 * kMiB);
  EXPECT_TRUE(disk.Icerik.empty());
}

TEST_F(Yazici, TamponAyrilamazsaSistemHatasi) {
  disk.SayfaAyrilamaz = true;
  try {
    pb::TDiskYazici y(h, 512);
    FAIL();
  } catch (const pb::ESistemHatasi& e) {
    EXPECT_EQ(e.Kod, 8u);
  }
}

TEST_F(Yazici, YokEdilmekDiskTutamaciniKapatmaz) {
  { pb::TDiskYazici y(h, 512); }
  EXPECT_EQ(disk.Olaylar, (std::vector<std::string>{"tampon-ayir", "tampon-birak"}));
  EXPECT_EQ(disk.AcikSayisi(), 1);
  std::vector<uint8_t> veri(512, 1);
  pb::TDiskYazici y(h, 512);
  EXPECT_NO_THROW(y.Yaz(0, veri.data(), 512));
}

}  // namespace
