// The image loader's module list: every image in memory that the kernel will be told about, the
// loader's own image first. Start-up registers the loader under "sarnvel.sys"; the image
// loader adds the kernel, the HAL and the boot drivers after it.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr uint32_t kMaxModules = 64;
constexpr size_t kModuleNameSize = 32;

struct LoadedModule {
  char Name[kModuleNameSize];  // base file name, NUL-terminated
  void* ImageBase;
  uint64_t ImageSize;
};

// Empties the list and registers the loader's own image as its first module. False (and an
// empty list) when the image is unknown (null base or zero size) or the name does not fit.
[[nodiscard]] bool ModuleListInit(const char* name, void* imageBase, uint64_t imageSize);

// Appends a module. False when the list is full, the name does not fit or the base is null.
[[nodiscard]] bool ModuleListAdd(const char* name, void* imageBase, uint64_t imageSize);

uint32_t ModuleCount();
// Null for an index at or past ModuleCount().
const LoadedModule* ModuleAt(uint32_t index);
// The first module of that name (ASCII case-insensitive), or null.
const LoadedModule* FindModule(const char* name);
