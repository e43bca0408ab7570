// Import binding: each import descriptor's DLL is found in the load order list or loaded from
// the importer's directory, and each import address table slot gets the kernel-space address
// of the export it names, forwarders followed.
#include "lib/mm/mm.h"
#include "osload/pe_internal.h"
#include "osload/peloader.h"

namespace {

// Paths of DLLs: directory + name.
constexpr size_t kPathChars = 256;  // 255 characters and the NUL
// Forwarders and DLLs that import DLLs are followed this deep; a longer chain is a loop or an
// image built to exhaust the loader's stack.
constexpr int kMaxForwarders = 16;
constexpr int kMaxDllDepth = 32;

constinit PeImportCallback ImportCallback = nullptr;

struct Binding {
  ModuleLink* List;
  const char* Directory;
  LoadedModule* Importer;  // DLLs it pulls in are entered directly before it
  int Depth;
};

bool BindModule(const Binding& binding);

// The DLL of that name: found in the list, or loaded, entered and bound.
LoadedModule* FindOrLoadDll(const Binding& binding, const char* name) {
  if (LoadedModule* found = PeFindModule(binding.List, name)) return found;
  if (binding.Depth >= kMaxDllDepth) {
    pe::Fail(PeError::TooDeep, "%s: DLLs import each other deeper than %d", name, kMaxDllDepth);
    return nullptr;
  }
  char path[kPathChars];
  if (!StrCopyN(path, sizeof path, binding.Directory) || !StrAppendN(path, sizeof path, name)) {
    pe::Fail(PeError::PathTooLong, "%s%s: path longer than 255 characters", binding.Directory,
             name);
    return nullptr;
  }
  if (ImportCallback) ImportCallback(path);
  void* base = nullptr;
  if (!PeLoadImage(path, MemoryType::BootDriver, &base)) return nullptr;
  LoadedModule* dll = PeAddModule(&binding.Importer->LoadOrder, name, path,
                                  KernelSpaceAddress(reinterpret_cast<uintptr_t>(base)));
  if (!dll) return nullptr;
  PeInitCookie(dll);
  dll->Flags |= kModuleFlagImportedDll;
  Binding inner{binding.List, binding.Directory, dll, binding.Depth + 1};
  if (!BindModule(inner)) {
    PeRemoveModule(dll);
    return nullptr;
  }
  return dll;
}

// The export directory of a module with its three tables, all checked against the image.
struct Exports {
  pe::Image Image;
  uint32_t Start, Size;  // the directory itself: an address inside it is a forwarder text
  uint32_t OrdinalBase, FunctionCount, NameCount;
  uint32_t Functions, Names, Ordinals;
};

bool ReadExports(const LoadedModule* module, Exports* out) {
  out->Image = pe::ImageOf(module);
  PeHeaders headers;
  if (!PeParseHeaders(out->Image.Base, out->Image.Size, &headers)) return false;
  PeDataDirectory directory = headers.Directory(kPeDirectoryExport);
  out->Start = directory.Rva.Get();
  out->Size = directory.Size.Get();
  if (out->Start == 0 || !out->Image.Contains(out->Start, sizeof(PeExportDirectory))) return false;
  const auto* exports = reinterpret_cast<const PeExportDirectory*>(out->Image.At(out->Start));
  out->OrdinalBase = exports->OrdinalBase.Get();
  out->FunctionCount = exports->FunctionCount.Get();
  out->NameCount = exports->NameCount.Get();
  out->Functions = exports->Functions.Get();
  out->Names = exports->Names.Get();
  out->Ordinals = exports->Ordinals.Get();
  return out->Image.Contains(out->Functions, uint64_t(out->FunctionCount) * 4) &&
         out->Image.Contains(out->Names, uint64_t(out->NameCount) * 4) &&
         out->Image.Contains(out->Ordinals, uint64_t(out->NameCount) * 2);
}

// Compares the export name at position `index` of the name table with `name`; sets *valid to
// false when that name does not end inside the image.
int CompareName(const Exports& exports, uint32_t index, const char* name, bool* valid) {
  const char* exported =
      exports.Image.String(ReadLe32(exports.Image.At(exports.Names + 4 * index)));
  if (!exported) {
    *valid = false;
    return 0;
  }
  return strcmp(name, exported);
}

// The function index of an export name: the hint's name first, then a binary search of the
// sorted name table. False when there is none.
bool FindByName(const Exports& exports, const char* name, uint32_t hint, uint32_t* index) {
  bool valid = true;
  uint32_t found = 0xFFFFFFFFu;
  if (hint < exports.NameCount && CompareName(exports, hint, name, &valid) == 0 && valid) {
    found = hint;
  } else {
    uint32_t low = 0, high = exports.NameCount;
    while (low < high && valid) {
      uint32_t middle = low + (high - low) / 2;
      int order = CompareName(exports, middle, name, &valid);
      if (!valid) break;
      if (order == 0) {
        found = middle;
        break;
      }
      if (order < 0) {
        high = middle;
      } else {
        low = middle + 1;
      }
    }
  }
  if (found == 0xFFFFFFFFu) return false;
  *index = ReadLe16(exports.Image.At(exports.Ordinals + 2 * found));
  return true;
}

// What an import or a forwarder asks for: a name (with its hint) or an ordinal.
struct Wanted {
  const char* Name;  // null: by ordinal
  uint32_t Hint;
  uint32_t Ordinal;
};

bool Resolve(const Binding& binding, const LoadedModule* dll, const Wanted& wanted, int forwards,
             uint64_t* address);

// Follows a forwarder text "dll.name", "dll.ext.name" or "dll.#ordinal": the DLL part is what
// precedes the last "." (".dll" added when it holds no "."), the export what follows it.
bool Forward(const Binding& binding, const LoadedModule* dll, const char* text, int forwards,
             uint64_t* address) {
  if (forwards >= kMaxForwarders) {
    return pe::Fail(PeError::ForwarderLoop, "forwarder %s: chain longer than %d", text,
                    kMaxForwarders);
  }
  const char* dot = strrchr(text, '.');
  if (!dot || dot == text || dot[1] == 0) {
    return pe::Fail(PeError::BadImports, "forwarder \"%s\" of %wZ has no DLL part", text,
                    &dll->BaseName);
  }
  char target[kPathChars];
  size_t dllLength = size_t(dot - text);
  if (dllLength + 5 > sizeof target) {
    return pe::Fail(PeError::PathTooLong, "forwarder %s: DLL name too long", text);
  }
  memcpy(target, text, dllLength);
  target[dllLength] = 0;
  if (!strchr(target, '.')) (void)StrAppendN(target, sizeof target, ".dll");

  Wanted wanted{dot + 1, 0xFFFFFFFFu, 0};
  if (dot[1] == '#') {
    const char* end = nullptr;
    wanted.Ordinal = StrToUint32(dot + 2, &end, 10);
    if (end == dot + 2 || *end != 0) {
      return pe::Fail(PeError::BadImports, "forwarder %s: bad ordinal", text);
    }
    wanted.Name = nullptr;
  }
  LoadedModule* next = FindOrLoadDll(binding, target);
  if (!next) return false;
  return Resolve(binding, next, wanted, forwards + 1, address);
}

bool Resolve(const Binding& binding, const LoadedModule* dll, const Wanted& wanted, int forwards,
             uint64_t* address) {
  Exports exports;
  if (!ReadExports(dll, &exports)) {
    return pe::Fail(PeError::NoExports, "%wZ has no export table", &dll->BaseName);
  }
  uint32_t index;
  if (wanted.Name) {
    if (!FindByName(exports, wanted.Name, wanted.Hint, &index)) {
      return pe::Fail(PeError::NotExported, "%wZ does not export %s", &dll->BaseName, wanted.Name);
    }
  } else {
    index = wanted.Ordinal - exports.OrdinalBase;
  }
  uint32_t rva =
      index < exports.FunctionCount ? ReadLe32(exports.Image.At(exports.Functions + 4 * index)) : 0;
  // A slot of 0 is a gap in the ordinals: nothing is exported there.
  if (rva == 0) {
    if (wanted.Name) {
      return pe::Fail(PeError::NotExported, "%wZ does not export %s", &dll->BaseName, wanted.Name);
    }
    return pe::Fail(PeError::NotExported, "%wZ does not export ordinal %u", &dll->BaseName,
                    wanted.Ordinal);
  }
  if (rva >= exports.Start && rva - exports.Start < exports.Size) {
    const char* text = exports.Image.String(rva);
    if (!text)
      return pe::Fail(PeError::BadImports, "%wZ: forwarder text outside the image", &dll->BaseName);
    return Forward(binding, dll, text, forwards, address);
  }
  *address = dll->ImageBase + rva;
  return true;
}

// Binds the import descriptors of binding.Importer.
bool BindModule(const Binding& binding) {
  LoadedModule* module = binding.Importer;
  pe::Image image = pe::ImageOf(module);
  PeHeaders headers;
  if (!PeParseHeaders(image.Base, image.Size, &headers)) {
    return pe::Fail(PeError::NotExecutable, "%wZ: no PE32+ headers in memory", &module->BaseName);
  }
  PeDataDirectory directory = headers.Directory(kPeDirectoryImport);
  uint32_t at = directory.Rva.Get();
  if (at == 0 || directory.Size.Get() == 0) return true;
  for (;; at += sizeof(PeImportDescriptor)) {
    if (!image.Contains(at, sizeof(PeImportDescriptor))) {
      return pe::Fail(PeError::BadImports, "%wZ: import table outside the image",
                      &module->BaseName);
    }
    const auto* descriptor = reinterpret_cast<const PeImportDescriptor*>(image.At(at));
    if (descriptor->Name.Get() == 0) break;
    const char* name = image.String(descriptor->Name.Get());
    if (!name) {
      return pe::Fail(PeError::BadImports, "%wZ: DLL name outside the image", &module->BaseName);
    }
    if (ModuleNameMatches(module, name)) continue;
    LoadedModule* dll = FindOrLoadDll(binding, name);
    if (!dll) return false;

    uint32_t addresses = descriptor->AddressTable.Get();
    uint32_t lookups = descriptor->LookupTable.Get() ? descriptor->LookupTable.Get() : addresses;
    for (uint32_t i = 0;; ++i) {
      uint64_t lookupAt = lookups + uint64_t(i) * 8;
      uint64_t addressAt = addresses + uint64_t(i) * 8;
      if (lookupAt > 0xFFFFFFFFu || addressAt > 0xFFFFFFFFu ||
          !image.Contains(uint32_t(lookupAt), 8) || !image.Contains(uint32_t(addressAt), 8)) {
        return pe::Fail(PeError::BadImports, "%wZ: import tables of %s outside the image",
                        &module->BaseName, name);
      }
      uint64_t lookup = ReadLe64(image.At(uint32_t(lookupAt)));
      if (lookup == 0) break;
      Wanted wanted{nullptr, 0, 0};
      if (lookup & kPeImportByOrdinal) {
        wanted.Ordinal = uint32_t(lookup & 0xFFFF);
      } else {
        uint32_t hintAt = uint32_t(lookup & 0x7FFFFFFF);
        if (!image.Contains(hintAt, 2) || !(wanted.Name = image.String(hintAt + 2))) {
          return pe::Fail(PeError::BadImports, "%wZ: import name of %s outside the image",
                          &module->BaseName, name);
        }
        wanted.Hint = ReadLe16(image.At(hintAt));
      }
      uint64_t address = 0;
      if (!Resolve(binding, dll, wanted, 0, &address)) return false;
      reinterpret_cast<Le64*>(image.At(uint32_t(addressAt)))->Set(address);
    }
  }
  return true;
}

}  // namespace

void PeSetImportCallback(PeImportCallback callback) { ImportCallback = callback; }

bool PeBindImports(ModuleLink* list, const char* directory, LoadedModule* module) {
  if (!list || !directory || !module) return pe::Fail(PeError::BadImports, "nothing to bind");
  return BindModule(Binding{list, directory, module, 0});
}
