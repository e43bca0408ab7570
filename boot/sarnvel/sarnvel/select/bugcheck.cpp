// The fatal bug-check screen: white on blue, the code and its name, the source location and
// the message, then the processor stops for good.
#include "arch/uefi/machine.h"
#include "arch/uefi/machops.h"
#include "crt.h"
#include "select/textui.h"

namespace {

constexpr uint8_t kBugCheckAttribute = 0x1F;

constexpr const char* kNames[] = {
    "TEST_BUGCHECK",
    "MISSING_HARDWARE_REQUIREMENTS",
    "SARNVEL_IMAGE_CORRUPTION",
    "MEMORY_INIT_FAILURE",
    "ASSERT_FAILURE",
    "EXIT_BOOTSERVICES_FAILURE",
};

// The screen and, for whoever watches the serial port, the same text there.
void Print(const char* text) {
  Machine.ConsoleWrite(text, kBugCheckAttribute);
  Machine.SerialWrite(text);
}

}  // namespace

const char* BugCheckName(uint32_t code) {
  return code < sizeof(kNames) / sizeof(kNames[0]) ? kNames[code] : "UNKNOWN_BUGCHECK_CODE";
}

void BugCheck(uint32_t code, const char* file, uint32_t line, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  BugCheckV(code, file, line, format, arguments);
}

void BugCheckV(uint32_t code, const char* file, uint32_t line, const char* format,
               va_list arguments) {
  char text[1024];
  Machine.ShowCursor(false);
  Machine.ClearScreen(kBugCheckAttribute);
  Machine.SetCursorPosition(0, 0);
  Print("A problem has been detected and Sarnvel boot has been aborted.\n\n");
  FormatText(text, sizeof(text), "%ld: %s\n\n", code, BugCheckName(code));
  Print(text);
  if (file) {
    FormatText(text, sizeof(text), "Location: %s:%ld\n\n", file, line);
    Print(text);
  }
  if (format) {
    FormatTextV(text, sizeof(text), format, arguments);
    Print(text);
  }
  HaltForever();
}
