// The loader's read-only reader of FAT12, FAT16, FAT32 and FATX volumes, the one that serves
// the prepared stick. It plugs into the file layer with an operation table whose service name
// is "fastfat" (FAT12/16/32) or "vfatfs" (FATX); the two tables are otherwise the same.
//
// A volume is recognised by its type text, opened from its boot sector and kept in a table
// indexed by the device handle it was mounted with. The FAT is read through a direct-mapped
// cache of at most 256 KiB; every directory that is searched is read whole once and kept for
// the life of the loader; runs of consecutive clusters are read with one device read each.
//
// A damaged volume is refused when it is mounted, or turns into status codes later: a cluster
// chain that leaves the volume, ends before the file does, or loops ends the read with IoError,
// and a directory whose chain does so cannot be searched (the open answers NotFound).
#pragma once

#include <stdint.h>

#include "lib/fs/fs.h"
#include "lib/fs/readers.h"

// FatProbe(deviceHandle): the reader's operation table when the open device holds a FAT or
// FATX volume, null otherwise (the next reader is asked). Refusals of a volume that carries a
// FAT type text are shown as a message. FatVolumeBytes(deviceHandle): bytes per sector x total
// sectors of the volume mounted under that handle, 0 when none is. Both are declared in
// readers.h.

// The operation tables (close, get information, open, read, seek, service name).
extern const DeviceOps FatOperations;   // "fastfat"
extern const DeviceOps FatxOperations;  // "vfatfs"

// Forgets every mounted volume and every kept directory buffer, without freeing them: for a
// file layer that starts afresh over a new heap (the host tests and fuzzers do).
void FatForgetVolumes();
