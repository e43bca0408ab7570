// The preparation job end to end in the process: real sparse stick images formatted by the real
// formatter and written by the real FAT32 writer, with fakes that inject the faults a real stick
// cannot produce on demand. Progress calls run on the job thread here (a synchronous UI queue),
// so that a cancel made from a report is seen at exactly the next polling point.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "goruntu.h"
#include "platform/birim_dosya.h"
#include "platform/disk_linux.h"
#include "platform/kaynak.h"
#include "platform/platform.h"
#include "test_skip.h"
#include "test_sunucusu.h"
#include "u_pb_disk.h"
#include "u_pb_gunluk.h"
#include "u_pb_indir.h"
#include "u_pb_is.h"

namespace pb {
namespace {

using test::GeciciKlasor;

constexpr int64_t kMiB = 1 << 20;
constexpr int64_t kBellekBoyu = 2100000000;  // the smallest kind of stick the formatter takes

// Posted calls run at once on the posting thread; everything else is the real system.
class EsZamanliSistem final : public Sistem {
 public:
  std::string GeciciKlasor() override { return GercekSistem().GeciciKlasor(); }
  bool KlasorOlustur(const std::string& y) override { return GercekSistem().KlasorOlustur(y); }
  bool DosyayaEkle(const std::string& y, const std::string& b) override {
    return GercekSistem().DosyayaEkle(y, b);
  }
  uint64_t IsParcacigiNo() override { return GercekSistem().IsParcacigiNo(); }
  YerelZaman Simdi() override { return GercekSistem().Simdi(); }
  std::string ProgramYolu() override { return GercekSistem().ProgramYolu(); }
  char Ayirac() override { return '/'; }
  void ArayuzeGonder(std::function<void()> cagri) override { cagri(); }
};

// The real volume files with faults on chosen files (matched by the end of their path).
class SahteBirim final : public BirimDosyalari {
 public:
  std::string OlusturmaHatasi;  // file whose creation fails with EACCES
  std::string YazmaHatasi;      // file whose writes fail with EIO
  std::string KisaYazma;        // file whose writes stop half-way without an error code
  std::string KlasorHatasi;     // folder whose creation fails with EACCES
  std::string AcmaHatasi;       // file whose read-back open fails
  std::string Bozan;            // file whose read-back returns one byte changed
  // Runs right before the read-back of a file is opened.
  std::function<void(const std::string& yol)> AcmadanOnce;

  static bool Sonu(const std::string& yol, const std::string& ek) {
    return !ek.empty() && yol.size() >= ek.size() &&
           yol.compare(yol.size() - ek.size(), ek.size(), ek) == 0;
  }

  std::unique_ptr<BirimYazmaDosyasi> Olustur(const std::string& yol, uint32_t& hata) override {
    if (Sonu(yol, OlusturmaHatasi)) {
      hata = EACCES;
      return nullptr;
    }
    auto f = GercekBirimDosyalari().Olustur(yol, hata);
    if (!f || (!Sonu(yol, YazmaHatasi) && !Sonu(yol, KisaYazma))) return f;
    return std::make_unique<Yazan>(std::move(f), Sonu(yol, KisaYazma));
  }
  std::unique_ptr<BirimOkumaDosyasi> DogrudanAc(const std::string& yol, uint32_t& hata) override {
    if (AcmadanOnce) AcmadanOnce(yol);
    if (Sonu(yol, AcmaHatasi)) {
      hata = EIO;
      return nullptr;
    }
    auto f = GercekBirimDosyalari().DogrudanAc(yol, hata);
    if (!f || !Sonu(yol, Bozan)) return f;
    return std::make_unique<Okuyan>(std::move(f));
  }
  uint32_t KlasorOlustur(const std::string& yol) override {
    if (Sonu(yol, KlasorHatasi)) return EACCES;
    return GercekBirimDosyalari().KlasorOlustur(yol);
  }
  bool ZatenVar(uint32_t kod) override { return GercekBirimDosyalari().ZatenVar(kod); }
  std::string HataMetni(uint32_t kod) override { return GercekBirimDosyalari().HataMetni(kod); }
  uint32_t KisaYazimHatasi() override { return GercekBirimDosyalari().KisaYazimHatasi(); }
  void* SayfaAyir(size_t boy) override { return GercekBirimDosyalari().SayfaAyir(boy); }
  void SayfaBirak(void* p, size_t boy) override { GercekBirimDosyalari().SayfaBirak(p, boy); }

 private:
  class Yazan final : public BirimYazmaDosyasi {
   public:
    Yazan(std::unique_ptr<BirimYazmaDosyasi> f, bool kisa) : f_(std::move(f)), kisa_(kisa) {}
    uint32_t OnBoyutla(int64_t boy) override { return f_->OnBoyutla(boy); }
    uint32_t Yaz(const void* v, size_t boy, size_t& yazilan) override {
      if (!kisa_) {
        yazilan = 0;
        return EIO;
      }
      return f_->Yaz(v, boy / 2, yazilan);
    }
    uint32_t Bosalt() override { return f_->Bosalt(); }
    uint32_t Kapat() override { return f_->Kapat(); }

   private:
    std::unique_ptr<BirimYazmaDosyasi> f_;
    bool kisa_;
  };
  class Okuyan final : public BirimOkumaDosyasi {
   public:
    explicit Okuyan(std::unique_ptr<BirimOkumaDosyasi> f) : f_(std::move(f)) {}
    uint32_t BoyutAl(int64_t& boy) override { return f_->BoyutAl(boy); }
    uint32_t Oku(void* t, size_t boy, size_t& okunan) override {
      uint32_t e = f_->Oku(t, boy, okunan);
      if (e == 0 && okunan > 0 && !bozdu_) {
        static_cast<uint8_t*>(t)[okunan / 2] ^= 0x5A;
        bozdu_ = true;
      }
      return e;
    }

   private:
    std::unique_ptr<BirimOkumaDosyasi> f_;
    bool bozdu_ = false;
  };
};

struct Rapor {
  TIsAsama Asama;
  int Yuzde;
  std::string Metin;
};

struct Sonuc {
  std::string Hata, Uyari;
  std::vector<Rapor> Raporlar;
};

// Runs one job to its end handler. Durumda sees every report (on the job thread) and may
// cancel the job through it.
using TDurumda = std::function<void(TBellekIsi& is, const Rapor& r)>;
Sonuc IsCalistir(const TBellekDisk& disk, const TSurumBilgisi& surum, const std::string& iso,
                 const TDurumda& durumda = {}) {
  Sonuc s;
  std::mutex kilit;
  std::condition_variable bitti;
  bool son = false;
  TBellekIsi* is = nullptr;
  is = new TBellekIsi(disk, surum, iso, [&](TIsAsama a, int y, const std::string& m) {
    s.Raporlar.push_back({a, y, m});
    if (durumda) durumda(*is, s.Raporlar.back());
  });
  is->Bittiginde = [&](TIsParcacigi& p) {
    auto& b = static_cast<TBellekIsi&>(p);
    std::lock_guard<std::mutex> k(kilit);
    s.Hata = b.Hata();
    s.Uyari = b.Uyari();
    son = true;
    bitti.notify_all();
  };
  is->Baslat();
  std::unique_lock<std::mutex> k(kilit);
  bitti.wait(k, [&] { return son; });
  return s;
}

std::string Oku(const std::string& yol) {
  std::ifstream f(yol, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void Yaz(const std::string& yol, const std::string& icerik) {
  std::ofstream f(yol, std::ios::binary | std::ios::trunc);
  f << icerik;
}

std::string Rastgele(size_t n, uint32_t tohum) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    tohum = tohum * 1103515245 + 12345;
    s[i] = static_cast<char>(tohum >> 16);
  }
  return s;
}

// The bytes that make a file start like an ISO 9660 image: a primary volume descriptor at
// sector 16, and the set's terminator after it.
constexpr size_t kPvd = 16 * 2048;
void IsoImzasi(std::string& s) {
  s.replace(kPvd, 7,
            "\x01"
            "CD001"
            "\x01");
  s.replace(kPvd + 2048, 7,
            "\xFF"
            "CD001"
            "\x01");
}

// n random bytes that pass for an ISO 9660 image.
std::string IsoIcerigi(size_t n, uint32_t tohum) {
  std::string s = Rastgele(n, tohum);
  IsoImzasi(s);
  return s;
}

// Release information whose image is the file served at adres with these bytes.
TSurumBilgisi Yayin(const std::string& surum, const std::string& adres, const std::string& icerik) {
  TSurumBilgisi s;
  s.Surum = surum;
  s.Gecerli = true;
  s.Iso = {"pelora.iso", adres, static_cast<int64_t>(icerik.size()), Sha256Bayt(icerik)};
  return s;
}

int Komut(const std::string& komut, std::string* cikti = nullptr) {
  FILE* p = ::popen((komut + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::string s;
  char t[4096];
  size_t n;
  while ((n = std::fread(t, 1, sizeof t, p)) > 0) s.append(t, n);
  int d = ::pclose(p);
  if (cikti) *cikti = s;
  return WIFEXITED(d) ? WEXITSTATUS(d) : -1;
}

// The data extents of a sparse file and their bytes: equal for two states of a file exactly
// when no byte of it changed.
std::string SeyrekIcerik(const std::string& yol) {
  std::string s;
  int fd = ::open(yol.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "?";
  off_t son = ::lseek(fd, 0, SEEK_END);
  for (off_t konum = 0; konum < son;) {
    off_t veri = ::lseek(fd, konum, SEEK_DATA);
    if (veri < 0) break;
    off_t delik = ::lseek(fd, veri, SEEK_HOLE);
    std::string parca(static_cast<size_t>(delik - veri), '\0');
    if (::pread(fd, parca.data(), parca.size(), veri) != static_cast<ssize_t>(parca.size()))
      parca = "?";
    s += std::to_string(veri) + ":" + Sha256Bayt(parca) + ";";
    konum = delik;
  }
  ::close(fd);
  return s + std::to_string(son);
}

class IsTesti : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    klasor_ = new GeciciKlasor();
    ::setenv("TMPDIR", klasor_->Yol().c_str(), 1);
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
    GunlukBaslat();
  }
  static void TearDownTestSuite() {
    GunlukBitir();
    delete klasor_;
  }

  void SetUp() override {
    SistemAyarla(&sistem_);
    BirimDosyalariAyarla(&birim_);
    ::unlink(GunlukYolu().c_str());
    bellek_ = Klasor() + "stick" + std::to_string(++sayac_) + ".img";
    int fd = ::open(bellek_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kBellekBoyu), 0);
    // Some old content, so that "untouched" means more than "still empty".
    std::string eski = Rastgele(4096, 7);
    ASSERT_EQ(::pwrite(fd, eski.data(), eski.size(), 0), 4096);
    ASSERT_EQ(::pwrite(fd, eski.data(), eski.size(), kBellekBoyu / 2), 4096);
    ::close(fd);
    std::string hata;
    int no = DiskKaydet(bellek_, 512, hata);
    ASSERT_GE(no, 0) << hata;
    uint32_t veriYolu = 0;
    ASSERT_TRUE(DiskiTani(no, disk_, veriYolu));
  }
  void TearDown() override {
    BirimDosyalariAyarla(nullptr);
    SistemAyarla(nullptr);
    ::unlink(bellek_.c_str());
  }

  static std::string Klasor() { return klasor_->Yol(); }

  // A loop device over a sparse file of the smallest stick size (a whole number of sectors),
  // registered as a disk. An empty device name in dongu says why there is none.
  static void DonguDiski(const std::string& img, std::unique_ptr<pbtest::Dongu>& dongu,
                         TBellekDisk& disk) {
    ASSERT_TRUE(pbtest::SeyrekDosya(img, 2100002816));
    dongu = std::make_unique<pbtest::Dongu>(img, 512, false);
    if (dongu->Aygit().empty()) return;
    std::string hata;
    int no = DiskKaydet(dongu->Aygit(), 0, hata);
    ASSERT_GE(no, 0) << hata;
    uint32_t veriYolu = 0;
    ASSERT_TRUE(DiskiTani(no, disk, veriYolu));
  }

  // A local image of n random bytes.
  std::string Iso(size_t n, const std::string& ad = "yerel.iso") {
    std::string yol = Klasor() + ad;
    Yaz(yol, IsoIcerigi(n, static_cast<uint32_t>(n)));
    return yol;
  }

  // A file of the prepared stick, read with mtools.
  std::string Bellekten(const std::string& yol) {
    std::string hedef = Klasor() + "okunan";
    ::unlink(hedef.c_str());
    std::string cikti;
    if (Komut("mcopy -n -i '" + bellek_ + "@@1M' '::" + yol + "' '" + hedef + "'", &cikti) != 0)
      return "<yok: " + cikti + ">";
    return Oku(hedef);
  }

  // What fsck.fat -n says of the stick's volume when it finds a fault; empty when it is clean.
  std::string Fsck() {
    std::string cikti;
    std::string bolum = Klasor() + "bolum.img";
    if (Komut("dd if='" + bellek_ + "' of='" + bolum + "' bs=1M skip=1 conv=sparse status=none") !=
        0)
      return "<bölüm kopyalanamadı>";
    int kod = Komut("fsck.fat -n '" + bolum + "'", &cikti);
    ::unlink(bolum.c_str());
    return kod == 0 ? "" : cikti;
  }

  // The log messages without their time and thread.
  std::vector<std::string> Gunlukler() {
    std::vector<std::string> s;
    std::istringstream g(Oku(GunlukYolu()));
    for (std::string satir; std::getline(g, satir);) {
      if (!satir.empty() && satir.back() == '\r') satir.pop_back();
      size_t k = satir.find("] ");
      s.push_back(k == std::string::npos ? satir : satir.substr(k + 2));
    }
    return s;
  }

  bool Bicimli() {
    int fd = ::open(bellek_.c_str(), O_RDONLY);
    uint8_t k[512];
    bool tamam =
        fd >= 0 && ::pread(fd, k, 512, kMiB) == 512 && std::memcmp(k + 82, "FAT32   ", 8) == 0;
    if (fd >= 0) ::close(fd);
    return tamam;
  }

  static GeciciKlasor* klasor_;
  static int sayac_;
  EsZamanliSistem sistem_;
  SahteBirim birim_;
  std::string bellek_;
  TBellekDisk disk_;
};
GeciciKlasor* IsTesti::klasor_ = nullptr;
int IsTesti::sayac_ = 0;

TEST(YuzdeYuvarla, HalvesGoToTheEvenNeighbour) {
  EXPECT_EQ(YuzdeYuvarla(5, 2), 2);        // 2.5
  EXPECT_EQ(YuzdeYuvarla(7, 2), 4);        // 3.5
  EXPECT_EQ(YuzdeYuvarla(35 * 3, 2), 52);  // 52.5
  EXPECT_EQ(YuzdeYuvarla(10, 3), 3);
  EXPECT_EQ(YuzdeYuvarla(20, 3), 7);
  EXPECT_EQ(YuzdeYuvarla(35 * int64_t{4294967295}, 4294967295), 35);
  EXPECT_EQ(YuzdeYuvarla(1, 0), 0);
}

// What the front ends take from the job: which stages may be cancelled, and the rate shown
// for the image's transfer stages only.
TEST(IsSozlesmesi, CancelRuleAndTransferRate) {
  for (TIsAsama a : {iaHazirlik, iaIndirme}) {
    EXPECT_TRUE(IptalEdilebilir(a));
    EXPECT_FALSE(BellekYaziliyor(a));
  }
  for (TIsAsama a : {iaBicim, iaYazma, iaDogrulama}) {
    EXPECT_FALSE(IptalEdilebilir(a));
    EXPECT_TRUE(BellekYaziliyor(a));
  }
  EXPECT_FALSE(IptalEdilebilir(iaBitti));
  EXPECT_FALSE(BellekYaziliyor(iaBitti));

  // 100 MB image: the copy band is 35 points wide, so 7 points in 2 s are 20 MB in 2 s.
  struct {
    TIsAsama asama;
    int yuzde;
    double saniye;
    std::string metin;
  } raporlar[] = {
      {iaHazirlik, 46, 0.0, ""},
      {iaBicim, 48, 1.0, ""},
      {iaYazma, 50, 2.0, ""},                         // the stage's first report starts its clock
      {iaYazma, 57, 2.1, ""},                         // too soon to tell
      {iaYazma, 57, 4.0, "  10.0 MB/s  kalan 0:08"},  // 20 MB in 2 s, 80 MB left
      {iaYazma, 85, 12.0, "  10.0 MB/s  kalan 0:00"},
      {iaDogrulama, 85, 12.0, ""},
      {iaDogrulama, 98, 14.0, "  50.0 MB/s  kalan 0:00"},
      {iaDogrulama, 99, 15.0, ""},  // the boot files are not timed
  };
  TAktarimHizi hiz(100000000);
  for (const auto& r : raporlar)
    EXPECT_EQ(hiz.Metin(r.asama, r.yuzde, r.saniye), r.metin) << r.asama << " " << r.yuzde;
  EXPECT_EQ(SureMetni(3723), "1:02:03");
  EXPECT_EQ(SureMetni(-5), "0:00");
}

TEST(SertifikaAdi, OnlyPlainFat32NamesAreTaken) {
  struct {
    std::string ad;
    bool gecerli;
  } durumlar[] = {
      {"Ozel.der", true},
      {"Pelora Önyükleyici 2026.der", true},
      {std::string(251, 'a') + ".der", true},
      {std::string(252, 'a') + ".der", false},
      {"", false},
      {"..der", false},
      {"a..der", false},
      {"..\\x.der", false},
      {"alt\\x.der", false},
      {"alt/x.der", false},
      {"C:x.der", false},
      {"x\x01.der", false},
      {"x\t.der", false},
      {"a*b.der", false},
      {"a?b.der", false},
      {"a\"b.der", false},
      {"a<b>.der", false},
      {"a|b.der", false},
      {"x.der.", false},
      {"x.der ", false},
      {"x\xff.der", false},
  };
  for (const auto& d : durumlar) EXPECT_EQ(SertifikaAdiGecerli(d.ad), d.gecerli) << d.ad;
}

TEST_F(IsTesti, LocalImageIsWrittenVerifiedAndLoggedInOrder) {
  const std::string iso = Iso(9 * kMiB + 1234);
  Sonuc s = IsCalistir(disk_, {}, iso);
  ASSERT_EQ(s.Hata, "");
  EXPECT_EQ(s.Uyari, "");  // no release information: nothing to compare with

  EXPECT_EQ(Bellekten("pelora.iso"), Oku(iso));
  EXPECT_EQ(Bellekten("EFI/BOOT/BOOTX64.EFI"), KaynakOku("PB_BOOTX64"));
  EXPECT_EQ(Bellekten("sarnvel.ini"), KaynakOku("PB_SARNVEL"));
  EXPECT_EQ(Bellekten("Pelora_Onyukleyici_2026.der"), KaynakOku("PB_DER"));

  // The progress as the window sees it: stages never go back except 1 -> 0 at 46, percentages
  // only grow, and the table's fixed points are all there.
  ASSERT_FALSE(s.Raporlar.empty());
  EXPECT_EQ(s.Raporlar.front().Metin, "ISO dosyası denetleniyor…");
  EXPECT_EQ(s.Raporlar.back().Asama, iaBitti);
  EXPECT_EQ(s.Raporlar.back().Yuzde, 100);
  EXPECT_EQ(s.Raporlar.back().Metin, "Razada hazır.");
  int onceki = 0;
  for (const Rapor& r : s.Raporlar) {
    EXPECT_GE(r.Yuzde, onceki) << r.Metin;
    onceki = r.Yuzde;
  }
  auto var = [&](TIsAsama a, int y, const std::string& m) {
    for (const Rapor& r : s.Raporlar)
      if (r.Asama == a && r.Yuzde == y && r.Metin == m) return true;
    return false;
  };
  EXPECT_TRUE(var(iaHazirlik, 10, "ISO dosyası denetleniyor…"));
  EXPECT_TRUE(var(iaHazirlik, 46, "Açılış dosyaları hazırlanıyor…"));
  EXPECT_TRUE(var(iaBicim, 47, "Razada hazırlanıyor…"));
  EXPECT_TRUE(var(iaBicim, 48, "FAT32 biçimlendiriliyor…"));
  // 8 MiB of 9 MiB + 1234 bytes: 50 + round(35 * 0.8877...) = 81.
  EXPECT_TRUE(var(
      iaYazma, 81,
      "Pelora belleğe yazılıyor… " + BoyutMetni(8 * kMiB) + " / " + BoyutMetni(9 * kMiB + 1234)));
  EXPECT_TRUE(var(iaYazma, 85,
                  "Pelora belleğe yazılıyor… " + BoyutMetni(9 * kMiB + 1234) + " / " +
                      BoyutMetni(9 * kMiB + 1234)));
  EXPECT_TRUE(var(iaDogrulama, 98, "Razada doğrulanıyor…"));
  EXPECT_TRUE(var(iaDogrulama, 99, "Razada doğrulanıyor…"));
  EXPECT_TRUE(var(iaDogrulama, 100, "Razada doğrulanıyor…"));

  const std::vector<std::string> g = Gunlukler();
  const std::string disk = "disk " + std::to_string(disk_.Numara) + " (" + disk_.Ad + ", " +
                           std::to_string(disk_.Boyut) + " bayt)";
  const std::vector<std::string> beklenen = {
      "is basladi: " + disk + ", yerel ISO=" + iso + ", surum= gecerli=False",
      "bicimlendirme basliyor",
      "disk: Razada ayrılıyor…",
      "disk: Eski bölüm tablosu siliniyor…",
      "disk: FAT32 biçimlendiriliyor…",
      "disk: Razada yeniden tanınıyor…",
      "birim: " + bellek_ + "#1/",
      "BITTI: bellek hazir ve dogrulandi",
  };
  EXPECT_EQ(g, beklenen);

  // The stick as a whole is a clean FAT32 volume.
  EXPECT_EQ(Fsck(), "");
}

TEST_F(IsTesti, ImageSizeLimitIsCheckedBeforeHashing) {
  disk_.Boyut = 8000000000;  // the record decides the size checks
  const std::string iso = Klasor() + "sinir.iso";
  for (int64_t boy : {kFat32EnBuyukDosya, kFat32EnBuyukDosya + 1}) {
    int fd = ::open(iso.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(::ftruncate(fd, boy), 0);
    std::string bas(kPvd + 4096, '\0');
    IsoImzasi(bas);
    ASSERT_EQ(::pwrite(fd, bas.data() + kPvd, 4096, kPvd), 4096);
    ::close(fd);
    const std::string once = SeyrekIcerik(bellek_);
    Sonuc s = IsCalistir(disk_, {}, iso, [](TBellekIsi& is, const Rapor&) { is.Vazgec(); });
    if (boy == kFat32EnBuyukDosya) {
      // Accepted: hashing began (and was cancelled at its first polling point).
      EXPECT_EQ(s.Hata, kVazgecildi);
      ASSERT_FALSE(s.Raporlar.empty());
      EXPECT_EQ(s.Raporlar.front().Metin, "ISO dosyası denetleniyor…");
    } else {
      EXPECT_EQ(s.Hata, "ISO dosyası 4 GB'tan büyük; FAT32 belleğe sığmaz.");
      EXPECT_TRUE(s.Raporlar.empty());
    }
    EXPECT_EQ(SeyrekIcerik(bellek_), once);
  }
  ::unlink(iso.c_str());
}

TEST_F(IsTesti, StickMustHoldTheImageAndSixtyFourMiB) {
  const std::string iso = Iso(kMiB);
  disk_.Boyut = kMiB + kBellekPayi;
  // Accepted by the job; the formatter then refuses a stick that small with its own text.
  Sonuc s = IsCalistir(disk_, {}, iso);
  EXPECT_EQ(s.Hata, "Razada çok küçük; 4 GB ya da daha büyük bir bellek kullanın.");
  disk_.Boyut -= 1;
  s = IsCalistir(disk_, {}, iso);
  EXPECT_EQ(s.Hata, "Bu bellek Pelora için küçük: en az " + BoyutMetni(kMiB + kBellekPayi) +
                        " gerekir, seçilen bellek " + BoyutMetni(kMiB + kBellekPayi - 1) + ".");
  EXPECT_TRUE(s.Raporlar.empty());
  const std::vector<std::string> g = Gunlukler();
  ASSERT_FALSE(g.empty());
  EXPECT_EQ(g.back(), "HATA EHata: " + s.Hata);
}

TEST_F(IsTesti, FaultsOnTheStickGiveTheirTexts) {
  const std::string iso = Iso(9 * kMiB);
  struct Durum {
    const char* ad;
    std::function<void(SahteBirim&)> kur;
    std::string hata;
  } durumlar[] = {
      {"image create fails", [](SahteBirim& b) { b.OlusturmaHatasi = "pelora.iso"; },
       "Belleğe dosya yazılamadı: Permission denied"},
      {"image write fails", [](SahteBirim& b) { b.YazmaHatasi = "pelora.iso"; },
       "Belleğe yazılamadı: Input/output error"},
      {"image write is short", [](SahteBirim& b) { b.KisaYazma = "pelora.iso"; },
       "Belleğe yazılamadı: No space left on device"},
      {"EFI\\BOOT cannot be made", [](SahteBirim& b) { b.KlasorHatasi = "EFI\\BOOT"; },
       "Bellekte açılış klasörü oluşturulamadı."},
      {"read-back open fails", [](SahteBirim& b) { b.AcmaHatasi = "pelora.iso"; },
       "Bellekteki dosya okunamadı: pelora.iso"},
      {"stick corrupts the image", [](SahteBirim& b) { b.Bozan = "pelora.iso"; },
       "Belleğe yazılan Pelora doğrulanamadı. Razada arızalı olabilir; başka bir bellekle "
       "deneyin."},
      {"stick corrupts the loader", [](SahteBirim& b) { b.Bozan = "BOOTX64.EFI"; },
       "Açılış dosyaları doğrulanamadı. Yeniden deneyin."},
      {"stick corrupts the configuration", [](SahteBirim& b) { b.Bozan = "sarnvel.ini"; },
       "Açılış dosyaları doğrulanamadı. Yeniden deneyin."},
  };
  for (const Durum& d : durumlar) {
    birim_ = SahteBirim{};
    d.kur(birim_);
    Sonuc s = IsCalistir(disk_, {}, iso);
    EXPECT_EQ(s.Hata, d.hata) << d.ad;
    const std::vector<std::string> g = Gunlukler();
    ASSERT_FALSE(g.empty());
    EXPECT_EQ(g.back().rfind("HATA E", 0), 0u) << d.ad << ": " << g.back();
    EXPECT_NE(g.back().find(d.hata), std::string::npos) << d.ad;
    if (d.hata.find("arızalı") != std::string::npos) {
      // Reported after the whole copy.
      bool kopyaBitti = false;
      for (const Rapor& r : s.Raporlar) kopyaBitti |= r.Asama == iaYazma && r.Yuzde == 85;
      EXPECT_TRUE(kopyaBitti);
    }
    ::unlink(GunlukYolu().c_str());
  }
}

// On a loop device the medium is the backing file. The image is changed in the backing file
// after it was written, while the device's page cache still holds the bytes as written: a
// read-back served from that cache would pass, one that reads the medium must fail.
TEST_F(IsTesti, ReadBackReadsTheMediumNotTheCache) {
  PELORA_NEED(::geteuid() == 0, "loop devices need root");
  const std::string img = Klasor() + "dongu.img";
  std::unique_ptr<pbtest::Dongu> dongu;
  TBellekDisk disk;
  DonguDiski(img, dongu, disk);
  if (HasFatalFailure()) return;
  PELORA_NEED(!dongu->Aygit().empty(), "no loop device: " << dongu->Neden());

  const std::string iso = Iso(9 * kMiB);
  const std::string bas = Oku(iso).substr(0, 4096);
  int aygit = -1;  // kept open, so that the device's cache outlives every other opener
  bool bayat = false;
  birim_.AcmadanOnce = [&](const std::string& yol) {
    if (!SahteBirim::Sonu(yol, "pelora.iso")) return;
    aygit = ::open(dongu->Aygit().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(aygit, 0);
    // Read the start of the volume through the cache and find the image's first bytes there.
    std::string on(64 * kMiB, '\0');
    ASSERT_EQ(::pread(aygit, on.data(), on.size(), 0), static_cast<ssize_t>(on.size()));
    size_t yer = on.find(bas);
    ASSERT_NE(yer, std::string::npos);
    char bayt = static_cast<char>(on[yer] ^ 0x5A);
    int arka = ::open(img.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(arka, 0);
    ASSERT_EQ(::pwrite(arka, &bayt, 1, static_cast<off_t>(yer)), 1);
    ASSERT_EQ(::fdatasync(arka), 0);
    ::close(arka);
    char onbellekte = 0;
    ASSERT_EQ(::pread(aygit, &onbellekte, 1, static_cast<off_t>(yer)), 1);
    bayat = onbellekte == on[yer];
  };
  Sonuc s = IsCalistir(disk, {}, iso);
  if (aygit >= 0) ::close(aygit);
  EXPECT_TRUE(bayat) << "the device's cache did not keep the bytes as written";
  EXPECT_EQ(s.Hata,
            "Belleğe yazılan Pelora doğrulanamadı. Razada arızalı olabilir; başka bir bellekle "
            "deneyin.");
}

// The volume files beyond what one preparation needs: a file written again replaces the old
// one (its clusters go back to the free pool), and a folder grows past its first cluster.
TEST_F(IsTesti, VolumeFilesAreReplacedAndFoldersGrow) {
  const std::string birim = BellegiBicimlendir(disk_, "PELORA", [](const std::string&) {});
  BirimDosyalari& b = GercekBirimDosyalari();
  ASSERT_EQ(b.KlasorOlustur(birim + "EFI"), 0u);
  ASSERT_EQ(b.KlasorOlustur(birim + "EFI\\BOOT"), 0u);
  EXPECT_TRUE(b.ZatenVar(b.KlasorOlustur(birim + "EFI")));

  auto yaz = [&](const std::string& yol, const std::string& icerik) {
    uint32_t hata = 0;
    auto f = b.Olustur(birim + yol, hata);
    ASSERT_TRUE(f) << yol << ": " << b.HataMetni(hata);
    ASSERT_EQ(f->OnBoyutla(static_cast<int64_t>(icerik.size())), 0u);
    size_t yazilan = 0;
    if (!icerik.empty()) ASSERT_EQ(f->Yaz(icerik.data(), icerik.size(), yazilan), 0u);
    ASSERT_EQ(yazilan, icerik.size());
    ASSERT_EQ(f->Bosalt(), 0u);
    ASSERT_EQ(f->Kapat(), 0u);
  };
  // The unbuffered reader, as the read-back uses it.
  auto oku = [&](const std::string& yol) {
    uint32_t hata = 0;
    auto f = b.DogrudanAc(birim + yol, hata);
    if (!f) return "<açılamadı: " + b.HataMetni(hata) + ">";
    int64_t boy = 0;
    if (f->BoyutAl(boy) != 0) return std::string("<boyu yok>");
    std::unique_ptr<void, std::function<void(void*)>> tampon(
        b.SayfaAyir(kMiB), [&](void* p) { b.SayfaBirak(p, kMiB); });
    std::string s;
    for (size_t n = 1; n > 0;) {
      if (f->Oku(tampon.get(), kMiB, n) != 0) return std::string("<okunamadı>");
      s.append(static_cast<const char*>(tampon.get()), n);
    }
    s.resize(std::min<size_t>(s.size(), static_cast<size_t>(boy)));
    return s;
  };

  // Larger, then smaller, then empty, then larger than at first.
  const std::string boylar[] = {Rastgele(3 * 4096 + 100, 1), Rastgele(100, 2), "",
                                Rastgele(5 * 4096 + 1, 3)};
  for (const std::string& icerik : boylar) {
    yaz("EFI\\BOOT\\BOOTX64.EFI", icerik);
    EXPECT_EQ(Bellekten("EFI/BOOT/BOOTX64.EFI"), icerik) << icerik.size();
    EXPECT_EQ(oku("EFI\\BOOT\\BOOTX64.EFI"), icerik) << icerik.size();
    EXPECT_EQ(Fsck(), "") << icerik.size();
  }

  // Long names take several entries each: 60 of them fill more than one cluster of the folder.
  for (int i = 0; i < 60; ++i) {
    const std::string ad = "Uzun dosya adı numara " + std::to_string(i) + ".txt";
    yaz("EFI\\" + ad, ad);
  }
  for (int i = 0; i < 60; i += 7) {
    const std::string ad = "Uzun dosya adı numara " + std::to_string(i) + ".txt";
    EXPECT_EQ(Bellekten("EFI/" + ad), ad);
    EXPECT_EQ(oku("EFI\\" + ad), ad);
  }
  EXPECT_EQ(oku("EFI\\BOOT\\BOOTX64.EFI"), boylar[3]);
  EXPECT_EQ(Fsck(), "");
}

TEST_F(IsTesti, ImageThatChangesDuringTheCopyFails) {
  // The first progress report comes once 8 MiB are written, when the reader may be a part
  // ahead: the change lands well before the end.
  for (int64_t degisim : {int64_t{kMiB}, -kMiB / 2}) {
    const std::string iso = Iso(25 * kMiB, "degisen.iso");
    bool yapildi = false;
    Sonuc s = IsCalistir(disk_, {}, iso, [&](TBellekIsi&, const Rapor& r) {
      if (r.Asama != iaYazma || yapildi) return;
      yapildi = true;
      ASSERT_EQ(::truncate(iso.c_str(), 25 * kMiB + degisim), 0);
    });
    EXPECT_EQ(s.Hata, "ISO dosyası okunurken boyut değişti.") << degisim;
  }
}

TEST_F(IsTesti, CancelAtEveryPollingPoint) {
  test::TestSunucusu sunucu;
  const std::string indirilecek = IsoIcerigi(3 * kMiB, 11);
  sunucu.DosyaYaz("pelora.iso", indirilecek);
  const TSurumBilgisi surum = Yayin("1.0", sunucu.Adres("/pelora.iso"), indirilecek);
  const std::string iso = Iso(17 * kMiB);

  struct Durum {
    const char* ad;
    bool indir;
    std::function<bool(const Rapor&)> vazgec;  // cancel at this report
    bool bicimli;                              // the stick was formatted before the cancel
  } durumlar[] = {
      {"while hashing", false, [](const Rapor& r) { return r.Asama == iaHazirlik && r.Yuzde == 0; },
       false},
      {"while downloading", true,
       [](const Rapor& r) { return r.Asama == iaIndirme && r.Yuzde == 0; }, false},
      {"after the boot files", false, [](const Rapor& r) { return r.Yuzde == 46; }, false},
      {"before the copy", false, [](const Rapor& r) { return r.Asama == iaBicim && r.Yuzde == 48; },
       true},
      {"during the copy", false, [](const Rapor& r) { return r.Asama == iaYazma; }, true},
      {"during the read-back", false, [](const Rapor& r) { return r.Asama == iaDogrulama; }, true},
  };
  for (const Durum& d : durumlar) {
    ::unlink((PeloraKlasoru() + "pelora.iso").c_str());
    ::unlink(GunlukYolu().c_str());
    const std::string once = SeyrekIcerik(bellek_);
    bool istendi = false;
    TIsAsama asama = iaBitti;
    Sonuc s = IsCalistir(disk_, surum, d.indir ? "" : iso, [&](TBellekIsi& is, const Rapor& r) {
      if (!istendi && d.vazgec(r)) {
        istendi = true;
        asama = r.Asama;
        is.Vazgec();
      }
    });
    EXPECT_TRUE(istendi) << d.ad;
    EXPECT_EQ(s.Hata, kVazgecildi) << d.ad;
    EXPECT_EQ(Gunlukler().back(), "VAZGECILDI") << d.ad;
    // The next polling point stopped the job: nothing of a later stage was reported.
    ASSERT_FALSE(s.Raporlar.empty());
    EXPECT_EQ(s.Raporlar.back().Asama, asama) << d.ad;
    if (!d.bicimli) {
      EXPECT_EQ(SeyrekIcerik(bellek_), once) << d.ad;
      const std::vector<std::string> g = Gunlukler();
      EXPECT_EQ(std::find(g.begin(), g.end(), "bicimlendirme basliyor"), g.end()) << d.ad;
    } else {
      EXPECT_TRUE(Bicimli()) << d.ad;
    }
  }
}

TEST_F(IsTesti, DownloadedBootFilesNeedAMatchingDigest) {
  test::TestSunucusu sunucu;
  const std::string indirilecek = IsoIcerigi(2 * kMiB + 7, 3);
  const std::string yukleyici = "MZ indirilen yukleyici", ayar = "[indirilen]\n",
                    sertifika = "DER!";
  sunucu.DosyaYaz("pelora.iso", indirilecek);
  sunucu.DosyaYaz("BOOTX64.EFI", yukleyici);
  sunucu.DosyaYaz("sarnvel.ini", ayar);
  sunucu.DosyaYaz("ozel.der", sertifika);

  const TSurumBilgisi temel = Yayin("2.0", sunucu.Adres("/pelora.iso"), indirilecek);
  auto girdi = [&](const std::string& yol, const std::string& adres, const std::string& ozet) {
    return TUzakDosya{yol, sunucu.Adres(adres), 0, ozet};
  };
  const std::string yanlis(64, 'a');

  struct Durum {
    const char* ad;
    std::vector<TUzakDosya> dosyalar;
    std::string beklenenYukleyici, beklenenAyar, sertifikaAdi, beklenenSertifika;
  } durumlar[] = {
      {"matching digests replace all three",
       {girdi("EFI/BOOT/BOOTX64.EFI", "/BOOTX64.EFI", Sha256Bayt(yukleyici)),
        girdi("SARNVEL.INI", "/sarnvel.ini", Sha256Bayt(ayar)),
        girdi("Ozel.der", "/ozel.der", Sha256Bayt(sertifika))},
       yukleyici,
       ayar,
       "Ozel.der",
       sertifika},
      {"wrong digest, failed fetch, no digest: resources",
       {girdi("efi/boot/bootx64.efi", "/BOOTX64.EFI", yanlis),
        girdi("sarnvel.ini", "/yok.ini", Sha256Bayt(ayar)), girdi("Ozel.der", "/ozel.der", "")},
       KaynakOku("PB_BOOTX64"),
       KaynakOku("PB_SARNVEL"),
       "Ozel.der",
       KaynakOku("PB_DER")},
      {"a later entry replaces an earlier one; unsafe names are ignored",
       {girdi("EFI/BOOT/BOOTX64.EFI", "/BOOTX64.EFI", yanlis),
        girdi("EFI/BOOT/BOOTX64.EFI", "/BOOTX64.EFI", Sha256Bayt(yukleyici)),
        girdi("alt/x.der", "/ozel.der", Sha256Bayt(sertifika)),
        girdi("..\\x.der", "/ozel.der", Sha256Bayt(sertifika))},
       yukleyici,
       KaynakOku("PB_SARNVEL"),
       kSertifikaAdi,
       KaynakOku("PB_DER")},
  };
  for (const Durum& d : durumlar) {
    TSurumBilgisi surum = temel;
    surum.Dosyalar = d.dosyalar;
    ::unlink(GunlukYolu().c_str());
    Sonuc s = IsCalistir(disk_, surum, "");
    ASSERT_EQ(s.Hata, "") << d.ad;
    EXPECT_EQ(Bellekten("pelora.iso"), indirilecek) << d.ad;
    EXPECT_EQ(Bellekten("EFI/BOOT/BOOTX64.EFI"), d.beklenenYukleyici) << d.ad;
    EXPECT_EQ(Bellekten("sarnvel.ini"), d.beklenenAyar) << d.ad;
    EXPECT_EQ(Bellekten(d.sertifikaAdi), d.beklenenSertifika) << d.ad;
    const std::vector<std::string> g = Gunlukler();
    ASSERT_GE(g.size(), 2u);
    EXPECT_EQ(g[1], "indirme: " + surum.Iso.Adres + " -> " + PeloraKlasoru() + "pelora.iso");
  }
}

TEST_F(IsTesti, LocalImageThatIsNotTheReleaseWarns) {
  const std::string iso = Iso(kMiB + 5);
  TSurumBilgisi surum;
  surum.Surum = "3.0";
  surum.Gecerli = true;
  surum.Iso = {"pelora.iso", "http://127.0.0.1:9/pelora.iso", kMiB, std::string(64, '0')};
  Sonuc s = IsCalistir(disk_, surum, iso);
  EXPECT_EQ(s.Hata, "");
  EXPECT_EQ(s.Uyari, "Seçilen ISO, sitedeki son sürüm değil; yine de kullanıldı.");
  surum.Iso.Sha256 = Sha256Bayt(Oku(iso));
  s = IsCalistir(disk_, surum, iso);
  EXPECT_EQ(s.Hata, "");
  EXPECT_EQ(s.Uyari, "");
}

// Images that would be written and then boot nothing are refused before the stick changes:
// an empty file, a file that is not an ISO 9660 image, a download that is not one either.
TEST_F(IsTesti, ImagesThatAreNotIsoImagesAreRefusedFirst) {
  test::TestSunucusu sunucu;
  const std::string rastgele = Rastgele(3 * kMiB, 5);
  sunucu.DosyaYaz("rastgele.iso", rastgele);
  const TSurumBilgisi indirme = Yayin("4.0", sunucu.Adres("/rastgele.iso"), rastgele);
  std::string kisa = IsoIcerigi(64 * 1024, 9);
  kisa.resize(kPvd + 100);  // the descriptor is cut off
  std::string terminator = IsoIcerigi(kMiB, 4);
  terminator[kPvd] = '\xFF';  // the set ends before any primary descriptor

  struct {
    const char* ad;
    std::string icerik;  // of the local image; unused for the download
    bool indir;
    std::string hata;
  } durumlar[] = {
      {"empty file", "", false, kIsoBos},
      {"random bytes", Rastgele(2 * kMiB, 3), false, kIsoDegil},
      {"descriptor cut off", kisa, false, kIsoDegil},
      {"no primary descriptor", terminator, false, kIsoDegil},
      {"download of random bytes", "", true, kIsoDegil},
  };
  for (const auto& d : durumlar) {
    const std::string iso = Klasor() + "ret.iso";
    Yaz(iso, d.icerik);
    const std::string once = SeyrekIcerik(bellek_);
    Sonuc s = IsCalistir(disk_, d.indir ? indirme : TSurumBilgisi{}, d.indir ? "" : iso);
    EXPECT_EQ(s.Hata, d.hata) << d.ad;
    EXPECT_EQ(SeyrekIcerik(bellek_), once) << d.ad;
    for (const Rapor& r : s.Raporlar) EXPECT_LT(r.Asama, iaBicim) << d.ad;
  }
}

// A server that stops sending holds nobody up: the cancel ends the transfer within a second,
// whether the server stalls before its answer or in the middle of the body. The half-done file
// is deleted, an earlier image of that name is kept, and the stick is untouched.
TEST_F(IsTesti, CancelEndsAStalledDownloadAtOnce) {
  test::TestSunucusu sunucu;
  const std::string indirilecek = IsoIcerigi(4 * kMiB, 21);
  sunucu.DosyaYaz("pelora.iso", indirilecek);
  const std::string hedef = PeloraKlasoru() + "pelora.iso";
  for (const char* ariza : {"hold=1", "delay=60", "slow=65536&pace=60000"}) {
    ASSERT_TRUE(SistemAl().KlasorOlustur(PeloraKlasoru()));
    Yaz(hedef, "eski indirme");
    const TSurumBilgisi surum =
        Yayin("5.0", sunucu.Adres(std::string("/pelora.iso?") + ariza), indirilecek);
    const std::string once = SeyrekIcerik(bellek_);
    using Saat = std::chrono::steady_clock;
    Saat::time_point istendi{};
    std::thread vazgecen;
    Sonuc s = IsCalistir(disk_, surum, "", [&](TBellekIsi& is, const Rapor& r) {
      if (r.Asama != iaIndirme || vazgecen.joinable()) return;
      vazgecen = std::thread([&is, &istendi] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        istendi = Saat::now();
        is.Vazgec();
      });
    });
    const auto gecen = Saat::now() - istendi;
    vazgecen.join();
    EXPECT_EQ(s.Hata, kVazgecildi) << ariza;
    EXPECT_LT(gecen, std::chrono::seconds(1)) << ariza;
    EXPECT_FALSE(test::Var(hedef + kGeciciUzanti)) << ariza;
    EXPECT_EQ(Oku(hedef), "eski indirme") << ariza;
    EXPECT_EQ(SeyrekIcerik(bellek_), once) << ariza;
  }
}

// From the formatter's lock to the end of the read-back the whole disk is claimed: another
// process's exclusive open of it (what mount and an automounter do) fails with EBUSY. Before
// and after the job the same open succeeds, so the probe itself is sound.
TEST_F(IsTesti, DiskIsClaimedFromTheLockToTheEndOfTheReadBack) {
  PELORA_NEED(::geteuid() == 0, "loop devices need root");
  std::unique_ptr<pbtest::Dongu> dongu;
  TBellekDisk disk;
  DonguDiski(Klasor() + "sahip.img", dongu, disk);
  if (HasFatalFailure()) return;
  ASSERT_FALSE(dongu->Aygit().empty()) << dongu->Neden();

  // The errno of an exclusive open made by a child process (0: it succeeded).
  const std::string aygit = dongu->Aygit();
  auto baskaSurec = [&aygit] {
    pid_t p = ::fork();
    if (p == 0) {
      int fd = ::open(aygit.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
      ::_exit(fd < 0 ? errno : 0);
    }
    int durum = 0;
    ::waitpid(p, &durum, 0);
    return WIFEXITED(durum) ? WEXITSTATUS(durum) : -1;
  };
  ASSERT_EQ(baskaSurec(), 0);
  std::vector<std::string> serbest, mesgul;
  Sonuc s = IsCalistir(disk, {}, Iso(17 * kMiB), [&](TBellekIsi&, const Rapor& r) {
    const std::string ad = std::to_string(r.Asama) + " " + std::to_string(r.Yuzde) + " " + r.Metin;
    (baskaSurec() == EBUSY ? mesgul : serbest).push_back(ad);
  });
  ASSERT_EQ(s.Hata, "");
  // Free while the image is checked and the boot files are fetched; claimed from the first step
  // after the lock ("Eski bölüm tablosu siliniyor…") through the last read-back report.
  for (const std::string& r : serbest)
    EXPECT_TRUE(r[0] == '0' || r.rfind("2 47 ", 0) == 0 || r == "2 48 Razada ayrılıyor…") << r;
  for (const char* m : {"2 48 Eski bölüm tablosu siliniyor…", "2 48 FAT32 biçimlendiriliyor…",
                        "2 48 Razada yeniden tanınıyor…", "3 85 ", "4 100 Razada doğrulanıyor…",
                        "5 100 Razada hazır."}) {
    bool var = false;
    for (const std::string& r : mesgul) var |= r.rfind(m, 0) == 0;
    EXPECT_TRUE(var) << m;
  }
  EXPECT_EQ(baskaSurec(), 0);
}

TEST_F(IsTesti, DownloadWithoutReleaseInformationFails) {
  Sonuc s = IsCalistir(disk_, {}, "");
  EXPECT_EQ(
      s.Hata,
      "Son sürüm bilgisi alınamadı. İnternet bağlantınızı denetleyin ya da bilgisayarınızdaki "
      "bir ISO dosyasını seçin.");
}

}  // namespace
}  // namespace pb
