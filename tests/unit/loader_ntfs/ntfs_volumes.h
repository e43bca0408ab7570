// Test volumes of the NTFS reader: made by mkntfs and filled by ntfscp and ntfs_fill at test
// time, once per test program, with every file's expected bytes kept beside them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ntfstest {

struct VolumeKind {
  const char* Name;
  uint32_t SectorBytes;
  uint32_t ClusterBytes;
  bool Big;  // also a file that fills most of the volume, so that it lies in several runs
};

struct Volume {
  std::string Image;
  uint32_t SectorBytes = 0;
  uint64_t Bytes = 0;
  // Every file by its path on the volume ("\Pelora\system32\ntoskrnl.exe") and its bytes.
  std::map<std::string, std::vector<uint8_t>> Files;
};

// The three kinds the tests run on: 512-byte clusters, 4 KiB clusters, 4096-byte sectors.
extern const VolumeKind kVolumeKinds[3];

// The volume of the kind, made on first use.
const Volume& GetVolume(const VolumeKind& kind);

// Runs ntfs_fill on an image with the commands (one a line, fields separated by tabs) and
// answers what it printed.
std::string Fill(const std::string& image, const std::string& commands);

// The image offset of a file's record, and of the first block of a directory's index.
uint64_t RecordOffset(const std::string& image, const std::string& path);
uint64_t IndexOffset(const std::string& image, const std::string& path);

// The offset inside a file record (read from the image at `record`) of its first attribute
// record of `type`; throws when there is none. The test's own walk, independent of the reader.
uint32_t AttributeOffset(const std::string& image, uint64_t record, uint32_t type);

// A copy of the volume's image for a test to damage.
std::string CopyImage(const Volume& volume, const std::string& name);

}  // namespace ntfstest
