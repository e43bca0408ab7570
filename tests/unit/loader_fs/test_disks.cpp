/*
 * Serves the partition layer's sector reads and geometry queries from disk images, and holds
 * helpers that build such images. While a TestDisks object lives, the global DiskAccess points at
 * two functions here, which find the drive in that object's map through ActiveDisks. Images come
 * from BlankImage and the Put functions, or from files that shell commands leave in a temporary
 * directory.
 */
#include "test_disks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fstest {

namespace {

std::map<uint8_t, DiskImage>* ActiveDisks = nullptr;

// A declared TotalSectors wins over the real size. Otherwise the division drops a partial last
// sector: 1000 bytes at 512 per sector count as 1.
uint64_t TotalOf(const DiskImage& image) {
  if (image.TotalSectors) return image.TotalSectors;
  uint64_t bytes =
      image.File.empty() ? image.Bytes.size() : uint64_t(std::filesystem::file_size(image.File));
  return bytes / image.SectorBytes;
}

bool ReadSectors(uint8_t drive, uint64_t first, uint32_t count, void* buffer) {
  auto found = ActiveDisks->find(drive);
  if (found == ActiveDisks->end() || count == 0) return false;
  DiskImage& image = found->second;
  // Counted before the range and failure checks, so reads refused below still count; unknown
  // drives and zero-length requests do not.
  ++image.Reads;
  uint64_t total = TotalOf(image);
  // Subtracting avoids overflow in first + count. With 100 sectors, a read of 3 from 98 fails
  // because 3 > 2.
  if (first >= total || count > total - first) return false;
  for (uint64_t sector : image.FailingSectors) {
    if (sector >= first && sector < first + count) return false;
  }
  uint64_t offset = first * image.SectorBytes;
  size_t bytes = size_t(count) * image.SectorBytes;
  if (!image.File.empty()) {
    int fd = open(image.File.c_str(), O_RDONLY);
    if (fd < 0) return false;
    ssize_t got = pread(fd, buffer, bytes, off_t(offset));
    close(fd);
    // Unlike an in-memory image, a file shorter than its declared size makes the read fail.
    return got == ssize_t(bytes);
  }
  // An image shorter than its declared sector count reads as zeros past its end.
  std::memset(buffer, 0, bytes);
  if (offset < image.Bytes.size()) {
    std::memcpy(buffer, image.Bytes.data() + offset,
                std::min<uint64_t>(bytes, image.Bytes.size() - offset));
  }
  return true;
}

bool GetGeometry(uint8_t drive, DiskGeometry* geometry) {
  auto found = ActiveDisks->find(drive);
  if (found == ActiveDisks->end() || found->second.GeometryFails) return false;
  uint64_t total = TotalOf(found->second);
  *geometry = DiskGeometry{1, 1, uint32_t(total), found->second.SectorBytes, total};
  return true;
}

}  // namespace

// saved_ is taken before the body replaces DiskAccess. Keep one instance alive at a time: the
// destructor sets ActiveDisks to null and does not bring back an earlier map.
TestDisks::TestDisks() : saved_(DiskAccess) {
  ActiveDisks = &disks_;
  DiskAccess = DiskAccessOps{&ReadSectors, &GetGeometry};
}

TestDisks::~TestDisks() {
  DiskAccess = saved_;
  ActiveDisks = nullptr;
}

DiskImage& TestDisks::Add(uint8_t drive, DiskImage image) {
  return disks_[drive] = std::move(image);
}

DiskImage BlankImage(uint64_t sectors, uint32_t sectorBytes) {
  DiskImage image;
  image.SectorBytes = sectorBytes;
  image.Bytes.assign(sectors * sectorBytes, 0);
  return image;
}

namespace {

std::string TempRoot;

void RemoveTempRoot() {
  if (!TempRoot.empty()) std::filesystem::remove_all(TempRoot);
}

}  // namespace

std::string TempDirectory() {
  if (TempRoot.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "loader_fs.XXXXXX").string();
    if (!mkdtemp(pattern.data())) return "";
    TempRoot = pattern;
    // Registered once, after TempRoot is constructed, so the handler runs before that string is
    // destroyed.
    std::atexit(RemoveTempRoot);
  }
  static int counter = 0;
  std::string dir = TempRoot + "/" + std::to_string(++counter);
  std::filesystem::create_directories(dir);
  return dir;
}

bool RunCommand(const std::string& command) {
  std::string full = command + " 2>&1";
  FILE* pipe = popen(full.c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "cannot run: " << command;
    return false;
  }
  // Output is read to its end before pclose, so a talkative command cannot block on a full pipe.
  std::string output;
  std::array<char, 512> chunk;
  while (fgets(chunk.data(), int(chunk.size()), pipe)) output += chunk.data();
  int status = pclose(pipe);
  if (status != 0) {
    ADD_FAILURE() << "failed (" << status << "): " << command << "\n" << output;
    return false;
  }
  return true;
}

DiskImage LoadImage(const std::string& file, uint32_t sectorBytes) {
  DiskImage image;
  image.SectorBytes = sectorBytes;
  std::ifstream in(file, std::ios::binary);
  image.Bytes.resize(std::filesystem::file_size(file));
  in.read(reinterpret_cast<char*>(image.Bytes.data()), std::streamsize(image.Bytes.size()));
  if (!in) ADD_FAILURE() << "cannot read " << file;
  return image;
}

std::string FormatterPath() {
  const std::string path = PELORA_OUT_DIR "/pelora-bellek";
  return std::filesystem::exists(path) ? path : "";
}

// Shifts put the low byte first on hosts of either byte order and need no alignment: 0x1234
// becomes 34 12.
void Put16(uint8_t* at, uint16_t value) {
  at[0] = uint8_t(value);
  at[1] = uint8_t(value >> 8);
}

void Put32(uint8_t* at, uint32_t value) {
  Put16(at, uint16_t(value));
  Put16(at + 2, uint16_t(value >> 16));
}

void Put64(uint8_t* at, uint64_t value) {
  Put32(at, uint32_t(value));
  Put32(at + 4, uint32_t(value >> 32));
}

void PutMbrEntry(uint8_t* at, uint8_t status, uint8_t type, uint32_t start, uint32_t count) {
  // Also clears the CHS fields (bytes 1-3 and 5-7), so the partition is described by its LBA start
  // and count alone.
  std::memset(at, 0, 16);
  at[0] = status;
  at[4] = type;
  Put32(at + 8, start);
  Put32(at + 12, count);
}

void PutBootSignature(uint8_t* sector) {
  sector[510] = 0x55;
  sector[511] = 0xAA;
}

}  // namespace fstest
