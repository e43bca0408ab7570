// Fuzz target of the INF reader: any bytes parse or fail with a line number inside the text,
// and every line of every section found in the text is walked field by field; every field is
// a terminated text of at most 511 characters. Section names to look up are taken from the
// input itself, so the lookups reach real sections.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "osload/inf.h"
#include "test_heap.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void Walk(const InfFile* file, const std::string& section) {
  InfLineContext line{};
  if (!InfFindLine(file, section.c_str(), nullptr, &line)) return;
  uint32_t lines = 0;
  do {
    Check(++lines < 1000000);
    uint32_t values = InfValueCount(&line);
    for (uint32_t i = 0; i <= values + 1; ++i) {
      const char* field = InfGetField(&line, i);
      if (i > values) Check(field == nullptr);
      if (field) Check(strnlen(field, 600) <= 511);
    }
    const char* key = InfGetField(&line, 0);
    if (key) {
      InfLineContext again{};
      Check(InfFindLine(file, section.c_str(), key, &again));
    }
  } while (InfNextLine(&line));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testheap::Reset();
  const char* text = reinterpret_cast<const char*>(data);
  int32_t errorLine = 0;
  InfFile* file = InfParse(text, size, &errorLine);
  if (!file) {
    size_t lines = 1;
    for (size_t i = 0; i < size; ++i) lines += data[i] == '\n';
    Check(errorLine >= -1 && (errorLine == -1 || size_t(errorLine) <= lines));
    return 0;
  }
  // Every bracketed name in the input is looked up.
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != '[') continue;
    size_t end = i + 1;
    while (end < size && end - i <= 256 && data[end] != ']' && data[end] != '\n') ++end;
    if (end < size && data[end] == ']') Walk(file, std::string(text + i + 1, end - i - 1));
  }
  InfClose(file);
  Check(testheap::LiveBlocks() == 0);
  return 0;
}
