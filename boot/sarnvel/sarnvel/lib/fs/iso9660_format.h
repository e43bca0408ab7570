// The on-disk structures of an ISO 9660 volume as the loader reads them: the primary volume
// descriptor and the directory record. Only the fields the reader uses are named; the rest are
// named gaps. Both-byte-order fields are read through their little-endian half.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/fs/le.h"

constexpr uint32_t kIsoBlockBytes = 2048;
constexpr uint32_t kIsoBlockShift = 11;
// The volume descriptors begin at block 16 (the first 32 KiB are the system area).
constexpr uint64_t kIsoDescriptorOffset = 16 * kIsoBlockBytes;
constexpr uint8_t kIsoPrimaryDescriptor = 1;
constexpr uint8_t kIsoDescriptorVersion = 1;

// One directory record. Its identifier follows the fixed part at byte 33; the record is padded
// to an even length, and records never cross a 2048-byte block.
struct IsoDirectoryRecord {
  uint8_t Length;  // of the whole record; 0: no more records in this block
  uint8_t ExtendedAttributeLength;
  Le32 Extent;  // first block
  uint8_t ExtentBigEndian[4];
  Le32 DataLength;  // bytes
  uint8_t DataLengthBigEndian[4];
  uint8_t RecordingTime[7];
  uint8_t Flags;  // kIsoFlag*
  uint8_t FileUnitSize;
  uint8_t InterleaveGap;
  uint8_t VolumeSequence[4];
  uint8_t IdentifierLength;
  // The identifier follows: "NAME.EXT;1" for files, the bare name for directories, one byte 0
  // for the directory itself and 1 for its parent.
};
static_assert(sizeof(IsoDirectoryRecord) == 33);
static_assert(offsetof(IsoDirectoryRecord, Extent) == 2);
static_assert(offsetof(IsoDirectoryRecord, DataLength) == 10);
static_assert(offsetof(IsoDirectoryRecord, Flags) == 25);
static_assert(offsetof(IsoDirectoryRecord, IdentifierLength) == 32);

constexpr uint32_t kIsoIdentifierOffset = sizeof(IsoDirectoryRecord);
constexpr uint8_t kIsoFlagHidden = 0x01;
constexpr uint8_t kIsoFlagDirectory = 0x02;

struct IsoPrimaryDescriptor {
  uint8_t Type;        // kIsoPrimaryDescriptor
  char StandardId[5];  // "CD001"
  uint8_t Version;     // kIsoDescriptorVersion
  uint8_t Unused1;
  char SystemId[32];
  char VolumeId[32];
  uint8_t Unused2[8];
  Le32 VolumeBlocks;  // volume space size
  uint8_t VolumeBlocksBigEndian[4];
  uint8_t Unused3[32];
  uint8_t VolumeSetSize[4];
  uint8_t VolumeSequence[4];
  Le16 BlockBytes;  // logical block size
  uint8_t BlockBytesBigEndian[2];
  uint8_t PathTable[24];
  IsoDirectoryRecord RootRecord;
  uint8_t RootIdentifier;
  uint8_t Rest[1858];
};
static_assert(sizeof(IsoPrimaryDescriptor) == kIsoBlockBytes);
static_assert(offsetof(IsoPrimaryDescriptor, StandardId) == 1);
static_assert(offsetof(IsoPrimaryDescriptor, Version) == 6);
static_assert(offsetof(IsoPrimaryDescriptor, VolumeBlocks) == 80);
static_assert(offsetof(IsoPrimaryDescriptor, BlockBytes) == 128);
static_assert(offsetof(IsoPrimaryDescriptor, RootRecord) == 156);
static_assert(offsetof(IsoPrimaryDescriptor, RootRecord) + offsetof(IsoDirectoryRecord, Extent) ==
              158);
static_assert(offsetof(IsoPrimaryDescriptor, RootRecord) +
                  offsetof(IsoDirectoryRecord, DataLength) ==
              166);

// A shorter answer than this from the descriptor read cannot hold the fields the probe needs.
constexpr uint32_t kIsoDescriptorMinBytes = 446;
