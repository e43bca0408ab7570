// The small screens that hang off the boot menu: advanced boot options (F8/F5), the entry
// editor (F10) and the loader settings (F2, and the last stop before a reboot when there is no
// usable configuration); and how the advanced choices become load options.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "select/menu_entry.h"

// --- Advanced boot state ---------------------------------------------------------------------

enum : uint32_t {
  kSafeModeNone = 0,
  kSafeModeMinimal = 1,      // safe mode
  kSafeModeNetwork = 2,      // with networking
  kSafeModeCommandLine = 3,  // with command prompt
};

// What the advanced options screen chose. It holds for this start of the loader only (nothing
// is stored) and applies to whichever entry is started next; all off at first.
struct AdvancedBootState {
  uint32_t SafeMode;  // kSafeMode...
  bool BootLog;
  bool DebugMode;
  bool UseRecovery;  // the recovery copy was chosen
};
extern AdvancedBootState AdvancedBoot;

// SafeMode is 1, 2 or 3.
bool IsSafeModeChosen();

// The load option text and the note text of a safe mode (empty for none or an unknown value).
const char* SafeModeOptions(uint32_t safeMode);
const char* SafeModeNote(uint32_t safeMode);

// Rewrites the entry's OptionsNote from the state: the safe mode's note, then "Hata ayiklama
// kipi / Debugging Mode" (after ", " when the note is not empty); at most 259 characters.
void RebuildOptionsNote(MenuEntry* entry);

// Turns the state into load options, in place in a buffer of `size` bytes (at most size - 1
// characters): with a safe mode every SAFEBOOT and SAFEBOOT:... option goes and the safe mode's
// options are appended; with the boot log BOOTLOG is appended; in debugging mode every NODEBUG
// option goes and DEBUG is appended.
void ApplyAdvancedOptions(char* options, size_t size);

// --- Screens ---------------------------------------------------------------------------------

// The advanced options screen (F8 or F5) for an entry, or for none. "Last Known Good" is
// listed only when a recovery entry is configured (HasRecoveryEntry). Escape changes nothing.
// Returns true when the recovery copy was chosen this time (the caller then highlights the
// recovery entry); "Reboot" resets the machine.
bool AdvancedOptions(MenuEntry* entry);

// The entry editor (F10): asks for the entry's "SystemPath" and "Options" (at most 199
// characters each; the prompt of the setup variant explains the TXTSETUP.SIF options) and
// stores both in the in-memory configuration. Escape at either prompt changes nothing.
// True when the entry was changed.
bool EditSystemEntry(MenuEntry* entry, bool setupVariant);

// The loader settings screen (F2) for an entry, or without one (then only "Reboot" and the
// footer saying that Escape reboots). Returns on Escape or "Back to OS choices"; "Reboot"
// resets the machine.
void LoaderSettings(MenuEntry* entry);

// The edit operation of an entry's boot type, run by the "Edit boot command line" items of
// both screens. By default it edits entries of the NT and setup boot types with
// EditSystemEntry (by their "BootType") and leaves the others alone; the boot manager may
// point it at its own boot type table.
typedef void (*EntryOperation)(MenuEntry* entry);
extern EntryOperation EntryEditOperation;
void EditEntryByBootType(MenuEntry* entry);
