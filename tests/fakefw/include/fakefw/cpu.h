// The processor of the fake machine, as far as the hand-off uses it: the stand-ins of
// arch/uefi/cpu.h record every request here, and the call of the kernel ends the run.
#pragma once

#include <cstdint>
#include <vector>

namespace fakefw {

// CpuCallKernel was reached: the loader handed over.
struct KernelEntered {
  uint64_t entryPoint;
  uint64_t argument;
};

struct Cpu {
  // What CPUID and the APIC base register answer.
  bool hasLocalApic = true;
  uint64_t apicBaseMsr = 0xFEE00900;  // base 0xFEE00000, enabled, boot processor

  // What the loader did, in order of the fields.
  bool interruptsDisabled = false;
  uint64_t exitGdtBase = 0;
  uint16_t exitGdtLimit = 0;
  uint16_t exitSelectors[3] = {};  // code, data, stack
  bool kernelContextLoaded = false;
  uint64_t pageTableRoot = 0;
  uint64_t gdtBase = 0, idtBase = 0;
  uint16_t gdtLimit = 0, idtLimit = 0, taskSelector = 0;
  std::vector<uint64_t> zeroedPages;
  // Run on each CpuCallKernel before it ends the run (a kernel of the test's own).
  void (*kernel)(uint64_t argument) = nullptr;
};

// The one processor; Firmware's constructor resets it.
Cpu& cpu();

}  // namespace fakefw
