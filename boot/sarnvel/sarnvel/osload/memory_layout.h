// The address space and the processor tables the kernel is entered with, and the memory
// descriptors that tell it what every page holds.
//
// Address space: the loader runs identity mapped; the kernel runs on page tables built here.
// Every page the kernel must reach is mapped at its kernel-space address (physical | top 21
// bits); pages the loader itself still needs across the switch (its image and stack) keep
// their physical address too. Page-table pages are MemoryData pages of the memory manager, so
// the kernel learns where they are from the descriptors.
//
// Order at hand-off (arch/uefi/handoff.cpp): PrepareMachine, BuildMemoryLayout,
// EnterKernelContext. After BuildMemoryLayout has made the descriptors nothing allocates any
// more: every page in use at the kernel's entry carries the type it is described with.
#pragma once

#include <stdint.h>

#include "lib/mm/mm.h"
#include "osload/loader_block_format.h"

// How pages of a memory type are mapped for the kernel.
enum class KernelMapping : uint32_t {
  None,          // not mapped (free, bad, firmware-reserved, unknown types)
  PhysicalOnly,  // only at the physical address (the loader's own image, stack and scratch)
  Both,          // at the physical and at the kernel-space address
};
KernelMapping KernelMappingOf(MemoryType type);

// --- Page tables ------------------------------------------------------------------------------

// What mapping one page came to.
enum class MapResult : uint32_t { Mapped, AlreadyPresent, NoMemory };

// Maps the 4 KiB page at `virtualAddress` to `physicalAddress` in the tables under the root of
// PrepareMachine, allocating missing intermediate tables (zeroed MemoryData pages). A page whose
// last-level entry is present already is left as it is.
MapResult MapPage(uint64_t virtualAddress, uint64_t physicalAddress);
// Maps `count` pages from `basePage` at their physical address and, with `kernelToo`, at their
// kernel-space address. Stops at the first page that could not be mapped; true when all were.
bool MapPages(uint64_t basePage, uint64_t count, bool kernelToo);
// Where the page at `virtualAddress` is mapped in the tables: true and the physical address, or
// false when it is not.
bool TranslateAddress(uint64_t virtualAddress, uint64_t* physicalAddress);

// --- The machine --------------------------------------------------------------------------------

// What PrepareMachine set up; zero where it failed.
struct MachineTables {
  uint64_t* Root;             // top-level page table (physical)
  void* SharedUserData;       // StartupPcrPage, zeroed, mapped at kSharedUserDataAddress
  TaskStateSegment* Tss;      // MemoryData page
  uint8_t* DescriptorTables;  // two MemoryData pages: GDT then IDT
  uint64_t LocalApicBase;     // physical, 0 when the processor has none
};
const MachineTables& CurrentMachineTables();
// Forgets the tables (a new hand-off attempt in tests).
void ResetMachineTables();

// Debug-print routine and machine type, shared user data page, task state segment, descriptor
// table pages, top-level page table with its recursive entry, the fixed kernel mappings (shared
// user data, local APIC) and the tables of the top 4 MiB. False after showing the message of an
// allocation that failed; the rest is then not set up.
[[nodiscard]] bool PrepareMachine(SystemBlock* block);

// Releases the heaps, maps every page the kernel or the loader still needs by its type, maps the
// loader's own image, then makes the memory descriptor list (sorted, Free runs merged) and
// converts it. False after "Can not retrieve the current memory map." when there is no page
// table, or when page 0 could not be mapped.
[[nodiscard]] bool BuildMemoryLayout(SystemBlock* block);

// Starts an empty descriptor list in the block over an array of kMaxKernelDescriptors records.
void BeginKernelDescriptors(SystemBlock* block, KernelMemoryDescriptor* array);

// Adds one descriptor to the block's list from the descriptor array: in base page order, a Free
// run merged with Free neighbours it touches. Bases above kKernelHighestBasePage are not added,
// counts are cut at kKernelPageLimit, and once the array's records are used up further ones are
// dropped.
void AddKernelDescriptor(SystemBlock* block, MemoryType type, uint64_t basePage, uint64_t count);
// Records of the array used so far.
uint32_t KernelDescriptorCount();

// Writes the kernel's global descriptor table and task state segment descriptor, then switches
// the processor to the new page tables and descriptor tables (arch/uefi/cpu.h). Interrupts stay
// off; only memory mapped by PrepareMachine and BuildMemoryLayout is reachable afterwards.
void EnterKernelContext(uint32_t version);
