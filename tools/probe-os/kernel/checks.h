// The checks of the hand-off shared by the probe kernel and the QEMU hand-off smoke test: the
// serial line, pointer checks through the page tables' recursive entry, and the checks of the
// processor state, the memory descriptors and the loader block's names and records.
//
// Nothing is read through a pointer before the page tables say that its pages are mapped, so a
// broken hand-off shows as a failed check, not as a triple fault.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "arch/uefi/arc_config.h"
#include "crt.h"
#include "lib/mm/mm.h"
#include "osload/loader_block_format.h"

namespace probe {

constexpr uint32_t kMaxWalk = 4096;  // entries of any list the probe follows

// COM1 at 115,200 baud, and one line on it ("\r\n" added).
void SerialSetup();
void Line(const char* format, ...);
// "PROBE <name>: OK <detail>" or "PROBE <name>: FAIL <detail>"; failures are counted.
void Check(const char* name, bool ok, const char* format = "", ...);

// The page of the address is mapped in the current page tables.
bool Mapped(uint64_t address);
bool Readable(uint64_t address, uint64_t bytes);
bool InKernelSpace(uint64_t address);
// In kernel space and readable for `bytes` bytes.
bool GoodPointer(const void* pointer, uint64_t bytes);
// GoodPointer, and a bad one is counted for the "pointers" check.
bool Pointer(const void* pointer, uint64_t bytes);
bool String(const CountedString16& text);
// A counted string as ASCII, cut to the buffer.
void Ascii(const CountedString16& text, char* out, size_t size);

// Calls visit(entry) for every entry of a list, checking each link; false when a link is bad
// or the list does not come back to its head.
template <typename Visit>
bool Walk(ListLink* head, Visit visit) {
  if (!Pointer(head, sizeof *head)) return false;
  ListLink* link = head->Next;
  for (uint32_t n = 0; link != head; ++n) {
    if (n >= kMaxWalk || !Pointer(link, sizeof *link)) return false;
    if (link->Next && GoodPointer(link->Next, sizeof(ListLink)) && link->Next->Previous != link)
      return false;
    visit(link);
    link = link->Next;
  }
  return true;
}

// Interrupts off, CR3's entry 493, the GDT entries and TR, the shared user data page.
void CheckProcessor();

// An image the kernel runs from (kernel-space base).
struct ImageRange {
  uint64_t Base;
  uint64_t Size;
};
// The memory descriptors sorted and disjoint; the images, the block and the stack described
// and not Free.
void CheckMemory(SystemBlock* block, const ImageRange* images, uint32_t imageCount);
struct Descriptor {
  uint32_t Type;
  uint64_t Base, Count;
};
// The descriptors CheckMemory read.
extern Descriptor Descriptors[kMaxKernelDescriptors];
extern uint32_t DescriptorCount;

// Whether the loader started the system from its RAM disk (a live boot) rather than from an
// installed system's partition.
bool LiveBoot(const SystemBlock* block);

// ARC names, options, disk records, hardware tree, extension.
void CheckRecords(SystemBlock* block);

// The "pointers" check and the verdict, then QEMU ends through isa-debug-exit (0x10 when every
// check passed, 0x11 otherwise).
[[noreturn]] void Finish();
[[noreturn]] void End(bool ok);

}  // namespace probe
