// Video output on the fake firmware: mode choice, cells to pixels with the colour rule,
// console-style output with scrolling, and the bug-check screen.
#include "arch/uefi/video.h"

#include <gtest/gtest.h>

#include "arch/uefi/machine.h"
#include "arch/uefi/machops.h"
#include "fakefw/firmware.h"
#include "select/textui.h"
#include "ui_fixture.h"

using fakefw::VideoMode;
using uitest::UiTest;

namespace {

struct ModeCase {
  const char* what;
  std::vector<VideoMode> modes;
  uint32_t initial;
  bool gop;
  bool uga;
  VideoKind kind;
  uint32_t width, height;  // pixels
  std::vector<uint32_t> setModes;
};

const ModeCase kModeCases[] = {
    {"largest fitting mode of a typical list",
     {{1024, 768},
      {800, 600},
      {1280, 1024},
      {1920, 1080},
      {2560, 1440},
      {1600, 1200, PixelBltOnly}},
     0,
     true,
     false,
     VideoKind::Framebuffer,
     1920,
     1080,
     {3}},
    {"the current mode is kept when it is the best",
     {{800, 600}, {1280, 800}},
     1,
     true,
     false,
     VideoKind::Framebuffer,
     1280,
     800,
     {}},
    {"1920 x 1200 fits, bit masks of 32-bit pixels are drawn",
     {{1920, 1200, PixelBitMask, 0, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}}, {640, 480}},
     1,
     true,
     false,
     VideoKind::Framebuffer,
     1920,
     1200,
     {0}},
    {"blit-only and 16-bit masks are not taken",
     {{640, 480},
      {1600, 1200, PixelBltOnly},
      {1280, 1024, PixelBitMask, 0, {0xF800, 0x7E0, 0x1F, 0}}},
     0,
     true,
     false,
     VideoKind::Framebuffer,
     640,
     480,
     {}},
    {"UGA when there is no GOP", {}, 0, false, true, VideoKind::Uga, 800, 600, {}},
};

class ModeTest : public ::testing::TestWithParam<ModeCase> {};

}  // namespace

TEST_P(ModeTest, ChoosesTheMode) {
  const ModeCase& c = GetParam();
  fakefw::Options options;
  options.graphics.gop = c.gop;
  options.graphics.uga = c.uga;
  if (!c.modes.empty()) options.graphics.modes = c.modes;
  options.graphics.initialMode = c.initial;
  fakefw::Firmware fw(options);
  FirmwareSystemTable = fw.systemTable();
  EXPECT_TRUE(VideoSetup());
  const VideoState& v = VideoCurrent();
  EXPECT_EQ(v.Kind, c.kind);
  EXPECT_EQ(v.PixelWidth, c.width);
  EXPECT_EQ(v.PixelHeight, c.height);
  EXPECT_EQ(v.CellWidth, c.width / 8);
  EXPECT_EQ(v.CellHeight, c.height / 16);
  if (c.gop) EXPECT_EQ(fw.graphics().setModeCalls(), c.setModes);
  // Drawing works in the chosen layout: a white cell on blue at the far corner.
  uint8_t cells[kMaxScreenWidth * kMaxScreenHeight * 2] = {};
  size_t last = (size_t(v.CellHeight) * v.CellWidth - 1) * 2;
  cells[last] = 0xDB;
  cells[last + 1] = 0x1F;
  VideoUpdateScreen(cells);
  uint32_t x = v.CellWidth * 8 - 1, y = v.CellHeight * 16 - 1;
  EXPECT_EQ(c.kind == VideoKind::Uga ? fw.graphics().ugaPixel(x, y) : fw.graphics().pixel(x, y),
            0xFFFFFFu);
  FirmwareSystemTable = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Video, ModeTest, ::testing::ValuesIn(kModeCases));

TEST(Video, TextConsoleWithoutGraphics) {
  fakefw::Options options;
  options.graphics.gop = false;
  fakefw::Firmware fw(options);
  FirmwareSystemTable = fw.systemTable();
  EXPECT_FALSE(VideoSetup());
  EXPECT_EQ(VideoCurrent().Kind, VideoKind::TextConsole);
  uint32_t width = 0, height = 0;
  VideoGetScreenSize(&width, &height);
  EXPECT_EQ(width, 80u);
  EXPECT_EQ(height, 25u);
  std::vector<uint8_t> cells(80 * 25 * 2);
  for (size_t i = 0; i < cells.size(); i += 2) cells[i] = ' ', cells[i + 1] = 0x07;
  const char* text = "\xC9\xCD Menu \x18";
  for (int i = 0; text[i]; i++)
    cells[(80 * 3 + 2 + i) * 2] = uint8_t(text[i]), cells[(80 * 3 + 2 + i) * 2 + 1] = 0x1F;
  VideoUpdateScreen(cells.data());
  EXPECT_EQ(fw.console().row(3), "  ╔═ Menu ↑");
  EXPECT_EQ(fw.console().attributeAt(2, 3), 0x1F);
  FirmwareSystemTable = nullptr;
}

namespace {

class PixelTest : public UiTest {};

}  // namespace

// Each colour index maps to 0x7F per channel, or 0xFF with bit 3; background from the high
// nibble. The fake reports pixels as 0x00RRGGBB whatever the framebuffer's byte order.
TEST_F(PixelTest, ColourRuleForAllSixteenIndices) {
  std::vector<uint8_t> cells(80 * 25 * 2, 0);
  for (int i = 0; i < 16; i++) {
    cells[i * 2] = 0xDB;  // full block: foreground only
    cells[i * 2 + 1] = uint8_t(i);
    cells[(80 + i) * 2] = ' ';  // space: background only
    cells[(80 + i) * 2 + 1] = uint8_t(i << 4);
  }
  VideoUpdateScreen(cells.data());
  for (int i = 0; i < 16; i++) {
    uint32_t level = (i & 8) ? 0xFF : 0x7F;
    uint32_t expected =
        ((i & 4) ? level << 16 : 0) | ((i & 2) ? level << 8 : 0) | ((i & 1) ? level : 0);
    EXPECT_EQ(fw().graphics().pixel(i * 8 + 3, 5), expected) << "foreground " << i;
    EXPECT_EQ(fw().graphics().pixel(i * 8 + 3, 16 + 5), expected) << "background " << i;
  }
}

TEST_F(PixelTest, GlyphsAreDrawnFromTheFont) {
  std::vector<uint8_t> cells(80 * 25 * 2, 0);
  const uint8_t codes[] = {'A', 0x18, 0x19, 0xC9, 0xCD, 0xBA, 0xB1, 0xC7, 0xB6};
  for (size_t i = 0; i < sizeof(codes); i++) {
    cells[(2 * 80 + i) * 2] = codes[i];
    cells[(2 * 80 + i) * 2 + 1] = 0x1E;  // yellow on blue
  }
  VideoUpdateScreen(cells.data());
  for (size_t i = 0; i < sizeof(codes); i++) {
    PixelCell cell = PixelCellAt(int(i), 2);
    EXPECT_EQ(cell.code, codes[i]) << i;
    EXPECT_EQ(cell.foreground, 0xFFFF00u);
    EXPECT_EQ(cell.background, 0x00007Fu);
  }
  // Row by row, most significant bit leftmost: 'A' has its apex in the middle columns.
  const uint8_t* glyph = VideoFont + 'A' * 16;
  for (int row = 0; row < 16; row++)
    for (int bit = 0; bit < 8; bit++)
      EXPECT_EQ(fw().graphics().pixel(bit, 32 + row) == 0xFFFF00u,
                bool(glyph[row] & (0x80 >> bit)));
}

TEST_F(PixelTest, OnlyChangedCellsAreRedrawnAndTheCursorIsABar) {
  std::vector<uint8_t> cells(80 * 25 * 2, 0);
  for (size_t i = 0; i < cells.size(); i += 2) cells[i] = ' ', cells[i + 1] = 0x07;
  VideoUpdateScreen(cells.data());
  // Something else paints the framebuffer; an unchanged cell is not redrawn over it.
  fw().graphics().gop()->Blt(fw().graphics().gop(), nullptr, EfiBltVideoFill, 0, 0, 0, 0, 8, 16, 0);
  VideoUpdateScreen(cells.data());
  VideoShowCursor(true);
  VideoSetCursorPosition(5, 1);
  VideoUpdateScreen(cells.data());
  EXPECT_EQ(fw().graphics().pixel(5 * 8, 16 + 15), 0x7F7F7Fu);  // bar in the foreground
  EXPECT_EQ(fw().graphics().pixel(5 * 8, 16 + 13), 0u);
  VideoShowCursor(false);
  VideoUpdateScreen(cells.data());
  EXPECT_EQ(fw().graphics().pixel(5 * 8, 16 + 15), 0u);
  // A change in the last cell of a row that is otherwise as shown is drawn.
  cells[(3 * 80 + 79) * 2] = 0xDB;
  VideoUpdateScreen(cells.data());
  EXPECT_EQ(fw().graphics().pixel(79 * 8 + 3, 3 * 16 + 5), 0x7F7F7Fu);
}

// A row update draws the changes of its rows only; while what the screen shows is unknown it
// draws every row, and rows past the bottom are cut off.
TEST_F(PixelTest, ARowUpdateDrawsOnlyItsRows) {
  std::vector<uint8_t> cells(80 * 25 * 2, 0);
  for (size_t i = 0; i < cells.size(); i += 2) cells[i] = ' ', cells[i + 1] = 0x07;
  VideoUpdateScreen(cells.data());
  auto drawn = [&](int row) { return fw().graphics().pixel(3, row * 16 + 5) == 0x7F7F7Fu; };
  cells[2 * 80 * 2] = 0xDB;
  cells[10 * 80 * 2] = 0xDB;
  VideoUpdateScreenRows(cells.data(), 2, 3);
  EXPECT_TRUE(drawn(2));
  EXPECT_FALSE(drawn(10));
  VideoUpdateScreen(cells.data());
  EXPECT_TRUE(drawn(10));

  cells[24 * 80 * 2] = 0xDB;
  VideoUpdateScreenRows(cells.data(), 20, 1000);
  EXPECT_TRUE(drawn(24));

  ASSERT_TRUE(VideoSetup());
  cells[12 * 80 * 2] = 0xDB;
  VideoUpdateScreenRows(cells.data(), 2, 2);
  EXPECT_TRUE(drawn(12));
}

TEST_F(PixelTest, ConsoleOutputWrapsAndScrolls) {
  VideoClearScreen(0x07);
  VideoSetCursorPosition(0, 0);
  for (int i = 0; i < 30; i++) {
    char line[16];
    snprintf(line, sizeof(line), "line %d\n", i);
    VideoConsoleWrite(line, 0x07);
  }
  // 30 lines and the cursor on a new one: the first six scrolled away.
  EXPECT_EQ(PixelRow(0).substr(0, 8), "line 6  ");
  EXPECT_EQ(PixelRow(23).substr(0, 8), "line 29 ");
  VideoConsoleWrite(std::string(85, 'w').c_str(), 0x1F);
  EXPECT_EQ(PixelRow(23), std::string(80, 'w'));
  EXPECT_EQ(PixelRow(24).substr(0, 6), "wwwww ");
  EXPECT_EQ(PixelCellAt(0, 24).background, 0x00007Fu);
}

TEST_F(PixelTest, BugCheckScreen) {
  EXPECT_THROW(BugCheck(3, "lib/mm/mm.cpp", 42, "Ran out of static memory %s!", "descriptors"),
               fakefw::Halted);
  EXPECT_EQ(PixelRow(0).substr(0, 64),
            "A problem has been detected and Sarnvel boot has been aborted.  ");
  EXPECT_EQ(PixelRow(2).substr(0, 24), "3: MEMORY_INIT_FAILURE  ");
  EXPECT_EQ(PixelRow(4).substr(0, 27), "Location: lib/mm/mm.cpp:42 ");
  EXPECT_EQ(PixelRow(6).substr(0, 38), "Ran out of static memory descriptors! ");
  PixelCell cell = PixelCellAt(0, 0);
  EXPECT_EQ(cell.foreground, 0xFFFFFFu);
  EXPECT_EQ(cell.background, 0x00007Fu);
  EXPECT_EQ(PixelCellAt(79, 24).background, 0x00007Fu);  // the whole screen in 0x1F

  // No location without a file; every code has its name.
  EXPECT_THROW(BugCheck(5, nullptr, 0, "Failed to exit boot services with status: %d", 2),
               fakefw::Halted);
  EXPECT_EQ(PixelRow(2).substr(0, 30), "5: EXIT_BOOTSERVICES_FAILURE  ");
  EXPECT_EQ(PixelRow(4).substr(0, 46), "Failed to exit boot services with status: 2   ");
  const char* names[] = {"TEST_BUGCHECK",
                         "MISSING_HARDWARE_REQUIREMENTS",
                         "SARNVEL_IMAGE_CORRUPTION",
                         "MEMORY_INIT_FAILURE",
                         "ASSERT_FAILURE",
                         "EXIT_BOOTSERVICES_FAILURE"};
  for (uint32_t code = 0; code < 6; code++) EXPECT_STREQ(BugCheckName(code), names[code]);
}
