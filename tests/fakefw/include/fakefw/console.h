// Console in and out. The output side keeps everything written as UTF-8 text, a character grid
// of the current text mode with an attribute per cell, the cursor and the attribute history;
// the input side plays a script of keys, each available from a virtual time on.
#pragma once

#include <uefi/protocol/simple_text_in.h>
#include <uefi/protocol/simple_text_out.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fakefw {

class Firmware;

struct TextMode {
  uint32_t columns;
  uint32_t rows;
  bool supported = true;  // an unsupported mode number answers QueryMode with EFI_UNSUPPORTED
};

struct ConsoleOptions {
  // Mode 0 is 80 x 25; mode 1 (80 x 50) is optional and missing here, as on many machines.
  std::vector<TextMode> modes = {{80, 25}, {80, 50, false}, {100, 31}};
  uint32_t initialMode = 0;
  // Refuse attributes outside foreground 0-15 / background 0-7 with EFI_UNSUPPORTED, as some
  // firmware does; by default any value is taken and recorded.
  bool strictAttributes = false;
};

inline EFI_INPUT_KEY key(char16_t character) { return EFI_INPUT_KEY{SCAN_NULL, character}; }
inline EFI_INPUT_KEY scanKey(uint16_t scanCode) { return EFI_INPUT_KEY{scanCode, 0}; }

class Keys {
 public:
  explicit Keys(Firmware& fw) : fw_(fw) {}

  // Available from now on, after the keys already queued.
  void push(EFI_INPUT_KEY key);
  void push(char16_t character) { push(key(character)); }
  void pushScan(uint16_t scanCode) { push(scanKey(scanCode)); }
  void pushText(std::u16string_view text);
  // Available from virtual time tick on (keys stay in time order).
  void pushAt(uint64_t tick, EFI_INPUT_KEY key);
  void pushAfterMs(uint64_t ms, EFI_INPUT_KEY key);

  size_t pending() const;  // available now
  size_t queued() const { return script_.size(); }
  void clear() { script_.clear(); }
  const std::vector<EFI_INPUT_KEY>& read() const { return read_; }
  // Whether ConIn Reset throws away keys that are already available (real keyboards do).
  void setResetDiscards(bool discard) { resetDiscards_ = discard; }

  // Internal.
  std::optional<uint64_t> nextTime() const;
  EFI_STATUS readKeyStroke(EFI_INPUT_KEY* key);
  EFI_STATUS reset(BOOLEAN extended);

 private:
  struct Scripted {
    uint64_t at;
    EFI_INPUT_KEY key;
  };
  Firmware& fw_;
  std::deque<Scripted> script_;
  std::vector<EFI_INPUT_KEY> read_;
  bool resetDiscards_ = false;
};

class Console {
 public:
  Console(Firmware& fw, const ConsoleOptions& options);
  ~Console();

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* conOut();
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* conIn();
  EFI_HANDLE outHandle() const { return outHandle_; }
  EFI_HANDLE inHandle() const { return inHandle_; }

  // Everything OutputString received since the start (or clearText), as UTF-8.
  const std::string& text() const { return text_; }
  // What was written since the last ClearScreen.
  std::string textSinceClear() const { return text_.substr(clearedAt_); }
  void clearText();
  // The grid: one UTF-8 string per row, trailing blanks removed.
  std::vector<std::string> screen() const;
  std::string row(uint32_t row) const;
  uint8_t attributeAt(uint32_t column, uint32_t row) const;

  int32_t attribute() const;
  int32_t column() const;
  int32_t cursorRow() const;
  bool cursorVisible() const;
  int32_t mode() const;
  uint32_t columns() const;
  uint32_t rows() const;
  const std::vector<uint64_t>& attributeHistory() const { return attributes_; }
  size_t clears() const { return clears_; }

  // Internal: the services.
  EFI_STATUS reset(BOOLEAN extended);
  EFI_STATUS outputString(const CHAR16* text);
  EFI_STATUS testString(const CHAR16* text);
  EFI_STATUS queryMode(UINTN mode, UINTN* columns, UINTN* rows);
  EFI_STATUS setMode(UINTN mode);
  EFI_STATUS setAttribute(UINTN attribute);
  EFI_STATUS clearScreen();
  EFI_STATUS setCursorPosition(UINTN column, UINTN row);
  EFI_STATUS enableCursor(BOOLEAN visible);

 private:
  struct Cell {
    char16_t character = u' ';
    uint8_t attribute = 0x07;
  };
  struct OutProtocol;
  struct InProtocol;

  void newLine();
  void resizeGrid();

  Firmware& fw_;
  ConsoleOptions options_;
  std::unique_ptr<OutProtocol> out_;
  std::unique_ptr<InProtocol> in_;
  EFI_HANDLE outHandle_ = nullptr;
  EFI_HANDLE inHandle_ = nullptr;
  std::vector<Cell> grid_;
  std::string text_;
  size_t clearedAt_ = 0;
  std::vector<uint64_t> attributes_;
  size_t clears_ = 0;
};

}  // namespace fakefw
