// Secure Boot at start-up: the one-line report of the firmware's Secure Boot state, and the
// one-time offer to install Pelora's key set (PK, KEK, db) while the firmware is in Setup Mode.
//
// Both run before the loader's own console and memory exist, so they talk to the firmware's
// console and variable services directly (FirmwareSystemTable).
#pragma once

#include "uefi/uefi.h"

// Largest variable value that ReadFirmwareVariable reads; a larger value counts as absent.
inline constexpr UINTN kFirmwareVariableLimit = 65536;

// Reads the variable `name`, first under `first`, then under `second`, into a pool buffer of
// kFirmwareVariableLimit bytes (EfiLoaderData). On success *data receives the buffer, which
// the caller frees with FreePool, and *size the length of the value (never 0). Returns false,
// with no buffer left allocated, when neither read gives a non-empty value (also when the
// value is larger than the buffer) or when the buffer cannot be allocated.
bool ReadFirmwareVariable(const CHAR16* name, const EFI_GUID& first, const EFI_GUID& second,
                          UINT8** data, UINTN* size);

// Writes "Pelora SecureBoot: mod=... kurulum=... PK=... db=...\r\n" to the console and to COM1:
// the SecureBoot and SetupMode values, whether PK has a value, and whether db holds the boot
// loader's own certificate. Unreadable variables only change the words; nothing fails.
void SecureBootProbe();

// While the firmware is in Setup Mode, asks the user whether to install Pelora's keys and
// does so: db, then KEK, then PK (which ends Setup Mode), each in authenticated form first and
// in plain form when that is refused. Resets the machine after a complete installation;
// returns in every other case (not in Setup Mode, declined, no answer, a key refused).
void OfferKeyEnrollment();

// The dialogue: the explanation, then a 60-second countdown. True when the user chose to
// install (E), false for H, Escape or no answer.
bool AskEnrollment();

// Writes "0x" and the low 32 bits of status as 8 upper-case hexadecimal digits to the console.
void PrintStatusHex(EFI_STATUS status);

// Status of the most recent authenticated write attempt of the enrollment (for its failure
// message).
extern EFI_STATUS KeyEnrollmentAuthStatus;
