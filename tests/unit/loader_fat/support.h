// The FAT reader's test fixture: a fresh file layer with only the FAT reader asked, one image
// registered as a partition device, and the messages the reader shows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lib/fs/fat.h"
#include "lib/fs/fs.h"

namespace fattest {

// The device name the tests register their images under, and a path on it (a separator is put
// in between unless the path begins with one).
inline const std::string kDevice = "multi(0)disk(0)rdisk(0)partition(1)";
inline std::string OnDevice(const std::string& path) {
  bool separated = !path.empty() && (path[0] == '\\' || path[0] == '/');
  return kDevice + (separated ? "" : "\\") + path;
}

// Every text the reader has reported through the message sink since the fixture's set-up.
std::vector<std::string>& Messages();

class FatTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Puts every reader of the loader back in its place (the fixture asks only the FAT reader).
  void UseEveryReader();
  // Registers the image (or part of it) as kDevice.
  void UseImage(const std::string& path, uint64_t base = 0, uint64_t length = 0);
  // Opens a path on kDevice.
  DevStatus Open(const std::string& path, uint32_t* handle, OpenMode mode = OpenMode::ReadOnly);
  // Opens a path on kDevice that must exist; kNoHandle (with a test failure) otherwise.
  uint32_t OpenOk(const std::string& path, OpenMode mode = OpenMode::ReadOnly);
  // Reads from the position to the end in reads of `chunk` bytes; a failure is recorded.
  std::vector<uint8_t> ReadRest(uint32_t handle, uint32_t chunk = 0xFFFFFFFFu);
  // Opens, reads whole and closes.
  std::vector<uint8_t> ReadFile(const std::string& path, uint32_t chunk = 0xFFFFFFFFu);

  // The device reads since the last ClearReads that reach `offset` or beyond.
  static size_t ReadsFrom(uint64_t offset);

 private:
  FileSystemReader savedReaders_[kFileSystemReaderCount];
};

}  // namespace fattest
