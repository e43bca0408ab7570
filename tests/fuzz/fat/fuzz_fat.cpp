// Fuzz target of the FAT reader: a random volume (boot sector, FAT and directories) on a
// partition device, mounted through the file layer; a fixed set of paths is opened and each
// open file is read and positioned in ways the input chooses. Nothing may crash, hang or touch
// memory outside a buffer, and every answer must agree with the file's size and position.
//
// Input: see fuzz_volume.h (RunInput); the device length counts 512-byte sectors, and FATX
// takes its layout from it.
#include <cstdint>
#include <iterator>

#include "fuzz_volume.h"
#include "test_heap.h"

namespace {

using namespace fuzzvolume;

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
  RunInput({kDevice, 512, kPaths, std::size(kPaths), 4}, data, size);
  // Every file record was given back; volumes and directories stay until the next input.
  Check(testheap::LiveBlocks("FatF") == 0 && testheap::BadFrees() == 0);
  return 0;
}
