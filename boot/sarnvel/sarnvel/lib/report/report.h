// The message sink of the loader's lower layers. The file-system readers, the memory manager
// and the firmware memory map import report what goes wrong through it and never call the text
// interface themselves; the text interface installs its operations at start-up. Until then (and
// in host programs that install nothing) every report is dropped, and a bug check stops the
// processor in a loop.
//
// Readers probing a volume that nobody asked for (the installed-system scan walks every
// partition of every disk) switch the sink to quiet: their messages are dropped, so that a
// damaged disk beside the stick never stops an unattended start with a box.
#pragma once

#include <stdarg.h>
#include <stdint.h>

struct ReportSink {
  // A message box; returns when the user has read it.
  void (*Message)(const char* text);
  // A critical message box; answers the key that closed it.
  int (*CriticalMessage)(const char* text);
  // Text on the console as it is (no line end added).
  void (*ConsolePrint)(const char* text);
  // The fatal screen. It must not return; if it does, the caller stops in a loop.
  void (*BugCheck)(uint32_t code, const char* file, uint32_t line, const char* format,
                   va_list arguments);

  // The loading screen that the RAM disk and the system loaders draw (any may be null).
  void (*Backdrop)();                           // the backdrop over the whole screen
  void (*Status)(const char* text);             // the status line
  void (*ProgressCentered)(const char* title);  // a centred progress bar with its title
  void (*ProgressText)(const char* text);       // the text inside the progress bar
  void (*ProgressTick)(uint32_t hundredths);    // the bar's fill, 0 to 10000
  bool (*ScreenActive)();                       // whether a full or minimal screen runs
  void (*UseConsole)();                         // switch to plain console text for good
  // The text inside the bar (null: kept) and the fill, drawn with one screen update.
  void (*Progress)(const char* text, uint32_t hundredths);
};

// Installs the sink (null: every report is dropped). The sink is used by reference.
void ReportInstallSink(const ReportSink* sink);

// A message of a reader, formatted and cut to 1023 characters; dropped while quiet.
void ReportMessage(const char* format, ...);
// A critical message (never dropped by quiet); 0 without a sink.
int ReportCriticalMessage(const char* text);
// Console text as it is.
void ReportConsolePrint(const char* text);
// The fatal screen with the formatted message.
[[noreturn]] void ReportBugCheck(uint32_t code, const char* file, uint32_t line, const char* format,
                                 ...);

// The loading screen; each does nothing without a sink (ReportScreenActive is then false).
void ReportBackdrop();
void ReportStatus(const char* text);
void ReportProgressCentered(const char* title);
void ReportProgressText(const char* text);
void ReportProgressTick(uint32_t hundredths);
// Text (null: kept) and fill in one go: what a long load reports per step.
void ReportProgress(const char* text, uint32_t hundredths);
bool ReportScreenActive();
void ReportUseConsole();

// Quiet on or off; answers the previous state, so that nested probes restore it.
bool ReportSetQuiet(bool quiet);
bool ReportIsQuiet();

// Sets quiet for the lifetime of the object and restores the previous state after.
class ReportQuietScope {
 public:
  ReportQuietScope() : previous_(ReportSetQuiet(true)) {}
  ~ReportQuietScope() { ReportSetQuiet(previous_); }
  ReportQuietScope(const ReportQuietScope&) = delete;
  ReportQuietScope& operator=(const ReportQuietScope&) = delete;

 private:
  bool previous_;
};
