// The partition table and FAT32 formatter: the layout of a prepared stick and the order in which
// it is written.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "platform/disk.h"
#include "platform/yerel.h"
#include "u_pb_disk.h"
#include "u_pb_fat32.h"
#include "u_pb_hata.h"

namespace pb {

namespace {

using namespace fat32;

constexpr int64_t kMiB = 1048576;
// 2^32 - 1 sectors of 512 bytes: the largest disk that a 32-bit MBR entry can describe.
constexpr int64_t kEnBuyukDisk = 2199023255040;
constexpr int64_t kGiB = 1073741824;
constexpr int64_t kEnAzKume = 65525;
constexpr int64_t kEnCokKume = 268435444;
constexpr uint32_t kAyrilmisKesim = 32;
constexpr uint32_t kMbrImzaAnahtari = 0x504C5241;  // "PLRA"

const char kCokKucuk[] = "Razada çok küçük; 4 GB ya da daha büyük bir bellek kullanın.";
const char kSistemDiski[] = "Bu disk sistem diski; seçilemez.";
const char kYazmaIcinAcilamadi[] = "Razada yazma için açılamadı (yönetici izni gerekir).";
const char kBoyutUygunDegil[] = "Razada boyutu FAT32 için uygun değil.";

// The run-time generator of the volume serial, seeded once from the clock.
uint32_t Rastgele() {
  static std::mutex kilit;
  static std::mt19937 uretec(
      static_cast<uint32_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count()));
  std::lock_guard<std::mutex> k(kilit);
  return std::uniform_int_distribution<uint32_t>(0, 2147483646)(uretec);
}

// Copies the 512-byte structure to the start of a zero-filled sector of ss bytes.
template <typename T>
std::vector<uint8_t> Kesim(const T& yapi, uint32_t ss) {
  static_assert(sizeof(T) == 512);
  std::vector<uint8_t> kesim(ss, 0);
  std::memcpy(kesim.data(), &yapi, sizeof yapi);
  return kesim;
}

std::vector<uint8_t> MbrOlustur(uint32_t ss, uint32_t baslangic, uint32_t kesimSayisi,
                                uint32_t imza) {
  Mbr m{};
  m.DiskImzasi.Koy(imza);
  BolumGirdisi& b = m.Bolumler[0];
  b.Durum = kBolumEtkin;
  // Both CHS addresses carry the largest value: the partition is addressed by LBA only.
  const uint8_t enBuyukChs[3] = {0xFE, 0xFF, 0xFF};
  std::memcpy(b.IlkChs, enBuyukChs, 3);
  std::memcpy(b.SonChs, enBuyukChs, 3);
  b.Tur = kTurFat32Lba;
  b.IlkKesim.Koy(baslangic);
  b.KesimSayisi.Koy(kesimSayisi);
  m.Imza[0] = 0x55;
  m.Imza[1] = 0xAA;
  return Kesim(m, ss);
}

std::vector<uint8_t> OnyuklemeOlustur(uint32_t ss, const TFat32Duzeni& d, uint32_t gizli,
                                      uint32_t toplam, uint32_t seri, const std::string& etiket) {
  OnyuklemeKesimi b{};
  const uint8_t atlama[3] = {0xEB, 0x58, 0x90};
  std::memcpy(b.Atlama, atlama, 3);
  std::memcpy(b.Uretici, "MSWIN4.1", 8);
  b.KesimBoyu.Koy(static_cast<uint16_t>(ss));
  b.KumeKesimi = static_cast<uint8_t>(d.KumeKesimi);
  b.AyrilmisKesim.Koy(kAyrilmisKesim);
  b.FatSayisi = 2;
  b.Ortam = kOrtamSabit;
  b.IzKesimi.Koy(63);
  b.KafaSayisi.Koy(255);
  b.GizliKesim.Koy(gizli);
  b.ToplamKesim32.Koy(toplam);
  b.FatKesimi32.Koy(static_cast<uint32_t>(d.FatKesimi));
  b.KokKumesi.Koy(2);
  b.FsInfoKesimi.Koy(1);
  b.YedekKesim.Koy(6);
  b.SurucuNo = 0x80;
  b.GenisImza = 0x29;
  b.SeriNo.Koy(seri);
  std::memcpy(b.Etiket, etiket.data(), 11);
  std::memcpy(b.DosyaSistemi, "FAT32   ", 8);
  b.Kod[0] = 0xEB;  // a jump to itself
  b.Kod[1] = 0xFE;
  b.Imza[0] = 0x55;
  b.Imza[1] = 0xAA;
  std::vector<uint8_t> kesim = Kesim(b, ss);
  if (ss > 512) {
    kesim[ss - 2] = 0x55;
    kesim[ss - 1] = 0xAA;
  }
  return kesim;
}

std::vector<uint8_t> FsInfoOlustur(uint32_t ss, uint32_t bosKume) {
  FsInfo f{};
  f.Imza1.Koy(kFsInfoImza1);
  f.Imza2.Koy(kFsInfoImza2);
  f.BosKume.Koy(bosKume);
  f.SonrakiBos.Koy(3);
  f.Imza3.Koy(kFsInfoImza3);
  return Kesim(f, ss);
}

// The first sector of a FAT: media entry, end-of-chain entry, and the one-cluster root directory.
std::vector<uint8_t> FatBasiOlustur(uint32_t ss) {
  std::vector<uint8_t> kesim(ss, 0);
  Yaz32(&kesim[0], 0x0FFFFF00 | kOrtamSabit);  // entry 0: the media byte in its low bits
  Yaz32(&kesim[4], kZincirSonu);               // entry 1: reserved, end of chain
  Yaz32(&kesim[8], kZincirSonu);               // entry 2: the root directory's one cluster
  return kesim;
}

std::vector<uint8_t> EtiketGirdisiOlustur(uint32_t ss, const std::string& etiket) {
  std::vector<uint8_t> kesim(ss, 0);
  DizinGirdisi g{};
  std::memcpy(g.Ad, etiket.data(), 11);
  g.Ozellik = kOzellikEtiket;
  std::memcpy(kesim.data(), &g, sizeof g);
  return kesim;
}

}  // namespace

int64_t BolumKesimSayisi(int64_t L, uint32_t ss) {
  if (ss == 0) return 0;
  L = std::min(L, kEnBuyukDisk);
  return ((L - kMiB) / kMiB) * (kMiB / ss);
}

TFat32Duzeni Fat32Duzeni(int64_t P, uint32_t ss) {
  TFat32Duzeni d;
  // Sector sizes that a FAT32 parameter block can state; sizes far beyond a 32-bit sector count
  // are refused before any product could overflow.
  if ((ss != 512 && ss != 1024 && ss != 2048 && ss != 4096) || P <= 0 || P > (int64_t{1} << 40))
    return d;
  int64_t bayt = P * ss;
  uint32_t cb = bayt <= 8 * kGiB    ? 4096
                : bayt <= 16 * kGiB ? 8192
                : bayt <= 32 * kGiB ? 16384
                                    : 32768;
  if (cb < ss) cb = ss;
  uint32_t spc = cb / ss;
  int64_t girdi = ss / 4;  // FAT entries per FAT sector
  int64_t X = spc * girdi;
  int64_t F = (P + X - 31) / (X + 2);
  int64_t C = (P - 2 * F - 32) / spc;
  // The formula above can leave the FAT one or two entries short of C + 2 (about one size in
  // 120); one more FAT sector always covers them, and the cluster count follows from it.
  if (F * girdi < C + 2) {
    ++F;
    C = (P - 2 * F - 32) / spc;
  }
  d.KumeBoyu = cb;
  d.KumeKesimi = spc;
  d.FatKesimi = F;
  d.KumeSayisi = C;
  d.Uygun = C >= kEnAzKume && C <= kEnCokKume && P <= 0xFFFFFFFF;
  return d;
}

std::string EtiketBaytlari(const std::string& Etiket) {
  // Padded with 11 spaces, cut to its first 11 characters, a-z upper-cased.
  std::string s = Etiket + std::string(11, ' ');
  size_t i = 0;
  for (int karakter = 0; karakter < 11 && i < s.size(); ++karakter) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  s.resize(i);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  std::string b = YerelAl().AnsiyeCevir(s);
  b.resize(11, ' ');
  return b;
}

uint32_t Fat32Yaz(TDiskYazici& Yazici, int64_t BolumOfseti, int64_t BolumKesimi, uint32_t KesimBoyu,
                  const std::string& Etiket) {
  const uint32_t ss = KesimBoyu;
  const TFat32Duzeni d = Fat32Duzeni(BolumKesimi, ss);
  if (!d.Uygun || BolumOfseti < 0 || BolumOfseti % ss != 0 || BolumOfseti / ss > 0xFFFFFFFF)
    throw EHata(kBoyutUygunDegil);

  const std::string etiket = EtiketBaytlari(Etiket);
  const uint32_t seri = DiskAl().TikSayisi() ^ Rastgele();
  const std::vector<uint8_t> onyukleme =
      OnyuklemeOlustur(ss, d, static_cast<uint32_t>(BolumOfseti / ss),
                       static_cast<uint32_t>(BolumKesimi), seri, etiket);
  const std::vector<uint8_t> fsInfo = FsInfoOlustur(ss, static_cast<uint32_t>(d.KumeSayisi - 1));
  auto kesimde = [&](int64_t kesim) { return BolumOfseti + kesim * ss; };

  Yazici.Sifirla(kesimde(0), int64_t{kAyrilmisKesim} * ss);
  Yazici.Yaz(kesimde(0), onyukleme.data(), ss);
  Yazici.Yaz(kesimde(1), fsInfo.data(), ss);
  Yazici.Yaz(kesimde(6), onyukleme.data(), ss);
  Yazici.Yaz(kesimde(7), fsInfo.data(), ss);

  const int64_t fat1 = kAyrilmisKesim, fat2 = fat1 + d.FatKesimi, kok = fat2 + d.FatKesimi;
  Yazici.Sifirla(kesimde(fat1), 2 * d.FatKesimi * ss);
  const std::vector<uint8_t> fatBasi = FatBasiOlustur(ss);
  Yazici.Yaz(kesimde(fat1), fatBasi.data(), ss);
  Yazici.Yaz(kesimde(fat2), fatBasi.data(), ss);

  Yazici.Sifirla(kesimde(kok), d.KumeBoyu);
  const std::vector<uint8_t> etiketGirdisi = EtiketGirdisiOlustur(ss, etiket);
  Yazici.Yaz(kesimde(kok), etiketGirdisi.data(), ss);
  return seri;
}

namespace {

// The locked volumes of a format run: unlocked and closed in the order in which they were locked.
class TKilitliBirimler {
 public:
  ~TKilitliBirimler() { Birak(); }
  void Ekle(DiskTutamaci h) {
    try {
      h_.push_back(h);
    } catch (...) {
      DiskAl().BirimKilidiniAc(h);
      DiskAl().Kapat(h);
      throw;
    }
  }
  void Birak() {
    for (DiskTutamaci h : h_) {
      DiskAl().BirimKilidiniAc(h);
      DiskAl().Kapat(h);
    }
    h_.clear();
  }

 private:
  std::vector<DiskTutamaci> h_;
};

}  // namespace

std::string BellegiBicimlendir(const TBellekDisk& Disk, const std::string& Etiket,
                               const TAdimBildirimi& Bildir, TDiskSahipligi* Sahiplik) {
  auto bildir = [&](const char* metin) {
    if (Bildir) Bildir(metin);
  };
  if (Disk.Boyut < 2000000000) throw EHata(kCokKucuk);
  if (Disk.Numara == SistemDiskNumarasi()) throw EHata(kSistemDiski);
  bildir("Razada ayrılıyor…");

  pb::Disk& d = DiskAl();
  // Declared first, so that on any failure the writer goes first, then the disk handle (closed
  // without a flush), then the volumes.
  TDiskSahipligi yerelSahiplik;
  TKilitliBirimler kilitler;
  for (const std::string& yol : DiskBirimleri(Disk.Numara, -1)) kilitler.Ekle(BirimiKilitle(yol));
  // From the locks on, nothing else may mount the disk's volumes, old or new.
  (Sahiplik ? *Sahiplik : yerelSahiplik).Al(Disk.Numara);

  uint32_t seri = 0;
  {
    TTutamac disk(FizikselDiskAc(Disk.Numara, true));
    if (!disk) throw EHata(kYazmaIcinAcilamadi);
    DiskGeometrisi g{};
    if (!d.GeometriAl(disk.Al(), g)) SistemHatasiYukselt();
    const uint32_t ss = g.KesimBoyu;
    if (ss != 512 && ss != 4096) throw EHata("Desteklenmeyen kesim boyu: " + std::to_string(ss));
    const int64_t L = std::min(g.Boyut, kEnBuyukDisk);
    const int64_t P = BolumKesimSayisi(L, ss);
    // Checked here as well as in Fat32Yaz, so that an unusable size leaves the stick untouched.
    if (!Fat32Duzeni(P, ss).Uygun) throw EHata(kBoyutUygunDegil);

    {
      TDiskYazici yazici(disk.Al(), ss);
      bildir("Eski bölüm tablosu siliniyor…");
      yazici.Sifirla(0, kMiB);
      yazici.Sifirla((L / kMiB - 1) * kMiB, kMiB);
      bildir("FAT32 biçimlendiriliyor…");
      seri = Fat32Yaz(yazici, kMiB, P, ss, Etiket);
      // The MBR goes last: until here the stick has no partition table.
      const std::vector<uint8_t> mbr =
          MbrOlustur(ss, static_cast<uint32_t>(kMiB / ss), static_cast<uint32_t>(P),
                     d.TikSayisi() ^ kMbrImzaAnahtari);
      yazici.Yaz(0, mbr.data(), ss);
    }

    // A failed flush means the stick may not hold what was written: reported, not ignored.
    if (!d.Bosalt(disk.Al())) SistemHatasiYukselt();
    d.BolumTablosunuYenile(disk.Al());
    disk.Kapat();
  }
  kilitler.Birak();

  bildir("Razada yeniden tanınıyor…");
  return YeniBirimiBekle(Disk.Numara, seri);
}

}  // namespace pb
