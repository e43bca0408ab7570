// The PE image loader: loads a 64-bit PE image (PE32+) from a file of the file layer into pages
// of a loader memory type, relocates it for its kernel-space address, records it in the load
// order list (osload/modules.h) and binds its imports against the modules already loaded,
// loading missing DLLs from the importer's directory. Nothing of an image is executed.
//
// Everything read from an image is bounded against the image (and the file) before it is used:
// headers, section table, relocation blocks, import and export tables, names, forwarder chains.
// A malformed image fails its load. The loader shows no messages: every operation answers
// success or failure, and PeLastFailure tells why the last one failed, for the callers' traces
// and the developer's check tool. Pages of a failed load are not returned (the loader never
// frees pages); entries are.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/mm/mm.h"
#include "osload/modules.h"
#include "osload/pe_format.h"

// --- Headers ------------------------------------------------------------------------------------

// The headers of an image as they lie in `size` bytes at `bytes`: the PE signature, file header
// and optional header of PE32+ must lie inside, with the data directories it counts (at most
// 16 are used). The section table is located, not checked.
struct PeHeaders {
  const PeNtHeaders64* Nt;
  uint32_t DirectoryCount;  // usable data directories
  uint64_t SectionTable;    // offset of the section table from `bytes`
  uint32_t SectionCount;
  // The directory, or an empty one past DirectoryCount.
  PeDataDirectory Directory(uint32_t index) const;
};
[[nodiscard]] bool PeParseHeaders(const uint8_t* bytes, uint64_t size, PeHeaders* headers);

// --- Why the last operation failed --------------------------------------------------------------

enum class PeError : uint32_t {
  None = 0,
  Open,            // the file layer could not open the file
  Read,            // a read or seek failed, or the file ends early
  NotExecutable,   // no PE32+ headers, or not marked as an executable image
  BadHeaders,      // sizes or the section table do not fit the image
  NoMemory,        // no pages for the image, or no heap for an entry
  BadSection,      // a section lies outside the image
  BadRelocation,   // a relocation block or target outside the image or its directory
  RelocationType,  // a relocation type the loader does not apply
  BadImports,      // an import table or name outside the image
  PathTooLong,     // directory + DLL name longer than 255 characters
  NoExports,       // the DLL has no (valid) export directory
  NotExported,     // no export of that name or ordinal
  ForwarderLoop,   // forwarders nest deeper than the loader follows
  TooDeep,         // DLLs import DLLs deeper than the loader follows
};

struct PeFailure {
  PeError Error;
  char Detail[224];  // a short English line: what, in which image
};
const PeFailure& PeLastFailure();
void PeClearFailure();

// --- Loading and the entries ---------------------------------------------------------------------

// Called with the full path of every DLL loaded because an image imports it, before it is
// loaded. Null: none.
using PeImportCallback = void (*)(const char* fullPath);
void PeSetImportCallback(PeImportCallback callback);

// Loads the image at `path` into pages of `type` and relocates it for its kernel-space address.
// The preferred base is kept when it is a physical address below 1 GiB whose pages are free;
// otherwise the lowest free run is taken. *physicalBase receives the image's address.
[[nodiscard]] bool PeLoadImage(const char* path, MemoryType type, void** physicalBase);

// Creates the entry of a loaded image (read from its headers at the physical address of
// `kernelBase`) and links it directly before `position` (at the end when `position` is the
// list head). Null when the headers cannot be read or memory runs out.
LoadedModule* PeAddModule(ModuleLink* position, const char* baseName, const char* fullName,
                          uint64_t kernelBase);

// The first entry of `list` that `name` names (ModuleNameMatches); its load count goes up by
// one. Null when none does.
LoadedModule* PeFindModule(ModuleLink* list, const char* name);

// Unlinks the entry and frees its names and the entry.
void PeRemoveModule(LoadedModule* module);

// Sets the image's security cookie when its load configuration carries one that still holds 0
// or the linker's default value.
void PeInitCookie(LoadedModule* module);

// The value the cookie is mixed with: start-up installs one made of the firmware's time of day.
// Without a source the value is 0, and every cookie gets the fixed fallback value.
using PeTimeSource = uint64_t (*)();
void PeSetTimeSource(PeTimeSource source);

// Binds every import of `module`: DLLs are found in `list` by name or loaded from `directory`
// (a prefix that ends in a separator) as BootDriver images, entered directly before `module`
// and bound themselves. Imports by name use the hint first, then the sorted name table;
// forwarders ("hal.KfRaiseIrql", "ntoskrnl.exe.KeLowerIrql", "ntdll.#12") are followed.
[[nodiscard]] bool PeBindImports(ModuleLink* list, const char* directory, LoadedModule* module);
