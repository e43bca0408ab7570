// The loader's two small-block heaps, each one page allocation of the memory manager.
//
// A heap's body is a chain of blocks measured in 8-byte units. Every block starts with an
// 8-byte header (its size, the size of the block before it, a four-letter tag); the chain ends
// with a zero-size marker tagged "#End". An allocated block is laid out as
//
//   header (8) | guard (8 x 0xCC) | data (requested size, zeroed) | guard (8 x 0xCC) | slack
//
// so a request of n bytes takes (n + 31) / 8 units. The slack (0 to 15 bytes: the rounding,
// plus the one unit that is not split off) is filled with 0xCC too, and when there is any its
// last byte holds its length, which gives back the requested size and with it the position of
// the trailing guard.
//
// A free block has the tag 0 (callers' tags are never empty) and keeps the links of the free
// list, unit offsets within the heap, where an allocated block has its leading guard. The free
// list is searched first fit.
#include "lib/mm/heap.h"

#include "crt.h"

namespace {

constexpr uint32_t kUnit = 8;
constexpr uint32_t kOverhead = 24;          // header and the two guards
constexpr uint32_t kMaxBlockUnits = 65534;  // sizes stay below 65,535 units
constexpr uint32_t kMinFreeUnits = 2;       // header and free list links
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint8_t kGuardByte = 0xCC;

struct BlockHeader {
  uint16_t Size;          // in units, header included; 0 for the end marker
  uint16_t PreviousSize;  // size of the block before; 0 for the first block
  char Tag[4];            // the owner's tag; all zero while the block is free
};
static_assert(sizeof(BlockHeader) == 8);

// Where an allocated block keeps its leading guard, a free block keeps its list links.
struct FreeLinks {
  uint32_t Next;
  uint32_t Previous;
};
static_assert(sizeof(BlockHeader) + sizeof(FreeLinks) == kMinFreeUnits * kUnit);

struct Heap {
  uint8_t* Base;
  uint32_t EndUnit;   // unit offset of the "#End" marker
  uint32_t FreeHead;  // unit offset of the first free block, kNone when none
  bool Released;
  HeapStatistics Stats;
};

constinit Heap Heaps[2] = {};

Heap& HeapOf(HeapKind kind) { return Heaps[kind == HeapKind::Temporary ? 1 : 0]; }

BlockHeader* BlockAt(const Heap& heap, uint32_t unit) {
  return reinterpret_cast<BlockHeader*>(heap.Base + uint64_t(unit) * kUnit);
}

FreeLinks* LinksOf(BlockHeader* block) { return reinterpret_cast<FreeLinks*>(block + 1); }

uint8_t* BytesOf(BlockHeader* block) { return reinterpret_cast<uint8_t*>(block); }

uint32_t UnitOf(const Heap& heap, const BlockHeader* block) {
  return uint32_t((reinterpret_cast<const uint8_t*>(block) - heap.Base) / kUnit);
}

bool IsFreeBlock(const BlockHeader* block) {
  return block->Tag[0] == 0 && block->Tag[1] == 0 && block->Tag[2] == 0 && block->Tag[3] == 0;
}

void SetTag(BlockHeader* block, const char* tag) {
  if (!tag || !tag[0]) tag = "None";
  size_t i = 0;
  for (; i < 4 && tag[i]; ++i) block->Tag[i] = tag[i];
  for (; i < 4; ++i) block->Tag[i] = 0;
}

void Unlink(Heap& heap, BlockHeader* block) {
  FreeLinks* links = LinksOf(block);
  if (links->Previous != kNone)
    LinksOf(BlockAt(heap, links->Previous))->Next = links->Next;
  else
    heap.FreeHead = links->Next;
  if (links->Next != kNone) LinksOf(BlockAt(heap, links->Next))->Previous = links->Previous;
}

void PushFront(Heap& heap, BlockHeader* block) {
  uint32_t unit = UnitOf(heap, block);
  FreeLinks* links = LinksOf(block);
  links->Previous = kNone;
  links->Next = heap.FreeHead;
  if (heap.FreeHead != kNone) LinksOf(BlockAt(heap, heap.FreeHead))->Previous = unit;
  heap.FreeHead = unit;
}

// The free block `replacement` takes the list place of the free block `block`.
void ReplaceInList(Heap& heap, BlockHeader* block, BlockHeader* replacement) {
  uint32_t unit = UnitOf(heap, replacement);
  FreeLinks links = *LinksOf(block);
  *LinksOf(replacement) = links;
  if (links.Previous != kNone)
    LinksOf(BlockAt(heap, links.Previous))->Next = unit;
  else
    heap.FreeHead = unit;
  if (links.Next != kNone) LinksOf(BlockAt(heap, links.Next))->Previous = unit;
}

// Slack bytes of an allocated block, or kNone when its last byte is not a valid length.
uint32_t SlackOf(BlockHeader* block) {
  uint32_t bytes = uint32_t(block->Size) * kUnit;
  uint8_t last = BytesOf(block)[bytes - 1];
  uint32_t slack = last == kGuardByte ? 0 : last;
  return slack < 2 * kUnit && slack + kOverhead <= bytes ? slack : kNone;
}

bool AllBytes(const uint8_t* bytes, size_t count, uint8_t value) {
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] != value) return false;
  }
  return true;
}

bool GuardsIntact(BlockHeader* block) {
  uint32_t slack = SlackOf(block);
  if (slack == kNone) return false;
  uint8_t* bytes = BytesOf(block);
  uint32_t requested = uint32_t(block->Size) * kUnit - kOverhead - slack;
  uint32_t trailer = kUnit + slack - (slack ? 1 : 0);  // the slack's last byte holds its length
  return AllBytes(bytes + sizeof(BlockHeader), kUnit, kGuardByte) &&
         AllBytes(bytes + 2 * kUnit + requested, trailer, kGuardByte);
}

void* Allocate(Heap& heap, size_t size, const char* tag) {
  if (!heap.Base || heap.Released || size > kHeapMaxRequest) return nullptr;
  uint32_t units = uint32_t((size + 31) / kUnit);
  BlockHeader* block = nullptr;
  for (uint32_t unit = heap.FreeHead; unit != kNone; unit = LinksOf(BlockAt(heap, unit))->Next) {
    if (BlockAt(heap, unit)->Size >= units) {
      block = BlockAt(heap, unit);
      break;
    }
  }
  if (!block) return nullptr;

  uint32_t unit = UnitOf(heap, block);
  if (block->Size - units >= kMinFreeUnits) {
    BlockHeader* rest = BlockAt(heap, unit + units);
    rest->Size = uint16_t(block->Size - units);
    rest->PreviousSize = uint16_t(units);
    for (char& c : rest->Tag) c = 0;
    ReplaceInList(heap, block, rest);
    BlockAt(heap, unit + block->Size)->PreviousSize = rest->Size;
    block->Size = uint16_t(units);
  } else {
    Unlink(heap, block);
  }
  SetTag(block, tag);

  uint32_t bytes = uint32_t(block->Size) * kUnit;
  uint32_t slack = bytes - kOverhead - uint32_t(size);
  uint8_t* raw = BytesOf(block);
  memset(raw + sizeof(BlockHeader), kGuardByte, kUnit);
  memset(raw + 2 * kUnit, 0, size);
  memset(raw + 2 * kUnit + size, kGuardByte, kUnit + slack);
  if (slack) raw[bytes - 1] = uint8_t(slack);

  HeapStatistics& s = heap.Stats;
  s.CurrentBytes += bytes;
  if (s.CurrentBytes > s.PeakBytes) s.PeakBytes = s.CurrentBytes;
  if (bytes > s.LargestBlock) s.LargestBlock = bytes;
  ++s.Allocations;
  return raw + 2 * kUnit;
}

void Release(Heap& heap, void* pointer) {
  if (!pointer || !heap.Base || heap.Released) return;
  uint8_t* data = static_cast<uint8_t*>(pointer);
  uint8_t* first = heap.Base + 2 * kUnit;
  uint8_t* end = heap.Base + uint64_t(heap.EndUnit) * kUnit;
  if (data < first || data >= end || (data - heap.Base) % kUnit != 0) return;
  uint32_t unit = uint32_t((data - heap.Base) / kUnit) - 2;
  BlockHeader* block = BlockAt(heap, unit);
  if (IsFreeBlock(block) || block->Size * kUnit < kOverhead || unit + block->Size > heap.EndUnit ||
      block->PreviousSize > unit || !GuardsIntact(block))
    return;
  BlockHeader* next = BlockAt(heap, unit + block->Size);
  if (next->PreviousSize != block->Size) return;

  heap.Stats.CurrentBytes -= uint64_t(block->Size) * kUnit;
  ++heap.Stats.Frees;
  for (char& c : block->Tag) c = 0;

  // Merge with the free neighbours while the merged block stays below 65,535 units.
  if (next->Size != 0 && IsFreeBlock(next) && block->Size + next->Size <= kMaxBlockUnits) {
    Unlink(heap, next);
    block->Size = uint16_t(block->Size + next->Size);
  }
  bool merged = false;
  if (block->PreviousSize != 0) {
    BlockHeader* previous = BlockAt(heap, unit - block->PreviousSize);
    if (IsFreeBlock(previous) && previous->Size + block->Size <= kMaxBlockUnits) {
      previous->Size = uint16_t(previous->Size + block->Size);
      block = previous;
      unit = UnitOf(heap, block);
      merged = true;
    }
  }
  if (!merged) PushFront(heap, block);
  BlockAt(heap, unit + block->Size)->PreviousSize = block->Size;
}

// Gives back the whole pages of [start, end) (heap byte offsets) as Free.
void ReleasePages(const Heap& heap, uint64_t start, uint64_t end) {
  uint64_t address = reinterpret_cast<uintptr_t>(heap.Base);
  uint64_t firstPage = (address + start + kPageSize - 1) >> kPageShift;
  uint64_t endPage = (address + end) >> kPageShift;
  if (endPage > firstPage) MemSetType(firstPage, endPage - firstPage, MemoryType::Free);
}

}  // namespace

void HeapReset() {
  Heaps[0] = Heap{};
  Heaps[1] = Heap{};
}

void HeapCreate(HeapKind kind, void* base, uint64_t bytes) {
  Heap& heap = HeapOf(kind);
  heap = Heap{};
  heap.Base = static_cast<uint8_t*>(base);
  heap.FreeHead = kNone;
  heap.Stats.BaseAddress = reinterpret_cast<uintptr_t>(base);
  heap.Stats.TotalBytes = bytes;

  uint32_t units = uint32_t(bytes / kUnit);
  if (units == 0) return;
  uint32_t unit = 0;
  uint32_t previousSize = 0;
  uint32_t tail = kNone;
  while (units - 1 - unit >= kMinFreeUnits) {
    uint32_t left = units - 1 - unit;
    uint32_t size = left > kMaxBlockUnits ? kMaxBlockUnits : left;
    if (left - size == 1) --size;  // a single unit could not hold a free block
    BlockHeader* block = BlockAt(heap, unit);
    block->Size = uint16_t(size);
    block->PreviousSize = uint16_t(previousSize);
    for (char& c : block->Tag) c = 0;
    LinksOf(block)->Next = kNone;
    LinksOf(block)->Previous = tail;
    if (tail != kNone)
      LinksOf(BlockAt(heap, tail))->Next = unit;
    else
      heap.FreeHead = unit;
    tail = unit;
    previousSize = size;
    unit += size;
  }
  BlockHeader* marker = BlockAt(heap, unit);
  marker->Size = 0;
  marker->PreviousSize = uint16_t(previousSize);
  memcpy(marker->Tag, "#End", 4);
  heap.EndUnit = unit;
}

void* HeapAlloc(size_t size, const char* tag) {
  return Allocate(HeapOf(HeapKind::Default), size, tag);
}
void HeapFree(void* pointer) { Release(HeapOf(HeapKind::Default), pointer); }
void* TempAlloc(size_t size, const char* tag) {
  return Allocate(HeapOf(HeapKind::Temporary), size, tag);
}
void TempFree(void* pointer) { Release(HeapOf(HeapKind::Temporary), pointer); }

void HeapRelease() {
  Heap& heap = HeapOf(HeapKind::Default);
  if (heap.Base && !heap.Released) {
    // Runs of neighbouring free blocks: the 65,535-unit limit may have kept them apart.
    uint64_t runStart = 0;
    bool inRun = false;
    for (uint32_t unit = 0;;) {
      BlockHeader* block = BlockAt(heap, unit);
      bool free = block->Size != 0 && IsFreeBlock(block);
      if (free && !inRun) {
        runStart = uint64_t(unit) * kUnit;
        inRun = true;
      } else if (!free && inRun) {
        ReleasePages(heap, runStart, uint64_t(unit) * kUnit);
        inRun = false;
      }
      if (block->Size == 0) break;
      unit += block->Size;
    }
    heap.Released = true;
  }
  Heap& temporary = HeapOf(HeapKind::Temporary);
  if (temporary.Base && !temporary.Released) {
    MemSetType(reinterpret_cast<uintptr_t>(temporary.Base) >> kPageShift,
               temporary.Stats.TotalBytes >> kPageShift, MemoryType::FirmwareTemporary);
    temporary.Released = true;
  }
}

bool HeapGetStatistics(HeapKind kind, HeapStatistics* out) {
  const Heap& heap = HeapOf(kind);
  if (!heap.Base) return false;
  if (out) *out = heap.Stats;
  return true;
}

bool HeapCheck(HeapKind kind) {
  const Heap& heap = HeapOf(kind);
  if (!heap.Base) return false;
  uint32_t unit = 0;
  uint32_t previousSize = 0;
  uint64_t freeBlocks = 0;
  for (;;) {
    BlockHeader* block = BlockAt(heap, unit);
    if (block->PreviousSize != previousSize) return false;
    if (block->Size == 0) {
      if (unit != heap.EndUnit || memcmp(block->Tag, "#End", 4) != 0) return false;
      break;
    }
    if (unit + block->Size > heap.EndUnit) return false;
    if (IsFreeBlock(block)) {
      if (block->Size < kMinFreeUnits) return false;
      ++freeBlocks;
    } else if (block->Size * kUnit < kOverhead || !GuardsIntact(block)) {
      return false;
    }
    previousSize = block->Size;
    unit += block->Size;
  }
  // Every free block is on the free list exactly once (the list is bounded by the walk).
  uint64_t listed = 0;
  uint32_t previous = kNone;
  for (uint32_t at = heap.FreeHead; at != kNone; at = LinksOf(BlockAt(heap, at))->Next) {
    if (at >= heap.EndUnit || ++listed > freeBlocks) return false;
    BlockHeader* block = BlockAt(heap, at);
    if (!IsFreeBlock(block) || LinksOf(block)->Previous != previous) return false;
    previous = at;
  }
  return listed == freeBlocks;
}
