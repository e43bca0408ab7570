// Inside the image loader: a bounded view of a loaded image and the failure record.
#pragma once

#include <stdint.h>

#include "osload/peloader.h"

namespace pe {

// A loaded image in memory: every RVA is checked against Size before use.
struct Image {
  uint8_t* Base;
  uint32_t Size;

  bool Contains(uint32_t rva, uint64_t bytes) const {
    return rva <= Size && bytes <= uint64_t(Size - rva);
  }
  uint8_t* At(uint32_t rva) const { return Base + rva; }
  // The NUL-terminated text at `rva`, or null when it does not end inside the image.
  const char* String(uint32_t rva, uint32_t* length = nullptr) const;
};

Image ImageOf(const LoadedModule* module);

// Records the failure (formatted, cut to the detail's size) and answers false.
bool Fail(PeError error, const char* format, ...);

}  // namespace pe
