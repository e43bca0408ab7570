// The loader's read-only reader of ISO 9660 volumes: the boot image once it is loaded into
// memory as "ramdisk(0)", and a boot CD. It is the first reader the file layer asks; its
// operation table carries the service name "cdfs".
//
// Only the primary volume descriptor is read (Joliet and Rock Ridge are ignored). Names are the
// plain file identifiers, matched without regard to ASCII case and without their version suffix
// (";1"); a recorded name whose extension is empty ("SYSTEM.;1", as the usual image tools write
// a file without an extension) also matches the name without its dot. The directory that held
// the most recently looked-up file is kept, so that the many files of one directory are found
// without reading it again; directories are read whole with one device read, and file data in
// whole blocks goes straight into the caller's buffer.
//
// Every value taken from the image is checked before it is used: a record, extent or length
// that leaves its directory or the volume makes the lookup fail, never a read outside a buffer.
#pragma once

#include <stdint.h>

#include "lib/fs/fs.h"
#include "lib/fs/readers.h"

// IsoProbe(deviceHandle): the operation table when the open device holds an ISO 9660 volume
// with 2048-byte blocks, null otherwise. IsoVolumeBytes(deviceHandle): block size x volume
// blocks of the volume mounted under that handle, 0 when none is. Both are declared in
// readers.h.

// The operation table (close, get information, open, read, seek, "cdfs").
extern const DeviceOps IsoOperations;

// Forgets every mounted volume and its kept directory without freeing them: for a file layer
// that starts afresh over a new heap (the host tests and fuzzers do).
void IsoForgetVolumes();
