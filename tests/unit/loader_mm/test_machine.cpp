/*
 * Builds the machine that the memory manager tests run on and reads back its page table. MapArena
 * backs the arena's addresses once, before a suite's tests; Boot then turns ranges into
 * descriptors, hands them over and starts the manager. The lookups read the live table through
 * MemPageTable, so they reflect the manager's state at the time of the call.
 */
#include "test_machine.h"

#include <sys/mman.h>

#include <algorithm>

namespace mmtest {

void MapArena() {
  static bool mapped = false;
  if (mapped) return;
  void* want = reinterpret_cast<void*>(kArenaPage << kPageShift);
  // MAP_FIXED_NOREPLACE refuses to displace an existing mapping. A kernel that doesn't know the
  // flag may return another address, which the comparison below catches.
  void* got = mmap(want, kArenaPages << kPageShift, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  ASSERT_EQ(got, want) << "the test arena's addresses are not free in this process";
  mapped = true;
}

std::vector<Range> SmallMachine() {
  return {{MemoryType::FirmwarePermanent, 0, 1},
          {MemoryType::FirmwareTemporary, 1, kArenaPage - 1},
          {MemoryType::Free, kArenaPage, kArenaPages}};
}

bool MachineTest::Boot(std::vector<Range> ranges) {
  std::sort(ranges.begin(), ranges.end(),
            [](const Range& a, const Range& b) { return a.BasePage < b.BasePage; });
  descriptors_.clear();
  for (const Range& r : ranges) descriptors_.push_back({r.Type, 0, r.BasePage, r.PageCount});
  descriptors_.push_back({MemoryType::ExceptionBlock, 0, 0, 0});
  // The count leaves out the closing ExceptionBlock entry. The array is a fixture member, so it
  // outlives this call.
  MemSetInitialDescriptors(descriptors_.data(), uint32_t(ranges.size()));
  return MemInit();
}

static PageTableEntry EntryOf(uint64_t page) {
  uint64_t count = 0;
  const PageTableEntry* table = MemPageTable(&count);
  // The lower bound is tested first because the unsigned subtraction would wrap for a smaller
  // page.
  if (!table || page < MemLowestPage() || page - MemLowestPage() >= count) {
    ADD_FAILURE() << "page " << std::hex << page << " is outside the table";
    return {MemoryType(~0u), ~0ull};
  }
  return table[page - MemLowestPage()];
}

MemoryType MachineTest::TypeOf(uint64_t page) const { return EntryOf(page).Type; }
uint64_t MachineTest::LengthOf(uint64_t page) const { return EntryOf(page).AllocationLength; }

std::array<uint64_t, kMemoryTypeCount> MachineTest::CountTypes() const {
  std::array<uint64_t, kMemoryTypeCount> counts{};
  uint64_t count = 0;
  const PageTableEntry* table = MemPageTable(&count);
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t type = static_cast<uint32_t>(table[i].Type);
    if (type < kMemoryTypeCount) ++counts[type];
  }
  return counts;
}

}  // namespace mmtest
