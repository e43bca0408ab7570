// Volumes of every FAT type made by mkfs.fat and filled by mtools: every file reads back byte
// for byte, whole, in odd-sized pieces and after seeks; long names, short aliases and any
// spelling of case find the same file; fragmented files and directories are read run by run.
#include <filesystem>
#include <map>
#include <regex>

#include "fat_fixture.h"
#include "image_device.h"
#include "lib/fs/fat_internal.h"
#include "support.h"

namespace fattest {
namespace {

struct VolumeCase {
  const char* Name;
  const char* MkfsOptions;
  uint32_t KiB;
  uint32_t PatchedTotal;  // total sectors written over mkfs.fat's, 0: as made
  uint32_t Clusters;      // what the finished image must have
  FatKind Kind;
};

// The cluster counts at the type boundaries are hit by trimming or growing the total sector
// count of a volume mkfs.fat made just beside them (it keeps its own distance from them).
const VolumeCase kVolumes[] = {
    {"fat12_4084", "-a -F 12 -s 1 -S 512 -R 1 -r 512", 2060, 4141, 4084, FatKind::Fat12},
    {"fat16_4085", "-a -F 16 -s 1 -S 512 -R 1 -r 512", 2076, 4150, 4085, FatKind::Fat16},
    {"fat16_65524", "-a -F 16 -s 1 -S 512 -R 1 -r 512", 33034, 66069, 65524, FatKind::Fat16},
    {"fat32_65525", "-a -F 32 -s 1 -S 512 -R 33", 33291, 0, 65525, FatKind::Fat32},
    {"fat16_4k_clusters", "-F 16 -s 8 -S 512", 65536, 0, 16363, FatKind::Fat16},
    {"fat16_64k_clusters", "-F 16 -s 128 -S 512", 300000, 0, 4683, FatKind::Fat16},
    {"fat12_4096_sectors", "-F 12 -s 1 -S 4096", 8192, 0, 2041, FatKind::Fat12},
    {"fat32_4096_sectors", "-F 32 -s 1 -S 4096", 300000, 0, 74796, FatKind::Fat32},
};

struct FileContent {
  std::string Path;  // '/' separated, as mtools takes it
  std::vector<uint8_t> Bytes;
};

struct BuiltVolume {
  std::string Image;
  Geometry Layout;
  std::vector<FileContent> Files;
  // Short alias -> long name, both as paths.
  std::vector<std::pair<std::string, std::string>> Aliases;
};

constexpr int kManyEntries = 300;
const std::string kLongName = "A very long file name.text";
const std::string kLongestName = std::string(246, 'n') + ".txt";  // 20 long-name pieces

std::string ManyName(int i) {
  char name[64];
  snprintf(name, sizeof name, "entry number %03d.txt", i);
  return name;
}

void Add(BuiltVolume& volume, const std::string& folder, const std::string& path,
         std::vector<uint8_t> bytes) {
  std::filesystem::path local = std::filesystem::path(folder) / path;
  std::filesystem::create_directories(local.parent_path());
  WriteBytes(local.string(), bytes);
  volume.Files.push_back({path, std::move(bytes)});
}

// "ENTRYN~1 TXT    3 2026-12-22   2:58  entry number 01.txt" lines of mdir.
void ReadAliases(BuiltVolume& volume, const std::string& directory) {
  std::string listing = WorkDir() + "/listing.txt";
  Mtools("mdir", volume.Image, "::" + directory + " > " + Quote(listing));
  std::vector<uint8_t> text = ReadBytes(listing);
  std::string all(text.begin(), text.end());
  static const std::regex line(R"(^(\S{1,8}) +(\S{1,3}) +\d+ \d{4}-\d\d-\d\d +\d+:\d\d +(.+)$)",
                               std::regex::multiline);
  std::string prefix = directory.empty() ? "" : directory + "/";
  for (std::sregex_iterator it(all.begin(), all.end(), line), end; it != end; ++it) {
    volume.Aliases.emplace_back(prefix + (*it)[1].str() + "." + (*it)[2].str(),
                                prefix + (*it)[3].str());
  }
}

BuiltVolume Make(const VolumeCase& c) {
  BuiltVolume volume;
  volume.Image = WorkDir() + "/" + c.Name + ".img";
  std::filesystem::remove(volume.Image);
  Shell(std::string("mkfs.fat -C ") + c.MkfsOptions + " " + Quote(volume.Image) + " " +
        std::to_string(c.KiB));
  if (c.PatchedTotal) {
    bool small = ReadLe(volume.Image, 19, 2) != 0;
    PatchLe(volume.Image, small ? 19 : 32, c.PatchedTotal, small ? 2 : 4);
    std::filesystem::resize_file(volume.Image,
                                 uint64_t(c.PatchedTotal) * ReadLe(volume.Image, 11, 2));
  }
  volume.Layout = ReadGeometry(volume.Image);
  if (volume.Layout.Clusters != c.Clusters) {
    throw std::runtime_error(std::string(c.Name) + ": mkfs.fat made " +
                             std::to_string(volume.Layout.Clusters) + " clusters");
  }
  uint32_t cluster = volume.Layout.SectorBytes * volume.Layout.ClusterSectors;
  std::string folder = WorkDir() + "/" + c.Name;
  std::string from = Quote(folder) + "/";

  Add(volume, folder, "sarnvel.ini",
      std::vector<uint8_t>(std::begin("[Loader]\r\nTimeout=5\r\n"),
                           std::end("[Loader]\r\nTimeout=5\r\n") - 1));
  Add(volume, folder, "EFI/BOOT/BOOTX64.EFI", Pattern(70001, 1));
  Add(volume, folder, kLongName, Pattern(5000, 2));
  Add(volume, folder, kLongestName, Pattern(100, 3));
  Add(volume, folder, "a/b/c/d/e/f/g/h/deep.bin", Pattern(3 * cluster + 7, 4));
  Add(volume, folder, "empty.txt", {});
  Add(volume, folder, "exact.bin", Pattern(2 * cluster, 5));
  Mtools("mmd", volume.Image,
         "::EFI ::EFI/BOOT ::a ::a/b ::a/b/c ::a/b/c/d ::a/b/c/d/e "
         "::a/b/c/d/e/f ::a/b/c/d/e/f/g ::a/b/c/d/e/f/g/h ::many");
  Mtools("mcopy", volume.Image,
         from + "sarnvel.ini " + from + Quote(kLongName) + " " + from + kLongestName + " " + from +
             "empty.txt " + from + "exact.bin ::");
  Mtools("mcopy", volume.Image, from + "EFI/BOOT/BOOTX64.EFI ::EFI/BOOT/");
  Mtools("mcopy", volume.Image, from + "a/b/c/d/e/f/g/h/deep.bin ::a/b/c/d/e/f/g/h/");

  // Holes left by deleted files make the next file fragmented.
  for (int i = 1; i <= 3; ++i) {
    WriteBytes(folder + "/s" + std::to_string(i), Pattern(2 * cluster, 10 + i));
  }
  Mtools("mcopy", volume.Image, from + "s1 " + from + "s2 " + from + "s3 ::");
  Mtools("mdel", volume.Image, "::s1 ::s3");
  if (volume.Layout.FatBits == 32) {
    // Without a next-free hint the allocator starts at the front and fills the holes.
    uint32_t fsInfo = ReadLe(volume.Image, 48, 2);
    PatchLe(volume.Image, uint64_t(fsInfo) * volume.Layout.SectorBytes + 492, 0xFFFFFFFF, 4);
  }
  volume.Files.push_back({"s2", Pattern(2 * cluster, 12)});
  Add(volume, folder, "frag.bin", Pattern(7 * cluster + 100, 6));
  Mtools("mcopy", volume.Image, from + "frag.bin ::");

  // The directory grows while its files are written, so its own chain is fragmented too.
  std::string many;
  for (int i = 0; i < kManyEntries; ++i) {
    Add(volume, folder, "many/" + ManyName(i), Pattern(size_t(i % 40), 100 + uint32_t(i)));
    many += from + Quote("many/" + ManyName(i)) + " ";
  }
  Mtools("mcopy", volume.Image, many + "::many/");

  Shell("fsck.fat -n " + Quote(volume.Image));
  ReadAliases(volume, "");
  ReadAliases(volume, "many");
  return volume;
}

const BuiltVolume& Built(const VolumeCase& c) {
  static std::map<std::string, BuiltVolume> built;
  auto it = built.find(c.Name);
  if (it == built.end()) it = built.emplace(c.Name, Make(c)).first;
  return it->second;
}

std::string Backslashes(std::string path) {
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
}

// The runs of consecutive clusters among the first `clusters` of a chain, as the test reads
// the FAT itself.
size_t RunsOfChain(const BuiltVolume& volume, uint32_t first, uint32_t clusters = 0xFFFFFFFF) {
  const Geometry& g = volume.Layout;
  uint32_t end = g.FatBits == 12 ? 0xFF8 : g.FatBits == 16 ? 0xFFF8 : 0x0FFFFFF8;
  size_t runs = 1;
  for (uint32_t cluster = first;; --clusters) {
    uint32_t next = GetFatEntry(volume.Image, g, cluster);
    if (next >= end || clusters == 1) return runs;
    if (next != cluster + 1) ++runs;
    cluster = next;
  }
}

uint32_t StartCluster(const BuiltVolume& volume, const std::string& name83) {
  uint64_t entry = FindShortEntry(volume.Image, volume.Layout, name83);
  return ReadLe(volume.Image, entry + 20, 2) << 16 | ReadLe(volume.Image, entry + 26, 2);
}

class VolumeTest : public FatTest, public ::testing::WithParamInterface<VolumeCase> {
 protected:
  void SetUp() override {
    FatTest::SetUp();
    volume_ = &Built(GetParam());
    UseImage(volume_->Image);
  }
  const BuiltVolume* volume_ = nullptr;
};

TEST_P(VolumeTest, EveryFileReadsBackWholeAndInPieces) {
  for (const FileContent& file : volume_->Files) {
    EXPECT_EQ(ReadFile(file.Path), file.Bytes) << file.Path;
    EXPECT_EQ(ReadFile(Backslashes(file.Path), 777), file.Bytes) << file.Path;
  }
  uint32_t handle = OpenOk("sarnvel.ini");
  uint32_t device = DevGetDevice(handle);
  EXPECT_EQ(FatVolumeKind(device), GetParam().Kind);
  ASSERT_NE(DevServiceName(handle), nullptr);
  EXPECT_TRUE(std::u16string_view(DevServiceName(handle)) == u"fastfat");
  uint64_t size = 0;
  EXPECT_EQ(DevVolumeSize(device, &size), DevStatus::Success);
  EXPECT_EQ(size, uint64_t(volume_->Layout.SectorBytes) * volume_->Layout.TotalSectors);
  EXPECT_EQ(DevClose(handle), DevStatus::Success);
  EXPECT_TRUE(Messages().empty());
}

TEST_P(VolumeTest, SeeksForwardAndBackThenReads) {
  for (const char* path : {"EFI/BOOT/BOOTX64.EFI", "frag.bin", "a/b/c/d/e/f/g/h/deep.bin"}) {
    const FileContent& file = *std::find_if(volume_->Files.begin(), volume_->Files.end(),
                                            [&](const FileContent& f) { return f.Path == path; });
    uint32_t handle = OpenOk(path);
    uint32_t size = uint32_t(file.Bytes.size());
    uint32_t x = 7;
    for (int i = 0; i < 40; ++i) {
      x = x * 1103515245 + 12345;
      uint32_t at = (x >> 8) % size;
      uint32_t length = (x >> 3) % 3000 + 1;
      SeekMode mode = i % 2 ? SeekMode::Relative : SeekMode::Absolute;
      FileInfo info{};
      ASSERT_EQ(DevGetInfo(handle, &info), DevStatus::Success);
      int64_t offset =
          mode == SeekMode::Absolute ? int64_t(at) : int64_t(at) - int64_t(info.Current);
      ASSERT_EQ(DevSeek(handle, offset, mode), DevStatus::Success) << path << " to " << at;
      std::vector<uint8_t> bytes(length);
      uint32_t got = 0;
      ASSERT_EQ(DevRead(handle, bytes.data(), length, &got), DevStatus::Success);
      uint32_t expected = std::min(length, size - at);
      ASSERT_EQ(got, expected);
      bytes.resize(got);
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), file.Bytes.begin() + at))
          << path << " at " << at;
    }
    EXPECT_EQ(DevClose(handle), DevStatus::Success);
  }
}

TEST_P(VolumeTest, LongNamesAliasesAndAnyCaseFindTheSameFile) {
  std::vector<std::pair<std::string, std::string>> same = {
      {"EFI\\BOOT\\BOOTX64.EFI", "efi/boot/bootx64.efi"},
      {"/EFI/Boot/BootX64.efi", "\\efi\\BOOT\\bootx64.EFI"},
      {kLongName, "a VERY long FILE name.TEXT"},
      {"A\\B\\C\\D\\E\\F\\G\\H\\DEEP.BIN", "a/b/c/d/e/f/g/h/deep.bin"},
  };
  same.insert(same.end(), volume_->Aliases.begin(), volume_->Aliases.end());
  ASSERT_GE(volume_->Aliases.size(), size_t(kManyEntries + 2));
  for (const auto& [one, other] : same) {
    std::vector<uint8_t> a = ReadFile(one), b = ReadFile(other);
    EXPECT_EQ(a, b) << one << " / " << other;
  }
  // The name fills all 20 long-name pieces.
  EXPECT_EQ(ReadFile(kLongestName), Pattern(100, 3));
  uint32_t handle = kNoHandle;
  EXPECT_EQ(Open(kLongestName + "x", &handle), DevStatus::NotFound);
  EXPECT_EQ(Open("A very long file name.tex", &handle), DevStatus::NotFound);
}

TEST_P(VolumeTest, FragmentedFileIsReadWithOneDeviceReadPerRun) {
  uint32_t first = StartCluster(*volume_, "FRAG    BIN");
  ASSERT_GE(RunsOfChain(*volume_, first), 2u) << "the fixture's file is not fragmented";
  size_t runs = RunsOfChain(*volume_, first, 7);
  uint32_t handle = OpenOk("frag.bin");
  ClearReads();
  std::vector<uint8_t> bytes = ReadRest(handle);
  EXPECT_EQ(bytes,
            Pattern(7 * volume_->Layout.SectorBytes * volume_->Layout.ClusterSectors + 100, 6));
  // Whole clusters run by run, and the last 100 bytes on their own; the FAT is in the cache.
  EXPECT_EQ(ReadsFrom(volume_->Layout.ClusterOffset(2)), runs + 1);
  EXPECT_EQ(Reads().size(), runs + 1);
  EXPECT_EQ(DevClose(handle), DevStatus::Success);
}

TEST_P(VolumeTest, DirectoryOfHundredsOfEntries) {
  // 902 entries of 32 bytes: more than one cluster unless clusters are 32 KiB or larger.
  if (volume_->Layout.SectorBytes * volume_->Layout.ClusterSectors < 32768) {
    ASSERT_GE(RunsOfChain(*volume_, StartCluster(*volume_, "MANY       ")), 2u);
  }
  for (int i = 0; i < kManyEntries; ++i) {
    EXPECT_EQ(ReadFile("many/" + ManyName(i)), Pattern(size_t(i % 40), 100 + uint32_t(i)));
  }
  uint32_t handle = kNoHandle;
  EXPECT_EQ(Open("many/" + ManyName(kManyEntries), &handle), DevStatus::NotFound);
  EXPECT_EQ(handle, kNoHandle);
}

INSTANTIATE_TEST_SUITE_P(Fat, VolumeTest, ::testing::ValuesIn(kVolumes),
                         [](const auto& info) { return std::string(info.param.Name); });

// A FAT larger than the cache: files far out on the volume have their FAT entries in sectors
// that are not preloaded and share cache slots with those that are.
TEST_F(FatTest, FatLargerThanTheCacheIsReadOnDemand) {
  std::string image = WorkDir() + "/fat32_big_fat.img";
  Shell("mkfs.fat -C -F 32 -s 1 -S 512 " + Quote(image) + " 72000");
  Geometry g = ReadGeometry(image);
  ASSERT_GT(g.SectorsPerFat, 512u);  // more than the cache's 256 KiB
  std::vector<uint8_t> filler = Pattern(size_t(90000) * 512, 20);
  std::vector<uint8_t> far = Pattern(300 * 1024 + 5, 21);
  WriteBytes(WorkDir() + "/filler.bin", filler);
  WriteBytes(WorkDir() + "/far.bin", far);
  Mtools("mcopy", image,
         Quote(WorkDir() + "/filler.bin") + " " + Quote(WorkDir() + "/far.bin") + " ::");
  UseImage(image);
  // FAT sectors are fetched up to 64 KiB at a time: the walk along the filler's chain, whose
  // 352 KiB of entries exceed the cache, needs only a few reads of the FAT.
  auto fatReads = [&] {
    size_t count = 0;
    for (const DeviceRead& read : Reads()) {
      if (read.Offset >= g.ClusterOffset(2)) continue;
      EXPECT_LE(read.Bytes, 65536u);
      ++count;
    }
    return count;
  };
  for (int pass = 0; pass < 2; ++pass) {
    uint32_t handle = OpenOk("far.bin");
    ClearReads();
    EXPECT_EQ(ReadRest(handle), far);
    EXPECT_EQ(DevClose(handle), DevStatus::Success);
    EXPECT_LE(fatReads(), 1u);
    handle = OpenOk("filler.bin");
    ClearReads();
    EXPECT_EQ(ReadRest(handle, 1 << 20), filler);
    EXPECT_EQ(DevClose(handle), DevStatus::Success);
    EXPECT_LE(fatReads(), 4u) << "pass " << pass;
  }

  // A cache fill that breaks off half-way leaves nothing behind that passes for FAT sectors.
  DevInit();
  FatForgetVolumes();
  UseImage(image);
  uint32_t handle = OpenOk("far.bin");
  std::vector<uint8_t> bytes(far.size());
  uint32_t got = 0;
  FailRead(0, true);
  EXPECT_EQ(DevRead(handle, bytes.data(), uint32_t(bytes.size()), &got), DevStatus::IoError);
  EXPECT_EQ(ReadFile("filler.bin", 1 << 20), filler);
  EXPECT_EQ(ReadRest(handle), far);
  EXPECT_EQ(DevClose(handle), DevStatus::Success);
}

}  // namespace
}  // namespace fattest
