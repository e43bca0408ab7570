/*
 * Installs a report sink that stores messages in function-local static lists, which tests read
 * through the accessors. ClearUi must run before a test triggers reports: it installs the sink and
 * empties both lists.
 */
#include "ui_doubles.h"

#include <stdarg.h>
#include <stdio.h>

#include "lib/mm/mm_report.h"

namespace mmtest {

std::vector<std::string>& CriticalMessages() {
  static std::vector<std::string> texts;
  return texts;
}

std::vector<std::string>& ConsoleTexts() {
  static std::vector<std::string> texts;
  return texts;
}

namespace {

int RecordCritical(const char* text) {
  CriticalMessages().emplace_back(text);
  return 0;
}

void RecordConsole(const char* text) { ConsoleTexts().emplace_back(text); }

// The message is formatted before the throw, while the argument list is still valid, and is cut at
// 511 characters.
void RaiseBugCheck(uint32_t code, const char*, uint32_t, const char* format, va_list arguments) {
  char text[512];
  vsnprintf(text, sizeof text, format, arguments);
  throw BugCheckRaised{code, text};
}

constexpr ReportSink kRecordingSink = {nullptr, &RecordCritical, &RecordConsole, &RaiseBugCheck};

}  // namespace

void ClearUi() {
  ReportInstallSink(&kRecordingSink);
  CriticalMessages().clear();
  ConsoleTexts().clear();
}

}  // namespace mmtest
