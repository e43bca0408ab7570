// The loader's memory manager on the host: an arena mapped at a fixed low address stands for
// the machine's free memory below 1 GiB, so the "physical" addresses the manager hands out are
// real pointers. Page 0 is firmware memory, the pages up to the arena firmware-temporary.
#pragma once

#include <cstdint>

namespace pecheck {

// The arena: pages 0x10 .. 0x10 + 192 MiB, so that an image may ask for a low preferred base.
constexpr uint64_t kArenaBase = 0x10000;
constexpr uint64_t kArenaBytes = 192ull << 20;

// Maps the arena (once per process) and (re)starts the memory manager over it, with the first
// `freeBytes` of the arena free: every earlier allocation is forgotten. False when the
// addresses are taken or MemInit fails.
bool StartHostMachine(uint64_t freeBytes = kArenaBytes);

}  // namespace pecheck
