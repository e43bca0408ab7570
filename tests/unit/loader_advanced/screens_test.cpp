// The advanced options screen, the entry editor and the loader settings screen on the fake
// firmware, driven by scripted keys, in the minimal interface of the default sarnvel.ini
// (heading on row 2, items from row 5, the options note on row 23).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../loader_ui/ui_fixture.h"
#include "select/advanced.h"
#include "select/config.h"
#include "select/counter.h"
#include "select/textui.h"

using uitest::UiTest;

namespace {

constexpr uint64_t kMs = fakefw::kTicksPerMillisecond;
// Three bytes in UTF-8, so rows are compared with it as a string prefix and not by a single
// character.
const std::string kSeparator = "─";

const EFI_INPUT_KEY kEnter = fakefw::key(u'\r');
const EFI_INPUT_KEY kEscape = fakefw::scanKey(SCAN_ESC);
const EFI_INPUT_KEY kUp = fakefw::scanKey(SCAN_UP);
const EFI_INPUT_KEY kDown = fakefw::scanKey(SCAN_DOWN);
const EFI_INPUT_KEY kHome = fakefw::scanKey(SCAN_HOME);
const EFI_INPUT_KEY kEnd = fakefw::scanKey(SCAN_END);

// Positions matter to the tests: index 4 is the debugging item, 7 the default one, on row 5 + 7 =
// 12, and the last is dropped when there is no entry.
const std::vector<std::string> kItemsForAnEntry = {
    "    Guvenli kip / Safe Mode",
    "    Ag destekli guvenli kip / Safe Mode with Networking",
    "    Komut istemli guvenli kip / Safe Mode with Command Prompt",
    "",  // separator
    "    Hata ayiklama kipi / Debugging Mode",
    "",  // separator
    "    Komut satirini duzenle / Edit boot command line (F10)",
    "    Pelora'i normal baslat / Start Pelora normally",
    "    Yeniden baslat / Reboot",
    "    Isletim sistemi secimine don / Back to OS choices",
};

std::string WithRecoveryKey(const std::string& value) {
  std::string ini = uitest::DefaultIni();
  // Goes in just before TimeOut so that the key lands in the same section. If that text left the
  // default file, find would give npos and insert would throw.
  ini.insert(ini.find("TimeOut=10"), "KurtarmaOS=" + value + "\n");
  return ini;
}

// Drives the screens by time. Script queues keys at known moments, the screen under test runs
// until it returns, and Before then looks up the recorded screen that was showing when a given key
// arrived. The loader's global choices are cleared on both sides of each test.
class AdvancedTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // A global of the loader that outlives a test, so one test's safe mode would otherwise show up
    // in the next.
    AdvancedBoot = AdvancedBootState{};
    EntryEditOperation = EditEntryByBootType;
  }
  void TearDown() override {
    AdvancedBoot = AdvancedBootState{};
    UiTest::TearDown();
  }

  // Just the section is filled in; the rest is zero, so the entry starts with an empty options
  // note. A missing section fails the test but does not stop it.
  MenuEntry Entry(const char* section) {
    MenuEntry entry{};
    EXPECT_TRUE(FindSection(section, &entry.Section));
    return entry;
  }
  std::string Setting(const MenuEntry& entry, const char* name) {
    char value[512] = "";
    // Requires the setting to exist, so a missing setting fails while an empty one gives "".
    EXPECT_TRUE(ReadSetting(entry.Section, name, value, sizeof(value)));
    return value;
  }

  // The keys, 200 ms apart from 500 ms on; returns when each becomes available.
  std::vector<uint64_t> Script(std::initializer_list<EFI_INPUT_KEY> keys) {
    std::vector<uint64_t> times;
    // Counted from the current virtual time, so a second script in the same test still lies in the
    // future. Three keys asked for at time 0 come at 500, 700 and 900 ms.
    uint64_t at = fw().clock().now() + 500 * kMs;
    for (const EFI_INPUT_KEY& k : keys) {
      fw().keys().pushAt(at, k);
      times.push_back(at);
      at += 200 * kMs;
    }
    // The times are in the order of the keys, so Before(keys[n]) is the screen after n keys have
    // been handled and before the next one arrives.
    return times;
  }
  // The screen as shown just before the virtual time.
  std::vector<std::string> Before(uint64_t tick) {
    return uitest::TextOf(LastBefore(tick).cells, ScreenWidth, ScreenHeight);
  }
  static bool Shows(const std::vector<std::string>& screen, const std::string& text) {
    for (const std::string& row : screen)
      if (row.find(text) != std::string::npos) return true;
    return false;
  }
  // Rows 5 on of a menu of that many items, separators as "".
  static std::vector<std::string> Items(const std::vector<std::string>& screen, size_t count) {
    std::vector<std::string> items;
    for (size_t i = 0; i < count; i++) {
      // The index is not checked, so 5 + count must stay within the rows of the screen.
      const std::string& row = screen[5 + i];
      // A separator and a blank row both become "", so a "" in an expected list can mean either.
      if (row.rfind(kSeparator, 0) == 0) {
        items.push_back("");
      } else {
        size_t end = row.find_last_not_of(' ');
        items.push_back(end == std::string::npos ? std::string() : row.substr(0, end + 1));
      }
    }
    return items;
  }
};

}  // namespace

TEST_F(AdvancedTest, SafeModeSetsTheNoteAndNormalStartClearsIt) {
  StartUi();
  MenuEntry entry = Entry("LiveImg_USB");
  // Home is needed because the highlight starts on the default item further down, not on the
  // first.
  std::vector<uint64_t> keys = Script({kHome, kEnter});
  EXPECT_FALSE(AdvancedOptions(&entry));
  std::vector<std::string> menu = Before(keys[0]);
  EXPECT_EQ(menu[2].substr(0, 37), "Bir secenek secin / Select an option:");
  EXPECT_EQ(Items(menu, 10), kItemsForAnEntry);
  // The list has 10 rows from row 5 on, so row 15 is the first one below it.
  EXPECT_EQ(menu[15].find_first_not_of(' '), std::string::npos);  // the box ends there
  EXPECT_FALSE(Shows(menu, "Last Known Good"));
  // "Start Pelora normally" is highlighted first.
  EXPECT_EQ(LastBefore(keys[0]).cells[(12 * 80 + 4) * 2 + 1], UiAttr(kColorGray, kColorBlack));

  EXPECT_EQ(AdvancedBoot.SafeMode, kSafeModeMinimal);
  EXPECT_TRUE(AdvancedBoot.BootLog);
  EXPECT_TRUE(IsSafeModeChosen());
  EXPECT_STREQ(entry.OptionsNote, "Guvenli kip / Safe Mode");
  ShowOptionsNote(entry.OptionsNote);  // as the main menu does after F8
  EXPECT_EQ(Row(23).substr(0, 23), "Guvenli kip / Safe Mode");

  // The next F8 shows the entry's note under the list (whatever was under the main menu);
  // the default item clears everything.
  ShowOptionsNote("");
  // Enter alone takes the item highlighted at the start, the normal start.
  keys = Script({kEnter});
  EXPECT_FALSE(AdvancedOptions(&entry));
  // Row 23 was blanked just before, so the note seen here was drawn by AdvancedOptions itself.
  EXPECT_EQ(Before(keys[0])[23].substr(0, 23), "Guvenli kip / Safe Mode");
  EXPECT_EQ(AdvancedBoot.SafeMode, kSafeModeNone);
  EXPECT_FALSE(AdvancedBoot.BootLog || AdvancedBoot.DebugMode || AdvancedBoot.UseRecovery);
  EXPECT_STREQ(entry.OptionsNote, "");
  ShowOptionsNote(entry.OptionsNote);
  // The whole width is compared, so leftovers of a longer note would be noticed.
  EXPECT_EQ(Row(23), std::string(80, ' '));
}

TEST_F(AdvancedTest, EachSafeModeTurnsTheBootLogOn) {
  StartUi();
  MenuEntry entry = Entry("LiveImg_USB");
  const struct {
    std::initializer_list<EFI_INPUT_KEY> keys;
    uint32_t safeMode;
    const char* note;
  } cases[] = {
      {{kHome, kEnter}, kSafeModeMinimal, "Guvenli kip / Safe Mode"},
      {{kHome, kDown, kEnter},
       kSafeModeNetwork,
       "Ag destekli guvenli kip / Safe Mode with Networking"},
      {{kHome, kDown, kDown, kEnter},
       kSafeModeCommandLine,
       "Komut istemli guvenli kip / Safe Mode with Command Prompt"},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so a boot log flag from the previous one cannot pass for this one's.
    // The entry is kept: its note must be replaced and not added to.
    AdvancedBoot = AdvancedBootState{};
    Script(c.keys);
    EXPECT_FALSE(AdvancedOptions(&entry));
    EXPECT_EQ(AdvancedBoot.SafeMode, c.safeMode);
    EXPECT_TRUE(AdvancedBoot.BootLog);
    EXPECT_FALSE(AdvancedBoot.DebugMode);
    EXPECT_STREQ(entry.OptionsNote, c.note);
  }
}

TEST_F(AdvancedTest, DebuggingModeJoinsTheSafeModeNote) {
  StartUi();
  MenuEntry entry = Entry("LiveImg_USB");
  // Down from the third item skips the separator to "Debugging Mode".
  Script({kHome, kDown, kDown, kDown, kEnter});
  AdvancedOptions(&entry);
  EXPECT_TRUE(AdvancedBoot.DebugMode);
  // Unlike the safe modes, debugging leaves the boot log off.
  EXPECT_FALSE(AdvancedBoot.BootLog);
  EXPECT_STREQ(entry.OptionsNote, "Hata ayiklama kipi / Debugging Mode");
  // The state is kept on purpose. The safe mode is chosen second but stands first in the note, so
  // the order is fixed and does not follow the choices.
  Script({kHome, kDown, kEnter});
  AdvancedOptions(&entry);
  EXPECT_EQ(AdvancedBoot.SafeMode, kSafeModeNetwork);
  EXPECT_STREQ(entry.OptionsNote,
               "Ag destekli guvenli kip / Safe Mode with Networking, Hata ayiklama kipi / "
               "Debugging Mode");
}

TEST_F(AdvancedTest, LastKnownGoodOnlyWithARecoveryEntry) {
  // No key, an empty key, a key without its section: no recovery entry.
  for (const std::string& ini :
       {uitest::DefaultIni(), WithRecoveryKey(""), WithRecoveryKey("Yok")}) {
    // These cases need just the configuration, not the screens, so each one is parsed directly and
    // freed before the next.
    ASSERT_TRUE(ParseConfiguration(ini.data(), ini.size()));
    ApplyLoaderSection();
    EXPECT_FALSE(HasRecoveryEntry());
    FreeConfiguration();
  }
  StartUi(WithRecoveryKey("LiveImg_USB_Tek"));
  EXPECT_TRUE(HasRecoveryEntry());
  MenuEntry entry = Entry("LiveImg_USB");
  // A note is set beforehand so that the check at the end can tell an untouched note from an empty
  // one.
  strcpy(entry.OptionsNote, "Guvenli kip / Safe Mode");
  // Three steps down from the first item skip the separator and reach the recovery item. Without a
  // recovery entry the same keys land on the debugging item.
  std::vector<uint64_t> keys = Script({kHome, kDown, kDown, kDown, kEnter});
  // The result is true here, while the safe mode, normal start, Escape and Back choices give
  // false.
  EXPECT_TRUE(AdvancedOptions(&entry));
  std::vector<std::string> items = Items(Before(keys[0]), 11);
  EXPECT_EQ(items[4], "    Son bilinen iyi (saglam kopya) / Last Known Good (safe copy)");
  // The recovery item pushes the debugging item down from index 4 to 5, which is why 11 rows are
  // read instead of 10.
  EXPECT_EQ(items[5], kItemsForAnEntry[4]);
  EXPECT_TRUE(AdvancedBoot.UseRecovery);
  EXPECT_EQ(AdvancedBoot.SafeMode, kSafeModeNone);
  EXPECT_STREQ(entry.OptionsNote, "Guvenli kip / Safe Mode");  // left as it was
}

TEST_F(AdvancedTest, EscapeAndBackChangeNothing) {
  StartUi();
  MenuEntry entry = Entry("LiveImg_USB");
  // Differs from the cleared state, so a screen that resets the choices by mistake is caught.
  const AdvancedBootState chosen{kSafeModeNetwork, true, true, false};
  AdvancedBoot = chosen;
  strcpy(entry.OptionsNote, "onceki not");
  const std::string options = Setting(entry, "Options");
  // The first script leaves with Escape and the second picks the last item, Back. Naming the type
  // of the first list lets the loop deduce that of the outer one.
  for (std::initializer_list<EFI_INPUT_KEY> keys :
       {std::initializer_list<EFI_INPUT_KEY>{kHome, kEscape}, {kEnd, kEnter}}) {
    Script(keys);
    EXPECT_FALSE(AdvancedOptions(&entry));
    EXPECT_EQ(memcmp(&AdvancedBoot, &chosen, sizeof(chosen)), 0);
    EXPECT_STREQ(entry.OptionsNote, "onceki not");
  }
  Script({kEscape});
  LoaderSettings(&entry);
  EXPECT_EQ(Setting(entry, "Options"), options);
  EXPECT_EQ(memcmp(&AdvancedBoot, &chosen, sizeof(chosen)), 0);
}

TEST_F(AdvancedTest, RebootFromTheListWithoutAnEntry) {
  // The third key answers the message shown before the reset.
  StartUi();
  // Without an entry there is no "Back" item: End reaches "Reboot".
  std::vector<uint64_t> keys = Script({kEnd, kEnter, kEnter});
  // The reset unwinds out of AdvancedOptions, so it has to run inside runUntilEnd, which turns it
  // into a value to check.
  fakefw::Firmware::End end = fw().runUntilEnd([] { AdvancedOptions(nullptr); });
  ASSERT_TRUE(std::holds_alternative<fakefw::Reset>(end));
  EXPECT_EQ(std::get<fakefw::Reset>(end).type, EfiResetCold);
  // The expected rows are those for an entry without the last one.
  EXPECT_EQ(Items(Before(keys[0]), 9),
            std::vector<std::string>(kItemsForAnEntry.begin(), kItemsForAnEntry.end() - 1));
  EXPECT_TRUE(Shows(Before(keys[2]), "The system will now reboot."));
}

TEST_F(AdvancedTest, EditItemRunsTheEditorThenShowsTheListAgain) {
  StartUi();
  MenuEntry entry = Entry("LiveImg_USB");
  // Up from the default reaches "Edit boot command line"; Escape leaves the editor.
  std::vector<uint64_t> keys = Script({kUp, kEnter, kEscape, kEscape});
  EXPECT_FALSE(AdvancedOptions(&entry));
  EXPECT_TRUE(Shows(Before(keys[2]), "Enter the path to your Pelora system directory."));
  std::vector<std::string> again = Before(keys[3]);
  EXPECT_EQ(again[2].substr(0, 37), "Bir secenek secin / Select an option:");
  EXPECT_EQ(Items(again, 10), kItemsForAnEntry);
  // Leaving the editor with Escape keeps the path as it was.
  EXPECT_EQ(Setting(entry, "SystemPath"), "ramdisk(0)\\pelora");
  EXPECT_EQ(fw().keys().queued(), 0u);  // the last Escape was read by the list
}

TEST_F(AdvancedTest, EditorStoresBothFieldsInMemoryOnly) {
  StartUi();
  MenuEntry entry = Entry("LiveImg_USB_Tek");
  // The first three keys answer the path prompt: End puts the cursor behind the text and 2 is
  // added. The other four add " /S" to the options and confirm.
  std::vector<uint64_t> keys = Script({kEnd, fakefw::key(u'2'), kEnter, fakefw::key(u' '),
                                       fakefw::key(u'/'), fakefw::key(u'S'), kEnter});
  EXPECT_TRUE(EditSystemEntry(&entry, false));
  std::vector<std::string> first = Before(keys[0]);
  for (const char* line : {"Enter the path to your Pelora system directory.",
                           "Examples:", "\\PELORA", "\\KVN", "ramdisk(0)\\pelora"})
    EXPECT_TRUE(Shows(first, line)) << line;
  // The fourth key is the first one meant for the options, so this is the second prompt before
  // anything is typed into it.
  std::vector<std::string> second = Before(keys[3]);
  for (const char* line : {"Enter the load options you want passed to the kernel.",
                           "/DEBUG /DEBUGPORT=COM1 /BAUDRATE=115200", "/FASTDETECT /SOS /NOGUIBOOT",
                           "/BASEVIDEO /MAXMEM=64", "/KERNEL=NTKRNLMP.EXE /HAL=HALMPS.DLL"})
    EXPECT_TRUE(Shows(second, line)) << line;
  EXPECT_EQ(Setting(entry, "SystemPath"), "ramdisk(0)\\pelora2");
  EXPECT_EQ(
      Setting(entry, "Options"),
      "/FASTDETECT /MININT /PELORAATLA=e1dexpress,plrtw88 /RDPATH=pelora.iso /RDEXPORTASCD /S");
  // The new values live in the parsed configuration; no file on the boot medium is written.
  EXPECT_EQ(fw().callCount("File.Write"), 0u);

  // Escape at the second prompt keeps the first answer out too.
  Script({fakefw::key(u'3'), kEnter, kEscape});
  // The path ending in 3 was confirmed with Enter but is dropped, so nothing is stored until both
  // prompts have been answered.
  EXPECT_FALSE(EditSystemEntry(&entry, false));
  EXPECT_EQ(Setting(entry, "SystemPath"), "ramdisk(0)\\pelora2");
}

TEST_F(AdvancedTest, EditOperationByBootType) {
  // Adds one section for each case: a setup entry without Options, an application entry, and one
  // without a BootType.
  StartUi(uitest::DefaultIni() +
          "\n[Kur]\nBootType=PeloraSetup\nSystemPath=multi(0)\\kur\n"
          "[Uyg]\nBootType=EfiApp\nEfiPath=\\EFI\\araclar\\kabuk.efi\n"
          "[Bos]\n");
  MenuEntry setup = Entry("Kur");
  // The options prompt is the one on screen when the second key arrives, so that is where the text
  // is looked for.
  std::vector<uint64_t> keys = Script({kEnter, kEnter});
  EditEntryByBootType(&setup);
  std::vector<std::string> prompt = Before(keys[1]);
  for (const char* line : {"Enter additional load options you want passed to the Pelora Setup.",
                           "These options will supplement those obtained from the TXTSETUP.SIF",
                           "file, unless you also specify the /SIFOPTIONSOVERRIDE option switch.",
                           "/DEBUG /DEBUGPORT=COM1 /BAUDRATE=115200 /NOGUIBOOT"})
    EXPECT_TRUE(Shows(prompt, line)) << line;
  // The entry had no Options: it gets an empty one.
  EXPECT_EQ(Setting(setup, "Options"), "");

  // Boot types without this editor are left alone (no prompt waits for a key).
  for (const char* name : {"Uyg", "Bos"}) {
    MenuEntry other = Entry(name);
    // Counted because an empty Options added by mistake would change no existing value and could
    // be missed otherwise.
    const size_t settings = SettingCount(other.Section);
    // monostate means that the call returned by itself. No keys are scripted, so a prompt waiting
    // for one would end the run as a Hang.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(
        fw().runUntilEnd([&] { EditEntryByBootType(&other); })));
    EXPECT_EQ(SettingCount(other.Section), settings);
  }
}

TEST_F(AdvancedTest, LoaderSettingsForAnEntry) {
  StartUi();
  MenuEntry entry = Entry("LiveImg_USB");
  // The first item edits the entry; back on the list, End and ENTER go back to the menu.
  std::vector<uint64_t> keys = Script({kEnter, kEscape, kEnd, kEnter});
  LoaderSettings(&entry);
  std::vector<std::string> list = Before(keys[0]);
  EXPECT_EQ(list[2].substr(0, 43), "Pelora Yukleyici Ayarlari / Loader settings");
  // The fourth row is read to show that the list ends after three items.
  EXPECT_EQ(Items(list, 4), (std::vector<std::string>{
                                "    Komut satirini duzenle / Edit boot command line (F10)",
                                "    Yeniden baslat / Reboot",
                                "    Isletim sistemi secimine don / Back to OS choices", ""}));
  EXPECT_FALSE(Shows(list, "Press ESC to reboot"));
  EXPECT_TRUE(Shows(Before(keys[1]), "Enter the path to your Pelora system directory."));
  EXPECT_EQ(Before(keys[2])[2].substr(0, 43), "Pelora Yukleyici Ayarlari / Loader settings");
}

TEST_F(AdvancedTest, LoaderSettingsWithoutAnEntry) {
  StartUi();
  // Escape returns to the caller here: a reset would unwind out of the test, as this call is not
  // inside runUntilEnd.
  std::vector<uint64_t> keys = Script({kEscape});
  LoaderSettings(nullptr);
  std::vector<std::string> list = Before(keys[0]);
  // Without an entry the edit and back items are gone, so Reboot is the single item and the next
  // row is blank.
  EXPECT_EQ(Items(list, 2), (std::vector<std::string>{"    Yeniden baslat / Reboot", ""}));
  EXPECT_EQ(list[21].substr(0, 49), "Yeniden baslatmak icin ESC / Press ESC to reboot.");

  // The first Enter picks Reboot, which is already highlighted, and the second answers the message
  // shown before the reset.
  keys = Script({kEnter, kEnter});
  fakefw::Firmware::End end = fw().runUntilEnd([] { LoaderSettings(nullptr); });
  ASSERT_TRUE(std::holds_alternative<fakefw::Reset>(end));
  EXPECT_TRUE(Shows(Before(keys[1]), "The system will now reboot."));
}
