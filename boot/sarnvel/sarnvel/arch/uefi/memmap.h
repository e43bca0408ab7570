// The firmware memory map, read once at start-up before the memory manager exists: the
// firmware's free memory is claimed for the loader and the map becomes the manager's initial
// descriptor list (lib/mm/mm.h).
#pragma once

#include <stdint.h>

#include "lib/mm/mm.h"
#include "uefi/uefi.h"

// The initial descriptor list holds at most this many records.
constexpr uint32_t kMaxInitialDescriptors = 10000;
// Claimed ranges remembered one by one; further claims are only counted.
constexpr uint32_t kMaxClaimedRanges = 512;

// Conventional memory taken over from the firmware by an exact-address page allocation. The
// chain loader gives these back before it starts another program.
struct ClaimedRange {
  EFI_PHYSICAL_ADDRESS Start;
  uint64_t PageCount;
};

// The loader's own image, from the firmware's loaded-image protocol.
struct LoaderImageRecord {
  void* ImageBase;
  uint64_t ImageSize;
  EFI_HANDLE DeviceHandle;
};

// Reads the firmware memory map of `systemTable`, claims its conventional memory and hands the
// resulting descriptor list to the memory manager (MemSetInitialDescriptors); records the
// loaded image of `imageHandle`. False when the loaded image or the map cannot be had (the
// manager then has no descriptors). More than kMaxInitialDescriptors records stop the loader
// on the bug-check screen. Run once, while boot services are available.
[[nodiscard]] bool ImportFirmwareMemoryMap(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable);

// The claimed ranges: `remembered` receives how many the array holds (at most
// kMaxClaimedRanges), `total` how many claims succeeded in all. Either may be null.
const ClaimedRange* GetClaimedRanges(uint32_t* remembered, uint32_t* total);

// Zero until ImportFirmwareMemoryMap has found the loaded image.
const LoaderImageRecord& GetLoaderImageRecord();
