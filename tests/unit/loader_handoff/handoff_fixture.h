// A fake machine with the loader's memory manager running on it, as at the end of loading:
// the firmware memory map imported, the page table and heaps built, the video set up. The
// loader's messages are recorded; its bug-check screen ends the test case with an exception.
#pragma once

#include <fakefw/firmware.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "arch/uefi/machops.h"
#include "lib/mm/mm.h"
#include "osload/loader_block_format.h"
#include "select/textui.h"

namespace handofftest {

struct BugCheckRaised {
  uint32_t Code;
  std::string Message;
};

// Texts reported through the message sink since the machine was started.
struct Reports {
  std::vector<std::string> Messages;  // message and critical message boxes
  std::string Console;                // console prints, joined
};
Reports& Reported();

// A physical pointer behind a kernel-space address.
template <typename T>
T* Phys(uint64_t address) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(PhysicalAddressOf(address)));
}
template <typename T>
T* Phys(T* address) {
  return PhysicalPointer(address);
}

// The type of the page in the memory manager's table.
MemoryType PageType(const void* address);

// The kernel's memory descriptors, walked from the block through their kernel-space links.
struct DescribedRun {
  uint32_t Type;
  uint64_t BasePage;
  uint64_t PageCount;
};
std::vector<DescribedRun> DescriptorRuns(const SystemBlock* block);
// The descriptor type of a page, or -1 when no descriptor covers it.
int64_t DescribedType(const std::vector<DescribedRun>& runs, uint64_t page);

class HandOffTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }
  void TearDown() override;
  // A fresh machine (replacing the one SetUp made).
  void Start(const fakefw::Options& options = {});

  fakefw::Firmware& fw() { return *fw_; }

 private:
  std::unique_ptr<fakefw::Firmware> fw_;
  MachineOps savedMachine_ = {};
  TextUi savedUi_ = {};
};

}  // namespace handofftest
