// What the file-system readers' fuzz targets share: a volume laid out from the input in memory
// and registered as a partition device, failure injection chosen by the input, and the reads
// and seeks that every open file goes through with each answer checked against the file's size
// and position.
//
// Input: 8 header bytes, then chunks of the volume: offset (32-bit), length (16-bit), bytes.
// Everything not written by a chunk reads as zero.
//   header[0] odd: allocation number header[0] / 2 fails
//   header[1] odd: device read number header[1] / 2 fails
//   header[2..3]: the seed of the operations
//   header[4..7]: the device length in 512-byte sectors (0: the target's default)
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzzvolume {

constexpr size_t kHeaderBytes = 8;
constexpr uint64_t kMaxBytesRead = 4ull << 20;  // per input, to keep each run short

// Stops the run when a checked answer is wrong.
void Check(bool condition);

struct Random {
  uint32_t State;
  uint32_t Next() {
    State = State * 1103515245u + 12345u;
    return State >> 8;
  }
};

// Lays the input's volume out and registers it under `device` (after DevInit and the image
// reset), turns the header's failure injection on and answers the operations' generator. False
// when the input is shorter than its header.
bool Load(const uint8_t* data, size_t size, const char* device, uint64_t defaultBytes,
          Random* random);

// The device length the input asked for, in bytes.
uint64_t DeviceBytes(const uint8_t* data, uint64_t defaultBytes);

// Reads and seeks on one open file, checking every answer against size and position; `budget`
// bounds the bytes read.
void Exercise(uint32_t handle, Random& random, uint64_t& budget);

}  // namespace fuzzvolume
