// Disk images behind the partition layer's disk operations, and the tools that build them.
#pragma once

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "lib/fs/partition.h"

namespace fstest {

// One drive: its bytes in memory or in a file (large sparse images made by the formatter).
struct DiskImage {
  std::vector<uint8_t> Bytes;
  std::string File;  // read with pread when set; Bytes is then unused
  uint32_t SectorBytes = 512;
  uint64_t TotalSectors = 0;  // 0: the image's size / SectorBytes
  bool GeometryFails = false;
  std::set<uint64_t> FailingSectors;  // reads touching these fail
  uint64_t Reads = 0;                 // ReadSectors calls served

  uint8_t* At(uint64_t offset) { return Bytes.data() + offset; }
  uint8_t* Sector(uint64_t sector) { return At(sector * SectorBytes); }
};

// Installs itself as the partition layer's disk operations and restores the previous ones.
class TestDisks {
 public:
  TestDisks();
  ~TestDisks();
  TestDisks(const TestDisks&) = delete;
  TestDisks& operator=(const TestDisks&) = delete;

  DiskImage& Add(uint8_t drive, DiskImage image);
  DiskImage& operator[](uint8_t drive) { return disks_.at(drive); }

 private:
  std::map<uint8_t, DiskImage> disks_;
  DiskAccessOps saved_;
};

// A zeroed in-memory image.
DiskImage BlankImage(uint64_t sectors, uint32_t sectorBytes = 512);

// A fresh directory under the system's temporary folder, removed with the process.
std::string TempDirectory();
// Runs a shell command; false (with its output added to the test's failure) when it fails.
bool RunCommand(const std::string& command);
// The image file read into memory.
DiskImage LoadImage(const std::string& file, uint32_t sectorBytes = 512);

// The project's own formatter in the program folder (build/out), or "" before it is built.
std::string FormatterPath();

// Little-endian stores for hand-built tables.
void Put16(uint8_t* at, uint16_t value);
void Put32(uint8_t* at, uint32_t value);
void Put64(uint8_t* at, uint64_t value);
// An MBR entry (16 bytes at `at`) and the 55 AA of a boot record.
void PutMbrEntry(uint8_t* at, uint8_t status, uint8_t type, uint32_t start, uint32_t count);
void PutBootSignature(uint8_t* sector);

}  // namespace fstest
