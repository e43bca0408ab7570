// Loading whole files of the boot image into pages of a memory type, and announcing every file
// the system loaders load: on the status line, or with SOS one console line per file.
#pragma once

#include <stdint.h>

#include "lib/mm/mm.h"

// SOS on: each loaded file is printed as "  <path>\n" on the console instead of being shown in
// the status line.
void SetSosMode(bool on);
bool SosMode();

// "  <path>\n" on the console with SOS, otherwise the status line
// "Yukleniyor / Loading: <path>...".
void AnnounceLoad(const char* path);

// Announces the path, opens it through the file layer, allocates its size in pages of `type`
// and reads it whole in one read. Answers the base address, or 0 when any step fails (*size is
// then 0; a file of 4 GiB or more cannot be read in one read and fails too).
uint64_t LoadDataFile(const char* path, MemoryType type, uint64_t* size);
