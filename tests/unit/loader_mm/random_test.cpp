// Page allocations and heap traffic interleaved at random, checked against a simple model:
// live page allocations and heap blocks never overlap, every block keeps its contents and its
// guards, and the page table's types add up to what was allocated.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <random>

#include "test_machine.h"

namespace mmtest {
namespace {

struct PageAllocation {
  uint64_t FirstPage;
  uint64_t Pages;
  MemoryType Type;
};

// Size is the byte count that was requested, before any rounding by the heap. Fill is drawn from 1
// to 255, so a filled block can't be mistaken for the zeroes a new block must hold.
struct Block {
  HeapKind Heap;
  uint8_t* Data;
  size_t Size;
  uint8_t Fill;
};

// An empty range counts as filled, so blocks of size 0 pass every content check.
bool Filled(const uint8_t* data, size_t size, uint8_t value) {
  for (size_t k = 0; k < size; ++k) {
    if (data[k] != value) return false;
  }
  return true;
}

// Free is left out on purpose of the model: CheckAll subtracts pages from Free and adds them to
// the allocation's type, which would cancel out for Free itself.
const MemoryType kTypes[] = {MemoryType::LoadedProgram, MemoryType::OsloaderStack,
                             MemoryType::SystemCode,    MemoryType::BootDriver,
                             MemoryType::RegistryData,  MemoryType::NlsData,
                             MemoryType::RamDiskImage,  MemoryType::MemoryData};

class RandomTest : public MachineTest, public ::testing::WithParamInterface<uint64_t> {
 protected:
  // The ASSERT macros only return from this function, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to end the test as well.
  void CheckAll() {
    // Page allocations: their table entries, and no two overlap.
    std::vector<PageAllocation> sorted = pages_;
    // With the copy ordered by first page, comparing each allocation with its right-hand neighbour
    // is enough to rule out any overlap.
    std::sort(sorted.begin(), sorted.end(),
              [](auto& a, auto& b) { return a.FirstPage < b.FirstPage; });
    for (size_t i = 0; i < sorted.size(); ++i) {
      const PageAllocation& a = sorted[i];
      if (i + 1 < sorted.size()) {
        ASSERT_LE(a.FirstPage + a.Pages, sorted[i + 1].FirstPage);
      }
      ASSERT_EQ(LengthOf(a.FirstPage), a.Pages);
      // The table starts at MemLowestPage, so an absolute page number has to be rebased before it
      // can index an entry.
      const PageTableEntry* e = MemPageTable(nullptr) + (a.FirstPage - MemLowestPage());
      for (uint64_t p = 0; p < a.Pages; ++p) {
        MemoryType type = e[p].Type;
        uint64_t length = e[p].AllocationLength;
        ASSERT_EQ(type, a.Type);
        // Only the first entry of an allocation carries its length: three pages must read 3, 0, 0.
        ASSERT_EQ(length, p == 0 ? a.Pages : 0);
      }
    }

    // Types add up: every allocated page moved from Free to its allocation's type.
    auto counts = CountTypes();
    auto expected = initialCounts_;
    for (const PageAllocation& a : pages_) {
      expected[uint32_t(MemoryType::Free)] -= a.Pages;
      expected[uint32_t(a.Type)] += a.Pages;
    }
    ASSERT_EQ(counts, expected);
    ASSERT_EQ(MemFreePages(), counts[uint32_t(MemoryType::Free)]);

    // Heap blocks: inside their heap, apart from each other, contents intact.
    std::vector<Block> blocks = blocks_;
    std::sort(blocks.begin(), blocks.end(), [](auto& a, auto& b) { return a.Data < b.Data; });
    for (size_t i = 0; i < blocks.size(); ++i) {
      const Block& b = blocks[i];
      HeapStatistics s{};
      ASSERT_TRUE(HeapGetStatistics(b.Heap, &s));
      // The model allows 16 bytes in front of the data and 8 behind it, and both must lie inside
      // the heap's own range.
      ASSERT_GE(reinterpret_cast<uintptr_t>(b.Data) - 16, s.BaseAddress);
      ASSERT_LE(reinterpret_cast<uintptr_t>(b.Data) + b.Size + 8, s.BaseAddress + s.TotalBytes);
      if (i + 1 < blocks.size()) {
        ASSERT_LE(b.Data + b.Size + 8, blocks[i + 1].Data - 16);
      }
      ASSERT_TRUE(Filled(b.Data, b.Size, b.Fill));
    }
    ASSERT_TRUE(HeapCheck(HeapKind::Default));
    ASSERT_TRUE(HeapCheck(HeapKind::Temporary));
    for (HeapKind kind : {HeapKind::Default, HeapKind::Temporary}) {
      HeapStatistics s{};
      ASSERT_TRUE(HeapGetStatistics(kind, &s));
      uint64_t live = 0, bytes = 0;
      for (const Block& b : blocks_) {
        if (b.Heap != kind) continue;
        ++live;
        // This is Size plus 24 bytes of overhead, rounded up to a multiple of 8: 0 gives 24, and 1
        // and 8 both give 32.
        bytes += (b.Size + 31) / 8 * 8;
      }
      ASSERT_EQ(s.Allocations - s.Frees, live);
      ASSERT_GE(s.CurrentBytes, bytes);  // a block may keep one unit that was not split off
      ASSERT_LE(s.CurrentBytes, bytes + 8 * live);
    }
  }

  // Contents are checked one last time before the block goes back to the heap it came from. The
  // index must be below blocks_.size().
  void FreeBlock(size_t index) {
    Block b = blocks_[index];
    ASSERT_TRUE(Filled(b.Data, b.Size, b.Fill));
    (b.Heap == HeapKind::Default ? HeapFree : TempFree)(b.Data);
    blocks_.erase(blocks_.begin() + ptrdiff_t(index));
  }

  // This list only grows, because the test frees heap blocks but no page allocations; the last
  // CheckAll still expects all of them.
  std::vector<PageAllocation> pages_;
  std::vector<Block> blocks_;
  std::array<uint64_t, kMemoryTypeCount> initialCounts_{};
};

TEST_P(RandomTest, InterleavedAllocationsStayConsistent) {
  ASSERT_TRUE(Boot(SmallMachine()));
  // Taken after Boot, so pages the manager claimed for itself are part of the baseline and not
  // counted as the test's allocations.
  initialCounts_ = CountTypes();
  std::mt19937_64 rng(GetParam());
  // n must not be zero; the free branch therefore checks that blocks_ has entries before it draws
  // an index.
  auto below = [&](uint64_t n) { return uint64_t(rng() % n); };
  const uint64_t arenaBase = kArenaPage << kPageShift;
  const uint64_t arenaBytes = kArenaPages << kPageShift;

  for (int step = 0; step < 6000; ++step) {
    uint64_t op = below(16);
    MemoryType type = kTypes[below(std::size(kTypes))];
    // About a quarter of the sizes range up to 64 pages, the others up to 3 pages. The added 1
    // keeps zero out.
    uint64_t size = 1 + below(below(4) == 0 ? 64 * kPageSize : 3 * kPageSize);
    // Of 16 equally likely values, 3 allocate pages, 7 allocate from a heap and 6 free a block, so
    // heap allocations are tried more often than frees.
    if (op < 3) {
      void* p = nullptr;
      uint64_t limit = 0;
      if (op == 0) {
        p = MemAlloc(size, type);
      } else if (op == 1) {
        // The limit can fall up to one page beyond the arena's end, and is usually not
        // page-aligned.
        limit = arenaBase + below(arenaBytes + kPageSize);
        p = MemAllocHighBelow(size, limit, type);
      } else {
        uint64_t address = arenaBase + below(arenaBytes);
        // Half of the addresses are aligned down; the others usually start inside a page, and the
        // result must then keep that offset.
        if (below(2)) address &= ~(kPageSize - 1);
        p = MemAllocAt(size, address, type);
        if (p) {
          ASSERT_EQ(reinterpret_cast<uintptr_t>(p), address);
        }
      }
      // A null result is accepted, since the range may be taken or memory used up; the model then
      // stays unchanged.
      if (p) {
        uint64_t address = reinterpret_cast<uintptr_t>(p);
        uint64_t first = address >> kPageShift;
        // Rounding up after adding the offset counts each page touched: 0x1000 bytes at 0x38000800
        // give first 0x38000 and end 0x38002, two pages.
        uint64_t end = (address + size + kPageSize - 1) >> kPageShift;
        if (op == 1) {
          ASSERT_LE(end << kPageShift, limit);
        }
        pages_.push_back({first, end - first, type});
        ASSERT_GE(MemPagesSpanned(), end);
      }
    } else if (op < 10) {
      HeapKind heap = below(2) ? HeapKind::Default : HeapKind::Temporary;
      size_t bytes = below(8) == 0 ? size_t(below(kHeapMaxRequest + 1)) : size_t(below(600));
      void* p = (heap == HeapKind::Default ? HeapAlloc : TempAlloc)(bytes, "Rand");
      if (p) {
        uint8_t* data = static_cast<uint8_t*>(p);
        // New memory must read as zero even where an earlier block left its nonzero fill.
        ASSERT_TRUE(Filled(data, bytes, 0));
        uint8_t fill = uint8_t(1 + below(255));
        memset(data, fill, bytes);
        blocks_.push_back({heap, data, bytes, fill});
      }
    } else if (!blocks_.empty()) {
      ASSERT_NO_FATAL_FAILURE(FreeBlock(below(blocks_.size())));
    }
    if (step % 500 == 0) {
      ASSERT_NO_FATAL_FAILURE(CheckAll());
    }
  }
  ASSERT_NO_FATAL_FAILURE(CheckAll());

  // Everything given back in random order.
  while (!blocks_.empty()) ASSERT_NO_FATAL_FAILURE(FreeBlock(below(blocks_.size())));
  ASSERT_NO_FATAL_FAILURE(CheckAll());
  for (HeapKind kind : {HeapKind::Default, HeapKind::Temporary}) {
    HeapStatistics s{};
    ASSERT_TRUE(HeapGetStatistics(kind, &s));
    EXPECT_EQ(s.CurrentBytes, 0u);
  }
}

// Each seed runs as a test of its own with a fresh Boot, and repeats the same sequence of draws
// when rerun.
INSTANTIATE_TEST_SUITE_P(Seeds, RandomTest, ::testing::Values(1u, 2u, 3u, 20260401u));

}  // namespace
}  // namespace mmtest
