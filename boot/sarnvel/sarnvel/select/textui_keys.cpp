// Keyboard input: the firmware's keys translated to the loader's key codes.
#include "arch/uefi/machops.h"
#include "arch/uefi/video.h"
#include "select/textui.h"

namespace {

// The scan code half of a special key, returned by the next ReadKey.
constinit int PendingScanCode = -1;

// Firmware scan codes 0x01 .. 0x17 and what ReadKey delivers for them.
constexpr uint8_t kScanCodes[0x18] = {
    0,                   // 0x00 no scan code
    72, 80, 77, 75,      // Up, Down, Right, Left
    71, 79,              // Home, End
    0,  83,              // Insert (not used), Delete
    0,  0,               // Page Up, Page Down (not used)
    59, 60, 61, 62, 63,  // F1 .. F5
    64, 65, 66, 67, 68,  // F6 .. F10
    0,  0,               // F11, F12 (not used)
    27,                  // Escape
};

// The code page 437 code of a character typed beyond ASCII (the font shows ç, ö, ü and their
// capitals, among others), or 0 when the font has no such character.
int Cp437Code(char16_t character) {
  for (int code = 0x80; code <= 0xFF; ++code)
    if (VideoCp437[code] == character) return code;
  return 0;
}

}  // namespace

bool KeyPending() { return PendingScanCode >= 0 || Machine.KeyPending(); }

int ReadKey() {
  if (PendingScanCode >= 0) {
    int scan = PendingScanCode;
    PendingScanCode = -1;
    return scan;
  }
  uint16_t scanCode = 0;
  char16_t character = 0;
  while (!Machine.ReadKeyStroke(&scanCode, &character)) Machine.Idle();
  if (character != 0 && character < 0x80) return int(character);
  if (character != 0) {
    if (int code = Cp437Code(character)) return code;
    // A character the font cannot show arrives as a special key without a meaning, which
    // every reader of keys refuses (the edit box with a beep), instead of as a wrong one.
    scanCode = 0;
  }
  PendingScanCode = scanCode < sizeof(kScanCodes) ? kScanCodes[scanCode] : 0;
  return 0;
}

int ReadKeyEvent() {
  int key = ReadKey();
  if (key == 0) return KEY_EXTENDED | ReadKey();
  if (key == 0x1B) return KEY_ESCAPE;
  return key;
}
