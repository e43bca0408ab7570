/*
 * Builds disk images in memory with MBR or GPT tables and gives each test its own fake firmware.
 * SetUp creates that firmware, points the loader's globals at it and swaps three Machine hooks for
 * recorders; the hooks are plain functions, so they reach the running test's members through
 * file-level pointers. Tests add their disks next and then call Boot, which starts the loader's
 * memory and device layers before it looks for boot devices. TearDown puts the shared loader state
 * back for the next test.
 */
#include "disk_fixture.h"

#include <cstring>

#include "arch/uefi/bootdev.h"
#include "arch/uefi/disk.h"
#include "arch/uefi/machine.h"
#include "arch/uefi/memmap.h"
#include "lib/fs/fs.h"
#include "lib/fs/partition.h"
#include "lib/mm/mm.h"

namespace disktest {

namespace {

LoaderDiskTest* g_test = nullptr;
std::string* g_console = nullptr;
std::vector<std::pair<uint8_t, std::string>>* g_parts = nullptr;
int* g_clears = nullptr;

void RecordWrite(const char* text, uint8_t attribute) {
  *g_console += text;
  g_parts->emplace_back(attribute, text);
}
void RecordClear(uint8_t) { ++*g_clears; }
void IgnoreCursor(uint32_t, uint32_t) {}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) { std::memcpy(&b[at], &v, 8); }

// The basic data partition type: any non-zero type GUID marks an entry as used.
constexpr uint8_t kDataType[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                   0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};

}  // namespace

std::vector<uint8_t> MbrImage(uint64_t blocks, uint32_t signature,
                              const std::vector<MbrPart>& parts, uint32_t blockSize) {
  std::vector<uint8_t> image(blocks * blockSize, 0);
  Put32(image, 440, signature);
  // The table has room for four 16-byte entries, 446 to 509, directly before the 55 AA mark;
  // further parts are dropped.
  for (size_t i = 0; i < parts.size() && i < 4; ++i) {
    size_t e = 446 + 16 * i;
    image[e] = parts[i].active ? 0x80 : 0;
    image[e + 4] = parts[i].type;
    Put32(image, e + 8, parts[i].start);
    Put32(image, e + 12, parts[i].count);
  }
  image[510] = 0x55;
  image[511] = 0xAA;
  return image;
}

std::vector<uint8_t> GptImage(uint64_t blocks, const std::vector<GptPart>& parts,
                              uint32_t blockSize) {
  std::vector<uint8_t> image(blocks * blockSize, 0);
  image[446 + 4] = 0xEE;
  Put32(image, 446 + 8, 1);
  Put32(image, 446 + 12, uint32_t(blocks - 1));
  image[510] = 0x55;
  image[511] = 0xAA;

  constexpr uint32_t kEntries = 128, kEntrySize = 128;
  const size_t entries = 2 * size_t(blockSize);
  for (const GptPart& p : parts) {
    // Entry numbers start at 1: with 512-byte blocks, number 3 lands at 1024 + 2 * 128 = byte
    // 1280.
    size_t e = entries + (p.number - 1) * kEntrySize;
    std::memcpy(&image[e], kDataType, 16);
    std::memcpy(&image[e + 16], &p.unique, 16);
    Put64(image, e + 32, p.first);
    Put64(image, e + 40, p.last);
  }
  const size_t h = blockSize;
  std::memcpy(&image[h], "EFI PART", 8);
  Put32(image, h + 8, 0x00010000);
  Put32(image, h + 12, 92);
  Put64(image, h + 24, 1);
  Put64(image, h + 32, blocks - 1);
  // With 512-byte blocks the 128 entries fill 32 blocks, LBA 2 to 33, so 34 is the first usable
  // one.
  Put64(image, h + 40, 34);
  Put64(image, h + 48, blocks - 34);
  for (int i = 0; i < 16; ++i) image[h + 56 + i] = uint8_t(0xD0 + i);
  Put64(image, h + 72, 2);
  Put32(image, h + 80, kEntries);
  Put32(image, h + 84, kEntrySize);
  // The entries must be complete by now, and this sum must be stored before the header's own,
  // which covers it.
  Put32(image, h + 88,
        fakefw::crc32(std::span<const uint8_t>(&image[entries], kEntries * kEntrySize)));
  // This comes last: the sum covers all 92 header bytes with its own field still zero from the
  // image's initial fill.
  Put32(image, h + 16, fakefw::crc32(std::span<const uint8_t>(&image[h], 92)));
  return image;
}

void StampBlocks(std::vector<uint8_t>& image, uint32_t blockSize, uint64_t first, uint64_t last) {
  // This overwrites whatever the blocks begin with, so a table has to be written after the stamps
  // or left out of the range.
  for (uint64_t lba = first; lba <= last; ++lba) Put64(image, lba * blockSize, lba);
}

uint64_t StampAt(const uint8_t* block) {
  uint64_t value;
  std::memcpy(&value, block, 8);
  return value;
}

EFI_GUID Guid(uint32_t first) {
  return EFI_GUID{first, 0x1234, 0x4567, {0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67}};
}

void LoaderDiskTest::SetUp() {
  fw_ = std::make_unique<fakefw::Firmware>();
  // A wait that never ends fails the test after ten virtual minutes.
  fw_->clock().setLimit(600 * fakefw::kTicksPerSecond);
  FirmwareSystemTable = fw_->systemTable();
  FirmwareImageHandle = fw_->imageHandle();
  // Saved before the hooks are replaced, so that TearDown can restore the real ones.
  saved_ = Machine;
  g_test = this;
  g_console = &console_;
  g_parts = &consoleParts_;
  g_clears = &clears_;
  Machine.ConsoleWrite = RecordWrite;
  Machine.ClearScreen = RecordClear;
  Machine.SetCursorPosition = IgnoreCursor;
}

void LoaderDiskTest::TearDown() {
  Machine = saved_;
  // Tests may lower this limit to a point inside their own buffer.
  DiskDirectReadLimit = kFirmwareDmaLimit;
  ResetBootDevices();
  DiskAccess = DiskAccessOps{nullptr, nullptr};
  FirmwareSystemTable = nullptr;
  FirmwareImageHandle = nullptr;
  g_test = nullptr;
  fw_.reset();
}

void LoaderDiskTest::StartLoader() {
  ASSERT_TRUE(ImportFirmwareMemoryMap(fw_->imageHandle(), fw_->systemTable()));
  ASSERT_TRUE(MemInit());
  DevInit();
  PartitionInit();
  ResetBootDevices();
}

bool LoaderDiskTest::Boot() {
  StartLoader();
  // A failed ASSERT in StartLoader returns from that function alone, so Boot has to check for it
  // before going on.
  if (::testing::Test::HasFatalFailure()) return false;
  return InitializeBootDevices();
}

fakefw::BlockDevice& LoaderDiskTest::BlankDisk(uint64_t blocks, bool removable) {
  fakefw::DiskConfig config;
  config.name = "blank" + std::to_string(fw_->storage().disks().size());
  config.blocks = blocks;
  config.removable = removable;
  return fw_->addDisk(std::move(config));
}

uint8_t* LoaderDiskTest::HighBuffer(uint64_t bytes) {
  uint64_t top = fw_->memory().arenaBase() + fw_->memory().arenaSize();
  return static_cast<uint8_t*>(MemAllocHighBelow(bytes, top, MemoryType::FirmwareTemporary));
}

}  // namespace disktest
