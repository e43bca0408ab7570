// The hive context, cells, names and the read-only lookups.
#include "lib/hive/hive.h"

#include <stdarg.h>

#include "crt.h"
#include "lib/hive/hive_index.h"

// Opens a registry hive that already lies in memory and answers lookups by name, path or position
// without copying it. HiveInit must succeed first, because it bounds the data and installs the
// GetCell routine that every cell read goes through. HiveKey, HiveValue and HiveReadIndex then
// turn a cell index into a checked node or list, and the find and enumerate functions build on
// those three. Failures travel as kHiveNil, null or false, and a kHiveNil passed back in as a cell
// simply fails again. Returned pointers and names point into the hive buffer, so they live only as
// long as it does.
void (*HiveDebugOutput)(const char* text) = nullptr;

void HiveDebugPrint(const char* format, ...) {
  if (!HiveDebugOutput) return;
  char text[256];
  va_list arguments;
  va_start(arguments, format);
  FormatTextV(text, sizeof text, format, arguments);
  va_end(arguments);
  HiveDebugOutput(text);
}

// --- Base block ---------------------------------------------------------------------------------

uint32_t HiveChecksum(const HiveBaseBlock* base) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(base);
  uint32_t sum = 0;
  for (uint32_t i = 0; i < kHiveChecksumWords; ++i) sum ^= ReadLe32(bytes + 4 * i);
  if (sum == 0xFFFFFFFFu) return 0xFFFFFFFEu;
  if (sum == 0) return 1;
  return sum;
}

bool HiveHeaderValid(const HiveBaseBlock* base, uint32_t bytes, uint32_t type) {
  // The size test has to come first: the comparisons below read fields up to the checksum, and
  // HiveChecksum reads all the words before it.
  if (bytes < offsetof(HiveBaseBlock, Checksum) + 4) return false;
  return memcmp(base->Signature, "regf", 4) == 0 && base->Major.Get() == kHiveMajorVersion &&
         base->Minor.Get() >= kHiveMinorVersionMin && base->FileType.Get() == type &&
         base->Format.Get() == kHiveFormatMemory && base->Cluster.Get() == 1 &&
         base->Sequence1.Get() == base->Sequence2.Get() &&
         base->Checksum.Get() == HiveChecksum(base);
}

uint32_t HiveInit(HiveCtx* hive, void* base, uint32_t length, HiveAllocate allocate,
                  HiveFree release) {
  // A refused hive leaves the context zeroed, so HiveCheck answers 3 for it. GetCell is null then
  // too, and no lookup may be made.
  memset(hive, 0, sizeof *hive);
  // Turning short buffers away here also keeps the later subtraction of kHiveBaseBlockBytes from
  // length from wrapping around.
  if (!base || length < kHiveBaseBlockBytes) return kStatusRegistryCorrupt;
  auto* block = static_cast<HiveBaseBlock*>(base);
  if (!HiveHeaderValid(block, length, kHiveFileTypePrimary)) return kStatusRegistryCorrupt;
  // The data the header describes must lie in the buffer: every cell access is bounded by it.
  if (block->Length.Get() > length - kHiveBaseBlockBytes) return kStatusRegistryCorrupt;
  hive->Signature = kHiveContextSignature;
  hive->BaseBlock = block;
  hive->Version = block->Minor.Get();
  hive->Flat = true;
  hive->StorageTypes = 1;
  hive->Allocate = allocate;
  hive->Free = release;
  hive->GetCell = &HiveFlatGetCell;
  // The limit is the length the header states, not the size of the buffer, so bytes after the
  // described data cannot be reached as cells.
  hive->DataLength = block->Length.Get();
  block->Flags.Set(0);
  return 0;
}

// --- Cells ------------------------------------------------------------------------------------

bool HiveCellInside(const HiveCtx* hive, uint32_t cell) {
  // The sum is taken in 64 bits because a 32-bit one could wrap: cell 0xFFFFFFFE plus 4 would
  // become 2 and pass. The four bytes are the size field, which HiveFlatGetCell reads next.
  return cell != kHiveNil && uint64_t(cell) + 4 <= hive->DataLength;
}

uint8_t* HiveFlatGetCell(const HiveCtx* hive, uint32_t cell, uint32_t* dataBytes) {
  if (!HiveCellInside(hive, cell)) return nullptr;
  uint8_t* at = reinterpret_cast<uint8_t*>(hive->BaseBlock) + kHiveBaseBlockBytes + cell;
  // The size field is signed and counts itself; allocated cells carry it negated, but either sign
  // is accepted here. For example 0xFFFFFFE0 is -32, so the cell takes 32 bytes and 28 are data.
  // Widening before the negation keeps the smallest 32-bit value from overflowing.
  int32_t size = int32_t(ReadLe32(at));
  uint64_t bytes = size < 0 ? uint64_t(-int64_t(size)) : uint64_t(size);
  if (bytes < 4 || uint64_t(cell) + bytes > hive->DataLength) return nullptr;
  if (dataBytes) *dataBytes = uint32_t(bytes - 4);
  return at + 4;
}

// --- Names ------------------------------------------------------------------------------------

char16_t HiveUpcase(char16_t c) {
  // Subkey lists are searched by halving in this letter order, so a change here can make existing
  // keys impossible to find, and would also alter the hashes compared in "lh" lists.
  if (c >= u'a' && c <= u'z') return char16_t(c - 0x20);
  // 0xF7 is the division sign, which has no upper case although it sits among the letters. 0xFF is
  // handled apart because its capital, 0x178, lies outside Latin-1.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char16_t(c - 0x20);
  if (c == 0xFF) return 0x178;
  return c;
}

int HiveCompareNames(const HiveName& left, const HiveName& right) {
  uint32_t leftLength = left.Length(), rightLength = right.Length();
  uint32_t common = leftLength < rightLength ? leftLength : rightLength;
  for (uint32_t i = 0; i < common; ++i) {
    char16_t a = HiveUpcase(left.At(i)), b = HiveUpcase(right.At(i));
    if (a != b) return a < b ? -1 : 1;
  }
  // With the common part equal, the shorter name sorts first: "AB" comes before "ABC".
  if (leftLength == rightLength) return 0;
  return leftLength < rightLength ? -1 : 1;
}

uint32_t HiveNameHash(const HiveName& name) {
  // The arithmetic wraps modulo 2^32. For "ab" the steps are 65, then 65 * 37 + 66 = 2471.
  uint32_t hash = 0;
  for (uint32_t i = 0; i < name.Length(); ++i) hash = hash * 37 + HiveUpcase(name.At(i));
  return hash;
}

// Length counts characters, not bytes, and the text is not copied, so it must outlive the returned
// name.
HiveName HiveNameOf(const char16_t* text, size_t length) {
  // UTF-16 in memory is little-endian on every machine the loader runs on.
  return {reinterpret_cast<const uint8_t*>(text), uint32_t(length * 2), false};
}

const HiveKeyNode* HiveKey(const HiveCtx* hive, uint32_t key, HiveName* name) {
  uint32_t bytes = 0;
  const uint8_t* data = HiveCell(hive, key, &bytes);
  // The fixed part must be present before the signature and name length are read. It also keeps
  // the subtraction in the name check below from going negative.
  if (!data || bytes < kKeyNodeNameOffset) return nullptr;
  auto* node = reinterpret_cast<const HiveKeyNode*>(data);
  if (memcmp(node->Signature, "nk", 2) != 0) return nullptr;
  uint32_t nameBytes = node->NameLength.Get();
  if (nameBytes > bytes - kKeyNodeNameOffset) return nullptr;
  if (name)
    *name = {data + kKeyNodeNameOffset, nameBytes, (node->Flags.Get() & kKeyNameCompressed) != 0};
  return node;
}

const HiveValueNode* HiveValue(const HiveCtx* hive, uint32_t value, HiveName* name) {
  uint32_t bytes = 0;
  const uint8_t* data = HiveCell(hive, value, &bytes);
  if (!data || bytes < kValueNodeNameOffset) return nullptr;
  auto* node = reinterpret_cast<const HiveValueNode*>(data);
  if (memcmp(node->Signature, "vk", 2) != 0) return nullptr;
  uint32_t nameBytes = node->NameLength.Get();
  // A name of zero bytes passes, which is how a key's unnamed value is stored; looking up an empty
  // name finds it.
  if (nameBytes > bytes - kValueNodeNameOffset) return nullptr;
  if (name)
    *name = {data + kValueNodeNameOffset, nameBytes,
             (node->Flags.Get() & kValueNameCompressed) != 0};
  return node;
}

// --- Subkey lists -------------------------------------------------------------------------------

bool HiveReadIndex(const HiveCtx* hive, uint32_t cell, HiveIndex* index) {
  uint32_t bytes = 0;
  const uint8_t* data = HiveCell(hive, cell, &bytes);
  if (!data || bytes < sizeof(HiveIndexHeader)) return false;
  index->Kind = HiveIndexKindOf(data);
  if (index->Kind == HiveIndexKind::Unknown) return false;
  index->Count = ReadLe16(data + 2);
  // "lf" and "lh" entries hold four more bytes after the cell index, while "li" and "ri" entries
  // are the cell index alone.
  index->EntryBytes = index->Kind == HiveIndexKind::Fast || index->Kind == HiveIndexKind::Hash
                          ? kPairEntryBytes
                          : kCellEntryBytes;
  // This is the bound that lets HiveIndex::At read any position below Count without a check of its
  // own.
  if (uint64_t(index->Count) * index->EntryBytes > bytes - sizeof(HiveIndexHeader)) return false;
  index->Entries = data + sizeof(HiveIndexHeader);
  return true;
}

HiveIndexKind HiveIndexKindOf(const uint8_t* signature) {
  if (signature[0] == 'l' && signature[1] == 'f') return HiveIndexKind::Fast;
  if (signature[0] == 'l' && signature[1] == 'h') return HiveIndexKind::Hash;
  if (signature[0] == 'l' && signature[1] == 'i') return HiveIndexKind::Leaf;
  if (signature[0] == 'r' && signature[1] == 'i') return HiveIndexKind::Root;
  return HiveIndexKind::Unknown;
}

uint32_t HiveRootCell(const HiveCtx* hive) { return hive->BaseBlock->RootCell.Get(); }

namespace {

// The result 0 means either equal names or an unreadable key, so callers must look at *readable
// before trusting it.
int CompareWithKey(const HiveCtx* hive, const HiveName& name, uint32_t key, bool* readable) {
  HiveName keyName{};
  *readable = HiveKey(hive, key, &keyName) != nullptr;
  return *readable ? HiveCompareNames(name, keyName) : 0;
}

// Searches one leaf (lf, lh or li) for the name.
uint32_t FindInLeaf(const HiveCtx* hive, const HiveIndex& leaf, const HiveName& name) {
  if (leaf.Kind == HiveIndexKind::Hash) {
    uint32_t hash = HiveNameHash(name);
    for (uint32_t i = 0; i < leaf.Count; ++i) {
      // Hash entries are scanned one by one, so their order does not matter. Different names can
      // share a hash, hence the name comparison that follows; an unreadable key is passed over.
      if (ReadLe32(leaf.Entries + i * kPairEntryBytes + 4) != hash) continue;
      uint32_t key = leaf.At(i);
      bool readable = false;
      if (CompareWithKey(hive, name, key, &readable) == 0 && readable) return key;
    }
    return kHiveNil;
  }
  // The other leaf kinds are halved by name, which relies on sorted entries. An unreadable key
  // ends the search, as it cannot tell which half to keep.
  uint32_t low = 0, high = leaf.Count;
  while (low < high) {
    uint32_t middle = low + (high - low) / 2;
    bool readable = false;
    int order = CompareWithKey(hive, name, leaf.At(middle), &readable);
    if (!readable) return kHiveNil;
    if (order == 0) return leaf.At(middle);
    if (order < 0) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return kHiveNil;
}

uint32_t FindInList(const HiveCtx* hive, uint32_t list, const HiveName& name) {
  HiveIndex index{};
  if (!HiveReadIndex(hive, list, &index)) return kHiveNil;
  if (index.Kind != HiveIndexKind::Root) return FindInLeaf(hive, index, name);
  // The first leaf whose last entry does not sort before the name holds it, if any does.
  uint32_t low = 0, high = index.Count;
  // With leaves ending in D, K and T, the name G compares below K and above D, so low stops at 1
  // and the second leaf is searched. Z sorts after all three, so low reaches 3, the leaf count,
  // and nothing is found.
  while (low < high) {
    uint32_t middle = low + (high - low) / 2;
    HiveIndex leaf{};
    // A root inside a root is refused, which keeps the search at two levels however the lists
    // point at each other. An empty leaf has no last entry to compare with.
    if (!HiveReadIndex(hive, index.At(middle), &leaf) || leaf.Kind == HiveIndexKind::Root ||
        leaf.Count == 0) {
      return kHiveNil;
    }
    bool readable = false;
    int order = CompareWithKey(hive, name, leaf.At(leaf.Count - 1), &readable);
    if (!readable) return kHiveNil;
    if (order <= 0) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  if (low == index.Count) return kHiveNil;
  HiveIndex leaf{};
  if (!HiveReadIndex(hive, index.At(low), &leaf) || leaf.Kind == HiveIndexKind::Root) {
    return kHiveNil;
  }
  return FindInLeaf(hive, leaf, name);
}

// The entry of a list at a position, walking the leaves of an "ri".
uint32_t ListEntryAt(const HiveCtx* hive, uint32_t list, uint32_t position) {
  HiveIndex index{};
  if (!HiveReadIndex(hive, list, &index)) return kHiveNil;
  if (index.Kind != HiveIndexKind::Root) {
    return position < index.Count ? index.At(position) : kHiveNil;
  }
  for (uint32_t i = 0; i < index.Count; ++i) {
    HiveIndex leaf{};
    if (!HiveReadIndex(hive, index.At(i), &leaf) || leaf.Kind == HiveIndexKind::Root) {
      return kHiveNil;
    }
    // Position 5 over leaves of 3 and 4 entries leaves 2 after the first leaf, so the third entry
    // of the second is returned.
    if (position < leaf.Count) return leaf.At(position);
    position -= leaf.Count;
  }
  return kHiveNil;
}

}  // namespace

uint32_t HiveIndex::At(uint32_t position) const {
  // The position is not checked: callers must keep it below Count.
  return ReadLe32(Entries + position * EntryBytes);
}

bool HiveSubkeyCursor::Begin(const HiveCtx* hive, uint32_t key) {
  *this = {};
  const HiveKeyNode* node = HiveKey(hive, key, nullptr);
  if (!node) return false;
  // Only the stable list is walked; volatile subkeys are not visited by the cursor.
  List = node->SubkeyList[0].Get();
  Remaining = node->SubkeyCount[0].Get();
  return true;
}

uint32_t HiveSubkeyCursor::Next(const HiveCtx* hive) {
  // Remaining comes from the key node, so kHiveNil while it is still above zero means that the
  // list is broken or too short. HiveCheck's walk tests Remaining first to tell this from a normal
  // end.
  if (Remaining == 0) return kHiveNil;
  HiveIndex index{};
  if (!HiveReadIndex(hive, List, &index)) return kHiveNil;
  if (index.Kind != HiveIndexKind::Root) {
    if (Entry >= index.Count) return kHiveNil;
    --Remaining;
    return index.At(Entry++);
  }
  // The list is read afresh on each call, so Leaf and Entry alone carry the place. Entry restarts
  // at 0 with every new leaf, and empty leaves are stepped over.
  while (Leaf < index.Count) {
    HiveIndex leaf{};
    if (!HiveReadIndex(hive, index.At(Leaf), &leaf) || leaf.Kind == HiveIndexKind::Root) {
      return kHiveNil;
    }
    if (Entry < leaf.Count) {
      --Remaining;
      return leaf.At(Entry++);
    }
    ++Leaf;
    Entry = 0;
  }
  return kHiveNil;
}

uint32_t HiveFindSubkey(const HiveCtx* hive, uint32_t key, const HiveName& name) {
  const HiveKeyNode* node = HiveKey(hive, key, nullptr);
  if (!node) return kHiveNil;
  // Stable subkeys are searched before volatile ones. The node has two list slots, so the second
  // test bounds the array index whatever StorageTypes says.
  for (uint32_t storage = 0; storage < hive->StorageTypes && storage < 2; ++storage) {
    if (node->SubkeyCount[storage].Get() == 0) continue;
    uint32_t found = FindInList(hive, node->SubkeyList[storage].Get(), name);
    if (found != kHiveNil) return found;
  }
  return kHiveNil;
}

uint32_t HiveFindSubkey(const HiveCtx* hive, uint32_t key, const char16_t* name) {
  return HiveFindSubkey(hive, key, HiveNameOf(name, StrLen16(name)));
}

uint32_t HiveOpenPath(const HiveCtx* hive, uint32_t key, const char16_t* path) {
  const char16_t* part = path;
  while (key != kHiveNil && *part) {
    const char16_t* end = part;
    while (*end && *end != u'\\') ++end;
    // Empty parts are skipped, so leading, doubled or trailing backslashes change nothing, and an
    // empty path returns the starting key without checking it.
    if (end != part) key = HiveFindSubkey(hive, key, HiveNameOf(part, size_t(end - part)));
    part = *end ? end + 1 : end;
  }
  return key;
}

uint32_t HiveSubkeyCount(const HiveCtx* hive, uint32_t key) {
  const HiveKeyNode* node = HiveKey(hive, key, nullptr);
  if (!node) return 0;
  // The two 32-bit counts are added in 64 bits and capped, so a damaged node cannot wrap to a
  // small number.
  uint64_t count = node->SubkeyCount[0].Get();
  if (hive->StorageTypes > 1) count += node->SubkeyCount[1].Get();
  return count > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(count);
}

uint32_t HiveSubkeyByIndex(const HiveCtx* hive, uint32_t key, uint32_t index) {
  const HiveKeyNode* node = HiveKey(hive, key, nullptr);
  if (!node) return kHiveNil;
  uint32_t stable = node->SubkeyCount[0].Get();
  // Volatile subkeys are numbered after the stable ones: with 3 stable and 2 volatile, index 4 is
  // position 1 of the volatile list.
  if (index < stable) return ListEntryAt(hive, node->SubkeyList[0].Get(), index);
  if (hive->StorageTypes < 2 || index - stable >= node->SubkeyCount[1].Get()) return kHiveNil;
  return ListEntryAt(hive, node->SubkeyList[1].Get(), index - stable);
}

// --- Values ---------------------------------------------------------------------------------

uint32_t HiveValueCount(const HiveCtx* hive, uint32_t key) {
  const HiveKeyNode* node = HiveKey(hive, key, nullptr);
  // This is the count the node claims; the list cell may hold fewer entries, so HiveValueByIndex
  // can still return kHiveNil below it.
  return node ? node->ValueCount.Get() : 0;
}

uint32_t HiveValueByIndex(const HiveCtx* hive, uint32_t key, uint32_t index) {
  const HiveKeyNode* node = HiveKey(hive, key, nullptr);
  if (!node || index >= node->ValueCount.Get()) return kHiveNil;
  uint32_t bytes = 0;
  const uint8_t* list = HiveCell(hive, node->ValueList.Get(), &bytes);
  if (!list || uint64_t(index) * 4 + 4 > bytes) return kHiveNil;
  return ReadLe32(list + uint64_t(index) * 4);
}

uint32_t HiveFindValue(const HiveCtx* hive, uint32_t key, const HiveName& name) {
  const HiveKeyNode* node = HiveKey(hive, key, nullptr);
  if (!node) return kHiveNil;
  uint32_t bytes = 0;
  const uint8_t* list = HiveCell(hive, node->ValueList.Get(), &bytes);
  if (!list) return kHiveNil;
  uint32_t count = node->ValueCount.Get();
  // A count larger than the list cell is cut down to what fits, so the values that are there can
  // still be found. Values are compared in turn, and unreadable ones are skipped.
  if (count > bytes / 4) count = bytes / 4;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t value = ReadLe32(list + 4 * i);
    HiveName valueName{};
    if (HiveValue(hive, value, &valueName) && HiveCompareNames(name, valueName) == 0) {
      return value;
    }
  }
  return kHiveNil;
}

uint32_t HiveFindValue(const HiveCtx* hive, uint32_t key, const char16_t* name) {
  return HiveFindValue(hive, key, HiveNameOf(name, StrLen16(name)));
}

bool HiveValueData(const HiveCtx* hive, uint32_t value, uint32_t* type, uint8_t** data,
                   uint32_t* length) {
  const HiveValueNode* node = HiveValue(hive, value, nullptr);
  if (!node) return false;
  // The type is written before the data is checked, so it may have changed even when the function
  // returns false.
  uint32_t raw = node->DataLength.Get();
  *type = node->Type.Get();
  if (raw & kValueDataInline) {
    // The data lies in the 4-byte data field; a longer length cannot be meant.
    uint32_t inlineBytes = raw & ~kValueDataInline;
    // The flag bit is masked off first: kValueDataInline | 4 means four bytes held in the node
    // itself, and 5 would be refused.
    if (inlineBytes > sizeof node->Data) return false;
    *data = const_cast<uint8_t*>(node->Data.Bytes);
    *length = inlineBytes;
    return true;
  }
  // Empty data succeeds with a null pointer, so callers must look at the length before reading.
  if (raw == 0) {
    *data = nullptr;
    *length = 0;
    return true;
  }
  // This only prints a message; the lookup goes on, and the size test below decides whether the
  // cell holds the stated length.
  if (raw > kHiveBigDataThreshold && hive->Version >= kHiveBigDataMinor) {
    HiveDebugPrint("Big keys aren't supported!\n");
  }
  uint32_t bytes = 0;
  uint8_t* cell = HiveCell(hive, node->Data.Get(), &bytes);
  if (!cell || raw > bytes) return false;
  *data = cell;
  *length = raw;
  return true;
}
