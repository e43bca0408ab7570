// The machine operations that the text interface and the rest of the loader above arch/uefi
// use for the keyboard, the screen, the clock and idling. The firmware-backed table is the
// initial value of `Machine`; tests may replace single operations.
//
// Nothing here allocates: the video layer keeps its working state in fixed arrays, so these
// operations work before the memory manager exists and after boot services have been left
// (only the screen then: the keyboard, clock and idle operations need the firmware).
#pragma once

#include <stddef.h>
#include <stdint.h>

// A time of day as the firmware clock reports it (no validation).
struct MachineTime {
  uint16_t Year;
  uint8_t Month;
  uint8_t Day;
  uint8_t Hour;
  uint8_t Minute;
  uint8_t Second;
};

// Largest screen the video layer drives, in character cells (1920 x 1200 pixels).
constexpr uint32_t kMaxScreenWidth = 240;
constexpr uint32_t kMaxScreenHeight = 75;

struct MachineOps {
  // --- Keyboard (firmware console input) ---
  // True when a key is waiting; never blocks.
  bool (*KeyPending)();
  // Takes one key without waiting: the firmware's scan code and character (one of them 0).
  // False when none is waiting.
  bool (*ReadKeyStroke)(uint16_t* scanCode, char16_t* character);

  // --- Clock and idling ---
  bool (*GetTime)(MachineTime* time);
  // Waits about 10 ms (a firmware timer event; a busy stall when events fail).
  void (*Idle)();
  // A short beep on the PC speaker.
  void (*Beep)();

  // --- Screen: character cells of 2 bytes (code page 437 code, attribute) ---
  // Hands the DisplayMode setting over; the current graphics mode is kept for every value.
  void (*SetDisplayMode)(const char* mode);
  // Screen size in cells (80 x 25 when there is no graphics output).
  void (*GetScreenSize)(uint32_t* width, uint32_t* height);
  // Copies a full screen of cells (width x height, row after row) to the display.
  void (*UpdateScreen)(const uint8_t* cells);
  // The same for a caller that has changed no row but first..last since the last update: only
  // those rows are compared with what the display shows (a progress bar's frequent small change
  // then costs no walk of the whole screen). Null: UpdateScreen serves.
  void (*UpdateScreenRows)(const uint8_t* cells, uint32_t first, uint32_t last);
  // Clears the display to spaces of the attribute.
  void (*ClearScreen)(uint8_t attribute);
  void (*SetCursorPosition)(uint32_t x, uint32_t y);
  // A visible cursor is drawn as a bar under its cell by UpdateScreen.
  void (*ShowCursor)(bool visible);
  // Console-style output at the cursor in one attribute: "\n" starts a new line, "\r" goes to
  // column 0, text wraps at the right edge and the screen scrolls up a line at the bottom.
  void (*ConsoleWrite)(const char* text, uint8_t attribute);
  // Brightness of every colour from 0 (black) to 16 (full), for fades; redraws the screen.
  void (*SetBrightness)(uint32_t level);
  // Gives the screen back when the interface shuts down (the graphics mode stays as it is).
  void (*ReleaseDisplay)();

  // --- Diagnostics ---
  // Writes a text to the first serial port.
  void (*SerialWrite)(const char* text);
};

extern MachineOps Machine;

// After the boot services are gone: the keyboard, clock and idle operations answer "nothing"
// without calling the firmware, and the screen is drawn only when it is a framebuffer (straight
// into its memory); UGA and the firmware text console are dropped. The serial port stays.
void MachineFirmwareGone();

// Starts the machine layer: finds the graphics output and switches to the best mode (see
// video.h) and creates the idle timer. Run once, after the firmware handles are stored.
void SetupMachine();
