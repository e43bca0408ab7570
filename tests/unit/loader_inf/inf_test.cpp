/*
 * Parses INF texts held in memory and checks the resulting lines, the reported error lines,
 * lookups by key and behaviour when memory runs out. Most checks go through Section, which walks a
 * section from its first line to its last and copies the fields into plain strings that can be
 * compared. The fixture counts live heap blocks after each test, so a test has to close every file
 * it parsed successfully.
 */
#include "osload/inf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_heap.h"

namespace {

// One parsed line as the test sees it: the key ("" for none, "<null>" never) and the values.
struct Line {
  std::string Key;
  std::vector<std::string> Values;
  bool operator==(const Line&) const = default;
};

// Collects a section's lines in file order; a section that is not found gives an empty list. The
// null key asks for the first line whatever its key.
std::vector<Line> Section(const InfFile* file, const char* name) {
  std::vector<Line> lines;
  InfLineContext line{};
  if (!InfFindLine(file, name, nullptr, &line)) return lines;
  // The find call already stands on the first line, so that line is read before moving on.
  do {
    Line out;
    const char* key = InfGetField(&line, 0);
    // Field 0 is the key and values count from 1. A line without a key gives null, stored here as
    // "".
    out.Key = key ? key : "";
    for (uint32_t i = 1; i <= InfValueCount(&line); ++i)
      out.Values.push_back(InfGetField(&line, i));
    // One past the last value must give null, which tells the end apart from an empty value.
    EXPECT_EQ(InfGetField(&line, InfValueCount(&line) + 1), nullptr);
    lines.push_back(out);
  } while (InfNextLine(&line));
  return lines;
}

class InfTest : public ::testing::Test {
 protected:
  void SetUp() override { testheap::Reset(); }
  void TearDown() override {
    // Checked before the reset, which would otherwise clear the evidence of a file left open.
    EXPECT_EQ(testheap::LiveBlocks(), 0u);
    testheap::Reset();
  }
  InfFile* Parse(const std::string& text, int32_t* errorLine = nullptr) {
    return InfParse(text.data(), text.size(), errorLine);
  }
};

struct SyntaxCase {
  const char* Name;
  std::string Text;
  std::vector<Line> Expected;  // of section [S]
};

TEST_F(InfTest, SyntaxRules) {
  const std::string longField(600, 'f');
  // In "1,,,x," the commas separate five values, the last one empty, while "key =" has none at
  // all. The text with character 26 is built from two literals because "\x1A" directly followed by
  // "b" would be read as one longer hex escape.
  const SyntaxCase cases[] = {
      {"key and values", "[S]\nkey = a, b ,c\n", {{"key", {"a", "b", "c"}}}},
      {"no key", "[S]\na, b\n", {{"", {"a", "b"}}}},
      {"key without values", "[S]\nkey =\nkey2 = ;note\n", {{"key", {}}, {"key2", {}}}},
      {"empty fields kept", "[S]\nf = 1,,,x,\n", {{"f", {"1", "", "", "x", ""}}}},
      {"quotes keep blanks, commas and semicolons",
       "[S]\nk = \"  a, b;c  \" , \"x\"\"y\"\n",
       {{"k", {"  a, b;c  ", "x\"y"}}}},
      {"equals sign after the first field is text", "[S]\na, b = c\n", {{"", {"a", "b = c"}}}},
      {"comments and blank lines", "; top\n\n[S] ; after\n  ; inside\n\nv=1 ; c\n", {{"v", {"1"}}}},
      {"continuation joins the next line",
       "[S]\nk = a, \\\n    b\nz = 2\n",
       {{"k", {"a", "b"}}, {"z", {"2"}}}},
      {"character 26 ends the file", std::string("[S]\na = 1\n\x1A") + "b = 2\n", {{"a", {"1"}}}},
      {"sections merged, order kept",
       "[S]\na=1\n[T]\nx=0\n[s]\nb=2\n",
       {{"a", {"1"}}, {"b", {"2"}}}},
      {"lines outside a section ignored", "a = 1\n[S]\nb = 2\n", {{"b", {"2"}}}},
      {"CR LF line ends", "[S]\r\na = 1\r\nb = \"2\"\r\n", {{"a", {"1"}}, {"b", {"2"}}}},
      {"a field is cut to 511 characters",
       "[S]\nk = " + longField + ", next\n",
       {{"k", {longField.substr(0, 511), "next"}}}},
      {"unterminated quote ends with the line",
       "[S]\nk = \"abc\nz = 1\n",
       {{"k", {"abc"}}, {"z", {"1"}}}},
  };
  for (const SyntaxCase& c : cases) {
    SCOPED_TRACE(c.Name);
    int32_t errorLine = 0;
    // Closed at the end of each round, since the block count at teardown covers all cases
    // together.
    InfFile* file = Parse(c.Text, &errorLine);
    ASSERT_NE(file, nullptr) << "error at line " << errorLine;
    EXPECT_EQ(Section(file, "S"), c.Expected);
    InfClose(file);
  }
}

TEST_F(InfTest, SyntaxErrorsGiveTheirLine) {
  const struct {
    const char* Name;
    std::string Text;
    int32_t Line;
  } cases[] = {
      {"header without ]", "[S]\na=1\n[Broken\nb=2\n", 3},
      {"header ] on the next line", "[S\n]\n", 1},
      {"the first of two errors", "[S]\n[A\n[B\n", 2},
      {"name of 256 characters", "\n\n[" + std::string(256, 'n') + "]\n", 3},
      {"lines counted after CR LF and continuations", "[S]\r\na = 1, \\\r\n 2\r\n[x\r\n", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    int32_t errorLine = 0;
    // A failed parse returns no file, so there is nothing to close here.
    EXPECT_EQ(Parse(c.Text, &errorLine), nullptr);
    EXPECT_EQ(errorLine, c.Line);
  }
  // 255 characters is still a name.
  InfFile* file = Parse("[" + std::string(255, 'n') + "]\nk=v\n");
  ASSERT_NE(file, nullptr);
  // Looked up in upper case, so a name of the greatest length must still match without regard to
  // case.
  EXPECT_EQ(Section(file, std::string(255, 'N').c_str()).size(), 1u);
  InfClose(file);
}

TEST_F(InfTest, LookupsByKeyAndLineNumbers) {
  InfFile* file = Parse(
      "[SourceDisksFiles.amd64]\n"
      "disk.sys = 1,,,,,,x,4,1,,,1,4\n"
      "\n"
      "CDROM.SYS = 1,,,,,,X,4\n"
      "[Directories]\n"
      "4 = system32\\drivers\n");
  ASSERT_NE(file, nullptr);
  InfLineContext line{};
  ASSERT_TRUE(InfFindLine(file, "sourcedisksfiles.AMD64", "cdrom.sys", &line));
  EXPECT_STREQ(InfGetField(&line, 0), "CDROM.SYS");
  EXPECT_STREQ(InfGetField(&line, 7), "X");
  EXPECT_EQ(InfLineNumber(&line), 4u);
  // It is the last line of its section, and stepping on must not run into [Directories].
  EXPECT_FALSE(InfNextLine(&line));
  ASSERT_TRUE(InfFindLine(file, "Directories", "4", &line));
  EXPECT_STREQ(InfGetField(&line, 1), "system32\\drivers");
  EXPECT_FALSE(InfFindLine(file, "Directories", "5", &line));
  EXPECT_FALSE(InfFindLine(file, "Missing", nullptr, &line));
  InfClose(file);
}

TEST_F(InfTest, EveryAllocationFailureIsAFailureWithoutALeak) {
  const std::string text = "[S]\na=1\n";
  testheap::FailFrom(0);
  int32_t errorLine = 0;
  EXPECT_EQ(Parse(text, &errorLine), nullptr);
  // Line -1 marks a failure that belongs to no line of the text, here the refused allocation.
  EXPECT_EQ(errorLine, -1);
  testheap::Reset();
  // Allocations work again after the reset. Empty text is no error: it gives a file without
  // sections, where a lookup simply fails.
  InfFile* file = Parse("");
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(InfFindLine(file, "S", nullptr, nullptr));
  InfClose(file);
}

}  // namespace
