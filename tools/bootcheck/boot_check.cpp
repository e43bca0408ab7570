/*
 * Runs the loader's own NT boot steps on the host against an image file and a boot configuration,
 * and reports whether they reach the hand-off. CheckBootImage picks an entry from the INI text,
 * installs a report sink, boot hooks and a hand-off probe, then calls BootNtEntry with the entry's
 * settings as arguments. The loader calls back into the functions here, which fill the report
 * through the file-wide Current and ImagePath, so two checks must not overlap. Reaching Probe
 * counts as bootable; a bug check ends the run by exception.
 */
#include "boot_check.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "arch/uefi/arc_config.h"
#include "host_machine.h"
#include "image_device.h"
#include "lib/fs/fs.h"
#include "lib/fs/iso9660.h"
#include "lib/mm/mm.h"
#include "lib/report/report.h"
#include "osload/bootdrivers.h"
#include "osload/load_file.h"
#include "osload/modules.h"
#include "osload/ntboot.h"
#include "osload/options.h"
#include "osload/peloader.h"
#include "osload/progress.h"

namespace bootcheck {

namespace {

// The stick the image lies on, as the loader names the partition it was started from.
const char kStickPartition[] = "multi(0)disk(0)rdisk(0)partition(1)";
const char kImageName[] = "pelora.iso";

// The sink and probe callbacks get no context argument, so they find the report here. Message and
// Probe use it without a null test, hence it has to be set before the sink is installed.
Report* Current = nullptr;
std::string ImagePath;

// Length counts bytes, so a Length of 8 means four characters. Each unit is cut to one char, which
// suits ASCII names.
std::string Narrow(const CountedString16& text) {
  std::string out;
  for (size_t i = 0; i < text.Length / 2; ++i) out += char(text.Buffer[i]);
  return out;
}

// A message as one line: its line breaks become " / ".
std::string OneLine(const char* text) {
  std::string line;
  for (const char* c = text; *c; ++c) {
    if (*c == '\n') {
      // A line break at the very end adds nothing: "a\nb\n" becomes "a / b".
      if (c[1]) line += " / ";
    } else {
      line += *c;
    }
  }
  return line;
}

void Message(const char* text) {
  Current->Errors.push_back(text);
  Current->Lines.push_back("message " + OneLine(text));
}
int CriticalMessage(const char* text) {
  Message(text);
  return 0;
}
void Console(const char*) {}

struct Stopped : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Must not return to the loader, so it throws Stopped, which unwinds through the boot steps to the
// catch in CheckBootImage. Text beyond 1023 characters is cut.
[[noreturn]] void BugCheck(uint32_t code, const char*, uint32_t, const char* format,
                           va_list arguments) {
  char text[1024];
  vsnprintf(text, sizeof text, format ? format : "", arguments);
  throw Stopped("bug check " + std::to_string(code) + ": " + text);
}
void Backdrop() {}
void Status(const char*) {}
void ProgressCentered(const char*) {}
void ProgressText(const char*) {}
void ProgressTick(uint32_t) {}
bool ScreenActive() { return false; }
void UseConsole() {}
const ReportSink kSink = {Message,      CriticalMessage, Console,          BugCheck,
                          Backdrop,     Status,          ProgressCentered, ProgressText,
                          ProgressTick, ScreenActive,    UseConsole};

// The RAM disk step: the stick carries the image under one name, which the entry's RDPATH=
// must name; the image is then served from the host file.
DevStatus PrepareRamDisk(const char* options, const char*) {
  size_t length = 0;
  const char* token = OptFindLen(options, "RDPATH=", &length);
  // The length includes the seven characters of "RDPATH=". For "RDPATH=\pelora.iso" it is 18,
  // leaving the 11 characters "\pelora.iso", and the next line drops the leading backslash.
  std::string name = token ? std::string(token + 7, length - 7) : "";
  if (!name.empty() && (name[0] == '\\')) name.erase(0, 1);
  if (strcasecmp(name.c_str(), kImageName) != 0) return DevStatus::NotFound;
  return RegisterImageDevice("ramdisk(0)", ImagePath) ? DevStatus::Success : DevStatus::IoError;
}

// The hardware tree of a UEFI machine as far as the video choice reads it: the system node and
// a display controller whose device-specific data describes the framebuffer.
ConfigurationNode* DescribeHardware() {
  // Static, because the returned tree points into these after the function has ended.
  static char identifier[] = "AT/AT COMPATIBLE";
  static ConfigurationNode root{}, display{};
  static uint8_t data[ResourceListBytes(1, 48)] = {};
  CmPartialResourceList list{};
  list.Version = 1;
  list.Revision = 2;
  list.Count = 1;
  list.PartialDescriptors[0].Type = kResourceTypeDeviceSpecific;
  list.PartialDescriptors[0].u.DeviceSpecificData.DataSize = 48;
  // Only the list itself is copied; the part of data behind it stays zero.
  memcpy(data, &list, sizeof list);
  root.Component.Class = ConfigClass::System;
  root.Component.Type = ConfigType::ArcSystem;
  root.Component.Identifier = identifier;
  root.Component.IdentifierLength = sizeof identifier;
  root.Child = &display;
  display.Parent = &root;
  display.Component.Class = ConfigClass::Controller;
  display.Component.Type = ConfigType::DisplayController;
  display.Component.ConfigurationDataLength = sizeof data;
  display.ConfigurationData = data;
  return &root;
}

// The block as far as the file steps fill it: zeroed, its lists empty. Its completion and the
// hand-off belong to the machine.
SystemBlock* AllocateBlock(uint32_t version) {
  auto* block = static_cast<SystemBlock*>(MemAlloc(sizeof(SystemBlock), MemoryType::SystemBlock));
  if (!block) return nullptr;
  memset(block, 0, sizeof *block);
  // The version packs major and minor into one number: 0x0502 gives 5 and 2.
  block->ExtensionBody.MajorVersion = version >> 8;
  block->ExtensionBody.MinorVersion = version & 0xFF;
  // An empty list is a head linked to itself. With the zeroes left by memset, the walk in Probe
  // would follow a null pointer instead of stopping at the head.
  ListInit(&block->LoadOrderList);
  ListInit(&block->MemoryDescriptorList);
  ListInit(&block->BootDriverList);
  return block;
}

const NtBootHooks kHooks = {nullptr,        nullptr,       DescribeHardware, nullptr,
                            PrepareRamDisk, AllocateBlock, nullptr,          nullptr};

bool Probe(const SystemBlock* block, const char* options, const char* bootPath) {
  Report& r = *Current;
  r.Bootable = true;
  r.Lines.push_back(std::string("options ") + options);
  r.Lines.push_back(std::string("boot path ") + bootPath);
  for (const LoadedModule* m = ModuleFirst(); m; m = ModuleNext(m)) {
    if (m == ModuleFirst()) continue;  // the loader itself
    char line[600];
    snprintf(line, sizeof line, "module %s %s size 0x%x", Narrow(m->BaseName).c_str(),
             Narrow(m->FullName).c_str(), m->ImageSize);
    r.Lines.push_back(line);
  }
  uint32_t index = 0;
  const ListLink* head = &block->BootDriverList;
  for (const ListLink* link = head->Next; link != head; link = link->Next) {
    // BootDriverOf takes a mutable link, hence the cast; the entry is only read.
    const BootDriverEntry* d = BootDriverOf(const_cast<ListLink*>(link));
    char line[700];
    snprintf(line, sizeof line, "driver %u %s %s group '%s' tag 0x%x error-control %u", ++index,
             Narrow(d->Name).c_str(), Narrow(d->FilePath).c_str(), Narrow(d->Group).c_str(), d->Tag,
             d->ErrorControl);
    r.Lines.push_back(line);
  }
  char line[200];
  // The third NLS pointer alone decides between "loaded" and "missing".
  snprintf(line, sizeof line, "hive %u bytes, NLS tables %s, firmware INF %u bytes",
           block->RegistryLength, block->NlsPointers[2] ? "loaded" : "missing",
           block->ExtensionBody.FirmwareInfSize);
  r.Lines.push_back(line);
  return true;
}

std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r");
  // Text of nothing but blanks ends here, since substr would throw at npos. The carriage return is
  // in the set because ParseIni splits at the line feed only.
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The sections of an INI text: name -> "key=value" lines in order (names without case).
struct Ini {
  // Vectors rather than maps keep the file's order, which decides the fallback entry and the
  // argument order. Duplicate names stay, and lookups return the first.
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> Sections;
  const std::vector<std::pair<std::string, std::string>>* Find(const std::string& name) const {
    for (const auto& [section, settings] : Sections)
      if (strcasecmp(section.c_str(), name.c_str()) == 0) return &settings;
    return nullptr;
  }
};

Ini ParseIni(const std::string& text) {
  Ini ini;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(text.substr(at, end - at));
    at = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      // For "[SARNVEL]" close is 8, so seven characters are taken. Without a closing bracket the
      // rest of the line is the name.
      size_t close = line.find(']');
      ini.Sections.push_back(
          {Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)), {}});
      continue;
    }
    // The first '=' splits the line, so a value may contain more of them. Lines without one, or
    // ahead of the first section, are dropped.
    size_t eq = line.find('=');
    if (eq == std::string::npos || ini.Sections.empty()) continue;
    ini.Sections.back().second.push_back({Trim(line.substr(0, eq)), Trim(line.substr(eq + 1))});
  }
  return ini;
}

// Accepts the null that Find returns for an absent section. A missing key and an empty value both
// give "".
std::string Setting(const std::vector<std::pair<std::string, std::string>>* settings,
                    const std::string& key) {
  if (settings)
    for (const auto& [name, value] : *settings)
      if (strcasecmp(name.c_str(), key.c_str()) == 0) return value;
  return "";
}

}  // namespace

Report CheckBootImage(const std::string& image, const std::string& configuration) {
  Report report;
  Ini ini = ParseIni(configuration);
  std::string entry = Setting(ini.Find("SARNVEL"), "DefaultOS");
  // Without a DefaultOS, the first key under "Operating Systems" names the entry's section.
  if (entry.empty()) {
    const auto* systems = ini.Find("Operating Systems");
    if (systems && !systems->empty()) entry = systems->front().first;
  }
  report.Entry = entry;
  const auto* section = ini.Find(entry);
  // Nothing global has been touched yet, so this return needs no cleanup.
  if (!section) {
    report.Reason = "the configuration names no boot entry (" + entry + ")";
    return report;
  }

  Current = &report;
  ImagePath = image;
  ReportInstallSink(&kSink);
  // The registry's entries go back to the heap they came from before the arena starts again.
  DevInit();
  static uint8_t loaderImage[4096];
  if (!pecheck::StartHostMachine() ||
      !ModuleListInit("sarnvel.sys", loaderImage, sizeof loaderImage)) {
    report.Reason = "the loader's memory could not be set up on this computer";
    ReportInstallSink(nullptr);
    Current = nullptr;
    return report;
  }
  // The registry is set up again on the restarted arena, and the volumes, progress and SOS mode
  // are reset so that no state of an earlier check carries over.
  DevInit();
  IsoForgetVolumes();
  ResetProgressForTest();
  SetSosMode(false);
  NtInstallBootHooks(&kHooks);
  NtSetHandOffProbe(Probe);

  std::vector<std::string> strings = {std::string("SystemPartition=") + kStickPartition};
  for (const auto& [name, value] : *section) strings.push_back(name + "=" + value);
  // Pointers are taken only once strings is complete, as its growth would move the texts. The
  // first slot stays null and the last ends the array uncounted: two settings give three strings,
  // five slots and a count of 4.
  std::vector<char*> argv = {nullptr};
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  uint32_t status = 0;
  try {
    status = BootNtEntry(int(argv.size() - 1), argv.data());
  } catch (const Stopped& stop) {
    // The bug check may come after Probe has already set this to true.
    report.Bootable = false;
    report.Errors.push_back(stop.what());
    report.Lines.push_back(std::string("message ") + stop.what());
    status = 0xFFFFFFFFu;
  }
  // The hooks, sink and Current outlive this call while the report is local to it, so they are
  // cleared on the normal and the bug check path alike.
  NtSetHandOffProbe(nullptr);
  NtInstallBootHooks(nullptr);
  PeSetImportCallback(nullptr);
  ReportInstallSink(nullptr);
  Current = nullptr;

  // Recorded messages take precedence as the reason, then the rejected arguments, and last the
  // bare status in decimal.
  if (!report.Bootable) {
    std::string reason;
    for (const std::string& e : report.Errors)
      reason += (reason.empty() ? "" : " / ") + OneLine(e.c_str());
    if (reason.empty() && status == kNtStatusBadArguments)
      reason = "the entry '" + entry + "' is no NT boot entry (BootType '" +
               Setting(section, "BootType") + "')";
    if (reason.empty()) reason = "status " + std::to_string(status);
    report.Reason = reason;
  }
  return report;
}

}  // namespace bootcheck
