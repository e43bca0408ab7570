// The processor operations of the hand-off (Microsoft x64 calling convention: arguments in rcx,
// rdx, r8, r9, then on the stack above the 32-byte home area).
#include "arch/uefi/cpu.h"

namespace {

struct [[gnu::packed]] TableRegister {
  uint16_t Limit;
  uint64_t Base;
};

// Reloads CS through a far return: push the selector and the address to continue at, lretq.
// The data segment registers and SS follow.
inline void ReloadSegments(uint16_t code, uint16_t data, uint16_t stack) {
  asm volatile(
      "pushq %q0\n\t"
      "leaq 1f(%%rip), %%rax\n\t"
      "pushq %%rax\n\t"
      "lretq\n"
      "1:\n\t"
      "movw %w1, %%ds\n\t"
      "movw %w1, %%es\n\t"
      "movw %w1, %%fs\n\t"
      "movw %w1, %%gs\n\t"
      "movw %w2, %%ss\n\t"
      :
      : "r"(uint64_t(code)), "r"(data), "r"(stack)
      : "rax", "memory");
}

}  // namespace

extern "C" void CpuDisableInterrupts() { asm volatile("cli" ::: "memory"); }

extern "C" bool CpuHasLocalApic() {
  uint32_t eax = 1, ebx, ecx = 0, edx;
  asm volatile("cpuid" : "+a"(eax), "=b"(ebx), "+c"(ecx), "=d"(edx));
  return (edx >> 9) & 1;
}

extern "C" uint64_t CpuReadMsr(uint32_t index) {
  uint32_t low, high;
  asm volatile("rdmsr" : "=a"(low), "=d"(high) : "c"(index));
  return (uint64_t(high) << 32) | low;
}

extern "C" void CpuLoadDescriptorTable(const void* base, uint16_t limit, uint16_t codeSelector,
                                       uint16_t dataSelector, uint16_t stackSelector) {
  TableRegister gdtr = {limit, reinterpret_cast<uint64_t>(base)};
  asm volatile("lgdt %0" : : "m"(gdtr) : "memory");
  ReloadSegments(codeSelector, dataSelector, stackSelector);
}

extern "C" void CpuLoadKernelContext(uint64_t pageTableRoot, uint64_t gdtBase, uint16_t gdtLimit,
                                     uint64_t idtBase, uint16_t idtLimit, uint16_t taskSelector) {
  // Interrupts off and every flag cleared (direction, alignment check, ...) before the address
  // space changes under the code: nothing may interrupt between CR3 and the new tables.
  asm volatile(
      "cli\n\t"
      "pushq $0\n\t"
      "popfq\n\t"
      "movq %0, %%cr3\n\t"
      :
      : "r"(pageTableRoot)
      : "memory");
  // The new GDT is reached through its kernel-space address, which only the new tables map.
  TableRegister gdtr = {gdtLimit, gdtBase};
  asm volatile("lgdt %0" : : "m"(gdtr) : "memory");
  ReloadSegments(0x10, 0x18, 0x18);
  TableRegister idtr = {idtLimit, idtBase};
  asm volatile("lidt %0" : : "m"(idtr) : "memory");
  asm volatile("ltr %w0" : : "r"(taskSelector) : "memory");
}

extern "C" void CpuZeroPage(uint64_t address) {
  uint64_t* page = reinterpret_cast<uint64_t*>(address);
  for (uint32_t i = 0; i < 512; ++i) page[i] = 0;
}

extern "C" void CpuCallKernel(uint64_t entryPoint, uint64_t argument) {
  // The kernel's entry takes the block in rcx and finds 32 bytes of home space above its return
  // address; the stack is 16-byte aligned at the call.
  asm volatile(
      "andq $-16, %%rsp\n\t"
      "subq $32, %%rsp\n\t"
      "movq %1, %%rcx\n\t"
      "callq *%0\n\t"
      :
      : "r"(entryPoint), "r"(argument)
      : "rcx", "memory");
  for (;;) asm volatile("cli; hlt");
}
