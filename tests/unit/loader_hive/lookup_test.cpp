// Every key and value of large hives looked up with the loader's code and compared with what
// hivex, a reader nobody here wrote, lists for the same file.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "hive_fixture.h"
#include "test_heap.h"

using namespace hivetest;

namespace {

// Reads an expectation file line by line and checks that the loader's lookups give the same keys
// and values for the same hive. Each line is split at tabs into a kind, a key path and, for
// values, a name, a type and hex data; the text helpers turn these into the UTF-16 names and bytes
// the loader works with. A second pass walks the subkeys by index, using the paths gathered in the
// first, so that extra or repeated keys show up as well.
std::u16string FromUtf8(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    uint8_t c = uint8_t(text[i]);
    uint32_t code = c;
    size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    // Drops the length marker from the lead byte: with two bytes to follow, 0x3F >> 2 = 0x0F keeps
    // the low four bits.
    if (extra) code = c & (0x3F >> extra);
    for (size_t k = 1; k <= extra && i + k < text.size(); ++k)
      code = (code << 6) | (text[i + k] & 0x3F);
    i += extra + 1;
    if (code >= 0x10000) {
      // Codes above 16 bits become a surrogate pair: 0x1F600 leaves 0xF600, which gives 0xD83D and
      // 0xDE00.
      code -= 0x10000;
      out += char16_t(0xD800 + (code >> 10));
      out += char16_t(0xDC00 + (code & 0x3FF));
    } else {
      out += char16_t(code);
    }
  }
  return out;
}

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> parts;
  std::stringstream in(line);
  std::string part;
  while (std::getline(in, part, '\t')) parts.push_back(part);
  // getline yields no empty last field, so it is added here. The root key's line needs this: its
  // path is empty, and "K" plus a tab must still give two fields.
  if (!line.empty() && line.back() == '\t') parts.push_back("");
  return parts;
}

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  // Takes two digits at a time, so empty text gives no bytes, as for a value without data.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// ASCII letters swapped between cases, so that the lookups must ignore case.
std::u16string SwapCase(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'a' && c <= u'z') {
      c = char16_t(c - 32);
    } else if (c >= u'A' && c <= u'Z') {
      c = char16_t(c + 32);
    }
  }
  return text;
}

int bigNotes = 0;
void CountNote(const char* text) {
  // Matches the whole text, so other debug notes are not counted.
  bigNotes += std::string(text) == "Big keys aren't supported!\n";
}

class LookupTest : public ::testing::TestWithParam<const char*> {
 protected:
  // Runs once for the suite, so one script run makes the hives for all parameters.
  static void SetUpTestSuite() {
    Shell(Python("tests/unit/loader_hive/make_lookup_hives.py") + " " + Quote(Dir()));
  }
  static std::string Dir() { return WorkDir() + "/lookup"; }
  void SetUp() override { testheap::Reset(); }
};

TEST_P(LookupTest, EveryKeyAndValueAsHivexReadsThem) {
  std::string name = GetParam();
  LoadedHive hive(ReadBytes(Dir() + "/" + name + ".hiv"));
  ASSERT_EQ(hive.Status, 0u);
  ASSERT_EQ(HiveCheck(&hive.Hive, kHiveCheckPurgeVolatile | kHiveCheckBins), 0u);
  // Hooked up only after loading and checking, so the count covers the lookups alone.
  HiveDebugOutput = &CountNote;
  bigNotes = 0;

  std::ifstream expect(Dir() + "/" + name + ".expect");
  std::string line;
  std::set<std::u16string> paths;
  size_t keys = 0, values = 0, big = 0;
  while (std::getline(expect, line)) {
    std::vector<std::string> f = Split(line);
    ASSERT_GE(f.size(), 2u) << line;
    std::u16string path = FromUtf8(f[1]);
    uint32_t key = hive.Key(path);
    ASSERT_NE(key, kHiveNil) << line;
    if (f[0] == "K") {
      ++keys;
      paths.insert(path);
      // The same key must come back, not just some key, whatever the case of the path.
      EXPECT_EQ(hive.Key(SwapCase(path)), key) << line;
      continue;
    }
    ASSERT_GE(f.size(), 3u) << line;
    std::u16string valueName = FromUtf8(f[2]);
    uint32_t value = HiveFindValue(&hive.Hive, key, HiveNameOf(valueName.data(), valueName.size()));
    ASSERT_NE(value, kHiveNil) << line;
    std::u16string swapped = SwapCase(valueName);
    EXPECT_EQ(HiveFindValue(&hive.Hive, key, HiveNameOf(swapped.data(), swapped.size())), value);
    uint32_t type = 0, length = 0;
    uint8_t* data = nullptr;
    if (f[0] == "B") {
      ++big;
      // A value marked "B" is found by name, but its data is refused.
      EXPECT_FALSE(HiveValueData(&hive.Hive, value, &type, &data, &length)) << line;
      continue;
    }
    ++values;
    ASSERT_EQ(f.size(), 5u) << line;
    ASSERT_TRUE(HiveValueData(&hive.Hive, value, &type, &data, &length)) << line;
    EXPECT_EQ(type, std::stoul(f[3])) << line;
    EXPECT_EQ(std::vector<uint8_t>(data, data + length), FromHex(f[4])) << line;
  }
  HiveDebugOutput = nullptr;
  // Each refused big value must leave exactly one note, and the other values none.
  EXPECT_EQ(bigNotes, int(big));
  EXPECT_GT(values, keys);

  // Enumerating every key's subkeys by index meets exactly the keys hivex lists.
  std::set<std::u16string> seen{u""};
  // Seen starts with the root, which is nobody's subkey. The paths from the file drive the walk,
  // and each child must be new when inserted, so a subkey listed twice fails here.
  for (const std::u16string& path : paths) {
    uint32_t key = hive.Key(path);
    uint32_t count = HiveSubkeyCount(&hive.Hive, key);
    for (uint32_t i = 0; i < count; ++i) {
      HiveName childName{};
      ASSERT_NE(HiveKey(&hive.Hive, HiveSubkeyByIndex(&hive.Hive, key, i), &childName), nullptr);
      std::u16string child;
      for (uint32_t c = 0; c < childName.Length(); ++c) child += childName.At(c);
      // Children of the root get no leading backslash, to match the paths in the file.
      EXPECT_TRUE(seen.insert(path.empty() ? child : path + u"\\" + child).second);
    }
    // The index after the last subkey gives nil, not a wrapped or stale entry.
    EXPECT_EQ(HiveSubkeyByIndex(&hive.Hive, key, count), kHiveNil);
  }
  // Equality works both ways: a key missed by the enumeration fails, and so does one the file does
  // not list.
  EXPECT_EQ(seen, paths);
  // Guards against a hive that came out too small to exercise large subkey lists.
  if (name == std::string("lh_ri")) EXPECT_GT(keys, 3000u);
  EXPECT_EQ(hive.Key(u"ControlSet001\\Services\\NoSuchService"), kHiveNil);
  // A name cut short must not match as a prefix.
  EXPECT_EQ(hive.Key(u"ControlSet001\\Servic"), kHiveNil);
}

INSTANTIATE_TEST_SUITE_P(Hives, LookupTest,
                         ::testing::Values("lh_ri", "lf", "li", "minor3", "merged"));

}  // namespace
