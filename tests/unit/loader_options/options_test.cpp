// The load option helpers: tokens, the matching rule, appending at either end, removal with
// the separators before a token, and the size - 1 bound of every edit.
#include "osload/options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Tokens(const char* options) {
  std::vector<std::string> tokens;
  const char* cursor = options;
  size_t length = 0;
  while (const char* token = OptNext(&cursor, &length)) tokens.emplace_back(token, length);
  EXPECT_EQ(length, 0u);
  return tokens;
}

}  // namespace

TEST(OptNext, SplitsAtBlanksTabsAndSlashes) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Tokens("/FASTDETECT /SOS RDPATH=pelora.iso"),
            (V{"FASTDETECT", "SOS", "RDPATH=pelora.iso"}));
  EXPECT_EQ(Tokens("A/B\tC  /D"), (V{"A", "B", "C", "D"}));
  // A stray slash is no token and does not hide the options after it.
  EXPECT_EQ(Tokens(" \t/ //A/ /B/ "), (V{"A", "B"}));
  EXPECT_EQ(Tokens(""), V{});
  EXPECT_EQ(Tokens(" / \t"), V{});
}

struct FindCase {
  const char* options;
  const char* name;
  const char* found;  // the token's text, or null
};

class OptFindTable : public ::testing::TestWithParam<FindCase> {};

TEST_P(OptFindTable, MatchesByTheNameRule) {
  const FindCase& c = GetParam();
  size_t length = 99;
  const char* token = OptFindLen(c.options, c.name, &length);
  EXPECT_EQ(OptFind(c.options, c.name), token);
  if (!c.found) {
    EXPECT_EQ(token, nullptr);
    EXPECT_EQ(length, 0u);
    return;
  }
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(std::string(token, length), c.found);
  // The token is the one inside the options text, not a copy.
  EXPECT_GE(token, c.options);
  EXPECT_LT(token, c.options + strlen(c.options));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptFindTable,
    ::testing::Values(
        // A plain name matches only the token of exactly that name, in any case.
        FindCase{"/SAFEBOOT:MINIMAL /SOS", "SAFEBOOT", nullptr},
        FindCase{"/SAFEBOOT:MINIMAL /safeboot", "SAFEBOOT", "safeboot"},
        FindCase{"/DEBUGPORT=COM1 /NODEBUG /Debug", "DEBUG", "Debug"},
        FindCase{"/DEBUG", "DEBUGPORT=", nullptr},
        // A name ending in ":" or "=" matches every token that begins with it.
        FindCase{"/SAFEBOOT /SAFEBOOT:MINIMAL", "SAFEBOOT:", "SAFEBOOT:MINIMAL"},
        FindCase{"/SOS /debugport=com2 /DEBUGPORT=COM1", "DEBUGPORT=", "debugport=com2"},
        FindCase{"/KERNEL=", "KERNEL=", "KERNEL="}, FindCase{"/SAFEBOOT", "SAFEBOOT:", nullptr},
        // A value ends at the next blank, tab or slash.
        FindCase{"/RDPATH=a/b.iso", "RDPATH=", "RDPATH=a"},
        FindCase{"RDPATH=x\t/SOS", "RDPATH=", "RDPATH=x"}, FindCase{"/SOS", "", nullptr},
        FindCase{"", "SOS", nullptr}));

struct AppendCase {
  const char* before;
  size_t size;
  bool atEnd;
  const char* text;
  const char* after;
  bool whole;
};

class OptAppendTable : public ::testing::TestWithParam<AppendCase> {};

TEST_P(OptAppendTable, AddsOneBlankAndNeverPassesTheSize) {
  const AppendCase& c = GetParam();
  std::vector<char> buffer(c.size + 8, '#');
  std::memcpy(buffer.data(), c.before, strlen(c.before) + 1);
  EXPECT_EQ(OptAppend(buffer.data(), c.size, c.atEnd, c.text), c.whole);
  EXPECT_STREQ(buffer.data(), c.after);
  for (size_t i = c.size; i < buffer.size(); i++) ASSERT_EQ(buffer[i], '#') << "written at " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptAppendTable,
    ::testing::Values(AppendCase{"", 16, true, "SOS", "SOS", true},
                      AppendCase{"/A", 16, true, "SOS", "/A SOS", true},
                      AppendCase{"/A ", 16, true, "SOS", "/A SOS", true},
                      AppendCase{"/A\t", 16, true, "SOS", "/A\tSOS", true},
                      AppendCase{"/A", 16, true, " SOS", "/A SOS", true},
                      AppendCase{"/A", 16, true, "", "/A", true},
                      AppendCase{"", 16, false, "SOS", "SOS", true},
                      AppendCase{"/A", 16, false, "SOS", "SOS /A", true},
                      AppendCase{"/A", 16, false, "SOS ", "SOS /A", true},
                      AppendCase{" /A", 16, false, "SOS", "SOS /A", true},
                      AppendCase{"\t/A", 16, false, "SOS", "SOS\t/A", true},
                      // Cut at size - 1: at the end the text loses its tail ...
                      AppendCase{"/A", 8, true, "SOSXYZ", "/A SOSX", false},
                      AppendCase{"/ABCDE", 8, true, "X", "/ABCDE ", false},
                      AppendCase{"/ABCDEF", 8, true, "X", "/ABCDEF", false},
                      // ... at the front the old text does.
                      AppendCase{"/ABCDEF", 8, false, "SOS", "SOS /AB", false},
                      AppendCase{"/A", 4, false, "SOSXYZ", "SOS", false},
                      AppendCase{"", 1, true, "X", "", false}));

TEST(OptAppend, CutsAnUnterminatedTextToTheBufferFirst) {
  char buffer[8];
  std::memcpy(buffer, "ABCDEFGH", 8);  // no NUL in its 8 bytes
  EXPECT_FALSE(OptAppend(buffer, sizeof(buffer), true, "X"));
  EXPECT_STREQ(buffer, "ABCDEFG");
  EXPECT_FALSE(OptAppend(buffer, 0, true, "X"));
}

struct ReplaceCase {
  const char* before;
  std::vector<const char*> remove;
  std::vector<const char*> add;
  bool atEnd;
  const char* after;
};

class OptReplaceTable : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(OptReplaceTable, RemovesWithTheSeparatorsBeforeThenAdds) {
  const ReplaceCase& c = GetParam();
  char buffer[64];
  std::strcpy(buffer, c.before);
  std::vector<const char*> remove = c.remove, add = c.add;
  remove.push_back(nullptr);
  add.push_back(nullptr);
  EXPECT_TRUE(OptReplace(buffer, sizeof(buffer), c.atEnd, add.data(), remove.data()));
  EXPECT_STREQ(buffer, c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptReplaceTable,
    ::testing::Values(
        ReplaceCase{"/SAFEBOOT:NETWORK /SOS", {"SAFEBOOT SAFEBOOT:"}, {}, true, " /SOS"},
        ReplaceCase{"/SOS /NODEBUG", {"NODEBUG"}, {}, true, "/SOS"},
        ReplaceCase{"/SOS \t/NODEBUG\t/X", {"NODEBUG"}, {}, true, "/SOS\t/X"},
        // Text on both sides stays apart by one blank.
        ReplaceCase{"/A /X/B", {"X"}, {}, true, "/A /B"},
        ReplaceCase{"/A/X/B", {"X"}, {}, true, "/A /B"},
        ReplaceCase{"A X B", {"X"}, {}, true, "A B"},
        // Every matching token goes, and only matching ones.
        ReplaceCase{"/X /X /A /x", {"X"}, {}, true, " /A"},
        ReplaceCase{"/XA /X /AX", {"X"}, {}, true, "/XA /AX"},
        ReplaceCase{"/x:1 /X:2 /XY /X:", {"X:"}, {}, true, " /XY"},
        // Every token of every remove string is a name.
        ReplaceCase{"/A /C /B", {"A /B", "C"}, {}, true, ""},
        ReplaceCase{"/DEBUGPORT=COM1 /SOS",
                    {"DEBUGPORT="},
                    {"DEBUGPORT=COM2", "BAUDRATE=9600"},
                    true,
                    " /SOS DEBUGPORT=COM2 BAUDRATE=9600"},
        ReplaceCase{"/SOS", {}, {"A", "B"}, false, "B A /SOS"},
        ReplaceCase{"/SOS", {}, {}, true, "/SOS"}));

TEST(OptReplace, NullListsAndTheSizeBound) {
  char buffer[12] = "/A /B";
  EXPECT_TRUE(OptReplace(buffer, sizeof(buffer), true, nullptr, nullptr));
  EXPECT_STREQ(buffer, "/A /B");
  const char* const add[] = {"LONGER", nullptr};
  const char* const remove[] = {"A", nullptr};
  EXPECT_TRUE(OptReplace(buffer, sizeof(buffer), true, add, remove));
  EXPECT_STREQ(buffer, " /B LONGER");
  EXPECT_FALSE(OptReplace(buffer, sizeof(buffer), true, add, nullptr));
  EXPECT_STREQ(buffer, " /B LONGER ");
  EXPECT_EQ(strlen(buffer), sizeof(buffer) - 1);
}
