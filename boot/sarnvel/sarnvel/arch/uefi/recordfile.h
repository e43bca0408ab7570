// The loader writes to disk only through its two fixed-size record files on its own volume
// (the boot attempt record and the chain-load log): rewritten in place, never created.
#pragma once

#include "uefi/uefi.h"

// Opens an existing file for reading and writing on the volume the loader was loaded from,
// without creating it. Null when there is no such file or no way to reach that volume.
EFI_FILE_PROTOCOL* OpenRecordFile(const CHAR16* path);
