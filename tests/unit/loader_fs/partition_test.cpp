// Partition tables and disk registration over disk images built at test time: by sfdisk and
// sgdisk, by hand, and by the project's own formatter when the build has it.
#include "lib/fs/partition.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "lib/fs/fs.h"
#include "test_disks.h"
#include "test_heap.h"
#include "test_skip.h"
#include "test_volume.h"

using namespace fstest;

namespace {

constexpr uint8_t kDrive = 0x80;
// RegisterDisk appends "partition(n)" to this name, so the tests find partitions by opening the
// result.
const std::string kDisk = "multi(0)disk(0)rdisk(0)";

// The disk device kind as the firmware disk layer would register it; opening always works.
DevStatus DiskClose(uint32_t) { return DevStatus::Success; }
DevStatus DiskOpen(const char*, OpenMode, uint32_t*) { return DevStatus::Success; }
// Only close and open are filled in. The partition layer reads sectors by drive number and not
// through this driver, so the tests just open and close the registered names.
const DeviceOps kDiskOps = {&DiskClose, nullptr, &DiskOpen, nullptr, nullptr, nullptr};

// --- Images -------------------------------------------------------------------------------------

// MBR: 0x0C (active), empty, extended 0x05 holding two logical partitions, 0x07.
const DiskImage& SfdiskMbrImage() {
  // The image is built once, on first use, and shared by the tests; those that damage it work on a
  // copy. If a command fails, the shared value is an empty image.
  static const DiskImage image = [] {
    std::string dir = TempDirectory();
    std::string file = dir + "/mbr.img";
    std::string script = dir + "/mbr.sfdisk";
    FILE* out = fopen(script.c_str(), "w");
    // Slot 2 is left out on purpose. The extended partition covers sectors 8192 to 24575, so the
    // logical partitions at 10240 and 14336 lie inside it and the last primary starts right behind
    // it.
    fputs(
        "label: dos\nlabel-id: 0x12345678\n"
        "mbr.img1 : start=2048, size=4096, type=c, bootable\n"
        "mbr.img3 : start=8192, size=16384, type=5\n"
        "mbr.img4 : start=24576, size=4096, type=7\n"
        "mbr.img5 : start=10240, size=2048, type=83\n"
        "mbr.img6 : start=14336, size=2048, type=6\n",
        out);
    fclose(out);
    if (!RunCommand("truncate -s 16M " + file) ||
        !RunCommand("cd " + dir + " && sfdisk --no-reread --no-tell-kernel -q mbr.img < " +
                    script)) {
      return DiskImage{};
    }
    return LoadImage(file);
  }();
  return image;
}

// GPT: entries 1 (EFI system partition), 2 and 4 used, 3 empty.
const char* const kGptDiskGuidText = "11223344-5566-7788-99AA-BBCCDDEEFF00";
// The first three fields of a GUID are stored with the low byte first, so 11223344 becomes 44 33
// 22 11, while the last eight bytes stay in the order they are written.
const uint8_t kGptDiskGuid[16] = {0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 0x88, 0x77,
                                  0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00};

const DiskImage& SgdiskGptImage() {
  static const DiskImage image = [] {
    std::string file = TempDirectory() + "/gpt.img";
    // Each partition spans 2048 sectors. Number 3 is skipped, which leaves an unused entry between
    // used ones.
    if (!RunCommand("truncate -s 8M " + file) ||
        !RunCommand(std::string("sgdisk -U ") + kGptDiskGuidText +
                    " -n 1:2048:4095 -t 1:EF00 -n 2:4096:6143 -t 2:8300"
                    " -n 4:8192:10239 -t 4:0700 " +
                    file)) {
      return DiskImage{};
    }
    return LoadImage(file);
  }();
  return image;
}

// A stick prepared by the project's own formatter (a sparse file), or nothing without it.
std::optional<DiskImage> FormatterStick(uint32_t sectorBytes) {
  std::string formatter = FormatterPath();
  // No value means that the formatter is not there. A run that fails gives an empty image below,
  // so that it is not mistaken for a missing tool.
  if (formatter.empty()) return std::nullopt;
  std::string file = TempDirectory() + "/stick.img";
  if (!RunCommand(formatter + " format " + file + " --size 8589934592 --sector-size " +
                  std::to_string(sectorBytes) + " --yes")) {
    return DiskImage{};
  }
  // The image names the file and does not load it, since the stick is 8 GiB in size.
  DiskImage image;
  image.File = file;
  image.SectorBytes = sectorBytes;
  return image;
}

// A disk with a boot signature, one active 0x0C primary at 1 MiB and an extended partition
// with one logical partition, in sectors of `sectorBytes`.
DiskImage HandMbrImage(uint32_t sectorBytes) {
  // Sectors in one MiB: 2048 of 512 bytes or 256 of 4096 bytes. Placing everything by this number
  // keeps the byte offsets equal for both sizes.
  uint32_t mib = (1 << 20) / sectorBytes;
  DiskImage image = BlankImage(4 * mib, sectorBytes);
  // The four table entries start at byte 446 and take 16 bytes each, so 462 is the second one.
  PutMbrEntry(image.At(446), 0x80, 0x0C, mib, mib);
  PutMbrEntry(image.At(462), 0x00, 0x0F, 2 * mib, mib);
  PutBootSignature(image.Sector(0));
  // The start in a logical partition's entry counts from the boot record that holds it, so this
  // one begins at sector 2 * mib + 8.
  PutMbrEntry(image.Sector(2 * mib) + 446, 0x00, 0x07, 8, 16);
  PutBootSignature(image.Sector(2 * mib));
  return image;
}

// The marker in sector 3 is all that the disk holds. Its partitions are expected far beyond these
// 64 sectors, so they come from a fixed table and not from the image.
DiskImage XboxImage() {
  DiskImage image = BlankImage(64);
  std::memcpy(image.Sector(3), "BRFR", 4);
  return image;
}

// The GPT image behind an ordinary MBR (no protective entry), and without any boot signature.
DiskImage GptBehindOrdinaryMbr() {
  DiskImage image = SgdiskGptImage();
  // Only sector 0 is replaced. The GPT header in sector 1 and the entries behind it stay, and the
  // disk must still be taken for GPT.
  std::memcpy(image.At(0), SfdiskMbrImage().Bytes.data(), 512);
  return image;
}

DiskImage GptWithoutBootSignature() {
  DiskImage image = SgdiskGptImage();
  // These two bytes are the boot signature. Without it the disk counts as raw, although its GPT is
  // whole.
  image.At(510)[0] = image.At(510)[1] = 0;
  return image;
}

// --- Fixture ------------------------------------------------------------------------------------

class PartitionTest : public ::testing::Test {
 protected:
  // The tests count disk records from zero and expect styles to be unknown at first, so the
  // partition layer is reset each time, after the device layer and its heap are ready.
  void SetUp() override {
    DevInit();
    CreateHeap();
    PartitionInit();
  }
  void TearDown() override { DevInit(); }

  // The image must be in place first, because RegisterDisk reads the drive by its number. The null
  // outputs show that a caller may leave out checksum, signature and validity.
  DevStatus Register(DiskImage image, uint8_t drive = kDrive, const std::string& name = kDisk,
                     uint32_t configType = kConfigTypeHardDisk) {
    disks_.Add(drive, std::move(image));
    return RegisterDisk(drive, name.c_str(), configType, &kDiskOps, nullptr, nullptr, nullptr);
  }

  // The partition numbers 0..upTo under which `disk` registered a device.
  static std::set<uint32_t> Registered(const std::string& disk = kDisk, uint32_t upTo = 140) {
    std::set<uint32_t> numbers;
    // Each number is tried, even after one that fails, so a gap would be seen. The default limit
    // of 140 lies above 129, the highest number that a full chain behind one primary can reach.
    for (uint32_t n = 0; n <= upTo; ++n) {
      std::string path = disk + "partition(" + std::to_string(n) + ")";
      uint32_t handle = kNoHandle;
      if (DevOpen(path.c_str(), OpenMode::ReadOnly, &handle) == DevStatus::Success) {
        numbers.insert(n);
        EXPECT_EQ(DevClose(handle), DevStatus::Success);
      }
    }
    return numbers;
  }

  static bool Opens(const std::string& path) {
    uint32_t handle = kNoHandle;
    if (DevOpen(path.c_str(), OpenMode::ReadOnly, &handle) != DevStatus::Success) return false;
    EXPECT_EQ(DevClose(handle), DevStatus::Success);
    return true;
  }

  TestDisks disks_;
};

// --- One table of disk images -------------------------------------------------------------------

struct Expected {
  uint32_t Number;
  // Offset and length are in bytes, so cases with different sector sizes can be compared directly.
  uint64_t StartOffset;
  uint64_t Length;  // 0: not checked
  uint8_t SystemId;
  bool Bootable;
};

// Number 0 stands for the whole disk: it is registered as a device but has no partition
// information, so a case can list it under both Registered and Missing.
struct ImageCase {
  std::string Name;
  // A function and not an image, because the case list is made while the tests are being set up
  // and the tools should run only when the test itself does.
  std::function<std::optional<DiskImage>()> Build;
  PartitionStyle Style;
  std::set<uint32_t> Registered;
  std::vector<Expected> Partitions;  // lookups that must succeed, with their answers
  std::vector<uint32_t> Missing;     // lookups that must fail
};

std::vector<ImageCase> ImageCases() {
  constexpr uint64_t kMiB = 1 << 20;
  std::vector<ImageCase> cases;
  for (uint32_t sectorBytes : {512u, 4096u}) {
    std::string size = std::to_string(sectorBytes);
    // The lambda keeps its own copy of sectorBytes, because it runs long after this loop has
    // ended.
    cases.push_back({"FormatterStick" + size,
                     [=] { return FormatterStick(sectorBytes); },
                     PartitionStyle::Mbr,
                     {0, 1},
                     {{1, kMiB, 0, 0x0C, true}},
                     {2, 0}});
    // The logical partition starts 8 sectors past 2 MiB: 2097152 + 4096 = 2101248 bytes with
    // 512-byte sectors, and 2097152 + 32768 = 2129920 with 4096-byte ones.
    cases.push_back({"HandMbr" + size,
                     [=] { return HandMbrImage(sectorBytes); },
                     PartitionStyle::Mbr,
                     {0, 1, 2},
                     {{1, kMiB, kMiB, 0x0C, true},
                      {2, 2 * kMiB + 8 * sectorBytes, 16 * sectorBytes, 0x07, false}},
                     {3}});
  }
  // Primaries are numbered first, without the empty slot and the extended entry, and logical
  // partitions follow. The partition in table slot 4 is therefore number 2, and the two logical
  // ones are 3 and 4 although they lie before it on the disk.
  cases.push_back({"SfdiskMbrWithExtended",
                   [] { return SfdiskMbrImage(); },
                   PartitionStyle::Mbr,
                   {0, 1, 2, 3, 4},
                   {{1, 2048 * 512, 4096 * 512, 0x0C, true},
                    {2, 24576 * 512, 4096 * 512, 0x07, false},
                    {3, 10240 * 512, 2048 * 512, 0x83, false},
                    {4, 14336 * 512, 2048 * 512, 0x06, false}},
                   {0, 5}});
  // Registration stops at the first number whose lookup fails, so entry 4 gets no device although
  // asking for it directly works. Each entry reports system ID 0xEE, and only the EFI system
  // partition counts as bootable. Number 129 is past the header's 128 entries.
  cases.push_back({"SgdiskGptWithEmptyThirdEntry",
                   [] { return SgdiskGptImage(); },
                   PartitionStyle::Gpt,
                   {0, 1, 2},
                   {{1, 2048 * 512, 2048 * 512, 0xEE, true},
                    {2, 4096 * 512, 2048 * 512, 0xEE, false},
                    {4, 8192 * 512, 2048 * 512, 0xEE, false}},
                   {0, 3, 129}});
  // The header in sector 1 decides the style; the ordinary entries in sector 0 are not used for
  // the lookups.
  cases.push_back({"GptBehindOrdinaryMbr",
                   GptBehindOrdinaryMbr,
                   PartitionStyle::Gpt,
                   {0, 1, 2},
                   {{1, 2048 * 512, 2048 * 512, 0xEE, true}},
                   {3}});
  cases.push_back(
      {"GptWithoutBootSignature", GptWithoutBootSignature, PartitionStyle::Raw, {0}, {}, {1}});
  // The numbers do not follow the order on the disk. Partition 3 comes first at sector 1024, then
  // 4, 5, 2 and 1, each starting where the one before ends: 1024 + 1536000 = 1537024 is the start
  // of 4.
  cases.push_back({"XboxFixedTable",
                   XboxImage,
                   PartitionStyle::Xbox,
                   {0, 1, 2, 3, 4, 5},
                   {{1, 5633024ull * 512, 10024960ull * 512, 11, true},
                    {2, 4609024ull * 512, 1024000ull * 512, 4, false},
                    {3, 1024ull * 512, 1536000ull * 512, 4, false},
                    {4, 1537024ull * 512, 1536000ull * 512, 4, false},
                    {5, 3073024ull * 512, 1536000ull * 512, 4, false}},
                   {0, 6}});
  cases.push_back({"BlankDisk", [] { return BlankImage(64); }, PartitionStyle::Raw, {0}, {}, {1}});
  return cases;
}

// The test library finds this function by its argument type and prints the case's name where it
// would otherwise dump the bytes of the struct.
void PrintTo(const ImageCase& c, std::ostream* out) { *out << c.Name; }

class PartitionImageTest : public PartitionTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(PartitionImageTest, RegistersAndLooksUp) {
  const ImageCase& c = GetParam();
  std::optional<DiskImage> image = c.Build();
  // Has to come before the first use of the image, which has no value if the formatter was not
  // built.
  PELORA_NEED(image, PELORA_OUT_DIR "/pelora-bellek has not been built");
  // Read now, because the image is moved away in the next step.
  uint32_t sectorBytes = image->SectorBytes;
  ASSERT_EQ(Register(std::move(*image)), DevStatus::Success);
  EXPECT_EQ(GetPartitionStyle(kDrive), c.Style);
  EXPECT_EQ(Registered(), c.Registered);
  for (const Expected& e : c.Partitions) {
    PartitionInfo info = {};
    ASSERT_TRUE(GetPartitionInfo(kDrive, sectorBytes, e.Number, &info)) << "partition " << e.Number;
    EXPECT_EQ(info.StartOffset, e.StartOffset) << "partition " << e.Number;
    if (e.Length) EXPECT_EQ(info.Length, e.Length) << "partition " << e.Number;
    EXPECT_EQ(info.SystemId, e.SystemId) << "partition " << e.Number;
    EXPECT_EQ(info.Bootable, e.Bootable) << "partition " << e.Number;
    EXPECT_EQ(info.Number, e.Number);
    EXPECT_EQ(info.Hidden, 0u);
    EXPECT_TRUE(info.Recognized);
    EXPECT_FALSE(info.Rewrite);
    // Passing 0 lets the layer ask the drive for its sector size, and the answer must agree with
    // the lookup that was given the size.
    PartitionInfo asked = {};
    ASSERT_TRUE(GetPartitionInfo(kDrive, 0, e.Number, &asked)) << "sector size from geometry";
    EXPECT_EQ(asked.StartOffset, info.StartOffset);
  }
  for (uint32_t number : c.Missing) {
    PartitionInfo info;
    EXPECT_FALSE(GetPartitionInfo(kDrive, sectorBytes, number, &info)) << "partition " << number;
  }
}

// Case names become part of the test names, which may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Images, PartitionImageTest, ::testing::ValuesIn(ImageCases()),
                         [](const auto& info) { return info.param.Name; });

// --- Hostile tables: one defect each ------------------------------------------------------------

// A primary 0x0C at sector 1 and an extended partition at sector 100 whose first boot record
// holds a logical partition; `link` (relative to sector 100) is the first record's link entry.
DiskImage ChainImage(uint8_t linkType, uint32_t link) {
  DiskImage image = BlankImage(256);
  // This primary is partition 1 in each image made here, so the chain's logical partitions count
  // from 2.
  PutMbrEntry(image.At(446), 0x80, 0x0C, 1, 1);
  PutMbrEntry(image.At(462), 0x00, 0x05, 100, 100);
  PutBootSignature(image.Sector(0));
  // The start counts from this boot record, which puts the logical partition at sector 101.
  PutMbrEntry(image.Sector(100) + 446, 0x00, 0x83, 1, 1);
  // A link of 10 leads to sector 110 and a link of 0 back to this same record. A link type of 0
  // leaves the entry unused, and the chain ends here.
  PutMbrEntry(image.Sector(100) + 462, 0x00, linkType, link, 10);
  PutBootSignature(image.Sector(100));
  return image;
}

void PutGptHeaderField32(DiskImage& image, size_t offset, uint32_t value) {
  Put32(image.Sector(1) + offset, value);
}

// The expected set tells how far the lookup came before the defect ended it: {0, 1} on a chain
// image means that the chain yielded nothing.
struct HostileCase {
  std::string Name;
  std::function<DiskImage()> Build;
  std::set<uint32_t> Registered;
};

std::vector<HostileCase> HostileCases() {
  std::vector<HostileCase> cases = {
      {"ChainLinksToItself", [] { return ChainImage(0x05, 0); }, {0, 1, 2}},
      {"ChainLinksBackToTheMbr",
       [] {
         DiskImage image = ChainImage(0x00, 0);
         // Byte 8 of a table entry is its start sector.
         Put32(image.At(462 + 8), 0);  // the extended entry starts at sector 0
         return image;
       },
       {0, 1}},
      {"ChainOfTwoRecordsLoops",
       [] {
         // Logical partitions 2 and 3 come from the records at sectors 100 and 110. The link back
         // must not make the first one count again under a new number.
         DiskImage image = ChainImage(0x0F, 10);
         PutMbrEntry(image.Sector(110) + 446, 0x00, 0x83, 1, 1);
         PutMbrEntry(image.Sector(110) + 462, 0x00, 0x05, 0, 10);  // back to sector 100
         PutBootSignature(image.Sector(110));
         return image;
       },
       {0, 1, 2, 3}},
      {"ChainPointsOutsideTheDisk",
       [] {
         DiskImage image = ChainImage(0x00, 0);
         // The disk has only 256 sectors, so the read of the first boot record fails and the
         // primary is all that is left.
         Put32(image.At(462 + 8), 0xFFFFFF00u);
         return image;
       },
       {0, 1}},
      {"ChainRecordWithoutBootSignature",
       [] {
         DiskImage image = ChainImage(0x00, 0);
         // Clearing one of the two signature bytes is enough for the record to be refused.
         image.Sector(100)[510] = 0;
         return image;
       },
       {0, 1}},
      {"ChainRecordWithOnlyALink",
       [] {
         DiskImage image = ChainImage(0x05, 20);
         // Byte 4 of an entry is its type. With an extended type here the record names no logical
         // partition, and the lookup ends without following the link.
         image.Sector(100)[446 + 4] = 0x05;
         return image;
       },
       {0, 1}},
  };

  // Each function changes the header in sector 1 or the first entry in sector 2. In the header,
  // byte 8 is the revision, 72 the sector of the entry array, 80 the number of entries and 84 the
  // size of one; in an entry, 32 and 40 are the first and last sector.
  struct GptDefect {
    const char* Name;
    std::function<void(DiskImage&)> Break;
    std::set<uint32_t> Registered;
  } defects[] = {
      {"GptEntrySizeZero", [](DiskImage& i) { PutGptHeaderField32(i, 84, 0); }, {0}},
      {"GptEntrySizeSmall", [](DiskImage& i) { PutGptHeaderField32(i, 84, 64); }, {0}},
      {"GptEntrySizeAboveSector", [](DiskImage& i) { PutGptHeaderField32(i, 84, 1024); }, {0}},
      {"GptEntryCountHuge",
       [](DiskImage& i) { PutGptHeaderField32(i, 80, 0xFFFFFFFFu); },
       {0, 1, 2}},
      {"GptEntryCountOne", [](DiskImage& i) { PutGptHeaderField32(i, 80, 1); }, {0, 1}},
      {"GptEntryArrayAtTheEndOfNumbers", [](DiskImage& i) { Put64(i.Sector(1) + 72, ~0ull); }, {0}},
      {"GptEntryArrayOutsideTheDisk",
       [](DiskImage& i) { Put64(i.Sector(1) + 72, 1ull << 40); },
       {0}},
      {"GptPartitionEndsBeforeItStarts", [](DiskImage& i) { Put64(i.Sector(2) + 40, 100); }, {0}},
      {"GptPartitionBeyondByteRange",
       [](DiskImage& i) {
         // The sector number fits in 64 bits but its byte offset does not: 2^62 * 512 is 2^71.
         Put64(i.Sector(2) + 32, 1ull << 62);
         Put64(i.Sector(2) + 40, (1ull << 62) + 1);
       },
       {0}},
      {"GptPartitionCoversAllNumbers",
       [](DiskImage& i) {
         // The sector count is last - first + 1, which wraps round to 0 for this range.
         Put64(i.Sector(2) + 32, 0);
         Put64(i.Sector(2) + 40, ~0ull);
       },
       {0}},
      // Another revision is no GPT: the protective MBR entry is then partition 1.
      {"GptOtherRevision", [](DiskImage& i) { PutGptHeaderField32(i, 8, 0x00010001); }, {0, 1}},
  };
  for (const GptDefect& defect : defects) {
    // The function is copied into the lambda, because the local array is gone by the time the
    // image is built.
    cases.push_back({defect.Name,
                     [breaker = defect.Break] {
                       // Works on a copy, so that the damage does not reach the shared image.
                       DiskImage image = SgdiskGptImage();
                       breaker(image);
                       return image;
                     },
                     defect.Registered});
  }
  return cases;
}

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.Name; }

class HostileTableTest : public PartitionTest, public ::testing::WithParamInterface<HostileCase> {};

// Registering must succeed in each case: a damaged table costs partitions, but the disk as a whole
// is still served.
TEST_P(HostileTableTest, EndsTheLookup) {
  ASSERT_EQ(Register(GetParam().Build()), DevStatus::Success);
  EXPECT_EQ(Registered(), GetParam().Registered);
}

INSTANTIATE_TEST_SUITE_P(Defects, HostileTableTest, ::testing::ValuesIn(HostileCases()),
                         [](const auto& info) { return info.param.Name; });

TEST_F(PartitionTest, LongExtendedChainStopsAfter128LogicalPartitions) {
  DiskImage image = BlankImage(512);
  PutMbrEntry(image.At(446), 0x00, 0x0C, 1, 1);
  PutMbrEntry(image.At(462), 0x00, 0x05, 10, 500);
  PutBootSignature(image.Sector(0));
  for (uint32_t k = 0; k < 200; ++k) {
    // Record k lies at sector 10 + 2k with its logical partition in the sector behind it. Links
    // count from the extended partition's start at sector 10, so record k points to 2 * (k + 1).
    uint8_t* record = image.Sector(10 + 2 * k);
    PutMbrEntry(record + 446, 0x00, 0x83, 1, 1);
    PutMbrEntry(record + 462, 0x00, 0x05, 2 * (k + 1), 2);
    PutBootSignature(record);
  }
  ASSERT_EQ(Register(std::move(image)), DevStatus::Success);
  std::set<uint32_t> registered = Registered(kDisk, 140);
  // The whole disk, the primary, and the 128 logical partitions that the lookup follows out of
  // 200.
  EXPECT_EQ(registered.size(), 1u + 1 + 128);
  EXPECT_EQ(*registered.rbegin(), 129u);
  PartitionInfo info;
  ASSERT_TRUE(GetPartitionInfo(kDrive, 512, 129, &info));
  // The 128th logical partition belongs to record k = 127: sector 10 + 254 + 1 = 265, which is
  // byte 135680.
  EXPECT_EQ(info.StartOffset, (10 + 2 * 127 + 1) * 512ull);
  // If each lookup walks the chain from its first record, reaching all 128 takes 1 + 2 + ... + 128
  // = 8256 record reads. The limit leaves room for that but catches a walk that grows much faster.
  EXPECT_LT(disks_[kDrive].Reads, 20000u);
}

TEST_F(PartitionTest, SectorSizesTheLayerCannotUse) {
  // Sectors below 512 bytes: the disk is registered whole, its partitions are not looked up.
  DiskImage small = HandMbrImage(512);
  // The table was laid out for 512-byte sectors, and only the size that the drive reports is
  // changed. That is why a lookup that is told 512 succeeds below, while one that is told 0 takes
  // the drive's 256 and is refused.
  small.SectorBytes = 256;
  ASSERT_EQ(Register(std::move(small)), DevStatus::Success);
  EXPECT_EQ(Registered(), (std::set<uint32_t>{0}));
  EXPECT_EQ(GetPartitionStyle(kDrive), PartitionStyle::Mbr);
  PartitionInfo info;
  EXPECT_FALSE(GetPartitionInfo(kDrive, 0, 1, &info));
  EXPECT_FALSE(GetPartitionInfo(kDrive, 256, 1, &info));
  EXPECT_FALSE(GetPartitionInfo(kDrive, 511, 1, &info));
  EXPECT_TRUE(GetPartitionInfo(kDrive, 512, 1, &info));

  // Sectors larger than the layer reads, no sector size, no geometry: nothing is registered.
  for (uint32_t sectorBytes : {16384u, 0u}) {
    // The buffer stays at 8 blocks of 512 bytes; only the geometry that is reported for it
    // changes.
    DiskImage large = BlankImage(8, 512);
    large.SectorBytes = sectorBytes;
    large.TotalSectors = 8;
    EXPECT_EQ(Register(std::move(large), 0x81, "multi(0)disk(0)rdisk(1)"), DevStatus::IoError);
  }
  DiskImage noGeometry = HandMbrImage(512);
  noGeometry.GeometryFails = true;
  EXPECT_EQ(Register(std::move(noGeometry), 0x82, "multi(0)disk(0)rdisk(2)"), DevStatus::IoError);
  DiskImage unreadable = HandMbrImage(512);
  unreadable.FailingSectors = {0};
  EXPECT_EQ(Register(std::move(unreadable), 0x83, "multi(0)disk(0)rdisk(3)"), DevStatus::IoError);
  for (int disk = 1; disk <= 3; ++disk) {
    EXPECT_TRUE(Registered("multi(0)disk(0)rdisk(" + std::to_string(disk) + ")").empty());
  }
  EXPECT_EQ(DiskRecordCount(), 1u) << "only the first disk has a record";
  // The upper limit also holds for a sector size that the caller passes in, even on a disk whose
  // own size is smaller.
  EXPECT_FALSE(GetPartitionInfo(kDrive, 16384, 1, &info));
}

// A lookup goes by the stored style and does not detect it by itself, so it fails until
// DetectPartitionStyle has run. Registering the disk is not needed for that.
TEST_F(PartitionTest, StyleIsUnknownUntilDetected) {
  disks_.Add(kDrive, SfdiskMbrImage());
  EXPECT_EQ(GetPartitionStyle(kDrive), PartitionStyle::Unknown);
  PartitionInfo info;
  EXPECT_FALSE(GetPartitionInfo(kDrive, 512, 1, &info));
  DetectPartitionStyle(kDrive);
  EXPECT_EQ(GetPartitionStyle(kDrive), PartitionStyle::Mbr);
  EXPECT_TRUE(GetPartitionInfo(kDrive, 512, 1, &info));
}

// --- Disk signature records ----------------------------------------------------------------------

uint32_t NegatedSum(const uint8_t* bytes, size_t count) {
  // Adds little-endian 32-bit words and lets the sum wrap, so count must be a multiple of 4. The
  // result added to the words gives 0: the words 1 and 2 yield 0xFFFFFFFD.
  uint32_t sum = 0;
  for (size_t i = 0; i < count; i += 4) {
    sum += uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 | uint32_t(bytes[i + 2]) << 16 |
           uint32_t(bytes[i + 3]) << 24;
  }
  return 0u - sum;
}

TEST_F(PartitionTest, DiskRecordsOfMbrGptAndCd) {
  DiskImage mbr = SfdiskMbrImage();
  uint32_t mbrChecksum = NegatedSum(mbr.At(0), 512);
  // Without the boot signature the record must say that the partition table is not valid, yet the
  // disk GUID is still taken from the GPT header.
  DiskImage gpt = GptWithoutBootSignature();
  uint32_t gptChecksum = NegatedSum(gpt.At(0), 512);
  uint32_t gptSignature = ReadLe32(gpt.At(440));
  DiskImage cd = BlankImage(32, 2048);
  // The pattern puts data in each part of the sector, so a checksum over too few bytes comes out
  // different.
  for (size_t i = 0; i < 2048; ++i) cd.Sector(16)[i] = uint8_t(i * 7 + 1);
  uint32_t cdChecksum = NegatedSum(cd.Sector(16), 2048);
  // Makes sure that the case can tell a checksum over the whole 2048-byte sector from one over its
  // first 512 bytes.
  ASSERT_NE(cdChecksum, NegatedSum(cd.Sector(16), 512));
  uint32_t cdSignature = ReadLe32(cd.Sector(16) + 440);

  struct Disk {
    uint8_t Drive;
    std::string Name;
    uint32_t ConfigType;
    DiskImage Image;
    uint32_t Checksum;
    uint32_t Signature;
    bool Valid;
    bool HasGuid;
  } disks[] = {
      {0x80, "multi(0)disk(0)rdisk(0)", kConfigTypeHardDisk, mbr, mbrChecksum, 0x12345678, true,
       false},
      {0x81, "multi(0)disk(0)rdisk(1)", kConfigTypeHardDisk, gpt, gptChecksum, gptSignature, false,
       true},
      {0x82, "multi(0)disk(0)cdrom(2)", kConfigTypeCdrom, cd, cdChecksum, cdSignature, true, false},
  };
  for (Disk& d : disks) {
    disks_.Add(d.Drive, d.Image);
    uint32_t checksum = 0, signature = 0;
    // Starts as the opposite of the expected answer, so an output that is not written fails the
    // check.
    bool valid = !d.Valid;
    ASSERT_EQ(RegisterDisk(d.Drive, d.Name.c_str(), d.ConfigType, &kDiskOps, &checksum, &signature,
                           &valid),
              DevStatus::Success)
        << d.Name;
    EXPECT_EQ(checksum, d.Checksum) << d.Name;
    EXPECT_EQ(signature, d.Signature) << d.Name;
    EXPECT_EQ(valid, d.Valid) << d.Name;
  }
  ASSERT_EQ(DiskRecordCount(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    const DiskRecord* record = DiskRecordAt(i);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->Name, disks[i].Name.c_str());
    // The pointers themselves are compared: ArcName must point at the name inside this same record
    // and not at the caller's string.
    EXPECT_EQ(record->ArcName, record->Name);
    EXPECT_EQ(record->Signature, disks[i].Signature);
    EXPECT_EQ(record->CheckSum, disks[i].Checksum);
    EXPECT_EQ(record->ValidPartitionTable, disks[i].Valid ? 1 : 0);
    EXPECT_EQ(record->HasGptGuid, disks[i].HasGuid ? 1 : 0);
    const uint8_t zero[16] = {};
    // A disk without a GPT must have a zeroed GUID, not one left over from another disk.
    EXPECT_EQ(std::memcmp(record->GptDiskGuid, disks[i].HasGuid ? kGptDiskGuid : zero, 16), 0);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(record);
    for (size_t offset : {0, 8, 20, 37, 39}) EXPECT_EQ(bytes[offset], 0) << offset;
  }
  EXPECT_EQ(DiskRecordAt(3), nullptr);
  // The CD is registered under its own name only.
  EXPECT_TRUE(Opens("multi(0)disk(0)cdrom(2)"));
  EXPECT_TRUE(Registered("multi(0)disk(0)cdrom(2)").empty());
  // The GPT disk without a boot signature is raw: the whole disk only.
  EXPECT_EQ(Registered("multi(0)disk(0)rdisk(1)"), (std::set<uint32_t>{0}));
}

// A full record table is no error. Disk 32, on drive 0x80 + 32 = 0xA0, is registered with its
// partitions and merely gets no record.
TEST_F(PartitionTest, RecordTableHoldsThirtyTwoDisks) {
  for (uint32_t n = 0; n < 33; ++n) {
    std::string name = "multi(0)disk(0)rdisk(" + std::to_string(n) + ")";
    ASSERT_EQ(Register(HandMbrImage(512), uint8_t(0x80 + n), name), DevStatus::Success);
  }
  EXPECT_EQ(DiskRecordCount(), kMaxDiskRecords);
  EXPECT_STREQ(DiskRecordAt(31)->Name, "multi(0)disk(0)rdisk(31)");
  EXPECT_EQ(DiskRecordAt(32), nullptr);
  EXPECT_EQ(Registered("multi(0)disk(0)rdisk(32)"), (std::set<uint32_t>{0, 1, 2}))
      << "a disk beyond the table is still served";
}

TEST_F(PartitionTest, DeviceNamesThatDoNotFit) {
  // "partition(0)" does not fit behind a name of 250 characters in 259.
  std::string name(250, 'n');
  // "partition(0)" adds 12 characters, and 250 + 12 = 262 is over the limit. The disk's record is
  // made all the same, as the count on the next line shows.
  EXPECT_EQ(Register(HandMbrImage(512), kDrive, name), DevStatus::NameTooLong);
  ASSERT_EQ(DiskRecordCount(), 1u);
  // A name longer than the record's field is cut there.
  std::string longer = "cdrom(" + std::string(300, 'c') + ")";
  // The name is 6 + 300 + 1 = 307 characters long. The record keeps the first 263, while the
  // device is registered under the whole name and opens by it.
  EXPECT_EQ(Register(BlankImage(32, 2048), 0x81, longer, kConfigTypeCdrom), DevStatus::Success);
  ASSERT_EQ(DiskRecordCount(), 2u);
  EXPECT_EQ(std::string(DiskRecordAt(1)->Name), longer.substr(0, 263));
  EXPECT_TRUE(Opens(longer));
}

TEST_F(PartitionTest, LoadGptHeader) {
  disks_.Add(0x80, SgdiskGptImage());
  disks_.Add(0x81, SfdiskMbrImage());
  DiskImage unreadable = SgdiskGptImage();
  // The header lies in sector 1, so this drive has a good GPT that cannot be read.
  unreadable.FailingSectors = {1};
  disks_.Add(0x82, unreadable);

  GptHeader header;
  ASSERT_TRUE(LoadGptHeader(0x80, &header));
  // The header is handed over exactly as it lies on the disk, from byte 512 on.
  EXPECT_EQ(std::memcmp(&header, SgdiskGptImage().Bytes.data() + 512, sizeof header), 0);
  EXPECT_EQ(std::memcmp(header.DiskGuid, kGptDiskGuid, 16), 0);
  EXPECT_EQ(header.NumberOfPartitionEntries.Get(), 128u);
  EXPECT_FALSE(LoadGptHeader(0x81, &header));
  EXPECT_FALSE(LoadGptHeader(0x82, &header));
  const GptHeader zero = {};
  // The same variable held a valid header earlier, so zeros here show that a failed load clears
  // the caller's buffer.
  EXPECT_EQ(std::memcmp(&header, &zero, sizeof header), 0);
  EXPECT_FALSE(LoadGptHeader(0x83, &header)) << "no such drive";
}

// The empty rdisk() is read as rdisk(0) and so finds the registered name. The image has four
// partitions, hence no number 5.
TEST_F(PartitionTest, RegisteredPartitionOpensThroughEmptyParentheses) {
  ASSERT_EQ(Register(SfdiskMbrImage()), DevStatus::Success);
  EXPECT_TRUE(Opens("multi(0)disk(0)rdisk()partition(1)"));
  EXPECT_TRUE(Opens("multi(0)disk(0)rdisk(0)partition(4)"));
  EXPECT_FALSE(Opens("multi(0)disk(0)rdisk(0)partition(5)"));
}

}  // namespace

// --- The GPT walk over an open disk device ------------------------------------------------------

namespace {

// A disk of `blocks` 512-byte blocks with a GPT header at byte 512 and the entry array at
// block 2; entries are (type byte, first, last), a type byte 0 being an unused entry.
struct WalkDisk {
  uint32_t EntrySize = 128;
  uint32_t EntryCount = 8;
  uint64_t EntryLba = 2;
  uint32_t Blocks = 8;
  const char* Signature = "EFI PART";
  std::vector<std::tuple<uint8_t, uint64_t, uint64_t>> Entries;

  std::string Bytes() const {
    std::string bytes(size_t(Blocks) * 512, '\0');
    // A single block has no room for a header and stays blank, which serves the case where the
    // header lies beyond the disk's end.
    if (Blocks < 2) return bytes;
    auto* at = reinterpret_cast<uint8_t*>(bytes.data());
    std::memcpy(at + 512, Signature, 8);
    Put64(at + 512 + 72, EntryLba);
    Put32(at + 512 + 80, EntryCount);
    Put32(at + 512 + 84, EntrySize);
    for (size_t i = 0; i < Entries.size(); ++i) {
      // Entries are written from block 2 on, whatever EntryLba says. Changing that field thus
      // points the header away from them and does not move them.
      uint64_t offset = 1024 + i * EntrySize;
      // Entries that do not fit on the disk are dropped without notice, so a case may list more
      // than its blocks can hold.
      if (offset + 128 > bytes.size()) break;
      auto [type, first, last] = Entries[i];
      std::memset(at + offset, type, 16);
      // Fills the unique GUID with the entry's number plus one, so that the visitor can check that
      // index and entry belong together.
      std::memset(at + offset + 16, int(i + 1), 16);
      Put64(at + offset + 32, first);
      Put64(at + offset + 40, last);
    }
    return bytes;
  }
};

struct WalkCase {
  const char* Name;
  WalkDisk Disk;
  uint32_t MaxEntries;
  uint32_t StopAfter;  // the visitor answers false after this many visits (0: never)
  // False only if the header itself is refused, for its signature, its place or its entry size. A
  // walk that ends early, at the visitor's wish or at the disk's end, or that cannot reach the
  // array at all, still counts as accepted.
  bool Accepted;
  std::vector<uint32_t> Visited;
};

// Entry 1 is unused and entry 3 ends before it starts, so a full walk visits 0, 2 and 4. Entry 2
// covers a single block, which is a valid range.
const WalkDisk kFiveEntries = {
    128, 8, 2, 8, "EFI PART", {{1, 10, 20}, {0, 0, 0}, {2, 30, 30}, {3, 50, 40}, {4, 60, 70}}};

// Takes the disk by value, so each case changes a copy and kFiveEntries stays as it is.
WalkDisk With(WalkDisk disk, const std::function<void(WalkDisk&)>& change) {
  change(disk);
  return disk;
}

// MaxEntries limits the entries looked at, not the visits: with 3, entries 0 to 2 are examined
// and, as 1 is unused, only 0 and 2 are visited.
const WalkCase kWalkCases[] = {
    {"unused and reversed entries are passed over", kFiveEntries, 256, 0, true, {0, 2, 4}},
    {"the visitor stops the walk", kFiveEntries, 256, 2, true, {0, 2}},
    {"no more entries than asked for", kFiveEntries, 3, 0, true, {0, 2}},
    {"no more entries than the header counts",
     With(kFiveEntries, [](WalkDisk& d) { d.EntryCount = 1; }),
     256,
     0,
     true,
     {0}},
    {"no signature",
     With(kFiveEntries, [](WalkDisk& d) { d.Signature = "EFI TRAP"; }),
     256,
     0,
     false,
     {}},
    {"header beyond the disk's end",
     With(kFiveEntries, [](WalkDisk& d) { d.Blocks = 1; }),
     256,
     0,
     false,
     {}},
    {"entries smaller than 128 bytes",
     With(kFiveEntries, [](WalkDisk& d) { d.EntrySize = 96; }),
     256,
     0,
     false,
     {}},
    {"entries that do not divide a block",
     With(kFiveEntries, [](WalkDisk& d) { d.EntrySize = 384; }),
     256,
     0,
     false,
     {}},
    {"entries larger than a block",
     With(kFiveEntries, [](WalkDisk& d) { d.EntrySize = 1024; }),
     256,
     0,
     false,
     {}},
    {"256-byte entries",
     With(kFiveEntries, [](WalkDisk& d) { d.EntrySize = 256; }),
     256,
     0,
     true,
     {0, 2, 4}},
    // Two 512-byte blocks of array on the disk, 128 entries claimed: the walk keeps the entries
    // of the blocks it could read and ends at the disk's end.
    {"array running past the disk's end",
     With(kFiveEntries,
          [](WalkDisk& d) {
            // Four blocks leave 1024 bytes for the array, which is eight entries of 128 bytes. The
            // resize adds used entries 5 to 8, and number 8 would start at byte 2048, the disk's
            // end, so 7 is the last one visited.
            d.Blocks = 4;
            d.EntryCount = 128;
            d.Entries.resize(9, {5, 1, 2});
          }),
     256,
     0,
     true,
     {0, 2, 4, 5, 6, 7}},
    {"array beyond any byte position",
     With(kFiveEntries, [](WalkDisk& d) { d.EntryLba = UINT64_MAX / 256; }),
     256,
     0,
     true,
     {}},
};

class GptWalkTest : public PartitionTest, public ::testing::WithParamInterface<WalkCase> {};

struct Visits {
  std::vector<uint32_t> Indices;
  uint32_t StopAfter;
};

// The walk passes the Visits object through as an untyped pointer, so a test must hand over
// exactly that type as the context.
bool Record(void* context, uint32_t index, const GptPartitionEntry& entry) {
  auto* visits = static_cast<Visits*>(context);
  visits->Indices.push_back(index);
  EXPECT_EQ(entry.UniquePartitionGuid[0], uint8_t(index + 1));
  // With StopAfter 2, the first visit gives 1 < 2 and goes on; the second gives 2 < 2, which is
  // false and ends the walk after that entry has been recorded.
  return visits->StopAfter == 0 || visits->Indices.size() < visits->StopAfter;
}

TEST_P(GptWalkTest, VisitsTheUsedEntries) {
  const WalkCase& c = GetParam();
  AddTestDevice("walk(0)", c.Disk.Bytes());
  uint32_t device = kNoHandle;
  // The walk reads through an open device handle, unlike the lookups above that go by drive
  // number, so the disk is a test device here.
  ASSERT_EQ(DevOpen("walk(0)", OpenMode::ReadOnly, &device), DevStatus::Success);
  Visits visits{{}, c.StopAfter};
  EXPECT_EQ(WalkDeviceGpt(device, c.MaxEntries, Record, &visits), c.Accepted);
  EXPECT_EQ(visits.Indices, c.Visited);
  EXPECT_EQ(DevClose(device), DevStatus::Success);
  // The fixture's TearDown resets only the device layer, so the test drops its device itself,
  // after the handle has been closed.
  ClearTestDevices();
}

INSTANTIATE_TEST_SUITE_P(Cases, GptWalkTest, ::testing::ValuesIn(kWalkCases),
                         [](const ::testing::TestParamInfo<WalkCase>& info) {
                           // The case names are sentences, so everything but letters and digits is
                           // left out to make a valid test name: "no signature" becomes
                           // "nosignature". The names must still differ from each other after
                           // that.
                           std::string name;
                           for (const char* c = info.param.Name; *c; ++c)
                             if (isalnum(uint8_t(*c))) name += *c;
                           return name;
                         });

}  // namespace
