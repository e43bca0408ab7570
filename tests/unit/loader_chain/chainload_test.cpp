// ChainLoad on the fake firmware: the partition search with and without a partition filter,
// the firmware boot entry route, giving memory back, the watchdog, the messages and the log.
#include "select/chainload.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "arch/uefi/memmap.h"
#include "chain_machine.h"
#include "lib/mm/mm.h"

namespace chaintest {
namespace {

using fakefw::DevicePath;
using fakefw::FileTree;

// All sixteen bytes differ, so a byte put in the wrong place by the mixed-endian conversion in
// PartitionGuidText shows up in the comparison.
const EFI_GUID kGuidA = fakefw::guid("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
const EFI_GUID kGuidB = fakefw::guid("C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
// The same value as kGuidB in braces. The two must be changed together, since tests set the filter
// from this text and expect it back unchanged in the BASLA line.
constexpr char kGuidBText[] = "{C12A7328-F81F-11D2-BA4B-00A0C93EC93B}";

// The content begins with "MZ", which is what the fake's LoadImage accepts, so a load of this file
// succeeds wherever the tree is attached.
const FileTree kOtherSystem = FileTree().file("EFI\\Other\\app.efi", kApplication);
const FileTree kNothing = FileTree().file("readme.txt", "empty volume");

// rfind with position 0 can match only at the start of the line, so this is a starts-with test;
// each hit adds 1.
size_t CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  size_t count = 0;
  for (const std::string& line : lines) count += line.rfind(prefix, 0) == 0;
  return count;
}

// regex_match must cover the whole line, so a pattern has to spell out everything up to the end,
// with the literal parentheses and plus signs of the BIRAK line escaped.
bool HasLine(const std::vector<std::string>& lines, const std::string& pattern) {
  std::regex re(pattern);
  for (const std::string& line : lines)
    if (std::regex_match(line, re)) return true;
  return false;
}

// Images stay in loaded() after they are unloaded, so this also finds a child that has already
// returned. Images that were loaded but not started are left out.
std::vector<fakefw::Image*> Started(Machine& m) {
  std::vector<fakefw::Image*> started;
  for (fakefw::Image* image : m.fw.images().loaded())
    if (image->started) started.push_back(image);
  return started;
}

// --- Missing path ------------------------------------------------------------------------------

TEST(ChainLoad, WithoutEfiPathShowsTheMessageAndTouchesNothing) {
  // Three ways to have no path: the setting is absent, its value is empty, or a longer name merely
  // begins with EfiPath. Each must end with status 7 before the watchdog is armed, a line is
  // logged or a page is freed.
  for (const std::vector<std::string>& settings :
       {std::vector<std::string>{"BootType=EfiApp"}, {"BootType=EfiApp", "EfiPath="},
        {"EfiPathX=\\a.efi"}}) {
    // Messages() counts from the making of the machine, so a new one per case keeps the previous
    // case's message out of the comparison.
    Machine m;
    EXPECT_EQ(m.Run(settings), 7);
    EXPECT_EQ(Messages(), std::vector<std::string>{"EfiPath belirtilmemis."});
    EXPECT_EQ(m.WatchdogCalls(), "");
    EXPECT_EQ(m.Log(), "");
    EXPECT_EQ(m.fw.callCount("FreePages"), 0u);
  }
}

// --- Loading the file here ---------------------------------------------------------------------

TEST(ChainLoad, StartsTheFileFoundOnAPartitionAndLogsEveryStep) {
  Machine m;
  fakefw::BlockDevice& disk = m.AddGptDisk({kGuidA}, kOtherSystem);
  // The child returns at once with a recognisable error. EFI_ABORTED is error 21, which the last
  // log line must show as 0x8000000000000015.
  m.fw.images().onStart([](fakefw::Image&) { return EFI_ABORTED; });

  // The setting name is in lower case and the path has forward slashes. The log keeps the path as
  // typed, while the path of the loaded image must have backslashes. A child that returns gives
  // status 8.
  EXPECT_EQ(m.Run({"BootType=EfiApp", "efipath=/EFI/Other/app.efi"}), 8);

  std::vector<fakefw::Image*> started = Started(m);
  // A fatal check, because the lines below index started[0].
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]->path, disk.partition(1).path() + DevicePath().filePath(u"\\EFI\\Other\\app.efi"))
      << started[0]->path.text();
  EXPECT_EQ(started[0]->parent, m.fw.imageHandle());
  EXPECT_EQ(Messages(), std::vector<std::string>{"EFI uygulamasi baslatilamadi ya da geri dondu."});
  // The watchdog is armed with 300 before the search and disarmed with 0 once the child is back.
  EXPECT_EQ(m.WatchdogCalls(), "300 0");

  // The stick's partition is tried first (it comes first) and has no such file; the disk's
  // whole-disk handle has no hard-drive node and is passed over without a line.
  std::vector<std::string> lines = m.LogLines();
  // Four opening lines (BASLA, BIRAK, HARITA, AYGIT), a DENE and YUKLE pair for each of two
  // partitions, then FIRMWARE, BASLAT and DONDU: 4 + 4 + 3 = 11. Fatal because fixed indexes
  // follow.
  ASSERT_EQ(lines.size(), 11u) << m.Log();
  EXPECT_EQ(lines[0], "BASLA /EFI/Other/app.efi bolum=-");
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(BIRAK [1-9]\d* sayfa \+ ust 0 sayfa \(tasan 0\))")))
      << lines[1];
  EXPECT_TRUE(std::regex_match(
      lines[2], std::regex(R"(HARITA \d+ tanim, bos<4G \d+ MB \(en buyuk \d+ MB\), bos>4G 0 MB, yukleyici \d+ MB)")))
      << lines[2];
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(AYGIT \d+)"))) << lines[3];
  // The pairs are type.subtype of the device path nodes before the partition. 3.5 is a USB node,
  // so this is the stick.
  EXPECT_TRUE(std::regex_match(lines[4], std::regex(R"(DENE \d+ 2\.1 1\.1 3\.5 HD1 )"))) << lines[4];
  // Error 14, EFI_NOT_FOUND: the stick's partition lacks the file, and the search goes on to the
  // next handle.
  EXPECT_TRUE(std::regex_match(lines[5], std::regex(R"(YUKLE \d+ 0x800000000000000e)"))) << lines[5];
  // The subtype is printed in hex: an NVMe node is messaging subtype 23, shown as 3.17. The number
  // of PCI nodes before it is left open.
  EXPECT_TRUE(std::regex_match(lines[6], std::regex(R"(DENE \d+ 2\.1 (1\.1 )+3\.17 HD1 )"))) << lines[6];
  EXPECT_TRUE(std::regex_match(lines[7], std::regex(R"(YUKLE \d+ 0x0)"))) << lines[7];
  // The partition is GPT, so the boot entries are searched after the load. None exists here, and
  // the loaded image is started directly.
  EXPECT_EQ(lines[8], "FIRMWARE girdisi yok");
  // BASLAT must name the handle that loaded. The number starts after the six characters of "YUKLE
  // " and runs to the next space: "YUKLE 5 0x0" gives "5".
  EXPECT_EQ(lines[9], "BASLAT " + lines[7].substr(6, lines[7].find(' ', 6) - 6));
  EXPECT_EQ(lines[10], "DONDU 0x8000000000000015");

  // The child is unloaded (the fake already did when it returned; a second unload is refused),
  // and no pool buffer of the attempt is left behind.
  EXPECT_TRUE(started[0]->unloaded);
  EXPECT_EQ(m.fw.callCount("UnloadImage"), 1u);
}

TEST(ChainLoad, NotFoundAnywhereShowsTheCountsAndTheLastStatus) {
  Machine m;
  m.AddGptDisk({kGuidA, kGuidB}, kNothing);
  EXPECT_EQ(m.Run({"EfiPath=\\EFI\\none.efi"}), 14);

  std::vector<std::string> lines = m.LogLines();
  // The page and handle counts depend on the fake's layout, so they are read back from the log and
  // used to build the expected message. This ties the message to the log without fixing the
  // numbers.
  uint32_t freed = 0;
  ASSERT_EQ(sscanf(lines[1].c_str(), "BIRAK %u", &freed), 1);
  unsigned handles = 0;
  ASSERT_EQ(sscanf(lines[3].c_str(), "AYGIT %u", &handles), 1);
  EXPECT_EQ(CountPrefix(lines, "DENE "), 3u);  // the stick's partition and the two GPT ones
  EXPECT_EQ(lines.back(), "BULUNAMADI 3 0x800000000000000e");
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], "EFI uygulamasi bulunamadi:\n\\EFI\\none.efi\n" + std::to_string(handles) +
                               " aygit, 3 bolum denendi, son durum 0x800000000000000e\n"
                               "firmware'e geri verilen: " + std::to_string(freed) + " sayfa");
  EXPECT_EQ(m.WatchdogCalls(), "300 0");
  // No image may exist at all, not even an unstarted one, since every load failed.
  EXPECT_TRUE(m.fw.images().loaded().empty());
}

TEST(ChainLoad, NoTriesKeepTheInitialLastStatus) {
  Machine m;
  m.AddGptDisk({kGuidA}, kOtherSystem);
  // The filter names B but the disk has only A, so the stick's partition and A are both passed
  // over without a try.
  EXPECT_EQ(m.Run({"EfiPath=\\EFI\\Other\\app.efi", std::string("EfiBolum=") + kGuidBText}), 14);
  // With no load attempted, the last status keeps its starting value. It has eight hex digits,
  // which tells it apart from the sixteen-digit 0x800000000000000e of a real failed load.
  EXPECT_EQ(m.LogLines().back(), "BULUNAMADI 0 0x8000000e");
  EXPECT_NE(Messages().at(0).find("0 bolum denendi, son durum 0x8000000e"), std::string::npos);
}

TEST(ChainLoad, WithoutDevicePathsGivesUpAndDisarmsTheWatchdog) {
  Machine m;
  // The handle search fails with error 9. The watchdog is already armed by then, so this early
  // exit must disarm it as well, which the "300 0" below checks.
  m.fw.failNext("LocateHandleBuffer", EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(m.Run({"EfiPath=\\EFI\\Other\\app.efi"}), 8);
  EXPECT_EQ(m.LogLines().back(), "AYGIT HATA 0x8000000000000009");
  EXPECT_EQ(Messages(), std::vector<std::string>{"Aygit yollari alinamadi."});
  EXPECT_EQ(m.WatchdogCalls(), "300 0");
}

// --- The partition filter ----------------------------------------------------------------------

TEST(ChainLoad, PartitionFilter) {
  // A status of 8 means the file was found, started and came back; 14 means it was not found.
  // tries is the number of DENE lines, at most three: the stick, A and B.
  struct Case {
    std::string setting;
    int status;
    size_t tries;
  } cases[] = {
      // Not 32 digits: no filter, every partition is tried until the file is found on B.
      {"EfiBolum=ABC", 8, 3},
      {"EfiBolum=", 8, 3},
      {"EfiBolum=C12A7328-F81F-11D2-BA4B-00A0C93EC93B0", 8, 3},
      {"EfiBolum=G12A7328-F81F-11D2-BA4B-00A0C93EC93B", 8, 3},
      // B's GUID in any of its spellings: only B is tried.
      {std::string("EfiBolum=") + kGuidBText, 8, 1},
      {"EfiBolum=c12a7328f81f11d2ba4b00a0c93ec93b", 8, 1},
      {"EFIBOLUM=C12A-7328F81F11D2BA4B00A0C93EC93B}", 8, 1},
      // A's GUID: A lacks the file, nothing else is tried.
      {"EfiBolum=0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", 14, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    Machine m;
    // AddGptDisk gives each of its partitions the same files, so B is added separately to be the
    // only one that holds the file. A comes first and must be tried before B when no filter
    // applies.
    fakefw::BlockDevice& disk = m.AddGptDisk({kGuidA}, kNothing);
    disk.addPartition(fakefw::PartitionEntry::gpt(2, 2000, 1000, kGuidB)).attachFileSystem(kOtherSystem);
    // EfiYol=Zincir keeps the firmware boot entries out of it, leaving only the partition search
    // to be measured.
    EXPECT_EQ(m.Run({"EfiPath=\\EFI\\Other\\app.efi", c.setting, "EfiYol=Zincir"}), c.status);
    std::vector<std::string> lines = m.LogLines();
    EXPECT_EQ(CountPrefix(lines, "DENE "), c.tries) << m.Log();
    // The log repeats the filter as typed, even one that is ignored for not being a GUID: "ABC"
    // gives bolum=ABC. Only an empty value is shown as "-".
    std::string shown = c.setting.substr(c.setting.find('=') + 1);
    EXPECT_EQ(lines[0], "BASLA \\EFI\\Other\\app.efi bolum=" + (shown.empty() ? "-" : shown));
  }
}

TEST(ChainLoad, PartitionGuidText) {
  // 0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0 as stored on disk.
  const uint8_t expected[16] = {0x3C, 0x2D, 0x1E, 0x0F, 0x5A, 0x4B, 0x78, 0x69,
                                0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0};
  // Hyphens and braces are skipped wherever they stand, and the case of the digits does not
  // matter; what counts is that exactly 32 hex digits remain. The first three groups are then
  // byte-swapped: 0F1E2D3C is stored as 3C 2D 1E 0F, while the last eight bytes keep their order.
  for (const char* good : {"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",
                           "{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}", "0F1E2D3C4B5A69788796A5B4C3D2E1F0",
                           "0F-1E2D3C4B5A69788796A5B4C3D2E1F0--"}) {
    // Cleared for each spelling, so the result of an earlier one cannot make the comparison pass.
    uint8_t guid[16] = {};
    EXPECT_TRUE(ParsePartitionGuid(good, guid)) << good;
    EXPECT_EQ(0, memcmp(guid, expected, 16)) << good;
  }
  // Besides a missing digit (31) and an extra one (33), spaces, quotes and non-hex letters must
  // fail: they are not skipped as hyphens and braces are.
  for (const char* bad : {"", "ABC", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F00",
                          " 0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1FX",
                          "\"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\""}) {
    uint8_t guid[16] = {};
    EXPECT_FALSE(ParsePartitionGuid(bad, guid)) << bad;
  }
}

// --- The firmware boot entry route -------------------------------------------------------------

struct FirmwareRoute : ::testing::Test {
  // Starts each test with entries that are wrong in just one respect, so a match on the file alone
  // or on the partition alone would be noticed. The entry that fits both is added only by
  // AddMatchingEntry.
  void SetUp() override {
    disk = &m.AddGptDisk({kGuidB}, kOtherSystem);
    DevicePath file = DevicePath().filePath(u"\\EFI\\Other\\app.efi");
    // Boot0000: another file on the partition; Boot0001: the file on another partition;
    // Boot0002: the file on the partition, in the short form firmware writes.
    Set(0, DevicePath().hardDriveGpt(1, 34, 1000, kGuidB).filePath(u"\\EFI\\Other\\grub.efi"));
    Set(1, DevicePath().hardDriveGpt(1, 34, 1000, kGuidA) + file);
  }
  // Stores the path as a complete load option under the Boot#### name for the number, replacing an
  // earlier one with the same number.
  void Set(uint32_t number, const DevicePath& path) {
    char16_t name[16];
    swprintf_like(name, number);
    m.fw.variables().set(name, EFI_GLOBAL_VARIABLE, fakefw::kNvBsRt, LoadOption(path));
  }
  // Builds the name in narrow characters, then widens it one by one. The loop stops only after the
  // NUL has been copied; "Boot0002" takes 9 of the 16 places. The digits are upper-case hex, so
  // 255 becomes Boot00FF.
  static void swprintf_like(char16_t* name, uint32_t number) {
    char text[16];
    snprintf(text, sizeof text, "Boot%04X", number);
    for (int i = 0;; ++i)
      if (!(name[i] = char16_t(text[i]))) break;
  }
  // The file name is in capitals, unlike the one on disk and in the settings, so a match also
  // shows that case is ignored.
  void AddMatchingEntry() {
    Set(2, DevicePath().hardDriveGpt(1, 34, 1000, kGuidB).filePath(u"\\EFI\\OTHER\\APP.EFI"));
  }
  // An absent variable gives an empty vector, which lets a test check that BootNext was not
  // written without handling a null pointer.
  std::vector<uint8_t> BootNext() {
    const fakefw::Variable* v = m.fw.variables().get(u"BootNext", EFI_GLOBAL_VARIABLE);
    return v ? v->data : std::vector<uint8_t>{};
  }

  // googletest makes a new fixture object for each test, so variables, log and call counts do not
  // carry over.
  Machine m;
  fakefw::BlockDevice* disk = nullptr;
};

TEST_F(FirmwareRoute, AMatchingEntryIsBootedOnceThroughBootNext) {
  AddMatchingEntry();
  // The run never comes back from a successful firmware route: it ends in a reset, which Run
  // reports as -1.
  EXPECT_EQ(m.Run({"EfiPath=/efi/other/app.efi"}), -1);
  ASSERT_TRUE(m.reset);
  EXPECT_EQ(m.reset->type, EfiResetCold);
  // The reset must be the loader's own request, not the result of the watchdog running out.
  EXPECT_FALSE(m.reset->watchdog);
  // BootNext holds a little-endian 16-bit number, so entry 2 is the bytes 02 00. It must be
  // non-volatile to outlive the cold reset.
  EXPECT_EQ(BootNext(), (std::vector<uint8_t>{2, 0}));
  EXPECT_EQ(m.fw.variables().get(u"BootNext", EFI_GLOBAL_VARIABLE)->attributes, fakefw::kNvBsRt);
  EXPECT_TRUE(Started(m).empty());
  EXPECT_EQ(m.LogLines().back(), "FIRMWARE Boot0002 BootNext 0x0");
  // The line reached the file before the reset.
  EXPECT_NE(m.LogFile().find("FIRMWARE Boot0002 BootNext 0x0\r\n"), std::string::npos);
}

TEST_F(FirmwareRoute, EntriesForOtherFilesOrPartitionsDoNotMatch) {
  EXPECT_EQ(m.Run({"EfiPath=/efi/other/app.efi"}), 8);
  EXPECT_TRUE(BootNext().empty());
  std::vector<std::string> lines = m.LogLines();
  EXPECT_EQ(CountPrefix(lines, "FIRMWARE girdisi yok"), 1u);
  EXPECT_EQ(Started(m).size(), 1u);
  // All 256 names were asked for.
  EXPECT_EQ(m.fw.callCount("GetVariable"), 256u);
}

TEST_F(FirmwareRoute, ARefusedBootNextStartsTheFileHere) {
  AddMatchingEntry();
  // With the write refused (error 8), a reset would not lead to the chosen entry. The loader must
  // log the status and start the already loaded file itself.
  m.fw.variables().reject(u"BootNext", EFI_GLOBAL_VARIABLE, EFI_WRITE_PROTECTED);
  EXPECT_EQ(m.Run({"EfiPath=\\EFI\\Other\\app.efi"}), 8);
  EXPECT_FALSE(m.reset);
  std::vector<std::string> lines = m.LogLines();
  EXPECT_TRUE(HasLine(lines, "FIRMWARE Boot0002 BootNext 0x8000000000000008"));
  EXPECT_TRUE(HasLine(lines, R"(BASLAT \d+)"));
  EXPECT_EQ(Started(m).size(), 1u);
}

TEST_F(FirmwareRoute, EfiYolZincirNeverTouchesBootNext) {
  AddMatchingEntry();
  // Both spellings run on the same machine, so the log and the started images add up over the two
  // runs.
  for (const char* value : {"EfiYol=zincir", "EfiYol=ZINCIR"}) {
    SCOPED_TRACE(value);
    // Call counts would otherwise include whatever was called before this run, such as by the
    // first pass of the loop.
    m.fw.clearCalls();
    EXPECT_EQ(m.Run({"EfiPath=/efi/other/app.efi", value}), 8);
    EXPECT_EQ(m.fw.callCount("GetVariable"), 0u);
    EXPECT_EQ(m.fw.callCount("SetVariable"), 0u);
    EXPECT_EQ(CountPrefix(m.LogLines(), "FIRMWARE"), 0u);
  }
  EXPECT_EQ(Started(m).size(), 2u);
  EXPECT_TRUE(BootNext().empty());
}

TEST(ChainLoad, AnMbrPartitionStartsTheFileWithoutAskingTheFirmware) {
  Machine m;
  // A firmware entry naming the file exists, but nothing can tie an MBR partition to it.
  m.fw.variables().set(u"Boot0000", EFI_GLOBAL_VARIABLE, fakefw::kNvBsRt,
                       LoadOption(DevicePath().hardDriveMbr(1, 63, 4000, 0xCAFE0001).filePath(u"\\EFI\\Other\\app.efi")));
  m.AddMbrDisk(kOtherSystem);
  EXPECT_EQ(m.Run({"EfiPath=\\EFI\\Other\\app.efi"}), 8);
  EXPECT_EQ(Started(m).size(), 1u);
  // The search is skipped before the first variable is read, so there is not even a "FIRMWARE
  // girdisi yok" line.
  EXPECT_EQ(m.fw.callCount("GetVariable"), 0u);
  EXPECT_EQ(CountPrefix(m.LogLines(), "FIRMWARE"), 0u);
  EXPECT_FALSE(m.fw.variables().has(u"BootNext", EFI_GLOBAL_VARIABLE));
}

// --- Giving memory back ------------------------------------------------------------------------

uint64_t FreeEntries() {
  // Counts the entries of the manager's own page table that are still marked free, independently
  // of the total that MemFreePages reports.
  uint64_t entries = 0;
  const PageTableEntry* table = MemPageTable(&entries);
  uint64_t free = 0;
  for (uint64_t i = 0; i < entries; ++i) free += table[i].Type == MemoryType::Free;
  return free;
}

TEST(ChainLoad, GivesEveryFreePageBackOnceAndNeverHandsItOutAgain) {
  Machine m;
  const uint64_t held = MemFreePages();
  const uint64_t firmwareFree = m.fw.memory().freeArenaPages();
  // Guards against an empty test: with no pages held, the equalities below would hold without
  // anything having been given back.
  ASSERT_GT(held, 1000u);

  EXPECT_EQ(m.Run({"EfiPath=\\EFI\\none.efi"}), 14);
  EXPECT_EQ(m.LogLines()[1], "BIRAK " + std::to_string(held) + " sayfa + ust 0 sayfa (tasan 0)");
  // The pages must lose their Free mark as well as go back to the firmware. Otherwise the manager
  // could hand out memory that the firmware now owns.
  EXPECT_EQ(FreeEntries(), 0u);
  // The firmware gains exactly what the manager held, so pages in use were neither freed nor
  // miscounted.
  EXPECT_EQ(m.fw.memory().freeArenaPages(), firmwareFree + held);
  EXPECT_NE(Messages().at(0).find("firmware'e geri verilen: " + std::to_string(held) + " sayfa"),
            std::string::npos);
  EXPECT_TRUE(m.fw.violations().empty());

  // The manager has nothing left to give.
  EXPECT_EQ(MemAlloc(4096, MemoryType::LoadedProgram), nullptr);

  // A second attempt in the same start has nothing more to give back.
  EXPECT_EQ(m.Run({"EfiPath=\\EFI\\none.efi"}), 14);
  std::vector<std::string> lines = m.LogLines();
  // The first run logged a page count above 1,000, so the single line with zeros can only come
  // from the second.
  EXPECT_EQ(CountPrefix(lines, "BIRAK 0 sayfa + ust 0 sayfa (tasan 0)"), 1u);
}

TEST(ChainLoad, GivesBackTheClaimedMemoryBeyondThePageTableOnce) {
  fakefw::Options options;
  options.memory.regions = fakefw::pcMemoryLayout12GiB();
  options.memory.acceptUnbackedClaims = true;
  Machine m(true, options, /*claimOnlyArenaBelow4GiB=*/true);
  // A page number, not an address: the first page past the part of memory the page table
  // describes.
  const uint64_t tableEnd = MemLowestPage() + MemTablePages();
  uint32_t remembered = 0;
  const ClaimedRange* claims = GetClaimedRanges(&remembered, nullptr);
  uint64_t upper = 0;
  // Works out independently how many claimed pages lie past the table. A claim that straddles the
  // end counts only with its upper part: with the table ending at page 0x200000, a claim of pages
  // 0x1F0000 to 0x300000 adds 0x100000.
  for (uint32_t i = 0; i < remembered; ++i) {
    uint64_t first = claims[i].Start / 4096, end = first + claims[i].PageCount;
    if (end > tableEnd) upper += end - std::max(first, tableEnd);
  }
  ASSERT_GE(upper, 0x100000u);  // 12 GiB machine, table up to 8 GiB

  EXPECT_EQ(m.Run({"EfiPath=\\EFI\\none.efi"}), 14);
  EXPECT_TRUE(HasLine(m.LogLines(), R"(BIRAK \d+ sayfa \+ ust )" + std::to_string(upper) + R"( sayfa \(tasan 0\))"));
  // The first page past the table must be ordinary free memory again in the firmware's own
  // records, not just counted in the log.
  EXPECT_EQ(m.fw.memory().typeAt(tableEnd * 4096), EfiConventionalMemory);
  EXPECT_EQ(m.Run({"EfiPath=\\EFI\\none.efi"}), 14);
  EXPECT_EQ(CountPrefix(m.LogLines(), "BIRAK 0 sayfa + ust 0 sayfa"), 1u);
}

// --- The memory map line -----------------------------------------------------------------------

TEST(ChainLoad, MemoryMapLine) {
  Machine m;
  // Taken before both calls, so the check at the end covers the failed query as well as the
  // successful one.
  const size_t poolBlocks = m.fw.memory().poolBlocks();
  m.fw.failNext("GetMemoryMap", EFI_INVALID_PARAMETER);
  LogMemoryMap();
  m.fw.memory().setMapFilter([](std::vector<EFI_MEMORY_DESCRIPTOR>& list) {
    auto range = [](uint32_t type, uint64_t start, uint64_t pages) {
      EFI_MEMORY_DESCRIPTOR d{};
      d.Type = type;
      d.PhysicalStart = start;
      d.NumberOfPages = pages;
      return d;
    };
    // 256 pages of 4 KiB are 1 MB. Free memory below 4 GiB is 3 + 5 + 1 = 9 MB with 5 the largest
    // piece, above it 7 MB, and loader code and data 2 + 1 = 3 MB. The range at 0xFFFFF000 counts
    // wholly as below because only its start is looked at, and the boot services range counts only
    // as a descriptor.
    list = {range(EfiConventionalMemory, 0x1000, 256 * 3),
            range(EfiLoaderData, 0x400000, 256 * 2),
            range(EfiConventionalMemory, 0x10000000, 256 * 5),
            range(EfiLoaderCode, 0x20000000, 256),
            range(EfiConventionalMemory, 0xFFFFF000, 256),  // starts below 4 GiB
            range(EfiConventionalMemory, 0x100000000ull, 256 * 7),
            range(EfiBootServicesData, 0x200000000ull, 256 * 9)};
  });
  LogMemoryMap();
  std::vector<std::string> lines = m.LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "HARITA sorulamadi 0x8000000000000002 boy=80");
  EXPECT_EQ(lines[1], "HARITA 7 tanim, bos<4G 9 MB (en buyuk 5 MB), bos>4G 7 MB, yukleyici 3 MB");
  EXPECT_EQ(m.fw.memory().poolBlocks(), poolBlocks) << "the map buffer is freed";
}

// --- The log -----------------------------------------------------------------------------------

std::string Record(const std::string& text) {
  // The log file is rewritten as one fixed 1,024-byte record: the text, spaces up to 1,022 bytes,
  // then a line end.
  std::string record = text;
  record.resize(1022, ' ');
  return record + "\r\n";
}

TEST(ChainLog, GrowsOverSeveralAttemptsAndIsCopiedToTheFileAfterEveryLine) {
  Machine m;
  m.AddGptDisk({kGuidB}, kOtherSystem);
  // The filter leaves one partition to try, so this attempt has a single DENE and YUKLE pair. The
  // next one has no filter and tries the stick first, giving two pairs.
  EXPECT_EQ(m.Run({"EfiPath=\\EFI\\none.efi", std::string("EfiBolum=") + kGuidBText}), 14);
  EXPECT_EQ(m.Run({"EfiPath=\\EFI\\Other\\app.efi", "EfiYol=Zincir"}), 8);

  std::vector<std::string> lines = m.LogLines();
  std::vector<std::string> kinds;
  for (const std::string& line : lines) kinds.push_back(line.substr(0, line.find(' ')));
  EXPECT_EQ(kinds, (std::vector<std::string>{"BASLA", "BIRAK", "HARITA", "AYGIT", "DENE", "YUKLE",
                                             "BULUNAMADI", "BASLA", "BIRAK", "HARITA", "AYGIT", "DENE",
                                             "YUKLE", "DENE", "YUKLE", "BASLAT", "DONDU"}));
  EXPECT_EQ(lines[0], "BASLA \\EFI\\none.efi bolum=" + std::string(kGuidBText));
  EXPECT_EQ(lines[7], "BASLA \\EFI\\Other\\app.efi bolum=-");
  EXPECT_EQ(m.LogFile(), Record(m.Log()));
  // One rewrite (and flush) per line, every handle closed again.
  auto* fs = m.fw.fileSystem(m.stick->partition(1).handle());
  EXPECT_EQ(fs->flushes(), lines.size());
  EXPECT_EQ(fs->openFiles(), 0u);
}

TEST(ChainLog, AFullLogDropsTheLinesThatDoNotFit) {
  Machine m;
  const std::string hundred(100, 'x');
  // Each line takes 100 characters plus CR LF, 102 bytes. The eleventh does not fit in the 1,022
  // available and is dropped whole, not cut.
  for (int i = 0; i < 11; ++i) ChainLog("%s", hundred.c_str());  // 10 fit: 1,020 bytes
  uint32_t length = 0;
  ChainLogText(&length);
  EXPECT_EQ(length, 1020u);
  ChainLog("a");  // 3 bytes: too many
  // A line that fails to fit does not close the log: after "a" was dropped, this shorter one still
  // takes the last two bytes. The one after it finds no room.
  ChainLog("");   // 2 bytes: exactly full
  ChainLog("");
  std::string log = m.Log();
  EXPECT_EQ(log.size(), 1022u);
  EXPECT_EQ(log.substr(1014), "xxxx\r\n\r\n");
  EXPECT_EQ(m.LogFile(), log + "\r\n");
}

TEST(ChainLog, LinesAreCutTo159Characters) {
  Machine m;
  ChainLog("%s %lu", std::string(200, 'y').c_str(), 7u);
  // The text would be 202 characters long. The cut comes before the line end is added, so CR LF is
  // kept and the line takes 161 bytes.
  EXPECT_EQ(m.Log(), std::string(159, 'y') + "\r\n");
}

TEST(ChainLog, IsNeverCreatedAndLeavesTheRestOfALongerFile) {
  {
    // The stick has no log file. The lines must still be kept in memory, seven for a failed search
    // of one partition, while nothing is written to the stick.
    Machine m(false);
    EXPECT_EQ(m.Run({"EfiPath=\\EFI\\none.efi"}), 14);
    auto* fs = m.fw.fileSystem(m.stick->partition(1).handle());
    EXPECT_FALSE(fs->exists("EFI\\Pelora\\zincir.txt"));
    EXPECT_EQ(fs->writes(), 0u);
    EXPECT_EQ(m.LogLines().size(), 7u);
  }
  {
    Machine m;
    auto* fs = m.fw.fileSystem(m.stick->partition(1).handle());
    // 1,028 bytes: the record replaces the first 1,024 in place and "tail" must remain, which
    // shows that the file is not truncated.
    fs->addFile("EFI\\Pelora\\zincir.txt", std::string(1024, '#') + "tail");
    ChainLog("BASLA x");
    EXPECT_EQ(m.LogFile(), Record("BASLA x\r\n") + "tail");
  }
}

TEST(ChainLoad, TheEditOperationOnlyExplains) {
  Machine m;
  // Called with a null entry, so the explanation must not depend on which entry is being edited.
  ChainLoadEditEntry(nullptr);
  EXPECT_EQ(Messages(), std::vector<std::string>{
                            "Bu girdi (EFI uygulamasi) menuden duzenlenemez;\n"
                            "sarnvel.ini dosyasini duzenleyin."});
}

}  // namespace
}  // namespace chaintest
