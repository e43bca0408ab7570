// The loader's own stack: start-up leaves the firmware's stack for it before the boot manager
// runs, so that the kernel later finds the loader's stack in pages of its own memory type.
#pragma once

#include <stdint.h>

constexpr uint64_t kLoaderStackBytes = 204800;

// The stack pointer for a stack of `bytes` at `base`: its end rounded down to 16 bytes, minus
// 32 bytes of home space for the first call made on it.
constexpr uint64_t LoaderStackPointer(uint64_t base, uint64_t bytes) {
  return ((base + bytes) & ~uint64_t(15)) - 32;
}

// Switches the stack pointer to `stackPointer` and calls routine(old stack pointer) there. When
// the routine returns, the old stack is used again and this returns. The host build replaces
// it with a plain call (tests/unit/loader_entry).
extern "C" void RunOnStack(uint64_t stackPointer, void (*routine)(uint64_t oldStackPointer));
