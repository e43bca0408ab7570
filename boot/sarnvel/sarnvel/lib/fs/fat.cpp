// The FAT reader's volumes and files: recognising and opening a volume from its boot sector,
// the FAT cache, FAT entries, cluster runs, and the file operations of the operation table.
//
// Everything read from the volume is treated as hostile: the boot sector's values are checked
// before they divide or place anything, every cluster number taken from a directory or the FAT
// is checked against the volume before it is used, and every walk along a chain is bounded by
// the number of clusters the volume has.
#include "lib/fs/fat.h"

#include <stdarg.h>

#include "crt.h"
#include "lib/fs/fat_format.h"
#include "lib/fs/fat_internal.h"
#include "lib/mm/mm.h"
#include "lib/report/report.h"

namespace {

constexpr uint32_t kCacheBytes = 262144;  // the FAT cache holds at most 256 KiB
// A cache miss reads up to 64 KiB of the FAT from the missing sector on: walking the chain of
// a large file (a 1 GiB image has up to 1 MiB of FAT entries) then costs a few reads, not a
// few hundred.
constexpr uint32_t kCacheFillBytes = 65536;
constexpr uint64_t kMaxClusterBytes = 65536;
constexpr uint64_t kFat12MinClusters = 4085;   // fewer clusters: FAT12
constexpr uint64_t kFat16MinClusters = 65525;  // fewer clusters: FAT16 (FATX16)

// Volumes by the device handle they were mounted with.
constinit FatVolumeState* Volumes[kHandleCount] = {};
constinit uint32_t NextVolumeSerial = 1;

void RefuseZeroField(const char* turkish, const char* english) {
  ReportMessage("FAT onyukleme kesimi gecersiz: %s sifir.\nInvalid FAT boot sector: %s is zero.",
                turkish, english);
}

void RefuseVolumeSize() { ReportMessage("FAT birimi boyutu gecersiz.\nInvalid FAT volume size."); }

bool FitsIn32(uint64_t value) { return value <= 0xFFFFFFFEull; }

bool ReadDevice(uint32_t device, uint64_t offset, uint32_t count, void* buffer) {
  if (offset > uint64_t(INT64_MAX)) return false;
  if (DevSeek(device, int64_t(offset), SeekMode::Absolute) != DevStatus::Success) return false;
  uint32_t got = 0;
  return DevRead(device, buffer, count, &got) == DevStatus::Success && got == count;
}

void FreeVolume(FatVolumeState* volume) {
  if (!volume) return;
  HeapFree(volume->CacheBuffer);
  HeapFree(volume->CacheSectorOf);
  HeapFree(volume);
}

// The first value of the FAT entry that marks the end of a chain; values from the one before
// it up are no cluster numbers (bad-cluster mark and the end marks).
uint32_t EndOfChainValue(FatKind kind) {
  switch (kind) {
    case FatKind::Fat12:
      return 0xFF8;
    case FatKind::Fat16:
    case FatKind::Fatx16:
      return 0xFFF8;
    default:
      return 0x0FFFFFF8;
  }
}

uint32_t EntryBits(FatKind kind) {
  switch (kind) {
    case FatKind::Fat12:
      return 12;
    case FatKind::Fat16:
    case FatKind::Fatx16:
      return 16;
    default:
      return 32;
  }
}

// The layout of a FATX volume. The superblock's cluster size is the only field it has.
bool LayOutFatx(FatVolumeState* volume, const FatxSuperblock& superblock,
                uint64_t partitionSectors) {
  uint32_t clusterSectors = superblock.SectorsPerCluster.Get();
  if (clusterSectors == 0) {
    RefuseZeroField("kume basina sektor sayisi", "sectors per cluster");
    return false;
  }
  uint64_t clusters = partitionSectors / clusterSectors;
  volume->Kind = clusters < kFat16MinClusters ? FatKind::Fatx16 : FatKind::Fatx32;
  if (uint64_t(kFatxSectorBytes) * clusterSectors > kMaxClusterBytes) {
    ReportMessage(
        "This file system has cluster sizes bigger than 64k.\n"
        "Sarnvel does not support this.");
    return false;
  }
  uint64_t entryBytes = volume->Kind == FatKind::Fatx16 ? 2 : 4;
  uint64_t fatLength = (clusters * entryBytes + 4095) / 4096 * 8;
  uint64_t fixedRoot = kFatxFatSector + fatLength;
  uint64_t firstData = fixedRoot + clusterSectors;
  if (clusters == 0 || !FitsIn32(firstData) || !FitsIn32(partitionSectors)) {
    RefuseVolumeSize();
    return false;
  }
  volume->SectorBytes = uint16_t(kFatxSectorBytes);
  volume->ClusterSectors = uint8_t(clusterSectors);
  volume->FatCount = 1;
  volume->FirstFatSector = volume->ReadFatSector = kFatxFatSector;
  volume->FatLength = uint32_t(fatLength);
  volume->FixedRootSector = uint32_t(fixedRoot);
  volume->FixedRootLength = clusterSectors;
  volume->FirstDataSector = uint32_t(firstData);
  volume->TotalSectors = uint32_t(partitionSectors);
  return true;
}

// The layout of a FAT12/16/32 volume from its BIOS parameter block.
bool LayOutFat(FatVolumeState* volume, const FatBootSector& boot) {
  if (boot.Signature[0] != 0x55 || boot.Signature[1] != 0xAA) {
    ReportMessage("Invalid boot sector magic (expected 0xaa55 found 0x%x)",
                  unsigned(boot.Signature[0] | (boot.Signature[1] << 8)));
    return false;
  }
  // These three divide or scale everything below.
  uint32_t sectorBytes = boot.BytesPerSector.Get();
  uint32_t clusterSectors = boot.SectorsPerCluster;
  uint32_t sectorsPerFat = boot.SectorsPerFat16.Get();
  if (sectorsPerFat == 0) sectorsPerFat = boot.Fat32.SectorsPerFat.Get();
  if (sectorBytes == 0) {
    RefuseZeroField("sektor basina bayt sayisi", "bytes per sector");
    return false;
  }
  if (clusterSectors == 0) {
    RefuseZeroField("kume basina sektor sayisi", "sectors per cluster");
    return false;
  }
  if (sectorsPerFat == 0) {
    RefuseZeroField("FAT basina sektor sayisi", "sectors per FAT");
    return false;
  }

  uint64_t rootSectors = (uint64_t(boot.RootEntries.Get()) * 32 + sectorBytes - 1) / sectorBytes;
  uint64_t totalSectors = boot.TotalSectors16.Get();
  if (totalSectors == 0) totalSectors = boot.TotalSectors32.Get();
  uint64_t reserved = boot.ReservedSectors.Get();
  uint64_t fatArea = uint64_t(boot.FatCount) * sectorsPerFat;
  uint64_t metadata = reserved + fatArea + rootSectors;
  if (totalSectors < metadata) {
    RefuseVolumeSize();
    return false;
  }
  uint64_t clusters = (totalSectors - metadata) / clusterSectors;
  volume->Kind = clusters < kFat12MinClusters   ? FatKind::Fat12
                 : clusters < kFat16MinClusters ? FatKind::Fat16
                                                : FatKind::Fat32;

  if (uint64_t(sectorBytes) * clusterSectors > kMaxClusterBytes) {
    ReportMessage(
        "This file system has cluster sizes bigger than 64k.\n"
        "Sarnvel does not support this.");
    return false;
  }

  uint64_t readFat = reserved;
  uint64_t firstData;
  if (volume->Kind == FatKind::Fat32) {
    if (boot.Fat32.Version.Get() != 0) {
      ReportMessage(
          "Sarnvel is too old to work with this FAT32 filesystem.\n"
          "Please update Sarnvel.");
      return false;
    }
    uint16_t flags = boot.Fat32.Flags.Get();
    // Mirroring off: only the active FAT is kept up to date, so only it is read.
    if (flags & kFat32MirroringOff)
      readFat += uint64_t(flags & kFat32ActiveFatMask) * sectorsPerFat;
    volume->RootCluster = boot.Fat32.RootCluster.Get();
    firstData = reserved + fatArea;
  } else {
    volume->FixedRootSector = uint32_t(reserved + fatArea);  // checked with firstData below
    volume->FixedRootLength = uint32_t(rootSectors);
    firstData = reserved + fatArea + rootSectors;
  }
  // Every sector number the reader forms must fit its 32-bit fields.
  if (!FitsIn32(firstData) || !FitsIn32(readFat + sectorsPerFat) || !FitsIn32(totalSectors)) {
    RefuseVolumeSize();
    return false;
  }
  volume->SectorBytes = uint16_t(sectorBytes);
  volume->ClusterSectors = uint8_t(clusterSectors);
  volume->FatCount = boot.FatCount;
  volume->FirstFatSector = uint32_t(reserved);
  volume->ReadFatSector = uint32_t(readFat);
  volume->FatLength = sectorsPerFat;
  volume->FirstDataSector = uint32_t(firstData);
  volume->TotalSectors = uint32_t(totalSectors);
  return true;
}

// Which cluster numbers exist: those whose sectors lie before the end of the volume and that
// have an entry in the FAT, below the values that mark bad clusters and chain ends.
void SetClusterLimit(FatVolumeState* volume) {
  uint64_t dataClusters = 0;
  if (volume->TotalSectors > volume->FirstDataSector) {
    dataClusters = (volume->TotalSectors - volume->FirstDataSector) / volume->ClusterSectors;
  }
  uint64_t fatEntries =
      uint64_t(volume->FatLength) * volume->SectorBytes * 8 / EntryBits(volume->Kind);
  uint64_t limit = dataClusters + 2;
  if (limit > fatEntries) limit = fatEntries;
  uint64_t firstMark = EndOfChainValue(volume->Kind) - 1;
  if (limit > firstMark) limit = firstMark;
  volume->ClusterLimit = uint32_t(limit < 2 ? 2 : limit);
  volume->ClusterBytes = uint32_t(volume->SectorBytes) * volume->ClusterSectors;
}

// Allocates the FAT cache and its index and preloads the first sectors of the FAT.
bool CreateFatCache(FatVolumeState* volume) {
  uint32_t slots = kCacheBytes / volume->SectorBytes;
  if (slots > volume->FatLength) slots = volume->FatLength;
  volume->CacheSlots = slots;
  volume->CacheBuffer =
      static_cast<uint8_t*>(HeapAlloc(size_t(slots) * volume->SectorBytes, "FatH"));
  if (!volume->CacheBuffer) {
    ReportMessage("Cannot allocate memory for FAT cache");
    return false;
  }
  volume->CacheSectorOf = static_cast<uint32_t*>(HeapAlloc(size_t(slots) * 4, "FatV"));
  if (!volume->CacheSectorOf) {
    ReportMessage("Cannot allocate memory for FAT cache index");
    return false;
  }
  if (!FatReadSectors(volume, volume->ReadFatSector, slots, volume->CacheBuffer)) {
    ReportMessage("Error when reading FAT cache");
    return false;
  }
  for (uint32_t i = 0; i < slots; ++i) volume->CacheSectorOf[i] = volume->ReadFatSector + i;
  return true;
}

// The cached copy of FAT-relative sector `sector`, read on a miss together with the sectors
// after it, up to kCacheFillBytes, the end of the cache or the end of the FAT.
const uint8_t* CachedFatSector(FatVolumeState* volume, uint32_t sector) {
  if (sector >= volume->FatLength) return nullptr;
  uint32_t slot = sector % volume->CacheSlots;
  uint32_t absolute = volume->ReadFatSector + sector;
  if (volume->CacheSectorOf[slot] != absolute) {
    uint32_t count = volume->CacheSlots - slot;
    if (count > volume->FatLength - sector) count = volume->FatLength - sector;
    uint32_t fill = kCacheFillBytes / volume->SectorBytes;
    if (count > fill) count = fill;
    // The slots hold nothing valid while they are being read: a failed read must not leave
    // half-overwritten slots under their old sector numbers.
    for (uint32_t i = 0; i < count; ++i) volume->CacheSectorOf[slot + i] = kFatNoSector;
    if (!FatReadSectors(volume, absolute, count,
                        volume->CacheBuffer + size_t(slot) * volume->SectorBytes)) {
      return nullptr;
    }
    for (uint32_t i = 0; i < count; ++i) volume->CacheSectorOf[slot + i] = absolute + i;
  }
  return volume->CacheBuffer + size_t(slot) * volume->SectorBytes;
}

// `width` bytes of the FAT from byte `offset` on, little-endian; an entry that straddles two
// sectors is put together byte by byte.
bool ReadFatBytes(FatVolumeState* volume, uint64_t offset, uint32_t width, uint32_t* value) {
  uint32_t sectorBytes = volume->SectorBytes;
  uint64_t sector = offset / sectorBytes;
  uint32_t within = uint32_t(offset % sectorBytes);
  if (sector >= volume->FatLength) return false;
  uint32_t result = 0;
  if (within + width <= sectorBytes) {
    const uint8_t* bytes = CachedFatSector(volume, uint32_t(sector));
    if (!bytes) return false;
    for (uint32_t i = width; i-- > 0;) result = (result << 8) | bytes[within + i];
  } else {
    for (uint32_t i = width; i-- > 0;) {
      uint64_t at = offset + i;
      if (at / sectorBytes >= volume->FatLength) return false;
      const uint8_t* bytes = CachedFatSector(volume, uint32_t(at / sectorBytes));
      if (!bytes) return false;
      result = (result << 8) | bytes[at % sectorBytes];
    }
  }
  *value = result;
  return true;
}

DevStatus CheckedTarget(const FatFileState* file, int64_t position, SeekMode mode,
                        uint32_t* target) {
  uint64_t wanted;
  DEV_TRY(DevSeekTarget(file->Position, position, mode, file->Size, &wanted));
  *target = uint32_t(wanted);
  return DevStatus::Success;
}

// Whether the byte at `position` of a file can lie on the volume at all: a file whose chain
// would need more clusters than the volume has is damaged (its chain loops or is cut).
bool PositionOnVolume(const FatVolumeState* volume, uint64_t position) {
  return position / volume->ClusterBytes < uint64_t(volume->ClusterLimit - 2);
}

// Reads `length` bytes at `offset` inside one cluster through a temporary buffer that holds
// the sectors covering them.
bool ReadPartOfCluster(FatVolumeState* volume, uint32_t cluster, uint32_t offset, uint32_t length,
                       uint8_t* out) {
  if (!FatClusterInVolume(volume, cluster)) return false;
  uint32_t sectorBytes = volume->SectorBytes;
  uint64_t first = uint64_t(cluster - 2) * volume->ClusterSectors + volume->FirstDataSector +
                   offset / sectorBytes;
  uint32_t skip = offset % sectorBytes;
  uint32_t sectors = (skip + length + sectorBytes - 1) / sectorBytes;
  auto* buffer = static_cast<uint8_t*>(HeapAlloc(size_t(sectors) * sectorBytes, "FatB"));
  if (!buffer) return false;
  bool read = FatReadSectors(volume, first, sectors, buffer);
  if (read) memcpy(out, buffer + skip, length);
  HeapFree(buffer);
  return read;
}

FatFileState* FileOf(uint32_t handle) {
  return static_cast<FatFileState*>(DevGetDriverData(handle));
}

// --- Operations -------------------------------------------------------------------------------

DevStatus FatClose(uint32_t handle) {
  FatFileState* file = FileOf(handle);
  if (!file) return DevStatus::BadHandle;
  DevSetDriverData(handle, nullptr);
  HeapFree(file);
  return DevStatus::Success;
}

DevStatus FatGetInfo(uint32_t handle, FileInfo* info) {
  FatFileState* file = FileOf(handle);
  if (!file) return DevStatus::BadHandle;
  return DevFileInfo(info, file->Size, file->Position, file->Attributes, file->Name);
}

DevStatus FatOpen(const char* path, OpenMode mode, uint32_t* handle) {
  if (!path || !handle) return DevStatus::InvalidArgument;
  if (mode != OpenMode::ReadOnly && mode != OpenMode::Directory) return DevStatus::ModeNotAllowed;
  uint32_t device = DevGetDevice(*handle);
  FatVolumeState* volume = device < kHandleCount ? Volumes[device] : nullptr;
  if (!volume) return DevStatus::NotFound;
  FatFound found;
  if (!FatFindPath(volume, path, &found)) return DevStatus::NotFound;
  bool directory = (found.Attributes & kFileDirectory) != 0;
  if (directory && mode == OpenMode::ReadOnly) return DevStatus::IsDirectory;
  if (!directory && mode == OpenMode::Directory) return DevStatus::NotDirectory;
  auto* file = static_cast<FatFileState*>(HeapAlloc(sizeof(FatFileState), "FatF"));
  if (!file) return DevStatus::OutOfMemory;
  file->Volume = volume;
  file->Size = found.Size;
  file->Position = 0;
  file->CurrentCluster = file->StartCluster = found.StartCluster;
  file->Attributes = found.Attributes;
  memcpy(file->Name, found.Name, sizeof file->Name);
  DevSetDriverData(*handle, file);
  return DevStatus::Success;
}

// Three parts: the rest of the cluster the position is inside, all whole clusters in one run
// read, and the beginning of the cluster after them. Each part moves the position on as it
// completes, so after a failure the position still matches the bytes delivered.
DevStatus FatReadFile(uint32_t handle, void* buffer, uint32_t count, uint32_t* bytesRead) {
  FatFileState* file = FileOf(handle);
  if (!file) return DevStatus::BadHandle;
  if (!bytesRead) return DevStatus::InvalidArgument;
  *bytesRead = 0;
  if (file->Position >= file->Size || count == 0) return DevStatus::Success;
  if (!buffer) return DevStatus::InvalidArgument;
  FatVolumeState* volume = file->Volume;
  uint32_t clusterBytes = volume->ClusterBytes;
  uint32_t remaining = file->Size - file->Position;
  if (remaining > count) remaining = count;
  auto* out = static_cast<uint8_t*>(buffer);

  uint32_t within = file->Position % clusterBytes;
  if (within != 0) {
    uint32_t length = clusterBytes - within;
    if (length > remaining) length = remaining;
    if (!PositionOnVolume(volume, file->Position) ||
        !ReadPartOfCluster(volume, file->CurrentCluster, within, length, out)) {
      return DevStatus::IoError;
    }
    uint32_t next = file->CurrentCluster;
    if (within + length == clusterBytes && !FatReadEntry(volume, file->CurrentCluster, &next)) {
      return DevStatus::IoError;
    }
    file->CurrentCluster = next;
    file->Position += length;
    *bytesRead += length;
    out += length;
    remaining -= length;
  }

  uint32_t whole = remaining / clusterBytes;
  if (whole > 0) {
    if (!PositionOnVolume(volume, uint64_t(file->Position) + uint64_t(whole) * clusterBytes - 1)) {
      return DevStatus::IoError;
    }
    uint32_t next;
    if (FatReadClusters(volume, file->CurrentCluster, whole, out, &next) != DevStatus::Success) {
      return DevStatus::IoError;
    }
    uint32_t length = whole * clusterBytes;
    file->CurrentCluster = next;
    file->Position += length;
    *bytesRead += length;
    out += length;
    remaining -= length;
  }

  if (remaining > 0) {
    if (!PositionOnVolume(volume, file->Position) ||
        !ReadPartOfCluster(volume, file->CurrentCluster, 0, remaining, out)) {
      return DevStatus::IoError;
    }
    file->Position += remaining;
    *bytesRead += remaining;
  }
  return DevStatus::Success;
}

DevStatus FatSeek(uint32_t handle, int64_t position, SeekMode mode) {
  FatFileState* file = FileOf(handle);
  if (!file) return DevStatus::BadHandle;
  uint32_t target;
  DEV_TRY(CheckedTarget(file, position, mode, &target));
  FatVolumeState* volume = file->Volume;
  uint32_t targetIndex = target / volume->ClusterBytes;
  uint32_t currentIndex = file->Position / volume->ClusterBytes;
  if (targetIndex != currentIndex) {
    if (!PositionOnVolume(volume, target)) return DevStatus::IoError;
    uint32_t cluster = file->CurrentCluster;
    uint32_t steps = targetIndex - currentIndex;
    if (targetIndex < currentIndex) {
      cluster = file->StartCluster;
      steps = targetIndex;
    }
    for (; steps > 0; --steps) {
      if (!FatClusterInVolume(volume, cluster) || !FatReadEntry(volume, cluster, &cluster)) {
        return DevStatus::IoError;
      }
    }
    file->CurrentCluster = cluster;
  }
  file->Position = target;
  return DevStatus::Success;
}

}  // namespace

constinit const DeviceOps FatOperations = {
    &FatClose, &FatGetInfo, &FatOpen, &FatReadFile, &FatSeek, u"fastfat",
};
constinit const DeviceOps FatxOperations = {
    &FatClose, &FatGetInfo, &FatOpen, &FatReadFile, &FatSeek, u"vfatfs",
};

bool FatReadSectors(FatVolumeState* volume, uint64_t sector, uint64_t count, void* buffer) {
  uint64_t bytes = count * volume->SectorBytes;
  if (bytes > 0xFFFFFFFFull) return false;
  return ReadDevice(volume->Device, sector * volume->SectorBytes, uint32_t(bytes), buffer);
}

bool FatIsEndOfChain(const FatVolumeState* volume, uint32_t value) {
  return value >= EndOfChainValue(volume->Kind);
}

bool FatReadEntry(FatVolumeState* volume, uint32_t cluster, uint32_t* next) {
  if (!FatClusterInVolume(volume, cluster)) return false;
  uint32_t value;
  switch (volume->Kind) {
    case FatKind::Fat12:
      if (!ReadFatBytes(volume, uint64_t(cluster) + cluster / 2, 2, &value)) return false;
      *next = cluster & 1 ? value >> 4 : value & 0x0FFF;
      return true;
    case FatKind::Fat16:
    case FatKind::Fatx16:
      if (!ReadFatBytes(volume, uint64_t(cluster) * 2, 2, &value)) return false;
      *next = value;
      return true;
    case FatKind::Fat32:
      if (!ReadFatBytes(volume, uint64_t(cluster) * 4, 4, &value)) return false;
      *next = value & 0x0FFFFFFF;
      return true;
    case FatKind::Fatx32:
      if (!ReadFatBytes(volume, uint64_t(cluster) * 4, 4, &value)) return false;
      *next = value;
      return true;
    default:
      return false;
  }
}

namespace {

// Follows the chain from `cluster` (in the volume) while every entry names the cluster right
// after, for at most `limit` clusters: `*run` is how many clusters follow each other from
// `cluster` on (at least one), `*following` the entry of the last of them. A 32-bit FAT is read
// straight from the cached sector, entry after entry, so a file laid out in one piece costs a
// cache lookup per FAT sector, not per cluster.
bool ContiguousRun(FatVolumeState* volume, uint32_t cluster, uint32_t limit, uint32_t* run,
                   uint32_t* following) {
  *run = 1;
  const bool wide = volume->Kind == FatKind::Fat32 || volume->Kind == FatKind::Fatx32;
  const uint32_t mask = volume->Kind == FatKind::Fat32 ? 0x0FFFFFFFu : 0xFFFFFFFFu;
  const uint32_t sectorBytes = volume->SectorBytes;
  for (;;) {
    if (!wide) {
      if (!FatReadEntry(volume, cluster, following)) return false;
      if (*run == limit || *following != cluster + 1 || !FatClusterInVolume(volume, *following))
        return true;
      cluster = *following;
      ++*run;
      continue;
    }
    // Entries are four bytes at offsets that are multiples of four: none straddles a sector.
    uint64_t offset = uint64_t(cluster) * 4;
    uint64_t sector = offset / sectorBytes;
    if (sector >= volume->FatLength) return false;
    const uint8_t* bytes = CachedFatSector(volume, uint32_t(sector));
    if (!bytes) return false;
    for (uint32_t at = uint32_t(offset % sectorBytes); at + 4 <= sectorBytes; at += 4) {
      uint32_t value = (uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 |
                        uint32_t(bytes[at + 2]) << 16 | uint32_t(bytes[at + 3]) << 24) &
                       mask;
      *following = value;
      if (*run == limit || value != cluster + 1 || !FatClusterInVolume(volume, value)) return true;
      cluster = value;
      ++*run;
    }
  }
}

}  // namespace

DevStatus FatReadClusters(FatVolumeState* volume, uint32_t cluster, uint32_t count, uint8_t* buffer,
                          uint32_t* next) {
  // One device read carries at most 4 GiB - 1 bytes.
  const uint32_t maxRun = 0xFFFFFFFFu / volume->ClusterBytes;
  uint32_t done = 0;
  while (done < count) {
    if (!FatClusterInVolume(volume, cluster)) return DevStatus::IoError;
    uint32_t first = cluster;
    uint32_t run;
    uint32_t following;
    uint32_t limit = count - done < maxRun ? count - done : maxRun;
    if (!ContiguousRun(volume, cluster, limit, &run, &following)) return DevStatus::IoError;
    uint64_t sector = uint64_t(first - 2) * volume->ClusterSectors + volume->FirstDataSector;
    if (!FatReadSectors(volume, sector, uint64_t(run) * volume->ClusterSectors,
                        buffer + size_t(done) * volume->ClusterBytes)) {
      return DevStatus::IoError;
    }
    done += run;
    cluster = following;
  }
  *next = cluster;
  return DevStatus::Success;
}

const DeviceOps* FatProbe(uint32_t deviceHandle) {
  if (deviceHandle >= kHandleCount) return nullptr;
  auto* volume = static_cast<FatVolumeState*>(HeapAlloc(sizeof(FatVolumeState), "FatV"));
  if (!volume) return nullptr;
  memset(volume, 0, sizeof *volume);
  volume->Device = deviceHandle;

  FatBootSector boot;
  if (!ReadDevice(deviceHandle, 0, sizeof boot, &boot)) {
    FreeVolume(volume);
    return nullptr;
  }
  const auto* raw = reinterpret_cast<const uint8_t*>(&boot);
  bool fatx = memcmp(raw, "FATX", 4) == 0;
  if (!fatx && memcmp(boot.Fat16.FileSystemType, "FAT12   ", 8) != 0 &&
      memcmp(boot.Fat16.FileSystemType, "FAT16   ", 8) != 0 &&
      memcmp(boot.Fat32.FileSystemType, "FAT32   ", 8) != 0) {
    FreeVolume(volume);
    return nullptr;
  }

  FileInfo info;
  uint64_t partitionSectors = 0;
  if (DevGetInfo(deviceHandle, &info) == DevStatus::Success && info.End > info.Start) {
    partitionSectors = (info.End - info.Start) / 512;
  }

  FatxSuperblock superblock;
  memcpy(&superblock, &boot, sizeof superblock);
  bool laidOut = fatx ? LayOutFatx(volume, superblock, partitionSectors) : LayOutFat(volume, boot);
  if (!laidOut) {
    FreeVolume(volume);
    return nullptr;
  }
  SetClusterLimit(volume);
  if (!CreateFatCache(volume)) {
    FreeVolume(volume);
    return nullptr;
  }
  volume->Serial = NextVolumeSerial++;

  // A volume mounted earlier under this handle belongs to a device that has lost the slot and
  // is closed, so nothing refers to it any more.
  FatReleaseVolume(deviceHandle);
  Volumes[deviceHandle] = volume;
  return fatx ? &FatxOperations : &FatOperations;
}

uint64_t FatVolumeBytes(uint32_t deviceHandle) {
  if (deviceHandle >= kHandleCount || !Volumes[deviceHandle]) return 0;
  const FatVolumeState* volume = Volumes[deviceHandle];
  return uint64_t(volume->SectorBytes) * volume->TotalSectors;
}

void FatReleaseVolume(uint32_t deviceHandle) {
  if (deviceHandle >= kHandleCount || !Volumes[deviceHandle]) return;
  FatVolumeState* volume = Volumes[deviceHandle];
  Volumes[deviceHandle] = nullptr;
  FatFreeDirectories(volume->Serial);
  FreeVolume(volume);
}

FatKind FatVolumeKind(uint32_t deviceHandle) {
  return deviceHandle < kHandleCount && Volumes[deviceHandle] ? Volumes[deviceHandle]->Kind
                                                              : FatKind::None;
}

void FatForgetVolumes() {
  for (FatVolumeState*& volume : Volumes) volume = nullptr;
  FatForgetDirectories();
}
