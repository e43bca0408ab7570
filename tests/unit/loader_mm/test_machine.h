// A machine description for the memory manager tests, over a fixed host mapping so that the
// "physical" pages the manager writes (its page table, the heaps) are real memory.
//
// Only the arena is backed. Every description keeps its Free memory below 1 GiB inside the
// arena, so the table (placed below 1 GiB) and the heaps (the lowest free pages) land there;
// Free ranges above 1 GiB may be described but are only ever handed out, never written.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <array>
#include <vector>

#include "lib/mm/mm.h"
#include "ui_doubles.h"

namespace mmtest {

// Pages 0x38000..0x40000: the 128 MiB just below 1 GiB.
constexpr uint64_t kArenaPage = 0x38000;
constexpr uint64_t kArenaPages = 0x8000;
constexpr uint64_t kArenaEndPage = kArenaPage + kArenaPages;

constexpr uint64_t kDefaultHeapPages = 256;
constexpr uint64_t kTemporaryHeapPages = 8192;

struct Range {
  MemoryType Type;
  uint64_t BasePage;
  uint64_t PageCount;
};

// Maps the arena once per process (fatal for the test when the addresses are taken).
void MapArena();

// Page 0, firmware memory up to the arena, and the arena free.
std::vector<Range> SmallMachine();

class MachineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { MapArena(); }
  void SetUp() override { ClearUi(); }

  // Hands the ranges (sorted here) to the manager and runs MemInit.
  bool Boot(std::vector<Range> ranges);

  // The type and allocation length of the table entry of `page`.
  MemoryType TypeOf(uint64_t page) const;
  uint64_t LengthOf(uint64_t page) const;
  // Number of table entries of each type.
  std::array<uint64_t, kMemoryTypeCount> CountTypes() const;

  std::vector<MemoryDescriptor> descriptors_;
};

inline uint64_t PageOf(const void* address) {
  return reinterpret_cast<uintptr_t>(address) >> kPageShift;
}

}  // namespace mmtest
