// Fuzz target of the configuration parser: any bytes parse without a fault, every stored name
// and value is a line's text, readers cut to their buffers, and a failed allocation at any
// point leaves consistent lists that free completely.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "test_heap.h"
#include "arch/uefi/machops.h"
#include "select/config.h"
#include "select/textui.h"

namespace {

void NoWrite(const char*, uint8_t) {}
bool Key() { return true; }
bool Enter(uint16_t* scan, char16_t* character) {
  *scan = 0;
  *character = u'\r';
  return true;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Messages (a missing loader section) go nowhere and are dismissed at once.
  Machine.ConsoleWrite = NoWrite;
  Machine.KeyPending = Key;
  Machine.ReadKeyStroke = Enter;
  testheap::Reset();
  // The first byte, when odd, makes one allocation fail.
  if (size > 0 && (data[0] & 1)) testheap::FailOnce(data[0] >> 1);

  bool parsed = ParseConfiguration(reinterpret_cast<const char*>(data), size);
  // Only a failed allocation makes a parse fail.
  Check(parsed || (size > 0 && (data[0] & 1)));

  for (ConfigHandle s = FirstConfigSection(); s; s = s->Next) {
    Check(strchr(s->Name, '\n') == nullptr && strchr(s->Name, ']') == nullptr);
    ConfigHandle found = nullptr;
    Check(FindSection(s->Name, &found) && found != nullptr);
    uint32_t count = SettingCount(s);
    for (uint32_t i = 0; i < count; i++) {
      size_t nameSize = SettingNameSize(s, i), valueSize = SettingValueSize(s, i);
      Check(nameSize > 0 && valueSize > 0);
      char name[8], value[8];
      Check(ReadSettingAt(s, i, name, sizeof(name), value, sizeof(value)));
      Check(strlen(name) == (nameSize - 1 < 7 ? nameSize - 1 : 7));
      Check(strlen(value) == (valueSize - 1 < 7 ? valueSize - 1 : 7));
      Check(strchr(name, '\n') == nullptr);
      char first[8];
      Check(ReadSetting(s, name, first, sizeof(first)) || strlen(name) == 7);
    }
    Check(SettingNameSize(s, count) == 0);
  }
  BootSettings = BootSettingsRecord{nullptr, -1, nullptr, {}};
  ApplyLoaderSection();
  FreeConfiguration();
  Check(IsConfigurationEmpty() && testheap::LiveBlocks() == 0 && testheap::BadFrees() == 0);
  return 0;
}
