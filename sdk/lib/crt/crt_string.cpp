// The loader's own string routines: case-insensitive compares, bounded copies, UTF-16 texts,
// conversions between 8-bit text and UTF-16, and the number parser.
#include "crt.h"

namespace {

// The compare, copy and append loops are written once for both character widths.
template <typename Char>
size_t Length(const Char* text, size_t limit) {
  size_t length = 0;
  while (length < limit && text[length] != 0) ++length;
  // Returns limit when no NUL lies within it; the limit is tested before the read, so text[limit]
  // is not touched.
  return length;
}

// The fold turns each character into the value that is ordered, so one loop serves exact and
// case-insensitive compares. A count of 0 compares equal.
template <typename Char, typename Fold>
int Compare(const Char* left, const Char* right, size_t count, Fold fold) {
  for (size_t i = 0; i < count; ++i) {
    const auto a = fold(left[i]);
    const auto b = fold(right[i]);
    if (a != b) return a < b ? -1 : 1;
    // Both sides are equal here, so a zero means both texts ended. Callers passing SIZE_MAX rely
    // on this stop.
    if (a == 0) break;
  }
  return 0;
}

// Unsigned values, so that bytes >= 128 sort after ASCII as in strcmp.
constexpr unsigned FoldByte(char c) { return static_cast<unsigned char>(ToLowerAscii(c)); }
// Orders by UTF-16 code unit, not by code point.
constexpr unsigned Same16(char16_t c) { return c; }
constexpr unsigned Fold16(char16_t c) { return ToLowerAscii16(c); }

// Copies source behind the at (< size) characters already in destination.
template <typename Char>
bool CopyAt(Char* destination, size_t size, size_t at, const Char* source) {
  // The at + 1 < size test keeps one place for the NUL. With size 4 and at 0, "abcd" is stored as
  // "abc" and the result is false, because source[3] is still 'd'.
  size_t i = 0;
  while (source[i] != 0 && at + 1 < size) destination[at++] = source[i++];
  destination[at] = 0;
  return source[i] == 0;
}

template <typename Char>
bool Copy(Char* destination, size_t size, const Char* source) {
  // With no room even for the NUL, nothing is written; CopyAt needs at < size.
  if (size == 0) return false;
  return CopyAt(destination, size, 0, source);
}

template <typename Char>
bool Append(Char* destination, size_t size, const Char* source) {
  if (size == 0) return false;
  const size_t at = Length(destination, size);
  // No NUL within size means the destination was not terminated. Its last character is given up to
  // end it, and nothing is appended.
  if (at == size) {
    destination[size - 1] = 0;
    return false;
  }
  return CopyAt(destination, size, at, source);
}

template <typename Char>
Char* Find(const Char* text, Char wanted, bool last) {
  const Char* found = nullptr;
  for (;; ++text) {
    // Tested before the end of the text, so a search for 0 finds the terminator itself.
    if (*text == wanted) {
      found = text;
      if (!last) break;
    }
    if (*text == 0) break;
  }
  return const_cast<Char*>(found);
}

constexpr bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // Above the highest base, 36, so a NUL or any other non-digit ends the digit loop.
  return 99;
}

// Reads the magnitude of a number, saturated to limit. Returns false when no digit was found.
bool ParseMagnitude(const char* text, const char** end, int base, bool* negative, bool allow_minus,
                    uint64_t limit, uint64_t* magnitude) {
  const char* p = text;
  while (IsSpace(*p)) ++p;
  *negative = false;
  if (*p == '+' || (allow_minus && *p == '-')) {
    *negative = *p == '-';
    ++p;
  }
  // The prefix counts only with a hexadecimal digit behind it: "0x1F" has one, while "0xg" is read
  // as the number 0 and ends at the 'x'.
  const bool has_prefix = p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16;
  // Base 0 knows no octal: "010" is ten.
  if (base == 0) base = has_prefix ? 16 : 10;
  if (base < 2 || base > 36) return false;
  if (base == 16 && has_prefix) p += 2;
  uint64_t value = 0;
  const char* digits = p;
  for (int digit; (digit = DigitValue(*p)) < base; ++p) {
    // Digits past the limit are still consumed, so end lands behind the whole number. The result
    // then stays at limit + 1, which tells the callers it was out of range.
    value = value * base + digit;
    if (value > limit) value = limit + 1;  // Saturates well below 2^64: no overflow.
  }
  // A lone sign or blank text leaves *end as the caller set it.
  if (p == digits) return false;
  if (end != nullptr) *end = p;
  *magnitude = value;
  return true;
}

}  // namespace

int StrCompareI(const char* left, const char* right) {
  return Compare(left, right, SIZE_MAX, FoldByte);
}

int StrCompareNI(const char* left, const char* right, size_t count) {
  return Compare(left, right, count, FoldByte);
}

bool StrCopyN(char* destination, size_t size, const char* source) {
  return Copy(destination, size, source);
}

bool StrAppendN(char* destination, size_t size, const char* source) {
  return Append(destination, size, source);
}

size_t StrLen16(const char16_t* text) { return Length(text, SIZE_MAX); }

size_t StrNLen16(const char16_t* text, size_t limit) { return Length(text, limit); }

int StrCompare16(const char16_t* left, const char16_t* right) {
  return Compare(left, right, SIZE_MAX, Same16);
}

int StrNCompare16(const char16_t* left, const char16_t* right, size_t count) {
  return Compare(left, right, count, Same16);
}

int StrCompareI16(const char16_t* left, const char16_t* right) {
  return Compare(left, right, SIZE_MAX, Fold16);
}

int StrCompareNI16(const char16_t* left, const char16_t* right, size_t count) {
  return Compare(left, right, count, Fold16);
}

char16_t* StrChr16(const char16_t* text, char16_t character) {
  return Find(text, character, false);
}

char16_t* StrRChr16(const char16_t* text, char16_t character) {
  return Find(text, character, true);
}

bool StrCopy16N(char16_t* destination, size_t count, const char16_t* source) {
  return Copy(destination, count, source);
}

bool StrAppend16N(char16_t* destination, size_t count, const char16_t* source) {
  return Append(destination, count, source);
}

void CountedString16Init(CountedString16* counted, char16_t* text) {
  // The largest even byte count that still leaves room for a NUL in MaximumLength.
  constexpr size_t kMaxCharacters = (UINT16_MAX - 1) / sizeof(char16_t) - 1;
  // At most 32766 characters are counted, giving Length 65532 and MaximumLength 65534; longer text
  // is cut in the count only. For "abc" they are 6 and 8.
  const size_t length = Length(text, kMaxCharacters);
  counted->Length = static_cast<uint16_t>(length * sizeof(char16_t));
  counted->MaximumLength = static_cast<uint16_t>((length + 1) * sizeof(char16_t));
  // The buffer is shared, not copied, so text must outlive the counted string.
  counted->Buffer = text;
}

bool AsciiToUtf16(char16_t* destination, size_t count, const char* source) {
  if (count == 0) return false;
  size_t i = 0;
  for (; source[i] != '\0' && i + 1 < count; ++i) {
    // Through unsigned char, byte 0xE9 becomes 0x00E9; a signed char would be extended to 0xFFE9.
    destination[i] = static_cast<unsigned char>(source[i]);
  }
  destination[i] = 0;
  return source[i] == '\0';
}

bool Utf16ToAscii(char* destination, size_t size, const char16_t* source) {
  if (size == 0) return false;
  size_t at = 0;
  while (*source != 0 && at + 1 < size) {
    const char16_t c = *source++;
    if (c < 0x80) {
      destination[at++] = static_cast<char>(c);
      continue;
    }
    // A high surrogate followed by a low one is a single code point.
    if (c >= 0xD800 && c <= 0xDBFF && *source >= 0xDC00 && *source <= 0xDFFF) ++source;
    destination[at++] = '?';
  }
  destination[at] = '\0';
  // True means the whole source was consumed, even if some characters became '?'.
  return *source == 0;
}

uint32_t StrToUint32(const char* text, const char** end, int base) {
  // Set first, because a failed parse does not write it: end == text then means no number.
  if (end != nullptr) *end = text;
  bool negative = false;
  uint64_t magnitude = 0;
  // A minus is not accepted here: "-5" yields 0 with end at text.
  if (!ParseMagnitude(text, end, base, &negative, false, UINT32_MAX, &magnitude)) return 0;
  return magnitude > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(magnitude);
}

int32_t StrToInt32(const char* text, const char** end, int base) {
  if (end != nullptr) *end = text;
  bool negative = false;
  uint64_t magnitude = 0;
  // One more than INT32_MAX in magnitude is exactly INT32_MIN.
  constexpr uint64_t kLimit = uint64_t(INT32_MAX) + 1;
  if (!ParseMagnitude(text, end, base, &negative, true, kLimit, &magnitude)) return 0;
  // A magnitude of 2147483648 does not fit int32_t, so it is answered before the cast and
  // negation.
  if (negative) return magnitude >= kLimit ? INT32_MIN : -static_cast<int32_t>(magnitude);
  return magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude);
}
