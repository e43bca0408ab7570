// The loader block: its allocation at the start of the NT boot path and its completion at the
// end of loading (phase 1), when names, disk records, the hardware tree, the module and driver
// lists and the extension are put in the form the kernel reads.
//
// Who fills what while loading runs (all with physical addresses; phase 1 converts them):
// - the image loader appends LoadedModule records to LoadOrderList;
// - the boot driver list code appends BootDriverEntry records to BootDriverList;
// - the hive code sets RegistryBase/RegistryLength, NlsPointers and OemFontFile;
// - the NT boot path sets the firmware INF fields of the extension.
// Records may live anywhere the loader can read them: phase 1 copies every record (and every
// text it points at) that the kernel could not reach at its kernel-space address.
#pragma once

#include <stdint.h>

#include "osload/hive_load.h"
#include "osload/loader_block_format.h"

// The version number's high byte is the major, its low byte the minor version.
// Returns the zeroed system block (type SystemBlock) with its lists self-linked, or null.
SystemBlock* AllocateLoaderBlock(uint32_t version);

// Phase 1. `systemPartition` is the HAL device's ARC name, `bootPath` the ARC path of the
// system directory ("ramdisk(0)\pelora\"). Every pointer of the block is a kernel-space address
// afterwards. False when a record could not be copied where the kernel reaches it.
[[nodiscard]] bool FinishLoaderBlock(uint32_t version, SystemBlock* block, const char* options,
                                     const char* systemPartition, const char* bootPath);

// The registry and NLS fields from the hive steps' record (physical; phase 1 converts them).
// Inline, so that the boot path's host check takes it without the hand-off machinery.
inline void LoaderBlockSetHive(SystemBlock* block, const HiveHandOff& hive) {
  block->RegistryLength = hive.RegistryLength;
  block->RegistryBase = reinterpret_cast<uint64_t>(hive.RegistryBase);
  block->NlsPointers[0] = reinterpret_cast<uint64_t>(hive.AnsiCodePage);
  block->NlsPointers[1] = reinterpret_cast<uint64_t>(hive.OemCodePage);
  block->NlsPointers[2] = reinterpret_cast<uint64_t>(hive.UnicodeCaseTable);
  block->OemFontFile = hive.OemFontFile;
}

// Splits an ARC boot path into the device name and the directory: the device part ends at the
// first "\"; when that part holds ")", it ends after its last ")". Both outputs are cut to
// their sizes.
void SplitBootPath(const char* bootPath, char* device, uint32_t deviceSize, char* directory,
                   uint32_t directorySize);

// True when every page of [address, address + bytes) will be mapped at its kernel-space address
// when the kernel starts (by its memory type, below the pages spanned by allocations).
bool KernelCanReach(const void* address, uint64_t bytes);

// The routine whose address the kernel receives as the loader's debug print: it discards what it
// is given.
extern "C" void LoaderDebugPrint(const char* format, ...);
