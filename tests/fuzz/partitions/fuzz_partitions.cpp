// Fuzz target: a random disk image registered as a hard disk or a CD, then every kind of
// partition lookup on it. Whatever the tables say, registration and lookups end, stay inside
// their buffers, keep the record table within its 32 entries and answer only what they were
// asked for.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  SectorBytes = kSectorSizes[data[0] & 7];
  bool cdrom = (data[1] & 1) != 0;
  Image.assign(data + 2, data + size);
  TotalSectors = ((Image.size() + SectorBytes - 1) / SectorBytes) << ((data[1] >> 1) & 7);
  DiskAccess = DiskAccessOps{&ReadSectors, &GetGeometry};

  DevInit();
  fstest::CreateHeap();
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
  return 0;
}
