// The load order list: one loaded-module entry for every image in memory that the kernel will
// be told about, in the order the kernel sees them. Start-up registers the loader's own image
// first, under "sarnvel.sys"; the image loader (osload/peloader.h) adds the kernel, the HAL,
// the boot drivers and every DLL they import.
//
// The entry is the kernel's own record and is handed over as it stands (152 bytes). Image base
// and entry point are kernel-space addresses from creation on. The list links and the name
// buffers hold the loader's identity-mapped addresses while the loader walks the list; the
// hand-off converts them to kernel space when it takes the list into the loader block.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "crt.h"

// A physical address p is seen by the kernel at p with the top 21 bits set.
constexpr uint64_t kKernelSpaceBase = 0xFFFFF80000000000ull;
constexpr uint64_t KernelSpaceAddress(uint64_t physical) { return physical | kKernelSpaceBase; }
constexpr uint64_t PhysicalAddressOf(uint64_t kernelSpace) {
  return kernelSpace & ~kKernelSpaceBase;
}

// A link of a doubly linked, circular list as the kernel lays it out. A list head is a link
// whose two pointers point at itself when the list is empty.
struct ModuleLink {
  ModuleLink* Next;
  ModuleLink* Previous;
};
static_assert(sizeof(ModuleLink) == 16);

// Flags of an entry.
constexpr uint32_t kModuleFlagImage = 0x4000;           // every entry
constexpr uint32_t kModuleFlagForceIntegrity = 0x20;    // image asks for integrity checks
constexpr uint32_t kModuleFlagImportedDll = 0x4000000;  // loaded because another image imports it

struct LoadedModule {
  ModuleLink LoadOrder;
  ModuleLink MemoryOrder;  // zero
  ModuleLink InitOrder;    // zero
  uint64_t ImageBase;      // kernel space
  uint64_t EntryPoint;     // ImageBase + the optional header's entry point
  uint32_t ImageSize;      // from the optional header
  uint32_t Reserved1;
  CountedString16 FullName;  // lengths in bytes, text NUL-terminated
  CountedString16 BaseName;
  uint32_t Flags;
  uint16_t LoadCount;  // 1 at creation, +1 each time the module is found again by name
  uint8_t Reserved2[10];
  uint32_t CheckSum;  // from the optional header
  uint8_t Reserved3[28];
};
static_assert(sizeof(LoadedModule) == 152);
static_assert(offsetof(LoadedModule, LoadOrder) == 0);
static_assert(offsetof(LoadedModule, MemoryOrder) == 16);
static_assert(offsetof(LoadedModule, InitOrder) == 32);
static_assert(offsetof(LoadedModule, ImageBase) == 48);
static_assert(offsetof(LoadedModule, EntryPoint) == 56);
static_assert(offsetof(LoadedModule, ImageSize) == 64);
static_assert(offsetof(LoadedModule, FullName) == 72);
static_assert(offsetof(LoadedModule, BaseName) == 88);
static_assert(offsetof(LoadedModule, Flags) == 104);
static_assert(offsetof(LoadedModule, LoadCount) == 108);
static_assert(offsetof(LoadedModule, CheckSum) == 120);

// The head of the load order list (self-linked when empty).
ModuleLink* ModuleListHead();

// Empties the list and registers the loader's own image as its first entry, with `name` as
// both names. The entry point and checksum come from the image's PE headers when they can be
// read inside `imageSize` bytes. False (and an empty list) when the image is unknown (null
// base or zero size) or memory runs out. Entries of an earlier list are forgotten, not freed.
[[nodiscard]] bool ModuleListInit(const char* name, void* imageBase, uint64_t imageSize);

// Walks the list in load order: the first entry, the one after `module`; null at the end.
LoadedModule* ModuleFirst();
LoadedModule* ModuleNext(const LoadedModule* module);
uint32_t ModuleCount();

// The entry whose load order link this is.
inline LoadedModule* ModuleOfLink(ModuleLink* link) {
  return reinterpret_cast<LoadedModule*>(reinterpret_cast<uint8_t*>(link) -
                                         offsetof(LoadedModule, LoadOrder));
}

// The physical (identity-mapped) address of an entry's image.
inline uint8_t* ModuleImage(const LoadedModule* module) {
  return reinterpret_cast<uint8_t*>(PhysicalAddressOf(module->ImageBase));
}

// Whether an ASCII name names this entry: equal to its base name without regard to case, or
// equal to the part of the base name before a "." ("ntoskrnl" names "ntoskrnl.exe").
bool ModuleNameMatches(const LoadedModule* module, const char* name);

// Creates an entry and links it directly before `position` (at the end of the list when
// `position` is the list head). Names are widened byte by byte; everything else comes from the
// arguments. Null when memory runs out (nothing is kept).
LoadedModule* ModuleCreate(ModuleLink* position, const char* baseName, const char* fullName,
                           uint64_t kernelBase, uint32_t imageSize, uint64_t entryPoint,
                           uint32_t checkSum, uint32_t flags);

// Unlinks the entry and frees its names and the entry itself.
void ModuleRemove(LoadedModule* module);
