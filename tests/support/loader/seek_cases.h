// A table of seeks on one open handle and the position each leaves, for the tests of the
// readers and devices: every row is one DevSeek, its expected status and the position after.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>

#include "lib/fs/fs.h"

namespace loadertest {

struct SeekCase {
  int64_t position;
  SeekMode mode;
  DevStatus status;
  uint64_t after;  // FileInfo::Current afterwards
};

inline void ExpectSeeks(uint32_t handle, std::initializer_list<SeekCase> seeks) {
  for (const SeekCase& seek : seeks) {
    EXPECT_EQ(DevSeek(handle, seek.position, seek.mode), seek.status)
        << seek.position << " mode " << uint32_t(seek.mode);
    FileInfo info{};
    ASSERT_EQ(DevGetInfo(handle, &info), DevStatus::Success);
    EXPECT_EQ(info.Current, seek.after) << seek.position << " mode " << uint32_t(seek.mode);
  }
}

}  // namespace loadertest
