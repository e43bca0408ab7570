// The in-memory configuration, its one-pass parser, the boot settings and the reading of
// sarnvel.ini from the boot partition through the file layer.
#include "select/config.h"

#include "crt.h"
#include "lib/fs/fs.h"
#include "lib/mm/mm.h"
#include "select/textui.h"

// These starting values mean "not set yet". ApplyLoaderSection fills only what still looks unset,
// so a default key or a timeout of 0 or more stored here beforehand wins over the file.
BootSettingsRecord BootSettings = {nullptr, -1, nullptr, {}};

namespace {

constexpr const char* kSectionTag = "IniS";
constexpr const char* kSettingTag = "IniV";
constexpr const char* kLineTag = "IniL";
constexpr const char* kFileTag = "IniF";

// Both pointers are null together or set together. The tail pointer lets an append keep file order
// without walking the list.
ConfigSection* FirstSection = nullptr;
ConfigSection* LastSection = nullptr;

// A NUL-terminated copy of `length` bytes of `text` in one allocation. A NUL inside the bytes
// ends the copy's text there, as it would for every reader.
char* CopyText(const char* text, size_t length, const char* tag, size_t* copiedLength) {
  // The extra byte holds the terminator, so even a length of 0 yields a valid empty string and a
  // listed name or value is not null. The reported length is that of the text as readers see it:
  // the five bytes "ab", NUL, "cd" take six bytes of memory but report 2.
  char* copy = static_cast<char*>(TempAlloc(length + 1, tag));
  if (!copy) return nullptr;
  memcpy(copy, text, length);
  copy[length] = '\0';
  *copiedLength = strlen(copy);
  return copy;
}

ConfigSetting* FindSettingByName(ConfigHandle section, const char* name) {
  if (!section || !name) return nullptr;
  for (ConfigSetting* s = section->FirstSetting; s; s = s->Next)
    if (StrCompareI(s->Name, name) == 0) return s;
  return nullptr;
}

ConfigSetting* SettingAt(ConfigHandle section, uint32_t index) {
  // The unsigned index is checked against SettingCount before the walk, which then follows Next
  // index times: index 2 steps twice and lands on the third setting.
  if (!section || index >= section->SettingCount) return nullptr;
  ConfigSetting* s = section->FirstSetting;
  while (s && index--) s = s->Next;
  return s;
}

// Copies at most size - 1 characters and terminates them; nothing when size is 0.
void CopyCut(char* buffer, size_t size, const char* text) {
  if (size == 0) return;
  // The scan stops at size - 1, so a longer text is cut with room left for the terminator: size 4
  // turns "abcdef" into "abc". A size of 0 has to be refused first, because size - 1 would wrap to
  // a huge limit.
  size_t length = strnlen(text, size - 1);
  memcpy(buffer, text, length);
  buffer[length] = '\0';
}

// The section is linked in only after both allocations have succeeded, so a failure leaves the
// list and *handle unchanged. ParseLine passes its current section as the handle, which makes the
// new section the target of the settings that follow.
bool AppendSection(const char* name, size_t nameLength, ConfigHandle* handle) {
  ConfigSection* section =
      static_cast<ConfigSection*>(TempAlloc(sizeof(ConfigSection), kSectionTag));
  if (!section) return false;
  size_t copied;
  section->Name = CopyText(name, nameLength, kSectionTag, &copied);
  if (!section->Name) {
    TempFree(section);
    return false;
  }
  section->Next = nullptr;
  section->FirstSetting = section->LastSetting = nullptr;
  section->SettingCount = 0;
  if (LastSection)
    LastSection->Next = section;
  else
    FirstSection = section;
  LastSection = section;
  if (handle) *handle = section;
  return true;
}

bool AppendSetting(ConfigHandle section, const char* name, size_t nameLength, const char* value,
                   size_t valueLength) {
  if (!section) return false;
  ConfigSetting* setting =
      static_cast<ConfigSetting*>(TempAlloc(sizeof(ConfigSetting), kSettingTag));
  if (!setting) return false;
  setting->Name = CopyText(name, nameLength, kSettingTag, &setting->NameLength);
  setting->Value =
      setting->Name ? CopyText(value, valueLength, kSettingTag, &setting->ValueLength) : nullptr;
  // One test covers both copies, since the value is left null when the name could not be copied.
  // Nothing is linked yet, so freeing these pieces undoes the whole attempt.
  if (!setting->Value) {
    TempFree(setting->Name);
    TempFree(setting);
    return false;
  }
  setting->Next = nullptr;
  if (section->LastSetting)
    section->LastSetting->Next = setting;
  else
    section->FirstSetting = setting;
  section->LastSetting = setting;
  // The count has to grow with every link, because SettingAt trusts it as the bound for an index.
  section->SettingCount++;
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Position of the first `byte` in text[0, length), or length when there is none.
size_t FindByte(const char* text, size_t length, char byte) {
  size_t i = 0;
  while (i < length && text[i] != byte) i++;
  return i;
}

// One line of the file, without its line end. `current` is the section that settings go to.
bool ParseLine(const char* line, size_t length, ConfigHandle* current) {
  size_t first = 0;
  while (first < length && IsBlank(line[first])) first++;
  if (first == length) return true;     // blank
  if (line[first] == ';') return true;  // comment
  if (line[first] == '[') {
    // The name runs up to the first ']' or, without one, to the end of the line. Blanks inside the
    // brackets stay part of the name and text after the bracket is ignored.
    size_t start = first + 1, end = start;
    while (end < length && line[end] != ']') end++;
    return AppendSection(line + start, end - start, current);
  }
  // Only the first '=' separates, so a value may contain more of them. The position found is
  // relative to `first` and is rebased below. In "  TimeOut = 10" first is 2 and the relative
  // position 8, so equals becomes 10; the name is trimmed to "TimeOut" and the value is " 10", its
  // leading blank kept.
  size_t equals = FindByte(line + first, length - first, '=');
  if (equals == length - first) return true;  // neither section nor setting
  if (!*current) return true;                 // settings before the first section are dropped
  equals += first;
  size_t nameEnd = equals;
  while (nameEnd > first && IsBlank(line[nameEnd - 1])) nameEnd--;
  size_t valueStart = equals + 1;
  return AppendSetting(*current, line + first, nameEnd - first, line + valueStart,
                       length - valueStart);
}

}  // namespace

// *section is written only on a match, so a caller can try several names in turn with the same
// variable. A null `section` just asks whether the name exists.
bool FindSection(const char* name, ConfigHandle* section) {
  if (!name) return false;
  for (ConfigSection* s = FirstSection; s; s = s->Next) {
    if (StrCompareI(s->Name, name) == 0) {
      if (section) *section = s;
      return true;
    }
  }
  return false;
}

bool AddSection(const char* name, ConfigHandle* section) {
  if (!name) return false;
  return AppendSection(name, strlen(name), section);
}

bool AddSetting(ConfigHandle section, const char* name, const char* value) {
  if (!name || !value) return false;
  return AppendSetting(section, name, strlen(name), value, strlen(value));
}

bool SetSetting(ConfigHandle section, const char* name, const char* value) {
  if (!section || !name || !value) return false;
  ConfigSetting* setting = FindSettingByName(section, name);
  if (!setting) return AddSetting(section, name, value);
  size_t length;
  // The new copy is made before the old value is freed. A failed allocation therefore keeps the
  // old value, and `value` may even point into the text being replaced.
  char* copy = CopyText(value, strlen(value), kSettingTag, &length);
  if (!copy) return false;
  TempFree(setting->Value);
  setting->Value = copy;
  setting->ValueLength = length;
  return true;
}

bool ReadSetting(ConfigHandle section, const char* name, char* buffer, size_t size) {
  ConfigSetting* setting = FindSettingByName(section, name);
  if (!setting) return false;
  CopyCut(buffer, size, setting->Value);
  return true;
}

bool ReadSettingAt(ConfigHandle section, uint32_t index, char* nameBuffer, size_t nameSize,
                   char* valueBuffer, size_t valueSize) {
  ConfigSetting* setting = SettingAt(section, index);
  if (!setting) return false;
  if (nameBuffer) CopyCut(nameBuffer, nameSize, setting->Name);
  if (valueBuffer) CopyCut(valueBuffer, valueSize, setting->Value);
  return true;
}

uint32_t SettingCount(ConfigHandle section) { return section ? section->SettingCount : 0; }

// The size includes the terminator, so a buffer of this size takes the whole name from
// ReadSettingAt. A result of 1 means an empty text that exists, while 0 means there is no such
// setting.
size_t SettingNameSize(ConfigHandle section, uint32_t index) {
  ConfigSetting* setting = SettingAt(section, index);
  return setting ? setting->NameLength + 1 : 0;
}

size_t SettingValueSize(ConfigHandle section, uint32_t index) {
  ConfigSetting* setting = SettingAt(section, index);
  return setting ? setting->ValueLength + 1 : 0;
}

// Every ConfigHandle handed out earlier is invalid after this. DefaultOs stays usable when it
// points at DefaultOsBuffer, which is not part of the lists. In both loops Next is read before its
// node is freed.
void FreeConfiguration() {
  ConfigSection* section = FirstSection;
  while (section) {
    ConfigSetting* setting = section->FirstSetting;
    while (setting) {
      ConfigSetting* next = setting->Next;
      TempFree(setting->Name);
      TempFree(setting->Value);
      TempFree(setting);
      setting = next;
    }
    ConfigSection* next = section->Next;
    TempFree(section->Name);
    TempFree(section);
    section = next;
  }
  FirstSection = LastSection = nullptr;
  // The handle would point at freed memory.
  BootSettings.LoaderSection = nullptr;
}

ConfigHandle FirstConfigSection() { return FirstSection; }

bool IsConfigurationEmpty() { return FirstSection == nullptr; }

bool ParseConfiguration(const char* text, size_t length) {
  size_t lineSize = 80;
  char* line = static_cast<char*>(TempAlloc(lineSize, kLineTag));
  if (!line) return false;
  // Each call starts without a section, so settings at the top of a second text do not fall into
  // the last section of the first.
  ConfigHandle current = nullptr;
  bool ok = true;
  size_t position = 0;
  while (ok && position < length) {
    const char* start = text + position;
    size_t lineLength = FindByte(start, length - position, '\n');
    // The last line may lack a line feed, and then only its own length is skipped. For "a=1\nb=2"
    // position goes from 0 to 4 and then to 7, which ends the loop.
    bool hasFeed = lineLength < length - position;
    position += lineLength + (hasFeed ? 1 : 0);
    // The buffer grows only when a line needs it: 78 bytes still fit in 80, while 79 bytes lead to
    // a new buffer of 81. The old content is not carried over because each line is copied in
    // afresh, and the old buffer is already freed if the allocation fails.
    if (lineLength + 2 > lineSize) {
      TempFree(line);
      lineSize = lineLength + 2;
      line = static_cast<char*>(TempAlloc(lineSize, kLineTag));
      if (!line) return false;
    }
    memcpy(line, start, lineLength);
    while (lineLength > 0 && (line[lineLength - 1] == '\r' || line[lineLength - 1] == '\n'))
      lineLength--;
    line[lineLength] = '\0';
    ok = ParseLine(line, lineLength, &current);
  }
  TempFree(line);
  return ok;
}

// Needs a parsed configuration and may be called again: a section already found is reused, and
// only settings still unset are read.
void ApplyLoaderSection() {
  if (IsConfigurationEmpty()) return;
  if (!BootSettings.LoaderSection) {
    // The order of this list decides, not the order in the file: with [Boot Loader] placed before
    // [Sarnvel], [Sarnvel] is still the one used.
    static constexpr const char* kNames[] = {"Sarnvel", "Boot Loader", "FlexBoot", "MultiBoot"};
    for (const char* name : kNames)
      if (FindSection(name, &BootSettings.LoaderSection)) break;
    if (!BootSettings.LoaderSection) {
      UiShowCriticalMessage("Bootloader section not found in sarnvel.ini");
      return;
    }
  }
  // Any negative value counts as unset and becomes -1, which remains when the file has no
  // "TimeOut".
  if (BootSettings.TimeOut < 0) {
    BootSettings.TimeOut = -1;
    char value[20];
    if (ReadSetting(BootSettings.LoaderSection, "TimeOut", value, sizeof(value)))
      BootSettings.TimeOut = StrToInt32(value, nullptr, 10);
  }
  // The key is copied into the record's own buffer, cut to 255 characters, so it does not depend
  // on the lifetime of the setting.
  if (!BootSettings.DefaultOs || !BootSettings.DefaultOs[0]) {
    if (ReadSetting(BootSettings.LoaderSection, "DefaultOS", BootSettings.DefaultOsBuffer,
                    sizeof(BootSettings.DefaultOsBuffer)))
      BootSettings.DefaultOs = BootSettings.DefaultOsBuffer;
  }
}

namespace {

// Reads `size` bytes from the start of an open file; false on an error or when the file ends
// early (readers may hand over a large request in several parts).
bool ReadWholeFile(uint32_t file, char* data, uint32_t size) {
  if (DevSeek(file, 0, SeekMode::Absolute) != DevStatus::Success) return false;
  uint32_t total = 0;
  while (total < size) {
    uint32_t done = 0;
    if (DevRead(file, data + total, size - total, &done) != DevStatus::Success) return false;
    // A successful read of 0 bytes means the file ended early and would otherwise loop forever. A
    // count above what was asked for would make size - total wrap on the next round.
    if (done == 0 || done > size - total) return false;
    total += done;
  }
  return true;
}

}  // namespace

bool LoadConfiguration(const char* bootPath) {
  // The first name that opens is final: if that file later fails to be queried or read, the
  // remaining names are not tried.
  static constexpr const char* kNames[] = {"EFI\\Pelora\\sarnvel.ini", "sarnvel.ini", "boot.ini"};
  uint32_t file = kNoHandle;
  bool opened = false;
  for (const char* name : kNames) {
    // A joined path that does not fit is a name that cannot be opened.
    if (DevOpenAt(name, bootPath, OpenMode::ReadOnly, &file) == DevStatus::Success) {
      opened = true;
      break;
    }
  }
  if (!opened) {
    UiShowCriticalMessage(
        "sarnvel.ini acilamadi; yukleyiciyi yeniden kurun.\n"
        "Cannot open sarnvel.ini; re-install the loader.");
    return false;
  }

  FileInfo info = {};
  // End below Start would wrap the subtraction, and a length of 4 GiB or more would not fit the
  // 32-bit size used from here on.
  if (DevGetInfo(file, &info) != DevStatus::Success || info.End < info.Start ||
      info.End - info.Start >= (1ull << 32)) {
    UiShowCriticalMessage(
        "sarnvel.ini bilgisi alinamadi; yukleyiciyi yeniden kurun.\n"
        "Cannot query sarnvel.ini; re-install the loader.");
    (void)DevClose(file);
    return false;
  }
  const uint32_t size = uint32_t(info.End - info.Start);

  // An empty file needs no buffer: it parses to nothing.
  char* data = nullptr;
  if (size > 0) {
    data = static_cast<char*>(TempAlloc(size, kFileTag));
    if (!data) {
      UiShowCriticalMessage(
          "sarnvel.ini yuklenirken bellek yetmedi.\n"
          "Out of memory while loading sarnvel.ini.");
      (void)DevClose(file);
      return false;
    }
    if (!ReadWholeFile(file, data, size)) {
      UiShowCriticalMessage(
          "sarnvel.ini okunurken hata olustu.\n"
          "Error while reading sarnvel.ini.");
      (void)DevClose(file);
      TempFree(data);
      return false;
    }
  }

  // The lists hold their own copies of every name and value, so the file buffer can be freed right
  // after parsing.
  bool parsed = ParseConfiguration(data ? data : "", size);
  (void)DevClose(file);
  TempFree(data);
  return parsed;
}
