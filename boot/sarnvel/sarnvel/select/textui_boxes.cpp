// Message box, one-line edit box and progress bar of the full and minimal interfaces.
#include "arch/uefi/machops.h"
#include "crt.h"
#include "lib/mm/mm.h"
#include "select/textui_internal.h"

namespace {

constexpr const char* kEditTag = "UiEd";

// A box around lines of text with one more line (the OK button or the edit field) two rows
// above its bottom edge, horizontally and vertically centred.
struct TextBox {
  int32_t Left, Top, Right, Bottom;
  int32_t InnerWidth;  // columns for the text, from Left + 2
};

TextBox DrawTextBox(const char* text, int32_t minimumWidth) {
  int32_t width = int32_t(textui::LongestLine(text));
  if (width < minimumWidth) width = minimumWidth;
  int32_t lines = int32_t(textui::LineCount(text));
  TextBox box;
  box.InnerWidth = width;
  box.Left = (ScreenWidth - (width + 4)) / 2;
  box.Right = box.Left + width + 3;
  box.Top = (ScreenHeight - (lines + 5)) / 2;
  box.Bottom = box.Top + lines + 4;
  const uint8_t attribute = textui::MessageBoxAttribute();
  textui::PaintFrame(box.Left, box.Top, box.Right, box.Bottom, kDoubleVertical, kDoubleHorizontal,
                     true, true, attribute);
  int32_t y = box.Top + 1;
  const char* line = text;
  while (true) {
    int32_t length = 0;
    while (line[length] && line[length] != '\n') length++;
    textui::PutTextN(box.Left + 2, y++, uint32_t(length), line, attribute);
    if (!line[length]) break;
    line += length + 1;
  }
  return box;
}

// Draws the message box and waits for ENTER, Escape or space; returns that key.
int MessageBox(const char* text) {
  if (!text) text = "";
  TextBox box = DrawTextBox(text, 8);
  textui::PutText(box.Left + (box.Right - box.Left + 1 - 8) / 2, box.Bottom - 2, "   OK   ", 0x70);
  ActiveUi.PutStatus("Devam: ENTER / Press ENTER to continue");
  textui::Update();
  while (true) {
    while (KeyPending()) {
      int key = ReadKeyEvent();
      if (key == KEY_ENTER || key == KEY_ESCAPE || key == KEY_SPACE) return key;
    }
    textui::IdleWithClock();
  }
}

// --- Progress bar ------------------------------------------------------------------------------

struct ProgressArea {
  bool Active;
  bool Boxed;  // full interface
  int32_t Left, Top, Right, Bottom;
  // What the area's cells hold since the last full paint, so that a frequent update writes only
  // the cells that change: the text line (ShownLength -1: not known) at ShownX, ShownY in
  // ShownAttribute, and the bar's filled cells (-1: not known). Whoever overwrites the area
  // starts a new progress, and a saved and restored screen brings the cells back as they were.
  int32_t ShownLength, ShownX, ShownY;
  uint8_t ShownAttribute;
  char Shown[kMaxScreenWidth + 1];
  int32_t Filled;
};
constinit ProgressArea Progress = {};

void DrawProgressText(const char* text) {
  if (!Progress.Active || !ScreenBuffer) return;
  const int32_t width = Progress.Right - Progress.Left + 1;
  if (width <= 0) return;
  const uint8_t attribute = textui::MenuAttribute();
  // Cut to the width; the last three visible characters of a cut text become "...".
  char line[kMaxScreenWidth + 1];
  size_t length = text ? strnlen(text, size_t(width) + 1) : 0;
  if (length > size_t(width)) {
    memcpy(line, text, size_t(width));
    length = size_t(width);
    for (size_t i = length >= 3 ? length - 3 : 0; i < length; i++) line[i] = '.';
  } else if (length) {
    memcpy(line, text, length);
  }
  line[length] = '\0';
  bool oneLine = true;
  for (size_t i = 0; i < length; i++) oneLine = oneLine && line[i] != '\n';
  // A line of the length shown before sits where that one sits: only its changed characters
  // are written.
  if (oneLine && Progress.ShownLength == int32_t(length) && Progress.ShownAttribute == attribute) {
    for (size_t i = 0; i < length; i++) {
      if (line[i] != Progress.Shown[i])
        textui::PutCell(Progress.ShownX + int32_t(i), Progress.ShownY, uint8_t(line[i]), attribute);
    }
    memcpy(Progress.Shown, line, length + 1);
    return;
  }
  const uint8_t fill = Progress.Boxed ? ' ' : UiSettings.BackdropFillStyle;
  const uint8_t background = Progress.Boxed ? attribute : textui::BackdropAttribute();
  textui::FillRect(Progress.Left, Progress.Top, Progress.Right, Progress.Bottom - 1, fill,
                   background);
  textui::PutCentered(Progress.Left, Progress.Top, Progress.Right, Progress.Bottom - 1, line,
                      attribute);
  Progress.ShownLength = -1;
  if (oneLine) {
    Progress.ShownX = textui::CenteredColumn(Progress.Left, Progress.Right, int32_t(length));
    Progress.ShownY = textui::CenteredRow(Progress.Top, Progress.Bottom - 1, 1);
    Progress.ShownAttribute = attribute;
    Progress.ShownLength = int32_t(length);
    memcpy(Progress.Shown, line, length + 1);
  }
}

// Draws the bar's fill into the cells (only the cells that change since the last paint); the
// caller updates the screen.
void PaintProgressBar(uint32_t hundredths, bool boxed) {
  if (!Progress.Active || !ScreenBuffer) return;
  if (hundredths > 10000) hundredths = 10000;
  const int32_t width = Progress.Right - Progress.Left + 1;
  if (width <= 0) return;
  const int32_t filled = int32_t(uint64_t(hundredths) * uint32_t(width) / 10000);
  int32_t from = 0, to = width;
  if (Progress.Filled >= 0) {
    from = filled < Progress.Filled ? filled : Progress.Filled;
    to = filled < Progress.Filled ? Progress.Filled : filled;
  }
  Progress.Filled = filled;
  for (int32_t i = from; i < to; i++) {
    if (boxed)
      textui::PutCell(Progress.Left + i, Progress.Bottom, i < filled ? 0xDB : 0xB2,
                      textui::MenuEntryAttribute());
    else
      textui::PutCell(Progress.Left + i, Progress.Bottom, ' ', i < filled ? 0xFF : 0x77);
  }
}

// The update after a change of the progress area's rows from `top` to its bar.
void UpdateProgressRows(int32_t top) {
  if (Progress.Active)
    textui::UpdateRows(top, Progress.Bottom);
  else
    textui::Update();
}

// A tick changes the bar's row only.
void DrawProgressBar(uint32_t hundredths, bool boxed) {
  PaintProgressBar(hundredths, boxed);
  UpdateProgressRows(Progress.Bottom);
}

void StartProgress(int32_t left, int32_t top, int32_t right, int32_t bottom, bool boxed,
                   const char* text) {
  Progress = {true, boxed, left, top, right, bottom, -1, 0, 0, 0, {}, -1};
  DrawProgressText(text);
  PaintProgressBar(0, boxed);
  textui::Update();
}

}  // namespace

namespace textui {

void ShowMessage(const char* text) {
  if (!ScreenBuffer) {  // no screen (any more): the console shows it
    ConsoleTextUi.ShowMessage(text);
    return;
  }
  uint8_t* saved = SaveScreen();
  MessageBox(text);
  RestoreScreen(saved);
}

int ShowCriticalMessage(const char* text) {
  if (!ScreenBuffer) return ConsoleTextUi.ShowCriticalMessage(text);
  return MessageBox(text);
}

bool EditLine(const char* prompt, char* buffer, size_t size) {
  if (!ScreenBuffer || !buffer || size == 0) return false;
  if (!prompt) prompt = "";
  // The text is edited in a copy, so that Escape leaves the caller's buffer as it was; without
  // memory for the copy it is edited in place.
  char* text = static_cast<char*>(HeapAlloc(size, kEditTag));
  char* edit = text ? text : buffer;
  if (text) memcpy(text, buffer, size);
  edit[size - 1] = '\0';
  uint8_t* saved = SaveScreen();

  int32_t minimumWidth = ScreenWidth - 8 < 40 ? ScreenWidth - 8 : 40;
  TextBox box = DrawTextBox(prompt, minimumWidth);
  const int32_t fieldX = box.Left + 2, fieldY = box.Bottom - 2, fieldWidth = box.InnerWidth;
  ActiveUi.PutStatus("Devam: ENTER, vazgec: ESC / ENTER to continue, ESC to cancel");
  size_t length = strlen(edit), cursor = length, scroll = 0;
  bool accepted = false;
  Machine.ShowCursor(true);
  while (true) {
    if (cursor < scroll) scroll = cursor;
    if (fieldWidth > 0 && cursor >= scroll + size_t(fieldWidth)) scroll = cursor - fieldWidth + 1;
    for (int32_t i = 0; i < fieldWidth; i++) {
      size_t at = scroll + size_t(i);
      PutCell(fieldX + i, fieldY, at < length ? uint8_t(edit[at]) : ' ', EditBoxAttribute());
    }
    Machine.SetCursorPosition(uint32_t(fieldX + int32_t(cursor - scroll)), uint32_t(fieldY));
    Update();
    while (!KeyPending()) IdleWithClock();
    int key = ReadKeyEvent();
    if (key == KEY_ENTER) {
      accepted = true;
      break;
    }
    if (key == KEY_ESCAPE) break;
    bool done = true;
    switch (key) {
      case KEY_BACKSPACE:
        if ((done = cursor > 0)) {
          memmove(edit + cursor - 1, edit + cursor, length - cursor + 1);
          cursor--, length--;
        }
        break;
      case KEY_DELETE:
        if ((done = cursor < length)) {
          memmove(edit + cursor, edit + cursor + 1, length - cursor);
          length--;
        }
        break;
      case KEY_LEFT:
        if ((done = cursor > 0)) cursor--;
        break;
      case KEY_RIGHT:
        if ((done = cursor < length)) cursor++;
        break;
      case KEY_HOME:
        cursor = 0;
        break;
      case KEY_END:
        cursor = length;
        break;
      default:
        // Printable ASCII and the letters of the font beyond it (ç, ö, ü, ...).
        if ((done = ((key >= 0x20 && key < 0x7F) || (key >= 0x80 && key <= 0xFF)) &&
                    length + 1 < size)) {
          memmove(edit + cursor + 1, edit + cursor, length - cursor + 1);
          edit[cursor++] = char(key);
          length++;
        }
        break;
    }
    if (!done) Machine.Beep();
  }
  Machine.ShowCursor(false);
  if (text) {
    if (accepted) memcpy(buffer, text, length + 1);
    HeapFree(text);
  }
  RestoreScreen(saved);
  Update();
  return accepted;
}

void FullProgressCentered(const char* text) {
  int32_t left = (ScreenWidth - 50) / 2, top = (ScreenHeight - 6) / 2;
  FullProgressAt(left, top, left + 49, top + 5, text);
}

void FullProgressAt(int32_t left, int32_t top, int32_t right, int32_t bottom, const char* text) {
  if (!ScreenBuffer) return;
  PaintFrame(left, top, right, bottom, kLineVertical, kLineHorizontal, true, true, MenuAttribute());
  StartProgress(left + 2, top + 1, right - 2, bottom - 1, true, text);
}

void FullProgressTick(uint32_t hundredths) { DrawProgressBar(hundredths, true); }

void MinimalProgressCentered(const char* text) {
  MinimalProgressAt(2, ScreenHeight - 6, ScreenWidth - 3, ScreenHeight - 4, text);
}

void MinimalProgressAt(int32_t left, int32_t top, int32_t right, int32_t bottom, const char* text) {
  if (!ScreenBuffer) return;
  StartProgress(left, top, right, bottom, false, text);
}

void MinimalProgressTick(uint32_t hundredths) { DrawProgressBar(hundredths, false); }

// The text and the bar change the progress area's rows only.
void ProgressText(const char* text) {
  DrawProgressText(text);
  UpdateProgressRows(Progress.Top);
}

void ProgressUpdate(const char* text, uint32_t hundredths) {
  if (text) DrawProgressText(text);
  PaintProgressBar(hundredths, Progress.Boxed);
  UpdateProgressRows(Progress.Top);
}

}  // namespace textui
