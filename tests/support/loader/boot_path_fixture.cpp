/*
 * Host tests drive the loader's boot code through these helpers. Sink callbacks append what they
 * receive to the Screen in g_screen, so a test captures a screen before a load and passes null
 * once it is done with it. StartHostLoader comes before RunLoad, because it puts the loader's
 * shared state back to its start.
 */
#include "boot_path_fixture.h"

#include <cstdlib>
#include <cstring>

#include "host_machine.h"
#include "lib/fs/fs.h"
#include "lib/fs/iso9660.h"
#include "lib/report/report.h"
#include "osload/load_file.h"
#include "osload/modules.h"
#include "osload/progress.h"
#include "osload/ramdisk.h"

namespace bootpath {
namespace {

Screen* g_screen = nullptr;

void Message(const char* text) { g_screen->messages.push_back(text); }
int Critical(const char* text) {
  g_screen->messages.push_back(text);
  return 0;
}
void Console(const char* text) { g_screen->console.push_back(text); }
void Status(const char* text) { g_screen->statuses.push_back(text); }
void Title(const char* text) { g_screen->titles.push_back(text); }
void Text(const char* text) { g_screen->texts.push_back(text); }
void Tick(uint32_t hundredths) { g_screen->ticks.push_back(hundredths); }
bool Active() { return true; }
void UseConsole() { g_screen->console_mode = true; }
void NoBackdrop() {}
// Filled by position, so the entries must keep the order of ReportSink's fields.
const ReportSink kSink = {Message, Critical, Console, nullptr, NoBackdrop, Status,
                          Title,   Text,     Tick,    Active,  UseConsole};

}  // namespace

void CaptureScreen(Screen* screen) {
  g_screen = screen;
  ReportInstallSink(screen ? &kSink : nullptr);
}

bool StartHostLoader() {
  // The registry's entries go back to the heap they came from before the arena starts again.
  DevInit();
  if (!pecheck::StartHostMachine()) return false;
  IsoForgetVolumes();
  RdReset();
  ResetProgressForTest();
  SetSosMode(false);
  // Static, so the address given to ModuleListInit stays valid after the return.
  static uint8_t loader[4096];
  return ModuleListInit("sarnvel.sys", loader, sizeof loader);
}

std::string BuildTree(const std::string& prefix, const std::string& script,
                      const std::string& arguments) {
  std::string pattern = "/tmp/" + prefix + "_XXXXXX";
  const char* source = std::getenv("PELORA_SOURCE");
  // mkdtemp rewrites the X's in place, so pattern is the real folder name from here on. A missing
  // PELORA_SOURCE is caught first and leaves no folder behind.
  if (!source || !mkdtemp(pattern.data())) return "";
  std::string base = pattern + "/base";
  std::string rest = arguments;
  for (size_t at = rest.find("{base}"); at != std::string::npos; at = rest.find("{base}", at))
    rest.replace(at, 6, base);
  std::string command = std::string("/usr/bin/python3 ") + source + "/tests/support/" + script +
                        " " + base + " " + rest;
  return std::system(command.c_str()) == 0 ? pattern : "";
}

// Taken by value: argv points into these writable copies, which live until load returns. The
// closing null is not counted in argc.
uint32_t RunLoad(uint32_t (*load)(int, char**), std::vector<std::string> strings) {
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  return load(int(argv.size() - 1), argv.data());
}

// Length is in bytes, hence the halving: 12 gives 6 characters. Each unit is cut to 8 bits, which
// suits ASCII text.
std::string Narrow(const CountedString16& text) {
  std::string out;
  for (size_t i = 0; i < text.Length / 2; ++i) out += char(text.Buffer[i]);
  return out;
}

}  // namespace bootpath
