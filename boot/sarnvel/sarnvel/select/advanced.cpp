// The advanced options screen, the entry editor and the loader settings screen, and the
// advanced boot state that the first of them sets.
#include "select/advanced.h"

#include "arch/uefi/machine.h"
#include "crt.h"
#include "osload/options.h"
#include "select/config.h"
#include "select/counter.h"
#include "select/textui.h"

constinit AdvancedBootState AdvancedBoot = {kSafeModeNone, false, false, false};
// May be pointed elsewhere or set to null, in which case the edit items do nothing.
constinit EntryOperation EntryEditOperation = EditEntryByBootType;

namespace {

constexpr const char* kRebootMessage = "The system will now reboot.";
constexpr const char* kEditTitle = "Komut satirini duzenle / Edit boot command line (F10)";
constexpr const char* kRebootTitle = "Yeniden baslat / Reboot";
constexpr const char* kBackTitle = "Isletim sistemi secimine don / Back to OS choices";
constexpr const char* kDebugNote = "Hata ayiklama kipi / Debugging Mode";

// When an item of a list is shown.
enum class Shown : uint8_t { Always, WithRecovery, ForEntry };

// The screens act on the id, not on the position, because hidden items shift the positions of
// those after them.
struct MenuItem {
  int32_t Id;  // -1: separator
  const char* Text;
  Shown When;
};

constexpr int32_t kSeparator = -1;

constexpr MenuItem kAdvancedItems[] = {
    {0, "Guvenli kip / Safe Mode", Shown::Always},
    {1, "Ag destekli guvenli kip / Safe Mode with Networking", Shown::Always},
    {2, "Komut istemli guvenli kip / Safe Mode with Command Prompt", Shown::Always},
    {kSeparator, nullptr, Shown::Always},
    {6, "Son bilinen iyi (saglam kopya) / Last Known Good (safe copy)", Shown::WithRecovery},
    {7, "Hata ayiklama kipi / Debugging Mode", Shown::Always},
    {kSeparator, nullptr, Shown::Always},
    {8, kEditTitle, Shown::Always},
    {9, "Pelora'i normal baslat / Start Pelora normally", Shown::Always},
    {10, kRebootTitle, Shown::Always},
    {11, kBackTitle, Shown::ForEntry},
};
constexpr int32_t kAdvancedDefaultId = 9;

// These ids are separate from those of the advanced list: 1 edits here but means safe mode with
// networking there.
constexpr MenuItem kSettingsItems[] = {
    {1, kEditTitle, Shown::ForEntry},
    {3, kRebootTitle, Shown::Always},
    {4, kBackTitle, Shown::ForEntry},
};

// Taken from the longer of the two lists (11 items against 3), so an ItemList can hold either.
constexpr size_t kMaxItems = sizeof(kAdvancedItems) / sizeof(kAdvancedItems[0]);

// The items of a list that are shown: titles for the menu engine and their ids.
struct ItemList {
  // Titles and Ids run in parallel: the index that the menu answers for a title also selects its
  // id. A null title is a separator.
  const char* Titles[kMaxItems];
  int32_t Ids[kMaxItems];
  uint32_t Count;
};

void BuildItems(const MenuItem* items, size_t count, bool forEntry, ItemList* list) {
  list->Count = 0;
  // Asked once for the whole list. With neither a recovery entry nor a menu entry, 9 of the 11
  // advanced items remain.
  const bool recovery = HasRecoveryEntry();
  for (size_t i = 0; i < count && list->Count < kMaxItems; i++) {
    if (items[i].When == Shown::WithRecovery && !recovery) continue;
    if (items[i].When == Shown::ForEntry && !forEntry) continue;
    list->Titles[list->Count] = items[i].Text;
    list->Ids[list->Count] = items[i].Id;
    list->Count++;
  }
}

uint32_t IndexOf(const ItemList& list, int32_t id) {
  for (uint32_t i = 0; i < list.Count; i++)
    if (list.Ids[i] == id) return i;
  // An id that is not shown falls back to the first item. The default id 9 is at index 8 with the
  // recovery item listed and at index 7 without it.
  return 0;
}

// The switches below rely on this not returning: their reboot cases have no break and would
// otherwise run into the default.
[[noreturn]] void Reboot() {
  UiShowMessage(kRebootMessage);
  ResetMachine();
}

void RunEditOperation(MenuEntry* entry) {
  // The advanced screen lists its edit item even without an entry, so a null entry does arrive
  // here.
  if (entry && EntryEditOperation) EntryEditOperation(entry);
}

// Reads a setting of the entry's section into a buffer; empty when it is absent.
void ReadEntrySetting(MenuEntry* entry, const char* name, char* buffer, size_t size) {
  buffer[0] = '\0';
  // Cleared again on failure, so nothing that ReadSetting may have left in the buffer is taken for
  // a value. The section must not be null, which the callers check first.
  if (!ReadSetting(entry->Section, name, buffer, size)) buffer[0] = '\0';
}

constexpr const char* kSystemPathPrompt =
    "Enter the path to your Pelora system directory.\n\nExamples:\n\\PELORA\n\\KVN";
constexpr const char* kSetupOptionsPrompt =
    "Enter additional load options you want passed to the Pelora Setup.\n"
    "These options will supplement those obtained from the TXTSETUP.SIF\n"
    "file, unless you also specify the /SIFOPTIONSOVERRIDE option switch.\n\n"
    "Example:\n/DEBUG /DEBUGPORT=COM1 /BAUDRATE=115200 /NOGUIBOOT";
constexpr const char* kSystemOptionsPrompt =
    "Enter the load options you want passed to the kernel.\n\n"
    "Examples:\n/DEBUG /DEBUGPORT=COM1 /BAUDRATE=115200\n/FASTDETECT /SOS /NOGUIBOOT\n"
    "/BASEVIDEO /MAXMEM=64\n/KERNEL=NTKRNLMP.EXE /HAL=HALMPS.DLL";

// Both editor buffers hold at most 199 characters.
constexpr size_t kEditBufferSize = 200;

}  // namespace

// --- State -----------------------------------------------------------------------------------

bool IsSafeModeChosen() {
  // The range test also turns away values above 3, for which SafeModeOptions has only an empty
  // text.
  return AdvancedBoot.SafeMode >= kSafeModeMinimal && AdvancedBoot.SafeMode <= kSafeModeCommandLine;
}

const char* SafeModeOptions(uint32_t safeMode) {
  switch (safeMode) {
    case kSafeModeMinimal:
      return "SAFEBOOT:MINIMAL SOS NOGUIBOOT";
    case kSafeModeNetwork:
      return "SAFEBOOT:NETWORK SOS NOGUIBOOT";
    case kSafeModeCommandLine:
      // The command prompt variant is the minimal mode with another shell, so it shares the
      // MINIMAL keyword and differs in the suffix.
      return "SAFEBOOT:MINIMAL(ALTERNATESHELL) SOS NOGUIBOOT";
    default:
      return "";
  }
}

const char* SafeModeNote(uint32_t safeMode) {
  switch (safeMode) {
    case kSafeModeMinimal:
      return "Guvenli kip / Safe Mode";
    case kSafeModeNetwork:
      return "Ag destekli guvenli kip / Safe Mode with Networking";
    case kSafeModeCommandLine:
      return "Komut istemli guvenli kip / Safe Mode with Command Prompt";
    default:
      return "";
  }
}

void RebuildOptionsNote(MenuEntry* entry) {
  if (!entry) return;
  char* note = entry->OptionsNote;
  // Starting from an empty note lets a return to the normal start wipe the old text. The boot log
  // and the recovery choice do not show up in the note.
  note[0] = '\0';
  if (AdvancedBoot.SafeMode != kSafeModeNone)
    StrCopyN(note, kOptionsNoteSize, SafeModeNote(AdvancedBoot.SafeMode));
  if (AdvancedBoot.DebugMode) {
    // The separator is needed only after a safe mode note, as in "Guvenli kip / Safe Mode, Hata
    // ayiklama kipi / Debugging Mode".
    if (note[0]) StrAppendN(note, kOptionsNoteSize, ", ");
    StrAppendN(note, kOptionsNoteSize, kDebugNote);
  }
}

void ApplyAdvancedOptions(char* options, size_t size) {
  if (!options || size == 0) return;
  // A buffer with no terminator in its `size` bytes loses its last character to one, because the
  // option functions need an end to the text.
  if (strnlen(options, size) == size) options[size - 1] = '\0';
  if (IsSafeModeChosen()) {
    const char* const add[] = {SafeModeOptions(AdvancedBoot.SafeMode), nullptr};
    // One list item names both forms, the bare option and the one with a value. In safe mode
    // "FASTDETECT SAFEBOOT:NETWORK" thus becomes "FASTDETECT SAFEBOOT:MINIMAL SOS NOGUIBOOT", with
    // no second SAFEBOOT left to contradict the choice.
    const char* const remove[] = {"SAFEBOOT SAFEBOOT:", nullptr};
    OptReplace(options, size, true, add, remove);
  }
  if (AdvancedBoot.BootLog) OptAppend(options, size, true, "BOOTLOG");
  if (AdvancedBoot.DebugMode) {
    const char* const add[] = {"DEBUG", nullptr};
    // NODEBUG has to go, or the text would carry both it and DEBUG: "NODEBUG SOS" becomes "SOS
    // DEBUG".
    const char* const remove[] = {"NODEBUG", nullptr};
    OptReplace(options, size, true, add, remove);
  }
}

// --- Screens ---------------------------------------------------------------------------------

bool AdvancedOptions(MenuEntry* entry) {
  ItemList items;
  BuildItems(kAdvancedItems, sizeof(kAdvancedItems) / sizeof(kAdvancedItems[0]), entry != nullptr,
             &items);
  // Worked out from the built list, since the position of the normal start depends on which items
  // are shown.
  const uint32_t defaultIndex = IndexOf(items, kAdvancedDefaultId);
  // Only the edit item comes round again; every other choice leaves the screen.
  while (true) {
    ActiveUi.FillBackdrop(ScreenHeight - 2);
    ShowOptionsNote(entry ? entry->OptionsNote : "");
    uint32_t chosen = defaultIndex;
    if (!ActiveUi.RunMenu("Bir secenek secin / Select an option:", nullptr, items.Titles,
                          items.Count, defaultIndex, -1, &chosen, true, nullptr, nullptr))
      return false;
    // Guards the lookup in Ids against an index outside the list.
    if (chosen >= items.Count) return false;
    switch (items.Ids[chosen]) {
      case 0:
        // A safe mode replaces an earlier one and switches the boot log on with it. Debugging mode
        // is left as it was, so the two can be combined over several visits to this screen.
        AdvancedBoot.SafeMode = kSafeModeMinimal;
        AdvancedBoot.BootLog = true;
        break;
      case 1:
        AdvancedBoot.SafeMode = kSafeModeNetwork;
        AdvancedBoot.BootLog = true;
        break;
      case 2:
        AdvancedBoot.SafeMode = kSafeModeCommandLine;
        AdvancedBoot.BootLog = true;
        break;
      case 7:
        AdvancedBoot.DebugMode = true;
        break;
      case 6:
        // Returns at once with the other choices and the note untouched; true tells the caller to
        // highlight the recovery entry.
        AdvancedBoot.UseRecovery = true;
        return true;
      case 8:
        RunEditOperation(entry);
        // Back to the menu, where the note is drawn again and the normal start is preselected.
        continue;
      case 9:
        // Takes back every earlier choice, the recovery flag included, and the rebuild below then
        // empties the note.
        AdvancedBoot = AdvancedBootState{kSafeModeNone, false, false, false};
        break;
      case 10:
        Reboot();
      // Also catches the separator's id, should the menu ever answer one.
      default:  // 11: back to the OS choices
        return false;
    }
    // Reached by the choices that changed the state and stay with this entry. Without an entry the
    // state still holds and no note is written.
    RebuildOptionsNote(entry);
    return false;
  }
}

bool EditSystemEntry(MenuEntry* entry, bool setupVariant) {
  if (!entry || !entry->Section) return false;
  char systemPath[kEditBufferSize];
  char options[kEditBufferSize];
  // The prompts start from the present values, or from empty text where a setting is absent.
  ReadEntrySetting(entry, "SystemPath", systemPath, sizeof(systemPath));
  ReadEntrySetting(entry, "Options", options, sizeof(options));
  // Both prompts are answered before either value is stored, so Escape at the second one also
  // drops what was typed at the first.
  if (!ActiveUi.EditLine(kSystemPathPrompt, systemPath, sizeof(systemPath))) return false;
  if (!ActiveUi.EditLine(setupVariant ? kSetupOptionsPrompt : kSystemOptionsPrompt, options,
                         sizeof(options)))
    return false;
  // In memory only: the configuration file is never written.
  const bool path = SetSetting(entry->Section, "SystemPath", systemPath);
  // Stored even when the path could not be, so a false answer can still mean that one of the two
  // has changed.
  const bool opts = SetSetting(entry->Section, "Options", options);
  return path && opts;
}

void EditEntryByBootType(MenuEntry* entry) {
  if (!entry || !entry->Section) return;
  char bootType[80];
  // A missing boot type reads as empty text, matches none of the names and leaves the entry alone.
  ReadEntrySetting(entry, "BootType", bootType, sizeof(bootType));
  if (StrCompareI(bootType, "Windows") == 0 || StrCompareI(bootType, "Windows2003") == 0 ||
      StrCompareI(bootType, "WindowsVista") == 0) {
    EditSystemEntry(entry, false);
  } else if (StrCompareI(bootType, "KivanosSetup") == 0 ||
             StrCompareI(bootType, "PeloraSetup") == 0) {
    // The variant changes the prompt for the options; the settings edited are the same two.
    EditSystemEntry(entry, true);
  }
}

void LoaderSettings(MenuEntry* entry) {
  ItemList items;
  // Without an entry only the reboot item is left, so the start index 0 is the reboot.
  BuildItems(kSettingsItems, sizeof(kSettingsItems) / sizeof(kSettingsItems[0]), entry != nullptr,
             &items);
  while (true) {
    ActiveUi.FillBackdrop(ScreenHeight);
    uint32_t chosen = 0;
    // The footer promises a reboot on Escape, but this function just returns then; carrying it out
    // is up to the caller.
    if (!ActiveUi.RunMenu("Pelora Yukleyici Ayarlari / Loader settings",
                          entry ? nullptr : "Yeniden baslatmak icin ESC / Press ESC to reboot.",
                          items.Titles, items.Count, 0, -1, &chosen, true, nullptr, nullptr))
      return;
    if (chosen >= items.Count) return;
    switch (items.Ids[chosen]) {
      case 1:
        RunEditOperation(entry);
        // The menu is shown again after an edit, so leaving takes Escape or the back item.
        continue;
      case 3:
        Reboot();
      default:  // 4: back to the OS choices
        return;
    }
  }
}
