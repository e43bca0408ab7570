// Console out (captured text, grid, attributes, modes) and console in (scripted keys).
#include "fakefw/console.h"

#include <algorithm>
#include <stdexcept>

#include "fakefw/firmware.h"

namespace fakefw {

// --- keys --------------------------------------------------------------------------------------

void Keys::push(EFI_INPUT_KEY k) {
  // A pushed key becomes due at the later of now and the last scripted tick, which keeps script_
  // sorted and the keys in push order. With the clock at 100 and the last key due at 500, the new
  // key is also due at 500, right behind it.
  const uint64_t at =
      script_.empty() ? fw_.clock().now() : std::max(fw_.clock().now(), script_.back().at);
  script_.push_back({at, k});
}

void Keys::pushText(std::u16string_view text) {
  for (char16_t c : text) push(c);
}

void Keys::pushAt(uint64_t tick, EFI_INPUT_KEY k) {
  // upper_bound finds the first key due later than tick, so keys with the same tick stay in
  // insertion order. The order matters because readKeyStroke(), reset() and nextTime() look at the
  // front of the script.
  auto it = std::upper_bound(script_.begin(), script_.end(), tick,
                             [](uint64_t t, const Scripted& s) { return t < s.at; });
  script_.insert(it, {tick, k});
}

void Keys::pushAfterMs(uint64_t ms, EFI_INPUT_KEY k) {
  pushAt(fw_.clock().now() + ms * kTicksPerMillisecond, k);
}

// Counts just the keys that are already due; scripted keys with a later tick are left out. The
// WaitForKey event uses this count as its condition.
size_t Keys::pending() const {
  const uint64_t now = fw_.clock().now();
  return std::count_if(script_.begin(), script_.end(),
                       [&](const Scripted& s) { return s.at <= now; });
}

// The result can lie in the past when a due key has not been read yet.
std::optional<uint64_t> Keys::nextTime() const {
  if (script_.empty()) return std::nullopt;
  return script_.front().at;
}

EFI_STATUS Keys::readKeyStroke(EFI_INPUT_KEY* k) {
  if (!k) return EFI_INVALID_PARAMETER;
  // The clock is polled before the comparison, so a key that becomes due through the poll is
  // delivered by this same call.
  fw_.clock().poll();
  if (script_.empty() || script_.front().at > fw_.clock().now()) return EFI_NOT_READY;
  *k = script_.front().key;
  read_.push_back(*k);
  script_.pop_front();
  return EFI_SUCCESS;
}

EFI_STATUS Keys::reset(BOOLEAN extended) {
  (void)extended;
  // Drops the keys that are due by now and keeps those scheduled for later. Since the script is
  // sorted, the loop can stop at the first key in the future.
  if (resetDiscards_) {
    const uint64_t now = fw_.clock().now();
    while (!script_.empty() && script_.front().at <= now) script_.pop_front();
  }
  return EFI_SUCCESS;
}

// --- protocol objects and their entry points ---------------------------------------------------

struct Console::OutProtocol {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL protocol;
  SIMPLE_TEXT_OUTPUT_MODE mode;
  Console* owner;
};

struct Console::InProtocol {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL protocol;
  Console* owner;
};

namespace {

struct OutThunks {
  static Console* self(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
    // The protocol functions get no context besides This, so the instance is found through
    // Firmware::current(). This is compared with the published pointer, and a mismatch is recorded
    // as a violation before the caller returns an error.
    Firmware& fw = Firmware::current();
    if (This != fw.console().conOut()) {
      fw.violation("console output call with a wrong This");
      return nullptr;
    }
    return &fw.console();
  }

// Common body of the output entry points. enter() runs first and can end the call with a status of
// its own, before This is checked and before the console changes. The name has to be a string
// literal, because it is joined to "ConOut." at compile time.
#define FAKEFW_CONOUT(name, call)                                              \
  if (auto failed = Firmware::current().enter("ConOut." name)) return *failed; \
  Console* c = self(This);                                                     \
  if (!c) return EFI_INVALID_PARAMETER;                                        \
  return c->call;

  static EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN ext) {
    FAKEFW_CONOUT("Reset", reset(ext))
  }
  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* s) {
    FAKEFW_CONOUT("OutputString", outputString(s))
  }
  static EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* s) {
    FAKEFW_CONOUT("TestString", testString(s))
  }
  static EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN m, UINTN* cols,
                                     UINTN* rows) {
    FAKEFW_CONOUT("QueryMode", queryMode(m, cols, rows))
  }
  static EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN m) {
    FAKEFW_CONOUT("SetMode", setMode(m))
  }
  static EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN a) {
    FAKEFW_CONOUT("SetAttribute", setAttribute(a))
  }
  static EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
    FAKEFW_CONOUT("ClearScreen", clearScreen())
  }
  static EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN col,
                                             UINTN row) {
    FAKEFW_CONOUT("SetCursorPosition", setCursorPosition(col, row))
  }
  static EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN v) {
    FAKEFW_CONOUT("EnableCursor", enableCursor(v))
  }
#undef FAKEFW_CONOUT
};

struct InThunks {
  // Checks This against the console's input protocol but returns the Keys object, because the
  // scripted keys live there and not in the console.
  static Keys* self(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This) {
    Firmware& fw = Firmware::current();
    if (This != fw.console().conIn()) {
      fw.violation("console input call with a wrong This");
      return nullptr;
    }
    return &fw.keys();
  }
  static EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, BOOLEAN ext) {
    if (auto failed = Firmware::current().enter("ConIn.Reset")) return *failed;
    Keys* k = self(This);
    return k ? k->reset(ext) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, EFI_INPUT_KEY* key) {
    if (auto failed = Firmware::current().enter("ConIn.ReadKeyStroke")) return *failed;
    Keys* k = self(This);
    return k ? k->readKeyStroke(key) : EFI_INVALID_PARAMETER;
  }
};

}  // namespace

// --- console -----------------------------------------------------------------------------------

Console::Console(Firmware& fw, const ConsoleOptions& options) : fw_(fw), options_(options) {
  // Mode 0 must be present and supported, or construction fails before a protocol is installed.
  if (options_.modes.empty() || !options_.modes[0].supported)
    throw std::invalid_argument("text mode 0 must exist");
  // columns() and rows() index the mode list without a check, so the current mode has to be a
  // valid index from the start.
  if (options_.initialMode >= options_.modes.size() ||
      !options_.modes[options_.initialMode].supported)
    throw std::invalid_argument("bad initial text mode");
  // Mode points into the same heap object as the protocol, so the addresses handed to callers stay
  // fixed for as long as out_ holds it.
  out_ = std::make_unique<OutProtocol>();
  out_->owner = this;
  auto& p = out_->protocol;
  p.Reset = OutThunks::Reset;
  p.OutputString = OutThunks::OutputString;
  p.TestString = OutThunks::TestString;
  p.QueryMode = OutThunks::QueryMode;
  p.SetMode = OutThunks::SetMode;
  p.SetAttribute = OutThunks::SetAttribute;
  p.ClearScreen = OutThunks::ClearScreen;
  p.SetCursorPosition = OutThunks::SetCursorPosition;
  p.EnableCursor = OutThunks::EnableCursor;
  p.Mode = &out_->mode;
  out_->mode.MaxMode = static_cast<INT32>(options_.modes.size());
  out_->mode.Mode = static_cast<INT32>(options_.initialMode);
  // Mode and Attribute are set before resizeGrid(), which takes the grid size from the one and the
  // attribute of the blank cells from the other.
  out_->mode.Attribute = 0x07;
  out_->mode.CursorVisible = TRUE;
  resizeGrid();

  in_ = std::make_unique<InProtocol>();
  in_->owner = this;
  in_->protocol.Reset = InThunks::Reset;
  in_->protocol.ReadKeyStroke = InThunks::ReadKeyStroke;
  Keys& keys = fw_.keys();
  // The event gets two callbacks on the key script: whether a key is due now, and when the next
  // one will be. Both hold a reference to the Keys object, which must outlive their use.
  in_->protocol.WaitForKey = fw_.clock().createConditionEvent(
      [&keys] { return keys.pending() > 0; }, [&keys] { return keys.nextTime(); });

  // The handles are published last, when the function pointers, the mode data and the wait event
  // are in place.
  outHandle_ = fw_.handles().create("ConOut");
  fw_.handles().install(outHandle_, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &out_->protocol);
  inHandle_ = fw_.handles().create("ConIn");
  fw_.handles().install(inHandle_, EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, &in_->protocol);
}

Console::~Console() = default;

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Console::conOut() { return &out_->protocol; }
EFI_SIMPLE_TEXT_INPUT_PROTOCOL* Console::conIn() { return &in_->protocol; }

int32_t Console::attribute() const { return out_->mode.Attribute; }
int32_t Console::column() const { return out_->mode.CursorColumn; }
int32_t Console::cursorRow() const { return out_->mode.CursorRow; }
bool Console::cursorVisible() const { return out_->mode.CursorVisible; }
int32_t Console::mode() const { return out_->mode.Mode; }
uint32_t Console::columns() const { return options_.modes[out_->mode.Mode].columns; }
uint32_t Console::rows() const { return options_.modes[out_->mode.Mode].rows; }

// The clear offset is reset too, since it is a position in text_ and would otherwise point past
// the end of the emptied text.
void Console::clearText() {
  text_.clear();
  clearedAt_ = 0;
}

// Rebuilds the grid for the current mode, row after row, so the cell at column c of row r has
// index r * columns() + c. Old content is dropped and the cursor goes home, as its position might
// not exist in the new size.
void Console::resizeGrid() {
  grid_.assign(static_cast<size_t>(columns()) * rows(),
               Cell{u' ', static_cast<uint8_t>(out_->mode.Attribute)});
  out_->mode.CursorColumn = 0;
  out_->mode.CursorRow = 0;
}

// Trailing blanks are cut, so a row that was never written and one filled with spaces both give an
// empty string, as does a row number out of range. UTF-16 units are joined before the conversion,
// which keeps surrogate pairs in neighbouring cells together.
std::string Console::row(uint32_t r) const {
  if (r >= rows()) return {};
  std::u16string line;
  for (uint32_t c = 0; c < columns(); ++c)
    line += grid_[static_cast<size_t>(r) * columns() + c].character;
  while (!line.empty() && line.back() == u' ') line.pop_back();
  return utf8(line);
}

std::vector<std::string> Console::screen() const {
  std::vector<std::string> lines;
  for (uint32_t r = 0; r < rows(); ++r) lines.push_back(row(r));
  return lines;
}

// Out-of-range positions give 0, which a cell can also hold as its real attribute.
uint8_t Console::attributeAt(uint32_t column, uint32_t r) const {
  if (column >= columns() || r >= rows()) return 0;
  return grid_[static_cast<size_t>(r) * columns() + column].attribute;
}

// Moves to column 0 of the next row. On the last row the cursor row stays and the content moves up
// instead: with 80 columns and 25 rows, the last 1920 cells are moved to the front.
void Console::newLine() {
  out_->mode.CursorColumn = 0;
  if (static_cast<uint32_t>(out_->mode.CursorRow) + 1 < rows()) {
    ++out_->mode.CursorRow;
    return;
  }
  // Scroll up by one row.
  std::move(grid_.begin() + columns(), grid_.end(), grid_.begin());
  // The freed bottom row takes the current attribute, not the one of the row that was there
  // before.
  std::fill(grid_.end() - columns(), grid_.end(),
            Cell{u' ', static_cast<uint8_t>(out_->mode.Attribute)});
}

// --- services ----------------------------------------------------------------------------------

EFI_STATUS Console::reset(BOOLEAN extended) {
  (void)extended;
  // The attribute is restored before clearing, because clearScreen() paints the blank cells with
  // it.
  out_->mode.Attribute = 0x07;
  return clearScreen();
}

EFI_STATUS Console::outputString(const CHAR16* s) {
  if (!s) {
    fw_.violation("OutputString with a null string");
    return EFI_INVALID_PARAMETER;
  }
  std::u16string_view view(s);
  // The captured text keeps the string as sent, control characters included, while the loop below
  // turns it into cells and cursor moves.
  text_ += utf8(view);
  for (char16_t ch : view) {
    auto& m = out_->mode;
    switch (ch) {
      case u'\r':
        m.CursorColumn = 0;
        break;
      case u'\n':
        // A line feed moves down only; the column stays, as on firmware consoles.
        {
          // newLine() sets the column to 0, so it is saved and put back. From column 5, "\n" ends
          // at column 5 of the next row, and "\r\n" at column 0.
          const int32_t col = m.CursorColumn;
          newLine();
          m.CursorColumn = col;
        }
        break;
      case u'\b':
        // Backspace moves the cursor without erasing the cell, and stops at column 0 rather than
        // going back to the previous row.
        if (m.CursorColumn > 0) --m.CursorColumn;
        break;
      default: {
        grid_[static_cast<size_t>(m.CursorRow) * columns() + m.CursorColumn] =
            Cell{ch, static_cast<uint8_t>(m.Attribute)};
        // Wrapping happens as soon as the last column is filled, so the cursor column stays below
        // columns(). With 80 columns, 80 characters followed by "\r\n" therefore leave one blank
        // row.
        if (static_cast<uint32_t>(++m.CursorColumn) >= columns()) newLine();
        break;
      }
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS Console::testString(const CHAR16* s) { return s ? EFI_SUCCESS : EFI_INVALID_PARAMETER; }

EFI_STATUS Console::queryMode(UINTN mode, UINTN* cols, UINTN* rowsOut) {
  if (!cols || !rowsOut) return EFI_INVALID_PARAMETER;
  // Unsupported modes keep their index in the list, so a caller that walks up to MaxMode must
  // expect gaps.
  if (mode >= options_.modes.size() || !options_.modes[mode].supported) return EFI_UNSUPPORTED;
  *cols = options_.modes[mode].columns;
  *rowsOut = options_.modes[mode].rows;
  return EFI_SUCCESS;
}

EFI_STATUS Console::setMode(UINTN mode) {
  if (mode >= options_.modes.size() || !options_.modes[mode].supported) return EFI_UNSUPPORTED;
  // The mode is stored first because resizeGrid() reads the dimensions through it. A rejected mode
  // leaves the screen untouched.
  out_->mode.Mode = static_cast<INT32>(mode);
  resizeGrid();
  return clearScreen();
}

EFI_STATUS Console::setAttribute(UINTN attribute) {
  // In strict mode a bit above the low seven is refused: 0x1F passes and 0x80 does not. Refused
  // values are not recorded in attributes_.
  if (options_.strictAttributes && (attribute & ~UINTN(0x7F))) return EFI_UNSUPPORTED;
  attributes_.push_back(attribute);
  out_->mode.Attribute = static_cast<INT32>(attribute);
  return EFI_SUCCESS;
}

EFI_STATUS Console::clearScreen() {
  std::fill(grid_.begin(), grid_.end(), Cell{u' ', static_cast<uint8_t>(out_->mode.Attribute)});
  out_->mode.CursorColumn = 0;
  out_->mode.CursorRow = 0;
  ++clears_;
  // Remembers where in the captured text the screen was last cleared, so later output can be told
  // from earlier output. The text itself is kept.
  clearedAt_ = text_.size();
  return EFI_SUCCESS;
}

EFI_STATUS Console::setCursorPosition(UINTN column, UINTN r) {
  // Positions are zero-based: with 80 columns, 79 is accepted and 80 is refused, leaving the
  // cursor where it was.
  if (column >= columns() || r >= rows()) return EFI_UNSUPPORTED;
  out_->mode.CursorColumn = static_cast<INT32>(column);
  out_->mode.CursorRow = static_cast<INT32>(r);
  return EFI_SUCCESS;
}

EFI_STATUS Console::enableCursor(BOOLEAN visible) {
  out_->mode.CursorVisible = visible ? TRUE : FALSE;
  return EFI_SUCCESS;
}

}  // namespace fakefw
