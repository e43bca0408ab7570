// Page tables, processor tables and memory descriptors for the kernel. See memory_layout.h.
#include "osload/memory_layout.h"

#include "arch/uefi/cpu.h"
#include "arch/uefi/memmap.h"
#include "crt.h"
#include "lib/report/report.h"
#include "osload/loader_block.h"

namespace {

constexpr uint32_t kApicBaseMsr = 0x1B;

constinit MachineTables Tables = {};

// The descriptor array and how many of its records are in use.
constinit KernelMemoryDescriptor* Descriptors = nullptr;
constinit uint32_t DescriptorsUsed = 0;

uint64_t* PhysicalTable(uint64_t entry) {
  return reinterpret_cast<uint64_t*>(static_cast<uintptr_t>(entry & kPageAddressMask));
}

// A zeroed page for one page table. Page-table pages are MemoryData: the kernel keeps them.
uint64_t* NewTablePage() {
  void* page = MemAlloc(kPageSize, MemoryType::MemoryData);
  if (page) memset(page, 0, kPageSize);
  return static_cast<uint64_t*>(page);
}

uint32_t IndexAt(uint64_t virtualAddress, uint32_t level) {
  // Level 3 is the top-level table (bits 39-47), level 0 the last (bits 12-20).
  return uint32_t(virtualAddress >> (kPageShift + 9 * level)) & (kPageTableEntries - 1);
}

// The last-level table covering `virtualAddress`, allocating missing tables on the way; null
// when a page for one could not be had.
uint64_t* LastLevelTable(uint64_t virtualAddress) {
  uint64_t* table = Tables.Root;
  for (uint32_t level = 3; table && level > 0; --level) {
    uint64_t& entry = table[IndexAt(virtualAddress, level)];
    if (!(entry & 1)) {
      uint64_t* next = NewTablePage();
      if (!next) return nullptr;
      entry = (reinterpret_cast<uint64_t>(next) & kPageAddressMask) | kPagePresentWritable;
    }
    table = PhysicalTable(entry);
  }
  return table;
}

constexpr uint64_t PagesForBytes(uint64_t bytes) {
  return (bytes >> kPageShift) + ((bytes & (kPageSize - 1)) != 0);
}

}  // namespace

KernelMapping KernelMappingOf(MemoryType type) {
  switch (type) {
    case MemoryType::Free:
    case MemoryType::Bad:
    case MemoryType::SpecialMemory:
    case MemoryType::BBTMemory:
      return KernelMapping::None;
    // The loader's image, its stacks and its scratch memory: only the loader needs them, and
    // only until the jump.
    case MemoryType::LoadedProgram:
    case MemoryType::FirmwareTemporary:
    case MemoryType::OsloaderStack:
      return KernelMapping::PhysicalOnly;
    default:
      break;
  }
  uint32_t value = static_cast<uint32_t>(type);
  return value == 24 || value > static_cast<uint32_t>(MemoryType::RamDiskImage)
             ? KernelMapping::None
             : KernelMapping::Both;
}

// --- Page tables ---------------------------------------------------------------------------------

MapResult MapPage(uint64_t virtualAddress, uint64_t physicalAddress) {
  uint64_t* table = LastLevelTable(virtualAddress);
  if (!table) return MapResult::NoMemory;
  uint64_t& entry = table[IndexAt(virtualAddress, 0)];
  if (entry & 1) return MapResult::AlreadyPresent;
  entry = (physicalAddress & kPageAddressMask) | kPagePresentWritable;
  return MapResult::Mapped;
}

bool MapPages(uint64_t basePage, uint64_t count, bool kernelToo) {
  for (uint64_t page = basePage; page < basePage + count; ++page) {
    uint64_t physical = page << kPageShift;
    if (MapPage(physical, physical) != MapResult::Mapped) return false;
    if (kernelToo && MapPage(KernelSpaceAddress(physical), physical) != MapResult::Mapped)
      return false;
  }
  return true;
}

bool TranslateAddress(uint64_t virtualAddress, uint64_t* physicalAddress) {
  const uint64_t* table = Tables.Root;
  for (uint32_t level = 3; table; --level) {
    uint64_t entry = table[IndexAt(virtualAddress, level)];
    if (!(entry & 1)) return false;
    if (level == 0) {
      *physicalAddress = (entry & kPageAddressMask) | (virtualAddress & (kPageSize - 1));
      return true;
    }
    table = PhysicalTable(entry);
  }
  return false;
}

// --- The machine --------------------------------------------------------------------------------

const MachineTables& CurrentMachineTables() { return Tables; }

void ResetMachineTables() {
  Tables = MachineTables{};
  Descriptors = nullptr;
  DescriptorsUsed = 0;
}

bool PrepareMachine(SystemBlock* block) {
  ResetMachineTables();
  block->DebugPrint = reinterpret_cast<uint64_t>(&LoaderDebugPrint);
  block->MachineType = 0;

  Tables.SharedUserData = MemAlloc(kPageSize, MemoryType::StartupPcrPage);
  if (!Tables.SharedUserData) {
    ReportCriticalMessage(
        "SharedUserData sayfasi ayrilamadi.\n"
        "Cannot allocate SharedUserData page.");
    return false;
  }
  memset(Tables.SharedUserData, 0, kPageSize);

  Tables.Tss = static_cast<TaskStateSegment*>(MemAlloc(kPageSize, MemoryType::MemoryData));
  Tables.DescriptorTables = static_cast<uint8_t*>(MemAlloc(2 * kPageSize, MemoryType::MemoryData));
  if (!Tables.Tss || !Tables.DescriptorTables) {
    ReportCriticalMessage(
        "GDT+IDT icin sayfa ayrilamadi!\n"
        "Cannot allocate pages for GDT+IDT!");
    return false;
  }
  memset(Tables.Tss, 0, kPageSize);
  memset(Tables.DescriptorTables, 0, 2 * kPageSize);

  // The top-level table; its entry 493 points at itself, so that the kernel finds every page
  // table at a fixed virtual address.
  Tables.Root = NewTablePage();
  if (!Tables.Root) return false;
  Tables.Root[kRecursiveEntry] =
      (reinterpret_cast<uint64_t>(Tables.Root) & kPageAddressMask) | kPagePresentWritable;

  if (MapPage(kSharedUserDataAddress, reinterpret_cast<uint64_t>(Tables.SharedUserData)) ==
      MapResult::NoMemory)
    return false;

  if (CpuHasLocalApic()) {
    Tables.LocalApicBase = CpuReadMsr(kApicBaseMsr) & 0xFFFFF000u;
    if (MapPage(kLocalApicAddress, Tables.LocalApicBase) == MapResult::NoMemory) return false;
  }

  // The kernel maps its first pages of the top 4 MiB before it can allocate page tables of its
  // own: the tables for that area exist from the start (entry 511 of each upper level, entries
  // 510 and 511 of the directory).
  uint64_t* level3 = Tables.Root;
  for (uint32_t level = 3; level > 1; --level) {
    uint64_t& entry = level3[kPageTableEntries - 1];
    if (!(entry & 1)) {
      uint64_t* next = NewTablePage();
      if (!next) return false;
      entry = (reinterpret_cast<uint64_t>(next) & kPageAddressMask) | kPagePresentWritable;
    }
    level3 = PhysicalTable(entry);
  }
  for (uint32_t index = kPageTableEntries - 2; index < kPageTableEntries; ++index) {
    if (level3[index] & 1) continue;
    uint64_t* table = NewTablePage();
    if (!table) return false;
    level3[index] = (reinterpret_cast<uint64_t>(table) & kPageAddressMask) | kPagePresentWritable;
  }
  return true;
}

// --- Memory descriptors ------------------------------------------------------------------------

uint32_t KernelDescriptorCount() { return DescriptorsUsed; }

void BeginKernelDescriptors(SystemBlock* block, KernelMemoryDescriptor* array) {
  Descriptors = array;
  DescriptorsUsed = 0;
  if (array) memset(array, 0, kMaxKernelDescriptors * sizeof(KernelMemoryDescriptor));
  ListInit(&block->MemoryDescriptorList);
}

void AddKernelDescriptor(SystemBlock* block, MemoryType type, uint64_t basePage, uint64_t count) {
  if (!Descriptors || count == 0 || basePage > kKernelHighestBasePage) return;
  if (count > kKernelPageLimit - basePage) count = kKernelPageLimit - basePage;
  ListLink* head = &block->MemoryDescriptorList;
  uint32_t typeValue = static_cast<uint32_t>(type);
  bool free = type == MemoryType::Free;

  // The first record that starts above the new one; the new one goes before it.
  ListLink* next = head->Next;
  while (next != head && reinterpret_cast<KernelMemoryDescriptor*>(next)->BasePage <= basePage)
    next = next->Next;
  auto* before =
      next->Previous != head ? reinterpret_cast<KernelMemoryDescriptor*>(next->Previous) : nullptr;
  auto* after = next != head ? reinterpret_cast<KernelMemoryDescriptor*>(next) : nullptr;

  if (free && before && before->Type == typeValue &&
      before->BasePage + before->PageCount == basePage) {
    before->PageCount += count;
    if (after && after->Type == typeValue && basePage + count == after->BasePage) {
      // The new run closes the gap between two Free records: they become one.
      before->PageCount += after->PageCount;
      after->Link.Previous->Next = after->Link.Next;
      after->Link.Next->Previous = after->Link.Previous;
    }
    return;
  }
  if (free && after && after->Type == typeValue && basePage + count == after->BasePage) {
    after->BasePage = basePage;
    after->PageCount += count;
    return;
  }
  if (DescriptorsUsed >= kMaxKernelDescriptors) return;
  KernelMemoryDescriptor* d = &Descriptors[DescriptorsUsed++];
  d->Type = typeValue;
  d->Reserved = 0;
  d->BasePage = basePage;
  d->PageCount = count;
  d->Link.Next = next;
  d->Link.Previous = next->Previous;
  next->Previous->Next = &d->Link;
  next->Previous = &d->Link;
}

namespace {

// Calls visit(type, first page, count) for every run of equal type of the page table.
template <typename Visit>
void ForEachRun(const PageTableEntry* table, uint64_t entries, uint64_t lowest, Visit visit) {
  uint64_t start = 0;
  for (uint64_t i = 1; i <= entries; ++i) {
    if (i == entries || table[i].Type != table[start].Type) {
      visit(table[start].Type, lowest + start, i - start);
      start = i;
    }
  }
}

// The loader keeps running from its own image across the switch to the new tables.
bool MapLoaderImage() {
  const LoaderImageRecord& image = GetLoaderImageRecord();
  uint64_t first = reinterpret_cast<uint64_t>(image.ImageBase) >> kPageShift;
  uint64_t end = PagesForBytes(reinterpret_cast<uint64_t>(image.ImageBase) + image.ImageSize);
  for (uint64_t page = first; page < end; ++page) {
    // Most of the image is mapped already by its type; those pages stay as they are.
    if (MapPage(page << kPageShift, page << kPageShift) == MapResult::NoMemory) return false;
  }
  return true;
}

}  // namespace

bool BuildMemoryLayout(SystemBlock* block) {
  // The heaps' spare pages go back to the kernel; nothing allocates from them any more.
  HeapRelease();
  BeginKernelDescriptors(
      block, static_cast<KernelMemoryDescriptor*>(MemAlloc(
                 kMaxKernelDescriptors * sizeof(KernelMemoryDescriptor), MemoryType::MemoryData)));
  uint64_t entries = 0;
  const PageTableEntry* table = MemPageTable(&entries);
  if (!table || !Descriptors || !Tables.Root) {
    ReportCriticalMessage("Can not retrieve the current memory map.");
    return false;
  }
  uint64_t lowest = MemLowestPage();

  // Page 0 at its physical address (real-mode structures the kernel may look at).
  if (MapPage(0, 0) == MapResult::NoMemory) return false;

  // Every run by its type. Runs are cut at the pages spanned by allocations: above that lies
  // nothing the loader made. Mapping may allocate page-table pages from Free runs ahead of the
  // walk; they are MemoryData by the time the walk reaches them and are mapped like any other.
  uint64_t spanned = MemPagesSpanned();
  ForEachRun(table, entries, lowest, [&](MemoryType type, uint64_t first, uint64_t count) {
    if (first == 0) {
      first = 1;
      if (--count == 0) return;
    }
    if (first >= spanned) return;
    if (count > spanned - first) count = spanned - first;
    KernelMapping how = KernelMappingOf(type);
    // A range stops at a page that is mapped already; its other pages stay as they are.
    if (how != KernelMapping::None) (void)MapPages(first, count, how == KernelMapping::Both);
  });

  // The loader's image before the descriptors: its mapping may allocate page-table pages, and
  // those must be described as MemoryData, not as the Free pages they were.
  if (!MapLoaderImage()) return false;

  // From here on nothing allocates. The memory manager's own table is of no use to the kernel.
  const uint64_t tableAddress = reinterpret_cast<uint64_t>(table);
  MemSetType(
      tableAddress >> kPageShift,
      PagesForBytes(tableAddress + entries * sizeof(PageTableEntry)) - (tableAddress >> kPageShift),
      MemoryType::Free);
  ForEachRun(table, entries, lowest, [&](MemoryType type, uint64_t first, uint64_t count) {
    AddKernelDescriptor(block, type, first, count);
  });

  // Memory the table does not cover (above 8 GiB) is described from the firmware's map.
  uint32_t initialCount = 0;
  const MemoryDescriptor* initial = MemInitialDescriptors(&initialCount);
  const uint64_t tableEnd = lowest + entries;
  for (uint32_t i = 0; initial && i < initialCount; ++i) {
    uint64_t end = initial[i].BasePage + initial[i].PageCount;
    if (end <= tableEnd) continue;
    uint64_t base = initial[i].BasePage > tableEnd ? initial[i].BasePage : tableEnd;
    AddKernelDescriptor(block, initial[i].Type, base, end - base);
  }

  // The kernel walks the list at its kernel-space addresses.
  ListConvertToKernel(&block->MemoryDescriptorList);
  return true;
}

void EnterKernelContext(uint32_t version) {
  (void)version;
  // The kernel's GDT, written through the loader's view of the pages (the same memory that the
  // kernel sees at the kernel-space address).
  uint64_t* gdt = reinterpret_cast<uint64_t*>(Tables.DescriptorTables);
  memset(gdt, 0, kGdtBytes);
  gdt[0x10 / 8] = kGdtKernelCode64;
  gdt[0x18 / 8] = kGdtKernelData;
  gdt[0x20 / 8] = kGdtUserCode32;
  gdt[0x28 / 8] = kGdtUserData;
  gdt[0x30 / 8] = kGdtUserCode64;
  // The 16-byte task state segment descriptor: limit, base bits 0-23, type, base bits 24-31,
  // and base bits 32-63 in the second half.
  uint64_t tss = KernelSpaceAddress(reinterpret_cast<uint64_t>(Tables.Tss));
  gdt[0x40 / 8] = uint64_t(kTssLimit) | ((tss & 0xFFFFFF) << 16) | (uint64_t(kTssType) << 40) |
                  (((tss >> 24) & 0xFF) << 56);
  gdt[0x48 / 8] = tss >> 32;
  gdt[0x50 / 8] = kGdtUserThreadData;

  uint64_t tables = KernelSpaceAddress(reinterpret_cast<uint64_t>(Tables.DescriptorTables));
  CpuLoadKernelContext(reinterpret_cast<uint64_t>(Tables.Root), tables, kGdtLimit,
                       tables + kGdtBytes, kIdtLimit, kTssSelector);
}
