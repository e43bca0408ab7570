// The NTFS reader on damaged volumes: one sound volume and its one-defect variants, each
// named after its defect; what the open and the read answer and which messages show. Quiet
// probes show none.
#include <gtest/gtest.h>

#include <functional>

#include "../loader_fat/fat_fixture.h"
#include "../loader_fat/image_device.h"
#include "lib/fs/ntfs.h"
#include "lib/report/report.h"
#include "ntfs_volumes.h"
#include "select/oslist.h"
#include "support.h"

namespace ntfstest {
namespace {

using fattest::PatchLe;
using fattest::ReadLe;

constexpr char kKernel[] = "\\Pelora\\system32\\ntoskrnl.exe";
constexpr char kRefusedData[] =
    "NTFS dosyasi sikistirilmis ya da sifreli, okunamiyor: \\Pelora\\system32\\ntoskrnl.exe\n"
    "NTFS file is compressed or encrypted and cannot be read: \\Pelora\\system32\\ntoskrnl.exe";

// The sound volume: 512-byte clusters.
const Volume& Sound() { return GetVolume(kVolumeKinds[0]); }

uint64_t MftOffset(const std::string& image) {
  return uint64_t(ReadLe(image, 48, 4)) * ReadLe(image, 11, 2) * ReadLe(image, 13, 1);
}

void Flip(const std::string& image, uint64_t offset) {
  PatchLe(image, offset, ReadLe(image, offset, 1) ^ 0x5A, 1);
}

// The image offset of the kernel's data attribute record.
uint64_t KernelData(const std::string& image) {
  uint64_t record = RecordOffset(image, kKernel);
  return record + AttributeOffset(image, record, 0x80);
}

struct Damage {
  const char* Name;
  std::function<void(const std::string&)> Apply;
  const char* Path;
  DevStatus OpenStatus;
  DevStatus ReadStatus;  // when the open succeeds
  const char* Message;   // the one message shown, or null for none
};

const Damage kDamages[] = {
    {"NoNtfsText", [](const std::string& image) { PatchLe(image, 3, 'X', 1); }, kKernel,
     DevStatus::NotFound, DevStatus::Success, nullptr},
    {"MftBeyondVolume", [](const std::string& image) { PatchLe(image, 48, 0xFFFFFFF0u, 4); },
     kKernel, DevStatus::NotFound, DevStatus::Success,
     "Failed to seek to Master File Table record."},
    {"Record0TornStride", [](const std::string& image) { Flip(image, MftOffset(image) + 510); },
     kKernel, DevStatus::NotFound, DevStatus::Success,
     "Failed to read the Master File Table record."},
    {"Record0WithoutData",
     [](const std::string& image) {
       uint64_t record = MftOffset(image);
       PatchLe(image, record + AttributeOffset(image, record, 0x80), 0x81, 4);
     },
     kKernel, DevStatus::NotFound, DevStatus::Success,
     "Can't find data attribute for Master File Table."},
    {"FileRecordTornStride",
     [](const std::string& image) { Flip(image, RecordOffset(image, kKernel) + 510); }, kKernel,
     DevStatus::NotFound, DevStatus::Success, nullptr},
    {"IndexBlockTornStride",
     [](const std::string& image) { Flip(image, IndexOffset(image, "\\many") + 510); },
     "\\many\\entry_599.txt", DevStatus::NotFound, DevStatus::Success, nullptr},
    {"RunBeforeVolume",
     [](const std::string& image) {
       uint64_t data = KernelData(image);
       uint64_t runs = data + ReadLe(image, data + 32, 2);
       uint32_t header = ReadLe(image, runs, 1);
       uint32_t lengthSize = header & 0x0F, offsetSize = header >> 4;
       ASSERT_GT(offsetSize, 0u);
       // The first run's cluster becomes negative.
       PatchLe(image, runs + lengthSize + offsetSize, 0x80, 1);
     },
     kKernel, DevStatus::Success, DevStatus::IoError, nullptr},
    {"RunLengthFieldTooWide",
     [](const std::string& image) {
       uint64_t data = KernelData(image);
       PatchLe(image, data + ReadLe(image, data + 32, 2), 0x19, 1);
     },
     kKernel, DevStatus::Success, DevStatus::IoError, nullptr},
    {"CompressedData",
     [](const std::string& image) { PatchLe(image, KernelData(image) + 12, 1, 2); }, kKernel,
     DevStatus::NotFound, DevStatus::Success, kRefusedData},
    {"EncryptedData",
     [](const std::string& image) { PatchLe(image, KernelData(image) + 12, 0x4000, 2); }, kKernel,
     DevStatus::NotFound, DevStatus::Success, kRefusedData},
};

class NtfsDamage : public NtfsTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(NtfsDamage, RefusedOrFailsCleanly) {
  const Damage& damage = GetParam();
  std::string image = CopyImage(Sound(), damage.Name);
  damage.Apply(image);
  UseImage(image);
  uint32_t handle = kNoHandle;
  {
    // Probed by the scan: nothing shows.
    ReportQuietScope quiet;
    EXPECT_EQ(Open(damage.Path, &handle), damage.OpenStatus);
    if (handle != kNoHandle) EXPECT_EQ(DevClose(handle), DevStatus::Success);
  }
  EXPECT_TRUE(Messages().empty());
  // The same volume as the one being booted: its messages show.
  DevInit();
  NtfsForgetVolumes();
  fattest::ResetImages();
  UseImage(image);
  ASSERT_EQ(Open(damage.Path, &handle), damage.OpenStatus);
  if (handle != kNoHandle) {
    std::vector<uint8_t> bytes(Sound().Files.at(damage.Path).size());
    uint32_t got = 0;
    EXPECT_EQ(DevRead(handle, bytes.data(), uint32_t(bytes.size()), &got), damage.ReadStatus);
    EXPECT_EQ(DevClose(handle), DevStatus::Success);
  }
  if (damage.Message) {
    EXPECT_EQ(Messages(), std::vector<std::string>{damage.Message});
  } else {
    EXPECT_TRUE(Messages().empty()) << Messages().front();
  }
}

INSTANTIATE_TEST_SUITE_P(Defects, NtfsDamage, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(NtfsTest, DeviceReadFailureEndsTheRead) {
  UseImage(Sound().Image);
  uint32_t handle = kNoHandle;
  ASSERT_EQ(Open(kKernel, &handle), DevStatus::Success);
  std::vector<uint8_t> bytes(100000);
  uint32_t got = 0;
  fattest::FailRead(0);
  EXPECT_EQ(DevRead(handle, bytes.data(), uint32_t(bytes.size()), &got), DevStatus::IoError);
  fattest::FailRead(-1);
  FileInfo info{};
  ASSERT_EQ(DevGetInfo(handle, &info), DevStatus::Success);
  EXPECT_EQ(info.Current, got);  // the position counts what was delivered
  EXPECT_EQ(DevClose(handle), DevStatus::Success);
}

}  // namespace
}  // namespace ntfstest

namespace ntfstest {
namespace {

// The installed-system scan probes every partition: a damaged NTFS volume is passed over
// without a message, and a sound one holding the kernel is found.
TEST_F(NtfsTest, ScanPassesOverDamageSilentlyAndFindsTheSystem) {
  std::string damaged = CopyImage(Sound(), "ScanRecord0TornStride");
  Flip(damaged, MftOffset(damaged) + 510);
  for (const std::string& image : {damaged, Sound().Image}) {
    DevInit();
    NtfsForgetVolumes();
    fattest::ResetImages();
    // The whole disk (no partition table: partitions 1-4 are probed) and its first partition.
    ASSERT_TRUE(fattest::RegisterImage("multi(0)disk(0)rdisk(0)partition(0)", image));
    UseImage(image);
    ScanCandidate found[8] = {};
    EXPECT_EQ(ScanInstalledSystems(found, 8), image == damaged ? 0u : 1u) << image;
    EXPECT_EQ(found[0].Partition, image == damaged ? 0u : 1u);
  }
  EXPECT_TRUE(Messages().empty()) << Messages().front();
}

}  // namespace
}  // namespace ntfstest
