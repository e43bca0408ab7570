// USB disk list and volume handling, the raw sector writer, and the MBR + FAT32 formatter.
//
// Everything here is written once against the platform's disk interface (platform/disk.h):
// which drives are examined, how a stick is described, the volume lock retries, the wait for the
// new volume, the checks of the raw writer and the whole layout of a prepared stick.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/disk.h"

namespace pb {

// Closes a disk or volume handle when it goes out of scope (without flushing it).
class TTutamac {
 public:
  explicit TTutamac(DiskTutamaci h = kGecersizTutamac) : h_(h) {}
  ~TTutamac() { Kapat(); }
  TTutamac(const TTutamac&) = delete;
  TTutamac& operator=(const TTutamac&) = delete;

  DiskTutamaci Al() const { return h_; }
  explicit operator bool() const { return h_ != kGecersizTutamac; }
  void Kapat() {
    if (h_ != kGecersizTutamac) DiskAl().Kapat(h_);
    h_ = kGecersizTutamac;
  }

 private:
  DiskTutamaci h_;
};

// One stick that may be prepared.
struct TBellekDisk {
  int32_t Numara = -1;  // physical drive number
  std::string Ad;       // vendor and product text, or "USB bellek"
  int64_t Boyut = 0;    // length in bytes when the list was made

  // The text of the stick list: Ad, two spaces, an em dash, two spaces, the size text.
  std::string Gorunen() const;
};

// A byte count as the size text of every message: "950 MB", "8 GB", "15,5 GB".
std::string BoyutMetni(int64_t bayt);

// Drive number of the disk that holds the operating system, or -1 when it cannot be told.
int SistemDiskNumarasi();

// Opens physical drive N for reading (or reading and writing); kGecersizTutamac on failure.
DiskTutamaci FizikselDiskAc(int numara, bool yazma);

// Describes drive N (name, length, bus type) whatever its bus and length; false when the drive
// cannot be opened or does not answer the descriptor or length query.
bool DiskiTani(int numara, TBellekDisk& disk, uint32_t& veriYolu);

// The USB, SD and MMC disks with a medium, in ascending drive number, without the system disk.
std::vector<TBellekDisk> BellekleriListele();

// Paths of the volumes on drive N (bolum -1: any partition), each with its trailing separator.
std::vector<std::string> DiskBirimleri(int numara, int bolum);

// Opens, locks (20 attempts, 500 ms apart) and dismounts a volume. The caller unlocks and closes
// the returned handle.
DiskTutamaci BirimiKilitle(const std::string& birimYolu);

// Waits (60 checks, 500 ms apart) until partition 1 of drive N is mounted as the FAT32 volume
// with the serial number that the formatter wrote; its path.
std::string YeniBirimiBekle(int numara, uint32_t seriNo);

// The exclusive claim of a whole disk (Disk::DiskiSahiplen), released when it goes out of
// scope. The formatter takes it right after locking the volumes; a job that goes on to write
// and read the new volume holds it to its end.
class TDiskSahipligi {
 public:
  TDiskSahipligi() = default;
  ~TDiskSahipligi() { Birak(); }
  TDiskSahipligi(const TDiskSahipligi&) = delete;
  TDiskSahipligi& operator=(const TDiskSahipligi&) = delete;
  // Raises the volume-in-use text when the disk cannot be claimed.
  void Al(int Numara);
  void Birak();
  bool Var() const { return FNumara >= 0; }

 private:
  int FNumara = -1;
};

// The only path by which raw bytes reach a disk: sector-aligned writes from one page-aligned
// 4 MiB buffer. The disk handle is borrowed and never closed or flushed here.
class TDiskYazici {
 public:
  TDiskYazici(DiskTutamaci H, uint32_t Kesim);
  ~TDiskYazici();
  TDiskYazici(const TDiskYazici&) = delete;
  TDiskYazici& operator=(const TDiskYazici&) = delete;

  // Writes Boy bytes (a whole number of sectors, at most 4 MiB) at the sector-aligned Ofset.
  void Yaz(int64_t Ofset, const void* Veri, uint32_t Boy);
  // Writes Boy zero bytes from Ofset, 4 MiB per write call, after a single seek.
  void Sifirla(int64_t Ofset, int64_t Boy);

  uint32_t KesimBoyu() const { return FKesim; }

 private:
  DiskTutamaci FH;
  uint32_t FKesim;
  uint8_t* FTampon = nullptr;
  uint32_t FTamponBoy;
};

// The step texts that the formatter reports.
using TAdimBildirimi = std::function<void(const std::string& Metin)>;

// Erases the stick, writes one MBR partition with an empty FAT32 file system labelled Etiket,
// and waits until the system has mounted it; the path of the new volume (trailing separator).
// The disk's claim goes to Sahiplik when given (the caller keeps it), else ends with the format.
std::string BellegiBicimlendir(const TBellekDisk& Disk, const std::string& Etiket,
                               const TAdimBildirimi& Bildir, TDiskSahipligi* Sahiplik = nullptr);

// Writes the FAT32 structures of a partition of BolumKesimi sectors at byte offset BolumOfseti;
// the volume serial number it gave the volume.
uint32_t Fat32Yaz(TDiskYazici& Yazici, int64_t BolumOfseti, int64_t BolumKesimi, uint32_t KesimBoyu,
                  const std::string& Etiket);

// The layout of a FAT32 partition of P sectors of ss bytes.
struct TFat32Duzeni {
  uint32_t KumeBoyu = 0;    // cb: cluster size in bytes
  uint32_t KumeKesimi = 0;  // spc: sectors per cluster
  int64_t FatKesimi = 0;    // F: sectors per FAT
  int64_t KumeSayisi = 0;   // C: number of clusters
  bool Uygun = false;       // C within 65,525 ... 268,435,444 and the sizes fit their fields
};
TFat32Duzeni Fat32Duzeni(int64_t P, uint32_t ss);

// The partition length P in sectors on a disk of L bytes (L capped at 2^32 - 1 sectors of 512).
int64_t BolumKesimSayisi(int64_t L, uint32_t ss);

// The 11 bytes of a volume label as the boot sector and the label entry hold them.
std::string EtiketBaytlari(const std::string& Etiket);

// Raises the operating-system error of the last failed disk call (its code and system text).
[[noreturn]] void SistemHatasiYukselt();

}  // namespace pb
