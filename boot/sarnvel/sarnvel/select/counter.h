// The boot attempt counter and the recovery entry.
//
// Every start of the default entry is counted in the record file \EFI\Pelora\acilis.txt on
// the volume the firmware loaded the loader from (through the firmware's simple file system,
// not the loader's own file layer). Once the count has reached 2, the next start highlights
// the recovery entry (the section named by "KurtarmaOS" in the loader section) and says so in
// the menu heading. The loader only counts upwards; clearing the count after a successful start
// is done by the started system. The file is rewritten in place and never created: without it,
// or without both the default and the recovery section, nothing happens.
#pragma once

#include <stdint.h>

#include "select/config.h"
#include "select/menu_entry.h"

// The record: 128 bytes of text, padded with spaces and ending in CR LF.
inline constexpr uint32_t kAttemptRecordBytes = 128;
// The counter value from which the recovery entry is preselected.
inline constexpr uint32_t kRecoveryThreshold = 2;

inline constexpr char kOsMenuHeading[] = "Isletim sistemini secin / Select the operating system:";
inline constexpr char kRecoveryMenuHeading[] =
    "Ana sistem 2 kez acilamadi: bilinen saglam kopya secildi / Recovery selected";

// False when the record file cannot be opened (missing, no file system the firmware can open,
// or the loaded image's device unknown). Otherwise true with the counter from the first line
// that begins with "SAYAC=" (any letter case) in the file's first 128 bytes: at most 15
// characters, decimal, clamped to 4,294,967,295; 0 when there is no such line or the read
// fails.
[[nodiscard]] bool ReadAttemptCounter(uint32_t* count);

// Rewrites the first 128 bytes of the record file (bytes beyond stay as they were):
// "SAYAC=<count>\r\nSON=<lastKey>\r\nVARSAYILAN=<defaultKey>\r\n" cut to 126 characters, spaces
// up to byte 125, CR LF. Does nothing when the file cannot be opened; write errors are ignored.
void WriteAttemptCounter(uint32_t count, const char* lastKey, const char* defaultKey);

// The counter of a record's text: the first line that begins with "SAYAC=" (any letter case),
// at most 15 characters after it, decimal digits up to the first other character, clamped to
// 4,294,967,295; 0 without such a line.
uint32_t ParseAttemptCounter(const uint8_t* text, uint32_t length);
// The record's 128 bytes (no NUL) as WriteAttemptCounter writes them; null keys are empty.
void FormatAttemptRecord(char* record, uint32_t count, const char* lastKey, const char* defaultKey);

// "KurtarmaOS" is set in the loader section, not empty, and its section exists.
bool HasRecoveryEntry();

// What the recovery decision found out, kept by the boot manager until the first selection.
struct RecoveryState {
  bool Armed;        // the counter was read: the record is written after the first selection
  uint32_t Counter;  // as read
  ConfigHandle DefaultSection;   // section of BootSettings.DefaultOs
  ConfigHandle RecoverySection;  // section named by KurtarmaOS
  char RecoveryKey[64];          // the KurtarmaOS value
  bool RecoveryPreselected;      // the recovery entry was made the default
};

// Before the menu: reads the counter when a recovery entry and the default entry both exist,
// and from a count of 2 on makes the first entry whose section is the recovery section the
// default (*defaultIndex). Fills *state (zeroed first) and returns the menu heading to use:
// kRecoveryMenuHeading when the recovery entry was preselected, otherwise kOsMenuHeading.
const char* DecideRecovery(const MenuEntry* entries, uint32_t count, uint32_t* defaultIndex,
                           RecoveryState* state);

// After the menu's first selection, before the entry is booted: writes the record for the
// selected entry when the state is armed, then disarms it, so later calls (after a failed boot)
// write nothing. The default entry adds one to the count unless a safe mode was chosen with
// F8; every other entry keeps the count. Comparison is by section.
void UpdateAttemptCounter(RecoveryState* state, const MenuEntry* selected);
