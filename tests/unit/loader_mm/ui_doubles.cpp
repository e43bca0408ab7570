#include "ui_doubles.h"

#include <stdarg.h>
#include <stdio.h>

#include "lib/mm/mm_ui.h"

namespace mmtest {

std::vector<std::string>& CriticalMessages() {
  static std::vector<std::string> texts;
  return texts;
}

std::vector<std::string>& ConsoleTexts() {
  static std::vector<std::string> texts;
  return texts;
}

void ClearUi() {
  CriticalMessages().clear();
  ConsoleTexts().clear();
}

}  // namespace mmtest

int UiShowCriticalMessage(const char* text) {
  mmtest::CriticalMessages().emplace_back(text);
  return 0;
}

void UiConsolePrint(const char* text) { mmtest::ConsoleTexts().emplace_back(text); }

void BugCheck(uint32_t code, const char*, uint32_t, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  throw mmtest::BugCheckRaised{code, text};
}
