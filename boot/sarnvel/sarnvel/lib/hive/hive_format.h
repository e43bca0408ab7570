// The registry hive file as the loader reads it: a 4096-byte base block followed by the hive
// data, a run of bins holding cells. Little-endian throughout.
//
// A cell index is the offset of a cell from the start of the hive data (4096 bytes into the
// file). Each cell begins with a signed 32-bit size (negative: allocated; its absolute value
// counts the size field too); the index designates the cell, its data follows the size field.
// Only the fields the loader uses are declared; the gaps are named reserved areas.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/fs/le.h"

constexpr uint32_t kHiveBaseBlockBytes = 4096;
constexpr uint32_t kHivePageBytes = 4096;
constexpr uint32_t kHiveNil = 0xFFFFFFFFu;  // "no cell"

// Base block, file type and other header values.
constexpr uint32_t kHiveFileTypePrimary = 0;
constexpr uint32_t kHiveFileTypeLog = 1;
constexpr uint32_t kHiveMajorVersion = 1;
constexpr uint32_t kHiveMinorVersionMin = 3;
constexpr uint32_t kHiveFormatMemory = 1;
constexpr uint32_t kHiveChecksumWords = 127;  // the words before the checksum field

// Recovery marker values, for the kernel.
constexpr uint32_t kHiveRecoveredNone = 0;
constexpr uint32_t kHiveRecoveredFromLog = 1;
constexpr uint32_t kHiveLoadedAlternate = 2;

#pragma pack(push, 1)

struct HiveBaseBlock {
  uint8_t Signature[4];  // "regf"
  Le32 Sequence1;
  Le32 Sequence2;
  uint8_t Reserved12[8];  // time stamp
  Le32 Major;
  Le32 Minor;
  Le32 FileType;
  Le32 Format;
  Le32 RootCell;
  Le32 Length;  // of the hive data, in bytes
  Le32 Cluster;
  uint8_t Reserved48[508 - 48];  // file name and unused space
  Le32 Checksum;
  uint8_t Reserved512[4088 - 512];
  Le32 Flags;
  Le32 RecoveryMarker;
};
static_assert(sizeof(HiveBaseBlock) == kHiveBaseBlockBytes);
static_assert(offsetof(HiveBaseBlock, Sequence1) == 4);
static_assert(offsetof(HiveBaseBlock, Sequence2) == 8);
static_assert(offsetof(HiveBaseBlock, Major) == 20);
static_assert(offsetof(HiveBaseBlock, Minor) == 24);
static_assert(offsetof(HiveBaseBlock, FileType) == 28);
static_assert(offsetof(HiveBaseBlock, Format) == 32);
static_assert(offsetof(HiveBaseBlock, RootCell) == 36);
static_assert(offsetof(HiveBaseBlock, Length) == 40);
static_assert(offsetof(HiveBaseBlock, Cluster) == 44);
static_assert(offsetof(HiveBaseBlock, Checksum) == 508);
static_assert(offsetof(HiveBaseBlock, Flags) == 4088);
static_assert(offsetof(HiveBaseBlock, RecoveryMarker) == 4092);

// Key node ("nk"), from the cell data.
constexpr uint16_t kKeyNameCompressed = 0x20;  // name stored one byte per character
struct HiveKeyNode {
  uint8_t Signature[2];  // "nk"
  Le16 Flags;
  uint8_t Reserved4[12];  // time stamp, access bits
  Le32 Parent;
  Le32 SubkeyCount[2];  // stable, volatile
  Le32 SubkeyList[2];   // stable, volatile
  Le32 ValueCount;
  Le32 ValueList;
  uint8_t Reserved44[4];  // security cell
  Le32 Class;
  uint8_t Reserved52[20];  // largest name and data sizes, work variable
  Le16 NameLength;         // bytes
  Le16 ClassLength;
  // The name follows.
};
static_assert(sizeof(HiveKeyNode) == 76);
static_assert(offsetof(HiveKeyNode, Flags) == 2);
static_assert(offsetof(HiveKeyNode, Parent) == 16);
static_assert(offsetof(HiveKeyNode, SubkeyCount) == 20);
static_assert(offsetof(HiveKeyNode, SubkeyList) == 28);
static_assert(offsetof(HiveKeyNode, ValueCount) == 36);
static_assert(offsetof(HiveKeyNode, ValueList) == 40);
static_assert(offsetof(HiveKeyNode, Class) == 48);
static_assert(offsetof(HiveKeyNode, NameLength) == 72);
static_assert(offsetof(HiveKeyNode, ClassLength) == 74);
constexpr uint32_t kKeyNodeNameOffset = sizeof(HiveKeyNode);
// The largest key cell data the check accepts.
constexpr uint32_t kKeyNodeMaxBytes = 1116;

// Subkey lists: "lf" and "lh" hold (key cell, hint or hash) pairs, "li" key cells, "ri" cells
// of leaves (lists of the first three kinds).
struct HiveIndexHeader {
  uint8_t Signature[2];
  Le16 Count;
  // Count entries follow.
};
static_assert(sizeof(HiveIndexHeader) == 4);
static_assert(offsetof(HiveIndexHeader, Count) == 2);
constexpr uint32_t kPairEntryBytes = 8;  // lf, lh
constexpr uint32_t kCellEntryBytes = 4;  // li, ri

// Value node ("vk"), from the cell data.
constexpr uint16_t kValueNameCompressed = 0x0001;
constexpr uint32_t kValueDataInline = 0x80000000u;  // the data lies in the Data field itself
struct HiveValueNode {
  uint8_t Signature[2];  // "vk"
  Le16 NameLength;       // bytes
  Le32 DataLength;
  Le32 Data;  // data cell, or up to 4 bytes of inline data
  Le32 Type;
  Le16 Flags;
  uint8_t Reserved18[2];
  // The name follows.
};
static_assert(sizeof(HiveValueNode) == 20);
static_assert(offsetof(HiveValueNode, NameLength) == 2);
static_assert(offsetof(HiveValueNode, DataLength) == 4);
static_assert(offsetof(HiveValueNode, Data) == 8);
static_assert(offsetof(HiveValueNode, Type) == 12);
static_assert(offsetof(HiveValueNode, Flags) == 16);
constexpr uint32_t kValueNodeNameOffset = sizeof(HiveValueNode);
// Data longer than this in hives of minor version 4 and above is stored in pieces; the loader
// reads such data as one cell.
constexpr uint32_t kHiveBigDataThreshold = 16344;
constexpr uint32_t kHiveBigDataMinor = 4;

// The log's dirty page record, at offset 512 of a log file: "DIRT", then one byte per hive
// page (0xFF: the page is in the log), the pages themselves from 1024 bytes after its start.
constexpr uint32_t kLogDirtyOffset = 512;
constexpr uint32_t kLogDirtyPagesOffset = 4;
constexpr uint32_t kLogPageDataOffset = 1024;
constexpr uint8_t kLogPageDirty = 0xFF;

#pragma pack(pop)

// Registry value types the loader reads.
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kRegMultiSz = 7;
