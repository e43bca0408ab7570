// The probe system's kernel. The loader enters it like the Pelora kernel: on the loader's page
// tables and descriptor tables, interrupts off, with the kernel-space address of the system
// block as its only argument. It walks what the loader handed over, checks what the loader
// promised, writes one line per check to COM1 ("PROBE <check>: OK ..." or "PROBE <check>: FAIL
// ..."), then the verdict, and ends QEMU through the isa-debug-exit port.
//
// Nothing is read through a pointer before the page tables say that its pages are mapped, so a
// broken hand-off shows as a failed check, not as a triple fault.
#include "arch/uefi/arc_config.h"
#include "crt.h"
#include "lib/mm/mm.h"
#include "osload/loader_block_format.h"
#include "probe.h"

PROBE_IMPORT uint32_t HalProbeMark();
PROBE_IMPORT uint32_t KdProbeMark();
PROBE_IMPORT uint32_t VidProbeMark();

PROBE_EXPORT uint32_t KeProbeMark() { return kKernelMark; }

namespace {

constexpr uint16_t kCom1 = 0x3F8;
constexpr uint16_t kDebugExitPort = 0xF4;
constexpr uint32_t kMaxWalk = 4096;  // entries of any list the probe follows

// --- Port I/O and the serial line ---------------------------------------------------------------

void Out8(uint16_t port, uint8_t value) { asm volatile("outb %0, %1" : : "a"(value), "Nd"(port)); }
uint8_t In8(uint16_t port) {
  uint8_t value;
  asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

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

void Check(const char* name, bool ok, const char* format = "", ...) {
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
  return (address & (1ull << 47)) ? address | 0xFFFF000000000000ull : address;
}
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

uint32_t BadPointers = 0;
bool Pointer(const void* pointer, uint64_t bytes) {
  bool good = GoodPointer(pointer, bytes);
  if (!good) ++BadPointers;
  return good;
}

bool String(const CountedString16& text) {
  return text.Length == 0 || Pointer(text.Buffer, text.Length);
}

// A counted string as ASCII, cut to the buffer.
void Ascii(const CountedString16& text, char* out, size_t size) {
  size_t n = 0;
  if (GoodPointer(text.Buffer, text.Length))
    for (; n + 1 < size && n < text.Length / 2u; ++n) out[n] = char(text.Buffer[n]);
  out[n] = '\0';
}

// Calls visit(entry) for every entry of a list, checking each link; false when a link is bad
// or the list does not come back to its head.
template <typename Visit>
bool Walk(ListEntry* head, Visit visit) {
  if (!Pointer(head, sizeof *head)) return false;
  ListEntry* link = head->Forward;
  for (uint32_t n = 0; link != head; ++n) {
    if (n >= kMaxWalk || !Pointer(link, sizeof *link)) return false;
    if (link->Forward && GoodPointer(link->Forward, sizeof(ListEntry)) &&
        link->Forward->Backward != link)
      return false;
    visit(link);
    link = link->Forward;
  }
  return true;
}

// --- The checks ---------------------------------------------------------------------------------

struct Module {
  char Name[40];
  uint64_t Base;
  uint32_t Size;
};
Module Modules[64];
uint32_t ModuleCount = 0;

void CheckProcessor() {
  uint64_t flags;
  asm volatile("pushfq; popq %0" : "=r"(flags));
  Check("interrupts", !(flags & 0x200), "flags %lx", uint32_t(flags));

  uint64_t root = ReadCr3() & kPageAddressMask;
  uint64_t self =
      reinterpret_cast<volatile uint64_t*>(Recursive(493, 493, 493, 493))[kRecursiveEntry];
  Check("cr3-recursive", (self & kPageAddressMask) == root && (self & 3) == 3, "entry 493 %I64x",
        self);

  struct [[gnu::packed]] {
    uint16_t Limit;
    uint64_t Base;
  } gdtr;
  asm volatile("sgdt %0" : "=m"(gdtr));
  uint16_t tr;
  asm volatile("str %0" : "=r"(tr));
  bool gdt = gdtr.Limit == kGdtLimit && InKernelSpace(gdtr.Base) && Readable(gdtr.Base, 0x60);
  if (gdt) {
    const uint64_t* e = reinterpret_cast<const uint64_t*>(gdtr.Base);
    gdt = e[0] == 0 && e[2] == kGdtKernelCode64 && e[3] == kGdtKernelData &&
          e[4] == kGdtUserCode32 && e[5] == kGdtUserData && e[6] == kGdtUserCode64 &&
          e[10] == kGdtUserThreadData && ((e[8] >> 40) & 0x8F) == 0x89 && (e[8] & 0xFFFF) == 0x67;
  }
  Check("gdt", gdt, "base %I64x limit %x", gdtr.Base, gdtr.Limit);
  Check("tr", tr == kTssSelector, "selector %x", tr);

  bool zero = Readable(kSharedUserDataAddress, 4096);
  for (uint32_t i = 0; zero && i < 512; ++i)
    zero = reinterpret_cast<const volatile uint64_t*>(kSharedUserDataAddress)[i] == 0;
  Check("shared-user-data", zero);
}

void CheckModules(SystemBlock* block) {
  char order[400] = "";
  bool links = Walk(&block->LoadOrderList, [&](ListEntry* link) {
    auto* m = reinterpret_cast<LoaderModuleEntry*>(link);
    if (!Pointer(m, sizeof *m) || ModuleCount >= 64) return;
    Module& out = Modules[ModuleCount++];
    String(m->BaseName);
    String(m->FullName);
    Ascii(m->BaseName, out.Name, sizeof out.Name);
    out.Base = m->ImageBase;
    out.Size = m->ImageSize;
    Pointer(reinterpret_cast<void*>(m->ImageBase), m->ImageSize);
    StrAppendN(order, sizeof order, ModuleCount > 1 ? " " : "");
    StrAppendN(order, sizeof order, out.Name);
  });
  const char* expected[] = {"ntoskrnl.exe", "hal.dll", "kdcom.dll"};
  bool ok = links && ModuleCount >= 4;
  for (uint32_t i = 0; ok && i < 3; ++i) ok = StrCompareI(Modules[i].Name, expected[i]) == 0;
  ok = ok && (StrCompareI(Modules[3].Name, "bootvid.dll") == 0 ||
              StrCompareI(Modules[3].Name, "lfbbvid.dll") == 0);
  Check("load-order", ok, "%s", order);
  Check("imports", HalProbeMark() == kHalMark && KdProbeMark() == kTransportMark &&
                       VidProbeMark() == kVideoMark && KeProbeMark() == kKernelMark);
}

void CheckDrivers(SystemBlock* block) {
  char order[300] = "";
  uint32_t count = 0;
  bool records = true;
  bool links = Walk(&block->BootDriverList, [&](ListEntry* link) {
    auto* d = reinterpret_cast<BootDriverRecord*>(link);
    if (!Pointer(d, sizeof *d)) return;
    records = String(d->FilePath) && String(d->RegistryPath) && String(d->Group) &&
              String(d->Name) && Pointer(d->Module, sizeof(LoaderModuleEntry)) && records;
    char name[40], group[40];
    Ascii(d->Name, name, sizeof name);
    Ascii(d->Group, group, sizeof group);
    char item[100];
    FormatText(item, sizeof item, "%s%s[%s/%lx]", count++ ? " " : "", name, group, d->Tag);
    StrAppendN(order, sizeof order, item);
  });
  // probeb and probea in "Boot Bus Extender" (tags 1 and 2 of its tag order), probec in "SCSI
  // miniport" after them.
  bool ok = links && records && count == 3 && strncmp(order, "probeb[", 7) == 0 &&
            strstr(order, " probea[") && strstr(order, " probec[") &&
            strstr(order, " probea[") < strstr(order, " probec[");
  Check("boot-drivers", ok, "%s", order);
}

struct Descriptor {
  uint32_t Type;
  uint64_t Base, Count;
};
Descriptor Descriptors[kMaxKernelDescriptors];
uint32_t DescriptorCount = 0;

int64_t TypeOfPage(uint64_t page) {
  for (uint32_t i = 0; i < DescriptorCount; ++i)
    if (page >= Descriptors[i].Base && page < Descriptors[i].Base + Descriptors[i].Count)
      return Descriptors[i].Type;
  return -1;
}

// Every page of [physical, physical + bytes) described, and none of them Free.
bool InUse(uint64_t physical, uint64_t bytes) {
  for (uint64_t page = physical >> 12; page <= (physical + bytes - 1) >> 12; ++page) {
    int64_t type = TypeOfPage(page);
    if (type < 0 || type == int64_t(MemoryType::Free)) return false;
  }
  return true;
}

void CheckMemory(SystemBlock* block) {
  bool sorted = true;
  bool links = Walk(&block->MemoryDescriptorList, [&](ListEntry* link) {
    auto* d = reinterpret_cast<KernelMemoryDescriptor*>(link);
    if (!Pointer(d, sizeof *d) || DescriptorCount >= kMaxKernelDescriptors) {
      sorted = false;
      return;
    }
    if (DescriptorCount > 0) {
      const Descriptor& last = Descriptors[DescriptorCount - 1];
      if (last.Base + last.Count > d->BasePage) sorted = false;
    }
    Descriptors[DescriptorCount++] = {d->Type, d->BasePage, d->PageCount};
  });
  Check("memory-descriptors", links && sorted && DescriptorCount > 0, "%lu records",
        DescriptorCount);

  // The pages the kernel runs on: its images, the block, its stack.
  bool covered = true;
  for (uint32_t i = 0; i < ModuleCount; ++i)
    covered = covered && InUse(PhysicalAddress(Modules[i].Base), Modules[i].Size);
  uint64_t stack;
  asm volatile("movq %%rsp, %0" : "=r"(stack));
  bool block_ = InUse(PhysicalAddress(reinterpret_cast<uint64_t>(block)), sizeof *block);
  bool stack_ = InUse(PhysicalAddress(stack) - 256, 512);
  Check("pages-in-use", covered && block_ && stack_, "images %s block %s stack %s",
        covered ? "ok" : "FREE", block_ ? "ok" : "FREE", stack_ ? "ok" : "FREE");

  // The RAM disk: its pages hold the ISO, whose volume descriptor says CD001 at byte 32,769.
  bool cd = false;
  for (uint32_t i = 0; i < DescriptorCount && !cd; ++i) {
    if (Descriptors[i].Type != uint32_t(MemoryType::RamDiskImage)) continue;
    uint64_t at = KernelAddress(Descriptors[i].Base << 12) + 32769;
    cd = Readable(at, 5) && memcmp(reinterpret_cast<const void*>(at), "CD001", 5) == 0;
  }
  Check("ramdisk", cd);
}

void CheckRecords(SystemBlock* block) {
  auto text = [](uint64_t pointer) -> const char* {
    return GoodPointer(reinterpret_cast<void*>(pointer), 1) ? reinterpret_cast<const char*>(pointer)
                                                            : "(bad)";
  };
  const char* device = text(block->ArcBootDeviceName);
  const char* directory = text(block->BootPathName);
  Check("arc-names", strcmp(device, "ramdisk(0)") == 0 && strcmp(directory, "\\pelora\\") == 0,
        "%s %s hal %s %s", device, directory, text(block->ArcHalDeviceName),
        text(block->HalPathName));
  const char* options = text(block->LoadOptions);
  Check("options", !strchr(options, '/') && strcmp(options, "(bad)") != 0, "%s", options);

  const void* hive = reinterpret_cast<void*>(block->RegistryBase);
  Check("hive",
        block->RegistryLength >= 4096 && GoodPointer(hive, 4096) && memcmp(hive, "regf", 4) == 0,
        "%lu bytes", block->RegistryLength);

  bool nls = GoodPointer(reinterpret_cast<void*>(block->NlsData), 24);
  for (uint32_t i = 0; nls && i < 3; ++i)
    nls = GoodPointer(reinterpret_cast<void*>(block->NlsPointers[i]), 16);
  Check("nls", nls);

  uint32_t disks = 0;
  bool names = true;
  bool links = GoodPointer(reinterpret_cast<void*>(block->ArcDiskInformation), 16) &&
               Walk(reinterpret_cast<ListEntry*>(block->ArcDiskInformation), [&](ListEntry* l) {
                 ++disks;
                 auto* record = reinterpret_cast<uint8_t*>(l);
                 uint64_t name;
                 memcpy(&name, record + 24, 8);
                 names = names && Readable(uint64_t(record), 320) && name == uint64_t(record) + 56;
               });
  Check("disk-records", links && names, "%lu records", disks);

  const auto* root = reinterpret_cast<const ConfigurationNode*>(block->ConfigurationRoot);
  bool tree = GoodPointer(root, sizeof *root) && GoodPointer(root->Component.Identifier, 17) &&
              strcmp(root->Component.Identifier, "AT/AT COMPATIBLE") == 0;
  uint32_t nodes = 0;
  const ConfigurationNode* stack[16];
  uint32_t depth = 0;
  if (tree) stack[depth++] = root;
  while (tree && depth > 0 && nodes < kMaxWalk) {
    const ConfigurationNode* node = stack[--depth];
    ++nodes;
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
  bool ext = GoodPointer(extension, sizeof *extension) && extension->Size == 1752 &&
             extension->Status == 2 && extension->PagesSpanned > 0;
  Check("extension", ext, "runtime ranges %lu (+%lu)",
        ext ? extension->FirmwareRuntime.RangeCount : 0,
        ext ? extension->FirmwareRuntime.RangesDropped : 0);
}

[[noreturn]] void End(bool ok) {
  // isa-debug-exit: QEMU ends with (value << 1) | 1.
  asm volatile("outl %0, %1" : : "a"(uint32_t(ok ? 0x10 : 0x11)), "Nd"(kDebugExitPort));
  for (;;) asm volatile("cli; hlt");
}

}  // namespace

extern "C" void KiSystemStartup(SystemBlock* block) {
  SerialSetup();
  Line("PROBE kernel: started, block %p", block);
  Check("block", GoodPointer(block, sizeof *block));
  if (!GoodPointer(block, sizeof *block)) End(false);
  CheckProcessor();
  CheckModules(block);
  CheckDrivers(block);
  CheckMemory(block);
  CheckRecords(block);
  Check("pointers", BadPointers == 0, "%lu bad", BadPointers);
  Line("PROBE VERDICT: %s (%lu failed)", Failures == 0 ? "OK" : "FAIL", Failures);
  End(Failures == 0);
}
