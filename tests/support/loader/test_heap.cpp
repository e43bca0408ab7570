/*
 * Backs both of the loader's heaps with calloc and one shared record of live blocks and attempts,
 * so a failure set by number counts heap and temporary allocations together.
 */
#include "test_heap.h"

#include <cstdlib>
#include <cstring>
#include <map>

#include "lib/mm/mm.h"

namespace {

struct State {
  std::map<void*, std::string> live;
  long attempts = 0;
  long failFrom = -1;
  long failOnce = -1;
  std::string failTag;
  size_t badFrees = 0;
};

State& S() {
  static State state;
  return state;
}

void* Allocate(size_t size, const char* tag) {
  State& s = S();
  long n = s.attempts++;
  if ((s.failFrom >= 0 && n >= s.failFrom) || n == s.failOnce) return nullptr;
  // Cleared on the first match, so the next request with this tag passes here.
  if (!s.failTag.empty() && tag && s.failTag == tag) {
    s.failTag.clear();
    return nullptr;
  }
  if (size > kHeapMaxRequest) return nullptr;
  // A size of 0 still gets one byte, so the block has an address of its own to record.
  void* block = std::calloc(1, size ? size : 1);
  s.live[block] = tag ? tag : "None";
  return block;
}

void Free(void* pointer) {
  if (!pointer) return;
  State& s = S();
  auto it = s.live.find(pointer);
  // An unknown pointer is counted and does not reach free, so the test can go on and report it.
  if (it == s.live.end()) {
    s.badFrees++;
    return;
  }
  s.live.erase(it);
  std::free(pointer);
}

}  // namespace

void* HeapAlloc(size_t size, const char* tag) { return Allocate(size, tag); }
void HeapFree(void* pointer) { Free(pointer); }
void* TempAlloc(size_t size, const char* tag) { return Allocate(size, tag); }
void TempFree(void* pointer) { Free(pointer); }

namespace testheap {

void Reset() {
  State& s = S();
  for (auto& [block, tag] : s.live) std::free(block);
  s = State();
}

// After 10 attempts, FailFrom(2) lets numbers 10 and 11 pass and fails from 12 on.
void FailFrom(long n) { S().failFrom = S().attempts + n; }
void FailOnce(long n) { S().failOnce = S().attempts + n; }
void FailTagOnce(const std::string& tag) { S().failTag = tag; }
size_t LiveBlocks() { return S().live.size(); }
size_t LiveBlocks(const std::string& tag) {
  size_t count = 0;
  for (auto& [block, t] : S().live) count += t == tag;
  return count;
}
long Attempts() { return S().attempts; }
size_t BadFrees() { return S().badFrees; }

}  // namespace testheap
