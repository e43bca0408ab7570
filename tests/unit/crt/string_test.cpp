// Memory, string and number routines of the runtime. The bodies of the C routines are checked
// against the host's C library, which they replace in the firmware build.
#include <gtest/gtest.h>
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "crt.h"

namespace {

int Sign(int value) { return (value > 0) - (value < 0); }

TEST(CrtMemory, CopyAndFillTouchExactlyTheirRange) {
  // Every length and start offset around a word, so that a copy by larger units shows.
  constexpr size_t kSize = 64;
  std::vector<unsigned char> source(kSize);
  for (size_t i = 0; i < kSize; ++i) source[i] = static_cast<unsigned char>(0x80 + i);
  for (size_t offset = 0; offset < 9; ++offset) {
    for (size_t count = 0; count + offset + 9 <= kSize; ++count) {
      std::vector<unsigned char> copied(kSize, 0xEE);
      EXPECT_EQ(CrtMemCopy(copied.data() + offset, source.data() + 1, count),
                copied.data() + offset);
      std::vector<unsigned char> filled(kSize, 0xEE);
      EXPECT_EQ(CrtMemSet(filled.data() + offset, 0x1A5, count), filled.data() + offset);
      for (size_t i = 0; i < kSize; ++i) {
        const bool inside = i >= offset && i < offset + count;
        ASSERT_EQ(copied[i], inside ? source[i - offset + 1] : 0xEE)
            << "copy offset " << offset << " count " << count << " byte " << i;
        // The fill value is converted to unsigned char, as memset does.
        ASSERT_EQ(filled[i], inside ? 0xA5 : 0xEE)
            << "fill offset " << offset << " count " << count << " byte " << i;
      }
    }
  }
}

TEST(CrtMemory, MoveHandlesOverlapInBothDirections) {
  constexpr size_t kSize = 48;
  std::vector<unsigned char> original(kSize);
  for (size_t i = 0; i < kSize; ++i) original[i] = static_cast<unsigned char>(i + 1);
  for (size_t from = 0; from < 16; ++from) {
    for (size_t to = 0; to < 16; ++to) {
      for (size_t count = 0; count <= 32; ++count) {
        // The reference goes through a separate buffer, which is what "as if" means.
        std::vector<unsigned char> expected = original;
        const std::vector<unsigned char> middle(original.begin() + from,
                                                original.begin() + from + count);
        std::copy(middle.begin(), middle.end(), expected.begin() + to);
        std::vector<unsigned char> moved = original;
        EXPECT_EQ(CrtMemMove(moved.data() + to, moved.data() + from, count), moved.data() + to);
        ASSERT_EQ(moved, expected) << "from " << from << " to " << to << " count " << count;
      }
    }
  }
}

TEST(CrtMemory, CompareOrdersBytesAsUnsigned) {
  struct Case {
    const char* left;
    const char* right;
    size_t count;
  };
  const Case cases[] = {
      {"abc", "abc", 3},   {"abc", "abd", 3},   {"abd", "abc", 3}, {"abc", "abd", 2},
      {"\x80", "\x01", 1}, {"\x01", "\xff", 1}, {"x", "y", 0},     {"a\0b", "a\0c", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sign(CrtMemCompare(c.left, c.right, c.count)), Sign(memcmp(c.left, c.right, c.count)))
        << c.left << " / " << c.right << " count " << c.count;
  }
}

TEST(CrtString, MatchesTheCLibrary) {
  const char* const texts[] = {"", "a", "abc", "abd", "ab", "ABC", "\x80", "\x7f", "abcdef"};
  for (const char* left : texts) {
    EXPECT_EQ(CrtStrLen(left), strlen(left));
    for (size_t limit = 0; limit < 8; ++limit) {
      EXPECT_EQ(CrtStrNLen(left, limit), strnlen(left, limit)) << left << " " << limit;
    }
    for (const char* right : texts) {
      EXPECT_EQ(Sign(CrtStrCompare(left, right)), Sign(strcmp(left, right)))
          << left << " / " << right;
      for (size_t count = 0; count < 5; ++count) {
        EXPECT_EQ(Sign(CrtStrNCompare(left, right, count)), Sign(strncmp(left, right, count)))
            << left << " / " << right << " count " << count;
      }
    }
  }
}

TEST(CrtString, FindsCharactersAndPatterns) {
  const char text[] = "\\EFI\\BOOT\\BOOTX64.EFI";
  for (int c : {'\\', 'E', 'X', 'z', '\0', 'B'}) {
    EXPECT_EQ(CrtStrChr(text, c), strchr(text, c)) << char(c);
    EXPECT_EQ(CrtStrRChr(text, c), strrchr(text, c)) << char(c);
  }
  // The character is converted to char, as strchr does.
  EXPECT_EQ(CrtStrChr(text, 0x100 + 'E'), text + 1);
  for (const char* pattern : {"", "\\", "BOOT", "BOOTX", "EFI", ".EFI", "EFIX", "x", "\\EFI\\"}) {
    EXPECT_EQ(CrtStrStr(text, pattern), strstr(text, pattern)) << pattern;
  }
  // A partial match that fails must not skip a real one starting inside it.
  EXPECT_EQ(CrtStrStr("aaab", "aab"), strstr("aaab", "aab"));
  EXPECT_EQ(CrtStrStr("", ""), strstr("", ""));
  EXPECT_EQ(CrtStrStr("", "a"), nullptr);
}

TEST(CrtString, CaseInsensitiveCompareMatchesTheCLocale) {
  // strcasecmp folds to lower case: '[' sorts before 'a' and after 'A'.
  const char* const texts[] = {"",   "abc", "ABC",  "aBd",  "[",          "a",
                               "_x", "Z",   "\xc7", "\xe7", "sarnvel.INI"};
  for (const char* left : texts) {
    for (const char* right : texts) {
      EXPECT_EQ(Sign(StrCompareI(left, right)), Sign(strcasecmp(left, right)))
          << left << " / " << right;
      for (size_t count = 0; count < 4; ++count) {
        EXPECT_EQ(Sign(StrCompareNI(left, right, count)), Sign(strncasecmp(left, right, count)))
            << left << " / " << right << " count " << count;
      }
    }
  }
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    EXPECT_EQ(ToUpperAscii(ch), c >= 'a' && c <= 'z' ? char(c - 32) : ch) << c;
    EXPECT_EQ(ToLowerAscii(ch), c >= 'A' && c <= 'Z' ? char(c + 32) : ch) << c;
  }
  EXPECT_EQ(ToUpperAscii16(u'\u00e7'), u'\u00e7');
  EXPECT_EQ(ToUpperAscii16(u'q'), u'Q');
  EXPECT_EQ(ToLowerAscii16(u'Q'), u'q');
  EXPECT_EQ(ToLowerAscii16(u'\u0130'), u'\u0130');
}

TEST(CrtString16, ComparesAndSearches) {
  struct Case {
    const char16_t* left;
    const char16_t* right;
    int exact;    // Sign of StrCompare16.
    int folded;   // Sign of StrCompareI16.
    int prefix3;  // Sign of StrNCompare16 over 3 units.
    int folded3;  // Sign of StrCompareNI16 over 3 units.
  };
  const Case cases[] = {
      {u"", u"", 0, 0, 0, 0},
      {u"abc", u"abc", 0, 0, 0, 0},
      {u"ABC", u"abc", -1, 0, -1, 0},
      {u"abcd", u"abc", 1, 1, 0, 0},
      {u"ABCx", u"abcY", -1, -1, -1, 0},
      {u"\u00c7A", u"\u00c7a", -1, 0, -1, 0},
      {u"\u00c7", u"\u00e7", -1, -1, -1, -1},  // Only ASCII letters fold.
      {u"\xffff", u"a", 1, 1, 1, 1},           // Code units compare unsigned.
      {u"[", u"a", -1, -1, -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sign(StrCompare16(c.left, c.right)), c.exact);
    EXPECT_EQ(Sign(StrCompare16(c.right, c.left)), -c.exact);
    EXPECT_EQ(Sign(StrCompareI16(c.left, c.right)), c.folded);
    EXPECT_EQ(Sign(StrNCompare16(c.left, c.right, 3)), c.prefix3);
    EXPECT_EQ(Sign(StrCompareNI16(c.left, c.right, 3)), c.folded3);
    EXPECT_EQ(StrNCompare16(c.left, c.right, 0), 0);
  }
  const char16_t path[] = u"\\EFI\\Pelora\\acilis.txt";
  EXPECT_EQ(StrLen16(path), 22u);
  EXPECT_EQ(StrLen16(u""), 0u);
  EXPECT_EQ(StrNLen16(path, 5), 5u);
  EXPECT_EQ(StrNLen16(path, 100), 22u);
  EXPECT_EQ(StrChr16(path, u'\\'), path);
  EXPECT_EQ(StrRChr16(path, u'\\'), path + 11);
  EXPECT_EQ(StrChr16(path, u'P'), path + 5);
  EXPECT_EQ(StrChr16(path, u'z'), nullptr);
  EXPECT_EQ(StrRChr16(path, u'z'), nullptr);
  EXPECT_EQ(StrChr16(path, 0), path + 22);
  EXPECT_EQ(StrRChr16(path, 0), path + 22);
}

// Bounded copies and appends: every destination size from 0 to past the complete text, with
// a guard region behind the buffer that must stay untouched.
template <typename Char, typename Operation>
void CheckBounded(const std::basic_string<Char>& start, const std::basic_string<Char>& complete,
                  Operation operation) {
  constexpr size_t kGuard = 8;
  constexpr Char kFill = static_cast<Char>('#');
  for (size_t size = 0; size <= complete.size() + 2; ++size) {
    std::vector<Char> buffer(size + kGuard, kFill);
    std::copy(start.begin(), start.begin() + std::min(start.size(), size), buffer.begin());
    if (start.size() < size) buffer[start.size()] = 0;
    const bool whole = operation(buffer.data(), size);
    EXPECT_EQ(whole, size > complete.size()) << "size " << size;
    if (size > 0) {
      const size_t kept = std::min(complete.size(), size - 1);
      EXPECT_EQ(std::basic_string<Char>(buffer.data()), complete.substr(0, kept))
          << "size " << size;
    }
    for (size_t i = size; i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], kFill) << "written at " << i << " with size " << size;
    }
  }
}

TEST(CrtString, BoundedCopyAndAppendAlwaysTerminateAndReportCuts) {
  const auto copy = [](char* d, size_t n) { return StrCopyN(d, n, "sarnvel"); };
  CheckBounded<char>("", "sarnvel", copy);
  const auto append = [](char* d, size_t n) { return StrAppendN(d, n, ".ini"); };
  CheckBounded<char>("sarnvel", "sarnvel.ini", append);
  const auto copy16 = [](char16_t* d, size_t n) { return StrCopy16N(d, n, u"\\EFI\\\u00c7"); };
  CheckBounded<char16_t>(u"", u"\\EFI\\\u00c7", copy16);
  const auto append16 = [](char16_t* d, size_t n) { return StrAppend16N(d, n, u"BOOT"); };
  CheckBounded<char16_t>(u"\\EFI\\", u"\\EFI\\BOOT", append16);

  // Copying an empty text fits any non-empty buffer.
  char one[1] = {'x'};
  EXPECT_TRUE(StrCopyN(one, 1, ""));
  EXPECT_EQ(one[0], '\0');
  // A destination without a NUL inside its size is full: it is terminated, nothing appended.
  char full[4] = {'a', 'b', 'c', 'd'};
  EXPECT_FALSE(StrAppendN(full, sizeof(full), "e"));
  EXPECT_STREQ(full, "abc");
  char16_t full16[3] = {u'a', u'b', u'c'};
  EXPECT_FALSE(StrAppend16N(full16, 3, u"e"));
  EXPECT_TRUE(std::u16string(full16) == u"ab");
}

TEST(CrtString, ConvertsBetweenAsciiAndUtf16) {
  // Bytes widen to the code unit of the same value.
  const auto widen = [](char16_t* d, size_t n) { return AsciiToUtf16(d, n, "Ac\xe9\x7f"); };
  CheckBounded<char16_t>(u"", u"Ac\u00e9\x7f", widen);
  // Code points outside ASCII become one '?' each, a surrogate pair included.
  const auto narrow = [](char* d, size_t n) {
    return Utf16ToAscii(d, n, u"a\u00c7\U0001F600b\xDC00\xD800");
  };
  CheckBounded<char>("", "a??b??", narrow);
  // A surrogate pair needs one byte of room, not two.
  char exact[3];
  EXPECT_TRUE(Utf16ToAscii(exact, sizeof(exact), u"x\U0001F600"));
  EXPECT_STREQ(exact, "x?");
}

TEST(CrtString16, CountedStringCoversTheTextWithoutItsNul) {
  char16_t name[] = u"hal.dll";
  CountedString16 counted{};
  CountedString16Init(&counted, name);
  EXPECT_EQ(counted.Length, 14);
  EXPECT_EQ(counted.MaximumLength, 16);
  EXPECT_EQ(counted.Buffer, name);
  CountedString16Init(&counted, const_cast<char16_t*>(u""));
  EXPECT_EQ(counted.Length, 0);
  EXPECT_EQ(counted.MaximumLength, 2);
  // Longer than 16-bit byte counts can describe: cut to the longest even length with room
  // for the NUL, and the cut is not read past.
  std::u16string huge(40000, u'x');
  CountedString16Init(&counted, huge.data());
  EXPECT_EQ(counted.Length, 65532);
  EXPECT_EQ(counted.MaximumLength, 65534);
}

TEST(CrtNumber, ParsesLikeStrtoulWithoutOctal) {
  struct Case {
    const char* text;
    int base;
    uint32_t value;
    size_t consumed;
  };
  const Case cases[] = {
      {"0", 0, 0, 1},
      {"42", 10, 42, 2},
      {"  \t\n\v\f\r42 s", 10, 42, 9},
      {"+7x", 10, 7, 2},
      {"4294967295", 10, UINT32_MAX, 10},
      {"4294967296", 10, UINT32_MAX, 10},  // Saturates, digits consumed.
      {"99999999999999999999999", 0, UINT32_MAX, 23},
      {"0x1F", 0, 31, 4},
      {"0X1f", 16, 31, 4},
      {"1f", 16, 31, 2},
      {"ffffffff", 16, UINT32_MAX, 8},
      {"100000000", 16, UINT32_MAX, 9},
      {"010", 0, 10, 3},  // Decimal, not octal.
      {"08", 0, 8, 2},
      {"0x", 0, 0, 1},  // The 0 is a number; the x is not a prefix without digits.
      {"0xg", 16, 0, 1},
      {"0x10", 10, 0, 1},  // Base 10 takes the 0 only.
      {"z", 36, 35, 1},
      {"101", 2, 5, 3},
      {"-1", 10, 0, 0},  // No sign for the unsigned form.
      {"", 10, 0, 0},
      {"   ", 0, 0, 0},
      {"+", 10, 0, 0},
      {"abc", 10, 0, 0},
      {"12", 1, 0, 0},  // Not a base.
      {"12", 37, 0, 0},
  };
  for (const Case& c : cases) {
    const char* end = nullptr;
    EXPECT_EQ(StrToUint32(c.text, &end, c.base), c.value) << "\"" << c.text << "\"";
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed) << "\"" << c.text << "\"";
    EXPECT_EQ(StrToUint32(c.text, nullptr, c.base), c.value) << "\"" << c.text << "\"";
  }
}

TEST(CrtNumber, ParsesSignedValuesAndSaturates) {
  struct Case {
    const char* text;
    int base;
    int32_t value;
    size_t consumed;
  };
  const Case cases[] = {
      {"-2147483648", 10, INT32_MIN, 11},
      {"2147483647", 10, INT32_MAX, 10},
      {"2147483648", 10, INT32_MAX, 10},
      {"-2147483649", 10, INT32_MIN, 11},
      {"-99999999999999999999", 10, INT32_MIN, 21},
      {" -0x10", 0, -16, 6},
      {"+5", 10, 5, 2},
      {"-0", 10, 0, 2},
      {"7fffffff", 16, INT32_MAX, 8},
      {"80000000", 16, INT32_MAX, 8},
      {"-80000000", 16, INT32_MIN, 9},
      {"-", 10, 0, 0},
      {"- 5", 10, 0, 0},
      {"--5", 10, 0, 0},
      {"3 ", 0, 3, 1},
  };
  for (const Case& c : cases) {
    const char* end = nullptr;
    EXPECT_EQ(StrToInt32(c.text, &end, c.base), c.value) << "\"" << c.text << "\"";
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed) << "\"" << c.text << "\"";
  }
}

}  // namespace
