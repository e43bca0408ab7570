// The boot dispatch pieces on their own: the argument vector, the boot type lookup with its
// messages, and the legacy "Drive"/"Partition" rewrite.
#include "select/bootmgr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arch/uefi/machine.h"
#include "entry_fixture.h"
#include "lib/mm/heap.h"
#include "lib/mm/mm.h"
#include "osload/bootargs.h"
#include "osload/ntboot.h"
#include "osload/setup_boot.h"
#include "select/config.h"
#include "select/textui.h"

namespace entrytest {
namespace {

alignas(16) uint8_t DefaultHeap[1 << 20];
alignas(16) uint8_t TemporaryHeap[1 << 20];

class Dispatch : public LoaderTest {
 protected:
  void SetUp() override {
    LoaderTest::SetUp();
    HeapCreate(HeapKind::Default, DefaultHeap, sizeof DefaultHeap);
    HeapCreate(HeapKind::Temporary, TemporaryHeap, sizeof TemporaryHeap);
    FirmwareSystemTable = fw->systemTable();
    FirmwareImageHandle = fw->imageHandle();
  }

  ConfigHandle Section(const std::string& text, const char* name) {
    EXPECT_TRUE(ParseConfiguration(text.data(), text.size()));
    ConfigHandle section = nullptr;
    EXPECT_TRUE(FindSection(name, &section));
    return section;
  }

  static std::vector<std::string> Strings(int argc, char** argv) {
    std::vector<std::string> out;
    for (int i = 1; i < argc; i++) out.push_back(argv[i] ? argv[i] : "(null)");
    return out;
  }
};

TEST_F(Dispatch, ArgumentsOfAFileEntryKeepTheSettingsAsStored) {
  MenuEntry entry{};
  entry.Section = Section("[E]\nBootType=Windows\nOptions= /SOS  \"q\"\nX==y\n", "E");
  char title[] = "Baslik";
  entry.Title = title;
  int argc = 0;
  char** argv = BuildBootArguments(&entry, "multi(0)disk(0)rdisk(1)partition(1)", &argc);
  ASSERT_NE(argv, nullptr);
  EXPECT_EQ(argc, 3 + 3);
  EXPECT_EQ(argv[0], nullptr);
  EXPECT_EQ(argv[argc], nullptr);
  EXPECT_EQ(Strings(argc, argv),
            (std::vector<std::string>{"SystemPartition=multi(0)disk(0)rdisk(1)partition(1)",
                                      "LoadIdentifier=Baslik", "BootType=Windows",
                                      "Options= /SOS  \"q\"", "X==y"}));
  EXPECT_STREQ(FindBootArgument(argc, argv, "options"), " /SOS  \"q\"");
  EXPECT_EQ(FindBootArgument(argc, argv, "Option"), nullptr);
  // One allocation: every string lies after the pointer array, inside the block.
  for (int i = 1; i < argc; i++) EXPECT_GT(static_cast<void*>(argv[i]), &argv[argc]);
  FreeBootArguments(argv);

  // An empty title: no LoadIdentifier, one argument fewer.
  title[0] = '\0';
  argv = BuildBootArguments(&entry, "x", &argc);
  ASSERT_NE(argv, nullptr);
  EXPECT_EQ(argc, 3 + 2);
  EXPECT_EQ(std::string(argv[2]), "BootType=Windows");
  FreeBootArguments(argv);
}

TEST_F(Dispatch, ArgumentsOfAScannedSystem) {
  // The section the installed-system scan adds for a GPT partition.
  ConfigHandle section = nullptr;
  ASSERT_TRUE(AddSection("PeloraBulunan0", &section));
  ASSERT_TRUE(AddSetting(section, "BootType", "Windows2003"));
  ASSERT_TRUE(AddSetting(section, "SystemPath", "multi(0)disk(0)rdisk(0)partition(3)\\Pelora"));
  ASSERT_TRUE(AddSetting(section, "Options", "/FASTDETECT /SMPA3 /SISTEMCPU0"));
  ASSERT_TRUE(AddSetting(section, "PeloraBolum", "{01234567-89AB-CDEF-0123-456789ABCDEF}"));
  MenuEntry entry{};
  entry.Section = section;
  char title[] = "Kurulu Pelora - disk 0 bolum 3 (120 GB) / Installed";
  entry.Title = title;
  int argc = 0;
  char** argv = BuildBootArguments(&entry, "multi(0)disk(0)rdisk(1)partition(1)", &argc);
  ASSERT_NE(argv, nullptr);
  EXPECT_EQ(argc, 7);
  EXPECT_EQ(Strings(argc, argv),
            (std::vector<std::string>{
                "SystemPartition=multi(0)disk(0)rdisk(1)partition(1)",
                "LoadIdentifier=Kurulu Pelora - disk 0 bolum 3 (120 GB) / Installed",
                "BootType=Windows2003", "SystemPath=multi(0)disk(0)rdisk(0)partition(3)\\Pelora",
                "Options=/FASTDETECT /SMPA3 /SISTEMCPU0",
                "PeloraBolum={01234567-89AB-CDEF-0123-456789ABCDEF}"}));
  FreeBootArguments(argv);
}

TEST_F(Dispatch, BootTypesAreLookedUpInTheirOrderIgnoringCase) {
  const char* names[] = {"EfiApp",       "Windows",      "Windows2003",
                         "WindowsVista", "KivanosSetup", "PeloraSetup"};
  for (uint32_t i = 0; i < kBootTypeCount; i++) {
    EXPECT_STREQ(BootTypeTable[i].Name, names[i]);
    EXPECT_EQ(FindBootType(names[i]), &BootTypeTable[i]);
  }
  EXPECT_EQ(FindBootType("windows2003"), &BootTypeTable[2]);
  EXPECT_EQ(FindBootType("BootSector"), nullptr);
  EXPECT_EQ(FindBootType(""), nullptr);
  // The chain loader is wired; the advanced options belong to the system and setup types.
  EXPECT_NE(BootTypeTable[0].Load, nullptr);
  EXPECT_EQ(BootTypeTable[0].Advanced, nullptr);
  for (uint32_t i = 1; i < kBootTypeCount; i++) EXPECT_NE(BootTypeTable[i].Advanced, nullptr);
}

// The main menu's keys are the rows of one table: the footer is made from them, and the handler
// takes exactly their keys (each ending the automatic start).
TEST_F(Dispatch, MainMenuKeysComeFromTheirTable) {
  EXPECT_STREQ(MainMenuFooter(),
               "F8: gelismis secenekler / advanced options   F2: ayarlar / setup");
  std::vector<int> keys;
  for (uint32_t i = 0; i < kMainMenuKeyCount; i++) keys.push_back(kMainMenuKeys[i].Key);
  EXPECT_EQ(keys, (std::vector<int>{KEY_F8, KEY_F5, KEY_F2, KEY_F10}));

  MenuEntry entries[1] = {};
  entries[0].Section = Section("[E]\nBootType=EfiApp\n", "E");
  MainMenuContext menu{entries, 1};
  BootSettings.TimeOut = 7;
  EXPECT_FALSE(MainMenuKeyHandler('x', 0, &menu));
  EXPECT_EQ(BootSettings.TimeOut, -1);
  // "EfiApp" has no advanced options: F8 and F5 are taken and do nothing.
  const size_t before = ConsoleText().size();
  EXPECT_TRUE(MainMenuKeyHandler(KEY_F8, 0, &menu));
  EXPECT_TRUE(MainMenuKeyHandler(KEY_F5, 0, &menu));
  EXPECT_EQ(ConsoleText().size(), before);
  // F10 is the edit operation of the entry's boot type: for "EfiApp" its message.
  fw->keys().push(u'\r');
  fw->runUntilEnd([&] { EXPECT_TRUE(MainMenuKeyHandler(KEY_F10, 0, &menu)); });
  EXPECT_NE(ConsoleText().find("sarnvel.ini dosyasini duzenleyin.", before), std::string::npos)
      << ConsoleText().substr(before);
}

// Unknown and legacy types, on the plain console (each message waits for a key).
TEST_F(Dispatch, UnknownAndLegacyTypesShowTheirMessagesAndBootNothing) {
  struct Case {
    const char* type;
    int32_t timeOut;
    bool warning;
    const char* shown;
  };
  const Case cases[] = {
      {"Linux", -1, false, "'Linux'"},
      {"", -1, false, "Unknown boot entry type: ''"},
      {"drive", -1, true, "'BootSector'"},
      {"Partition", 5, false, "'BootSector'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    FreeConfiguration();
    BootSettings.TimeOut = c.timeOut;
    MenuEntry entry{};
    entry.Section = Section(std::string("[E]\nBootType=") + c.type + "\n", "E");
    const size_t before = ConsoleText().size();
    for (int i = 0; i < 2; i++) fw->keys().push(u'\r');
    fw->runUntilEnd([&] { BootEntry(&entry); });
    const std::string shown = ConsoleText().substr(before);
    EXPECT_NE(shown.find("Bilinmeyen acilis girdisi turu / Unknown boot entry type: "),
              std::string::npos);
    EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
    EXPECT_EQ(shown.find("WARNING!") != std::string::npos, c.warning) << shown;
    if (c.warning) {
      EXPECT_NE(shown.find("The 'drive' configuration you are booting into"), std::string::npos);
      EXPECT_NE(shown.find("    BootType=drive      ------>     BootType=BootSector"),
                std::string::npos);
      // The heading, the text and the support line follow each other without blank lines.
      EXPECT_NE(shown.find("                           WARNING!\nThe 'drive' configuration"),
                std::string::npos)
          << shown;
      EXPECT_NE(shown.find("BootType=BootSector\nQuestions? Contact Pelora support:"),
                std::string::npos)
          << shown;
    }
    char stored[80];
    ASSERT_TRUE(ReadSetting(entry.Section, "BootType", stored, sizeof(stored)));
    EXPECT_STREQ(stored, c.warning || c.timeOut >= 0 ? "BootSector" : c.type);
  }
}

// Every type has a load operation; the setup types load through the setup boot path, which
// (like the NT path) fails without a system partition before it draws anything, and the menu
// comes back.
TEST_F(Dispatch, SetupTypesLoadTheSetupPath) {
  for (uint32_t i = 0; i < kBootTypeCount; i++) EXPECT_NE(BootTypeTable[i].Load, nullptr);
  for (uint32_t i = 1; i <= 3; i++) EXPECT_EQ(BootTypeTable[i].Load, &BootNtLoad);
  for (uint32_t i = 4; i <= 5; i++) EXPECT_EQ(BootTypeTable[i].Load, &BootSetupLoad);
  for (const char* type : {"PeloraSetup", "kivanossetup"}) {
    SCOPED_TRACE(type);
    FreeConfiguration();
    MenuEntry entry{};
    entry.Section = Section(std::string("[E]\nBootType=") + type + "\n", "E");
    const size_t before = ConsoleText().size();
    fw->runUntilEnd([&] { BootEntry(&entry); });
    EXPECT_EQ(ConsoleText().substr(before), "");
  }
}

}  // namespace
}  // namespace entrytest
