// Chain loading: the "EfiApp" boot type starts another UEFI application (another system's boot
// manager, a firmware shell) instead of an operating system.
//
// The loader first gives the memory it holds back to the firmware, then looks for the
// application's file on every partition the firmware knows (optionally only the one with a
// given GPT partition GUID). When the firmware has a boot entry of its own for that file on that
// partition, it is asked to boot it once (BootNext and a reset), so the application runs exactly
// as the firmware would start it; otherwise the loader loads and starts the file itself.
//
// Entry settings, looked up by name in the argument vector:
//   EfiPath   path of the file on the partition ("/" stands for "\"); required
//   EfiBolum  GPT unique partition GUID, 32 hexadecimal digits with or without braces and
//             dashes; any other text means no partition filter
//   EfiYol    "Zincir" (any case): never use a firmware boot entry, always load the file here
//
// Every step leaves a line in the chain-load log, kept in memory for the whole start of the
// loader and copied after every line into \EFI\Pelora\zincir.txt on the loader's own volume when
// that file exists (it is never created).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/fs/fs.h"
#include "select/chainlog.h"
#include "select/menu_entry.h"
#include "uefi/uefi.h"

// --- The boot type -----------------------------------------------------------------------------

// The load operation of "EfiApp" (BootLoadOperation of select/bootmgr.h). Returns only when
// nothing was started or the started application returned.
void ChainLoadEntry(int argc, char** argv, char** envp);

// The same with its result:
//   InvalidArgument (7)  no "EfiPath"
//   IoError (8)          the firmware has no device paths, or the application returned
//   NotFound (14)        no partition had a loadable file
DevStatus ChainLoad(int argc, char** argv);

// The edit operation of "EfiApp" (F10): says that the entry is edited in sarnvel.ini.
void ChainLoadEditEntry(MenuEntry* entry);

inline constexpr char kChainLoadEditMessage[] =
    "Bu girdi (EFI uygulamasi) menuden duzenlenemez;\nsarnvel.ini dosyasini duzenleyin.";

// --- The log (select/chainlog.h) and the state of a start -----------------------------------

// Forgets the log and the memory already given back: the state of a fresh start of the loader.
// Only the host tests need it (every real start begins in that state).
void ChainLoadReset();

// One summary line of the firmware's memory map: descriptors, free memory below and above
// 4 GiB (and the largest free block below), and the loader's own code and data.
void LogMemoryMap();

// --- The firmware boot entry route -------------------------------------------------------------

// Looks for a Boot0000..Boot00FF entry that boots efiPath on the GPT partition of devicePath;
// when one is found, sets BootNext to it and resets the machine. Returns when the partition is
// not a GPT one, no entry matches or BootNext could not be set.
void TryFirmwareBootEntry(const EFI_DEVICE_PATH_PROTOCOL* devicePath, const char* efiPath);

// Whether a load option (the `size` bytes of a Boot#### value) boots efiPath on the partition
// with this GPT signature: the last GPT hard-drive node of its first device path has that
// signature and its file path nodes spell efiPath (ASCII case ignored, "/" as "\", doubled "\"
// collapsed). Every length in the option is checked against `size`; a malformed option does not
// match.
bool LoadOptionMatches(const uint8_t* option, size_t size, const uint8_t (&partitionGuid)[16],
                       const char* efiPath);

// Turns the text of "EfiBolum" into the 16 bytes of a GPT partition signature (the usual mixed
// byte order). False when the text, braces and dashes left out, is not exactly 32 hexadecimal
// digits.
bool ParsePartitionGuid(const char* text, uint8_t (&guid)[16]);
