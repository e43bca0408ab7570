// Inside the memory manager: how MemInit sets up the two heaps.
#pragma once

#include <stdint.h>

#include "lib/mm/mm.h"

// Forgets both heaps (they refuse allocations until created again).
void HeapReset();

// Lays out a heap over `bytes` bytes at `base` (a page allocation of the manager): free blocks
// of at most 65,534 units and the "#End" marker in the last unit.
void HeapCreate(HeapKind kind, void* base, uint64_t bytes);
