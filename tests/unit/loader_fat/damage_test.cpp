// Damaged volumes: chains that loop, leave the volume or end early, directories whose chains do
// so, and long-name pieces numbered outside the name's room. Each case breaks one thing of a
// valid FAT16 image; the reader answers with status codes and never reads or writes outside
// its buffers (AddressSanitizer watches) or walks forever. A 32-bit FAT's chain is also broken
// where it crosses from one FAT sector to the next.
#include <filesystem>
#include <fstream>
#include <functional>

#include "fat_fixture.h"
#include "image_device.h"
#include "support.h"

namespace fattest {
namespace {

const std::string kLongName = "A long name for damage.txt";  // two long-name pieces
constexpr uint32_t kChainBytes = 5 * 512 + 10;

struct Entries {
  uint64_t Chain, Sub, Long;  // file offsets of the short entries
  uint32_t ChainFirst, SubFirst;
};

const std::string& BaseImage() {
  static const std::string image = [] {
    std::string path = WorkDir() + "/damage_base.img";
    Shell("mkfs.fat -C -F 16 -s 1 -S 512 " + Quote(path) + " 4096");
    std::string folder = WorkDir() + "/damage/";
    Shell("mkdir -p " + Quote(folder));
    WriteBytes(folder + "chain.bin", Pattern(kChainBytes, 70));
    WriteBytes(folder + "inner.txt", Pattern(100, 71));
    WriteBytes(folder + kLongName, Pattern(100, 72));
    Mtools("mmd", path, "::sub");
    Mtools("mcopy", path, Quote(folder + "inner.txt") + " ::sub/");
    Mtools("mcopy", path, Quote(folder + "chain.bin") + " " + Quote(folder + kLongName) + " ::");
    return path;
  }();
  return image;
}

Entries Find(const std::string& image, const Geometry& g) {
  Entries e;
  e.Chain = FindShortEntry(image, g, "CHAIN   BIN");
  e.Sub = FindShortEntry(image, g, "SUB        ");
  e.Long = FindShortEntry(image, g, "ALONGN~1TXT");
  e.ChainFirst = ReadLe(image, e.Chain + 26, 2);
  e.SubFirst = ReadLe(image, e.Sub + 26, 2);
  return e;
}

using Damage = std::function<void(const std::string&, const Geometry&, const Entries&)>;

struct DamageCase {
  const char* Name;
  Damage Apply;
  const char* Path;
  DevStatus Open;
  DevStatus Read;  // reading the whole file after a successful open
};

const DamageCase kCases[] = {
    {"file_chain_leaves_volume",
     [](auto& i, auto& g, auto& e) { SetFatEntry(i, g, e.ChainFirst + 1, 0xFFF0); }, "chain.bin",
     DevStatus::Success, DevStatus::IoError},
    {"file_chain_ends_early",
     [](auto& i, auto& g, auto& e) { SetFatEntry(i, g, e.ChainFirst + 1, 0xFFFF); }, "chain.bin",
     DevStatus::Success, DevStatus::IoError},
    {"free_cluster_in_file_chain",
     [](auto& i, auto& g, auto& e) { SetFatEntry(i, g, e.ChainFirst + 2, 0); }, "chain.bin",
     DevStatus::Success, DevStatus::IoError},
    {"file_starts_at_cluster_1", [](auto& i, auto&, auto& e) { PatchLe(i, e.Chain + 26, 1, 2); },
     "chain.bin", DevStatus::Success, DevStatus::IoError},
    {"file_starts_beyond_the_volume",
     [](auto& i, auto&, auto& e) { PatchLe(i, e.Chain + 20, 1, 2); }, "chain.bin",
     DevStatus::Success, DevStatus::IoError},
    {"directory_chain_loops",
     [](auto& i, auto& g, auto& e) { SetFatEntry(i, g, e.SubFirst, e.SubFirst); }, "sub/inner.txt",
     DevStatus::NotFound, DevStatus::Success},
    {"directory_chain_leaves_volume",
     [](auto& i, auto& g, auto& e) { SetFatEntry(i, g, e.SubFirst, 0xFFF0); }, "sub/inner.txt",
     DevStatus::NotFound, DevStatus::Success},
    // The long name's second piece (just before the first, which precedes the short entry)
    // with piece numbers 0, 21 and 63: the name is broken, its alias still works.
    {"long_name_piece_0", [](auto& i, auto&, auto& e) { PatchLe(i, e.Long - 64, 0x40, 1); },
     kLongName.c_str(), DevStatus::NotFound, DevStatus::Success},
    {"long_name_piece_21", [](auto& i, auto&, auto& e) { PatchLe(i, e.Long - 64, 0x55, 1); },
     kLongName.c_str(), DevStatus::NotFound, DevStatus::Success},
    {"long_name_piece_63", [](auto& i, auto&, auto& e) { PatchLe(i, e.Long - 64, 0x7F, 1); },
     kLongName.c_str(), DevStatus::NotFound, DevStatus::Success},
    {"long_name_first_piece_63", [](auto& i, auto&, auto& e) { PatchLe(i, e.Long - 32, 0x3F, 1); },
     kLongName.c_str(), DevStatus::NotFound, DevStatus::Success},
};

class DamageTest : public FatTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamageTest, EndsInAStatusCode) {
  const DamageCase& c = GetParam();
  std::string image = WorkDir() + "/" + c.Name + ".img";
  std::filesystem::copy_file(BaseImage(), image, std::filesystem::copy_options::overwrite_existing);
  Geometry g = ReadGeometry(image);
  c.Apply(image, g, Find(image, g));
  UseImage(image);

  uint32_t handle = kNoHandle;
  ASSERT_EQ(Open(c.Path, &handle), c.Open);
  if (c.Open == DevStatus::Success) {
    std::vector<uint8_t> bytes(kChainBytes);
    uint32_t got = 0;
    EXPECT_EQ(DevRead(handle, bytes.data(), kChainBytes, &got), c.Read);
    EXPECT_EQ(DevClose(handle), DevStatus::Success);
  }
  // Everything else on the volume is unharmed.
  EXPECT_EQ(ReadFile("ALONGN~1.TXT"), Pattern(100, 72));
  if (std::string(c.Name).rfind("directory", 0) != 0) {
    EXPECT_EQ(ReadFile("sub/inner.txt"), Pattern(100, 71));
  }
}

INSTANTIATE_TEST_SUITE_P(Fat, DamageTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A chain that loops, under a size of nearly 4 GiB: reading and seeking give up once the file
// would need more clusters than the volume has.
TEST_F(FatTest, LoopingFileChainEndsWithinTheVolumesClusters) {
  std::string image = WorkDir() + "/loop.img";
  std::filesystem::copy_file(BaseImage(), image, std::filesystem::copy_options::overwrite_existing);
  Geometry g = ReadGeometry(image);
  Entries e = Find(image, g);
  SetFatEntry(image, g, e.ChainFirst + 5, e.ChainFirst);
  PatchLe(image, e.Chain + 28, 0xFFFFFF00, 4);
  UseImage(image);

  uint32_t handle = OpenOk("chain.bin");
  std::vector<uint8_t> bytes(64 * 1024);
  uint64_t total = 0;
  DevStatus status;
  uint32_t got = 0;
  int reads = 0;
  while ((status = DevRead(handle, bytes.data(), uint32_t(bytes.size()), &got)) ==
             DevStatus::Success &&
         got > 0) {
    total += got;
    ASSERT_LT(++reads, 100000);
  }
  EXPECT_EQ(status, DevStatus::IoError);
  EXPECT_LE(total, uint64_t(g.Clusters) * 512);
  EXPECT_GE(total, uint64_t(g.Clusters) * 512 - bytes.size());
  EXPECT_EQ(DevSeek(handle, 0x7FFFFFFF, SeekMode::Absolute), DevStatus::IoError);
  EXPECT_EQ(DevSeek(handle, 6 * 512 + 1, SeekMode::Absolute), DevStatus::Success);
  EXPECT_EQ(DevClose(handle), DevStatus::Success);
}

// A 32-bit FAT is followed a FAT sector at a time: a file of 400 clusters in one piece spans four
// sectors of entries. Each case changes the entry in the last slot of the file's first full
// FAT sector (or the cluster after it): the reader must see a jump, an end, a cluster outside
// the volume and the four reserved high bits exactly as it does inside a sector.
TEST_F(FatTest, Fat32ChainsAcrossFatSectors) {
  constexpr uint32_t kBigBytes = 400 * 512;
  const std::vector<uint8_t> content = Pattern(kBigBytes, 73);
  std::string base = WorkDir() + "/fat32run.img";
  Shell("mkfs.fat -C -F 32 -s 1 -S 512 " + Quote(base) + " 40000");
  WriteBytes(WorkDir() + "/big.bin", content);
  Mtools("mcopy", base, Quote(WorkDir() + "/big.bin") + " ::");
  Geometry g = ReadGeometry(base);
  ASSERT_EQ(g.FatBits, 32u);
  uint64_t entry = FindShortEntry(base, g, "BIG     BIN");
  uint32_t first = ReadLe(base, entry + 20, 2) << 16 | ReadLe(base, entry + 26, 2);
  uint32_t edge = first + 10;  // its entry in the last slot of a FAT sector
  while (edge % 128 != 127) ++edge;
  ASSERT_LT(edge + 1, first + 399);
  auto dataAt = [&](uint32_t cluster) {
    return (uint64_t(g.FirstDataSector) + uint64_t(cluster - 2) * g.ClusterSectors) * 512;
  };
  // The cluster after `edge` moved to a free cluster far away, its data with it.
  auto moveNext = [&](const std::string& image) {
    uint32_t far = first + 1000, next = edge + 1;
    std::vector<uint8_t> piece(content.begin() + (next - first) * 512,
                               content.begin() + (next - first + 1) * 512);
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(dataAt(far)));
    f.write(reinterpret_cast<const char*>(piece.data()), std::streamsize(piece.size()));
    f.close();
    SetFatEntry(image, g, far, GetFatEntry(image, g, next));
    SetFatEntry(image, g, edge, far);
    SetFatEntry(image, g, next, 0);
  };
  struct {
    const char* Name;
    std::function<void(const std::string&)> Apply;
    DevStatus Read;
  } cases[] = {
      {"intact", [](const std::string&) {}, DevStatus::Success},
      {"jump_at_the_sector_end", moveNext, DevStatus::Success},
      {"high_bits_set",
       [&](const std::string& i) {
         SetFatEntry(i, g, edge, 0xF0000000u | (edge + 1));
         SetFatEntry(i, g, edge + 1, 0xA0000000u | (edge + 2));
       },
       DevStatus::Success},
      {"ends_at_the_sector_end", [&](const std::string& i) { SetFatEntry(i, g, edge, 0x0FFFFFFF); },
       DevStatus::IoError},
      {"leaves_the_volume_at_the_sector_end",
       [&](const std::string& i) { SetFatEntry(i, g, edge, g.Clusters + 2); }, DevStatus::IoError},
      {"leaves_the_volume_after_it",
       [&](const std::string& i) { SetFatEntry(i, g, edge + 1, 0x0FFFFFF7); }, DevStatus::IoError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string image = WorkDir() + "/fat32run_" + c.Name + ".img";
    std::filesystem::copy_file(base, image, std::filesystem::copy_options::overwrite_existing);
    c.Apply(image);
    UseImage(image);
    uint32_t handle = OpenOk("big.bin");
    std::vector<uint8_t> bytes(kBigBytes);
    uint32_t got = 0;
    EXPECT_EQ(DevRead(handle, bytes.data(), kBigBytes, &got), c.Read);
    if (c.Read == DevStatus::Success) {
      EXPECT_EQ(got, kBigBytes);
      EXPECT_TRUE(bytes == content);
    }
    EXPECT_EQ(DevClose(handle), DevStatus::Success);
  }
}

}  // namespace
}  // namespace fattest
