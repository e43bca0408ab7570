// The NTFS reader on sound volumes: every file read back byte for byte on each kind of volume,
// path lookups, the file operations and their edge cases, and allocation failures.
#include "lib/fs/ntfs.h"

#include <gtest/gtest.h>

#include "../loader_fat/fat_fixture.h"
#include "../loader_fat/image_device.h"
#include "lib/fs/fs.h"
#include "lib/report/report.h"
#include "ntfs_volumes.h"
#include "support.h"
#include "test_heap.h"

namespace ntfstest {
namespace {

// Opens files through the device layer on prepared volume images and compares what comes back with
// the bytes recorded for each volume. One test repeats the full read for each kind of volume; the
// others use the first kind to pin down lookups, seeking, file information and behaviour when
// memory runs out. Handles are closed before the heap is examined, since the block counts are
// meant to show only what outlives an open file.
constexpr char kKernel[] = "\\Pelora\\system32\\ntoskrnl.exe";

class NtfsVolumes : public NtfsTest, public ::testing::WithParamInterface<VolumeKind> {};

TEST_P(NtfsVolumes, EveryFileReadsBackByteForByte) {
  const Volume& volume = GetVolume(GetParam());
  UseImage(volume.Image);
  for (const auto& [path, bytes] : volume.Files) {
    EXPECT_EQ(ReadFile(path), bytes) << path;
  }
  // Reads that start and end inside sectors, through every kind of run.
  for (const char* path :
       {kKernel, "\\sparse.bin", "\\small.txt", "\\fragmented.bin", "\\big.bin"}) {
    // Not every kind of volume has to hold all of these files, so an absent one is skipped.
    auto it = volume.Files.find(path);
    // 1000 is no multiple of the sector size: with 512-byte sectors the second read starts at byte
    // 1000, which is 488 bytes into the second sector.
    if (it != volume.Files.end()) EXPECT_EQ(ReadFile(path, 1000), it->second) << path;
  }
  uint32_t handle = kNoHandle;
  ASSERT_EQ(Open(kKernel, &handle), DevStatus::Success);
  uint64_t size = 0;
  EXPECT_EQ(DevVolumeSize(DevGetDevice(handle), &size), DevStatus::Success);
  // Offset 40 of the boot sector holds the volume's sector count; its low four bytes are enough
  // for these images. The count may cover less than the whole image, hence the looser comparison
  // with Bytes that follows.
  EXPECT_EQ(size, uint64_t(fattest::ReadLe(volume.Image, 40, 4)) * volume.SectorBytes);
  EXPECT_LE(size, volume.Bytes);
  EXPECT_EQ(std::u16string(DevServiceName(handle)), u"ntfs");
  EXPECT_EQ(DevClose(handle), DevStatus::Success);
  EXPECT_TRUE(Messages().empty());
  // Every record the opens took was given back; the volume keeps its table's data attribute.
  for (const char* tag : {"NtfF", "NtfL", "NtfI", "NtfB"}) {
    EXPECT_EQ(testheap::LiveBlocks(tag), 0u) << tag;
  }
  EXPECT_EQ(testheap::LiveBlocks("NtfC"), 1u);
  EXPECT_EQ(testheap::BadFrees(), 0u);
}

// The kind's Name becomes part of the test name, so it must be unique and made of characters that
// googletest accepts there.
INSTANTIATE_TEST_SUITE_P(Kinds, NtfsVolumes, ::testing::ValuesIn(kVolumeKinds),
                         [](const auto& info) { return std::string(info.param.Name); });

struct LookupCase {
  const char* Path;
  DevStatus Status;
};

TEST_F(NtfsTest, PathLookups) {
  UseImage(GetVolume(kVolumeKinds[0]).Image);
  // Letter case and the direction of the slashes make no difference, but an empty component
  // between two separators matches nothing. The last two rows catch a comparison that stops at the
  // shorter name, in either direction.
  const LookupCase cases[] = {
      {"\\Pelora\\system32\\ntoskrnl.exe", DevStatus::Success},
      {"\\PELORA\\SYSTEM32\\NTOSKRNL.EXE", DevStatus::Success},
      {"/pelora/System32/ntoskrnl.exe", DevStatus::Success},
      {"\\Pelora\\system32\\config\\system", DevStatus::Success},
      {"\\many\\entry_000.txt", DevStatus::Success},
      {"\\many\\ENTRY_599.TXT", DevStatus::Success},  // in a later index block
      {"\\many\\entry_600.txt", DevStatus::NotFound},
      {"\\empty.txt", DevStatus::NotFound},         // no data: not matched
      {"\\Pelora\\system32", DevStatus::NotFound},  // a directory has no data
      {"\\", DevStatus::NotFound},
      {"\\missing.txt", DevStatus::NotFound},
      {"\\small.txt\\below", DevStatus::NotFound},  // a file is no directory
      {"\\Pelora\\\\system32\\ntoskrnl.exe", DevStatus::NotFound},
      {"\\small.tx", DevStatus::NotFound},
      {"\\small.txtx", DevStatus::NotFound},
  };
  for (const LookupCase& c : cases) {
    uint32_t handle = kNoHandle;
    EXPECT_EQ(Open(c.Path, &handle), c.Status) << c.Path;
    // A handle must come back exactly when the open succeeds; a failed open leaves kNoHandle.
    EXPECT_EQ(handle == kNoHandle, c.Status != DevStatus::Success) << c.Path;
    if (handle != kNoHandle) EXPECT_EQ(DevClose(handle), DevStatus::Success);
  }
  for (OpenMode mode : {OpenMode::WriteOnly, OpenMode::ReadWrite, OpenMode::Directory}) {
    uint32_t handle = kNoHandle;
    EXPECT_EQ(Open("\\small.txt", &handle, mode), DevStatus::ModeNotAllowed);
  }
  EXPECT_TRUE(Messages().empty());
}

TEST_F(NtfsTest, InformationSeekAndRead) {
  const Volume& volume = GetVolume(kVolumeKinds[0]);
  UseImage(volume.Image);
  uint32_t handle = kNoHandle;
  ASSERT_EQ(Open("\\A file name longer than thirty-one characters.txt", &handle),
            DevStatus::Success);
  FileInfo info{};
  ASSERT_EQ(DevGetInfo(handle, &info), DevStatus::Success);
  EXPECT_EQ(info.End, 99u);
  // The name is cut to its first 31 characters, ending at "thirty-", and is still null-terminated,
  // as the string comparison below needs.
  EXPECT_EQ(info.NameLength, 31u);
  EXPECT_STREQ(info.Name, "A file name longer than thirty-");
  EXPECT_EQ(DevClose(handle), DevStatus::Success);

  ASSERT_EQ(Open("\\flagged.txt", &handle), DevStatus::Success);
  ASSERT_EQ(DevGetInfo(handle, &info), DevStatus::Success);
  EXPECT_EQ(info.Attributes, kFileReadOnly | kFileHidden | kFileSystem | kFileArchive);
  EXPECT_EQ(DevClose(handle), DevStatus::Success);

  const std::vector<uint8_t>& kernel = volume.Files.at(kKernel);
  const int64_t size = int64_t(kernel.size());
  ASSERT_EQ(Open(kKernel, &handle), DevStatus::Success);
  uint8_t buffer[4096];
  uint32_t got = 0;
  // A seek may reach size - 1 at most; the end itself is refused. The refused seeks leave the
  // position at 0, so the relative -1 below fails as well.
  EXPECT_EQ(DevSeek(handle, size, SeekMode::Absolute), DevStatus::InvalidArgument);
  EXPECT_EQ(DevSeek(handle, -1, SeekMode::Absolute), DevStatus::InvalidArgument);
  EXPECT_EQ(DevSeek(handle, -1, SeekMode::Relative), DevStatus::InvalidArgument);
  EXPECT_EQ(DevSeek(handle, 0, SeekMode(2)), DevStatus::InvalidArgument);
  EXPECT_EQ(DevSeek(handle, 70000, SeekMode::Absolute), DevStatus::Success);
  // 70000 - 3 gives 69997, so the five bytes read are 69997 to 70001 and the position ends at
  // 70002.
  EXPECT_EQ(DevSeek(handle, -3, SeekMode::Relative), DevStatus::Success);
  ASSERT_EQ(DevRead(handle, buffer, 5, &got), DevStatus::Success);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 5),
            std::vector<uint8_t>(kernel.begin() + 69997, kernel.begin() + 70002));
  ASSERT_EQ(DevGetInfo(handle, &info), DevStatus::Success);
  EXPECT_EQ(info.Current, 70002u);
  // Added to the position 70002, this offset would overflow a signed 64-bit value; it has to be
  // refused, not wrapped to a negative position.
  EXPECT_EQ(DevSeek(handle, INT64_MAX, SeekMode::Relative), DevStatus::InvalidArgument);
  // The last byte, then the end.
  EXPECT_EQ(DevSeek(handle, size - 1, SeekMode::Absolute), DevStatus::Success);
  // A read that runs past the end succeeds with the bytes there are, here one. Only the next read,
  // which starts at the end, fails and delivers none.
  ASSERT_EQ(DevRead(handle, buffer, sizeof buffer, &got), DevStatus::Success);
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(buffer[0], kernel.back());
  EXPECT_EQ(DevRead(handle, buffer, sizeof buffer, &got), DevStatus::IoError);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(DevClose(handle), DevStatus::Success);
}

// Every allocation of a mount and an open fails in turn: each answer is a clean failure or
// the whole file, and nothing is leaked or freed twice.
TEST_F(NtfsTest, AllocationFailures) {
  const Volume& volume = GetVolume(kVolumeKinds[0]);
  UseImage(volume.Image);
  const char* paths[] = {kKernel, "\\linked copy with a rather long name 07.bin",
                         "\\many\\entry_599.txt", "\\fragmented.bin"};
  for (const char* path : paths) {
    bool opened = false;
    // Each round fails the allocation numbered n, counted from 0, until an open gets by without
    // reaching it. The bound of 200 stops the loop if that never happens, and the check after the
    // loop then fails.
    for (long n = 0; n < 200 && !opened; ++n) {
      DevInit();
      // Forgetting the volume makes the open mount it again, so the mount's allocations are among
      // those that fail.
      NtfsForgetVolumes();
      fattest::ResetImages();
      testheap::Reset();
      UseImage(volume.Image);
      // Armed last, just before the open, so that the setup above comes before it.
      testheap::FailOnce(n);
      uint32_t handle = kNoHandle;
      DevStatus status = Open(path, &handle);
      if (status == DevStatus::Success) {
        // An open can succeed although one of its allocations failed, so success alone does not
        // end the loop. If it makes 12 attempts, rounds 0 to 11 each hit one; in round 12 the
        // count 12 <= 12 shows that none failed. The count is taken before the read, so it leaves
        // out anything the read might allocate.
        opened = testheap::Attempts() <= n;
        std::vector<uint8_t> bytes(volume.Files.at(path).size());
        uint32_t got = 0;
        EXPECT_EQ(DevRead(handle, bytes.data(), uint32_t(bytes.size()), &got), DevStatus::Success);
        EXPECT_EQ(bytes, volume.Files.at(path)) << path << " failing " << n;
        EXPECT_EQ(DevClose(handle), DevStatus::Success);
      } else {
        EXPECT_TRUE(status == DevStatus::NotFound || status == DevStatus::OutOfMemory)
            << path << " failing " << n << ": " << uint32_t(status);
      }
      EXPECT_EQ(testheap::LiveBlocks("NtfF"), 0u);
      // The counts are not negative, so a sum of 0 means that each tag has no live block.
      EXPECT_EQ(testheap::LiveBlocks("NtfL") + testheap::LiveBlocks("NtfI") +
                    testheap::LiveBlocks("NtfB"),
                0u);
      EXPECT_LE(testheap::LiveBlocks("NtfC"), 1u);  // the table's data attribute, if mounted
      EXPECT_EQ(testheap::BadFrees(), 0u);
    }
    EXPECT_TRUE(opened) << path;
  }
  // A failed allocation of the probe shows one of its messages (the table's data attribute
  // cannot be copied without memory either).
  for (const std::string& message : Messages()) {
    EXPECT_TRUE(message == "Failed to allocate memory." ||
                message == "Can't find data attribute for Master File Table.")
        << message;
  }
}

}  // namespace
}  // namespace ntfstest
