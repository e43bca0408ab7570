// Disk path syntax: ParseDiskPath and BuildDiskPath.
#include <gtest/gtest.h>

#include <string>

#include "lib/fs/partition.h"

namespace {

// A ramdisk gives drive 0x49 and partition 1, a cdrom partition 0xFF, and an rdisk without a
// partition part gives 0. The misspelt "partitio(1)" still parses because it is handed back as the
// rest, while a parenthesis left open after "partition(" refuses the whole path.
TEST(DiskPath, Parse) {
  struct Case {
    const char* Path;
    bool Parses;
    uint8_t Drive;
    uint32_t Partition;
    const char* Rest;
  } cases[] = {
      {"multi(0)disk(0)rdisk(1)", true, 0x81, 0, ""},
      {"multi(0)disk(0)rdisk(0)partition(2)", true, 0x80, 2, ""},
      {"MULTI(0)DISK(0)RDISK(0)PARTITION(2)", true, 0x80, 2, ""},
      {"multi(0)disk(0)rdisk(0)partition(1)\\sarnvel.ini", true, 0x80, 1, "\\sarnvel.ini"},
      {"multi(0)disk(0)rdisk( 3)partition(+4)\\x", true, 0x83, 4, "\\x"},
      {"multi(0)disk(0)rdisk()partition()", true, 0x80, 0, ""},
      {"multi(0)disk(0)rdisk(0)partitio(1)", true, 0x80, 0, "partitio(1)"},
      {"ramdisk(0)\\pelora", true, 0x49, 1, "\\pelora"},
      {"RamDisk(0)", true, 0x49, 1, ""},
      {"multi(0)disk(0)fdisk(1)\\a", true, 0x01, 0, "\\a"},
      {"multi(0)disk(0)cdrom(2)\\x", true, 0x82, 0xFF, "\\x"},
      {"multi(0)disk(0)cdrom(200)", true, 0x48, 0xFF, ""},  // 0x80 + 200, kept to 8 bits
      {"multi(0)disk(0)rdisk(0)partition(1", false, 0, 0, nullptr},
      {"multi(0)disk(0)rdisk(0", false, 0, 0, nullptr},
      {"multi(0)disk(0)rdisk(1x)", false, 0, 0, nullptr},
      {"multi(0)disk(0)floppy(0)", false, 0, 0, nullptr},
      {"multi(1)disk(0)rdisk(0)", false, 0, 0, nullptr},
      {"scsi(0)disk(0)rdisk(0)", false, 0, 0, nullptr},
      {"ramdisk(1)", false, 0, 0, nullptr},
      {"", false, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    // No row expects these values, so an output that a successful parse leaves unwritten shows as
    // a mismatch.
    uint8_t drive = 0xEE;
    uint32_t partition = 0xEEEE;
    const char* rest = nullptr;
    ASSERT_EQ(ParseDiskPath(c.Path, &drive, &partition, &rest), c.Parses) << c.Path;
    // A refused path has its outputs left unchecked; the zeros and nulls in those rows are only
    // fill.
    if (!c.Parses) continue;
    EXPECT_EQ(drive, c.Drive) << c.Path;
    EXPECT_EQ(partition, c.Partition) << c.Path;
    EXPECT_STREQ(rest, c.Rest) << c.Path;
  }
  // A null path is refused, and a caller that wants only the verdict may pass null for the
  // outputs.
  EXPECT_FALSE(ParseDiskPath(nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(ParseDiskPath("ramdisk(0)", nullptr, nullptr, nullptr));
}

// A separator is added only if the file has none of its own, and an empty or null file gives the
// bare root.
TEST(DiskPath, Build) {
  struct Case {
    const char* File;
    uint8_t Drive;
    uint32_t Partition;
    const char* Path;
  } cases[] = {
      {"sarnvel.ini", 0x81, 1, "multi(0)disk(0)rdisk(1)partition(1)\\sarnvel.ini"},
      {"\\x", 0x80, 0, "multi(0)disk(0)rdisk(0)partition(0)\\x"},
      {"/x", 0x80, 2, "multi(0)disk(0)rdisk(0)partition(2)/x"},
      {"x", 0x01, 0, "multi(0)disk(0)fdisk(1)\\x"},
      {"", 0x80, 1, "multi(0)disk(0)rdisk(0)partition(1)\\"},
      {nullptr, 0x9F, 3, "multi(0)disk(0)rdisk(31)partition(3)\\"},
  };
  // Each built path is parsed back: 0x9F is written as rdisk(31), since 0x9F - 0x80 = 31, and must
  // return as 0x9F.
  for (const Case& c : cases) {
    char path[260];
    ASSERT_TRUE(BuildDiskPath(path, sizeof path, c.File, c.Drive, c.Partition));
    EXPECT_STREQ(path, c.Path);
    uint8_t drive = 0;
    uint32_t partition = 0;
    const char* rest = nullptr;
    ASSERT_TRUE(ParseDiskPath(path, &drive, &partition, &rest)) << path;
    EXPECT_EQ(drive, c.Drive);
    // The fdisk form carries no partition part, so the number can be expected back only from 0x80
    // up.
    if (c.Drive >= 0x80) EXPECT_EQ(partition, c.Partition);
  }
  // A build that does not fit still leaves a terminated string, cut to fill the buffer: 19
  // characters in 20 bytes.
  char small[20];
  EXPECT_FALSE(BuildDiskPath(small, sizeof small, "x", 0x80, 1));
  EXPECT_EQ(std::string(small).size(), sizeof small - 1);
  char exact[38];  // 37 characters and the NUL
  EXPECT_TRUE(BuildDiskPath(exact, sizeof exact, "x", 0x80, 1));
  EXPECT_FALSE(BuildDiskPath(exact, sizeof exact - 1, "x", 0x80, 1)) << "no room for the file";
  EXPECT_FALSE(BuildDiskPath(nullptr, 0, "x", 0x80, 1));
}

}  // namespace
