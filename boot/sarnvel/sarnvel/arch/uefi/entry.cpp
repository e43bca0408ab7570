// The PE entry point of sarnefi: the firmware calls LoaderEntry with our image handle and
// its system table. Start-up runs its phases in a fixed order on the firmware's stack, then
// switches to the loader's own stack for the boot manager. Every path ends in a reset.
#include "arch/uefi/bootdev.h"
#include "arch/uefi/machine.h"
#include "arch/uefi/machops.h"
#include "arch/uefi/memmap.h"
#include "arch/uefi/stack.h"
#include "lib/fs/fs.h"
#include "lib/fs/partition.h"
#include "lib/mm/mm.h"
#include "osload/modules.h"
#include "osload/peloader.h"
#include "select/bootmgr.h"
#include "select/secureboot.h"
#include "select/textui.h"

// The firmware's stack pointer at the switch to the loader's stack.
constinit uint64_t FirmwareStackPointer = 0;

namespace {

// A start-up failure: its text in the critical message box of the interface that is active
// (the plain console before the interface is up), then a reset.
[[noreturn]] void StartupFailure(const char* text) {
  UiShowCriticalMessage(text);
  ResetMachine();
}

// What the image loader mixes into security cookies: the firmware's time of day.
uint64_t FirmwareTimeValue() {
  MachineTime now{};
  if (!Machine.GetTime || !Machine.GetTime(&now)) return 0;
  return (uint64_t(now.Year) << 40) | (uint64_t(now.Month) << 32) | (uint64_t(now.Day) << 24) |
         (uint64_t(now.Hour) << 16) | (uint64_t(now.Minute) << 8) | now.Second;
}

void RunBootManager(uint64_t oldStackPointer) {
  FirmwareStackPointer = oldStackPointer;
  BootManagerMain();
}

}  // namespace

extern "C" EFI_STATUS EFIAPI LoaderEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  // The first sign of life goes out before anything can fail: the firmware console (which
  // the firmware usually mirrors to the serial port) and COM1 directly.
  if (SystemTable && SystemTable->ConOut)
    SystemTable->ConOut->OutputString(
        SystemTable->ConOut, const_cast<CHAR16*>(u"UEFI EntryPoint: Starting sarnvel from UEFI"));
  SerialTrace(u"[faz1]\r\n");

  // Everything below the interface reports through the sink; install it before anything can
  // report.
  UiInstallReportSink();

  FirmwareImageHandle = ImageHandle;
  FirmwareSystemTable = SystemTable;

  // The firmware arms a five-minute watchdog before it starts a boot option; the menu, the
  // key enrollment dialogue and a slow RAM disk load may all take longer.
  if (SystemTable && SystemTable->BootServices)
    SystemTable->BootServices->SetWatchdogTimer(0, 0, 0, nullptr);

  // The Secure Boot state line, then the one-time key enrollment offer (which resets the
  // machine itself after installing the keys).
  SecureBootProbe();
  OfferKeyEnrollment();

  // The loader takes no command line, so there is no option text to apply. The machine layer:
  // console, video (the best graphics mode), clock and idling.
  SetupMachine();

  // The plain console interface, until the configuration names the real one.
  if (!InitializeUi(nullptr))
    StartupFailure(
        "Ekran arayuzu baslatilamadi.\n"
        "Unable to initialize UI.");

  // The memory manager is set up even when the import failed: without descriptors it fails
  // with its own message, which says which of the two went wrong.
  const bool imported = ImportFirmwareMemoryMap(ImageHandle, SystemTable);
  const bool managed = MemInit();
  if (!imported || !managed)
    StartupFailure(
        "Razada yoneticisi baslatilamadi.\n"
        "Unable to initialize memory manager.");

  // The file layer starts empty; the disks come with the boot devices below.
  DevInit();
  PartitionInit();

  const LoaderImageRecord& image = GetLoaderImageRecord();
  if (!ModuleListInit("sarnvel.sys", image.ImageBase, image.ImageSize))
    StartupFailure(
        "Modul listesi baslatilamadi.\n"
        "Unable to initialize module list.");
  PeSetTimeSource(FirmwareTimeValue);

  if (!InitializeBootDevices())
    StartupFailure(
        "Donanim taninirken hata olustu.\n"
        "Error when detecting hardware.");

  void* stack = MemAlloc(kLoaderStackBytes, MemoryType::OsloaderStack);
  if (!stack)
    StartupFailure(
        "Yukleyici yigini ayrilamadi.\n"
        "Unable to allocate loader stack.");

  RunOnStack(LoaderStackPointer(reinterpret_cast<uint64_t>(stack), kLoaderStackBytes),
             RunBootManager);
  ResetMachine();
}
