/*
 * Requests a cold reset through runtime services, halting when the service is missing or returns.
 */
#include "arch/uefi/machine.h"

void ResetMachine() {
  if (FirmwareSystemTable && FirmwareSystemTable->RuntimeServices &&
      FirmwareSystemTable->RuntimeServices->ResetSystem) {
    FirmwareSystemTable->RuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  }
  HaltForever();
}
