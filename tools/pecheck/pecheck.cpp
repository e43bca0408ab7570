// pecheck: loads a kernel, its HAL and drivers with the boot loader's own image loader, as the
// NT boot path does before it enters the kernel, and prints what the kernel would be handed:
// every module with its kernel-space base and size, and every import slot with the module and
// symbol it was bound to. A kernel developer runs it before putting a new driver on a release.
//
//   pecheck [--dump OUT] FOLDER IMAGE[=NAME]...
//
// The images are files of FOLDER; each is loaded and entered under NAME (default: the file
// name), the first as the kernel (SystemCode), the second as the HAL (HalCode), the rest as
// boot drivers. Then their imports are bound in the order given; DLLs they import are loaded
// from FOLDER. The first failure is printed with the loader's message and ends the run with
// exit status 1. --dump writes each loaded image, as the kernel would find it, to OUT/NAME.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host_machine.h"
#include "host_volume.h"
#include "lib/fs/fs.h"
#include "lib/report/report.h"
#include "osload/peloader.h"

namespace {

const char kDevice[] = "hostdir(0)";

void PrintMessage(const char* text) { fprintf(stderr, "%s\n", text); }
int PrintCritical(const char* text) {
  fprintf(stderr, "%s\n", text);
  return 0;
}
void PrintConsole(const char* text) { fputs(text, stderr); }
void StopOnBugCheck(uint32_t code, const char*, uint32_t, const char* format, va_list arguments) {
  fprintf(stderr, "bug check %u: ", code);
  vfprintf(stderr, format, arguments);
  fputc('\n', stderr);
  exit(3);
}
const ReportSink kSink = {PrintMessage, PrintCritical, PrintConsole, StopOnBugCheck};

std::string Narrow(const CountedString16& text) {
  std::string out;
  for (size_t i = 0; i < text.Length / 2; ++i) out += char(text.Buffer[i]);
  return out;
}

void Announce(const char* path) { printf("announce %s\n", path); }

[[noreturn]] void CouldNotLoad(const std::string& file) {
  printf("Yuklenemedi / Could not load:\n%s\n", file.c_str());
  printf("error %s\n", PeLastFailure().Detail);
  exit(1);
}

const LoadedModule* ModuleHolding(ModuleLink* list, uint64_t address) {
  for (ModuleLink* link = list->Next; link != list; link = link->Next) {
    const LoadedModule* module = ModuleOfLink(link);
    if (address >= module->ImageBase && address - module->ImageBase < module->ImageSize)
      return module;
  }
  return nullptr;
}

// Prints the import slots of a bound image. The binder has checked every table it used; the
// walk checks them again, as it reads the image on its own.
void PrintSlots(ModuleLink* list, const LoadedModule* module) {
  const uint8_t* image = ModuleImage(module);
  uint32_t size = module->ImageSize;
  auto inside = [&](uint64_t rva, uint64_t bytes) { return rva <= size && bytes <= size - rva; };
  auto text = [&](uint64_t rva) -> std::string {
    if (!inside(rva, 1)) return "?";
    size_t n = strnlen(reinterpret_cast<const char*>(image + rva), size - rva);
    return std::string(reinterpret_cast<const char*>(image + rva), n);
  };
  PeHeaders headers;
  if (!PeParseHeaders(image, size, &headers)) return;
  PeDataDirectory directory = headers.Directory(kPeDirectoryImport);
  std::string importer = Narrow(module->BaseName);
  for (uint64_t at = directory.Rva.Get(); at && inside(at, sizeof(PeImportDescriptor));
       at += sizeof(PeImportDescriptor)) {
    const auto* descriptor = reinterpret_cast<const PeImportDescriptor*>(image + at);
    if (descriptor->Name.Get() == 0) break;
    std::string dll = text(descriptor->Name.Get());
    uint64_t lookups = descriptor->LookupTable.Get() ? descriptor->LookupTable.Get()
                                                     : descriptor->AddressTable.Get();
    for (uint64_t i = 0;; ++i) {
      uint64_t lookupAt = lookups + 8 * i, slotAt = descriptor->AddressTable.Get() + 8 * i;
      if (!inside(lookupAt, 8) || !inside(slotAt, 8)) break;
      uint64_t lookup = ReadLe64(image + lookupAt);
      if (lookup == 0) break;
      std::string symbol = (lookup & kPeImportByOrdinal) ? "#" + std::to_string(lookup & 0xFFFF)
                                                         : text((lookup & 0x7FFFFFFF) + 2);
      uint64_t value = ReadLe64(image + slotAt);
      const LoadedModule* target = ModuleHolding(list, value);
      printf("slot %s 0x%llx %s %s 0x%llx %s+0x%llx\n", importer.c_str(),
             (unsigned long long)slotAt, dll.c_str(), symbol.c_str(), (unsigned long long)value,
             target ? Narrow(target->BaseName).c_str() : "?",
             (unsigned long long)(target ? value - target->ImageBase : value));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string dump;
  int first = 1;
  if (argc > 2 && strcmp(argv[1], "--dump") == 0) {
    dump = argv[2];
    first = 3;
  }
  if (argc - first < 2) {
    fprintf(stderr, "usage: pecheck [--dump OUT] FOLDER IMAGE[=NAME]...\n");
    return 2;
  }
  ReportInstallSink(&kSink);
  if (!pecheck::StartHostMachine()) {
    fprintf(stderr, "pecheck: cannot map the memory arena\n");
    return 2;
  }
  DevInit();
  if (!pecheck::MountHostFolder(kDevice, argv[first])) {
    fprintf(stderr, "pecheck: cannot register the folder\n");
    return 2;
  }
  const std::string directory = std::string(kDevice) + "\\";
  PeSetImportCallback(Announce);

  ModuleLink list = {&list, &list};
  std::vector<std::pair<LoadedModule*, std::string>> loaded;
  for (int i = first + 1; i < argc; ++i) {
    std::string file = argv[i], name = argv[i];
    if (size_t eq = file.find('='); eq != std::string::npos) {
      name = file.substr(eq + 1);
      file = file.substr(0, eq);
    }
    size_t index = loaded.size();
    MemoryType type = index == 0   ? MemoryType::SystemCode
                      : index == 1 ? MemoryType::HalCode
                                   : MemoryType::BootDriver;
    std::string path = directory + file;
    void* base = nullptr;
    if (!PeLoadImage(path.c_str(), type, &base)) CouldNotLoad(file);
    LoadedModule* module = PeAddModule(&list, name.c_str(), path.c_str(),
                                       KernelSpaceAddress(reinterpret_cast<uintptr_t>(base)));
    if (!module) CouldNotLoad(file);
    PeInitCookie(module);
    loaded.emplace_back(module, file);
  }
  for (auto& [module, file] : loaded) {
    if (!PeBindImports(&list, directory.c_str(), module)) CouldNotLoad(file);
  }

  for (ModuleLink* link = list.Next; link != &list; link = link->Next) {
    const LoadedModule* module = ModuleOfLink(link);
    printf("module %s base 0x%llx size 0x%x entry 0x%llx flags 0x%x loads %u file %s\n",
           Narrow(module->BaseName).c_str(), (unsigned long long)module->ImageBase,
           module->ImageSize, (unsigned long long)module->EntryPoint, module->Flags,
           module->LoadCount, Narrow(module->FullName).c_str());
  }
  for (ModuleLink* link = list.Next; link != &list; link = link->Next)
    PrintSlots(&list, ModuleOfLink(link));

  if (!dump.empty()) {
    for (ModuleLink* link = list.Next; link != &list; link = link->Next) {
      const LoadedModule* module = ModuleOfLink(link);
      std::string out = dump + "/" + Narrow(module->BaseName);
      FILE* f = fopen(out.c_str(), "wb");
      if (!f || fwrite(ModuleImage(module), 1, module->ImageSize, f) != module->ImageSize) {
        fprintf(stderr, "pecheck: cannot write %s\n", out.c_str());
        return 2;
      }
      fclose(f);
    }
  }
  return 0;
}
