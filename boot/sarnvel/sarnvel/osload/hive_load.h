// The SYSTEM hive of the NT boot path: read whole from the boot device, checked, recovered from
// its log or replaced by its alternate copy, the control set selected, the NLS file names read
// from it and the NLS files loaded.
//
// The hive memory is never freed: the kernel receives the file copy as it lies. What the loader
// block records about the hive and the NLS tables is collected in a HiveHandOff record, which
// the loader block's filling-in copies (converting the addresses to kernel space).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "crt.h"
#include "lib/hive/hive.h"

// The loader block fields set by the hive steps. Addresses are physical (identity mapped).
struct HiveHandOff {
  uint32_t RegistryLength;  // size of the hive file
  void* RegistryBase;       // the file copy
  // The three NLS tables, in one NlsData allocation; the OEM pointer equals the ANSI one when
  // both name the same file.
  void* AnsiCodePage;
  void* OemCodePage;
  void* UnicodeCaseTable;
  uint64_t OemFontFile;  // the loader block's OEM font file field: the case table's address
};

// The SYSTEM hive once loaded: its context, root, the selected control set and the service
// name of the file system the hive was read through ("cdfs" from the RAM disk image).
struct SystemHiveState {
  HiveCtx Hive;
  uint32_t Root;
  uint32_t ControlSet;
  const char16_t* BootFileSystem;
  bool Loaded;
};
extern SystemHiveState SystemHive;

// How each file read is announced: the NT boot path sets the status line or, with SOS, the
// console line. Null: not announced.
extern void (*HiveAnnounceFile)(const char* path);

// The failure details of the last hive load: lines "name: reason (number)", at most 511
// characters. The second line of the hive message boxes.
const char* HiveDetailText();

// --- Reading a file whole -------------------------------------------------------------------

enum class FileReadKind : uint32_t {
  Read = 0,
  NoSizeOrReadError = 2,
  CannotOpen = 3,
  NoMemory = 4,
};

struct WholeFile {
  uint8_t* Base;
  uint32_t Size;   // of the file
  uint32_t Bytes;  // read from the start offset on: Size - start offset
};

// Reads directory + name (each at most 259 characters) from `startOffset` to its end into
// RegistryData pages (the size rounded up to whole pages, plus one page unless size - 1 is a
// multiple of 4096). Failures add a line to the detail text. For the hive (`handOff` not null)
// the registry length and base go into the record and the file system's service name into
// SystemHive.BootFileSystem.
FileReadKind ReadWholeFile(const char* directory, const char* name, uint32_t startOffset,
                           HiveHandOff* handOff, WholeFile* file);

// --- The steps of the boot path -------------------------------------------------------------

// Loads the SYSTEM hive ("system32\config\SYSTEM" under the boot path, which ends in '\'), or
// for setup "SETUPREG.HIV" in the boot path itself, and selects the control set. Failures show
// their message; false then.
bool LoadSystemHive(HiveHandOff* handOff, const char* bootPath, bool setup);

// select\Default names the control set ControlSetNNN; select\Current is set to the same number.
bool SelectControlSet();

constexpr size_t kNlsNameMax = 260;
struct NlsNames {
  CountedString16 Ansi, Oem, Language;
  char16_t AnsiText[kNlsNameMax + 1];
  char16_t OemText[kNlsNameMax + 1];
  char16_t LanguageText[kNlsNameMax + 1];
};

// The ANSI and OEM code page files and the language file named under Control\NLS of the control
// set. False (the caller shows "Getting NLS names from registry failed!") when a key, ACP, OEMCP,
// Default or the language file value is missing.
bool GetNlsNames(uint32_t controlSet, NlsNames* names);

// Loads the three files from `directory` (boot path + "system32\") into one NlsData block and
// records them in the hand-off; "Error reading NLS file %s" and false on failure.
bool LoadNlsFiles(HiveHandOff* handOff, const char* directory, const NlsNames* names);

// A key below the control set by a '\'-separated path, or kHiveNil.
uint32_t OpenKey(uint32_t controlSet, const char16_t* path);
// Copies a value's data into the buffer (*size bytes in; the data's length out). False when the
// value is missing, unreadable or larger than the buffer.
bool QueryValue(uint32_t key, const char16_t* name, uint32_t* type, void* buffer, uint32_t* size);
