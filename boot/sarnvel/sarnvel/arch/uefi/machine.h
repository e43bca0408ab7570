// The firmware handles of this run and the last-resort machine operations.
#pragma once

#include "uefi/uefi.h"

// Stored by LoaderEntry before anything else runs; every firmware call goes through them.
extern EFI_HANDLE FirmwareImageHandle;
extern EFI_SYSTEM_TABLE* FirmwareSystemTable;

// Writes a NUL-terminated text straight to the first PC serial port (COM1 at 0x3F8, 115,200
// baud, 8N1), programming the port on every call. Characters from 128 up go out as '?'.
void SerialTrace(const CHAR16* text);

// Cold reset through the firmware when it is known; otherwise, or when that returns, the
// processor halts for good.
[[noreturn]] void ResetMachine();

// Stops the processor for good (interrupts off, halt in a loop).
[[noreturn]] void HaltForever();
