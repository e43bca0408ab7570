// The text interface on the fake firmware: a machine with an 80 x 25 cell screen (640 x 400
// pixels), the firmware-backed machine operations, and helpers that read the cell buffer and
// the framebuffer back as text.
#pragma once

#include "../../support/loader/default_ini.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fakefw/firmware.h"

namespace uitest {

// One copy of the cells handed to the display, with the virtual time it was made.
struct Snapshot {
  uint64_t tick;
  std::vector<uint8_t> cells;
};

// Cells as text: one UTF-8 line per row (code page 437 glyphs), every cell shown.
std::vector<std::string> TextOf(const std::vector<uint8_t>& cells, int width, int height);
// The text of `count` cells of a row from column x (UTF-8).
std::string Span(const std::vector<uint8_t>& cells, int width, int row, int x, int count);
// The attributes of one row, run-length coded: "07x12 1Fx68".
std::string AttributesOf(const std::vector<uint8_t>& cells, int width, int row);

// The default sarnvel.ini of the preparer's resources.
using loadertest::DefaultIni;

class UiTest : public ::testing::Test {
 protected:
  explicit UiTest(fakefw::Options options = SmallScreen());
  void SetUp() override;
  void TearDown() override;

  static fakefw::Options SmallScreen();
  fakefw::Firmware& fw() { return *fw_; }

  // Parses the configuration text (the default sarnvel.ini when empty), applies the loader
  // section and initialises the interface with it.
  void StartUi(const std::string& ini = std::string());

  // The cell buffer now.
  std::vector<uint8_t> Cells() const;
  std::vector<std::string> Screen() const;
  std::string Row(int row) const;
  // The last cells handed to the display before the virtual time `tick`.
  const Snapshot& LastBefore(uint64_t tick) const;
  const std::vector<Snapshot>& Snapshots() const;
  void ClearSnapshots();

  // Compares cells with tests/unit/loader_ui/golden/<name>.txt (written instead when
  // PELORA_UPDATE_GOLDEN is set).
  void ExpectGolden(const std::string& name, const std::vector<uint8_t>& cells) const;

  // Decodes the framebuffer cell at (x, y): its code, foreground and background pixels;
  // code -1 when the pixels match no glyph in two colours.
  struct PixelCell {
    int code;
    uint32_t foreground;
    uint32_t background;
  };
  PixelCell PixelCellAt(int x, int y) const;
  std::string PixelRow(int row) const;

  size_t beeps() const;

 private:
  std::unique_ptr<fakefw::Firmware> fw_;
  fakefw::Options options_;
};

}  // namespace uitest
