/*
 * Runs loader interface tests against a fake firmware and turns what they draw back into text.
 * SetUp points the firmware globals at a new fake and hooks the machine's screen and beep
 * operations; StartUi then brings up the interface. From there, updates pass through a recorder
 * that keeps a timed copy before drawing, so tests can look at the live cell buffer, past
 * snapshots or the framebuffer pixels. The hooks share file-level state, so one fixture can be
 * active at a time, and TearDown puts the globals back.
 */
#include "ui_fixture.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "arch/uefi/machine.h"
#include "arch/uefi/machops.h"
#include "arch/uefi/video.h"
#include "select/bootmgr.h"
#include "select/config.h"
#include "select/textui.h"
#include "test_heap.h"

namespace uitest {

namespace {

std::vector<Snapshot> g_snapshots;
fakefw::Firmware* g_fw = nullptr;
size_t g_beeps = 0;
MachineOps g_saved;

// Copies before drawing, so the tick is the time the update was requested. A cell is two bytes,
// character then attribute: 80 x 25 cells give 4000 bytes.
void RecordingUpdate(const uint8_t* cells) {
  uint32_t width = 0, height = 0;
  Machine.GetScreenSize(&width, &height);
  g_snapshots.push_back(
      {g_fw->clock().now(), std::vector<uint8_t>(cells, cells + width * height * 2)});
  VideoUpdateScreen(cells);
}

void CountingBeep() { g_beeps++; }

// Encodes one UTF-16 unit in one to three bytes; surrogate pairs are not joined. For example,
// 0x2554 becomes E2 95 94.
std::string Utf8(char16_t c) {
  std::string out;
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
  return out;
}

std::string GoldenPath(const std::string& name) {
  const char* source = std::getenv("PELORA_SOURCE");
  return std::string(source ? source : ".") + "/tests/unit/loader_ui/golden/" + name + ".txt";
}

}  // namespace

std::vector<std::string> TextOf(const std::vector<uint8_t>& cells, int width, int height) {
  std::vector<std::string> rows;
  for (int y = 0; y < height; y++) {
    std::string row;
    for (int x = 0; x < width; x++) row += Utf8(VideoCp437[cells[(y * width + x) * 2]]);
    rows.push_back(row);
  }
  return rows;
}

// Counts cells, whereas substr on a TextOf row counts bytes and goes wrong after a non-ASCII
// glyph. Stops at the right edge, so the result may hold fewer than count cells.
std::string Span(const std::vector<uint8_t>& cells, int width, int row, int x, int count) {
  std::string out;
  for (int i = x; i < x + count && i < width; i++)
    out += Utf8(VideoCp437[cells[(row * width + i) * 2]]);
  return out;
}

std::string AttributesOf(const std::vector<uint8_t>& cells, int width, int row) {
  std::string out;
  int x = 0;
  while (x < width) {
    uint8_t attribute = cells[(row * width + x) * 2 + 1];
    int run = 1;
    while (x + run < width && cells[(row * width + x + run) * 2 + 1] == attribute) run++;
    // The longest part is a space, two hex digits, an x and ten digits, which with the terminator
    // is 15 bytes.
    char part[16];
    snprintf(part, sizeof(part), "%s%02Xx%d", out.empty() ? "" : " ", attribute, run);
    out += part;
    x += run;
  }
  return out;
}

fakefw::Options UiTest::SmallScreen() {
  fakefw::Options options;
  options.graphics.modes = {{640, 400}};
  return options;
}

UiTest::UiTest(fakefw::Options options) : options_(std::move(options)) {}

void UiTest::SetUp() {
  testheap::Reset();
  fw_ = std::make_unique<fakefw::Firmware>(options_);
  g_fw = fw_.get();
  // A wait that never ends fails the test after two virtual minutes.
  fw_->clock().setLimit(120 * fakefw::kTicksPerSecond);
  FirmwareSystemTable = fw_->systemTable();
  FirmwareImageHandle = fw_->imageHandle();
  // Saved before SetupMachine and the hooks below; the hooks come after SetupMachine so that it
  // cannot replace them.
  g_saved = Machine;
  SetupMachine();
  Machine.UpdateScreen = RecordingUpdate;
  Machine.UpdateScreenRows = nullptr;  // updates of a few rows are recorded as whole screens too
  Machine.Beep = CountingBeep;
  g_snapshots.clear();
  g_beeps = 0;
  ActiveUi = ConsoleTextUi;
  ScreenBuffer = nullptr;
  BootSettings = BootSettingsRecord{nullptr, -1, nullptr, {}};
}

void UiTest::TearDown() {
  // A buffer still present means the test left the interface running. Shut it down and free the
  // configuration before counting blocks, or they would show up as leaks.
  if (ScreenBuffer) ActiveUi.Shutdown();
  ActiveUi = ConsoleTextUi;
  FreeConfiguration();
  EXPECT_EQ(testheap::LiveBlocks(), 0u) << "heap blocks left";
  EXPECT_EQ(testheap::BadFrees(), 0u);
  testheap::Reset();
  Machine = g_saved;
  FirmwareSystemTable = nullptr;
  FirmwareImageHandle = nullptr;
  g_fw = nullptr;
  fw_.reset();
}

void UiTest::StartUi(const std::string& ini) {
  std::string text = ini.empty() ? DefaultIni() : ini;
  // A failed ASSERT leaves only this function; the calling test carries on unless it checks for
  // fatal failures.
  ASSERT_TRUE(ParseConfiguration(text.data(), text.size()));
  ApplyLoaderSection();
  ASSERT_TRUE(InitializeUiFromConfiguration());
}

std::vector<uint8_t> UiTest::Cells() const {
  if (!ScreenBuffer) return {};
  return std::vector<uint8_t>(ScreenBuffer, ScreenBuffer + ScreenWidth * ScreenHeight * 2);
}

std::vector<std::string> UiTest::Screen() const {
  return TextOf(Cells(), ScreenWidth, ScreenHeight);
}

std::string UiTest::Row(int row) const { return Screen().at(row); }

// The comparison is strict: with snapshots at 10, 20 and 30, tick 30 gives the one at 20. The
// reference dies with ClearSnapshots or when a later update grows the vector.
const Snapshot& UiTest::LastBefore(uint64_t tick) const {
  const Snapshot* last = nullptr;
  for (const Snapshot& s : g_snapshots)
    if (s.tick < tick) last = &s;
  if (!last) throw std::runtime_error("no snapshot before that time");
  return *last;
}

const std::vector<Snapshot>& UiTest::Snapshots() const { return g_snapshots; }
void UiTest::ClearSnapshots() { g_snapshots.clear(); }
size_t UiTest::beeps() const { return g_beeps; }

void UiTest::ExpectGolden(const std::string& name, const std::vector<uint8_t>& cells) const {
  std::ostringstream actual;
  actual << "# " << ScreenWidth << "x" << ScreenHeight << ": cell text, then attributes\n";
  // The closing bar keeps trailing blanks visible in the golden file.
  for (const std::string& row : TextOf(cells, ScreenWidth, ScreenHeight)) actual << row << "|\n";
  for (int y = 0; y < ScreenHeight; y++) actual << AttributesOf(cells, ScreenWidth, y) << "\n";
  const std::string path = GoldenPath(name);
  // Any value counts, even 0; the file is rewritten and nothing is compared.
  if (std::getenv("PELORA_UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << actual.str();
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden " << path << " (run with PELORA_UPDATE_GOLDEN=1)";
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(actual.str(), expected.str()) << "golden " << name;
}

// Tries the glyphs in code order, so of two identical shapes the lower code is returned. A cell of
// one colour reads as a space, even if a full block was drawn.
UiTest::PixelCell UiTest::PixelCellAt(int x, int y) const {
  std::vector<uint32_t> pixels;
  for (int row = 0; row < 16; row++)
    for (int column = 0; column < 8; column++)
      pixels.push_back(fw_->graphics().pixel(x * 8 + column, y * 16 + row));
  std::map<uint32_t, int> colours;
  for (uint32_t p : pixels) colours[p]++;
  if (colours.size() > 2) return {-1, 0, 0};
  for (int code = 0; code < 256; code++) {
    const uint8_t* glyph = VideoFont + code * 16;
    // The glyph's set pixels must be one colour, its clear pixels the other (or the same).
    uint32_t fg = 0, bg = 0;
    bool haveFg = false, haveBg = false, match = true;
    for (int i = 0; i < 128 && match; i++) {
      // Pixels run row by row, leftmost bit highest: i = 17 tests 0x40 of glyph byte 2.
      bool set = glyph[i / 8] & (0x80 >> (i % 8));
      uint32_t& slot = set ? fg : bg;
      bool& have = set ? haveFg : haveBg;
      if (!have) slot = pixels[i], have = true;
      match = slot == pixels[i];
    }
    if (match && haveFg && haveBg && fg != bg) return {code, fg, bg};
  }
  // One colour: a space on that background.
  if (colours.size() == 1) return {' ', 0, pixels[0]};
  return {-1, 0, 0};
}

std::string UiTest::PixelRow(int row) const {
  std::string out;
  for (int x = 0; x < ScreenWidth; x++) {
    int code = PixelCellAt(x, row).code;
    out += code < 0 ? "?" : Utf8(VideoCp437[code]);
  }
  return out;
}

}  // namespace uitest
