// The drawings of the interface as cell text and attributes: golden screens of the menus and
// boxes, and the shared operations around them.
#include <gtest/gtest.h>

#include <cstring>

#include "arch/uefi/machops.h"
#include "select/bootmgr.h"
#include "select/config.h"
#include "select/textui.h"
#include "test_heap.h"
#include "ui_fixture.h"

using uitest::UiTest;

namespace {

constexpr uint64_t kSecond = fakefw::kTicksPerSecond;
constexpr uint64_t kMs = fakefw::kTicksPerMillisecond;

const char* const kLiveTitles[] = {
    "Pelora Canli Ortam / Live",
    "Pelora Canli - guvenli (tek islemci) / Live - safe (single CPU)",
    "Pelora Canli - ag surucusuz / Live - no network driver",
    "TANI / Diag: Canli + ekran + dosya gunlugu (X:\\pelora\\debug.log)",
};
constexpr const char* kHeading = "Isletim sistemini secin / Select the operating system:";
constexpr const char* kFooter = "F8: gelismis secenekler / advanced options   F2: ayarlar / setup";

std::string FullIni() {
  std::string ini = uitest::DefaultIni();
  size_t at = ini.find("MinimalUI=Yes");
  ini.replace(at, strlen("MinimalUI=Yes"), "MinimalUI=No");
  return ini;
}

class ScreenTest : public UiTest {
 protected:
  // The menu as drawn before the first key (ENTER at 0.5 s).
  std::vector<uint8_t> MenuScreen(int32_t timeOut) {
    fw().keys().pushAt(500 * kMs, fakefw::key(u'\r'));
    uint32_t selected = 0;
    EXPECT_TRUE(ActiveUi.RunMenu(kHeading, kFooter, kLiveTitles, 4, 0, timeOut, &selected, false,
                                 nullptr, nullptr));
    return LastBefore(500 * kMs).cells;
  }
};

}  // namespace

TEST_F(ScreenTest, MinimalMenuOfTheDefaultFile) {
  StartUi();
  ExpectGolden("minimal_menu", MenuScreen(10));
  // What the layout rules give with the defaults: heading on row 2, entries from row 5 (the
  // highlighted one in the selected colours), the countdown on row Bottom + 4.
  std::vector<std::string> screen = uitest::TextOf(LastBefore(500 * kMs).cells, 80, 25);
  EXPECT_EQ(screen[2].substr(0, 54), kHeading);
  EXPECT_EQ(screen[5].substr(0, 29), "    Pelora Canli Ortam / Live");
  EXPECT_EQ(uitest::Span(LastBefore(500 * kMs).cells, 80, 10, 0, 50),
            "↑ ↓ ile secin / Use ↑ and ↓ to move the highlight.");
  EXPECT_EQ(screen[13].substr(0, 38), "Kendiliginden baslama / Auto start: 10");
  EXPECT_EQ(screen[21].substr(0, 64), kFooter);
}

TEST_F(ScreenTest, FullMenuWithMinimalUiNo) {
  StartUi(FullIni());
  ExpectGolden("full_menu", MenuScreen(10));
  EXPECT_EQ(UiSettings.BackdropColor, kColorBlue);
}

TEST_F(ScreenTest, MessageBoxAndSectionMessages) {
  StartUi("[Sarnvel]\nMessageBox=Satir 1\\nSatir 2\nmessagebox=Ikinci\n[Display]\n");
  fw().keys().pushAt(500 * kMs, fakefw::key(u'\r'));
  fw().keys().pushAt(1500 * kMs, fakefw::scanKey(SCAN_ESC));
  const std::vector<uint8_t> before = Cells();
  ShowSectionMessages(BootSettings.LoaderSection);
  ExpectGolden("message_box", LastBefore(500 * kMs).cells);
  // One line: a box of 6 rows from row 9, the text on row 10.
  std::vector<std::string> second = uitest::TextOf(LastBefore(1500 * kMs).cells, 80, 25);
  EXPECT_NE(second[10].find("Ikinci"), std::string::npos);
  // Each box is taken down again.
  EXPECT_EQ(Cells(), before);
  EXPECT_EQ(fw().keys().pending(), 0u);
}

TEST_F(ScreenTest, MessageBoxWaitsForEnterEscapeOrSpace) {
  StartUi(FullIni());
  for (char16_t k : {u'a', u'x', u' '}) fw().keys().push(k);
  EXPECT_EQ(ActiveUi.ShowCriticalMessage("Bir hata"), KEY_SPACE);
  fw().keys().push(fakefw::scanKey(SCAN_F2));
  fw().keys().push(fakefw::scanKey(SCAN_ESC));
  EXPECT_EQ(ActiveUi.ShowCriticalMessage("Bir hata"), KEY_ESCAPE);
  // The critical box stays on the screen; the status line asks for ENTER.
  EXPECT_NE(Row(10).find("Bir hata"), std::string::npos);
  EXPECT_EQ(Row(24).substr(0, 40), "  Devam: ENTER / Press ENTER to continue");
}

TEST_F(ScreenTest, EditBox) {
  StartUi();
  char buffer[20] = "/FASTDETECT";
  // Draw, then: End, Backspace, Home, Delete, "x", Left at 0 is impossible (beep).
  fw().keys().pushAt(500 * kMs, fakefw::scanKey(SCAN_END));
  for (EFI_INPUT_KEY k :
       {fakefw::key(u'\b'), fakefw::scanKey(SCAN_HOME), fakefw::scanKey(SCAN_DELETE),
        fakefw::key(u'x'), fakefw::scanKey(SCAN_LEFT), fakefw::scanKey(SCAN_LEFT),
        fakefw::key(u'\r')})
    fw().keys().push(k);
  const std::vector<uint8_t> before = Cells();
  EXPECT_TRUE(
      ActiveUi.EditLine("Enter the load options you want passed to the kernel.\n\nExample:\n/DEBUG",
                        buffer, sizeof(buffer)));
  EXPECT_STREQ(buffer, "xFASTDETEC");
  EXPECT_EQ(beeps(), 1u);
  ExpectGolden("edit_box", LastBefore(500 * kMs).cells);
  EXPECT_EQ(Cells(), before);
}

// Letters beyond ASCII go in as the font's code page 437 codes; one the font cannot show is
// refused with a beep rather than turned into another character.
TEST_F(ScreenTest, EditBoxTakesTheLettersTheFontShows) {
  StartUi();
  char buffer[20] = "";
  for (char16_t c : std::u16string(u"\u00e7\u00d6\u015f\u00fc\u0131"))
    fw().keys().push(fakefw::key(c));
  fw().keys().push(fakefw::key(u'\r'));
  EXPECT_TRUE(ActiveUi.EditLine("Yol", buffer, sizeof(buffer)));
  EXPECT_STREQ(buffer, "\x87\x99\x81");  // ç Ö ü; ş and ı are not in the font
  EXPECT_EQ(beeps(), 2u);
}

TEST_F(ScreenTest, EditBoxLimitsScrollingAndEscape) {
  StartUi();
  char buffer[8] = "abc";
  for (char16_t c : u"defghij")
    if (c) fw().keys().push(c);
  fw().keys().push(fakefw::scanKey(SCAN_ESC));
  EXPECT_FALSE(ActiveUi.EditLine("Yol", buffer, sizeof(buffer)));
  EXPECT_STREQ(buffer, "abc");  // Escape keeps the caller's text
  EXPECT_EQ(beeps(), 3u);       // "abcdefg" is full at size - 1: h, i, j beep

  // A text longer than the field scrolls to keep the cursor in view.
  char path[200];
  memset(path, 'p', 120);
  path[120] = '\0';
  path[119] = 'Z';
  fw().keys().pushAt(fw().clock().now() + 500 * kMs, fakefw::key(u'\r'));
  uint64_t drawn = fw().clock().now() + 500 * kMs;
  EXPECT_TRUE(ActiveUi.EditLine("Yol", path, sizeof(path)));
  std::vector<std::string> screen = uitest::TextOf(LastBefore(drawn).cells, 80, 25);
  EXPECT_NE(screen[12].find("pZ "), std::string::npos) << screen[12];
}

TEST_F(ScreenTest, ProgressBars) {
  StartUi();
  ActiveUi.ProgressCentered("RAM disk yukleniyor / Loading RAM disk...");
  ActiveUi.ProgressTick(2500);
  ExpectGolden("progress_minimal", Cells());
  ActiveUi.ProgressText(std::string(100, 'L').c_str());
  EXPECT_EQ(Row(19).substr(0, 80), "  " + std::string(73, 'L') + "...  ");
  ActiveUi.ProgressTick(20000);  // clamped: the whole bar
  EXPECT_EQ(uitest::AttributesOf(Cells(), 80, 21), "07x2 FFx76 07x2");
  // Text and fill of one step reach the screen in a single update; a null text is kept.
  ClearSnapshots();
  ActiveUi.ProgressUpdate("4 / 10 MB", 4000);
  ASSERT_EQ(Snapshots().size(), 1u);
  EXPECT_NE(uitest::TextOf(Snapshots().back().cells, 80, 25)[19].find("4 / 10 MB"),
            std::string::npos);
  EXPECT_EQ(uitest::AttributesOf(Snapshots().back().cells, 80, 21), "07x2 FFx30 77x46 07x2");
  ActiveUi.ProgressUpdate(nullptr, 10000);
  EXPECT_NE(Row(19).find("4 / 10 MB"), std::string::npos);
  EXPECT_EQ(uitest::AttributesOf(Cells(), 80, 21), "07x2 FFx76 07x2");
  // A text of the length shown is written over it, a shorter one on a cleared row; the bar
  // shrinks and grows from where it stands.
  const std::string four = Row(19);
  const size_t at = four.find("4 / 10 MB");
  std::string expected = four;
  expected[at] = '8';
  ActiveUi.ProgressUpdate("8 / 10 MB", 8000);
  EXPECT_EQ(Row(19), expected);
  EXPECT_EQ(uitest::AttributesOf(Cells(), 80, 21), "07x2 FFx60 77x16 07x2");
  expected = four;
  expected.replace(at, 9, 9, four[2]);
  expected.replace(38, 4, "9 MB");
  ActiveUi.ProgressUpdate("9 MB", 9000);
  EXPECT_EQ(Row(19), expected);
  EXPECT_EQ(uitest::AttributesOf(Cells(), 80, 21), "07x2 FFx68 77x8 07x2");
  ActiveUi.Shutdown();

  FreeConfiguration();
  StartUi(FullIni());
  ActiveUi.ProgressCentered("Pelora yukleniyor / Loading Pelora...");
  ActiveUi.ProgressTick(5000);
  ExpectGolden("progress_full", Cells());
}

TEST_F(ScreenTest, OptionsNoteStaysUnderTheMenuUntilABackdropCoversIt) {
  StartUi();
  ActiveUi.FillBackdrop(ScreenHeight - 2);
  ShowOptionsNote("Guvenli kip / Safe Mode");
  EXPECT_EQ(Row(23).substr(0, 23), "Guvenli kip / Safe Mode");
  EXPECT_EQ(Cells()[(23 * 80) * 2 + 1], UiAttr(kColorBlack, kColorLightBlue));
  fw().keys().pushAt(500 * kMs, fakefw::key(u'\r'));
  uint32_t selected;
  ActiveUi.RunMenu(kHeading, kFooter, kLiveTitles, 4, 0, -1, &selected, false, nullptr, nullptr);
  EXPECT_EQ(uitest::TextOf(LastBefore(500 * kMs).cells, 80, 25)[23].substr(0, 23),
            "Guvenli kip / Safe Mode");
  // An empty note clears the row; a backdrop over the whole screen forgets the note.
  ShowOptionsNote("");
  EXPECT_EQ(Row(23), std::string(80, ' '));
  ShowOptionsNote("Hata ayiklama kipi / Debugging Mode");
  ActiveUi.FillBackdrop(ScreenHeight);
  fw().keys().push(fakefw::key(u'\r'));
  ActiveUi.RunMenu(kHeading, nullptr, kLiveTitles, 4, 0, -1, &selected, false, nullptr, nullptr);
  EXPECT_EQ(Row(23), std::string(80, ' '));
}

TEST_F(ScreenTest, ShutdownScreen) {
  StartUi(FullIni());
  ClearSnapshots();
  ShutdownScreen("Rebooting...");
  ASSERT_FALSE(Snapshots().empty());
  const std::vector<uint8_t>& last = Snapshots().back().cells;
  // A single-line box of width 12 + 6 and 5 rows, centred, the text centred in it.
  EXPECT_EQ(uitest::Span(last, 80, 10, 31, 18), "┌────────────────┐");
  EXPECT_EQ(uitest::Span(last, 80, 12, 31, 18), "│  Rebooting...  │");
  EXPECT_EQ(uitest::Span(last, 80, 14, 31, 18), "└────────────────┘");
  EXPECT_EQ(uitest::Span(last, 80, 24, 0, 14), "  Rebooting...");
  EXPECT_EQ(ScreenBuffer, nullptr);
  // The display was cleared to attribute 7.
  EXPECT_EQ(PixelCellAt(40, 12).background, 0u);
  // Messages now go to the console as text.
  fw().keys().push(u'\r');
  UiShowMessage("Sonra");
}

// The interface takes its [Display] values from the caller: no configuration is loaded here,
// and the first value of a name counts.
TEST_F(ScreenTest, DisplayValuesComeFromTheCaller) {
  const UiDisplayValue items[] = {
      {"minimalui", "No"}, {"MenuColor", "Red"}, {"MENUCOLOR", "Green"}, {"TitleText", "Baslik"}};
  const UiDisplayValues values{items, 4};
  ASSERT_TRUE(IsConfigurationEmpty());
  ASSERT_TRUE(InitializeUi(&values));
  EXPECT_EQ(ActiveUi.RedrawMenu, FullTextUi.RedrawMenu);
  EXPECT_EQ(UiSettings.MenuColor, kColorRed);
  EXPECT_STREQ(UiSettings.TitleText, "Baslik");
  ActiveUi.Shutdown();
  // An empty list is the minimal interface with its defaults.
  const UiDisplayValues none{nullptr, 0};
  ASSERT_TRUE(InitializeUi(&none));
  EXPECT_EQ(ActiveUi.RedrawMenu, MinimalTextUi.RedrawMenu);
  EXPECT_EQ(UiSettings.MenuColor, kMinimalUiDefaults.MenuColor);
}

TEST_F(ScreenTest, DisplaySettingsOverTheDefaults) {
  StartUi(
      "[Sarnvel]\n[Display]\nMinimalUI=no\nTimeText=Kalan\nMenuColor=lightred\nTextColor=Default\n"
      "SelectedColor=purple\nBackdropFillStyle=Dark\nShowTime=YES\nMenuBox=No\n"
      "TitleText=" +
      std::string(300, 't') + "\n");
  EXPECT_EQ(UiSettings.MenuColor, kColorLightRed);
  EXPECT_EQ(UiSettings.TextColor, kColorGray);
  EXPECT_EQ(UiSettings.SelectedColor, kColorBlack);  // unknown name
  EXPECT_EQ(UiSettings.BackdropFillStyle, 0xB2);
  EXPECT_TRUE(UiSettings.ShowTime);
  EXPECT_FALSE(UiSettings.MenuBox);
  EXPECT_TRUE(UiSettings.CenterMenu);  // full default
  EXPECT_EQ(strlen(UiSettings.TitleText), 259u);
  // A TimeText without "%d" is followed by a space and the number (centred: on row Bottom,
  // ending at Right - 2).
  std::vector<uint8_t> cells = [&] {
    fw().keys().pushAt(500 * kMs, fakefw::key(u'\r'));
    uint32_t selected;
    ActiveUi.RunMenu(kHeading, kFooter, kLiveTitles, 4, 0, 7, &selected, false, nullptr, nullptr);
    return LastBefore(500 * kMs).cells;
  }();
  // Longest title 64: Left = (80 - 74) / 2 = 3, Right = 76; Top = (25 - 4 + 2) / 2 = 11,
  // Bottom = 16.
  EXPECT_EQ(uitest::Span(cells, 80, 16, 68, 8), "Kalan 7▓");
  EXPECT_EQ(uitest::Span(cells, 80, 12, 4, 4), "    ");
  // The clock shows the firmware time in the title box, ending two columns before the edge.
  EXPECT_EQ(uitest::Span(cells, 80, 1, 68, 10), "01.01.2026");
  EXPECT_EQ(uitest::Span(cells, 80, 2, 70, 8), "12:00:00");
}

TEST_F(ScreenTest, InvalidClockHidesTheTime) {
  fw().clock().freezeTime({2026, 13, 1, 12, 0, 0, 0, 0, EFI_UNSPECIFIED_TIMEZONE, 0, 0});
  StartUi(FullIni());
  EXPECT_EQ(uitest::Span(Cells(), 80, 1, 60, 18), std::string(18, ' '));
  EXPECT_EQ(Row(2).find(":"), std::string::npos);
}

TEST_F(ScreenTest, InitializeUiWithoutMemoryFallsBackToTheConsole) {
  std::string ini = uitest::DefaultIni();
  ASSERT_TRUE(ParseConfiguration(ini.data(), ini.size()));
  testheap::FailFrom(0);
  EXPECT_FALSE(InitializeUiFromConfiguration());
  testheap::FailFrom(1000000);
  EXPECT_EQ(ScreenBuffer, nullptr);
  EXPECT_EQ(ActiveUi.Initialize, ConsoleTextUi.Initialize);
  // The critical message of the caller reaches the user as console text.
  fw().keys().push(u'\r');
  UiShowCriticalMessage("Ekran arayuzu baslatilamadi.\nUnable to initialize UI.");
}

TEST_F(ScreenTest, ConsoleVariantPrintsAndWaits) {
  fw().keys().push(u'\r');
  EXPECT_EQ(UiShowCriticalMessage("Modul listesi baslatilamadi."), KEY_ENTER);
  uint32_t selected = 9;
  EXPECT_TRUE(ActiveUi.RunMenu(kHeading, nullptr, kLiveTitles, 4, 2, 10, &selected, false, nullptr,
                               nullptr));
  EXPECT_EQ(selected, 2u);
  EXPECT_EQ(PixelRow(0).substr(0, 28), "Modul listesi baslatilamadi.");
  EXPECT_EQ(PixelRow(1).substr(0, 30), "Bir tusa basin / Press any key");
}
