// The SYSTEM hive's state and the lookups of the boot path: the control set, the NLS file
// names, single keys and values.
#include "lib/fs/le.h"
#include "osload/hive_load.h"

SystemHiveState SystemHive;

namespace {

// A DWORD value (type 4, at least 4 bytes); its data in place when `where` is not null.
bool ReadDword(uint32_t key, const char16_t* name, uint32_t* number, uint8_t** where) {
  const HiveCtx* hive = &SystemHive.Hive;
  uint32_t type = 0, length = 0;
  uint8_t* data = nullptr;
  uint32_t value = HiveFindValue(hive, key, name);
  if (value == kHiveNil || !HiveValueData(hive, value, &type, &data, &length)) return false;
  if (type != kRegDword || length < 4) return false;
  *number = ReadLe32(data);
  if (where) *where = data;
  return true;
}

// A value's data as text: UTF-16 up to its first NUL, cut to `count` - 1 characters.
bool ReadText(uint32_t key, const HiveName& name, char16_t* text, size_t count) {
  const HiveCtx* hive = &SystemHive.Hive;
  uint32_t type = 0, length = 0;
  uint8_t* data = nullptr;
  uint32_t value = HiveFindValue(hive, key, name);
  if (value == kHiveNil || !HiveValueData(hive, value, &type, &data, &length)) return false;
  size_t characters = 0;
  while (characters + 1 < count && 2 * characters + 1 < length) {
    char16_t c = char16_t(ReadLe16(data + 2 * characters));
    if (c == 0) break;
    text[characters++] = c;
  }
  text[characters] = 0;
  return true;
}

// The text of value `name`, then the file name in the value that text names.
bool ReadNlsName(uint32_t key, const char16_t* name, const char16_t* fallback, char16_t* text,
                 CountedString16* counted, bool* named) {
  char16_t number[kNlsNameMax + 1];
  *named = ReadText(key, HiveNameOf(name, StrLen16(name)), number, kNlsNameMax + 1);
  if (!*named) return false;
  bool found = ReadText(key, HiveNameOf(number, StrLen16(number)), text, kNlsNameMax + 1);
  if (!found) StrCopy16N(text, kNlsNameMax + 1, fallback);
  CountedString16Init(counted, text);
  return found;
}

}  // namespace

bool SelectControlSet() {
  const HiveCtx* hive = &SystemHive.Hive;
  if (!SystemHive.Loaded) return false;
  uint32_t select = HiveFindSubkey(hive, SystemHive.Root, u"select");
  uint32_t number = 0;
  if (select == kHiveNil || !ReadDword(select, u"Default", &number, nullptr)) return false;
  char16_t name[32];
  FormatText16(name, 32, "ControlSet%03lu", number);
  uint32_t controlSet = HiveFindSubkey(hive, SystemHive.Root, name);
  if (controlSet == kHiveNil) return false;
  uint32_t current = 0;
  uint8_t* where = nullptr;
  if (ReadDword(select, u"Current", &current, &where)) {
    Le32 value;
    value.Set(number);
    memcpy(where, value.Bytes, 4);
  }
  SystemHive.ControlSet = controlSet;
  return true;
}

bool GetNlsNames(uint32_t controlSet, NlsNames* names) {
  memset(names, 0, sizeof *names);
  const HiveCtx* hive = &SystemHive.Hive;
  if (!SystemHive.Loaded) return false;
  bool named = false;
  uint32_t codePage = HiveOpenPath(hive, controlSet, u"Control\\NLS\\CodePage");
  if (codePage == kHiveNil) return false;
  ReadNlsName(codePage, u"ACP", u"c_1252.nls", names->AnsiText, &names->Ansi, &named);
  if (!named) return false;
  ReadNlsName(codePage, u"OEMCP", u"c_437.nls", names->OemText, &names->Oem, &named);
  if (!named) return false;
  uint32_t language = HiveOpenPath(hive, controlSet, u"Control\\NLS\\Language");
  if (language == kHiveNil) return false;
  // A missing language file value leaves the usual name behind, but the call fails.
  return ReadNlsName(language, u"Default", u"l_intl.nls", names->LanguageText, &names->Language,
                     &named);
}

uint32_t OpenKey(uint32_t controlSet, const char16_t* path) {
  if (!SystemHive.Loaded) return kHiveNil;
  return HiveOpenPath(&SystemHive.Hive, controlSet, path);
}

bool QueryValue(uint32_t key, const char16_t* name, uint32_t* type, void* buffer, uint32_t* size) {
  if (!SystemHive.Loaded) return false;
  uint32_t length = 0;
  uint8_t* data = nullptr;
  uint32_t value = HiveFindValue(&SystemHive.Hive, key, name);
  if (value == kHiveNil || !HiveValueData(&SystemHive.Hive, value, type, &data, &length)) {
    return false;
  }
  bool fits = length <= *size;
  if (fits && length) memcpy(buffer, data, length);
  *size = length;
  return fits;
}
