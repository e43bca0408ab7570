// Formatted output: against the C library where the meaning is the same, against our own
// expectations where it differs, and the bounds of the buffer at every size.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "crt.h"

namespace {

// One row of a table: what FormatText produced for a format, and what it should have.
struct Row {
  std::string format;
  std::string actual;
  int actual_length;
  std::string expected;
  int expected_length;
};

void CheckRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    EXPECT_EQ(row.actual, row.expected) << "format \"" << row.format << "\"";
    EXPECT_EQ(row.actual_length, row.expected_length) << "format \"" << row.format << "\"";
  }
}

// The text a formatter left in buffer; NULs inside it are part of the text.
std::string Text(const char* buffer, int length, size_t size) {
  return std::string(buffer, std::min(static_cast<size_t>(length), size - 1));
}

// ours_format through FormatText against host_format through snprintf, same arguments. The
// host format differs only where our 'l' (32 bits on both builds) is the host's plain int.
// The formats come from the table, not from outside.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <typename... Args>
Row Host(const char* ours_format, const char* host_format, Args... args) {
  char ours[512];
  char host[512];
  const int ours_length = FormatText(ours, sizeof(ours), ours_format, args...);
  const int host_length = snprintf(host, sizeof(host), host_format, args...);
  return {ours_format, Text(ours, ours_length, sizeof(ours)), ours_length,
          Text(host, host_length, sizeof(host)), host_length};
}
#pragma GCC diagnostic pop

template <typename... Args>
Row Same(const char* format, Args... args) {
  return Host(format, format, args...);
}

template <typename... Args>
Row Own(const std::string& expected, const char* format, Args... args) {
  char ours[512];
  const int length = FormatText(ours, sizeof(ours), format, args...);
  return {format, Text(ours, length, sizeof(ours)), length, expected,
          static_cast<int>(expected.size())};
}

TEST(FormatText, MatchesTheCLibraryWhereTheMeaningIsTheSame) {
  CheckRows({
      // Plain text and the percent sign.
      Same(""),
      Same("plain text"),
      Same("100%% sure %%"),
      // Signed decimal: sign, width, zero padding, precision, flags.
      Same("%d", 0),
      Same("%d", -1),
      Same("%d", INT_MIN),
      Same("%i", INT_MAX),
      Same("%5d|", 42),
      Same("%-5d|", 42),
      Same("%05d", -42),
      Same("%02d:%02d", 7, 5),
      Same("%02d", 123),
      Same("%+d %+d", 5, -5),
      Same("% d", 5),
      Same("%.3d", 7),
      Same("%8.3d|", -7),
      Same("%.0d|", 0),
      Same("%-08d|", 3),
      Same("%08.3d|", 3),
      Same("%hhd %hd", 300, 70000),
      // Unsigned and hexadecimal.
      Same("%u", 4294967295u),
      Same("%x %X", 0xdeadbeefu, 0xdeadbeefu),
      Same("%#x %#X %#x", 255u, 255u, 0u),
      Same("%#010x", 255u),
      Same("%hx %hhx", 0xFFFFFu, 0x1FFu),
      Same("%.0x|", 0u),
      // 'l' is 32 bits: the host's plain int formats are the reference.
      Host("%lu", "%u", uint32_t{4294967295u}),
      Host("%ld %ld", "%d %d", int32_t{-5}, int32_t{INT32_MIN}),
      Host("%lx", "%x", uint32_t{0x89abcdefu}),
      Host("%08lx", "%08x", uint32_t{0xbeefu}),
      Host("%8lX|%-8lx|", "%8X|%-8x|", uint32_t{0xbeefu}, uint32_t{0xbeefu}),
      // 64 bits: ll, I64 and z.
      Same("%llx", 0x0123456789abcdefULL),
      Same("%llX", 0xfedcba9876543210ULL),
      Same("%llu", 18446744073709551615ULL),
      Same("%lld %lld", static_cast<long long>(INT64_MIN), static_cast<long long>(INT64_MAX)),
      Host("%I64x", "%llx", 0x123456789abcdef0ULL),
      Host("%I64d", "%lld", -1234567890123LL),
      Host("%I64u", "%llu", 18446744073709551615ULL),
      Host("%016I64X", "%016llX", 0xabcULL),
      Same("%zu %zx", size_t{1} << 40, SIZE_MAX),
      // Characters and 8-bit texts.
      Same("%c%c", 'o', 'k'),
      Same("%3c|%-3c|", 'x', 'y'),
      Same("%s", "abc"),
      Same("%5s|%-5s|", "ab", "cd"),
      Same("%.2s|", "abcdef"),
      Same("%.0s|", "abcdef"),
      Same("%.10s|", "abc"),
      Same("%8.3s|", "abcdef"),
      // Width and precision from arguments; a negative width left-justifies, a negative
      // precision counts as none.
      Same("%.*s|", 3, "abcdef"),
      Same("%.*s|", -1, "abcdef"),
      Same("%*s|", 6, "ab"),
      Same("%*s|", -6, "ab"),
      Same("%*d|%-*d|", 5, 42, 5, 42),
      Same("%*.*d|", 6, 3, 5),
      Same("%-*.*s|", 6, 2, "abcdef"),
      // Several conversions in a row.
      Same("[%s] %d/%u 0x%08x %c", "disk", -3, 7u, 0x1234u, '!'),
  });
}

TEST(FormatText, RendersTheLoaderOwnConversions) {
  char16_t counted_text[] = {u'a', u'b', u'c', u'd', u'e', u'f'};  // No NUL: Length decides.
  const CountedString16 counted{12, 12, counted_text};
  const CountedString16 odd_length{7, 12, counted_text};
  const CountedString16 empty{0, 12, counted_text};
  const CountedString16 no_buffer{4, 4, nullptr};
  char16_t foreign_text[] = u"s\u00fcr\U0001F600c\0x";  // The NUL inside is counted too.
  const CountedString16 foreign{static_cast<uint16_t>(sizeof(foreign_text) - 2), 0, foreign_text};
  const char16_t long_text[] = u"0123456789012345678901234567890123456789";
  CheckRows({
    // UTF-16 texts: %S, %ls, %ws; %hS is 8-bit.
    Own("Abc", "%S", u"Abc"), Own("Abc|Abc", "%ls|%ws", u"Abc", u"Abc"),
        Own("narrow", "%hS", "narrow"),
        Own("01234567890123456789012345678901|", "%.32ls|", long_text),
        Own("   ab|ab   |", "%5S|%-5S|", u"ab", u"ab"),
        // Outside ASCII: '?' per character, a surrogate pair is one character.
        Own("?a", "%S", u"\u00c7a"), Own("x?y", "%S", u"x\U0001F600y"),
        Own("?x?", "%S", u"\xD800x\xDC00"), Own("??|", "%.2S|", u"\U0001F600\U0001F600\U0001F600"),
        Own("  ?|", "%3S|", u"\U0001F600"),
        // Counted strings take Length bytes.
        Own("abcdef", "%wZ", &counted), Own("abc", "%wZ", &odd_length), Own("|", "%wZ|", &empty),
        Own("ab|", "%.2wZ|", &counted),
        Own("  abcdef|abcdef  |", "%8wZ|%-8wZ|", &counted, &counted),
        Own(std::string("s?r?c\0x", 7), "%wZ", &foreign),
        Own("C:\\pelora\\abcdef", "%s%wZ", "C:\\pelora\\", &counted),
        // Null pointers.
        Own("(null)|(null)|(null)|(null)", "%s|%S|%wZ|%wZ", static_cast<const char*>(nullptr),
            static_cast<const char16_t*>(nullptr), static_cast<const CountedString16*>(nullptr),
            &no_buffer),
        Own("(nu|    (null)", "%.3s|%10S", static_cast<const char*>(nullptr),
            static_cast<const char16_t*>(nullptr)),
        // Pointers: 16 upper-case digits, no prefix.
        Own("000000001234ABCD", "%p", reinterpret_cast<void*>(uintptr_t{0x1234ABCD})),
        Own("0000000000000000", "%p", static_cast<void*>(nullptr)),
        Own("FFFF800000001000", "%p", reinterpret_cast<void*>(uintptr_t{0xFFFF800000001000})),
        Own("  00000000000000FF|00000000000000FF  |", "%18p|%-18p|",
            reinterpret_cast<void*>(uintptr_t{255}), reinterpret_cast<void*>(uintptr_t{255})),
#if defined(__x86_64__)
        // 'l' reads 32 bits on the host too. Every variadic argument takes an 8-byte slot here,
        // so a 64-bit value shows whether the upper half is (wrongly) read as well.
        Own("ab -1", "%lx %ld", uint64_t{0x1000000ABu}, int64_t{0x1FFFFFFFF}),
#endif
        Own("123456789ABCDEF0", "%I64X", 0x123456789ABCDEF0ULL),
        // UTF-16 characters.
        Own("A?", "%lc%wc", int{u'A'}, int{u'\u00e9'}),
        // Unknown conversions show as written; the arguments after them still line up.
        Own("%y 5", "%y %d", 5), Own("%I32d", "%I32d"), Own("%wd %Z %hp", "%wd %Z %hp"),
        Own("100%", "100%"), Own("x%-5", "x%-5"),
  });
}

// Formats one case into buffers of every size from 0 to its length + 1, each followed by a
// guard region: the text is the complete one cut at size - 1 and NUL-terminated, the result
// is always the complete length, and no byte at or past size is touched.
template <typename Char, typename Formatter>
void CheckEverySize(const std::basic_string<Char>& complete, Formatter format) {
  constexpr size_t kGuard = 16;
  constexpr Char kFill = static_cast<Char>(0x5A);
  for (size_t size = 0; size <= complete.size() + 1; ++size) {
    std::vector<Char> buffer(size + kGuard, kFill);
    const int length = format(buffer.data(), size);
    EXPECT_EQ(length, static_cast<int>(complete.size())) << "size " << size;
    if (size > 0) {
      const size_t kept = std::min(complete.size(), size - 1);
      EXPECT_EQ(std::basic_string<Char>(buffer.data(), kept), complete.substr(0, kept))
          << "size " << size;
      EXPECT_EQ(buffer[kept], Char{0}) << "size " << size;
    }
    for (size_t i = size; i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], kFill) << "byte " << i << " written with size " << size;
    }
  }
}

TEST(FormatText, CutsAtEveryBufferSizeWithoutWritingPastIt) {
  char16_t name[] = u"\\EFI\\Pelora\\acilis.txt";
  const CountedString16 counted{static_cast<uint16_t>(sizeof(name) - 2), sizeof(name), name};
  CheckEverySize<char>("disk 3 part -12: 0x0000BEEF", [](char* buffer, size_t size) {
    return FormatText(buffer, size, "%s %u part %d: 0x%08lX", "disk", 3u, -12, uint32_t{0xBEEF});
  });
  CheckEverySize<char>("[    \\EFI\\Pelora\\acilis.txt] ?!", [&](char* buffer, size_t size) {
    return FormatText(buffer, size, "[%26wZ] %S!", &counted, u"\u00e7");
  });
  CheckEverySize<char>(std::string(300, ' ') + "x", [](char* buffer, size_t size) {
    return FormatText(buffer, size, "%*s", 301, "x");
  });
  // Size 0 writes nothing at all, so the buffer may be null: a measuring call.
  EXPECT_EQ(FormatText(nullptr, 0, "%s-%d", "abc", 12345), 9);
}

TEST(FormatText, HugeWidthIsCountedNotWalked) {
  char buffer[8];
  EXPECT_EQ(FormatText(buffer, sizeof(buffer), "%2147483647d", 1), INT32_MAX);
  EXPECT_STREQ(buffer, "       ");
  EXPECT_EQ(FormatText(buffer, sizeof(buffer), "%*d", INT_MIN, 1), INT32_MAX);
  EXPECT_STREQ(buffer, "1      ");
  // Beyond what an int can report the result stays at INT32_MAX.
  EXPECT_EQ(FormatText(buffer, sizeof(buffer), "%*d%*d", INT_MAX, 1, INT_MAX, 1), INT32_MAX);
}

int ForwardV(char* buffer, size_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int length = FormatTextV(buffer, size, format, arguments);
  va_end(arguments);
  return length;
}

TEST(FormatText, VariantTakesAnArgumentList) {
  char buffer[32];
  EXPECT_EQ(ForwardV(buffer, sizeof(buffer), "%s=%*d %S", "TimeOut", 3, 5, u"s"), 13);
  EXPECT_STREQ(buffer, "TimeOut=  5 s");
}

struct Row16 {
  std::string format;
  std::u16string actual;
  int actual_length;
  std::u16string expected;
};

template <typename... Args>
Row16 Own16(const char16_t* expected, const char* format, Args... args) {
  char16_t ours[128];
  const int length = FormatText16(ours, 128, format, args...);
  return {format, ours, length, expected};
}

TEST(FormatText16, WidensTextAndKeepsUtf16Arguments) {
  char16_t counted_text[] = u"sistem\u00e7";
  const CountedString16 counted{14, 16, counted_text};
  const Row16 rows[] = {
      Own16(u"abc -12", "%s %d", "abc", -12),
      Own16(u"\u00c7a|\u00c7| \U0001F600", "%S|%.1S|%3S", u"\u00c7a", u"\u00c7ab", u"\U0001F600"),
      Own16(u"\\EFI\\sistem\u00e7", "\\EFI\\%wZ", &counted),
      Own16(u"\u00e9\u00fc\u00e7", "%s%c%lc", "\xe9", 0xfc, 0xe7),
      Own16(u"(null) 000000000000ABCD", "%S %p", static_cast<const char16_t*>(nullptr),
            reinterpret_cast<void*>(uintptr_t{0xABCD})),
  };
  for (const Row16& row : rows) {
    EXPECT_TRUE(row.actual == row.expected) << "format \"" << row.format << "\"";
    EXPECT_EQ(row.actual_length, static_cast<int>(row.expected.size()))
        << "format \"" << row.format << "\"";
  }

  CheckEverySize<char16_t>(u"\\EFI\\sistem\u00e7\\x 7", [&](char16_t* out, size_t count) {
    return FormatText16(out, count, "\\EFI\\%wZ\\%s %u", &counted, "x", 7u);
  });
}

}  // namespace
