/*
 * Builds FAT images by running shell tools in a temporary folder, then reads and patches their raw
 * bytes. ReadGeometry decodes the boot sector, and the FAT and directory helpers turn the
 * resulting Geometry into file offsets. The helpers open the image by path on each call, so a
 * patch is seen by the next read. A Geometry is a snapshot, though: read it again after patching a
 * boot sector field it was built from.
 */
#include "fat_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fattest {

namespace {

struct Folder {
  std::string path;
  Folder() {
    // mkdtemp replaces the X's in place, so the template must be a writable array and not a string
    // literal.
    char name[] = "/tmp/loader_fat.XXXXXX";
    if (!mkdtemp(name)) throw std::runtime_error("mkdtemp failed");
    path = name;
  }
  ~Folder() {
    // With an error_code a failed removal is not thrown; an exception leaving a destructor would
    // end the program.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

// The folder is made on the first call and removed during static destruction, so its files must
// not be needed after that.
const std::string& WorkDir() {
  static Folder folder;
  return folder.path;
}

void Shell(const std::string& command) {
  std::string output;
  // The redirection puts the tool's error text into the pipe too, and so into the exception. It
  // binds to the last command of the string only.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run: " + command);
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  // The pipe is drained before this wait; a child blocked on a full pipe would never exit. Any
  // non-zero wait status counts as failure, whether from an exit code or a signal.
  int status = pclose(pipe);
  if (status != 0) throw std::runtime_error("failed: " + command + "\n" + output);
}

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  // A single quote cannot be escaped inside single quotes, so the text is closed, an escaped quote
  // added and the text reopened: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

void Mtools(const std::string& tool, const std::string& image, const std::string& arguments) {
  // Only the image path is quoted here; callers quote the file names within the arguments
  // themselves.
  Shell("MTOOLS_SKIP_CHECK=1 " + tool + " -i " + Quote(image) + " " + arguments);
}

// A xorshift generator, one byte per step. The odd multiplier gives each seed its own starting
// state, and a shorter pattern is a prefix of a longer one with the same seed.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed * 2654435761u + 12345;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = uint8_t(x);
  }
  return bytes;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void PatchBytes(const std::string& path, uint64_t offset, const void* bytes, size_t count) {
  // Opening for both input and output keeps the existing contents and fails if the file is
  // missing. The stream then stays failed, so the one check after the write covers open, seek and
  // write.
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(std::streamoff(offset));
  file.write(static_cast<const char*>(bytes), std::streamsize(count));
  if (!file) throw std::runtime_error("cannot patch " + path);
}

// Width is at most 4, the size of the buffer; higher bits of the value are dropped. 0x1234 with
// width 2 is stored as 34 12.
void PatchLe(const std::string& path, uint64_t offset, uint32_t value, int width) {
  uint8_t bytes[4];
  for (int i = 0; i < width; ++i) bytes[i] = uint8_t(value >> (8 * i));
  PatchBytes(path, offset, bytes, size_t(width));
}

uint32_t ReadLe(const std::string& path, uint64_t offset, int width) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(std::streamoff(offset));
  // Width is at most 4 here as well. A read that runs past the end of the file sets the fail state
  // and throws.
  uint8_t bytes[4] = {};
  in.read(reinterpret_cast<char*>(bytes), width);
  if (!in) throw std::runtime_error("cannot read " + path);
  uint32_t value = 0;
  for (int i = width; i-- > 0;) value = (value << 8) | bytes[i];
  return value;
}

uint64_t Geometry::ClusterOffset(uint32_t cluster) const {
  // Data clusters are numbered from 2. With 512-byte sectors, one sector per cluster,
  // FirstDataSector 100 and Base 0, cluster 5 is sector 103, offset 52736.
  return Base + (uint64_t(cluster - 2) * ClusterSectors + FirstDataSector) * SectorBytes;
}

uint64_t Geometry::FatOffset(uint32_t copy) const {
  return Base + (uint64_t(Reserved) + uint64_t(copy) * SectorsPerFat) * SectorBytes;
}

Geometry ReadGeometry(const std::string& path, uint64_t base) {
  Geometry g{};
  g.Base = base;
  g.SectorBytes = ReadLe(path, base + 11, 2);
  g.ClusterSectors = ReadLe(path, base + 13, 1);
  g.Reserved = ReadLe(path, base + 14, 2);
  g.FatCount = ReadLe(path, base + 16, 1);
  g.RootEntries = ReadLe(path, base + 17, 2);
  g.TotalSectors = ReadLe(path, base + 19, 2);
  // The 16-bit count is zero when the total is held in the 32-bit field; the FAT size below works
  // the same way.
  if (g.TotalSectors == 0) g.TotalSectors = ReadLe(path, base + 32, 4);
  g.SectorsPerFat = ReadLe(path, base + 22, 2);
  if (g.SectorsPerFat == 0) g.SectorsPerFat = ReadLe(path, base + 36, 4);
  // Rounds up to whole sectors: 512 entries of 32 bytes take 32 sectors of 512, and 0 entries take
  // none.
  g.RootSectors = (g.RootEntries * 32 + g.SectorBytes - 1) / g.SectorBytes;
  g.FirstDataSector = g.Reserved + g.FatCount * g.SectorsPerFat + g.RootSectors;
  g.Clusters = (g.TotalSectors - g.FirstDataSector) / g.ClusterSectors;
  // The type follows from the cluster count alone: 4084 clusters are FAT12, 4085 FAT16 and 65525
  // FAT32.
  g.FatBits = g.Clusters < 4085 ? 12 : g.Clusters < 65525 ? 16 : 32;
  g.RootCluster = g.FatBits == 32 ? ReadLe(path, base + 44, 4) : 0;
  return g;
}

uint32_t GetFatEntry(const std::string& path, const Geometry& g, uint32_t cluster, uint32_t copy) {
  uint64_t fat = g.FatOffset(copy);
  switch (g.FatBits) {
    case 12: {
      // Two 12-bit entries share three bytes. Cluster 2 is the low 12 bits of the word at byte 3,
      // cluster 3 the high 12 bits of the word at byte 4.
      uint32_t value = ReadLe(path, fat + cluster + cluster / 2, 2);
      return cluster & 1 ? value >> 4 : value & 0xFFF;
    }
    case 16:
      return ReadLe(path, fat + cluster * 2, 2);
    default:
      // The top four bits of a FAT32 entry are reserved and not part of the cluster number.
      return ReadLe(path, fat + uint64_t(cluster) * 4, 4) & 0x0FFFFFFF;
  }
}

void SetFatEntry(const std::string& path, const Geometry& g, uint32_t cluster, uint32_t value) {
  for (uint32_t copy = 0; copy < g.FatCount; ++copy) {
    uint64_t fat = g.FatOffset(copy);
    switch (g.FatBits) {
      case 12: {
        uint64_t at = fat + cluster + cluster / 2;
        uint32_t old = ReadLe(path, at, 2);
        // Keeps the neighbour's four bits: with old 0xABCD and value 0x123, an even cluster gives
        // 0xA123 and an odd one 0x123D.
        uint32_t now = cluster & 1 ? (old & 0x000F) | (value << 4) : (old & 0xF000) | value;
        PatchLe(path, at, now, 2);
        break;
      }
      case 16:
        PatchLe(path, fat + cluster * 2, value, 2);
        break;
      default:
        PatchLe(path, fat + uint64_t(cluster) * 4, value, 4);
    }
  }
}

uint64_t FindShortEntry(const std::string& path, const Geometry& g, const std::string& name83) {
  // The root directory's pieces: the fixed area, or the clusters of the FAT32 root's chain.
  std::vector<std::pair<uint64_t, uint64_t>> areas;
  if (g.FatBits == 32) {
    uint32_t bytes = g.SectorBytes * g.ClusterSectors;
    // Stops at an end mark, 0x0FFFFFF8 or above, and at values below 2, which name no data
    // cluster.
    for (uint32_t c = g.RootCluster; c >= 2 && c < 0x0FFFFFF8; c = GetFatEntry(path, g, c)) {
      areas.emplace_back(g.ClusterOffset(c), bytes);
    }
  } else {
    // On FAT12 and FAT16 the root area lies directly before the first data sector.
    areas.emplace_back(g.Base + uint64_t(g.FirstDataSector - g.RootSectors) * g.SectorBytes,
                       uint64_t(g.RootSectors) * g.SectorBytes);
  }
  std::ifstream in(path, std::ios::binary);
  for (auto [offset, bytes] : areas) {
    std::vector<char> area(bytes);
    in.seekg(std::streamoff(offset));
    in.read(area.data(), std::streamsize(bytes));
    for (size_t at = 0; at + 32 <= bytes; at += 32) {
      // Attribute 0x0F marks a long-name record, whose bytes are not a short name. name83 must be
      // the padded 11 bytes without a dot.
      if (std::equal(name83.begin(), name83.end(), area.begin() + long(at)) &&
          area[at + 11] != 0x0F) {
        return offset + at;
      }
    }
  }
  throw std::runtime_error("no entry " + name83 + " in the root of " + path);
}

}  // namespace fattest
