// The on-disk structures of FAT12, FAT16, FAT32 and FATX volumes as the loader reads them: the
// boot sector with its BIOS parameter block, the 32-byte directory entry and long-name entry,
// the FATX superblock and the 64-byte FATX directory entry. Only the fields the reader uses are
// named; the rest are named gaps. All integers are little-endian and may be unaligned.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/fs/le.h"

// --- Boot sector ---------------------------------------------------------------------------------

// The tail of the boot sector after the common parameter block on FAT12 and FAT16 volumes.
struct Fat16BootTail {
  uint8_t DriveNumber;
  uint8_t Reserved1;
  uint8_t ExtendedSignature;
  Le32 VolumeSerial;
  char VolumeLabel[11];
  char FileSystemType[8];  // "FAT12   " or "FAT16   " (a text only, not what decides the type)
};
static_assert(sizeof(Fat16BootTail) == 26);

// The tail of the boot sector after the common parameter block on FAT32 volumes.
struct Fat32BootTail {
  Le32 SectorsPerFat;
  Le16 Flags;    // bit 7 set: mirroring off, bits 0-3 the active FAT
  Le16 Version;  // must be 0
  Le32 RootCluster;
  Le16 FsInfoSector;
  Le16 BackupBootSector;
  uint8_t Reserved[12];
  uint8_t DriveNumber;
  uint8_t Reserved1;
  uint8_t ExtendedSignature;
  Le32 VolumeSerial;
  char VolumeLabel[11];
  char FileSystemType[8];  // "FAT32   "
};
static_assert(sizeof(Fat32BootTail) == 54);

struct FatBootSector {
  uint8_t Jump[3];
  char OemName[8];
  Le16 BytesPerSector;
  uint8_t SectorsPerCluster;
  Le16 ReservedSectors;
  uint8_t FatCount;
  Le16 RootEntries;
  Le16 TotalSectors16;  // 0: see TotalSectors32
  uint8_t Media;
  Le16 SectorsPerFat16;  // 0: see Fat32BootTail::SectorsPerFat
  Le16 SectorsPerTrack;
  Le16 Heads;
  Le32 HiddenSectors;
  Le32 TotalSectors32;
  union {
    Fat16BootTail Fat16;
    Fat32BootTail Fat32;
  };
  uint8_t BootCode[420];
  uint8_t Signature[2];  // 0x55 0xAA
};
static_assert(sizeof(FatBootSector) == 512);
static_assert(offsetof(FatBootSector, BytesPerSector) == 11);
static_assert(offsetof(FatBootSector, SectorsPerCluster) == 13);
static_assert(offsetof(FatBootSector, ReservedSectors) == 14);
static_assert(offsetof(FatBootSector, FatCount) == 16);
static_assert(offsetof(FatBootSector, RootEntries) == 17);
static_assert(offsetof(FatBootSector, TotalSectors16) == 19);
static_assert(offsetof(FatBootSector, SectorsPerFat16) == 22);
static_assert(offsetof(FatBootSector, TotalSectors32) == 32);
static_assert(offsetof(FatBootSector, Fat16) + offsetof(Fat16BootTail, FileSystemType) == 54);
static_assert(offsetof(FatBootSector, Fat32) + offsetof(Fat32BootTail, SectorsPerFat) == 36);
static_assert(offsetof(FatBootSector, Fat32) + offsetof(Fat32BootTail, Flags) == 40);
static_assert(offsetof(FatBootSector, Fat32) + offsetof(Fat32BootTail, Version) == 42);
static_assert(offsetof(FatBootSector, Fat32) + offsetof(Fat32BootTail, RootCluster) == 44);
static_assert(offsetof(FatBootSector, Fat32) + offsetof(Fat32BootTail, FileSystemType) == 82);
static_assert(offsetof(FatBootSector, Signature) == 510);

constexpr uint16_t kFat32MirroringOff = 0x0080;
constexpr uint16_t kFat32ActiveFatMask = 0x000F;

// --- FATX superblock
// -------------------------------------------------------------------------------

// The first 4096 bytes of a FATX volume; the FAT follows right after them.
struct FatxSuperblock {
  char Magic[4];  // "FATX"
  Le32 VolumeId;
  Le32 SectorsPerCluster;  // of 512 bytes
  uint8_t Reserved[500];
};
static_assert(sizeof(FatxSuperblock) == 512);
static_assert(offsetof(FatxSuperblock, SectorsPerCluster) == 8);

constexpr uint32_t kFatxSectorBytes = 512;
constexpr uint32_t kFatxFatSector = 8;  // the FAT begins at byte 4096

// --- Directory entries
// -----------------------------------------------------------------------------

struct FatDirEntry {
  char Name[8];  // padded with spaces; Name[0]: 0 end, 0xE5 deleted, 0x05 stands for 0xE5
  char Extension[3];
  uint8_t Attributes;
  uint8_t Reserved[8];
  Le16 FirstClusterHigh;
  uint8_t Times[4];
  Le16 FirstClusterLow;
  Le32 FileSize;
};
static_assert(sizeof(FatDirEntry) == 32);
static_assert(offsetof(FatDirEntry, Extension) == 8);
static_assert(offsetof(FatDirEntry, Attributes) == 11);
static_assert(offsetof(FatDirEntry, FirstClusterHigh) == 20);
static_assert(offsetof(FatDirEntry, FirstClusterLow) == 26);
static_assert(offsetof(FatDirEntry, FileSize) == 28);

// One piece of a long name: 13 UTF-16 characters, the first piece at ordinal 1.
struct FatLongNameEntry {
  uint8_t Ordinal;  // bits 0-5 the piece number; bit 6 the last piece; bit 7 deleted
  Le16 Name1[5];
  uint8_t Attributes;  // kFatAttrLongName
  uint8_t Type;
  uint8_t Checksum;
  Le16 Name2[6];
  Le16 FirstClusterLow;  // always 0
  Le16 Name3[2];
};
static_assert(sizeof(FatLongNameEntry) == 32);
static_assert(offsetof(FatLongNameEntry, Name1) == 1);
static_assert(offsetof(FatLongNameEntry, Attributes) == 11);
static_assert(offsetof(FatLongNameEntry, Name2) == 14);
static_assert(offsetof(FatLongNameEntry, Name3) == 28);

constexpr uint8_t kFatEntryEnd = 0x00;
constexpr uint8_t kFatEntryDeleted = 0xE5;
constexpr uint8_t kFatEntryKanjiE5 = 0x05;

constexpr uint8_t kFatAttrReadOnly = 0x01;
constexpr uint8_t kFatAttrHidden = 0x02;
constexpr uint8_t kFatAttrSystem = 0x04;
constexpr uint8_t kFatAttrVolumeLabel = 0x08;
constexpr uint8_t kFatAttrDirectory = 0x10;
constexpr uint8_t kFatAttrArchive = 0x20;
constexpr uint8_t kFatAttrLongName = 0x0F;

constexpr uint8_t kFatLongNameDeleted = 0x80;
constexpr uint8_t kFatLongNameNumberMask = 0x3F;
constexpr uint32_t kFatLongNamePieceChars = 13;

struct FatxDirEntry {
  uint8_t NameLength;  // 0xFF end, 0xE5 deleted
  uint8_t Attributes;  // the FAT attribute bits
  char Name[42];
  Le32 FirstCluster;
  Le32 FileSize;
  uint8_t Times[12];
};
static_assert(sizeof(FatxDirEntry) == 64);
static_assert(offsetof(FatxDirEntry, Attributes) == 1);
static_assert(offsetof(FatxDirEntry, Name) == 2);
static_assert(offsetof(FatxDirEntry, FirstCluster) == 44);
static_assert(offsetof(FatxDirEntry, FileSize) == 48);

constexpr uint8_t kFatxEntryEnd = 0xFF;
constexpr uint8_t kFatxEntryDeleted = 0xE5;
constexpr uint32_t kFatxNameMax = 42;
