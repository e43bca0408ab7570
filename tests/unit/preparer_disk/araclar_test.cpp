// What other tools make of the sticks that pelora-bellek formats: fsck.fat and mtools over a table
// of sizes from 2,000,000,000 bytes to beyond 2 TiB with both sector sizes, real block devices
// (loop devices with 4096- and 512-byte sectors), and mounted volumes that must be unmounted or
// refused. Also the command line's own behaviour: confirmation, texts and exit codes.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "boyutlar.h"
#include "goruntu.h"
#include "platform/disk.h"
#include "platform/disk_linux.h"
#include "test_skip.h"
#include "u_pb_disk.h"
#include "u_pb_hata.h"

using pbtest::Dongu;
using pbtest::GeciciKlasor;
using pbtest::Tirnak;

namespace {

constexpr int64_t kMiB = 1048576;

const std::string kCli = PELORA_OUT_DIR "/pelora-bellek";

struct Sonuc {
  int Kod;
  std::string Cikti;
};

// Runs pelora-bellek with the arguments (already quoted) and the given standard input.
Sonuc Cli(const std::string& argumanlar, const std::string& girdi = "") {
  std::string komut = "printf '%s' '" + girdi + "' | '" + kCli + "' " + argumanlar;
  Sonuc s;
  s.Kod = GeciciKlasor::Komut(komut, &s.Cikti);
  return s;
}

// fsck.fat -n on the partition of an image (copied out sparse): its exit status and output.
Sonuc Fsck(const GeciciKlasor& klasor, const std::string& img, int64_t bolumBoyu) {
  const std::string bolum = klasor / "bolum.img";
  Sonuc s{-1, "kopyalanamadi"};
  if (!pbtest::SeyrekKopyala(img, kMiB, bolumBoyu, bolum)) return s;
  s.Kod = GeciciKlasor::Komut("fsck.fat -n " + Tirnak(bolum), &s.Cikti);
  ::unlink(bolum.c_str());
  return s;
}

int SatirSayisi(const std::string& s) {
  return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

bool AracVar(const char* ad) { return GeciciKlasor::Komut(std::string("command -v ") + ad) == 0; }

using pbtest::Boyut;

class Araclar : public ::testing::TestWithParam<Boyut> {};

TEST_P(Araclar, FsckVeMtoolsOkurVeYazar) {
  PELORA_NEED(AracVar("fsck.fat") && AracVar("mcopy"), "dosfstools or mtools missing");
  const Boyut b = GetParam();
  GeciciKlasor klasor;
  const std::string img = klasor / "stick.img";
  Sonuc f = Cli("format " + Tirnak(img) + " --size " + std::to_string(b.L) + " --sector-size " +
                std::to_string(b.ss) + " --yes");
  ASSERT_EQ(f.Kod, 0) << f.Cikti;
  EXPECT_NE(f.Cikti.find("Birim: " + img + "#1/"), std::string::npos) << f.Cikti;

  const int64_t P = pb::BolumKesimSayisi(b.L, b.ss);
  const pb::TFat32Duzeni d = pb::Fat32Duzeni(P, b.ss);
  Sonuc k = Fsck(klasor, img, P * b.ss);
  EXPECT_EQ(k.Kod, 0) << k.Cikti;
  // Nothing but the banner and the summary, whose cluster count is ours.
  EXPECT_EQ(SatirSayisi(k.Cikti), 2) << k.Cikti;
  EXPECT_NE(k.Cikti.find(": 1 files, 1/" + std::to_string(d.KumeSayisi) + " clusters"),
            std::string::npos)
      << k.Cikti;

  const std::string birim = Tirnak(img + "@@1M");
  std::string cikti;
  ASSERT_EQ(GeciciKlasor::Komut("mlabel -s -i " + birim + " ::", &cikti), 0) << cikti;
  EXPECT_EQ(cikti, " Volume label is PELORA     \n");
  ASSERT_EQ(GeciciKlasor::Komut("mdir -i " + birim + " ::", &cikti), 0) << cikti;
  EXPECT_NE(cikti.find("Volume in drive : is PELORA"), std::string::npos) << cikti;

  // Two files written through mtools, one of several clusters in a folder, read back the same.
  const std::string kucuk = klasor / "kucuk.txt", buyuk = klasor / "buyuk.bin";
  { std::ofstream(kucuk) << "Pelora\n"; }
  ASSERT_EQ(GeciciKlasor::Komut("head -c 1100000 /dev/urandom > " + Tirnak(buyuk)), 0);
  ASSERT_EQ(
      GeciciKlasor::Komut("mmd -i " + birim + " ::/EFI && mcopy -i " + birim + " " + Tirnak(kucuk) +
                              " ::/ && mcopy -i " + birim + " " + Tirnak(buyuk) + " ::/EFI/",
                          &cikti),
      0)
      << cikti;
  ASSERT_EQ(GeciciKlasor::Komut("mtype -i " + birim + " ::/kucuk.txt", &cikti), 0);
  EXPECT_EQ(cikti, "Pelora\n");
  ASSERT_EQ(GeciciKlasor::Komut("mcopy -n -i " + birim + " ::/EFI/buyuk.bin " +
                                    Tirnak(klasor / "geri.bin") + " && cmp " + Tirnak(buyuk) + " " +
                                    Tirnak(klasor / "geri.bin"),
                                &cikti),
            0)
      << cikti;
  k = Fsck(klasor, img, P * b.ss);
  EXPECT_EQ(k.Kod, 0) << k.Cikti;
  EXPECT_EQ(SatirSayisi(k.Cikti), 2) << k.Cikti;
}

INSTANTIATE_TEST_SUITE_P(Boyutlar, Araclar,
                         ::testing::ValuesIn(pbtest::BoyutlarIcin(&Boyut::araclar)),
                         [](const auto& i) { return pbtest::BoyutAdi(i.param); });

// ---- the command line ------------------------------------------------------------------------

// The refused question is one table over both subcommands, in the end-to-end test of the
// command line (tests/e2e/prepare_boot/test_prepare_cli.py); here the accepted one.
TEST(Komut, OnaylananBicimlendirmeAdimlariniYazar) {
  GeciciKlasor klasor;
  const std::string img = klasor / "var.img";
  ASSERT_TRUE(pbtest::SeyrekDosya(img, 2000000000));
  Sonuc s = Cli("format " + Tirnak(img) + " --label pelora2", "e\n");
  EXPECT_EQ(s.Kod, 0) << s.Cikti;
  EXPECT_NE(s.Cikti.find("Razada ayrılıyor…\nEski bölüm tablosu siliniyor…\n"
                         "FAT32 biçimlendiriliyor…\nRazada yeniden tanınıyor…\n"),
            std::string::npos)
      << s.Cikti;
  std::string cikti;
  GeciciKlasor::Komut("mlabel -s -i " + Tirnak(img + "@@1M") + " ::", &cikti);
  EXPECT_EQ(cikti, " Volume label is PELORA2    \n");
}

TEST(Komut, HatalarTurkceMetinleVeSifirdanFarkliCikis) {
  GeciciKlasor klasor;
  const std::string img = Tirnak(klasor / "h.img");
  struct {
    std::string argumanlar;
    std::string metin;
  } const durumlar[] = {
      {"format " + img + " --size 1999999999 --yes",
       "Razada çok küçük; 4 GB ya da daha büyük bir bellek kullanın."},
      // Sector sizes the formatter cannot write are refused when the command line is read,
      // before the image is created or the release information fetched.
      {"format " + img + " --size 2000000000 --sector-size 1024 --yes",
       "Geçersiz --sector-size: 1024 (512 ya da 4096 olmalı)."},
      {"prepare " + img + " --size 2000000000 --sector-size 2048 --yes --surum http://127.0.0.1:9/",
       "Geçersiz --sector-size: 2048 (512 ya da 4096 olmalı)."},
      {"prepare " + img + " --size 2000000000 --sector-size=0 --yes",
       "Geçersiz --sector-size: 0 (512 ya da 4096 olmalı)."},
      {"format " + img + " --yes", "Hedef bulunamadı (yeni bir görüntü için --size verin): "},
      {"format " + img + " --size 12ab", "Geçersiz --size: 12ab"},
      {"format " + img + " --size 2000000000 --renk mavi", "Bilinmeyen seçenek: --renk"},
      {"format", "Hedef verilmedi"},
      {"format a b", "Fazla argüman: b"},
      {"yok", "Bilinmeyen komut: yok"},
      {"", "Kullanım:"},
  };
  for (const auto& d : durumlar) {
    Sonuc s = Cli(d.argumanlar);
    EXPECT_EQ(s.Kod, 1) << d.argumanlar << "\n" << s.Cikti;
    EXPECT_NE(s.Cikti.find(d.metin), std::string::npos) << d.argumanlar << "\n" << s.Cikti;
    // A refused format leaves no image behind.
    EXPECT_NE(::access((klasor / "h.img").c_str(), F_OK), 0) << d.argumanlar;
  }
  // An existing image whose length is not --size is not resized.
  ASSERT_TRUE(pbtest::SeyrekDosya(klasor / "h.img", 3000000000));
  Sonuc s = Cli("format " + img + " --size 2000000000 --yes");
  EXPECT_EQ(s.Kod, 1);
  EXPECT_NE(s.Cikti.find("zaten var"), std::string::npos) << s.Cikti;
}

TEST(Komut, ListeHerSatirdaAygitVeGorunen) {
  Sonuc s = Cli("list");
  ASSERT_EQ(s.Kod, 0) << s.Cikti;
  std::istringstream satirlar(s.Cikti);
  for (std::string satir; std::getline(satirlar, satir);) {
    if (satir == "USB bellek takın") continue;
    EXPECT_TRUE(std::regex_match(satir, std::regex("/dev/\\S+  .+  \u2014  [0-9]+(,[0-9])? [MG]B")))
        << satir;
  }
}

// ---- loop devices and mounted volumes ----------------------------------------------------------

// Loop devices want a whole number of their sectors.
constexpr int64_t kDonguBoyu = 2100002816;

// A mount point that is unmounted at the end if it is still mounted.
class Baglama {
 public:
  Baglama(const std::string& aygit, const std::string& nokta) : nokta_(nokta) {
    ::mkdir(nokta.c_str(), 0755);
    bagli_ = GeciciKlasor::Komut("mount " + Tirnak(aygit) + " " + Tirnak(nokta), &neden_) == 0;
  }
  ~Baglama() {
    if (BagliMi()) ::umount2(nokta_.c_str(), MNT_DETACH);
  }
  bool Bagli() const { return bagli_; }
  const std::string& Neden() const { return neden_; }
  bool BagliMi() const {
    std::ifstream f("/proc/self/mountinfo");
    for (std::string satir; std::getline(f, satir);)
      if (satir.find(" " + nokta_ + " ") != std::string::npos) return true;
    return false;
  }

 private:
  std::string nokta_, neden_;
  bool bagli_ = false;
};

class DonguAygiti : public ::testing::TestWithParam<uint32_t> {};

TEST_P(DonguAygiti, BlokAygitiBicimlendirilir) {
  PELORA_NEED(::geteuid() == 0, "loop devices need root");
  const uint32_t ss = GetParam();
  GeciciKlasor klasor;
  const std::string img = klasor / "dongu.img";
  const int64_t L = kDonguBoyu;
  ASSERT_TRUE(pbtest::SeyrekDosya(img, L));
  Sonuc s;
  {
    Dongu dongu(img, ss, false);
    PELORA_NEED(!dongu.Aygit().empty(), "no loop device: " << dongu.Neden());
    std::ifstream kesimDosyasi("/sys/block/" + dongu.Aygit().substr(5) +
                               "/queue/logical_block_size");
    uint32_t kesim = 0;
    kesimDosyasi >> kesim;
    ASSERT_EQ(kesim, ss);
    s = Cli("format " + dongu.Aygit() + " --yes");
    ASSERT_EQ(s.Kod, 0) << s.Cikti;
    // Partition 1: the kernel's own device where it reads MBRs, else the layer's view of it.
    EXPECT_TRUE(std::regex_search(s.Cikti, std::regex("Birim: " + dongu.Aygit() + "(p1|#1)/\n")))
        << s.Cikti;
  }
  std::vector<uint8_t> bs = pbtest::Oku(img, kMiB, 512);
  EXPECT_EQ(bs[11] | bs[12] << 8, static_cast<int>(ss));
  Sonuc k = Fsck(klasor, img, pb::BolumKesimSayisi(L, ss) * ss);
  EXPECT_EQ(k.Kod, 0) << k.Cikti;
  EXPECT_EQ(SatirSayisi(k.Cikti), 2) << k.Cikti;
}

INSTANTIATE_TEST_SUITE_P(KesimBoylari, DonguAygiti, ::testing::Values(4096u, 512u));

// Forwards everything to the real disk layer but does not sleep.
class UykusuzDisk : public pb::Disk {
 public:
  UykusuzDisk() { pb::DiskAyarla(this); }
  ~UykusuzDisk() override { pb::DiskAyarla(nullptr); }
  int Uyku = 0;
  pb::Disk& g = pb::GercekDisk();
  pb::DiskTutamaci FizikselDiskAc(int n, bool y) override { return g.FizikselDiskAc(n, y); }
  pb::DiskTutamaci AygitAc(const std::string& y, pb::Erisim e) override { return g.AygitAc(y, e); }
  void Kapat(pb::DiskTutamaci h) override { g.Kapat(h); }
  bool AygitTanimiAl(pb::DiskTutamaci h, uint8_t* t) override { return g.AygitTanimiAl(h, t); }
  bool UzunlukAl(pb::DiskTutamaci h, int64_t& u) override { return g.UzunlukAl(h, u); }
  bool AygitNumarasiAl(pb::DiskTutamaci h, pb::AygitNumarasi& n) override {
    return g.AygitNumarasiAl(h, n);
  }
  bool GeometriAl(pb::DiskTutamaci h, pb::DiskGeometrisi& x) override { return g.GeometriAl(h, x); }
  std::string SistemBirimiYolu() override { return g.SistemBirimiYolu(); }
  std::vector<std::string> Birimler() override { return g.Birimler(); }
  bool BirimKilitle(pb::DiskTutamaci h) override { return g.BirimKilitle(h); }
  void BirimiAyir(pb::DiskTutamaci h) override { g.BirimiAyir(h); }
  void BirimKilidiniAc(pb::DiskTutamaci h) override { g.BirimKilidiniAc(h); }
  bool DosyaSistemiAdi(const std::string& y, std::string& a, uint32_t& s) override {
    return g.DosyaSistemiAdi(y, a, s);
  }
  bool DosyaninDiskleri(const std::string& y, std::vector<int>& n) override {
    return g.DosyaninDiskleri(y, n);
  }
  bool DiskiSahiplen(int n) override { return g.DiskiSahiplen(n); }
  void DiskSahipliginiBirak(int n) override { g.DiskSahipliginiBirak(n); }
  uint32_t KisaYazimHatasi() override { return g.KisaYazimHatasi(); }
  bool KonumAyarla(pb::DiskTutamaci h, int64_t o) override { return g.KonumAyarla(h, o); }
  bool Yaz(pb::DiskTutamaci h, const void* v, uint32_t b, uint32_t& y) override {
    return g.Yaz(h, v, b, y);
  }
  bool Bosalt(pb::DiskTutamaci h) override { return g.Bosalt(h); }
  void BolumTablosunuYenile(pb::DiskTutamaci h) override { g.BolumTablosunuYenile(h); }
  void* SayfaAyir(size_t b) override { return g.SayfaAyir(b); }
  void SayfaBirak(void* p, size_t b) override { g.SayfaBirak(p, b); }
  uint32_t SonHata() override { return g.SonHata(); }
  std::string HataMetni(uint32_t k) override { return g.HataMetni(k); }
  void Bekle(uint32_t) override { ++Uyku; }
  uint32_t TikSayisi() override { return g.TikSayisi(); }
};

// A loop device holding ext4, either as a whole (bolum false) or on a kernel partition 1 added
// by hand, mounted. Skips where the machine cannot do it.
struct Ext4Dongu {
  GeciciKlasor klasor;
  std::string img = klasor / "ext4.img";
  std::unique_ptr<Dongu> dongu;
  std::unique_ptr<Baglama> baglama;
  std::string birimAygiti;
  std::string atla;

  explicit Ext4Dongu(bool bolum) {
    if (::geteuid() != 0) {
      atla = "mounting needs root";
      return;
    }
    if (!AracVar("mkfs.ext4") || (bolum && !AracVar("addpart"))) {
      atla = "mkfs.ext4 or addpart missing";
      return;
    }
    pbtest::SeyrekDosya(img, kDonguBoyu);
    dongu = std::make_unique<Dongu>(img, 512, bolum);
    if (dongu->Aygit().empty()) {
      atla = "no loop device: " + dongu->Neden();
      return;
    }
    birimAygiti = dongu->Aygit();
    std::string cikti;
    if (bolum) {
      // A kernel partition from 1 MiB, as a partitioned stick has.
      if (GeciciKlasor::Komut("addpart " + birimAygiti + " 1 2048 2000000", &cikti) != 0) {
        atla = "addpart failed: " + cikti;
        return;
      }
      birimAygiti += "p1";
      for (int i = 0; i < 50 && ::access(birimAygiti.c_str(), F_OK) != 0; ++i) ::usleep(20000);
    }
    if (GeciciKlasor::Komut("mkfs.ext4 -q -F " + birimAygiti, &cikti) != 0) {
      atla = "mkfs.ext4 failed: " + cikti;
      return;
    }
    baglama = std::make_unique<Baglama>(birimAygiti, klasor / "nokta");
    if (!baglama->Bagli()) atla = "mount failed: " + baglama->Neden();
  }
};

class BagliBirim : public ::testing::TestWithParam<bool> {};

TEST_P(BagliBirim, BosBirimAyrilirVeBicimlendirilir) {
  Ext4Dongu e(GetParam());
  PELORA_NEED(e.atla.empty(), e.atla);
  Sonuc s = Cli("format " + e.dongu->Aygit() + " --yes");
  EXPECT_EQ(s.Kod, 0) << s.Cikti;
  EXPECT_FALSE(e.baglama->BagliMi());
  // The partition device the kernel had is gone with the new table; no handle held it back.
  Sonuc k = Fsck(e.klasor, e.img, pb::BolumKesimSayisi(kDonguBoyu, 512) * 512);
  EXPECT_EQ(k.Kod, 0) << k.Cikti;
}

TEST_P(BagliBirim, KullanimdakiBirimKilitlenemezVeDiskeDokunulmaz) {
  Ext4Dongu e(GetParam());
  PELORA_NEED(e.atla.empty(), e.atla);
  // A file held open on the volume keeps it in use. Sector 0 (outside the partition, or the
  // unused boot block of a whole-disk ext4) carries a mark that the MBR or the wipe would erase.
  std::ofstream acik(e.klasor / "nokta/acik.txt");
  ASSERT_TRUE(acik.good());
  const std::vector<uint8_t> isaret(512, 0xEE);
  ASSERT_TRUE(pbtest::Yaz(e.img, 0, isaret));

  UykusuzDisk disk;
  std::string hata;
  int numara = pb::DiskKaydet(e.dongu->Aygit(), 0, hata);
  ASSERT_GE(numara, 0) << hata;
  pb::TBellekDisk d;
  uint32_t veriYolu = 0;
  ASSERT_TRUE(pb::DiskiTani(numara, d, veriYolu));
  EXPECT_EQ(veriYolu, pb::kVeriYoluDosya);
  try {
    pb::BellegiBicimlendir(d, "PELORA", nullptr);
    FAIL();
  } catch (const pb::EHata& x) {
    EXPECT_STREQ(x.what(),
                 "Razada kullanımda: açık dosya ya da pencereleri kapatıp yeniden deneyin.");
  }
  EXPECT_EQ(disk.Uyku, 19);
  EXPECT_TRUE(e.baglama->BagliMi());
  EXPECT_EQ(pbtest::Oku(e.img, 0, 512), isaret);
}

// The user's image on the very stick that is to be erased (a whole-disk ext4, or ext4 on the
// stick's partition, mounted): refused before anything is unmounted or written.
TEST_P(BagliBirim, BellekteDuranIsoReddedilir) {
  Ext4Dongu e(GetParam());
  PELORA_NEED(e.atla.empty(), e.atla);
  std::string iso(2 * 1048576, '\x5A');
  iso.replace(16 * 2048, 7,
              "\x01"
              "CD001"
              "\x01");
  iso.replace(17 * 2048, 7,
              "\xFF"
              "CD001"
              "\x01");
  const std::string yol = e.klasor / "nokta/pelora.iso";
  {
    std::ofstream f(yol, std::ios::binary);
    f << iso;
  }
  const std::vector<uint8_t> isaret(512, 0xEE);
  ASSERT_TRUE(pbtest::Yaz(e.img, 0, isaret));
  // The image is only a volume descriptor, which the boot check would refuse first.
  Sonuc s = Cli("prepare " + e.dongu->Aygit() + " --iso " + Tirnak(yol) + " --yes --no-check");
  EXPECT_EQ(s.Kod, 1) << s.Cikti;
  EXPECT_NE(s.Cikti.find("ISO dosyası, silinecek olan bu bellekte duruyor."), std::string::npos)
      << s.Cikti;
  EXPECT_TRUE(e.baglama->BagliMi());
  EXPECT_EQ(pbtest::Oku(e.img, 0, 512), isaret);
  EXPECT_TRUE(std::ifstream(yol).good());
}

INSTANTIATE_TEST_SUITE_P(ButunDiskVeBolum, BagliBirim, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? "bolum" : "butun_disk"; });

}  // namespace
