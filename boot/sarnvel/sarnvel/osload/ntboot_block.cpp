#include "osload/ntboot_block.h"

#include "crt.h"
#include "lib/mm/mm.h"
#include "lib/report/report.h"

NtLoaderBlock* NtAllocateBlock(uint16_t version) {
  auto* block =
      static_cast<NtLoaderBlock*>(MemAlloc(sizeof(NtLoaderBlock), MemoryType::SystemBlock));
  if (!block) return nullptr;
  memset(block, 0, sizeof *block);
  block->Version = version;
  ListInit(&block->BootDrivers);
  return block;
}

void NtHandOff(uint16_t, NtLoaderBlock*, const char*, const char*, const char*) {
  // Everything the kernel needs is in memory; what is missing is the block's last form and the
  // jump. The configuration is already released, so the menu cannot come back: stop here.
  ReportBugCheck(0, nullptr, 0, "%s", kNtHandOffMissingMessage);
}
