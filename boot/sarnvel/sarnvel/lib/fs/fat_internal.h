// Inside the FAT reader: the per-volume and per-file records and the routines that the volume
// code (fat.cpp) and the directory code (fat_dir.cpp) share.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/fs/fs.h"

enum class FatKind : uint8_t {
  None = 0,
  Fat12 = 1,
  Fat16 = 2,
  Fat32 = 3,
  Fatx16 = 4,
  Fatx32 = 5,
};

constexpr bool IsFatx(FatKind kind) { return kind == FatKind::Fatx16 || kind == FatKind::Fatx32; }

// One mounted volume, kept under the device handle it was mounted with. All sector numbers are
// relative to the start of the device (the partition).
struct FatVolumeState {
  uint8_t* CacheBuffer;     // CacheSlots x SectorBytes bytes of FAT sectors
  uint32_t* CacheSectorOf;  // the absolute sector held by each slot (kFatNoSector: none)
  uint32_t CacheSlots;      // min(FatLength, 262,144 / SectorBytes)
  uint32_t FirstFatSector;
  uint32_t ReadFatSector;    // first sector of the FAT that is read
  uint32_t FatLength;        // sectors of one FAT
  uint32_t FixedRootSector;  // FAT12/16/FATX
  uint32_t FixedRootLength;  // FAT12/16/FATX, in sectors
  uint32_t RootCluster;      // FAT32
  uint32_t FirstDataSector;  // sector of cluster 2
  uint32_t Device;
  uint32_t TotalSectors;
  uint16_t SectorBytes;
  uint8_t ClusterSectors;
  uint8_t FatCount;
  FatKind Kind;
  // Clusters 2 .. ClusterLimit - 1 exist: they lie before the end of the volume and have an
  // entry in the FAT. Any other cluster number in a chain is damage.
  uint32_t ClusterLimit;
  uint32_t ClusterBytes;
  // Tells the volumes apart in the directory buffer list, also after a device handle is
  // mounted again with another volume.
  uint32_t Serial;
};

constexpr uint32_t kFatNoSector = 0xFFFFFFFFu;
constexpr uint32_t kFatNameMax = 31;

// What a path lookup found.
struct FatFound {
  uint8_t Attributes;  // the file layer's kFile* bits
  uint32_t Size;
  uint32_t StartCluster;
  char Name[kFatNameMax + 1];
};

// The record of one open file or directory, kept as its handle's driver data.
struct FatFileState {
  FatVolumeState* Volume;
  uint32_t Size;
  uint32_t Position;
  uint32_t CurrentCluster;  // the cluster that holds Position
  uint32_t StartCluster;
  uint8_t Attributes;
  char Name[kFatNameMax + 1];
};

// --- Volume routines (fat.cpp)
// ---------------------------------------------------------------------

// The kind of the volume mounted under the device handle; FatKind::None when there is none.
FatKind FatVolumeKind(uint32_t deviceHandle);

// Reads `count` sectors from sector `sector` of the volume's device; all of them or a failure.
bool FatReadSectors(FatVolumeState* volume, uint64_t sector, uint64_t count, void* buffer);

// The FAT entry of `cluster` in *next. False when the cluster has no entry or the FAT cannot be
// read.
bool FatReadEntry(FatVolumeState* volume, uint32_t cluster, uint32_t* next);

bool FatIsEndOfChain(const FatVolumeState* volume, uint32_t value);

inline bool FatClusterInVolume(const FatVolumeState* volume, uint32_t cluster) {
  return cluster >= 2 && cluster < volume->ClusterLimit;
}

// Reads `count` whole clusters of the chain that starts at `cluster` into `buffer`, one device
// read per run of consecutive clusters. *next receives the cluster after the last one read (an
// end-of-chain value when the chain ends there). IoError when the chain ends early, leaves the
// volume, or a read fails.
DevStatus FatReadClusters(FatVolumeState* volume, uint32_t cluster, uint32_t count, uint8_t* buffer,
                          uint32_t* next);

// --- Directories (fat_dir.cpp)
// ---------------------------------------------------------------------

// Looks a path up from the root directory ("\EFI\BOOT\BOOTX64.EFI", '/' also separates).
// False when an element is missing, an element before the last is not a directory, or a
// directory cannot be read.
bool FatFindPath(FatVolumeState* volume, const char* path, FatFound* found);

// Forgets every kept directory buffer (without freeing: see FatForgetVolumes).
void FatForgetDirectories();
// Frees the kept directory buffers of one volume (by its serial).
void FatFreeDirectories(uint32_t volumeSerial);
