// The disk list, the size texts, the system disk, the volumes of a disk, the volume lock and the
// wait for the new volume, against the fake disk area.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "sahte_disk.h"
#include "u_pb_disk.h"
#include "u_pb_hata.h"

using pbtest::SahteBirim;
using pbtest::SahteDisk;
using pbtest::SahteSurucu;
using pbtest::SahteYerel;

namespace {

std::string HataMetni(const std::function<void()>& f) {
  try {
    f();
  } catch (const pb::EHata& e) {
    return e.what();
  }
  return "(hata yok)";
}

int Say(const std::vector<std::string>& olaylar, const std::string& baslangic) {
  return static_cast<int>(std::count_if(olaylar.begin(), olaylar.end(), [&](const std::string& o) {
    return o.rfind(baslangic, 0) == 0;
  }));
}

TEST(BoyutMetni, TablodakiMetinler) {
  SahteYerel yerel(",");
  struct {
    int64_t bayt;
    const char* metin;
  } const durumlar[] = {
      {0, "0 MB"},
      {499999, "0 MB"},
      {500000, "1 MB"},
      {950000000, "950 MB"},
      {999999999, "1000 MB"},
      {1000000000, "1 GB"},
      {1049999999, "1 GB"},
      {1050000000, "1,1 GB"},
      {8004304896, "8 GB"},
      {15500000000, "15,5 GB"},
      {15960000000, "16 GB"},
      {2199023255552, "2199 GB"},
  };
  for (const auto& d : durumlar) EXPECT_EQ(pb::BoyutMetni(d.bayt), d.metin) << d.bayt;
}

TEST(BoyutMetni, OndalikAyiraciYereldenGelir) {
  SahteYerel yerel(".");
  EXPECT_EQ(pb::BoyutMetni(15500000000), "15.5 GB");
}

TEST(Gorunen, AdIkiBoslukUzunTireIkiBoslukBoyut) {
  SahteYerel yerel(",");
  pb::TBellekDisk d{3, "USB bellek", 8004304896};
  EXPECT_EQ(d.Gorunen(), "USB bellek  \xE2\x80\x94  8 GB");
}

// A descriptor buffer with the given bus and texts at the given offsets.
std::vector<uint8_t> Tanim(uint32_t saticiOfseti, uint32_t urunOfseti, const std::string& satici,
                           const std::string& urun) {
  std::vector<uint8_t> t(1024, 0);
  pb::AygitTanimlayici b{};
  b.VeriYolu = pb::kVeriYoluUsb;
  b.SaticiOfseti = saticiOfseti;
  b.UrunOfseti = urunOfseti;
  std::memcpy(t.data(), &b, sizeof b);
  if (saticiOfseti && saticiOfseti < 1024)
    std::memcpy(t.data() + saticiOfseti, satici.data(),
                std::min<size_t>(satici.size(), 1024 - saticiOfseti));
  if (urunOfseti && urunOfseti < 1024)
    std::memcpy(t.data() + urunOfseti, urun.data(),
                std::min<size_t>(urun.size(), 1024 - urunOfseti));
  return t;
}

TEST(BellekleriListele, AdlarVeAyiklananSurucular) {
  SahteDisk disk;
  SahteYerel yerel(",");
  disk.SistemNumarasi = 0;
  // The system disk on a USB bus is left out whatever its bus.
  disk.Suruculer[0] = SahteSurucu{};
  disk.Suruculer[1] = SahteSurucu{};
  disk.Suruculer[1].Satici = "  Kingston";
  disk.Suruculer[1].Urun = "DataTraveler 3.0 \x01";
  // Vendor and product offsets both 0.
  disk.Suruculer[2] = SahteSurucu{};
  // Empty vendor, a product: no leading space.
  disk.Suruculer[3] = SahteSurucu{};
  disk.Suruculer[3].Urun = "Ultra Fit";
  // SATA, NVMe: not sticks.
  disk.Suruculer[4] = SahteSurucu{};
  disk.Suruculer[4].VeriYolu = 11;
  // Card reader without a card: length fails, or is 0.
  disk.Suruculer[5] = SahteSurucu{};
  disk.Suruculer[5].VeriYolu = pb::kVeriYoluSd;
  disk.Suruculer[5].UzunlukVar = false;
  disk.Suruculer[6] = SahteSurucu{};
  disk.Suruculer[6].VeriYolu = pb::kVeriYoluMmc;
  disk.Suruculer[6].Uzunluk = 0;
  // Descriptor request fails; drive cannot be opened.
  disk.Suruculer[7] = SahteSurucu{};
  disk.Suruculer[7].TanimVar = false;
  disk.Suruculer[8] = SahteSurucu{};
  disk.Suruculer[8].Acilir = false;
  // Offsets outside the buffer and a text that runs to its very end without a zero byte.
  disk.Suruculer[9] = SahteSurucu{};
  disk.Suruculer[9].HamTanim = Tanim(1024, 1020, "", "ABCD");
  disk.Suruculer[10] = SahteSurucu{};
  disk.Suruculer[10].HamTanim = Tanim(5000, 0, "", "");
  // A Turkish product text in the ANSI code page: "Çiçek Ş" in Windows-1254.
  disk.Suruculer[11] = SahteSurucu{};
  disk.Suruculer[11].VeriYolu = pb::kVeriYoluSd;
  disk.Suruculer[11].Urun =
      "\xC7i\xE7"
      "ek \xDE";
  disk.Suruculer[11].Uzunluk = 15500000000;
  // 31 is still examined, 32 never.
  disk.Suruculer[31] = SahteSurucu{};
  disk.Suruculer[31].Urun = "Son";
  disk.Suruculer[32] = SahteSurucu{};
  disk.Suruculer[32].Urun = "Fazla";

  std::vector<pb::TBellekDisk> liste = pb::BellekleriListele();
  std::vector<std::string> gorunen;
  for (const auto& d : liste) gorunen.push_back(std::to_string(d.Numara) + " " + d.Gorunen());
  const std::string tire = "  \xE2\x80\x94  ";
  EXPECT_EQ(gorunen, (std::vector<std::string>{
                         "1 Kingston DataTraveler 3.0" + tire + "8 GB",
                         "2 USB bellek" + tire + "8 GB",
                         "3 Ultra Fit" + tire + "8 GB",
                         "9 ABCD" + tire + "8 GB",
                         "10 USB bellek" + tire + "8 GB",
                         "11 \xC3\x87i\xC3\xA7"
                         "ek \xC5\x9E" +
                             tire + "15,5 GB",
                         "31 Son" + tire + "8 GB",
                     }));
  EXPECT_EQ(liste[0].Boyut, 8004304896);
  // The system disk is never opened; the SATA disk is not asked for its length.
  EXPECT_EQ(Say(disk.Olaylar, "ac 0 "), 0);
  EXPECT_EQ(Say(disk.Olaylar, "uzunluk 4"), 0);
  EXPECT_EQ(Say(disk.Olaylar, "ac 32 "), 0);
  EXPECT_EQ(disk.AcikSayisi(), 0);
}

TEST(BellekleriListele, SistemDiskiBilinmeyinceHerSurucuBakilir) {
  SahteDisk disk;
  disk.SistemYolu.clear();
  disk.Suruculer[0] = SahteSurucu{};
  EXPECT_EQ(pb::SistemDiskNumarasi(), -1);
  ASSERT_EQ(pb::BellekleriListele().size(), 1u);
}

TEST(SistemDiskNumarasi, AygitNumarasiYaDaEksiBir) {
  SahteDisk disk;
  disk.SistemNumarasi = 4;
  EXPECT_EQ(pb::SistemDiskNumarasi(), 4);
  disk.SistemAcilir = false;
  EXPECT_EQ(pb::SistemDiskNumarasi(), -1);
  EXPECT_EQ(disk.AcikSayisi(), 0);
}

TEST(DiskBirimleri, NumaraVeBolumeGoreSistemSirasinda) {
  SahteDisk disk;
  disk.BirimListesi = {
      {"V1/", 2, 2}, {"V2/", 1, 1}, {"V3/", 2, 1}, {"V4/", 2, 3}, {"V5/", 2, 1},
  };
  disk.BirimListesi[3].Acilir = false;  // cannot be opened: skipped
  EXPECT_EQ(pb::DiskBirimleri(2, -1), (std::vector<std::string>{"V1/", "V3/", "V5/"}));
  EXPECT_EQ(pb::DiskBirimleri(2, 1), (std::vector<std::string>{"V3/", "V5/"}));
  EXPECT_TRUE(pb::DiskBirimleri(7, -1).empty());
  EXPECT_EQ(disk.AcikSayisi(), 0);
}

TEST(BirimiKilitle, BesinciDenemedeKilitlenirVeAyrilir) {
  SahteDisk disk;
  disk.BirimListesi = {{"V1/", 1, 1}};
  disk.BirimListesi[0].KilitDenemesi = 5;
  pb::DiskTutamaci h = pb::BirimiKilitle("V1/");
  ASSERT_NE(h, pb::kGecersizTutamac);
  // Four waits of 500 ms: about two seconds.
  EXPECT_EQ(disk.Beklemeler, std::vector<uint32_t>(4, 500));
  EXPECT_EQ(Say(disk.Olaylar, "kilitle"), 5);
  EXPECT_EQ(disk.Olaylar.back(), "ayir V1/");
  EXPECT_EQ(disk.AcikSayisi(), 1);  // the caller unlocks and closes it
  disk.Kapat(h);
}

TEST(BirimiKilitle, YirmiDenemedenSonraKapatirVeHataVerir) {
  SahteDisk disk;
  disk.BirimListesi = {{"V1/", 1, 1}};
  disk.BirimListesi[0].KilitDenemesi = 0;
  EXPECT_EQ(HataMetni([] { pb::BirimiKilitle("V1/"); }),
            "Razada kullanımda: açık dosya ya da pencereleri kapatıp yeniden deneyin.");
  EXPECT_EQ(Say(disk.Olaylar, "kilitle"), 20);
  EXPECT_EQ(disk.Beklemeler, std::vector<uint32_t>(19, 500));
  EXPECT_EQ(Say(disk.Olaylar, "ayir"), 0);
  EXPECT_EQ(disk.AcikSayisi(), 0);
}

TEST(BirimiKilitle, AcilamayanBirim) {
  SahteDisk disk;
  disk.BirimListesi = {{"V1/", 1, 1}};
  disk.BirimListesi[0].YazmaIcinAcilir = false;
  EXPECT_EQ(HataMetni([] { pb::BirimiKilitle("V1/"); }),
            "Bellekteki birim açılamadı (başka bir program kullanıyor olabilir).");
  EXPECT_TRUE(disk.Beklemeler.empty());
}

TEST(YeniBirimiBekle, KucukHarfliFat32KabulEdilir) {
  SahteDisk disk;
  disk.BirimListesi = {{"V9/", 3, 2}, {"V1/", 3, 1}};
  disk.BirimListesi[1].DosyaSistemleri = {"", "RAW", "fat32"};
  disk.BirimListesi[1].SeriNolari = {7, 7, 0xC0FFEE};
  EXPECT_EQ(pb::YeniBirimiBekle(3, 0xC0FFEE), "V1/");
  // The first check runs without waiting; each unsuccessful one is followed by 500 ms.
  EXPECT_EQ(disk.Beklemeler, std::vector<uint32_t>(2, 500));
  EXPECT_EQ(disk.AcikSayisi(), 0);
}

TEST(YeniBirimiBekle, YalnizcaIlkBirimeBakilir) {
  SahteDisk disk;
  disk.BirimListesi = {{"V1/", 3, 1}, {"V2/", 3, 1}};
  disk.BirimListesi[0].DosyaSistemleri = {"NTFS"};
  disk.BirimListesi[1].DosyaSistemleri = {"FAT32"};
  EXPECT_EQ(HataMetni([] { pb::YeniBirimiBekle(3, 0); }),
            "Razada biçimlendirildi ama sistem birimi bağlamadı. Belleği çıkarıp takın ve "
            "yeniden deneyin.");
  // Sixty checks, each followed by its sleep: thirty seconds in all.
  EXPECT_EQ(disk.Beklemeler, std::vector<uint32_t>(60, 500));
  EXPECT_EQ(Say(disk.Olaylar, "dosyasistemi V1/"), 60);
  EXPECT_EQ(Say(disk.Olaylar, "dosyasistemi V2/"), 0);
}

// A FAT32 volume that is not the one just written (the system still shows the old volume, or
// another formatter's) is waited past until the serial number is the new one's.
TEST(YeniBirimiBekle, SeriNumarasiYeniBiriminki) {
  SahteDisk disk;
  disk.BirimListesi = {{"V1/", 3, 1}};
  disk.BirimListesi[0].DosyaSistemleri = {"FAT32"};
  disk.BirimListesi[0].SeriNolari = {0x1111, 0x1111, 0x1111, 0x2222};
  EXPECT_EQ(pb::YeniBirimiBekle(3, 0x2222), "V1/");
  EXPECT_EQ(disk.Beklemeler, std::vector<uint32_t>(3, 500));
  disk.BirimListesi[0].SeriNolari = {0x1111};
  EXPECT_EQ(HataMetni([] { pb::YeniBirimiBekle(3, 0x2222); }),
            "Razada biçimlendirildi ama sistem birimi bağlamadı. Belleği çıkarıp takın ve "
            "yeniden deneyin.");
}

}  // namespace
