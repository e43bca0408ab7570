// The FAT32 volume as the preparer's own volume files see it, where no FAT driver of the system
// is at hand: its layout from the boot sector, the FAT through a cache of pieces of it, directories
// held whole, names (8.3 and long), and the writer's session on one volume that takes and frees
// clusters and keeps both FATs and FSInfo sectors consistent. It reaches the medium through
// FatAygiti only; the files on top of it are in fat32_dosya.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fat32_aygit.h"
#include "u_pb_fat32.h"

namespace pb::fat32yaz {

using namespace fat32;

// UTF-8 to UTF-16; false on ill-formed input.
bool Utf16ya(const std::string& s, std::u16string& u);
// Names compare without regard to ASCII case, as FAT does.
bool AdlarAyni(const std::u16string& a, const std::u16string& b);
// An 8.3 name that needs no long-name entries: 11 bytes and the case flags; false when the
// name is not one.
bool KisaAdMi(const std::string& ad, uint8_t kisa[11], uint8_t& bayrak);
// The checksum of a short name that its long-name entries carry.
uint8_t KisaAdOzeti(const uint8_t kisa[11]);

// ---- the volume ------------------------------------------------------------------------------

struct Yerlesim {
  uint32_t ss = 0, spc = 0, cb = 0, ayrilmis = 0, fatSayisi = 0, fatKesimi = 0, kok = 0;
  uint32_t kumeSayisi = 0, fsInfo = 0, yedek = 0;
  int64_t FatOfseti(uint32_t i) const { return (int64_t{ayrilmis} + int64_t{i} * fatKesimi) * ss; }
  int64_t KumeOfseti(uint32_t k) const {
    return (int64_t{ayrilmis} + int64_t{fatSayisi} * fatKesimi) * ss + int64_t{k - 2} * cb;
  }
  bool KumeGecerli(uint32_t k) const { return k >= 2 && k < kumeSayisi + 2; }
};

int YerlesimOku(FatAygiti& a, Yerlesim& y);

// The FAT of a volume, read and written through a cache of 64 KiB pieces of the first FAT (a
// whole number of sectors). Chains are walked and built in cluster order, so an entry of the
// piece of the last call costs a compare and a load.
class FatTablosu {
 public:
  FatTablosu(FatAygiti& a, const Yerlesim& y) : a_(a), y_(y) {}

  int Oku(uint32_t k, uint32_t& deger) {
    uint8_t* p = nullptr;
    if (int e = Girdi(k, p)) return e;
    deger = Oku32(p) & kKumeMaskesi;
    return 0;
  }
  int Yaz(uint32_t k, uint32_t deger) {
    uint8_t* p = nullptr;
    if (int e = Girdi(k, p)) return e;
    Yaz32(p, (Oku32(p) & ~kKumeMaskesi) | (deger & kKumeMaskesi));
    son_->kirli = true;
    return 0;
  }
  // Takes up to n free clusters, looking from cluster ipucu on and past the volume's last
  // cluster on from the first, at no more than bakilacak entries: each is linked after the one
  // taken before it (the first after onceki; 0: a new chain), the last marks the chain's end.
  // They are added to kumeler, and ipucu is left after the last entry looked at.
  int BoslariAl(uint32_t& ipucu, uint32_t onceki, uint64_t n, uint64_t bakilacak,
                std::vector<uint32_t>& kumeler);
  // Writes the changed pieces into every FAT.
  int Bosalt();
  int Kod(FatHata h) const { return a_.Kod(h); }

 private:
  struct Parca {
    std::vector<uint8_t> bayt;
    bool kirli = false;
  };
  // The entry of cluster k in the cache (entries 0 and 1 included).
  int Girdi(uint32_t k, uint8_t*& p) {
    if (!y_.KumeGecerli(k) && k > 1) return a_.Kod(FatHata::Bozuk);
    if (k - sonIlk_ < sonGirdi_) {
      p = son_->bayt.data() + size_t{k - sonIlk_} * 4;
      return 0;
    }
    return ParcaAl(k, p);
  }
  int ParcaAl(uint32_t k, uint8_t*& p);

  FatAygiti& a_;
  const Yerlesim& y_;
  std::map<uint32_t, Parca> onbellek_;  // by the piece's first sector
  Parca* son_ = nullptr;                // the piece of the last call: entries from sonIlk_ on
  uint32_t sonIlk_ = 0, sonGirdi_ = 0;
};

// The clusters of a chain, from its first cluster; bounded by the volume's cluster count.
int ZincirOku(FatTablosu& fat, const Yerlesim& y, uint32_t ilk, std::vector<uint32_t>& zincir);

// One directory, held whole in memory (those of a prepared stick are a cluster or two).
struct Dizin {
  uint32_t ilk = 0;
  std::vector<uint32_t> zincir;
  std::vector<uint8_t> baytlar;
  size_t GirdiSayisi() const { return baytlar.size() / 32; }
  uint8_t* Girdi(size_t i) { return baytlar.data() + i * 32; }
  // Entry i as a short or a long-name entry, and back.
  DizinGirdisi Kisa(size_t i) const {
    DizinGirdisi g;
    std::memcpy(&g, baytlar.data() + i * 32, sizeof g);
    return g;
  }
  UzunAdGirdisi Uzun(size_t i) const {
    UzunAdGirdisi g;
    std::memcpy(&g, baytlar.data() + i * 32, sizeof g);
    return g;
  }
  void KisaKoy(size_t i, const DizinGirdisi& g) { std::memcpy(Girdi(i), &g, sizeof g); }
  void UzunKoy(size_t i, const UzunAdGirdisi& g) { std::memcpy(Girdi(i), &g, sizeof g); }
};

int DizinOku(FatAygiti& a, FatTablosu& fat, const Yerlesim& y, uint32_t ilk, Dizin& d);

// A name found in a directory.
struct Bulunan {
  size_t kisaGirdi = 0;  // index of the short entry
  size_t ilkGirdi = 0;   // index of its first long-name entry (or the short entry)
  uint32_t ilkKume = 0;
  uint32_t boyut = 0;
  uint8_t ozellik = 0;
};

bool DizindeBul(Dizin& d, const std::u16string& ad, Bulunan& b);

// The writer's session on one volume.
class Oturum {
 public:
  // Takes the writer's device of the volume (buffered, read-write).
  int Ac(std::unique_ptr<FatAygiti> aygit);

  std::mutex kilit;
  FatAygiti& A() { return *a_; }
  const Yerlesim& Y() const { return y_; }
  FatTablosu& Fat() { return *fat_; }

  // Takes one free cluster and links it after onceki (0: a new chain).
  int Ayir(uint32_t onceki, uint32_t& k);
  // Takes n free clusters, linked one after the other after onceki (0: a new chain), and adds
  // them to kumeler; on a full volume those taken stay taken.
  int AyirCok(uint32_t onceki, uint64_t n, std::vector<uint32_t>& kumeler);

  int Birak(uint32_t ilk);

  // Writes the FAT and both FSInfo sectors; with esitle also waits for the device.
  int Bosalt(bool esitle);

  int DizinYaz(Dizin& d);

  // The folder that holds the last part of the path: its first cluster.
  int UstBul(const std::vector<std::string>& parcalar, uint32_t& ust);

  // Adds the entries of a new name to directory d; sets kisaGirdi to the short entry's index.
  int GirdiEkle(Dizin& d, const std::string& adUtf8, uint8_t ozellik, uint32_t ilkKume,
                size_t& kisaGirdi);

 private:
  // A short name "BASE~N.EXT" for a long name, unique in the directory.
  bool KisaAdUret(Dizin& d, const std::string& ad, uint8_t kisa[11]);

  int BoslariSay();

  std::unique_ptr<FatAygiti> a_;
  Yerlesim y_;
  std::unique_ptr<FatTablosu> fat_;
  uint32_t bosKume_ = 0;
  uint32_t ipucu_ = 2;
};

}  // namespace pb::fat32yaz
