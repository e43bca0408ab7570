// The partition table structures on disk: the master boot record with its four entries (also
// the layout of every extended boot record of a logical partition chain), the GPT header of
// sector 1 and one GPT partition entry. Only what the loader reads is named; the rest are
// named gaps. All integers are little-endian.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/fs/le.h"

// --- Master boot record ----------------------------------------------------------------------

struct MbrPartitionEntry {
  uint8_t Status;  // 0x80 active (bootable)
  uint8_t FirstChs[3];
  uint8_t Type;  // 0x00 empty, 0x05 / 0x0F extended
  uint8_t LastChs[3];
  Le32 StartSector;  // MBR: from the start of the disk; EBR: see the extended chain walk
  Le32 SectorCount;
};
static_assert(sizeof(MbrPartitionEntry) == 16);
static_assert(offsetof(MbrPartitionEntry, Status) == 0);
static_assert(offsetof(MbrPartitionEntry, Type) == 4);
static_assert(offsetof(MbrPartitionEntry, StartSector) == 8);
static_assert(offsetof(MbrPartitionEntry, SectorCount) == 12);

constexpr uint8_t kMbrActive = 0x80;
constexpr uint8_t kMbrTypeEmpty = 0x00;
constexpr uint8_t kMbrTypeExtended = 0x05;
constexpr uint8_t kMbrTypeExtendedLba = 0x0F;

constexpr bool IsExtendedType(uint8_t type) {
  return type == kMbrTypeExtended || type == kMbrTypeExtendedLba;
}

struct MasterBootRecord {
  uint8_t BootCode[440];
  Le32 DiskSignature;
  uint8_t Reserved[2];
  MbrPartitionEntry Partitions[4];
  uint8_t BootSignature[2];  // 0x55 0xAA
};
static_assert(sizeof(MasterBootRecord) == 512);
static_assert(offsetof(MasterBootRecord, DiskSignature) == 440);
static_assert(offsetof(MasterBootRecord, Partitions) == 446);
static_assert(offsetof(MasterBootRecord, BootSignature) == 510);

constexpr bool HasBootSignature(const MasterBootRecord& record) {
  return record.BootSignature[0] == 0x55 && record.BootSignature[1] == 0xAA;
}

// --- GUID partition table --------------------------------------------------------------------

constexpr uint32_t kGptRevision10 = 0x00010000;
constexpr char kGptSignature[8] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};

// The part of the header in sector 1 that carries data (the rest of the sector is reserved).
struct GptHeader {
  char Signature[8];  // "EFI PART"
  Le32 Revision;      // 0x00010000
  Le32 HeaderSize;
  Le32 HeaderCrc32;
  uint8_t Reserved[4];
  Le64 MyLba;
  Le64 AlternateLba;
  Le64 FirstUsableLba;
  Le64 LastUsableLba;
  uint8_t DiskGuid[16];
  Le64 PartitionEntryLba;
  Le32 NumberOfPartitionEntries;
  Le32 SizeOfPartitionEntry;
  Le32 PartitionEntryArrayCrc32;
};
static_assert(sizeof(GptHeader) == 92);
static_assert(offsetof(GptHeader, Revision) == 8);
static_assert(offsetof(GptHeader, DiskGuid) == 56);
static_assert(offsetof(GptHeader, PartitionEntryLba) == 72);
static_assert(offsetof(GptHeader, NumberOfPartitionEntries) == 80);
static_assert(offsetof(GptHeader, SizeOfPartitionEntry) == 84);

// The smallest entry size a GPT may declare; every field below lies inside it.
constexpr uint32_t kGptMinEntrySize = 128;

struct GptPartitionEntry {
  uint8_t PartitionTypeGuid[16];  // all zero: unused entry
  uint8_t UniquePartitionGuid[16];
  Le64 StartingLba;
  Le64 EndingLba;  // inclusive
  Le64 Attributes;
  uint8_t PartitionName[72];  // UTF-16, not read by the loader
};
static_assert(sizeof(GptPartitionEntry) == kGptMinEntrySize);
static_assert(offsetof(GptPartitionEntry, UniquePartitionGuid) == 16);
static_assert(offsetof(GptPartitionEntry, StartingLba) == 32);
static_assert(offsetof(GptPartitionEntry, EndingLba) == 40);

// The EFI system partition type C12A7328-F81F-11D2-BA4B-00A0C93EC93B in its on-disk byte order
// (the first three groups little-endian).
constexpr uint8_t kEfiSystemPartitionGuid[16] = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                                 0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};

// --- Xbox disk -------------------------------------------------------------------------------

// Sector 3 of an Xbox hard disk begins with this mark; its partitions are at fixed places.
constexpr uint64_t kXboxMarkSector = 3;
constexpr char kXboxMark[4] = {'B', 'R', 'F', 'R'};
