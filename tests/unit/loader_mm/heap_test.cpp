// The default and temporary heaps: block layout, limits, merging, statistics, HeapRelease.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "test_machine.h"

namespace mmtest {
namespace {

struct HeapApi {
  const char* Name;
  void* (*Alloc)(size_t, const char*);
  void (*Free)(void*);
  HeapKind Kind;
  uint64_t Bytes;
};

const HeapApi kHeaps[] = {
    {"Default", HeapAlloc, HeapFree, HeapKind::Default, 1u << 20},
    {"Temporary", TempAlloc, TempFree, HeapKind::Temporary, 32u << 20},
};

class EachHeapTest : public MachineTest, public ::testing::WithParamInterface<HeapApi> {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_TRUE(Boot(SmallMachine()));
    ASSERT_TRUE(HeapGetStatistics(GetParam().Kind, &initial_));
  }
  void* Alloc(size_t size, const char* tag = "Test") { return GetParam().Alloc(size, tag); }
  void Free(void* p) { GetParam().Free(p); }
  HeapStatistics Stats() {
    HeapStatistics s{};
    EXPECT_TRUE(HeapGetStatistics(GetParam().Kind, &s));
    return s;
  }
  bool Check() { return HeapCheck(GetParam().Kind); }
  HeapStatistics initial_{};
};

const uint8_t* Bytes(const void* p) { return static_cast<const uint8_t*>(p); }

bool AllAre(const uint8_t* bytes, size_t count, uint8_t value) {
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] != value) return false;
  }
  return true;
}

TEST_P(EachHeapTest, FreshHeapIsOneChainEndedByTheMarker) {
  EXPECT_EQ(initial_.TotalBytes, GetParam().Bytes);
  EXPECT_EQ(initial_.CurrentBytes, 0u);
  EXPECT_TRUE(Check());
  const uint8_t* end = Bytes(reinterpret_cast<void*>(initial_.BaseAddress)) + initial_.TotalBytes;
  uint16_t size;
  memcpy(&size, end - 8, 2);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(end - 4), 4), "#End");
  MemoryType expected = GetParam().Kind == HeapKind::Default ? MemoryType::OsloaderHeap
                                                             : MemoryType::FirmwareTemporary;
  EXPECT_EQ(TypeOf(initial_.BaseAddress >> kPageShift), expected);
  EXPECT_EQ(LengthOf(initial_.BaseAddress >> kPageShift), GetParam().Bytes / kPageSize);
}

TEST_P(EachHeapTest, RequestLimitIs524248Bytes) {
  EXPECT_EQ(Alloc(524249), nullptr);
  EXPECT_EQ(Alloc(~size_t(0)), nullptr);
  void* big = Alloc(524248);
  ASSERT_NE(big, nullptr);
  uint16_t units;
  memcpy(&units, Bytes(big) - 16, 2);
  EXPECT_EQ(units, 65534u);
  EXPECT_TRUE(AllAre(Bytes(big), 524248, 0));
  EXPECT_TRUE(AllAre(Bytes(big) + 524248, 8, 0xCC));
  EXPECT_TRUE(Check());
  EXPECT_TRUE(CriticalMessages().empty());
}

TEST_P(EachHeapTest, BlocksCarryTagGuardsAndZeroedData) {
  struct LayoutCase {
    size_t Size;
    const char* Tag;
    const char* Stored;
  } cases[] = {
      {0, "FatV", "FatV"},    {1, nullptr, "None"},    {7, "", "None"},
      {8, "IsoF", "IsoF"},    {9, "Ab", "Ab\0\0"},     {100, "TooLong", "TooL"},
      {4096, "Page", "Page"}, {65536, "Big!", "Big!"},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.Size);
    // Dirty the block first: the same block comes back, and its data must be zero again.
    void* dirty = Alloc(c.Size + 64);
    ASSERT_NE(dirty, nullptr);
    memset(dirty, 0x5A, c.Size + 64);
    Free(dirty);
    void* p = Alloc(c.Size, c.Tag);
    ASSERT_EQ(p, dirty);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    const uint8_t* b = Bytes(p);
    uint16_t units;
    memcpy(&units, b - 16, 2);
    EXPECT_GE(units, (c.Size + 31) / 8);
    EXPECT_LE(units, (c.Size + 31) / 8 + 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b - 12), 4), std::string(c.Stored, 4));
    EXPECT_TRUE(AllAre(b - 8, 8, 0xCC));
    EXPECT_TRUE(AllAre(b, c.Size, 0));
    EXPECT_TRUE(AllAre(b + c.Size, 8, 0xCC));
    EXPECT_TRUE(Check());
    Free(p);
  }
  EXPECT_EQ(Stats().CurrentBytes, 0u);
}

TEST_P(EachHeapTest, FreedNeighboursMergeBackIntoOneBlock) {
  // Free orders: middle first, then its lower and upper neighbours, and the reverse.
  const int orders[][3] = {{1, 0, 2}, {1, 2, 0}, {0, 2, 1}, {2, 1, 0}};
  for (const auto& order : orders) {
    void* blocks[3] = {Alloc(100), Alloc(2000), Alloc(30000)};
    for (void* b : blocks) ASSERT_NE(b, nullptr);
    for (int i : order) {
      Free(blocks[i]);
      ASSERT_TRUE(Check());
    }
    // Everything merged back: the largest request fits at the very start of the heap again.
    void* big = Alloc(524248);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(big), initial_.BaseAddress + 16);
    Free(big);
  }
}

TEST_P(EachHeapTest, MergingStopsBelow65535Units) {
  // The first two chain blocks are 65,534 units each: freed, they must stay apart.
  void* a = Alloc(524248);
  void* b = Alloc(524248);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  Free(a);
  Free(b);
  ASSERT_TRUE(Check());
  void* again[2] = {Alloc(524248), Alloc(524248)};
  EXPECT_TRUE((again[0] == a && again[1] == b) || (again[0] == b && again[1] == a));
  EXPECT_TRUE(Check());
}

TEST_P(EachHeapTest, StatisticsFollowAllocationsAndFrees) {
  void* a = Alloc(8);     // 4 units
  void* b = Alloc(1000);  // 128 units
  void* c = Alloc(16);    // 5 units
  HeapStatistics s = Stats();
  EXPECT_EQ(s.Allocations, 3u);
  EXPECT_EQ(s.Frees, 0u);
  EXPECT_EQ(s.CurrentBytes, (4 + 128 + 5) * 8u);
  EXPECT_EQ(s.LargestBlock, 128 * 8u);
  Free(b);
  Free(a);
  s = Stats();
  EXPECT_EQ(s.Frees, 2u);
  EXPECT_EQ(s.CurrentBytes, 5 * 8u);
  EXPECT_EQ(s.PeakBytes, (4 + 128 + 5) * 8u);
  Free(c);
  EXPECT_EQ(Stats().CurrentBytes, 0u);
}

TEST_P(EachHeapTest, BadFreesChangeNothing) {
  void* p = Alloc(64);
  void* q = Alloc(64);
  ASSERT_NE(p, nullptr);
  int dummy = 0;
  void* bad[] = {nullptr,
                 &dummy,
                 static_cast<uint8_t*>(p) + 4,
                 static_cast<uint8_t*>(p) + 8,
                 reinterpret_cast<void*>(initial_.BaseAddress),
                 reinterpret_cast<void*>(initial_.BaseAddress + initial_.TotalBytes)};
  for (void* b : bad) Free(b);
  EXPECT_EQ(Stats().Frees, 0u);
  Free(p);
  Free(p);  // a second time: already free
  EXPECT_EQ(Stats().Frees, 1u);
  EXPECT_TRUE(Check());

  // An overrun that hit the trailing guard: the block stays allocated, the check sees it.
  static_cast<uint8_t*>(q)[64] = 0;
  EXPECT_FALSE(Check());
  Free(q);
  EXPECT_EQ(Stats().Frees, 1u);
  static_cast<uint8_t*>(q)[64] = 0xCC;
  EXPECT_TRUE(Check());
  Free(q);
  EXPECT_EQ(Stats().Frees, 2u);
}

TEST_P(EachHeapTest, FullHeapReturnsNull) {
  int count = 0;
  while (Alloc(524248)) ++count;
  EXPECT_EQ(uint64_t(count), GetParam().Bytes / 524272);
  // What is left after the big blocks still serves small requests until it runs out.
  while (Alloc(0)) ++count;
  EXPECT_EQ(Alloc(0), nullptr);
  EXPECT_TRUE(Check());
  EXPECT_TRUE(CriticalMessages().empty());
}

INSTANTIATE_TEST_SUITE_P(Heaps, EachHeapTest, ::testing::ValuesIn(kHeaps),
                         [](const auto& info) { return std::string(info.param.Name); });

class HeapReleaseTest : public MachineTest {};

TEST_F(HeapReleaseTest, UnusedWholePagesOfTheDefaultHeapBecomeFree) {
  ASSERT_TRUE(Boot(SmallMachine()));
  HeapStatistics heap{}, temporary{};
  ASSERT_TRUE(HeapGetStatistics(HeapKind::Default, &heap));
  ASSERT_TRUE(HeapGetStatistics(HeapKind::Temporary, &temporary));
  uint64_t heapPage = heap.BaseAddress >> kPageShift;
  uint64_t tempPage = temporary.BaseAddress >> kPageShift;

  // A small live block in the heap's first page; a big block freed again, which ends up as
  // a free block of its own next to other free blocks (too large to merge with them).
  void* small = HeapAlloc(100, "Keep");
  void* big = HeapAlloc(524248, "Gone");
  ASSERT_NE(small, nullptr);
  ASSERT_NE(big, nullptr);
  HeapFree(big);
  void* temp = TempAlloc(1000, "Temp");
  ASSERT_NE(temp, nullptr);
  uint64_t freeBefore = MemFreePages();

  HeapRelease();

  // Free from the page after the small block up to the page holding the end marker.
  EXPECT_EQ(TypeOf(heapPage), MemoryType::OsloaderHeap);
  for (uint64_t page = heapPage + 1; page < heapPage + 255; ++page) {
    ASSERT_EQ(TypeOf(page), MemoryType::Free) << page - heapPage;
    ASSERT_EQ(LengthOf(page), 0u);
  }
  EXPECT_EQ(TypeOf(heapPage + 255), MemoryType::OsloaderHeap);
  for (uint64_t page = tempPage; page < tempPage + kTemporaryHeapPages; ++page) {
    ASSERT_EQ(TypeOf(page), MemoryType::FirmwareTemporary);
    ASSERT_EQ(LengthOf(page), 1u);
  }
  EXPECT_EQ(MemFreePages(), freeBefore + 254);
  EXPECT_EQ(CountTypes()[uint32_t(MemoryType::Free)], MemFreePages());

  // The heaps are gone: no allocation, frees are ignored, released pages can be allocated.
  EXPECT_EQ(HeapAlloc(16, "Late"), nullptr);
  EXPECT_EQ(TempAlloc(16, "Late"), nullptr);
  HeapFree(small);
  TempFree(temp);
  HeapRelease();
  EXPECT_EQ(MemFreePages(), freeBefore + 254);
  EXPECT_EQ(PageOf(MemAlloc(kPageSize, MemoryType::MemoryData)), heapPage + 1);
}

TEST_F(HeapReleaseTest, HeapsDoNotExistBeforeMemInit) {
  MemSetInitialDescriptors(nullptr, 0);
  EXPECT_FALSE(MemInit());
  EXPECT_EQ(HeapAlloc(16, "None"), nullptr);
  EXPECT_EQ(TempAlloc(16, "None"), nullptr);
  HeapStatistics s{};
  EXPECT_FALSE(HeapGetStatistics(HeapKind::Default, &s));
  HeapRelease();  // nothing to do
}

}  // namespace
}  // namespace mmtest
