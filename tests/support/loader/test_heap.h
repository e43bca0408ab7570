// A stand-in for the loader's heaps in host tests: malloc underneath, every block recorded
// with its tag, and failure injection for the allocation-failure paths.
#pragma once

#include <cstddef>
#include <string>

namespace testheap {

// Forgets every record (blocks still allocated are freed) and disables failure injection.
void Reset();
// The n-th allocation from now on (0 = the next one) and all later ones fail.
void FailFrom(long n);
// Only the n-th allocation from now on fails.
void FailOnce(long n);
// Only the next allocation with this tag fails.
void FailTagOnce(const std::string& tag);
// Blocks allocated and not freed, in total and with one tag.
size_t LiveBlocks();
size_t LiveBlocks(const std::string& tag);
// Allocations attempted since Reset.
long Attempts();
// Frees of pointers that were not allocated (or freed twice).
size_t BadFrees();

}  // namespace testheap
