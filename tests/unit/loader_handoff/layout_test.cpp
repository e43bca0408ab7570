// The memory descriptors and the page tables the kernel is entered with.
#include <set>

#include "handoff_fixture.h"
#include "osload/loader_block.h"
#include "osload/memory_layout.h"

namespace handofftest {
namespace {

constexpr uint32_t kFree = uint32_t(MemoryType::Free);
constexpr uint32_t kData = uint32_t(MemoryType::MemoryData);

// Descriptors straight from the array, before the list is converted.
std::vector<DescribedRun> PhysicalRuns(const SystemBlock* block) {
  std::vector<DescribedRun> runs;
  const ListLink* head = &block->MemoryDescriptorList;
  for (const ListLink* link = head->Next; link != head; link = link->Next) {
    auto* d = reinterpret_cast<const KernelMemoryDescriptor*>(link);
    runs.push_back({d->Type, d->BasePage, d->PageCount});
  }
  return runs;
}

struct DescriptorTest : ::testing::Test {
  SystemBlock block = {};
  KernelMemoryDescriptor array[kMaxKernelDescriptors] = {};
  void SetUp() override { BeginKernelDescriptors(&block, array); }
  void Add(uint32_t type, uint64_t base, uint64_t count) {
    AddKernelDescriptor(&block, MemoryType(type), base, count);
  }
};

TEST_F(DescriptorTest, FreeRunsMergeWithTheFreeRunsTheyTouch) {
  Add(kFree, 20, 10);
  Add(kData, 40, 5);
  Add(kFree, 0, 10);
  Add(kFree, 10, 10);  // closes the gap between the two Free runs
  Add(kFree, 45, 5);   // touches MemoryData only before it: a record of its own
  Add(kData, 35, 5);   // non-Free runs never merge
  Add(kData, 30, 5);
  std::vector<DescribedRun> runs = PhysicalRuns(&block);
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_EQ(runs[0].BasePage, 0u);
  EXPECT_EQ(runs[0].PageCount, 30u);
  EXPECT_EQ(runs[1].BasePage, 30u);
  EXPECT_EQ(runs[2].BasePage, 35u);
  EXPECT_EQ(runs[3].BasePage, 40u);
  EXPECT_EQ(runs[4].Type, kFree);
  EXPECT_EQ(runs[4].BasePage, 45u);
  EXPECT_EQ(block.MemoryDescriptorList.Previous, &array[3].Link) << "merged records are not reused";
}

TEST_F(DescriptorTest, LimitsOfTheArrayAndOfTheAddressRange) {
  // Every second run Free, added from the top down: none touches another.
  for (uint64_t i = 250; i-- > 0;) Add(i % 2 ? kFree : kData, i * 4, 2);
  EXPECT_EQ(KernelDescriptorCount(), kMaxKernelDescriptors);
  std::vector<DescribedRun> runs = PhysicalRuns(&block);
  ASSERT_EQ(runs.size(), kMaxKernelDescriptors) << "the rest is dropped";
  for (size_t i = 1; i < runs.size(); ++i) EXPECT_LT(runs[i - 1].BasePage, runs[i].BasePage);

  BeginKernelDescriptors(&block, array);
  Add(kData, kKernelHighestBasePage + 1, 1);
  Add(kData, kKernelHighestBasePage, 5);
  Add(kData, 0, 0);
  runs = PhysicalRuns(&block);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].BasePage, kKernelHighestBasePage);
  EXPECT_EQ(runs[0].BasePage + runs[0].PageCount, kKernelPageLimit);
}

// Every page-table page reachable from the root, the root included.
void CollectTables(const uint64_t* table, int level, std::set<uint64_t>* pages) {
  pages->insert(reinterpret_cast<uint64_t>(table) >> kPageShift);
  if (level == 0) return;
  for (uint32_t i = 0; i < kPageTableEntries; ++i) {
    if (!(table[i] & 1) || (level == 3 && i == kRecursiveEntry)) continue;
    CollectTables(reinterpret_cast<const uint64_t*>(table[i] & kPageAddressMask), level - 1, pages);
  }
}

TEST_F(HandOffTest, MachineTablesAndFixedMappings) {
  fw();
  SystemBlock* block = AllocateLoaderBlock(0x0600);
  ASSERT_TRUE(PrepareMachine(block));
  const MachineTables& tables = CurrentMachineTables();
  EXPECT_EQ(block->DebugPrint, reinterpret_cast<uint64_t>(&LoaderDebugPrint));
  EXPECT_EQ(PageType(tables.SharedUserData), MemoryType::StartupPcrPage);
  EXPECT_EQ(PageType(tables.Tss), MemoryType::MemoryData);
  EXPECT_EQ(PageType(tables.DescriptorTables), MemoryType::MemoryData);
  EXPECT_EQ(PageType(tables.DescriptorTables + kPageSize), MemoryType::MemoryData);
  EXPECT_EQ(PageType(tables.Root), MemoryType::MemoryData);
  EXPECT_EQ(tables.Root[kRecursiveEntry],
            reinterpret_cast<uint64_t>(tables.Root) | kPagePresentWritable);

  uint64_t physical = 0;
  ASSERT_TRUE(TranslateAddress(kSharedUserDataAddress, &physical));
  EXPECT_EQ(physical, reinterpret_cast<uint64_t>(tables.SharedUserData));
  ASSERT_TRUE(TranslateAddress(kLocalApicAddress, &physical));
  EXPECT_EQ(physical, 0xFEE00000u) << "the base register's low 12 bits are flags";

  // The top 4 MiB: entry 511 of the two upper levels, entries 510 and 511 of the directory.
  const uint64_t* level2 = reinterpret_cast<uint64_t*>(tables.Root[511] & kPageAddressMask);
  ASSERT_TRUE(tables.Root[511] & 1);
  ASSERT_TRUE(level2[511] & 1);
  const uint64_t* directory = reinterpret_cast<uint64_t*>(level2[511] & kPageAddressMask);
  EXPECT_EQ(directory[510] & 0xFFF, kPagePresentWritable);
  EXPECT_EQ(directory[511] & 0xFFF, kPagePresentWritable);
  EXPECT_EQ(directory[509], 0u);
  EXPECT_EQ(MapPage(kSharedUserDataAddress, 0x5000), MapResult::AlreadyPresent)
      << "a present entry is never replaced";
}

TEST_F(HandOffTest, NoLocalApicNoApicMapping) {
  fakefw::cpu().hasLocalApic = false;
  SystemBlock* block = AllocateLoaderBlock(0x0600);
  ASSERT_TRUE(PrepareMachine(block));
  uint64_t physical = 0;
  EXPECT_FALSE(TranslateAddress(kLocalApicAddress, &physical));
  EXPECT_EQ(CurrentMachineTables().LocalApicBase, 0u);
}

TEST_F(HandOffTest, LayoutDescribesEveryPageInUseByItsType) {
  SystemBlock* block = AllocateLoaderBlock(0x0600);
  void* ramDisk = MemAlloc(3 * kPageSize, MemoryType::RamDiskImage);
  void* scratch = TempAlloc(64, "Test");
  ASSERT_TRUE(PrepareMachine(block));
  uint64_t entries = 0;
  const PageTableEntry* table = MemPageTable(&entries);
  uint64_t tableFirst = reinterpret_cast<uint64_t>(table) >> kPageShift;
  ASSERT_TRUE(BuildMemoryLayout(block));

  std::vector<DescribedRun> runs = DescriptorRuns(block);
  ASSERT_FALSE(runs.empty());
  // Sorted and disjoint; without holes over the page table's range, and beyond it as the
  // firmware described the memory.
  const uint64_t tableEnd = MemLowestPage() + entries;
  EXPECT_EQ(runs.front().BasePage, MemLowestPage());
  for (size_t i = 1; i < runs.size(); ++i) {
    uint64_t end = runs[i - 1].BasePage + runs[i - 1].PageCount;
    if (end <= tableEnd)
      EXPECT_EQ(end, runs[i].BasePage) << i;
    else
      EXPECT_LE(end, runs[i].BasePage) << i;
  }
  uint32_t initialCount = 0;
  const MemoryDescriptor* initial = MemInitialDescriptors(&initialCount);
  EXPECT_EQ(runs.back().BasePage + runs.back().PageCount,
            initial[initialCount - 1].BasePage + initial[initialCount - 1].PageCount);
  for (size_t i = 1; i < runs.size(); ++i)
    EXPECT_FALSE(runs[i].Type == kFree && runs[i - 1].Type == kFree) << "unmerged Free at " << i;

  auto page = [](const void* p) { return reinterpret_cast<uint64_t>(p) >> kPageShift; };
  EXPECT_EQ(DescribedType(runs, page(block)), int64_t(MemoryType::SystemBlock));
  EXPECT_EQ(DescribedType(runs, page(ramDisk)), int64_t(MemoryType::RamDiskImage));
  EXPECT_EQ(DescribedType(runs, page(scratch)), int64_t(MemoryType::FirmwareTemporary));
  EXPECT_EQ(DescribedType(runs, 0), int64_t(MemoryType::FirmwarePermanent));
  // The memory manager's table is Free for the kernel, in one run with the free pages below.
  EXPECT_EQ(DescribedType(runs, tableFirst), kFree);
  EXPECT_EQ(DescribedType(runs, tableFirst - 1), kFree);

  // Every page table page, including those that mapping the loader's image needed, is
  // described as MemoryData: none is handed to the kernel as Free.
  std::set<uint64_t> tablePages;
  CollectTables(CurrentMachineTables().Root, 3, &tablePages);
  EXPECT_GT(tablePages.size(), 8u);
  for (uint64_t p : tablePages) EXPECT_EQ(DescribedType(runs, p), kData) << std::hex << p;

  // What the kernel gets is at its kernel-space address, the loader's image at its physical.
  uint64_t physical = 0;
  ASSERT_TRUE(TranslateAddress(KernelSpaceAddress(reinterpret_cast<uint64_t>(block)), &physical));
  EXPECT_EQ(physical, reinterpret_cast<uint64_t>(block));
  EXPECT_TRUE(TranslateAddress(KernelSpaceAddress(reinterpret_cast<uint64_t>(ramDisk)), &physical));
  EXPECT_FALSE(TranslateAddress(KernelSpaceAddress(reinterpret_cast<uint64_t>(scratch)), &physical))
      << "scratch memory is the loader's alone";
  EXPECT_TRUE(TranslateAddress(reinterpret_cast<uint64_t>(scratch), &physical));
  const uint64_t image = reinterpret_cast<uint64_t>(fw().loadedImage()->ImageBase);
  const uint64_t imageEnd = image + fw().loadedImage()->ImageSize;
  for (uint64_t a = image; a < imageEnd; a += kPageSize) {
    ASSERT_TRUE(TranslateAddress(a, &physical)) << std::hex << a;
    EXPECT_EQ(physical, a);
  }
  // The descriptors themselves are reached by the kernel through their links.
  auto* first = reinterpret_cast<KernelMemoryDescriptor*>(Phys(block->MemoryDescriptorList.Next));
  EXPECT_TRUE(
      TranslateAddress(reinterpret_cast<uint64_t>(block->MemoryDescriptorList.Next), &physical));
  EXPECT_EQ(physical, reinterpret_cast<uint64_t>(first));
  EXPECT_EQ(PageType(first), MemoryType::MemoryData);
}

}  // namespace
}  // namespace handofftest
