// The ISO 9660 reader: recognising a volume by its primary volume descriptor, looking paths up
// through the directory records (with the one kept directory), and the file operations.
//
// Positions on the device are computed in 64 bits: a block number times 2048 never wraps, so a
// damaged extent can only point past the volume, where the bounds checks below refuse it.
#include "lib/fs/iso9660.h"

#include "crt.h"
#include "lib/fs/iso9660_format.h"
#include "lib/mm/mm.h"

namespace {

constexpr uint32_t kCachedPathMax = 264;
constexpr uint32_t kNameMax = kFileInfoNameMax;
constexpr uint32_t kIdentifierMax = 255;

struct IsoVolumeState {
  uint32_t Device;
  uint32_t VolumeBlocks;
  uint32_t BlockSize;
  uint32_t RootExtent;
  uint32_t RootLength;
  uint32_t CachedPathLength;  // 0: nothing is kept
  uint32_t CachedDirLength;
  uint8_t* CachedDir;
  char CachedPath[kCachedPathMax];
  // The one block that partial reads at the ends of a file pass through.
  uint8_t Bounce[kIsoBlockBytes];
};

struct IsoFileState {
  IsoVolumeState* Volume;
  uint32_t Extent;
  uint32_t Size;
  uint32_t Position;
  uint32_t NameLength;
  uint8_t Attributes;
  char Name[kNameMax + 1];
};

// What a lookup found.
struct IsoFound {
  uint32_t Extent;
  uint32_t Size;
  uint8_t Attributes;
};

constinit IsoVolumeState* Volumes[kHandleCount] = {};

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

DevStatus ReadDevice(uint32_t device, uint64_t offset, uint32_t count, void* buffer) {
  DEV_TRY(DevSeek(device, int64_t(offset), SeekMode::Absolute));
  uint32_t got = 0;
  if (DevRead(device, buffer, count, &got) != DevStatus::Success || got != count) {
    return DevStatus::IoError;
  }
  return DevStatus::Success;
}

// Whether `bytes` bytes from block `extent` on lie inside the volume.
bool InVolume(const IsoVolumeState* volume, uint32_t extent, uint32_t bytes) {
  uint64_t blocks = (uint64_t(bytes) + kIsoBlockBytes - 1) >> kIsoBlockShift;
  return uint64_t(extent) + blocks <= volume->VolumeBlocks;
}

void FreeVolume(IsoVolumeState* volume) {
  if (!volume) return;
  HeapFree(volume->CachedDir);
  HeapFree(volume);
}

void DropCache(IsoVolumeState* volume) {
  HeapFree(volume->CachedDir);
  volume->CachedDir = nullptr;
  volume->CachedDirLength = 0;
  volume->CachedPathLength = 0;
}

// Reads a directory whole into a new buffer of its length rounded up to whole blocks.
DevStatus ReadDirectory(IsoVolumeState* volume, uint32_t extent, uint32_t length,
                        uint8_t** buffer) {
  *buffer = nullptr;
  uint64_t rounded = (uint64_t(length) + kIsoBlockBytes - 1) & ~uint64_t(kIsoBlockBytes - 1);
  if (rounded == 0 || rounded > kHeapMaxRequest || !InVolume(volume, extent, length)) {
    return DevStatus::NotFound;
  }
  auto* data = static_cast<uint8_t*>(HeapAlloc(size_t(rounded), "IsoB"));
  if (!data) return DevStatus::OutOfMemory;
  DevStatus status =
      ReadDevice(volume->Device, uint64_t(extent) << kIsoBlockShift, uint32_t(rounded), data);
  if (status != DevStatus::Success) {
    HeapFree(data);
    return status;
  }
  *buffer = data;
  return DevStatus::Success;
}

bool SameIgnoringCase(const char* left, const char* right, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (ToUpperAscii(left[i]) != ToUpperAscii(right[i])) return false;
  }
  return true;
}

// Whether a recorded identifier names the wanted element. The version suffix is not part of
// the name; a name whose extension is empty ("SYSTEM.") also matches without its dot.
bool NameMatches(const uint8_t* identifier, uint32_t identifierLength, const char* wanted,
                 size_t wantedLength) {
  const char* name = reinterpret_cast<const char*>(identifier);
  uint32_t length = 0;
  while (length < identifierLength && name[length] != ';') ++length;
  if (length == wantedLength && SameIgnoringCase(name, wanted, length)) return true;
  return length > 0 && name[length - 1] == '.' && length - 1 == wantedLength &&
         SameIgnoringCase(name, wanted, wantedLength);
}

// Searches a directory of `length` bytes (its buffer is `length` rounded up to whole blocks)
// for the element. Records that do not fit their block or hold an identifier longer than the
// record end the search: the directory is damaged from there on.
bool SearchDirectory(const uint8_t* directory, uint32_t length, const char* wanted,
                     size_t wantedLength, IsoFound* found) {
  if (length == 0 || wantedLength == 0) return false;
  uint32_t offset = directory[0];  // the record of the directory itself
  if (offset < kIsoIdentifierOffset + 1 || offset > kIsoBlockBytes) return false;
  while (offset < length) {
    uint32_t within = offset & (kIsoBlockBytes - 1);
    uint32_t recordLength = directory[offset];
    if (recordLength == 0) {
      offset += kIsoBlockBytes - within;  // on with the next block
      continue;
    }
    if (recordLength < kIsoIdentifierOffset + 1 || within + recordLength > kIsoBlockBytes ||
        offset + recordLength > length) {
      return false;
    }
    IsoDirectoryRecord record;
    memcpy(&record, directory + offset, sizeof record);
    uint32_t identifierLength = record.IdentifierLength;
    const uint8_t* identifier = directory + offset + kIsoIdentifierOffset;
    if (identifierLength > recordLength - kIsoIdentifierOffset) return false;
    bool selfOrParent = identifierLength == 1 && identifier[0] <= 1;
    if (!selfOrParent && identifierLength <= kIdentifierMax &&
        NameMatches(identifier, identifierLength, wanted, wantedLength)) {
      found->Extent = record.Extent.Get();
      found->Size = record.DataLength.Get();
      found->Attributes = kFileReadOnly;
      if (record.Flags & kIsoFlagHidden) found->Attributes |= kFileHidden;
      if (record.Flags & kIsoFlagDirectory) found->Attributes |= kFileDirectory;
      return true;
    }
    offset += recordLength;
  }
  return false;
}

// The next element of a path at *cursor (empty elements between separators are skipped);
// false at the end.
bool NextElement(const char** cursor, const char* end, const char** element, size_t* length) {
  const char* at = *cursor;
  while (at < end && IsSeparator(*at)) ++at;
  if (at == end) return false;
  const char* start = at;
  while (at < end && !IsSeparator(*at)) ++at;
  *element = start;
  *length = size_t(at - start);
  *cursor = at;
  return true;
}

// Looks a path up from the root directory. A path with no elements at all names the root
// directory itself.
DevStatus FindPath(IsoVolumeState* volume, const char* path, IsoFound* found) {
  size_t pathLength = strlen(path);
  size_t directoryLength = pathLength;
  while (directoryLength > 0 && !IsSeparator(path[directoryLength - 1])) --directoryLength;
  const char* finalName = path + directoryLength;
  size_t finalLength = pathLength - directoryLength;

  if (finalLength > 0 && volume->CachedDir && directoryLength == volume->CachedPathLength &&
      memcmp(path, volume->CachedPath, directoryLength) == 0) {
    return SearchDirectory(volume->CachedDir, volume->CachedDirLength, finalName, finalLength,
                           found)
               ? DevStatus::Success
               : DevStatus::NotFound;
  }

  IsoFound current = {volume->RootExtent, volume->RootLength, kFileReadOnly | kFileDirectory};
  const char* cursor = path;
  const char* end = path + pathLength;
  const char* element;
  size_t elementLength;
  while (NextElement(&cursor, end, &element, &elementLength)) {
    if (!(current.Attributes & kFileDirectory)) return DevStatus::NotFound;
    uint8_t* directory;
    DEV_TRY(ReadDirectory(volume, current.Extent, current.Size, &directory));
    bool last = element == finalName;
    // The directory that holds the final name is kept for the next lookup; a directory part
    // too long to keep is looked up afresh each time.
    bool keep = last && directoryLength < kCachedPathMax;
    if (keep) {
      DropCache(volume);
      volume->CachedDir = directory;
      volume->CachedDirLength = current.Size;
      memcpy(volume->CachedPath, path, directoryLength);
      volume->CachedPathLength = uint32_t(directoryLength);
    }
    bool hit = SearchDirectory(directory, current.Size, element, elementLength, &current);
    if (!keep) HeapFree(directory);
    if (!hit) return DevStatus::NotFound;
  }
  *found = current;
  return DevStatus::Success;
}

IsoFileState* FileOf(uint32_t handle) {
  return static_cast<IsoFileState*>(DevGetDriverData(handle));
}

// Reads the file's block that holds byte `position` into the bounce buffer.
DevStatus ReadBlockOf(IsoFileState* file, uint32_t position) {
  uint64_t block = uint64_t(file->Extent) + (position >> kIsoBlockShift);
  return ReadDevice(file->Volume->Device, block << kIsoBlockShift, kIsoBlockBytes,
                    file->Volume->Bounce);
}

// --- Operations -------------------------------------------------------------------------------

DevStatus IsoClose(uint32_t handle) {
  IsoFileState* file = FileOf(handle);
  if (!file) return DevStatus::BadHandle;
  DevSetDriverData(handle, nullptr);
  HeapFree(file);
  return DevStatus::Success;
}

DevStatus IsoGetInfo(uint32_t handle, FileInfo* info) {
  IsoFileState* file = FileOf(handle);
  if (!file) return DevStatus::BadHandle;
  return DevFileInfo(info, file->Size, file->Position, file->Attributes, file->Name);
}

DevStatus IsoOpen(const char* path, OpenMode mode, uint32_t* handle) {
  if (!path || !handle) return DevStatus::InvalidArgument;
  if (mode != OpenMode::ReadOnly) return DevStatus::ModeNotAllowed;
  uint32_t device = DevGetDevice(*handle);
  IsoVolumeState* volume = device < kHandleCount ? Volumes[device] : nullptr;
  if (!volume) return DevStatus::NotFound;
  auto* file = static_cast<IsoFileState*>(HeapAlloc(sizeof(IsoFileState), "IsoF"));
  if (!file) return DevStatus::OutOfMemory;
  IsoFound found;
  // A file must lie inside the volume; an empty one may carry any extent.
  if (FindPath(volume, path, &found) != DevStatus::Success ||
      (found.Size > 0 && !InVolume(volume, found.Extent, found.Size))) {
    HeapFree(file);
    return DevStatus::NotFound;
  }
  file->Volume = volume;
  file->Extent = found.Extent;
  file->Size = found.Size;
  file->Position = 0;
  file->Attributes = found.Attributes;
  // The name is the final element as the caller wrote it, cut to 31 characters.
  size_t length = strlen(path);
  size_t start = length;
  while (start > 0 && !IsSeparator(path[start - 1])) --start;
  size_t nameLength = length - start;
  if (nameLength > kNameMax) nameLength = kNameMax;
  memcpy(file->Name, path + start, nameLength);
  file->Name[nameLength] = 0;
  file->NameLength = uint32_t(nameLength);
  DevSetDriverData(*handle, file);
  return DevStatus::Success;
}

// Up to three parts: the rest of the block the position is inside (through the bounce
// block), all whole blocks after it with one device read straight into the caller's buffer,
// and the beginning of the block after them (through the bounce block). Each part moves the
// position on as it completes.
DevStatus IsoRead(uint32_t handle, void* buffer, uint32_t count, uint32_t* bytesRead) {
  IsoFileState* file = FileOf(handle);
  if (!file) return DevStatus::BadHandle;
  if (!bytesRead) return DevStatus::InvalidArgument;
  *bytesRead = 0;
  if (file->Position >= file->Size || count == 0) return DevStatus::Success;
  if (!buffer) return DevStatus::InvalidArgument;
  uint32_t remaining = file->Size - file->Position;
  if (remaining > count) remaining = count;
  auto* out = static_cast<uint8_t*>(buffer);

  uint32_t within = file->Position & (kIsoBlockBytes - 1);
  if (within != 0) {
    uint32_t length = kIsoBlockBytes - within;
    if (length > remaining) length = remaining;
    DEV_TRY(ReadBlockOf(file, file->Position));
    memcpy(out, file->Volume->Bounce + within, length);
    file->Position += length;
    *bytesRead += length;
    out += length;
    remaining -= length;
  }

  uint32_t whole = remaining & ~(kIsoBlockBytes - 1);
  if (whole > 0) {
    uint64_t block = uint64_t(file->Extent) + (file->Position >> kIsoBlockShift);
    DEV_TRY(ReadDevice(file->Volume->Device, block << kIsoBlockShift, whole, out));
    file->Position += whole;
    *bytesRead += whole;
    out += whole;
    remaining -= whole;
  }

  if (remaining > 0) {
    DEV_TRY(ReadBlockOf(file, file->Position));
    memcpy(out, file->Volume->Bounce, remaining);
    file->Position += remaining;
    *bytesRead += remaining;
  }
  return DevStatus::Success;
}

DevStatus IsoSeek(uint32_t handle, int64_t position, SeekMode mode) {
  IsoFileState* file = FileOf(handle);
  if (!file) return DevStatus::BadHandle;
  uint64_t target;
  DEV_TRY(DevSeekTarget(file->Position, position, mode, file->Size, &target));
  file->Position = uint32_t(target);
  return DevStatus::Success;
}

}  // namespace

constinit const DeviceOps IsoOperations = {
    &IsoClose, &IsoGetInfo, &IsoOpen, &IsoRead, &IsoSeek, u"cdfs",
};

const DeviceOps* IsoProbe(uint32_t deviceHandle) {
  if (deviceHandle >= kHandleCount) return nullptr;
  IsoPrimaryDescriptor descriptor;
  memset(&descriptor, 0, sizeof descriptor);
  if (DevSeek(deviceHandle, int64_t(kIsoDescriptorOffset), SeekMode::Absolute) !=
      DevStatus::Success) {
    return nullptr;
  }
  uint32_t got = 0;
  if (DevRead(deviceHandle, &descriptor, sizeof descriptor, &got) != DevStatus::Success ||
      got < kIsoDescriptorMinBytes) {
    return nullptr;
  }
  if (descriptor.Type != kIsoPrimaryDescriptor || memcmp(descriptor.StandardId, "CD001", 5) != 0 ||
      descriptor.Version != kIsoDescriptorVersion ||
      descriptor.BlockBytes.Get() != kIsoBlockBytes) {
    return nullptr;
  }
  auto* volume = static_cast<IsoVolumeState*>(HeapAlloc(sizeof(IsoVolumeState), "IsoV"));
  if (!volume) return nullptr;
  memset(volume, 0, sizeof *volume);
  volume->Device = deviceHandle;
  volume->VolumeBlocks = descriptor.VolumeBlocks.Get();
  volume->BlockSize = kIsoBlockBytes;
  volume->RootExtent = descriptor.RootRecord.Extent.Get();
  volume->RootLength = descriptor.RootRecord.DataLength.Get();
  // A volume mounted earlier under this handle belongs to a device that has lost the slot and
  // is closed, so nothing refers to it any more.
  FreeVolume(Volumes[deviceHandle]);
  Volumes[deviceHandle] = volume;
  return &IsoOperations;
}

uint64_t IsoVolumeBytes(uint32_t deviceHandle) {
  if (deviceHandle >= kHandleCount || !Volumes[deviceHandle]) return 0;
  return uint64_t(Volumes[deviceHandle]->BlockSize) * Volumes[deviceHandle]->VolumeBlocks;
}

void IsoReleaseVolume(uint32_t deviceHandle) {
  if (deviceHandle >= kHandleCount || !Volumes[deviceHandle]) return;
  FreeVolume(Volumes[deviceHandle]);
  Volumes[deviceHandle] = nullptr;
}

void IsoForgetVolumes() {
  for (IsoVolumeState*& volume : Volumes) volume = nullptr;
}
