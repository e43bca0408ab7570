// The Linux disk layer's own parts shared by its two files: the drive table, sysfs and the mount
// table, sector reads, and how a volume path is resolved (see disk_linux.h for the naming).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pb::ldisk {

// The error code of the calling thread's last failed call; Hata sets it and returns false.
extern thread_local uint32_t sonHata;
bool Hata(int kod);

inline constexpr uint32_t kDiskAygiti = 7;  // device type of a disk in the storage device number

std::string DosyaOku(const std::string& yol);
std::string GercekYol(const std::string& yol);
std::string SysfsAdi(dev_t d);
std::string DugumYolu(std::string ad);

struct Baglama {
  std::string Nokta;
  std::string Kaynak;
  std::string Aygit;  // "major:minor"
};

std::vector<Baglama> Baglamalar();
std::vector<std::string> BaglamaNoktalari(dev_t d, const std::string& dugum);

struct KayitliDisk {
  std::string Yol;  // device node, or absolute path of the image file
  std::string Ad;   // sysfs name; empty for an image file
  bool Goruntu = false;
  uint32_t Kesim = 512;  // sector size of an image file
};

// Adds the whole disks of /sys/block that the table does not know yet.
void DiskleriTara();
std::vector<KayitliDisk> Diskler();
// Drive N, scanning /sys/block first when the number is not known yet.
std::optional<KayitliDisk> DiskAlTara(int numara);

// open() that falls back to buffered I/O where a device refuses O_DIRECT.
int BlokAc(const std::string& yol, int bayraklar);
uint32_t MantiksalKesim(int fd);
bool KesimOku(const std::string& yol, bool blok, int64_t ofset, uint32_t ss,
              std::vector<uint8_t>& kesim);
uint32_t DiskKesimi(const KayitliDisk& disk);

struct MbrBolumu {
  uint32_t No;
  int64_t Ofset;
  int64_t Boy;
};
std::vector<MbrBolumu> MbrBolumleri(const KayitliDisk& disk, uint32_t& ss);
std::vector<std::pair<uint32_t, std::string>> CekirdekBolumleri(const std::string& ad);

// A volume as this layer resolves its path.
struct Birim {
  int Numara = -1;        // drive number of its disk
  uint32_t Bolum = 0;     // partition number (0: the whole disk)
  bool Cekirdek = false;  // the kernel shows it as a device node of its own
  std::string Dugum;      // that node
  dev_t Aygit = 0;
  KayitliDisk Disk;   // for a volume from the MBR: its disk
  int64_t Ofset = 0;  // and its place on it
  int64_t Boy = 0;
};
std::optional<Birim> BirimCoz(const std::string& yol);

// The drive numbers of the disks under the file system that holds a file; empty when there is
// no block device behind it.
std::vector<int> DosyaDiskleri(const std::string& yol);

}  // namespace pb::ldisk
