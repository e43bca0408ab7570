// A stick image partitioned and formatted by the project's own preparer (pelora-bellek format),
// filled by mtools the way a preparation fills it (the image first, then the boot files), and
// read through the whole file layer with every reader in its place.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "fat_fixture.h"
#include "image_device.h"
#include "lib/fs/fat_internal.h"
#include "support.h"
#include "test_skip.h"

namespace fattest {
namespace {

namespace fs = std::filesystem;

std::string SourceDir() {
  const char* source = std::getenv("PELORA_SOURCE");
  return source ? source : FAT_TEST_SOURCE_DIR;
}

// The preparer in the program folder of the build, or "" before it is built.
std::string FindPreparer() {
  const std::string candidate = PELORA_OUT_DIR "/pelora-bellek";
  return fs::is_regular_file(candidate) ? candidate : "";
}

// 40 GB: a common stick size, and one whose clusters (32 KiB) let the FAT of a 2 GiB image
// fit the reader's FAT cache almost whole.
constexpr uint64_t kStickBytes = 40ull << 30;
constexpr uint64_t kIsoBytes = 2ull << 30;
constexpr uint64_t kMarks[] = {0, 1ull << 30, kIsoBytes - 4096};

class StickTest : public FatTest {
 protected:
  void SetUp() override {
    FatTest::SetUp();
    UseEveryReader();
  }
};

TEST_F(StickTest, PreparedStickReadsBackByteForByte) {
  std::string preparer = FindPreparer();
  PELORA_NEED(!preparer.empty(), PELORA_OUT_DIR "/pelora-bellek has not been built");
  PELORA_NEED(fs::space(WorkDir()).available >= kIsoBytes + (1ull << 30),
              "less than 3 GiB free under " << WorkDir());
  std::string stick = WorkDir() + "/stick.img";
  Shell(Quote(preparer) + " format " + Quote(stick) + " --size " + std::to_string(kStickBytes) +
        " --yes");
  uint64_t start = uint64_t(ReadLe(stick, 446 + 8, 4)) * 512;
  uint64_t length = uint64_t(ReadLe(stick, 446 + 12, 4)) * 512;

  // The boot files: the project's own where they are built, stand-ins otherwise.
  std::string folder = WorkDir() + "/stick/";
  fs::create_directories(folder);
  std::string ini = SourceDir() + "/preparer/resources/sarnvel.ini";
  if (!fs::exists(ini)) {
    ini = folder + "sarnvel.ini";
    WriteBytes(ini, Pattern(1500, 80));
  }
  std::string loader = folder + "BOOTX64.EFI";
  WriteBytes(loader, Pattern(300001, 81));
  std::string iso = folder + "pelora.iso";
  { std::ofstream create(iso, std::ios::binary); }
  fs::resize_file(iso, kIsoBytes);
  for (size_t i = 0; i < std::size(kMarks); ++i) {
    std::vector<uint8_t> mark = Pattern(4096, 90 + uint32_t(i));
    PatchBytes(iso, kMarks[i], mark.data(), mark.size());
  }
  std::string volume = stick + "@@" + std::to_string(start);
  Mtools("mcopy", volume, Quote(iso) + " ::pelora.iso");
  Mtools("mmd", volume, "::EFI ::EFI/BOOT");
  Mtools("mcopy", volume, Quote(loader) + " ::EFI/BOOT/BOOTX64.EFI");
  Mtools("mcopy", volume, Quote(ini) + " ::sarnvel.ini");
  fs::remove(iso);  // the marks are known; the rest is zero

  UseImage(stick, start, length);
  EXPECT_EQ(ReadFile("sarnvel.ini"), ReadBytes(ini));
  EXPECT_EQ(ReadFile("EFI\\BOOT\\BOOTX64.EFI"), ReadBytes(loader));
  EXPECT_EQ(ReadFile("efi\\boot\\bootx64.efi"), ReadBytes(loader));

  uint32_t handle = OpenOk("pelora.iso");
  ASSERT_NE(handle, kNoHandle);
  uint32_t device = DevGetDevice(handle);
  EXPECT_EQ(FatVolumeKind(device), FatKind::Fat32);
  uint64_t size = 0;
  EXPECT_EQ(DevVolumeSize(device, &size), DevStatus::Success);
  EXPECT_EQ(size, length);
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[kIsoBytes]);
  ClearReads();
  uint32_t got = 0;
  ASSERT_EQ(DevRead(handle, bytes.get(), uint32_t(kIsoBytes), &got), DevStatus::Success);
  ASSERT_EQ(got, kIsoBytes);
  size_t large = 0;
  for (const DeviceRead& read : Reads()) large += read.Bytes >= (1u << 20);
  std::cout << "pelora.iso (2 GiB): " << Reads().size() << " device reads, " << large
            << " of them 1 MiB or more\n";
  EXPECT_LE(Reads().size(), 4u);
  EXPECT_EQ(large, 1u);
  EXPECT_EQ(DevClose(handle), DevStatus::Success);

  std::vector<uint8_t> zero(4096);
  for (uint64_t at = 0; at < kIsoBytes; at += 4096) {
    const uint8_t* page = bytes.get() + at;
    auto mark = std::find(std::begin(kMarks), std::end(kMarks), at);
    if (mark != std::end(kMarks)) {
      std::vector<uint8_t> expected = Pattern(4096, 90 + uint32_t(mark - std::begin(kMarks)));
      ASSERT_EQ(memcmp(page, expected.data(), 4096), 0) << "mark at " << at;
    } else {
      ASSERT_EQ(memcmp(page, zero.data(), 4096), 0) << "page at " << at;
    }
  }
  fs::remove(stick);
}

}  // namespace
}  // namespace fattest
