// Disks and partitions with block I/O and device paths, over in-memory bytes or image files.
//
// Like firmware, adding a disk creates one handle for the whole disk and, when the disk carries
// a GPT or MBR partition table, one handle per partition with its own block I/O (a logical
// partition restricted to its range) and the disk's device path extended by a hard-drive node.
// Partitions can also be added by hand, for layouts no table describes.
#pragma once

#include <uefi/protocol/block_io.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device_path.h"

namespace fakefw {

class Firmware;
class FileSystem;
struct FileTree;

struct DiskConfig {
  std::string name = "disk";
  uint32_t blockSize = 512;
  // Contents: bytes (padded with zeros to whole blocks and to `blocks`), or an image file read
  // with pread (and written with pwrite when not read-only).
  std::vector<uint8_t> bytes;
  uint64_t blocks = 0;
  std::string imagePath;
  bool removable = false;
  bool readOnly = false;
  bool mediaPresent = true;
  uint32_t mediaId = 1;
  uint32_t ioAlign = 0;
  uint64_t revision = EFI_BLOCK_IO_PROTOCOL_REVISION3;
  // Empty: a default path (removable disks on USB, others on NVMe, numbered in order).
  DevicePath path;
  // Create partition handles from the disk's GPT or MBR, as firmware does.
  bool scanPartitions = true;
};

struct PartitionEntry {
  uint32_t number;
  uint64_t start;  // in blocks of the disk
  uint64_t blocks;
  uint8_t mbrType;
  uint8_t signatureType;
  uint8_t signature[16];
  bool cdrom = false;  // a CD-ROM media node (El Torito image) instead of a hard-drive node

  static PartitionEntry gpt(uint32_t number, uint64_t start, uint64_t blocks,
                            const EFI_GUID& uniqueGuid);
  static PartitionEntry mbr(uint32_t number, uint64_t start, uint64_t blocks,
                            uint32_t diskSignature);
  static PartitionEntry elTorito(uint32_t bootEntry, uint64_t start, uint64_t blocks);
};

// One block I/O instance: a whole disk or one partition of it.
class BlockDevice {
 public:
  struct Read {
    EFI_LBA lba;
    uint64_t blocks;
  };

  ~BlockDevice();

  EFI_HANDLE handle() const { return handle_; }
  EFI_BLOCK_IO_PROTOCOL* blockIo();
  EFI_BLOCK_IO_MEDIA& media();
  const DevicePath& path() const { return path_; }
  const std::string& name() const { return name_; }
  bool isPartition() const { return parent_ != nullptr; }
  BlockDevice* parent() const { return parent_; }
  uint64_t firstBlock() const { return first_; }  // on the disk
  uint64_t blockCount() const { return blocks_; }

  // Partitions of a disk.
  BlockDevice& addPartition(const PartitionEntry& config);
  std::vector<BlockDevice*> partitions() const;
  BlockDevice& partition(uint32_t number) const;  // throws std::out_of_range
  // Puts a simple file system on this device's handle.
  FileSystem& attachFileSystem(const FileTree& files);

  // Counters, so tests can count device reads.
  uint64_t readCalls() const { return readCalls_; }
  uint64_t blocksRead() const { return blocksRead_; }
  uint64_t writeCalls() const { return writeCalls_; }
  const std::vector<Read>& reads() const { return reads_; }
  void resetCounters();
  // Called before each ReadBlocks that passed the argument checks; a non-success status fails it.
  void setReadFault(std::function<EFI_STATUS(EFI_LBA lba, uint64_t blocks)> fault) {
    fault_ = std::move(fault);
  }

  // Media events, applied to the disk and all its partitions.
  void changeMedia();  // new MediaId
  void setMediaPresent(bool present);

  // Direct access to the backing store (bytes of this device from offset).
  std::vector<uint8_t> peek(uint64_t offset, size_t bytes) const;
  void poke(uint64_t offset, const std::vector<uint8_t>& bytes);

  // Internal: the services.
  EFI_STATUS reset(BOOLEAN extended);
  EFI_STATUS readBlocks(UINT32 mediaId, EFI_LBA lba, UINTN size, VOID* buffer);
  EFI_STATUS writeBlocks(UINT32 mediaId, EFI_LBA lba, UINTN size, const VOID* buffer);
  EFI_STATUS flushBlocks();

 private:
  friend class Storage;
  struct Backing;
  struct Protocol;
  BlockDevice(Firmware& fw, std::string name);
  void scan();

  Firmware& fw_;
  std::string name_;
  std::shared_ptr<Backing> backing_;
  BlockDevice* parent_ = nullptr;
  uint64_t first_ = 0;
  uint64_t blocks_ = 0;
  std::unique_ptr<Protocol> protocol_;
  DevicePath path_;
  EFI_HANDLE handle_ = nullptr;
  std::vector<std::unique_ptr<BlockDevice>> partitions_;
  uint32_t number_ = 0;
  uint64_t readCalls_ = 0;
  uint64_t blocksRead_ = 0;
  uint64_t writeCalls_ = 0;
  std::vector<Read> reads_;
  std::function<EFI_STATUS(EFI_LBA, uint64_t)> fault_;
};

class Storage {
 public:
  explicit Storage(Firmware& fw) : fw_(fw) {}
  ~Storage();

  BlockDevice& addDisk(DiskConfig config);
  std::vector<BlockDevice*> disks() const;
  // The device whose handle this is (disk or partition), or null.
  BlockDevice* find(EFI_HANDLE handle) const;
  BlockDevice* byProtocol(EFI_BLOCK_IO_PROTOCOL* protocol) const;

 private:
  Firmware& fw_;
  std::vector<std::unique_ptr<BlockDevice>> disks_;
  unsigned usbPorts_ = 0;
  unsigned nvmeControllers_ = 0;
  unsigned sataPorts_ = 0;
};

}  // namespace fakefw
