/*
 * Resets the heap, then lays the default one over a 4 MiB buffer in static storage.
 */
#include "test_heap.h"

#include <stdint.h>

#include <cassert>

#include "lib/mm/heap.h"

namespace fstest {

namespace {
alignas(4096) uint8_t HeapStorage[4 << 20];
}

void CreateHeap(size_t bytes) {
  assert(bytes <= sizeof HeapStorage);
  HeapReset();
  HeapCreate(HeapKind::Default, HeapStorage, bytes);
}

}  // namespace fstest
