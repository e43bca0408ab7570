// The answers of the Windows storage requests, built by hand byte by byte as the requests lay
// them out, decoded by the same functions the Windows disk layer calls. A wrong offset in the
// decoder fails here, on any machine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/disk_yanit.h"

namespace pb {
namespace {

// A little-endian buffer written field by field.
struct Tampon {
  std::vector<uint8_t> b;
  explicit Tampon(size_t n = 0) : b(n, 0) {}
  Tampon& Koy32(size_t o, uint32_t d) {
    for (int i = 0; i < 4; ++i) b[o + i] = static_cast<uint8_t>(d >> (8 * i));
    return *this;
  }
  Tampon& Koy64(size_t o, uint64_t d) {
    for (int i = 0; i < 8; ++i) b[o + i] = static_cast<uint8_t>(d >> (8 * i));
    return *this;
  }
  Tampon& Metin(size_t o, const std::string& s) {
    std::memcpy(b.data() + o, s.data(), s.size());
    return *this;
  }
};

TEST(DiskYaniti, Geometri) {
  // Cylinders 0x1111, media type 12 (fixed), 255 tracks, 63 sectors, 4096 bytes per sector,
  // then the size: every field distinct, so that a shifted read picks up a wrong one.
  Tampon t(32);
  t.Koy64(0, 0x1111).Koy32(8, 12).Koy32(12, 255).Koy32(16, 63).Koy32(20, 4096);
  t.Koy64(24, 64023257088);
  struct {
    size_t n;
    bool tamam;
  } durumlar[] = {{32, true}, {31, false}, {24, false}, {0, false}};
  for (const auto& d : durumlar) {
    DiskGeometrisi g{};
    EXPECT_EQ(GeometriCoz(t.b.data(), d.n, g), d.tamam) << d.n;
    if (!d.tamam) continue;
    EXPECT_EQ(g.KesimBoyu, 4096u);
    EXPECT_EQ(g.Boyut, 64023257088);
  }
}

TEST(DiskYaniti, AygitNumarasi) {
  Tampon t(12);
  t.Koy32(0, 7).Koy32(4, 3).Koy32(8, 2);
  AygitNumarasi no{};
  ASSERT_TRUE(AygitNumarasiCoz(t.b.data(), 12, no));
  EXPECT_EQ(no.AygitTuru, 7u);
  EXPECT_EQ(no.Numara, 3u);
  EXPECT_EQ(no.Bolum, 2u);
  EXPECT_FALSE(AygitNumarasiCoz(t.b.data(), 11, no));
}

// A volume's extents: one per disk it spans, 24 bytes each after an 8-byte head.
TEST(DiskYaniti, BirimKapsamlari) {
  auto kapsamlar = [](std::vector<uint32_t> diskler, uint32_t sayi) {
    Tampon t(8 + 24 * diskler.size());
    t.Koy32(0, sayi).Koy32(4, 0xDEADBEEF);  // the alignment gap holds nothing meaningful
    for (size_t i = 0; i < diskler.size(); ++i) {
      t.Koy32(8 + 24 * i, diskler[i]).Koy32(8 + 24 * i + 4, 0xDEADBEEF);
      t.Koy64(8 + 24 * i + 8, 1048576 * (i + 1)).Koy64(8 + 24 * i + 16, 999);
    }
    return t.b;
  };
  std::vector<uint8_t> kesik = kapsamlar({3}, 1);
  kesik.pop_back();
  struct {
    const char* ad;
    std::vector<uint8_t> b;
    bool tamam;
    std::vector<int> diskler;
  } durumlar[] = {
      {"one extent", kapsamlar({4}, 1), true, {4}},
      {"spans two disks", kapsamlar({1, 5}, 2), true, {1, 5}},
      {"two extents on one disk", kapsamlar({2, 2}, 2), true, {2}},
      {"count beyond the bytes returned", kapsamlar({3}, 2), false, {}},
      {"no extent", kapsamlar({}, 0), false, {}},
      {"head cut off", std::vector<uint8_t>(4, 1), false, {}},
      {"extent cut off", kesik, false, {}},
  };
  for (const auto& d : durumlar) {
    std::vector<int> diskler{99};
    EXPECT_EQ(BirimKapsamlariCoz(d.b.data(), d.b.size(), diskler), d.tamam) << d.ad;
    if (d.tamam) EXPECT_EQ(diskler, d.diskler) << d.ad;
  }
}

// The standard device descriptor: bus type and the two text offsets, and the texts behind them.
TEST(DiskYaniti, AygitTanimi) {
  Tampon t(1024);
  t.Koy32(0, 1).Koy32(4, 80);
  t.b[8] = 0;         // device type
  t.b[10] = 1;        // removable
  t.Koy32(12, 40)     // vendor
      .Koy32(16, 60)  // product
      .Koy32(20, 0)   // revision
      .Koy32(24, 0)   // serial
      .Koy32(28, 7);  // USB
  t.Metin(40, "  Ornek ").Metin(60, "Bellek 3.0");
  AygitTanimlayici a{};
  ASSERT_TRUE(AygitTanimiCoz(t.b.data(), t.b.size(), a));
  EXPECT_EQ(a.VeriYolu, 7u);
  EXPECT_EQ(a.Cikarilabilir, 1);
  EXPECT_EQ(TanimMetniHam(t.b.data(), t.b.size(), a.SaticiOfseti), "  Ornek ");
  EXPECT_EQ(TanimMetniHam(t.b.data(), t.b.size(), a.UrunOfseti), "Bellek 3.0");
  EXPECT_FALSE(AygitTanimiCoz(t.b.data(), 35, a));

  struct {
    uint32_t ofset;
    std::string metin;
  } metinler[] = {
      {0, ""},             // no text
      {1024, ""},          // outside the buffer
      {5000, ""},          // far outside
      {60, "Bellek 3.0"},  // up to the zero byte
      {1020, "sonu"},      // up to the end of the buffer, without a zero byte
  };
  t.Metin(1020, "sonu");
  for (const auto& m : metinler)
    EXPECT_EQ(TanimMetniHam(t.b.data(), t.b.size(), m.ofset), m.metin) << m.ofset;
}

}  // namespace
}  // namespace pb
