// Block I/O: whole-block reads and writes of a disk or of one partition of it (a logical
// partition, LogicalPartition = TRUE, whose block 0 is the partition's first block).
#pragma once

#include "../base.h"

inline constexpr EFI_GUID EFI_BLOCK_IO_PROTOCOL_GUID{
    0x964E5B21, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

inline constexpr UINT64 EFI_BLOCK_IO_PROTOCOL_REVISION = 0x00010000;
inline constexpr UINT64 EFI_BLOCK_IO_PROTOCOL_REVISION2 = 0x00020001;
inline constexpr UINT64 EFI_BLOCK_IO_PROTOCOL_REVISION3 = 0x0002001F;

// The fields up to LastBlock exist in every revision; the rest only from revision 2 or 3 on.
struct EFI_BLOCK_IO_MEDIA {
  UINT32 MediaId;  // changes whenever the medium changes
  BOOLEAN RemovableMedia;
  BOOLEAN MediaPresent;
  BOOLEAN LogicalPartition;
  BOOLEAN ReadOnly;
  BOOLEAN WriteCaching;
  UINT32 BlockSize;  // bytes
  UINT32 IoAlign;    // required buffer alignment in bytes; 0 or 1 means none
  EFI_LBA LastBlock;
  // Revision 2.
  EFI_LBA LowestAlignedLba;
  UINT32 LogicalBlocksPerPhysicalBlock;
  // Revision 3.
  UINT32 OptimalTransferLengthGranularity;
};
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, RemovableMedia) == 4);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, MediaPresent) == 5);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, LogicalPartition) == 6);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, ReadOnly) == 7);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, WriteCaching) == 8);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, BlockSize) == 12);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, IoAlign) == 16);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, LastBlock) == 24);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, LowestAlignedLba) == 32);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, LogicalBlocksPerPhysicalBlock) == 40);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, OptimalTransferLengthGranularity) == 44);
static_assert(sizeof(EFI_BLOCK_IO_MEDIA) == 48);

struct EFI_BLOCK_IO_PROTOCOL;

typedef EFI_STATUS(EFIAPI* EFI_BLOCK_RESET)(EFI_BLOCK_IO_PROTOCOL* This,
                                            BOOLEAN ExtendedVerification);
// BufferSize must be a multiple of BlockSize (else EFI_BAD_BUFFER_SIZE); the blocks must lie
// within 0 .. LastBlock and Buffer must meet IoAlign (else EFI_INVALID_PARAMETER); a MediaId
// other than the current one gives EFI_MEDIA_CHANGED.
typedef EFI_STATUS(EFIAPI* EFI_BLOCK_READ)(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba,
                                           UINTN BufferSize, VOID* Buffer);
typedef EFI_STATUS(EFIAPI* EFI_BLOCK_WRITE)(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId,
                                            EFI_LBA Lba, UINTN BufferSize, const VOID* Buffer);
typedef EFI_STATUS(EFIAPI* EFI_BLOCK_FLUSH)(EFI_BLOCK_IO_PROTOCOL* This);

struct EFI_BLOCK_IO_PROTOCOL {
  UINT64 Revision;
  EFI_BLOCK_IO_MEDIA* Media;
  EFI_BLOCK_RESET Reset;
  EFI_BLOCK_READ ReadBlocks;
  EFI_BLOCK_WRITE WriteBlocks;
  EFI_BLOCK_FLUSH FlushBlocks;
};
static_assert(offsetof(EFI_BLOCK_IO_PROTOCOL, Media) == 8);
static_assert(offsetof(EFI_BLOCK_IO_PROTOCOL, Reset) == 16);
static_assert(offsetof(EFI_BLOCK_IO_PROTOCOL, ReadBlocks) == 24);
static_assert(offsetof(EFI_BLOCK_IO_PROTOCOL, WriteBlocks) == 32);
static_assert(offsetof(EFI_BLOCK_IO_PROTOCOL, FlushBlocks) == 40);
static_assert(sizeof(EFI_BLOCK_IO_PROTOCOL) == 48);
