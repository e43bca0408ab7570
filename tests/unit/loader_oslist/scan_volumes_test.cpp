// The installed-system scan over real FAT volumes (mkfs.fat and mtools at test time) through
// the loader's own FAT reader, on the loader's 1 MiB default heap: what a probe mounts is let
// go again, and a damaged volume that is only probed is refused without a message.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "../loader_fat/fat_fixture.h"
#include "../loader_fat/image_device.h"
#include "lib/fs/fat.h"
#include "lib/fs/fs.h"
#include "lib/fs/readers.h"
#include "lib/mm/heap.h"
#include "lib/report/report.h"
#include "oslist_fixture.h"
#include "select/oslist.h"

namespace oslisttest {
namespace {

// The loader's default heap is 1 MiB; each FAT32 volume below has a full 256 KiB FAT cache.
alignas(4096) uint8_t SmallHeap[1 << 20];

std::vector<std::string> g_messages;
void Message(const char* text) { g_messages.push_back(text); }
int Critical(const char* text) {
  g_messages.push_back(text);
  return 13;
}
void Console(const char*) {}
void Fatal(uint32_t, const char*, uint32_t, const char*, va_list) { std::abort(); }
const ReportSink kSink = {Message, Critical, Console, Fatal};

// A FAT32 volume of `mib` MiB, with the probed kernel file when `withSystem`.
std::string FatImage(const std::string& name, uint32_t mib, bool withSystem) {
  const std::string image = fattest::WorkDir() + "/" + name;
  fattest::Shell("rm -f " + fattest::Quote(image) + " && truncate -s " + std::to_string(mib) +
                 "M " + fattest::Quote(image) + " && mkfs.fat -F 32 -s 1 " + fattest::Quote(image) +
                 " >/dev/null");
  if (withSystem) {
    fattest::Mtools("mmd", image, "::/Pelora ::/Pelora/system32");
    const std::string kernel = fattest::WorkDir() + "/ntoskrnl.exe";
    fattest::WriteBytes(kernel, {'M', 'Z'});
    fattest::Mtools("mcopy", image, fattest::Quote(kernel) + " ::/Pelora/system32/ntoskrnl.exe");
  }
  return image;
}

// How many blocks of a full FAT cache's size the default heap can give at once.
int CachesThatFit() {
  std::vector<void*> blocks;
  while (void* block = HeapAlloc(256 << 10, "Test")) blocks.push_back(block);
  for (void* block : blocks) HeapFree(block);
  return int(blocks.size());
}

class ScanVolumes : public LoaderTest {
 protected:
  void SetUp() override {
    LoaderTest::SetUp();
    FatForgetVolumes();
    HeapCreate(HeapKind::Default, SmallHeap, sizeof SmallHeap);
    for (FileSystemReader& reader : FileSystemReaders) reader = FileSystemReader{};
    FileSystemReaders[1] =
        FileSystemReader{&FatProbe, &FatVolumeBytes, {u"fastfat", u"vfatfs"}, &FatReleaseVolume};
    g_messages.clear();
    ReportInstallSink(&kSink);
  }
  void TearDown() override {
    ReportInstallSink(nullptr);
    DevInit();
    fattest::ResetImages();
    FatForgetVolumes();
    LoaderTest::TearDown();
  }

  // Disk N: a whole disk without a GPT (so partitions 1 to 4 are probed) whose partition 1 is
  // the image.
  void AddFatDisk(uint32_t number, const std::string& image) {
    ScanDisk disk;
    disk.Bytes.assign(4096, 0);
    AddDisk(number, std::move(disk));
    ASSERT_TRUE(fattest::RegisterImage(PartitionName(number, 1), image));
  }
};

TEST_F(ScanVolumes, ManyLargeFatDisksLeaveTheHeapToTheMenu) {
  // Six volumes of 300 MiB: their caches alone would be 1.5 MiB.
  for (uint32_t disk = 0; disk < 6; ++disk)
    AddFatDisk(disk, FatImage("big" + std::to_string(disk) + ".img", 300, disk == 4));
  const int cachesBefore = CachesThatFit();
  ASSERT_GE(cachesBefore, 2);
  ScanCandidate found[kMaxInstalledSystems];
  ASSERT_EQ(ScanInstalledSystems(found, kMaxInstalledSystems), 1u);
  EXPECT_EQ(found[0].Disk, 4u);
  EXPECT_EQ(found[0].Partition, 1u);
  EXPECT_TRUE(g_messages.empty()) << g_messages.front();
  // Nothing of the probes stays: the heap has as much room for FAT caches as before.
  EXPECT_EQ(CachesThatFit(), cachesBefore);
  // A volume that was mounted before the scan (the loader's own) stays mounted.
  uint32_t file = kNoHandle;
  ASSERT_EQ(DevOpen((PartitionName(4, 1) + "\\Pelora\\system32\\ntoskrnl.exe").c_str(),
                    OpenMode::ReadOnly, &file),
            DevStatus::Success);
  ASSERT_EQ(DevClose(file), DevStatus::Success);
  ASSERT_TRUE(DevVolumeKnown(PartitionName(4, 1).c_str()));
  ASSERT_EQ(ScanInstalledSystems(found, kMaxInstalledSystems), 1u);
  EXPECT_TRUE(DevVolumeKnown(PartitionName(4, 1).c_str()));
  EXPECT_FALSE(DevVolumeKnown(PartitionName(0, 1).c_str()));
}

TEST_F(ScanVolumes, DamagedVolumeThatIsOnlyProbedIsRefusedSilently) {
  const std::string damaged = FatImage("damaged.img", 64, true);
  fattest::PatchLe(damaged, 13, 0, 1);  // sectors per cluster: zero
  AddFatDisk(0, damaged);
  AddFatDisk(1, FatImage("system.img", 64, true));
  ScanCandidate found[kMaxInstalledSystems];
  ASSERT_EQ(ScanInstalledSystems(found, kMaxInstalledSystems), 1u);
  EXPECT_EQ(found[0].Disk, 1u);
  EXPECT_TRUE(g_messages.empty()) << g_messages.front();
  EXPECT_FALSE(ReportIsQuiet());
  // Asked for by name, the same volume says what is wrong with it.
  uint32_t file = kNoHandle;
  EXPECT_NE(DevOpen((PartitionName(0, 1) + "\\Pelora\\system32\\ntoskrnl.exe").c_str(),
                    OpenMode::ReadOnly, &file),
            DevStatus::Success);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_NE(g_messages[0].find("sectors per cluster is zero"), std::string::npos) << g_messages[0];
}

}  // namespace
}  // namespace oslisttest
