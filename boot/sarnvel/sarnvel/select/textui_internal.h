// Shared pieces of the text interface's implementation files (not for other callers).
#pragma once

#include "select/textui.h"

namespace textui {

// --- Cells (textui.cpp) ---
void PutCell(int32_t x, int32_t y, uint8_t character, uint8_t attribute);
void SetCellAttribute(int32_t x, int32_t y, uint8_t attribute);
void Update();
// Update for a change confined to rows top..bottom since the last update.
void UpdateRows(int32_t top, int32_t bottom);

// Drawing primitives, the same in the full and the minimal variant.
void FillRect(int32_t left, int32_t top, int32_t right, int32_t bottom, uint8_t character,
              uint8_t attribute);
void PaintShadow(int32_t left, int32_t top, int32_t right, int32_t bottom);
void PaintFrame(int32_t left, int32_t top, int32_t right, int32_t bottom, uint8_t vertStyle,
                uint8_t horzStyle, bool fill, bool shadow, uint8_t attribute);
void PutText(int32_t x, int32_t y, const char* text, uint8_t attribute);
void PutTextN(int32_t x, int32_t y, uint32_t max, const char* text, uint8_t attribute);
// Where PutCentered puts a line of `length` cells, and the first of `lines` lines.
int32_t CenteredColumn(int32_t left, int32_t right, int32_t length);
int32_t CenteredRow(int32_t top, int32_t bottom, int32_t lines);
void PutCentered(int32_t left, int32_t top, int32_t right, int32_t bottom, const char* text,
                 uint8_t attribute);
void PaintClock();

// The backdrops without the options-note bookkeeping.
void DrawFullBackdrop(int32_t rows);
void DrawMinimalBackdrop(int32_t rows);
// Draws the remembered options note again (after a menu's backdrop).
void DrawOptionsNote();

// Attributes of the current settings.
uint8_t BackdropAttribute();
uint8_t MenuAttribute();       // MenuColor / MenuTextColor
uint8_t MenuEntryAttribute();  // MenuColor / TextColor
uint8_t SelectedAttribute();
uint8_t TitleBoxAttribute();
uint8_t MessageBoxAttribute();
uint8_t EditBoxAttribute();
uint8_t StatusBarAttribute();

// Lines of a text separated by "\n".
uint32_t LineCount(const char* text);
uint32_t LongestLine(const char* text);

// Saves / restores the whole cell buffer; null when no memory is left.
uint8_t* SaveScreen();
void RestoreScreen(uint8_t* saved);

// Idles once (10 ms) after repainting the clock.
void IdleWithClock();

// --- Settings (textui_settings.cpp) ---
void ApplyDisplaySettings(const UiDisplayValues* display);
uint8_t ParseColor(const char* text);
uint8_t ParseFillStyle(const char* text);

// --- Boxes (textui_boxes.cpp) ---
void ShowMessage(const char* text);
int ShowCriticalMessage(const char* text);
bool EditLine(const char* prompt, char* buffer, size_t size);
void FullProgressCentered(const char* text);
void FullProgressAt(int32_t left, int32_t top, int32_t right, int32_t bottom, const char* text);
void FullProgressTick(uint32_t hundredths);
void MinimalProgressCentered(const char* text);
void MinimalProgressAt(int32_t left, int32_t top, int32_t right, int32_t bottom, const char* text);
void MinimalProgressTick(uint32_t hundredths);
void ProgressText(const char* text);
// The text (null: kept) and the fill of the bar, drawn with one screen update.
void ProgressUpdate(const char* text, uint32_t hundredths);

// --- Menu (textui_menu.cpp) ---
bool RunMenu(const char* heading, const char* footer, const char* const* titles, uint32_t count,
             uint32_t defaultIndex, int32_t timeOut, uint32_t* selected, bool canEscape,
             MenuKeyHandler keyHandler, void* context);
void FullRedrawMenu(MenuLayout* layout);
void MinimalRedrawMenu(MenuLayout* layout);

}  // namespace textui
