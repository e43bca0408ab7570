// The NTFS reader's volumes and files: recognising a volume from its boot sector and its master
// file table, byte reads of the volume, file records with their update sequence, and the file
// operations of the operation table.
#include "lib/fs/ntfs.h"

#include "crt.h"
#include "lib/fs/ntfs_format.h"
#include "lib/fs/ntfs_internal.h"
#include "lib/mm/mm.h"
#include "lib/report/report.h"

namespace {

// A file record or index block larger than this is refused: it would not fit the heap's
// largest block comfortably, and no volume uses one.
constexpr uint64_t kMaxStructureBytes = 65536;

// Volumes by the device handle they were mounted with.
constinit NtfsVolumeState* Volumes[kHandleCount] = {};

bool IsPowerOfTwo(uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

bool ReadDevice(uint32_t device, uint64_t offset, uint32_t count, void* buffer) {
  if (offset > uint64_t(INT64_MAX)) return false;
  if (DevSeek(device, int64_t(offset), SeekMode::Absolute) != DevStatus::Success) return false;
  uint32_t got = 0;
  return DevRead(device, buffer, count, &got) == DevStatus::Success && got == count;
}

// The size of a file record or index block from its signed boot sector byte; 0 when it is
// not one the reader can use.
uint64_t StructureBytes(int8_t value, uint32_t clusterBytes) {
  uint64_t bytes;
  if (value >= 1) {
    bytes = uint64_t(value) * clusterBytes;
  } else {
    if (value < -31) return 0;
    bytes = uint64_t(1) << -value;
  }
  if (bytes < kNtfsStrideBytes || bytes > kMaxStructureBytes || !IsPowerOfTwo(bytes)) return 0;
  return bytes;
}

void FreeVolume(NtfsVolumeState* volume) {
  if (!volume) return;
  NtfsFreeAttribute(volume->MftData);
  HeapFree(volume->Record);
  HeapFree(volume->Sector);
  HeapFree(volume);
}

// The layout of the volume from its boot sector: false for anything the reader cannot serve.
bool LayOut(NtfsVolumeState* volume) {
  const NtfsBootSector& boot = volume->Boot;
  uint32_t sectorBytes = boot.BytesPerSector.Get();
  uint32_t clusterSectors = boot.SectorsPerCluster;
  if (sectorBytes < 256 || sectorBytes > 4096 || !IsPowerOfTwo(sectorBytes)) return false;
  if (clusterSectors == 0 || clusterSectors > 128 || !IsPowerOfTwo(clusterSectors)) return false;
  volume->SectorBytes = sectorBytes;
  volume->ClusterBytes = sectorBytes * clusterSectors;
  volume->RecordBytes = uint32_t(StructureBytes(boot.ClustersPerFileRecord, volume->ClusterBytes));
  volume->IndexBlockBytes =
      uint32_t(StructureBytes(boot.ClustersPerIndexBlock, volume->ClusterBytes));
  volume->TotalClusters = boot.TotalSectors.Get() / clusterSectors;
  // Every byte offset the reader forms on the volume must fit a seek.
  if (volume->TotalClusters > uint64_t(INT64_MAX) / volume->ClusterBytes) return false;
  return volume->RecordBytes != 0 && volume->IndexBlockBytes != 0 && volume->TotalClusters != 0;
}

// Record 0 and the data attribute that maps the master file table. Each failure shows its
// message (dropped while the sink is quiet).
bool OpenMasterFileTable(NtfsVolumeState* volume) {
  uint64_t mftCluster = volume->Boot.MftCluster.Get();
  uint64_t offset;
  if (mftCluster >= volume->TotalClusters ||
      __builtin_mul_overflow(mftCluster, uint64_t(volume->ClusterBytes), &offset) ||
      offset > uint64_t(INT64_MAX) ||
      DevSeek(volume->Device, int64_t(offset), SeekMode::Absolute) != DevStatus::Success) {
    ReportMessage("Failed to seek to Master File Table record.");
    return false;
  }
  uint32_t got = 0;
  // Record 0 carries its update sequence like every other record: without it the two bytes
  // at the end of each stride are the sequence number, not the record's own.
  if (DevRead(volume->Device, volume->Record, volume->RecordBytes, &got) != DevStatus::Success ||
      got != volume->RecordBytes || !NtfsApplyFixup(volume->Record, volume->RecordBytes)) {
    ReportMessage("Failed to read the Master File Table record.");
    return false;
  }
  volume->Sector = static_cast<uint8_t*>(HeapAlloc(volume->SectorBytes, "NtfD"));
  if (!volume->Sector) {
    ReportMessage("Failed to allocate memory.");
    return false;
  }
  // Depth 1: an attribute list of record 0 would have to be read through the very table it
  // describes; the first part of the table's runs lies in record 0 itself.
  volume->MftData = NtfsFindAttribute(volume, volume->Record, kNtfsMftRecord, kNtfsData, nullptr, 0,
                                      1, kNtfsAnyInstance);
  if (!volume->MftData || !volume->MftData->NonResident) {
    ReportMessage("Can't find data attribute for Master File Table.");
    return false;
  }
  return true;
}

NtfsFileState* FileOf(uint32_t handle) {
  return static_cast<NtfsFileState*>(DevGetDriverData(handle));
}

void FreeFile(NtfsFileState* file) {
  NtfsFreeAttribute(file->Data);
  HeapFree(file->Record);
  HeapFree(file);
}

// The last element of a path, cut to the 31 characters of the file information.
void CopyLastElement(const char* path, char* name) {
  const char* last = path;
  for (const char* at = path; *at; ++at)
    if (*at == '\\' || *at == '/') last = at + 1;
  size_t length = strnlen(last, kNtfsNameMax);
  memcpy(name, last, length);
  name[length] = 0;
}

// --- Operations -------------------------------------------------------------------------------

DevStatus NtfsClose(uint32_t handle) {
  NtfsFileState* file = FileOf(handle);
  if (!file) return DevStatus::BadHandle;
  DevSetDriverData(handle, nullptr);
  FreeFile(file);
  return DevStatus::Success;
}

DevStatus NtfsGetInfo(uint32_t handle, FileInfo* info) {
  NtfsFileState* file = FileOf(handle);
  if (!file) return DevStatus::BadHandle;
  return DevFileInfo(info, file->Data->DataSize, file->Position, file->Attributes, file->Name);
}

DevStatus NtfsOpen(const char* path, OpenMode mode, uint32_t* handle) {
  if (!path || !handle) return DevStatus::InvalidArgument;
  if (mode != OpenMode::ReadOnly) return DevStatus::ModeNotAllowed;
  uint32_t device = DevGetDevice(*handle);
  NtfsVolumeState* volume = device < kHandleCount ? Volumes[device] : nullptr;
  if (!volume) return DevStatus::NotFound;
  auto* file = static_cast<NtfsFileState*>(HeapAlloc(sizeof(NtfsFileState), "NtfF"));
  if (!file) return DevStatus::OutOfMemory;
  memset(file, 0, sizeof *file);
  file->Volume = volume;
  file->Record = static_cast<uint8_t*>(HeapAlloc(volume->RecordBytes, "NtfM"));
  if (!file->Record) {
    FreeFile(file);
    return DevStatus::OutOfMemory;
  }
  NtfsFound found;
  if (!NtfsFindPath(volume, path, file->Record, &found)) {
    FreeFile(file);
    return DevStatus::NotFound;
  }
  file->Data = NtfsFindAttribute(volume, file->Record, found.Record, kNtfsData, nullptr, 0,
                                 kNtfsSearchDepth, kNtfsAnyInstance);
  if (!file->Data) {
    FreeFile(file);
    return DevStatus::NotFound;
  }
  // Compressed and encrypted data would read as its stored bytes, not as the file: refused.
  if (file->Data->Flags & (kNtfsAttributeCompressed | kNtfsAttributeEncrypted)) {
    ReportMessage(
        "NTFS dosyasi sikistirilmis ya da sifreli, okunamiyor: %s\n"
        "NTFS file is compressed or encrypted and cannot be read: %s",
        path, path);
    FreeFile(file);
    return DevStatus::NotFound;
  }
  file->Attributes = found.Attributes;
  CopyLastElement(path, file->Name);
  DevSetDriverData(*handle, file);
  return DevStatus::Success;
}

DevStatus NtfsReadFile(uint32_t handle, void* buffer, uint32_t count, uint32_t* bytesRead) {
  NtfsFileState* file = FileOf(handle);
  if (!file) return DevStatus::BadHandle;
  if (!bytesRead) return DevStatus::InvalidArgument;
  *bytesRead = 0;
  if (count != 0 && !buffer) return DevStatus::InvalidArgument;
  uint32_t done = 0;
  DevStatus status = NtfsReadAttribute(file->Data, file->Position, count, buffer, &done);
  file->Position += done;
  *bytesRead = done;
  if (status != DevStatus::Success) return status;
  return done == 0 ? DevStatus::IoError : DevStatus::Success;
}

DevStatus NtfsSeek(uint32_t handle, int64_t position, SeekMode mode) {
  NtfsFileState* file = FileOf(handle);
  if (!file) return DevStatus::BadHandle;
  uint64_t target;
  if (mode == SeekMode::Absolute) {
    if (position < 0) return DevStatus::InvalidArgument;
    target = uint64_t(position);
  } else if (mode == SeekMode::Relative) {
    if (position < 0) {
      uint64_t back = uint64_t(0) - uint64_t(position);
      if (back > file->Position) return DevStatus::InvalidArgument;
      target = file->Position - back;
    } else if (__builtin_add_overflow(file->Position, uint64_t(position), &target)) {
      return DevStatus::InvalidArgument;
    }
  } else {
    return DevStatus::InvalidArgument;
  }
  // Seeking to the end itself is refused as well.
  if (target >= file->Data->DataSize) return DevStatus::InvalidArgument;
  file->Position = target;
  return DevStatus::Success;
}

}  // namespace

constinit const DeviceOps NtfsOperations = {
    &NtfsClose, &NtfsGetInfo, &NtfsOpen, &NtfsReadFile, &NtfsSeek, u"ntfs",
};

// A leading part that does not start on a sector boundary goes through the sector buffer, whole
// sectors straight into the destination with one device read, the rest directly.
bool NtfsReadVolume(NtfsVolumeState* volume, uint64_t offset, uint32_t count, void* buffer) {
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t sectorBytes = volume->SectorBytes;
  uint32_t within = uint32_t(offset % sectorBytes);
  if (within != 0 && count != 0) {
    uint32_t take = sectorBytes - within;
    if (take > count) take = count;
    if (!ReadDevice(volume->Device, offset - within, sectorBytes, volume->Sector)) return false;
    memcpy(out, volume->Sector + within, take);
    out += take;
    offset += take;
    count -= take;
  }
  if (count == 0) return true;
  return ReadDevice(volume->Device, offset, count, out);
}

bool NtfsApplyFixup(uint8_t* structure, uint32_t bytes) {
  NtfsMultiSectorHeader header;
  memcpy(&header, structure, sizeof header);
  uint32_t offset = header.UpdateSequenceOffset.Get();
  uint32_t count = header.UpdateSequenceCount.Get();
  // The sequence number and at most one entry per stride, inside the first stride before its
  // own last two bytes, so that no fix-up overwrites the array it is read from.
  if (count == 0 || count - 1 > bytes / kNtfsStrideBytes || offset < sizeof header ||
      offset + 2 * count > kNtfsStrideBytes - 2) {
    return false;
  }
  const uint8_t* array = structure + offset;
  for (uint32_t k = 1; k < count; ++k) {
    uint8_t* tail = structure + k * kNtfsStrideBytes - 2;
    if (tail[0] != array[0] || tail[1] != array[1]) return false;
  }
  for (uint32_t k = 1; k < count; ++k) {
    uint8_t* tail = structure + k * kNtfsStrideBytes - 2;
    tail[0] = array[2 * k];
    tail[1] = array[2 * k + 1];
  }
  return true;
}

bool NtfsReadRecord(NtfsVolumeState* volume, uint64_t number, uint8_t* buffer) {
  uint64_t offset;
  if (__builtin_mul_overflow(number, uint64_t(volume->RecordBytes), &offset)) return false;
  uint32_t done = 0;
  if (NtfsReadAttribute(volume->MftData, offset, volume->RecordBytes, buffer, &done) !=
          DevStatus::Success ||
      done != volume->RecordBytes) {
    return false;
  }
  return NtfsApplyFixup(buffer, volume->RecordBytes);
}

const DeviceOps* NtfsProbe(uint32_t deviceHandle) {
  if (deviceHandle >= kHandleCount) return nullptr;
  NtfsBootSector boot;
  if (!ReadDevice(deviceHandle, 0, sizeof boot, &boot)) return nullptr;
  if (memcmp(boot.OemId, "NTFS", 4) != 0) return nullptr;

  auto* volume = static_cast<NtfsVolumeState*>(HeapAlloc(sizeof(NtfsVolumeState), "NtfV"));
  if (!volume) {
    ReportMessage("Failed to allocate memory.");
    return nullptr;
  }
  memset(volume, 0, sizeof *volume);
  volume->Boot = boot;
  volume->Device = deviceHandle;
  if (!LayOut(volume)) {
    FreeVolume(volume);
    return nullptr;
  }
  volume->Record = static_cast<uint8_t*>(HeapAlloc(volume->RecordBytes, "NtfM"));
  if (!volume->Record) {
    ReportMessage("Failed to allocate memory.");
    FreeVolume(volume);
    return nullptr;
  }
  if (!OpenMasterFileTable(volume)) {
    FreeVolume(volume);
    return nullptr;
  }
  // A volume mounted earlier under this handle belongs to a device that has lost the slot and
  // is closed, so nothing refers to it any more.
  FreeVolume(Volumes[deviceHandle]);
  Volumes[deviceHandle] = volume;
  return &NtfsOperations;
}

void NtfsReleaseVolume(uint32_t deviceHandle) {
  if (deviceHandle >= kHandleCount || !Volumes[deviceHandle]) return;
  FreeVolume(Volumes[deviceHandle]);
  Volumes[deviceHandle] = nullptr;
}

uint64_t NtfsVolumeBytes(uint32_t deviceHandle) {
  if (deviceHandle >= kHandleCount || !Volumes[deviceHandle]) return 0;
  const NtfsVolumeState* volume = Volumes[deviceHandle];
  return uint64_t(volume->SectorBytes) * volume->Boot.TotalSectors.Get();
}

void NtfsForgetVolumes() {
  for (NtfsVolumeState*& volume : Volumes) volume = nullptr;
}
