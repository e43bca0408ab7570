// Images made by xorriso with its defaults: every file read back byte for byte through the
// file layer on ISO level 1 and 2 (Joliet and Rock Ridge present but ignored), the kept
// directory, the partial-block reads and the operations' rules.
#include <filesystem>
#include <map>

#include "fat_fixture.h"
#include "image_device.h"
#include "iso_fixture.h"
#include "lib/fs/iso9660.h"
#include "seek_cases.h"
#include "test_heap.h"

namespace isotest {
namespace {

namespace fs = std::filesystem;
using fattest::ClearReads;
using fattest::Pattern;
using fattest::Reads;
using fattest::WorkDir;

constexpr uint64_t kBigBytes = 100ull << 20;

// The folder the images are made from: names as a user writes them (lower case); xorriso
// records them upper case with ";1", and a name without an extension with its dot.
struct Tree {
  std::string folder;
  std::map<std::string, std::vector<uint8_t>> files;  // "pelora\\system32\\hal.dll" -> bytes
};

const Tree& SourceTree() {
  static const Tree tree = [] {
    Tree t;
    t.folder = WorkDir() + "/tree";
    auto add = [&](const std::string& path, size_t size) {
      std::vector<uint8_t> bytes = Pattern(size, uint32_t(t.files.size() + 1));
      fs::path file = fs::path(t.folder) / path;
      fs::create_directories(file.parent_path());
      fattest::WriteBytes(file.string(), bytes);
      std::string key = path;
      for (char& c : key) c = c == '/' ? '\\' : c;
      t.files[key] = std::move(bytes);
    };
    add("pelora/system32/ntoskrnl.exe", 300001);
    add("pelora/system32/hal.dll", 70000);
    add("pelora/system32/config/system", 12345);
    add("pelora/system32/drivers/disk.sys", 4096);
    add("a/b/c/d/e/f/g/h/deep.txt", 777);
    add("empty.bin", 0);
    add("one.bin", 2048);
    add("big.bin", kBigBytes);
    // 300 records of about 44 bytes: a directory of several blocks.
    for (int i = 0; i < 300; ++i) {
      char name[32];
      snprintf(name, sizeof name, "many/f%03d.bin", i);
      add(name, size_t(i * 37 % 5000));
    }
    return t;
  }();
  return tree;
}

struct Variant {
  const char* name;
  const char* options;
};
const Variant kVariants[] = {
    {"level1", "-iso-level 1"},
    {"level2", "-iso-level 2"},
    {"level2_joliet_rockridge", "-iso-level 2 -J -R"},
};
void PrintTo(const Variant& variant, std::ostream* out) { *out << variant.name; }

const std::string& Image(const Variant& variant) {
  static std::map<std::string, std::string> made;
  auto it = made.find(variant.name);
  if (it == made.end()) {
    std::string iso = WorkDir() + "/" + variant.name + ".iso";
    MakeIso(SourceTree().folder, iso, variant.options);
    it = made.emplace(variant.name, iso).first;
  }
  return it->second;
}

class IsoImages : public IsoTest, public ::testing::WithParamInterface<Variant> {};

TEST_P(IsoImages, EveryFileReadsBackByteForByte) {
  const std::string& iso = Image(GetParam());
  UseImage(iso);
  for (const auto& [path, bytes] : SourceTree().files) {
    SCOPED_TRACE(path);
    // Large files in 4 MiB reads, small ones whole and in reads that start inside a block.
    uint32_t chunk = bytes.size() > (1u << 20) ? 4u << 20 : 0xFFFFFFFFu;
    EXPECT_TRUE(ReadFile(path, chunk) == bytes);
    if (bytes.size() < 20000) EXPECT_TRUE(ReadFile(path, 1000) == bytes);
  }
  uint32_t handle = OpenOk("pelora\\system32\\config\\system");
  ASSERT_NE(handle, kNoHandle);
  EXPECT_EQ(std::u16string(DevServiceName(handle)), u"cdfs");
  uint64_t volume = 0;
  EXPECT_EQ(DevVolumeSize(DevGetDevice(handle), &volume), DevStatus::Success);
  EXPECT_EQ(volume, uint64_t(fattest::ReadLe(iso, 32768 + 80, 4)) * 2048);
  EXPECT_EQ(volume, fs::file_size(iso));
  EXPECT_EQ(DevClose(handle), DevStatus::Success);
  EXPECT_EQ(testheap::LiveBlocks("IsoF"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Xorriso, IsoImages, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return std::string(info.param.name); });

class IsoOperations : public IsoTest {
 protected:
  void SetUp() override {
    IsoTest::SetUp();
    UseImage(Image(kVariants[1]));
  }
  const std::vector<uint8_t>& Bytes(const std::string& path) { return SourceTree().files.at(path); }
};

TEST_F(IsoOperations, NamesIgnoreCaseVersionAndAnEmptyExtension) {
  const char* const found[] = {
      "pelora\\system32\\ntoskrnl.exe",    "\\PELORA\\SYSTEM32\\NTOSKRNL.EXE",
      "/pelora/System32/NtOsKrnl.Exe",     "pelora\\system32\\config\\SYSTEM",
      "pelora\\system32\\config\\system.", "pelora//system32\\\\hal.dll",
  };
  for (const char* path : found) {
    uint32_t handle = kNoHandle;
    EXPECT_EQ(Open(path, &handle), DevStatus::Success) << path;
    if (handle != kNoHandle) EXPECT_EQ(DevClose(handle), DevStatus::Success);
  }
  const char* const missing[] = {
      "pelora\\system32\\ntoskrnl.exe;1",
      "pelora\\system32\\ntoskrnl",
      "pelora\\system32\\config\\syste",
      "pelora\\system32\\config\\system.x",
      "pelora\\ntoskrnl.exe",
      "one.bin\\x",
  };
  for (const char* path : missing) {
    uint32_t handle = 0;
    EXPECT_EQ(Open(path, &handle), DevStatus::NotFound) << path;
    EXPECT_EQ(handle, kNoHandle);
  }
  EXPECT_EQ(testheap::LiveBlocks("IsoF"), 0u);
}

// The directory that held the last file found is kept: the next file of that directory is
// found without a device read. The key is the directory part as written.
TEST_F(IsoOperations, ASecondLookupInTheKeptDirectoryReadsNothing) {
  uint32_t first = OpenOk("pelora\\system32\\ntoskrnl.exe");
  ClearReads();
  uint32_t second = OpenOk("pelora\\system32\\hal.dll");
  EXPECT_TRUE(Reads().empty()) << Reads().size() << " device reads";
  uint32_t missing = kNoHandle;
  EXPECT_EQ(Open("pelora\\system32\\nothere.sys", &missing), DevStatus::NotFound);
  EXPECT_TRUE(Reads().empty());

  // Another spelling of the same directory is another key: root, PELORA, SYSTEM32 again.
  uint32_t third = OpenOk("\\PELORA\\SYSTEM32\\hal.dll");
  EXPECT_EQ(Reads().size(), 3u);
  // A file in a directory of several blocks, found in its last block.
  ClearReads();
  EXPECT_TRUE(ReadFile("many\\f299.bin") == Bytes("many\\f299.bin"));
  ASSERT_EQ(Reads().size(), 3u);  // root, MANY in one read, the file
  EXPECT_GT(Reads()[1].Bytes, 2048u * 2);
  for (uint32_t handle : {first, second, third}) EXPECT_EQ(DevClose(handle), DevStatus::Success);
}

// Whole blocks go straight into the caller's buffer in one device read; only the partial
// blocks at the ends pass through the bounce block.
TEST_F(IsoOperations, PartialBlocksAtTheEndsAndWholeBlocksInOneRead) {
  const std::vector<uint8_t>& bytes = Bytes("pelora\\system32\\ntoskrnl.exe");
  Record record = FindRecord(Image(kVariants[1]), "PELORA/SYSTEM32/NTOSKRNL.EXE;1");
  uint64_t start = uint64_t(record.Extent) * 2048;
  uint32_t handle = OpenOk("pelora\\system32\\ntoskrnl.exe");
  ASSERT_NE(handle, kNoHandle);
  std::vector<uint8_t> buffer(20000);
  uint32_t got = 0;

  ASSERT_EQ(DevSeek(handle, 1000, SeekMode::Absolute), DevStatus::Success);
  ClearReads();
  ASSERT_EQ(DevRead(handle, buffer.data(), 3000, &got), DevStatus::Success);
  EXPECT_EQ(got, 3000u);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 3000, bytes.begin() + 1000));
  ASSERT_EQ(Reads().size(), 2u);
  EXPECT_EQ(Reads()[0].Offset, start);
  EXPECT_EQ(Reads()[0].Bytes, 2048u);
  EXPECT_EQ(Reads()[1].Offset, start + 2048);
  EXPECT_EQ(Reads()[1].Bytes, 2048u);

  ASSERT_EQ(DevSeek(handle, 0, SeekMode::Absolute), DevStatus::Success);
  ClearReads();
  ASSERT_EQ(DevRead(handle, buffer.data(), 4096, &got), DevStatus::Success);
  ASSERT_EQ(Reads().size(), 1u);
  EXPECT_EQ(Reads()[0].Bytes, 4096u);

  // From inside a block to past the end: rest of the block, whole blocks, the tail block.
  ASSERT_EQ(DevSeek(handle, int64_t(bytes.size()) - 10001, SeekMode::Absolute), DevStatus::Success);
  ClearReads();
  ASSERT_EQ(DevRead(handle, buffer.data(), 20000, &got), DevStatus::Success);
  EXPECT_EQ(got, 10001u);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + got, bytes.end() - 10001));
  EXPECT_EQ(Reads().size(), 3u);
  // At the end nothing is read, and that is no failure.
  ClearReads();
  EXPECT_EQ(DevRead(handle, buffer.data(), 100, &got), DevStatus::Success);
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(Reads().empty());
  EXPECT_EQ(DevClose(handle), DevStatus::Success);
}

TEST_F(IsoOperations, ModesSeeksAndInformation) {
  uint32_t handle = 0;
  EXPECT_EQ(Open("pelora", &handle, OpenMode::Directory), DevStatus::ModeNotAllowed);
  EXPECT_EQ(Open("one.bin", &handle, OpenMode::ReadWrite), DevStatus::ModeNotAllowed);
  EXPECT_EQ(handle, kNoHandle);

  // A directory opens read-only; its size is its directory length.
  Record many = FindRecord(Image(kVariants[1]), "MANY");
  handle = OpenOk("many");
  FileInfo info{};
  ASSERT_EQ(DevGetInfo(handle, &info), DevStatus::Success);
  EXPECT_EQ(info.End, many.Length);
  EXPECT_EQ(info.Attributes, kFileReadOnly | kFileDirectory);
  EXPECT_STREQ(info.Name, "many");
  EXPECT_EQ(DevClose(handle), DevStatus::Success);
  // The root itself: no elements at all.
  handle = OpenOk("\\");
  ASSERT_EQ(DevGetInfo(handle, &info), DevStatus::Success);
  EXPECT_EQ(info.Attributes, kFileReadOnly | kFileDirectory);
  EXPECT_EQ(info.End, fattest::ReadLe(Image(kVariants[1]), 32768 + 166, 4));
  EXPECT_EQ(DevClose(handle), DevStatus::Success);

  handle = OpenOk("ONE.BIN");
  ASSERT_EQ(DevGetInfo(handle, &info), DevStatus::Success);
  EXPECT_EQ(info.End, 2048u);
  EXPECT_EQ(info.Start, 0u);
  EXPECT_EQ(info.DeviceType, 0u);
  EXPECT_EQ(info.Attributes, kFileReadOnly);
  EXPECT_STREQ(info.Name, "ONE.BIN");  // the element as the caller wrote it
  loadertest::ExpectSeeks(
      handle, {
                  {2047, SeekMode::Absolute, DevStatus::Success, 2047},
                  {2048, SeekMode::Absolute, DevStatus::InvalidArgument, 2047},  // exactly the end
                  {-47, SeekMode::Relative, DevStatus::Success, 2000},
                  {48, SeekMode::Relative, DevStatus::InvalidArgument, 2000},
                  {-2001, SeekMode::Relative, DevStatus::InvalidArgument, 2000},
                  {INT64_MAX, SeekMode::Relative, DevStatus::InvalidArgument, 2000},
                  {0, SeekMode(2), DevStatus::InvalidArgument, 2000},
                  {-1, SeekMode::Absolute, DevStatus::InvalidArgument, 2000},
              });
  EXPECT_EQ(DevClose(handle), DevStatus::Success);

  // An empty file: nothing to read, and no position to seek to.
  handle = OpenOk("empty.bin");
  uint8_t byte;
  uint32_t got = 1;
  EXPECT_EQ(DevRead(handle, &byte, 1, &got), DevStatus::Success);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(DevSeek(handle, 0, SeekMode::Absolute), DevStatus::InvalidArgument);
  EXPECT_EQ(DevClose(handle), DevStatus::Success);
}

}  // namespace
}  // namespace isotest
