// Fuzz target of the ISO 9660 reader: a random image on a disk device, mounted through the
// file layer; a fixed set of paths (some in one directory, so the kept directory is used) is
// opened and each open file is read and positioned in ways the input chooses. Nothing may
// crash, hang or touch memory outside a buffer, and every answer must agree with the file's
// size and position.
//
// Input: see fuzz_volume.h (RunInput); the device length counts 2048-byte blocks.
#include <cstdint>
#include <iterator>

#include "fuzz_volume.h"
#include "test_heap.h"

namespace {

using namespace fuzzvolume;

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
  RunInput({kDevice, 2048, kPaths, std::size(kPaths), 8}, data, size);
  // Every file record was given back; at most the kept directory stays.
  Check(testheap::LiveBlocks("IsoF") == 0 && testheap::LiveBlocks("IsoB") <= 1 &&
        testheap::BadFrees() == 0);
  return 0;
}
