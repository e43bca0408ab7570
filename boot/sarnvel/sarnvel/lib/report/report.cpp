/*
 * Forwards each report of the loader's lower layers to one table of function pointers, held in
 * Sink. Each call checks the table and the operation it needs first, so a missing one turns the
 * report into nothing, or into 0 or false where a value is answered. Quiet silences ReportMessage
 * alone; critical messages and bug checks ignore it.
 */
#include "lib/report/report.h"

#include "crt.h"

namespace {

constexpr size_t kMessageChars = 1024;

constinit const ReportSink* Sink = nullptr;
constinit bool Quiet = false;

}  // namespace

void ReportInstallSink(const ReportSink* sink) { Sink = sink; }

void ReportMessage(const char* format, ...) {
  // Checked before formatting, so a dropped message costs no formatting work.
  if (Quiet || !Sink || !Sink->Message) return;
  char text[kMessageChars];
  va_list arguments;
  va_start(arguments, format);
  FormatTextV(text, sizeof text, format, arguments);
  va_end(arguments);
  Sink->Message(text);
}

int ReportCriticalMessage(const char* text) {
  if (!Sink || !Sink->CriticalMessage) return 0;
  return Sink->CriticalMessage(text ? text : "");
}

void ReportConsolePrint(const char* text) {
  if (Sink && Sink->ConsolePrint) Sink->ConsolePrint(text ? text : "");
}

void ReportBugCheck(uint32_t code, const char* file, uint32_t line, const char* format, ...) {
  if (Sink && Sink->BugCheck) {
    va_list arguments;
    va_start(arguments, format);
    Sink->BugCheck(code, file, line, format, arguments);
    va_end(arguments);
  }
  // Reached without a sink or when the sink's BugCheck returns; the function is noreturn, so it
  // must not fall through.
  for (;;) {
  }
}

void ReportBackdrop() {
  if (Sink && Sink->Backdrop) Sink->Backdrop();
}

void ReportStatus(const char* text) {
  if (Sink && Sink->Status) Sink->Status(text ? text : "");
}

void ReportProgressCentered(const char* title) {
  if (Sink && Sink->ProgressCentered) Sink->ProgressCentered(title ? title : "");
}

void ReportProgressText(const char* text) {
  if (Sink && Sink->ProgressText) Sink->ProgressText(text ? text : "");
}

void ReportProgressTick(uint32_t hundredths) {
  if (Sink && Sink->ProgressTick) Sink->ProgressTick(hundredths);
}

void ReportProgress(const char* text, uint32_t hundredths) {
  if (!Sink) return;
  if (Sink->Progress) return Sink->Progress(text, hundredths);
  // Null must be skipped here: ReportProgressText would turn it into an empty string and lose the
  // text that is to be kept.
  if (text) ReportProgressText(text);
  ReportProgressTick(hundredths);
}

bool ReportScreenActive() { return Sink && Sink->ScreenActive && Sink->ScreenActive(); }

void ReportUseConsole() {
  if (Sink && Sink->UseConsole) Sink->UseConsole();
}

bool ReportSetQuiet(bool quiet) {
  bool previous = Quiet;
  Quiet = quiet;
  return previous;
}

bool ReportIsQuiet() { return Quiet; }
