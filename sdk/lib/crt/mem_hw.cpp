// The C names of the memory and string routines, firmware build only (on the host they are
// the C library's). The compiler emits calls to memcpy, memmove, memset and memcmp on its own
// (structure copies, zero-filled locals), and the loader calls all of them by these names.
// The bodies live in crt_mem.cpp, which the host tests exercise.
#include "crt.h"

extern "C" {

void* memcpy(void* destination, const void* source, size_t count) {
  return CrtMemCopy(destination, source, count);
}

void* memmove(void* destination, const void* source, size_t count) {
  return CrtMemMove(destination, source, count);
}

void* memset(void* destination, int value, size_t count) {
  return CrtMemSet(destination, value, count);
}

int memcmp(const void* left, const void* right, size_t count) {
  return CrtMemCompare(left, right, count);
}

size_t strlen(const char* text) { return CrtStrLen(text); }

size_t strnlen(const char* text, size_t limit) { return CrtStrNLen(text, limit); }

int strcmp(const char* left, const char* right) { return CrtStrCompare(left, right); }

int strncmp(const char* left, const char* right, size_t count) {
  return CrtStrNCompare(left, right, count);
}

char* strchr(const char* text, int character) { return CrtStrChr(text, character); }

char* strrchr(const char* text, int character) { return CrtStrRChr(text, character); }

char* strstr(const char* text, const char* pattern) { return CrtStrStr(text, pattern); }

}  // extern "C"
