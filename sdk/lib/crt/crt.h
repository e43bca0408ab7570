// Runtime support of the loader: memory and string routines, number parsing and bounded
// formatted output.
//
// The loader is built twice: freestanding for the firmware (no hosted library at all) and as
// a host library for the unit tests. This header is the one both builds include.
//
// - The standard C names (memcpy, memset, memmove, memcmp, strlen, strnlen, strcmp, strncmp,
//   strchr, strrchr, strstr) are what loader code calls, and what the compiler itself emits
//   calls to. On the host they come from the C library; in the firmware build mem_hw.cpp
//   defines them by forwarding to the Crt* functions below, which are compiled in both builds
//   so that the host tests exercise the very bodies the firmware runs.
// - Everything else has its own name and is the same code in both builds.
//
// No routine allocates, uses floating point, or keeps state between calls. Text pointers must
// not be null unless a routine says otherwise; sizes and counts are in units of the
// destination's characters (bytes for char, code units for char16_t) and include the NUL.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#if __STDC_HOSTED__
#include <string.h>
#else
extern "C" {
void* memcpy(void* destination, const void* source, size_t count);
void* memmove(void* destination, const void* source, size_t count);
void* memset(void* destination, int value, size_t count);
int memcmp(const void* left, const void* right, size_t count);
size_t strlen(const char* text);
size_t strnlen(const char* text, size_t limit);
int strcmp(const char* left, const char* right);
int strncmp(const char* left, const char* right, size_t count);
char* strchr(const char* text, int character);
char* strrchr(const char* text, int character);
char* strstr(const char* text, const char* pattern);
}
#endif

// A counted UTF-16 string as the firmware and the kernel's loader block use it. Length and
// MaximumLength are in BYTES; the text need not end with a NUL.
struct CountedString16 {
  uint16_t Length;
  uint16_t MaximumLength;
  char16_t* Buffer;
};
static_assert(sizeof(CountedString16) == 16);
static_assert(offsetof(CountedString16, Length) == 0);
static_assert(offsetof(CountedString16, MaximumLength) == 2);
static_assert(offsetof(CountedString16, Buffer) == 8);

// --- Bodies of the standard C routines (same meaning as their C counterparts) ---------------

void* CrtMemCopy(void* destination, const void* source, size_t count);
void* CrtMemMove(void* destination, const void* source, size_t count);
void* CrtMemSet(void* destination, int value, size_t count);
// Bytes are compared as unsigned values.
int CrtMemCompare(const void* left, const void* right, size_t count);
size_t CrtStrLen(const char* text);
size_t CrtStrNLen(const char* text, size_t limit);
int CrtStrCompare(const char* left, const char* right);
int CrtStrNCompare(const char* left, const char* right, size_t count);
// Finding the NUL itself (character 0) returns a pointer to the terminator.
char* CrtStrChr(const char* text, int character);
char* CrtStrRChr(const char* text, int character);
// An empty pattern matches at the start of text.
char* CrtStrStr(const char* text, const char* pattern);

// --- Characters -------------------------------------------------------------------------------

// Only 'a'..'z' and 'A'..'Z' change; every other value is returned as it is.
constexpr char ToUpperAscii(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
constexpr char ToLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
constexpr char16_t ToUpperAscii16(char16_t c) {
  return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c;
}
constexpr char16_t ToLowerAscii16(char16_t c) {
  return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
}

// --- 8-bit texts -----------------------------------------------------------------------------

// Compare without regard to ASCII case; the result's sign is that of the first differing
// (lower-cased, unsigned) character. The N forms compare at most count characters.
int StrCompareI(const char* left, const char* right);
int StrCompareNI(const char* left, const char* right, size_t count);

// Copy / append src into a buffer of size bytes. The result is always NUL-terminated when
// size > 0 and never written past size bytes; the return value is false when src did not fit
// whole (the text was cut) or size is 0. StrAppendN treats a destination without a NUL in its
// first size bytes as full: it terminates it at size - 1 and returns false. The texts must not
// overlap.
bool StrCopyN(char* destination, size_t size, const char* source);
bool StrAppendN(char* destination, size_t size, const char* source);

// --- UTF-16 texts ----------------------------------------------------------------------------

size_t StrLen16(const char16_t* text);
size_t StrNLen16(const char16_t* text, size_t limit);
// Compared by code unit value.
int StrCompare16(const char16_t* left, const char16_t* right);
int StrNCompare16(const char16_t* left, const char16_t* right, size_t count);
int StrCompareI16(const char16_t* left, const char16_t* right);
int StrCompareNI16(const char16_t* left, const char16_t* right, size_t count);
char16_t* StrChr16(const char16_t* text, char16_t character);
char16_t* StrRChr16(const char16_t* text, char16_t character);
// Same contract as StrCopyN / StrAppendN; count is in code units.
bool StrCopy16N(char16_t* destination, size_t count, const char16_t* source);
bool StrAppend16N(char16_t* destination, size_t count, const char16_t* source);

// Point a counted string at a NUL-terminated text (the terminator is not counted). Texts
// longer than a counted string can describe (32766 characters) are cut to that length.
void CountedString16Init(CountedString16* counted, char16_t* text);

// --- Conversions between 8-bit text and UTF-16 -----------------------------------------------

// Each byte becomes the code unit of the same value (ASCII stays ASCII; bytes 128..255 become
// U+0080..U+00FF). Same bounds and result as StrCopy16N.
bool AsciiToUtf16(char16_t* destination, size_t count, const char* source);
// ASCII code points are copied; every other code point (a surrogate pair counts as one, an
// unpaired surrogate as one) becomes '?'. Same bounds and result as StrCopyN.
bool Utf16ToAscii(char* destination, size_t size, const char16_t* source);

// --- Numbers ---------------------------------------------------------------------------------

// Parse an integer the way strtoul / strtol do: leading white space (space, \t, \n, \v, \f,
// \r) is skipped, then an optional sign ('+' only for the unsigned form), then digits.
//   base 0:  "0x"/"0X" means hexadecimal, anything else decimal. A leading 0 does NOT mean
//            octal: configuration values such as "08" are decimal.
//   base 16: an optional "0x"/"0X" prefix is skipped.
//   base 2..36: the digits of that base.
// A value out of range saturates (UINT32_MAX, INT32_MAX or INT32_MIN) but all its digits are
// consumed. *end (when end is not null) receives the first character not consumed; when no
// digit was found the result is 0 and *end is text. Other bases convert nothing.
uint32_t StrToUint32(const char* text, const char** end, int base);
int32_t StrToInt32(const char* text, const char** end, int base);

// --- Formatted output ------------------------------------------------------------------------

// printf-style formatting into buffer, at most size bytes written (the NUL included); the
// output is always NUL-terminated when size > 0, and buffer may be null when size is 0. The
// result is the length of the complete output without the NUL, as snprintf returns it, so
// result >= size means the text was cut.
//
// A conversion is %[flags][width][.precision][length]type:
//   flags      '-' left-justify, '0' pad numbers with zeros, '+' and ' ' sign of signed
//              numbers, '#' "0x"/"0X" before non-zero hexadecimal numbers.
//   width      digits or '*' (an int argument; negative means '-' and its absolute value).
//   precision  digits or '*' (an int argument; negative means none). For numbers the minimum
//              count of digits, for texts the maximum count of characters taken.
//   length     hh, h (char, short), l (32 bits — in BOTH builds, as `long` is in the
//              firmware: pass uint32_t / int32_t), ll and I64 (64 bits), z (size_t),
//              w (with s: UTF-16 text; with Z: counted string).
//   type       d i   signed decimal          u      unsigned decimal
//              x X   hexadecimal             c      character (an int; %lc, %wc: UTF-16)
//              s     8-bit text; %ls and %ws take a const char16_t*
//              S     UTF-16 text (const char16_t*); %hS takes an 8-bit text
//              wZ    const CountedString16* (Length bytes of its Buffer)
//              p     pointer: 16 upper-case hexadecimal digits, no prefix
//              %     a percent sign
// A null text pointer, a null counted string pointer and a counted string with a null Buffer
// render as "(null)" (precision applies to it like any text). In the 8-bit output a UTF-16
// character outside ASCII renders as '?' (a surrogate pair as one '?'). An unknown conversion
// is copied to the output as written, so a mistake shows on the screen.
int FormatText(char* buffer, size_t size, const char* format, ...);
int FormatTextV(char* buffer, size_t size, const char* format, va_list arguments);

// The same output as UTF-16, count in code units: 8-bit characters are widened as by
// AsciiToUtf16, and the characters of UTF-16 arguments (%S, %ls, %wZ) are copied unchanged
// (precision then counts code units). Meant for firmware file paths and console text.
int FormatText16(char16_t* buffer, size_t count, const char* format, ...);
int FormatText16V(char16_t* buffer, size_t count, const char* format, va_list arguments);
