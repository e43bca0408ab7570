// The FAT32 layout, the volume label, and the formatter's order, refusals and clean-up against
// the fake disk area.
#include <gtest/gtest.h>

#include <algorithm>

#include "boyutlar.h"
#include "sahte_disk.h"
#include "u_pb_disk.h"
#include "u_pb_fat32.h"
#include "u_pb_hata.h"

using pbtest::SahteBirim;
using pbtest::SahteDisk;
using pbtest::SahteSurucu;

namespace {

constexpr int64_t kMiB = 1048576;

TEST(Fat32Duzeni, BoyutTablosu) {
  for (const pbtest::Boyut& d : pbtest::kBoyutlar) {
    if (d.P == 0) continue;
    SCOPED_TRACE(d.ad);
    int64_t P = pb::BolumKesimSayisi(d.L, d.ss);
    EXPECT_EQ(P, d.P);
    pb::TFat32Duzeni z = pb::Fat32Duzeni(P, d.ss);
    EXPECT_TRUE(z.Uygun);
    EXPECT_EQ(z.KumeBoyu, d.cb);
    EXPECT_EQ(z.KumeKesimi, d.cb / d.ss);
    EXPECT_EQ(z.FatKesimi, d.F);
    EXPECT_EQ(z.KumeSayisi, d.C);
  }
}

// At every size in 1 MiB steps the FATs hold C + 2 entries; where the plain formula already
// does, F and C are exactly the formula's.
TEST(Fat32Duzeni, HerBoyuttaFatYeterVeFormulBozulmaz) {
  for (uint32_t ss : {512u, 4096u}) {
    int eksikler = 0;
    for (int64_t mib = 1908; mib <= 80 * 1024; ++mib) {
      int64_t P = (mib - 1) * (kMiB / ss);
      pb::TFat32Duzeni z = pb::Fat32Duzeni(P, ss);
      ASSERT_TRUE(z.Uygun) << mib;
      int64_t spc = z.KumeKesimi, X = spc * (ss / 4);
      int64_t F = (P + X - 31) / (X + 2), C = (P - 2 * F - 32) / spc;
      ASSERT_GE(z.FatKesimi * (ss / 4), z.KumeSayisi + 2) << mib;
      ASSERT_EQ(z.KumeSayisi, (P - 2 * z.FatKesimi - 32) / spc) << mib;
      if (F * (ss / 4) >= C + 2) {
        ASSERT_EQ(z.FatKesimi, F) << mib;
      } else {
        ASSERT_EQ(z.FatKesimi, F + 1) << mib;
        ++eksikler;
      }
    }
    // About one size in 120 with 512-byte sectors.
    if (ss == 512) EXPECT_GT(eksikler, 300);
  }
}

TEST(Fat32Duzeni, KullanilamayanBoyutlar) {
  EXPECT_FALSE(pb::Fat32Duzeni(0, 512).Uygun);
  EXPECT_FALSE(pb::Fat32Duzeni(-2048, 512).Uygun);
  // 65,524 clusters of 4096 bytes and a little: too few clusters for FAT32.
  EXPECT_FALSE(pb::Fat32Duzeni(500000, 512).Uygun);
  EXPECT_TRUE(pb::Fat32Duzeni(600000, 512).Uygun);
  EXPECT_FALSE(pb::Fat32Duzeni(31264768, 1000).Uygun);
  // More sectors than the 32-bit total of the boot sector can hold.
  EXPECT_FALSE(pb::Fat32Duzeni(int64_t{1} << 33, 512).Uygun);
  EXPECT_EQ(pb::BolumKesimSayisi(500000, 512), 0);
}

TEST(EtiketBaytlari, DoldurmaKesmeBuyukHarf) {
  EXPECT_EQ(pb::EtiketBaytlari("PELORA"), "PELORA     ");
  EXPECT_EQ(pb::EtiketBaytlari("pelora"), "PELORA     ");
  EXPECT_EQ(pb::EtiketBaytlari("cok uzun bir etiket"), "COK UZUN BI");
  EXPECT_EQ(pb::EtiketBaytlari(""), "           ");
  // Only a-z is upper-cased; Turkish letters go to the ANSI code page as they are, one byte each,
  // and count as one character when the label is cut.
  EXPECT_EQ(pb::EtiketBaytlari("\xC5\x9F"
                               "en\xC4\xB1"
                               "k\xC3\xA7"
                               "ocuklar"),
            "\xFE"
            "EN\xFD"
            "K\xE7"
            "OCUKL");
}

// ---- the formatter against the fake -----------------------------------------------------------

class Bicim : public ::testing::Test {
 public:
  void SetUp() override {
    disk.SistemNumarasi = 0;
    disk.Suruculer[0] = SahteSurucu{};
    SahteSurucu s;
    s.Uzunluk = 2000000000;
    disk.Suruculer[2] = s;
    disk.BirimListesi = {{"V1/", 2, 1}, {"S/", 0, 1}, {"V2/", 2, 2}};
    disk.BirimListesi[0].DosyaSistemleri = {"", "FAT32"};
    stick = {2, "USB bellek", 2000000000};
  }

  std::string Calistir() {
    try {
      sonuc = pb::BellegiBicimlendir(stick, "PELORA", [this](const std::string& adim) {
        disk.Olaylar.push_back("adim " + adim);
      });
      return "";
    } catch (const pb::EHata& e) {
      return e.what();
    }
  }

  // The events that show the order of locks, opens, closes and steps.
  std::vector<std::string> Sira() const {
    std::vector<std::string> s;
    for (const std::string& o : disk.Olaylar)
      if (o.rfind("konum", 0) != 0 && o.rfind("yaz ", 0) != 0 && o.rfind("uzunluk", 0) != 0)
        s.push_back(o);
    return s;
  }

  SahteDisk disk;
  pb::TBellekDisk stick;
  std::string sonuc;
};

TEST_F(Bicim, BasariliSira) {
  EXPECT_EQ(Calistir(), "");
  EXPECT_EQ(sonuc, "V1/");
  EXPECT_EQ(Sira(), (std::vector<std::string>{
                        "adim Razada ayrılıyor…",
                        "ac V1/",
                        "kilitle V1/",
                        "ayir V1/",
                        "ac V2/",
                        "kilitle V2/",
                        "ayir V2/",
                        "sahiplen 2",
                        "ac 2 yaz",
                        "tampon-ayir",
                        "adim Eski bölüm tablosu siliniyor…",
                        "adim FAT32 biçimlendiriliyor…",
                        "tampon-birak",
                        "bosalt 2",
                        "yenile 2",
                        "kapat 2",
                        "kilidiac V1/",
                        "kapat V1/",
                        "kilidiac V2/",
                        "kapat V2/",
                        "adim Razada yeniden tanınıyor…",
                        "dosyasistemi V1/",
                        "dosyasistemi V1/",
                        "birak 2",
                    }));
  EXPECT_EQ(disk.Beklemeler, std::vector<uint32_t>(1, 500));
  EXPECT_EQ(disk.AcikSayisi(), 0);

  // Writes, in order: first MiB, last whole MiB, reserved sectors, boot/FSInfo and their copies,
  // both FATs (less than one buffer here), their first sectors, the root cluster, the label
  // entry, and the MBR last.
  const int64_t S = kMiB, F = 3805, kok = S + (32 + 2 * F) * 512;
  std::vector<std::pair<int64_t, uint32_t>> yazimlar;
  for (const auto& y : disk.Yazimlar) yazimlar.push_back({y.Ofset, y.Boy});
  EXPECT_EQ(yazimlar, (std::vector<std::pair<int64_t, uint32_t>>{
                          {0, 1048576},
                          {1906 * kMiB, 1048576},
                          {S, 16384},
                          {S, 512},
                          {S + 512, 512},
                          {S + 6 * 512, 512},
                          {S + 7 * 512, 512},
                          {S + 32 * 512, 2 * F * 512},
                          {S + 32 * 512, 512},
                          {S + (32 + F) * 512, 512},
                          {kok, 4096},
                          {kok, 512},
                          {0, 512},
                      }));

  // The MBR: disk signature from the tick count, one active FAT32 LBA entry.
  std::vector<uint8_t> mbr = disk.Oku(0, 512);
  EXPECT_EQ(pb::fat32::Oku32(&mbr[440]), 0x12345678u ^ 0x504C5241u);
  EXPECT_EQ(std::vector<uint8_t>(mbr.begin() + 446, mbr.begin() + 454),
            (std::vector<uint8_t>{0x80, 0xFE, 0xFF, 0xFF, 0x0C, 0xFE, 0xFF, 0xFF}));
  EXPECT_EQ(pb::fat32::Oku32(&mbr[454]), 2048u);
  EXPECT_EQ(pb::fat32::Oku32(&mbr[458]), 3903488u);
  // FSInfo: C - 1 free clusters, next free 3.
  std::vector<uint8_t> fsi = disk.Oku(S + 512, 512);
  EXPECT_EQ(pb::fat32::Oku32(&fsi[488]), 486979u);
  EXPECT_EQ(pb::fat32::Oku32(&fsi[492]), 3u);
}

TEST_F(Bicim, YazmaHatasindaTemizlikSirasi) {
  disk.YazmaHatasi = 5;  // the first FSInfo sector
  EXPECT_EQ(Calistir(), "Belleğe yazılamadı (konum 1 MB): hata 1117");
  std::vector<std::string> s = Sira();
  std::vector<std::string> son(s.end() - 7, s.end());
  // Writer, then the disk handle without a flush, then every volume in order, then the claim.
  EXPECT_EQ(son, (std::vector<std::string>{"tampon-birak", "kapat 2", "kilidiac V1/", "kapat V1/",
                                           "kilidiac V2/", "kapat V2/", "birak 2"}));
  EXPECT_EQ(std::count(s.begin(), s.end(), "bosalt 2"), 0);
  EXPECT_EQ(disk.AcikSayisi(), 0);
  // No MBR was written.
  EXPECT_NE(disk.Yazimlar.back().Ofset, 0);
}

TEST_F(Bicim, IkinciBirimKilitlenemezse) {
  disk.BirimListesi[2].KilitDenemesi = 0;
  EXPECT_EQ(Calistir(), "Razada kullanımda: açık dosya ya da pencereleri kapatıp yeniden deneyin.");
  std::vector<std::string> s = Sira();
  std::vector<std::string> son(s.end() - 3, s.end());
  EXPECT_EQ(son, (std::vector<std::string>{"kapat V2/", "kilidiac V1/", "kapat V1/"}));
  EXPECT_FALSE(disk.YazildiMi());
  EXPECT_EQ(std::count(s.begin(), s.end(), "ac 2 yaz"), 0);
  EXPECT_EQ(disk.AcikSayisi(), 0);
}

TEST_F(Bicim, BosaltmaHatasiBildirilir) {
  disk.BosaltmaHatasi = true;
  EXPECT_EQ(Calistir(), "Sistem hatası (kod 1117): hata 1117");
  std::vector<std::string> s = Sira();
  EXPECT_EQ(std::vector<std::string>(s.end() - 6, s.end()),
            (std::vector<std::string>{"kapat 2", "kilidiac V1/", "kapat V1/", "kilidiac V2/",
                                      "kapat V2/", "birak 2"}));
  EXPECT_EQ(std::count(s.begin(), s.end(), "yenile 2"), 0);
}

// Refusals that leave the stick untouched: nothing written, every handle closed.
TEST_F(Bicim, YazmadanOnceReddedilenler) {
  struct {
    const char* ad;
    std::function<void(Bicim&)> hazirla;
    const char* metin;
  } const durumlar[] = {
      {"cok_kucuk", [](Bicim& b) { b.stick.Boyut = 1999999999; },
       "Razada çok küçük; 4 GB ya da daha büyük bir bellek kullanın."},
      {"sistem_diski", [](Bicim& b) { b.stick.Numara = 0; }, "Bu disk sistem diski; seçilemez."},
      {"yazma_icin_acilmaz", [](Bicim& b) { b.disk.Suruculer[2].YazmaIcinAcilir = false; },
       "Razada yazma için açılamadı (yönetici izni gerekir)."},
      {"geometri_yok", [](Bicim& b) { b.disk.Suruculer[2].GeometriVar = false; },
       "Sistem hatası (kod 1117): hata 1117"},
      {"kesim_1024", [](Bicim& b) { b.disk.Suruculer[2].KesimBoyu = 1024; },
       "Desteklenmeyen kesim boyu: 1024"},
      {"kesim_2048", [](Bicim& b) { b.disk.Suruculer[2].KesimBoyu = 2048; },
       "Desteklenmeyen kesim boyu: 2048"},
      // The list said 2 GB, the geometry says 200 MB: too few clusters.
      {"kume_sayisi", [](Bicim& b) { b.disk.Suruculer[2].GeometriBoyu = 200000000; },
       "Razada boyutu FAT32 için uygun değil."},
      {"sahiplenilemez", [](Bicim& b) { b.disk.SahiplikReddi = true; },
       "Razada kullanımda: açık dosya ya da pencereleri kapatıp yeniden deneyin."},
  };
  for (const auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    SetUp();
    disk.Olaylar.clear();
    disk.Yazimlar.clear();
    d.hazirla(*this);
    EXPECT_EQ(Calistir(), d.metin);
    EXPECT_FALSE(disk.YazildiMi());
    EXPECT_EQ(disk.AcikSayisi(), 0);
    std::vector<std::string> s = Sira();
    // Whatever was locked was unlocked again.
    EXPECT_EQ(std::count(s.begin(), s.end(), "kilitle V1/"),
              std::count(s.begin(), s.end(), "kilidiac V1/"));
  }
}

TEST(Fat32Yaz, UygunsuzBoyuttaHicbirSeyYazmaz) {
  SahteDisk disk;
  disk.Suruculer[1] = SahteSurucu{};
  pb::DiskTutamaci h = disk.FizikselDiskAc(1, true);
  {
    pb::TDiskYazici y(h, 512);
    EXPECT_THROW(pb::Fat32Yaz(y, kMiB, 100000, 512, "PELORA"), pb::EHata);
  }
  EXPECT_FALSE(disk.YazildiMi());
  disk.Kapat(h);
}

}  // namespace
