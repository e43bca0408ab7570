// Recognising and opening volumes: one valid image per type and its one-defect variants, the
// active FAT of a FAT32 volume without mirroring, the FAT cache's failures, and FATX.
#include <filesystem>

#include "fat_fixture.h"
#include "image_device.h"
#include "lib/fs/fat_internal.h"
#include "support.h"
#include "test_heap.h"

namespace fattest {
namespace {

// A FAT16 and a FAT32 volume with one file of ten clusters, made once.
struct BaseImages {
  std::string Fat16, Fat32;
  std::vector<uint8_t> Chain;  // chain.bin
};

// The images are made once and not patched afterwards; tests that need a defect work on a copy
// from Variant.
const BaseImages& Bases() {
  static const BaseImages bases = [] {
    BaseImages b;
    b.Fat16 = WorkDir() + "/base16.img";
    b.Fat32 = WorkDir() + "/base32.img";
    // Ten full 512-byte clusters and three bytes more, so the chain is long enough to break in the
    // middle and ends in a partly used cluster.
    b.Chain = Pattern(10 * 512 + 3, 40);
    WriteBytes(WorkDir() + "/chain.bin", b.Chain);
    // 4096 blocks of 1024 bytes are 8192 sectors, within the FAT16 range of cluster counts; the
    // 80000 sectors of the next image lie above it.
    Shell("mkfs.fat -C -F 16 -s 1 -S 512 " + Quote(b.Fat16) + " 4096");
    Shell("mkfs.fat -C -F 32 -s 1 -S 512 " + Quote(b.Fat32) + " 40000");
    for (const std::string& image : {b.Fat16, b.Fat32}) {
      Mtools("mcopy", image, Quote(WorkDir() + "/chain.bin") + " ::");
    }
    return b;
  }();
  return bases;
}

// A little-endian value of Width bytes, at most 4, written at Offset from the start of the image
// file.
struct Patch {
  uint32_t Offset;
  uint32_t Value;
  int Width;
};

std::string Variant(const std::string& base, const std::string& name,
                    const std::vector<Patch>& patches) {
  std::string path = WorkDir() + "/" + name + ".img";
  // Overwriting lets a name be used again, as the active FAT test does in each round, and every
  // copy starts without the patches of the one before.
  std::filesystem::copy_file(base, path, std::filesystem::copy_options::overwrite_existing);
  for (const Patch& p : patches) PatchLe(path, p.Offset, p.Value, p.Width);
  return path;
}

struct RefusalCase {
  const char* Name;
  bool Fat32;
  std::vector<Patch> Patches;
  const char* Message;  // null: refused without a message (not a FAT volume at all)
};

// Each case damages one property of a valid volume, so the expected message can have only that
// cause. Sectors of 4096 bytes with 32 per cluster make clusters of 131072 bytes, twice the limit.
// A total of 10 sectors is less than the FATs alone take. And 0x80000000 sectors per FAT, times
// two copies, is 2^32, which would wrap to 0 in 32-bit arithmetic.
const RefusalCase kRefusals[] = {
    {"no_type_text", false, {{54, 0x4E4F4E45, 4}}, nullptr},
    {"no_boot_signature",
     false,
     {{510, 0x1234, 2}},
     "Invalid boot sector magic (expected 0xaa55 found 0x1234)"},
    {"cluster_of_128k",
     false,
     {{11, 4096, 2}, {13, 32, 1}},
     "This file system has cluster sizes bigger than 64k.\nSarnvel does not support this."},
    {"fat32_version_1",
     true,
     {{42, 1, 2}},
     "Sarnvel is too old to work with this FAT32 filesystem.\nPlease update Sarnvel."},
    {"zero_bytes_per_sector",
     false,
     {{11, 0, 2}},
     "FAT onyukleme kesimi gecersiz: sektor basina bayt sayisi sifir.\n"
     "Invalid FAT boot sector: bytes per sector is zero."},
    {"zero_sectors_per_cluster",
     false,
     {{13, 0, 1}},
     "FAT onyukleme kesimi gecersiz: kume basina sektor sayisi sifir.\n"
     "Invalid FAT boot sector: sectors per cluster is zero."},
    {"zero_sectors_per_fat",
     true,
     {{36, 0, 4}},
     "FAT onyukleme kesimi gecersiz: FAT basina sektor sayisi sifir.\n"
     "Invalid FAT boot sector: sectors per FAT is zero."},
    {"total_below_metadata",
     false,
     {{19, 10, 2}},
     "FAT birimi boyutu gecersiz.\nInvalid FAT volume size."},
    {"fat_beyond_32_bits",
     true,
     {{36, 0x80000000, 4}},
     "FAT birimi boyutu gecersiz.\nInvalid FAT volume size."},
};

class RefusalTest : public FatTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, VolumeIsNotMountedAndNothingIsKept) {
  const RefusalCase& c = GetParam();
  // The case name is also the file name, so the cases do not overwrite each other's images.
  UseImage(Variant(c.Fat32 ? Bases().Fat32 : Bases().Fat16, c.Name, c.Patches));
  uint32_t handle = 0;
  EXPECT_EQ(Open("chain.bin", &handle), DevStatus::NotFound);
  EXPECT_EQ(handle, kNoHandle);
  if (c.Message) {
    // Compares the whole list: the message must appear once and be the only one.
    EXPECT_EQ(Messages(), std::vector<std::string>{c.Message});
  } else {
    EXPECT_TRUE(Messages().empty());
  }
  // Covers refusals that come after the volume record was allocated as well as those before it.
  EXPECT_EQ(testheap::LiveBlocks("FatV") + testheap::LiveBlocks("FatH"), 0u);
}

// The case names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Fat, RefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.Name); });

// The control for the refusal cases: the same images mount when unpatched, so a refusal there
// comes from the patch.
TEST_F(FatTest, UnpatchedBasesMount) {
  for (const std::string& image : {Bases().Fat16, Bases().Fat32}) {
    DevInit();
    UseImage(image);
    EXPECT_EQ(ReadFile("chain.bin"), Bases().Chain) << image;
  }
  EXPECT_TRUE(Messages().empty());
}

// With mirroring off (flag bit 7) only the FAT that bits 0-3 name is read; with mirroring on
// the first. The chain is broken in the first FAT only.
TEST_F(FatTest, Fat32ActiveFatDecidesWhichCopyIsRead) {
  const std::string& base = Bases().Fat32;
  Geometry g = ReadGeometry(base);
  // Offset 26 of a directory entry holds the low half of the first cluster. That is enough here,
  // because the only file of a fresh volume starts at a low cluster number.
  uint32_t first = ReadLe(base, FindShortEntry(base, g, "CHAIN   BIN") + 26, 2);
  // 0x0081 turns mirroring off and names copy 1, which is intact. 0x0080 names copy 0, the broken
  // one. 0x0001 leaves mirroring on, so its number is ignored and copy 0 is read.
  struct {
    uint16_t Flags;
    DevStatus Read;
  } cases[] = {{0x0081, DevStatus::Success},
               {0x0000, DevStatus::IoError},
               {0x0080, DevStatus::IoError},
               {0x0001, DevStatus::IoError}};
  for (const auto& c : cases) {
    std::string image = Variant(base, "flags", {{40, c.Flags, 2}});
    // Marks the file's second cluster as bad in copy 0; SetFatEntry would change both copies and
    // remove the difference under test. The geometry of the base still holds, as the variant
    // differs from it only in the flags.
    PatchLe(image, g.FatOffset(0) + uint64_t(first + 1) * 4, 0x0FFFFFF7, 4);
    DevInit();
    FatForgetVolumes();
    UseImage(image);
    uint32_t handle = OpenOk("chain.bin");
    std::vector<uint8_t> bytes(Bases().Chain.size());
    uint32_t got = 0;
    // Asks for the whole file in one call, so the read has to follow the chain past the broken
    // entry.
    EXPECT_EQ(DevRead(handle, bytes.data(), uint32_t(bytes.size()), &got), c.Read)
        << std::hex << c.Flags;
    if (c.Read == DevStatus::Success) {
      EXPECT_EQ(bytes, Bases().Chain);
    }
    EXPECT_EQ(DevClose(handle), DevStatus::Success);
  }
}

// FatProbe on an open device, with one allocation or one device read failing.
TEST_F(FatTest, FatCacheFailuresRefuseTheVolume) {
  // Both counters start at 0 and follow the order of mounting: volume record, cache and index for
  // allocations, boot sector and then FAT for reads. A null message means the refusal must be
  // silent. Adding an allocation or a read to mounting shifts these numbers.
  struct {
    long FailAllocation;  // -1: none
    long FailRead;        // -1: none
    const char* Message;
  } cases[] = {
      {0, -1, nullptr},  // the volume record
      {1, -1, "Cannot allocate memory for FAT cache"},
      {2, -1, "Cannot allocate memory for FAT cache index"},
      {-1, 0, nullptr},  // the boot sector
      {-1, 1, "Error when reading FAT cache"},
  };
  UseImage(Bases().Fat16);
  uint32_t device = kNoHandle;
  // Opens the bare device and probes it directly, since opening a file would turn these refusals
  // into NotFound.
  ASSERT_EQ(DevOpen(kDevice.c_str(), OpenMode::ReadOnly, &device), DevStatus::Success);
  for (const auto& c : cases) {
    // The device stays open through all cases, so messages of an earlier case must not count for
    // the next.
    Messages().clear();
    if (c.FailAllocation >= 0) testheap::FailOnce(c.FailAllocation);
    // Needs no condition, unlike the allocation above: -1 switches the failure off.
    FailRead(c.FailRead);
    EXPECT_EQ(FatProbe(device), nullptr);
    if (c.Message) {
      EXPECT_EQ(Messages(), std::vector<std::string>{c.Message});
    } else {
      EXPECT_TRUE(Messages().empty());
    }
    EXPECT_EQ(testheap::LiveBlocks("FatV") + testheap::LiveBlocks("FatH"), 0u);
  }
  FailRead(-1);
  // The same handle now mounts, so the refused probes left nothing behind that blocks a later one.
  EXPECT_EQ(FatProbe(device), &FatOperations);
  EXPECT_EQ(FatVolumeKind(device), FatKind::Fat16);
  EXPECT_EQ(DevClose(device), DevStatus::Success);
}

// --- FATX ------------------------------------------------------------------------------------

struct FatxCase {
  const char* Name;
  uint32_t PartitionSectors;
  uint32_t ClusterSectors;
  FatKind Kind;
};

// 2048 sectors in clusters of 4 give 512 clusters, which 16-bit entries can number; 70000 clusters
// are more than 16 bits can count.
const FatxCase kFatx[] = {
    {"fatx16", 2048, 4, FatKind::Fatx16},
    {"fatx32", 70000, 1, FatKind::Fatx32},
};

struct FatxImage {
  std::string Path;
  std::vector<uint8_t> Game, Readme;
};

// Root: a deleted entry, "default.xbe" (clusters 2, 3, 5), an entry whose name length is more
// than its name field holds, the folder "Media" (cluster 4) and the end mark, then a name after the
// end. Media: "Readme.TXT" (cluster 6).
FatxImage MakeFatx(const FatxCase& c) {
  FatxImage image;
  image.Path = WorkDir() + "/" + c.Name + ".img";
  uint32_t cluster = 512 * c.ClusterSectors;
  // Two full clusters and 300 bytes, so the file needs three clusters and ends inside the last.
  image.Game = Pattern(2 * cluster + 300, 50);
  image.Readme = Pattern(100, 51);
  // Zero-filled, so only non-zero fields need to be written.
  std::vector<uint8_t> disk(size_t(c.PartitionSectors) * 512);
  auto put = [&](uint64_t at, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) disk[at + i] = uint8_t(value >> (8 * i));
  };
  memcpy(disk.data(), "FATX", 4);
  put(4, 0x12345678, 4);
  put(8, c.ClusterSectors, 4);
  uint32_t clusters = c.PartitionSectors / c.ClusterSectors;
  int entry = c.Kind == FatKind::Fatx16 ? 2 : 4;
  // FAT length in 512-byte sectors, rounded up to pages of 4096 bytes. 512 entries of 2 bytes fit
  // one page, 8 sectors; 70000 entries of 4 bytes need 69 pages, 552 sectors.
  uint32_t fatLength = (clusters * entry + 4095) / 4096 * 8;
  uint64_t fat = 8 * 512;
  uint32_t end = c.Kind == FatKind::Fatx16 ? 0xFFFF : 0xFFFFFFFF;
  // The game's chain runs 2, 3, 5. Skipping 4 makes it fragmented, so a reader that ignored the
  // FAT would return the Media folder's bytes.
  put(fat + 2 * entry, 3, entry);
  put(fat + 3 * entry, 5, entry);
  put(fat + 5 * entry, end, entry);
  put(fat + 4 * entry, end, entry);
  put(fat + 6 * entry, end, entry);
  uint64_t root = uint64_t(8 + fatLength) * 512;
  // The root directory takes one cluster in front of cluster 2. For fatx16 the root is at 8192 and
  // clusters are 2048 bytes, so cluster 2 is at 10240 and cluster 5 at 16384.
  auto at = [&](uint32_t n) { return root + cluster + uint64_t(n - 2) * cluster; };
  // Entries are 64 bytes apart: name length, attributes, up to 42 name bytes, first cluster at 44
  // and size at 48. The length byte bounds the name, as no terminator is written for a full field.
  auto dirent = [&](uint64_t where, uint8_t length, uint8_t attributes, const char* name,
                    uint32_t first, uint32_t size) {
    disk[where] = length;
    disk[where + 1] = attributes;
    memcpy(&disk[where + 2], name, std::min<size_t>(strlen(name), 42));
    put(where + 44, first, 4);
    put(where + 48, size, 4);
  };
  // Has the live file's name but points to cluster 6, so a reader that accepted deleted entries
  // would return the Readme bytes.
  dirent(root + 0, 0xE5, 0x20, "default.xbe", 6, 100);
  dirent(root + 64, 11, 0x20, "default.xbe", 2, uint32_t(image.Game.size()));
  memset(&disk[root + 128], 'o', 64);  // a name length of 'o' and 'o' beyond the name field
  // Replaces the length byte with 100, more than the 42 bytes of the field. The filler reaches the
  // end of the entry, so a match running past the name would keep finding 'o'.
  disk[root + 128] = 100;
  dirent(root + 192, 5, 0x10, "Media", 4, 0);
  disk[root + 256] = 0xFF;
  // Lies behind the end mark and names real data, so it can be opened only if the scan does not
  // stop there.
  dirent(root + 320, 5, 0x20, "after", 2, 1);
  dirent(at(4), 10, 0x20, "Readme.TXT", 6, 100);
  disk[at(4) + 64] = 0xFF;
  // Clusters 2 and 3 are neighbours, so one copy fills both; the last 300 bytes go to cluster 5.
  memcpy(&disk[at(2)], image.Game.data(), 2 * cluster);
  memcpy(&disk[at(5)], image.Game.data() + 2 * cluster, 300);
  memcpy(&disk[at(6)], image.Readme.data(), 100);
  WriteBytes(image.Path, disk);
  return image;
}

class FatxTest : public FatTest, public ::testing::WithParamInterface<FatxCase> {};

TEST_P(FatxTest, HandBuiltVolumeReads) {
  FatxImage image = MakeFatx(GetParam());
  UseImage(image.Path);
  uint32_t handle = OpenOk("default.xbe");
  ASSERT_NE(handle, kNoHandle);
  EXPECT_EQ(FatVolumeKind(DevGetDevice(handle)), GetParam().Kind);
  // Must stop the test on null, because the string view below would read through the pointer.
  ASSERT_NE(DevServiceName(handle), nullptr);
  EXPECT_TRUE(std::u16string_view(DevServiceName(handle)) == u"vfatfs");
  EXPECT_EQ(ReadRest(handle, 100), image.Game);
  uint64_t size = 0;
  EXPECT_EQ(DevVolumeSize(DevGetDevice(handle), &size), DevStatus::Success);
  // The size is that of the whole partition, header and FAT included: 2048 sectors give 1048576
  // bytes.
  EXPECT_EQ(size, uint64_t(GetParam().PartitionSectors) * 512);
  EXPECT_EQ(DevClose(handle), DevStatus::Success);

  // Names match in any case, and both separators work, with or without a leading one.
  EXPECT_EQ(ReadFile("DEFAULT.XBE"), image.Game);
  EXPECT_EQ(ReadFile("media\\readme.txt"), image.Readme);
  EXPECT_EQ(ReadFile("/Media/Readme.TXT"), image.Readme);
  uint32_t other = kNoHandle;
  EXPECT_EQ(Open("Media", &other, OpenMode::Directory), DevStatus::Success);
  EXPECT_EQ(DevClose(other), DevStatus::Success);
  EXPECT_EQ(Open("Media", &other), DevStatus::IsDirectory);
  EXPECT_EQ(Open("default.xbe", &other, OpenMode::Directory), DevStatus::NotDirectory);
  // The name length of this entry is more than its name field holds.
  EXPECT_EQ(Open(std::string(100, 'o'), &other), DevStatus::NotFound);
  EXPECT_EQ(Open("after", &other), DevStatus::NotFound);
  EXPECT_TRUE(Messages().empty());
}

INSTANTIATE_TEST_SUITE_P(Fat, FatxTest, ::testing::ValuesIn(kFatx),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace fattest
