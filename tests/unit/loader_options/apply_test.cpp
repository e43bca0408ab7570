// The advanced boot state turned into load options, and into the note under the menu.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "select/advanced.h"

namespace {

// One row of the table. size is the limit handed to ApplyAdvancedOptions, not the size of the real
// array, and must stay below 300 because the test also reads the byte at that index.
struct ApplyCase {
  AdvancedBootState state;
  const char* before;
  size_t size;
  const char* after;
};

class ApplyTable : public ::testing::TestWithParam<ApplyCase> {
 protected:
  // AdvancedBoot is a global, so each case puts it back to its default; otherwise the last row's
  // modes would reach whatever test runs next in the same program.
  void TearDown() override { AdvancedBoot = AdvancedBootState{}; }
};

constexpr AdvancedBootState kSafe{kSafeModeMinimal, true, false, false};
constexpr AdvancedBootState kNetwork{kSafeModeNetwork, true, false, false};
constexpr AdvancedBootState kCommand{kSafeModeCommandLine, true, false, false};
constexpr AdvancedBootState kDebug{kSafeModeNone, false, true, false};
constexpr AdvancedBootState kOff{kSafeModeNone, false, false, true};

}  // namespace

TEST_P(ApplyTable, EditsTheOptionsInPlace) {
  const ApplyCase& c = GetParam();
  AdvancedBoot = c.state;
  char buffer[300];
  // The filler makes a write past the limit visible: ApplyAdvancedOptions is told of c.size bytes,
  // and the byte right after them must still be '#' at the end.
  memset(buffer, '#', sizeof(buffer));
  strcpy(buffer, c.before);
  ApplyAdvancedOptions(buffer, c.size);
  EXPECT_STREQ(buffer, c.after);
  EXPECT_EQ(buffer[c.size], '#');
}

// The cut rows can be checked by counting. With size 32 the result has 31 characters, 11 + 1 + 16
// + 1 + 2, so SOS keeps two letters and the later options are lost. With size 20 it has 19, which
// leaves DE of DEBUG.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyTable,
    ::testing::Values(
        // The SAFEBOOT option goes with its slash; the safe mode's text and BOOTLOG follow.
        ApplyCase{kSafe, "/SAFEBOOT:NETWORK /SOS", 256,
                  " /SOS SAFEBOOT:MINIMAL SOS NOGUIBOOT BOOTLOG"},
        ApplyCase{kNetwork, "/FASTDETECT /SAFEBOOT /safeboot:minimal /SOS", 256,
                  "/FASTDETECT /SOS SAFEBOOT:NETWORK SOS NOGUIBOOT BOOTLOG"},
        ApplyCase{kCommand, "", 256, "SAFEBOOT:MINIMAL(ALTERNATESHELL) SOS NOGUIBOOT BOOTLOG"},
        // Debugging mode: every NODEBUG goes (not NODEBUGX), DEBUG is appended.
        ApplyCase{kDebug, "/FASTDETECT /NODEBUG /SOS /nodebug", 256, "/FASTDETECT /SOS DEBUG"},
        ApplyCase{kDebug, "/NODEBUGX", 256, "/NODEBUGX DEBUG"},
        ApplyCase{AdvancedBootState{kSafeModeMinimal, true, true, false}, "/SAFEBOOT /NODEBUG", 256,
                  " SAFEBOOT:MINIMAL SOS NOGUIBOOT BOOTLOG DEBUG"},
        // Nothing chosen (the recovery copy alone adds nothing): unchanged.
        ApplyCase{kOff, "/SAFEBOOT:MINIMAL /NODEBUG", 256, "/SAFEBOOT:MINIMAL /NODEBUG"},
        // Cut at size - 1.
        ApplyCase{kSafe, "/FASTDETECT", 32, "/FASTDETECT SAFEBOOT:MINIMAL SO"},
        ApplyCase{kDebug, "/FASTDETECT /SOS", 20, "/FASTDETECT /SOS DE"}));

// The safe mode text comes first, and the debugging text follows after a comma when both are
// chosen. The second flag of the state adds nothing to the note.
TEST(OptionsNote, RebuiltFromTheState) {
  struct Case {
    AdvancedBootState state;
    const char* note;
  } cases[] = {
      {{kSafeModeNone, false, false, false}, ""},
      {{kSafeModeMinimal, true, false, false}, "Guvenli kip / Safe Mode"},
      {{kSafeModeNetwork, true, false, false},
       "Ag destekli guvenli kip / Safe Mode with Networking"},
      {{kSafeModeCommandLine, true, true, false},
       "Komut istemli guvenli kip / Safe Mode with Command Prompt, Hata ayiklama kipi / Debugging "
       "Mode"},
      {{kSafeModeNone, false, true, false}, "Hata ayiklama kipi / Debugging Mode"},
  };
  for (const Case& c : cases) {
    AdvancedBoot = c.state;
    MenuEntry entry{};
    // Old text is planted in the note so that a rebuild that appended, or that returned early with
    // nothing chosen, would fail; the first case expects an empty string.
    strcpy(entry.OptionsNote, "alt not");
    RebuildOptionsNote(&entry);
    EXPECT_STREQ(entry.OptionsNote, c.note);
    EXPECT_EQ(IsSafeModeChosen(), c.state.SafeMode != kSafeModeNone);
  }
  AdvancedBoot = AdvancedBootState{7, false, false, false};  // not a safe mode
  EXPECT_FALSE(IsSafeModeChosen());
  // This is a plain TEST without the fixture above, so the global has to be reset by hand.
  AdvancedBoot = AdvancedBootState{};
}
