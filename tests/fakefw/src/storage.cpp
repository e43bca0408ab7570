// Disks, partitions and their block I/O.
#include "fakefw/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "fakefw/firmware.h"

namespace fakefw {

// Where the bytes of a disk live; shared by the disk and its partitions.
struct BlockDevice::Backing {
  // Holds the data when fd is negative; a disk opened from an image file leaves it empty.
  std::vector<uint8_t> bytes;
  int fd = -1;
  // A whole number of blocks, so it can be larger than the image file.
  uint64_t size = 0;
  bool readOnly = false;
  uint32_t mediaId = 1;
  bool present = true;

  // Disk and partitions share this object, so the file is closed when the last of them goes.
  ~Backing() {
    if (fd >= 0) ::close(fd);
  }

  bool read(uint64_t offset, void* out, size_t n) const {
    // Compared this way because offset + n could wrap.
    if (offset > size || n > size - offset) return false;
    if (fd < 0) {
      std::memcpy(out, bytes.data() + offset, n);
      return true;
    }
    auto* dst = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < n) {
      // pread may return fewer bytes than asked, so the loop goes on from where it stopped.
      const ssize_t got = ::pread(fd, dst + done, n - done, static_cast<off_t>(offset + done));
      if (got < 0) return false;
      if (got == 0) {  // past the end of a file that is not a whole number of blocks
        std::memset(dst + done, 0, n - done);
        break;
      }
      done += static_cast<size_t>(got);
    }
    return true;
  }

  bool write(uint64_t offset, const void* in, size_t n) {
    if (offset > size || n > size - offset) return false;
    if (fd < 0) {
      std::memcpy(bytes.data() + offset, in, n);
      return true;
    }
    const auto* src = static_cast<const uint8_t*>(in);
    size_t done = 0;
    while (done < n) {
      const ssize_t put = ::pwrite(fd, src + done, n - done, static_cast<off_t>(offset + done));
      // Bytes written before a failure stay written. A write to the padding after a short file's
      // end succeeds and makes the file longer.
      if (put <= 0) return false;
      done += static_cast<size_t>(put);
    }
    return true;
  }
};

// The address of protocol is the This that callers pass back, and byProtocol compares it. Each
// device holds the object through a pointer so that the address stays the same.
struct BlockDevice::Protocol {
  EFI_BLOCK_IO_PROTOCOL protocol;
  EFI_BLOCK_IO_MEDIA media;
};

namespace {

// Protocol functions are plain function pointers without context, so each finds its device from
// This through the current Firmware. enter comes first: if it yields a status, the call ends with
// it before the device is touched, and the device's counters do not move.
struct BlockThunks {
  static BlockDevice* self(EFI_BLOCK_IO_PROTOCOL* This) {
    Firmware& fw = Firmware::current();
    BlockDevice* d = fw.storage().byProtocol(This);
    if (!d) fw.violation("block I/O call with a This that is no block device");
    return d;
  }
  static EFI_STATUS EFIAPI Reset(EFI_BLOCK_IO_PROTOCOL* This, BOOLEAN ext) {
    if (auto failed = Firmware::current().enter("BlockIo.Reset")) return *failed;
    BlockDevice* d = self(This);
    return d ? d->reset(ext) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI ReadBlocks(EFI_BLOCK_IO_PROTOCOL* This, UINT32 mediaId, EFI_LBA lba,
                                      UINTN size, VOID* buffer) {
    if (auto failed = Firmware::current().enter("BlockIo.ReadBlocks")) return *failed;
    BlockDevice* d = self(This);
    return d ? d->readBlocks(mediaId, lba, size, buffer) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI WriteBlocks(EFI_BLOCK_IO_PROTOCOL* This, UINT32 mediaId, EFI_LBA lba,
                                       UINTN size, const VOID* buffer) {
    if (auto failed = Firmware::current().enter("BlockIo.WriteBlocks")) return *failed;
    BlockDevice* d = self(This);
    return d ? d->writeBlocks(mediaId, lba, size, buffer) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI FlushBlocks(EFI_BLOCK_IO_PROTOCOL* This) {
    if (auto failed = Firmware::current().enter("BlockIo.FlushBlocks")) return *failed;
    BlockDevice* d = self(This);
    return d ? d->flushBlocks() : EFI_INVALID_PARAMETER;
  }
};

uint32_t le32(const uint8_t* p) {
  // Each byte is widened before the shift, because a byte of 0x80 or more shifted by 24 would not
  // fit a signed int. Reading by bytes also works at any alignment.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t le64(const uint8_t* p) { return le32(p) | uint64_t(le32(p + 4)) << 32; }

}  // namespace

// --- partition entries -------------------------------------------------------------------------

PartitionEntry PartitionEntry::gpt(uint32_t number, uint64_t start, uint64_t blocks,
                                   const EFI_GUID& uniqueGuid) {
  PartitionEntry s{number, start, blocks, MBR_TYPE_EFI_PARTITION_TABLE_HEADER, SIGNATURE_TYPE_GUID,
                   {},     false};
  std::memcpy(s.signature, &uniqueGuid, 16);
  return s;
}

PartitionEntry PartitionEntry::mbr(uint32_t number, uint64_t start, uint64_t blocks,
                                   uint32_t diskSignature) {
  PartitionEntry s{number, start, blocks, MBR_TYPE_PCAT, SIGNATURE_TYPE_MBR, {}, false};
  // A disk signature fills the first 4 of the signature bytes and the rest stay zero, while a GPT
  // partition uses 16 bytes for its GUID.
  std::memcpy(s.signature, &diskSignature, 4);
  return s;
}

PartitionEntry PartitionEntry::elTorito(uint32_t bootEntry, uint64_t start, uint64_t blocks) {
  return PartitionEntry{bootEntry, start, blocks, 0, 0, {}, true};
}

// --- block devices -----------------------------------------------------------------------------

BlockDevice::BlockDevice(Firmware& fw, std::string name) : fw_(fw), name_(std::move(name)) {
  protocol_ = std::make_unique<Protocol>();
  // Callers read the media through this pointer, so changes to media show at once without
  // installing the protocol again.
  protocol_->protocol.Media = &protocol_->media;
  protocol_->protocol.Reset = BlockThunks::Reset;
  protocol_->protocol.ReadBlocks = BlockThunks::ReadBlocks;
  protocol_->protocol.WriteBlocks = BlockThunks::WriteBlocks;
  protocol_->protocol.FlushBlocks = BlockThunks::FlushBlocks;
}

BlockDevice::~BlockDevice() = default;

EFI_BLOCK_IO_PROTOCOL* BlockDevice::blockIo() { return &protocol_->protocol; }
EFI_BLOCK_IO_MEDIA& BlockDevice::media() { return protocol_->media; }

BlockDevice& BlockDevice::addPartition(const PartitionEntry& config) {
  if (parent_) throw std::logic_error("partitions of a partition are not supported");
  // The test of start comes first, so the subtraction cannot wrap. On a disk of 100 blocks, a
  // partition at 90 may have at most 10.
  if (config.blocks == 0 || config.start >= blocks_ || config.blocks > blocks_ - config.start)
    throw std::invalid_argument("partition outside the disk");
  auto part = std::unique_ptr<BlockDevice>(
      new BlockDevice(fw_, name_ + "/part" + std::to_string(config.number)));
  part->backing_ = backing_;
  part->parent_ = this;
  // Counted from the start of the disk; readBlocks and writeBlocks add it to the partition's own
  // block numbers.
  part->first_ = first_ + config.start;
  part->blocks_ = config.blocks;
  part->number_ = config.number;
  part->protocol_->protocol.Revision = protocol_->protocol.Revision;
  // This is a copy, so later changes to the disk's media do not reach the partition by themselves;
  // changeMedia and setMediaPresent update each one.
  part->protocol_->media = protocol_->media;
  part->protocol_->media.LogicalPartition = TRUE;
  part->protocol_->media.LastBlock = config.blocks - 1;
  part->protocol_->media.LowestAlignedLba = 0;
  if (config.cdrom)
    part->path_ = path_ + DevicePath().cdrom(config.number, config.start, config.blocks);
  else
    part->path_ =
        path_ + DevicePath().hardDrive(config.number, config.start, config.blocks, config.signature,
                                       config.mbrType, config.signatureType);
  // The path must be complete before this point, because the installed interface points into its
  // data. Moving part into partitions_ later does not move the device itself.
  part->handle_ = fw_.handles().create(part->name_);
  fw_.handles().install(part->handle_, EFI_DEVICE_PATH_PROTOCOL_GUID,
                        const_cast<EFI_DEVICE_PATH_PROTOCOL*>(part->path_.data()));
  fw_.handles().install(part->handle_, EFI_BLOCK_IO_PROTOCOL_GUID, part->blockIo());
  partitions_.push_back(std::move(part));
  return *partitions_.back();
}

std::vector<BlockDevice*> BlockDevice::partitions() const {
  std::vector<BlockDevice*> out;
  for (const auto& p : partitions_) out.push_back(p.get());
  return out;
}

BlockDevice& BlockDevice::partition(uint32_t number) const {
  for (const auto& p : partitions_)
    if (p->number_ == number) return *p;
  throw std::out_of_range(name_ + " has no partition " + std::to_string(number));
}

FileSystem& BlockDevice::attachFileSystem(const FileTree& files) {
  return fw_.addFileSystem(handle_, files);
}

void BlockDevice::resetCounters() {
  readCalls_ = blocksRead_ = writeCalls_ = 0;
  reads_.clear();
}

// May be called on the disk or on any of its partitions, and changes the id for all of them.
// Callers that still pass the old id then get EFI_MEDIA_CHANGED until they read the new one from
// the media.
void BlockDevice::changeMedia() {
  BlockDevice* disk = parent_ ? parent_ : this;
  ++disk->backing_->mediaId;
  disk->protocol_->media.MediaId = disk->backing_->mediaId;
  for (auto& p : disk->partitions_) p->protocol_->media.MediaId = disk->backing_->mediaId;
}

void BlockDevice::setMediaPresent(bool present) {
  BlockDevice* disk = parent_ ? parent_ : this;
  disk->backing_->present = present;
  disk->protocol_->media.MediaPresent = present;
  for (auto& p : disk->partitions_) p->protocol_->media.MediaPresent = present;
}

// Reads straight from the backing, so media state, counters and the fault hook play no part. The
// offset is in bytes from the start of this device.
std::vector<uint8_t> BlockDevice::peek(uint64_t offset, size_t bytes) const {
  std::vector<uint8_t> out(bytes);
  if (!backing_->read(first_ * protocol_->media.BlockSize + offset, out.data(), bytes))
    throw std::out_of_range("peek outside the device");
  return out;
}

void BlockDevice::poke(uint64_t offset, const std::vector<uint8_t>& bytes) {
  if (!backing_->write(first_ * protocol_->media.BlockSize + offset, bytes.data(), bytes.size()))
    throw std::out_of_range("poke outside the device");
}

EFI_STATUS BlockDevice::reset(BOOLEAN extended) {
  (void)extended;
  return EFI_SUCCESS;
}

EFI_STATUS BlockDevice::readBlocks(UINT32 mediaId, EFI_LBA lba, UINTN size, VOID* buffer) {
  // Calls are counted even when they fail, while reads_ and blocksRead_ record only successful
  // transfers.
  ++readCalls_;
  const EFI_BLOCK_IO_MEDIA& m = protocol_->media;
  // The order of the checks decides which error a caller sees: a missing or changed medium is
  // reported before a bad size or range, and also for a size of 0.
  if (!buffer) return EFI_INVALID_PARAMETER;
  if (!m.MediaPresent) return EFI_NO_MEDIA;
  if (mediaId != m.MediaId) return EFI_MEDIA_CHANGED;
  if (size == 0) return EFI_SUCCESS;
  if (size % m.BlockSize) return EFI_BAD_BUFFER_SIZE;
  const uint64_t count = size / m.BlockSize;
  // With LastBlock 99, a read of 2 blocks at 98 passes because 1 is not above 1, while 3 blocks
  // fail. The first test keeps the subtraction from wrapping, and count is at least 1 here.
  if (lba > m.LastBlock || count - 1 > m.LastBlock - lba) return EFI_INVALID_PARAMETER;
  if (m.IoAlign > 1 && reinterpret_cast<uintptr_t>(buffer) % m.IoAlign)
    return EFI_INVALID_PARAMETER;
  // The hook is asked after the request is found valid and before data moves, so on a fault the
  // buffer is unchanged. Its block number is relative to this device.
  if (fault_)
    if (EFI_STATUS s = fault_(lba, count); s != EFI_SUCCESS) return s;
  if (!backing_->read((first_ + lba) * m.BlockSize, buffer, size)) return EFI_DEVICE_ERROR;
  reads_.push_back({lba, count});
  blocksRead_ += count;
  return EFI_SUCCESS;
}

EFI_STATUS BlockDevice::writeBlocks(UINT32 mediaId, EFI_LBA lba, UINTN size, const VOID* buffer) {
  ++writeCalls_;
  const EFI_BLOCK_IO_MEDIA& m = protocol_->media;
  if (!buffer) return EFI_INVALID_PARAMETER;
  if (!m.MediaPresent) return EFI_NO_MEDIA;
  if (mediaId != m.MediaId) return EFI_MEDIA_CHANGED;
  // Write protection is checked after the media id but before the size, so even an empty write to
  // a read-only disk fails.
  if (m.ReadOnly) return EFI_WRITE_PROTECTED;
  if (size == 0) return EFI_SUCCESS;
  if (size % m.BlockSize) return EFI_BAD_BUFFER_SIZE;
  const uint64_t count = size / m.BlockSize;
  if (lba > m.LastBlock || count - 1 > m.LastBlock - lba) return EFI_INVALID_PARAMETER;
  if (m.IoAlign > 1 && reinterpret_cast<uintptr_t>(buffer) % m.IoAlign)
    return EFI_INVALID_PARAMETER;
  if (!backing_->write((first_ + lba) * m.BlockSize, buffer, size)) return EFI_DEVICE_ERROR;
  return EFI_SUCCESS;
}

EFI_STATUS BlockDevice::flushBlocks() {
  return protocol_->media.MediaPresent ? EFI_SUCCESS : EFI_NO_MEDIA;
}

// Creates the partition handles a firmware would: every used GPT entry when the disk has a
// valid GPT behind a protective MBR, otherwise the MBR's primary and logical partitions.
void BlockDevice::scan() {
  const uint32_t bs = protocol_->media.BlockSize;
  // The signature and the partition table lie in the first 512 bytes, and a GPT header needs a
  // second block.
  if (bs < 512 || blocks_ < 2) return;
  std::vector<uint8_t> mbr(bs);
  if (!backing_->read(0, mbr.data(), bs) || mbr[510] != 0x55 || mbr[511] != 0xAA) return;
  const uint32_t diskSignature = le32(&mbr[440]);
  bool protective = false;
  // One entry of type 0xEE among the four is enough to choose GPT. From there a damaged GPT ends
  // the scan with no partitions; the MBR entries are not tried instead.
  for (int i = 0; i < 4; ++i) protective = protective || mbr[446 + 16 * i + 4] == 0xEE;

  if (protective) {
    std::vector<uint8_t> h(bs);
    if (!backing_->read(uint64_t(bs), h.data(), bs) || std::memcmp(h.data(), "EFI PART", 8) != 0)
      return;
    const uint32_t headerSize = le32(&h[12]);
    // At least 92 bytes cover all the fields read below, and a header no larger than a block keeps
    // the copy within h.
    if (headerSize < 92 || headerSize > bs) return;
    const uint32_t headerCrc = le32(&h[16]);
    std::vector<uint8_t> check(h.begin(), h.begin() + headerSize);
    // The header's checksum is computed with its own field set to zero, so this is done on a copy.
    std::memset(&check[16], 0, 4);
    if (crc32(check) != headerCrc) return;
    const uint64_t entriesLba = le64(&h[72]);
    // The limit bounds the memory taken for a count read from disk. The stored checksum covers the
    // full table, so it is compared only when the table was not cut short.
    const uint32_t count = std::min<uint32_t>(le32(&h[80]), 1024);
    const uint32_t entrySize = le32(&h[84]);
    // Entries of at least 128 bytes keep the reads below, up to byte 48, inside the table.
    if (entrySize < 128 || entrySize % 8 || entriesLba >= blocks_) return;
    std::vector<uint8_t> entries(uint64_t(count) * entrySize);
    if (!backing_->read(entriesLba * bs, entries.data(), entries.size())) return;
    if (le32(&h[80]) <= 1024 && crc32(entries) != le32(&h[88])) return;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* e = &entries[uint64_t(i) * entrySize];
      // An all-zero type GUID marks an unused entry.
      if (std::all_of(e, e + 16, [](uint8_t b) { return b == 0; })) continue;
      const uint64_t first = le64(e + 32), last = le64(e + 40);
      // The last block is inclusive: an entry from 2048 to 4095 has 2048 blocks.
      if (last < first || last >= blocks_) continue;
      EFI_GUID unique;
      std::memcpy(&unique, e + 16, 16);
      // The number comes from the position in the table, so unused entries leave gaps: entries 0
      // and 2 become partitions 1 and 3.
      addPartition(PartitionEntry::gpt(i + 1, first, last - first + 1, unique));
    }
    return;
  }

  // MBR scale: sector numbers are in blocks of the disk.
  auto add = [&](uint32_t number, uint64_t start, uint64_t size) {
    // Entries that are empty or leave the disk are dropped here, because addPartition would throw
    // on them and end the whole scan.
    if (size && start < blocks_ && size <= blocks_ - start)
      addPartition(PartitionEntry::mbr(number, start, size, diskSignature));
  };
  for (int i = 0; i < 4; ++i) {
    const uint8_t* e = &mbr[446 + 16 * i];
    const uint8_t type = e[4];
    const uint64_t start = le32(e + 8), size = le32(e + 12);
    if (type == 0) continue;
    if (type == 0x05 || type == 0x0F || type == 0x85) {
      // Logical partitions: a chain of extended boot records, bounded against loops.
      uint64_t ebr = start;
      // Numbers 1 to 4 belong to the four primary entries, used or not.
      uint32_t number = 5;
      for (int hop = 0; hop < 128 && ebr && ebr < blocks_; ++hop) {
        std::vector<uint8_t> b(bs);
        if (!backing_->read(ebr * bs, b.data(), bs) || b[510] != 0x55 || b[511] != 0xAA) break;
        const uint8_t* l = &b[446];
        // A logical partition starts relative to its own boot record, but the link to the next
        // record is relative to the extended partition. With start 1000, an entry at 63 in the
        // first record gives block 1063, and a link of 500 leads to the record at 1500.
        if (l[4]) add(number++, ebr + le32(l + 8), le32(l + 12));
        const uint8_t* n = &b[462];
        if (n[4] != 0x05 && n[4] != 0x0F && n[4] != 0x85) break;
        ebr = start + le32(n + 8);
      }
      continue;
    }
    add(static_cast<uint32_t>(i + 1), start, size);
  }
}

// --- storage -----------------------------------------------------------------------------------

Storage::~Storage() = default;

BlockDevice& Storage::addDisk(DiskConfig config) {
  if (config.blockSize == 0 || config.blockSize % 512)
    throw std::invalid_argument("block size must be a multiple of 512");
  auto backing = std::make_shared<BlockDevice::Backing>();
  backing->readOnly = config.readOnly;
  if (!config.imagePath.empty()) {
    backing->fd = ::open(config.imagePath.c_str(), config.readOnly ? O_RDONLY : O_RDWR);
    if (backing->fd < 0) throw std::runtime_error("cannot open disk image " + config.imagePath);
    struct stat st {};
    ::fstat(backing->fd, &st);
    // A partial last block counts as a whole one: 1000 bytes with 512-byte blocks become 1024, and
    // reads fill the missing bytes with zeros.
    backing->size = (static_cast<uint64_t>(st.st_size) + config.blockSize - 1) / config.blockSize *
                    config.blockSize;
  } else {
    // The larger of the given data and the requested number of blocks wins. It must be worked out
    // before bytes is moved away below.
    uint64_t size = std::max<uint64_t>(config.bytes.size(), config.blocks * config.blockSize);
    size = (size + config.blockSize - 1) / config.blockSize * config.blockSize;
    backing->bytes = std::move(config.bytes);
    backing->bytes.resize(size, 0);
    backing->size = size;
  }
  const uint64_t blocks = backing->size / config.blockSize;
  if (blocks == 0) throw std::invalid_argument("disk " + config.name + " has no blocks");
  backing->mediaId = config.mediaId;
  backing->present = config.mediaPresent;

  auto disk = std::unique_ptr<BlockDevice>(new BlockDevice(fw_, config.name));
  disk->backing_ = backing;
  disk->blocks_ = blocks;
  EFI_BLOCK_IO_MEDIA& m = disk->media();
  m.MediaId = config.mediaId;
  m.RemovableMedia = config.removable;
  m.MediaPresent = config.mediaPresent;
  m.LogicalPartition = FALSE;
  m.ReadOnly = config.readOnly;
  m.WriteCaching = FALSE;
  m.BlockSize = config.blockSize;
  m.IoAlign = config.ioAlign;
  m.LastBlock = blocks - 1;
  m.LogicalBlocksPerPhysicalBlock = 1;
  m.OptimalTransferLengthGranularity = 0;
  disk->protocol_->protocol.Revision = config.revision;
  // The default path follows the kind of disk: 2048-byte blocks give a SATA path, other removable
  // disks USB, the rest NVMe. The counters keep disks of the same kind on different paths.
  if (config.path.empty()) {
    if (config.blockSize == 2048)
      config.path = DevicePath().pciRoot(0).pci(0x1F, 2).sata(static_cast<uint16_t>(sataPorts_++));
    else if (config.removable)
      config.path = DevicePath().pciRoot(0).pci(0x14, 0).usb(static_cast<uint8_t>(++usbPorts_), 0);
    else
      config.path = DevicePath()
                        .pciRoot(0)
                        .pci(0x1D, static_cast<uint8_t>(nvmeControllers_++))
                        .pci(0, 0)
                        .nvme(1, 0);
  }
  disk->path_ = config.path;
  disk->handle_ = fw_.handles().create(config.name);
  fw_.handles().install(disk->handle_, EFI_DEVICE_PATH_PROTOCOL_GUID,
                        const_cast<EFI_DEVICE_PATH_PROTOCOL*>(disk->path_.data()));
  fw_.handles().install(disk->handle_, EFI_BLOCK_IO_PROTOCOL_GUID, disk->blockIo());
  // Comes after the path is set, because each partition's path extends it.
  if (config.scanPartitions && config.mediaPresent) disk->scan();
  disks_.push_back(std::move(disk));
  return *disks_.back();
}

std::vector<BlockDevice*> Storage::disks() const {
  std::vector<BlockDevice*> out;
  for (const auto& d : disks_) out.push_back(d.get());
  return out;
}

BlockDevice* Storage::find(EFI_HANDLE handle) const {
  for (const auto& d : disks_) {
    if (d->handle() == handle) return d.get();
    for (BlockDevice* p : d->partitions())
      if (p->handle() == handle) return p;
  }
  return nullptr;
}

// Compares addresses only and does not read through protocol, so a wild pointer gives null, which
// the thunks report as a violation.
BlockDevice* Storage::byProtocol(EFI_BLOCK_IO_PROTOCOL* protocol) const {
  for (const auto& d : disks_) {
    if (d->blockIo() == protocol) return d.get();
    for (BlockDevice* p : d->partitions())
      if (p->blockIo() == protocol) return p;
  }
  return nullptr;
}

}  // namespace fakefw
