// Inside the NTFS reader: the per-volume and per-file records, attribute contexts and the
// routines that the volume code (ntfs.cpp), the attribute code (ntfs_attribute.cpp) and the
// directory code (ntfs_index.cpp) share.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/fs/fs.h"
#include "lib/fs/ntfs_format.h"

// One mounted volume, kept under the device handle it was mounted with.
struct NtfsVolumeState {
  NtfsBootSector Boot;
  uint32_t SectorBytes;
  uint32_t ClusterBytes;
  uint32_t RecordBytes;           // one file record
  uint32_t IndexBlockBytes;       // one index block, as the boot sector gives it
  uint64_t TotalClusters;         // clusters 0 .. TotalClusters - 1 lie on the volume
  uint8_t* Record;                // one file record ("NtfM")
  struct NtfsAttribute* MftData;  // the unnamed data attribute of record 0
  uint32_t Device;
  uint8_t* Sector;  // one sector for unaligned reads ("NtfD")
};

// The run list of one attribute record: its bytes and the clusters of the attribute it maps.
struct NtfsExtent {
  const uint8_t* Runs;
  uint32_t RunsBytes;
  uint64_t FirstVcn;
  uint64_t LastVcn;
};

// A located attribute ("NtfC"): a copy of its first attribute record and, when it is
// non-resident, the run lists of every attribute record it spreads over (in cluster order).
// Everything the pointers reach lies in the same allocation.
struct NtfsAttribute {
  NtfsVolumeState* Volume;
  uint32_t Type;
  uint16_t Flags;
  bool NonResident;
  uint64_t DataSize;
  uint64_t InitializedSize;
  const uint8_t* Value;  // resident value
  uint32_t ValueLength;
  uint32_t ExtentCount;
  NtfsExtent* Extents;
  uint32_t RecordBytes;  // the copy of the first attribute record
  uint8_t* RecordCopy;
};

// One decoded run: Length clusters from Vcn on, at Lcn (Sparse: none, they read as zeros).
struct NtfsRun {
  uint64_t Vcn;
  uint64_t Length;
  uint64_t Lcn;
  bool Sparse;
};

constexpr uint32_t kNtfsNameMax = 31;
constexpr uint32_t kNtfsLongestName = 255;  // UTF-16 units of one name
constexpr uint32_t kNtfsAnyInstance = 0xFFFFFFFFu;
constexpr uint32_t kNtfsSearchDepth = 8;

// The record of one open file, kept as its handle's driver data ("NtfF").
struct NtfsFileState {
  NtfsVolumeState* Volume;
  NtfsAttribute* Data;
  uint64_t Position;
  uint8_t Attributes;  // the file layer's kFile* bits
  char Name[kNtfsNameMax + 1];
  uint8_t* Record;  // one file record ("NtfM")
};

// --- Volume (ntfs.cpp) --------------------------------------------------------------------------

// Reads `count` bytes at byte `offset` of the volume; all of them or false.
bool NtfsReadVolume(NtfsVolumeState* volume, uint64_t offset, uint32_t count, void* buffer);

// Applies the update sequence of a file record or index block of `bytes` bytes in place. False
// when the array does not fit the structure or a stride's last two bytes do not match.
bool NtfsApplyFixup(uint8_t* structure, uint32_t bytes);

// Reads file record `number` through the master file table into `buffer` (RecordBytes bytes)
// and applies its update sequence.
bool NtfsReadRecord(NtfsVolumeState* volume, uint64_t number, uint8_t* buffer);

// --- Attributes (ntfs_attribute.cpp) -------------------------------------------------------------

// Finds the attribute of `type` named `name` (UTF-16 units; null with nameLength 0 for the
// unnamed one) in file record `number` held in `record`, following an attribute list while
// `depth` is above 1, and copies it into a new context. Null when there is none, it is damaged,
// or memory runs out. `instance` is kNtfsAnyInstance or the attribute record's instance.
NtfsAttribute* NtfsFindAttribute(NtfsVolumeState* volume, const uint8_t* record, uint64_t number,
                                 uint32_t type, const char16_t* name, uint32_t nameLength,
                                 uint32_t depth, uint32_t instance);

// Reads `length` bytes of the attribute's data from `offset` on into `buffer`. *done receives
// the bytes delivered: never past the data size; bytes beyond the initialized size and in
// sparse runs read as zeros. IoError when the run list ends early, leaves the volume, or a
// device read fails (*done then counts what was delivered before).
DevStatus NtfsReadAttribute(const NtfsAttribute* attribute, uint64_t offset, uint32_t length,
                            void* buffer, uint32_t* done);

// Frees a context from NtfsFindAttribute (null is ignored).
void NtfsFreeAttribute(NtfsAttribute* attribute);

// --- Directories (ntfs_index.cpp) ----------------------------------------------------------------

// What a path lookup found: the final record is left in `record`.
struct NtfsFound {
  uint64_t Record;
  uint8_t Attributes;  // the file layer's kFile* bits
};

// Looks a path up from the root directory ("\Pelora\system32\ntoskrnl.exe", '/' also
// separates), leaving the final file record in `record` (RecordBytes bytes). False when an
// element is missing, a directory cannot be searched, or the volume is damaged on the way.
bool NtfsFindPath(NtfsVolumeState* volume, const char* path, uint8_t* record, NtfsFound* found);
