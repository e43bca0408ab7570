// The in-memory configuration, its parser, the boot settings and LoadConfiguration through
// the file seam.
#include "select/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../../support/loader/default_ini.h"
#include "arch/uefi/machops.h"
#include "crt.h"
#include "lib/fs/fs.h"
#include "select/textui.h"
#include "test_heap.h"

namespace {

// Everything the console variant prints (the critical messages); every wait gets ENTER.
std::string g_console;

// Drops the second argument, so the expected strings in the tests compare the text alone.
void CaptureWrite(const char* text, uint8_t) { g_console += text; }
bool AlwaysKey() { return true; }
bool EnterKey(uint16_t* scan, char16_t* character) {
  *scan = 0;
  *character = u'\r';
  return true;
}
void NoIdle() {}

using loadertest::DefaultIni;

// The lists as text: "[name]" lines, each setting as "name=<value>".
std::string Dump() {
  // The size functions count the terminating NUL ("Name" gives 5), so both strings are made that
  // large and lose their last character after the read. The value of "Key=" therefore has size 1,
  // and pop_back() never meets an empty string here.
  std::string out;
  for (ConfigHandle s = FirstConfigSection(); s; s = s->Next) {
    out += "[" + std::string(s->Name) + "]\n";
    for (uint32_t i = 0; i < SettingCount(s); i++) {
      std::string name(SettingNameSize(s, i), '\0'), value(SettingValueSize(s, i), '\0');
      EXPECT_TRUE(ReadSettingAt(s, i, name.data(), name.size(), value.data(), value.size()));
      name.pop_back();
      value.pop_back();
      out += name + "=<" + value + ">\n";
    }
  }
  return out;
}

// Returns the text up to the NUL that the reader wrote; the '#' filling makes bytes it left alone
// differ from a terminator. A value is cut to size - 1 characters, 511 by default, so tests with
// longer values pass a larger size. "(absent)" keeps a missing setting apart from an empty value.
std::string Read(ConfigHandle section, const char* name, size_t size = 512) {
  std::vector<char> buffer(size, '#');
  if (!ReadSetting(section, name, buffer.data(), buffer.size())) return "(absent)";
  return buffer.data();
}

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the hooks below are replaced, because TearDown puts this copy back.
    saved_ = Machine;
    Machine.ConsoleWrite = CaptureWrite;
    Machine.KeyPending = AlwaysKey;
    Machine.ReadKeyStroke = EnterKey;
    Machine.Idle = NoIdle;
    ActiveUi = ConsoleTextUi;
    g_console.clear();
    testheap::Reset();
    // -1 and null stand for "not set yet". ApplyLoaderSection fills in only what is still in that
    // state, so values left from an earlier test would hide what the file says.
    BootSettings = BootSettingsRecord{nullptr, -1, nullptr, {}};
  }
  void TearDown() override {
    // Freeing comes before the heap checks, which makes every test on this fixture a leak test as
    // well. A derived fixture has to give up its own heap blocks before it calls this TearDown.
    FreeConfiguration();
    EXPECT_EQ(testheap::LiveBlocks(), 0u) << "blocks left after FreeConfiguration";
    EXPECT_EQ(testheap::BadFrees(), 0u);
    testheap::Reset();
    Machine = saved_;
  }
  bool Parse(const std::string& text) { return ParseConfiguration(text.data(), text.size()); }

  MachineOps saved_;
};

// One row of the parser table: name labels a failure, text goes into the parser, and dump is what
// Dump() must return afterwards. An empty dump means that no section was created.
struct ParseCase {
  const char* name;
  std::string text;
  std::string dump;
};

// Has to stay above kParseCases: both are built at program start in the order they are defined
// here, and the table copies this string.
const std::string kLong(10000, 'x');

// The rows fix where trimming stops. In " \tKey \t= v" the name becomes "Key", but the value
// starts right after the first '=' and stays " v". In "[A]junk]" the name ends at the first
// bracket, while "[B" without one still opens section B.
const ParseCase kParseCases[] = {
    {"leading space of a value is kept", "[S]\nTimeOut = 5\n", "[S]\nTimeOut=< 5>\n"},
    {"trailing space of a value is kept", "[S]\nDefaultOS=LiveImg_USB \n",
     "[S]\nDefaultOS=<LiveImg_USB >\n"},
    {"spaces inside brackets are kept", "[ Display ]\nA=1\n", "[ Display ]\nA=<1>\n"},
    {"no final line break", "[S]\r\nLast=yes", "[S]\nLast=<yes>\n"},
    {"duplicates are kept in order", "[D]\nA=1\nA=2\n[D]\nA=3\n",
     "[D]\nA=<1>\nA=<2>\n[D]\nA=<3>\n"},
    {"comments only", "; one\n  ; two\r\n\t;three", ""},
    {"values with = and quotes", "[S]\nKey=\"a=b\" c=d \"\n", "[S]\nKey=<\"a=b\" c=d \">\n"},
    {"settings before the first section are dropped", "A=1\nB=2\n[S]\nC=3\n", "[S]\nC=<3>\n"},
    {"very long line", "[S]\nLong=" + kLong + "\n[T]\n", "[S]\nLong=<" + kLong + ">\n[T]\n"},
    {"very long section name", "[" + kLong + "]\n", "[" + kLong + "]\n"},
    {"CR and LF run at the line end", "[S]\r\r\nA=1\r\r\n", "[S]\nA=<1>\n"},
    {"name ends at the first ], the rest is ignored", "[A]junk]\n[B\n", "[A]\n[B]\n"},
    {"name trimmed of spaces and tabs", "[S]\n \tKey \t= v\n", "[S]\nKey=< v>\n"},
    {"empty value and empty name", "[S]\nKey=\n=v\n", "[S]\nKey=<>\n=<v>\n"},
    {"semicolon inside a line is text", "[S]\nA=1 ; not a comment\n",
     "[S]\nA=<1 ; not a comment>\n"},
    {"blank and unknown lines are ignored", "[S]\n \t \r\njust words\nA=1\n", "[S]\nA=<1>\n"},
    {"indented section", "  \t[S]\nA=1\n", "[S]\nA=<1>\n"},
    {"empty text", "", ""},
};

}  // namespace

TEST_F(ConfigTest, ParserCases) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(c.name);
    // Each row expects true, even those with junk lines: odd text is skipped and does not fail the
    // parse. In these tests Parse returns false only when an allocation fails.
    EXPECT_TRUE(Parse(c.text));
    EXPECT_EQ(Dump(), c.dump);
    // Empties the lists so that the next row's dump does not begin with this row's sections.
    FreeConfiguration();
  }
}

TEST_F(ConfigTest, DefaultFileAndLookups) {
  ASSERT_TRUE(Parse(DefaultIni()));
  ConfigHandle os = nullptr, display = nullptr, spaced = nullptr;
  ASSERT_TRUE(FindSection("operating systems", &os));  // case-insensitive
  EXPECT_EQ(SettingCount(os), 4u);
  EXPECT_EQ(Read(os, "LIVEIMG_USB"), "\"Pelora Canli Ortam / Live\"");
  ASSERT_TRUE(FindSection("Display", &display));
  EXPECT_EQ(Read(display, "MinimalUI"), "Yes");
  // The whole name has to match; a leading part of "Display" is not enough.
  EXPECT_FALSE(FindSection("Displa", &spaced));
  EXPECT_FALSE(IsConfigurationEmpty());
  // Every line end of the file was CR LF: no value keeps a CR.
  EXPECT_EQ(Dump().find('\r'), std::string::npos);
}

TEST_F(ConfigTest, SectionWithSpacesIsNotFoundByTheBareName) {
  ASSERT_TRUE(Parse("[ Display ]\nMinimalUI=No\n"));
  ConfigHandle handle = nullptr;
  EXPECT_FALSE(FindSection("Display", &handle));
  // The lookup ignores case but not spaces, so the blanks inside the brackets are part of the name
  // that must be asked for.
  EXPECT_TRUE(FindSection(" display ", &handle));
}

TEST_F(ConfigTest, ReadersCutToTheirBuffers) {
  ConfigHandle s = nullptr;
  ASSERT_TRUE(AddSection("S", &s));
  ASSERT_TRUE(AddSetting(s, "Name", "0123456789"));
  // Five bytes hold four characters and the NUL. The read still succeeds, so a caller learns of
  // the cut only by comparing with SettingValueSize, which is 11 here.
  EXPECT_EQ(Read(s, "name", 5), "0123");
  EXPECT_EQ(Read(s, "name", 11), "0123456789");
  char name[3], value[4];
  ASSERT_TRUE(ReadSettingAt(s, 0, name, sizeof(name), value, sizeof(value)));
  EXPECT_STREQ(name, "Na");
  EXPECT_STREQ(value, "012");
  // Index 1 is one past the only setting. The reader returns false and the size functions return
  // 0, a value no existing setting gives because its NUL is counted. A null handle acts like a
  // section without settings.
  EXPECT_FALSE(ReadSettingAt(s, 1, name, sizeof(name), value, sizeof(value)));
  EXPECT_EQ(SettingNameSize(s, 0), 5u);
  EXPECT_EQ(SettingValueSize(s, 0), 11u);
  EXPECT_EQ(SettingNameSize(s, 1), 0u);
  EXPECT_EQ(SettingValueSize(nullptr, 0), 0u);
  EXPECT_EQ(Read(s, "missing"), "(absent)");
  EXPECT_EQ(SettingCount(nullptr), 0u);
}

TEST_F(ConfigTest, SetSettingReplacesTheFirstOrAppends) {
  ConfigHandle s = nullptr;
  ASSERT_TRUE(AddSection("Entry", &s));
  ASSERT_TRUE(AddSetting(s, "Options", "/A"));
  ASSERT_TRUE(AddSetting(s, "Options", "/B"));
  // Changes the first "Options" from /A to "/C /D" in place: it keeps its position and its
  // spelling, and the second one keeps /B. "SystemPath" has no match, so the next call appends it.
  ASSERT_TRUE(SetSetting(s, "OPTIONS", "/C /D"));
  ASSERT_TRUE(SetSetting(s, "SystemPath", "ramdisk(0)\\pelora"));
  EXPECT_EQ(Dump(), "[Entry]\nOptions=</C /D>\nOptions=</B>\nSystemPath=<ramdisk(0)\\pelora>\n");
  // AddSection does not look for an existing section; FindSection finds the first.
  ConfigHandle second = nullptr, found = nullptr;
  ASSERT_TRUE(AddSection("entry", &second));
  ASSERT_TRUE(FindSection("ENTRY", &found));
  EXPECT_EQ(found, s);
  EXPECT_NE(second, s);
}

TEST_F(ConfigTest, AllocationFailuresLeaveTheListsAsTheyWere) {
  ConfigHandle s = nullptr;
  ASSERT_TRUE(AddSection("S", &s));
  ASSERT_TRUE(AddSetting(s, "Keep", "old"));
  const std::string before = Dump();
  // AddSetting allocates three times: the setting, its name and its value. Each n from 0 to 2
  // makes one of these fail, so the bound has to follow if the number of allocations changes.
  for (long n = 0; n < 3; n++) {
    testheap::FailOnce(n);
    EXPECT_FALSE(AddSetting(s, "New", "value")) << n;
    EXPECT_EQ(Dump(), before);
  }
  // A section takes two allocations, the record and its name.
  for (long n = 0; n < 2; n++) {
    testheap::FailOnce(n);
    ConfigHandle added = nullptr;
    EXPECT_FALSE(AddSection("T", &added)) << n;
    EXPECT_EQ(Dump(), before);
  }
  // The new value's memory has to be obtained before the old value is given up; otherwise this
  // failure would lose "old".
  testheap::FailOnce(0);
  EXPECT_FALSE(SetSetting(s, "Keep", "new"));
  EXPECT_EQ(Read(s, "Keep"), "old");
}

// Every allocation of a parse of the default file failing in turn: the parse reports it, what
// was parsed before stays readable, and nothing leaks.
TEST_F(ConfigTest, ParseStopsCleanlyAtEveryAllocationFailure) {
  const std::string text = DefaultIni();
  ASSERT_TRUE(Parse(text));
  // Read straight after the one parse since SetUp reset the heap, so it is the number of
  // allocations a full parse makes. The loop then fails numbers 0 to needed - 1, one per round.
  const long needed = testheap::Attempts();
  const std::string full = Dump();
  FreeConfiguration();
  for (long n = 0; n < needed; n++) {
    testheap::FailOnce(n);
    EXPECT_FALSE(Parse(text)) << n;
    // Compares the partial dump with the same number of characters of the full one. Lists grow in
    // file order, so an early stop gives a shorter text with the same beginning; at n = 0 it is
    // empty, which also passes.
    EXPECT_EQ(full.compare(0, Dump().size(), Dump()), 0) << "not a prefix at " << n;
    FreeConfiguration();
    // Checked in each round so that a leak is reported with the n that caused it, not just once in
    // TearDown.
    EXPECT_EQ(testheap::LiveBlocks(), 0u) << n;
  }
}

TEST_F(ConfigTest, LongLinesGrowTheLineBuffer) {
  ASSERT_TRUE(Parse("[S]\nA=" + std::string(79, 'a') + "\nB=" + std::string(500, 'b') + "\n"));
  ConfigHandle s = FirstConfigSection();
  EXPECT_EQ(Read(s, "A", 1000).size(), 79u);
  EXPECT_EQ(Read(s, "B", 1000).size(), 500u);
  // A failing line buffer ends the parse with false; the lines before stay. Allocations: line
  // buffer, section, its name, setting, its name and value, then the longer line's buffer.
  FreeConfiguration();
  testheap::FailOnce(6);
  EXPECT_FALSE(Parse("[S]\nA=1\nB=" + std::string(200, 'b') + "\nC=3\n"));
  EXPECT_EQ(Dump(), "[S]\nA=<1>\n");
}

TEST_F(ConfigTest, ApplyLoaderSectionFromTheDefaultFile) {
  ASSERT_TRUE(Parse(DefaultIni()));
  ApplyLoaderSection();
  EXPECT_EQ(BootSettings.TimeOut, 10);
  ASSERT_NE(BootSettings.DefaultOs, nullptr);
  EXPECT_STREQ(BootSettings.DefaultOs, "LiveImg_USB");
  ConfigHandle loader = nullptr;
  ASSERT_TRUE(FindSection("Sarnvel", &loader));
  EXPECT_EQ(BootSettings.LoaderSection, loader);
  EXPECT_EQ(g_console, "");
  // After the configuration is freed the handle is gone too.
  FreeConfiguration();
  // The handle points into the section list, so keeping it past the free would leave it dangling.
  EXPECT_EQ(BootSettings.LoaderSection, nullptr);
}

TEST_F(ConfigTest, ApplyLoaderSectionCases) {
  // Expected results per text; a timeOut of -1 means the setting was left alone. Numbers are read
  // leniently: " 5" gives 5, "+7s" gives 7 and "abc" gives 0. FlexBoot beats MultiBoot although it
  // comes later in the text. The 300-character name comes back cut. A configuration with sections
  // but no loader section prints the message, an empty one does not.
  struct Case {
    std::string text;
    int32_t timeOut;
    const char* defaultOs;  // null: none
    bool message;
  } cases[] = {
      {"[Sarnvel]\nTimeOut = 5\n", 5, nullptr, false},
      {"[Boot Loader]\nTimeOut=-3\nDefaultOS=X \n", -3, "X ", false},
      {"[FlexBoot]\nTimeOut=abc\n", 0, nullptr, false},
      {"[MultiBoot]\nTimeOut=+7s\n", 7, nullptr, false},
      {"[MultiBoot]\nTimeOut=1\n[FlexBoot]\nTimeOut=2\n", 2, nullptr, false},  // name order wins
      {"[Display]\nTimeOut=4\n", -1, nullptr, true},
      {"[Sarnvel]\nDefaultOS=" + std::string(300, 'd') + "\n", -1,
       "ddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd"
       "ddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd"
       "ddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd",
       false},
      {"; only comments\n", -1, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Needed in each round, since ApplyLoaderSection keeps values that are already set and the
    // previous row's results would otherwise survive.
    BootSettings = BootSettingsRecord{nullptr, -1, nullptr, {}};
    g_console.clear();
    ASSERT_TRUE(Parse(c.text));
    ApplyLoaderSection();
    EXPECT_EQ(BootSettings.TimeOut, c.timeOut);
    if (c.defaultOs)
      EXPECT_STREQ(BootSettings.DefaultOs, c.defaultOs);
    else
      EXPECT_EQ(BootSettings.DefaultOs, nullptr);
    // find() == 0 is true when the output starts with the message, and that must agree with the
    // row's flag in both directions.
    EXPECT_EQ(g_console.find("Bootloader section not found in sarnvel.ini\n") == 0, c.message)
        << g_console;
    FreeConfiguration();
  }
}

TEST_F(ConfigTest, ApplyLoaderSectionKeepsWhatIsAlreadySet) {
  ASSERT_TRUE(Parse("[Sarnvel]\nTimeOut=10\nDefaultOS=A\n"));
  // Zero counts as set, unlike -1, so the file's 10 must not replace it.
  BootSettings.TimeOut = 0;
  StrCopyN(BootSettings.DefaultOsBuffer, sizeof(BootSettings.DefaultOsBuffer), "B");
  BootSettings.DefaultOs = BootSettings.DefaultOsBuffer;
  ApplyLoaderSection();
  EXPECT_EQ(BootSettings.TimeOut, 0);
  EXPECT_STREQ(BootSettings.DefaultOs, "B");
}

// --- LoadConfiguration through the file layer ----------------------------------------------------

namespace {

// The failure cases fill this by position, as in {"[S]\n", false, UINT64_MAX, true} for a failing
// read, so the order of the fields matters.
struct FakeFile {
  std::string data;
  bool sizeFails = false;
  uint64_t reportedSize = UINT64_MAX;  // UINT64_MAX: the data's size
  bool readFails = false;
  // Bytes held back from the end while the full size is still reported. It must not exceed the
  // data's size, because FileRead subtracts it without a sign.
  uint32_t shortBy = 0;
};

struct FakeFiles {
  std::map<std::string, FakeFile> files;  // by file path on the boot partition
  std::vector<std::string> opened;        // every file path asked for
  int closes = 0;
} g_files;

constexpr const char* kBoot = "multi(0)disk(0)rdisk(1)partition(1)";

// The boot partition is a memory device of the file layer; a reader that recognises it serves
// the fake files, so that LoadConfiguration runs through the real DevOpenAt, DevGetInfo and
// DevRead.
struct OpenFake {
  std::string path;
  uint64_t position = 0;
};
OpenFake* Open(uint32_t handle) { return static_cast<OpenFake*>(DevGetDriverData(handle)); }
// operator[] would create an empty file for an unknown path. FileOpen refuses such paths before a
// handle gets its data, so this finds an existing entry.
FakeFile& Of(uint32_t handle) { return g_files.files[Open(handle)->path]; }

DevStatus DeviceOpen(const char*, OpenMode, uint32_t*) { return DevStatus::Success; }
DevStatus DeviceClose(uint32_t) { return DevStatus::Success; }
// Only close and open are filled in: MountFake accepts the device without reading from it.
const DeviceOps kBootDevice = {DeviceClose, nullptr, DeviceOpen, nullptr, nullptr, nullptr};

DevStatus FileOpen(const char* path, OpenMode, uint32_t* handle) {
  // Recorded before the existence check, so that failed attempts show up in the order they were
  // made.
  g_files.opened.push_back(path);
  if (!g_files.files.count(path)) return DevStatus::NotFound;
  // Owned by the handle until FileClose deletes it. A failed open allocates nothing and does not
  // add to closes.
  DevSetDriverData(*handle, new OpenFake{path});
  return DevStatus::Success;
}
DevStatus FileClose(uint32_t handle) {
  delete Open(handle);
  g_files.closes++;
  return DevStatus::Success;
}
DevStatus FileInfoOf(uint32_t handle, FileInfo* info) {
  FakeFile& f = Of(handle);
  if (f.sizeFails) return DevStatus::IoError;
  *info = FileInfo{};
  info->End = f.reportedSize != UINT64_MAX ? f.reportedSize : f.data.size();
  return DevStatus::Success;
}
// Hands out at most 3 bytes per call, so that the loader has to read on until the file is in.
DevStatus FileRead(uint32_t handle, void* buffer, uint32_t count, uint32_t* done) {
  FakeFile& f = Of(handle);
  OpenFake* open = Open(handle);
  *done = 0;
  if (f.readFails) return DevStatus::IoError;
  uint64_t end = f.data.size() - f.shortBy;
  // The inner min keeps the subtraction from wrapping when the position lies past the end; the
  // result is then 0 bytes with Success. For "[S]\n" with shortBy 1, end is 3: the first call
  // gives 3 bytes, the next gives 0, and the loader is one byte short of the reported 4.
  uint32_t n = uint32_t(std::min<uint64_t>({count, 3, end - std::min(end, open->position)}));
  memcpy(buffer, f.data.data() + open->position, n);
  open->position += n;
  *done = n;
  return DevStatus::Success;
}
DevStatus FileSeek(uint32_t handle, int64_t position, SeekMode) {
  // Takes the position as absolute whatever the mode says.
  Open(handle)->position = uint64_t(position);
  return DevStatus::Success;
}
const DeviceOps kFakeFiles = {FileClose, FileInfoOf, FileOpen, FileRead, FileSeek, u"fake"};
const DeviceOps* MountFake(uint32_t) { return &kFakeFiles; }

class LoadTest : public ConfigTest {
 protected:
  void SetUp() override {
    // Runs first because it resets the heap counters; the device registered below must be counted
    // after that.
    ConfigTest::SetUp();
    g_files = FakeFiles();
    std::copy(std::begin(FileSystemReaders), std::end(FileSystemReaders), savedReaders_);
    // Clears the real readers so that only the fake one in slot 0 can claim the boot device.
    for (FileSystemReader& reader : FileSystemReaders) reader = FileSystemReader{};
    FileSystemReaders[0] = FileSystemReader{MountFake, nullptr, {u"fake", nullptr}};
    DevInit();
    ASSERT_TRUE(DevRegister(kBoot, &kBootDevice));
  }
  void TearDown() override {
    // Drops the registered device and its heap block before the base TearDown expects zero live
    // blocks.
    DevInit();
    std::copy(std::begin(savedReaders_), std::end(savedReaders_), FileSystemReaders);
    ConfigTest::TearDown();
  }
  static std::string Path(const char* name) { return std::string("\\") + name; }

 private:
  FileSystemReader savedReaders_[kFileSystemReaderCount];
};

}  // namespace

TEST_F(LoadTest, TriesTheThreeNamesInOrder) {
  g_files.files[Path("boot.ini")].data = "[Sarnvel]\nTimeOut=3\n";
  ASSERT_TRUE(LoadConfiguration(kBoot));
  EXPECT_EQ(g_files.opened, (std::vector<std::string>{Path("EFI\\Pelora\\sarnvel.ini"),
                                                      Path("sarnvel.ini"), Path("boot.ini")}));
  // Three names were tried but one file opened, so there is one close.
  EXPECT_EQ(g_files.closes, 1);
  EXPECT_EQ(Dump(), "[Sarnvel]\nTimeOut=<3>\n");
  EXPECT_EQ(g_console, "");
  EXPECT_EQ(testheap::LiveBlocks("IniF"), 0u);  // the raw buffer is gone

  FreeConfiguration();
  // boot.ini is still present. With the log emptied, a single entry proves that the search ends at
  // the first name that opens.
  g_files.opened.clear();
  g_files.files[Path("EFI\\Pelora\\sarnvel.ini")].data = DefaultIni();
  ASSERT_TRUE(LoadConfiguration(kBoot));
  EXPECT_EQ(g_files.opened.size(), 1u);
  EXPECT_TRUE(FindSection("PeloraTarama", nullptr));
}

TEST_F(LoadTest, EmptyFileLoadsNothing) {
  g_files.files[Path("sarnvel.ini")].data = "";
  // An empty file counts as loaded: true and no message, unlike a file that cannot be opened.
  EXPECT_TRUE(LoadConfiguration(kBoot));
  EXPECT_TRUE(IsConfigurationEmpty());
  EXPECT_EQ(g_console, "");
}

TEST_F(LoadTest, FailuresShowTheirMessageAndCloseTheFile) {
  struct Case {
    const char* what;
    // The 4 GiB row reports 1 << 32 bytes, one more than 32 bits can hold, and expects the same
    // message as a failed size query.
    FakeFile file;
    bool noMemory;  // the file's buffer cannot be allocated
    const char* message;
  } cases[] = {
      {"size query fails",
       {"[S]\n", true},
       false,
       "sarnvel.ini bilgisi alinamadi; yukleyiciyi yeniden kurun.\n"
       "Cannot query sarnvel.ini; re-install the loader.\n"},
      {"4 GiB file",
       {"[S]\n", false, 1ull << 32},
       false,
       "sarnvel.ini bilgisi alinamadi; yukleyiciyi yeniden kurun.\n"
       "Cannot query sarnvel.ini; re-install the loader.\n"},
      {"no memory",
       {"[S]\n"},
       true,
       "sarnvel.ini yuklenirken bellek yetmedi.\nOut of memory while loading sarnvel.ini.\n"},
      {"read fails",
       {"[S]\n", false, UINT64_MAX, true},
       false,
       "sarnvel.ini okunurken hata olustu.\nError while reading sarnvel.ini.\n"},
      {"short read",
       {"[S]\n", false, UINT64_MAX, false, 1},
       false,
       "sarnvel.ini okunurken hata olustu.\nError while reading sarnvel.ini.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_files = FakeFiles();
    g_console.clear();
    g_files.files[Path("sarnvel.ini")] = c.file;
    // Fails by tag so that it hits the raw file buffer and not an allocation made elsewhere on the
    // way.
    if (c.noMemory) testheap::FailTagOnce("IniF");
    EXPECT_FALSE(LoadConfiguration(kBoot));
    EXPECT_EQ(g_console, std::string(c.message) + "Bir tusa basin / Press any key\n");
    EXPECT_EQ(g_files.closes, 1);
    EXPECT_TRUE(IsConfigurationEmpty());
    EXPECT_EQ(testheap::LiveBlocks(), testheap::LiveBlocks("DevR"));  // only the device's entry
  }
}

TEST_F(LoadTest, NoFileOpens) {
  EXPECT_FALSE(LoadConfiguration(kBoot));
  EXPECT_EQ(g_files.opened.size(), 3u);
  EXPECT_EQ(g_console,
            "sarnvel.ini acilamadi; yukleyiciyi yeniden kurun.\n"
            "Cannot open sarnvel.ini; re-install the loader.\n"
            "Bir tusa basin / Press any key\n");
  // Without a device under the boot path the same message comes.
  g_console.clear();
  // Empties the device table, so the open now fails for want of a device and not of a file.
  DevInit();
  EXPECT_FALSE(LoadConfiguration(kBoot));
  EXPECT_EQ(g_console.rfind("sarnvel.ini acilamadi", 0), 0u);
}
