// Boot device matching: the disk table's order, the signature and path matches, BootPath for
// partition, whole-disk and optical boots, the configuration probe, and the dump.
#include "arch/uefi/bootdev.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "arch/uefi/disk.h"
#include "disk_fixture.h"
#include "lib/fs/fs.h"

namespace disktest {
namespace {

using fakefw::BlockDevice;
using fakefw::DevicePath;
using fakefw::DiskConfig;
using fakefw::FileTree;
using fakefw::PartitionEntry;

class BootDeviceTest : public LoaderDiskTest {
 protected:
  // A fixed disk with one GPT partition (entry 1, blocks 2048-4095).
  BlockDevice& GptDisk(const std::string& name, const EFI_GUID& unique, uint64_t first = 2048) {
    DiskConfig config;
    config.name = name;
    config.bytes = GptImage(8192, {{1, first, first + 2047, unique}});
    return fw().addDisk(std::move(config));
  }
  // A disk with one MBR partition at 2048 of 2048 blocks.
  BlockDevice& MbrDisk(const std::string& name, uint32_t signature, bool removable) {
    DiskConfig config;
    config.name = name;
    config.bytes = MbrImage(8192, signature, {{0x0C, 2048, 2048, true}});
    config.removable = removable;
    return fw().addDisk(std::move(config));
  }
  int RowOf(const BlockDevice& disk) const {
    for (uint32_t i = 0; i < DiskCount; ++i)
      if (DiskTable[i].Handle == disk.handle()) return int(i);
    return -1;
  }
  std::vector<std::string> SerialLines() {
    std::vector<std::string> lines;
    std::istringstream in(fw().serial());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(BootDeviceTest, UsbStickBesideFixedNvmeIsRdiskOne) {
  // The stick comes first in the firmware's order; the fixed disk still gets number 0.
  BlockDevice& stick = fw().addBootStick(FileTree().file("sarnvel.ini", "[x]\n"));
  BlockDevice& nvme = GptDisk("nvme", Guid(1));
  ASSERT_TRUE(Boot());

  EXPECT_EQ(DiskCount, 2);
  EXPECT_EQ(RowOf(nvme), 0);
  EXPECT_EQ(RowOf(stick), 1);
  EXPECT_STREQ(BootPath, "multi(0)disk(0)rdisk(1)partition(1)");
  EXPECT_EQ(BootDriveNumber, 0x81);
  EXPECT_EQ(BootPartitionByte, 0);
  EXPECT_TRUE(BootHandleMatched);
  EXPECT_EQ(BlockIoHandleAt(BootHandleIndex), stick.partition(1).handle());
  EXPECT_EQ(DiskTable[1].BootFlag, 1);
  EXPECT_EQ(DiskTable[0].BootFlag, 0);
  // The stick's MBR signature and a valid table in its identifier.
  EXPECT_EQ(std::string(DiskTable[1].Identifier).substr(8), "-50454c4f-A");
  EXPECT_EQ(std::strlen(DiskTable[1].Identifier), 19u);

  // BootPath names a registered device that covers the partition.
  uint32_t handle = kNoHandle;
  ASSERT_EQ(DevOpen(BootPath, OpenMode::ReadOnly, &handle), DevStatus::Success);
  FileInfo info;
  ASSERT_EQ(DevGetInfo(handle, &info), DevStatus::Success);
  EXPECT_EQ(info.Start, 1u << 20);
  EXPECT_EQ(info.End, 64u << 20);
  EXPECT_EQ(DevClose(handle), DevStatus::Success);
}

// Which disk a GPT partition is matched to: by its GUID and start, first disk in table order.
struct GptCase {
  const char* name;
  uint32_t guidOfFirst;
  uint64_t startOnFirst;
  const char* bootPath;
};

class GptSignatureTest : public BootDeviceTest, public ::testing::WithParamInterface<GptCase> {};

TEST_P(GptSignatureTest, BootFromSecondDisk) {
  const GptCase& c = GetParam();
  GptDisk("first", Guid(c.guidOfFirst), c.startOnFirst);
  BlockDevice& second = GptDisk("second", Guid(7));
  fw().setBootDevice(second.partition(1).handle());
  ASSERT_TRUE(Boot());
  EXPECT_STREQ(BootPath, c.bootPath);
  EXPECT_EQ(DiskTable[0].BootFlag + DiskTable[1].BootFlag, 1) << "one boot flag";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GptSignatureTest,
    ::testing::Values(
        // Identical partition GUIDs: the first disk wins, although the firmware booted the other.
        GptCase{"SameGuidFirstWins", 7, 2048, "multi(0)disk(0)rdisk(0)partition(1)"},
        GptCase{"OtherGuid", 8, 2048, "multi(0)disk(0)rdisk(1)partition(1)"},
        // The same GUID at another start does not match; the second disk's entry does.
        GptCase{"SameGuidOtherStart", 7, 4096, "multi(0)disk(0)rdisk(1)partition(1)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BootDeviceTest, ZeroMbrSignatureIsMatchedOnlyByThePath) {
  // Both disks carry signature 0: had 0 been matched, the fixed disk (row 0) would win.
  MbrDisk("fixed", 0, false);
  BlockDevice& stick = MbrDisk("stick", 0, true);
  fw().setBootDevice(stick.partition(1).handle());
  ASSERT_TRUE(Boot());
  EXPECT_EQ(RowOf(stick), 1);
  EXPECT_STREQ(BootPath, "multi(0)disk(0)rdisk(1)partition(1)");
}

TEST_F(BootDeviceTest, MbrSignatureBeatsThePath) {
  // The partition lies on the stick, but the fixed disk carries the same signature first.
  MbrDisk("fixed", 0x11223344, false);
  BlockDevice& stick = MbrDisk("stick", 0x11223344, true);
  fw().setBootDevice(stick.partition(1).handle());
  ASSERT_TRUE(Boot());
  EXPECT_STREQ(BootPath, "multi(0)disk(0)rdisk(0)partition(1)");
}

// A partition whose device path leads to no disk: the first disk before it with its block size
// is remembered and used.
struct RememberCase {
  const char* name;
  uint32_t firstBlockSize;
  const char* bootPath;
};
class RememberedDiskTest : public BootDeviceTest,
                           public ::testing::WithParamInterface<RememberCase> {};

TEST_P(RememberedDiskTest, StrayPartition) {
  DiskConfig a;
  a.name = "a";
  a.blockSize = GetParam().firstBlockSize;
  a.blocks = 4096;
  fw().addDisk(std::move(a));
  BlockDevice& b = BlankDisk(8192);
  BlockDevice& part = b.addPartition(PartitionEntry::mbr(3, 2048, 2048, 0));
  DevicePath stray = DevicePath().pciRoot(1).pci(3, 0).hardDriveMbr(3, 2048, 2048, 0);
  fw().handles().uninstall(part.handle(), EFI_DEVICE_PATH_PROTOCOL_GUID);
  fw().handles().install(part.handle(), EFI_DEVICE_PATH_PROTOCOL_GUID,
                         const_cast<EFI_DEVICE_PATH_PROTOCOL*>(stray.data()));
  fw().setBootDevice(part.handle());
  ASSERT_TRUE(Boot());
  EXPECT_STREQ(BootPath, GetParam().bootPath);
}

INSTANTIATE_TEST_SUITE_P(Cases, RememberedDiskTest,
                         ::testing::Values(RememberCase{"FirstOfTheSize", 512,
                                                        "multi(0)disk(0)rdisk(0)partition(3)"},
                                           RememberCase{"OtherSizeSkipped", 4096,
                                                        "multi(0)disk(0)rdisk(1)partition(3)"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BootDeviceTest, OpticalBootIsCdromWithPartitionByteFf) {
  GptDisk("nvme", Guid(1));
  DiskConfig cd;
  cd.name = "cd";
  cd.blockSize = 2048;
  cd.blocks = 64;
  cd.removable = true;
  cd.scanPartitions = false;
  std::vector<uint8_t> bytes(64 * 2048, 0);
  std::memcpy(&bytes[16 * 2048 + 1], "CD001", 5);
  cd.bytes = bytes;
  BlockDevice& disc = fw().addDisk(std::move(cd));
  BlockDevice& image = disc.addPartition(PartitionEntry::elTorito(1, 20, 8));
  fw().setBootDevice(image.handle());
  ASSERT_TRUE(Boot());

  EXPECT_STREQ(BootPath, "multi(0)disk(0)cdrom(1)");
  EXPECT_EQ(BootDriveNumber, 0x81);
  EXPECT_EQ(BootPartitionByte, 0xFF);
  // The boot CD is a device of its own under BootPath, the whole disc.
  uint32_t handle = kNoHandle;
  ASSERT_EQ(DevOpen(BootPath, OpenMode::ReadOnly, &handle), DevStatus::Success);
  FileInfo info;
  ASSERT_EQ(DevGetInfo(handle, &info), DevStatus::Success);
  EXPECT_EQ(info.End, 64u * 2048);
  uint8_t sector[2048];
  uint32_t got = 0;
  ASSERT_EQ(DevSeek(handle, 16 * 2048, SeekMode::Absolute), DevStatus::Success);
  ASSERT_EQ(DevRead(handle, sector, sizeof sector, &got), DevStatus::Success);
  EXPECT_EQ(std::memcmp(sector + 1, "CD001", 5), 0);
  EXPECT_EQ(DevClose(handle), DevStatus::Success);

  ShowDeviceMatchDump();
  EXPECT_NE(console_.find("ARC yolu: multi(0)disk(0)cdrom(1)  surucu=0x81 bolum=0xff\r\n"),
            std::string::npos)
      << console_;
}

TEST_F(BootDeviceTest, WholeDiskBootIsPartitionZero) {
  BlankDisk();
  BlockDevice& disk = BlankDisk();
  fw().setBootDevice(disk.handle());
  ASSERT_TRUE(Boot());
  EXPECT_STREQ(BootPath, "multi(0)disk(0)rdisk(1)partition(0)");
  EXPECT_EQ(BootDiskIndex, 1);
}

TEST_F(BootDeviceTest, FailsWithoutBlockDevicesOrDisks) {
  EXPECT_FALSE(Boot()) << "no block device at all";

  TearDown();
  SetUp();
  DiskConfig empty;
  empty.name = "drive";
  empty.blocks = 16;
  empty.removable = true;
  empty.mediaPresent = false;
  fw().addDisk(std::move(empty));
  EXPECT_FALSE(Boot()) << "a drive without media is no disk";
}

TEST_F(BootDeviceTest, DeviceCarriesConfiguration) {
  struct Case {
    const char* file;
    bool carries;
  } cases[] = {{"EFI\\Pelora\\sarnvel.ini", true}, {"sarnvel.ini", true}, {"other.ini", false}};
  std::vector<std::pair<fakefw::FileSystem*, bool>> volumes;
  for (const Case& c : cases) {
    BlockDevice& disk = BlankDisk();
    volumes.emplace_back(&disk.attachFileSystem(FileTree().file(c.file, "[x]\n")), c.carries);
  }
  BlockDevice& bare = BlankDisk();
  StartLoader();
  for (auto& [volume, carries] : volumes) {
    EXPECT_EQ(DeviceCarriesConfiguration(volume->handle()), carries);
    EXPECT_EQ(volume->openFiles(), 0u) << "files and the root are closed again";
  }
  EXPECT_FALSE(DeviceCarriesConfiguration(bare.handle()));
  EXPECT_FALSE(DeviceCarriesConfiguration(nullptr));
  // The loader's own image never counts, even with a file system on it.
  fw().addFileSystem(fw().imageHandle(), FileTree().file("sarnvel.ini", "[x]\n"));
  EXPECT_FALSE(DeviceCarriesConfiguration(fw().imageHandle()));
}

// --- The dump ---------------------------------------------------------------------------------

TEST_F(BootDeviceTest, ElevenDevicesDumpListsEightAndFindsNoConfiguration) {
  for (int i = 0; i < 11; ++i) BlankDisk(2048 + i * 2048);
  // Only handle 9 carries the configuration: it stands in for the unknown boot device, but it
  // is not among the rows shown.
  fw().addFileSystem(fw().storage().disks()[9]->handle(), FileTree().file("sarnvel.ini", "[x]"));
  ASSERT_TRUE(Boot());
  EXPECT_FALSE(BootHandleMatched);
  EXPECT_EQ(BootHandleIndex, 9u);
  fw().keys().pushAfterMs(2000, fakefw::key(u'x'));
  uint64_t before = fw().clock().milliseconds();
  ShowDeviceMatchDump();

  const std::string expected =
      "=== Pelora: sarnvel.ini BULUNAMADI / cannot open sarnvel.ini ===\r\n"
      "Kurulum baslatilamadi. Aygit eslesme dokumu (fotografini cekin):\r\n"
      "Acilis tutamac: BlockIo listesinde ESLISMEDI -> ini ile DUZELTILDI: handles[9]\r\n"
      "ARC yolu: multi(0)disk(0)rdisk(9)  surucu=0x89 bolum=0x00\r\n"
      "Aygit yolu: OKUNAMADI\r\n"
      "--- BlockIo aygitlari (LP=bolum RM=cikarilabilir BS=blok MB=kapasite) ---\r\n"
      "#0 LP=0 RM=0 BS=512 1MB FAT=yok ini=yok\r\n"
      "#1 LP=0 RM=0 BS=512 2MB FAT=yok ini=yok\r\n"
      "#2 LP=0 RM=0 BS=512 3MB FAT=yok ini=yok\r\n"
      "#3 LP=0 RM=0 BS=512 4MB FAT=yok ini=yok\r\n"
      "#4 LP=0 RM=0 BS=512 5MB FAT=yok ini=yok\r\n"
      "#5 LP=0 RM=0 BS=512 6MB FAT=yok ini=yok\r\n"
      "#6 LP=0 RM=0 BS=512 7MB FAT=yok ini=yok\r\n"
      "#7 LP=0 RM=0 BS=512 8MB FAT=yok ini=yok\r\n"
      "(diger aygitlar kisildi)\r\n"
      "SONUC: hicbir aygitta sarnvel.ini yok - bellekte/kurulum ortaminda dosya eksik mi?\r\n"
      "\r\nDevam icin bir tusa basin (45 sn) / press a key to continue...\r\n";
  EXPECT_EQ(console_, expected);
  EXPECT_EQ(fw().serial(), expected) << "every line also goes to the serial port";
  EXPECT_EQ(clears_, 1);
  ASSERT_GE(consoleParts_.size(), 3u);
  EXPECT_EQ(consoleParts_[0].first, 0x4F);
  EXPECT_EQ(consoleParts_[1].first, 0x4F);
  EXPECT_EQ(consoleParts_[2].first, 0x07);
  // The key ends the wait after about two seconds.
  uint64_t waited = fw().clock().milliseconds() - before;
  EXPECT_GE(waited, 2000u);
  EXPECT_LE(waited, 2100u);
}

TEST_F(BootDeviceTest, DumpWaitsFortyFiveSecondsWithoutAKey) {
  fw().addBootStick(FileTree());
  ASSERT_TRUE(Boot());
  uint64_t before = fw().clock().milliseconds();
  ShowDeviceMatchDump();
  EXPECT_EQ(fw().clock().milliseconds() - before, 45000u);
}

// The conclusion and the lines about the boot device when it was matched.
TEST_F(BootDeviceTest, DumpOfAMatchedStick) {
  struct Case {
    bool iniOnStick;
    const char* conclusion;
  } cases[] = {
      {true, "SONUC: ini acilis aygitinda gorunuyor; acilamama nedeni baska (dosya bozuk?).\r\n"},
      {false, "SONUC: ini #2 aygitinda VAR ama acilis baska aygiti secti.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conclusion);
    TearDown();
    SetUp();
    fw().addBootStick(c.iniOnStick ? FileTree().file("EFI\\Pelora\\sarnvel.ini", "[x]")
                                   : FileTree());
    BlockDevice& other = BlankDisk(4096);
    if (!c.iniOnStick) other.attachFileSystem(FileTree().file("sarnvel.ini", "[x]"));
    ASSERT_TRUE(Boot());
    fw().keys().push(fakefw::key(u' '));
    ShowDeviceMatchDump();
    std::vector<std::string> lines = SerialLines();
    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ(lines[2], "Acilis tutamac: handles[1] ile ESLISTI\r");
    EXPECT_EQ(lines[3], "ARC yolu: multi(0)disk(0)rdisk(1)  surucu=0x81 bolum=0x00\r");
    EXPECT_EQ(lines[4], "Aygit yolu: ACPI(201) PCI(101) USB(305) HD(1) SON(fff)\r");
    EXPECT_EQ(lines[6], "#0 LP=0 RM=1 BS=512 64MB FAT=yok ini=yok\r");
    EXPECT_EQ(lines[7], std::string("#1 LP=1 RM=1 BS=512 63MB FAT=VAR") +
                            (c.iniOnStick ? " ini=VAR <== BURADA" : " ini=yok") + " [acilis]\r");
    EXPECT_EQ(lines[8], std::string("#2 LP=0 RM=0 BS=512 2MB FAT=") +
                            (c.iniOnStick ? "yok ini=yok" : "VAR ini=VAR <== BURADA") + "\r");
    EXPECT_NE(fw().serial().find(c.conclusion), std::string::npos) << fw().serial();
  }
}

TEST_F(BootDeviceTest, DevicePathLineStaysWithin95Characters) {
  DevicePath deep = DevicePath().pciRoot(0);
  for (int i = 0; i < 20; ++i) deep.pci(uint8_t(i), 0);
  deep.usb(1, 0);
  DiskConfig config;
  config.name = "deep";
  config.path = deep;
  config.blocks = 2048;
  config.removable = true;
  BlockDevice& disk = fw().addDisk(std::move(config));
  fw().setBootDevice(disk.handle());
  ASSERT_TRUE(Boot());
  fw().keys().push(fakefw::key(u' '));
  ShowDeviceMatchDump();
  std::vector<std::string> lines = SerialLines();
  ASSERT_GE(lines.size(), 5u);
  const std::string& line = lines[4];  // "\r" kept, "\n" taken by getline
  EXPECT_EQ(line.rfind("Aygit yolu: ACPI(201) PCI(101) PCI(101) ", 0), 0u) << line;
  EXPECT_LE(line.size() + 1, 95u);
  // Whole nodes only, and no room left for another.
  EXPECT_EQ(line.substr(line.size() - 2), ")\r") << line;
  EXPECT_GT(line.size() + 1 + std::string(" PCI(101)").size(), 95u) << line;
}

}  // namespace
}  // namespace disktest
