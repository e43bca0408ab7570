#include "osload/modules.h"

#include "crt.h"

namespace {

constinit LoadedModule Modules[kMaxModules] = {};
constinit uint32_t Count = 0;

}  // namespace

bool ModuleListAdd(const char* name, void* imageBase, uint64_t imageSize) {
  if (!name || !*name || !imageBase || Count >= kMaxModules) return false;
  if (strlen(name) >= kModuleNameSize) return false;
  LoadedModule& module = Modules[Count];
  StrCopyN(module.Name, sizeof(module.Name), name);
  module.ImageBase = imageBase;
  module.ImageSize = imageSize;
  Count++;
  return true;
}

bool ModuleListInit(const char* name, void* imageBase, uint64_t imageSize) {
  memset(Modules, 0, sizeof(Modules));
  Count = 0;
  if (imageSize == 0) return false;
  return ModuleListAdd(name, imageBase, imageSize);
}

uint32_t ModuleCount() { return Count; }

const LoadedModule* ModuleAt(uint32_t index) { return index < Count ? &Modules[index] : nullptr; }

const LoadedModule* FindModule(const char* name) {
  if (!name) return nullptr;
  for (uint32_t i = 0; i < Count; i++)
    if (StrCompareI(Modules[i].Name, name) == 0) return &Modules[i];
  return nullptr;
}
