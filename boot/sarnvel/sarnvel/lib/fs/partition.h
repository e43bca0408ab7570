// Disk paths and partition tables.
//
// Disks and partitions are named with ARC-style paths: "multi(0)disk(0)rdisk(N)partition(M)",
// "multi(0)disk(0)fdisk(N)", "multi(0)disk(0)cdrom(N)", "ramdisk(0)". The loader finds the
// partitions itself from the tables on the disks (MBR with its extended chain, GPT, the fixed
// table of the Xbox disk), registers every disk and partition as a device of the file layer,
// and keeps one disk signature record per disk for the kernel and for boot device matching.
//
// Drive numbers: hard disk N is 0x80 + N, floppy disk N is N, the RAM disk is 0x49.
//
// Everything read from a disk is untrusted: the lookups bound every walk and every offset, and
// a table that does not make sense ends the lookup with a failure. Nothing here is shown to the
// user.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/fs/fs.h"
#include "lib/fs/partition_format.h"

// --- The disk operations the partition layer uses --------------------------------------------

struct DiskGeometry {
  uint32_t Cylinders;
  uint32_t Heads;
  uint32_t SectorsPerTrack;
  uint32_t BytesPerSector;
  uint64_t TotalSectors;  // 0: unknown
};

// Provided by the firmware disk layer (tests provide them over disk images). Sector numbers
// and counts are in the disk's own sector size; ReadSectors writes count x BytesPerSector bytes.
// A missing operation fails.
struct DiskAccessOps {
  bool (*ReadSectors)(uint8_t drive, uint64_t firstSector, uint32_t count, void* buffer);
  bool (*GetGeometry)(uint8_t drive, DiskGeometry* geometry);
};
extern DiskAccessOps DiskAccess;

// Disks whose sectors are larger than this are not read (the firmware disk layer serves none).
constexpr uint32_t kMaxSectorBytes = 8192;

constexpr uint8_t kRamDiskDrive = 0x49;
constexpr uint8_t kFirstHardDiskDrive = 0x80;
constexpr uint32_t kCdromPartition = 0xFF;

// Configuration types given to RegisterDisk.
constexpr uint32_t kConfigTypeCdrom = 15;
constexpr uint32_t kConfigTypeHardDisk = 25;

// --- Disk paths ------------------------------------------------------------------------------

// Parses the device part of a disk path (keywords in any letter case, numbers decimal with
// optional leading blanks and sign, "()" reads as 0):
//   "ramdisk(0)"                             drive 0x49, partition 1
//   "multi(0)disk(0)fdisk(n)"                drive n, partition 0
//   "multi(0)disk(0)cdrom(n)"                drive 0x80 + n, partition 0xFF
//   "multi(0)disk(0)rdisk(n)[partition(m)]"  drive 0x80 + n, partition m (0 when absent)
// *rest receives the text after the last parenthesis read. Outputs may be null.
bool ParseDiskPath(const char* path, uint8_t* drive, uint32_t* partition, const char** rest);

// "multi(0)disk(0)rdisk(d - 0x80)partition(p)" for drives 0x80 and above,
// "multi(0)disk(0)fdisk(d)" below, then "\" unless the file path begins with "\" or "/", then
// the file path (may be null). False when the text was cut to fit `size`.
bool BuildDiskPath(char* buffer, size_t size, const char* filePath, uint8_t drive,
                   uint32_t partition);

// --- Partition tables -------------------------------------------------------------------------

enum class PartitionStyle : uint8_t {
  Mbr = 0,
  Gpt = 1,
  Raw = 2,
  Xbox = 128,
  Unknown = 255,  // not detected yet
};

struct PartitionInfo {
  uint64_t StartOffset;  // bytes from the start of the disk
  uint64_t Length;       // bytes
  uint32_t Hidden;       // always 0
  uint32_t Number;       // the partition number asked for
  uint8_t SystemId;      // MBR and Xbox: the type byte; GPT: 0xEE
  bool Bootable;         // MBR: active; GPT: EFI system partition; Xbox: partition 1
  bool Recognized;       // always true
  bool Rewrite;          // always false
};

// Forgets every detected style and every disk signature record (start-up state).
void PartitionInit();

// Reads the disk's tables and stores its style: MBR when sector 0 ends in 55 AA, GPT when
// sector 1 then holds a GPT header of revision 1.0 (no protective entry is required), Xbox when
// there is no 55 AA and sector 3 begins with "BRFR", otherwise raw.
void DetectPartitionStyle(uint8_t drive);
PartitionStyle GetPartitionStyle(uint8_t drive);

// Where partition `number` (1-based) of the drive lies, by the drive's detected style.
// sectorBytes 0 asks the geometry; sizes below 512 (and above kMaxSectorBytes) fail.
bool GetPartitionInfo(uint8_t drive, uint32_t sectorBytes, uint32_t number, PartitionInfo* info);

// Copies the first 92 bytes of sector 1 into *header (zeroed when the read fails); true when
// they are a GPT header of revision 1.0.
bool LoadGptHeader(uint8_t drive, GptHeader* header);

// Registers a disk with the file layer and records its signature:
//   CD (kConfigTypeCdrom): the device `deviceName` itself, identified by sector 16;
//   hard disk: `deviceName` + "partition(0)" for the whole disk and `deviceName` +
//   "partition(N)" for every partition 1, 2, ... until the first that cannot be looked up,
//   identified by sector 0 and its GPT disk GUID.
// The optional outputs receive the identifying sector's checksum, its signature (32-bit value
// at byte 440) and whether the disk carries a valid partition table. Status: IoError when the
// geometry or the identifying sector cannot be read (nothing is registered then), NameTooLong
// for a device name that leaves no room for the partition part, OutOfMemory when registration
// fails; partitions registered before a failure stay registered.
DevStatus RegisterDisk(uint8_t drive, const char* deviceName, uint32_t configType,
                       const DeviceOps* ops, uint32_t* checksum, uint32_t* signature,
                       bool* validTable);

// --- The GPT of an open disk device -----------------------------------------------------------

// Called for each used entry (type GUID not zero, ending LBA not below the starting LBA) with
// its zero-based index in the array and its first 128 bytes; false stops the walk.
typedef bool (*GptEntryVisitor)(void* context, uint32_t index, const GptPartitionEntry& entry);

// Walks the GUID partition table of an open whole-disk device of the file layer in units of
// 512 bytes, whatever the disk's own sector size: the header at byte 512, then the entry array
// from PartitionEntryLba x 512, each 512-byte block read once. Only the first `maxEntries`
// entries (and no more than the header counts) are looked at. False when the disk has no table
// the walk accepts (header unreadable, no "EFI PART" signature, or an entry size outside
// 128..512 or not dividing 512); true otherwise, also when a read of the array fails part-way
// (the entries visited until then stand) or the array lies beyond what a byte position can
// name.
bool WalkDeviceGpt(uint32_t device, uint32_t maxEntries, GptEntryVisitor visit, void* context);

// --- Disk signature records --------------------------------------------------------------------

// One record per registered disk, in registration order, handed to the kernel whole (it fills
// in the links and the name pointer of its own copy).
struct DiskRecord {
  uint8_t ListLinks[16];  // zero here
  uint32_t Signature;     // the 32-bit value at byte 440 of the identifying sector
  uint32_t Reserved1;
  char* ArcName;  // points at Name of this record
  uint32_t CheckSum;
  uint8_t ValidPartitionTable;
  uint8_t Reserved2;
  uint8_t HasGptGuid;
  uint8_t Reserved3;
  uint8_t GptDiskGuid[16];  // zero when none
  char Name[264];           // the device name, zero-terminated
};
static_assert(sizeof(void*) == 8, "the record's layout is the 64-bit kernel's");
static_assert(sizeof(DiskRecord) == 320);
static_assert(offsetof(DiskRecord, ListLinks) == 0);
static_assert(offsetof(DiskRecord, Signature) == 16);
static_assert(offsetof(DiskRecord, Reserved1) == 20);
static_assert(offsetof(DiskRecord, ArcName) == 24);
static_assert(offsetof(DiskRecord, CheckSum) == 32);
static_assert(offsetof(DiskRecord, ValidPartitionTable) == 36);
static_assert(offsetof(DiskRecord, Reserved2) == 37);
static_assert(offsetof(DiskRecord, HasGptGuid) == 38);
static_assert(offsetof(DiskRecord, Reserved3) == 39);
static_assert(offsetof(DiskRecord, GptDiskGuid) == 40);
static_assert(offsetof(DiskRecord, Name) == 56);

// Disks registered beyond this many are still registered as devices but get no record.
constexpr uint32_t kMaxDiskRecords = 32;

uint32_t DiskRecordCount();
// Null for an index at or beyond the count.
const DiskRecord* DiskRecordAt(uint32_t index);
