// The PE entry point of sarnefi: the firmware calls LoaderEntry with our image handle and
// its system table.
#include "arch/uefi/machine.h"
#include "select/secureboot.h"

EFI_HANDLE FirmwareImageHandle = nullptr;
EFI_SYSTEM_TABLE* FirmwareSystemTable = nullptr;

extern "C" EFI_STATUS EFIAPI LoaderEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  // The first sign of life goes out before anything can fail: the firmware console (which
  // the firmware usually mirrors to the serial port) and COM1 directly.
  if (SystemTable && SystemTable->ConOut)
    SystemTable->ConOut->OutputString(
        SystemTable->ConOut, const_cast<CHAR16*>(u"UEFI EntryPoint: Starting sarnvel from UEFI"));
  SerialTrace(u"[faz1]\r\n");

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

  ResetMachine();
}
