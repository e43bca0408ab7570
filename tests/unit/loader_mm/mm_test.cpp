// The page table manager: building the table, the three allocators, retyping.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "test_machine.h"

namespace mmtest {
namespace {

constexpr const char* kOutOfMemory = "Razada yetersiz.\nMemory allocation failed: out of memory.";
constexpr MemoryType kTemp = MemoryType::FirmwareTemporary;

class MemInitTest : public MachineTest {};

TEST_F(MemInitTest, TableTakesEveryDescriptorsTypeAndMarksItself) {
  std::vector<Range> machine = {
      {MemoryType::FirmwarePermanent, 0, 1},
      {MemoryType::LoadedProgram, 1, 0x10},
      // pages 0x11..0x20 are described by nothing
      {MemoryType::SpecialMemory, 0x20, 0x10},
      {MemoryType::Bad, 0x30, 2},
      {MemoryType::Free, kArenaPage, kArenaPages},
  };
  ASSERT_TRUE(Boot(machine));

  EXPECT_EQ(MemLowestPage(), 0u);
  EXPECT_EQ(MemHighestPage(), kArenaEndPage);
  EXPECT_EQ(MemTablePages(), kArenaEndPage);
  uint32_t count = 0;
  EXPECT_EQ(MemInitialDescriptors(&count), descriptors_.data());
  EXPECT_EQ(count, machine.size());

  // 0x40000 entries of 12 bytes end at page 0x3FFFF (the line just below 1 GiB).
  uint64_t entries = 0;
  const PageTableEntry* table = MemPageTable(&entries);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(table), 0x3FFFF000u - kArenaEndPage * 12);
  uint64_t tableFirst = PageOf(table);
  EXPECT_EQ(tableFirst, 0x3FFFFu - 768);

  struct Expect {
    uint64_t Page;
    MemoryType Type;
    uint64_t Length;
  };
  const Expect expected[] = {
      {0, MemoryType::FirmwarePermanent, 1},
      {1, MemoryType::LoadedProgram, 1},
      {0x10, MemoryType::LoadedProgram, 1},
      {0x11, MemoryType::FirmwarePermanent, 1},  // undescribed
      {0x1F, MemoryType::FirmwarePermanent, 1},
      {0x20, MemoryType::SpecialMemory, 1},
      {0x31, MemoryType::Bad, 1},
      {kArenaPage, MemoryType::OsloaderHeap, kDefaultHeapPages},
      {kArenaPage + 1, MemoryType::OsloaderHeap, 0},
      {kArenaPage + kDefaultHeapPages, kTemp, kTemporaryHeapPages},
      {kArenaPage + kDefaultHeapPages + kTemporaryHeapPages, MemoryType::Free, 0},
      {tableFirst - 1, MemoryType::Free, 0},
      {tableFirst, kTemp, 1},
      {0x3FFFE, kTemp, 1},
      {0x3FFFF, MemoryType::Free, 0},
  };
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.Page);
    EXPECT_EQ(TypeOf(e.Page), e.Type);
    EXPECT_EQ(LengthOf(e.Page), e.Length);
  }

  auto counts = CountTypes();
  uint64_t free = kArenaPages - kDefaultHeapPages - kTemporaryHeapPages - 768;
  EXPECT_EQ(counts[uint32_t(MemoryType::Free)], free);
  EXPECT_EQ(MemFreePages(), free);
  EXPECT_EQ(MemPagesSpanned(), kArenaPage + kDefaultHeapPages + kTemporaryHeapPages);
  EXPECT_TRUE(CriticalMessages().empty());
  EXPECT_TRUE(ConsoleTexts().empty());
}

struct PlacementCase {
  const char* Name;
  std::vector<Range> Machine;
  uint64_t TableEndPage;  // 0: MemInit fails
};

class TablePlacementTest : public MachineTest,
                           public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(TablePlacementTest, TableEndsAtTheTopOfTheRightRange) {
  const PlacementCase& c = GetParam();
  bool ok = Boot(c.Machine);
  if (c.TableEndPage == 0) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(ConsoleTexts(), std::vector<std::string>{"Error initializing memory manager!\n"});
    EXPECT_EQ(MemPageTable(nullptr), nullptr);
    EXPECT_EQ(HeapAlloc(16, "Test"), nullptr);
    return;
  }
  ASSERT_TRUE(ok);
  uint64_t entries = 0;
  const PageTableEntry* table = MemPageTable(&entries);
  uint64_t bytes = entries * sizeof(PageTableEntry);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(table) + bytes, c.TableEndPage << kPageShift);
  // Every page the table occupies was free and is now marked as the table's.
  for (uint64_t page = PageOf(table); page < c.TableEndPage; ++page) {
    ASSERT_EQ(TypeOf(page), kTemp) << std::hex << page;
  }
}

std::vector<Range> WithFree(std::vector<Range> ranges) {
  std::vector<Range> machine = {{MemoryType::FirmwarePermanent, 0, 1}, {kTemp, 1, kArenaPage - 1}};
  machine.insert(machine.end(), ranges.begin(), ranges.end());
  return machine;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TablePlacementTest,
    ::testing::Values(
        // The highest range below 1 GiB is too small: the next lower one takes the table.
        PlacementCase{"HighestTooSmall",
                      WithFree({{MemoryType::Free, kArenaPage, 0x4000},
                                {kTemp, 0x3C000, 0x100},
                                {MemoryType::Free, 0x3C100, 0x100}}),
                      0x3C000},
        // 0x40001 entries need 768 pages and 12 bytes: a range of exactly 768 pages would
        // leave the table's first bytes below it.
        PlacementCase{"OnePageShortAfterRounding",
                      WithFree({{MemoryType::Free, kArenaPage, 0x4000},
                                {kTemp, 0x3C000, 0x2000},
                                {MemoryType::Free, 0x3E000, 768},
                                {kTemp, 0x3E300, 0x1D00},
                                {MemoryType::Free, 0x40000, 1}}),
                      0x3C000},
        // A range that crosses the 1 GiB line: the table ends at page 0x3FFFF.
        PlacementCase{"CrossesOneGiB", WithFree({{MemoryType::Free, kArenaPage, 0x18000}}),
                      0x3FFFF},
        PlacementCase{
            "OnlyAboveOneGiB",
            WithFree({{kTemp, kArenaPage, kArenaPages}, {MemoryType::Free, 0x40000, 0x10000}}), 0},
        PlacementCase{"NoFreeMemory", WithFree({{kTemp, kArenaPage, kArenaPages}}), 0},
        PlacementCase{"NoDescriptors", {}, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

// Free memory up to 12 GiB: the table stops at 8 GiB; what lies above is never allocated but
// stays in the initial descriptors for the kernel.
TEST_F(MemInitTest, TwelveGiBMachineTableStopsAtEightGiB) {
  std::vector<Range> machine = SmallMachine();
  machine.push_back({MemoryType::Free, 0x100000, 0x200000});
  ASSERT_TRUE(Boot(machine));
  EXPECT_EQ(MemHighestPage(), 0x300000u);
  EXPECT_EQ(MemTablePages(), 0x200000u);
  uint32_t count = 0;
  const MemoryDescriptor* initial = MemInitialDescriptors(&count);
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(initial[3].BasePage + initial[3].PageCount, 0x300000u);

  // The table (24 MiB) sits in the arena below page 0x3FFFF.
  const PageTableEntry* table = MemPageTable(nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(table), 0x3FFFF000u - 0x200000u * 12);
  EXPECT_EQ(MemFreePages(),
            kArenaPages - kDefaultHeapPages - kTemporaryHeapPages - 0x1800 + 0x100000);

  // Take everything: every allocation ends at or below 8 GiB.
  uint64_t highestEnd = 0;
  for (uint64_t chunk = 0x40000000; chunk >= kPageSize; chunk /= 2) {
    while (void* p = MemAlloc(chunk, MemoryType::LoadedProgram)) {
      highestEnd = std::max<uint64_t>(highestEnd, reinterpret_cast<uintptr_t>(p) + chunk);
    }
  }
  EXPECT_EQ(highestEnd, 0x200000000u);
  EXPECT_EQ(MemFreePages(), 0u);
  EXPECT_EQ(MemPagesSpanned(), 0x200000u);
  ClearUi();
  EXPECT_EQ(MemAllocHighBelow(kPageSize, 0x300000000u, MemoryType::LoadedProgram), nullptr);
  EXPECT_EQ(CriticalMessages(), std::vector<std::string>{kOutOfMemory});
}

TEST_F(MemInitTest, HighBelowOnTwelveGiBMachineStaysUnderEightGiB) {
  std::vector<Range> machine = SmallMachine();
  machine.push_back({MemoryType::Free, 0x100000, 0x200000});
  ASSERT_TRUE(Boot(machine));
  void* p = MemAllocHighBelow(2 * kPageSize, 0x300000000u, MemoryType::RamDiskImage);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p), 0x200000000u - 2 * kPageSize);
}

// Page counts are computed over the full 64-bit size.
TEST_F(MemInitTest, RequestJustUnderFourGiBReservesAllItsPages) {
  std::vector<Range> machine = SmallMachine();
  machine.push_back({MemoryType::Free, 0x100000, 0x200000});
  ASSERT_TRUE(Boot(machine));
  uint64_t freeBefore = MemFreePages();
  void* p = MemAlloc(0xFFFFFFFFu, MemoryType::RamDiskImage);
  ASSERT_EQ(reinterpret_cast<uintptr_t>(p), 0x100000000u);
  EXPECT_EQ(LengthOf(0x100000), 0x100000u);
  EXPECT_EQ(TypeOf(0x1FFFFF), MemoryType::RamDiskImage);
  EXPECT_EQ(LengthOf(0x1FFFFF), 0u);
  EXPECT_EQ(MemFreePages(), freeBefore - 0x100000);
  EXPECT_EQ(MemPagesSpanned(), 0x200000u);

  // Sizes near 2^64 do not wrap around to a small page count.
  const uint64_t huge[] = {~0ull, ~0ull - 4095, 1ull << 63};
  for (uint64_t size : huge) {
    ClearUi();
    EXPECT_EQ(MemAlloc(size, MemoryType::LoadedProgram), nullptr);
    EXPECT_EQ(MemAllocHighBelow(size, ~0ull, MemoryType::LoadedProgram), nullptr);
    EXPECT_EQ(MemAllocAt(size, 0x3A000000, MemoryType::LoadedProgram), nullptr);
    EXPECT_EQ(CriticalMessages().size(), 3u);
  }
  EXPECT_EQ(MemFreePages(), freeBefore - 0x100000);
}

// A free layout with holes above the heaps:
//   0x38000..0x3A100 heaps | T | F 0x3A101 | T | F 0x3A103..0x3A105 | T | F 0x3A107..0x3A108 |
//   T .. 0x3B000 | F 0x3B000..0x3FCFF | table 0x3FCFF..0x3FFFF | F 0x3FFFF
class HolesTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_TRUE(Boot({{MemoryType::FirmwarePermanent, 0, 1},
                      {kTemp, 1, kArenaPage - 1},
                      {MemoryType::Free, kArenaPage, 0x2100},
                      {kTemp, 0x3A100, 1},
                      {MemoryType::Free, 0x3A101, 1},
                      {kTemp, 0x3A102, 1},
                      {MemoryType::Free, 0x3A103, 3},
                      {kTemp, 0x3A106, 1},
                      {MemoryType::Free, 0x3A107, 2},
                      {kTemp, 0x3A109, 0x3B000 - 0x3A109},
                      {MemoryType::Free, 0x3B000, 0x5000}}));
    ClearUi();
  }
};

struct AllocCase {
  uint64_t Size;
  uint64_t Limit;  // MemAllocHighBelow only
  uint64_t Page;   // 0: null
};

TEST_F(HolesTest, MemAllocTakesTheLowestRunThatFits) {
  const AllocCase cases[] = {
      {1, 0, 0x3A101},
      {kPageSize, 0, 0x3A101},
      {kPageSize + 1, 0, 0x3A103},
      {3 * kPageSize, 0, 0x3A103},
      {3 * kPageSize + 1, 0, 0x3B000},
  };
  for (const AllocCase& c : cases) {
    SCOPED_TRACE(c.Size);
    ASSERT_NO_FATAL_FAILURE(SetUp());
    uint64_t freeBefore = MemFreePages();
    void* p = MemAlloc(c.Size, MemoryType::BootDriver);
    EXPECT_EQ(PageOf(p), c.Page);
    uint64_t pages = (c.Size + kPageSize - 1) / kPageSize;
    EXPECT_EQ(TypeOf(c.Page), MemoryType::BootDriver);
    EXPECT_EQ(LengthOf(c.Page), pages);
    EXPECT_EQ(TypeOf(c.Page + pages - 1), MemoryType::BootDriver);
    EXPECT_EQ(MemFreePages(), freeBefore - pages);
    EXPECT_EQ(MemPagesSpanned(), c.Page + pages);
    EXPECT_TRUE(CriticalMessages().empty());
  }
}

TEST_F(HolesTest, TwoOneByteAllocationsGetDifferentPages) {
  void* a = MemAlloc(1, MemoryType::LoadedProgram);
  void* b = MemAlloc(1, MemoryType::LoadedProgram);
  EXPECT_EQ(PageOf(a), 0x3A101u);
  EXPECT_EQ(PageOf(b), 0x3A103u);
}

TEST_F(HolesTest, MemAllocHighBelowTakesTheHighestRunUnderTheLimit) {
  const uint64_t tableTop = MemTablePages() * kPageSize;
  const AllocCase cases[] = {
      {1, 0x3A109000, 0x3A108},
      {2 * kPageSize, 0x3A109000, 0x3A107},
      {3 * kPageSize, 0x3A109000, 0x3A103},
      {kPageSize, 0x3A108FFF, 0x3A107},  // the run must end at or below the limit
      {kPageSize, tableTop, 0x3FFFF},    // the highest free run of the table
      {2 * kPageSize, tableTop, 0x3FCFD},
      {kPageSize, 0x300000000, 0x3FFFF},  // limit beyond the table
      {4 * kPageSize, 0x3A109000, 0},     // the heaps took everything lower
      {kPageSize, 0, 0},
  };
  for (const AllocCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Size << " below " << std::hex << c.Limit);
    ASSERT_NO_FATAL_FAILURE(SetUp());
    void* p = MemAllocHighBelow(c.Size, c.Limit, MemoryType::RegistryData);
    if (c.Page == 0) {
      EXPECT_EQ(p, nullptr);
      EXPECT_EQ(CriticalMessages(), std::vector<std::string>{kOutOfMemory});
      continue;
    }
    EXPECT_EQ(PageOf(p), c.Page);
    uint64_t pages = (c.Size + kPageSize - 1) / kPageSize;
    EXPECT_LE((c.Page + pages) * kPageSize, c.Limit);
    EXPECT_EQ(LengthOf(c.Page), pages);
    EXPECT_EQ(TypeOf(c.Page), MemoryType::RegistryData);
    // The spanned end covers the whole last page, also for a 1-byte request.
    EXPECT_EQ(MemPagesSpanned(), std::max<uint64_t>(c.Page + pages, 0x3A100));
    EXPECT_TRUE(CriticalMessages().empty());
  }
}

// The placement of both searches against a plain walk of the table, on layouts of random holes
// (runs of one to a few pages between used pages, so that a run's ends sit at every distance
// from a hole), for sizes from one page to more than any run.
TEST_F(HolesTest, SearchesFindTheRunsAPlainWalkFinds) {
  auto lowest = [](uint64_t pages) -> uint64_t {
    uint64_t count = 0;
    const PageTableEntry* table = MemPageTable(&count);
    for (uint64_t i = 1, run = 0; i < count; ++i) {
      run = table[i].Type == MemoryType::Free ? run + 1 : 0;
      if (run == pages) return MemLowestPage() + i - pages + 1;
    }
    return 0;
  };
  auto highest = [](uint64_t pages, uint64_t limitPage) -> uint64_t {
    uint64_t count = 0;
    const PageTableEntry* table = MemPageTable(&count);
    uint64_t top = std::min(limitPage - MemLowestPage(), count);
    for (uint64_t i = top, run = 0; i-- > 1;) {
      run = table[i].Type == MemoryType::Free ? run + 1 : 0;
      if (run == pages) return MemLowestPage() + i;
    }
    return 0;
  };
  std::mt19937 random(20261225);
  for (int layout = 0; layout < 40; ++layout) {
    ASSERT_NO_FATAL_FAILURE(SetUp());
    // Holes punched into the large free range 0x3B000..0x3FBFF.
    for (uint64_t page = 0x3B000; page < 0x3FC00;) {
      page += 1 + random() % (layout % 2 ? 9 : 300);
      if (page < 0x3FC00)
        MemSetType(page, std::min<uint64_t>(1 + random() % 3, 0x3FC00 - page), kTemp);
    }
    for (int request = 0; request < 12; ++request) {
      uint64_t pages = 1 + random() % (request % 3 == 0 ? 400 : 12);
      uint64_t limitPage = 0x3A000 + random() % 0x6000;
      SCOPED_TRACE(testing::Message() << "layout " << layout << ", " << pages << " pages below "
                                      << std::hex << limitPage);
      uint64_t low = lowest(pages), high = highest(pages, limitPage);
      ClearUi();
      EXPECT_EQ(PageOf(MemAlloc(pages * kPageSize, MemoryType::LoadedProgram)), low);
      if (low) MemSetType(low, pages, MemoryType::Free);  // leave the layout as it was
      EXPECT_EQ(PageOf(MemAllocHighBelow(pages * kPageSize, limitPage * kPageSize,
                                         MemoryType::LoadedProgram)),
                high);
      if (high) MemSetType(high, pages, MemoryType::Free);
    }
  }
}

TEST_F(HolesTest, MemAllocAtNeedsEveryTouchedPageFree) {
  struct AtCase {
    uint64_t Address;
    uint64_t Size;
    uint64_t Pages;  // 0: null
  } cases[] = {
      {0x3A101000, 1, 1},
      {0x3A103000, 3 * kPageSize, 3},
      {0x3A107800, kPageSize, 2},           // unaligned: touches 0x3A107 and 0x3A108
      {0x3A100000, 1, 0},                   // taken
      {0x3A103000, 4 * kPageSize, 0},       // runs into a taken page
      {0x3A108800, kPageSize, 0},           // unaligned, second page taken
      {0x3A108800, 0x800, 1},               // unaligned, stays inside its page
      {0, 1, 0},                            // page 0
      {MemTablePages() * kPageSize, 1, 0},  // beyond the table
      {0x3FFFF000, 2 * kPageSize, 0},       // crosses the end of the table
      {~0ull & ~0xFFFull, kPageSize, 0},
  };
  for (const AtCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.Address << " + " << c.Size);
    ASSERT_NO_FATAL_FAILURE(SetUp());
    uint64_t freeBefore = MemFreePages();
    void* p = MemAllocAt(c.Size, c.Address, MemoryType::NlsData);
    EXPECT_TRUE(CriticalMessages().empty());
    if (c.Pages == 0) {
      EXPECT_EQ(p, nullptr);
      EXPECT_EQ(MemFreePages(), freeBefore);
      continue;
    }
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p), c.Address);
    uint64_t page = c.Address >> kPageShift;
    EXPECT_EQ(LengthOf(page), c.Pages);
    EXPECT_EQ(TypeOf(page + c.Pages - 1), MemoryType::NlsData);
    EXPECT_EQ(MemFreePages(), freeBefore - c.Pages);
    EXPECT_EQ(MemPagesSpanned(), std::max<uint64_t>(page + c.Pages, 0x3A100));
  }
}

TEST_F(HolesTest, MemAllocAtOnAnAllocatedPageShowsNothing) {
  void* first = MemAlloc(1, MemoryType::LoadedProgram);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(MemAllocAt(1, reinterpret_cast<uintptr_t>(first), MemoryType::LoadedProgram), nullptr);
  EXPECT_TRUE(CriticalMessages().empty());
  // More pages than are free at all: the out-of-memory message.
  EXPECT_EQ(MemAllocAt((MemFreePages() + 1) * kPageSize, 0x3B000000, MemoryType::LoadedProgram),
            nullptr);
  EXPECT_EQ(CriticalMessages(), std::vector<std::string>{kOutOfMemory});
}

TEST_F(HolesTest, ZeroByteRequestsNameTheirOperation) {
  struct ZeroCase {
    void* (*Call)();
    const char* Text;
  } cases[] = {
      {[] { return MemAlloc(0, MemoryType::LoadedProgram); },
       "Memory allocation failed: MmAllocateMemory() called for 0 bytes."},
      {[] { return MemAllocHighBelow(0, 0x40000000, MemoryType::LoadedProgram); },
       "Memory allocation failed: MmAllocateHighestMemoryBelowAddress() called for 0 bytes."},
      {[] { return MemAllocAt(0, 0x3A101000, MemoryType::LoadedProgram); },
       "Memory allocation failed: MmAllocateMemoryAtAddress() called for 0 bytes."},
  };
  uint64_t freeBefore = MemFreePages();
  for (const ZeroCase& c : cases) {
    ClearUi();
    EXPECT_EQ(c.Call(), nullptr);
    EXPECT_EQ(CriticalMessages(), std::vector<std::string>{c.Text});
  }
  EXPECT_EQ(MemFreePages(), freeBefore);
}

TEST_F(HolesTest, FreeIsNoAllocationType) {
  uint64_t freeBefore = MemFreePages();
  EXPECT_EQ(MemAlloc(1, MemoryType::Free), nullptr);
  EXPECT_EQ(MemAllocHighBelow(1, 0x40000000, MemoryType::Free), nullptr);
  EXPECT_EQ(MemAllocAt(1, 0x3A101000, MemoryType::Free), nullptr);
  EXPECT_EQ(MemFreePages(), freeBefore);
  MemFree(reinterpret_cast<void*>(uintptr_t(0x38000000)));  // does nothing
  EXPECT_EQ(TypeOf(kArenaPage), MemoryType::OsloaderHeap);
}

TEST_F(HolesTest, MemSetTypeClipsAndKeepsTheFreeCount) {
  uint64_t freeBefore = MemFreePages();
  // A taken page set Free becomes allocatable.
  MemSetType(0x3A100, 1, MemoryType::Free);
  EXPECT_EQ(MemFreePages(), freeBefore + 1);
  EXPECT_EQ(LengthOf(0x3A100), 0u);
  EXPECT_EQ(PageOf(MemAlloc(2 * kPageSize, MemoryType::LoadedProgram)), 0x3A100u);

  // A range running past the table is clipped; retyped pages have length 1.
  freeBefore = MemFreePages();
  MemSetType(0x3FFFF, 0x1000, MemoryType::Bad);
  EXPECT_EQ(TypeOf(0x3FFFF), MemoryType::Bad);
  EXPECT_EQ(LengthOf(0x3FFFF), 1u);
  EXPECT_EQ(MemFreePages(), freeBefore - 1);
  MemSetType(MemTablePages(), 10, MemoryType::Bad);  // wholly outside: nothing
  MemSetType(0x3A101, 0, MemoryType::Bad);
  EXPECT_EQ(MemFreePages(), freeBefore - 1);

  // Pages above the free hint set Free are found again.
  MemSetType(0x3FFFF, 1, MemoryType::Free);
  EXPECT_EQ(PageOf(MemAllocHighBelow(1, ~0ull, MemoryType::LoadedProgram)), 0x3FFFFu);

  auto counts = CountTypes();
  EXPECT_EQ(counts[uint32_t(MemoryType::Free)], MemFreePages());
}

TEST(MemoryTypeNameTest, NamesFollowTheTable) {
  EXPECT_STREQ(MemoryTypeName(MemoryType::ExceptionBlock), "ExceptionBlock");
  EXPECT_STREQ(MemoryTypeName(MemoryType::Free), "Free");
  EXPECT_STREQ(MemoryTypeName(MemoryType::BBTMemory), "BBTMemory");
  EXPECT_STREQ(MemoryTypeName(MemoryType(24)), "(unused)");
  EXPECT_STREQ(MemoryTypeName(MemoryType::RamDiskImage), "RamDiskImage");
  EXPECT_STREQ(MemoryTypeName(MemoryType(26)), "(invalid)");
}

}  // namespace
}  // namespace mmtest
