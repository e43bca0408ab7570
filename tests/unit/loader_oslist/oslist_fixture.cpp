/*
 * Gives the menu and disk scan tests a fresh loader environment: host memory as heaps, fake
 * firmware, and in-memory disks behind the loader's own device interface. SetUp builds that state
 * before each test and TearDown takes it apart, as much of it lives in globals. A test then loads
 * an ini text and adds disks or partitions, which are registered under their ARC names. Reads on a
 * whole disk go through the handlers here to a ScanDisk, which records opens, reads and seeks for
 * the test to check.
 */
#include "oslist_fixture.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "arch/uefi/machine.h"
#include "lib/fs/fs.h"
#include "lib/mm/heap.h"
#include "select/advanced.h"

// The boot manager's stack switch has a host stand-in only once the entry's own tests need
// it; these tests never switch stacks, so a weak one keeps the link whole until then.
extern "C" [[gnu::weak]] void RunOnStack(uint64_t, void (*)(uint64_t)) { std::abort(); }

namespace oslisttest {

const std::array<uint8_t, 16> kBasicDataType = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                                0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
const std::array<uint8_t, 16> kEspType = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                          0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};

namespace {

// The loader's own heaps over host memory, laid out afresh for every test.
alignas(4096) uint8_t DefaultHeapStorage[4 << 20];
alignas(4096) uint8_t TemporaryHeapStorage[4 << 20];

// Keyed by device name. Map nodes do not move when others are added, so the pointers in OpenDisk
// and the reference AddDisk returns hold until SetUp or TearDown clears the map.
std::map<std::string, ScanDisk>& Disks() {
  static std::map<std::string, ScanDisk> disks;
  return disks;
}

// State of one open handle, made by DiskOpen and deleted by DiskClose. Two handles on the same
// disk thus have separate positions but share its counters.
struct OpenDisk {
  ScanDisk* Disk;
  uint64_t Position;
};

OpenDisk* OpenOf(uint32_t handle) { return static_cast<OpenDisk*>(DevGetDriverData(handle)); }

DevStatus DiskOpen(const char* path, OpenMode, uint32_t* handle) {
  auto found = Disks().find(path);
  if (found == Disks().end()) return DevStatus::NoSuchDevice;
  // Counts successful opens only; an unknown path has returned before this.
  ++found->second.Opens;
  DevSetDriverData(*handle, new OpenDisk{&found->second, 0});
  return DevStatus::Success;
}

DevStatus DiskClose(uint32_t handle) {
  delete OpenOf(handle);
  return DevStatus::Success;
}

DevStatus DiskRead(uint32_t handle, void* buffer, uint32_t count, uint32_t* done) {
  OpenDisk* open = OpenOf(handle);
  ScanDisk& disk = *open->Disk;
  ++disk.Reads;
  *done = 0;
  // Fails the read if any 512-byte block it touches is marked bad. At position 512 with count 1024
  // those are blocks 1 and 2. The position does not move and done stays 0.
  for (uint64_t block = open->Position / 512; block * 512 < open->Position + count; ++block)
    if (disk.FailingBlocks.count(block)) return DevStatus::IoError;
  // Past the end this is 0 rather than a wrapped difference, so such a read succeeds with no
  // bytes, and one across the end comes back short.
  uint64_t available = open->Position < disk.Bytes.size() ? disk.Bytes.size() - open->Position : 0;
  uint32_t taken = uint32_t(std::min<uint64_t>(count, available));
  std::memcpy(buffer, disk.Bytes.data() + open->Position, taken);
  open->Position += taken;
  *done = taken;
  return DevStatus::Success;
}

DevStatus DiskSeek(uint32_t handle, int64_t position, SeekMode mode) {
  OpenDisk* open = OpenOf(handle);
  // Recorded before the check, so rejected seeks appear in the list too.
  open->Disk->Seeks.push_back(uint64_t(position));
  // Like a real disk, it takes only absolute positions on a sector boundary, by the disk's own
  // SectorBytes. A position beyond the end is accepted.
  if (mode != SeekMode::Absolute || position < 0 || position % open->Disk->SectorBytes != 0)
    return DevStatus::InvalidArgument;
  open->Position = uint64_t(position);
  return DevStatus::Success;
}

DevStatus DiskGetInfo(uint32_t handle, FileInfo* info) {
  OpenDisk* open = OpenOf(handle);
  info->End = open->Disk->Bytes.size();
  info->Current = open->Position;
  info->DeviceType = kDeviceTypeDisk;
  return DevStatus::Success;
}

const DeviceOps kScanDiskOps = {&DiskClose, &DiskGetInfo, &DiskOpen, &DiskRead, &DiskSeek, nullptr};

// Stores the low byte first, as GPT fields need, whatever the host's byte order: 92 becomes 5C 00
// 00 00.
void Put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}
void Put64(uint8_t* at, uint64_t value) {
  for (int i = 0; i < 8; ++i) at[i] = uint8_t(value >> (8 * i));
}

}  // namespace

// Builds sector 0, the header in sector 1 and the entry array from sector 2, with 512-byte
// sectors. Sector 0 and the checksum fields stay zero. entrySize must be at least 48, or the last
// LBA of one entry would run into the next.
std::vector<uint8_t> BuildGpt(const std::vector<GptPart>& parts, uint32_t entrySize,
                              int64_t entryCount) {
  // A negative count means the real number of parts; another value lets the header claim more or
  // fewer entries than the array holds.
  if (entryCount < 0) entryCount = int64_t(parts.size());
  size_t arrayBytes = parts.size() * entrySize;
  // The array is rounded up to whole sectors and one zero sector follows. Three entries of 128
  // bytes take 384, rounded to 512, so the image is 1024 + 512 + 512 = 2048 bytes.
  std::vector<uint8_t> bytes(1024 + ((arrayBytes + 511) / 512) * 512 + 512, 0);
  uint8_t* header = bytes.data() + 512;
  std::memcpy(header, "EFI PART", 8);
  Put32(header + 8, 0x00010000);
  Put32(header + 12, 92);
  Put64(header + 72, 2);
  Put32(header + 80, uint32_t(entryCount));
  Put32(header + 84, entrySize);
  for (size_t i = 0; i < parts.size(); ++i) {
    uint8_t* entry = bytes.data() + 1024 + i * entrySize;
    std::memcpy(entry, parts[i].Type.data(), 16);
    std::memcpy(entry + 16, parts[i].Unique.data(), 16);
    Put64(entry + 32, parts[i].FirstLba);
    Put64(entry + 40, parts[i].LastLba);
  }
  return bytes;
}

// Keeps the order of the list and any repeated names, which a map would lose. A null section gives
// an empty result.
std::vector<std::pair<std::string, std::string>> SettingsOf(ConfigHandle section) {
  std::vector<std::pair<std::string, std::string>> settings;
  if (!section) return settings;
  for (ConfigSetting* setting = section->FirstSetting; setting; setting = setting->Next)
    settings.emplace_back(setting->Name, setting->Value);
  return settings;
}

void LoaderTest::SetUp() {
  HeapReset();
  HeapCreate(HeapKind::Default, DefaultHeapStorage, sizeof DefaultHeapStorage);
  HeapCreate(HeapKind::Temporary, TemporaryHeapStorage, sizeof TemporaryHeapStorage);
  fw_ = std::make_unique<fakefw::Firmware>();
  FirmwareSystemTable = fw_->systemTable();
  FirmwareImageHandle = fw_->imageHandle();
  FreeConfiguration();
  BootSettings = BootSettingsRecord{};
  AdvancedBoot = AdvancedBootState{};
  DevInit();
  fstest::ClearTestDevices();
  Disks().clear();
  readers_ = std::make_unique<fstest::TestReaders>();
}

void LoaderTest::TearDown() {
  readers_.reset();
  DevInit();
  fstest::ClearTestDevices();
  Disks().clear();
  FreeConfiguration();
  BootSettings = BootSettingsRecord{};
  AdvancedBoot = AdvancedBootState{};
  // The globals are cleared before fw_ is destroyed, so they never point at a firmware object that
  // is gone.
  FirmwareSystemTable = nullptr;
  FirmwareImageHandle = nullptr;
  fw_.reset();
}

// An empty string stands for DefaultIni(). The ASSERTs leave only this function, so after a
// failure the calling test still runs on.
void LoaderTest::LoadIni(const std::string& ini) {
  std::string text = ini.empty() ? DefaultIni() : ini;
  ASSERT_FALSE(text.empty());
  ASSERT_TRUE(ParseConfiguration(text.data(), text.size()));
  ApplyLoaderSection();
}

std::string LoaderTest::PartitionName(uint32_t disk, uint32_t partition) {
  return "multi(0)disk(0)rdisk(" + std::to_string(disk) + ")partition(" +
         std::to_string(partition) + ")";
}

ScanDisk& LoaderTest::AddDisk(uint32_t number, ScanDisk disk) {
  // Partition 0 names the whole disk. Adding the same number again replaces the stored disk.
  std::string name = PartitionName(number, 0);
  ScanDisk& stored = Disks()[name] = std::move(disk);
  EXPECT_TRUE(DevRegister(name.c_str(), &kScanDiskOps));
  return stored;
}

// Without the system the volume still mounts and holds readme.txt, so a test can tell a partition
// with no system from one that cannot be read.
fstest::TestDevice& LoaderTest::AddPartition(uint32_t disk, uint32_t partition, bool withSystem) {
  std::map<std::string, std::string> files = {{"readme.txt", "x"}};
  if (withSystem) files["Pelora\\system32\\ntoskrnl.exe"] = "MZ";
  return fstest::AddTestDevice(PartitionName(disk, partition), fstest::TestVolumeBytes(files));
}

}  // namespace oslisttest
