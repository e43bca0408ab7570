// The SYSTEM hive's file steps on a FAT volume made by mkfs.fat and mtools, with the memory
// manager over the test arena: reading whole, recovery from the log and the alternate file,
// the messages and their detail lines, the control set, the NLS names and files.
#include <gtest/gtest.h>

#include <map>

#include "../loader_fat/image_device.h"
#include "../loader_mm/test_machine.h"
#include "hive_fixture.h"
#include "lib/fs/fat.h"
#include "lib/fs/fs.h"
#include "lib/report/report.h"
#include "osload/hive_load.h"

using namespace hivetest;

namespace {

const char kDevice[] = "multi(0)disk(0)rdisk(0)partition(1)";
// Ends in a backslash because file names are appended to it directly. kConfig is built from it, so
// their order in the file matters.
const std::string kBootPath = std::string(kDevice) + "\\pelora\\";
const std::string kConfig = kBootPath + "system32\\config\\";
// Host directory with the real NLS tables. NlsFilesInOneBlock copies them onto the volume and
// compares the loaded bytes with them, so it needs them installed.
const std::string kNls = "/usr/share/wine/nls/";

// Ordinary and critical messages go into the same list, so a test that expects one message also
// rules out one of the other kind.
std::vector<std::string>& Messages() {
  static std::vector<std::string> messages;
  return messages;
}
std::vector<std::string>& Announced() {
  static std::vector<std::string> paths;
  return paths;
}
void RecordMessage(const char* text) { Messages().push_back(text); }
int RecordCritical(const char* text) {
  Messages().push_back(text);
  return 0;
}
void RecordAnnounce(const char* path) { Announced().push_back(path); }
constexpr ReportSink kSink = {&RecordMessage, &RecordCritical, nullptr, nullptr};

// A control set that names its NLS files; `codePage` and `language` are the values of the two
// NLS keys (Python literals).
std::string System(
    int defaultSet = 1,
    const std::string& codePage =
        R"({"ACP": "1252", "OEMCP": "437", "1252": "c_1252.nls", "437": "c_437.nls"})",
    const std::string& language = R"({"Default": "0409", "0409": "l_intl.nls"})") {
  // Current is 2 while Default is 1 unless the caller says otherwise, so a load that followed
  // Current would be noticed. Only ControlSet001 has NLS and BiosInfo keys; set 2 is bare, and a
  // default of 3 names a set that does not exist.
  return R"({"root": {"keys": {"select": {"values": {"Current": 2, "Default": )" +
         std::to_string(defaultSet) + R"(}},
    "ControlSet001\\Control\\NLS\\CodePage": {"values": )" +
         codePage + R"(},
    "ControlSet001\\Control\\NLS\\Language": {"values": )" +
         language + R"(},
    "ControlSet001\\Control\\BiosInfo": {"values": {"InfName": "biosinfo.inf"}},
    "ControlSet002\\Control": {}}}})";
}

class HiveLoadTest : public mmtest::MachineTest {
 protected:
  // Also called by hand in tests that loop over cases, so it has to bring devices, images,
  // volumes, messages and the hand-off block back to their starting state each time.
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_TRUE(Boot(mmtest::SmallMachine()));
    DevInit();
    fattest::ResetImages();
    FatForgetVolumes();
    Messages().clear();
    Announced().clear();
    ReportInstallSink(&kSink);
    HiveAnnounceFile = &RecordAnnounce;
    handOff_ = {};
  }
  // The hooks and the registered image are global and would outlive the test. After a loop that
  // calls this by hand the framework calls it once more, so it must bear being repeated.
  void TearDown() override {
    HiveAnnounceFile = nullptr;
    ReportInstallSink(nullptr);
    DevInit();
    FatForgetVolumes();
    fattest::ResetImages();
  }

  // A FAT volume with the files (path on the volume -> file on the host) as the device.
  void Volume(const std::map<std::string, std::string>& files) {
    std::string image = WorkDir() + "/volume.img";
    // mkfs.fat -C creates the image itself and refuses a file that already exists, as one would
    // from the previous case of a loop.
    std::remove(image.c_str());
    // The size is counted in blocks of 1024 bytes, which makes a 16 MB volume.
    Shell("mkfs.fat -C " + Quote(image) + " 16384 >/dev/null");
    std::string tools = "MTOOLS_SKIP_CHECK=1 ";
    // Parents come before children because mmd does not create missing ones. The folders exist
    // even when no files are given, so only the file is missing in such a case.
    for (const char* folder : {"pelora", "pelora/system32", "pelora/system32/config"}) {
      Shell(tools + "mmd -i " + Quote(image) + " ::" + folder);
    }
    for (const auto& [path, host] : files) {
      Shell(tools + "mcopy -i " + Quote(image) + " " + Quote(host) + " " + Quote("::" + path));
    }
    ASSERT_TRUE(fattest::RegisterImage(kDevice, image));
  }
  std::string Hive(const std::string& name, const std::string& description) {
    std::string path = WorkDir() + "/" + name;
    WriteHive(path, description);
    return path;
  }
  std::string Bytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = WorkDir() + "/" + name;
    WriteBytes(path, bytes);
    return path;
  }
  bool Load(bool setup = false) { return LoadSystemHive(&handOff_, kBootPath.c_str(), setup); }
  // Copies the hive as it stands in the arena after the load, including what the loader changed in
  // it. Valid only after a load that filled in the hand-off block.
  std::vector<uint8_t> Loaded() const {
    auto* base = static_cast<const uint8_t*>(handOff_.RegistryBase);
    return std::vector<uint8_t>(base, base + handOff_.RegistryLength);
  }
  std::string ControlSetName() const {
    HiveName name{};
    EXPECT_NE(HiveKey(&SystemHive.Hive, SystemHive.ControlSet, &name), nullptr);
    std::string text;
    // Narrows each UTF-16 unit to a char, which is enough for the ASCII names of the control sets.
    for (uint32_t i = 0; i < name.Length(); ++i) text += char(name.At(i));
    return text;
  }

  HiveHandOff handOff_;
};

TEST_F(HiveLoadTest, LoadsTheHiveAndSelectsTheControlSet) {
  std::string system = Hive("SYSTEM", System());
  Volume({{"pelora/system32/config/SYSTEM", system}});
  // The message is indexed only when there is one, since a load could also fail without reporting.
  ASSERT_TRUE(Load()) << (Messages().empty() ? "" : Messages()[0]);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(Announced(), (std::vector<std::string>{kConfig + "SYSTEM"}));
  std::vector<uint8_t> file = ReadBytes(system);
  ASSERT_EQ(handOff_.RegistryLength, file.size());
  EXPECT_EQ(TypeOf(mmtest::PageOf(handOff_.RegistryBase)), MemoryType::RegistryData);
  // The word at 4092 tells how the hive was obtained: 0 as read, 1 recovered from the log, 2 from
  // the alternate file. The recovery tests below check the other two values.
  EXPECT_EQ(Get32(Loaded(), 4092), 0u);
  EXPECT_EQ(ControlSetName(), "ControlSet001");
  ASSERT_NE(SystemHive.BootFileSystem, nullptr);
  EXPECT_EQ(std::u16string(SystemHive.BootFileSystem), u"fastfat");

  // select\Current now holds the Default number in the loaded copy, and nothing else changed.
  uint32_t select = HiveFindSubkey(&SystemHive.Hive, SystemHive.Root, u"select");
  // size holds the room in the buffer on entry and the size of the value on return, so it has to
  // be set again before each query.
  uint32_t type = 0, current = 0, size = 4;
  ASSERT_TRUE(QueryValue(select, u"Current", &type, &current, &size));
  EXPECT_EQ(current, 1u);
  std::vector<uint8_t> loaded = Loaded();
  size_t differing = 0;
  for (size_t i = 0; i < file.size(); ++i) differing += loaded[i] != file[i];
  // Current goes from 2 to 1, and in a little-endian number that changes just the lowest byte. A
  // second differing byte would mean that the load altered something else.
  EXPECT_EQ(differing, 1u);

  // The simple lookups of the boot path.
  uint32_t bios = OpenKey(SystemHive.ControlSet, u"Control\\BiosInfo");
  char16_t inf[80] = {};
  size = sizeof inf;
  ASSERT_TRUE(QueryValue(bios, u"InfName", &type, inf, &size));
  EXPECT_EQ(std::u16string(inf), u"biosinfo.inf");
  // Too small on purpose. The query fails but still reports the size needed: 12 characters and the
  // terminator, 13 * 2 = 26 bytes.
  size = 4;
  EXPECT_FALSE(QueryValue(bios, u"InfName", &type, inf, &size));
  EXPECT_EQ(size, 26u);
  EXPECT_EQ(OpenKey(SystemHive.ControlSet, u"Control\\Errata"), kHiveNil);
}

TEST_F(HiveLoadTest, SequenceMismatchRecoveredFromTheLog) {
  std::string good = Hive("good", System());
  std::vector<uint8_t> damaged = ReadBytes(good);
  Put32(damaged, 8, 5);  // sequence 2 differs: a write broke off
  // The header stays valid apart from the sequence numbers, so their mismatch is what sends the
  // load to the log.
  FixChecksum(damaged);
  for (size_t i = 4096 + 200; i < 4096 + 600; ++i) damaged[i] = 0xCC;  // and page 0 is torn
  // The log is made from the undamaged hive and holds page 0, the one overwritten above.
  WriteLog(WorkDir() + "/SYSTEM.LOG", good, {0});
  Volume({{"pelora/system32/config/SYSTEM", Bytes("SYSTEM", damaged)},
          {"pelora/system32/config/SYSTEM.LOG", WorkDir() + "/SYSTEM.LOG"}});
  ASSERT_TRUE(Load()) << (Messages().empty() ? "" : Messages()[0]);
  EXPECT_EQ(Get32(Loaded(), 4092), 1u);
  // Recovery has to make the sequence numbers agree again, or the hive would still count as half
  // written.
  EXPECT_EQ(Get32(Loaded(), 8), Get32(Loaded(), 4));
  EXPECT_EQ(ControlSetName(), "ControlSet001");
  // The log's name is expected twice: the list holds announcements in order, not distinct files.
  EXPECT_EQ(Announced(), (std::vector<std::string>{kConfig + "SYSTEM", kConfig + "SYSTEM.LOG",
                                                   kConfig + "SYSTEM.LOG"}));
}

TEST_F(HiveLoadTest, MissingHiveReplacedByTheAlternate) {
  // The alternate defaults to set 2, unlike the usual description, so the control set name also
  // shows that its own select key was followed.
  Volume({{"pelora/system32/config/SYSTEM.ALT", Hive("SYSTEM.ALT", System(2))}});
  ASSERT_TRUE(Load()) << (Messages().empty() ? "" : Messages()[0]);
  EXPECT_EQ(Get32(Loaded(), 4092), 2u);
  EXPECT_EQ(ControlSetName(), "ControlSet002");
  // The detail of the failed first attempt is kept even though the load as a whole succeeded and
  // showed no message.
  EXPECT_NE(std::string(HiveDetailText()).find("SYSTEM: acilamadi / cannot open (14)\n"),
            std::string::npos);
}

TEST_F(HiveLoadTest, FailuresShowTheirMessageAndDetails) {
  std::vector<uint8_t> corrupt = ReadBytes(Hive("good", System()));
  Put32(corrupt, 4, 9);  // sequences differ, no log to recover from
  FixChecksum(corrupt);
  std::string badHive = Bytes("corrupt", corrupt);
  std::vector<uint8_t> badCheck = ReadBytes(Hive("good", System()));
  // The word at 36 is the root's cell offset, counted from the end of the 4096-byte base block; 4
  // more bytes skip the cell size. The patch lies outside the header, so the checksum still holds.
  badCheck[4096 + Get32(badCheck, 36) + 4] = 'x';  // the root is not "nk"
  const std::string loadFailed = "Kayit dosyasi yuklenemedi / Could not load hive:\n" + kConfig;
  struct Case {
    const char* Situation;
    std::map<std::string, std::string> Files;
    // Compared as the beginning of the message, because file names and details follow it.
    std::string Message;
    // Fragments that have to appear somewhere in the message. The header dump is split after "@"
    // since what stands between the two fragments is not fixed; the second one shows the sequence
    // numbers 9 and 1, where 9 is the value patched in above.
    std::vector<std::string> Details;
  };
  const Case cases[] = {
      {"nothing there",
       {},
       loadFailed,
       {"SYSTEM: acilamadi / cannot open (14)\nSYSTEM.ALT: acilamadi / cannot open (14)\n"}},
      {"corrupt, no log, no alternate",
       {{"pelora/system32/config/SYSTEM", badHive}},
       loadFailed,
       {"SYSTEM.LOG: acilamadi / cannot open (14)\nSYSTEM: ice aktarilamadi / import failed (" +
            std::to_string(corrupt.size()) + ")\nSYSTEM: Hv 0xc000014c, denetim / check 0\n@",
        " 66676572 9 1 1.5 t0 f1 c1 s", "SYSTEM.ALT: acilamadi / cannot open (14)\n"}},
      {"failing the check",
       {{"pelora/system32/config/SYSTEM", Bytes("badcheck", badCheck)}},
       loadFailed,
       {"SYSTEM: Hv 0x00000000, denetim / check 20\n"}},
      {"alternate corrupt too",
       {{"pelora/system32/config/SYSTEM", badHive}, {"pelora/system32/config/SYSTEM.ALT", badHive}},
       "Kayit dosyasi ice aktarilamadi / Importing hive failed:\n" + kConfig,
       {"SYSTEM.ALT: ice aktarilamadi / import failed (" + std::to_string(corrupt.size()) + ")\n"}},
      {"no such control set",
       {{"pelora/system32/config/SYSTEM", Hive("SYSTEM", System(3))}},
       "Initializing CurrentControlSet link failed!",
       {}},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh machine with an empty message list, which is why exactly one
    // message can be expected below.
    SetUp();
    Volume(c.Files);
    EXPECT_FALSE(Load()) << c.Situation;
    ASSERT_EQ(Messages().size(), 1u) << c.Situation;
    EXPECT_EQ(Messages()[0].rfind(c.Message, 0), 0u) << c.Situation << "\n" << Messages()[0];
    for (const std::string& detail : c.Details) {
      EXPECT_NE(Messages()[0].find(detail), std::string::npos)
          << c.Situation << ": " << detail << "\n"
          << Messages()[0];
    }
    TearDown();
  }
}

TEST_F(HiveLoadTest, OverlongBootPathIsNotCut) {
  Volume({});
  // The device has 35 characters, so the boot path is 35 + 1 + 240 + 1 = 277 long before a file
  // name is added.
  std::string bootPath = std::string(kDevice) + "\\" + std::string(240, 'p') + "\\";
  EXPECT_FALSE(LoadSystemHive(&handOff_, bootPath.c_str(), false));
  // Nothing is announced and the detail shows 12 rather than the 14 of a missing file: the path is
  // refused as too long, not shortened and then looked up.
  EXPECT_TRUE(Announced().empty());
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_NE(Messages()[0].find("SYSTEM: acilamadi / cannot open (12)"), std::string::npos);
}

TEST_F(HiveLoadTest, SetupReadsItsHiveFromTheBootPath) {
  std::string hive = Hive("SETUPREG.HIV", System());
  // In setup mode the hive lies directly in the boot directory and not under system32\config, so
  // no other place is filled.
  Volume({{"pelora/SETUPREG.HIV", hive}});
  ASSERT_TRUE(Load(true)) << (Messages().empty() ? "" : Messages()[0]);
  EXPECT_EQ(Announced(), (std::vector<std::string>{kBootPath + "SETUPREG.HIV"}));
}

TEST_F(HiveLoadTest, WholeFileSizesAndKinds) {
  struct Case {
    uint32_t Size;
    // 5000 bytes fill two pages once rounded up and get one more, 3. For 4097, size - 1 is 4096,
    // exactly one page, so the result is 2; for 1 it is 0, which leaves a single page.
    uint64_t Pages;
  };
  // Whole pages plus one more, unless size - 1 is a multiple of the page size.
  const Case cases[] = {{1u << 20, 257}, {4097, 2}, {5000, 3}, {1, 1}};
  std::map<std::string, std::string> files;
  for (const Case& c : cases) {
    std::string name = "F" + std::to_string(c.Size);
    files["pelora/" + name] = Bytes(name, std::vector<uint8_t>(c.Size, 0xA5));
  }
  Volume(files);
  for (const Case& c : cases) {
    WholeFile file{};
    std::string name = "F" + std::to_string(c.Size);
    ASSERT_EQ(ReadWholeFile(kBootPath.c_str(), name.c_str(), 0, nullptr, &file),
              FileReadKind::Read);
    EXPECT_EQ(file.Size, c.Size);
    EXPECT_EQ(LengthOf(mmtest::PageOf(file.Base)), c.Pages) << c.Size;
    EXPECT_EQ(TypeOf(mmtest::PageOf(file.Base)), MemoryType::RegistryData);
    // The last byte shows that the read reached the end of the file. For the 1 MB file it lies in
    // page 256 of the 257.
    EXPECT_EQ(file.Base[c.Size - 1], 0xA5);
  }
  WholeFile file{};
  // The fourth argument is the file offset to start from. Bytes counts what was read after it,
  // here 4488.
  ASSERT_EQ(ReadWholeFile(kBootPath.c_str(), "F5000", 512, nullptr, &file), FileReadKind::Read);
  EXPECT_EQ(file.Bytes, 5000u - 512u);
  // The file exists but ends before the offset, which is reported differently from a file that
  // cannot be opened.
  EXPECT_EQ(ReadWholeFile(kBootPath.c_str(), "F1", 512, nullptr, &file),
            FileReadKind::NoSizeOrReadError);
  EXPECT_EQ(ReadWholeFile(kBootPath.c_str(), "none", 0, nullptr, &file), FileReadKind::CannotOpen);
  // A name too long for a path counts as a file that cannot be opened.
  std::string longName(300, 'a');
  EXPECT_EQ(ReadWholeFile(kBootPath.c_str(), longName.c_str(), 0, nullptr, &file),
            FileReadKind::CannotOpen);
}

TEST_F(HiveLoadTest, NlsNamesAndTheirDefaults) {
  struct Case {
    const char* Situation;
    std::string CodePage, Language;
    // A false result does not mean empty names: the fields filled before the failing step keep
    // their text, and the rows check that too.
    bool Result;
    std::u16string Ansi, Oem, Lang;
  };
  // Names are looked up in two steps: Default gives "0409", and the value of that name gives the
  // file. ACP and OEMCP work the same way. A missing file value falls back to a default name,
  // which still counts as success for a code page but not for the language.
  const std::string language = R"({"Default": "0409", "0409": "l_intl.nls"})";
  const Case cases[] = {
      {"named", R"({"ACP": "1254", "OEMCP": "857", "1254": "c_1254.nls", "857": "c_857.nls"})",
       language, true, u"c_1254.nls", u"c_857.nls", u"l_intl.nls"},
      {"code pages without file values", R"({"ACP": "1254", "OEMCP": "857"})", language, true,
       u"c_1252.nls", u"c_437.nls", u"l_intl.nls"},
      {"no ACP", R"({"OEMCP": "857"})", language, false, u"", u"", u""},
      {"no OEMCP", R"({"ACP": "1254"})", language, false, u"c_1252.nls", u"", u""},
      {"no language file value", R"({"ACP": "1254", "OEMCP": "857"})", R"({"Default": "041f"})",
       false, u"c_1252.nls", u"c_437.nls", u"l_intl.nls"},
      {"no language default", R"({"ACP": "1254", "OEMCP": "857"})", R"({"041f": "x.nls"})", false,
       u"c_1252.nls", u"c_437.nls", u""},
  };
  for (const Case& c : cases) {
    SetUp();
    Volume({{"pelora/system32/config/SYSTEM", Hive("SYSTEM", System(1, c.CodePage, c.Language))}});
    ASSERT_TRUE(Load()) << c.Situation;
    NlsNames names;
    EXPECT_EQ(GetNlsNames(SystemHive.ControlSet, &names), c.Result) << c.Situation;
    // Without ACP all three names stay empty, and without OEMCP only the ANSI one is filled, so
    // the lookup goes ANSI, OEM, language and stops at the first missing selector.
    EXPECT_EQ(std::u16string(names.AnsiText), c.Ansi) << c.Situation;
    EXPECT_EQ(std::u16string(names.OemText), c.Oem) << c.Situation;
    EXPECT_EQ(std::u16string(names.LanguageText), c.Lang) << c.Situation;
    TearDown();
  }
}

TEST_F(HiveLoadTest, NlsFilesInOneBlock) {
  // Three situations: two different files, one code page for both roles, and two names for the
  // same file that differ only in case.
  const std::string codePages[] = {
      R"({"ACP": "1252", "OEMCP": "437", "1252": "c_1252.nls", "437": "c_437.nls"})",
      R"({"ACP": "1252", "OEMCP": "1252", "1252": "c_1252.nls"})",
      R"({"ACP": "1252", "OEMCP": "437", "1252": "c_1252.nls", "437": "C_1252.NLS"})",
  };
  for (const std::string& codePage : codePages) {
    SetUp();
    Volume({{"pelora/system32/config/SYSTEM", Hive("SYSTEM", System(1, codePage))},
            {"pelora/system32/c_1252.nls", kNls + "c_1252.nls"},
            {"pelora/system32/c_437.nls", kNls + "c_437.nls"},
            {"pelora/system32/l_intl.nls", kNls + "l_intl.nls"}});
    ASSERT_TRUE(Load());
    NlsNames names;
    ASSERT_TRUE(GetNlsNames(SystemHive.ControlSet, &names));
    // Drops the announcement of the SYSTEM hive, so the count below covers the NLS files alone.
    Announced().clear();
    std::string directory = kBootPath + "system32\\";
    ASSERT_TRUE(LoadNlsFiles(&handOff_, directory.c_str(), &names)) << codePage;
    // True for the second and third descriptions, which do not mention c_437. The third shows that
    // the names are compared without regard to case.
    bool shared = codePage.find("c_437") == std::string::npos;
    EXPECT_EQ(handOff_.OemCodePage == handOff_.AnsiCodePage, shared) << codePage;
    // A shared code page is read once, which leaves two files instead of three.
    EXPECT_EQ(Announced().size(), shared ? 2u : 3u);
    // Compares only as many bytes as the host file has; the rest of the last page is not checked.
    auto same = [](const void* at, const std::string& file) {
      std::vector<uint8_t> bytes = ReadBytes(kNls + file);
      return memcmp(at, bytes.data(), bytes.size()) == 0;
    };
    EXPECT_TRUE(same(handOff_.AnsiCodePage, "c_1252.nls"));
    EXPECT_TRUE(same(handOff_.OemCodePage, shared ? "c_1252.nls" : "c_437.nls"));
    EXPECT_TRUE(same(handOff_.UnicodeCaseTable, "l_intl.nls"));
    // The font address is expected to be that of the case table, with no file of its own.
    EXPECT_EQ(handOff_.OemFontFile, reinterpret_cast<uintptr_t>(handOff_.UnicodeCaseTable));
    // One NlsData allocation holding the files, each in whole pages.
    uint64_t page = mmtest::PageOf(handOff_.AnsiCodePage);
    EXPECT_EQ(TypeOf(page), MemoryType::NlsData);
    // Each code page file takes 17 pages and the language file 2, so the block has 19 pages when
    // shared and 36 when not.
    EXPECT_EQ(LengthOf(page), shared ? 17u + 2u : 17u + 17u + 2u);
    // The language file comes last, in the final two pages: at page + 17 when the code page is
    // shared and page + 34 otherwise.
    EXPECT_EQ(mmtest::PageOf(handOff_.UnicodeCaseTable), page + LengthOf(page) - 2);
    TearDown();
  }

  SetUp();
  // c_437.nls is left out although the control set names it, so finding the names succeeds and
  // only reading the files fails.
  Volume({{"pelora/system32/config/SYSTEM", Hive("SYSTEM", System())},
          {"pelora/system32/c_1252.nls", kNls + "c_1252.nls"},
          {"pelora/system32/l_intl.nls", kNls + "l_intl.nls"}});
  ASSERT_TRUE(Load());
  NlsNames names;
  ASSERT_TRUE(GetNlsNames(SystemHive.ControlSet, &names));
  std::string directory = kBootPath + "system32\\";
  EXPECT_FALSE(LoadNlsFiles(&handOff_, directory.c_str(), &names));
  // Comparing the whole list also proves that the failure is reported once, with the full path of
  // the file.
  EXPECT_EQ(Messages(),
            (std::vector<std::string>{"Error reading NLS file " + directory + "c_437.nls"}));
}

}  // namespace
