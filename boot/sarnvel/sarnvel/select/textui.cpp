// The text interface's cell buffer, drawing primitives, backdrops, clock and the three variant
// tables, with InitializeUi, ShutdownScreen and the other shared operations.
#include "select/textui.h"

#include "arch/uefi/machops.h"
#include "crt.h"
#include "lib/mm/mm.h"
#include "lib/report/report.h"
#include "pelora_uretici.h"
#include "select/config.h"
#include "select/textui_internal.h"

// Keeps the screen as a buffer of character and attribute cells and routes interface work through
// ActiveUi, a table of function pointers copied from the console, full or minimal variant.
// InitializeUi picks the variant, allocates the cells through its Initialize, applies the display
// settings and paints the backdrop. Drawing changes cells only, and Update hands them to the
// machine layer. A null ScreenBuffer marks the state without a cell screen: the cell primitives
// then do nothing, and UiActive reports false. Shutdown frees the buffer and returns to that
// state.
constinit int32_t ScreenWidth = 80;
constinit int32_t ScreenHeight = 25;
constinit uint8_t* ScreenBuffer = nullptr;
constinit UiSettingsRecord UiSettings = {};

namespace {

constexpr const char* kBufferTag = "UiBf";
constexpr const char* kSavedScreenTag = "UiSv";
constexpr const char* kMakerWebAddress = PELORA_URETICI_ADRESI;

// The options note under the menu: drawn by ShowOptionsNote and again by every menu redraw
// until a backdrop paints over its row.
constinit char OptionsNote[260] = {};

// The null test comes first, so that with no buffer each cell write is dropped. PutCell and
// SetCellAttribute rely on this check for clipping, which lets callers pass coordinates off the
// screen.
bool InRange(int32_t x, int32_t y) {
  return ScreenBuffer && x >= 0 && y >= 0 && x < ScreenWidth && y < ScreenHeight;
}

// Null counts as length 0. The bound keeps the result well inside int32_t, so column arithmetic
// with it stays signed.
int32_t TextLength(const char* text) { return text ? int32_t(strnlen(text, 0x7FFFFFF)) : 0; }

// Starts from 80 x 25, which stands if the machine call leaves the variables alone, and caps both
// sides at the interface's maximum. The buffer's size is computed from these two globals, so they
// must not change while a buffer of another size is still being drawn to.
void ReadScreenSize() {
  uint32_t width = 80, height = 25;
  Machine.GetScreenSize(&width, &height);
  if (width > kMaxScreenWidth) width = kMaxScreenWidth;
  if (height > kMaxScreenHeight) height = kMaxScreenHeight;
  ScreenWidth = int32_t(width);
  ScreenHeight = int32_t(height);
}

// --- Console variant: plain text on the console -------------------------------------------------

bool ConsoleInitialize() { return true; }
void ConsoleNothing() {}
void ConsoleRows(int32_t) {}
void ConsoleFillRect(int32_t, int32_t, int32_t, int32_t, uint8_t, uint8_t) {}
void ConsolePaintShadow(int32_t, int32_t, int32_t, int32_t) {}
void ConsolePaintFrame(int32_t, int32_t, int32_t, int32_t, uint8_t, uint8_t, bool, bool, uint8_t) {}

// A null text still prints an empty line. The other console text functions end up here, so
// position and attribute are ignored and each text takes its own line.
void ConsoleLine(const char* text) {
  Machine.ConsoleWrite(text ? text : "", 0x07);
  Machine.ConsoleWrite("\n", 0x07);
}

void ConsolePutText(int32_t, int32_t, const char* text, uint8_t) { ConsoleLine(text); }

// The text need not be terminated within max characters, because strnlen stops there. The local
// copy adds the terminator and cuts anything past 255 characters.
void ConsolePutTextN(int32_t, int32_t, uint32_t max, const char* text, uint8_t) {
  char line[256];
  size_t length = text ? strnlen(text, max) : 0;
  if (length >= sizeof(line)) length = sizeof(line) - 1;
  if (length) memcpy(line, text, length);
  line[length] = '\0';
  ConsoleLine(line);
}

void ConsolePutCentered(int32_t, int32_t, int32_t, int32_t, const char* text, uint8_t) {
  ConsoleLine(text);
}

void ConsoleText(const char* text) { ConsoleLine(text); }

// Blocks until a key arrives and returns its code. ConsoleShowMessage waits in the same way but
// drops the key.
int ConsoleShowCriticalMessage(const char* text) {
  ConsoleLine(text);
  Machine.ConsoleWrite("Bir tusa basin / Press any key\n", 0x07);
  return ReadKeyEvent();
}

void ConsoleShowMessage(const char* text) { ConsoleShowCriticalMessage(text); }
void ConsoleProgressText(const char*) {}
void ConsoleProgressAt(int32_t, int32_t, int32_t, int32_t, const char*) {}
void ConsoleTick(uint32_t) {}
void ConsoleProgressUpdate(const char*, uint32_t) {}
bool ConsoleEditLine(const char*, char*, size_t) { return false; }
uint8_t ConsoleParse(const char*) { return 0; }

// Shows nothing and waits for nothing: the default entry is reported as chosen at once. An empty
// menu returns false, although selected has been written by then.
bool ConsoleRunMenu(const char*, const char*, const char* const*, uint32_t count,
                    uint32_t defaultIndex, int32_t, uint32_t* selected, bool, MenuKeyHandler,
                    void*) {
  if (selected) *selected = defaultIndex;
  return count > 0;
}

void ConsoleRedrawMenu(MenuLayout*) {}

// --- Full and minimal variants -------------------------------------------------------------------

bool FullInitialize() {
  ReadScreenSize();
  Machine.ShowCursor(false);
  Machine.SetCursorPosition(0, 0);
  Machine.ClearScreen(0x07);
  if (ScreenBuffer) HeapFree(ScreenBuffer);
  ScreenBuffer =
      static_cast<uint8_t*>(HeapAlloc(size_t(ScreenWidth) * size_t(ScreenHeight) * 2, kBufferTag));
  if (!ScreenBuffer) return false;
  // Blanks with attribute 0x07 match the ClearScreen call above, so the buffer starts out agreeing
  // with the cleared display.
  for (int32_t i = 0; i < ScreenWidth * ScreenHeight; i++) {
    ScreenBuffer[i * 2] = ' ';
    ScreenBuffer[i * 2 + 1] = 0x07;
  }
  // Replaces the whole record, so settings from [Display] have to be applied after Initialize, as
  // InitializeUi does.
  UiSettings = kFullUiDefaults;
  OptionsNote[0] = '\0';
  return true;
}

// Shares the buffer set-up with the full variant and then overwrites the full defaults with its
// own.
bool MinimalInitialize() {
  if (!FullInitialize()) return false;
  UiSettings = kMinimalUiDefaults;
  return true;
}

// Both fades step the display's brightness; the interface's cells stay as they are.
void FadeTo(bool in) {
  if (!UiSettings.SpecialEffects) return;
  for (uint32_t step = 0; step <= 16; step++) {
    Machine.SetBrightness(in ? step : 16 - step);
    Machine.Idle();
  }
  // A fade-out ends at step 0, so full brightness is set again; otherwise whatever is shown next
  // would stay dark.
  if (!in) Machine.SetBrightness(16);
}

void FullFadeIn() { FadeTo(true); }
void FullFadeOut() { FadeTo(false); }

void MinimalFadeIn() { textui::DrawMinimalBackdrop(ScreenHeight); }

// Serves the minimal variant too. The fade runs first, while the display is still held. Setting
// ScreenBuffer to null after the free turns later drawing into no-ops and makes UiActive false.
void FullShutdown() {
  FullFadeOut();
  Machine.ReleaseDisplay();
  if (ScreenBuffer) HeapFree(ScreenBuffer);
  ScreenBuffer = nullptr;
  OptionsNote[0] = '\0';
  Machine.ClearScreen(0x07);
  Machine.SetCursorPosition(0, 0);
  Machine.ShowCursor(true);
}

// The rows argument counts from the top of the screen and the note sits on row ScreenHeight - 2.
// On 25 rows that is row 23, so a backdrop of 25 rows drops the note, while one of 23 rows or
// fewer keeps it for the next menu redraw.
void ForgetNoteUnder(int32_t rows) {
  if (rows > ScreenHeight - 2) OptionsNote[0] = '\0';
}

void FullFillBackdrop(int32_t rows) {
  ForgetNoteUnder(rows);
  textui::DrawFullBackdrop(rows);
}

void MinimalFillBackdrop(int32_t rows) {
  ForgetNoteUnder(rows);
  textui::DrawMinimalBackdrop(rows);
}

// Clears the whole last row before writing, so a shorter text leaves no remains of the previous
// one. It updates the display itself, so callers need no Update.
void FullPutStatus(const char* text) {
  if (!ScreenBuffer) return;
  int32_t row = ScreenHeight - 1;
  textui::FillRect(0, row, ScreenWidth - 1, row, ' ', textui::StatusBarAttribute());
  textui::PutText(2, row, text, textui::StatusBarAttribute());
  textui::Update();
}

void MinimalPutStatus(const char*) {}

}  // namespace

// The entries are positional and must follow the member order of TextUi. Several members share a
// signature, so two swapped entries could compile without complaint. ConsoleNothing stands in for
// Shutdown, PaintClock, FadeIn and FadeOut.
constexpr TextUi ConsoleTextUi = {
    ConsoleInitialize,
    ConsoleNothing,
    ConsoleRows,
    ConsoleFillRect,
    ConsolePaintShadow,
    ConsolePaintFrame,
    ConsolePutText,
    ConsolePutTextN,
    ConsolePutCentered,
    ConsoleText,
    ConsoleNothing,
    ConsoleShowMessage,
    ConsoleShowCriticalMessage,
    ConsoleProgressText,
    ConsoleProgressAt,
    ConsoleProgressText,
    ConsoleTick,
    ConsoleProgressUpdate,
    ConsoleEditLine,
    ConsoleParse,
    ConsoleParse,
    ConsoleNothing,
    ConsoleNothing,
    ConsoleRunMenu,
    ConsoleRedrawMenu,
};

constexpr TextUi FullTextUi = {
    FullInitialize,
    FullShutdown,
    FullFillBackdrop,
    textui::FillRect,
    textui::PaintShadow,
    textui::PaintFrame,
    textui::PutText,
    textui::PutTextN,
    textui::PutCentered,
    FullPutStatus,
    textui::PaintClock,
    textui::ShowMessage,
    textui::ShowCriticalMessage,
    textui::FullProgressCentered,
    textui::FullProgressAt,
    textui::ProgressText,
    textui::FullProgressTick,
    textui::ProgressUpdate,
    textui::EditLine,
    textui::ParseColor,
    textui::ParseFillStyle,
    FullFadeIn,
    FullFadeOut,
    textui::RunMenu,
    textui::FullRedrawMenu,
};

// Differs from the full table in Initialize, the backdrop, the status text, the centred and placed
// progress bars, the progress tick, the fade-in and the menu redraw. A change to any other entry's
// function affects both variants.
constexpr TextUi MinimalTextUi = {
    MinimalInitialize,
    FullShutdown,
    MinimalFillBackdrop,
    textui::FillRect,
    textui::PaintShadow,
    textui::PaintFrame,
    textui::PutText,
    textui::PutTextN,
    textui::PutCentered,
    MinimalPutStatus,
    textui::PaintClock,
    textui::ShowMessage,
    textui::ShowCriticalMessage,
    textui::MinimalProgressCentered,
    textui::MinimalProgressAt,
    textui::ProgressText,
    textui::MinimalProgressTick,
    textui::ProgressUpdate,
    textui::EditLine,
    textui::ParseColor,
    textui::ParseFillStyle,
    MinimalFadeIn,
    FullFadeOut,
    textui::RunMenu,
    textui::MinimalRedrawMenu,
};

// Constant initialization makes the console variant usable before any start-up code has run. It is
// a copy and not a pointer, so single entries can be replaced, as UiFirmwareGone does, without
// touching the constant tables.
constinit TextUi ActiveUi = ConsoleTextUi;

namespace textui {

// --- Cells and primitives ------------------------------------------------------------------------

void PutCell(int32_t x, int32_t y, uint8_t character, uint8_t attribute) {
  if (!InRange(x, y)) return;
  // Rows follow one another with two bytes per cell: on an 80-column screen, x = 3 and y = 2 give
  // (2 x 80 + 3) x 2 = 326.
  uint8_t* cell = ScreenBuffer + (size_t(y) * ScreenWidth + x) * 2;
  cell[0] = character;
  cell[1] = attribute;
}

void SetCellAttribute(int32_t x, int32_t y, uint8_t attribute) {
  if (!InRange(x, y)) return;
  ScreenBuffer[(size_t(y) * ScreenWidth + x) * 2 + 1] = attribute;
}

void Update() {
  if (ScreenBuffer) Machine.UpdateScreen(ScreenBuffer);
}

// Falls back to a full update when the machine has no row operation or the range is negative or
// reversed. Both bounds are passed on as row numbers.
void UpdateRows(int32_t top, int32_t bottom) {
  if (!ScreenBuffer) return;
  if (!Machine.UpdateScreenRows || top < 0 || bottom < top) return Update();
  Machine.UpdateScreenRows(ScreenBuffer, uint32_t(top), uint32_t(bottom));
}

// Both corners are inclusive. Clamping first keeps the loops short for oversized rectangles, and a
// reversed or wholly outside rectangle leaves them with nothing to do.
void FillRect(int32_t left, int32_t top, int32_t right, int32_t bottom, uint8_t character,
              uint8_t attribute) {
  if (!ScreenBuffer) return;
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  if (right >= ScreenWidth) right = ScreenWidth - 1;
  if (bottom >= ScreenHeight) bottom = ScreenHeight - 1;
  for (int32_t y = top; y <= bottom; y++)
    for (int32_t x = left; x <= right; x++) PutCell(x, y, character, attribute);
}

// The shadow darkens two columns right of the box and the row under it, keeping the characters.
void PaintShadow(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  const uint8_t shadow = UiAttr(kColorBlack, kColorDarkGray);
  // Starting one row below the top, and two columns in from the left for the bottom row, offsets
  // the shadow from the box. Columns or rows past the screen edge are dropped by SetCellAttribute.
  for (int32_t y = top + 1; y <= bottom + 1; y++) {
    SetCellAttribute(right + 1, y, shadow);
    SetCellAttribute(right + 2, y, shadow);
  }
  for (int32_t x = left + 2; x <= right + 2; x++) SetCellAttribute(x, bottom + 1, shadow);
}

// The line styles are themselves the characters drawn. Only the two double-line values are
// recognised for the corners; any other style gets single-line corners on that axis.
void PaintFrame(int32_t left, int32_t top, int32_t right, int32_t bottom, uint8_t vertStyle,
                uint8_t horzStyle, bool fill, bool shadow, uint8_t attribute) {
  const bool doubleVert = vertStyle == kDoubleVertical;
  const bool doubleHorz = horzStyle == kDoubleHorizontal;
  // Corners joining the two line styles: top-left, top-right, bottom-left, bottom-right.
  uint8_t ul, ur, ll, lr;
  if (doubleVert && doubleHorz)
    ul = 0xC9, ur = 0xBB, ll = 0xC8, lr = 0xBC;
  else if (doubleVert)
    ul = 0xD6, ur = 0xB7, ll = 0xD3, lr = 0xBD;
  else if (doubleHorz)
    ul = 0xD5, ur = 0xB8, ll = 0xD4, lr = 0xBE;
  else
    ul = 0xDA, ur = 0xBF, ll = 0xC0, lr = 0xD9;
  // Covers the inside only; the edges and corners are written below. With fill false, the old
  // contents of the box stay visible.
  if (fill) FillRect(left + 1, top + 1, right - 1, bottom - 1, ' ', attribute);
  for (int32_t x = left + 1; x < right; x++) {
    PutCell(x, top, horzStyle, attribute);
    PutCell(x, bottom, horzStyle, attribute);
  }
  for (int32_t y = top + 1; y < bottom; y++) {
    PutCell(left, y, vertStyle, attribute);
    PutCell(right, y, vertStyle, attribute);
  }
  PutCell(left, top, ul, attribute);
  PutCell(right, top, ur, attribute);
  PutCell(left, bottom, ll, attribute);
  PutCell(right, bottom, lr, attribute);
  if (shadow) PaintShadow(left, top, right, bottom);
}

// Tests i < max before reading text[i], so a piece of a longer string can be drawn without a
// terminator, which PutCentered needs for its lines. A line break gets no special treatment here
// and is stored as an ordinary cell.
void PutTextN(int32_t x, int32_t y, uint32_t max, const char* text, uint8_t attribute) {
  if (!text) return;
  for (uint32_t i = 0; i < max && text[i]; i++)
    PutCell(x + int32_t(i), y, uint8_t(text[i]), attribute);
}

void PutText(int32_t x, int32_t y, const char* text, uint8_t attribute) {
  PutTextN(x, y, 0xFFFFFFFFu, text, attribute);
}

// Bounds are inclusive. In columns 0 to 79 a text of 10 starts at (80 - 10) / 2 = 35; an odd
// remainder goes to the right. A text wider than the area starts at its left edge.
int32_t CenteredColumn(int32_t left, int32_t right, int32_t length) {
  int32_t width = right - left + 1;
  return left + (width > length ? (width - length) / 2 : 0);
}

int32_t CenteredRow(int32_t top, int32_t bottom, int32_t lines) {
  int32_t height = bottom - top + 1;
  return top + (height > lines ? (height - lines) / 2 : 0);
}

// Every line centred in the columns, the block of lines centred in the rows.
void PutCentered(int32_t left, int32_t top, int32_t right, int32_t bottom, const char* text,
                 uint8_t attribute) {
  // Lines are cut to the width of the area, but rows are not cut at its bottom: a block taller
  // than the area starts at top and runs on until the screen ends.
  if (!text) return;
  int32_t width = right - left + 1;
  int32_t y = CenteredRow(top, bottom, int32_t(LineCount(text)));
  const char* line = text;
  while (true) {
    int32_t length = 0;
    while (line[length] && line[length] != '\n') length++;
    int32_t x = CenteredColumn(left, right, length);
    PutTextN(x, y, uint32_t(length < width ? length : (width > 0 ? width : 0)), line, attribute);
    // The test comes after drawing, so an empty last line, as after a closing line break, is still
    // stepped through and matches what LineCount returned.
    if (!line[length]) break;
    line += length + 1;
    y++;
  }
}

// Counts line breaks plus one, so null and empty texts give 1 and "a\n" gives 2. ShutdownScreen
// sizes its box with this and PutCentered centres with it; the two must agree.
uint32_t LineCount(const char* text) {
  uint32_t lines = 1;
  for (const char* p = text; p && *p; p++)
    if (*p == '\n') lines++;
  return lines;
}

// Line breaks are not counted: "ab\nabcd" gives 4. Null and empty texts give 0.
uint32_t LongestLine(const char* text) {
  uint32_t longest = 0, current = 0;
  for (const char* p = text; p && *p; p++) {
    if (*p == '\n') {
      current = 0;
      continue;
    }
    if (++current > longest) longest = current;
  }
  return longest;
}

// --- Attributes
// -----------------------------------------------------------------------------------

uint8_t BackdropAttribute() {
  return UiAttr(UiSettings.BackdropColor, UiSettings.BackdropTextColor);
}
uint8_t MenuAttribute() { return UiAttr(UiSettings.MenuColor, UiSettings.MenuTextColor); }
// Uses the same background as MenuAttribute, so entries blend into the menu box and differ only in
// text colour.
uint8_t MenuEntryAttribute() { return UiAttr(UiSettings.MenuColor, UiSettings.TextColor); }
uint8_t SelectedAttribute() {
  return UiAttr(UiSettings.SelectedColor, UiSettings.SelectedTextColor);
}
uint8_t TitleBoxAttribute() {
  return UiAttr(UiSettings.TitleBoxColor, UiSettings.TitleBoxTextColor);
}
uint8_t MessageBoxAttribute() {
  return UiAttr(UiSettings.MessageBoxColor, UiSettings.MessageBoxTextColor);
}
uint8_t EditBoxAttribute() { return UiAttr(UiSettings.EditBoxColor, UiSettings.EditBoxTextColor); }
uint8_t StatusBarAttribute() {
  return UiAttr(UiSettings.StatusBarColor, UiSettings.StatusBarTextColor);
}

// --- Backdrops and clock
// ----------------------------------------------------------------------------

void PaintClock() {
  if (!ScreenBuffer || !UiSettings.ShowTime) return;
  MachineTime t;
  if (!Machine.GetTime(&t)) return;
  // Besides rejecting nonsense, the limits hold the date to 10 characters and the time to 8. Each
  // new drawing therefore covers the one before exactly, and both fit their buffers.
  if (t.Year < 1 || t.Year > 9999 || t.Month < 1 || t.Month > 12 || t.Day < 1 || t.Day > 31 ||
      t.Hour > 23 || t.Minute > 59 || t.Second > 59)
    return;
  char date[16], time[16];
  FormatText(date, sizeof(date), "%02d.%02d.%04d", t.Day, t.Month, t.Year);
  FormatText(time, sizeof(time), "%02d:%02d:%02d", t.Hour, t.Minute, t.Second);
  // Each ends two columns before the right edge.
  PutText(ScreenWidth - 2 - TextLength(date), 1, date, TitleBoxAttribute());
  PutText(ScreenWidth - 2 - TextLength(time), 2, time, TitleBoxAttribute());
}

// The title box takes rows 0 to 4 and the fill runs from row 5 to rows - 2. For 25 rows that ends
// at row 23, leaving row 24 to the status bar.
void DrawFullBackdrop(int32_t rows) {
  if (!ScreenBuffer) return;
  const uint8_t title = TitleBoxAttribute();
  FillRect(0, 5, ScreenWidth - 1, rows - 2, UiSettings.BackdropFillStyle, BackdropAttribute());
  PaintFrame(0, 0, ScreenWidth - 1, 4, kDoubleVertical, kDoubleHorizontal, true, false, title);
  PutText(2, 1, "Sarnvel v3.2", title);
  PutText(2, 2, "Pelora", title);
  PutText(2, 3, kMakerWebAddress, title);
  const char* options = "F8 for Options";
  // Ends in the last column inside the frame: on 80 columns the 14 characters take columns 65 to
  // 78, and the frame is column 79.
  PutText(ScreenWidth - 1 - TextLength(options), 3, options, title);
  // Drawn after the fixed texts and before the clock, so a long title overwrites the text on the
  // left of row 2, and the time overwrites the title.
  PutCentered(0, 2, ScreenWidth - 1, 2, UiSettings.TitleText, title);
  PaintClock();
  Update();
}

void DrawMinimalBackdrop(int32_t rows) {
  if (!ScreenBuffer) return;
  FillRect(0, 0, ScreenWidth - 1, rows - 1, UiSettings.BackdropFillStyle, BackdropAttribute());
  Update();
}

void DrawOptionsNote() {
  if (OptionsNote[0])
    PutText(0, ScreenHeight - 2, OptionsNote, UiAttr(UiSettings.MenuColor, kColorLightBlue));
}

// --- Saved screens and idling
// ---------------------------------------------------------------------------

uint8_t* SaveScreen() {
  if (!ScreenBuffer) return nullptr;
  size_t size = size_t(ScreenWidth) * size_t(ScreenHeight) * 2;
  uint8_t* saved = static_cast<uint8_t*>(HeapAlloc(size, kSavedScreenTag));
  if (saved) memcpy(saved, ScreenBuffer, size);
  return saved;
}

// Copies as many bytes as the current screen size demands, so the size must be the same as when
// the copy was made. The copy is freed even when the screen has been shut down in between.
void RestoreScreen(uint8_t* saved) {
  if (!saved) return;
  if (ScreenBuffer) {
    memcpy(ScreenBuffer, saved, size_t(ScreenWidth) * size_t(ScreenHeight) * 2);
    Update();
  }
  HeapFree(saved);
}

// Goes through ActiveUi, so the console variant paints no clock. Each call brings the clock up to
// date before idling.
void IdleWithClock() {
  ActiveUi.PaintClock();
  Update();
  Machine.Idle();
}

}  // namespace textui

// --- Shared operations
// ----------------------------------------------------------------------------------

namespace {

// These wrappers look up ActiveUi at the time of the call. The sink's table can thus stay constant
// while the variant behind it changes.
void SinkBackdrop() { ActiveUi.FillBackdrop(ScreenHeight); }
void SinkStatus(const char* text) { ActiveUi.PutStatus(text); }
void SinkProgressCentered(const char* title) { ActiveUi.ProgressCentered(title); }
void SinkProgressText(const char* text) { ActiveUi.ProgressText(text); }
void SinkProgressTick(uint32_t hundredths) { ActiveUi.ProgressTick(hundredths); }
void SinkProgress(const char* text, uint32_t hundredths) {
  ActiveUi.ProgressUpdate(text, hundredths);
}
void SinkUseConsole() { ActiveUi = ConsoleTextUi; }

}  // namespace

void UiInstallReportSink() {
  // Static, so that the table outlives this call, since the report library is handed its address.
  // The order of the entries must follow the members of ReportSink.
  static constinit const ReportSink kUiSink = {
      &UiShowMessage,  &UiShowCriticalMessage, &UiConsolePrint,   &BugCheckV,        &SinkBackdrop,
      &SinkStatus,     &SinkProgressCentered,  &SinkProgressText, &SinkProgressTick, &UiActive,
      &SinkUseConsole, &SinkProgress,
  };
  ReportInstallSink(&kUiSink);
}

// Skips items without a name or value and stops at the first match. On false the buffer is left as
// it was, so callers set their own default beforehand.
bool ReadDisplayValue(const UiDisplayValues* display, const char* name, char* buffer, size_t size) {
  if (!display || !name || size == 0) return false;
  for (uint32_t i = 0; i < display->Count; i++) {
    const UiDisplayValue& item = display->Items[i];
    if (!item.Name || !item.Value || StrCompareI(item.Name, name) != 0) continue;
    // Reserves one byte for the terminator; the test for size 0 above keeps size - 1 from wrapping
    // round.
    size_t length = strnlen(item.Value, size - 1);
    memcpy(buffer, item.Value, length);
    buffer[length] = '\0';
    return true;
  }
  return false;
}

bool InitializeUi(const UiDisplayValues* display) {
  if (!display) return ActiveUi.Initialize();

  char value[260] = "";
  if (!ReadDisplayValue(display, "DisplayMode", value, sizeof(value))) value[0] = '\0';
  // Comes before the variant's Initialize, which reads the screen size and allocates cells to fit;
  // a later change of mode could leave the buffer with the wrong dimensions.
  Machine.SetDisplayMode(value);
  ReadScreenSize();
  // Without a MinimalUI value the minimal variant is used. Once the value is given, only "Yes" in
  // any case keeps it, and every other text selects the full variant.
  bool minimal = true;
  if (ReadDisplayValue(display, "MinimalUI", value, sizeof(value)))
    minimal = StrCompareI(value, "Yes") == 0;
  ActiveUi = minimal ? MinimalTextUi : FullTextUi;

  if (!ActiveUi.Initialize()) {
    Machine.ReleaseDisplay();
    if (ScreenBuffer) HeapFree(ScreenBuffer);
    ScreenBuffer = nullptr;
    // Messages about the failure still reach the user as console text.
    ActiveUi = ConsoleTextUi;
    return false;
  }
  // Must follow Initialize, which resets UiSettings to the variant's defaults, and precede the
  // backdrop, which is drawn in the configured colours.
  textui::ApplyDisplaySettings(display);
  ActiveUi.FillBackdrop(ScreenHeight);
  return true;
}

void ShutdownScreen(const char* text) {
  if (!text) text = "";
  ActiveUi.FillBackdrop(ScreenHeight);
  ActiveUi.PutStatus(text);
  // Read before Shutdown, which frees the buffer. With no buffer there is nothing to draw a box
  // in.
  if (!UiActive()) {  // the console variant has printed the text
    ActiveUi.Shutdown();
    return;
  }
  // Leaves room for the frame and padding. On 80 x 25 the text "Bye" gives width 9 and height 5,
  // so the box spans columns 35 to 43 and rows 10 to 14, with the text at column 38 of row 12.
  int32_t width = int32_t(textui::LongestLine(text)) + 6;
  int32_t height = int32_t(textui::LineCount(text)) + 4;
  int32_t left = (ScreenWidth - width) / 2, top = (ScreenHeight - height) / 2;
  int32_t right = left + width - 1, bottom = top + height - 1;
  const uint8_t attribute = textui::MenuAttribute();
  ActiveUi.PaintFrame(left, top, right, bottom, kLineVertical, kLineHorizontal, true, true,
                      attribute);
  ActiveUi.PutCentered(left + 1, top + 1, right - 1, bottom - 1, text, attribute);
  textui::Update();
  // Comes last because it frees the cells; the Update before it is what puts the box on the
  // display.
  ActiveUi.Shutdown();
}

// Goes through all settings by index instead of looking one up by name, because the name may occur
// several times and each one is shown in turn.
void ShowSectionMessages(ConfigSection* section) {
  uint32_t count = SettingCount(section);
  for (uint32_t i = 0; i < count; i++) {
    char name[80], value[80];
    if (!ReadSettingAt(section, i, name, sizeof(name), value, sizeof(value))) continue;
    if (StrCompareI(name, "MessageBox") != 0) continue;
    // The two characters "\n" become a line break.
    char* out = value;
    // Rewrites value in place. Two characters shrink to one, so out never overtakes in, and at the
    // end of the text in[1] is at worst the terminator.
    for (const char* in = value; *in; in++) {
      if (in[0] == '\\' && in[1] == 'n') {
        *out++ = '\n';
        in++;
      } else {
        *out++ = *in;
      }
    }
    *out = '\0';
    ActiveUi.ShowMessage(value);
  }
}

// Null and empty both remove the note. The stored copy lets menu redraws repeat it after the
// caller's text is gone; without a buffer nothing is stored.
void ShowOptionsNote(const char* optionsNote) {
  if (!ScreenBuffer) return;
  StrCopyN(OptionsNote, sizeof(OptionsNote), optionsNote ? optionsNote : "");
  // The row is cleared first, so that a shorter or empty note leaves nothing of the old one.
  textui::FillRect(0, ScreenHeight - 2, ScreenWidth - 1, ScreenHeight - 2,
                   UiSettings.BackdropFillStyle, textui::BackdropAttribute());
  textui::DrawOptionsNote();
  textui::Update();
}

void UiUpdateScreen() { textui::Update(); }

bool UiActive() { return ScreenBuffer != nullptr; }

void UiShowMessage(const char* text) { ActiveUi.ShowMessage(text); }

int UiShowCriticalMessage(const char* text) { return ActiveUi.ShowCriticalMessage(text); }

void UiConsolePrint(const char* text) { Machine.ConsoleWrite(text ? text : "", 0x07); }

namespace {

// Writes to the console and the serial port and returns 0 as the key, since none is read.
int GoneCriticalMessage(const char* text) {
  Machine.ConsoleWrite(text ? text : "", 0x07);
  Machine.ConsoleWrite("\n", 0x07);
  Machine.SerialWrite(text ? text : "");
  Machine.SerialWrite("\r\n");
  return 0;
}

void GoneMessage(const char* text) { GoneCriticalMessage(text); }

}  // namespace

// Replaces just two entries, so UiShowMessage and UiShowCriticalMessage pick up the change through
// ActiveUi. Assigning a whole variant to ActiveUi afterwards would bring back the versions that
// wait for a key.
void UiFirmwareGone() {
  ActiveUi.ShowMessage = GoneMessage;
  ActiveUi.ShowCriticalMessage = GoneCriticalMessage;
}
