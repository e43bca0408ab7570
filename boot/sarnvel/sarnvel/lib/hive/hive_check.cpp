// The check of a loaded hive: every key walked depth-first from the root, each one's cell,
// name, parent, values and subkey lists checked, the volatile subkeys dropped.
//
// Results (the first fault found):
//   1 unknown flags            3 context not initialised      4-7 bins (no bin map when flat)
//   8 no memory for the walk   9 root unreadable              10 siblings out of order
//   11 a key on the walk's stack became unreadable          12 a subkey cannot be resolved
//   13 nesting deeper than the stack, or more work than the hive can hold
//   per key: 14 cell outside the hive, 15 unreadable or smaller than a key node, 16 larger
//   than 1116 bytes, 17 empty name, 18 smaller than its name, 19 wrong parent, 20 not "nk",
//   21 class cell outside the hive, 22-24 value list outside, unreadable, too small, 25-31 a
//   value (nil, outside, unreadable, smaller than its name, empty data with a data cell, data
//   cell outside, not "vk"), 32 a volatile key with subkeys, 33 subkey list outside, 34 subkey
//   list unreadable, 35 subkey count differs from the list's, 36-38 an "ri" leaf outside,
//   unreadable or of a wrong kind, 39 list of an unknown kind.
//
// In the flat form every cell counts as allocated: the results for cells "not allocated"
// fire for cells that lie outside the loaded hive data, which is the same fault for a flat copy.
#include "crt.h"
#include "lib/hive/hive.h"
#include "lib/hive/hive_index.h"

namespace {

constexpr uint32_t kWorkAreaBytes = 8192;
constexpr uint32_t kStackLevels = 255;

struct Level {
  uint32_t Key;
  uint32_t Previous;  // the subkey visited before, kHiveNil at first
  HiveSubkeyCursor Cursor;
};
static_assert(sizeof(Level) * kStackLevels <= kWorkAreaBytes);

// The key's name as text for the debug lines (at most 32 characters).
void NameText(const HiveCtx* hive, uint32_t key, char16_t (&text)[33]) {
  text[0] = 0;
  uint32_t bytes = 0;
  const uint8_t* data = HiveCell(hive, key, &bytes);
  if (!data || bytes < kKeyNodeNameOffset) return;
  auto* node = reinterpret_cast<const HiveKeyNode*>(data);
  HiveName name{data + kKeyNodeNameOffset, node->NameLength.Get(),
                (node->Flags.Get() & kKeyNameCompressed) != 0};
  if (name.ByteCount > bytes - kKeyNodeNameOffset) name.ByteCount = bytes - kKeyNodeNameOffset;
  uint32_t length = name.Length() < 32 ? name.Length() : 32;
  for (uint32_t i = 0; i < length; ++i) text[i] = name.At(i);
  text[length] = 0;
}

uint32_t CheckValues(const HiveCtx* hive, const HiveKeyNode* node, uint64_t* budget) {
  uint32_t count = node->ValueCount.Get();
  if (count == 0) return 0;
  uint32_t list = node->ValueList.Get();
  if (!HiveCellInside(hive, list)) return 22;
  uint32_t bytes = 0;
  const uint8_t* entries = HiveCell(hive, list, &bytes);
  if (!entries) return 23;
  if (bytes / 4 < count) return 24;
  if (*budget < count) return 13;
  *budget -= count;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t value = ReadLe32(entries + 4 * i);
    if (value == kHiveNil) return 25;
    if (!HiveCellInside(hive, value)) return 26;
    uint32_t valueBytes = 0;
    const uint8_t* data = HiveCell(hive, value, &valueBytes);
    if (!data || valueBytes < kValueNodeNameOffset) return 27;
    auto* vk = reinterpret_cast<const HiveValueNode*>(data);
    if (valueBytes < uint64_t(vk->NameLength.Get()) + kValueNodeNameOffset) return 28;
    uint32_t length = vk->DataLength.Get();
    if (length == 0 && vk->Data.Get() != kHiveNil) return 29;
    if (length != 0 && !(length & kValueDataInline) && !HiveCellInside(hive, vk->Data.Get())) {
      return 30;
    }
    if (memcmp(vk->Signature, "vk", 2) != 0) return 31;
  }
  return 0;
}

uint32_t CheckSubkeyList(const HiveCtx* hive, uint32_t key, const HiveKeyNode* node) {
  uint32_t count = node->SubkeyCount[0].Get();
  if (count == 0) return 0;
  uint32_t list = node->SubkeyList[0].Get();
  char16_t name[33];
  if (!HiveCellInside(hive, list)) {
    NameText(hive, key, name);
    HiveDebugPrint(
        "KOVAN DENETIM: %.32ls anahtar 0x%x - alt anahtar listesi hucresi 0x%x AYRILMAMIS "
        "(kovan uzunlugu 0x%lx)\n",
        name, key, list, hive->DataLength);
    return 33;
  }
  uint32_t bytes = 0;
  const uint8_t* data = HiveCell(hive, list, &bytes);
  if (!data || bytes < sizeof(HiveIndexHeader)) return 34;
  HiveIndexKind kind = HiveIndexKindOf(data);
  if (kind == HiveIndexKind::Unknown) {
    NameText(hive, key, name);
    HiveDebugPrint(
        "KOVAN DENETIM: %.32ls anahtar 0x%x - alt anahtar listesi 0x%x imzasi gecersiz (0x%x)\n",
        name, key, list, uint32_t(ReadLe16(data)));
    return 39;
  }
  HiveIndex index{};
  if (!HiveReadIndex(hive, list, &index)) return 34;
  if (kind != HiveIndexKind::Root) return index.Count == count ? 0 : 35;
  uint64_t sum = 0;
  for (uint32_t i = 0; i < index.Count; ++i) {
    uint32_t leafCell = index.At(i);
    if (!HiveCellInside(hive, leafCell)) {
      NameText(hive, key, name);
      HiveDebugPrint(
          "KOVAN DENETIM: %.32ls anahtar 0x%x - kok dizin %u hucresi 0x%x AYRILMAMIS (kovan "
          "uzunlugu 0x%lx)\n",
          name, key, i, leafCell, hive->DataLength);
      return 36;
    }
    uint32_t leafBytes = 0;
    const uint8_t* leafData = HiveCell(hive, leafCell, &leafBytes);
    if (!leafData || leafBytes < sizeof(HiveIndexHeader)) return 37;
    HiveIndexKind leafKind = HiveIndexKindOf(leafData);
    if (leafKind == HiveIndexKind::Unknown || leafKind == HiveIndexKind::Root) {
      NameText(hive, key, name);
      HiveDebugPrint("KOVAN DENETIM: %.32ls anahtar 0x%x - yaprak 0x%x imzasi gecersiz (0x%x)\n",
                     name, key, leafCell, uint32_t(ReadLe16(leafData)));
      return 38;
    }
    HiveIndex leaf{};
    if (!HiveReadIndex(hive, leafCell, &leaf)) return 37;
    sum += leaf.Count;
  }
  return sum == count ? 0 : 35;
}

uint32_t CheckKey(HiveCtx* hive, uint32_t key, uint32_t parent, bool root, uint32_t flags,
                  uint64_t* budget) {
  if (!HiveCellInside(hive, key)) return 14;
  uint32_t bytes = 0;
  uint8_t* data = HiveCell(hive, key, &bytes);
  if (!data || bytes < kKeyNodeNameOffset) return 15;
  if (bytes > kKeyNodeMaxBytes) return 16;
  auto* node = reinterpret_cast<HiveKeyNode*>(data);
  uint32_t nameBytes = node->NameLength.Get();
  if (nameBytes == 0) return 17;
  if (bytes < nameBytes + kKeyNodeNameOffset) return 18;
  if (!root && node->Parent.Get() != parent) return 19;
  if (memcmp(node->Signature, "nk", 2) != 0) return 20;
  uint32_t classCell = node->Class.Get();
  if (classCell != kHiveNil && !HiveCellInside(hive, classCell)) return 21;
  if (uint32_t result = CheckValues(hive, node, budget)) return result;
  if ((key & 0x80000000u) && node->SubkeyCount[0].Get() != 0) return 32;
  if (uint32_t result = CheckSubkeyList(hive, key, node)) return result;
  if ((flags & kHiveCheckPurgeVolatile) && node->SubkeyCount[1].Get() != 0) {
    node->SubkeyCount[1].Set(0);
    node->SubkeyList[1].Set(hive->Version > 3 ? 0xBAADF00Du : kHiveNil);
  }
  return 0;
}

// Whether `later` sorts strictly after `earlier`; names both stored one byte per character are
// taken as they come. False when either cell cannot be read.
bool InOrder(const HiveCtx* hive, uint32_t earlier, uint32_t later) {
  HiveName first{}, second{};
  if (!HiveKey(hive, earlier, &first) || !HiveKey(hive, later, &second)) return false;
  if (first.Compressed && second.Compressed) return true;
  return HiveCompareNames(first, second) < 0;
}

uint32_t Walk(HiveCtx* hive, uint32_t flags, Level* stack) {
  uint32_t root = HiveRootCell(hive);
  if (!HiveCell(hive, root, nullptr)) return 9;
  // Every key, value reference and subkey entry of a sound hive takes at least four bytes of
  // it, so a walk that does more lands on some cells twice: a cycle or shared cells.
  uint64_t budget = hive->DataLength / 4 + 1;
  if (uint32_t result = CheckKey(hive, root, kHiveNil, true, flags, &budget)) return result;
  uint32_t depth = 1;
  stack[0].Key = root;
  stack[0].Previous = kHiveNil;
  if (!stack[0].Cursor.Begin(hive, root)) return 11;
  while (depth > 0) {
    Level& top = stack[depth - 1];
    if (top.Cursor.Remaining == 0) {
      --depth;
      continue;
    }
    if (!HiveKey(hive, top.Key, nullptr)) return 11;
    uint32_t child = top.Cursor.Next(hive);
    if (child == kHiveNil) return 12;
    if (top.Previous != kHiveNil && !InOrder(hive, top.Previous, child)) return 10;
    top.Previous = child;
    if (budget == 0) return 13;
    --budget;
    if (depth == kStackLevels) return 13;
    if (uint32_t result = CheckKey(hive, child, top.Key, false, flags, &budget)) return result;
    Level& next = stack[depth++];
    next.Key = child;
    next.Previous = kHiveNil;
    if (!next.Cursor.Begin(hive, child)) return 11;
  }
  return 0;
}

}  // namespace

uint32_t HiveCheck(HiveCtx* hive, uint32_t flags) {
  if (flags & ~uint32_t(kHiveCheckKeepVolatile | kHiveCheckPurgeVolatile | kHiveCheckBins |
                        kHiveCheckRepair)) {
    return 1;
  }
  // Without an initialised context there is nothing to walk, whether or not the bins are
  // asked for. A flat hive has no bin map: there is nothing to check per bin.
  if (hive->Signature != kHiveContextSignature) return 3;
  if (!hive->Allocate) return 8;
  auto* stack = static_cast<Level*>(hive->Allocate(kWorkAreaBytes, "HvCk"));
  if (!stack) return 8;
  uint32_t result = Walk(hive, flags, stack);
  if (hive->Free) hive->Free(stack);
  return result;
}
