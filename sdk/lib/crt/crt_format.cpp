// Bounded printf-style formatting into 8-bit or UTF-16 buffers. The conversions and their
// meaning are described at FormatText in crt.h.
#include "crt.h"

namespace {

constexpr size_t kMaxField = INT32_MAX;  // Widths and precisions are capped here.

// Where the characters go. It writes while room is left for the NUL and counts everything,
// so the caller learns the length of the whole output.
class Output {
 public:
  Output(char* text, char16_t* text16, size_t capacity, bool wide)
      : text_(text), text16_(text16), capacity_(capacity), wide_(wide) {}

  // True when the destination is UTF-16: then UTF-16 arguments keep their characters.
  bool Wide() const { return wide_; }

  // c is a byte (widened) or, in the UTF-16 output, any code unit.
  void Put(char16_t c) {
    if (count_ + 1 < capacity_) {
      if (wide_) {
        text16_[count_] = c;
      } else {
        text_[count_] = static_cast<char>(c);
      }
    }
    ++count_;
  }

  // Writes what fits and counts the rest without walking it: a huge width costs nothing.
  void Repeat(char16_t c, size_t times) {
    const size_t room = count_ + 1 < capacity_ ? capacity_ - 1 - count_ : 0;
    for (size_t i = 0; i < times && i < room; ++i) Put(c);
    count_ += times > room ? times - room : 0;
  }

  int Finish() {
    if (capacity_ > 0) {
      const size_t end = count_ < capacity_ ? count_ : capacity_ - 1;
      if (wide_) {
        text16_[end] = 0;
      } else {
        text_[end] = '\0';
      }
    }
    return count_ > size_t(INT32_MAX) ? INT32_MAX : static_cast<int>(count_);
  }

 private:
  char* text_;
  char16_t* text16_;
  size_t capacity_;
  size_t count_ = 0;
  bool wide_;
};

enum class Size { Int, Char, Short, Bits32, Bits64, SizeT, Wide };

struct Field {
  bool left = false;
  bool zero = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  size_t width = 0;
  bool has_precision = false;
  size_t precision = 0;
  Size size = Size::Int;
};

void PadBefore(Output& out, const Field& field, size_t length) {
  if (!field.left && field.width > length) out.Repeat(u' ', field.width - length);
}

void PadAfter(Output& out, const Field& field, size_t length) {
  if (field.left && field.width > length) out.Repeat(u' ', field.width - length);
}

void PutNumber(Output& out, const Field& field, uint64_t magnitude, bool negative, bool is_signed,
               unsigned base, bool upper) {
  const char* digit_set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char digits[24];
  size_t count = 0;
  // With a precision of 0 the value 0 has no digits at all.
  if (magnitude != 0 || !field.has_precision || field.precision != 0) {
    do {
      digits[count++] = digit_set[magnitude % base];
      magnitude /= base;
    } while (magnitude != 0);
  }
  char prefix[2];
  size_t prefix_length = 0;
  if (negative) {
    prefix[prefix_length++] = '-';
  } else if (is_signed && field.plus) {
    prefix[prefix_length++] = '+';
  } else if (is_signed && field.space) {
    prefix[prefix_length++] = ' ';
  }
  if (base == 16 && field.alternate && count != 0 && !(count == 1 && digits[0] == '0')) {
    prefix[prefix_length++] = '0';
    prefix[prefix_length++] = upper ? 'X' : 'x';
  }
  const size_t zeros = field.has_precision && field.precision > count ? field.precision - count : 0;
  const size_t length = prefix_length + zeros + count;
  // The '0' flag pads between sign and digits; a precision or '-' turns it off.
  const bool zero_pad = field.zero && !field.left && !field.has_precision;
  if (!zero_pad) PadBefore(out, field, length);
  for (size_t i = 0; i < prefix_length; ++i) out.Put(static_cast<unsigned char>(prefix[i]));
  if (zero_pad && field.width > length) out.Repeat(u'0', field.width - length);
  out.Repeat(u'0', zeros);
  while (count > 0) out.Put(static_cast<unsigned char>(digits[--count]));
  PadAfter(out, field, length);
}

void PutText8(Output& out, const Field& field, const char* text) {
  if (text == nullptr) text = "(null)";
  const size_t length = CrtStrNLen(text, field.has_precision ? field.precision : SIZE_MAX);
  PadBefore(out, field, length);
  for (size_t i = 0; i < length; ++i) out.Put(static_cast<unsigned char>(text[i]));
  PadAfter(out, field, length);
}

// Walks at most units code units of a UTF-16 text (up to its NUL when stop_at_nul) and
// produces at most limit characters of output; with emit false it only counts them.
size_t WalkText16(Output& out, const char16_t* text, size_t units, bool stop_at_nul, size_t limit,
                  bool emit) {
  size_t produced = 0;
  size_t i = 0;
  while (i < units && produced < limit && !(stop_at_nul && text[i] == 0)) {
    char16_t c = text[i++];
    if (!out.Wide() && c >= 0x80) {
      // A surrogate pair is one character and shows as one '?'.
      if (c >= 0xD800 && c <= 0xDBFF && i < units && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
        ++i;
      }
      c = u'?';
    }
    if (emit) out.Put(c);
    ++produced;
  }
  return produced;
}

void PutText16(Output& out, const Field& field, const char16_t* text, size_t units,
               bool stop_at_nul) {
  if (text == nullptr) {
    PutText8(out, field, nullptr);
    return;
  }
  const size_t limit = field.has_precision ? field.precision : SIZE_MAX;
  const size_t length = WalkText16(out, text, units, stop_at_nul, limit, false);
  PadBefore(out, field, length);
  WalkText16(out, text, units, stop_at_nul, limit, true);
  PadAfter(out, field, length);
}

// Reads decimal digits at *p, capped at kMaxField.
size_t ReadCount(const char*& p) {
  size_t value = 0;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + size_t(*p++ - '0');
    if (value > kMaxField) value = kMaxField;
  }
  return value;
}

int64_t ReadSigned(va_list& arguments, Size size) {
  switch (size) {
    case Size::Char:
      return static_cast<signed char>(va_arg(arguments, int));
    case Size::Short:
      return static_cast<short>(va_arg(arguments, int));
    case Size::Bits32:
      return va_arg(arguments, int32_t);
    case Size::Bits64:
      return va_arg(arguments, long long);
    case Size::SizeT:
      return static_cast<int64_t>(va_arg(arguments, size_t));
    default:
      return va_arg(arguments, int);
  }
}

uint64_t ReadUnsigned(va_list& arguments, Size size) {
  switch (size) {
    case Size::Char:
      return static_cast<unsigned char>(va_arg(arguments, int));
    case Size::Short:
      return static_cast<unsigned short>(va_arg(arguments, int));
    case Size::Bits32:
      return va_arg(arguments, uint32_t);
    case Size::Bits64:
      return va_arg(arguments, unsigned long long);
    case Size::SizeT:
      return va_arg(arguments, size_t);
    default:
      return va_arg(arguments, unsigned);
  }
}

// Renders one conversion of the given type character. Returns false when the combination of
// length and type is not one we know; nothing has been written or read then.
bool Convert(Output& out, Field& field, char type, va_list& arguments) {
  const Size size = field.size;
  const bool integer_size = size != Size::Wide;
  switch (type) {
    case 'd':
    case 'i': {
      if (!integer_size) return false;
      const int64_t value = ReadSigned(arguments, size);
      // Negating in unsigned arithmetic keeps INT64_MIN exact.
      const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : uint64_t(value);
      PutNumber(out, field, magnitude, value < 0, true, 10, false);
      return true;
    }
    case 'u':
    case 'x':
    case 'X':
      if (!integer_size) return false;
      PutNumber(out, field, ReadUnsigned(arguments, size), false, false, type == 'u' ? 10 : 16,
                type == 'X');
      return true;
    case 'p': {
      if (size != Size::Int) return false;
      const void* pointer = va_arg(arguments, const void*);
      field.has_precision = true;
      field.precision = 2 * sizeof(void*);
      field.alternate = false;
      PutNumber(out, field, reinterpret_cast<uintptr_t>(pointer), false, false, 16, true);
      return true;
    }
    case 'c': {
      if (size == Size::Int) {
        const char c = static_cast<char>(va_arg(arguments, int));
        field.has_precision = false;
        PadBefore(out, field, 1);
        out.Put(static_cast<unsigned char>(c));
        PadAfter(out, field, 1);
        return true;
      }
      if (size != Size::Bits32 && size != Size::Wide) return false;
      const char16_t c = static_cast<char16_t>(va_arg(arguments, int));
      field.has_precision = false;
      PutText16(out, field, &c, 1, false);
      return true;
    }
    case 's':
    case 'S': {
      // %s is 8-bit unless 'l' or 'w' says UTF-16; %S is UTF-16 unless 'h' says 8-bit.
      const bool wide = type == 's'
                            ? size == Size::Bits32 || size == Size::Wide
                            : size == Size::Int || size == Size::Bits32 || size == Size::Wide;
      const bool narrow =
          type == 's' ? size == Size::Int || size == Size::Short : size == Size::Short;
      if (wide) {
        PutText16(out, field, va_arg(arguments, const char16_t*), SIZE_MAX, true);
      } else if (narrow) {
        PutText8(out, field, va_arg(arguments, const char*));
      } else {
        return false;
      }
      return true;
    }
    case 'Z': {
      if (size != Size::Wide) return false;
      const CountedString16* counted = va_arg(arguments, const CountedString16*);
      if (counted == nullptr || counted->Buffer == nullptr) {
        PutText8(out, field, nullptr);
      } else {
        // Every character of the counted length, NULs included: it need not end with one.
        PutText16(out, field, counted->Buffer, counted->Length / sizeof(char16_t), false);
      }
      return true;
    }
    case '%':
      out.Put(u'%');
      return true;
    default:
      return false;
  }
}

// The helpers take the argument list by reference. A va_list parameter may have decayed to a
// pointer (it is an array on some ABIs), so Format works on a copy of its own.
int Format(Output& out, const char* format, va_list caller_arguments) {
  va_list arguments;
  va_copy(arguments, caller_arguments);
  for (const char* p = format; *p != '\0';) {
    if (*p != '%') {
      out.Put(static_cast<unsigned char>(*p++));
      continue;
    }
    const char* start = p++;
    Field field;
    for (;; ++p) {
      if (*p == '-') {
        field.left = true;
      } else if (*p == '0') {
        field.zero = true;
      } else if (*p == '+') {
        field.plus = true;
      } else if (*p == ' ') {
        field.space = true;
      } else if (*p == '#') {
        field.alternate = true;
      } else {
        break;
      }
    }
    if (*p == '*') {
      ++p;
      const int width = va_arg(arguments, int);
      if (width < 0) field.left = true;
      // Widened before negating so that INT_MIN has a magnitude too.
      const int64_t magnitude = width < 0 ? -int64_t(width) : int64_t(width);
      field.width = magnitude > int64_t(kMaxField) ? kMaxField : size_t(magnitude);
    } else {
      field.width = ReadCount(p);
    }
    if (*p == '.') {
      ++p;
      field.has_precision = true;
      if (*p == '*') {
        ++p;
        const int precision = va_arg(arguments, int);
        field.has_precision = precision >= 0;
        field.precision = precision >= 0 ? size_t(precision) : 0;
      } else {
        field.precision = ReadCount(p);
      }
    }
    bool known_size = true;
    if (*p == 'h') {
      ++p;
      field.size = Size::Short;
      if (*p == 'h') {
        ++p;
        field.size = Size::Char;
      }
    } else if (*p == 'l') {
      ++p;
      field.size = Size::Bits32;
      if (*p == 'l') {
        ++p;
        field.size = Size::Bits64;
      }
    } else if (*p == 'I') {
      ++p;
      if (p[0] == '6' && p[1] == '4') {
        p += 2;
        field.size = Size::Bits64;
      } else {
        known_size = false;
      }
    } else if (*p == 'z') {
      ++p;
      field.size = Size::SizeT;
    } else if (*p == 'w') {
      ++p;
      field.size = Size::Wide;
    }
    if (*p != '\0' && known_size && Convert(out, field, *p, arguments)) {
      ++p;
      continue;
    }
    // Not a conversion we know: show it as written (up to and including its type character).
    if (*p != '\0') ++p;
    while (start < p) out.Put(static_cast<unsigned char>(*start++));
  }
  va_end(arguments);
  return out.Finish();
}

}  // namespace

int FormatTextV(char* buffer, size_t size, const char* format, va_list arguments) {
  Output out(buffer, nullptr, size, false);
  return Format(out, format, arguments);
}

int FormatText(char* buffer, size_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int length = FormatTextV(buffer, size, format, arguments);
  va_end(arguments);
  return length;
}

int FormatText16V(char16_t* buffer, size_t count, const char* format, va_list arguments) {
  Output out(nullptr, buffer, count, true);
  return Format(out, format, arguments);
}

int FormatText16(char16_t* buffer, size_t count, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int length = FormatText16V(buffer, count, format, arguments);
  va_end(arguments);
  return length;
}
