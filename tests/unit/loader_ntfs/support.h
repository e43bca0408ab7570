// The NTFS reader's test fixture: a fresh file layer with only the NTFS reader asked, one image
// registered as a partition device, and the messages the reader shows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lib/fs/fs.h"

namespace ntfstest {

inline const std::string kDevice = "multi(0)disk(0)rdisk(0)partition(1)";

class NtfsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Registers the image as kDevice.
  void UseImage(const std::string& path);
  // Opens a path on kDevice ("\small.txt").
  DevStatus Open(const std::string& path, uint32_t* handle, OpenMode mode = OpenMode::ReadOnly);
  // Opens, reads whole in reads of `chunk` bytes and closes; a failure is recorded.
  std::vector<uint8_t> ReadFile(const std::string& path, uint32_t chunk = 0xFFFFFFFFu);

 public:
  // Every text the reader has reported since the set-up.
  static std::vector<std::string>& Messages();

 private:
  FileSystemReader savedReaders_[kFileSystemReaderCount];
};

}  // namespace ntfstest
