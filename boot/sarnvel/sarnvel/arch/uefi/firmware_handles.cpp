// The firmware handles of this run, stored by LoaderEntry before anything else runs. Kept
// apart from the entry point so that code using them links without the whole start-up.
#include "arch/uefi/machine.h"

constinit EFI_HANDLE FirmwareImageHandle = nullptr;
constinit EFI_SYSTEM_TABLE* FirmwareSystemTable = nullptr;
