// The menu entry list and the installed-system scan.
#include "select/oslist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oslist_fixture.h"
#include "select/config.h"

namespace oslisttest {
namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

// Sectors of 512 bytes in one GiB: 2^21 * 512 = 2^30.
constexpr uint64_t kGiBSectors = uint64_t(1) << 21;
// The first three GUID fields are stored little-endian and the last eight bytes in order, so the
// PeloraBolum setting reads {12345678-9abc-def0-0123-456789abcdef}.
const std::array<uint8_t, 16> kUnique = {0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE,
                                         0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

// A missing section becomes null, so a test can check for absence and presence with the same call.
ConfigHandle Section(const char* name) {
  ConfigHandle section = nullptr;
  return FindSection(name, &section) ? section : nullptr;
}

// A separator entry has a null Title, from which a std::string must not be built.
std::string TitleOf(const MenuEntry& entry) { return entry.Title ? entry.Title : "(null)"; }

class OsList : public LoaderTest {
 protected:
  // Disk 0: GPT with the ESP (which also holds the probed file), an empty data partition and
  // a 120 GiB partition 3 that holds the system.
  void AddGptDiskWithSystemOnThird() {
    ScanDisk disk;
    // LastLba is inclusive, hence the -1: partition 3 covers exactly 120 * 2^21 sectors, which the
    // title shows as 120 GB.
    disk.Bytes = BuildGpt({{kEspType, 2048, 206847, {}},
                           {kBasicDataType, 206848, 411647, {}},
                           {kBasicDataType, 411648, 411648 + 120 * kGiBSectors - 1, kUnique}});
    AddDisk(0, std::move(disk));
    // The ESP gets the probed file as well, so a scan that ignored the partition type would list
    // one system too many.
    AddPartition(0, 1, true);
    AddPartition(0, 2, false);
    AddPartition(0, 3, true);
  }
};

TEST_F(OsList, DefaultFileWithGptSystemOnThirdPartition) {
  LoadIni();
  AddGptDiskWithSystemOnThird();
  // The 99 makes sure that the 0 expected below was written by the call.
  uint32_t count = 0, defaultIndex = 99;
  MenuEntry* entries = BuildMenuEntries(&count, &defaultIndex);
  ASSERT_NE(entries, nullptr);
  // Four entries come from the default file; the found system follows them as entries[4].
  ASSERT_EQ(count, 5u);
  EXPECT_EQ(defaultIndex, 0u);
  EXPECT_EQ(TitleOf(entries[0]), "Pelora Canli Ortam / Live");
  EXPECT_EQ(entries[0].Section, Section("LiveImg_USB"));
  EXPECT_EQ(TitleOf(entries[4]), "Kurulu Pelora - disk 0 bolum 3 (120 GB) / Installed");
  EXPECT_EQ(entries[4].Section, Section("PeloraBulunan0"));
  EXPECT_EQ(SettingsOf(entries[4].Section),
            (Settings{{"BootType", "Windows2003"},
                      {"SystemPath", "multi(0)disk(0)rdisk(0)partition(3)\\Pelora"},
                      {"Options", "/FASTDETECT /SMPA3 /SISTEMCPU0"},
                      {"PeloraBolum", "{12345678-9abc-def0-0123-456789abcdef}"}}));
  EXPECT_EQ(entries[4].OptionsNote[0], '\0');
  // The ESP holds the file too, but is never opened.
  EXPECT_EQ(fstest::TestDeviceNamed(PartitionName(0, 1)).Opens, 0);
  // Partition 2 has no system but can be told apart only by looking, so it is opened once.
  EXPECT_EQ(fstest::TestDeviceNamed(PartitionName(0, 2)).Opens, 1);
}

TEST_F(OsList, MbrSystemHasNoSizeAndNoPartitionGuid) {
  LoadIni();
  ScanDisk disk;
  // A zeroed disk with just the boot signature has no GPT header in sector 1. The scan then tries
  // partitions 1 to 4 by number and knows neither their size nor their GUID.
  disk.Bytes.assign(64 * 512, 0);
  disk.Bytes[510] = 0x55;
  disk.Bytes[511] = 0xAA;
  AddDisk(0, std::move(disk));
  AddPartition(0, 1, false);
  AddPartition(0, 3, true);
  AddPartition(0, 5, true);  // beyond the four probed
  uint32_t count = 0, defaultIndex = 0;
  MenuEntry* entries = BuildMenuEntries(&count, &defaultIndex);
  ASSERT_NE(entries, nullptr);
  ASSERT_EQ(count, 5u);
  EXPECT_EQ(TitleOf(entries[4]), "Kurulu Pelora - disk 0 bolum 3 / Installed");
  EXPECT_EQ(SettingsOf(entries[4].Section),
            (Settings{{"BootType", "Windows2003"},
                      {"SystemPath", "multi(0)disk(0)rdisk(0)partition(3)\\Pelora"},
                      {"Options", "/FASTDETECT /SMPA3 /SISTEMCPU0"}}));
  EXPECT_EQ(fstest::TestDeviceNamed(PartitionName(0, 5)).Opens, 0);
}

TEST_F(OsList, LargeSectorDiskIsProbedWithoutItsGpt) {
  LoadIni();
  ScanDisk disk;
  // The table itself is well formed and would give a size of 10 GiB; the values of 0 expected
  // below show that it was not used.
  disk.Bytes = BuildGpt({{kBasicDataType, 256, 256 + 10 * kGiBSectors, kUnique}});
  disk.Bytes.resize(64 * 4096);
  // The header is looked for at byte 512, which is no multiple of 4096, so the disk refuses the
  // seek. No read follows, and the scan falls back to probing by partition number.
  disk.SectorBytes = 4096;
  ScanDisk& stored = AddDisk(0, std::move(disk));
  AddPartition(0, 1, true);
  ScanCandidate found[8] = {};
  ASSERT_EQ(ScanInstalledSystems(found, 8), 1u);
  EXPECT_EQ(found[0].Partition, 1u);
  EXPECT_EQ(found[0].SizeGiB, 0u);
  EXPECT_EQ(found[0].Gpt, 0);
  // The fixture records refused seeks too, so exactly one attempt is visible here.
  EXPECT_EQ(stored.Seeks, std::vector<uint64_t>{512});
  EXPECT_EQ(stored.Reads, 0);
}

TEST_F(OsList, WithoutScanSectionNoDiskIsTouched) {
  LoadIni(
      "[SARNVEL]\nDefaultOS=B\n[Operating Systems]\nA=\"Birinci\"\nB=\"Ikinci\"\n"
      "[A]\nBootType=Windows2003\n[B]\nBootType=Windows2003\n");
  // The disk holds a system that a scan would find, so the count of 2 and the unopened partition
  // show that no scan took place.
  AddGptDiskWithSystemOnThird();
  uint32_t count = 0, defaultIndex = 0;
  MenuEntry* entries = BuildMenuEntries(&count, &defaultIndex);
  ASSERT_NE(entries, nullptr);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(defaultIndex, 1u);
  EXPECT_EQ(Section("PeloraBulunan0"), nullptr);
  EXPECT_EQ(fstest::TestDeviceNamed(PartitionName(0, 3)).Opens, 0);
}

TEST_F(OsList, ScanOptionsDefaultToFastDetect) {
  // A missing Options key and an empty one must give the same result.
  for (const char* scanSection : {"[PeloraTarama]\n", "[PeloraTarama]\nOptions=\n"}) {
    SCOPED_TRACE(scanSection);
    // Each round needs fresh fixture state. The framework has already run SetUp for the first
    // round and will run TearDown after the last, so the pair is called in this order.
    TearDown();
    SetUp();
    LoadIni(std::string("[SARNVEL]\n[Operating Systems]\n") + scanSection);
    AddGptDiskWithSystemOnThird();
    uint32_t count = 0, defaultIndex = 0;
    MenuEntry* entries = BuildMenuEntries(&count, &defaultIndex);
    ASSERT_NE(entries, nullptr);
    // The file lists no systems of its own; a found system alone is enough for a list.
    ASSERT_EQ(count, 1u);
    char options[64] = "";
    ASSERT_TRUE(ReadSetting(entries[0].Section, "Options", options, sizeof(options)));
    EXPECT_STREQ(options, "/FASTDETECT");
  }
}

TEST_F(OsList, NineSystemsGiveEight) {
  LoadIni();
  // Disk 0: five GPT partitions with systems (entries span two sectors); disk 1: four MBR
  // partitions with systems. The ninth, disk 1 partition 4, is never probed.
  std::vector<GptPart> parts;
  // Each partition has 4096 sectors, or 2 MiB, for example 2048 to 6143 for the first. That is
  // less than one GiB, so the titles carry no size. Five entries of 128 bytes take 640 bytes and
  // so reach into a second sector.
  for (uint64_t i = 0; i < 5; ++i)
    parts.push_back({kBasicDataType, 2048 + i * 4096, 2048 + i * 4096 + 4095, kUnique});
  ScanDisk gpt;
  gpt.Bytes = BuildGpt(parts);
  ScanDisk& disk0 = AddDisk(0, std::move(gpt));
  ScanDisk mbr;
  // Not even the boot signature is set: a disk is probed by number as soon as it shows no GPT
  // header.
  mbr.Bytes.assign(64 * 512, 0);
  AddDisk(1, std::move(mbr));
  for (uint32_t p = 1; p <= 5; ++p) AddPartition(0, p, true);
  for (uint32_t p = 1; p <= 4; ++p) AddPartition(1, p, true);

  uint32_t count = 0, defaultIndex = 0;
  MenuEntry* entries = BuildMenuEntries(&count, &defaultIndex);
  ASSERT_NE(entries, nullptr);
  // The eight found are five from disk 0 and three from disk 1, in disk and partition order, as
  // entries 4 to 11.
  ASSERT_EQ(count, 4u + 8u);
  EXPECT_EQ(TitleOf(entries[4]), "Kurulu Pelora - disk 0 bolum 1 / Installed");  // 2 MiB
  EXPECT_EQ(TitleOf(entries[11]), "Kurulu Pelora - disk 1 bolum 3 / Installed");
  // Section numbers start at 0, so the eighth system is PeloraBulunan7.
  EXPECT_NE(Section("PeloraBulunan7"), nullptr);
  EXPECT_EQ(Section("PeloraBulunan8"), nullptr);
  EXPECT_EQ(fstest::TestDeviceNamed(PartitionName(1, 4)).Opens, 0);
  // One header read and one read per 512 bytes of entries.
  EXPECT_EQ(disk0.Reads, 1 + 2);
}

TEST_F(OsList, ScanEndsAtTheFirstDiskThatCannotBeOpened) {
  ScanDisk disk;
  disk.Bytes.assign(64 * 512, 0);
  AddDisk(0, disk);
  // Disk 1 is missing, so disk 2 lies behind the gap and stays unopened although it holds a
  // system.
  ScanDisk& third = AddDisk(2, disk);
  AddPartition(0, 2, true);
  AddPartition(2, 1, true);
  ScanCandidate found[8] = {};
  ASSERT_EQ(ScanInstalledSystems(found, 8), 1u);
  EXPECT_EQ(found[0].Disk, 0u);
  EXPECT_EQ(found[0].Partition, 2u);
  EXPECT_EQ(third.Opens, 0);
}

// GPT headers and entry arrays as they may be found on a disk, and what the scan makes of them.
struct GptCase {
  // Also becomes part of the test's name, where the framework accepts only letters, digits and
  // underscores.
  const char* Name;
  // Written over the header field afterwards; the entries are still laid out for 128 bytes.
  uint32_t EntrySize;
  uint32_t EntryCount;  // as written in the header
  // Four entries fit in a sector, so the second one holds those of partitions 5 and 6.
  bool FailSecondEntrySector;
  std::vector<uint32_t> Expected;  // partitions found (all partitions 1..6 hold a system)
};

class GptHeaders : public OsList, public ::testing::WithParamInterface<GptCase> {};

// Every partition device holds a system, so the result depends on the partition table alone.
// Partition numbers are entry positions counted from 1.
TEST_P(GptHeaders, GiveTheirCandidates) {
  const GptCase& c = GetParam();
  std::vector<GptPart> parts;
  for (uint64_t i = 0; i < 6; ++i)
    parts.push_back({kBasicDataType, 100 + i * 10, 100 + i * 10 + 9, kUnique});
  // Partition 2 becomes 110 to 109. With partition 3 unused, a table that is accepted yields 1, 4,
  // 5 and 6.
  parts[1].LastLba = parts[1].FirstLba - 1;  // ends before it starts
  parts[2].Type = {};                        // unused entry
  ScanDisk disk;
  // An EntryCount of 0 goes into the header as 0, since just -1 stands for the number of parts.
  disk.Bytes = BuildGpt(parts, 128, c.EntryCount);
  // Only the header's entry size changes; the entries stay 128 bytes apart.
  for (int i = 0; i < 4; ++i) disk.Bytes[512 + 84 + i] = uint8_t(c.EntrySize >> (8 * i));
  // Block 2 holds entries 1 to 4 and block 3 the rest.
  if (c.FailSecondEntrySector) disk.FailingBlocks.insert(3);
  AddDisk(0, std::move(disk));
  for (uint32_t p = 1; p <= 6; ++p) AddPartition(0, p, true);
  ScanCandidate found[8] = {};
  uint32_t n = ScanInstalledSystems(found, 8);
  std::vector<uint32_t> partitions;
  for (uint32_t i = 0; i < n; ++i) partitions.push_back(found[i].Partition);
  EXPECT_EQ(partitions, c.Expected);
}

// Two outcomes must be kept apart. A header with a usable entry size rules the disk even when it
// names no entries, so nothing is probed. An entry size of 96, 384 or 1024 makes the scan
// disregard the table and probe partitions 1 to 4, which is why the broken entries 2 and 3 turn up
// there.
INSTANTIATE_TEST_SUITE_P(
    Scan, GptHeaders,
    ::testing::Values(GptCase{"Valid", 128, 6, false, {1, 4, 5, 6}},
                      GptCase{"CountLimitsEntries", 128, 4, false, {1, 4}},
                      GptCase{"ZeroEntriesGiveNothing", 128, 0, false, {}},
                      GptCase{"UnreadableSecondSectorKeepsTheFirst", 128, 6, true, {1, 4}},
                      GptCase{"EntrySizeTooSmall", 96, 6, false, {1, 2, 3, 4}},
                      GptCase{"EntrySizeNotDividing512", 384, 6, false, {1, 2, 3, 4}},
                      GptCase{"EntrySizeTooLarge", 1024, 6, false, {1, 2, 3, 4}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(OsList, GptEntriesOfTwoHundredFiftySixBytes) {
  // Entries of 256 bytes: two per sector; the 120 GiB size and GUID come from the second half.
  std::vector<GptPart> parts = {{kEspType, 2048, 4095, {}},
                                {kBasicDataType, 4096, 4096 + 120 * kGiBSectors - 1, kUnique}};
  ScanDisk disk;
  // The second entry starts at byte 1024 + 256 = 1280, still inside the first entry sector.
  disk.Bytes = BuildGpt(parts, 256);
  ScanDisk& stored = AddDisk(0, std::move(disk));
  AddPartition(0, 2, true);
  ScanCandidate found[8] = {};
  ASSERT_EQ(ScanInstalledSystems(found, 8), 1u);
  EXPECT_EQ(found[0].Partition, 2u);
  EXPECT_EQ(found[0].SizeGiB, 120u);
  EXPECT_EQ(std::vector<uint8_t>(found[0].UniqueGuid, found[0].UniqueGuid + 16),
            std::vector<uint8_t>(kUnique.begin(), kUnique.end()));
  // One read for the header and one for the sector that holds both entries.
  EXPECT_EQ(stored.Reads, 2);
}

TEST_F(OsList, HostileGptFieldsAreBounded) {
  // An entry array at an LBA whose byte position does not fit in 64 bits, and a partition
  // spanning all of the 64-bit LBA space on a second disk.
  ScanDisk far;
  far.Bytes = BuildGpt({{kBasicDataType, 1, 2, kUnique}});
  // Bytes 72 to 79 of the header are the LBA of the entry array. With all bits set, its byte
  // position would be (2^64 - 1) * 512. The disk then gives no candidate, and the scan goes on to
  // disk 1.
  for (int i = 0; i < 8; ++i) far.Bytes[512 + 72 + i] = 0xFF;
  AddDisk(0, std::move(far));
  ScanDisk huge;
  // Counted as last - first + 1, this partition has 2^64 sectors, which wraps to 0 in 64 bits. The
  // real size of 2^43 GiB does not fit SizeGiB either and is reported as UINT32_MAX.
  huge.Bytes = BuildGpt({{kBasicDataType, 0, UINT64_MAX, kUnique}});
  AddDisk(1, std::move(huge));
  AddPartition(0, 1, true);
  AddPartition(1, 1, true);
  ScanCandidate found[8] = {};
  ASSERT_EQ(ScanInstalledSystems(found, 8), 1u);
  EXPECT_EQ(found[0].Disk, 1u);
  EXPECT_EQ(found[0].SizeGiB, UINT32_MAX);
}

TEST_F(OsList, FileEntriesTitlesDefaultAndLegacyEntries) {
  // The time is frozen because it goes into the name of a section created for an entry that has
  // none.
  fw().clock().freezeTime(EFI_TIME{2026, 3, 7, 9, 5, 4, 0, 0, 0, 0, 0});
  LoadIni(
      "[SARNVEL]\nDefaultOS=ana\n"
      "[Operating Systems]\n"
      "Eski=\"Eski sistem\" /SOS\n"
      "Ana=  \"Ana sistem\"  \"/BASEVIDEO\n"
      "Yalin=Duz baslik\n"
      "=\"Bos\"\n"
      "[Ana]\nOptions=/FASTDETECT\n"
      "[Yalin]\nBootType=EfiApp\n");
  uint32_t count = 0, defaultIndex = 0;
  MenuEntry* entries = BuildMenuEntries(&count, &defaultIndex);
  ASSERT_NE(entries, nullptr);
  ASSERT_EQ(count, 4u);
  // "ana" selects the entry "Ana": the default is matched without regard to case.
  EXPECT_EQ(defaultIndex, 1u);

  EXPECT_EQ(TitleOf(entries[0]), "Eski sistem");
  ASSERT_NE(entries[0].Section, nullptr);
  // Year, day, month, hour, minute, second.
  EXPECT_STREQ(entries[0].Section->Name, "Windows202673954");
  // Eski has no section, so one is made: the entry name becomes the SystemPath and the text after
  // the title the Options.
  EXPECT_EQ(SettingsOf(entries[0].Section),
            (Settings{{"SystemPath", "Eski"}, {"Options", "/SOS"}, {"BootType", "Windows"}}));

  EXPECT_EQ(TitleOf(entries[1]), "Ana sistem");
  // The text after the title is joined to the section's own Options with a space, its unpaired
  // quote dropped, and the absent BootType is filled in.
  EXPECT_EQ(SettingsOf(entries[1].Section),
            (Settings{{"Options", "/FASTDETECT /BASEVIDEO"}, {"BootType", "Windows"}}));

  EXPECT_EQ(TitleOf(entries[2]), "Duz baslik");
  // An unquoted value is the title as a whole, so no options are added, and a BootType that is
  // present is kept.
  EXPECT_EQ(SettingsOf(entries[2].Section), (Settings{{"BootType", "EfiApp"}}));

  EXPECT_EQ(entries[3].Section, nullptr);  // empty name: a separator
  EXPECT_EQ(entries[3].Title, nullptr);
}

TEST_F(OsList, DefaultNotInTheListIsTheFirstEntry) {
  LoadIni("[SARNVEL]\nDefaultOS=Yok\n[Operating Systems]\nA=\"A\"\nB=\"B\"\n[A]\n[B]\n");
  uint32_t count = 0, defaultIndex = 7;
  ASSERT_NE(BuildMenuEntries(&count, &defaultIndex), nullptr);
  EXPECT_EQ(defaultIndex, 0u);
}

TEST_F(OsList, NoListWithoutSectionOrEntries) {
  LoadIni("[SARNVEL]\n[Operating Systems]\n");
  // Both start at 1 so that the count of 0 must come from the call.
  uint32_t count = 1, defaultIndex = 1;
  EXPECT_EQ(BuildMenuEntries(&count, &defaultIndex), nullptr);
  EXPECT_EQ(count, 0u);

  FreeConfiguration();
  LoadIni("[SARNVEL]\n[Display]\n");
  // The key is queued beforehand, as nothing can press it while the call runs.
  fw().keys().push(u'\r');
  EXPECT_EQ(BuildMenuEntries(&count, &defaultIndex), nullptr);
  EXPECT_NE(fw().console().text().find("Operating Systems section not found in sarnvel.ini"),
            std::string::npos);
}

}  // namespace
}  // namespace oslisttest
