// What the fuzz targets of the file-system readers share: a sparse volume image filled from
// the input's chunks and registered as a disk device, a small random generator for the
// operations, and the exercise of one open file that checks every answer against its size and
// position.
//
// The chunks of the volume: each an offset (32-bit), a length (16-bit) and that many bytes.
// Everything no chunk writes reads as zero.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace fuzzvolume {

// Forgets the previous volume and fills a new one from the chunks.
void LoadChunks(const uint8_t* data, size_t size);

// Reads the volume (the memory reader of fattest::RegisterMemoryImage); never fails.
bool ReadVolume(uint64_t offset, void* buffer, uint32_t bytes);

struct Random {
  uint32_t State;
  uint32_t Next() {
    State = State * 1103515245u + 12345u;
    return State >> 8;
  }
};

// Stops the run (a finding) when the condition is false.
void Check(bool condition);

// Reads and seeks on one open file in ways the generator chooses, checking every answer
// against its size and position; `budget` bounds the bytes read per input.
void Exercise(uint32_t handle, Random& random, uint64_t& budget);

// What a reader's target runs its inputs on.
struct Target {
  const char* Device;        // the device name the volume is registered under
  uint32_t BlockBytes;       // the unit of the device length in the header
  const char* const* Paths;  // opened in order on the device ("\\a\\b" or "a\\b")
  size_t PathCount;
  uint32_t DirectoryOneIn;  // one open in this many asks for a directory
  uint64_t DefaultDeviceBytes = 64ull << 20;  // the device length when the header gives 0
  uint64_t MaxBytesRead = 4ull << 20;         // per input, to keep each run short
};

// One input: 8 header bytes, then the chunks of the volume.
//   header[0] odd: allocation number header[0] / 2 fails
//   header[1] odd: device read number header[1] / 2 fails
//   header[2..3]: the seed of the operations
//   header[4..7]: the device length in BlockBytes units (0: DefaultDeviceBytes)
// A fresh file layer (every reader's volumes forgotten, a fresh test heap) with the volume
// registered; every path is opened, an open one is exercised and its volume size asked, and
// all are closed again.
void RunInput(const Target& target, const uint8_t* data, size_t size);

}  // namespace fuzzvolume
