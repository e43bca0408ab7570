// Host stand-in for the loader's stack switch (arch/uefi/stack_hw.cpp): the routine runs on the
// test's own stack.
#include <cstdint>

extern "C" void RunOnStack(uint64_t stackPointer, void (*routine)(uint64_t)) {
  (void)stackPointer;
  uint64_t here = 0;
  routine(reinterpret_cast<uint64_t>(&here));
}
