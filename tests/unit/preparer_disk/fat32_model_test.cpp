// The preparer's own FAT32 volume model on a stick formatted by pelora-bellek: clusters taken in
// bulk across the pieces of the FAT it caches, on a fragmented volume, to its last cluster and
// around to its first, with both FATs and the free count consistent on the medium.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "goruntu.h"
#include "platform/fat32_birim.h"
#include "u_pb_fat32.h"

using pbtest::GeciciKlasor;
using pbtest::Tirnak;
namespace fy = pb::fat32yaz;

namespace {

constexpr int64_t kMiB = 1048576;

// The partition of a stick image (at 1 MiB), read and written in place.
class BolumAygiti final : public fy::FatAygiti {
 public:
  BolumAygiti(const std::string& img, int64_t boy)
      : fd_(::open(img.c_str(), O_RDWR | O_CLOEXEC)), boy_(boy) {}
  ~BolumAygiti() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Acik() const { return fd_ >= 0; }
  int Oku(int64_t ofset, void* hedef, size_t n) override {
    return ::pread(fd_, hedef, n, kMiB + ofset) == static_cast<ssize_t>(n) ? 0 : EIO;
  }
  int Yaz(int64_t ofset, const void* kaynak, size_t n) override {
    return ::pwrite(fd_, kaynak, n, kMiB + ofset) == static_cast<ssize_t>(n) ? 0 : EIO;
  }
  int Esitle() override { return 0; }
  int64_t Boy() const override { return boy_; }
  uint32_t KesimBoyu() const override { return 512; }
  int Kod(fy::FatHata h) const override { return h == fy::FatHata::Dolu ? ENOSPC : EIO; }

 private:
  int fd_;
  int64_t boy_;
};

uint32_t BosKume(fy::FatAygiti& a, const fy::Yerlesim& y) {
  pb::fat32::FsInfo f;
  EXPECT_EQ(a.Oku(int64_t{y.fsInfo} * y.ss, &f, sizeof f), 0);
  return f.BosKume.Al();
}

TEST(Fat32Modeli, KumelerTopluAlinirParcalarVeSonAsilir) {
  GeciciKlasor klasor;
  const std::string img = klasor / "stick.img";
  std::string cikti;
  ASSERT_EQ(GeciciKlasor::Komut(std::string("'") + PELORA_OUT_DIR "/pelora-bellek' format " +
                                    Tirnak(img) + " --size 2000000000 --yes",
                                &cikti),
            0)
      << cikti;

  // The partition's length from the first entry of the MBR.
  pb::fat32::Mbr mbr;
  {
    const int fd = ::open(img.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pread(fd, &mbr, sizeof mbr, 0), static_cast<ssize_t>(sizeof mbr));
    ::close(fd);
  }
  const int64_t bolumBoyu = int64_t{mbr.Bolumler[0].KesimSayisi.Al()} * 512;
  auto oturum = std::make_unique<fy::Oturum>();
  auto aygitSahibi = std::make_unique<BolumAygiti>(img, bolumBoyu);
  ASSERT_TRUE(aygitSahibi->Acik());
  BolumAygiti& aygit = *aygitSahibi;
  ASSERT_EQ(oturum->Ac(std::move(aygitSahibi)), 0);
  const fy::Yerlesim y = oturum->Y();
  fy::FatTablosu& fat = oturum->Fat();
  const uint32_t bos = BosKume(aygit, y);
  ASSERT_GT(y.kumeSayisi, 400000u);

  // Every third cluster of the first 60,000 after the root is taken by something else: the
  // chain must step over them, through several 64 KiB pieces of the FAT (16,384 entries each).
  std::set<uint32_t> dolu;
  for (uint32_t k = 3; k < 60003; k += 3) {
    ASSERT_EQ(fat.Yaz(k, fy::kZincirSonu), 0);
    dolu.insert(k);
  }
  std::vector<uint32_t> zincir;
  ASSERT_EQ(oturum->AyirCok(0, 30000, zincir), 0);
  ASSERT_EQ(zincir.size(), 30000u);
  EXPECT_TRUE(std::is_sorted(zincir.begin(), zincir.end()));
  EXPECT_GT(zincir.back() - zincir.front(), 2 * 16384u);
  for (uint32_t k : zincir) ASSERT_EQ(dolu.count(k), 0u) << k;
  // Extended from its last cluster, in a second call.
  ASSERT_EQ(oturum->AyirCok(zincir.back(), 5, zincir), 0);
  std::vector<uint32_t> okunan;
  ASSERT_EQ(fy::ZincirOku(fat, y, zincir.front(), okunan), 0);
  EXPECT_EQ(okunan, zincir);

  // On the medium: both FATs alike, the chain there for a new session, the free count down by
  // the clusters taken.
  ASSERT_EQ(oturum->Bosalt(true), 0);
  const size_t fatBoyu = size_t{y.fatKesimi} * y.ss;
  std::vector<uint8_t> fat1(fatBoyu), fat2(fatBoyu);
  ASSERT_EQ(aygit.Oku(y.FatOfseti(0), fat1.data(), fatBoyu), 0);
  ASSERT_EQ(aygit.Oku(y.FatOfseti(1), fat2.data(), fatBoyu), 0);
  EXPECT_TRUE(fat1 == fat2);
  EXPECT_EQ(BosKume(aygit, y), bos - 30005);
  {
    fy::FatTablosu taze(aygit, y);
    ASSERT_EQ(fy::ZincirOku(taze, y, zincir.front(), okunan), 0);
    EXPECT_EQ(okunan, zincir);
  }

  // The chain freed, the rest of the volume taken in one call: the search runs to the last
  // cluster and goes on from the first, takes every free cluster and then says the volume is
  // full; what it took stays taken.
  ASSERT_EQ(oturum->Birak(zincir.front()), 0);
  std::vector<uint32_t> hepsi;
  EXPECT_EQ(oturum->AyirCok(0, y.kumeSayisi, hepsi), ENOSPC);
  EXPECT_EQ(hepsi.size(), size_t{bos} - dolu.size());
  uint32_t sonraki = zincir.back() + 1;
  while (dolu.count(sonraki)) ++sonraki;
  EXPECT_EQ(hepsi.front(), sonraki);
  EXPECT_EQ(hepsi.back(), zincir.back());  // the freed chain came last, after the wrap
  for (uint32_t k = 2; k < y.kumeSayisi + 2; ++k) {
    uint32_t d = 0;
    ASSERT_EQ(fat.Oku(k, d), 0);
    ASSERT_NE(d, 0u) << k;
  }
  uint32_t k = 0;
  EXPECT_EQ(oturum->Ayir(0, k), ENOSPC);
}

}  // namespace
