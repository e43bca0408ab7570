// Fuzz target of the FAT reader: a random volume (boot sector, FAT and directories) on a
// partition device, mounted through the file layer; a fixed set of paths is opened and each
// open file is read and positioned in ways the input chooses. Nothing may crash, hang or touch
// memory outside a buffer, and every answer must agree with the file's size and position.
//
// Input: 8 header bytes, then chunks of the volume: offset (32-bit), length (16-bit), bytes.
// Everything not written by a chunk reads as zero.
//   header[0] odd: allocation number header[0] / 2 fails
//   header[1] odd: device read number header[1] / 2 fails
//   header[2..3]: the seed of the operations
//   header[4..7]: the device length in 512-byte sectors (0: 64 MiB); FATX takes its layout
//                 from it
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "../../unit/loader_fat/image_device.h"
#include "fuzz_volume.h"
#include "lib/fs/fat.h"
#include "lib/fs/fs.h"
#include "lib/fs/iso9660.h"
#include "test_heap.h"

namespace {

using namespace fuzzvolume;

constexpr uint64_t kDefaultDeviceBytes = 64ull << 20;
constexpr size_t kHeaderBytes = 8;
constexpr uint64_t kMaxBytesRead = 4ull << 20;  // per input, to keep each run short
const char kDevice[] = "multi(0)disk(0)rdisk(0)partition(1)";

const char* const kPaths[] = {
    "\\sarnvel.ini",
    "\\EFI\\BOOT\\BOOTX64.EFI",
    "efi/boot/bootx64.efi",
    "pelora.iso",
    "A very long file name.text",
    "AVERYL~1.TEX",
    "a\\b\\c\\deep.bin",
    "frag.bin",
    "many\\entry 7.txt",
    "default.xbe",
    "Media\\Readme.TXT",
    "sub\\..\\sarnvel.ini",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderBytes) return 0;
  DevInit();
  FatForgetVolumes();
  IsoForgetVolumes();
  fattest::ResetImages();
  testheap::Reset();
  LoadChunks(data + kHeaderBytes, size - kHeaderBytes);
  uint64_t sectors = uint64_t(data[4]) | uint64_t(data[5]) << 8 | uint64_t(data[6]) << 16 |
                     uint64_t(data[7]) << 24;
  Check(fattest::RegisterMemoryImage(kDevice, sectors ? sectors * 512 : kDefaultDeviceBytes,
                                     &ReadVolume));
  if (data[0] & 1) testheap::FailOnce(data[0] >> 1);
  if (data[1] & 1) fattest::FailRead(data[1] >> 1);
  Random random{uint32_t(data[2]) | uint32_t(data[3]) << 8};
  uint64_t budget = kMaxBytesRead;

  uint32_t handles[std::size(kPaths)];
  for (size_t i = 0; i < std::size(kPaths); ++i) {
    char path[300];
    snprintf(path, sizeof path, "%s%s%s", kDevice, kPaths[i][0] == '\\' ? "" : "\\", kPaths[i]);
    OpenMode mode = random.Next() % 4 == 0 ? OpenMode::Directory : OpenMode::ReadOnly;
    DevStatus status = DevOpen(path, mode, &handles[i]);
    Check((status == DevStatus::Success) == (handles[i] != kNoHandle));
    if (status == DevStatus::Success) {
      const char16_t* service = DevServiceName(handles[i]);
      Check(service != nullptr);
      Exercise(handles[i], random, budget);
      uint64_t volume = 0;
      Check(DevVolumeSize(DevGetDevice(handles[i]), &volume) == DevStatus::Success);
    }
  }
  for (uint32_t handle : handles) {
    if (handle != kNoHandle) Check(DevClose(handle) == DevStatus::Success);
  }
  // Every file record was given back; volumes and directories stay until the next input.
  Check(testheap::LiveBlocks("FatF") == 0 && testheap::BadFrees() == 0);
  return 0;
}
