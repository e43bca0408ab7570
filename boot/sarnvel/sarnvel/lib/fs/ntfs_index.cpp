// The NTFS reader's directories: looking a name up in a directory's "$I30" index (its root in
// the file record, then every used block of its index allocation) and a path from the root
// directory on.
//
// Names are compared unit by unit with ASCII letters matched without case. The index is not
// descended as a tree: every block that the index bitmap marks as used is scanned in turn, so a
// lookup finds its name whatever order the blocks are in and a damaged tree cannot make it
// loop. Every entry is checked against the node that holds it before its key is read.
#include "crt.h"
#include "lib/fs/ntfs_format.h"
#include "lib/fs/ntfs_internal.h"
#include "lib/mm/mm.h"

namespace {

constexpr char16_t kIndexName[] = u"$I30";
constexpr uint32_t kIndexNameLength = 4;
// A path of more elements than this is refused; the loader's paths have a handful.
constexpr uint32_t kMaxPathElements = 64;

struct Wanted {
  char16_t Name[kNtfsLongestName];
  uint32_t Length;
};

uint8_t FileAttributes(uint32_t stored) {
  uint8_t attributes = 0;
  if (stored & kNtfsFileReadOnly) attributes |= kFileReadOnly;
  if (stored & kNtfsFileHidden) attributes |= kFileHidden;
  if (stored & kNtfsFileSystem) attributes |= kFileSystem;
  if (stored & kNtfsFileArchive) attributes |= kFileArchive;
  if (stored & kNtfsFileDirectory) attributes |= kFileDirectory;
  return attributes;
}

bool NameMatches(const uint8_t* stored, const Wanted& wanted) {
  for (uint32_t i = 0; i < wanted.Length; ++i) {
    char16_t unit = char16_t(ReadLe16(stored + 2 * i));
    if (ToUpperAscii16(unit) != ToUpperAscii16(wanted.Name[i])) return false;
  }
  return true;
}

// Scans the entries of one index node, which lie from `at` up to `end` of `node`. False when
// the name is not among them (or the node is damaged before it).
bool ScanEntries(const uint8_t* node, uint32_t at, uint32_t end, const Wanted& wanted,
                 NtfsFound* found) {
  constexpr uint32_t kHead = kNtfsIndexEntryKeyOffset;
  while (at <= end && end - at >= kHead) {
    NtfsIndexEntry entry;
    memcpy(&entry, node + at, kHead);
    if (entry.Flags.Get() & kNtfsIndexEntryLast) return false;
    uint32_t length = entry.Length.Get();
    if (length < kHead || length > end - at) return false;
    if (length >= sizeof entry) {
      memcpy(&entry, node + at, sizeof entry);
      if (entry.NameLength == wanted.Length && sizeof entry + 2u * entry.NameLength <= length &&
          NameMatches(node + at + sizeof entry, wanted)) {
        found->Record = entry.Reference.Get() & kNtfsReferenceMask;
        found->Attributes = FileAttributes(entry.FileAttributes.Get());
        return true;
      }
    }
    at += length;
  }
  return false;
}

// The entries of a node from its index header at `header` of `node` (`size` bytes): they end
// where the header says its used part ends, or at the node's end if that comes first.
bool ScanNode(const uint8_t* node, uint32_t size, uint32_t header, const Wanted& wanted,
              NtfsFound* found) {
  if (header > size || size - header < sizeof(NtfsIndexHeader)) return false;
  NtfsIndexHeader index;
  memcpy(&index, node + header, sizeof index);
  uint64_t begin = uint64_t(header) + index.EntriesOffset.Get();
  uint64_t end = uint64_t(header) + index.BytesInUse.Get();
  if (end > size) end = size;
  if (begin >= end) return false;
  return ScanEntries(node, uint32_t(begin), uint32_t(end), wanted, found);
}

// Reads a whole attribute of the directory into a new buffer of `tag`; null when it is missing,
// larger than `limit`, or cannot be read.
uint8_t* ReadWhole(NtfsVolumeState* volume, const uint8_t* record, uint64_t number, uint32_t type,
                   uint64_t limit, const char* tag, uint32_t* size) {
  NtfsAttribute* attribute =
      NtfsFindAttribute(volume, record, number, type, kIndexName, kIndexNameLength,
                        kNtfsSearchDepth, kNtfsAnyInstance);
  if (!attribute) return nullptr;
  uint8_t* bytes = nullptr;
  uint32_t got = 0;
  if (attribute->DataSize <= limit) {
    bytes = static_cast<uint8_t*>(HeapAlloc(size_t(attribute->DataSize), tag));
    if (bytes && (NtfsReadAttribute(attribute, 0, uint32_t(attribute->DataSize), bytes, &got) !=
                      DevStatus::Success ||
                  got != attribute->DataSize)) {
      HeapFree(bytes);
      bytes = nullptr;
    }
  }
  NtfsFreeAttribute(attribute);
  *size = got;
  return bytes;
}

// Scans every block of the index allocation that the bitmap marks as used. A block whose update
// sequence does not match fails the whole lookup.
bool ScanBlocks(NtfsVolumeState* volume, const uint8_t* record, uint64_t number,
                uint32_t blockBytes, const Wanted& wanted, NtfsFound* found) {
  if (blockBytes < kNtfsStrideBytes || blockBytes > 65536 || (blockBytes & (blockBytes - 1))) {
    return false;
  }
  uint32_t bitmapBytes = 0;
  uint8_t* bitmap =
      ReadWhole(volume, record, number, kNtfsBitmap, kHeapMaxRequest, "NtfB", &bitmapBytes);
  if (!bitmap) return false;
  NtfsAttribute* allocation =
      NtfsFindAttribute(volume, record, number, kNtfsIndexAllocation, kIndexName, kIndexNameLength,
                        kNtfsSearchDepth, kNtfsAnyInstance);
  auto* block = static_cast<uint8_t*>(HeapAlloc(blockBytes, "NtfI"));
  bool result = false;
  if (allocation && block) {
    uint64_t blocks = allocation->DataSize / blockBytes;
    if (blocks > uint64_t(bitmapBytes) * 8) blocks = uint64_t(bitmapBytes) * 8;
    for (uint64_t i = 0; i < blocks && !result; ++i) {
      if (!(bitmap[i / 8] & (1u << (i % 8)))) continue;
      uint32_t got = 0;
      if (NtfsReadAttribute(allocation, i * blockBytes, blockBytes, block, &got) !=
              DevStatus::Success ||
          got != blockBytes || !NtfsApplyFixup(block, blockBytes)) {
        break;
      }
      result = ScanNode(block, blockBytes, offsetof(NtfsIndexBlockHeader, Index), wanted, found);
    }
  }
  HeapFree(block);
  NtfsFreeAttribute(allocation);
  HeapFree(bitmap);
  return result;
}

// Looks one name up in the directory whose file record `number` is in `record`.
bool LookUp(NtfsVolumeState* volume, const uint8_t* record, uint64_t number, const Wanted& wanted,
            NtfsFound* found) {
  uint32_t size = 0;
  uint8_t* root =
      ReadWhole(volume, record, number, kNtfsIndexRoot, volume->RecordBytes, "NtfI", &size);
  if (!root) return false;
  bool result = false;
  if (size >= sizeof(NtfsIndexRoot)) {
    NtfsIndexRoot header;
    memcpy(&header, root, sizeof header);
    result = ScanNode(root, size, offsetof(NtfsIndexRoot, Index), wanted, found);
    if (!result && (header.Index.Flags & kNtfsIndexHasBlocks)) {
      result = ScanBlocks(volume, record, number, header.BlockBytes.Get(), wanted, found);
    }
  }
  HeapFree(root);
  return result;
}

}  // namespace

bool NtfsFindPath(NtfsVolumeState* volume, const char* path, uint8_t* record, NtfsFound* found) {
  if (*path == '\\' || *path == '/') ++path;
  found->Record = kNtfsRootRecord;
  found->Attributes = kFileDirectory;
  if (!NtfsReadRecord(volume, kNtfsRootRecord, record)) return false;
  for (uint32_t element = 0; *path; ++element) {
    if (element == kMaxPathElements) return false;
    Wanted wanted;
    wanted.Length = 0;
    for (; *path && *path != '\\' && *path != '/'; ++path) {
      if (wanted.Length == kNtfsLongestName) return false;
      wanted.Name[wanted.Length++] = char16_t(uint8_t(*path));
    }
    if (wanted.Length == 0) return false;
    if (*path) ++path;
    NtfsFound next;
    if (!LookUp(volume, record, found->Record, wanted, &next)) return false;
    if (!NtfsReadRecord(volume, next.Record, record)) return false;
    *found = next;
  }
  return true;
}
