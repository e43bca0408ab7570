// The boot manager: the loop that runs on the loader's own stack once start-up is done. It
// reads the configuration, builds the menu, runs it, boots the chosen entry through the boot
// type table and, when a boot comes back (it failed), shows the menu again without a
// countdown. It returns only when the machine is to be reset.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "select/menu_entry.h"

// The loop itself. Returns only for a reboot (no usable configuration).
void BootManagerMain();

// --- Boot types ------------------------------------------------------------------------------

// A load operation gets the argument vector of BootArguments (argv[0] null, argv[argc] null)
// and no environment. A load operation that returns has failed.
typedef void (*BootLoadOperation)(int argc, char** argv, char** envp);

// One row of the boot type table: its name and its edit (F10), advanced options (F8, F5) and
// load operations. A null operation is one the type does not have (or that is not built yet:
// an entry of such a type then takes the failed-boot path).
struct BootTypeRow {
  const char* Name;
  void (*Edit)(MenuEntry* entry);
  // True when the screen chose the recovery copy.
  bool (*Advanced)(MenuEntry* entry);
  BootLoadOperation Load;
};

constexpr uint32_t kBootTypeCount = 6;
// In lookup order: "EfiApp", "Windows", "Windows2003", "WindowsVista", "KivanosSetup",
// "PeloraSetup". The loaders of subsystem 5 and the chain loader fill in their Load.
extern BootTypeRow BootTypeTable[kBootTypeCount];

// The row of a boot type name (ASCII case-insensitive), or null.
BootTypeRow* FindBootType(const char* name);
// The row of an entry's "BootType", or null (no section, no or an unknown value).
BootTypeRow* BootTypeOfEntry(const MenuEntry* entry);

// --- Boot dispatch ---------------------------------------------------------------------------

// Builds the entry's argument vector in one default-heap allocation: the pointer array followed
// by the strings. argv[0] = null, argv[1] = "SystemPartition=" + bootPath, then
// "LoadIdentifier=" + the title when the title is not empty, then "name=value" for every
// setting of the entry's section in order, exactly as stored; argv[argc] = null. Null (argc 0)
// when memory runs out or the entry has no section.
char** BuildBootArguments(const MenuEntry* entry, const char* bootPath, int* argc);
void FreeBootArguments(char** argv);

// Load operations find their parameters with FindBootArgument (osload/bootargs.h).

// Boots one entry: the legacy "Drive"/"Partition" rewrite, the boot type lookup (unknown:
// a message), the argument vector and the load operation. Returns when the boot failed.
void BootEntry(MenuEntry* entry);

// --- The main menu ---------------------------------------------------------------------------

struct MainMenuContext {
  MenuEntry* Entries;
  uint32_t Count;
};

// The main menu's key handler (context: MainMenuContext): F2 loader settings, F8/F5 the boot
// type's advanced options, F10 its edit operation. Every key ends the automatic start.
bool MainMenuKeyHandler(int key, uint32_t highlighted, void* context);

// The loader settings screen, the reboot message and the "Rebooting..." screen, then the
// configuration is freed.
void NoConfigurationExit();

inline constexpr const char* kMainMenuFooter =
    "F8: gelismis secenekler / advanced options   F2: ayarlar / setup";
