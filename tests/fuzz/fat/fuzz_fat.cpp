// Fuzz target of the FAT reader: a random volume (boot sector, FAT and directories) on a
// partition device, mounted through the file layer; a fixed set of paths is opened and each
// open file is read and positioned in ways the input chooses. Nothing may crash, hang or touch
// memory outside a buffer, and every answer must agree with the file's size and position.
// The input's format is the shared one of fuzz_volume.h; FATX takes its layout from the device
// length of the header.
#include <cstdint>
#include <cstdio>

#include "../../unit/loader_fat/image_device.h"
#include "fuzz_volume.h"
#include "lib/fs/fat.h"
#include "lib/fs/fs.h"
#include "test_heap.h"

namespace {

constexpr uint64_t kDefaultDeviceBytes = 64ull << 20;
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
  DevInit();
  FatForgetVolumes();
  fattest::ResetImages();
  testheap::Reset();
  fuzzvolume::Random random{};
  if (!fuzzvolume::Load(data, size, kDevice, kDefaultDeviceBytes, &random)) return 0;
  uint64_t budget = fuzzvolume::kMaxBytesRead;

  uint32_t handles[std::size(kPaths)];
  for (size_t i = 0; i < std::size(kPaths); ++i) {
    char path[300];
    snprintf(path, sizeof path, "%s%s%s", kDevice, kPaths[i][0] == '\\' ? "" : "\\", kPaths[i]);
    OpenMode mode = random.Next() % 4 == 0 ? OpenMode::Directory : OpenMode::ReadOnly;
    DevStatus status = DevOpen(path, mode, &handles[i]);
    fuzzvolume::Check((status == DevStatus::Success) == (handles[i] != kNoHandle));
    if (status == DevStatus::Success) {
      const char16_t* service = DevServiceName(handles[i]);
      fuzzvolume::Check(service != nullptr);
      fuzzvolume::Exercise(handles[i], random, budget);
      uint64_t volume = 0;
      fuzzvolume::Check(DevVolumeSize(DevGetDevice(handles[i]), &volume) == DevStatus::Success);
    }
  }
  for (uint32_t handle : handles) {
    if (handle != kNoHandle) fuzzvolume::Check(DevClose(handle) == DevStatus::Success);
  }
  // Every file record was given back; volumes and directories stay until the next input.
  fuzzvolume::Check(testheap::LiveBlocks("FatF") == 0 && testheap::BadFrees() == 0);
  return 0;
}
