// The host build has no stack switch: the routine runs on the test's own stack.
#include "arch/uefi/stack.h"

extern "C" void RunOnStack(uint64_t stackPointer, void (*routine)(uint64_t)) {
  (void)stackPointer;
  uint64_t here = 0;
  routine(reinterpret_cast<uint64_t>(&here));
}
