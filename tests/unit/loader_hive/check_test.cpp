// The hive context's header rules and the check's results, each on a one-defect variant of one
// small good hive.
#include <gtest/gtest.h>

#include <functional>

#include "hive_fixture.h"
#include "test_heap.h"

using namespace hivetest;

namespace {

// A function-local static is built on first use, so the lines need no global constructor. The
// state has to live outside the fixture because the debug hook is a plain function pointer that
// carries no context.
std::vector<std::string>& DebugLines() {
  static std::vector<std::string> lines;
  return lines;
}
void RecordDebug(const char* text) { DebugLines().push_back(text); }

// Root children sort First, Many, Second, Wide: First is checked before any sibling comparison.
const char kGood[] = R"({"root": {"keys": {
  "First": {"class": "cls", "keys": {"Inner": {}},
            "values": {"V": "text", "D": ("binary", ("pattern", 100)), "N": 7}},
  "Second": {},
  "Wide": {"wide_names": True, "keys": {"Alpha": {}, "Beta": {}}},
  "Many": {"leaf_max": 2, "keys": {"k1": {}, "k2": {}, "k3": {}}}}}})";

// Cells maps a key path, then a field name such as "key", "subkeys" or "value:V", to the offset of
// that cell. The root has the empty path.
struct GoodHive {
  std::vector<uint8_t> Bytes;
  Layout Cells;
};
// The hive is built once and shared by the tests here, so it is handed out const. A test that
// needs a defect patches its own copy of Bytes.
const GoodHive& Good() {
  static GoodHive good = [] {
    GoodHive g;
    g.Bytes = MakeHive(kGood, &g.Cells);
    return g;
  }();
  return good;
}

// at() throws on a path or field that the layout lacks, so a mistyped name fails the test instead
// of patching offset 0.
uint32_t Cell(const std::string& path, const std::string& field) {
  return Good().Cells.at(path).at(field);
}
// File offset of a cell's data.
size_t Data(const std::string& path, const std::string& field) {
  // The first 4 bytes of a cell hold its size, and the contents follow. The numeric offsets added
  // to Data() below therefore count from the signature of a key or value.
  return CellOffset(Cell(path, field)) + 4;
}
// File offset of the size itself. Cells in use carry a negative size, so writing -8 here shrinks a
// cell to 8 bytes, of which 4 are the size.
size_t SizeField(const std::string& path, const std::string& field) {
  return CellOffset(Cell(path, field));
}

// Nearly 2 GB, far past the end of the small test hive, so an offset with this value cannot land
// on a real cell.
constexpr uint32_t kOutside = 0x7FFFFF00u;

class HiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testheap::Reset();
    DebugLines().clear();
    // The hook is global. TearDown takes it out again, so later tests do not write into these
    // lines.
    HiveDebugOutput = &RecordDebug;
  }
  void TearDown() override {
    HiveDebugOutput = nullptr;
    // Runs after the locals of the test body are destroyed, so a block still alive here was leaked
    // by the load, the check or the release of the context.
    EXPECT_EQ(testheap::LiveBlocks(), 0u);
  }
};

using Patch = std::function<void(std::vector<uint8_t>&)>;

// --- Header ---------------------------------------------------------------------------------

struct HeaderCase {
  const char* Defect;
  Patch Apply;
};

TEST_F(HiveTest, HeaderRulesRefuseEachDefect) {
  // The unpatched hive has to load first. Otherwise the refusals below could come from a fault in
  // the fixture and prove nothing about the single defect.
  LoadedHive good(Good().Bytes);
  ASSERT_EQ(good.Status, 0u);
  const HeaderCase cases[] = {
      {"signature", [](auto& h) { h[3] = 'F'; }},
      {"major 2", [](auto& h) { Put32(h, 20, 2); }},
      {"minor 2", [](auto& h) { Put32(h, 24, 2); }},
      {"log file type", [](auto& h) { Put32(h, 28, 1); }},
      {"format 2", [](auto& h) { Put32(h, 32, 2); }},
      {"cluster 2", [](auto& h) { Put32(h, 44, 2); }},
      {"sequences differ", [](auto& h) { Put32(h, 8, 2); }},
      {"data longer than the file", [](auto& h) { Put32(h, 40, uint32_t(h.size())); }},
      {"file shorter than a base block", [](auto& h) { h.resize(4000); }},
  };
  for (const HeaderCase& c : cases) {
    std::vector<uint8_t> bytes = Good().Bytes;
    c.Apply(bytes);
    // Without a fresh checksum every patched header would be refused for its sum, and the rule
    // under test would not be reached. The sum is stored at offset 508, hence the bound of 512
    // bytes; the 4000-byte variant still gets one.
    if (bytes.size() >= 512) FixChecksum(bytes);
    LoadedHive hive(bytes);
    EXPECT_EQ(hive.Status, kStatusRegistryCorrupt) << c.Defect;
  }
  // The checksum defect stays out of the table because the loop would repair it. Flipping one bit
  // of the stored sum leaves the fields it covers sound.
  std::vector<uint8_t> badSum = Good().Bytes;
  Put32(badSum, 508, Get32(badSum, 508) ^ 1);
  EXPECT_EQ(LoadedHive(badSum).Status, kStatusRegistryCorrupt) << "checksum";
}

TEST_F(HiveTest, ChecksumSpecialValuesAndFlagsCleared) {
  // A reserved word is set so that the XOR of the 127 words becomes 0xFFFFFFFF, then 0.
  for (uint32_t target : {0xFFFFFFFFu, 0u}) {
    std::vector<uint8_t> bytes = Good().Bytes;
    uint32_t sum = 0;
    for (int i = 0; i < 127; ++i) sum ^= Get32(bytes, 4 * i);
    // XOR with sum cancels the old total and XOR with target puts in the new one. For target 0 the
    // word becomes old ^ sum, and the total is sum ^ sum = 0.
    Put32(bytes, 400, Get32(bytes, 400) ^ sum ^ target);
    // These two totals are never stored as they are: 0 becomes 1, and 0xFFFFFFFF becomes
    // 0xFFFFFFFE.
    uint32_t stored = target == 0 ? 1 : 0xFFFFFFFEu;
    EXPECT_EQ(HiveChecksum(reinterpret_cast<HiveBaseBlock*>(bytes.data())), stored);
    // The raw XOR in the checksum field has to be refused, although it is the true total of the
    // words.
    Put32(bytes, 508, target);
    EXPECT_EQ(LoadedHive(bytes).Status, kStatusRegistryCorrupt) << std::hex << target;
    Put32(bytes, 508, stored);
    // Offset 4088 lies past the 508 bytes that are summed, so this needs no new checksum. The load
    // has to accept the value and reset it to 0.
    Put32(bytes, 4088, 0x55);
    LoadedHive hive(bytes);
    EXPECT_EQ(hive.Status, 0u) << std::hex << target;
    EXPECT_EQ(Get32(hive.Bytes, 4088), 0u);
  }
}

// --- Check ----------------------------------------------------------------------------------

struct CheckCase {
  const char* Defect;
  // Result code of HiveCheck; 0 means that no fault was found.
  uint32_t Result;
  Patch Apply;
};

uint32_t CheckVariant(const Patch& apply,
                      uint32_t flags = kHiveCheckPurgeVolatile | kHiveCheckBins) {
  std::vector<uint8_t> bytes = Good().Bytes;
  apply(bytes);
  // Some patches change the base block, such as the root offset at 36. The sum is redone so that
  // the load succeeds and the fault is left for HiveCheck to find.
  FixChecksum(bytes);
  LoadedHive hive(bytes);
  EXPECT_EQ(hive.Status, 0u);
  return HiveCheck(&hive.Hive, flags);
}

TEST_F(HiveTest, CheckFindsEachDefect) {
  EXPECT_EQ(CheckVariant([](auto&) {}), 0u);
  // Captured by value in the patches that change First's key cell. Its fields are addressed from
  // here, for instance the parent at +16, the subkey count at +20 and the name length at +72.
  const size_t first = Data("First", "key");
  // The order of the rows matters: debug lines pile up over all the runs, and the assertions after
  // the loop pick them by index.
  const CheckCase cases[] = {
      {"root outside the hive", 9, [](auto& h) { Put32(h, 36, kOutside); }},
      {"siblings out of order", 10,
       [](auto& h) {
         // Skips the list's 2-byte kind and 2-byte count. Entries are 8 bytes each, so the swap
         // exchanges Alpha and Beta whole and only their order is wrong.
         size_t list = Data("Wide", "subkeys") + 4;
         std::swap_ranges(h.begin() + list, h.begin() + list + 8, h.begin() + list + 8);
       }},
      {"subkey outside the hive", 14, [](auto& h) { Put32(h, Data("", "subkeys") + 4, kOutside); }},
      {"key cell too small", 15, [](auto& h) { Put32(h, SizeField("First", "key"), -8); }},
      {"key cell too large", 16, [](auto& h) { Put32(h, SizeField("First", "key"), -1128); }},
      {"empty name", 17, [first](auto& h) { Put16(h, first + 72, 0); }},
      {"name longer than the cell", 18, [first](auto& h) { Put16(h, first + 72, 1000); }},
      {"wrong parent", 19, [first](auto& h) { Put32(h, first + 16, Cell("Second", "key")); }},
      {"not nk", 20, [first](auto& h) { h[first + 1] = 'x'; }},
      {"class outside", 21, [first](auto& h) { Put32(h, first + 48, kOutside); }},
      {"value list outside", 22, [first](auto& h) { Put32(h, first + 40, kOutside); }},
      {"value list unreadable", 23,
       [](auto& h) { Put32(h, SizeField("First", "values"), 0x80000010u); }},
      {"value list too small", 24, [first](auto& h) { Put32(h, first + 36, 100); }},
      {"nil value", 25, [](auto& h) { Put32(h, Data("First", "values"), kHiveNil); }},
      {"value outside", 26, [](auto& h) { Put32(h, Data("First", "values"), kOutside); }},
      {"value unreadable", 27, [](auto& h) { Put32(h, SizeField("First", "value:V"), -8); }},
      {"value name longer than its cell", 28,
       [](auto& h) { Put16(h, Data("First", "value:V") + 2, 1000); }},
      {"empty data with a data cell", 29,
       [](auto& h) { Put32(h, Data("First", "value:D") + 4, 0); }},
      {"data cell outside", 30, [](auto& h) { Put32(h, Data("First", "value:D") + 8, kOutside); }},
      {"not vk", 31, [](auto& h) { h[Data("First", "value:V") + 1] = 'x'; }},
      {"subkey list outside", 33, [first](auto& h) { Put32(h, first + 28, kOutside); }},
      {"subkey list unreadable", 34, [](auto& h) { Put32(h, SizeField("First", "subkeys"), -4); }},
      {"subkey list count past its cell", 34,
       [](auto& h) { Put16(h, Data("First", "subkeys") + 2, 1000); }},
      {"subkey count differs", 35, [first](auto& h) { Put32(h, first + 20, 2); }},
      {"ri leaf count differs", 35, [](auto& h) { Put32(h, Data("Many", "key") + 20, 4); }},
      {"ri leaf outside", 36, [](auto& h) { Put32(h, Data("Many", "subkeys") + 4, kOutside); }},
      {"ri leaf unreadable", 37, [](auto& h) { Put32(h, SizeField("Many", "leaves0"), -4); }},
      {"ri leaf of a wrong kind", 38, [](auto& h) { h[Data("Many", "leaves0")] = 'r'; }},
      {"unknown list kind", 39, [](auto& h) { h[Data("First", "subkeys")] = 'x'; }},
  };
  for (const CheckCase& c : cases) EXPECT_EQ(CheckVariant(c.Apply), c.Result) << c.Defect;
  // The subkey-list faults are named on the debug output with the key.
  ASSERT_EQ(DebugLines().size(), 4u);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  for (const std::string& line : DebugLines()) {
    EXPECT_EQ(line.rfind("KOVAN DENETIM: ", 0), 0u) << line;
  }
  EXPECT_NE(DebugLines()[0].find("First anahtar"), std::string::npos) << DebugLines()[0];
  EXPECT_NE(DebugLines()[1].find("Many anahtar"), std::string::npos) << DebugLines()[1];
}

TEST_F(HiveTest, CheckRefusesBadCallsAndLackOfMemory) {
  LoadedHive hive(Good().Bytes);
  // Neither 1 nor 32 is accepted as a flag. The result is 1 even when 32 comes with a valid flag.
  EXPECT_EQ(HiveCheck(&hive.Hive, 1), 1u);
  EXPECT_EQ(HiveCheck(&hive.Hive, 32 | kHiveCheckBins), 1u);
  // A failed allocation has its own result, 8, so that lack of memory is not taken for a damaged
  // hive.
  testheap::FailOnce(0);
  EXPECT_EQ(HiveCheck(&hive.Hive, kHiveCheckBins), 8u);
  // A zeroed context has no hive behind it and gives 3, with or without the bin check.
  HiveCtx empty{};
  EXPECT_EQ(HiveCheck(&empty, kHiveCheckBins), 3u);
  EXPECT_EQ(HiveCheck(&empty, 0), 3u);
}

TEST_F(HiveTest, DeepNestingAndCyclesEndTheWalk) {
  auto chain = [](int depth) {
    std::string path = "k";
    // Four backslashes here are two in the description, which its Python string literal reads as
    // one separator. chain(3) thus describes three nested keys named k.
    for (int i = 1; i < depth; ++i) path += "\\\\k";
    return "{\"root\": {\"keys\": {\"" + path + "\": {}}}}";
  };
  // 254 nested keys below the root are the deepest tree accepted; one more gives 13.
  LoadedHive deepest(MakeHive(chain(254)));
  EXPECT_EQ(HiveCheck(&deepest.Hive, kHiveCheckBins), 0u);
  LoadedHive tooDeep(MakeHive(chain(255)));
  EXPECT_EQ(HiveCheck(&tooDeep.Hive, kHiveCheckBins), 13u);

  // The root lists itself as its only subkey and names itself as parent.
  Layout cells;
  std::vector<uint8_t> bytes = MakeHive(R"({"root": {"keys": {"x": {}}}})", &cells);
  uint32_t root = cells[""]["key"];
  // The first entry of the list follows 4 bytes of cell size and 4 bytes of list header.
  Put32(bytes, CellOffset(cells[""]["subkeys"]) + 8, root);
  // The parent has to match too, or the check would stop with 19, wrong parent, before it went
  // round the cycle.
  Put32(bytes, CellOffset(root) + 4 + 16, root);
  LoadedHive cycle(bytes);
  EXPECT_EQ(HiveCheck(&cycle.Hive, kHiveCheckBins), 13u);

  // Every entry of a list names the same subkey, which does the same one level down: every
  // visit is sound alone, but the walk would grow without bound.
  bytes = MakeHive(R"({"root": {"keys": {"a": {"keys": {"b": {"keys": {"c": {}}}}}}}})", &cells);
  for (const char* path : {"", "a", "a\\b"}) {
    // The child is read from the original list, before the key is pointed at the new one below.
    uint32_t child = Get32(bytes, CellOffset(cells[path]["subkeys"]) + 8);
    // Cell offsets count from the end of the base block, so the current end of the file minus that
    // block is where the appended cell will stand.
    uint32_t list = uint32_t(bytes.size() - kHiveBaseBlockBytes);
    // 8 bytes of size and list header plus 2000 entries of 8 bytes make 16008 bytes.
    std::vector<uint8_t> cell(8 + 2000 * 8);
    Put32(cell, 0, uint32_t(-int32_t(cell.size())));
    cell[4] = 'l';
    cell[5] = 'f';
    Put16(cell, 6, 2000);
    for (int i = 0; i < 2000; ++i) Put32(cell, 8 + 8 * i, child);
    bytes.insert(bytes.end(), cell.begin(), cell.end());
    size_t key = CellOffset(cells[path]["key"]) + 4;
    // The key's count has to agree with the new list, or the check would report 35 instead. Three
    // levels of 2000 entries would mean 8,000,000,000 visits at the lowest level.
    Put32(bytes, key + 20, 2000);
    Put32(bytes, key + 28, list);
  }
  // The header has to cover the three appended cells. This field lies within the checksummed
  // words, so the sum is redone after it.
  Put32(bytes, 40, uint32_t(bytes.size() - kHiveBaseBlockBytes));
  FixChecksum(bytes);
  LoadedHive shared(bytes);
  ASSERT_EQ(shared.Status, 0u);
  EXPECT_EQ(HiveCheck(&shared.Hive, kHiveCheckBins), 13u);
}

TEST_F(HiveTest, VolatileSubkeysArePurged) {
  // The minor version decides what a purge writes into the volatile list offset: nil for 3,
  // 0xBAADF00D for 5.
  for (int minor : {3, 5}) {
    Layout cells;
    std::vector<uint8_t> bytes = MakeHive(
        "{\"minor\": " + std::to_string(minor) + R"(, "root": {"keys": {"k": {}}}})", &cells);
    size_t key = CellOffset(cells["k"]["key"]) + 4;
    // The key claims three volatile subkeys with a list at 0x1234. Keeping them has to pass the
    // check and leave the count alone, while purging resets both fields.
    Put32(bytes, key + 24, 3);
    Put32(bytes, key + 32, 0x1234);
    LoadedHive kept(bytes);
    EXPECT_EQ(HiveCheck(&kept.Hive, kHiveCheckKeepVolatile | kHiveCheckBins), 0u);
    EXPECT_EQ(Get32(kept.Bytes, key + 24), 3u);
    LoadedHive purged(bytes);
    EXPECT_EQ(HiveCheck(&purged.Hive, kHiveCheckPurgeVolatile | kHiveCheckBins), 0u);
    EXPECT_EQ(Get32(purged.Bytes, key + 24), 0u);
    EXPECT_EQ(Get32(purged.Bytes, key + 32), minor > 3 ? 0xBAADF00Du : kHiveNil);
  }
}

}  // namespace
