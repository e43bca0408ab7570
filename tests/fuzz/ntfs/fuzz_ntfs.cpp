// Fuzz target of the NTFS reader: a random volume (boot sector, master file table, attribute
// lists, run lists, directory indexes) on a partition device, mounted through the file layer;
// a fixed set of paths is opened and each open file is read and positioned in ways the input
// chooses. Nothing may crash, hang or touch memory outside a buffer, every answer must agree
// with the file's size and position, and every file's records are given back on close.
// The input's format is the shared one of fuzz_volume.h.
#include <cstdint>
#include <cstdio>

#include "../../unit/loader_fat/image_device.h"
#include "fuzz_volume.h"
#include "lib/fs/fat.h"
#include "lib/fs/fs.h"
#include "lib/fs/ntfs.h"
#include "test_heap.h"

namespace {

constexpr uint64_t kDefaultDeviceBytes = 8ull << 20;
// Bytes read per input: less than the shared bound, since each seed is a whole volume.
constexpr uint64_t kMaxBytesRead = 1ull << 20;
const char kDevice[] = "multi(0)disk(0)rdisk(0)partition(1)";

// The files the seed volumes hold, and names near them.
const char* const kPaths[] = {
    "\\Pelora\\system32\\ntoskrnl.exe",
    "PELORA/SYSTEM32/CONFIG/SYSTEM",
    "\\small.txt",
    "\\fragmented.bin",
    "\\sparse.bin",
    "\\linked.bin",
    "\\linked copy 3.bin",
    "\\many\\entry_000 with a long name with a long name with a long name with a long name .txt",
    "\\many\\ENTRY_023 WITH A LONG NAME WITH A LONG NAME WITH A LONG NAME WITH A LONG NAME .TXT",
    "\\empty.txt",
    "\\Pelora\\system32",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every reader is asked, in the loader's order: a volume may look like FAT to the readers
  // before NTFS, and each one's state must be forgotten with the heap.
  DevInit();
  FatForgetVolumes();
  NtfsForgetVolumes();
  fattest::ResetImages();
  testheap::Reset();
  fuzzvolume::Random random{};
  if (!fuzzvolume::Load(data, size, kDevice, kDefaultDeviceBytes, &random)) return 0;
  uint64_t budget = kMaxBytesRead;

  uint32_t handles[std::size(kPaths)];
  for (size_t i = 0; i < std::size(kPaths); ++i) {
    char path[300];
    snprintf(path, sizeof path, "%s%s%s", kDevice, kPaths[i][0] == '\\' ? "" : "\\", kPaths[i]);
    DevStatus status = DevOpen(path, OpenMode::ReadOnly, &handles[i]);
    fuzzvolume::Check((status == DevStatus::Success) == (handles[i] != kNoHandle));
    if (status == DevStatus::Success) {
      fuzzvolume::Check(DevServiceName(handles[i]) != nullptr);
      fuzzvolume::Exercise(handles[i], random, budget);
      uint64_t volume = 0;
      fuzzvolume::Check(DevVolumeSize(DevGetDevice(handles[i]), &volume) == DevStatus::Success);
    }
  }
  for (uint32_t handle : handles) {
    if (handle != kNoHandle) fuzzvolume::Check(DevClose(handle) == DevStatus::Success);
  }
  // Every file's records were given back; the volume keeps its own until the next input.
  for (const char* tag : {"NtfF", "NtfL", "NtfI", "NtfB"}) {
    fuzzvolume::Check(testheap::LiveBlocks(tag) == 0);
  }
  fuzzvolume::Check(testheap::LiveBlocks("NtfC") <= 1 && testheap::BadFrees() == 0);
  return 0;
}
