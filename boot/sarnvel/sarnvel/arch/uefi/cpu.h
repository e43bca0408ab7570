// The processor operations of the hand-off: interrupts, identification, machine registers,
// descriptor tables, page tables and the jump to the kernel. The firmware build executes them
// (cpu_hw.cpp); host tests link stand-ins that record what the loader asked for
// (tests/fakefw/src/cpu.cpp).
#pragma once

#include <stdint.h>

extern "C" {

void CpuDisableInterrupts();

// CPUID leaf 1, EDX bit 9: the processor has a local APIC.
bool CpuHasLocalApic();

// RDMSR.
uint64_t CpuReadMsr(uint32_t index);

// Loads the descriptor table at `base` (limit `limit`), then reloads the code segment with
// `codeSelector`, DS, ES, FS and GS with `dataSelector` and SS with `stackSelector`.
void CpuLoadDescriptorTable(const void* base, uint16_t limit, uint16_t codeSelector,
                            uint16_t dataSelector, uint16_t stackSelector);

// Interrupts off, flags cleared, CR3 = `pageTableRoot`; then the kernel's descriptor tables:
// the GDT (code 0x10, data 0x18 in every data segment register and SS), the IDT and the task
// register. Bases are addresses valid under the new page tables.
void CpuLoadKernelContext(uint64_t pageTableRoot, uint64_t gdtBase, uint16_t gdtLimit,
                          uint64_t idtBase, uint16_t idtLimit, uint16_t taskSelector);

// Zeroes the 4 KiB page at `address` (an address of the current page tables).
void CpuZeroPage(uint64_t address);

// Calls the kernel's entry point with its one argument on the current stack. Never returns.
[[noreturn]] void CpuCallKernel(uint64_t entryPoint, uint64_t argument);
}
