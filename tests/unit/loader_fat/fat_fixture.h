// Test images for the FAT reader: made by mkfs.fat and filled by mtools at test time, read and
// patched here with the test's own small view of the boot sector (independent of the reader).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fattest {

// A folder for this test program's images, removed when the program ends.
const std::string& WorkDir();

// Runs a shell command; throws std::runtime_error with its output when it fails.
void Shell(const std::string& command);
// The text in single quotes for the shell.
std::string Quote(const std::string& text);
// Runs an mtools command on the image ("mcopy", image, "-s a ::b").
void Mtools(const std::string& tool, const std::string& image, const std::string& arguments);

// Reproducible bytes that differ from one seed to another.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadBytes(const std::string& path);
void PatchBytes(const std::string& path, uint64_t offset, const void* bytes, size_t count);
void PatchLe(const std::string& path, uint64_t offset, uint32_t value, int width);
uint32_t ReadLe(const std::string& path, uint64_t offset, int width);

// The layout of a FAT12/16/32 image, from its boot sector.
struct Geometry {
  uint32_t SectorBytes, ClusterSectors, Reserved, FatCount, RootEntries, SectorsPerFat;
  uint32_t TotalSectors, RootSectors, FirstDataSector, Clusters, FatBits;
  uint32_t RootCluster;  // FAT32
  uint64_t Base;         // where the volume starts in the file
  uint64_t ClusterOffset(uint32_t cluster) const;
  uint64_t FatOffset(uint32_t copy) const;
};
Geometry ReadGeometry(const std::string& path, uint64_t base = 0);

// The FAT entry of a cluster in one copy, or written into every copy.
uint32_t GetFatEntry(const std::string& path, const Geometry& g, uint32_t cluster,
                     uint32_t copy = 0);
void SetFatEntry(const std::string& path, const Geometry& g, uint32_t cluster, uint32_t value);

// The file offset of the root directory's 32-byte entry whose 11-byte short name is `name83`
// ("LOOP    BIN"); throws when there is none.
uint64_t FindShortEntry(const std::string& path, const Geometry& g, const std::string& name83);

}  // namespace fattest
