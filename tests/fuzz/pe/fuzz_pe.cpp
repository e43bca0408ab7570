// Fuzz target of the image loader: the input is an image file, loaded from a host folder as a
// boot driver, entered, given its cookie and bound against a small fixed set of exporting
// modules (a kernel and a HAL that export by name, by ordinal, forward to each other and in a
// loop). The same bytes are also read as the loader's own image by the module list. Nothing
// may crash, hang or read outside the image or the file; every failure leaves the list as it
// was and gives its heap blocks back.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_machine.h"
#include "host_volume.h"
#include "lib/fs/fs.h"
#include "osload/peloader.h"

namespace {

// Free memory of the arena (the loader's heaps take 33 MiB of it): an image that declares a
// larger size fails at once.
constexpr uint64_t kFreeBytes = 128ull << 20;
const char kDirectory[] = "hostdir(0)\\";

void Check(bool condition) {
  if (!condition) std::abort();
}

struct Export {
  const char* Name;       // null: by ordinal only
  uint32_t Ordinal;       // from the base 1
  const char* Forwarder;  // null: a function
};

void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { memcpy(&b[at], &v, 2); }
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); }
void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) { memcpy(&b[at], &v, 8); }

// A DLL with one section holding its export directory (names sorted) and some code bytes.
std::vector<uint8_t> ExportingImage(const std::vector<Export>& exports) {
  std::vector<uint8_t> file(0x200 + 0x1000, 0);
  const size_t nt = 64, optional = nt + 24, sections = optional + 240, raw = 0x200;
  Put16(file, 0, 0x5A4D);
  Put32(file, 60, uint32_t(nt));
  Put32(file, nt, 0x4550);
  Put16(file, nt + 4, 0x8664);
  Put16(file, nt + 6, 1);
  Put16(file, nt + 20, 240);
  Put16(file, nt + 22, 0x2022);
  Put16(file, optional, 0x20B);
  Put32(file, optional + 16, 0x1900);
  Put64(file, optional + 24, 0x10000);
  Put32(file, optional + 32, 0x1000);
  Put32(file, optional + 36, 0x200);
  Put32(file, optional + 56, 0x2000);
  Put32(file, optional + 60, 0x200);
  Put32(file, optional + 108, 16);
  Put32(file, optional + 112, 0x1000);  // export directory
  Put32(file, optional + 116, 0x800);
  memcpy(&file[sections], ".edata", 6);
  Put32(file, sections + 8, 0x1000);
  Put32(file, sections + 12, 0x1000);
  Put32(file, sections + 16, 0x1000);
  Put32(file, sections + 20, uint32_t(raw));

  uint32_t functions = 0x1040, names = 0x1100, ordinals = 0x1180, strings = 0x1200;
  uint32_t count = 0, named = 0;
  for (const Export& e : exports) count = e.Ordinal > count ? e.Ordinal : count;
  auto at = [&](uint32_t rva) { return raw + rva - 0x1000; };
  auto text = [&](const char* s) {
    uint32_t rva = strings;
    memcpy(&file[at(rva)], s, strlen(s) + 1);
    strings += uint32_t(strlen(s) + 1);
    return rva;
  };
  for (const Export& e : exports) {  // names are given in sorted order
    uint32_t target = e.Forwarder ? text(e.Forwarder) : 0x1900 + 0x10 * e.Ordinal;
    Put32(file, at(functions + 4 * (e.Ordinal - 1)), target);
    if (e.Name) {
      Put32(file, at(names + 4 * named), text(e.Name));
      Put16(file, at(ordinals + 2 * named), uint16_t(e.Ordinal - 1));
      ++named;
    }
  }
  Put32(file, at(0x1000 + 16), 1);  // ordinal base
  Put32(file, at(0x1000 + 20), count);
  Put32(file, at(0x1000 + 24), named);
  Put32(file, at(0x1000 + 28), functions);
  Put32(file, at(0x1000 + 32), names);
  Put32(file, at(0x1000 + 36), ordinals);
  return file;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  Check(f != nullptr);
  Check(fwrite(data, 1, size, f) == size || size == 0);
  fclose(f);
}

std::string& Folder() {
  static std::string folder;
  return folder;
}

void Prepare() {
  // Every input is written as a file: in memory when the machine has a tmpfs for it.
  char shm[] = "/dev/shm/fuzz_pe_XXXXXX";
  char tmp[] = "/tmp/fuzz_pe_XXXXXX";
  char* pattern = mkdtemp(shm) ? shm : tmp;
  Check(pattern == shm || mkdtemp(tmp) != nullptr);
  Folder() = pattern;
  std::vector<uint8_t> kernel = ExportingImage({{"ExOrdinalOnly", 5, nullptr},
                                                {"KeBySeven", 6, "hal.#7"},
                                                {"KeData", 2, nullptr},
                                                {"KeLoop", 3, "hal.HalLoop"},
                                                {"KeRaise", 4, "HAL.HalRaise"},
                                                {"KeTick", 1, nullptr},
                                                {nullptr, 9, nullptr}});
  std::vector<uint8_t> hal = ExportingImage({{"HalLoop", 3, "ntoskrnl.exe.KeLoop"},
                                             {"HalLower", 2, nullptr},
                                             {"HalRaise", 1, nullptr},
                                             {nullptr, 7, nullptr}});
  WriteFile(Folder() + "/ntoskrnl.exe", kernel.data(), kernel.size());
  WriteFile(Folder() + "/hal.dll", hal.data(), hal.size());
  std::atexit([] {
    for (const char* name : {"/ntoskrnl.exe", "/hal.dll", "/input.sys"})
      unlink((Folder() + name).c_str());
    rmdir(Folder().c_str());
  });
}

LoadedModule* LoadCore(ModuleLink* list, const char* file, MemoryType type) {
  std::string path = std::string(kDirectory) + file;
  void* base = nullptr;
  Check(PeLoadImage(path.c_str(), type, &base));
  LoadedModule* module =
      PeAddModule(list, file, path.c_str(), KernelSpaceAddress(reinterpret_cast<uintptr_t>(base)));
  Check(module != nullptr);
  return module;
}

uint64_t HeapBytes() {
  HeapStatistics stats{};
  Check(HeapGetStatistics(HeapKind::Default, &stats));
  return stats.CurrentBytes;
}

// The memory manager never frees pages: it is started again, with the core modules, only when
// the inputs have used up most of its free memory (starting it costs more than most inputs).
constexpr uint64_t kRestartBelowPages = (48ull << 20) / kPageSize;

struct Core {
  ModuleLink List;
  LoadedModule* Kernel;
  LoadedModule* Hal;
};

Core& StartCore() {
  static Core core;
  static bool started = false;
  if (started && MemFreePages() >= kRestartBelowPages) return core;
  Check(pecheck::StartHostMachine(kFreeBytes));
  DevInit();
  Check(pecheck::MountHostFolder("hostdir(0)", Folder()));
  core.List = {&core.List, &core.List};
  core.Kernel = LoadCore(&core.List, "ntoskrnl.exe", MemoryType::SystemCode);
  core.Hal = LoadCore(&core.List, "hal.dll", MemoryType::HalCode);
  Check(PeBindImports(&core.List, kDirectory, core.Kernel) &&
        PeBindImports(&core.List, kDirectory, core.Hal));
  started = true;
  return core;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool prepared = (Prepare(), true);
  (void)prepared;
  WriteFile(Folder() + "/input.sys", data, size);
  Core& core = StartCore();
  ModuleLink& list = core.List;
  LoadedModule* kernel = core.Kernel;
  LoadedModule* hal = core.Hal;

  uint64_t heap = HeapBytes();
  PeClearFailure();
  void* base = nullptr;
  if (PeLoadImage("hostdir(0)\\input.sys", MemoryType::BootDriver, &base)) {
    LoadedModule* module = PeAddModule(&list, "input.sys", "hostdir(0)\\input.sys",
                                       KernelSpaceAddress(reinterpret_cast<uintptr_t>(base)));
    if (module) {
      PeInitCookie(module);
      if (!PeBindImports(&list, kDirectory, module)) Check(PeLastFailure().Error != PeError::None);
    }
  } else {
    Check(PeLastFailure().Error != PeError::None);
  }
  // DLLs the input pulled in stay in the list (the input may name its own file in another
  // spelling): the walk must end, and after removing everything but the core modules every
  // heap block of the entries is back.
  uint32_t walked = 0;
  for (ModuleLink* link = list.Next; link != &list;) {
    Check(++walked < 1000);
    LoadedModule* module = ModuleOfLink(link);
    link = link->Next;
    if (module != kernel && module != hal) PeRemoveModule(module);
  }
  Check(list.Next == &kernel->LoadOrder && kernel->LoadOrder.Next == &hal->LoadOrder &&
        hal->LoadOrder.Next == &list);
  Check(HeapBytes() == heap);
  for (uint32_t handle = 0; handle < kHandleCount; ++handle) {
    FileInfo info;
    Check(DevGetInfo(handle, &info) == DevStatus::BadHandle);
  }

  // The same bytes as the loader's own image in memory.
  if (size > 0) {
    std::vector<uint8_t> copy(data, data + size);
    if (ModuleListInit("sarnvel.sys", copy.data(), copy.size())) {
      Check(ModuleCount() == 1);
      PeRemoveModule(ModuleFirst());
    }
  }
  return 0;
}
