// The FAT reader's directories: reading a directory whole and keeping it, searching FAT and
// FATX directory entries for a name, and looking a path up element by element.
//
// Names are compared ignoring the case of ASCII letters, against the long name (of which only
// the low byte of each UTF-16 character is kept) and against the 8.3 short name.
#include "crt.h"
#include "lib/fs/fat_format.h"
#include "lib/fs/fat_internal.h"
#include "lib/mm/mm.h"

namespace {

// A directory read whole, kept for the life of the loader. The bytes follow the record.
struct DirectoryBuffer {
  DirectoryBuffer* Next;
  uint32_t VolumeSerial;
  uint32_t FirstCluster;  // 0: the fixed root directory of FAT12/16 and FATX
  uint32_t Bytes;
  uint8_t* Data;
};

constinit DirectoryBuffer* Directories = nullptr;

// 20 pieces of 13 characters and the terminating zero.
constexpr uint32_t kLongNameMaxPieces = 20;
constexpr size_t kLongNameBytes = kLongNameMaxPieces * kFatLongNamePieceChars + 1;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool SameNameIgnoringCase(const char* element, size_t length, const char* name, size_t nameLength) {
  if (length != nameLength) return false;
  for (size_t i = 0; i < length; ++i) {
    if (ToUpperAscii(element[i]) != ToUpperAscii(name[i])) return false;
  }
  return true;
}

// FAT attribute bits to the file layer's.
uint8_t LayerAttributes(uint8_t fat) {
  uint8_t attributes = fat & (kFatAttrReadOnly | kFatAttrHidden | kFatAttrSystem);
  if (fat & kFatAttrArchive) attributes |= kFileArchive;
  if (fat & kFatAttrDirectory) attributes |= kFileDirectory;
  return attributes;
}

// Reads the chain from `first` whole. The chain is counted first; one that leaves the volume,
// cannot be read, or is longer than the volume has clusters (it loops) is not read.
bool ReadChain(FatVolumeState* volume, uint32_t first, uint8_t** data, uint32_t* bytes) {
  uint32_t clusters = 0;
  const uint32_t volumeClusters = volume->ClusterLimit - 2;
  for (uint32_t cluster = first; !FatIsEndOfChain(volume, cluster);) {
    if (!FatClusterInVolume(volume, cluster) || clusters == volumeClusters) return false;
    ++clusters;
    if (!FatReadEntry(volume, cluster, &cluster)) return false;
  }
  uint64_t size = uint64_t(clusters) * volume->ClusterBytes;
  if (size > kHeapMaxRequest) return false;
  *bytes = uint32_t(size);
  *data = nullptr;
  if (size == 0) return true;
  *data = static_cast<uint8_t*>(HeapAlloc(size_t(size), "FatB"));
  if (!*data) return false;
  uint32_t next;
  if (FatReadClusters(volume, first, clusters, *data, &next) != DevStatus::Success) {
    HeapFree(*data);
    return false;
  }
  return true;
}

// The kept buffer of the directory that starts at `cluster` (0 or the FAT32 root cluster: the
// root directory), read now when it is not kept yet. Null when it cannot be read.
const DirectoryBuffer* LoadDirectory(FatVolumeState* volume, uint32_t cluster) {
  bool fixedRoot = false;
  if (volume->Kind == FatKind::Fat32) {
    if (cluster == 0) cluster = volume->RootCluster;  // ".." of a directory in the root
  } else {
    fixedRoot = cluster == 0;
  }
  for (const DirectoryBuffer* kept = Directories; kept; kept = kept->Next) {
    if (kept->VolumeSerial == volume->Serial && kept->FirstCluster == cluster) return kept;
  }
  uint8_t* data = nullptr;
  uint32_t bytes = 0;
  if (fixedRoot) {
    uint64_t size = uint64_t(volume->FixedRootLength) * volume->SectorBytes;
    if (size > kHeapMaxRequest) return nullptr;
    bytes = uint32_t(size);
    if (bytes > 0) {
      data = static_cast<uint8_t*>(HeapAlloc(bytes, "FatB"));
      if (!data) return nullptr;
      if (!FatReadSectors(volume, volume->FixedRootSector, volume->FixedRootLength, data)) {
        HeapFree(data);
        return nullptr;
      }
    }
  } else if (!ReadChain(volume, cluster, &data, &bytes)) {
    return nullptr;
  }
  auto* kept = static_cast<DirectoryBuffer*>(HeapAlloc(sizeof(DirectoryBuffer), "FatB"));
  if (!kept) {
    HeapFree(data);
    return nullptr;
  }
  *kept = DirectoryBuffer{Directories, volume->Serial, cluster, bytes, data};
  Directories = kept;
  return kept;
}

// The 13 characters of a long-name piece, in order.
void StoreLongNamePiece(const FatLongNameEntry& entry, char* at) {
  uint16_t characters[kFatLongNamePieceChars];
  for (int i = 0; i < 5; ++i) characters[i] = entry.Name1[i].Get();
  for (int i = 0; i < 6; ++i) characters[5 + i] = entry.Name2[i].Get();
  for (int i = 0; i < 2; ++i) characters[11 + i] = entry.Name3[i].Get();
  for (uint32_t i = 0; i < kFatLongNamePieceChars; ++i) {
    if (characters[i] == 0xFFFF) continue;  // padding after the name's end
    at[i] = char(characters[i] & 0xFF);
  }
}

bool SearchFatDirectory(const DirectoryBuffer* directory, const char* element, size_t length,
                        FatFound* found) {
  char longName[kLongNameBytes];
  bool haveLongName = false;
  memset(longName, 0, sizeof longName);
  auto forgetLongName = [&] {
    if (haveLongName) memset(longName, 0, sizeof longName);
    haveLongName = false;
  };
  for (uint32_t offset = 0; offset + sizeof(FatDirEntry) <= directory->Bytes;
       offset += sizeof(FatDirEntry)) {
    const uint8_t* raw = directory->Data + offset;
    if (raw[0] == kFatEntryEnd) return false;
    if (raw[0] == kFatEntryDeleted) {
      forgetLongName();
      continue;
    }
    FatDirEntry entry;
    memcpy(&entry, raw, sizeof entry);
    if (entry.Attributes == kFatAttrLongName) {
      FatLongNameEntry piece;
      memcpy(&piece, raw, sizeof piece);
      if (piece.Ordinal & kFatLongNameDeleted) continue;
      uint32_t number = piece.Ordinal & kFatLongNameNumberMask;
      // A piece number that would place its characters outside the buffer breaks the name.
      if (number == 0 || number > kLongNameMaxPieces) {
        forgetLongName();
        continue;
      }
      StoreLongNamePiece(piece, longName + (number - 1) * kFatLongNamePieceChars);
      haveLongName = true;
      continue;
    }
    if (entry.Attributes & kFatAttrVolumeLabel) {
      forgetLongName();
      continue;
    }
    char shortName[13];
    size_t shortLength = 0;
    for (int i = 0; i < 8 && entry.Name[i] != ' '; ++i) {
      char c = entry.Name[i];
      if (i == 0 && uint8_t(c) == kFatEntryKanjiE5) c = char(kFatEntryDeleted);
      shortName[shortLength++] = c;
    }
    if (entry.Extension[0] != ' ') {
      shortName[shortLength++] = '.';
      for (int i = 0; i < 3 && entry.Extension[i] != ' '; ++i) {
        shortName[shortLength++] = entry.Extension[i];
      }
    }
    if ((haveLongName && SameNameIgnoringCase(element, length, longName, strlen(longName))) ||
        SameNameIgnoringCase(element, length, shortName, shortLength)) {
      found->Attributes = LayerAttributes(entry.Attributes);
      found->Size = entry.FileSize.Get();
      found->StartCluster =
          uint32_t(entry.FirstClusterHigh.Get()) << 16 | entry.FirstClusterLow.Get();
      return true;
    }
    forgetLongName();
  }
  return false;
}

bool SearchFatxDirectory(const DirectoryBuffer* directory, const char* element, size_t length,
                         FatFound* found) {
  for (uint32_t offset = 0; offset + sizeof(FatxDirEntry) <= directory->Bytes;
       offset += sizeof(FatxDirEntry)) {
    FatxDirEntry entry;
    memcpy(&entry, directory->Data + offset, sizeof entry);
    if (entry.NameLength == kFatxEntryEnd) return false;
    // A deleted entry, or a length the name field cannot hold.
    if (entry.NameLength == kFatxEntryDeleted || entry.NameLength > kFatxNameMax) continue;
    if (SameNameIgnoringCase(element, length, entry.Name, entry.NameLength)) {
      found->Attributes = LayerAttributes(entry.Attributes);
      found->Size = entry.FileSize.Get();
      found->StartCluster = entry.FirstCluster.Get();
      return true;
    }
  }
  return false;
}

}  // namespace

bool FatFindPath(FatVolumeState* volume, const char* path, FatFound* found) {
  if (IsSeparator(*path)) ++path;
  uint32_t directoryCluster = 0;  // the root directory
  bool isDirectory = true;
  for (;;) {
    const char* end = path;
    while (*end && !IsSeparator(*end)) ++end;
    size_t length = size_t(end - path);
    // An empty element ("a\\b", a trailing separator, an empty path) names nothing.
    if (length == 0 || !isDirectory) return false;
    const DirectoryBuffer* directory = LoadDirectory(volume, directoryCluster);
    if (!directory) return false;
    bool hit = IsFatx(volume->Kind) ? SearchFatxDirectory(directory, path, length, found)
                                    : SearchFatDirectory(directory, path, length, found);
    if (!hit) return false;
    isDirectory = (found->Attributes & kFileDirectory) != 0;
    directoryCluster = found->StartCluster;
    if (*end == 0) {
      size_t nameLength = length < kFatNameMax ? length : kFatNameMax;
      memcpy(found->Name, path, nameLength);
      found->Name[nameLength] = 0;
      return true;
    }
    path = end + 1;
  }
}

void FatForgetDirectories() { Directories = nullptr; }

void FatFreeDirectories(uint32_t volumeSerial) {
  DirectoryBuffer** link = &Directories;
  while (*link) {
    DirectoryBuffer* kept = *link;
    if (kept->VolumeSerial != volumeSerial) {
      link = &kept->Next;
      continue;
    }
    *link = kept->Next;
    HeapFree(kept->Data);
    HeapFree(kept);
  }
}
