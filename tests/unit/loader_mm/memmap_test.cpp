// The firmware memory map import, against the fake firmware's map: type mapping, claims,
// the insert rule, page 0, the limits, the growing map read; and the manager built on top.
#include "arch/uefi/memmap.h"

#include <fakefw/firmware.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ui_doubles.h"

namespace mmtest {
namespace {

constexpr uint64_t kPage = 4096;
constexpr MemoryType kFree = MemoryType::Free;
constexpr MemoryType kTemp = MemoryType::FirmwareTemporary;
constexpr MemoryType kPerm = MemoryType::FirmwarePermanent;

// One entry of the imported list in comparable form. The defaulted equality compares all three
// fields, so a whole list can be checked against the expected one, order included.
struct Record {
  MemoryType Type;
  uint64_t BasePage;
  uint64_t PageCount;
  bool operator==(const Record&) const = default;
};

// Lets a failed comparison print readable records. The base page and the count both come out in
// hex, and the stream stays in hex afterwards.
std::ostream& operator<<(std::ostream& out, const Record& r) {
  return out << MemoryTypeName(r.Type) << "@" << std::hex << r.BasePage << "+" << r.PageCount;
}

// Takes a page number and a page count, not bytes; fields that are not set here stay zero.
EFI_MEMORY_DESCRIPTOR Range(uint32_t type, uint64_t basePage, uint64_t pages) {
  EFI_MEMORY_DESCRIPTOR d{};
  d.Type = type;
  d.PhysicalStart = basePage * kPage;
  d.NumberOfPages = pages;
  d.Attribute = EFI_MEMORY_WB;
  return d;
}

class MemoryMapTest : public ::testing::Test {
 protected:
  // Messages shown by an earlier test would otherwise still be there, and the tests compare the
  // complete message list.
  void SetUp() override { ClearUi(); }

  fakefw::Firmware& Machine(fakefw::Options options = {}) {
    // The old firmware is destroyed before the new one is constructed, so two never exist at once.
    // References and handles taken from the old one are invalid after this.
    fw_.reset();
    fw_ = std::make_unique<fakefw::Firmware>(options);
    return *fw_;
  }
  // Every GetMemoryMap reports exactly these ranges (the fake's real map still decides which
  // claims succeed).
  void Report(std::vector<EFI_MEMORY_DESCRIPTOR> ranges) {
    // The ranges are captured by value because the filter runs later, inside Import, when the
    // argument is gone. A later call puts a new filter in place, which is how one firmware can
    // serve many maps.
    fw_->memory().setMapFilter(
        [ranges](std::vector<EFI_MEMORY_DESCRIPTOR>& list) { list = ranges; });
  }
  bool Import() { return ImportFirmwareMemoryMap(fw_->imageHandle(), fw_->systemTable()); }

  // Copies the current descriptors out, so the result stays usable after another import. With no
  // descriptors the pointer may be null and the result is empty; otherwise the record just past
  // the counted ones must have a page count of zero.
  static std::vector<Record> List() {
    uint32_t count = 0;
    const MemoryDescriptor* d = MemInitialDescriptors(&count);
    std::vector<Record> list;
    for (uint32_t i = 0; i < count; ++i) list.push_back({d[i].Type, d[i].BasePage, d[i].PageCount});
    if (d) {
      EXPECT_EQ(d[count].PageCount, 0u) << "the list ends with an empty record";
    }
    return list;
  }

  // A free page of the arena, away from what the fake and the pool use.
  uint64_t ArenaPage(uint64_t index) const {
    // 0x1000 pages are 16 MiB, so index 0 lies 16 MiB above the arena's base.
    return (fw_->memory().arenaBase() >> 12) + 0x1000 + index;
  }

  // Null until Machine() runs; Report, Import and ArenaPage all dereference it, so a test calls
  // Machine first.
  std::unique_ptr<fakefw::Firmware> fw_;
};

TEST_F(MemoryMapTest, RecordsTheLoadedImage) {
  Machine();
  ASSERT_TRUE(Import());
  const LoaderImageRecord& image = GetLoaderImageRecord();
  EXPECT_EQ(image.ImageBase, fw_->loadedImage()->ImageBase);
  EXPECT_EQ(image.ImageSize, fw_->loadedImage()->ImageSize);
  EXPECT_EQ(image.DeviceHandle, fw_->loadedImage()->DeviceHandle);
  EXPECT_TRUE(CriticalMessages().empty());
  EXPECT_TRUE(fw_->violations().empty());
}

TEST_F(MemoryMapTest, WithoutLoadedImageThereAreNoDescriptors) {
  Machine();
  // The import asks for the loaded image before anything else, so this failure stops it before the
  // first map read, as the call count of zero below shows.
  fw_->failNext("HandleProtocol", EFI_UNSUPPORTED);
  EXPECT_FALSE(Import());
  EXPECT_EQ(CriticalMessages(),
            std::vector<std::string>{
                "Razada yoneticisi baslatilamadi.\nUnable to initialize memory manager."});
  EXPECT_TRUE(List().empty());
  EXPECT_EQ(fw_->callCount("GetMemoryMap"), 0u);
  // The manager then fails too.
  EXPECT_FALSE(MemInit());
}

TEST_F(MemoryMapTest, FirmwareTypesMapToLoaderTypes) {
  Machine();
  struct TypeCase {
    uint32_t Firmware;
    bool Listed;
    MemoryType Loader;
  } cases[] = {
      {EfiReservedMemoryType, false, {}},
      {EfiLoaderCode, true, MemoryType::LoadedProgram},
      {EfiLoaderData, true, MemoryType::LoadedProgram},
      {EfiBootServicesCode, true, kTemp},
      {EfiBootServicesData, true, kTemp},
      {EfiRuntimeServicesCode, true, kPerm},
      {EfiRuntimeServicesData, true, kPerm},
      {EfiUnusableMemory, true, MemoryType::Bad},
      {EfiACPIReclaimMemory, true, MemoryType::SpecialMemory},
      {EfiACPIMemoryNVS, true, MemoryType::SpecialMemory},
      {EfiMemoryMappedIO, false, {}},
      {EfiMemoryMappedIOPortSpace, false, {}},
      {EfiPalCode, false, {}},
      {EfiPersistentMemory, false, {}},
      {0x70000001, false, {}},
      {0x80000001, false, {}},
  };
  // One range per type, two pages apart, beyond the arena (nothing behind them is touched).
  std::vector<EFI_MEMORY_DESCRIPTOR> ranges;
  // Page 0 is expected as a permanent record although no range in this map covers it.
  std::vector<Record> expected = {{kPerm, 0, 1}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Each range takes 2 of 4 pages: the first is 0x100000 and 0x100001, the next starts at
    // 0x100004. The gaps keep neighbours of the same loader type, such as the two boot services
    // types, from touching.
    uint64_t base = 0x100000 + 4 * i;
    ranges.push_back(Range(cases[i].Firmware, base, 2));
    if (cases[i].Listed) expected.push_back({cases[i].Loader, base, 2});
  }
  Report(ranges);
  ASSERT_TRUE(Import());
  EXPECT_EQ(List(), expected);
  // None of the types here is conventional memory, and only that is claimed from the firmware.
  EXPECT_EQ(fw_->callCount("AllocatePages"), 0u);
}

TEST_F(MemoryMapTest, ConventionalMemoryIsClaimedOrLeftToTheFirmware) {
  Machine();
  uint64_t a = ArenaPage(0), b = ArenaPage(16), c = ArenaPage(32);
  // Only the claim that starts at b is refused. That range must then be listed as temporary
  // firmware memory instead of Free, while the claims on either side of it still succeed.
  fw_->memory().refuseAddressClaims([&](uint64_t start, uint64_t) { return start == b * kPage; });
  Report({Range(EfiConventionalMemory, a, 8), Range(EfiConventionalMemory, b, 8),
          Range(EfiConventionalMemory, c, 8),
          Range(EfiConventionalMemory, 0x400000, 8)});  // 16 GiB: nothing there to claim
  ASSERT_TRUE(Import());
  EXPECT_EQ(List(),
            (std::vector<Record>{
                {kPerm, 0, 1}, {kFree, a, 8}, {kTemp, b, 8}, {kFree, c, 8}, {kTemp, 0x400000, 8}}));

  uint32_t remembered = 0, total = 0;
  const ClaimedRange* claims = GetClaimedRanges(&remembered, &total);
  // Four conventional ranges were reported but two claims failed, so only a and c are remembered,
  // in map order.
  ASSERT_EQ(remembered, 2u);
  EXPECT_EQ(total, 2u);
  EXPECT_EQ(claims[0].Start, a * kPage);
  EXPECT_EQ(claims[0].PageCount, 8u);
  EXPECT_EQ(claims[1].Start, c * kPage);
  // The claimed pages are the loader's now.
  EXPECT_EQ(fw_->memory().typeAt(a * kPage), EfiLoaderData);
  // The last page of the 8-page range, to show that the claim covers all of it and not just its
  // start.
  EXPECT_EQ(fw_->memory().ownerAt(c * kPage + 7 * kPage), fakefw::Memory::Owner::Pages);
  EXPECT_EQ(fw_->memory().ownerAt(b * kPage), fakefw::Memory::Owner::Free);
}

TEST_F(MemoryMapTest, ClaimsBeyond512AreOnlyCounted) {
  Machine();
  std::vector<EFI_MEMORY_DESCRIPTOR> ranges;
  // Every second page is used, so the 600 one-page ranges never touch and each needs a claim of
  // its own.
  for (uint64_t i = 0; i < 600; ++i)
    ranges.push_back(Range(EfiConventionalMemory, ArenaPage(2 * i), 1));
  Report(ranges);
  ASSERT_TRUE(Import());
  uint32_t remembered = 0, total = 0;
  const ClaimedRange* claims = GetClaimedRanges(&remembered, &total);
  EXPECT_EQ(remembered, 512u);
  EXPECT_EQ(total, 600u);
  // The last remembered slot holds the 512th range, so the first claims are the ones kept and the
  // 88 after them only raise the total.
  EXPECT_EQ(claims[511].Start, ArenaPage(2 * 511) * kPage);
  // All 600 are Free in the list all the same, and all were taken from the firmware.
  auto list = List();
  EXPECT_EQ(std::count_if(list.begin(), list.end(), [](auto& r) { return r.Type == kFree; }), 600);
  EXPECT_EQ(fw_->memory().ownerAt(ArenaPage(2 * 599) * kPage), fakefw::Memory::Owner::Pages);
}

struct InsertCase {
  const char* Name;
  std::vector<EFI_MEMORY_DESCRIPTOR> Map;  // in map order
  std::vector<Record> Expected;
};

class InsertRuleTest : public MemoryMapTest, public ::testing::WithParamInterface<InsertCase> {};

// Feeds one map in the given order and compares the complete list, so a leftover fragment, a wrong
// order or a missing page 0 record fails the case.
TEST_P(InsertRuleTest, LaterRangesWin) {
  Machine();
  Report(GetParam().Map);
  ASSERT_TRUE(Import());
  EXPECT_EQ(List(), GetParam().Expected);
}

constexpr uint32_t kBsData = EfiBootServicesData;
constexpr uint32_t kRtData = EfiRuntimeServicesData;
constexpr uint32_t kAcpi = EfiACPIReclaimMemory;
constexpr uint32_t kMmio = EfiMemoryMappedIO;
constexpr MemoryType kSpecial = MemoryType::SpecialMemory;

// Expected values follow from cutting the earlier range around the later one. In
// InsideSplitsInThree the first range is 0x100 to 0x10F and the second takes 0x104 and 0x105,
// leaving 4 pages below and 0xA pages from 0x106. In CoversSeveral the last range ends before
// 0x102 + 0xB = 0x10D, so the two middle ranges vanish, 2 pages of the first stay and 3 of the
// fourth. Page 0 is permanent in each case, even where the map gives it another type.
INSTANTIATE_TEST_SUITE_P(
    Cases, InsertRuleTest,
    ::testing::Values(
        InsertCase{"PageZeroCutFromCoveringRange",
                   {Range(kBsData, 0, 0x10)},
                   {{kPerm, 0, 1}, {kTemp, 1, 0xF}}},
        InsertCase{
            "PageZeroWithoutAnyRange", {Range(kAcpi, 5, 1)}, {{kPerm, 0, 1}, {kSpecial, 5, 1}}},
        InsertCase{"PageZeroAloneAlreadyDescribed",
                   {Range(kAcpi, 0, 1), Range(kBsData, 1, 1)},
                   {{kPerm, 0, 1}, {kTemp, 1, 1}}},
        InsertCase{"InsideSplitsInThree",
                   {Range(kBsData, 0x100, 0x10), Range(kAcpi, 0x104, 2)},
                   {{kPerm, 0, 1}, {kTemp, 0x100, 4}, {kSpecial, 0x104, 2}, {kTemp, 0x106, 0xA}}},
        InsertCase{"OverlapsTheStart",
                   {Range(kBsData, 0x100, 0x10), Range(kAcpi, 0xF0, 0x14)},
                   {{kPerm, 0, 1}, {kSpecial, 0xF0, 0x14}, {kTemp, 0x104, 0xC}}},
        InsertCase{"OverlapsTheEnd",
                   {Range(kBsData, 0x100, 0x10), Range(kAcpi, 0x10C, 0x10)},
                   {{kPerm, 0, 1}, {kTemp, 0x100, 0xC}, {kSpecial, 0x10C, 0x10}}},
        InsertCase{"SameRangeTwice",
                   {Range(kBsData, 0x100, 0x10), Range(kAcpi, 0x100, 0x10)},
                   {{kPerm, 0, 1}, {kSpecial, 0x100, 0x10}}},
        InsertCase{"CoversSeveral",
                   {Range(kBsData, 0x100, 4), Range(kRtData, 0x104, 4), Range(kBsData, 0x108, 4),
                    Range(kRtData, 0x10C, 4), Range(kAcpi, 0x102, 0xB)},
                   {{kPerm, 0, 1}, {kTemp, 0x100, 2}, {kSpecial, 0x102, 0xB}, {kPerm, 0x10D, 3}}},
        InsertCase{"EarlierInsideLater",
                   {Range(kAcpi, 0x104, 2), Range(kBsData, 0x100, 0x10)},
                   {{kPerm, 0, 1}, {kTemp, 0x100, 0x10}}},
        InsertCase{"OutOfOrderMapIsSorted",
                   {Range(kBsData, 0x300, 1), Range(kRtData, 0x100, 1), Range(kAcpi, 0x200, 1)},
                   {{kPerm, 0, 1}, {kPerm, 0x100, 1}, {kSpecial, 0x200, 1}, {kTemp, 0x300, 1}}},
        InsertCase{"LeftOutTypeRemovesNothing",
                   {Range(kBsData, 0x100, 0x10), Range(kMmio, 0x104, 2)},
                   {{kPerm, 0, 1}, {kTemp, 0x100, 0x10}}}),
    [](const auto& info) { return std::string(info.param.Name); });

// Random ranges over a small window, against a page-by-page model where the later range wins.
TEST_F(MemoryMapTest, RandomOverlapsMatchAPageModel) {
  Machine();
  // No conventional memory among the kinds, so the result depends on the insert rule alone and not
  // on which claims succeed.
  const uint32_t kinds[] = {kBsData, kRtData, kAcpi, EfiLoaderCode, EfiUnusableMemory, kMmio};
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    // A fixed seed per round makes a failure repeatable, and the seed is printed with it.
    std::mt19937_64 rng(seed);
    std::vector<EFI_MEMORY_DESCRIPTOR> ranges;
    std::map<uint64_t, MemoryType> model;
    size_t n = 1 + rng() % 30;
    for (size_t i = 0; i < n; ++i) {
      // Bases run from 0 to 119 and lengths from 1 to 24, so up to 30 ranges crowd into pages 0 to
      // 142 and overlap often.
      uint64_t base = rng() % 120, pages = 1 + rng() % 24;
      uint32_t kind = kinds[rng() % std::size(kinds)];
      ranges.push_back(Range(kind, base, pages));
      MemoryType type = kind == kBsData         ? kTemp
                        : kind == kRtData       ? kPerm
                        : kind == kAcpi         ? kSpecial
                        : kind == EfiLoaderCode ? MemoryType::LoadedProgram
                                                : MemoryType::Bad;
      // A type that is left out must not erase what earlier ranges put there, so the model stays
      // as it is.
      if (kind == kMmio) continue;
      for (uint64_t p = base; p < base + pages; ++p) model[p] = type;
    }
    // Set after all ranges, because page 0 is permanent whatever the map says about it.
    model[0] = kPerm;
    Report(ranges);
    ASSERT_TRUE(Import());
    std::map<uint64_t, MemoryType> got;
    uint64_t lastEnd = 0;
    for (const Record& r : List()) {
      ASSERT_GT(r.PageCount, 0u);
      // Records may touch but not overlap. Whether equal neighbours are merged is left open, since
      // the comparison below goes page by page.
      ASSERT_GE(r.BasePage, lastEnd) << "seed " << seed;  // sorted, apart
      lastEnd = r.BasePage + r.PageCount;
      for (uint64_t p = r.BasePage; p < lastEnd; ++p) got[p] = r.Type;
    }
    ASSERT_EQ(got, model) << "seed " << seed;
  }
}

TEST_F(MemoryMapTest, TenThousandRecordsAndNoMore) {
  for (uint64_t ranges : {9999u, 10000u}) {
    SCOPED_TRACE(ranges);
    Machine();
    std::vector<EFI_MEMORY_DESCRIPTOR> map;
    // Starts at page 2 and skips every other page, so no range touches another or page 0 and each
    // one costs a record.
    for (uint64_t i = 0; i < ranges; ++i) map.push_back(Range(kRtData, 2 + 2 * i, 1));
    Report(map);
    if (ranges == 9999) {
      ASSERT_TRUE(Import());  // with page 0: exactly 10,000 records
      EXPECT_EQ(List().size(), 10000u);
      continue;
    }
    // 10,000 ranges and page 0 need 10,001 records. The UI double turns the bug-check into an
    // exception, which lets the test see its code and message.
    try {
      (void)Import();
      FAIL() << "no bug-check";
    } catch (const BugCheckRaised& b) {
      EXPECT_EQ(b.Code, 3u);
      EXPECT_EQ(b.Message, "Ran out of static memory descriptors!");
    }
  }
}

TEST_F(MemoryMapTest, GrowingMapIsReadUntilItFits) {
  struct GrowCase {
    int Growth;  // descriptors the map gains at every read
    bool Succeeds;
    uint32_t Stride;
  } cases[] = {{0, true, 48}, {1, true, 40}, {3, true, 64}, {1000, false, 48}};
  for (const GrowCase& c : cases) {
    SCOPED_TRACE(c.Growth);
    fakefw::Options options;
    // The firmware's stride may be larger than the 40-byte descriptor structure; an import that
    // stepped by the structure's size would misread the 48 and 64 byte cases.
    options.memory.descriptorSize = c.Stride;
    Machine(options);
    size_t poolBefore = fw_->memory().poolBlocks();
    int reads = 0;
    fw_->memory().setMapFilter([&](std::vector<EFI_MEMORY_DESCRIPTOR>& list) {
      ++reads;
      // The nth read sees n * Growth extra descriptors: with a growth of 3, the second read has 6.
      // A size learned from one read may thus be too small for the next. The added ranges lie two
      // pages apart, so each stays a record of its own and can be counted.
      for (int i = 0; i < reads * c.Growth; ++i)
        list.push_back(Range(kRtData, 0x200000 + 2 * i, 1));
    });
    EXPECT_EQ(Import(), c.Succeeds);
    // Bounds the retries: a map that gains 1000 descriptors at every read must end in a failure
    // and not in an endless loop.
    EXPECT_LE(reads, 16);
    if (c.Succeeds) {
      auto list = List();
      size_t extra =
          std::count_if(list.begin(), list.end(), [](auto& r) { return r.BasePage >= 0x200000; });
      // The list must hold exactly what the last read reported, nothing from an earlier, shorter
      // one.
      EXPECT_EQ(extra, size_t(reads * c.Growth));
    } else {
      EXPECT_TRUE(List().empty());
    }
    EXPECT_TRUE(fw_->violations().empty());
    // Every buffer but the record array went back to the pool.
    EXPECT_EQ(fw_->memory().poolBlocks(), poolBefore + (c.Succeeds ? 1 : 0));
  }
}

// A map large enough that the record array needs pages of its own: those pages must already
// be in the map that is read, or the conventional range they came from could not be claimed.
TEST_F(MemoryMapTest, OwnBuffersDoNotCostAConventionalRange) {
  Machine();
  fw_->memory().setMapFilter([](std::vector<EFI_MEMORY_DESCRIPTOR>& list) {
    for (int i = 0; i < 1500; ++i) list.push_back(Range(kRtData, 0x200000 + 2 * i, 1));
  });
  // Taken before the import, so it still includes the pages the import's own buffers will use.
  uint64_t freeBefore = fw_->memory().freeArenaPages();
  ASSERT_TRUE(Import());
  uint64_t claimed = 0;
  for (const Record& r : List()) {
    if (r.Type == kFree) claimed += r.PageCount;
  }
  // Allows 256 pages (1 MiB) for the buffers. If a buffer were taken out of a range after the map
  // was read, the claim of that whole range would fail and all its pages would be missing from the
  // sum.
  EXPECT_GE(claimed + 256, freeBefore);  // all but the buffers' few pages
  EXPECT_TRUE(MemInit());
}

TEST_F(MemoryMapTest, FailingMapReadGivesNoDescriptors) {
  Machine();
  fw_->failNext("GetMemoryMap", EFI_DEVICE_ERROR);
  EXPECT_FALSE(Import());
  EXPECT_TRUE(List().empty());
  // A fresh firmware for the second failure, this time a pool allocation, so nothing from the
  // failed map read carries over.
  Machine();
  fw_->failNext("AllocatePool", EFI_OUT_OF_RESOURCES);
  EXPECT_FALSE(Import());
  EXPECT_TRUE(List().empty());
  EXPECT_TRUE(fw_->violations().empty());
}

// The whole start-up on a 12 GiB PC whose memory outside the arena cannot be claimed: the
// manager builds its table and heaps, and every page it may hand out is backed.
TEST_F(MemoryMapTest, ManagerOnTwelveGiBPc) {
  fakefw::Options options;
  options.memory.regions = fakefw::pcMemoryLayout12GiB();
  Machine(options);
  ASSERT_TRUE(Import());
  auto list = List();
  for (const Record& r : list) {
    uint64_t start = r.BasePage * kPage, bytes = r.PageCount * kPage;
    // Free means the claim succeeded, and here claims can succeed only inside the arena.
    if (r.Type == kFree) {
      EXPECT_TRUE(fw_->memory().inArena(start, bytes)) << r;
    }
    EXPECT_FALSE(start >= 0xE0000000 && start < 0xF0000000) << "MMIO listed: " << r;
  }
  EXPECT_EQ(list.front(), (Record{kPerm, 0, 1}));
  // Pages 1 to 0x9E: a range of 0x9F pages from address 0, less the page that went to the
  // permanent record.
  EXPECT_EQ(list[1], (Record{kTemp, 1, 0x9E}));  // refused low memory, page 0 cut away
  // Page 0x340000 is address 13 GiB, so the list keeps memory above the part that the manager's
  // table can cover.
  EXPECT_EQ(list.back().BasePage + list.back().PageCount, 0x340000u);

  ASSERT_TRUE(MemInit());
  uint64_t entries = 0;
  const PageTableEntry* table = MemPageTable(&entries);
  // A table entry takes 12 bytes. The manager writes the table during MemInit, so all of it must
  // lie in memory that really exists.
  EXPECT_TRUE(fw_->memory().inArena(reinterpret_cast<uintptr_t>(table), entries * 12));
  for (uint64_t i = 0; i < entries; ++i) {
    MemoryType type = table[i].Type;
    if (type == kFree) {
      // Entry i describes page MemLowestPage() + i. A Free entry outside the arena could be handed
      // out with no memory behind it.
      ASSERT_TRUE(fw_->memory().inArena((MemLowestPage() + i) * kPage, kPage)) << i;
    }
  }
  void* p = HeapAlloc(1000, "Test");
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(fw_->memory().inArena(reinterpret_cast<uintptr_t>(p), 1000));
  EXPECT_TRUE(HeapCheck(HeapKind::Default));
  EXPECT_TRUE(fw_->violations().empty());
}

}  // namespace
}  // namespace mmtest
