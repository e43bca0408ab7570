// The loader's read-only NTFS reader: it serves the partition of an installed Pelora system,
// whose kernel, drivers and registry hive are read from it. It plugs into the file layer with
// an operation table whose service name is "ntfs" and reads what booting needs: uncompressed,
// unencrypted file data, resident or in runs of clusters (sparse runs read as zeros), files
// whose attributes spread over several file records through an attribute list, and directory
// lookups in the "$I30" index with ASCII letters compared without case.
//
// Everything read from the volume is hostile: every offset and length found in a file record,
// an attribute, a run list or an index entry is checked against the structure that holds it
// and every run against the volume; a file record or index block whose update sequence does
// not match is refused. A damaged volume is refused when it is mounted, a damaged path turns
// into NotFound and damaged file data into IoError.
#pragma once

#include <stdint.h>

#include "lib/fs/fs.h"
#include "lib/fs/readers.h"

// NtfsProbe(deviceHandle): the reader's operation table when the open device holds an NTFS
// volume, null otherwise. A volume that says it is NTFS but whose master file table cannot be
// used is refused with a message (dropped while the message sink is quiet).
// NtfsVolumeBytes(deviceHandle): bytes per sector x the volume's sector count, 0 when no volume
// is mounted under that handle. Both are declared in readers.h.

// The operation table (close, get information, open, read, seek, service name "ntfs").
extern const DeviceOps NtfsOperations;

// Forgets every mounted volume without freeing it: for a file layer that starts afresh over a
// new heap (the host tests and fuzzers do).
void NtfsForgetVolumes();
