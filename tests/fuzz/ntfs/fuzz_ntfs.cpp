// Fuzz target of the NTFS reader: a random volume (boot sector, master file table, attribute
// lists, run lists, directory indexes) on a partition device, mounted through the file layer;
// a fixed set of paths is opened and each open file is read and positioned in ways the input
// chooses. Nothing may crash, hang or touch memory outside a buffer, every answer must agree
// with the file's size and position, and every file's records are given back on close.
//
// Input: see fuzz_volume.h (RunInput); the device length counts 512-byte sectors.
#include <cstdint>
#include <iterator>

#include "fuzz_volume.h"
#include "test_heap.h"

namespace {

using namespace fuzzvolume;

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
  // Each seed is a whole small volume: a smaller default device and read budget keep a run
  // short.
  Target target{kDevice, 512, kPaths, std::size(kPaths), 8};
  target.DefaultDeviceBytes = 8ull << 20;
  target.MaxBytesRead = 1ull << 20;
  RunInput(target, data, size);
  // Every file's records were given back; the volume keeps its own until the next input.
  for (const char* tag : {"NtfF", "NtfL", "NtfI", "NtfB"}) Check(testheap::LiveBlocks(tag) == 0);
  Check(testheap::LiveBlocks("NtfC") <= 1 && testheap::BadFrees() == 0);
  return 0;
}
