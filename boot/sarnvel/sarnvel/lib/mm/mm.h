// The loader's memory manager: one page table entry per physical 4 KiB page, each tagged with
// a loader memory type, and two small-block heaps carved out of it.
//
// Every allocation of the loader after start-up comes from here. Page allocations are exact
// and never returned; at hand-off the page types become the kernel's memory descriptors, so
// the type given to an allocation is the purpose the kernel will see for those pages.
//
// Start-up order: ImportFirmwareMemoryMap (arch/uefi/memmap.h) hands the initial descriptor
// list over with MemSetInitialDescriptors, then MemInit builds the page table and the heaps.
// Before that the heaps do not exist and HeapAlloc/TempAlloc return null.
//
// Addresses are physical and identity mapped. In the host build they are addresses inside the
// fake firmware's arena, so they are real pointers there too.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The loader memory type of every page in the page table and of every memory descriptor that
// the kernel receives. The values are the kernel's: do not renumber.
enum class MemoryType : uint32_t {
  ExceptionBlock = 0,
  SystemBlock = 1,
  Free = 2,
  Bad = 3,
  LoadedProgram = 4,
  FirmwareTemporary = 5,
  FirmwarePermanent = 6,
  OsloaderHeap = 7,
  OsloaderStack = 8,
  SystemCode = 9,
  HalCode = 10,
  BootDriver = 11,
  ConsoleInDriver = 12,
  ConsoleOutDriver = 13,
  StartupDpcStack = 14,
  StartupKernelStack = 15,
  StartupPanicStack = 16,
  StartupPcrPage = 17,
  StartupPdrPage = 18,
  RegistryData = 19,
  MemoryData = 20,
  NlsData = 21,
  SpecialMemory = 22,
  BBTMemory = 23,
  // 24 is not used.
  RamDiskImage = 25,
};

// Number of values of MemoryType (one past the highest), for tables indexed by type.
constexpr uint32_t kMemoryTypeCount = 26;

// The type's name as the table of types spells it ("Free", "OsloaderHeap", ...); "(unused)"
// for 24 and "(invalid)" for values outside the table.
const char* MemoryTypeName(MemoryType type);

constexpr uint64_t kPageSize = 4096;
constexpr uint32_t kPageShift = 12;

// One record of the initial descriptor list: a run of pages of one type.
struct MemoryDescriptor {
  MemoryType Type;
  uint32_t Reserved;  // alignment gap, always 0
  uint64_t BasePage;
  uint64_t PageCount;
};
static_assert(sizeof(MemoryDescriptor) == 24);
static_assert(offsetof(MemoryDescriptor, Type) == 0);
static_assert(offsetof(MemoryDescriptor, BasePage) == 8);
static_assert(offsetof(MemoryDescriptor, PageCount) == 16);

// One entry of the page table, for page LowestPage + index.
// AllocationLength: the number of pages of the allocation that starts at this page; 0 for the
// other pages of an allocation and for Free pages; 1 for pages whose type was set alone.
#pragma pack(push, 1)
struct PageTableEntry {
  MemoryType Type;
  uint64_t AllocationLength;
};
#pragma pack(pop)
static_assert(sizeof(PageTableEntry) == 12);
static_assert(offsetof(PageTableEntry, AllocationLength) == 4);

// --- Start-up ---------------------------------------------------------------------------------

// Hands the initial descriptor list to the manager: `count` records sorted by base page, not
// overlapping (the terminating record with page count 0 is not counted). The array must stay
// where it is; MemInit reads it and MemInitialDescriptors returns it.
void MemSetInitialDescriptors(const MemoryDescriptor* descriptors, uint32_t count);

// Builds the page table from the initial descriptors and creates the two heaps. Returns false
// (after printing "Error initializing memory manager!\n") when there are no descriptors or no
// free range below 1 GiB can hold the table. Run once.
[[nodiscard]] bool MemInit();

// --- Pages --------------------------------------------------------------------------------------

// Allocates the lowest run of free pages that holds `size` bytes and gives it `type`.
// Returns the run's address or null (with a critical message for a zero size or no memory).
void* MemAlloc(uint64_t size, MemoryType type);

// Allocates the highest run of free pages that holds `size` bytes and ends at or below
// `limitAddress`. Null (with a critical message) when there is none.
void* MemAllocHighBelow(uint64_t size, uint64_t limitAddress, MemoryType type);

// Allocates the pages covering [address, address + size) when all of them are free and inside
// the table. Returns `address`, or null (silently when the pages are not free).
void* MemAllocAt(uint64_t size, uint64_t address, MemoryType type);

// Retypes `count` pages from `firstPage` on (clipped to the table). Pages set to Free become
// allocatable again; every other type marks them taken.
void MemSetType(uint64_t firstPage, uint64_t count, MemoryType type);

// The loader never frees pages: does nothing.
void MemFree(void* address);

// --- Queries ----------------------------------------------------------------------------------

uint64_t MemLowestPage();    // page of the table's first entry
uint64_t MemHighestPage();   // end page of the highest Free descriptor
uint64_t MemTablePages();    // number of page table entries
uint64_t MemFreePages();     // number of Free entries
uint64_t MemPagesSpanned();  // highest end page of any allocation so far
// The page table (null before MemInit); `entryCount` receives MemTablePages() when not null.
const PageTableEntry* MemPageTable(uint64_t* entryCount);
// The initial descriptor list; `count` receives the number of records when not null.
const MemoryDescriptor* MemInitialDescriptors(uint32_t* count);

// --- Heaps -------------------------------------------------------------------------------------

// The largest request either heap accepts.
constexpr size_t kHeapMaxRequest = 524248;

// Allocates `size` zeroed bytes (8-byte aligned) from the default heap (1 MiB of
// OsloaderHeap pages). `tag` is the owner's four-letter tag ("FatV"); null means "None".
// Null when the request is larger than kHeapMaxRequest or the heap has no block left.
void* HeapAlloc(size_t size, const char* tag);
// Returns a block of the default heap. Null, foreign pointers and blocks already free are
// ignored, as are blocks whose guard bytes were overwritten (they stay allocated).
void HeapFree(void* pointer);

// The same on the temporary heap (32 MiB of FirmwareTemporary pages): memory the loader needs
// only until hand-off; the kernel gets these pages back.
void* TempAlloc(size_t size, const char* tag);
void TempFree(void* pointer);

// Before the memory layout for the kernel is built: the unused whole pages of the default heap
// become Free and all pages of the temporary heap FirmwareTemporary. Afterwards both heaps
// refuse every allocation and ignore frees.
void HeapRelease();

// Statistics of one heap (bytes count whole blocks, headers and guards included).
struct HeapStatistics {
  uint64_t BaseAddress;   // the heap's page allocation
  uint64_t TotalBytes;    // its size
  uint64_t CurrentBytes;  // in allocated blocks now
  uint64_t PeakBytes;     // highest CurrentBytes so far
  uint64_t LargestBlock;  // largest block handed out so far
  uint64_t Allocations;   // successful HeapAlloc/TempAlloc calls
  uint64_t Frees;         // blocks returned
};
enum class HeapKind : uint32_t { Default = 0, Temporary = 1 };
// False when the heap does not exist (before MemInit).
bool HeapGetStatistics(HeapKind heap, HeapStatistics* out);

// Walks every block of the heap and checks the chain (sizes, previous sizes, end marker) and
// the guard bytes of every allocated block. False on the first fault found.
bool HeapCheck(HeapKind heap);
