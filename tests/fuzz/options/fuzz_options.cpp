// Fuzz target of the load option helpers: any option text and any name give tokens without
// separators that cover the text, finds that agree with the matching rule, and edits that keep
// the text NUL-terminated inside its buffer (which is exactly the given size, so a write past
// it is a fault) with the tokens they promise.
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "osload/options.h"
#include "select/advanced.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '/'; }

std::vector<std::string> Tokens(const char* text) {
  std::vector<std::string> tokens;
  const char* cursor = text;
  size_t length = 0;
  while (const char* token = OptNext(&cursor, &length)) {
    Check(length > 0);
    for (size_t i = 0; i < length; i++) Check(token[i] && !IsSeparator(token[i]));
    Check(token[length] == '\0' || IsSeparator(token[length]));
    tokens.emplace_back(token, length);
  }
  return tokens;
}

size_t NonSeparators(const char* text) {
  size_t count = 0;
  for (; *text; text++) count += !IsSeparator(*text);
  return count;
}

bool Terminated(const char* buffer, size_t size) { return memchr(buffer, '\0', size) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // Byte 0: buffer size; byte 1: which edit and the advanced state; then the name up to the
  // first NUL and the options text (not NUL-terminated when it fills the buffer).
  const size_t bufferSize = size_t(data[0]) + 1;
  const uint8_t mode = data[1];
  const char* rest = reinterpret_cast<const char*>(data + 2);
  const size_t restSize = size - 2;
  const char* nul = static_cast<const char*>(memchr(rest, '\0', restSize));
  const std::string name = nul ? std::string(rest, nul) : std::string();
  const char* text = nul ? nul + 1 : rest;
  const size_t textSize = nul ? restSize - name.size() - 1 : restSize;

  std::vector<char> buffer(bufferSize);
  const size_t copy = textSize < bufferSize ? textSize : bufferSize;
  memcpy(buffer.data(), text, copy);
  if (copy < bufferSize) buffer[copy] = '\0';
  // The text the helpers see: cut to size - 1 when it has no NUL in the buffer.
  std::string before(buffer.data(), strnlen(buffer.data(), bufferSize));
  if (before.size() == bufferSize) before.resize(bufferSize - 1);

  const std::vector<std::string> tokens = Tokens(before.c_str());
  size_t covered = 0;
  for (const std::string& t : tokens) covered += t.size();
  Check(covered == NonSeparators(before.c_str()));

  // The first match is the first token the rule accepts.
  size_t foundLength = 0;
  const char* found = OptFindLen(before.c_str(), name.c_str(), &foundLength);
  const char* cursor = before.c_str();
  size_t length = 0;
  const char* expected = nullptr;
  while (const char* token = OptNext(&cursor, &length)) {
    if (OptTokenMatches(token, length, name.c_str(), name.size())) {
      expected = token;
      break;
    }
  }
  Check(found == expected);
  Check(found ? foundLength == length : foundLength == 0);

  switch (mode & 3) {
    case 0:
    case 1: {
      const bool atEnd = mode & 1;
      const bool whole = OptAppend(buffer.data(), bufferSize, atEnd, name.c_str());
      Check(Terminated(buffer.data(), bufferSize));
      const std::string after(buffer.data());
      if (whole && !name.empty()) {
        Check(after.size() >= before.size() + name.size());
        Check(atEnd ? after.compare(0, before.size(), before) == 0 &&
                          after.compare(after.size() - name.size(), name.size(), name) == 0
                    : after.compare(0, name.size(), name) == 0 &&
                          after.compare(after.size() - before.size(), before.size(), before) == 0);
      }
      break;
    }
    case 2: {
      OptRemove(buffer.data(), bufferSize, name.data(), name.size());
      Check(Terminated(buffer.data(), bufferSize));
      std::vector<std::string> kept;
      for (const std::string& t : tokens)
        if (!OptTokenMatches(t.data(), t.size(), name.data(), name.size())) kept.push_back(t);
      Check(Tokens(buffer.data()) == kept);
      Check(strlen(buffer.data()) <= before.size());
      break;
    }
    case 3: {
      AdvancedBoot =
          AdvancedBootState{uint32_t((mode >> 2) & 3), bool(mode & 16), bool(mode & 32), false};
      ApplyAdvancedOptions(buffer.data(), bufferSize);
      Check(Terminated(buffer.data(), bufferSize));
      if (AdvancedBoot.DebugMode)
        for (const std::string& t : Tokens(buffer.data()))
          Check(t.size() != 7 || strncasecmp(t.c_str(), "NODEBUG", 7) != 0);
      AdvancedBoot = AdvancedBootState{};
      break;
    }
  }
  return 0;
}
