// The ISO 9660 reader's test fixture: the file layer with only the ISO reader asked, images
// made by xorriso from a folder, and the test's own small view of the image's directory records
// (independent of the reader) for patching.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lib/fs/fs.h"
#include "support.h"

namespace isotest {

// Makes `iso` from the folder with xorriso's mkisofs emulation and the extra options.
void MakeIso(const std::string& folder, const std::string& iso, const std::string& options);

// Where a directory record lies in an image, as the test reads it: the file offset of the
// record and its extent and length.
struct Record {
  uint64_t Offset;
  uint32_t Extent;
  uint32_t Length;
};
// The record of a path ("PELORA/SYSTEM32/HAL.DLL;1", recorded names with their suffix) from
// the root directory on; throws when an element is missing.
Record FindRecord(const std::string& iso, const std::string& path);

// The FAT reader's fixture with the ISO reader asked instead: a fresh file layer, one image
// registered as fattest::kDevice, and its open and read helpers.
class IsoTest : public fattest::FatTest {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace isotest
