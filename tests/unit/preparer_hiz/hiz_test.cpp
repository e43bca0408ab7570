// The speed and time left of the transfers: computed from a stage's first report on, over its
// band of the percentages, shown only inside the download, copy and image read-back bands.
#include <gtest/gtest.h>

#include <vector>

#include "sahte_disk.h"
#include "u_pb_hiz.h"

namespace {

using pb::TIsAsama;

struct Rapor {
  TIsAsama Asama;
  int Yuzde;
  double Saniye;
  const char* Beklenen;
};

struct Durum {
  const char* Ad;
  int64_t Boyut;
  std::vector<Rapor> Raporlar;
};

// 350 MB image: one percent of the copy band (35 points) is 10 MB; of the read-back band (13
// points) about 26.9 MB; of the download band (45 points) about 7.8 MB.
const Durum kDurumlar[] = {
    {"kopya",
     350000000,
     {{pb::iaYazma, 50, 0.0, ""},
      {pb::iaYazma, 51, 0.4, ""},  // under half a second: no figure yet
      {pb::iaYazma, 52, 1.0, "20,0 MB/sn  ·  kalan süre 0:17"},
      {pb::iaYazma, 85, 17.5, "20,0 MB/sn  ·  kalan süre 0:00"}}},
    {"dogrulama, sonra acilis dosyalari",
     350000000,
     {{pb::iaDogrulama, 86, 10.0, ""},
      {pb::iaDogrulama, 90, 12.0, "53,8 MB/sn  ·  kalan süre 0:04"},
      {pb::iaDogrulama, 99, 13.0, ""},  // the boot files: outside the image's band
      {pb::iaDogrulama, 100, 13.1, ""}}},
    {"indirme, saat basa donerse hiz yok",
     4500000000,
     {{pb::iaIndirme, 0, 100.0, ""},
      {pb::iaIndirme, 9, 400.0, "3,0 MB/sn  ·  kalan süre 20:00"},
      {pb::iaIndirme, 10, 50.0, ""}}},
    {"saatler",
     45000000000,
     {{pb::iaIndirme, 0, 0.0, ""},
      {pb::iaIndirme, 1, 1000.0, "1,0 MB/sn  ·  kalan süre 12:13:20"}}},
    {"asama degisince bastan",
     350000000,
     {{pb::iaYazma, 50, 0.0, ""},
      {pb::iaYazma, 60, 4.0, "25,0 MB/sn  ·  kalan süre 0:10"},
      {pb::iaDogrulama, 85, 6.0, ""},
      {pb::iaDogrulama, 86, 6.4, ""},
      {pb::iaDogrulama, 88, 7.0, "80,8 MB/sn  ·  kalan süre 0:03"}}},
    {"hazirlik ve bicim bant disi",
     350000000,
     {{pb::iaHazirlik, 5, 0.0, ""}, {pb::iaHazirlik, 10, 9.0, ""}, {pb::iaBicim, 48, 10.0, ""}}},
    {"boyutu bilinmeyen", 0, {{pb::iaYazma, 50, 0.0, ""}, {pb::iaYazma, 70, 5.0, ""}}},
};

TEST(AktarimHizi, RaporDizileri) {
  pbtest::SahteYerel yerel(",");
  for (const Durum& d : kDurumlar) {
    pb::TAktarimHizi hiz;
    hiz.Baslat(d.Boyut);
    for (const Rapor& r : d.Raporlar)
      EXPECT_EQ(hiz.Bildir(r.Asama, r.Yuzde, r.Saniye), r.Beklenen)
          << d.Ad << " @ " << r.Yuzde << "% " << r.Saniye << " s";
  }
}

TEST(AktarimHizi, YeniIsBastanBaslar) {
  pbtest::SahteYerel yerel(".");
  pb::TAktarimHizi hiz;
  hiz.Baslat(350000000);
  hiz.Bildir(pb::iaYazma, 50, 0.0);
  EXPECT_EQ(hiz.Bildir(pb::iaYazma, 60, 4.0), "25.0 MB/sn  ·  kalan süre 0:10");
  hiz.Baslat(350000000);  // the next job: its first report starts the clock again
  EXPECT_EQ(hiz.Bildir(pb::iaYazma, 61, 100.0), "");
  EXPECT_EQ(hiz.Bildir(pb::iaYazma, 62, 101.0), "10.0 MB/sn  ·  kalan süre 0:23");
}

}  // namespace
