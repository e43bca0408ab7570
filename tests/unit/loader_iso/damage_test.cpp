// Images that are not ISO 9660 for this reader, and one-defect variants of a small xorriso
// image: every value read from the image is checked before it is used, so a damaged image
// makes lookups and reads fail with a status, never a read outside a buffer. Device read and
// memory failures become status codes as well.
#include <filesystem>

#include "fat_fixture.h"
#include "image_device.h"
#include "iso_fixture.h"
#include "lib/fs/iso9660.h"
#include "test_heap.h"

namespace isotest {
namespace {

namespace fs = std::filesystem;
using fattest::PatchBytes;
using fattest::PatchLe;
using fattest::WorkDir;

const std::string& SmallImage() {
  static const std::string iso = [] {
    std::string folder = WorkDir() + "/small";
    fs::create_directories(folder + "/pelora/system32");
    fattest::WriteBytes(folder + "/pelora/system32/hal.dll", fattest::Pattern(5000, 1));
    fattest::WriteBytes(folder + "/one.bin", fattest::Pattern(2048, 2));
    std::string image = WorkDir() + "/small.iso";
    MakeIso(folder, image, "-iso-level 2");
    return image;
  }();
  return iso;
}

// A fresh copy of the small image with one defect.
std::string Damaged(const std::string& name, void (*damage)(const std::string& iso)) {
  std::string copy = WorkDir() + "/" + name + ".iso";
  fs::copy_file(SmallImage(), copy, fs::copy_options::overwrite_existing);
  damage(copy);
  return copy;
}

constexpr uint64_t kPvd = 32768;

using DamageTest = IsoTest;

TEST_F(DamageTest, VolumesThisReaderDoesNotTake) {
  struct Case {
    const char* name;
    void (*damage)(const std::string& iso);
  };
  const Case cases[] = {
      {"block_size_512", [](const std::string& iso) { PatchLe(iso, kPvd + 128, 512, 2); }},
      {"not_primary", [](const std::string& iso) { PatchLe(iso, kPvd, 2, 1); }},
      {"other_standard", [](const std::string& iso) { PatchBytes(iso, kPvd + 1, "CD002", 5); }},
      {"version_2", [](const std::string& iso) { PatchLe(iso, kPvd + 6, 2, 1); }},
      {"ends_in_the_descriptor", [](const std::string& iso) { fs::resize_file(iso, kPvd + 400); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fattest::ResetImages();
    DevInit();
    UseImage(Damaged(c.name, c.damage));
    uint32_t handle = 0;
    EXPECT_EQ(Open("one.bin", &handle), DevStatus::NotFound);
    EXPECT_EQ(testheap::LiveBlocks("IsoV"), 0u);
  }
  // The intact image is taken, and a failed allocation of its state is "not mine" as well.
  fattest::ResetImages();
  DevInit();
  UseImage(SmallImage());
  uint32_t handle = 0;
  testheap::FailOnce(0);
  EXPECT_EQ(Open("one.bin", &handle), DevStatus::NotFound);
  handle = OpenOk("one.bin");
  EXPECT_EQ(DevClose(handle), DevStatus::Success);
}

TEST_F(DamageTest, HostileFieldsFailTheLookup) {
  struct Case {
    const char* name;
    void (*damage)(const std::string& iso);
    bool oneFound, halFound;  // one.bin, pelora\system32\hal.dll (recorded after ONE.BIN)
  };
  const Case cases[] = {
      {"root_extent_past_the_volume",
       [](const std::string& iso) {
         PatchLe(iso, kPvd + 158, fattest::ReadLe(iso, kPvd + 80, 4), 4);
       },
       false, false},
      {"root_length_of_2_gib",
       [](const std::string& iso) { PatchLe(iso, kPvd + 166, 1u << 31, 4); }, false, false},
      {"volume_of_no_blocks", [](const std::string& iso) { PatchLe(iso, kPvd + 80, 0, 4); }, false,
       false},
      {"self_record_of_length_0",
       [](const std::string& iso) {
         PatchLe(iso, uint64_t(fattest::ReadLe(iso, kPvd + 158, 4)) * 2048, 0, 1);
       },
       false, false},
      {"file_extent_past_the_volume",
       [](const std::string& iso) {
         PatchLe(iso, FindRecord(iso, "ONE.BIN;1").Offset + 2, 0xFFFFFFF0u, 4);
       },
       false, true},
      {"file_length_past_the_volume",
       [](const std::string& iso) {
         PatchLe(iso, FindRecord(iso, "ONE.BIN;1").Offset + 10, 0xFFFFFFFFu, 4);
       },
       false, true},
      {"record_past_the_directory_length",
       [](const std::string& iso) {
         PatchLe(iso, kPvd + 166, uint32_t(FindRecord(iso, "ONE.BIN;1").Offset % 2048 + 20), 4);
       },
       false, false},
      {"record_shorter_than_its_fixed_part",
       [](const std::string& iso) { PatchLe(iso, FindRecord(iso, "ONE.BIN;1").Offset, 20, 1); },
       false, false},
      {"identifier_longer_than_its_record",
       [](const std::string& iso) {
         PatchLe(iso, FindRecord(iso, "ONE.BIN;1").Offset + 32, 200, 1);
       },
       false, false},
      {"directory_extent_past_the_volume",
       [](const std::string& iso) {
         PatchLe(iso, FindRecord(iso, "PELORA").Offset + 2, 0x7FFFFFFF, 4);
       },
       true, false},
      {"directory_of_4_gib",
       [](const std::string& iso) {
         PatchLe(iso, FindRecord(iso, "PELORA").Offset + 10, 0xFFFFFFFFu, 4);
       },
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fattest::ResetImages();
    DevInit();
    IsoForgetVolumes();
    testheap::Reset();
    UseImage(Damaged(c.name, c.damage));
    const std::pair<const char*, bool> paths[] = {{"one.bin", c.oneFound},
                                                  {"pelora\\system32\\hal.dll", c.halFound}};
    for (const auto& [path, found] : paths) {
      uint32_t handle = 0;
      DevStatus status = Open(path, &handle);
      EXPECT_EQ(status, found ? DevStatus::Success : DevStatus::NotFound) << path;
      if (status != DevStatus::Success) continue;
      EXPECT_EQ(ReadRest(handle).size(), std::string(path) == "one.bin" ? 2048u : 5000u);
      EXPECT_EQ(DevClose(handle), DevStatus::Success);
    }
    EXPECT_EQ(testheap::LiveBlocks("IsoF"), 0u);
    EXPECT_LE(testheap::LiveBlocks("IsoB"), 1u);  // at most the kept directory
  }
}

TEST_F(DamageTest, DeviceAndMemoryFailuresBecomeStatusCodes) {
  UseImage(SmallImage());
  uint32_t handle = OpenOk("one.bin");  // mounted from here on
  EXPECT_EQ(DevClose(handle), DevStatus::Success);

  testheap::FailOnce(0);  // the file state
  EXPECT_EQ(Open("one.bin", &handle), DevStatus::OutOfMemory);
  testheap::FailOnce(1);  // the directory buffer
  EXPECT_EQ(Open("pelora\\system32\\hal.dll", &handle), DevStatus::NotFound);
  fattest::FailRead(1);  // PELORA's directory, after the root's
  EXPECT_EQ(Open("pelora\\system32\\hal.dll", &handle), DevStatus::NotFound);
  EXPECT_EQ(testheap::LiveBlocks("IsoF"), 0u);

  // A read fails with IoError; the position keeps to the bytes delivered before the failure.
  handle = OpenOk("pelora\\system32\\hal.dll");
  ASSERT_EQ(DevSeek(handle, 1000, SeekMode::Absolute), DevStatus::Success);
  std::vector<uint8_t> buffer(5000);
  uint32_t got = 0;
  fattest::FailRead(1);  // the whole block after the first partial one
  EXPECT_EQ(DevRead(handle, buffer.data(), 4000, &got), DevStatus::IoError);
  EXPECT_EQ(got, 1048u);
  FileInfo info{};
  ASSERT_EQ(DevGetInfo(handle, &info), DevStatus::Success);
  EXPECT_EQ(info.Current, 2048u);
  fattest::FailRead(0);
  EXPECT_EQ(DevRead(handle, buffer.data(), 4000, &got), DevStatus::IoError);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(DevClose(handle), DevStatus::Success);
}

}  // namespace
}  // namespace isotest
