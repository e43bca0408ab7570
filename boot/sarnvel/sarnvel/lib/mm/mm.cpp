// The page table memory manager: one 12-byte entry per physical page from the lowest described
// page up to the end of free memory (at most 8 GiB), allocation by a scan of the table.
#include "lib/mm/mm.h"

#include "crt.h"
#include "lib/mm/heap.h"
#include "lib/mm/mm_report.h"

namespace {

// The table covers at most the first 8 GiB; memory above is still described to the kernel
// from the initial descriptors but never allocated by the loader.
constexpr uint64_t kTableLimitPage = 0x200000;
// The table itself must lie below this page (just under 1 GiB), where every firmware maps
// memory one to one.
constexpr uint64_t kTablePlacementLimitPage = 0x3FFFF;

constexpr uint64_t kDefaultHeapBytes = 1ull << 20;
constexpr uint64_t kTemporaryHeapBytes = 32ull << 20;

struct MemoryManager {
  const MemoryDescriptor* Descriptors;
  uint32_t DescriptorCount;
  PageTableEntry* PageTable;
  uint64_t LowestPage;
  uint64_t HighestPage;
  uint64_t TablePages;
  uint64_t FreePages;
  uint64_t FreeHint;  // one past the highest Free entry
  uint64_t PagesSpanned;
};

constinit MemoryManager Mm = {};

constexpr const char* kOutOfMemory = "Razada yetersiz.\nMemory allocation failed: out of memory.";

// Every message of the manager goes to the user through the critical message box.
void MmMessage(const char* text) { ReportCriticalMessage(text); }

// Pages needed for `size` bytes, without overflow for sizes near 2^64.
constexpr uint64_t PagesForBytes(uint64_t size) {
  return (size >> kPageShift) + ((size & 0xFFF) != 0);
}

void* PageAddress(uint64_t page) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(page << kPageShift));
}

bool IsFree(uint64_t index) { return Mm.PageTable[index].Type == MemoryType::Free; }

// Gives the allocation [index, index + pages) its type and books it.
void* MarkAllocation(uint64_t index, uint64_t pages, MemoryType type) {
  PageTableEntry* entry = Mm.PageTable + index;
  for (uint64_t i = 0; i < pages; ++i) {
    entry[i].Type = type;
    entry[i].AllocationLength = 0;
  }
  entry[0].AllocationLength = pages;
  Mm.FreePages -= pages;
  uint64_t endPage = Mm.LowestPage + index + pages;
  if (endPage > Mm.PagesSpanned) Mm.PagesSpanned = endPage;
  return PageAddress(Mm.LowestPage + index);
}

void FillEntries(uint64_t index, uint64_t count, MemoryType type) {
  uint64_t length = type == MemoryType::Free ? 0 : 1;
  for (uint64_t i = index; i < index + count; ++i) {
    Mm.PageTable[i].Type = type;
    Mm.PageTable[i].AllocationLength = length;
  }
}

// Clips [firstPage, firstPage + count) to the table; false when nothing of it is inside.
bool ClipToTable(uint64_t firstPage, uint64_t count, uint64_t* index, uint64_t* clipped) {
  if (firstPage < Mm.LowestPage) {
    uint64_t below = Mm.LowestPage - firstPage;
    if (count <= below) return false;
    count -= below;
    firstPage = Mm.LowestPage;
  }
  uint64_t start = firstPage - Mm.LowestPage;
  if (start >= Mm.TablePages || count == 0) return false;
  *index = start;
  *clipped = count < Mm.TablePages - start ? count : Mm.TablePages - start;
  return true;
}

// The runs of `pages` free entries are searched a candidate at a time, testing the candidate
// from its far end inwards: a used entry inside it rules out every candidate that contains it,
// so the next one starts just past it, and the entries already seen free are not looked at
// again. Every entry is tested at most once, and most of those before a long run not at all: a
// 1 GiB image above 1 GiB of small free runs tests little more than its own entries. Entry 0 is
// never handed out (it is page 0 on every real machine).

// The lowest run below the free hint.
bool LowestFreeRun(uint64_t pages, uint64_t* index) {
  uint64_t start = 1, seenFree = 1;  // [start, seenFree) is known to be free
  while (Mm.FreeHint >= start && pages <= Mm.FreeHint - start) {
    uint64_t end = start + pages, i = end;
    while (i > seenFree && IsFree(i - 1)) --i;
    if (i == seenFree) {
      *index = start;
      return true;
    }
    start = i;  // entry i - 1 is used; [i, end) is free
    seenFree = end;
  }
  return false;
}

// The highest run that ends at or below entry `top`.
bool HighestFreeRun(uint64_t top, uint64_t pages, uint64_t* index) {
  uint64_t end = top, seenFree = top;  // [seenFree, end) is known to be free
  while (end > 1 && pages <= end - 1) {
    uint64_t start = end - pages, i = start;
    while (i < seenFree && IsFree(i)) ++i;
    if (i == seenFree) {
      *index = start;
      return true;
    }
    end = i;  // entry i is used; [start, i) is free
    seenFree = start;
  }
  return false;
}

bool InitFailed() {
  ReportConsolePrint("Error initializing memory manager!\n");
  Mm.PageTable = nullptr;
  Mm.TablePages = 0;
  return false;
}

}  // namespace

const char* MemoryTypeName(MemoryType type) {
  static constexpr const char* kNames[kMemoryTypeCount] = {"ExceptionBlock",
                                                           "SystemBlock",
                                                           "Free",
                                                           "Bad",
                                                           "LoadedProgram",
                                                           "FirmwareTemporary",
                                                           "FirmwarePermanent",
                                                           "OsloaderHeap",
                                                           "OsloaderStack",
                                                           "SystemCode",
                                                           "HalCode",
                                                           "BootDriver",
                                                           "ConsoleInDriver",
                                                           "ConsoleOutDriver",
                                                           "StartupDpcStack",
                                                           "StartupKernelStack",
                                                           "StartupPanicStack",
                                                           "StartupPcrPage",
                                                           "StartupPdrPage",
                                                           "RegistryData",
                                                           "MemoryData",
                                                           "NlsData",
                                                           "SpecialMemory",
                                                           "BBTMemory",
                                                           "(unused)",
                                                           "RamDiskImage"};
  uint32_t value = static_cast<uint32_t>(type);
  return value < kMemoryTypeCount ? kNames[value] : "(invalid)";
}

void MemSetInitialDescriptors(const MemoryDescriptor* descriptors, uint32_t count) {
  Mm.Descriptors = descriptors;
  Mm.DescriptorCount = descriptors ? count : 0;
}

bool MemInit() {
  const MemoryDescriptor* descriptors = Mm.Descriptors;
  uint32_t count = Mm.DescriptorCount;
  Mm = MemoryManager{};
  Mm.Descriptors = descriptors;
  Mm.DescriptorCount = count;
  HeapReset();
  if (!descriptors || count == 0) return InitFailed();

  uint64_t lowest = UINT64_MAX;
  uint64_t highest = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const MemoryDescriptor& d = descriptors[i];
    if (d.BasePage < lowest) lowest = d.BasePage;
    if (d.Type == MemoryType::Free && d.BasePage + d.PageCount > highest)
      highest = d.BasePage + d.PageCount;
  }
  uint64_t tableEnd = highest > kTableLimitPage ? kTableLimitPage : highest;
  if (tableEnd <= lowest) return InitFailed();
  Mm.LowestPage = lowest;
  Mm.HighestPage = highest;
  Mm.TablePages = tableEnd - lowest;

  // The table goes to the top of the highest free range below 1 GiB that holds it. Its page
  // count is rounded up so that the table never reaches below the range it was placed in.
  uint64_t tableBytes = Mm.TablePages * sizeof(PageTableEntry);
  uint64_t tablePageCount = PagesForBytes(tableBytes);
  const MemoryDescriptor* home = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    const MemoryDescriptor& d = descriptors[i];
    if (d.Type != MemoryType::Free || d.PageCount < tablePageCount) continue;
    if (d.BasePage + tablePageCount > kTablePlacementLimitPage) continue;
    if (!home || d.BasePage >= home->BasePage) home = &d;
  }
  if (!home) return InitFailed();
  uint64_t homeEnd = home->BasePage + home->PageCount;
  if (homeEnd > kTablePlacementLimitPage) homeEnd = kTablePlacementLimitPage;
  uint64_t tableAddress = (homeEnd << kPageShift) - tableBytes;
  if (tableAddress == 0) return InitFailed();
  Mm.PageTable = reinterpret_cast<PageTableEntry*>(static_cast<uintptr_t>(tableAddress));

  // Pages that no descriptor names are the firmware's for good.
  FillEntries(0, Mm.TablePages, MemoryType::FirmwarePermanent);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t index, pages;
    if (ClipToTable(descriptors[i].BasePage, descriptors[i].PageCount, &index, &pages))
      FillEntries(index, pages, descriptors[i].Type);
  }
  uint64_t index, pages;
  if (ClipToTable(tableAddress >> kPageShift, tablePageCount, &index, &pages))
    FillEntries(index, pages, MemoryType::FirmwareTemporary);

  for (uint64_t i = 0; i < Mm.TablePages; ++i) {
    if (IsFree(i)) {
      ++Mm.FreePages;
      Mm.FreeHint = i + 1;
    }
  }

  void* heap = MemAlloc(kDefaultHeapBytes, MemoryType::OsloaderHeap);
  void* temporary = MemAlloc(kTemporaryHeapBytes, MemoryType::FirmwareTemporary);
  if (!heap || !temporary) return false;
  HeapCreate(HeapKind::Default, heap, kDefaultHeapBytes);
  HeapCreate(HeapKind::Temporary, temporary, kTemporaryHeapBytes);
  return true;
}

void* MemAlloc(uint64_t size, MemoryType type) {
  if (size == 0) {
    MmMessage("Memory allocation failed: MmAllocateMemory() called for 0 bytes.");
    return nullptr;
  }
  // Free is no allocation type: such pages would be handed out a second time.
  if (type == MemoryType::Free) return nullptr;
  uint64_t pages = PagesForBytes(size);
  if (Mm.PageTable && pages <= Mm.FreePages) {
    uint64_t index;
    if (LowestFreeRun(pages, &index)) return MarkAllocation(index, pages, type);
  }
  MmMessage(kOutOfMemory);
  return nullptr;
}

void* MemAllocHighBelow(uint64_t size, uint64_t limitAddress, MemoryType type) {
  if (size == 0) {
    MmMessage(
        "Memory allocation failed: MmAllocateHighestMemoryBelowAddress() called for 0 bytes.");
    return nullptr;
  }
  if (type == MemoryType::Free) return nullptr;
  uint64_t pages = PagesForBytes(size);
  uint64_t limitPage = limitAddress >> kPageShift;
  if (Mm.PageTable && pages <= Mm.FreePages && limitPage > Mm.LowestPage) {
    uint64_t limitIndex = limitPage - Mm.LowestPage;
    uint64_t top = limitIndex > Mm.TablePages ? Mm.FreeHint : limitIndex;
    uint64_t index;
    if (HighestFreeRun(top, pages, &index)) return MarkAllocation(index, pages, type);
  }
  MmMessage(kOutOfMemory);
  return nullptr;
}

void* MemAllocAt(uint64_t size, uint64_t address, MemoryType type) {
  if (size == 0) {
    MmMessage("Memory allocation failed: MmAllocateMemoryAtAddress() called for 0 bytes.");
    return nullptr;
  }
  if (type == MemoryType::Free) return nullptr;
  // Every page that [address, address + size) touches, also when address is not page aligned.
  uint64_t firstPage = address >> kPageShift;
  uint64_t pages =
      (size >> kPageShift) + (((size & 0xFFF) + (address & 0xFFF) + 0xFFF) >> kPageShift);
  if (!Mm.PageTable || pages > Mm.FreePages) {
    MmMessage(kOutOfMemory);
    return nullptr;
  }
  if (firstPage < Mm.LowestPage) return nullptr;
  uint64_t index = firstPage - Mm.LowestPage;
  if (index >= Mm.TablePages || pages > Mm.TablePages - index) return nullptr;
  for (uint64_t i = index; i < index + pages; ++i) {
    if (!IsFree(i)) return nullptr;
  }
  MarkAllocation(index, pages, type);
  return reinterpret_cast<void*>(static_cast<uintptr_t>(address));
}

void MemSetType(uint64_t firstPage, uint64_t count, MemoryType type) {
  uint64_t index, pages;
  if (!Mm.PageTable || !ClipToTable(firstPage, count, &index, &pages)) return;
  // The free count and hint follow the retyping, so that pages set Free are found again.
  for (uint64_t i = index; i < index + pages; ++i) {
    bool wasFree = IsFree(i);
    if (wasFree && type != MemoryType::Free) --Mm.FreePages;
    if (!wasFree && type == MemoryType::Free) ++Mm.FreePages;
  }
  FillEntries(index, pages, type);
  if (type == MemoryType::Free && index + pages > Mm.FreeHint) Mm.FreeHint = index + pages;
}

void MemFree(void*) {}

uint64_t MemLowestPage() { return Mm.LowestPage; }
uint64_t MemHighestPage() { return Mm.HighestPage; }
uint64_t MemTablePages() { return Mm.TablePages; }
uint64_t MemFreePages() { return Mm.FreePages; }
uint64_t MemPagesSpanned() { return Mm.PagesSpanned; }

const PageTableEntry* MemPageTable(uint64_t* entryCount) {
  if (entryCount) *entryCount = Mm.TablePages;
  return Mm.PageTable;
}

const MemoryDescriptor* MemInitialDescriptors(uint32_t* count) {
  if (count) *count = Mm.DescriptorCount;
  return Mm.Descriptors;
}
