// The formatter through the real Linux disk layer on sparse image files: the layout of a prepared
// stick byte for byte, what it leaves alone, and how the layer names disks and volumes.
#include "goruntu.h"

#include <gtest/gtest.h>

#include "boyutlar.h"
#include "platform/disk_linux.h"
#include "test_skip.h"
#include "u_pb_disk.h"
#include "u_pb_fat32.h"
#include "u_pb_hata.h"

using pbtest::GeciciKlasor;
using pbtest::HepsiSifir;
using pbtest::Oku;

namespace {

constexpr int64_t kMiB = 1048576;

void Koy(std::vector<uint8_t>& v, size_t ofset, uint64_t deger, int boy) {
  for (int i = 0; i < boy; ++i) v[ofset + i] = static_cast<uint8_t>(deger >> (8 * i));
}

class GercekGoruntu : public ::testing::TestWithParam<pbtest::Boyut> {};

// Formats an image of L bytes with sectors of ss bytes after planting marks where the stick
// held data before; checks every structure and every mark.
TEST_P(GercekGoruntu, DuzenBaytBayt) {
  const pbtest::Boyut b = GetParam();
  const uint32_t ss = b.ss;
  GeciciKlasor klasor;
  const std::string img = klasor / "stick.img";
  ASSERT_TRUE(pbtest::SeyrekDosya(img, b.L));

  const int64_t S = kMiB, spc = b.cb / ss;
  const int64_t fat1 = S + 32 * ss, fat2 = fat1 + b.F * ss, kok = fat2 + b.F * ss;
  const int64_t sonMiB = (b.L / kMiB - 1) * kMiB;
  const std::vector<uint8_t> isaret(512, 0xEE);
  const int64_t eskiVeri = kok + b.cb + 4096;            // data area after the root cluster
  const int64_t kuyruk = (b.L / kMiB) * kMiB;            // after the last whole MiB
  ASSERT_TRUE(pbtest::Yaz(img, 4096, isaret));           // in the first MiB: wiped
  ASSERT_TRUE(pbtest::Yaz(img, sonMiB + 8192, isaret));  // in the last whole MiB: wiped
  ASSERT_TRUE(pbtest::Yaz(img, eskiVeri, isaret));
  ASSERT_TRUE(pbtest::Yaz(img, fat1 + 5 * ss, isaret));  // inside the first FAT: wiped
  if (kuyruk + 512 <= b.L) ASSERT_TRUE(pbtest::Yaz(img, kuyruk, isaret));

  std::string hata;
  int numara = pb::DiskKaydet(img, ss, hata);
  ASSERT_GE(numara, 0) << hata;
  pb::TBellekDisk disk;
  uint32_t veriYolu = 0;
  ASSERT_TRUE(pb::DiskiTani(numara, disk, veriYolu));
  EXPECT_EQ(disk.Boyut, b.L);
  EXPECT_EQ(veriYolu, pb::kVeriYoluDosya);
  std::vector<std::string> adimlar;
  std::string birim =
      pb::BellegiBicimlendir(disk, "PELORA", [&](const std::string& a) { adimlar.push_back(a); });
  EXPECT_EQ(birim, img + "#1/");
  EXPECT_EQ(adimlar,
            (std::vector<std::string>{"Razada ayrılıyor…", "Eski bölüm tablosu siliniyor…",
                                      "FAT32 biçimlendiriliyor…", "Razada yeniden tanınıyor…"}));

  // MBR.
  std::vector<uint8_t> mbr = Oku(img, 0, ss), beklenenMbr(ss, 0);
  const uint8_t girdi[8] = {0x80, 0xFE, 0xFF, 0xFF, 0x0C, 0xFE, 0xFF, 0xFF};
  std::copy(girdi, girdi + 8, beklenenMbr.begin() + 446);
  Koy(beklenenMbr, 454, S / ss, 4);
  Koy(beklenenMbr, 458, static_cast<uint64_t>(b.P), 4);
  beklenenMbr[510] = 0x55;
  beklenenMbr[511] = 0xAA;
  std::copy(mbr.begin() + 440, mbr.begin() + 444, beklenenMbr.begin() + 440);  // disk signature
  EXPECT_EQ(mbr, beklenenMbr);
  // The rest of the first MiB is zero.
  EXPECT_TRUE(HepsiSifir(Oku(img, ss, S - ss)));

  // Boot sector, except the serial number.
  std::vector<uint8_t> bs = Oku(img, S, ss), beklenenBs(ss, 0);
  const uint8_t bas[11] = {0xEB, 0x58, 0x90, 'M', 'S', 'W', 'I', 'N', '4', '.', '1'};
  std::copy(bas, bas + 11, beklenenBs.begin());
  Koy(beklenenBs, 11, ss, 2);
  beklenenBs[13] = static_cast<uint8_t>(spc);
  Koy(beklenenBs, 14, 32, 2);
  beklenenBs[16] = 2;
  beklenenBs[21] = 0xF8;
  Koy(beklenenBs, 24, 63, 2);
  Koy(beklenenBs, 26, 255, 2);
  Koy(beklenenBs, 28, S / ss, 4);
  Koy(beklenenBs, 32, static_cast<uint64_t>(b.P), 4);
  Koy(beklenenBs, 36, static_cast<uint64_t>(b.F), 4);
  Koy(beklenenBs, 44, 2, 4);
  Koy(beklenenBs, 48, 1, 2);
  Koy(beklenenBs, 50, 6, 2);
  beklenenBs[64] = 0x80;
  beklenenBs[66] = 0x29;
  std::copy(bs.begin() + 67, bs.begin() + 71, beklenenBs.begin() + 67);  // serial number
  const std::string etiketVeTur = "PELORA     FAT32   ";
  std::copy(etiketVeTur.begin(), etiketVeTur.end(), beklenenBs.begin() + 71);
  beklenenBs[90] = 0xEB;
  beklenenBs[91] = 0xFE;
  beklenenBs[510] = 0x55;
  beklenenBs[511] = 0xAA;
  if (ss > 512) {
    beklenenBs[ss - 2] = 0x55;
    beklenenBs[ss - 1] = 0xAA;
  }
  EXPECT_EQ(bs, beklenenBs);

  // FSInfo.
  std::vector<uint8_t> fsi = Oku(img, S + ss, ss), beklenenFsi(ss, 0);
  Koy(beklenenFsi, 0, 0x41615252, 4);
  Koy(beklenenFsi, 484, 0x61417272, 4);
  Koy(beklenenFsi, 488, static_cast<uint64_t>(b.C - 1), 4);
  Koy(beklenenFsi, 492, 3, 4);
  Koy(beklenenFsi, 508, 0xAA550000, 4);
  EXPECT_EQ(fsi, beklenenFsi);

  // Sectors 2-5 and 8-31 zero; 6 and 7 the copies of 0 and 1.
  EXPECT_TRUE(HepsiSifir(Oku(img, S + 2 * ss, 4 * ss)));
  EXPECT_EQ(Oku(img, S + 6 * ss, ss), bs);
  EXPECT_EQ(Oku(img, S + 7 * ss, ss), fsi);
  EXPECT_TRUE(HepsiSifir(Oku(img, S + 8 * ss, 24 * ss)));

  // Both FATs: entries 0-2 set, everything else zero.
  for (int64_t fat : {fat1, fat2}) {
    std::vector<uint8_t> f = Oku(img, fat, static_cast<size_t>(b.F * ss));
    const uint8_t ilk[12] = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF,
                             0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
    EXPECT_TRUE(std::equal(ilk, ilk + 12, f.begin()));
    EXPECT_TRUE(HepsiSifir(std::vector<uint8_t>(f.begin() + 12, f.end())));
  }

  // Root cluster: the label entry, then zeros.
  std::vector<uint8_t> kokKume = Oku(img, kok, b.cb);
  EXPECT_EQ(std::string(kokKume.begin(), kokKume.begin() + 11), "PELORA     ");
  EXPECT_EQ(kokKume[11], 0x08);
  EXPECT_TRUE(HepsiSifir(std::vector<uint8_t>(kokKume.begin() + 12, kokKume.end())));

  if (b.L == 16008609792) {
    // The worked example's disk sectors and the start of its last-MiB wipe.
    EXPECT_EQ(fat1 / ss, 2080);
    EXPECT_EQ(fat2 / ss, 17332);
    EXPECT_EQ(kok / ss, 32584);
    EXPECT_EQ(sonMiB, 16007561216);
  }

  // The last whole MiB is zero; old data elsewhere is left as it was.
  EXPECT_TRUE(HepsiSifir(Oku(img, sonMiB, kMiB)));
  EXPECT_EQ(Oku(img, eskiVeri, 512), isaret);
  if (kuyruk + 512 <= b.L) EXPECT_EQ(Oku(img, kuyruk, 512), isaret);

  // The layer reports the new volume as FAT32 on partition 1 of this disk.
  EXPECT_EQ(pb::DiskBirimleri(numara, 1), std::vector<std::string>{img + "#1/"});
  pb::TBirimKonumu konum;
  ASSERT_TRUE(pb::BirimKonumuBul(birim, konum));
  EXPECT_EQ(konum.Aygit, img);
  EXPECT_EQ(konum.Ofset, S);
  EXPECT_EQ(konum.Boy, b.P * ss);
  EXPECT_EQ(konum.KesimBoyu, ss);
}

INSTANTIATE_TEST_SUITE_P(Boyutlar, GercekGoruntu,
                         ::testing::ValuesIn(pbtest::BoyutlarIcin(&pbtest::Boyut::gercek)),
                         [](const auto& i) { return pbtest::BoyutAdi(i.param); });

TEST(GercekGoruntu, KucukGoruntuHicDokunulmadanReddedilir) {
  GeciciKlasor klasor;
  const std::string img = klasor / "kucuk.img";
  ASSERT_TRUE(pbtest::SeyrekDosya(img, 1999999999));
  ASSERT_TRUE(pbtest::Yaz(img, 0, std::vector<uint8_t>(512, 0xEE)));
  std::string hata;
  int numara = pb::DiskKaydet(img, 512, hata);
  pb::TBellekDisk disk;
  uint32_t veriYolu;
  ASSERT_TRUE(pb::DiskiTani(numara, disk, veriYolu));
  try {
    pb::BellegiBicimlendir(disk, "PELORA", nullptr);
    FAIL();
  } catch (const pb::EHata& e) {
    EXPECT_STREQ(e.what(), "Razada çok küçük; 4 GB ya da daha büyük bir bellek kullanın.");
  }
  EXPECT_EQ(Oku(img, 0, 512), std::vector<uint8_t>(512, 0xEE));
}

TEST(LinuxDisk, KayitVeAdlar) {
  GeciciKlasor klasor;
  std::string hata;
  EXPECT_EQ(pb::DiskKaydet(klasor / "yok.img", 512, hata), -1);
  EXPECT_EQ(hata, "Hedef bulunamadı: " + klasor / "yok.img");
  EXPECT_EQ(pb::DiskKaydet(klasor.Yol(), 512, hata), -1);
  EXPECT_EQ(hata, "Hedef ne blok aygıtı ne disk görüntüsü: " + klasor.Yol());

  const std::string img = klasor / "a.img";
  ASSERT_TRUE(pbtest::SeyrekDosya(img, 3000000000));
  int n = pb::DiskKaydet(img, 4096, hata);
  ASSERT_GE(n, 0);
  // The same file keeps its number, also by another path.
  EXPECT_EQ(pb::DiskKaydet(klasor.Yol() + "/./a.img", 4096, hata), n);
  EXPECT_EQ(pb::DiskYolu(n), img);
  pb::TBellekDisk d;
  uint32_t veriYolu = 0;
  ASSERT_TRUE(pb::DiskiTani(n, d, veriYolu));
  EXPECT_EQ(d.Ad, "Disk görüntüsü");
  EXPECT_EQ(d.Boyut, 3000000000);
  // An image stands in for a disk but is not a stick of the list.
  for (const pb::TBellekDisk& b : pb::BellekleriListele()) EXPECT_NE(b.Numara, n);
  // Writes stop at the end of the image, as on a disk.
  pb::DiskTutamaci h = pb::FizikselDiskAc(n, true);
  ASSERT_NE(h, pb::kGecersizTutamac);
  {
    pb::TDiskYazici y(h, 4096);
    std::vector<uint8_t> veri(8192, 1);
    const int64_t sonKesim = 2999992320;  // the last whole 4096-byte sector of the image
    EXPECT_NO_THROW(y.Yaz(sonKesim, veri.data(), 4096));
    try {
      y.Yaz(sonKesim, veri.data(), 8192);
      FAIL();
    } catch (const pb::EHata& e) {
      EXPECT_EQ(std::string(e.what()),
                "Belleğe yazılamadı (konum 2861 MB): No space left on device");
    }
  }
  pb::DiskAl().Kapat(h);
  struct stat st {};
  ASSERT_EQ(::stat(img.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 3000000000);
}

TEST(LinuxDisk, GoruntununBirimleriMbrdenOkunur) {
  GeciciKlasor klasor;
  const std::string img = klasor / "mbr.img";
  ASSERT_TRUE(pbtest::SeyrekDosya(img, 64 * kMiB));
  std::string hata;
  int n = pb::DiskKaydet(img, 512, hata);
  ASSERT_GE(n, 0) << hata;
  EXPECT_TRUE(pb::DiskBirimleri(n, -1).empty());  // no table yet

  // Entry 1 runs past the end of the disk, entry 3 is empty, entries 2 and 4 are volumes.
  std::vector<uint8_t> mbr(512, 0);
  auto girdi = [&](int i, uint8_t tur, uint32_t ilk, uint32_t sayi) {
    mbr[446 + 16 * i + 4] = tur;
    Koy(mbr, 446 + 16 * i + 8, ilk, 4);
    Koy(mbr, 446 + 16 * i + 12, sayi, 4);
  };
  girdi(0, 0x0C, 2048, 0xFFFFFF00);
  girdi(1, 0x83, 2048, 4096);
  girdi(3, 0x0C, 8192, 2048);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  ASSERT_TRUE(pbtest::Yaz(img, 0, mbr));
  EXPECT_EQ(pb::DiskBirimleri(n, -1), (std::vector<std::string>{img + "#2/", img + "#4/"}));
  EXPECT_EQ(pb::DiskBirimleri(n, 4), std::vector<std::string>{img + "#4/"});
  // Neither holds FAT32, so the wait would not accept them.
  std::string ad;
  uint32_t seri = 0;
  EXPECT_FALSE(pb::DiskAl().DosyaSistemiAdi(img + "#2/", ad, seri));
  // Without the signature there is no table at all.
  mbr[510] = 0;
  ASSERT_TRUE(pbtest::Yaz(img, 0, mbr));
  EXPECT_TRUE(pb::DiskBirimleri(n, -1).empty());
}

TEST(LinuxDisk, VeriYoluSiniflandirma) {
  struct {
    const char* yol;
    const char* udev;
    const char* mmc;
    uint32_t veriYolu;
  } const durumlar[] = {
      {"/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb",
       "", "", pb::kVeriYoluUsb},
      {"/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda", "usb", "",
       pb::kVeriYoluUsb},
      {"/sys/devices/platform/fe320000.mmc/mmc_host/mmc1/mmc1:aaaa/block/mmcblk1", "", "SD",
       pb::kVeriYoluSd},
      {"/sys/devices/platform/fe310000.mmc/mmc_host/mmc0/mmc0:0001/block/mmcblk0", "", "MMC",
       pb::kVeriYoluMmc},
      {"/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda", "ata", "",
       11},
      {"/sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1", "", "", 17},
      {"/sys/devices/virtual/block/loop0", "", "", pb::kVeriYoluDosya},
      {"/sys/devices/pci0000:00/0000:00:02.0/virtio1/block/vda", "", "", 14},
  };
  for (const auto& d : durumlar)
    EXPECT_EQ(pb::VeriYoluSiniflandir(d.yol, d.udev, d.mmc), d.veriYolu) << d.yol;
}

TEST(LinuxDisk, SistemDiskiHicBicimlendirilmez) {
  int sistem = pb::SistemDiskNumarasi();
  PELORA_NEED(sistem >= 0, "the disk that holds / is not a block device here");
  // The refusal comes before any volume of it is touched.
  pb::TBellekDisk disk{sistem, "sistem", 100000000000};
  try {
    pb::BellegiBicimlendir(disk, "PELORA", nullptr);
    FAIL();
  } catch (const pb::EHata& e) {
    EXPECT_STREQ(e.what(), "Bu disk sistem diski; seçilemez.");
  }
  for (const pb::TBellekDisk& b : pb::BellekleriListele()) EXPECT_NE(b.Numara, sistem);
}

}  // namespace
