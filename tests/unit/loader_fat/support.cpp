/*
 * Gives each test a clean file layer and turns device calls into checked helpers. Set-up saves the
 * global reader table, then narrows it to the FAT reader; tear-down puts it back. Tests register
 * an image, then open and read paths on it, while reported texts collect in one shared list.
 */
#include "support.h"

#include <algorithm>

#include "image_device.h"
#include "lib/report/report.h"
#include "test_heap.h"

namespace fattest {

namespace {

// The reader's messages are recorded instead of shown.
void RecordMessage(const char* text) { Messages().push_back(text); }
constexpr ReportSink kRecordingSink = {&RecordMessage, nullptr, nullptr, nullptr};

}  // namespace

// The function-local static is built on first use, so the sink and the tests share one list.
std::vector<std::string>& Messages() {
  static std::vector<std::string> messages;
  return messages;
}

void FatTest::SetUp() {
  DevInit();
  ResetImages();
  testheap::Reset();
  FatForgetVolumes();
  Messages().clear();
  ReportInstallSink(&kRecordingSink);
  ReportSetQuiet(false);
  // Only the FAT reader is asked, so that what a test counts is the FAT reader's doing.
  std::copy(std::begin(FileSystemReaders), std::end(FileSystemReaders), savedReaders_);
  // The table must be saved before this loop, or tear-down would restore the nulled Mount
  // pointers.
  for (FileSystemReader& reader : FileSystemReaders) {
    if (reader.Mount != &FatProbe) reader.Mount = nullptr;
  }
}

void FatTest::TearDown() {
  std::copy(std::begin(savedReaders_), std::end(savedReaders_), FileSystemReaders);
  DevInit();
  FatForgetVolumes();
  ResetImages();
  testheap::Reset();
}

void FatTest::UseEveryReader() {
  std::copy(std::begin(savedReaders_), std::end(savedReaders_), FileSystemReaders);
}

// ASSERT_TRUE returns from this helper only; the calling test runs on after a failed registration.
void FatTest::UseImage(const std::string& path, uint64_t base, uint64_t length) {
  ASSERT_TRUE(RegisterImage(kDevice, path, base, length)) << path;
}

DevStatus FatTest::Open(const std::string& path, uint32_t* handle, OpenMode mode) {
  return DevOpen(OnDevice(path).c_str(), mode, handle);
}

uint32_t FatTest::OpenOk(const std::string& path, OpenMode mode) {
  uint32_t handle = kNoHandle;
  DevStatus status = Open(path, &handle, mode);
  EXPECT_EQ(status, DevStatus::Success) << path;
  return handle;
}

// The result is sized up front, so after a failed read the unread tail stays zero. With 70001
// bytes and a chunk of 777, 90 full reads are followed by one of 71. A chunk of 0 would never
// advance.
std::vector<uint8_t> FatTest::ReadRest(uint32_t handle, uint32_t chunk) {
  FileInfo info{};
  EXPECT_EQ(DevGetInfo(handle, &info), DevStatus::Success);
  std::vector<uint8_t> bytes(size_t(info.End - info.Current));
  size_t done = 0;
  while (done < bytes.size()) {
    uint32_t want = uint32_t(std::min<uint64_t>(chunk, bytes.size() - done));
    uint32_t got = 0;
    DevStatus status = DevRead(handle, bytes.data() + done, want, &got);
    EXPECT_EQ(status, DevStatus::Success) << "at " << done;
    EXPECT_EQ(got, want) << "at " << done;
    if (status != DevStatus::Success || got != want) break;
    done += got;
  }
  return bytes;
}

std::vector<uint8_t> FatTest::ReadFile(const std::string& path, uint32_t chunk) {
  uint32_t handle = OpenOk(path);
  if (handle == kNoHandle) return {};
  std::vector<uint8_t> bytes = ReadRest(handle, chunk);
  EXPECT_EQ(DevClose(handle), DevStatus::Success);
  return bytes;
}

// Only a read's start is compared: one beginning before the offset and running past it is not
// counted.
size_t FatTest::ReadsFrom(uint64_t offset) {
  return size_t(std::count_if(Reads().begin(), Reads().end(),
                              [&](const DeviceRead& read) { return read.Offset >= offset; }));
}

}  // namespace fattest
