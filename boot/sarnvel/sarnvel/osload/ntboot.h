// The NT boot path: from the boot entry the user chose to the hand-off to the kernel. It turns
// the entry's arguments into a boot path and the kernel's load options, prepares the RAM disk,
// loads the SYSTEM hive and builds the boot driver list from it, loads the NLS tables and the
// firmware INF, then the kernel, the HAL, the debugger transport, the boot video driver and the
// boot drivers, and hands over.
//
// Every failure before the core modules are in memory returns a status to the boot menu (the
// memory already taken stays taken: the loader never frees pages). Once the kernel and the HAL
// are loaded and bound, the configuration's memory is released and there is no way back: a
// boot driver that cannot be loaded is only dropped.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/fs/fs.h"
#include "lib/mm/mm.h"
#include "osload/loader_block_format.h"
#include "osload/modules.h"

struct ConfigurationNode;

// Status codes of the path, as the boot menu sees them (0: reached the hand-off).
constexpr uint32_t kNtStatusBadArguments = 7;  // boot type or system partition unusable
constexpr uint32_t kNtStatusLoadFailed = 15;   // hive, driver list, NLS, kernel or HAL
constexpr uint32_t kNtStatusNoMemory = 16;     // no memory for the loader block

// What the boot path needs of the boot selection above it, installed by the boot manager (any
// operation may be null: the step is then passed over).
struct NtBootHooks {
  // The advanced-options menu's additions to the options (safe mode, debugging, ...).
  void (*ApplyAdvancedOptions)(char* options, size_t size);
  // Serial console redirection from the options.
  void (*SetupSerialRedirection)(const char* options);
  // The hardware configuration tree.
  ConfigurationNode* (*DescribeHardware)();
  // Releases the configuration's memory at the point of no return.
  void (*ReleaseConfiguration)();
  // Prepares the RAM disk from the options (the image read from the system partition and
  // served as "ramdisk(0)"); success or the status of the step that failed, after its own
  // message. Null: an entry with RDPATH= cannot be booted.
  DevStatus (*PrepareRamDisk)(const char* options, const char* systemPartition);
  // The loader block: its allocation, its completion once everything is loaded, and the
  // hand-off to the kernel, which does not return (osload/loader_block.h, arch/uefi/handoff.h).
  // Without an allocation no boot starts; without a hand-off the path stops where it would go.
  SystemBlock* (*AllocateLoaderBlock)(uint32_t version);
  bool (*FinishLoaderBlock)(uint32_t version, SystemBlock* block, const char* options,
                            const char* systemPartition, const char* bootPath);
  void (*HandOff)(uint32_t version, SystemBlock* block, const char* options, uint64_t kernelEntry);
};
void NtInstallBootHooks(const NtBootHooks* hooks);
// The table installed (null before).
const NtBootHooks* NtInstalledBootHooks();

// Called when the path has done everything before the hand-off; answers true to stop there
// (BootNtEntry then returns 0). Installed by the offline check of a boot image, which runs the
// path on the host; null on the machine.
using NtHandOffProbe = bool (*)(const SystemBlock* block, const char* options,
                                const char* bootPath);
void NtSetHandOffProbe(NtHandOffProbe probe);

// Prepares the RAM disk through the installed hooks when the options name one (an RDPATH= token
// of at least 7 characters). 0 when there is none or it is ready; otherwise the status of the
// step that failed, after the message that names the image.
uint32_t NtPrepareRamDisk(const char* options, const char* systemPartition);

// The load operation of the NT boot types. Answers a status when the boot failed (the menu
// comes back); does not return when it succeeds.
uint32_t BootNtEntry(int argc, char** argv);
// The same as a boot type's load operation of the boot manager.
void BootNtLoad(int argc, char** argv, char** envp);

// The part of the path after the hive: serial redirection, hardware tree, core modules, point of
// no return, boot drivers, hand-off. Also the tail of the setup boot path.
uint32_t BootNtContinue(uint16_t version, SystemBlock* block, const char* options,
                        const char* systemPartition, const char* bootPath);

// Loads the kernel, the HAL, the debugger transport and the boot video driver from
// bootPath + "system32\" and binds their imports. False after its message when the kernel, the
// HAL or an import cannot be had; their entries are then gone from the load order list.
bool LoadNtCore(uint16_t version, SystemBlock* block, const char* options, const char* bootPath);

// Loads one image of the core from directory + file as `type`, entered in the load order list
// under `importName`, after moving the bar to `percent` with its name. The image's physical base
// (*module its entry), or 0.
uint64_t LoadCoreModule(const char* directory, const char* file, const char* importName,
                        MemoryType type, uint32_t percent, LoadedModule** module);

// Loads every driver of the list in order; one that cannot be loaded shows its message and
// leaves the list. True when every driver loaded.
bool LoadBootDrivers(SystemBlock* block, const char* bootPath);

inline constexpr char kNtCouldNotLoadFormat[] = "Yuklenemedi / Could not load:\n%s";
inline constexpr char kNtKernelFailedMessage[] = "Cekirdek yuklenemedi.\nError loading the kernel.";
inline constexpr char kNtHandOffMissingMessage[] =
    "Cekirdege gecis bu yukleyicide yok: yukleme burada durdu.\n"
    "Handing over to the kernel is not built into this loader: loading stops here.";
inline constexpr char kNtBootDriverFailedFormat[] =
    "Acilis surucusu yuklenemedi / Cannot load boot driver:\n'%wZ'";
