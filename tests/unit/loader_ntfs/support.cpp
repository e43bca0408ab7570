/*
 * Prepares the loader's file layer so that just the NTFS reader mounts images, and reads files
 * through it. SetUp saves the global reader table, clears the other readers' Mount and installs a
 * sink that gathers message texts; TearDown puts the table back. A test calls UseImage before Open
 * or ReadFile.
 */
#include "support.h"

#include <algorithm>

#include "../loader_fat/image_device.h"
#include "lib/fs/ntfs.h"
#include "lib/report/report.h"
#include "test_heap.h"

namespace ntfstest {

namespace {

void RecordMessage(const char* text) { NtfsTest::Messages().push_back(text); }
constexpr ReportSink kRecordingSink = {&RecordMessage, nullptr, nullptr, nullptr};

}  // namespace

// Static, since the sink is a plain function without a fixture to point at; SetUp empties it for
// each test.
std::vector<std::string>& NtfsTest::Messages() {
  static std::vector<std::string> messages;
  return messages;
}

void NtfsTest::SetUp() {
  DevInit();
  fattest::ResetImages();
  testheap::Reset();
  NtfsForgetVolumes();
  Messages().clear();
  ReportInstallSink(&kRecordingSink);
  ReportSetQuiet(false);
  std::copy(std::begin(FileSystemReaders), std::end(FileSystemReaders), savedReaders_);
  for (FileSystemReader& reader : FileSystemReaders) {
    if (reader.Mount != &NtfsProbe) reader.Mount = nullptr;
  }
}

void NtfsTest::TearDown() {
  std::copy(std::begin(savedReaders_), std::end(savedReaders_), FileSystemReaders);
  DevInit();
  NtfsForgetVolumes();
  fattest::ResetImages();
  testheap::Reset();
  ReportInstallSink(nullptr);
}

void NtfsTest::UseImage(const std::string& path) {
  ASSERT_TRUE(fattest::RegisterImage(kDevice, path)) << path;
}

DevStatus NtfsTest::Open(const std::string& path, uint32_t* handle, OpenMode mode) {
  return DevOpen((kDevice + path).c_str(), mode, handle);
}

std::vector<uint8_t> NtfsTest::ReadFile(const std::string& path, uint32_t chunk) {
  uint32_t handle = kNoHandle;
  EXPECT_EQ(Open(path, &handle), DevStatus::Success) << path;
  // EXPECT_EQ doesn't stop the function, so a failed open has to leave here.
  if (handle == kNoHandle) return {};
  FileInfo info{};
  EXPECT_EQ(DevGetInfo(handle, &info), DevStatus::Success);
  std::vector<uint8_t> bytes(size_t(info.End));
  size_t done = 0;
  while (done < bytes.size()) {
    // Ten bytes in chunks of 4 are read as 4, 4 and 2. A chunk of 0 would never advance.
    uint32_t want = uint32_t(std::min<uint64_t>(chunk, bytes.size() - done));
    uint32_t got = 0;
    DevStatus status = DevRead(handle, bytes.data() + done, want, &got);
    EXPECT_EQ(status, DevStatus::Success) << path << " at " << done;
    EXPECT_EQ(got, want) << path << " at " << done;
    if (status != DevStatus::Success || got != want) break;
    done += got;
  }
  EXPECT_EQ(DevClose(handle), DevStatus::Success);
  return bytes;
}

}  // namespace ntfstest
