// The firmware disk layer: device operations on disks and partitions, large and misaligned
// reads, the DMA limit, drive numbers, identifiers, and the hardware configuration tree.
#include "arch/uefi/disk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "arch/uefi/bootdev.h"
#include "arch/uefi/hwdesc.h"
#include "arch/uefi/machine.h"
#include "arch/uefi/machops.h"
#include "arch/uefi/video.h"
#include "disk_fixture.h"
#include "lib/fs/fs.h"
#include "lib/fs/partition.h"
#include "lib/mm/mm.h"

namespace disktest {
namespace {

using fakefw::BlockDevice;
using fakefw::DiskConfig;

// Sizes below are mostly multiples of this; 1 MiB is 2048 sectors of 512 bytes.
constexpr uint32_t kMiB = 1u << 20;

// Records the first block, the destination and the size of every ReadBlocks of one device,
// then reads.
struct ReadSpy {
  // The protocol's function pointer carries no context, so the spy keeps its state in statics and
  // serves one disk at a time.
  static inline EFI_BLOCK_READ original = nullptr;
  static inline std::vector<std::pair<uint64_t, uintptr_t>> calls;
  static inline std::vector<uint64_t> sizes;
  static EFI_STATUS EFIAPI Read(EFI_BLOCK_IO_PROTOCOL* self, UINT32 media, EFI_LBA lba, UINTN size,
                                VOID* buffer) {
    calls.emplace_back(lba, reinterpret_cast<uintptr_t>(buffer));
    sizes.push_back(size);
    return original(self, media, lba, size, buffer);
  }
  static void Attach(BlockDevice& disk) {
    // Tests attach after opening the device, so that reads made while opening are not counted.
    calls.clear();
    sizes.clear();
    // Attach once per disk and test: a second call would save Read itself as the original, and
    // Read would then call itself without end.
    original = disk.blockIo()->ReadBlocks;
    disk.blockIo()->ReadBlocks = Read;
  }
};

// Records the firmware's pool calls (size and block of each allocation, the blocks freed).
struct PoolSpy {
  static inline EFI_ALLOCATE_POOL allocate = nullptr;
  static inline EFI_FREE_POOL free = nullptr;
  static inline std::vector<std::pair<UINTN, uintptr_t>> taken;
  static inline std::set<uintptr_t> freed;
  static EFI_STATUS EFIAPI Allocate(EFI_MEMORY_TYPE type, UINTN size, VOID** block) {
    EFI_STATUS status = allocate(type, size, block);
    // The block pointer means something only after a successful call, so failed allocations are
    // not recorded.
    if (status == EFI_SUCCESS) taken.emplace_back(size, reinterpret_cast<uintptr_t>(*block));
    return status;
  }
  static EFI_STATUS EFIAPI Free(VOID* block) {
    // A set holds an address once, however often it is freed, so comparing its size with that of
    // `taken` works while no address is handed out twice.
    freed.insert(reinterpret_cast<uintptr_t>(block));
    return free(block);
  }
  static void Attach() {
    taken.clear();
    freed.clear();
    // The hooks go into the boot services table of the current fake firmware, so SetUp must have
    // run.
    EFI_BOOT_SERVICES* boot = FirmwareSystemTable->BootServices;
    allocate = boot->AllocatePool;
    free = boot->FreePool;
    boot->AllocatePool = Allocate;
    boot->FreePool = Free;
  }
  static void Detach() {
    FirmwareSystemTable->BootServices->AllocatePool = allocate;
    FirmwareSystemTable->BootServices->FreePool = free;
  }
  static size_t Calls() { return taken.size() + freed.size(); }
};

class DiskLayerTest : public LoaderDiskTest {
 protected:
  // A fixed disk of 16 MiB, every block stamped with its number, MBR partitions 1 (2048 +
  // 2048) and 2 (4096 + 4096).
  BlockDevice& StampedDisk(uint32_t ioAlign = 0) {
    std::vector<uint8_t> image(32768 * 512, 0);
    // Stamping starts at block 1 because block 0 receives the MBR; checks of a read from the
    // disk's start therefore skip the first 512 bytes.
    StampBlocks(image, 512, 1, 32767);
    // The table is built as an image of one block and copied over block 0. Its entries may point
    // past that small image, since MbrImage does not check them against it.
    std::vector<uint8_t> mbr =
        MbrImage(1, 0x5A5A0001, {{0x0C, 2048, 2048, true}, {0x07, 4096, 4096}});
    std::memcpy(image.data(), mbr.data(), 512);
    DiskConfig config;
    config.name = "stamped";
    config.bytes = std::move(image);
    config.ioAlign = ioAlign;
    return fw().addDisk(std::move(config));
  }
  uint32_t Open(const char* path) {
    // A failed open is reported without ending the test, and the caller then normally holds
    // kNoHandle.
    uint32_t handle = kNoHandle;
    EXPECT_EQ(DevOpen(path, OpenMode::ReadOnly, &handle), DevStatus::Success) << path;
    return handle;
  }
  static FileInfo Info(uint32_t handle) {
    FileInfo info{};
    EXPECT_EQ(DevGetInfo(handle, &info), DevStatus::Success);
    return info;
  }
  // Every block of the buffer carries the stamp of the disk block it came from.
  static void ExpectStamps(const uint8_t* buffer, uint64_t bytes, uint64_t firstLba) {
    // A tail too short for a whole stamp is skipped: for 10000 bytes the last offset checked is
    // 9728, which makes 20 stamps. The ASSERT stops this helper at the first mismatch, but the
    // calling test runs on.
    for (uint64_t offset = 0; offset + 8 <= bytes; offset += 512) {
      ASSERT_EQ(StampAt(buffer + offset), firstLba + offset / 512) << "at byte " << offset;
    }
  }
};

// Walks depth first: a node is tested before its children, and its children before its next
// sibling. A null node ends the loop, so an empty tree or a leaf's missing child gives null.
const ConfigurationNode* FindNode(const ConfigurationNode* node,
                                  const std::function<bool(const ConfigurationNode*)>& match) {
  for (; node; node = node->Sibling) {
    if (match(node)) return node;
    if (const ConfigurationNode* found = FindNode(node->Child, match)) return found;
  }
  return nullptr;
}

const ConfigurationNode* Named(const ConfigurationNode* root, const char* identifier) {
  return FindNode(root, [&](const ConfigurationNode* n) {
    // Nodes may have no identifier, so the pointer is tested before strcmp reads it.
    return n->Component.Identifier && std::strcmp(n->Component.Identifier, identifier) == 0;
  });
}

std::vector<const ConfigurationNode*> OfType(const ConfigurationNode* root, ConfigType type) {
  std::vector<const ConfigurationNode*> nodes;
  FindNode(root, [&](const ConfigurationNode* n) {
    if (n->Component.Type == type) nodes.push_back(n);
    // Never reporting a match keeps the walk going through the whole tree, so the nodes are
    // collected in the order FindNode visits them.
    return false;
  });
  return nodes;
}

// The result is null for a node without configuration data, so callers use it on nodes that are
// expected to have a list.
const CmPartialResourceList* ListOf(const ConfigurationNode* node) {
  return static_cast<const CmPartialResourceList*>(node->ConfigurationData);
}

// The device-specific data after the list's descriptor `index`.
template <typename T>
T SpecificData(const ConfigurationNode* node, uint32_t index) {
  const CmPartialResourceList* list = ListOf(node);
  EXPECT_EQ(list->PartialDescriptors[index].Type, kResourceTypeDeviceSpecific);
  EXPECT_EQ(list->PartialDescriptors[index].u.DeviceSpecificData.DataSize, sizeof(T));
  T data;
  // The data begins where the next descriptor would, so `index` has to name the last one. It is
  // copied out because that place need not be aligned for T: after an 8-byte list header and one
  // 20-byte descriptor it is at offset 28.
  std::memcpy(&data, &list->PartialDescriptors[index + 1], sizeof data);
  return data;
}

// --- Device operations -------------------------------------------------------------------------

TEST_F(DiskLayerTest, WholeDiskAndPartitionRangesAndSeekPastTheEnd) {
  // The disk must exist before Boot, which enumerates the firmware's disks.
  StampedDisk();
  ASSERT_TRUE(Boot());

  uint32_t disk = Open("multi(0)disk(0)rdisk(0)partition(0)");
  FileInfo whole = Info(disk);
  EXPECT_EQ(whole.Start, 0u);
  EXPECT_EQ(whole.End, 16u * kMiB);
  EXPECT_EQ(whole.DeviceType, kDeviceTypeDisk);

  uint32_t part = Open("multi(0)disk(0)rdisk(0)partition(2)");
  FileInfo second = Info(part);
  EXPECT_EQ(second.Start, 4096u * 512);
  // End is exclusive: partition 2 starts at block 4096 and has 4096 blocks, so it ends at 8192.
  EXPECT_EQ(second.End, 8192u * 512);
  EXPECT_EQ(second.Current, 0u);

  uint8_t block[1024];
  uint32_t got = 0;
  ASSERT_EQ(DevRead(part, block, 512, &got), DevStatus::Success);
  EXPECT_EQ(got, 512u);
  EXPECT_EQ(StampAt(block), 4096u) << "partition block 0 is disk block 4096";

  // Seeks: byte positions, whole sectors, inside the partition.
  EXPECT_EQ(DevSeek(part, 4096 * 512, SeekMode::Absolute), DevStatus::InvalidArgument);
  // Position 100 is inside the partition but not on a sector boundary.
  EXPECT_EQ(DevSeek(part, 100, SeekMode::Absolute), DevStatus::InvalidArgument);
  EXPECT_EQ(DevSeek(part, -512, SeekMode::Absolute), DevStatus::InvalidArgument);
  // A mode that is neither Absolute nor Relative is refused even with a harmless offset.
  EXPECT_EQ(DevSeek(part, 0, SeekMode(2)), DevStatus::InvalidArgument);
  EXPECT_EQ(DevSeek(part, 4095 * 512, SeekMode::Absolute), DevStatus::Success);
  // From the last sector, 4095, one more sector would reach the end at 4096, which is refused just
  // like the absolute seek to it above.
  EXPECT_EQ(DevSeek(part, 512, SeekMode::Relative), DevStatus::InvalidArgument);
  // The refused seek left the position at sector 4095, so two sectors back gives 4093.
  EXPECT_EQ(DevSeek(part, -1024, SeekMode::Relative), DevStatus::Success);
  EXPECT_EQ(Info(part).Current, 4093u * 512);

  // A read at the partition's end delivers only its own sectors.
  ASSERT_EQ(DevSeek(part, 4095 * 512, SeekMode::Absolute), DevStatus::Success);
  // Two sectors are asked for but one is left. The read succeeds with a short count and must not
  // run on into disk block 8192.
  ASSERT_EQ(DevRead(part, block, sizeof block, &got), DevStatus::Success);
  EXPECT_EQ(got, 512u);
  EXPECT_EQ(StampAt(block), 8191u);
  // At the very end a read still succeeds and delivers zero bytes, which is how a caller
  // recognises the end.
  ASSERT_EQ(DevRead(part, block, sizeof block, &got), DevStatus::Success);
  EXPECT_EQ(got, 0u);

  EXPECT_EQ(DevClose(part), DevStatus::Success);
  EXPECT_EQ(DevClose(disk), DevStatus::Success);
}

TEST_F(DiskLayerTest, WholeSectorsGoToTheFirmwareInOneCall) {
  BlockDevice& disk = StampedDisk();
  ASSERT_TRUE(Boot());
  uint8_t* buffer = static_cast<uint8_t*>(MemAlloc(6 * kMiB, MemoryType::FirmwareTemporary));
  ASSERT_NE(buffer, nullptr);
  // The fill value makes a write past the requested bytes visible in the check at the end.
  std::memset(buffer, 0xEE, 6 * kMiB);
  uint32_t handle = Open("multi(0)disk(0)rdisk(0)partition(0)");
  ReadSpy::Attach(disk);

  uint32_t got = 0;
  // 5 MiB is 10240 whole sectors, blocks 0 to 10239; the last 100 bytes come from block 10240,
  // which is read on its own as a full sector.
  ASSERT_EQ(DevRead(handle, buffer, 5 * kMiB + 100, &got), DevStatus::Success);
  EXPECT_EQ(got, 5 * kMiB + 100);
  ASSERT_EQ(ReadSpy::calls.size(), 2u) << "the whole sectors at once, then the partial one";
  EXPECT_EQ(ReadSpy::calls[0], std::make_pair(uint64_t(0), reinterpret_cast<uintptr_t>(buffer)));
  EXPECT_EQ(ReadSpy::sizes[0], 5 * kMiB);
  EXPECT_EQ(ReadSpy::calls[1].first, 10240u);
  EXPECT_EQ(ReadSpy::sizes[1], 512u);
  // Block 0 is the MBR and has no stamp, so the comparison starts one sector in, with block 1.
  ExpectStamps(buffer + 512, 5 * kMiB - 512, 1);
  EXPECT_EQ(StampAt(buffer + 5 * kMiB), 10240u);
  EXPECT_EQ(buffer[5 * kMiB + 100], 0xEE) << "nothing beyond the requested bytes";
  EXPECT_EQ(Info(handle).Current, 10241u * 512) << "the partial sector counts as read";
  EXPECT_EQ(DevClose(handle), DevStatus::Success);
}

// Before its first large read the layer takes small blocks of every size class from the
// firmware pool and gives back all but one in every page: those pages stay the pool's, so a
// driver's per-command blocks never cost a fresh page. Small reads and later large reads leave
// the pool alone.
TEST_F(DiskLayerTest, TheFirstLargeReadStocksTheFirmwarePoolOnce) {
  StampedDisk();
  ASSERT_TRUE(Boot());
  uint8_t* buffer = static_cast<uint8_t*>(MemAlloc(2 * kMiB, MemoryType::FirmwareTemporary));
  ASSERT_NE(buffer, nullptr);
  uint32_t handle = Open("multi(0)disk(0)rdisk(0)partition(0)");
  // Attached after the buffer is allocated and the device is open, so that the counts cover the
  // reads alone.
  PoolSpy::Attach();

  uint32_t got = 0;
  // One sector short of 1 MiB, the largest whole-sector read that must not touch the pool. It
  // leaves the position at block 2047, where the next read's stamps begin.
  ASSERT_EQ(DevRead(handle, buffer, kMiB - 512, &got), DevStatus::Success);
  EXPECT_EQ(PoolSpy::Calls(), 0u) << "a read below 1 MiB";

  ASSERT_EQ(DevRead(handle, buffer, kMiB, &got), DevStatus::Success);
  ExpectStamps(buffer, kMiB, 2047);
  std::map<UINTN, int> perSize;
  std::map<uintptr_t, int> keptPerPage;
  std::set<uintptr_t> pages;
  for (auto [size, block] : PoolSpy::taken) {
    ++perSize[size];
    pages.insert(block & ~uintptr_t(4095));
    // Clearing the low 12 bits gives the 4 KiB page a block starts in; a block that was taken but
    // not freed counts as kept there.
    if (!PoolSpy::freed.count(block)) ++keptPerPage[block & ~uintptr_t(4095)];
  }
  // Five sizes with 16 blocks of each make 80 allocations.
  EXPECT_EQ(perSize, (std::map<UINTN, int>{{64, 16}, {192, 16}, {448, 16}, {960, 16}, {1984, 16}}));
  // One block stays per page, so the number freed is 80 less the number of pages.
  EXPECT_EQ(PoolSpy::freed.size(), PoolSpy::taken.size() - keptPerPage.size());
  // keptPerPage lists only pages with a kept block, so equal sizes prove that no page was given
  // back entirely; the loop below proves that none keeps more than one.
  EXPECT_EQ(keptPerPage.size(), pages.size()) << "one block kept in every page";
  for (auto [page, count] : keptPerPage) EXPECT_EQ(count, 1) << std::hex << page;

  size_t calls = PoolSpy::Calls();
  ASSERT_EQ(DevRead(handle, buffer, 2 * kMiB, &got), DevStatus::Success);
  EXPECT_EQ(PoolSpy::Calls(), calls) << "the stock is taken once";
  PoolSpy::Detach();
  EXPECT_EQ(DevClose(handle), DevStatus::Success);
}

TEST_F(DiskLayerTest, ReadIntoABufferPartlyAboveTheDmaLimitArrivesWhole) {
  BlockDevice& disk = StampedDisk();
  ASSERT_TRUE(Boot());
  // The host cannot map memory across 4 GiB: the limit moves into the buffer instead.
  uint8_t* buffer = HighBuffer(3 * kMiB);
  ASSERT_NE(buffer, nullptr);
  // The limit falls in the middle of the buffer: the first 1.5 MiB can be read directly and the
  // other 1.5 MiB cannot. HighBuffer leaves free memory below, where the layer can place its own
  // buffer.
  uintptr_t limit = reinterpret_cast<uintptr_t>(buffer) + 3 * kMiB / 2;
  DiskDirectReadLimit = limit;
  uint32_t handle = Open("multi(0)disk(0)rdisk(0)partition(0)");
  // Starting at block 1 skips the unstamped MBR, so the buffer's first sector must carry stamp 1.
  ASSERT_EQ(DevSeek(handle, 512, SeekMode::Absolute), DevStatus::Success);
  ReadSpy::Attach(disk);

  uint32_t got = 0;
  ASSERT_EQ(DevRead(handle, buffer, 3 * kMiB, &got), DevStatus::Success);
  EXPECT_EQ(got, 3 * kMiB);
  ExpectStamps(buffer, 3 * kMiB, 1);
  ASSERT_EQ(ReadSpy::calls.size(), 3u);
  EXPECT_EQ(ReadSpy::calls[0].second, reinterpret_cast<uintptr_t>(buffer)) << "below: direct";
  EXPECT_EQ(ReadSpy::sizes[0], 3 * kMiB / 2) << "up to the limit in one call";
  for (int i = 1; i < 3; ++i) {
    // The whole 1 MiB transfer buffer has to lie below the limit, even for the last piece, which
    // fills half of it.
    EXPECT_LE(ReadSpy::calls[i].second + kMiB, limit) << "above: through a buffer below it";
    EXPECT_EQ(ReadSpy::calls[i].second % 4096, 0u);
  }
  EXPECT_EQ(ReadSpy::sizes[1], kMiB) << "above: in pieces of the large-transfer buffer";
  EXPECT_EQ(ReadSpy::sizes[2], kMiB / 2);
  EXPECT_EQ(DevClose(handle), DevStatus::Success);
}

TEST_F(DiskLayerTest, MisalignedBuffersGoThroughTheTransferBuffer) {
  BlockDevice& disk = StampedDisk(16);
  ASSERT_TRUE(Boot());
  uint8_t* buffer = static_cast<uint8_t*>(MemAlloc(64 * 1024, MemoryType::FirmwareTemporary));
  ASSERT_NE(buffer, nullptr);
  // Eight bytes past a 16-byte boundary breaks the alignment of 16 this disk asks for. The last
  // part of the test relies on `buffer` itself being aligned.
  uint8_t* odd = buffer + 8;
  uint32_t handle = Open("multi(0)disk(0)rdisk(0)partition(1)");
  ReadSpy::Attach(disk);

  uint32_t got = 0;
  // 10000 bytes are 19 whole sectors (9728 bytes) and 272 bytes of a twentieth. Three calls mean
  // pieces of 8, 8 and 4, with the partial sector sharing the last one.
  ASSERT_EQ(DevRead(handle, odd, 10000, &got), DevStatus::Success);
  EXPECT_EQ(got, 10000u);
  ExpectStamps(odd, 10000, 2048);
  ASSERT_EQ(ReadSpy::calls.size(), 3u) << "20 sectors in pieces of 8";
  for (const auto& call : ReadSpy::calls) EXPECT_EQ(call.second % 16, 0u);

  ReadSpy::calls.clear();
  // ReadSectors takes a drive number and a block of the whole disk, so the stamps start at 100 and
  // not at an offset in partition 1.
  ASSERT_TRUE(ReadSectors(0x80, 100, 20, odd));
  ExpectStamps(odd, 20 * 512, 100);
  EXPECT_EQ(ReadSpy::calls.size(), 3u);

  ReadSpy::calls.clear();
  ASSERT_TRUE(ReadSectors(0x80, 100, 20, buffer));
  EXPECT_EQ(ReadSpy::calls.size(), 1u) << "an aligned buffer is read at once";
  EXPECT_EQ(ReadSpy::calls[0].second, reinterpret_cast<uintptr_t>(buffer));
  EXPECT_EQ(DevClose(handle), DevStatus::Success);
}

TEST_F(DiskLayerTest, ReadErrorReportsTheBytesDeliveredSoFar) {
  BlockDevice& disk = StampedDisk();
  ASSERT_TRUE(Boot());
  uint8_t* buffer = static_cast<uint8_t*>(MemAlloc(3 * kMiB, MemoryType::FirmwareTemporary));
  uint32_t handle = Open("multi(0)disk(0)rdisk(0)partition(0)");
  // Block 2048 is exactly 1 MiB into the disk, so the first MiB reads well and whatever touches a
  // later block fails.
  disk.setReadFault(
      [](EFI_LBA lba, uint64_t) { return lba >= 2048 ? EFI_DEVICE_ERROR : EFI_SUCCESS; });
  uint32_t got = 0;
  // The whole sectors arrive in one call; the partial sector after them fails.
  EXPECT_EQ(DevRead(handle, buffer, kMiB + 100, &got), DevStatus::IoError);
  EXPECT_EQ(got, kMiB);
  // The position stops at the first sector that was not delivered, so the next read starts right
  // at the faulty block.
  EXPECT_EQ(Info(handle).Current, kMiB);
  // A failed call delivers nothing of its sectors.
  EXPECT_EQ(DevRead(handle, buffer, 2 * kMiB, &got), DevStatus::IoError);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(Info(handle).Current, kMiB);
  EXPECT_FALSE(ReadSectors(0x80, 4000, 1, buffer));
  EXPECT_EQ(DevClose(handle), DevStatus::Success);
}

TEST_F(DiskLayerTest, OpenFailures) {
  BlockDevice& disk = StampedDisk();
  ASSERT_TRUE(Boot());
  uint32_t slot = 59;
  // Calling the disk layer's own Open shows its status directly, without DevOpen in between. A
  // missing disk and a malformed path give InvalidArgument, a missing partition IoError.
  EXPECT_EQ(DiskDeviceOps.Open("multi(0)disk(0)rdisk(1)partition(0)", OpenMode::ReadOnly, &slot),
            DevStatus::InvalidArgument)
      << "no such disk";
  EXPECT_EQ(DiskDeviceOps.Open("rdisk(0)", OpenMode::ReadOnly, &slot), DevStatus::InvalidArgument);
  EXPECT_EQ(DiskDeviceOps.Open("multi(0)disk(0)rdisk(0)partition(3)", OpenMode::ReadOnly, &slot),
            DevStatus::IoError)
      << "no third partition";
  // The medium goes away after Boot, so the drive number is still known and the failures below
  // come from the absent medium.
  disk.setMediaPresent(false);
  uint32_t handle = kNoHandle;
  EXPECT_EQ(DevOpen("multi(0)disk(0)rdisk(0)partition(0)", OpenMode::ReadOnly, &handle),
            DevStatus::NoFileSystem);
  DiskGeometry geometry;
  EXPECT_FALSE(GetGeometry(0x80, &geometry));
  EXPECT_EQ(CacheableBlockCount(0x80), 0u);
  uint8_t sector[512];
  EXPECT_FALSE(ReadSectors(0x80, 0, 1, sector));
}

// --- Drive numbers and identifiers ------------------------------------------------------------

TEST_F(DiskLayerTest, ThirtyThreeDisksServeAndNameOnlyThirtyTwo) {
  for (uint32_t i = 0; i < 33; ++i) {
    DiskConfig config;
    config.name = "d" + std::to_string(i);
    // The signature differs from disk to disk, and the partition covers blocks 8 to 63 of 64.
    config.bytes = MbrImage(64, 0x1000 + i, {{0x0C, 8, 56}});
    fw().addDisk(std::move(config));
  }
  ASSERT_TRUE(Boot());
  // The count includes all 33 disks, but records and identifiers stop at 32, so DiskCount must not
  // be used as the number of usable records.
  EXPECT_EQ(DiskCount, 33);
  EXPECT_EQ(DiskRecordCount(), 32u);
  EXPECT_STRNE(DiskTable[31].Identifier, "");
  EXPECT_STREQ(DiskTable[32].Identifier, "");

  uint32_t handle = kNoHandle;
  // Index 31 is the last disk served, and index 32 below is the first one refused.
  EXPECT_EQ(DevOpen("multi(0)disk(0)rdisk(31)partition(1)", OpenMode::ReadOnly, &handle),
            DevStatus::Success);
  EXPECT_EQ(DevClose(handle), DevStatus::Success);
  EXPECT_EQ(DevOpen("multi(0)disk(0)rdisk(32)partition(0)", OpenMode::ReadOnly, &handle),
            DevStatus::NoSuchDevice);

  uint8_t sector[512];
  DiskGeometry geometry;
  // Drive numbers start at 0x80, so index 31 is 0x9F.
  EXPECT_TRUE(ReadSectors(0x9F, 0, 1, sector));
  EXPECT_EQ(CacheableBlockCount(0x9F), 64u);
  // 0x7F and 0xA0 are the nearest numbers on either side of the valid range; 0xA0 would be the
  // thirty-third disk.
  for (uint8_t drive : {0x00, 0x49, 0x7F, 0xA0, 0xFF}) {
    SCOPED_TRACE(int(drive));
    EXPECT_FALSE(ReadSectors(drive, 0, 1, sector));
    EXPECT_FALSE(GetGeometry(drive, &geometry));
    EXPECT_EQ(CacheableBlockCount(drive), 0u);
  }

  ConfigurationNode* root = DescribeHardware();
  EXPECT_EQ(OfType(root, ConfigType::DiskPeripheral).size(), 32u);
}

TEST_F(DiskLayerTest, DiskIdentifiers) {
  DiskConfig mbr;
  mbr.name = "mbr";
  mbr.bytes = MbrImage(64, 0xCAFEBABE, {{0x0C, 8, 56}});
  fw().addDisk(std::move(mbr));
  // A blank disk has neither a signature nor the 55 AA mark, yet it must still get a record.
  BlankDisk(64);
  BlockDevice& broken = BlankDisk(64);
  // With block 0 unreadable, the third disk can be given no checksum or signature.
  broken.setReadFault(
      [](EFI_LBA lba, uint64_t) { return lba == 0 ? EFI_DEVICE_ERROR : EFI_SUCCESS; });
  ASSERT_TRUE(Boot());

  ASSERT_GE(DiskRecordCount(), 2u);
  char expected[32];
  // The identifier is the record's checksum, the disk signature and a letter: A for the disk with
  // a valid MBR, X for the blank one, whose signature reads as zero.
  snprintf(expected, sizeof expected, "%08x-cafebabe-A", DiskRecordAt(0)->CheckSum);
  EXPECT_STREQ(DiskTable[0].Identifier, expected);
  snprintf(expected, sizeof expected, "%08x-00000000-X", DiskRecordAt(1)->CheckSum);
  EXPECT_STREQ(DiskTable[1].Identifier, expected);
  // The fallback name counts from 1, so row 2 is disk 3.
  EXPECT_STREQ(DiskTable[2].Identifier, "BIOSDISK3") << "registration failed; the row stays";
  EXPECT_EQ(DiskCount, 3);
}

// --- The configuration tree ---------------------------------------------------------------------

TEST_F(DiskLayerTest, Disk120GiBGeometry) {
  // The process id in the name keeps test runs at the same time from sharing one file.
  std::string path = ::testing::TempDir() + "loader_disk_120g_" + std::to_string(getpid());
  std::ofstream(path, std::ios::binary).put('\0');
  // Growing a one-byte file sets the size without writing 120 GiB; where the file system supports
  // sparse files it takes almost no space.
  std::filesystem::resize_file(path, 251658240ull * 512);
  DiskConfig config;
  config.name = "big";
  config.imagePath = path;
  config.readOnly = true;
  fw().addDisk(std::move(config));
  // The result is kept and the file removed first, because a failing ASSERT would return and leave
  // the file behind.
  bool booted = Boot();
  std::filesystem::remove(path);
  ASSERT_TRUE(booted);

  DiskGeometry geometry;
  ASSERT_TRUE(GetGeometry(0x80, &geometry));
  EXPECT_EQ(geometry.TotalSectors, 251658240u);
  // The disk layer describes the disk as a single track holding all the sectors, so cylinders and
  // heads are 1. The BIOS-style shape appears only in the configuration tree below.
  EXPECT_EQ(geometry.SectorsPerTrack, 251658240u);
  EXPECT_EQ(geometry.BytesPerSector, 512u);
  EXPECT_EQ(geometry.Cylinders, 1u);
  EXPECT_EQ(geometry.Heads, 1u);

  ConfigurationNode* root = DescribeHardware();
  ASSERT_NE(root, nullptr);
  auto drives = SpecificData<Int13DriveParameter>(root, 0);
  // Packed fields are compared by value (no references into the packed record).
  EXPECT_EQ(uint16_t{drives.DriveSelect}, 0x80);
  // A cylinder is 255 * 63 = 16065 sectors, and 251658240 / 16065 gives 15665 with 15 sectors left
  // over. This field is the highest cylinder number, so it is one less.
  EXPECT_EQ(uint32_t{drives.MaxCylinders}, 15664u);
  EXPECT_EQ(uint16_t{drives.SectorsPerTrack}, 63);
  // The highest head number as well: 255 heads are numbered 0 to 254.
  EXPECT_EQ(uint16_t{drives.MaxHeads}, 254);
  EXPECT_EQ(uint16_t{drives.NumberDrives}, 1);

  auto disks = OfType(root, ConfigType::DiskPeripheral);
  ASSERT_EQ(disks.size(), 1u);
  EXPECT_EQ(disks[0]->Component.Class, ConfigClass::Peripheral);
  EXPECT_EQ(disks[0]->Component.Flags, kConfigFlagInput | kConfigFlagOutput);
  EXPECT_EQ(disks[0]->Component.Key, 0u);
  EXPECT_STREQ(disks[0]->Component.Identifier, DiskTable[0].Identifier);
  auto shape = SpecificData<DiskGeometryDeviceData>(disks[0], 0);
  EXPECT_EQ(shape.BytesPerSector, 512u);
  // This record holds counts where the drive parameters hold highest numbers, hence 15665 and 255
  // against 15664 and 254.
  EXPECT_EQ(shape.NumberOfCylinders, 15665u);
  EXPECT_EQ(shape.SectorsPerTrack, 63u);
  EXPECT_EQ(shape.NumberOfHeads, 255u);
  EXPECT_EQ(disks[0]->Parent->Component.Type, ConfigType::DiskController);
  EXPECT_STREQ(disks[0]->Parent->Parent->Component.Identifier, "UEFI Internal");
}

TEST_F(DiskLayerTest, TreeShapeFramebufferAndNoAcpi) {
  BlankDisk(64);
  ASSERT_TRUE(Boot());
  SetupMachine();  // the video set-up records the framebuffer
  const VideoState& video = VideoCurrent();
  ASSERT_EQ(video.Kind, VideoKind::Framebuffer);

  ConfigurationNode* root = DescribeHardware();
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->Component.Identifier, "AT/AT COMPATIBLE");
  EXPECT_EQ(root->Component.Class, ConfigClass::System);
  // The text has 16 characters, and the length includes the terminating zero.
  EXPECT_EQ(root->Component.IdentifierLength, 17u);
  const ConfigurationNode* internal = root->Child;
  ASSERT_NE(internal, nullptr);
  EXPECT_STREQ(internal->Component.Identifier, "UEFI Internal");
  EXPECT_EQ(internal->Component.Class, ConfigClass::Adapter);
  EXPECT_EQ(internal->Component.Type, ConfigType::MultiFunctionAdapter);
  EXPECT_EQ(internal->Component.AffinityMask, 0xFFFFFFFFu);
  // A list without descriptors is just its 8-byte header.
  EXPECT_EQ(internal->Component.ConfigurationDataLength, 8u);
  EXPECT_EQ(ListOf(internal)->Count, 0u);
  EXPECT_EQ(internal->Sibling, nullptr) << "no ACPI adapter without the RSDP";
  EXPECT_FALSE(AcpiPresent);
  EXPECT_EQ(FindAcpiTable("FACP"), nullptr);

  const ConfigurationNode* gop = Named(root, "UEFI GOP Framebuffer");
  ASSERT_NE(gop, nullptr);
  EXPECT_EQ(gop->Parent, internal);
  EXPECT_EQ(gop->Component.Type, ConfigType::DisplayController);
  EXPECT_EQ(gop->Component.Flags, kConfigFlagConsoleOut | kConfigFlagOutput);
  const CmPartialResourceList* list = ListOf(gop);
  EXPECT_EQ(list->Version, 1);
  EXPECT_EQ(list->Revision, 2);
  ASSERT_EQ(list->Count, 2u);
  // The header, two descriptors of 20 bytes and 44 bytes of framebuffer data make 92 bytes.
  EXPECT_EQ(gop->Component.ConfigurationDataLength, 8u + 2 * 20 + 44);
  EXPECT_EQ(list->PartialDescriptors[0].Type, kResourceTypeMemory);
  EXPECT_EQ(list->PartialDescriptors[0].ShareDisposition, 1);
  EXPECT_EQ(uint64_t{list->PartialDescriptors[0].u.Memory.Start}, video.FrameBufferBase);
  EXPECT_EQ(uint32_t{list->PartialDescriptors[0].u.Memory.Length}, video.FrameBufferSize);
  auto format = SpecificData<FramebufferDeviceData>(gop, 1);
  EXPECT_EQ(format.ScreenWidth, video.PixelWidth);
  EXPECT_EQ(format.ScreenHeight, video.PixelHeight);
  EXPECT_EQ(format.PixelsPerScanLine, video.PixelsPerScanLine);
  EXPECT_EQ(format.BitsPerPixel, 32u);
  // Colour channels are 8 bits wide; a shift of 16, for example, gives the mask 0x00FF0000.
  EXPECT_EQ(format.RedMask, 0xFFu << video.RedShift);
  EXPECT_EQ(format.BlueMask, 0xFFu << video.BlueShift);
  // Together with the reserved bits the masks must account for all 32 bits of a pixel.
  EXPECT_EQ(format.RedMask | format.GreenMask | format.BlueMask | format.ReservedMask, 0xFFFFFFFFu);

  // The disk controller has an empty name, so it is found by its place directly after the
  // framebuffer node.
  const ConfigurationNode* controller = Named(root, "UEFI GOP Framebuffer")->Sibling;
  ASSERT_NE(controller, nullptr);
  // A disk smaller than one cylinder of 16,065 blocks: cylinder 0 is its last.
  EXPECT_EQ(uint32_t{SpecificData<Int13DriveParameter>(root, 0).MaxCylinders}, 0u);
  EXPECT_EQ(controller->Component.Type, ConfigType::DiskController);
  EXPECT_EQ(controller->Component.Class, ConfigClass::Controller);
  EXPECT_EQ(controller->Component.IdentifierLength, 0u);
}

// ACPI: the RSDP's revision decides between the XSDT and the RSDT.
TEST_F(DiskLayerTest, AcpiRootTableByRsdpRevision) {
  for (uint8_t revision : {2, 0}) {
    SCOPED_TRACE(int(revision));
    // Each revision needs a firmware of its own, so the fixture is torn down and set up by hand.
    // The calls stay paired, because the framework runs SetUp before the test and TearDown after
    // it.
    TearDown();
    SetUp();
    auto table = [&](const char* signature, uint32_t length) {
      auto* header = static_cast<AcpiTableHeader*>(
          fw().memory().allocateFirmware(length, EfiACPIReclaimMemory));
      // Signature and Length are the only fields filled in; 36 bytes is the size of the common
      // ACPI table header.
      std::memcpy(header->Signature, signature, 4);
      header->Length = length;
      return header;
    };
    AcpiTableHeader* facp = table("FACP", 36);
    AcpiTableHeader* apic = table("APIC", 36);
    AcpiTableHeader* hpet = table("HPET", 36);
    AcpiTableHeader* xsdt = table("XSDT", 36 + 2 * 8);
    AcpiTableHeader* rsdt = table("RSDT", 36 + 2 * 4);
    // The two root tables share FACP but differ in the second entry, HPET against APIC, so the
    // lookups at the end show which one was walked.
    uint64_t wide[2] = {uintptr_t(facp), uintptr_t(hpet)};
    // RSDT entries are 32 bits wide, so the fake's tables have to lie below 4 GiB for these casts
    // to keep their addresses.
    uint32_t narrow[2] = {uint32_t(uintptr_t(facp)), uint32_t(uintptr_t(apic))};
    // The entries follow the 36-byte header, which is no multiple of 8, so the 64-bit addresses
    // are copied as bytes.
    std::memcpy(reinterpret_cast<uint8_t*>(xsdt) + 36, wide, sizeof wide);
    std::memcpy(reinterpret_cast<uint8_t*>(rsdt) + 36, narrow, sizeof narrow);
    auto* rsdp = static_cast<AcpiRsdp*>(fw().memory().allocateFirmware(36, EfiACPIReclaimMemory));
    std::memcpy(rsdp->Signature, "RSD PTR ", 8);
    rsdp->Revision = revision;
    rsdp->RsdtAddress = uint32_t(uintptr_t(rsdt));
    rsdp->XsdtAddress = uintptr_t(xsdt);
    // Both revisions are published under the same GUID with both addresses filled in, which leaves
    // the Revision field alone to decide.
    fw().addConfigurationTable(EFI_ACPI_20_TABLE_GUID, rsdp);
    StartLoader();

    ConfigurationNode* root = DescribeHardware();
    EXPECT_TRUE(AcpiPresent);
    const ConfigurationNode* acpi = Named(root, "ACPI BIOS");
    ASSERT_NE(acpi, nullptr);
    EXPECT_EQ(acpi->Parent, root);
    EXPECT_EQ(acpi->Component.Type, ConfigType::MultiFunctionAdapter);
    auto data = SpecificData<AcpiBiosDeviceData>(acpi, 0);
    // Revision 2 must lead to the XSDT and revision 0 to the RSDT.
    EXPECT_EQ(data.RootTableAddress, revision ? uintptr_t(xsdt) : uintptr_t(rsdt));
    EXPECT_EQ(data.MemoryMapCount, 0u);
    EXPECT_EQ(OfType(root, ConfigType::DiskController).size(), 0u) << "no disks, no controller";
    // Without disks there are no drive parameters, so the root node has no data at all and
    // SpecificData must not be used on it.
    EXPECT_EQ(root->ConfigurationData, nullptr);

    EXPECT_EQ(FindAcpiTable("FACP"), facp);
    EXPECT_EQ(FindAcpiTable("HPET"), revision ? hpet : nullptr);
    EXPECT_EQ(FindAcpiTable("APIC"), revision ? nullptr : apic);
    // Neither root table lists this signature, so the search has to run to its end and give null.
    EXPECT_EQ(FindAcpiTable("SSDT"), nullptr);
  }
}

}  // namespace
}  // namespace disktest
