// The firmware disk layer: the disk table, the block reads, the disk seam of the partition
// layer and the device operations of disk, partition and boot CD devices. See disk.h.
#include "arch/uefi/disk.h"

#include "arch/uefi/machine.h"
#include "crt.h"
#include "lib/mm/mm.h"

constinit DiskTableRow DiskTable[kMaxDiskRows] = {};
constinit uint8_t DiskCount = 0;
constinit uint64_t DiskDirectReadLimit = kFirmwareDmaLimit;

namespace {

constexpr uint32_t kMinBufferBytes = 4096;
constexpr uint32_t kMinBufferAlign = 4096;
constexpr uint32_t kPartitionWholeDisk = 0;

// A buffer of the layer: the aligned start inside its page allocation, its usable size and the
// alignment it was placed for.
struct AlignedBuffer {
  uint8_t* Data;
  uint32_t Bytes;
  uint32_t Align;
};

constinit AlignedBuffer Transfer = {nullptr, 0, 0};
constinit AlignedBuffer Large = {nullptr, 0, 0};
constinit bool PoolStocked = false;

// The stock of firmware pool blocks taken before the first large read: a number of requests in
// each of the usual size classes of 128 bytes to 2 KiB (each request leaves room for the pool's
// own header and tail in its class).
constexpr UINTN kStockSizes[] = {64, 192, 448, 960, 1984};
constexpr uint32_t kStockPerSize = 16;
constexpr uint32_t kStockBlocks = sizeof kStockSizes / sizeof kStockSizes[0] * kStockPerSize;
constexpr uintptr_t kPoolPageMask = ~uintptr_t(kPageSize - 1);

// One open disk, partition or CD device.
struct DiskContext {
  uint8_t Drive;
  uint32_t SectorBytes;
  uint64_t FirstSector;
  uint64_t SectorCount;  // 0: unknown
  uint64_t Position;     // in sectors, from FirstSector
};

EFI_BOOT_SERVICES* Boot() {
  return FirmwareSystemTable ? FirmwareSystemTable->BootServices : nullptr;
}

uint32_t EffectiveAlign(uint32_t ioAlign) {
  return ioAlign > kMinBufferAlign ? ioAlign : kMinBufferAlign;
}

bool IsAligned(const void* pointer, uint32_t ioAlign) {
  return ioAlign <= 1 || reinterpret_cast<uintptr_t>(pointer) % ioAlign == 0;
}

// Places `bytes` bytes aligned to `align` in fresh pages, below `limit` when it is not 0.
bool AllocateAligned(AlignedBuffer* buffer, uint32_t bytes, uint32_t align, uint64_t limit) {
  uint64_t total = uint64_t(bytes) + (align > kPageSize ? align : 0);
  void* raw = limit ? MemAllocHighBelow(total, limit, MemoryType::FirmwareTemporary)
                    : MemAlloc(total, MemoryType::FirmwareTemporary);
  if (!raw) return false;
  uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  start = (start + align - 1) / align * align;
  *buffer = AlignedBuffer{reinterpret_cast<uint8_t*>(start), bytes, align};
  return true;
}

bool Fits(const AlignedBuffer& buffer, uint32_t bytes, uint32_t align) {
  return buffer.Data && buffer.Bytes >= bytes && buffer.Align >= align &&
         reinterpret_cast<uintptr_t>(buffer.Data) % align == 0;
}

// The large-transfer buffer: 1 MiB meeting the device's alignment, below the DMA limit.
bool EnsureLargeBuffer(uint32_t ioAlign) {
  uint32_t align = EffectiveAlign(ioAlign);
  if (Fits(Large, kLargeTransferBytes, align) &&
      reinterpret_cast<uintptr_t>(Large.Data) + Large.Bytes <= DiskDirectReadLimit) {
    return true;
  }
  return AllocateAligned(&Large, kLargeTransferBytes, align, DiskDirectReadLimit);
}

// Firmware pools of the common design give a page back to the page allocator as soon as the
// last block in it is freed, and take a fresh page (clearing it and changing the memory map)
// whenever the free list of a size class and of every larger class is empty. A disk driver that
// takes and frees a few small blocks for every command (its request, a timeout event) then pays
// for a whole page on every command once earlier allocations, the console's among them, have
// left those lists empty: a quarter of the time of a large read from USB storage. So before the
// first large read the layer takes a stock of blocks in every class and frees all but one in
// every page they came from: the kept block holds its page for good, and the freed ones stay in
// the free lists for the driver. The kept blocks (a few KiB) are never given back.
void StockFirmwarePool() {
  if (PoolStocked) return;
  PoolStocked = true;
  EFI_BOOT_SERVICES* boot = Boot();
  if (!boot || !boot->AllocatePool || !boot->FreePool) return;
  void* blocks[kStockBlocks];
  uint32_t taken = 0;
  for (UINTN size : kStockSizes) {
    for (uint32_t i = 0; i < kStockPerSize; ++i) {
      void* block = nullptr;
      if (boot->AllocatePool(EfiBootServicesData, size, &block) == EFI_SUCCESS && block)
        blocks[taken++] = block;
    }
  }
  uintptr_t keptPages[kStockBlocks];
  uint32_t kept = 0;
  for (uint32_t i = 0; i < taken; ++i) {
    uintptr_t page = reinterpret_cast<uintptr_t>(blocks[i]) & kPoolPageMask;
    bool held = false;
    for (uint32_t k = 0; k < kept && !held; ++k) held = keptPages[k] == page;
    if (held) {
      boot->FreePool(blocks[i]);
    } else {
      keptPages[kept++] = page;
    }
  }
}

// One firmware read of whole blocks.
bool FirmwareRead(EFI_BLOCK_IO_PROTOCOL* io, uint64_t lba, uint64_t bytes, void* destination) {
  return io->ReadBlocks(io, io->Media->MediaId, lba, UINTN(bytes), destination) == EFI_SUCCESS;
}

bool IsServedDrive(uint8_t drive) {
  return drive >= kFirstHardDiskDrive && drive <= kLastServedDrive &&
         uint32_t(drive - kFirstHardDiskDrive) < DiskCount;
}

// A usable disk: block I/O with media of a block size the layer reads.
EFI_BLOCK_IO_PROTOCOL* MediaOf(uint8_t drive) {
  EFI_BLOCK_IO_PROTOCOL* io = DiskBlockIo(drive);
  if (!io || !io->Media || !io->Media->MediaPresent) return nullptr;
  uint32_t block = io->Media->BlockSize;
  if (block == 0 || block > kMaxDiskBlockBytes) return nullptr;
  return io;
}

// Reads `count` blocks through the transfer buffer, copying `bytes` (at most count blocks) of
// them to `destination`, in pieces that fit the buffer.
bool ReadThroughTransfer(EFI_BLOCK_IO_PROTOCOL* io, uint64_t lba, uint64_t bytes,
                         uint8_t* destination, uint64_t* delivered, uint64_t* sectorsRead) {
  uint32_t block = io->Media->BlockSize;
  uint32_t perPiece = Transfer.Bytes / block;
  *delivered = 0;
  *sectorsRead = 0;
  while (*delivered < bytes) {
    uint64_t left = bytes - *delivered;
    uint64_t sectors = (left + block - 1) / block;
    if (sectors > perPiece) sectors = perPiece;
    if (!FirmwareRead(io, lba, sectors * block, Transfer.Data)) return false;
    uint64_t take = sectors * block;
    if (take > left) take = left;
    memcpy(destination + *delivered, Transfer.Data, size_t(take));
    *delivered += take;
    *sectorsRead += sectors;
    lba += sectors;
  }
  return true;
}

// --- Device operations ------------------------------------------------------------------------

DiskContext* ContextOf(uint32_t handle) {
  return static_cast<DiskContext*>(DevGetDriverData(handle));
}

DevStatus DiskOpen(const char* path, OpenMode mode, uint32_t* handle) {
  (void)mode;
  uint8_t drive = 0;
  uint32_t partition = 0;
  if (!ParseDiskPath(path, &drive, &partition, nullptr) || !IsServedDrive(drive)) {
    return DevStatus::InvalidArgument;
  }
  if (!DiskTransferBufferReady()) return DevStatus::OutOfMemory;
  EFI_BLOCK_IO_PROTOCOL* io = DiskBlockIo(drive);
  if (!io || !io->Media) return DevStatus::InvalidArgument;
  if (!io->Media->MediaPresent) return DevStatus::NoFileSystem;
  uint32_t block = io->Media->BlockSize;
  if (block == 0 || block > kMaxDiskBlockBytes) return DevStatus::InvalidArgument;

  DiskContext context = {drive, block, 0, io->Media->LastBlock + 1, 0};
  if (partition != kPartitionWholeDisk && partition != kCdromPartition) {
    PartitionInfo info;
    if (!GetPartitionInfo(drive, block, partition, &info)) return DevStatus::IoError;
    context.FirstSector = info.StartOffset / block;
    context.SectorCount = info.Length / block;
  }
  auto* record = static_cast<DiskContext*>(HeapAlloc(sizeof(DiskContext), "Disk"));
  if (!record) return DevStatus::OutOfMemory;
  *record = context;
  DevSetDriverData(*handle, record);
  return DevStatus::Success;
}

DevStatus DiskClose(uint32_t handle) {
  DiskContext* context = ContextOf(handle);
  if (!context) return DevStatus::BadHandle;
  DevSetDriverData(handle, nullptr);
  HeapFree(context);
  return DevStatus::Success;
}

DevStatus DiskGetInfo(uint32_t handle, FileInfo* info) {
  DiskContext* context = ContextOf(handle);
  if (!context) return DevStatus::BadHandle;
  uint64_t sector = context->SectorBytes;
  info->Start = sector * context->FirstSector;
  info->End = sector * (context->FirstSector + context->SectorCount);
  info->Current = sector * context->Position;
  info->DeviceType = kDeviceTypeDisk;
  return DevStatus::Success;
}

// Reads from the current position in whole sectors: the whole-sector part of the request with
// one firmware call straight into an aligned buffer (in 1 MiB chunks through the large-transfer
// buffer where it lies above the DMA limit), the rest (everything, for a misaligned buffer)
// through the transfer buffer. A read never runs past the end of a device whose size
// is known, so a partition never delivers its neighbour's sectors.
DevStatus DiskRead(uint32_t handle, void* buffer, uint32_t count, uint32_t* bytesRead) {
  *bytesRead = 0;
  DiskContext* context = ContextOf(handle);
  if (!context) return DevStatus::BadHandle;
  if (count == 0) return DevStatus::Success;
  if (!buffer) return DevStatus::InvalidArgument;
  EFI_BLOCK_IO_PROTOCOL* io = DiskBlockIo(context->Drive);
  if (!io || !io->Media) return DevStatus::IoError;
  if (!io->Media->MediaPresent) return DevStatus::NoFileSystem;
  uint32_t sectorBytes = context->SectorBytes;
  if (io->Media->BlockSize != sectorBytes) return DevStatus::IoError;  // the medium changed
  uint32_t ioAlign = io->Media->IoAlign;
  if (!DiskEnsureTransferBuffer(ioAlign, sectorBytes)) return DevStatus::OutOfMemory;

  uint64_t wanted = count;
  if (context->SectorCount != 0) {
    uint64_t left =
        context->Position < context->SectorCount ? context->SectorCount - context->Position : 0;
    if (left < (wanted + sectorBytes - 1) / sectorBytes) wanted = left * sectorBytes;
  }

  if (wanted >= kLargeTransferBytes) StockFirmwarePool();

  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t done = 0;
  uint64_t lba = context->FirstSector + context->Position;
  DevStatus status = DevStatus::Success;

  if (IsAligned(out, ioAlign)) {
    uint64_t whole = wanted / sectorBytes;
    uint64_t chunkSectors = kLargeTransferBytes / sectorBytes;
    while (whole > 0) {
      // Everything that ends below the DMA limit goes to the firmware in one call; only
      // sectors bound for memory above it pass through the large-transfer buffer, 1 MiB at a
      // time.
      uint8_t* destination = out + done;
      uintptr_t at = reinterpret_cast<uintptr_t>(destination);
      uint64_t below = at < DiskDirectReadLimit ? (DiskDirectReadLimit - at) / sectorBytes : 0;
      bool direct = below > 0 && IsAligned(destination, ioAlign);
      uint64_t sectors =
          direct ? (whole < below ? whole : below) : (whole < chunkSectors ? whole : chunkSectors);
      uint64_t bytes = sectors * sectorBytes;
      bool read;
      if (direct) {
        read = FirmwareRead(io, lba, bytes, destination);
      } else if (!EnsureLargeBuffer(ioAlign)) {
        status = DevStatus::OutOfMemory;
        break;
      } else {
        read = FirmwareRead(io, lba, bytes, Large.Data);
        if (read) memcpy(destination, Large.Data, size_t(bytes));
      }
      if (!read) {
        status = DevStatus::IoError;
        break;
      }
      done += bytes;
      lba += sectors;
      context->Position += sectors;
      whole -= sectors;
    }
  }

  if (status == DevStatus::Success && done < wanted) {
    uint64_t delivered = 0, sectors = 0;
    if (!ReadThroughTransfer(io, lba, wanted - done, out + done, &delivered, &sectors)) {
      status = DevStatus::IoError;
    }
    done += delivered;
    context->Position += sectors;
  }
  *bytesRead = uint32_t(done);
  return status;
}

// Positions in bytes; the result must be a whole sector inside the device.
DevStatus DiskSeek(uint32_t handle, int64_t position, SeekMode mode) {
  DiskContext* context = ContextOf(handle);
  if (!context) return DevStatus::BadHandle;
  uint64_t sectorBytes = context->SectorBytes;
  int64_t base;
  if (mode == SeekMode::Absolute) {
    base = 0;
  } else if (mode == SeekMode::Relative) {
    if (context->Position > uint64_t(INT64_MAX) / sectorBytes) return DevStatus::InvalidArgument;
    base = int64_t(context->Position * sectorBytes);
  } else {
    return DevStatus::InvalidArgument;
  }
  if ((position > 0 && base > INT64_MAX - position) || base + position < 0) {
    return DevStatus::InvalidArgument;
  }
  uint64_t target = uint64_t(base + position);
  if (target % sectorBytes != 0) return DevStatus::InvalidArgument;
  if (context->SectorCount != 0 && target / sectorBytes >= context->SectorCount) {
    return DevStatus::InvalidArgument;
  }
  context->Position = target / sectorBytes;
  return DevStatus::Success;
}

// --- Disk seam of the partition layer ----------------------------------------------------------

bool SeamReadSectors(uint8_t drive, uint64_t firstSector, uint32_t count, void* buffer) {
  return ReadSectors(drive, firstSector, count, buffer);
}

bool SeamGetGeometry(uint8_t drive, DiskGeometry* geometry) { return GetGeometry(drive, geometry); }

}  // namespace

// Raw devices: no service name.
const DeviceOps DiskDeviceOps = {DiskClose, DiskGetInfo, DiskOpen, DiskRead, DiskSeek, nullptr};

void DiskLayerReset() {
  memset(DiskTable, 0, sizeof DiskTable);
  DiskCount = 0;
  Transfer = AlignedBuffer{nullptr, 0, 0};
  Large = AlignedBuffer{nullptr, 0, 0};
  PoolStocked = false;
}

bool DiskTableAdd(EFI_HANDLE handle, uint32_t handleIndex) {
  if (DiskCount >= kMaxDiskRows) return false;
  DiskTableRow& row = DiskTable[DiskCount];
  row = DiskTableRow{};
  row.Handle = handle;
  row.HandleIndex = handleIndex;
  row.DiskNumber = DiskCount;
  ++DiskCount;
  return true;
}

EFI_BLOCK_IO_PROTOCOL* DiskBlockIo(uint8_t drive) {
  EFI_BOOT_SERVICES* bs = Boot();
  if (!bs || !IsServedDrive(drive)) return nullptr;
  void* io = nullptr;
  if (bs->HandleProtocol(DiskTable[drive - kFirstHardDiskDrive].Handle, &EFI_BLOCK_IO_PROTOCOL_GUID,
                         &io) != EFI_SUCCESS) {
    return nullptr;
  }
  return static_cast<EFI_BLOCK_IO_PROTOCOL*>(io);
}

bool DiskEnsureTransferBuffer(uint32_t ioAlign, uint32_t blockBytes) {
  uint32_t align = EffectiveAlign(ioAlign);
  // At least one whole block, or a misaligned read could never make progress.
  uint32_t bytes = blockBytes > kMinBufferBytes ? blockBytes : kMinBufferBytes;
  if (Fits(Transfer, bytes, align)) return true;
  if (Transfer.Data && Transfer.Bytes > bytes) bytes = Transfer.Bytes;
  if (Transfer.Data && Transfer.Align > align) align = Transfer.Align;
  return AllocateAligned(&Transfer, bytes, align, 0);
}

bool DiskTransferBufferReady() { return Transfer.Data != nullptr; }

void InstallFirmwareDiskAccess() { DiskAccess = DiskAccessOps{SeamReadSectors, SeamGetGeometry}; }

bool ReadSectors(uint8_t drive, uint64_t firstSector, uint32_t count, void* buffer) {
  if (!buffer) return false;
  EFI_BLOCK_IO_PROTOCOL* io = MediaOf(drive);
  if (!io) return false;
  uint32_t block = io->Media->BlockSize;
  if (!DiskEnsureTransferBuffer(io->Media->IoAlign, block)) return false;
  if (count == 0) return true;
  if (IsAligned(buffer, io->Media->IoAlign)) {
    return FirmwareRead(io, firstSector, uint64_t(count) * block, buffer);
  }
  uint64_t delivered = 0, sectors = 0;
  return ReadThroughTransfer(io, firstSector, uint64_t(count) * block,
                             static_cast<uint8_t*>(buffer), &delivered, &sectors);
}

bool GetGeometry(uint8_t drive, DiskGeometry* geometry) {
  if (!geometry) return false;
  EFI_BLOCK_IO_PROTOCOL* io = MediaOf(drive);
  if (!io) return false;
  uint64_t blocks = io->Media->LastBlock + 1;
  geometry->Cylinders = 1;
  geometry->Heads = 1;
  geometry->SectorsPerTrack = uint32_t(blocks);
  geometry->BytesPerSector = io->Media->BlockSize;
  geometry->TotalSectors = blocks;
  return true;
}

uint64_t CacheableBlockCount(uint8_t drive) {
  EFI_BLOCK_IO_PROTOCOL* io = DiskBlockIo(drive);
  if (!io || !io->Media || !io->Media->MediaPresent) return 0;
  return io->Media->LastBlock + 1;
}

void RegisterFirmwareDisk(uint8_t drive) {
  if (drive < kFirstHardDiskDrive || drive > kLastServedDrive) return;
  uint32_t number = drive - kFirstHardDiskDrive;
  if (number >= DiskCount) return;
  char name[32];
  FormatText(name, sizeof name, "multi(0)disk(0)rdisk(%u)", unsigned(number));
  uint32_t checksum = 0, signature = 0;
  bool valid = false;
  DevStatus status =
      RegisterDisk(drive, name, kConfigTypeHardDisk, &DiskDeviceOps, &checksum, &signature, &valid);
  char* identifier = DiskTable[number].Identifier;
  if (status == DevStatus::Success) {
    FormatText(identifier, kDiskIdentifierChars + 1, "%08x-%08x-%c", unsigned(checksum),
               unsigned(signature), valid ? 'A' : 'X');
  } else {
    FormatText(identifier, kDiskIdentifierChars + 1, "BIOSDISK%u", unsigned(number + 1));
  }
}
