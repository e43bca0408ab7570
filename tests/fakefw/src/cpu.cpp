// Host stand-ins for the processor operations of the hand-off (arch/uefi/cpu.h): they record
// what the loader asked for in fakefw::cpu(); the call of the kernel throws KernelEntered.
#include "fakefw/cpu.h"

#include "fakefw/firmware.h"

// Replaces processor operations with writes to the shared fakefw::cpu() record, so a test can
// inspect a hand-off without changing the host's state. Values the loader reads, such as the local
// APIC flag, come from that same record and must be set up beforehand. The sequence ends in
// CpuCallKernel(), which leaves by exception.
extern "C" void CpuDisableInterrupts() { fakefw::cpu().interruptsDisabled = true; }

extern "C" bool CpuHasLocalApic() { return fakefw::cpu().hasLocalApic; }

extern "C" uint64_t CpuReadMsr(uint32_t index) {
  // Just this one register index is modelled; others read as 0.
  return index == 0x1B ? fakefw::cpu().apicBaseMsr : 0;
}

extern "C" void CpuLoadDescriptorTable(const void* base, uint16_t limit, uint16_t codeSelector,
                                       uint16_t dataSelector, uint16_t stackSelector) {
  fakefw::Cpu& cpu = fakefw::cpu();
  cpu.exitGdtBase = reinterpret_cast<uint64_t>(base);
  cpu.exitGdtLimit = limit;
  cpu.exitSelectors[0] = codeSelector;
  cpu.exitSelectors[1] = dataSelector;
  cpu.exitSelectors[2] = stackSelector;
}

extern "C" void CpuLoadKernelContext(uint64_t pageTableRoot, uint64_t gdtBase, uint16_t gdtLimit,
                                     uint64_t idtBase, uint16_t idtLimit, uint16_t taskSelector) {
  fakefw::Cpu& cpu = fakefw::cpu();
  cpu.interruptsDisabled = true;
  cpu.kernelContextLoaded = true;
  cpu.pageTableRoot = pageTableRoot;
  cpu.gdtBase = gdtBase;
  cpu.gdtLimit = gdtLimit;
  cpu.idtBase = idtBase;
  cpu.idtLimit = idtLimit;
  cpu.taskSelector = taskSelector;
}

extern "C" void CpuZeroPage(uint64_t address) { fakefw::cpu().zeroedPages.push_back(address); }

extern "C" [[noreturn]] void CpuCallKernel(uint64_t entryPoint, uint64_t argument) {
  // The record works without an active firmware, so that is checked first. The optional kernel
  // hook runs before the throw and sees the state recorded so far; the throw then keeps the
  // noreturn promise when the hook returns.
  if (fakefw::Firmware* fw = fakefw::Firmware::active()) fw->enter("CpuCallKernel", false);
  if (fakefw::cpu().kernel) fakefw::cpu().kernel(argument);
  throw fakefw::KernelEntered{entryPoint, argument};
}
