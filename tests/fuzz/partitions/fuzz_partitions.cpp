// Fuzz target: a random disk image registered as a hard disk or a CD, then every kind of
// partition lookup on it, and the GPT walk of the installed-system scan over the same image as
// a device of the file layer. Whatever the tables say, registration, lookups and the walk end,
// stay inside their buffers, keep the record table within its 32 entries and answer only what
// they were asked for.
//
// Input: byte 0 picks the sector size (below 512, odd sizes and sizes above what the layer
// reads included), byte 1 bit 0 makes the disk a CD and bits 1-3 let the disk claim up to 128
// times the sectors the image holds (those read as zeros); the rest is the image.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "lib/fs/fs.h"
#include "lib/fs/partition.h"
#include "test_heap.h"

namespace {

constexpr uint8_t kDrive = 0x80;
constexpr uint32_t kSectorSizes[8] = {512, 4096, 2048, 1024, 256, 520, 8192, 16384};

std::vector<uint8_t> Image;
uint32_t SectorBytes = 512;
uint64_t TotalSectors = 0;

bool ReadSectors(uint8_t drive, uint64_t first, uint32_t count, void* buffer) {
  if (drive != kDrive || count == 0 || first >= TotalSectors || count > TotalSectors - first) {
    return false;
  }
  uint64_t offset = first * SectorBytes;
  size_t bytes = size_t(count) * SectorBytes;
  memset(buffer, 0, bytes);
  if (offset < Image.size()) {
    size_t available = Image.size() - size_t(offset);
    memcpy(buffer, Image.data() + offset, bytes < available ? bytes : available);
  }
  return true;
}

bool GetGeometry(uint8_t drive, DiskGeometry* geometry) {
  if (drive != kDrive) return false;
  *geometry = DiskGeometry{1, 1, uint32_t(TotalSectors), SectorBytes, TotalSectors};
  return true;
}

DevStatus Close(uint32_t) { return DevStatus::Success; }
DevStatus Open(const char*, OpenMode, uint32_t*) { return DevStatus::Success; }
const DeviceOps kDiskOps = {&Close, nullptr, &Open, nullptr, nullptr, nullptr};

void Check(bool condition) {
  if (!condition) abort();
}

// The image as a whole-disk device of the file layer, read at any byte position.
uint64_t DevicePosition = 0;
DevStatus DeviceRead(uint32_t, void* buffer, uint32_t count, uint32_t* done) {
  uint64_t size = TotalSectors * SectorBytes;
  uint64_t available = DevicePosition < size ? size - DevicePosition : 0;
  uint32_t taken = count < available ? count : uint32_t(available);
  memset(buffer, 0, taken);
  if (DevicePosition < Image.size()) {
    uint64_t held = Image.size() - DevicePosition;
    memcpy(buffer, Image.data() + DevicePosition, taken < held ? taken : size_t(held));
  }
  DevicePosition += taken;
  *done = taken;
  return DevStatus::Success;
}
DevStatus DeviceSeek(uint32_t, int64_t position, SeekMode mode) {
  if (mode != SeekMode::Absolute || position < 0) return DevStatus::InvalidArgument;
  DevicePosition = uint64_t(position);
  return DevStatus::Success;
}
const DeviceOps kWalkOps = {&Close, nullptr, &Open, &DeviceRead, &DeviceSeek, nullptr};

struct WalkState {
  uint32_t Visits;
  int64_t LastIndex;
};

bool Visit(void* context, uint32_t index, const GptPartitionEntry& entry) {
  auto* state = static_cast<WalkState*>(context);
  // Entries come in order, each once, used and not reversed, within the asked-for count.
  Check(int64_t(index) > state->LastIndex && index < 256);
  Check(entry.EndingLba.Get() >= entry.StartingLba.Get());
  state->LastIndex = index;
  return ++state->Visits < 64;
}

// The heap is laid out once per process; each input starts from an empty file layer.
int Initialise() {
  fstest::CreateHeap();
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  SectorBytes = kSectorSizes[data[0] & 7];
  bool cdrom = (data[1] & 1) != 0;
  Image.assign(data + 2, data + size);
  TotalSectors = ((Image.size() + SectorBytes - 1) / SectorBytes) << ((data[1] >> 1) & 7);
  DiskAccess = DiskAccessOps{&ReadSectors, &GetGeometry};

  static const int initialised = Initialise();
  (void)initialised;
  DevInit();
  PartitionInit();
  uint32_t checksum = 0, signature = 0;
  bool valid = false;
  (void)RegisterDisk(kDrive, cdrom ? "multi(0)disk(0)cdrom(0)" : "multi(0)disk(0)rdisk(0)",
                     cdrom ? kConfigTypeCdrom : kConfigTypeHardDisk, &kDiskOps, &checksum,
                     &signature, &valid);
  Check(DiskRecordCount() <= 1);
  if (DiskRecordCount() == 1) {
    const DiskRecord* record = DiskRecordAt(0);
    Check(record->ArcName == record->Name && record->Signature == signature &&
          record->CheckSum == checksum && record->ValidPartitionTable == (valid ? 1 : 0));
  }

  DetectPartitionStyle(kDrive);
  const uint32_t numbers[] = {0x7FFFFFFFu, 0xFFFFFFFFu};
  for (uint32_t sectorBytes : {0u, 511u, 512u, 4096u, SectorBytes}) {
    for (uint32_t number = 0; number <= 140; ++number) {
      PartitionInfo info;
      if (GetPartitionInfo(kDrive, sectorBytes, number, &info)) {
        Check(info.Number == number && info.Recognized && !info.Rewrite && info.Hidden == 0);
      }
    }
    for (uint32_t number : numbers) {
      PartitionInfo info;
      (void)GetPartitionInfo(kDrive, sectorBytes, number, &info);
    }
  }
  GptHeader header;
  (void)LoadGptHeader(kDrive, &header);

  DevInit();
  Check(DevRegister("walk(0)", &kWalkOps));
  uint32_t device = kNoHandle;
  if (DevOpen("walk(0)", OpenMode::ReadOnly, &device) == DevStatus::Success) {
    WalkState state{0, -1};
    DevicePosition = 0;
    (void)WalkDeviceGpt(device, 256, Visit, &state);
    Check(state.Visits <= 64);
    (void)DevClose(device);
  }
  DevInit();
  return 0;
}
