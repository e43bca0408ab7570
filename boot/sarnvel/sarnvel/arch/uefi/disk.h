// The firmware disk layer: the computer's physical disks, read through the firmware's block I/O
// protocol, under ARC names and BIOS-style drive numbers.
//
// Disk N of the disk table (filled by boot device matching, bootdev.h) is drive 0x80 + N and
// the device "multi(0)disk(0)rdisk(N)" of the file layer, with "partition(M)" devices for its
// partitions. Only drives 0x80-0x9F (disks 0-31) are served; every other drive number is
// refused. The layer provides the disk seam of the partition layer (DiskAccess: read sectors,
// get geometry) and the device operations of every disk, partition and boot CD device.
//
// Reads are large: the whole-sector part of a device read goes to the firmware in one call
// straight into the caller's buffer; only a buffer the device cannot use (misaligned, or the
// part of it above the firmware's DMA limit) goes through the layer's own buffers.
//
// Nothing here shows a message: failures are status codes and success flags.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/fs/fs.h"
#include "lib/fs/partition.h"
#include "uefi/uefi.h"

constexpr uint8_t kLastServedDrive = 0x9F;
constexpr uint32_t kMaxServedDisks = 32;
// Rows of the disk table; disks beyond this many are not taken into it. Row numbers stay below
// 128 so that 0x80 + row is a drive number.
constexpr uint32_t kMaxDiskRows = 128;
// Block sizes the layer accepts.
constexpr uint32_t kMaxDiskBlockBytes = 8192;
// Size of the large-transfer buffer: the piece in which sectors bound for memory above the
// DMA limit are read and copied.
constexpr uint32_t kLargeTransferBytes = 1u << 20;
// Sectors bound for memory above this address go through the large-transfer buffer (firmware
// block drivers may be limited to 32-bit DMA addresses).
constexpr uint64_t kFirmwareDmaLimit = 1ull << 32;
// Identifier text of a disk: "cccccccc-ssssssss-A" or "BIOSDISK<n>".
constexpr uint32_t kDiskIdentifierChars = 20;

// One physical disk. The row number is the disk number N.
struct DiskTableRow {
  EFI_HANDLE Handle;
  uint32_t HandleIndex;  // position of the handle in the block I/O handle list
  uint8_t DiskNumber;
  uint8_t BootFlag;  // 1 on the boot disk's row
  char Identifier[kDiskIdentifierChars + 1];
};

extern DiskTableRow DiskTable[kMaxDiskRows];
extern uint8_t DiskCount;

// The highest address a read straight into the caller's buffer may end at:
// kFirmwareDmaLimit. Host tests lower it (the test process cannot map memory across 4 GiB).
// The large-transfer buffer is allocated below it.
extern uint64_t DiskDirectReadLimit;

// Forgets the disk table and the buffers (the start-up state). The buffers' pages are not
// returned: the loader never frees pages.
void DiskLayerReset();

// Appends a row for a firmware disk handle; false when the table is full. The row's drive is
// 0x80 + DiskCount - 1 afterwards.
bool DiskTableAdd(EFI_HANDLE handle, uint32_t handleIndex);

// The block I/O protocol of a served drive, or null (drive not served, no row, no protocol).
EFI_BLOCK_IO_PROTOCOL* DiskBlockIo(uint8_t drive);

// The transfer buffer: reads that cannot go straight into the caller's buffer pass through it.
// Makes sure it exists, holds at least one block of `blockBytes` and meets the alignment
// `ioAlign` (0 and 1: none); it is at least 4,096 bytes and 4,096-aligned. A larger need
// allocates a new one. False when memory runs out.
[[nodiscard]] bool DiskEnsureTransferBuffer(uint32_t ioAlign, uint32_t blockBytes);
bool DiskTransferBufferReady();

// Points the partition layer's disk seam (DiskAccess) at ReadSectors and GetGeometry.
void InstallFirmwareDiskAccess();

// Reads `count` whole blocks from `firstSector` on. Media must be present. An aligned buffer
// is read with one firmware call; a misaligned one in pieces through the transfer buffer.
// False for drives without bit 7 or above 0x9F, or when the firmware fails.
bool ReadSectors(uint8_t drive, uint64_t firstSector, uint32_t count, void* buffer);

// Cylinders 1, heads 1, sectors per track = block count (low 32 bits), the block size and the
// block count. False without media.
bool GetGeometry(uint8_t drive, DiskGeometry* geometry);

// The number of blocks of the disk, 0 without media (or for a drive not served).
uint64_t CacheableBlockCount(uint8_t drive);

// Registers drive 0x80 + N as "multi(0)disk(0)rdisk(N)" with its partitions and stores the
// disk's identifier text in its row. Drives from 0xA0 up are ignored.
void RegisterFirmwareDisk(uint8_t drive);

// The device operations of every "multi(0)disk(0)rdisk(N)..." and "multi(0)disk(0)cdrom(N)"
// device.
extern const DeviceOps DiskDeviceOps;
