// Opening an INF file through the file layer. The text and the parsed tables of a large file do
// not fit into one block of the temporary heap; they go to pages of the same type instead, which
// the kernel gets back like the heap (the loader never frees pages).
#include "crt.h"
#include "lib/fs/fs.h"
#include "lib/mm/mm.h"
#include "osload/inf.h"

namespace {

void* AllocTemporary(uint64_t bytes, bool* onHeap) {
  *onHeap = bytes <= kHeapMaxRequest;
  if (*onHeap) return TempAlloc(size_t(bytes), kInfTag);
  void* pages = MemAlloc(bytes, MemoryType::FirmwareTemporary);
  if (pages) memset(pages, 0, size_t(bytes));
  return pages;
}

}  // namespace

InfFile* InfOpen(const char* path, int32_t* errorLine) {
  int32_t ignored = 0;
  if (!errorLine) errorLine = &ignored;
  *errorLine = -1;
  uint32_t handle = kNoHandle;
  if (DevOpen(path, OpenMode::ReadOnly, &handle) != DevStatus::Success) return nullptr;
  FileInfo info{};
  InfFile* file = nullptr;
  if (DevGetInfo(handle, &info) == DevStatus::Success && info.End >= info.Start &&
      info.End - info.Start < (1ull << 32)) {
    uint64_t size = info.End - info.Start;
    bool onHeap = false;
    auto* text = static_cast<char*>(AllocTemporary(size + 1, &onHeap));
    uint32_t got = 0;
    if (text && (size == 0 || (DevRead(handle, text, uint32_t(size), &got) == DevStatus::Success &&
                               got == size))) {
      file = InfParseWith(text, size_t(size), errorLine, &AllocTemporary);
    }
    if (text && onHeap) TempFree(text);
  }
  (void)DevClose(handle);
  return file;
}
