// The on-disk structures of NTFS volumes as the loader reads them: the boot sector, the file
// record header, the attribute record headers (resident and non-resident), the attribute list
// entry, the index root, the index block header and the index entry with its file name key.
// Only the fields the reader uses are named; the rest are named gaps. All integers are
// little-endian and may be unaligned.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/fs/le.h"

// --- Boot sector ---------------------------------------------------------------------------------

struct NtfsBootSector {
  uint8_t Jump[3];
  char OemId[8];  // "NTFS    "; the reader checks its first four bytes
  Le16 BytesPerSector;
  uint8_t SectorsPerCluster;
  uint8_t Reserved1[26];
  Le64 TotalSectors;
  Le64 MftCluster;
  Le64 MftMirrorCluster;
  // A value v of 1 or more means v clusters; 0 or less means 2^(-v) bytes.
  int8_t ClustersPerFileRecord;
  uint8_t Reserved2[3];
  int8_t ClustersPerIndexBlock;
  uint8_t Reserved3[3];
  Le64 VolumeSerial;
  uint8_t Reserved4[430];
  uint8_t Signature[2];
};
static_assert(sizeof(NtfsBootSector) == 512);
static_assert(offsetof(NtfsBootSector, OemId) == 3);
static_assert(offsetof(NtfsBootSector, BytesPerSector) == 11);
static_assert(offsetof(NtfsBootSector, SectorsPerCluster) == 13);
static_assert(offsetof(NtfsBootSector, TotalSectors) == 40);
static_assert(offsetof(NtfsBootSector, MftCluster) == 48);
static_assert(offsetof(NtfsBootSector, ClustersPerFileRecord) == 64);
static_assert(offsetof(NtfsBootSector, ClustersPerIndexBlock) == 68);
static_assert(offsetof(NtfsBootSector, Signature) == 510);

// --- Update sequence ----------------------------------------------------------------------------

// The header that file records and index blocks begin with. The last two bytes of every
// 512-byte stride of the structure are saved in the update sequence array and replaced by the
// sequence number on disk; a stride whose last two bytes differ from it was torn by a write.
struct NtfsMultiSectorHeader {
  char Magic[4];  // "FILE", "INDX"
  Le16 UpdateSequenceOffset;
  Le16 UpdateSequenceCount;  // the sequence number and one entry per stride
};
static_assert(sizeof(NtfsMultiSectorHeader) == 8);
static_assert(offsetof(NtfsMultiSectorHeader, UpdateSequenceOffset) == 4);
static_assert(offsetof(NtfsMultiSectorHeader, UpdateSequenceCount) == 6);

constexpr uint32_t kNtfsStrideBytes = 512;

// --- File record ---------------------------------------------------------------------------------

struct NtfsFileRecordHeader {
  NtfsMultiSectorHeader Multi;
  Le64 LogSequence;
  Le16 SequenceNumber;
  Le16 LinkCount;
  Le16 FirstAttributeOffset;
  Le16 Flags;
  Le32 BytesInUse;
  Le32 BytesAllocated;
  Le64 BaseRecord;
  Le16 NextInstance;
};
static_assert(sizeof(NtfsFileRecordHeader) == 42);
static_assert(offsetof(NtfsFileRecordHeader, FirstAttributeOffset) == 20);

// Well-known file records.
constexpr uint64_t kNtfsMftRecord = 0;
constexpr uint64_t kNtfsRootRecord = 5;

// The low 48 bits of a file reference number the record; the high 16 are its sequence number.
constexpr uint64_t kNtfsReferenceMask = 0x0000FFFFFFFFFFFFull;

// --- Attributes
// -----------------------------------------------------------------------------------

constexpr uint32_t kNtfsAttributeList = 0x20;
constexpr uint32_t kNtfsData = 0x80;
constexpr uint32_t kNtfsIndexRoot = 0x90;
constexpr uint32_t kNtfsIndexAllocation = 0xA0;
constexpr uint32_t kNtfsBitmap = 0xB0;
constexpr uint32_t kNtfsEndOfAttributes = 0xFFFFFFFFu;

// Attribute record flags.
constexpr uint16_t kNtfsAttributeCompressed = 0x00FF;  // any compression method
constexpr uint16_t kNtfsAttributeEncrypted = 0x4000;

// The part every attribute record begins with.
struct NtfsAttributeHeader {
  Le32 Type;
  Le32 Length;  // of the whole record, header included
  uint8_t NonResident;
  uint8_t NameLength;  // in UTF-16 units
  Le16 NameOffset;
  Le16 Flags;
  Le16 Instance;
};
static_assert(sizeof(NtfsAttributeHeader) == 16);
static_assert(offsetof(NtfsAttributeHeader, NameLength) == 9);
static_assert(offsetof(NtfsAttributeHeader, NameOffset) == 10);
static_assert(offsetof(NtfsAttributeHeader, Flags) == 12);
static_assert(offsetof(NtfsAttributeHeader, Instance) == 14);

struct NtfsResidentAttribute {
  NtfsAttributeHeader Header;
  Le32 ValueLength;
  Le16 ValueOffset;
  uint8_t Indexed;
  uint8_t Reserved;
};
static_assert(sizeof(NtfsResidentAttribute) == 24);
static_assert(offsetof(NtfsResidentAttribute, ValueLength) == 16);
static_assert(offsetof(NtfsResidentAttribute, ValueOffset) == 20);

struct NtfsNonResidentAttribute {
  NtfsAttributeHeader Header;
  Le64 LowestVcn;   // first cluster of the attribute that this record's runs describe
  Le64 HighestVcn;  // last one
  Le16 RunsOffset;
  Le16 CompressionUnit;
  uint8_t Reserved[4];
  Le64 AllocatedSize;
  Le64 DataSize;  // meaningful in the record with LowestVcn 0 only
  Le64 InitializedSize;
};
static_assert(sizeof(NtfsNonResidentAttribute) == 64);
static_assert(offsetof(NtfsNonResidentAttribute, LowestVcn) == 16);
static_assert(offsetof(NtfsNonResidentAttribute, HighestVcn) == 24);
static_assert(offsetof(NtfsNonResidentAttribute, RunsOffset) == 32);
static_assert(offsetof(NtfsNonResidentAttribute, CompressionUnit) == 34);
static_assert(offsetof(NtfsNonResidentAttribute, DataSize) == 48);
static_assert(offsetof(NtfsNonResidentAttribute, InitializedSize) == 56);

// One entry of an attribute list: where one attribute record of the file lies.
struct NtfsAttributeListEntry {
  Le32 Type;
  Le16 Length;
  uint8_t NameLength;
  uint8_t NameOffset;
  Le64 LowestVcn;
  Le64 Reference;  // the file record that holds the attribute record
  Le16 Instance;
};
static_assert(sizeof(NtfsAttributeListEntry) == 26);
static_assert(offsetof(NtfsAttributeListEntry, Length) == 4);
static_assert(offsetof(NtfsAttributeListEntry, NameLength) == 6);
static_assert(offsetof(NtfsAttributeListEntry, NameOffset) == 7);
static_assert(offsetof(NtfsAttributeListEntry, LowestVcn) == 8);
static_assert(offsetof(NtfsAttributeListEntry, Reference) == 16);
static_assert(offsetof(NtfsAttributeListEntry, Instance) == 24);

// --- Directory index -----------------------------------------------------------------------------

// Where the entries of an index node lie, relative to the start of this header.
struct NtfsIndexHeader {
  Le32 EntriesOffset;
  Le32 BytesInUse;
  Le32 BytesAllocated;
  uint8_t Flags;  // kNtfsIndexHasBlocks in the index root
  uint8_t Reserved[3];
};
static_assert(sizeof(NtfsIndexHeader) == 16);

constexpr uint8_t kNtfsIndexHasBlocks = 0x01;

// The value of the "$I30" index root attribute.
struct NtfsIndexRoot {
  Le32 IndexedType;
  Le32 Collation;
  Le32 BlockBytes;
  uint8_t ClustersPerBlock;
  uint8_t Reserved[3];
  NtfsIndexHeader Index;
};
static_assert(sizeof(NtfsIndexRoot) == 32);
static_assert(offsetof(NtfsIndexRoot, BlockBytes) == 8);
static_assert(offsetof(NtfsIndexRoot, Index) == 16);
static_assert(offsetof(NtfsIndexRoot, Index) + offsetof(NtfsIndexHeader, Flags) == 28);

// One block of the "$I30" index allocation.
struct NtfsIndexBlockHeader {
  NtfsMultiSectorHeader Multi;  // "INDX"
  Le64 LogSequence;
  Le64 BlockVcn;
  NtfsIndexHeader Index;
};
static_assert(sizeof(NtfsIndexBlockHeader) == 40);
static_assert(offsetof(NtfsIndexBlockHeader, Index) == 24);

// A directory index entry with its file name key.
struct NtfsIndexEntry {
  Le64 Reference;
  Le16 Length;
  Le16 KeyLength;
  Le16 Flags;  // kNtfsIndexEntryLast
  uint8_t Reserved[2];
  Le64 ParentReference;
  Le64 Times[4];
  Le64 AllocatedSize;
  Le64 DataSize;
  Le32 FileAttributes;
  Le32 ReparseTag;
  uint8_t NameLength;  // in UTF-16 units
  uint8_t NameSpace;
  // The name follows: NameLength UTF-16 units.
};
static_assert(sizeof(NtfsIndexEntry) == 82);
static_assert(offsetof(NtfsIndexEntry, Length) == 8);
static_assert(offsetof(NtfsIndexEntry, Flags) == 12);
static_assert(offsetof(NtfsIndexEntry, FileAttributes) == 72);
static_assert(offsetof(NtfsIndexEntry, NameLength) == 80);

constexpr uint16_t kNtfsIndexEntryLast = 0x0002;
constexpr size_t kNtfsIndexEntryKeyOffset = 16;  // where the key of an entry begins

// File attribute bits of a file name key.
constexpr uint32_t kNtfsFileReadOnly = 0x01;
constexpr uint32_t kNtfsFileHidden = 0x02;
constexpr uint32_t kNtfsFileSystem = 0x04;
constexpr uint32_t kNtfsFileArchive = 0x20;
constexpr uint32_t kNtfsFileDirectory = 0x10000000;
