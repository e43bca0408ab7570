// What the fuzz targets of the file-system readers share: a sparse volume image filled from
// the input's chunks and registered as a disk device, a small random generator for the
// operations, and the exercise of one open file that checks every answer against its size and
// position.
//
// Input after a target's own header: chunks of the volume, each an offset (32-bit), a length
// (16-bit) and that many bytes. Everything no chunk writes reads as zero.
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

}  // namespace fuzzvolume
