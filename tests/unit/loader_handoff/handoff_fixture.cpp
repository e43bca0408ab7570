/*
 * Each Start builds a new fake firmware, points the loader's globals at it, then brings up memory,
 * devices and the module list in that order. The report sink collects texts in one shared record
 * that tests read after running loader code. PageType and DescriptorRuns inspect the result from
 * two sides: the memory manager's own table and the list in the block. TearDown restores the saved
 * operation tables and clears the globals before the firmware is destroyed.
 */
#include "handoff_fixture.h"

#include <stdarg.h>
#include <stdio.h>

#include "arch/uefi/machine.h"
#include "arch/uefi/memmap.h"
#include "arch/uefi/video.h"
#include "lib/fs/fs.h"
#include "lib/report/report.h"
#include "osload/memory_layout.h"
#include "osload/modules.h"
#include "select/serial_redirect.h"

namespace handofftest {

Reports& Reported() {
  static Reports reports;
  return reports;
}

namespace {

void RecordMessage(const char* text) { Reported().Messages.emplace_back(text); }
int RecordCritical(const char* text) {
  Reported().Messages.emplace_back(text);
  return 0;
}
void RecordConsole(const char* text) { Reported().Console += text; }
// Throwing unwinds out of the loader code, so nothing after the bug check runs. A text over 511
// characters is cut.
void RaiseBugCheck(uint32_t code, const char*, uint32_t, const char* format, va_list arguments) {
  char text[512];
  vsnprintf(text, sizeof text, format, arguments);
  throw BugCheckRaised{code, text};
}

constexpr ReportSink kSink = {&RecordMessage, &RecordCritical, &RecordConsole, &RaiseBugCheck};

}  // namespace

MemoryType PageType(const void* address) {
  uint64_t entries = 0;
  const PageTableEntry* table = MemPageTable(&entries);
  // An address below the lowest page wraps to a huge unsigned number, so the one bound check
  // catches both ends.
  uint64_t page = (reinterpret_cast<uint64_t>(address) >> kPageShift) - MemLowestPage();
  EXPECT_LT(page, entries);
  return page < entries ? table[page].Type : MemoryType::Bad;
}

std::vector<DescribedRun> DescriptorRuns(const SystemBlock* block) {
  std::vector<DescribedRun> runs;
  const ListLink* head = &block->MemoryDescriptorList;
  for (const ListLink* link = Phys(head->Next); link != head; link = Phys(link->Next)) {
    auto* d = reinterpret_cast<const KernelMemoryDescriptor*>(link);
    runs.push_back({d->Type, d->BasePage, d->PageCount});
    // Stops a damaged list that never gets back to its head.
    if (runs.size() > kMaxKernelDescriptors) break;
  }
  return runs;
}

int64_t DescribedType(const std::vector<DescribedRun>& runs, uint64_t page) {
  for (const DescribedRun& r : runs)
    if (page >= r.BasePage && page < r.BasePage + r.PageCount) return r.Type;
  return -1;
}

void HandOffTest::Start(const fakefw::Options& options) {
  // Destroys the old firmware first; assignment alone would build the new one while the old still
  // lives.
  fw_.reset();
  fw_ = std::make_unique<fakefw::Firmware>(options);
  savedMachine_ = Machine;
  savedUi_ = ActiveUi;
  Reported() = Reports{};
  ReportInstallSink(&kSink);
  FirmwareImageHandle = fw_->imageHandle();
  FirmwareSystemTable = fw_->systemTable();
  SetupMachine();
  ASSERT_TRUE(ImportFirmwareMemoryMap(fw_->imageHandle(), fw_->systemTable()));
  ASSERT_TRUE(MemInit());
  DevInit();
  // The loader's own entry first, as start-up makes it.
  const LoaderImageRecord& image = GetLoaderImageRecord();
  ASSERT_TRUE(ModuleListInit("sarnvel.sys", image.ImageBase, image.ImageSize));
  ResetSerialRedirection();
  ResetMachineTables();
}

void HandOffTest::TearDown() {
  // The "firmware gone" paths replace operations of both tables.
  Machine = savedMachine_;
  ActiveUi = savedUi_;
  ReportInstallSink(nullptr);
  FirmwareSystemTable = nullptr;
  FirmwareImageHandle = nullptr;
  fw_.reset();
}

}  // namespace handofftest
