// The boot attempt record file, the recovery decision and the counter update.
#include "select/counter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oslist_fixture.h"
#include "select/advanced.h"
#include "select/oslist.h"
#include "select/textui.h"

namespace oslisttest {
namespace {

// Relative to the root of the stick. AddStick creates the file under this path and RecordText
// reads it back by the same one.
constexpr char kRecordPath[] = "EFI\\Pelora\\acilis.txt";

// Default entry Ana, recovery entry Yedek, one other entry; Ana is listed twice.
constexpr char kIni[] =
    "[SARNVEL]\nDefaultOS=Ana\nKurtarmaOS=Yedek\nTimeOut=1\n"
    "[Operating Systems]\nAna=\"Ana sistem\"\nYedek=\"Yedek kopya\"\nDiger=\"Baska\"\n"
    "Ana=\"Ana sistem (yine)\"\n"
    "[Ana]\nBootType=Windows2003\n[Yedek]\nBootType=Windows2003\n[Diger]\nBootType=Windows2003\n";

// The record as the loader writes it.
std::string Record(const std::string& text) {
  // The text is cut to 126 characters, then padded with blanks to exactly 126, and the line end
  // makes 128. For "SAYAC=0\r\n", 9 characters are followed by 117 blanks.
  std::string record = text.substr(0, 126);
  record.resize(126, ' ');
  return record + "\r\n";
}

// Base of the tests here. A test calls AddStick first, since Stick looks up the file system on the
// device the loader image came from and dereferences the result. The stick outlives several
// RunStart calls within one test, which is how a count carries over from one start to the next.
class Counter : public LoaderTest {
 protected:
  // A boot stick, with the record file when `record` is given.
  void AddStick(const std::string* record) {
    fakefw::FileTree tree;
    tree.file("sarnvel.ini", kIni);
    if (record) tree.file(kRecordPath, *record);
    fw().addBootStick(tree);
  }
  // Lets a test pass a literal or a string directly. AddStick(nullptr) still picks the pointer
  // overload and gives a stick without the record file.
  void AddStick(const std::string& record) { AddStick(&record); }

  fakefw::FileSystem& Stick() { return *fw().fileSystem(fw().loadedImage()->DeviceHandle); }
  std::string RecordText() { return Stick().text(kRecordPath); }

  // One start of the loader up to the counter update: the configuration and the entries, the
  // recovery decision, then the entry the menu chose (by key, or by time-out when `key` is 0).
  struct Start {
    const char* Heading;
    // The preselected index after DecideRecovery has had its chance to change it, not the one
    // BuildMenuEntries returned.
    uint32_t DefaultIndex;
    bool Armed;
    uint32_t Selected;
  };
  // A negative selectIndex runs the menu until its time-out; zero or more is taken as the index of
  // the chosen entry and the menu is not run at all.
  Start RunStart(int selectIndex) {
    // Configuration and settings are dropped so that only the record on the stick links two
    // starts. AdvancedBoot is left as it is, because the safe mode test sets it before calling.
    FreeConfiguration();
    BootSettings = BootSettingsRecord{};
    LoadIni(kIni);
    uint32_t count = 0, defaultIndex = 0;
    MenuEntry* entries = BuildMenuEntries(&count, &defaultIndex);
    EXPECT_NE(entries, nullptr);
    RecoveryState state;
    const char* heading = DecideRecovery(entries, count, &defaultIndex, &state);
    // For -1 the cast yields 4294967295, which is only a placeholder: the time-out branch
    // overwrites Selected before it is used as an index.
    Start start{heading, defaultIndex, state.Armed, uint32_t(selectIndex)};
    if (selectIndex < 0) {
      // Let the menu run out its time-out on the console variant.
      uint32_t selected = 99;
      EXPECT_TRUE(ActiveUi.RunMenu(heading, nullptr, nullptr, count, defaultIndex,
                                   BootSettings.TimeOut, &selected, false, nullptr, nullptr));
      start.Selected = selected;
    }
    UpdateAttemptCounter(&state, &entries[start.Selected]);
    // A failed boot returns to the menu; the record is not written again.
    size_t writes = Stick().writes();
    // The same RecoveryState goes in a second time, and the total of writes on the stick must not
    // move.
    UpdateAttemptCounter(&state, &entries[start.Selected]);
    EXPECT_EQ(Stick().writes(), writes);
    return start;
  }
};

struct ReadCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters and digits.
  const char* Name;
  std::string Content;
  uint32_t Expected;
};

// Counter already brings the gtest base class through LoaderTest, so only the parameter interface
// is added; TestWithParam would bring in that base a second time.
class CounterReads : public Counter, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(CounterReads, FollowTheReadRules) {
  AddStick(GetParam().Content);
  // Starts at a value no row expects, so the rows that expect 0 prove that the zero was really
  // stored.
  uint32_t count = 77;
  ASSERT_TRUE(ReadAttemptCounter(&count));
  EXPECT_EQ(count, GetParam().Expected);
  EXPECT_EQ(Stick().openFiles(), 0u);
}

// Only 15 characters of the number are read: of the 16 digits ending in 19 the last is dropped,
// which leaves 1. The 21 nines are cut the same way and still exceed 32 bits, so they clamp. In
// OnlyFirst128Bytes the 127 blanks and the newline fill the record, so the counter line begins at
// offset 128 and is not seen. Of two counter lines the first one wins.
INSTANTIATE_TEST_SUITE_P(
    Record, CounterReads,
    ::testing::Values(ReadCase{"Written", Record("SAYAC=1\r\nSON=Ana\r\nVARSAYILAN=Ana\r\n"), 1},
                      ReadCase{"LowerCase", "sayac=5\n", 5},
                      ReadCase{"LaterLine", "SON=Ana\r\nSAYAC=3\r\nSAYAC=9\r\n", 3},
                      ReadCase{"NotAtLineStart", "XSAYAC=4\n SAYAC=6\n", 0},
                      ReadCase{"StopsAtBlank", "SAYAC=12 34\n", 12},
                      ReadCase{"StopsAtNonDigit", "SAYAC=7abc\n", 7},
                      ReadCase{"NoSign", "SAYAC=+5\n", 0},
                      ReadCase{"FifteenCharacters", "SAYAC=0000000000000019\n", 1},
                      ReadCase{"LargestValue", "SAYAC=4294967295\n", 4294967295u},
                      ReadCase{"ClampedAt2To32", "SAYAC=4294967296\n", 4294967295u},
                      ReadCase{"ClampedLong", "SAYAC=999999999999999999999\n", 4294967295u},
                      ReadCase{"EmptyFile", "", 0},
                      ReadCase{"OnlyFirst128Bytes", std::string(127, ' ') + "\nSAYAC=5\n", 0},
                      ReadCase{"NoCounterLine", "SON=Ana\r\n", 0}),
    [](const auto& info) { return std::string(info.param.Name); });

// The existence of the file is the user's switch for the mechanism: a read reports false and a
// write must not bring the file into being.
TEST_F(Counter, MissingFileIsNeitherReadNorCreated) {
  AddStick(nullptr);
  uint32_t count = 5;
  EXPECT_FALSE(ReadAttemptCounter(&count));
  WriteAttemptCounter(1, "Ana", "Ana");
  EXPECT_FALSE(Stick().exists(kRecordPath));
  EXPECT_EQ(Stick().openFiles(), 0u);
}

// The return value says whether the record file is there, not whether it could be read. A device
// error on an existing file therefore gives true with a count of 0.
TEST_F(Counter, UnreadableRecordCountsAsZero) {
  AddStick("SAYAC=4\r\n");
  fw().failNext("File.Read", EFI_DEVICE_ERROR);
  uint32_t count = 5;
  EXPECT_TRUE(ReadAttemptCounter(&count));
  EXPECT_EQ(count, 0u);
}

// The file is longer than the record, so the text after byte 128 shows that the write neither
// truncates the file nor touches what follows. One flush is expected for the whole update.
TEST_F(Counter, WriteRewritesTheFirst128BytesInPlace) {
  std::string tail = "-- bu satir kalir --\r\n";
  AddStick(std::string(128, 'x') + tail);
  WriteAttemptCounter(3, "DIGER", "Ana");
  std::string text = RecordText();
  EXPECT_EQ(text, Record("SAYAC=3\r\nSON=DIGER\r\nVARSAYILAN=Ana\r\n") + tail);
  EXPECT_EQ(Stick().flushes(), 1u);
  EXPECT_EQ(Stick().openFiles(), 0u);
}

TEST_F(Counter, LongKeysAreCutToTheRecord) {
  AddStick("SAYAC=0\r\n");
  // With 63-character keys the first two lines take 18 + 69 = 87 characters and "VARSAYILAN="
  // brings that to 98, so 28 of the 63 V's fit before the closing line end at 126. The counter
  // line comes first and survives the cut, as the read back shows.
  std::string last(63, 'S'), def(63, 'V');
  WriteAttemptCounter(4294967295u, last.c_str(), def.c_str());
  std::string text = RecordText();
  ASSERT_EQ(text.size(), 128u);
  std::string full = "SAYAC=4294967295\r\nSON=" + last + "\r\nVARSAYILAN=" + def + "\r\n";
  EXPECT_EQ(text, full.substr(0, 126) + "\r\n");
  uint32_t count = 0;
  ASSERT_TRUE(ReadAttemptCounter(&count));
  EXPECT_EQ(count, 4294967295u);
}

// The count goes 0, 1, 2 over two starts of the default entry. The third start finds 2 and
// preselects the recovery entry at index 1. Starting that entry rewrites SON but keeps the count,
// so the fourth start still finds 2 and offers recovery again.
TEST_F(Counter, ThreeStartsFallBackToTheRecoveryEntry) {
  AddStick(Record("SAYAC=0\r\n"));
  Start first = RunStart(0);
  EXPECT_STREQ(first.Heading, kOsMenuHeading);
  EXPECT_EQ(RecordText(), Record("SAYAC=1\r\nSON=Ana\r\nVARSAYILAN=Ana\r\n"));

  Start second = RunStart(0);
  EXPECT_EQ(second.DefaultIndex, 0u);
  EXPECT_EQ(RecordText(), Record("SAYAC=2\r\nSON=Ana\r\nVARSAYILAN=Ana\r\n"));

  // Third start: the time-out starts the preselected recovery entry; the count stays.
  Start third = RunStart(-1);
  EXPECT_STREQ(third.Heading, kRecoveryMenuHeading);
  EXPECT_EQ(third.DefaultIndex, 1u);
  EXPECT_EQ(third.Selected, 1u);
  EXPECT_EQ(RecordText(), Record("SAYAC=2\r\nSON=Yedek\r\nVARSAYILAN=Ana\r\n"));

  // Had the user started Ana (here: its second listing, the same section), the count grows.
  Start fourth = RunStart(3);
  EXPECT_STREQ(fourth.Heading, kRecoveryMenuHeading);
  EXPECT_EQ(RecordText(), Record("SAYAC=3\r\nSON=Ana\r\nVARSAYILAN=Ana\r\n"));
}

// A count of 1 is still below the point where recovery is offered, so the time-out lands on Ana.
// Nobody pressed a key, yet the start is counted like a chosen one.
TEST_F(Counter, TimeOutOnTheDefaultEntryCounts) {
  AddStick(Record("SAYAC=1\r\n"));
  Start start = RunStart(-1);
  EXPECT_STREQ(start.Heading, kOsMenuHeading);
  EXPECT_EQ(start.Selected, 0u);
  EXPECT_EQ(RecordText(), Record("SAYAC=2\r\nSON=Ana\r\nVARSAYILAN=Ana\r\n"));
}

TEST_F(Counter, SafeModeAndOtherEntriesKeepTheCount) {
  AddStick(Record("SAYAC=1\r\n"));
  // Ana is the default entry and would raise the count to 2; the safe mode alone holds it at 1.
  // The record is still rewritten with its other two lines.
  AdvancedBoot.SafeMode = kSafeModeNetwork;
  RunStart(0);
  EXPECT_EQ(RecordText(), Record("SAYAC=1\r\nSON=Ana\r\nVARSAYILAN=Ana\r\n"));
  // Cleared so that in the second start only the choice of another entry can be what keeps the
  // count.
  AdvancedBoot = AdvancedBootState{};
  RunStart(2);
  EXPECT_EQ(RecordText(), Record("SAYAC=1\r\nSON=DIGER\r\nVARSAYILAN=Ana\r\n"));
}

TEST_F(Counter, RecoveryEntryNotInTheListKeepsTheMenuButStillWrites) {
  AddStick(Record("SAYAC=2\r\n"));
  std::string ini = kIni;
  // Takes out just the 20 characters of the menu line. The KurtarmaOS key and the [Yedek] section
  // stay, so a recovery entry is configured but has no index to preselect.
  ini.replace(ini.find("Yedek=\"Yedek kopya\"\n"), 20, "");
  FreeConfiguration();
  LoadIni(ini);
  uint32_t count = 0, defaultIndex = 0;
  MenuEntry* entries = BuildMenuEntries(&count, &defaultIndex);
  ASSERT_NE(entries, nullptr);
  RecoveryState state;
  EXPECT_STREQ(DecideRecovery(entries, count, &defaultIndex, &state), kOsMenuHeading);
  EXPECT_EQ(defaultIndex, 0u);
  // Armed depends on the configuration and the record, not on the entry being listed, so starting
  // Ana still raises the count from 2 to 3.
  EXPECT_TRUE(state.Armed);
  EXPECT_TRUE(HasRecoveryEntry());
  UpdateAttemptCounter(&state, &entries[0]);
  EXPECT_EQ(RecordText(), Record("SAYAC=3\r\nSON=Ana\r\nVARSAYILAN=Ana\r\n"));
}

// Configurations that switch the mechanism off: nothing is read or written.
struct OffCase {
  const char* Name;
  // From is replaced by To in kIni before parsing. It has to occur there, because a failed find
  // would make replace throw.
  std::string From;
  std::string To;
  bool HasRecovery;
};

class CounterOff : public Counter, public ::testing::WithParamInterface<OffCase> {};

TEST_P(CounterOff, LeavesMenuAndRecordAlone) {
  // A count of 5 would be enough to bring up the recovery menu, so the normal heading shows that
  // the mechanism is off and not merely below its limit.
  const std::string record = Record("SAYAC=5\r\n");
  AddStick(record);
  std::string ini = kIni;
  const OffCase& c = GetParam();
  if (!c.From.empty()) ini.replace(ini.find(c.From), c.From.size(), c.To);
  LoadIni(ini);
  uint32_t count = 0, defaultIndex = 0;
  MenuEntry* entries = BuildMenuEntries(&count, &defaultIndex);
  ASSERT_NE(entries, nullptr);
  RecoveryState state;
  EXPECT_STREQ(DecideRecovery(entries, count, &defaultIndex, &state), kOsMenuHeading);
  EXPECT_FALSE(state.Armed);
  EXPECT_EQ(HasRecoveryEntry(), c.HasRecovery);
  UpdateAttemptCounter(&state, &entries[defaultIndex]);
  EXPECT_EQ(RecordText(), record);
  EXPECT_EQ(Stick().writes(), 0u);
}

// The first three rows break the recovery side, a missing or empty key or a missing section, so
// HasRecoveryEntry is false. The last two break only the default side: the recovery entry still
// exists, but nothing is armed.
INSTANTIATE_TEST_SUITE_P(
    Recovery, CounterOff,
    ::testing::Values(OffCase{"NoRecoveryKey", "KurtarmaOS=Yedek\n", "", false},
                      OffCase{"EmptyRecoveryKey", "KurtarmaOS=Yedek\n", "KurtarmaOS=\n", false},
                      OffCase{"NoRecoverySection", "[Yedek]\n", "[YedekDegil]\n", false},
                      OffCase{"NoDefaultKey", "DefaultOS=Ana\n", "", true},
                      OffCase{"NoDefaultSection", "[Ana]\n", "[AnaDegil]\n", true}),
    [](const auto& info) { return std::string(info.param.Name); });

// The configuration is complete here and only the file is absent, which alone leaves the state
// unarmed. The update that follows must not create it.
TEST_F(Counter, MissingRecordFileSwitchesTheMechanismOff) {
  AddStick(nullptr);
  LoadIni(kIni);
  uint32_t count = 0, defaultIndex = 0;
  MenuEntry* entries = BuildMenuEntries(&count, &defaultIndex);
  RecoveryState state;
  EXPECT_STREQ(DecideRecovery(entries, count, &defaultIndex, &state), kOsMenuHeading);
  EXPECT_FALSE(state.Armed);
  UpdateAttemptCounter(&state, &entries[0]);
  EXPECT_FALSE(Stick().exists(kRecordPath));
}

}  // namespace
}  // namespace oslisttest
