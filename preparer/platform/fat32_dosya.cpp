// The files of the preparer's own FAT32 volume model (fat32_birim.h): the writer and the
// unbuffered reader that the job uses on the new volume where no FAT driver of the system is at
// hand. The platform below gives the device of a volume and the system's error codes.
//
// The writer serves a freshly formatted volume: clusters are taken from the free-cluster hint
// on, so each file ends up in one contiguous run. It still reads the FAT before taking a
// cluster, so a volume that already holds files is never overwritten. Folders get their "." and
// ".." entries, names that are not plain 8.3 get long-name entries (names whose base and
// extension are each all lower or all upper case get the case flags instead, as Windows writes
// them), and both FATs and both FSInfo sectors are kept consistent at every flush.
//
// The reader that verifies the files opens the device past the system's cache and follows the
// file's cluster chain from the FAT it reads the same way, so every byte it returns comes from
// the medium.
#include "platform/fat32_dosya.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/fat32_birim.h"

namespace pb {

using namespace fat32;
using namespace fat32yaz;

namespace {

// ---- files -----------------------------------------------------------------------------------

class YazmaDosyasi final : public BirimYazmaDosyasi {
 public:
  YazmaDosyasi(std::shared_ptr<Oturum> o, uint32_t dizin, size_t girdi)
      : o_(std::move(o)), dizin_(dizin), girdi_(girdi) {}
  ~YazmaDosyasi() override { Kapat(); }

  uint32_t OnBoyutla(int64_t boy) override {
    std::lock_guard<std::mutex> k(o_->kilit);
    if (boy < 0 || boy > 0xFFFFFFFF) return Kod(FatHata::CokBuyuk);
    if (int e = KumeleriAyir(static_cast<uint64_t>(boy))) return static_cast<uint32_t>(e);
    boyut_ = std::max(boyut_, static_cast<uint64_t>(boy));
    kirli_ = true;
    return 0;
  }

  uint32_t Yaz(const void* veri, size_t boy, size_t& yazilan) override {
    std::lock_guard<std::mutex> k(o_->kilit);
    yazilan = 0;
    if (konum_ + boy > 0xFFFFFFFF) return Kod(FatHata::CokBuyuk);
    if (int e = KumeleriAyir(konum_ + boy)) return static_cast<uint32_t>(e);
    const Yerlesim& y = o_->Y();
    auto* p = static_cast<const uint8_t*>(veri);
    while (yazilan < boy) {
      // The longest run of neighbouring clusters from the position on, in one write; the run
      // is looked for only as far as this write reaches (a whole file's run, walked again for
      // every block, made the copy of a large file quadratic).
      size_t i = static_cast<size_t>(konum_ / y.cb);
      uint64_t icinde = konum_ % y.cb;
      const uint64_t dokunulan = (icinde + (boy - yazilan) + y.cb - 1) / y.cb;
      const size_t sinir =
          static_cast<size_t>(std::min<uint64_t>(kumeler_.size(), uint64_t{i} + dokunulan));
      size_t j = i + 1;
      while (j < sinir && kumeler_[j] == kumeler_[j - 1] + 1) ++j;
      uint64_t parca = std::min<uint64_t>(boy - yazilan, uint64_t{j - i} * y.cb - icinde);
      const int64_t ofset = y.KumeOfseti(kumeler_[i]) + static_cast<int64_t>(icinde);
      int e = o_->A().Yaz(ofset, p + yazilan, static_cast<size_t>(parca));
      if (e) return static_cast<uint32_t>(e);
      yazilan += static_cast<size_t>(parca);
      konum_ += parca;
    }
    boyut_ = std::max(boyut_, konum_);
    kirli_ = true;
    return 0;
  }

  uint32_t Bosalt() override {
    std::lock_guard<std::mutex> k(o_->kilit);
    return static_cast<uint32_t>(GirdiyiYaz(true));
  }

  uint32_t Kapat() override {
    if (!o_) return 0;
    uint32_t e = 0;
    {
      std::lock_guard<std::mutex> k(o_->kilit);
      if (kirli_) e = static_cast<uint32_t>(GirdiyiYaz(false));
    }
    o_.reset();
    return e;
  }

 private:
  uint32_t Kod(FatHata h) { return static_cast<uint32_t>(o_->A().Kod(h)); }

  int KumeleriAyir(uint64_t boy) {
    const uint32_t cb = o_->Y().cb;
    const uint64_t gereken = (boy + cb - 1) / cb;
    if (gereken <= kumeler_.size()) return 0;
    if (gereken > kumeler_.capacity()) kumeler_.reserve(static_cast<size_t>(gereken));
    return o_->AyirCok(kumeler_.empty() ? 0 : kumeler_.back(), gereken - kumeler_.size(), kumeler_);
  }

  int GirdiyiYaz(bool esitle) {
    Dizin d;
    if (int e = DizinOku(o_->A(), o_->Fat(), o_->Y(), dizin_, d)) return e;
    if (girdi_ >= d.GirdiSayisi()) return o_->A().Kod(FatHata::Bozuk);
    DizinGirdisi g = d.Kisa(girdi_);
    g.IlkKumeKoy(kumeler_.empty() ? 0 : kumeler_.front());
    g.Boyut.Koy(static_cast<uint32_t>(boyut_));
    d.KisaKoy(girdi_, g);
    const Yerlesim& y = o_->Y();
    size_t kume = girdi_ * 32 / y.cb;
    if (int e = o_->A().Yaz(y.KumeOfseti(d.zincir[kume]), d.baytlar.data() + kume * y.cb, y.cb))
      return e;
    if (int e = o_->Bosalt(esitle)) return e;
    kirli_ = false;
    return 0;
  }

  std::shared_ptr<Oturum> o_;
  uint32_t dizin_;
  size_t girdi_;
  std::vector<uint32_t> kumeler_;
  uint64_t konum_ = 0, boyut_ = 0;
  bool kirli_ = true;
};

class OkumaDosyasi final : public BirimOkumaDosyasi {
 public:
  // Finds the file on the volume that the reader's device holds.
  int Ac(std::unique_ptr<FatAygiti> aygit, const std::vector<std::string>& parcalar) {
    a_ = std::move(aygit);
    if (int e = YerlesimOku(*a_, y_)) return e;
    FatTablosu fat(*a_, y_);
    uint32_t dizin = y_.kok;
    for (size_t i = 0; i < parcalar.size(); ++i) {
      Dizin d;
      if (int e = DizinOku(*a_, fat, y_, dizin, d)) return e;
      std::u16string ad;
      Bulunan b;
      if (!Utf16ya(parcalar[i], ad) || !DizindeBul(d, ad, b)) return a_->Kod(FatHata::Yok);
      const bool son = i + 1 == parcalar.size();
      if (son && (b.ozellik & kOzellikKlasor)) return a_->Kod(FatHata::Klasor);
      if (!son && !(b.ozellik & kOzellikKlasor)) return a_->Kod(FatHata::KlasorDegil);
      if (son) {
        boyut_ = b.boyut;
        if (int e = ZincirOku(fat, y_, b.ilkKume, kumeler_)) return e;
        if (uint64_t{kumeler_.size()} * y_.cb < boyut_) return a_->Kod(FatHata::Bozuk);
      } else {
        dizin = b.ilkKume ? b.ilkKume : y_.kok;
      }
    }
    return 0;
  }

  uint32_t BoyutAl(int64_t& boy) override {
    boy = static_cast<int64_t>(boyut_);
    return 0;
  }

  uint32_t Oku(void* tampon, size_t boy, size_t& okunan) override {
    okunan = 0;
    auto* p = static_cast<uint8_t*>(tampon);
    while (okunan < boy && konum_ < boyut_) {
      size_t i = static_cast<size_t>(konum_ / y_.cb);
      size_t j = i + 1;
      while (j < kumeler_.size() && kumeler_[j] == kumeler_[j - 1] + 1 &&
             uint64_t{j - i} * y_.cb < boy - okunan)
        ++j;
      // Whole clusters, so that every read stays aligned; the file's last cluster is its own.
      uint64_t parca = std::min<uint64_t>(uint64_t{j - i} * y_.cb, boy - okunan);
      parca = parca / y_.cb * y_.cb;
      if (parca == 0) break;
      if (int e = a_->Oku(y_.KumeOfseti(kumeler_[i]), p + okunan, static_cast<size_t>(parca)))
        return static_cast<uint32_t>(e);
      uint64_t gecerli = std::min<uint64_t>(parca, boyut_ - konum_);
      okunan += static_cast<size_t>(gecerli);
      konum_ += gecerli;
    }
    return 0;
  }

 private:
  std::unique_ptr<FatAygiti> a_;
  Yerlesim y_;
  std::vector<uint32_t> kumeler_;
  uint64_t boyut_ = 0, konum_ = 0;
};

}  // namespace

namespace {
std::nullptr_t Hatali(uint32_t& hata, int e) {
  hata = static_cast<uint32_t>(e);
  return nullptr;
}
}  // namespace

std::vector<std::string> Fat32BirimDosyalari::Parcalar(const std::string& ic) {
  std::vector<std::string> parcalar;
  std::string parca;
  for (size_t i = 0; i <= ic.size(); ++i) {
    if (i == ic.size() || ic[i] == '\\') {
      if (!parca.empty()) parcalar.push_back(parca);
      parca.clear();
    } else {
      parca += ic[i];
    }
  }
  return parcalar;
}

std::shared_ptr<Oturum> Fat32BirimDosyalari::OturumAl(const std::string& birim, int& hata) {
  std::lock_guard<std::mutex> k(oturumKilidi_);
  if (auto o = oturumlar_[birim].lock()) return o;
  auto aygit = AygitAc(birim, true, hata);
  if (!aygit) return nullptr;
  auto o = std::make_shared<Oturum>();
  if ((hata = o->Ac(std::move(aygit))) != 0) return nullptr;
  oturumlar_[birim] = o;
  return o;
}

std::unique_ptr<BirimYazmaDosyasi> Fat32BirimDosyalari::Olustur(const std::string& yol,
                                                                uint32_t& hata) {
  std::string birim;
  std::vector<std::string> parcalar;
  if (!YoluAyir(yol, birim, parcalar)) return Hatali(hata, Kod(FatHata::Yok));
  int e = 0;
  auto o = OturumAl(birim, e);
  if (!o) return Hatali(hata, e);
  std::lock_guard<std::mutex> k(o->kilit);
  uint32_t ust = 0;
  if ((e = o->UstBul(parcalar, ust)) != 0) return Hatali(hata, e);
  Dizin d;
  if ((e = DizinOku(o->A(), o->Fat(), o->Y(), ust, d)) != 0) return Hatali(hata, e);
  std::u16string ad;
  if (!Utf16ya(parcalar.back(), ad)) return Hatali(hata, Kod(FatHata::GecersizAd));
  Bulunan b;
  if (DizindeBul(d, ad, b)) {
    // Replacing a file: its entries and clusters go first.
    if (b.ozellik & kOzellikKlasor) return Hatali(hata, Kod(FatHata::Klasor));
    if (b.ilkKume && (e = o->Birak(b.ilkKume)) != 0) return Hatali(hata, e);
    for (size_t i = b.ilkGirdi; i <= b.kisaGirdi; ++i) d.Girdi(i)[0] = kSilinmisGirdi;
  }
  size_t girdi = 0;
  if ((e = o->GirdiEkle(d, parcalar.back(), kOzellikArsiv, 0, girdi)) != 0 ||
      (e = o->DizinYaz(d)) != 0 || (e = o->Bosalt(false)) != 0)
    return Hatali(hata, e);
  hata = 0;
  return std::make_unique<YazmaDosyasi>(o, ust, girdi);
}

std::unique_ptr<BirimOkumaDosyasi> Fat32BirimDosyalari::DogrudanAc(const std::string& yol,
                                                                   uint32_t& hata) {
  std::string birim;
  std::vector<std::string> parcalar;
  if (!YoluAyir(yol, birim, parcalar)) return Hatali(hata, Kod(FatHata::Yok));
  int e = 0;
  auto aygit = AygitAc(birim, false, e);
  if (!aygit) return Hatali(hata, e);
  auto f = std::make_unique<OkumaDosyasi>();
  if ((e = f->Ac(std::move(aygit), parcalar)) != 0) return Hatali(hata, e);
  hata = 0;
  return f;
}

uint32_t Fat32BirimDosyalari::KlasorOlustur(const std::string& yol) {
  std::string birim;
  std::vector<std::string> parcalar;
  if (!YoluAyir(yol, birim, parcalar)) return static_cast<uint32_t>(Kod(FatHata::Yok));
  int e = 0;
  auto o = OturumAl(birim, e);
  if (!o) return static_cast<uint32_t>(e);
  std::lock_guard<std::mutex> k(o->kilit);
  const Yerlesim& y = o->Y();
  uint32_t ust = 0;
  if ((e = o->UstBul(parcalar, ust)) != 0) return static_cast<uint32_t>(e);
  Dizin d;
  if ((e = DizinOku(o->A(), o->Fat(), y, ust, d)) != 0) return static_cast<uint32_t>(e);
  std::u16string ad;
  Bulunan b;
  if (!Utf16ya(parcalar.back(), ad)) return static_cast<uint32_t>(Kod(FatHata::GecersizAd));
  if (DizindeBul(d, ad, b)) return static_cast<uint32_t>(Kod(FatHata::Var));
  uint32_t kume = 0;
  if ((e = o->Ayir(0, kume)) != 0) return static_cast<uint32_t>(e);
  size_t girdi = 0;
  if ((e = o->GirdiEkle(d, parcalar.back(), kOzellikKlasor, kume, girdi)) != 0)
    return static_cast<uint32_t>(e);
  // The new folder's cluster: "." (itself) and ".." (the parent; 0 for the root).
  Dizin yeni;
  yeni.ilk = kume;
  yeni.zincir = {kume};
  yeni.baytlar.assign(y.cb, 0);
  for (int n = 0; n < 2; ++n) {
    DizinGirdisi g = d.Kisa(girdi);  // the new folder's attributes and times
    std::memset(g.Ad, ' ', sizeof g.Ad);
    g.Ad[0] = '.';
    if (n == 1) g.Ad[1] = '.';
    g.KucukHarf = 0;
    g.IlkKumeKoy(n == 0 ? kume : (ust == y.kok ? 0 : ust));
    g.Boyut.Koy(0);
    yeni.KisaKoy(static_cast<size_t>(n), g);
  }
  if ((e = o->DizinYaz(yeni)) != 0 || (e = o->DizinYaz(d)) != 0 || (e = o->Bosalt(true)) != 0)
    return static_cast<uint32_t>(e);
  return 0;
}

}  // namespace pb
