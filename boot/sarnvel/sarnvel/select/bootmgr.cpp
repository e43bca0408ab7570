#include "select/bootmgr.h"

#include "arch/uefi/bootdev.h"
#include "arch/uefi/handoff.h"
#include "arch/uefi/hwdesc.h"
#include "arch/uefi/machops.h"
#include "crt.h"
#include "lib/mm/mm.h"
#include "osload/bootargs.h"
#include "osload/loader_block.h"
#include "osload/ntboot.h"
#include "osload/options.h"
#include "osload/ramdisk.h"
#include "osload/setup_boot.h"
#include "pelora_uretici.h"
#include "select/advanced.h"
#include "select/chainload.h"
#include "select/config.h"
#include "select/counter.h"
#include "select/oslist.h"
#include "select/serial_redirect.h"
#include "select/textui.h"

namespace {

constexpr size_t kBootTypeSize = 80;  // "BootType" values are read cut to 79 characters
constexpr size_t kLegacyWarningSize = 300;

void EditSystemVariant(MenuEntry* entry) { EditSystemEntry(entry, false); }
void EditSetupVariant(MenuEntry* entry) { EditSystemEntry(entry, true); }

void Trace(const char* format, ...) {
  if (!Machine.SerialWrite) return;
  char line[320];
  va_list arguments;
  va_start(arguments, format);
  FormatTextV(line, sizeof(line), format, arguments);
  va_end(arguments);
  Machine.SerialWrite(line);
}

// The RAM disk of a live entry, with two marks on the serial port that tests and the RAM disk
// benchmark time it by: "[ramdisk] loading <file>" before the image is read and
// "[ramdisk] <bytes> bytes at <address>" once it is in memory.
DevStatus PrepareRamDisk(const char* options, const char* systemPartition) {
  size_t length = 0;
  const char* token = OptFindLen(options, "RDPATH=", &length);
  if (token && length >= 7) Trace("[ramdisk] loading %.*s\r\n", int(length - 7), token + 7);
  DevStatus status = RdInitFromOptions(options, systemPartition);
  if (status == DevStatus::Success) {
    Trace("[ramdisk] %I64u bytes at %p\r\n", RdState.FileSize, RdState.Base);
    HandOffSetRamDisk(reinterpret_cast<uintptr_t>(RdState.Base), RdState.FileSize);
  }
  return status;
}

// What the NT boot path needs of the boot selection.
constexpr NtBootHooks kNtBootHooks = {
    ApplyAdvancedOptions, SetupSerialRedirection, DescribeHardware,  FreeConfiguration,
    PrepareRamDisk,       AllocateLoaderBlock,    FinishLoaderBlock, HandOff,
};

// The edit operation of the "Edit boot command line" items of the advanced screens.
void EditByBootTypeTable(MenuEntry* entry) {
  if (BootTypeRow* row = BootTypeOfEntry(entry))
    if (row->Edit) row->Edit(entry);
}

void ShowLegacyWarning(const char* oldValue) {
  char formatted[kLegacyWarningSize];
  FormatText(formatted, sizeof(formatted),
             "The '%s' configuration you are booting into is no longer\n"
             "supported and will be removed in future Sarnvel versions.\n\n"
             "Please edit SARNVEL.INI to replace all occurrences of\n\n"
             "             %*s        to:\n"
             "    BootType=%s      ------>     BootType=BootSector",
             oldValue, int(strlen(oldValue)), "", oldValue);
  char text[kLegacyWarningSize + 160];
  text[0] = '\0';
  // The heading, the formatted text and the support line, each on the line after the other.
  StrAppendN(text, sizeof(text), "                           WARNING!\n");
  StrAppendN(text, sizeof(text), formatted);
  StrAppendN(text, sizeof(text), "\nQuestions? Contact Pelora support: " PELORA_URETICI_ADRESI);
  UiShowMessage(text);
}

// Index of the recovery entry ("KurtarmaOS" of the loader section) in the list, or count.
uint32_t RecoveryEntryIndex(const MenuEntry* entries, uint32_t count) {
  char key[64];
  ConfigHandle recovery = nullptr;
  if (!BootSettings.LoaderSection ||
      !ReadSetting(BootSettings.LoaderSection, "KurtarmaOS", key, sizeof(key)) || !key[0] ||
      !FindSection(key, &recovery))
    return count;
  for (uint32_t i = 0; i < count; i++)
    if (entries[i].Section == recovery) return i;
  return count;
}

// Steps 9 and 10: the backdrop down to the options note row, the note, then the menu.
uint32_t ShowMainMenu(const char* heading, const char* const* titles, MainMenuContext* context,
                      uint32_t defaultIndex) {
  ActiveUi.FillBackdrop(ScreenHeight - 2);
  ShowOptionsNote(context->Entries[defaultIndex].OptionsNote);
  uint32_t selected = defaultIndex;
  if (!ActiveUi.RunMenu(heading, MainMenuFooter(), titles, context->Count, defaultIndex,
                        BootSettings.TimeOut, &selected, false, MainMenuKeyHandler, context))
    selected = defaultIndex;
  return selected < context->Count ? selected : defaultIndex;
}

}  // namespace

// clang-format off
constinit BootTypeRow BootTypeTable[kBootTypeCount] = {
    {"EfiApp",       ChainLoadEditEntry,   nullptr,         ChainLoadEntry},
    {"Windows",      EditSystemVariant,    AdvancedOptions, BootNtLoad},
    {"Windows2003",  EditSystemVariant,    AdvancedOptions, BootNtLoad},
    {"WindowsVista", EditSystemVariant,    AdvancedOptions, BootNtLoad},
    {"KivanosSetup", EditSetupVariant,     AdvancedOptions, BootSetupLoad},
    {"PeloraSetup",  EditSetupVariant,     AdvancedOptions, BootSetupLoad},
};
// clang-format on

BootTypeRow* FindBootType(const char* name) {
  if (!name) return nullptr;
  for (BootTypeRow& row : BootTypeTable)
    if (StrCompareI(row.Name, name) == 0) return &row;
  return nullptr;
}

BootTypeRow* BootTypeOfEntry(const MenuEntry* entry) {
  char type[kBootTypeSize];
  if (!entry || !entry->Section || !ReadSetting(entry->Section, "BootType", type, sizeof(type)))
    return nullptr;
  return FindBootType(type);
}

char** BuildBootArguments(const MenuEntry* entry, const char* bootPath, int* argc) {
  *argc = 0;
  if (!entry || !entry->Section) return nullptr;
  if (!bootPath) bootPath = "";
  static constexpr char kSystemPartition[] = "SystemPartition=";
  static constexpr char kLoadIdentifier[] = "LoadIdentifier=";
  const bool hasTitle = entry->Title && entry->Title[0];
  const uint32_t settings = SettingCount(entry->Section);

  // Sizes first: the pointer array (argc + 1 entries), then every string with its NUL.
  const size_t count = size_t(settings) + (hasTitle ? 3 : 2);
  size_t bytes = (count + 1) * sizeof(char*);
  bytes += sizeof(kSystemPartition) + strlen(bootPath);
  if (hasTitle) bytes += sizeof(kLoadIdentifier) + strlen(entry->Title);
  for (uint32_t i = 0; i < settings; i++) {
    const size_t name = SettingNameSize(entry->Section, i);
    const size_t value = SettingValueSize(entry->Section, i);
    if (!name || !value) return nullptr;
    bytes += name + value;  // name, "=", value, NUL
  }
  if (bytes > kHeapMaxRequest) return nullptr;
  auto** argv = static_cast<char**>(HeapAlloc(bytes, "BArg"));
  if (!argv) return nullptr;

  char* cursor = reinterpret_cast<char*>(argv + count + 1);
  char* const end = reinterpret_cast<char*>(argv) + bytes;
  auto put = [&](const char* first, const char* second) -> char* {
    char* start = cursor;
    StrCopyN(cursor, size_t(end - cursor), first);
    StrAppendN(cursor, size_t(end - cursor), second);
    cursor += strlen(cursor) + 1;
    return start;
  };
  size_t n = 0;
  argv[n++] = nullptr;
  argv[n++] = put(kSystemPartition, bootPath);
  if (hasTitle) argv[n++] = put(kLoadIdentifier, entry->Title);
  for (uint32_t i = 0; i < settings; i++) {
    const size_t nameSize = SettingNameSize(entry->Section, i);
    const size_t valueSize = SettingValueSize(entry->Section, i);
    char* start = cursor;
    char* value = cursor + nameSize;  // after the name and its "="
    if (!ReadSettingAt(entry->Section, i, cursor, nameSize, value, valueSize)) {
      HeapFree(argv);
      return nullptr;
    }
    cursor[nameSize - 1] = '=';
    cursor = value + valueSize;
    argv[n++] = start;
  }
  argv[n] = nullptr;
  *argc = int(count);
  return argv;
}

void FreeBootArguments(char** argv) { HeapFree(argv); }

void BootEntry(MenuEntry* entry) {
  char type[kBootTypeSize];
  type[0] = '\0';
  if (entry && entry->Section && !ReadSetting(entry->Section, "BootType", type, sizeof(type)))
    type[0] = '\0';

  if (StrCompareI(type, "Drive") == 0 || StrCompareI(type, "Partition") == 0) {
    if (BootSettings.TimeOut < 0) ShowLegacyWarning(type);
    StrCopyN(type, sizeof(type), "BootSector");
    if (!SetSetting(entry->Section, "BootType", type)) {
      // The in-memory copy keeps the old value; the lookup below still refuses the entry.
    }
  }

  BootTypeRow* row = FindBootType(type);
  if (!row) {
    char message[kBootTypeSize + 64];
    FormatText(message, sizeof(message),
               "Bilinmeyen acilis girdisi turu / Unknown boot entry type: '%s'", type);
    UiShowMessage(message);
    return;
  }
  if (!row->Load) return;  // this loader is not built yet: the boot fails

  int argc = 0;
  char** argv = BuildBootArguments(entry, BootPath, &argc);
  if (!argv) {
    UiShowMessage(
        "Acilis argumanlari icin bellek yetmedi.\n"
        "Out of memory for the boot arguments.");
    return;
  }
  row->Load(argc, argv, nullptr);
  FreeBootArguments(argv);
}

namespace {

void OpenLoaderSettings(MainMenuContext*, MenuEntry* entry) { LoaderSettings(entry); }

// When the advanced screen chose the recovery copy, the menu is asked to highlight the
// recovery entry; the entry's options note is drawn again either way.
void OpenAdvancedOptions(MainMenuContext* menu, MenuEntry* entry) {
  BootTypeRow* row = BootTypeOfEntry(entry);
  if (!row || !row->Advanced) return;
  if (row->Advanced(entry)) {
    const uint32_t recovery = RecoveryEntryIndex(menu->Entries, menu->Count);
    if (recovery < menu->Count) MenuRequestHighlight(recovery);
  }
  ShowOptionsNote(entry->OptionsNote);
}

void EditEntry(MainMenuContext*, MenuEntry* entry) {
  BootTypeRow* row = BootTypeOfEntry(entry);
  if (row && row->Edit) row->Edit(entry);
}

}  // namespace

// clang-format off
constexpr MainMenuKey kMainMenuKeys[] = {
    {KEY_F8,  "F8: gelismis secenekler / advanced options", OpenAdvancedOptions},
    {KEY_F5,  nullptr,                                      OpenAdvancedOptions},
    {KEY_F2,  "F2: ayarlar / setup",                        OpenLoaderSettings},
    {KEY_F10, nullptr,                                      EditEntry},
};
// clang-format on
constexpr uint32_t kMainMenuKeyCount = sizeof(kMainMenuKeys) / sizeof(kMainMenuKeys[0]);

bool MainMenuKeyHandler(int key, uint32_t highlighted, void* context) {
  BootSettings.TimeOut = -1;
  auto* menu = static_cast<MainMenuContext*>(context);
  MenuEntry* entry = (menu && highlighted < menu->Count) ? &menu->Entries[highlighted] : nullptr;
  for (const MainMenuKey& row : kMainMenuKeys) {
    if (row.Key != key) continue;
    row.Action(menu, entry);
    return true;
  }
  return false;
}

const char* MainMenuFooter() {
  static constinit char footer[160] = "";
  if (!footer[0]) {
    for (const MainMenuKey& row : kMainMenuKeys) {
      if (!row.FooterText) continue;
      if (footer[0]) StrAppendN(footer, sizeof(footer), "   ");
      StrAppendN(footer, sizeof(footer), row.FooterText);
    }
  }
  return footer;
}

void NoConfigurationExit() {
  LoaderSettings(nullptr);
  UiShowMessage(
      "Sistem simdi yeniden baslatilacak.\n"
      "The system will now reboot.");
  ShutdownScreen("Rebooting...");
  FreeConfiguration();
}

void BootManagerMain() {
  EntryEditOperation = EditByBootTypeTable;
  NtInstallBootHooks(&kNtBootHooks);

  // 1-3: the configuration, the loader section and the interface with [Display].
  if (!LoadConfiguration(BootPath)) {
    ShowDeviceMatchDump();
    UiShowCriticalMessage(
        "Ayar (.ini) dosyasi baslatilamadi.\n"
        "Error initializing .ini file.");
  }
  ApplyLoaderSection();
  if (!InitializeUiFromConfiguration())
    UiShowCriticalMessage(
        "Ekran arayuzu baslatilamadi.\n"
        "Unable to initialize UI.");

  // 4-7: no sections, the loader's message boxes, the entries and their titles.
  if (IsConfigurationEmpty()) {
    NoConfigurationExit();
    return;
  }
  if (BootSettings.LoaderSection) ShowSectionMessages(BootSettings.LoaderSection);

  uint32_t count = 0, defaultIndex = 0;
  MenuEntry* entries = BuildMenuEntries(&count, &defaultIndex);
  if (!entries || count == 0) {
    UiShowMessage(
        "sarnvel.ini dosyasinda isletim sistemi tanimli degil.\n"
        "No operating systems are listed in sarnvel.ini.");
    NoConfigurationExit();
    return;
  }
  if (defaultIndex >= count) defaultIndex = 0;
  // One title per entry, kept for the life of the loader; an empty slot is a separator line.
  auto** titles = static_cast<const char**>(HeapAlloc(count * sizeof(char*), "BMgr"));
  if (!titles) {
    NoConfigurationExit();
    return;
  }
  for (uint32_t i = 0; i < count; i++)
    titles[i] = entries[i].Section ? (entries[i].Title ? entries[i].Title : "") : nullptr;

  // 8: the recovery rule may preselect the recovery entry and change the heading.
  RecoveryState recovery;
  const char* heading = DecideRecovery(entries, count, &defaultIndex, &recovery);
  if (defaultIndex >= count) defaultIndex = 0;

  // 9-11: the menu, then the boot; a boot that comes back failed, and the menu returns
  // without a countdown with that entry highlighted.
  MainMenuContext context{entries, count};
  for (;;) {
    const uint32_t selected = ShowMainMenu(heading, titles, &context, defaultIndex);
    // Armed only before the first selection: later passes write nothing.
    UpdateAttemptCounter(&recovery, &entries[selected]);

    BootEntry(&entries[selected]);

    BootSettings.TimeOut = -1;
    ShutdownScreen("");
    if (!InitializeUiFromConfiguration())
      UiShowCriticalMessage(
          "Ekran arayuzu baslatilamadi.\n"
          "Unable to initialize UI.");
    defaultIndex = selected;
  }
}
