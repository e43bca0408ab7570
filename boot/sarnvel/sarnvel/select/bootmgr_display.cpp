// The boot manager's hand-over of the [Display] settings to the text interface, in a file of
// its own so that programs using the interface alone need not link the boot manager.
#include "lib/mm/mm.h"
#include "select/bootmgr.h"
#include "select/config.h"
#include "select/textui.h"

bool InitializeUiFromConfiguration() {
  ConfigHandle display = nullptr;
  if (!FindSection("Display", &display)) display = nullptr;
  // The values point into the configuration, which stays loaded while the interface starts.
  const uint32_t count = SettingCount(display);
  auto* items =
      count ? static_cast<UiDisplayValue*>(HeapAlloc(count * sizeof(UiDisplayValue), "BMgr"))
            : nullptr;
  UiDisplayValues values{items, 0};
  if (items)
    for (ConfigSetting* s = display->FirstSetting; s && values.Count < count; s = s->Next)
      items[values.Count++] = UiDisplayValue{s->Name, s->Value};
  const bool started = InitializeUi(&values);
  if (items) HeapFree(items);
  return started;
}
