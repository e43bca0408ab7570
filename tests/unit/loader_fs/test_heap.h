// The loader's real heap over host memory, for the file layer and the partition code.
#pragma once

#include <stddef.h>

namespace fstest {

// Lays the default heap out afresh over a private buffer of `bytes` bytes (at most 4 MiB);
// everything allocated before is gone.
void CreateHeap(size_t bytes = 1 << 20);

}  // namespace fstest
