/*
 * Checks how boot entry settings become the kernel's option string, file names and boot path. The
 * first tests are table-driven and call the text functions directly. The path tests need more:
 * their fixture sets up devices, heap and partitions, then registers GPT images as disks. A GUID
 * lookup can then read those images through the small disk driver defined here, whose open handles
 * each keep a drive number and a position.
 */
#include "osload/ntboot_args.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/fs/fs.h"
#include "lib/fs/partition.h"
#include "select/oslist.h"
#include "test_disks.h"
#include "test_heap.h"

using namespace fstest;

namespace {

// The disk device kind as the firmware disk layer registers it: reads go to the test disks
// through the partition layer's disk access, from a position per open handle.
struct OpenDisk {
  // The drive number is 0x80 plus the rdisk number, the same numbering AddGptDisk uses for its
  // images.
  uint8_t Drive;
  // Counted in bytes; DiskRead accepts it only as a multiple of 512.
  uint64_t Position;
};

// Releases the OpenDisk that DiskOpen attached to the handle.
DevStatus DiskClose(uint32_t handle) {
  delete static_cast<OpenDisk*>(DevGetDriverData(handle));
  return DevStatus::Success;
}
DevStatus DiskOpen(const char* path, OpenMode, uint32_t* handle) {
  // The number starts 6 characters into the match and atoi stops at the closing bracket, so
  // "rdisk(1)partition(3)" selects drive 0x81. The partition part is ignored here.
  const char* rdisk = std::strstr(path, "rdisk(");
  if (!rdisk) return DevStatus::NoSuchDevice;
  DevSetDriverData(*handle, new OpenDisk{uint8_t(0x80 + std::atoi(rdisk + 6)), 0});
  return DevStatus::Success;
}
DevStatus DiskSeek(uint32_t handle, int64_t position, SeekMode mode) {
  if (mode != SeekMode::Absolute || position < 0) return DevStatus::InvalidArgument;
  static_cast<OpenDisk*>(DevGetDriverData(handle))->Position = uint64_t(position);
  return DevStatus::Success;
}
DevStatus DiskRead(uint32_t handle, void* buffer, uint32_t count, uint32_t* got) {
  auto* disk = static_cast<OpenDisk*>(DevGetDriverData(handle));
  *got = 0;
  // Requests must cover whole 512-byte sectors. The byte count was already set to 0, so a refused
  // or failed read reports nothing, and the position advances only after success.
  if (disk->Position % 512 || count % 512) return DevStatus::InvalidArgument;
  if (!DiskAccess.ReadSectors(disk->Drive, disk->Position / 512, count / 512, buffer))
    return DevStatus::IoError;
  disk->Position += count;
  *got = count;
  return DevStatus::Success;
}
const DeviceOps kDiskOps = {&DiskClose, nullptr, &DiskOpen, &DiskRead, &DiskSeek, nullptr};

const char* const kSystemPartition = "multi(0)disk(0)rdisk(0)partition(1)";

// Type names match without regard to case but only as a whole: "Windows7" is unknown although it
// begins with "Windows". Versions hold the major number in the high byte, so 0x0502 is 5.2.
TEST(NtBootArgs, BootTypes) {
  const struct {
    const char* Type;
    bool Known;
    uint16_t Version;
  } cases[] = {
      {"Windows", true, 0x0502},
      {"windows2003", true, 0x0502},
      {"WINDOWSNT40", true, 0x0400},
      {"WindowsVista", true, 0x0600},
      {"", false, 0},
      {"EfiApp", false, 0},
      {"Windows7", false, 0},
  };
  for (const auto& c : cases) {
    uint16_t version = 0;
    EXPECT_EQ(NtVersionOfBootType(c.Type, &version), c.Known) << c.Type;
    if (c.Known) EXPECT_EQ(version, c.Version) << c.Type;
  }
  uint16_t version = 0;
  EXPECT_FALSE(NtVersionOfBootType(nullptr, &version));
}

// A HAL or kernel argument is appended only when the options don't already name one:
// "/HAL=mine.dll" wins over "halmp.dll", while the kernel is still added. Slashes, tabs and
// repeated blanks shrink to single spaces, with none left at either end.
TEST(NtBootArgs, OptionsReachTheKernelSlashFree) {
  const struct {
    const char* Options;
    const char* Hal;
    const char* Kernel;
    const char* Expected;
  } cases[] = {
      {"/FASTDETECT /MININT /RDPATH=pelora.iso /KERNEL=ntkrnlmp.exe /HAL=halmp.dll", "", "",
       "FASTDETECT MININT RDPATH=pelora.iso KERNEL=ntkrnlmp.exe HAL=halmp.dll"},
      {"/FASTDETECT", "halmp.dll", "", "FASTDETECT HAL=halmp.dll"},
      {"/HAL=mine.dll", "halmp.dll", "ntkrnlmp.exe", "HAL=mine.dll KERNEL=ntkrnlmp.exe"},
      {"  /SOS\t//NOGUIBOOT  ", nullptr, nullptr, "SOS NOGUIBOOT"},
      {"", nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    char out[kNtOptionChars];
    BuildNtOptions(c.Options, c.Hal, c.Kernel, nullptr, out, sizeof out);
    EXPECT_STREQ(out, c.Expected) << c.Options;
  }
  // The advanced-options additions come after HAL=/KERNEL= and before the rewrite.
  char out[kNtOptionChars];
  BuildNtOptions(
      "/A", "h.dll", nullptr,
      [](char* options, size_t size) {
        // The last argument is the room left, less one byte for the terminator that strncat writes
        // after the text. The added option has a slash, which the later rewrite must remove.
        strncat(options, " /SAFEBOOT:MINIMAL", size - strlen(options) - 1);
      },
      out, sizeof out);
  EXPECT_STREQ(out, "A HAL=h.dll SAFEBOOT:MINIMAL");
  // A text of more than 255 characters is cut.
  std::string longOptions(400, 'x');
  BuildNtOptions(longOptions.c_str(), nullptr, nullptr, nullptr, out, sizeof out);
  EXPECT_EQ(std::strlen(out), 255u);
}

// File names come out in lower case, whatever the case in the options.
TEST(NtBootArgs, CoreFileNames) {
  const struct {
    const char* Options;
    const char* Kernel;
    const char* Hal;
  } cases[] = {
      {"FASTDETECT", "ntoskrnl.exe", "hal.dll"},
      {"KERNEL=NTKRNLMP.EXE HAL=HalMp.dll", "ntkrnlmp.exe", "halmp.dll"},
      {"KERNEL= HAL=", "ntoskrnl.exe", "hal.dll"},  // tokens without a value keep the defaults
  };
  for (const auto& c : cases) {
    char kernel[kNtPathChars], hal[kNtPathChars];
    NtCoreFileNames(c.Options, kernel, hal);
    EXPECT_STREQ(kernel, c.Kernel) << c.Options;
    EXPECT_STREQ(hal, c.Hal) << c.Options;
  }
}

TEST(NtBootArgs, DebugTransportAndVideoFiles) {
  const struct {
    const char* Options;
    const char* File;
    bool Standard;
  } cases[] = {
      {"DEBUG", "kdcom.dll", true},
      {"DEBUGPORT=COM1 BAUDRATE=115200", "kdcom.dll", true},
      {"debugport=com", "kdcom.dll", true},
      {"DEBUGPORT=COMX", "kdcomx.dll", false},
      {"DEBUGPORT=1394", "kd1394.dll", false},
      {"DEBUGPORT=SCREEN", "kdscreen.dll", false},
      {"DEBUGPORT=NET:10.0.0.1", "kdnet.dll", false},
      {"DEBUGPORT=X", "kdx.dll", false},
      {"DEBUGPORT= DEBUGPORT=1394", "kd1394.dll", false},  // the first token with a value
  };
  for (const auto& c : cases) {
    char file[kNtPathChars];
    // Starts as the opposite of the expected value, so a function that never writes it fails the
    // case.
    bool standard = !c.Standard;
    NtDebugTransportFile(c.Options, file, sizeof file, &standard);
    EXPECT_STREQ(file, c.File) << c.Options;
    EXPECT_EQ(standard, c.Standard) << c.Options;
  }
  char file[kNtPathChars];
  // A BOOTVID token without a value counts as absent.
  EXPECT_FALSE(NtBootVideoFromOptions("SOS BOOTVID=", file, sizeof file));
  ASSERT_TRUE(NtBootVideoFromOptions("BOOTVID=LfbBvid.DLL SOS", file, sizeof file));
  EXPECT_STREQ(file, "lfbbvid.dll");
}

TEST(NtBootArgs, GuidTextRoundTripsWithTheScan) {
  // The first three GUID fields are stored little-endian, so bytes 67 45 23 01 print as 01234567;
  // the last eight bytes print in stored order.
  const uint8_t onDisk[16] = {0x67, 0x45, 0x23, 0x01, 0xAB, 0x89, 0xEF, 0xCD,
                              0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  char text[64];
  ASSERT_TRUE(FormatPartitionGuid(onDisk, text, sizeof text));
  EXPECT_STREQ(text, "{01234567-89ab-cdef-0123-456789abcdef}");
  uint8_t parsed[16] = {};
  ASSERT_TRUE(ParsePartitionGuidText(text, parsed));
  EXPECT_EQ(std::memcmp(parsed, onDisk, 16), 0);
  // Braces and dashes are optional and the digits' case doesn't matter, but all 32 digits are
  // required; the first text refused below has 31.
  ASSERT_TRUE(ParsePartitionGuidText("0123456789ABCDEF0123456789abcdef", parsed));
  EXPECT_EQ(std::memcmp(parsed, onDisk, 16), 0);
  EXPECT_FALSE(ParsePartitionGuidText("{01234567-89ab-cdef-0123-456789abcde}", parsed));
  EXPECT_FALSE(ParsePartitionGuidText("{01234567 89ab}", parsed));
  EXPECT_FALSE(ParsePartitionGuidText("", parsed));
}

class NtBootPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DevInit();
    CreateHeap();
    PartitionInit();
  }
  void TearDown() override { DevInit(); }

  // A GPT disk made by sgdisk whose partition `number` carries the unique GUID `guid`.
  void AddGptDisk(uint8_t index, uint32_t number, const char* guid) {
    std::string file = TempDirectory() + "/gpt" + std::to_string(index) + ".img";
    ASSERT_TRUE(RunCommand("truncate -s 8M " + file));
    // Makes three partitions of 2048 sectors each, so a lookup has to pick the right entry and not
    // just the right disk. The tests need truncate and sgdisk on the host.
    ASSERT_TRUE(RunCommand("sgdisk -n 1:2048:4095 -n 2:4096:6143 -n 3:6144:8191 -u " +
                           std::to_string(number) + ":" + guid + " " + file + " >/dev/null"));
    disks_.Add(uint8_t(0x80 + index), LoadImage(file));
    // The rdisk number in the name must agree with the drive added above, because DiskOpen derives
    // the drive from this text.
    std::string name = "multi(0)disk(0)rdisk(" + std::to_string(index) + ")";
    ASSERT_EQ(
        RegisterDisk(uint8_t(0x80 + index), name.c_str(), 0, &kDiskOps, nullptr, nullptr, nullptr),
        DevStatus::Success);
  }

  std::string BootPath(const char* systemPath, const char* peloraBolum = nullptr) {
    char path[kNtPathChars];
    BuildNtBootPath(systemPath, kSystemPartition, peloraBolum, path, sizeof path);
    return path;
  }

  TestDisks disks_;
};

// A path without a device gets the system partition in front, and one that names a device keeps
// it. The result ends in exactly one backslash, even for an empty path.
TEST_F(NtBootPathTest, SystemPathForms) {
  EXPECT_EQ(BootPath("\\pelora"), "multi(0)disk(0)rdisk(0)partition(1)\\pelora\\");
  EXPECT_EQ(BootPath("pelora"), "multi(0)disk(0)rdisk(0)partition(1)\\pelora\\");
  EXPECT_EQ(BootPath("ramdisk(0)\\pelora"), "ramdisk(0)\\pelora\\");
  EXPECT_EQ(BootPath("ramdisk(0)\\pelora\\"), "ramdisk(0)\\pelora\\");
  EXPECT_EQ(BootPath(""), "multi(0)disk(0)rdisk(0)partition(1)\\");
}

TEST_F(NtBootPathTest, PeloraBolumFindsThePartitionOnAnotherDisk) {
  const char* guid = "3A1F4C2B-9D8E-4F70-A1B2-C3D4E5F60718";
  AddGptDisk(0, 1, "11111111-2222-3333-4444-555555555555");
  AddGptDisk(1, 3, guid);
  // The entry's system path names the wrong disk; the GUID wins.
  EXPECT_EQ(BootPath("multi(0)disk(0)rdisk(0)partition(2)\\Pelora", guid),
            "multi(0)disk(0)rdisk(1)partition(3)\\Pelora\\");
  EXPECT_EQ(BootPath("\\Pelora", (std::string("{") + guid + "}").c_str()),
            "multi(0)disk(0)rdisk(1)partition(3)\\Pelora\\");
  // The scan's own text of the entry it read finds it too.
  uint8_t bytes[16];
  ASSERT_TRUE(ParsePartitionGuidText(guid, bytes));
  char text[64];
  ASSERT_TRUE(FormatPartitionGuid(bytes, text, sizeof text));
  // Both start at 9, which is neither expected answer, so a lookup that succeeds without setting
  // them is caught.
  uint32_t disk = 9, partition = 9;
  ASSERT_TRUE(FindGptPartitionByGuid(bytes, &disk, &partition));
  EXPECT_EQ(disk, 1u);
  EXPECT_EQ(partition, 3u);
  // Too short a GUID, or one that no disk has, leaves the path as it was.
  EXPECT_EQ(BootPath("multi(0)disk(0)rdisk(0)partition(2)\\Pelora", "3A1F4C2B-9D8E"),
            "multi(0)disk(0)rdisk(0)partition(2)\\Pelora\\");
  // This GUID is well formed but on neither disk, so the path falls back to the system partition.
  EXPECT_EQ(BootPath("\\Pelora", "99999999-2222-3333-4444-555555555555"),
            "multi(0)disk(0)rdisk(0)partition(1)\\Pelora\\");
}

}  // namespace
