// Leaving the firmware and entering the kernel. See handoff.h for the order of the steps.
//
// Two rules hold from ExitFirmware on, and most of the shape of this file follows from them:
// - No firmware service may be called once the boot services are gone. Whatever the rest of
//   the hand-off needs from the firmware (the memory map, the runtime services table) is read
//   before the exit or recorded right after it from what was read. Messages after the exit go
//   straight into the framebuffer and out of the serial port.
// - Nothing may be allocated once the memory descriptors exist (BuildMemoryLayout makes them
//   last of all), or the kernel would be told that a page in use is Free.
#include "arch/uefi/handoff.h"

#include "arch/uefi/cpu.h"
#include "arch/uefi/machine.h"
#include "arch/uefi/machops.h"
#include "arch/uefi/stack.h"
#include "arch/uefi/video.h"
#include "crt.h"
#include "lib/mm/mm.h"
#include "lib/report/report.h"
#include "osload/memory_layout.h"
#include "osload/options.h"
#include "select/textui.h"
#include "uefi/uefi.h"

#ifdef __FILE_NAME__
#define HANDOFF_FILE __FILE_NAME__
#else
#define HANDOFF_FILE __FILE__
#endif

namespace {

constexpr uint32_t kBugCheckExitBootServicesFailure = 5;

// The stack ExitFirmware runs on. The firmware's exit notifications run on whatever stack the
// caller has; a stack of its own, allocated before the map is read, is in the map the exit is
// made with and keeps their depth away from the live frames of the loader stack.
constexpr uint64_t kExitStackBytes = 64 * 1024;

// GetMemoryMap is asked again after each refusal; the map grows by a descriptor or two when the
// buffer itself is allocated. A firmware whose map keeps outgrowing the buffer is given up on.
constexpr uint32_t kMaxMapReads = 16;
// Room for descriptors beyond the map as it was read: the second read after a refused exit may
// find a larger map (a timer event allocated), and then no allocation is allowed to grow the
// buffer any more.
constexpr UINTN kMapSlackDescriptors = 16;

// The loader's own descriptor table for the time between the exit and the kernel's tables: the
// firmware's table lies in boot services memory, which is no longer the firmware's to keep.
// Code 0x10, data 0x18 (every data segment register), stack 0x28; 0x38 repeats the code
// descriptor.
alignas(16) constexpr uint64_t kExitGdt[8] = {
    0,
    0,
    0x0020980000000000ull,
    0x00CFF3000000FFFFull,
    0x00009E000000FFFFull,
    0x000092000000FFFFull,
    0x00CF9B000000FFFFull,
    0x0020980000000000ull,
};
constexpr uint16_t kExitGdtLimit = sizeof(kExitGdt) - 1;
static_assert(kExitGdtLimit == 0x3F);

struct HandOffState {
  FirmwareRuntimeInfo Runtime;
  uint64_t RamDiskBase;
  uint64_t RamDiskBytes;
};
constinit HandOffState State = {};

// The map as the last GetMemoryMap wrote it.
struct MapRead {
  EFI_MEMORY_DESCRIPTOR* Buffer;
  UINTN Capacity;  // bytes of Buffer
  UINTN Size;      // bytes of the map
  UINTN Key;
  UINTN Stride;
};

// Reads the map into a pool buffer, growing it as at start-up: after each refusal the old
// buffer is freed and a larger one allocated, which may itself add descriptors to the map, so
// every refusal adds room for one more.
bool ReadMap(EFI_BOOT_SERVICES* bs, MapRead* map) {
  *map = {};
  UINTN size = 0;
  UINT32 version = 0;
  UINTN stride = sizeof(EFI_MEMORY_DESCRIPTOR);
  for (uint32_t refusals = 0;; ++refusals) {
    UINTN asked = map->Capacity;
    EFI_STATUS status = bs->GetMemoryMap(&asked, map->Buffer, &map->Key, &stride, &version);
    if (status == EFI_SUCCESS && map->Buffer && stride >= sizeof(EFI_MEMORY_DESCRIPTOR)) {
      map->Size = asked;
      map->Stride = stride;
      return true;
    }
    if (map->Buffer) bs->FreePool(map->Buffer);
    map->Buffer = nullptr;
    if (status != EFI_BUFFER_TOO_SMALL || refusals + 1 >= kMaxMapReads) return false;
    if (stride < sizeof(EFI_MEMORY_DESCRIPTOR)) stride = sizeof(EFI_MEMORY_DESCRIPTOR);
    size = asked + (refusals + kMapSlackDescriptors) * stride;
    if (EFI_ERROR(bs->AllocatePool(EfiLoaderData, size, reinterpret_cast<VOID**>(&map->Buffer))) ||
        !map->Buffer)
      return false;
    map->Capacity = size;
  }
}

// The machine layer and the text interface stop calling the firmware.
void ForgetFirmware() {
  MachineFirmwareGone();
  UiFirmwareGone();
}

void ExitFirmwareOnStack(uint64_t) {
  EFI_SYSTEM_TABLE* st = FirmwareSystemTable;
  EFI_BOOT_SERVICES* bs = st ? st->BootServices : nullptr;
  State.Runtime = FirmwareRuntimeInfo{};
  MapRead map = {};
  EFI_STATUS status = EFI_INVALID_PARAMETER;
  if (bs && ReadMap(bs, &map)) {
    status = bs->ExitBootServices(FirmwareImageHandle, map.Key);
    if (EFI_ERROR(status)) {
      // The map changed between the read and the exit (an event ran and allocated, say):
      // the key no longer matches. After a refused exit only GetMemoryMap and
      // ExitBootServices may be called, so the second read goes into the buffer we have.
      UINT32 version = 0;
      UINTN size = map.Capacity;
      status = bs->GetMemoryMap(&size, map.Buffer, &map.Key, &map.Stride, &version);
      if (!EFI_ERROR(status)) {
        map.Size = size;
        status = bs->ExitBootServices(FirmwareImageHandle, map.Key);
      }
    }
  }
  if (EFI_ERROR(status)) {
    // The firmware is in no state to draw for us any more; the screen is drawn straight.
    ForgetFirmware();
    ReportBugCheck(kBugCheckExitBootServicesFailure, HANDOFF_FILE, __LINE__,
                   "Failed to exit boot services with status: %d", int(status));
  }
  ForgetFirmware();

  // The runtime ranges, from the map the exit was made with: the kernel maps them to call the
  // runtime services. Descriptors are walked by the size the firmware reported, which may be
  // larger than our declaration of one.
  if (map.Buffer && map.Stride && st && st->RuntimeServices) {
    RecordFirmwareRuntime(map.Buffer, map.Size, map.Stride, &State.Runtime);
    State.Runtime.SystemTable = reinterpret_cast<uint64_t>(st);
    State.Runtime.RuntimeServices = reinterpret_cast<uint64_t>(st->RuntimeServices);
    State.Runtime.FirmwareRevision = st->FirmwareRevision;
    State.Runtime.Valid = 1;
  }

  // Interrupts stay off from here to the kernel, and the segment registers no longer refer to
  // the firmware's descriptor table.
  CpuDisableInterrupts();
  CpuLoadDescriptorTable(kExitGdt, kExitGdtLimit, 0x10, 0x18, 0x28);
}

// A line of the debug trace: on the screen, and on the serial port for whoever watches it there
// (after the exit the screen is the framebuffer, which nobody may see on a headless machine).
void Trace(const char* format, ...) {
  char line[256];
  va_list arguments;
  va_start(arguments, format);
  FormatTextV(line, sizeof line, format, arguments);
  va_end(arguments);
  ReportConsolePrint(line);
  Machine.SerialWrite(line);
}

// The banner of a debug boot: the port the kernel's debugger listens on.
void TraceBanner(const char* options) {
  size_t length = 0;
  const char* token = OptFindLen(options, "DEBUGPORT=", &length);
  const char* port = "COM";
  int portLength = 3;
  constexpr size_t kNameLength = 10;  // "DEBUGPORT="
  if (token && length > kNameLength) {
    port = token + kNameLength;
    portLength = int(length - kNameLength);
  }
  Trace(
      "Pelora cekirdek hata ayiklama kipi: %.*s portuna bir hata ayiklayici baglayin.\n"
      "Pelora kernel debug mode - Morvek Ruzodov Ltd. Sti.\n",
      portLength, port);
  const VideoState& video = VideoCurrent();
  Trace("[0283] ekran %p +%lx\n", reinterpret_cast<void*>(video.FrameBufferBase),
        uint32_t(video.FrameBufferSize));
  Trace("[0283] ramdisk %p +%I64x\n", reinterpret_cast<void*>(State.RamDiskBase),
        State.RamDiskBytes);
  Trace("[0283] yayilan %lx  en yuksek %lx  tablo %lx\n", uint32_t(MemPagesSpanned()),
        uint32_t(MemHighestPage()), uint32_t(MemTablePages()));
}

// A failure after the exit has nowhere to go back to: its message is on the screen; the
// processor stops.
[[noreturn]] void StopAfterExit() { HaltForever(); }

}  // namespace

void HandOffSetRamDisk(uint64_t base, uint64_t bytes) {
  State.RamDiskBase = base;
  State.RamDiskBytes = bytes;
}

const FirmwareRuntimeInfo& RecordedFirmwareRuntime() { return State.Runtime; }

void RecordFirmwareRuntime(const void* map, uint64_t mapSize, uint64_t stride,
                           FirmwareRuntimeInfo* info) {
  *info = FirmwareRuntimeInfo{};
  if (!map || stride < sizeof(EFI_MEMORY_DESCRIPTOR)) return;
  const uint8_t* walk = static_cast<const uint8_t*>(map);
  for (uint64_t offset = 0; offset + stride <= mapSize; offset += stride) {
    EFI_MEMORY_DESCRIPTOR range;
    memcpy(&range, walk + offset, sizeof range);  // the buffer's records need not be aligned
    if (!(range.Attribute & EFI_MEMORY_RUNTIME)) continue;
    if (info->RangeCount >= kMaxRuntimeRanges) {
      ++info->RangesDropped;
      continue;
    }
    FirmwareRuntimeRange& out = info->Ranges[info->RangeCount++];
    out.PhysicalStart = range.PhysicalStart;
    out.PageCount = range.NumberOfPages;
    out.FirmwareType = range.Type;
    out.IsMemoryMappedIo =
        range.Type == EfiMemoryMappedIO || range.Type == EfiMemoryMappedIOPortSpace ? 1 : 0;
  }
}

void ExitFirmware() {
  void* stack = MemAlloc(kExitStackBytes, MemoryType::OsloaderStack);
  if (!stack) {
    // No page is left for a stack of its own: the loader stack serves.
    ExitFirmwareOnStack(0);
    return;
  }
  RunOnStack(LoaderStackPointer(reinterpret_cast<uint64_t>(stack), kExitStackBytes),
             ExitFirmwareOnStack);
}

bool HandOffTraced(const char* options) {
  const char* text = options ? options : "";
  return OptFind(text, "DEBUG") && !OptFind(text, "NODEBUG") && !OptFind(text, "CRASHDEBUG");
}

void HandOff(uint32_t version, SystemBlock* block, const char* options, uint64_t kernelEntry) {
  // 1. The entry point: the kernel is the first module of the load order list.
  // Phase 1 has converted the list, so its links are followed through their physical address.
  ListLink* first = PhysicalPointer(block->LoadOrderList.Next);
  if (kernelEntry == 0 && first != &block->LoadOrderList)
    kernelEntry = reinterpret_cast<LoadedModule*>(first)->EntryPoint;

  // 2. and 3. Out of the firmware; what it leaves the kernel goes into the extension.
  ExitFirmware();
  block->ExtensionBody.FirmwareRuntime = State.Runtime;

  // 4. The machine and the memory layout, traced on request.
  bool traced = HandOffTraced(options);
  if (traced) {
    TraceBanner(options ? options : "");
    Trace("[0283] 1 makine hazirligi\n");
  }
  if (!PrepareMachine(block)) StopAfterExit();
  if (traced) Trace("[0283] 2 bellek duzeni\n");
  if (!BuildMemoryLayout(block)) StopAfterExit();
  if (traced) Trace("[0283] 3 islemci baglami (CR3) -> cekirdek\n");

  // 5. The new address space. From here only what PrepareMachine and BuildMemoryLayout mapped
  // is reachable: the loader's image and stack at their physical addresses, the block and
  // everything the kernel gets at both.
  EnterKernelContext(version);

  // 6. The pages spanned, now that the last page table page is allocated.
  block->ExtensionBody.PagesSpanned = MemPagesSpanned();

  // 7. The shared user data page through the kernel's mapping of it.
  CpuZeroPage(kSharedUserDataAddress);

  // 8. The kernel, with the kernel-space address of the system block.
  CpuCallKernel(kernelEntry, KernelSpaceAddress(reinterpret_cast<uint64_t>(block)));
}
