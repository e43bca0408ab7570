// A block device of the file layer over part of an image file, for the FAT reader's tests and
// fuzzer: it records every read (offset and length) and can be told to fail one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fattest {

struct DeviceRead {
  uint64_t Offset;  // from the start of the device
  uint32_t Bytes;
};

// Registers `name` with the file layer as a disk over bytes [base, base + length) of the file
// (length 0: up to the end of the file). False when the file cannot be opened.
bool RegisterImage(const std::string& name, const std::string& path, uint64_t base = 0,
                   uint64_t length = 0);

// The same over bytes held in memory (the fuzzer's images): `read` fills `bytes` bytes at
// `offset` and answers false for a read error.
using MemoryReader = bool (*)(uint64_t offset, void* buffer, uint32_t bytes);
bool RegisterMemoryImage(const std::string& name, uint64_t length, MemoryReader read);

// Forgets every image (files are closed). Run after DevInit.
void ResetImages();

// Every read since the last ClearReads, in order.
const std::vector<DeviceRead>& Reads();
void ClearReads();

// The n-th read from now on (0 = the next one) fails; -1 turns this off. A scribbling failure
// first overwrites the caller's buffer, as a transfer that breaks off half-way may.
void FailRead(long n, bool scribble = false);

}  // namespace fattest
