// The checks of the hand-off that every probe kernel makes: the processor state, the memory
// descriptors, the names and records of the loader block. See checks.h.
#include "kernel/checks.h"

namespace probe {

constexpr uint16_t kCom1 = 0x3F8;
constexpr uint16_t kDebugExitPort = 0xF4;

// --- Port I/O and the serial line ---------------------------------------------------------------

void Out8(uint16_t port, uint8_t value) { asm volatile("outb %0, %1" : : "a"(value), "Nd"(port)); }
uint8_t In8(uint16_t port) {
  uint8_t value;
  asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

// The order matters: while bit 7 of the line control register (+3) is set, ports +0 and +1 hold
// the divisor instead of data and interrupt enable. Divisor 1 gives the full rate, and writing 3
// to +3 clears the bit again. The last write raises DTR and RTS.
void SerialSetup() {
  Out8(kCom1 + 1, 0);     // no interrupts
  Out8(kCom1 + 3, 0x80);  // divisor latch: 115,200 baud
  Out8(kCom1 + 0, 1);
  Out8(kCom1 + 1, 0);
  Out8(kCom1 + 3, 3);  // 8N1
  Out8(kCom1 + 4, 3);
}

void Write(const char* text) {
  for (; *text; ++text) {
    // Bit 5 of the line status says that the transmitter can take a byte. The poll is bounded, so
    // a line that never gets ready delays the probe but cannot hang it.
    for (uint32_t poll = 0; poll < 100000 && !(In8(kCom1 + 5) & 0x20); ++poll) {
    }
    Out8(kCom1, uint8_t(*text));
  }
}

void Line(const char* format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  FormatTextV(text, sizeof text, format, arguments);
  va_end(arguments);
  Write(text);
  Write("\r\n");
}

uint32_t Failures = 0;
// Raised by Pointer and String, not by GoodPointer; Finish turns the sum into one check.
uint32_t BadPointers = 0;

// A failed check is counted and the run goes on, so one boot reports all of them. The line reads,
// for example, "PROBE disk-records: OK 2 records".
void Check(const char* name, bool ok, const char* format, ...) {
  char detail[400];
  va_list arguments;
  va_start(arguments, format);
  FormatTextV(detail, sizeof detail, format, arguments);
  va_end(arguments);
  if (!ok) ++Failures;
  Line("PROBE %s: %s%s%s", name, ok ? "OK" : "FAIL", *detail ? " " : "", detail);
}

// --- The page tables, read through the recursive entry ------------------------------------------

constexpr uint64_t Canonical(uint64_t address) {
  // Bits 48 to 63 must repeat bit 47, or the processor faults on the address.
  return (address & (1ull << 47)) ? address | 0xFFFF000000000000ull : address;
}
// Builds an address from its four table indexes. With 493 in all four places the result is
// 0xFFFFF6FB7DBED000, where the top-level table shows itself.
constexpr uint64_t Recursive(uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
  return Canonical((a << 39) | (b << 30) | (c << 21) | (d << 12));
}

uint64_t ReadCr3() {
  uint64_t value;
  asm volatile("movq %%cr3, %0" : "=r"(value));
  return value;
}

// True when the page of `address` is mapped: each level's entry is read through the recursive
// mapping only after the level above said that its table exists.
bool Mapped(uint64_t address) {
  // Each leading R uses up one level of the processor's walk on the top table itself, so the walk
  // ends at a table instead of a data page: four R's show the top table, R, R, R, i4 the table
  // below its entry i4. Bit 0 is the present bit; reading a table whose parent entry lacks it
  // would fault.
  constexpr uint64_t R = kRecursiveEntry;
  uint64_t i4 = (address >> 39) & 511, i3 = (address >> 30) & 511, i2 = (address >> 21) & 511,
           i1 = (address >> 12) & 511;
  auto entry = [](uint64_t table, uint64_t index) {
    return reinterpret_cast<volatile uint64_t*>(table)[index];
  };
  if (!(entry(Recursive(R, R, R, R), i4) & 1)) return false;
  if (!(entry(Recursive(R, R, R, i4), i3) & 1)) return false;
  uint64_t pde = entry(Recursive(R, R, i4, i3), i2);
  if (!(pde & 1)) return false;
  if (pde & 0x80) return true;  // a 2 MiB page
  return entry(Recursive(R, i4, i3, i2), i1) & 1;
}

bool Readable(uint64_t address, uint64_t bytes) {
  if (bytes == 0) return true;
  // Starts at the page that holds the first byte. For address 0x1FFE and 4 bytes it looks at pages
  // 0x1000 and 0x2000, since 0x2000 lies below the end 0x2002.
  for (uint64_t page = address & ~0xFFFull; page < address + bytes; page += 4096)
    if (!Mapped(page)) return false;
  return true;
}

bool InKernelSpace(uint64_t address) { return (address & kKernelSpaceBase) == kKernelSpaceBase; }

// A pointer handed to the kernel: in kernel space and mapped for `bytes` bytes.
bool GoodPointer(const void* pointer, uint64_t bytes) {
  uint64_t address = reinterpret_cast<uint64_t>(pointer);
  return pointer && InKernelSpace(address) && Readable(address, bytes);
}

// For pointers whose failure must count in the verdict; GoodPointer asks the same question without
// counting.
bool Pointer(const void* pointer, uint64_t bytes) {
  bool good = GoodPointer(pointer, bytes);
  if (!good) ++BadPointers;
  return good;
}

bool String(const CountedString16& text) {
  // An empty string passes whatever its Buffer holds.
  return text.Length == 0 || Pointer(text.Buffer, text.Length);
}

// A counted string as ASCII, cut to the buffer.
void Ascii(const CountedString16& text, char* out, size_t size) {
  // Length is in bytes, two per character. The loop leaves room for the terminator, so size must
  // be at least 1; a bad buffer gives an empty string.
  size_t n = 0;
  if (GoodPointer(text.Buffer, text.Length))
    for (; n + 1 < size && n < text.Length / 2u; ++n) out[n] = char(text.Buffer[n]);
  out[n] = '\0';
}

// --- The checks ---------------------------------------------------------------------------------

Descriptor Descriptors[kMaxKernelDescriptors];
// Filled by CheckMemory. Until then TypeOfPage finds nothing and InUse is false for a real range.
uint32_t DescriptorCount = 0;

void CheckProcessor() {
  uint64_t flags;
  asm volatile("pushfq; popq %0" : "=r"(flags));
  // Bit 9 is the interrupt flag; it must be clear at the hand-off.
  Check("interrupts", !(flags & 0x200), "flags %lx", uint32_t(flags));

  uint64_t root = ReadCr3() & kPageAddressMask;
  // Entry 493 of the top table must point back at the table in CR3, present and writable (bits 0
  // and 1). Mapped, and with it every pointer check, rests on this.
  uint64_t self =
      reinterpret_cast<volatile uint64_t*>(Recursive(493, 493, 493, 493))[kRecursiveEntry];
  Check("cr3-recursive", (self & kPageAddressMask) == root && (self & 3) == 3, "entry 493 %I64x",
        self);

  // sgdt stores a 2-byte limit directly followed by the 8-byte base; without packing, Base would
  // sit at offset 8.
  struct [[gnu::packed]] {
    uint16_t Limit;
    uint64_t Base;
  } gdtr;
  asm volatile("sgdt %0" : "=m"(gdtr));
  uint16_t tr;
  asm volatile("str %0" : "=r"(tr));
  // 0x60 bytes are twelve entries, enough for e[10] below, and they are known to be mapped before
  // any is read.
  bool gdt = gdtr.Limit == kGdtLimit && InKernelSpace(gdtr.Base) && Readable(gdtr.Base, 0x60);
  if (gdt) {
    const uint64_t* e = reinterpret_cast<const uint64_t*>(gdtr.Base);
    // Entry 8 describes the task state segment: its access byte is in bits 40 to 47, and the limit
    // 0x67 is the segment's 104 bytes less one.
    gdt = e[0] == 0 && e[2] == kGdtKernelCode64 && e[3] == kGdtKernelData &&
          e[4] == kGdtUserCode32 && e[5] == kGdtUserData && e[6] == kGdtUserCode64 &&
          e[10] == kGdtUserThreadData && ((e[8] >> 40) & 0xFF) == 0x8B && (e[8] & 0xFFFF) == 0x67;
  }
  // The task state segment descriptor reads 0x8B: loading TR marks the available (0x89) one
  // busy.
  Check("gdt", gdt, "base %I64x limit %x", gdtr.Base, gdtr.Limit);
  Check("tr", tr == kTssSelector, "selector %x", tr);

  // The page is read only if it is mapped, and the loop stops at the first of its 512 quadwords
  // that is not zero.
  bool zero = Readable(kSharedUserDataAddress, 4096);
  for (uint32_t i = 0; zero && i < 512; ++i)
    zero = reinterpret_cast<const volatile uint64_t*>(kSharedUserDataAddress)[i] == 0;
  Check("shared-user-data", zero);
}

// The result is signed so that -1 can mean a page that no descriptor covers.
int64_t TypeOfPage(uint64_t page) {
  for (uint32_t i = 0; i < DescriptorCount; ++i)
    if (page >= Descriptors[i].Base && page < Descriptors[i].Base + Descriptors[i].Count)
      return Descriptors[i].Type;
  return -1;
}

// Every page of [physical, physical + bytes) described, and none of them Free.
bool InUse(uint64_t physical, uint64_t bytes) {
  // Goes by the last byte, so a range that ends on a page boundary does not take in the next page.
  // Physical 0x1F00 with 0x200 bytes ends at 0x20FF and touches pages 1 and 2.
  for (uint64_t page = physical >> 12; page <= (physical + bytes - 1) >> 12; ++page) {
    int64_t type = TypeOfPage(page);
    if (type < 0 || type == int64_t(MemoryType::Free)) return false;
  }
  return true;
}

void CheckMemory(SystemBlock* block, const ImageRange* images, uint32_t imageCount) {
  bool sorted = true;
  bool links = Walk(&block->MemoryDescriptorList, [&](ListLink* link) {
    auto* d = reinterpret_cast<KernelMemoryDescriptor*>(link);
    // A bad record, or one too many for the table, also clears sorted and so fails the check
    // below.
    if (!Pointer(d, sizeof *d) || DescriptorCount >= kMaxKernelDescriptors) {
      sorted = false;
      return;
    }
    if (DescriptorCount > 0) {
      const Descriptor& last = Descriptors[DescriptorCount - 1];
      // Gaps are allowed, overlaps are not: after base 0x10 with 4 pages, the next record may
      // start at 0x14 but not at 0x13.
      if (last.Base + last.Count > d->BasePage) sorted = false;
    }
    Descriptors[DescriptorCount++] = {d->Type, d->BasePage, d->PageCount};
  });
  Check("memory-descriptors", links && sorted && DescriptorCount > 0, "%lu records",
        DescriptorCount);

  // The pages the kernel runs on: its images, the block, its stack.
  bool covered = true;
  for (uint32_t i = 0; i < imageCount; ++i)
    covered = covered && InUse(PhysicalAddressOf(images[i].Base), images[i].Size);
  uint64_t stack;
  asm volatile("movq %%rsp, %0" : "=r"(stack));
  bool block_ = InUse(PhysicalAddressOf(reinterpret_cast<uint64_t>(block)), sizeof *block);
  // Looks at 256 bytes on either side of the stack pointer, which can take in two pages.
  bool stack_ = InUse(PhysicalAddressOf(stack) - 256, 512);
  Check("pages-in-use", covered && block_ && stack_, "images %s block %s stack %s",
        covered ? "ok" : "FREE", block_ ? "ok" : "FREE", stack_ ? "ok" : "FREE");
}

bool LiveBoot(const SystemBlock* block) {
  const char* device = reinterpret_cast<const char*>(block->ArcBootDeviceName);
  // Eleven bytes are the ten characters of the name and its terminator.
  return GoodPointer(device, 11) && strcmp(device, "ramdisk(0)") == 0;
}

void CheckRecords(SystemBlock* block) {
  // A bad pointer becomes the text "(bad)", so the comparisons and the printing below need no null
  // test.
  auto text = [](uint64_t pointer) -> const char* {
    return GoodPointer(reinterpret_cast<void*>(pointer), 1) ? reinterpret_cast<const char*>(pointer)
                                                            : "(bad)";
  };
  const char* device = text(block->ArcBootDeviceName);
  const char* directory = text(block->BootPathName);
  // A live boot starts from the RAM disk; an installed system from its disk's partition, its
  // directory spelled as the scan found it.
  bool arcNames = LiveBoot(block) ? strcmp(directory, "\\pelora\\") == 0
                                  : strncmp(device, "multi(0)disk(0)rdisk(", 21) == 0 &&
                                        StrCompareI(directory, "\\pelora\\") == 0;
  Check("arc-names", arcNames, "%s %s hal %s %s", device, directory, text(block->ArcHalDeviceName),
        text(block->HalPathName));
  const char* options = text(block->LoadOptions);
  // "(bad)" contains no slash, so it has to be ruled out separately.
  Check("options", !strchr(options, '/') && strcmp(options, "(bad)") != 0, "%s", options);

  uint32_t disks = 0;
  bool names = true;
  bool links = GoodPointer(reinterpret_cast<void*>(block->ArcDiskInformation), 16) &&
               Walk(reinterpret_cast<ListLink*>(block->ArcDiskInformation), [&](ListLink* l) {
                 ++disks;
                 auto* record = reinterpret_cast<uint8_t*>(l);
                 // The record's name pointer, at offset 24, must lead to offset 56 of the same
                 // record. The number of disks is printed but not judged.
                 uint64_t name;
                 memcpy(&name, record + 24, 8);
                 names = names && Readable(uint64_t(record), 320) && name == uint64_t(record) + 56;
               });
  Check("disk-records", links && names, "%lu records", disks);

  const auto* root = reinterpret_cast<const ConfigurationNode*>(block->ConfigurationRoot);
  // The name has 16 characters, and the terminator makes 17. The pointers are checked before
  // strcmp reads the text.
  bool tree = GoodPointer(root, sizeof *root) && GoodPointer(root->Component.Identifier, 17) &&
              strcmp(root->Component.Identifier, "AT/AT COMPATIBLE") == 0;
  uint32_t nodes = 0;
  const ConfigurationNode* stack[16];
  uint32_t depth = 0;
  if (tree) stack[depth++] = root;
  // Walks the tree without recursion, with the waiting nodes on a small stack; the child is pushed
  // last and so visited first. The node limit ends the walk even if the links form a ring.
  while (tree && depth > 0 && nodes < kMaxWalk) {
    const ConfigurationNode* node = stack[--depth];
    ++nodes;
    // A node may lack an identifier or data; only pointers that are set must be good for their
    // stated length.
    if (node->Component.Identifier)
      tree = tree && GoodPointer(node->Component.Identifier, node->Component.IdentifierLength);
    if (node->ConfigurationData)
      tree = tree && GoodPointer(node->ConfigurationData, node->Component.ConfigurationDataLength);
    const ConfigurationNode* links[2] = {node->Sibling, node->Child};
    for (const ConfigurationNode* next : links) {
      if (!next) continue;
      if (!GoodPointer(next, sizeof *next) || depth >= 16) {
        tree = false;
        break;
      }
      stack[depth++] = next;
    }
  }
  Check("hardware-tree", tree, "%lu nodes", nodes);

  const LoaderBlockExtension* extension =
      reinterpret_cast<const LoaderBlockExtension*>(block->Extension);
  // The pointer is tested first, so a bad extension is never read; the report below then prints 0
  // for both counts.
  bool ext = GoodPointer(extension, sizeof *extension) && extension->Size == 1752 &&
             extension->Status == 2 && extension->PagesSpanned > 0;
  Check("extension", ext, "runtime ranges %lu (+%lu)",
        ext ? extension->FirmwareRuntime.RangeCount : 0,
        ext ? extension->FirmwareRuntime.RangesDropped : 0);
}

void End(bool ok) {
  // isa-debug-exit: QEMU ends with (value << 1) | 1.
  asm volatile("outl %0, %1" : : "a"(uint32_t(ok ? 0x10 : 0x11)), "Nd"(kDebugExitPort));
  // Reached when no such device ends the machine. The loop halts again if a non-maskable interrupt
  // wakes the processor.
  for (;;) asm volatile("cli; hlt");
}

void Finish() {
  // Has to come after all other checks, as they raise BadPointers, and before the verdict, as it
  // may add a failure itself.
  Check("pointers", BadPointers == 0, "%lu bad", BadPointers);
  Line("PROBE VERDICT: %s (%lu failed)", Failures == 0 ? "OK" : "FAIL", Failures);
  End(Failures == 0);
}

}  // namespace probe
