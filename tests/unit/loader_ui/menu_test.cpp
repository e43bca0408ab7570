// The menu engine against the fake firmware's keyboard and clock.
#include <gtest/gtest.h>

#include <set>

#include "arch/uefi/machops.h"
#include "select/config.h"
#include "select/textui.h"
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

struct Result {
  bool chosen;
  // Stays 0xDEAD when the menu returns without writing a choice.
  uint32_t selected;
  // Clock reading in ticks when the menu returned.
  uint64_t end;
};

// Keys the handler saw.
struct HandlerLog {
  std::vector<std::pair<int, uint32_t>> keys;
  int take = 0;            // key taken (0: none)
  int64_t highlight = -1;  // asked for when taking
};

// Records the key before deciding, so keys it leaves to the menu are in the log too. False lets
// the menu act on the key; true means the handler has dealt with it. A highlight of -1 makes no
// request.
bool LoggingHandler(int key, uint32_t highlighted, void* context) {
  auto* log = static_cast<HandlerLog*>(context);
  log->keys.push_back({key, highlighted});
  if (key != log->take) return false;
  if (log->highlight >= 0) MenuRequestHighlight(uint32_t(log->highlight));
  return true;
}

class MenuTest : public UiTest {
 protected:
  // Runs the menu once on the fake firmware. Keys must be queued beforehand, because the call
  // returns only when the menu ends. A timeOut of -1 waits without a countdown, 0 starts at once.
  // Without a log the menu gets no handler.
  Result Run(const char* const* titles, uint32_t count, uint32_t defaultIndex, int32_t timeOut,
             bool canEscape = false, HandlerLog* log = nullptr) {
    uint32_t selected = 0xDEAD;
    bool chosen = ActiveUi.RunMenu(kHeading, kFooter, titles, count, defaultIndex, timeOut,
                                   &selected, canEscape, log ? LoggingHandler : nullptr, log);
    return {chosen, selected, fw().clock().now()};
  }
  void Keys(std::initializer_list<EFI_INPUT_KEY> keys) {
    for (const EFI_INPUT_KEY& k : keys) fw().keys().push(k);
  }
};

EFI_INPUT_KEY Scan(uint16_t code) { return fakefw::scanKey(code); }
EFI_INPUT_KEY Char(char16_t c) { return fakefw::key(c); }

}  // namespace

// With the default file (minimal interface, no centring) the time line is on row 13.
TEST_F(MenuTest, CountdownFollowsTheClockSeconds) {
  // The clock starts in the middle of a second, which tells a countdown that follows the seconds
  // shown by the clock from one that counts whole seconds since the start.
  fw().clock().setTime({2026, 1, 1, 12, 0, 0, 0, 500000000, EFI_UNSPECIFIED_TIMEZONE, 0, 0});
  StartUi();
  Result r = Run(kLiveTitles, 4, 2, 10);
  EXPECT_TRUE(r.chosen);
  EXPECT_EQ(r.selected, 2u);
  // Ten changes of the seconds, the first after half a second: 9.5 s, not ten loop passes.
  EXPECT_GE(r.end, 9 * kSecond + 500 * kMs);
  // The 100 ms of slack leave room for the menu's waiting between two looks at the clock.
  EXPECT_LT(r.end, 9 * kSecond + 600 * kMs);
  std::vector<std::string> shown;
  for (const uitest::Snapshot& s : Snapshots()) {
    std::string row = uitest::TextOf(s.cells, 80, 25)[13];
    // Many snapshots show the same row; only changes are kept, so the list is the sequence a user
    // would see.
    if (shown.empty() || shown.back() != row) shown.push_back(row);
  }
  std::vector<std::string> expected = {std::string(80, ' ')};  // the backdrop of InitializeUi
  for (int n = 10; n >= 1; n--) {
    std::string line = "Kendiliginden baslama / Auto start: " + std::to_string(n);
    // The full width is compared, so a digit left over from "10" when "9" is drawn would be found.
    // The count ends at 1; a 0 is never shown.
    expected.push_back(line + std::string(80 - line.size(), ' '));
  }
  EXPECT_EQ(shown, expected);
}

TEST_F(MenuTest, FirstKeyRemovesTheCountdownForGood) {
  StartUi();
  // The key comes at 3.2 s and ENTER at 30 s, long after the ten seconds would have run out. An
  // end before 30 s would mean that the countdown had gone on unseen.
  fw().keys().pushAt(3 * kSecond + 200 * kMs, Char(u'x'));
  fw().keys().pushAt(30 * kSecond, Char(u'\r'));
  Result r = Run(kLiveTitles, 4, 0, 10);
  EXPECT_TRUE(r.chosen);
  EXPECT_GE(r.end, 30 * kSecond);
  // Just before 3 s two seconds have passed, so 10 has become 8.
  EXPECT_EQ(uitest::TextOf(LastBefore(3 * kSecond).cells, 80, 25)[13].substr(0, 38),
            "Kendiliginden baslama / Auto start: 8 ");
  EXPECT_EQ(uitest::TextOf(LastBefore(30 * kSecond).cells, 80, 25)[13], std::string(80, ' '));
}

// A null title is a separator. From "A" in gaps, Down reaches index 1, a separator, and goes on to
// 2; from 2 it passes 3 and stops on 4, though that is a separator too. The first and last index
// are never skipped, so ENTER can return a separator's index. The letters H, P and G have the
// codes 72, 80 and 71, the same numbers that follow the 0 for Up, Down and Home, and must not act
// as arrows.
TEST_F(MenuTest, Navigation) {
  const char* const plain[] = {"A", "B", "C", "D"};
  const char* const gaps[] = {"A", nullptr, "B", nullptr, nullptr, "C"};
  const char* const edges[] = {nullptr, "A", "B", nullptr};
  struct Case {
    const char* what;
    const char* const* titles;
    uint32_t count, start;
    std::vector<EFI_INPUT_KEY> keys;
    uint32_t expected;
  } cases[] = {
      {"Up on the first wraps to the last", plain, 4, 0, {Scan(SCAN_UP)}, 3},
      {"Down on the last wraps to the first", plain, 4, 3, {Scan(SCAN_DOWN)}, 0},
      {"Home and End", plain, 4, 2, {Scan(SCAN_HOME)}, 0},
      {"End", plain, 4, 1, {Scan(SCAN_END)}, 3},
      {"Down over one separator", gaps, 6, 0, {Scan(SCAN_DOWN)}, 2},
      {"only one separator is skipped", gaps, 6, 2, {Scan(SCAN_DOWN)}, 4},
      {"Up over one separator", gaps, 6, 5, {Scan(SCAN_UP)}, 3},
      {"Up onto the first entry does not skip", edges, 4, 1, {Scan(SCAN_UP)}, 0},
      {"Down onto the last entry does not skip", edges, 4, 2, {Scan(SCAN_DOWN)}, 3},
      {"wrapping does not skip", edges, 4, 0, {Scan(SCAN_UP)}, 3},
      {"Home does not skip", edges, 4, 2, {Scan(SCAN_HOME)}, 0},
      {"a walk",
       plain,
       4,
       0,
       {Scan(SCAN_DOWN), Scan(SCAN_DOWN), Scan(SCAN_UP), Scan(SCAN_DOWN)},
       2},
      {"letters with arrow codes do not move",
       plain,
       4,
       1,
       {Char(u'H'), Char(u'P'), Char(u'G')},
       1},
      {"other keys change nothing", plain, 4, 1, {Scan(SCAN_F3), Char(u' '), Scan(SCAN_RIGHT)}, 1},
  };
  StartUi();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const EFI_INPUT_KEY& k : c.keys) fw().keys().push(k);
    // The table's keys only move the highlight; this ENTER ends the menu.
    fw().keys().push(Char(u'\r'));
    Result r = Run(c.titles, c.count, c.start, -1);
    EXPECT_TRUE(r.chosen);
    EXPECT_EQ(r.selected, c.expected);
    // A key left in the queue would act in the next case.
    EXPECT_EQ(fw().keys().pending(), 0u);
  }
}

TEST_F(MenuTest, EscapeOnlyWhenAllowed) {
  StartUi();
  // The refused escape is swallowed and the menu goes on: Down moves from 0 to 1 and ENTER takes
  // it.
  Keys({Scan(SCAN_ESC), Scan(SCAN_DOWN), Char(u'\r')});
  Result r = Run(kLiveTitles, 4, 0, -1, /*canEscape=*/false);
  EXPECT_TRUE(r.chosen);
  EXPECT_EQ(r.selected, 1u);
  // Down has already moved the highlight when the escape comes, yet the caller's variable stays as
  // it was.
  Keys({Scan(SCAN_DOWN), Scan(SCAN_ESC), Char(u'\r')});
  r = Run(kLiveTitles, 4, 0, -1, /*canEscape=*/true);
  EXPECT_FALSE(r.chosen);
  EXPECT_EQ(r.selected, 0xDEADu);
  EXPECT_EQ(fw().keys().pending(), 1u);  // the ENTER after the escape is left
}

TEST_F(MenuTest, TimeOutZeroStartsAtOnceUnlessTheHandlerTakesAWaitingKey) {
  StartUi();
  struct Case {
    const char* what;
    std::vector<EFI_INPUT_KEY> waiting;
    bool handler;
    bool drawn;
  } cases[] = {
      {"no key", {}, true, false},
      {"a key the handler does not take", {Char(u'q')}, true, false},
      {"a key but no handler", {Scan(SCAN_F8)}, false, false},
      {"F8 taken: the menu appears without a countdown", {Scan(SCAN_F8), Char(u'\r')}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A menu that starts at once may leave its key unread, so the queue is emptied for each case.
    fw().keys().clear();
    for (const EFI_INPUT_KEY& k : c.waiting) fw().keys().push(k);
    ClearSnapshots();
    uint64_t start = fw().clock().now();
    HandlerLog log;
    log.take = KEY_F8;
    Result r = Run(kLiveTitles, 4, 1, 0, false, c.handler ? &log : nullptr);
    EXPECT_TRUE(r.chosen);
    EXPECT_EQ(r.selected, 1u);
    EXPECT_EQ(!Snapshots().empty(), c.drawn);
    // Starting at once takes no time at all on the fake clock.
    if (!c.drawn) EXPECT_EQ(r.end, start);
    if (c.handler && !c.waiting.empty()) {
      ASSERT_FALSE(log.keys.empty());
      // Only the F8 keys in the table have a scan code; the other waiting key is the letter q. The
      // highlight is the default entry, 1.
      EXPECT_EQ(log.keys[0], std::make_pair(c.waiting[0].ScanCode ? KEY_F8 : int('q'), 1u));
    }
    if (c.drawn) {
      for (const uitest::Snapshot& s : Snapshots())
        EXPECT_EQ(uitest::TextOf(s.cells, 80, 25)[13], std::string(80, ' '));
    }
  }
}

TEST_F(MenuTest, HandlerTakesAKeyAndAsksForAnotherHighlight) {
  StartUi();
  HandlerLog log;
  log.take = 'r';
  log.highlight = 3;
  // Down is not taken and moves the highlight from 0 to 1. The r is taken at 1 and asks for 3, and
  // ENTER then chooses 3.
  Keys({Scan(SCAN_DOWN), Char(u'r'), Char(u'\r')});
  Result r = Run(kLiveTitles, 4, 0, -1, false, &log);
  EXPECT_EQ(r.selected, 3u);
  // The handler sees every key first, with the highlight at that moment.
  ASSERT_EQ(log.keys.size(), 3u);
  EXPECT_EQ(log.keys[0], std::make_pair(KEY_DOWN, 0u));
  EXPECT_EQ(log.keys[1], std::make_pair(int('r'), 1u));
  EXPECT_EQ(log.keys[2], std::make_pair(KEY_ENTER, 3u));
  // A request out of range is dropped.
  log = HandlerLog();
  log.take = 'r';
  // With four entries 9 is out of range, so the highlight stays at 1, where Down had put it.
  log.highlight = 9;
  Keys({Scan(SCAN_DOWN), Char(u'r'), Char(u'\r')});
  r = Run(kLiveTitles, 4, 0, -1, false, &log);
  EXPECT_EQ(r.selected, 1u);
}

TEST_F(MenuTest, ReadKeyTranslatesScanCodes) {
  struct Case {
    EFI_INPUT_KEY key;
    // A special key is read in two steps, first 0 and then its code; a plain character in one.
    std::vector<int> reads;
  } cases[] = {
      {Scan(SCAN_UP), {0, 72}},     {Scan(SCAN_DOWN), {0, 80}}, {Scan(SCAN_RIGHT), {0, 77}},
      {Scan(SCAN_LEFT), {0, 75}},   {Scan(SCAN_HOME), {0, 71}}, {Scan(SCAN_END), {0, 79}},
      {Scan(SCAN_DELETE), {0, 83}}, {Scan(SCAN_F1), {0, 59}},   {Scan(SCAN_F2), {0, 60}},
      {Scan(SCAN_F5), {0, 63}},     {Scan(SCAN_F8), {0, 66}},   {Scan(SCAN_F10), {0, 68}},
      {Scan(SCAN_ESC), {0, 27}},    {Scan(SCAN_F11), {0, 0}},   {Scan(SCAN_PAGE_UP), {0, 0}},
      {Scan(SCAN_INSERT), {0, 0}},  {Scan(0x7F), {0, 0}},       {Char(u'a'), {'a'}},
      {Char(u'\r'), {13}},          {Char(u'\b'), {8}},         {Char(u'\u00e7'), {0x87}},
      {Char(u'\u015f'), {0, 0}},  // not in the font: a special key without meaning
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key.ScanCode);
    fw().keys().push(c.key);
    EXPECT_TRUE(KeyPending());
    for (int expected : c.reads) {
      // After the leading 0 the second half must still count as waiting, although the firmware's
      // queue is already empty.
      EXPECT_TRUE(KeyPending());
      EXPECT_EQ(ReadKey(), expected);
    }
    EXPECT_FALSE(KeyPending());
  }
  fw().keys().push(Scan(SCAN_F8));
  // ReadKeyEvent gives one value for each key. Escape is recognised here as the character 0x1B,
  // not only as a scan code.
  fw().keys().push(Char(0x1B));
  EXPECT_EQ(ReadKeyEvent(), KEY_F8);
  EXPECT_EQ(ReadKeyEvent(), KEY_ESCAPE);
}

// Idling waits 10 ms on a timer event; when the firmware refuses events it stalls instead.
TEST_F(MenuTest, IdleUsesATimerOrStalls) {
  uint64_t start = fw().clock().now();
  Machine.Idle();
  EXPECT_EQ(fw().clock().now() - start, 10 * kMs);
  EXPECT_EQ(fw().callCount("Stall"), 0u);

  SetupMachine();  // a fresh idle timer, which the firmware now refuses
  // Only the next call is refused. The second Idle stalls as well without asking for an event
  // again, so the count of CreateEvent stays at two.
  fw().failNext("CreateEvent", EFI_OUT_OF_RESOURCES);
  start = fw().clock().now();
  Machine.Idle();
  Machine.Idle();
  EXPECT_EQ(fw().clock().now() - start, 20 * kMs);
  EXPECT_EQ(fw().callCount("Stall"), 2u);
  EXPECT_EQ(fw().callCount("CreateEvent"), 2u);  // the first Idle and the failed one
}
