// The menu engine (box arithmetic, time-out, keyboard) and the full and minimal menu drawings.
#include "arch/uefi/machops.h"
#include "crt.h"
#include "select/textui_internal.h"

namespace {

// A highlight asked for by a key handler, applied when the handler returns true.
constinit int64_t HighlightRequest = -1;

int32_t Length(const char* text) { return text ? int32_t(strlen(text)) : 0; }

// Titles take rows Top + 1 to Top + Count, and a null title, a separator, counts as no text. With
// an 80 by 25 screen, five titles and a longest one of 30 characters, a centred menu gets Left 20,
// Right 59, Top 11 and Bottom 17.
void ComputeBox(MenuLayout* menu) {
  int32_t longest = 0;
  for (uint32_t i = 0; i < menu->Count; i++)
    if (Length(menu->Titles[i]) > longest) longest = Length(menu->Titles[i]);
  const int32_t count = int32_t(menu->Count);
  if (UiSettings.CenterMenu) {
    int32_t width = longest + 10 < ScreenWidth ? longest + 10 : ScreenWidth;
    menu->Left = (ScreenWidth - width) / 2;
    // Too many titles for the usual placement: the box is centred on the whole height instead.
    // With 25 rows and 20 titles, 19 < 22, so Top is 1 and Bottom 22.
    if (ScreenHeight - 6 < count + 2) {
      int32_t height = count + 2 < ScreenHeight ? count + 2 : ScreenHeight;
      menu->Top = (ScreenHeight - height) / 2;
    } else {
      menu->Top = (ScreenHeight - count + 2) / 2;
    }
  } else {
    // The left border column lies off the screen, so that titles, drawn from Left + 1, start in
    // column 0.
    menu->Left = -1;
    menu->Top = 4;
  }
  menu->Right = menu->Left + longest + 9;
  menu->Bottom = count + menu->Top + 1;
}

// TimeText with its first "%d" replaced by the number, or followed by a space and the number.
// The text comes from the configuration, so it is never used as a format.
void FormatTimeText(int32_t seconds, char* out, size_t size) {
  char number[16];
  FormatText(number, sizeof(number), "%d", seconds);
  const char* text = UiSettings.TimeText;
  const char* marker = strstr(text, "%d");
  out[0] = '\0';
  if (marker) {
    size_t head = size_t(marker - text);
    // Leaves room for the terminator, so size must be at least 1.
    if (head >= size) head = size - 1;
    memcpy(out, text, head);
    out[head] = '\0';
    StrAppendN(out, size, number);
    StrAppendN(out, size, marker + 2);
  } else {
    StrCopyN(out, size, text);
    StrAppendN(out, size, " ");
    StrAppendN(out, size, number);
  }
}

// Also erases the countdown: a TimeOut of -1 leaves the text empty. In a centred menu the row is
// the box's own bottom border, so the fill takes the border away and it has to be drawn again
// before the text goes on it.
void DrawTimeLine(const MenuLayout* menu) {
  char text[300] = "";
  if (menu->TimeOut >= 0) FormatTimeText(menu->TimeOut, text, sizeof(text));
  const uint8_t backdrop = textui::BackdropAttribute();
  const uint8_t fill = UiSettings.BackdropFillStyle;
  if (UiSettings.CenterMenu) {
    // The whole row: a longer text drawn there before (the box of another menu) goes too.
    textui::FillRect(0, menu->Bottom, ScreenWidth - 1, menu->Bottom, fill, backdrop);
    if (UiSettings.MenuBox) {
      const uint8_t attribute = textui::MenuAttribute();
      for (int32_t x = menu->Left + 1; x < menu->Right; x++)
        textui::PutCell(x, menu->Bottom, kDoubleHorizontal, attribute);
      textui::PutCell(menu->Left, menu->Bottom, 0xC8, attribute);
      textui::PutCell(menu->Right, menu->Bottom, 0xBC, attribute);
    }
    if (text[0])
      textui::PutText(menu->Right - 1 - Length(text), menu->Bottom, text, textui::MenuAttribute());
  } else {
    int32_t row = menu->Bottom + 4;
    textui::FillRect(0, row, ScreenWidth - 1, row, fill, backdrop);
    if (text[0]) textui::PutText(0, row, text, textui::MenuAttribute());
  }
}

void DrawTitle(const MenuLayout* menu, uint32_t index) {
  const int32_t y = menu->Top + 1 + int32_t(index);
  const char* title = menu->Titles[index];
  if (!title) {
    int32_t run = menu->Right - menu->Left - 1;
    if (run > 80) run = 80;
    const uint8_t attribute = textui::MenuAttribute();
    for (int32_t i = 0; i < run; i++) textui::PutCell(menu->Left + 1 + i, y, 0xC4, attribute);
    if (UiSettings.MenuBox) {
      textui::PutCell(menu->Left, y, 0xC7, attribute);
      textui::PutCell(menu->Right, y, 0xB6, attribute);
    }
    return;
  }
  int32_t length = Length(title), padLeft = 4, padRight = 0;
  if (UiSettings.CenterMenu) {
    // Pads the title to the full inner width, so that the highlight spans the box. For Left 20,
    // Right 59 and a title of 10 characters, extra is 27 and both pads are 14: 14 + 10 + 14 fills
    // the 38 cells between the borders.
    int32_t extra = menu->Right - menu->Left - length - 2;
    padLeft = extra / 2 + 1;
    padRight = extra - padLeft + 1;
  }
  // The line is made in 80 bytes: what does not fit is cut.
  char line[80];
  size_t used = 0;
  for (int32_t i = 0; i < padLeft && used + 1 < sizeof(line); i++) line[used++] = ' ';
  for (int32_t i = 0; i < length && used + 1 < sizeof(line); i++) line[used++] = title[i];
  for (int32_t i = 0; i < padRight && used + 1 < sizeof(line); i++) line[used++] = ' ';
  line[used] = '\0';
  const uint8_t attribute =
      index == menu->Selected ? textui::SelectedAttribute() : textui::MenuEntryAttribute();
  textui::PutText(menu->Left + 1, y, line, attribute);
}

void DrawTitles(const MenuLayout* menu) {
  for (uint32_t i = 0; i < menu->Count; i++) DrawTitle(menu, i);
}

void ApplyHighlightRequest(MenuLayout* menu) {
  if (HighlightRequest >= 0 && HighlightRequest < int64_t(menu->Count))
    menu->Selected = uint32_t(HighlightRequest);
  HighlightRequest = -1;
}

// One keyboard event: 0 when nothing is waiting or the key was used here, else the key.
int ProcessKeyboardEvent(MenuLayout* menu, MenuKeyHandler keyHandler) {
  if (!KeyPending()) return 0;
  if (menu->TimeOut != -1) {  // the first key ends the countdown for good
    menu->TimeOut = -1;
    DrawTimeLine(menu);
    textui::Update();
  }
  int key = ReadKeyEvent();
  // The handler sees the key before the menu does, so it can take over even ENTER or the arrows.
  // Returning true uses the key up and has the whole menu redrawn.
  if (keyHandler && keyHandler(key, menu->Selected, menu->Context)) {
    ApplyHighlightRequest(menu);
    ActiveUi.RedrawMenu(menu);
    return 0;
  }
  // RunMenu refuses an empty menu, so Count - 1 cannot wrap.
  const uint32_t last = menu->Count - 1, old = menu->Selected;
  uint32_t next = old;
  switch (key) {
    case KEY_UP:
      if (old == 0) {
        next = last;
      } else {
        next = old - 1;
        // Steps over a separator: with a null title at index 1, Up from 2 goes to 0.
        if (!menu->Titles[next] && next != 0) next--;
      }
      break;
    case KEY_DOWN:
      if (old == last) {
        next = 0;
      } else {
        next = old + 1;
        if (!menu->Titles[next] && next != last) next++;
      }
      break;
    case KEY_HOME:
      next = 0;
      break;
    case KEY_END:
      next = last;
      break;
    default:
      return key;
  }
  menu->Selected = next;
  // Selected has already moved, so the old title is painted plain and the new one highlighted.
  DrawTitle(menu, old);
  DrawTitle(menu, next);
  textui::Update();
  return 0;
}

// The clock's seconds, or -1 when the clock cannot be read.
int32_t ClockSecond() {
  MachineTime time;
  return Machine.GetTime(&time) ? time.Second : -1;
}

}  // namespace

// RunMenu clears the request on entry, so a handler that opens a menu of its own must ask after
// that menu has closed.
void MenuRequestHighlight(uint32_t index) { HighlightRequest = index; }

namespace textui {

// Returns false, with *selected untouched, for an empty menu or an allowed Escape; true after
// ENTER or when the countdown ends. A negative timeOut waits without limit, 0 starts at once, and
// a positive one is counted down in seconds.
bool RunMenu(const char* heading, const char* footer, const char* const* titles, uint32_t count,
             uint32_t defaultIndex, int32_t timeOut, uint32_t* selected, bool canEscape,
             MenuKeyHandler keyHandler, void* context) {
  if (!titles || count == 0) return false;
  if (defaultIndex >= count) defaultIndex = 0;
  MenuLayout menu = {
      heading, footer, titles, count, timeOut < 0 ? -1 : timeOut, defaultIndex, context,
      0,       0,      0,      0};
  HighlightRequest = -1;

  if (menu.TimeOut == 0) {
    // Start at once, unless a key that is already waiting is taken by the handler.
    bool taken = false;
    if (keyHandler && KeyPending()) {
      int key = ReadKeyEvent();
      taken = keyHandler(key, menu.Selected, context);
    }
    if (!taken) {
      if (selected) *selected = defaultIndex;
      return true;
    }
    ApplyHighlightRequest(&menu);
    // The handler took the key, so the menu opens after all; a zero left here would end the loop
    // on its first tick.
    menu.TimeOut = -1;
  }

  ComputeBox(&menu);
  ActiveUi.RedrawMenu(&menu);
  int32_t lastSecond = ClockSecond();
  uint32_t passes = 0;
  while (true) {
    int key = ProcessKeyboardEvent(&menu, keyHandler);
    if (key == KEY_ENTER) break;
    if (canEscape && key == KEY_ESCAPE) return false;
    // Without a readable clock a second is 100 idle passes.
    int32_t second = ClockSecond();
    // Looks for a change, not an increase, so that 59 to 0 counts too. The first tick may come
    // less than a second after the menu opens.
    bool tick = second >= 0 ? second != lastSecond : ++passes % 100 == 0;
    lastSecond = second;
    if (tick) {
      ActiveUi.PaintClock();
      if (menu.TimeOut > 0) {
        menu.TimeOut--;
        DrawTimeLine(&menu);
      }
      if (menu.TimeOut == 0) break;
      Update();
    }
    Machine.Idle();
  }
  if (selected) *selected = menu.Selected;
  return true;
}

// The backdrop has to come first, and DrawTimeLine after the frame, because it wipes the bottom
// border and draws it again with the countdown in it.
void FullRedrawMenu(MenuLayout* menu) {
  DrawFullBackdrop(ScreenHeight);
  DrawOptionsNote();
  if (UiSettings.MenuBox)
    PaintFrame(menu->Left, menu->Top, menu->Right, menu->Bottom, kDoubleVertical, kDoubleHorizontal,
               true, true, MenuAttribute());
  PaintClock();
  DrawTimeLine(menu);
  DrawTitles(menu);
  ActiveUi.PutStatus("\x18 \x19 secin, ENTER / Use \x18 \x19 to select, then ENTER");
  Update();
}

// Uncentred with five titles, Top is 4 and Bottom 10: the heading is on row 2, titles on 5 to 9,
// hints on 11 and 12, and the countdown on 14.
void MinimalRedrawMenu(MenuLayout* menu) {
  DrawMinimalBackdrop(ScreenHeight);
  DrawOptionsNote();
  const uint8_t attribute = MenuAttribute();
  if (menu->Heading) PutText(0, menu->Top - 2, menu->Heading, attribute);
  DrawTimeLine(menu);
  DrawTitles(menu);
  PutText(0, menu->Bottom + 1, "\x18 \x19 ile secin / Use \x18 and \x19 to move the highlight.",
          attribute);
  PutText(0, menu->Bottom + 2, "Onay: ENTER / Press ENTER to choose.", attribute);
  if (menu->Footer) PutText(0, ScreenHeight - 4, menu->Footer, attribute);
  Update();
}

}  // namespace textui
