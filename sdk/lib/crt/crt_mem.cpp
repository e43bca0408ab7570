// Bodies of the standard C memory and string routines. mem_hw.cpp gives them their C names in
// the firmware build; the host tests call them by these names.
#include "crt.h"

// In the firmware build memcpy, memset and friends forward to these functions. The compiler
// recognises loops that copy, fill or compare memory and replaces them with calls to those
// very C names, which would make them call themselves forever. no_builtin forbids that
// rewrite for one function whatever the build's flags are; GCC (host only, where the C names
// are the C library's) has no such attribute and needs none.
#if defined(__clang__)
#define CRT_NO_BUILTIN __attribute__((no_builtin))
#else
#define CRT_NO_BUILTIN
#endif

// On x86-64 the string instructions copy and fill at full speed on every processor the loader
// runs on and contain no loop the compiler could rewrite. The firmware calls the loader with
// the direction flag clear, and nothing in the loader sets it.
#if defined(__x86_64__)
#define CRT_REP_STRING 1
#endif

CRT_NO_BUILTIN void* CrtMemCopy(void* destination, const void* source, size_t count) {
#if CRT_REP_STRING
  // Eight bytes a step, then the last few one by one: as fast as byte steps on hardware, and
  // an eighth of the steps where the processor is emulated instruction by instruction (the
  // disk layer copies reads bound for memory above 4 GiB out of its buffer this way).
  void* to = destination;
  size_t words = count / 8;
  count %= 8;
  asm volatile("rep movsq" : "+D"(to), "+S"(source), "+c"(words) : : "memory");
  asm volatile("rep movsb" : "+D"(to), "+S"(source), "+c"(count) : : "memory");
#else
  unsigned char* to = static_cast<unsigned char*>(destination);
  const unsigned char* from = static_cast<const unsigned char*>(source);
  for (size_t i = 0; i < count; ++i) to[i] = from[i];
#endif
  return destination;
}

CRT_NO_BUILTIN void* CrtMemMove(void* destination, const void* source, size_t count) {
  unsigned char* to = static_cast<unsigned char*>(destination);
  const unsigned char* from = static_cast<const unsigned char*>(source);
  // Compared as integers: the two ranges may belong to different objects.
  const uintptr_t to_address = reinterpret_cast<uintptr_t>(to);
  const uintptr_t from_address = reinterpret_cast<uintptr_t>(from);
  if (to_address - from_address >= count) {
    // The destination starts before the source or past its end: a forward copy never reads a
    // byte it has already overwritten.
    return CrtMemCopy(destination, source, count);
  }
  // The destination starts inside the source: copy from the end backwards.
  for (size_t i = count; i > 0; --i) to[i - 1] = from[i - 1];
  return destination;
}

CRT_NO_BUILTIN void* CrtMemSet(void* destination, int value, size_t count) {
#if CRT_REP_STRING
  void* to = destination;
  asm volatile("rep stosb" : "+D"(to), "+c"(count) : "a"(value) : "memory");
#else
  unsigned char* to = static_cast<unsigned char*>(destination);
  for (size_t i = 0; i < count; ++i) to[i] = static_cast<unsigned char>(value);
#endif
  return destination;
}

CRT_NO_BUILTIN int CrtMemCompare(const void* left, const void* right, size_t count) {
  const unsigned char* a = static_cast<const unsigned char*>(left);
  const unsigned char* b = static_cast<const unsigned char*>(right);
  for (size_t i = 0; i < count; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

CRT_NO_BUILTIN size_t CrtStrLen(const char* text) {
  size_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

CRT_NO_BUILTIN size_t CrtStrNLen(const char* text, size_t limit) {
  size_t length = 0;
  while (length < limit && text[length] != '\0') ++length;
  return length;
}

CRT_NO_BUILTIN int CrtStrCompare(const char* left, const char* right) {
  return CrtStrNCompare(left, right, SIZE_MAX);
}

CRT_NO_BUILTIN int CrtStrNCompare(const char* left, const char* right, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const unsigned char a = static_cast<unsigned char>(left[i]);
    const unsigned char b = static_cast<unsigned char>(right[i]);
    if (a != b) return a < b ? -1 : 1;
    if (a == '\0') break;
  }
  return 0;
}

CRT_NO_BUILTIN char* CrtStrChr(const char* text, int character) {
  const char wanted = static_cast<char>(character);
  for (;; ++text) {
    if (*text == wanted) return const_cast<char*>(text);
    if (*text == '\0') return nullptr;
  }
}

CRT_NO_BUILTIN char* CrtStrRChr(const char* text, int character) {
  const char wanted = static_cast<char>(character);
  const char* found = nullptr;
  for (;; ++text) {
    if (*text == wanted) found = text;
    if (*text == '\0') return const_cast<char*>(found);
  }
}

CRT_NO_BUILTIN char* CrtStrStr(const char* text, const char* pattern) {
  if (*pattern == '\0') return const_cast<char*>(text);
  for (; *text != '\0'; ++text) {
    size_t i = 0;
    while (pattern[i] != '\0' && text[i] == pattern[i]) ++i;
    if (pattern[i] == '\0') return const_cast<char*>(text);
  }
  return nullptr;
}
