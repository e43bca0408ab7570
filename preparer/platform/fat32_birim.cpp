/*
 * Interprets and changes the on-disk structures of a FAT32 volume. The boot sector is reduced to a
 * Yerlesim, and the FAT, directory and session code then takes its offsets and cluster bounds from
 * it. Chains are followed through the cached FAT, and directories are loaded as one byte array
 * parallel to their chain. Allocation and freeing change only the cached FAT, and GirdiEkle only
 * the directory in memory, so DizinYaz and Oturum::Bosalt must follow before the medium shows the
 * result. Oturum::Ac has to succeed before any other session call, since it creates the device and
 * FAT objects they use.
 */
#include "platform/fat32_birim.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace pb::fat32yaz {

using namespace fat32;

// UTF-8 to UTF-16; false on ill-formed input.
bool Utf16ya(const std::string& s, std::u16string& u) {
  u.clear();
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t n;
    if (c < 0x80)
      cp = c, n = 1;
    else if ((c & 0xE0) == 0xC0)
      cp = c & 0x1F, n = 2;
    else if ((c & 0xF0) == 0xE0)
      cp = c & 0x0F, n = 3;
    else if ((c & 0xF8) == 0xF0)
      cp = c & 0x07, n = 4;
    else
      return false;
    if (i + n > s.size()) return false;
    for (size_t j = 1; j < n; ++j) {
      unsigned char d = static_cast<unsigned char>(s[i + j]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    // Surrogate values are not characters in UTF-8, and above 0x10FFFF a surrogate pair could not
    // hold the value.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp >= 0x10000) {
      // For example U+1F600 leaves 0xF600, whose upper bits 0x3D give 0xD83D and whose lower ten
      // bits 0x200 give 0xDC00 + 0x200 = 0xDE00.
      cp -= 0x10000;
      u += static_cast<char16_t>(0xD800 + (cp >> 10));
      u += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      u += static_cast<char16_t>(cp);
    }
    i += n;
  }
  return true;
}

char16_t Buyuk(char16_t c) { return c >= 'a' && c <= 'z' ? static_cast<char16_t>(c - 32) : c; }

bool AdlarAyni(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Buyuk(a[i]) != Buyuk(b[i])) return false;
  return true;
}

// Lower-case letters are not accepted here; both callers fold them to upper case first.
bool KisaAdKarakteri(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

// An 8.3 name that needs no long-name entries: 11 bytes and the case flags; false when the
// name is not one.
bool KisaAdMi(const std::string& ad, uint8_t kisa[11], uint8_t& bayrak) {
  size_t nokta = ad.find('.');
  std::string taban = ad.substr(0, nokta),
              uzanti = nokta == std::string::npos ? "" : ad.substr(nokta + 1);
  if (taban.empty() || taban.size() > 8 || uzanti.size() > 3 ||
      uzanti.find('.') != std::string::npos || (nokta != std::string::npos && uzanti.empty()))
    return false;
  bayrak = 0;
  auto parca = [&](const std::string& p, uint8_t* hedef, uint8_t kucukBayragi) {
    bool kucuk = false, buyuk = false;
    for (size_t i = 0; i < p.size(); ++i) {
      char c = p[i];
      if (c >= 'a' && c <= 'z')
        kucuk = true, c = static_cast<char>(c - 32);
      else if (c >= 'A' && c <= 'Z')
        buyuk = true;
      if (!KisaAdKarakteri(c)) return false;
      hedef[i] = static_cast<uint8_t>(c);
    }
    // There is one case flag for the base and one for the extension, so each part must be of a
    // single case: "readme.TXT" passes with kKucukAd, while "Readme.txt" needs a long name.
    if (kucuk && buyuk) return false;
    if (kucuk) bayrak |= kucukBayragi;
    return true;
  };
  std::memset(kisa, ' ', 11);
  return parca(taban, kisa, kKucukAd) && parca(uzanti, kisa + 8, kKucukUzanti) && kisa[0] != 0xE5;
}

uint8_t KisaAdOzeti(const uint8_t kisa[11]) {
  uint8_t t = 0;
  // Rotates the sum right by one within eight bits before adding each byte, so the result depends
  // on the order of the characters. A sum of 1 becomes 0x80 before the next byte is added.
  for (int i = 0; i < 11; ++i) t = static_cast<uint8_t>(((t & 1) << 7) + (t >> 1) + kisa[i]);
  return t;
}

void TarihSaat(uint16_t& tarih, uint16_t& saat) {
  std::time_t t = std::time(nullptr);
  std::tm y{};
#ifdef _WIN32
  ::localtime_s(&y, &t);
#else
  ::localtime_r(&t, &y);
#endif
  // The year takes seven bits counted from 1980, hence the upper limit 2107. As an example, 15
  // March 2024 is 44 << 9 | 3 << 5 | 15 = 0x586F.
  int yil = std::clamp(y.tm_year + 1900, 1980, 2107);
  tarih = static_cast<uint16_t>((yil - 1980) << 9 | (y.tm_mon + 1) << 5 | y.tm_mday);
  // Seconds have five bits and are stored in steps of two: 13:45:30 becomes 13 << 11 | 45 << 5 |
  // 15 = 0x6DAF.
  saat = static_cast<uint16_t>(y.tm_hour << 11 | y.tm_min << 5 | y.tm_sec / 2);
}

int YerlesimOku(FatAygiti& a, Yerlesim& y) {
  // Reads at least 512 bytes for the boot sector, and a whole sector where the medium's sectors
  // are larger.
  std::vector<uint8_t> kesim(std::max<uint32_t>(a.KesimBoyu(), 512));
  if (int e = a.Oku(0, kesim.data(), kesim.size())) return e;
  if (!Fat32Mi(kesim.data(), kesim.size())) return a.Kod(FatHata::Bozuk);
  OnyuklemeKesimi b;
  std::memcpy(&b, kesim.data(), sizeof b);
  y.ss = b.KesimBoyu.Al();
  y.spc = b.KumeKesimi;
  y.cb = y.ss * y.spc;
  y.ayrilmis = b.AyrilmisKesim.Al();
  y.fatSayisi = b.FatSayisi;
  y.fatKesimi = b.FatKesimi32.Al();
  y.kok = b.KokKumesi.Al();
  y.fsInfo = b.FsInfoKesimi.Al();
  y.yedek = b.YedekKesim.Al();
  uint64_t toplam = b.ToplamKesim32.Al();
  uint64_t meta = y.ayrilmis + uint64_t{y.fatSayisi} * y.fatKesimi;
  uint64_t kume = (toplam - meta) / y.spc;
  // Never more clusters than the FAT can describe, nor than the volume holds.
  kume = std::min<uint64_t>(kume, uint64_t{y.fatKesimi} * y.ss / 4 - 2);
  // Cluster numbers start at 2, so with this cap the highest one is 0x0FFFFFF6, just below the
  // value that marks a bad cluster.
  y.kumeSayisi = static_cast<uint32_t>(std::min<uint64_t>(kume, 0x0FFFFFF5));
  if (!y.KumeGecerli(y.kok) || int64_t(toplam) * y.ss > a.Boy()) return a.Kod(FatHata::Bozuk);
  return 0;
}

// Each changed piece goes to the same sector offset in every FAT. Its kirli flag is cleared only
// after all copies are written, so a failed flush leaves it marked and the next flush writes it
// again.
int FatTablosu::Bosalt() {
  for (auto& [bas, parca] : onbellek_) {
    if (!parca.kirli) continue;
    for (uint32_t f = 0; f < y_.fatSayisi; ++f)
      if (int e =
              a_.Yaz(y_.FatOfseti(f) + int64_t{bas} * y_.ss, parca.bayt.data(), parca.bayt.size()))
        return e;
    parca.kirli = false;
  }
  // Clean pieces are kept only while the cache is small (4 MiB).
  if (onbellek_.size() > 64) {
    onbellek_.clear();
    // son_ pointed into the cleared map. With sonGirdi_ at 0 the quick test in Girdi fails for
    // every cluster, which sends the next access to ParcaAl.
    son_ = nullptr;
    sonIlk_ = sonGirdi_ = 0;
  }
  return 0;
}

// With onceki 5, ipucu 7, cluster 7 taken and 8 and 9 free, a request for two sets entry 5 to 8,
// entry 8 to 9 and entry 9 to the end mark, and leaves ipucu at 10. Finding fewer than n is not an
// error here; the caller compares the counts.
int FatTablosu::BoslariAl(uint32_t& ipucu, uint32_t onceki, uint64_t n, uint64_t bakilacak,
                          std::vector<uint32_t>& kumeler) {
  const uint64_t son = uint64_t{y_.kumeSayisi} + 2;  // one past the last cluster
  uint8_t* onceki_ = nullptr;                        // the entry to link the next one from
  Parca* oncekiParca = nullptr;
  if (onceki) {
    if (int e = Girdi(onceki, onceki_)) return e;
    // Loading further pieces does not invalidate this pointer or onceki_: insertion into a
    // std::map leaves existing elements in place, and pieces are dropped only in Bosalt.
    oncekiParca = son_;
  }
  while (n > 0 && bakilacak > 0) {
    if (!y_.KumeGecerli(ipucu)) ipucu = 2;
    uint8_t* p = nullptr;
    if (int e = Girdi(ipucu, p)) return e;
    Parca* parca = son_;
    // The entries of this piece from ipucu on, within the volume and the entries left to see.
    const uint64_t kalan =
        std::min({uint64_t{sonIlk_} + sonGirdi_ - ipucu, son - ipucu, bakilacak});
    uint64_t j = 0;
    for (; j < kalan && n > 0; ++j, p += 4) {
      if (Oku32(p) & kKumeMaskesi) continue;
      const uint32_t k = static_cast<uint32_t>(ipucu + j);
      // The new cluster is marked as the end before its predecessor points to it, so the cached
      // chain is terminated after each step. The upper four bits of an entry are not part of the
      // cluster number and are kept.
      Yaz32(p, (Oku32(p) & ~kKumeMaskesi) | (kZincirSonu & kKumeMaskesi));
      parca->kirli = true;
      if (onceki_) {
        Yaz32(onceki_, (Oku32(onceki_) & ~kKumeMaskesi) | k);
        oncekiParca->kirli = true;
      }
      onceki_ = p;
      oncekiParca = parca;
      kumeler.push_back(k);
      --n;
    }
    bakilacak -= j;
    // Past the last cluster the search resumes at 2; bakilacak is what ends it when nothing is
    // free.
    ipucu = ipucu + j >= son ? 2 : static_cast<uint32_t>(ipucu + j);
  }
  return 0;
}

int FatTablosu::ParcaAl(uint32_t k, uint8_t*& p) {
  // A piece is 64 KiB of the FAT read in one request: a chain of a large file spans thousands
  // of sectors, and the reader's requests go to the medium.
  const uint32_t kesimler = std::max<uint32_t>(1, 65536 / y_.ss);
  // With 512-byte sectors a piece has 128 sectors. Cluster 40000 lies in FAT sector 312, so its
  // piece starts at sector 256, whose first entry is 32768, and the entry is found at byte (40000
  // - 32768) * 4 = 28928 of the piece.
  const uint32_t no = static_cast<uint32_t>(uint64_t{k} * 4 / y_.ss);
  if (no >= y_.fatKesimi) return a_.Kod(FatHata::Bozuk);
  const uint32_t bas = no / kesimler * kesimler;
  auto i = onbellek_.find(bas);
  if (i == onbellek_.end()) {
    // The last piece is shorter when the FAT is not a multiple of the piece size.
    const uint32_t n = std::min(kesimler, y_.fatKesimi - bas);
    Parca yeni;
    yeni.bayt.resize(size_t{n} * y_.ss);
    if (int e = a_.Oku(y_.FatOfseti(0) + int64_t{bas} * y_.ss, yeni.bayt.data(), yeni.bayt.size()))
      return e;
    i = onbellek_.emplace(bas, std::move(yeni)).first;
  }
  son_ = &i->second;
  sonIlk_ = static_cast<uint32_t>(uint64_t{bas} * y_.ss / 4);
  sonGirdi_ = static_cast<uint32_t>(son_->bayt.size() / 4);
  p = son_->bayt.data() + size_t{k - sonIlk_} * 4;
  return 0;
}

int ZincirOku(FatTablosu& fat, const Yerlesim& y, uint32_t ilk, std::vector<uint32_t>& zincir) {
  zincir.clear();
  for (uint32_t k = ilk; k != 0;) {
    // A chain that loops back on itself would never reach an end mark; no valid chain has more
    // clusters than the volume, so the length check stops it. An ilk of 0 gives an empty chain.
    if (!y.KumeGecerli(k) || zincir.size() > y.kumeSayisi) return fat.Kod(FatHata::Bozuk);
    zincir.push_back(k);
    uint32_t sonraki = 0;
    if (int e = fat.Oku(k, sonraki)) return e;
    if (sonraki >= kZincirSonuEnAz) break;
    k = sonraki;
  }
  return 0;
}

int DizinOku(FatAygiti& a, FatTablosu& fat, const Yerlesim& y, uint32_t ilk, Dizin& d) {
  d.ilk = ilk;
  if (int e = ZincirOku(fat, y, ilk, d.zincir)) return e;
  // With 4096-byte clusters there are 128 entries in each, so chains of more than 513 clusters are
  // refused before memory is reserved for them.
  if (d.zincir.size() > 65536 / (y.cb / 32) + 1)  // at most 65,536 entries
    return a.Kod(FatHata::Bozuk);
  d.baytlar.assign(d.zincir.size() * y.cb, 0);
  for (size_t i = 0; i < d.zincir.size(); ++i)
    if (int e = a.Oku(y.KumeOfseti(d.zincir[i]), d.baytlar.data() + i * y.cb, y.cb)) return e;
  return 0;
}

// Goes through the entries once and collects a long name from the pieces that precede its short
// entry, highest number first. beklenen is the piece number due next: 0 means the name is
// complete, -1 that there is no usable one. A name of 20 units arrives as piece 2, then piece 1,
// and its short entry finds beklenen at 0. Either the long or the short name may match.
bool DizindeBul(Dizin& d, const std::u16string& ad, Bulunan& b) {
  std::u16string uzun;
  size_t uzunBas = 0;
  int beklenen = -1;
  uint8_t ozet = 0;
  for (size_t i = 0; i < d.GirdiSayisi(); ++i) {
    const DizinGirdisi g = d.Kisa(i);
    if (g.Ad[0] == kDizinSonu) break;
    if (g.Ad[0] == kSilinmisGirdi) {
      beklenen = -1;
      continue;
    }
    if (g.Ozellik == kOzellikUzunAd) {
      const UzunAdGirdisi u = d.Uzun(i);
      int sira = u.Sira & 0x1F;
      if (u.Sira & kSonParca) {
        // The zero fill gives the later search a terminator even before all units are copied.
        uzun.assign(static_cast<size_t>(sira) * UzunAdGirdisi::kAdBirimi, u'\0');
        uzunBas = i;
        beklenen = sira;
        ozet = u.Ozet;
      } else if (sira != beklenen || u.Ozet != ozet) {
        beklenen = -1;
        continue;
      }
      // Also keeps out piece number 0, for which sira - 1 below would wrap around.
      if (beklenen <= 0) continue;
      for (size_t j = 0; j < UzunAdGirdisi::kAdBirimi; ++j)
        uzun[static_cast<size_t>(sira - 1) * UzunAdGirdisi::kAdBirimi + j] =
            static_cast<char16_t>(u.Birim(j).Al());
      beklenen = sira - 1;
      continue;
    }
    if (g.Ozellik & kOzellikEtiket) {
      beklenen = -1;
      continue;
    }
    std::u16string kisa;
    for (int j = 0; j < 8 && g.Ad[j] != ' '; ++j) kisa += static_cast<char16_t>(g.Ad[j]);
    if (g.Ad[8] != ' ') {
      kisa += u'.';
      for (int j = 8; j < 11 && g.Ad[j] != ' '; ++j) kisa += static_cast<char16_t>(g.Ad[j]);
    }
    // The checksum ties the pieces to this short entry. Pieces left over from another name
    // normally fail it, and the entry is then matched by its short name alone.
    bool uzunVar = beklenen == 0 && ozet == KisaAdOzeti(g.Ad);
    std::u16string u;
    // A name that fills its last piece exactly has no zero unit; find then returns npos and substr
    // takes the whole text.
    if (uzunVar) u = uzun.substr(0, uzun.find(u'\0'));
    if (AdlarAyni(kisa, ad) || (uzunVar && AdlarAyni(u, ad))) {
      b.kisaGirdi = i;
      b.ilkGirdi = uzunVar ? uzunBas : i;
      b.ilkKume = g.IlkKume();
      b.boyut = g.Boyut.Al();
      b.ozellik = g.Ozellik;
      return true;
    }
    beklenen = -1;
  }
  return false;
}

int Oturum::Ac(std::unique_ptr<FatAygiti> aygit) {
  a_ = std::move(aygit);
  if (int e = YerlesimOku(*a_, y_)) return e;
  // The FAT object keeps references to the device and to y_, so both must be in place first and
  // outlive it.
  fat_ = std::make_unique<FatTablosu>(*a_, y_);
  std::vector<uint8_t> f(y_.ss);
  if (int e = a_->Oku(int64_t{y_.fsInfo} * y_.ss, f.data(), f.size())) return e;
  FsInfo bilgi;
  std::memcpy(&bilgi, f.data(), sizeof bilgi);
  bosKume_ = bilgi.BosKume.Al();
  ipucu_ = bilgi.SonrakiBos.Al();
  if (bilgi.Imza1.Al() != kFsInfoImza1 || bilgi.Imza2.Al() != kFsInfoImza2 ||
      bosKume_ > y_.kumeSayisi)
    bosKume_ = 0xFFFFFFFF;  // unknown: counted at the first flush
  // The stored hint is only a starting point for the search, so any value outside the volume can
  // be replaced by the first cluster.
  if (!y_.KumeGecerli(ipucu_)) ipucu_ = 2;
  return 0;
}

int Oturum::Ayir(uint32_t onceki, uint32_t& k) {
  std::vector<uint32_t> alinan;
  if (int e = AyirCok(onceki, 1, alinan)) return e;
  // Success with n = 1 means that exactly one cluster was added, so there is a front element.
  k = alinan.front();
  return 0;
}

int Oturum::AyirCok(uint32_t onceki, uint64_t n, std::vector<uint32_t>& kumeler) {
  const size_t once = kumeler.size();
  // However many are wanted, the volume is looked through once.
  const int e = fat_->BoslariAl(ipucu_, onceki, n, y_.kumeSayisi, kumeler);
  // Adjusted before the error is returned, because clusters taken before a failure are already
  // marked in the cached FAT.
  if (bosKume_ != 0xFFFFFFFF) bosKume_ -= static_cast<uint32_t>(kumeler.size() - once);
  if (e) return e;
  return kumeler.size() - once < n ? a_->Kod(FatHata::Dolu) : 0;
}

int Oturum::Birak(uint32_t ilk) {
  std::vector<uint32_t> zincir;
  // The whole chain is read before anything is freed, since zeroing an entry destroys the link to
  // the next cluster.
  if (int e = ZincirOku(*fat_, y_, ilk, zincir)) return e;
  for (uint32_t k : zincir) {
    if (int e = fat_->Yaz(k, 0)) return e;
    if (bosKume_ != 0xFFFFFFFF) ++bosKume_;
  }
  return 0;
}

int Oturum::Bosalt(bool esitle) {
  if (int e = fat_->Bosalt()) return e;
  std::vector<uint8_t> f(y_.ss);
  // The sector is read again so that only the two hints change and its other bytes are written
  // back as they were. Without the first signature the sector is left untouched.
  if (int e = a_->Oku(int64_t{y_.fsInfo} * y_.ss, f.data(), f.size())) return e;
  FsInfo bilgi;
  std::memcpy(&bilgi, f.data(), sizeof bilgi);
  if (bilgi.Imza1.Al() == kFsInfoImza1) {
    if (bosKume_ == 0xFFFFFFFF)
      if (int e = BoslariSay()) return e;
    bilgi.BosKume.Koy(bosKume_);
    bilgi.SonrakiBos.Koy(ipucu_);
    std::memcpy(f.data(), &bilgi, sizeof bilgi);
    if (int e = a_->Yaz(int64_t{y_.fsInfo} * y_.ss, f.data(), f.size())) return e;
    // The backup FSInfo sector lies as far behind the backup boot sector as the main one behind
    // sector 0: with yedek 6 and fsInfo 1 it is sector 7. It is written only if that is still in
    // the reserved area.
    if (y_.yedek != 0 && y_.yedek + y_.fsInfo < y_.ayrilmis)
      if (int e = a_->Yaz(int64_t{y_.yedek + y_.fsInfo} * y_.ss, f.data(), f.size())) return e;
  }
  return esitle ? a_->Esitle() : 0;
}

int Oturum::DizinYaz(Dizin& d) {
  // Cluster i of the chain holds slice i of baytlar; whoever enlarges one must enlarge the other,
  // as GirdiEkle does.
  for (size_t i = 0; i < d.zincir.size(); ++i)
    if (int e = a_->Yaz(y_.KumeOfseti(d.zincir[i]), d.baytlar.data() + i * y_.cb, y_.cb)) return e;
  return 0;
}

int Oturum::UstBul(const std::vector<std::string>& parcalar, uint32_t& ust) {
  ust = y_.kok;
  // The last part is not looked up, so it need not exist; a path of one part yields the root.
  for (size_t i = 0; i + 1 < parcalar.size(); ++i) {
    Dizin d;
    if (int e = DizinOku(*a_, *fat_, y_, ust, d)) return e;
    std::u16string ad;
    if (!Utf16ya(parcalar[i], ad)) return a_->Kod(FatHata::GecersizAd);
    Bulunan b;
    if (!DizindeBul(d, ad, b)) return a_->Kod(FatHata::Yok);
    if (!(b.ozellik & kOzellikKlasor)) return a_->Kod(FatHata::KlasorDegil);
    // A first cluster of 0 is how a ".." entry refers to the root directory.
    ust = b.ilkKume ? b.ilkKume : y_.kok;
  }
  return 0;
}

// "My Report.final.docx" is split at its last dot, cleaned to MYREPORTFINAL and DOCX, and becomes
// MYREPO~1 with extension DOC. A dot at the very start separates no extension, so ".profile" gives
// PROFIL~1. Characters not allowed become one underscore per UTF-8 byte.
bool Oturum::KisaAdUret(Dizin& d, const std::string& ad, uint8_t kisa[11]) {
  std::string taban, uzanti;
  size_t nokta = ad.find_last_of('.');
  auto temizle = [](const std::string& s) {
    std::string r;
    for (char c : s) {
      if (c == ' ' || c == '.') continue;
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      r += KisaAdKarakteri(c) ? c : '_';
    }
    return r;
  };
  taban = temizle(nokta == std::string::npos || nokta == 0 ? ad : ad.substr(0, nokta));
  uzanti = nokta == std::string::npos || nokta == 0 ? "" : temizle(ad.substr(nokta + 1));
  if (taban.empty()) taban.push_back('_');
  uzanti = uzanti.substr(0, 3);
  for (int n = 1; n < 1000000; ++n) {
    std::string ek = std::to_string(n);
    ek.insert(ek.begin(), '~');
    // The base gives way as the number grows: ~1000 leaves three characters of it, and ~999999,
    // the last one tried, leaves one.
    std::string t = taban.substr(0, 8 - ek.size()) + ek;
    std::memset(kisa, ' ', 11);
    std::memcpy(kisa, t.data(), t.size());
    std::memcpy(kisa + 8, uzanti.data(), uzanti.size());
    bool var = false;
    // Long-name entries are skipped because their first 11 bytes hold a piece of text and not a
    // short name.
    for (size_t i = 0; i < d.GirdiSayisi() && d.Girdi(i)[0] != 0; ++i)
      if (d.Girdi(i)[11] != kOzellikUzunAd && std::memcmp(d.Girdi(i), kisa, 11) == 0) var = true;
    if (!var) return true;
  }
  return false;
}

int Oturum::BoslariSay() {
  uint32_t n = 0;
  for (uint32_t k = 2; k < y_.kumeSayisi + 2; ++k) {
    uint32_t d = 0;
    if (int e = fat_->Oku(k, d)) return e;
    n += d == 0;
  }
  bosKume_ = n;
  return 0;
}

// Changes d in memory and, when the directory grows, the cached FAT. It does not check whether
// adUtf8 is already present, so a caller that needs unique names has to use DizindeBul first.
int Oturum::GirdiEkle(Dizin& d, const std::string& adUtf8, uint8_t ozellik, uint32_t ilkKume,
                      size_t& kisaGirdi) {
  std::u16string ad;
  if (!Utf16ya(adUtf8, ad) || ad.empty()) return a_->Kod(FatHata::GecersizAd);
  if (ad.size() > 255) return a_->Kod(FatHata::AdUzun);
  uint8_t kisa[11], bayrak = 0;
  const bool yalnizKisa = KisaAdMi(adUtf8, kisa, bayrak);
  // KisaAdMi may have set a flag before it failed, as with "readme.Txt", so bayrak is cleared
  // before a generated name is used.
  if (!yalnizKisa && (bayrak = 0, !KisaAdUret(d, adUtf8, kisa))) return a_->Kod(FatHata::Var);
  // Rounds up to 13 units per entry: 13 units need one entry, 14 need two.
  const size_t uzunSayisi = yalnizKisa ? 0 : (ad.size() + 12) / 13;
  const size_t gereken = uzunSayisi + 1;

  size_t bas = 0, bos = 0;
  for (size_t i = 0;; ++i) {
    // No sufficient run was found, so the directory gets another cluster. Its zero bytes read as
    // free entries, and a run begun at the end of the old last cluster continues into it.
    if (i == d.GirdiSayisi()) {
      uint32_t yeni = 0;
      if (int e = Ayir(d.zincir.back(), yeni)) return e;
      d.zincir.push_back(yeni);
      d.baytlar.resize(d.baytlar.size() + y_.cb, 0);
    }
    uint8_t c = d.Girdi(i)[0];
    if (c == kDizinSonu || c == kSilinmisGirdi) {
      // The entries of one name must be adjacent, so bas marks the start of the current free run
      // and a used entry restarts the count.
      if (bos++ == 0) bas = i;
      if (bos == gereken) break;
    } else {
      bos = 0;
    }
  }
  const uint8_t ozet = KisaAdOzeti(kisa);
  // For a name of 14 units, entry bas is piece 2 with unit 13, a zero and eleven 0xFFFF units;
  // entry bas + 1 is piece 1 with units 0 to 12, directly before the short entry.
  for (size_t n = 0; n < uzunSayisi; ++n) {
    const size_t sira = uzunSayisi - n;  // stored last piece first
    UzunAdGirdisi u{};
    u.Sira = static_cast<uint8_t>(sira | (n == 0 ? kSonParca : 0));
    u.Ozellik = kOzellikUzunAd;
    u.Ozet = ozet;
    // The name, a terminating zero unit when it ends inside the piece, then 0xFFFF padding.
    for (size_t j = 0; j < UzunAdGirdisi::kAdBirimi; ++j) {
      size_t konum = (sira - 1) * UzunAdGirdisi::kAdBirimi + j;
      u.Birim(j).Koy(konum < ad.size() ? ad[konum] : konum == ad.size() ? 0 : 0xFFFF);
    }
    d.UzunKoy(bas + n, u);
  }
  DizinGirdisi g{};
  std::memcpy(g.Ad, kisa, 11);
  g.Ozellik = ozellik;
  // Records the lower-case parts of a name stored without long-name entries; the size field stays
  // 0 from the initialization.
  g.KucukHarf = bayrak;
  uint16_t tarih, saat;
  TarihSaat(tarih, saat);
  g.OlusturmaSaati.Koy(saat);
  g.OlusturmaTarihi.Koy(tarih);
  g.ErisimTarihi.Koy(tarih);
  g.YazmaSaati.Koy(saat);
  g.YazmaTarihi.Koy(tarih);
  g.IlkKumeKoy(ilkKume);
  d.KisaKoy(bas + uzunSayisi, g);
  kisaGirdi = bas + uzunSayisi;
  return 0;
}

}  // namespace pb::fat32yaz
