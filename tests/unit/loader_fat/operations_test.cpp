// The operations on one small FAT32 volume: open modes, reads and seeks at the end of a file,
// get information, the kept directories and FAT cache, and failures that become status codes.
#include <climits>

#include "fat_fixture.h"
#include "image_device.h"
#include "support.h"
#include "test_heap.h"

namespace fattest {
namespace {

// 38 bytes long, less than one 512-byte cluster.
const std::string kIni = "[Loader]\r\nDefault=Pelora\r\nTimeout=10\r\n";
// 49 characters, so the name is cut in FileInfo while the full name still opens the file.
const std::string kLongName = "a name much longer than thirty-one characters.txt";

// Built on the first call and shared by the tests of this file, which only read it. A failing tool
// throws out of the initialiser, so the next call would try again.
const std::string& OpsImage() {
  static const std::string image = [] {
    std::string path = WorkDir() + "/ops.img";
    // The size is in blocks of 1024 bytes: 40000 blocks are 80000 sectors. With one sector per
    // cluster that leaves more than the 65525 clusters FAT32 needs.
    Shell("mkfs.fat -C -F 32 -s 1 -S 512 " + Quote(path) + " 40000");
    std::string folder = WorkDir() + "/ops/";
    Shell("mkdir -p " + Quote(folder));
    WriteBytes(folder + "sarnvel.ini", std::vector<uint8_t>(kIni.begin(), kIni.end()));
    WriteBytes(folder + "BOOTX64.EFI", Pattern(9000, 60));
    WriteBytes(folder + kLongName, Pattern(10, 61));
    WriteBytes(folder + "empty", {});
    WriteBytes(folder + "flags.sys", Pattern(10, 62));
    // The parent comes first, since a folder can only be made inside one that exists.
    Mtools("mmd", path, "::EFI ::EFI/BOOT");
    Mtools("mcopy", path, Quote(folder + "BOOTX64.EFI") + " ::EFI/BOOT/");
    Mtools("mcopy", path,
           Quote(folder + "sarnvel.ini") + " " + Quote(folder + kLongName) + " " +
               Quote(folder + "empty") + " " + Quote(folder + "flags.sys") + " ::");
    // Adds three bits to the archive bit the copied file already has;
    // InformationOfFilesAndDirectories expects all four.
    Mtools("mattrib", path, "+r +h +s ::flags.sys");
    return path;
  }();
  return image;
}

class OperationsTest : public FatTest {
 protected:
  void SetUp() override {
    FatTest::SetUp();
    UseImage(OpsImage());
  }
  FileInfo Info(uint32_t handle) {
    FileInfo info{};
    // A helper that returns a value cannot use ASSERT, so after a failure the caller gets the
    // zeroed record.
    EXPECT_EQ(DevGetInfo(handle, &info), DevStatus::Success);
    return info;
  }
};

TEST_F(OperationsTest, OpenModesAndKindsOfEntry) {
  // An existing file opened for writing gives ModeNotAllowed, whereas a mismatch between file and
  // directory has its own status. Dot and dot-dot components are followed. An empty component,
  // from a doubled or trailing separator or an empty path, is NotFound, and so is a path that goes
  // on below a file.
  struct {
    const char* Path;
    OpenMode Mode;
    DevStatus Status;
  } cases[] = {
      {"sarnvel.ini", OpenMode::ReadOnly, DevStatus::Success},
      {"sarnvel.ini", OpenMode::WriteOnly, DevStatus::ModeNotAllowed},
      {"sarnvel.ini", OpenMode::ReadWrite, DevStatus::ModeNotAllowed},
      {"sarnvel.ini", OpenMode(3), DevStatus::ModeNotAllowed},
      {"sarnvel.ini", OpenMode::Directory, DevStatus::NotDirectory},
      {"EFI", OpenMode::ReadOnly, DevStatus::IsDirectory},
      {"EFI", OpenMode::Directory, DevStatus::Success},
      {"EFI\\BOOT", OpenMode::Directory, DevStatus::Success},
      {"EFI\\BOOT\\..\\BOOT\\.\\BOOTX64.EFI", OpenMode::ReadOnly, DevStatus::Success},
      {"EFI\\BOOT\\..\\..\\sarnvel.ini", OpenMode::ReadOnly, DevStatus::Success},
      {"sarnvel.ini\\x", OpenMode::ReadOnly, DevStatus::NotFound},
      {"missing", OpenMode::ReadOnly, DevStatus::NotFound},
      {"EFI\\missing", OpenMode::ReadOnly, DevStatus::NotFound},
      {"EFI\\\\BOOT", OpenMode::Directory, DevStatus::NotFound},
      {"EFI\\", OpenMode::Directory, DevStatus::NotFound},
      {"", OpenMode::Directory, DevStatus::NotFound},
  };
  for (const auto& c : cases) {
    uint32_t handle = 0;
    EXPECT_EQ(Open(c.Path, &handle, c.Mode), c.Status) << c.Path << " mode " << int(c.Mode);
    if (c.Status == DevStatus::Success) {
      // Closing here matters for the block count after the loop, which expects no file record to
      // be left.
      EXPECT_EQ(DevClose(handle), DevStatus::Success);
    } else {
      EXPECT_EQ(handle, kNoHandle);
    }
  }
  // No failed open keeps a record or a reference.
  EXPECT_EQ(testheap::LiveBlocks("FatF"), 0u);
}

// A read across the end succeeds with fewer bytes, and one at the end succeeds with none; neither
// is an error.
TEST_F(OperationsTest, ReadsAtTheEndOfAFile) {
  uint32_t handle = OpenOk("sarnvel.ini");
  uint32_t size = uint32_t(kIni.size());
  // Position 33 of 38, so a request for 10 bytes can deliver only 5.
  ASSERT_EQ(DevSeek(handle, size - 5, SeekMode::Absolute), DevStatus::Success);
  char bytes[10] = {};
  // Starts at a value no read here can deliver, so the check shows that the count was really
  // written.
  uint32_t got = 99;
  EXPECT_EQ(DevRead(handle, bytes, 10, &got), DevStatus::Success);
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(std::string(bytes, got), kIni.substr(size - 5));
  EXPECT_EQ(DevRead(handle, bytes, 10, &got), DevStatus::Success);
  EXPECT_EQ(got, 0u);
  // Reading may bring the position up to the size, though a seek may not go there.
  EXPECT_EQ(Info(handle).Current, size);
  EXPECT_EQ(DevClose(handle), DevStatus::Success);

  handle = OpenOk("empty");
  EXPECT_EQ(DevRead(handle, bytes, 10, &got), DevStatus::Success);
  EXPECT_EQ(got, 0u);
  // A seek target must be below the size, so an empty file has no valid target, not even 0.
  EXPECT_EQ(DevSeek(handle, 0, SeekMode::Absolute), DevStatus::InvalidArgument);
  EXPECT_EQ(DevClose(handle), DevStatus::Success);
}

TEST_F(OperationsTest, SeekRules) {
  uint32_t handle = OpenOk("EFI/BOOT/BOOTX64.EFI");
  const int64_t size = 9000;
  // The rows form a sequence: each seek starts from the Current of the row before, and a refused
  // one must leave it alone. From 8999 a relative 1 would reach 9000, the size, and is refused;
  // -8999 then returns to 0. The value 2^32 would pass as 0 if cut to 32 bits, and INT64_MAX added
  // to 4097 would overflow a signed sum.
  struct {
    int64_t Position;
    SeekMode Mode;
    DevStatus Status;
    uint64_t Current;  // after the seek
  } steps[] = {
      {size, SeekMode::Absolute, DevStatus::InvalidArgument, 0},
      {size - 1, SeekMode::Absolute, DevStatus::Success, size - 1},
      {1, SeekMode::Relative, DevStatus::InvalidArgument, size - 1},
      {-(size - 1), SeekMode::Relative, DevStatus::Success, 0},
      {-1, SeekMode::Relative, DevStatus::InvalidArgument, 0},
      {-1, SeekMode::Absolute, DevStatus::InvalidArgument, 0},
      {4097, SeekMode::Relative, DevStatus::Success, 4097},
      {1000, SeekMode(2), DevStatus::InvalidArgument, 4097},
      {int64_t(1) << 32, SeekMode::Absolute, DevStatus::InvalidArgument, 4097},
      {INT64_MAX, SeekMode::Relative, DevStatus::InvalidArgument, 4097},
      {INT64_MIN, SeekMode::Relative, DevStatus::InvalidArgument, 4097},
      {513, SeekMode::Absolute, DevStatus::Success, 513},
  };
  std::vector<uint8_t> expected = Pattern(9000, 60);
  for (const auto& step : steps) {
    EXPECT_EQ(DevSeek(handle, step.Position, step.Mode), step.Status) << step.Position;
    EXPECT_EQ(Info(handle).Current, step.Current) << step.Position;
    // Whatever failed before, the next byte is the one at the position.
    uint8_t byte = 0;
    uint32_t got = 0;
    ASSERT_EQ(DevRead(handle, &byte, 1, &got), DevStatus::Success);
    ASSERT_EQ(got, 1u);
    EXPECT_EQ(byte, expected[step.Current]) << step.Position;
    // Takes back the one byte just read, so the next row starts from the expected position. From
    // 9000, after the last byte, this lands on 8999, which is valid.
    ASSERT_EQ(DevSeek(handle, -1, SeekMode::Relative), DevStatus::Success);
  }
  EXPECT_EQ(DevClose(handle), DevStatus::Success);
}

TEST_F(OperationsTest, InformationOfFilesAndDirectories) {
  uint32_t handle = OpenOk("EFI/BOOT/BOOTX64.EFI");
  std::vector<uint8_t> bytes(1234);
  uint32_t got = 0;
  ASSERT_EQ(DevRead(handle, bytes.data(), 1234, &got), DevStatus::Success);
  FileInfo info = Info(handle);
  EXPECT_EQ(info.Start, 0u);
  EXPECT_EQ(info.End, 9000u);
  // Current follows the bytes read, not whole sectors or clusters.
  EXPECT_EQ(info.Current, 1234u);
  EXPECT_EQ(info.DeviceType, 0u);
  EXPECT_EQ(info.Attributes, kFileArchive);
  EXPECT_EQ(std::string(info.Name), "BOOTX64.EFI");
  EXPECT_EQ(info.NameLength, 11u);
  EXPECT_EQ(DevClose(handle), DevStatus::Success);

  // The folder was created as EFI/BOOT but is expected as "boot": the name is the last component
  // as the caller wrote it. The long name is expected cut to its first 31 characters, with
  // NameLength giving the cut length.
  struct {
    std::string Path;
    OpenMode Mode;
    uint8_t Attributes;
    std::string Name;
  } cases[] = {
      {"efi/boot", OpenMode::Directory, kFileDirectory, "boot"},
      {"flags.sys", OpenMode::ReadOnly, kFileReadOnly | kFileHidden | kFileSystem | kFileArchive,
       "flags.sys"},
      {kLongName, OpenMode::ReadOnly, kFileArchive, kLongName.substr(0, 31)},
  };
  for (const auto& c : cases) {
    handle = OpenOk(c.Path, c.Mode);
    info = Info(handle);
    EXPECT_EQ(info.Attributes, c.Attributes) << c.Path;
    EXPECT_EQ(std::string(info.Name), c.Name);
    EXPECT_EQ(info.NameLength, c.Name.size());
    EXPECT_EQ(DevClose(handle), DevStatus::Success);
  }
}

TEST_F(OperationsTest, DirectoriesAndTheFatCacheAreKept) {
  uint32_t handle = OpenOk("EFI/BOOT/BOOTX64.EFI");
  EXPECT_EQ(ReadRest(handle), Pattern(9000, 60));
  EXPECT_EQ(DevClose(handle), DevStatus::Success);
  // The device was closed with its last file; reopened, it keeps its slot and its volume.
  ClearReads();
  handle = OpenOk("efi\\boot\\bootx64.efi");
  // The path differs from the first open in case and separators, so the kept directories must be
  // matched without regard to either.
  EXPECT_TRUE(Reads().empty()) << Reads().size() << " device reads";
  // The data itself is read again, from the cached FAT.
  EXPECT_EQ(ReadRest(handle), Pattern(9000, 60));
  // 9000 bytes occupy 18 clusters of 512 bytes, so with two reads at least one must cover several
  // neighbouring clusters.
  EXPECT_EQ(Reads().size(), 2u);
  EXPECT_EQ(DevClose(handle), DevStatus::Success);
  EXPECT_EQ(testheap::LiveBlocks("FatF"), 0u);
  EXPECT_EQ(testheap::LiveBlocks("FatV"), 2u);  // the volume and its cache index
  // The counts are exact, so a second mount left behind would show up here.
  EXPECT_EQ(testheap::LiveBlocks("FatH"), 1u);
}

TEST_F(OperationsTest, FailuresBecomeStatusCodes) {
  uint32_t handle = kNoHandle;
  // The first open mounts (volume, FAT cache, cache index) and reads the root directory, whose
  // buffer cannot be allocated: not found, and nothing is kept, so the next open reads it.
  testheap::FailOnce(3);
  // Allocations count from 0: volume, cache and index are 0 to 2, and the directory buffer is
  // number 3.
  EXPECT_EQ(Open("sarnvel.ini", &handle), DevStatus::NotFound);
  EXPECT_EQ(handle, kNoHandle);
  EXPECT_EQ(ReadFile("sarnvel.ini"), std::vector<uint8_t>(kIni.begin(), kIni.end()));

  // The file record cannot be allocated.
  testheap::FailOnce(0);
  // The successful read above left the volume and root directory in memory, so the file record is
  // now the first allocation. Moving this step earlier would make a different allocation fail.
  EXPECT_EQ(Open("sarnvel.ini", &handle), DevStatus::OutOfMemory);
  EXPECT_EQ(handle, kNoHandle);

  // A device read fails in the middle of a file.
  handle = OpenOk("EFI/BOOT/BOOTX64.EFI");
  std::vector<uint8_t> bytes(9000);
  uint32_t got = 0;
  // Set after the open, so that the failure hits file data and not a directory read. It switches
  // itself off once used, which lets ReadRest below succeed.
  FailRead(0);
  EXPECT_EQ(DevRead(handle, bytes.data(), 9000, &got), DevStatus::IoError);
  // How much arrived before the failure is left open; what counts is that the position agrees with
  // the reported count, so reading can go on from there.
  EXPECT_EQ(Info(handle).Current, uint64_t(got));
  std::vector<uint8_t> expected = Pattern(9000, 60);
  EXPECT_EQ(ReadRest(handle), std::vector<uint8_t>(expected.begin() + got, expected.end()));
  EXPECT_EQ(DevClose(handle), DevStatus::Success);
  EXPECT_TRUE(Messages().empty());
}

}  // namespace
}  // namespace fattest
