// On-disk structures of a prepared stick: the MBR with its partition entries, the FAT32 boot
// sector, the FSInfo sector and the directory entry. Each is the first 512 bytes of its sector;
// on 4096-byte-sector disks the rest of the sector is zero (the boot sector also carries 55 AA in
// its last two bytes). All integers are little-endian and stored through Le fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pb::fat32 {

// A little-endian unsigned integer of N bytes at any alignment.
template <typename T>
struct Le {
  uint8_t Bayt[sizeof(T)];

  T Al() const {
    T d = 0;
    for (size_t i = 0; i < sizeof(T); ++i) d |= static_cast<T>(Bayt[i]) << (8 * i);
    return d;
  }
  void Koy(T d) {
    for (size_t i = 0; i < sizeof(T); ++i) Bayt[i] = static_cast<uint8_t>(d >> (8 * i));
  }
};
using Le16 = Le<uint16_t>;
using Le32 = Le<uint32_t>;
static_assert(sizeof(Le16) == 2 && sizeof(Le32) == 4 && alignof(Le32) == 1);

inline uint16_t Oku16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Oku32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void Yaz32(uint8_t* p, uint32_t d) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(d >> (8 * i));
}

#pragma pack(push, 1)

struct BolumGirdisi {
  uint8_t Durum;      // 0x80: active
  uint8_t IlkChs[3];  // CHS of the first sector
  uint8_t Tur;        // partition type
  uint8_t SonChs[3];  // CHS of the last sector
  Le32 IlkKesim;      // start sector (LBA)
  Le32 KesimSayisi;   // length in sectors
};
static_assert(sizeof(BolumGirdisi) == 16);
static_assert(offsetof(BolumGirdisi, Tur) == 4);
static_assert(offsetof(BolumGirdisi, IlkKesim) == 8);
static_assert(offsetof(BolumGirdisi, KesimSayisi) == 12);

struct Mbr {
  uint8_t Kod[440];  // boot code: none
  Le32 DiskImzasi;
  uint8_t Bos[2];
  BolumGirdisi Bolumler[4];
  uint8_t Imza[2];  // 55 AA
};
static_assert(sizeof(Mbr) == 512);
static_assert(offsetof(Mbr, DiskImzasi) == 440);
static_assert(offsetof(Mbr, Bolumler) == 446);
static_assert(offsetof(Mbr, Imza) == 510);

inline constexpr uint8_t kBolumEtkin = 0x80;
inline constexpr uint8_t kTurFat32Lba = 0x0C;

struct OnyuklemeKesimi {
  uint8_t Atlama[3];
  char Uretici[8];
  Le16 KesimBoyu;      // bytes per sector
  uint8_t KumeKesimi;  // sectors per cluster
  Le16 AyrilmisKesim;  // reserved sectors
  uint8_t FatSayisi;
  Le16 KokGirdisi;     // 0 on FAT32
  Le16 ToplamKesim16;  // 0 on FAT32
  uint8_t Ortam;
  Le16 FatKesimi16;  // 0 on FAT32
  Le16 IzKesimi;     // sectors per track
  Le16 KafaSayisi;
  Le32 GizliKesim;  // sectors before the partition
  Le32 ToplamKesim32;
  Le32 FatKesimi32;  // sectors per FAT
  Le16 Bayraklar;
  Le16 Surum;
  Le32 KokKumesi;  // first cluster of the root directory
  Le16 FsInfoKesimi;
  Le16 YedekKesim;  // sector of the boot sector's copy
  uint8_t Ayrilmis[12];
  uint8_t SurucuNo;
  uint8_t Ayrilmis1;
  uint8_t GenisImza;  // 0x29: serial, label and type follow
  Le32 SeriNo;
  uint8_t Etiket[11];
  char DosyaSistemi[8];
  uint8_t Kod[420];  // boot code
  uint8_t Imza[2];   // 55 AA
};
static_assert(sizeof(OnyuklemeKesimi) == 512);
static_assert(offsetof(OnyuklemeKesimi, Uretici) == 3);
static_assert(offsetof(OnyuklemeKesimi, KesimBoyu) == 11);
static_assert(offsetof(OnyuklemeKesimi, KumeKesimi) == 13);
static_assert(offsetof(OnyuklemeKesimi, AyrilmisKesim) == 14);
static_assert(offsetof(OnyuklemeKesimi, FatSayisi) == 16);
static_assert(offsetof(OnyuklemeKesimi, KokGirdisi) == 17);
static_assert(offsetof(OnyuklemeKesimi, ToplamKesim16) == 19);
static_assert(offsetof(OnyuklemeKesimi, Ortam) == 21);
static_assert(offsetof(OnyuklemeKesimi, FatKesimi16) == 22);
static_assert(offsetof(OnyuklemeKesimi, IzKesimi) == 24);
static_assert(offsetof(OnyuklemeKesimi, KafaSayisi) == 26);
static_assert(offsetof(OnyuklemeKesimi, GizliKesim) == 28);
static_assert(offsetof(OnyuklemeKesimi, ToplamKesim32) == 32);
static_assert(offsetof(OnyuklemeKesimi, FatKesimi32) == 36);
static_assert(offsetof(OnyuklemeKesimi, Bayraklar) == 40);
static_assert(offsetof(OnyuklemeKesimi, KokKumesi) == 44);
static_assert(offsetof(OnyuklemeKesimi, FsInfoKesimi) == 48);
static_assert(offsetof(OnyuklemeKesimi, YedekKesim) == 50);
static_assert(offsetof(OnyuklemeKesimi, SurucuNo) == 64);
static_assert(offsetof(OnyuklemeKesimi, GenisImza) == 66);
static_assert(offsetof(OnyuklemeKesimi, SeriNo) == 67);
static_assert(offsetof(OnyuklemeKesimi, Etiket) == 71);
static_assert(offsetof(OnyuklemeKesimi, DosyaSistemi) == 82);
static_assert(offsetof(OnyuklemeKesimi, Kod) == 90);
static_assert(offsetof(OnyuklemeKesimi, Imza) == 510);

struct FsInfo {
  Le32 Imza1;  // "RRaA"
  uint8_t Ayrilmis[480];
  Le32 Imza2;       // "rrAa"
  Le32 BosKume;     // free cluster count
  Le32 SonrakiBos;  // next free cluster hint
  uint8_t Ayrilmis2[12];
  Le32 Imza3;  // 00 00 55 AA
};
static_assert(sizeof(FsInfo) == 512);
static_assert(offsetof(FsInfo, Imza2) == 484);
static_assert(offsetof(FsInfo, BosKume) == 488);
static_assert(offsetof(FsInfo, SonrakiBos) == 492);
static_assert(offsetof(FsInfo, Imza3) == 508);

// The media byte of a fixed disk, in the boot sector and in FAT entry 0.
inline constexpr uint8_t kOrtamSabit = 0xF8;

inline constexpr uint32_t kFsInfoImza1 = 0x41615252;
inline constexpr uint32_t kFsInfoImza2 = 0x61417272;
inline constexpr uint32_t kFsInfoImza3 = 0xAA550000;

// A short (8.3) directory entry.
struct DizinGirdisi {
  uint8_t Ad[11];         // base name and extension, space-padded
  uint8_t Ozellik;        // attributes (kOzellik...)
  uint8_t KucukHarf;      // case flags of the name (kKucukAd, kKucukUzanti)
  uint8_t OlusturmaOnda;  // creation time, 10 ms units
  Le16 OlusturmaSaati;    // hour << 11 | minute << 5 | second / 2
  Le16 OlusturmaTarihi;   // (year - 1980) << 9 | month << 5 | day
  Le16 ErisimTarihi;      // last access date
  Le16 IlkKumeUst;        // first cluster, high 16 bits
  Le16 YazmaSaati;        // last write time
  Le16 YazmaTarihi;       // last write date
  Le16 IlkKumeAlt;        // first cluster, low 16 bits
  Le32 Boyut;             // file size in bytes (0 for a folder)

  uint32_t IlkKume() const {
    return static_cast<uint32_t>(IlkKumeUst.Al()) << 16 | IlkKumeAlt.Al();
  }
  void IlkKumeKoy(uint32_t k) {
    IlkKumeUst.Koy(static_cast<uint16_t>(k >> 16));
    IlkKumeAlt.Koy(static_cast<uint16_t>(k));
  }
};
static_assert(sizeof(DizinGirdisi) == 32);
static_assert(offsetof(DizinGirdisi, Ozellik) == 11);
static_assert(offsetof(DizinGirdisi, KucukHarf) == 12);
static_assert(offsetof(DizinGirdisi, OlusturmaOnda) == 13);
static_assert(offsetof(DizinGirdisi, OlusturmaSaati) == 14);
static_assert(offsetof(DizinGirdisi, OlusturmaTarihi) == 16);
static_assert(offsetof(DizinGirdisi, ErisimTarihi) == 18);
static_assert(offsetof(DizinGirdisi, IlkKumeUst) == 20);
static_assert(offsetof(DizinGirdisi, YazmaSaati) == 22);
static_assert(offsetof(DizinGirdisi, YazmaTarihi) == 24);
static_assert(offsetof(DizinGirdisi, IlkKumeAlt) == 26);
static_assert(offsetof(DizinGirdisi, Boyut) == 28);

// A long-name entry: 13 UTF-16 units of the name, stored before its short entry, last piece
// first.
struct UzunAdGirdisi {
  uint8_t Sira;     // piece number from 1, kSonParca on the piece stored first
  Le16 Ad1[5];      // units 1-5
  uint8_t Ozellik;  // kOzellikUzunAd
  uint8_t Tur;      // 0
  uint8_t Ozet;     // KisaAdOzeti of the short entry's name
  Le16 Ad2[6];      // units 6-11
  Le16 IlkKume;     // 0
  Le16 Ad3[2];      // units 12-13

  static constexpr size_t kAdBirimi = 13;
  // The n-th unit of this piece (0 ... 12).
  Le16& Birim(size_t n) { return n < 5 ? Ad1[n] : n < 11 ? Ad2[n - 5] : Ad3[n - 11]; }
  const Le16& Birim(size_t n) const { return n < 5 ? Ad1[n] : n < 11 ? Ad2[n - 5] : Ad3[n - 11]; }
};
static_assert(sizeof(UzunAdGirdisi) == 32);
static_assert(offsetof(UzunAdGirdisi, Ad1) == 1);
static_assert(offsetof(UzunAdGirdisi, Ozellik) == 11);
static_assert(offsetof(UzunAdGirdisi, Ozet) == 13);
static_assert(offsetof(UzunAdGirdisi, Ad2) == 14);
static_assert(offsetof(UzunAdGirdisi, IlkKume) == 26);
static_assert(offsetof(UzunAdGirdisi, Ad3) == 28);

// Attributes of a directory entry.
inline constexpr uint8_t kOzellikSaltOkunur = 0x01;
inline constexpr uint8_t kOzellikGizli = 0x02;
inline constexpr uint8_t kOzellikSistem = 0x04;
inline constexpr uint8_t kOzellikEtiket = 0x08;
inline constexpr uint8_t kOzellikKlasor = 0x10;
inline constexpr uint8_t kOzellikArsiv = 0x20;
inline constexpr uint8_t kOzellikUzunAd = 0x0F;  // read-only, hidden, system and label at once
// The first byte of a name: a free entry, and the end of the directory.
inline constexpr uint8_t kSilinmisGirdi = 0xE5;
inline constexpr uint8_t kDizinSonu = 0x00;
// Case flags: the base name / the extension is shown in lower case.
inline constexpr uint8_t kKucukAd = 0x08;
inline constexpr uint8_t kKucukUzanti = 0x10;
// The long-name piece stored first carries this bit in its number.
inline constexpr uint8_t kSonParca = 0x40;
// FAT entries: the 28 bits that hold a cluster number, and the end of a chain.
inline constexpr uint32_t kKumeMaskesi = 0x0FFFFFFF;
inline constexpr uint32_t kZincirSonu = 0x0FFFFFFF;
inline constexpr uint32_t kZincirSonuEnAz = 0x0FFFFFF8;  // any value from here on ends a chain

#pragma pack(pop)

// True when the sector (at least 512 bytes) holds a FAT32 boot sector: the signature, a sane
// parameter block without the FAT12/16 fields, and at least 65,525 clusters.
inline bool Fat32Mi(const uint8_t* kesim, size_t boy) {
  if (boy < 512 || kesim[510] != 0x55 || kesim[511] != 0xAA) return false;
  OnyuklemeKesimi b;
  std::memcpy(&b, kesim, sizeof b);
  uint32_t bps = b.KesimBoyu.Al(), spc = b.KumeKesimi, ayrilmis = b.AyrilmisKesim.Al();
  if ((bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) || spc == 0 ||
      (spc & (spc - 1)) != 0 || ayrilmis == 0 || b.FatSayisi == 0)
    return false;
  if (b.KokGirdisi.Al() != 0 || b.FatKesimi16.Al() != 0 || b.FatKesimi32.Al() == 0) return false;
  uint64_t toplam = b.ToplamKesim16.Al() ? b.ToplamKesim16.Al() : b.ToplamKesim32.Al();
  uint64_t meta = ayrilmis + uint64_t{b.FatSayisi} * b.FatKesimi32.Al();
  if (toplam <= meta) return false;
  return (toplam - meta) / spc >= 65525;
}

}  // namespace pb::fat32
