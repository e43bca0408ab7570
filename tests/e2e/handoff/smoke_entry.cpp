// The hand-off test application: the loader's own start-up of the machine layer and the memory
// manager, a minimal loader block finished by phase 1, and the whole hand-off (leaving the boot
// services, page tables, descriptor tables, the jump) to a kernel that lives in this image and
// runs the probe kernel's hand-off checks. It proves on real firmware what the host tests prove
// on the fake one, before the NT boot path can reach the hand-off with a real kernel.
#include "arch/uefi/bootdev.h"
#include "arch/uefi/handoff.h"
#include "arch/uefi/machine.h"
#include "arch/uefi/machops.h"
#include "arch/uefi/memmap.h"
#include "arch/uefi/stack.h"
#include "kernel/checks.h"
#include "lib/fs/fs.h"
#include "lib/fs/partition.h"
#include "lib/mm/mm.h"
#include "osload/loader_block.h"
#include "select/textui.h"

namespace {

constexpr uint32_t kVersion = 0x0600;
// The load options, in the slash-free form the NT boot path hands over; the debug variant of the
// application is built with DEBUG among them.
#ifdef SMOKE_DEBUG
constexpr const char* kOptions = "DEBUG SOS";
#else
constexpr const char* kOptions = "SOS";
#endif

// Entered through CpuCallKernel at its address in this image (mapped at its physical address).
void SmokeKernel(SystemBlock* block) {
  using namespace probe;
  SerialSetup();
  Line("PROBE smoke kernel: block %p", block);
  Check("block", GoodPointer(block, sizeof *block));
  if (!GoodPointer(block, sizeof *block)) End(false);
  CheckProcessor();
  const LoaderImageRecord& image = GetLoaderImageRecord();
  ImageRange self = {reinterpret_cast<uint64_t>(image.ImageBase), image.ImageSize};
  CheckMemory(block, &self, 1);
  CheckRecords(block);
  Finish();
}

[[noreturn]] void Fail(const char* text) {
  SerialTrace(u"PROBE smoke: FAIL before the hand-off\r\n");
  UiShowCriticalMessage(text);
  ResetMachine();
}

void SmokeMain(uint64_t) {
  SystemBlock* block = AllocateLoaderBlock(kVersion);
  if (!block) Fail("no loader block");
  if (!FinishLoaderBlock(kVersion, block, kOptions, "ramdisk(0)", "ramdisk(0)\\pelora\\"))
    Fail("phase 1 failed");
  SerialTrace(u"PROBE smoke: handing off\r\n");
  HandOff(kVersion, block, kOptions, reinterpret_cast<uint64_t>(&SmokeKernel));
}

}  // namespace

extern "C" EFI_STATUS EFIAPI SmokeEntry(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable) {
  FirmwareImageHandle = imageHandle;
  FirmwareSystemTable = systemTable;
  UiInstallReportSink();
  systemTable->BootServices->SetWatchdogTimer(0, 0, 0, nullptr);
  SetupMachine();
  if (!InitializeUi(nullptr)) Fail("no interface");
  if (!ImportFirmwareMemoryMap(imageHandle, systemTable) || !MemInit()) Fail("no memory manager");
  // The disks, as at the loader's start-up: their signature records go into the block.
  DevInit();
  PartitionInit();
  if (!InitializeBootDevices()) Fail("no boot device");
  // The kernel finds its stack in pages of the loader's own, as after the loader's start-up.
  void* stack = MemAlloc(kLoaderStackBytes, MemoryType::OsloaderStack);
  if (!stack) Fail("no stack");
  RunOnStack(LoaderStackPointer(reinterpret_cast<uint64_t>(stack), kLoaderStackBytes), SmokeMain);
  Fail("the hand-off returned");
}
