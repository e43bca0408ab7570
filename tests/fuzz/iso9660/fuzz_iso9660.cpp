// Fuzz target of the ISO 9660 reader: a random image on a disk device, mounted through the
// file layer; a fixed set of paths (some in one directory, so the kept directory is used) is
// opened and each open file is read and positioned in ways the input chooses. Nothing may
// crash, hang or touch memory outside a buffer, and every answer must agree with the file's
// size and position.
//
// Input: 8 header bytes, then chunks of the image (see fuzz_volume.h).
//   header[0] odd: allocation number header[0] / 2 fails
//   header[1] odd: device read number header[1] / 2 fails
//   header[2..3]: the seed of the operations
//   header[4..7]: the device length in 2048-byte blocks (0: 64 MiB)
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "../../unit/loader_fat/image_device.h"
#include "fuzz_volume.h"
#include "lib/fs/fs.h"
#include "lib/fs/iso9660.h"
#include "test_heap.h"

namespace {

using namespace fuzzvolume;

constexpr uint64_t kDefaultDeviceBytes = 64ull << 20;
constexpr size_t kHeaderBytes = 8;
constexpr uint64_t kMaxBytesRead = 4ull << 20;  // per input, to keep each run short
const char kDevice[] = "ramdisk(0)";

const char* const kPaths[] = {
    "\\pelora\\system32\\ntoskrnl.exe",
    "\\pelora\\system32\\hal.dll",
    "\\PELORA\\SYSTEM32\\config\\system",
    "\\pelora\\system32\\config\\SYSTEM.",
    "\\pelora\\system32\\drivers\\disk.sys",
    "\\many\\f040.bin",
    "\\a\\b\\c\\d\\e\\f\\g\\h\\deep.txt",
    "\\one.bin",
    "\\empty.bin",
    "\\pelora",
    "\\",
    "/a//b/",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderBytes) return 0;
  DevInit();
  IsoForgetVolumes();
  fattest::ResetImages();
  testheap::Reset();
  LoadChunks(data + kHeaderBytes, size - kHeaderBytes);
  uint64_t blocks = uint64_t(data[4]) | uint64_t(data[5]) << 8 | uint64_t(data[6]) << 16 |
                    uint64_t(data[7]) << 24;
  Check(fattest::RegisterMemoryImage(kDevice, blocks ? blocks * 2048 : kDefaultDeviceBytes,
                                     &ReadVolume));
  if (data[0] & 1) testheap::FailOnce(data[0] >> 1);
  if (data[1] & 1) fattest::FailRead(data[1] >> 1);
  Random random{uint32_t(data[2]) | uint32_t(data[3]) << 8};
  uint64_t budget = kMaxBytesRead;

  uint32_t handles[std::size(kPaths)];
  for (size_t i = 0; i < std::size(kPaths); ++i) {
    char path[300];
    snprintf(path, sizeof path, "%s%s", kDevice, kPaths[i]);
    OpenMode mode = random.Next() % 8 == 0 ? OpenMode::Directory : OpenMode::ReadOnly;
    DevStatus status = DevOpen(path, mode, &handles[i]);
    Check((status == DevStatus::Success) == (handles[i] != kNoHandle));
    Check(status != DevStatus::Success || mode == OpenMode::ReadOnly);
    if (status == DevStatus::Success) {
      Exercise(handles[i], random, budget);
      uint64_t volume = 0;
      Check(DevVolumeSize(DevGetDevice(handles[i]), &volume) == DevStatus::Success);
    }
  }
  for (uint32_t handle : handles) {
    if (handle != kNoHandle) Check(DevClose(handle) == DevStatus::Success);
  }
  // Every file record was given back; at most the kept directory stays.
  Check(testheap::LiveBlocks("IsoF") == 0 && testheap::LiveBlocks("IsoB") <= 1 &&
        testheap::BadFrees() == 0);
  return 0;
}
