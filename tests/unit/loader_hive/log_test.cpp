// Replaying a log over a damaged hive copy, and the logs that are refused.
#include <gtest/gtest.h>

#include <functional>

#include "hive_fixture.h"
#include "test_heap.h"

using namespace hivetest;

namespace {

// Three pages of data: the log carries pages 0 and 2 of the good hive.
const char kHive[] = R"({"root": {"keys": {"a": {"values": {"x": ("binary", ("pattern", 3000))}},
  "b": {"values": {"y": ("binary", ("pattern", 3000))}},
  "c": {"values": {"z": ("binary", ("pattern", 3000))}}}}})";

// Replays a registry log over a damaged copy of a good hive and checks both outcomes: the data
// comes back, or the log is refused and the copy stays as it was. SetUp writes the good hive and a
// log carrying two of its pages; each test then damages its own copy and hands it with a log to
// Apply. The size check in SetUp guarantees a 4096-byte header and three pages, so that page 2
// exists to be damaged.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testheap::Reset();
    hivePath_ = WorkDir() + "/log_good.hiv";
    good_ = WriteHive(hivePath_, kHive);
    ASSERT_GE(good_.size(), 4096u + 3 * 4096u);
    log_ = WriteLog(WorkDir() + "/log_good.log", hivePath_, {0, 2});
  }
  // The good hive with its pages 0 and 2 scrambled and its sequence numbers apart.
  std::vector<uint8_t> Damaged() const {
    std::vector<uint8_t> bytes = good_;
    for (size_t page : {0, 2}) {
      // Page 2 starts at file offset 4096 + 2 * 4096 = 12288. Page 1 stays intact because the log
      // does not carry it and could not repair it.
      for (size_t i = 0; i < 4096; i += 7) bytes[4096 + page * 4096 + i] ^= 0x5A;
    }
    Put32(bytes, 4, 7);
    // The header was just edited, so its checksum is recomputed; otherwise a checksum mismatch
    // would mask the state under test.
    FixChecksum(bytes);
    return bytes;
  }
  bool Apply(std::vector<uint8_t>& hive, const std::vector<uint8_t>& log) {
    // The log goes in twice: whole, for its base block, and from byte 512 on, for the dirty record
    // and pages. A log must hold at least 512 bytes here, or the second length wraps around.
    return HiveApplyLog(hive.data(), uint32_t(hive.size()), log.data(), uint32_t(log.size()),
                        log.data() + 512, uint32_t(log.size() - 512));
  }
  std::string hivePath_;
  std::vector<uint8_t> good_, log_;
};

TEST_F(LogTest, ReplayRestoresTheHive) {
  std::vector<uint8_t> bytes = Damaged();
  EXPECT_EQ(LoadedHive(bytes).Status, kStatusRegistryCorrupt);
  ASSERT_TRUE(Apply(bytes, log_));
  // The first 4096 bytes are left out, since the damaged header differs from the good one.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 4096, bytes.end()),
            std::vector<uint8_t>(good_.begin() + 4096, good_.end()));
  LoadedHive hive(bytes);
  ASSERT_EQ(hive.Status, 0u);
  EXPECT_EQ(Get32(hive.Bytes, 28), 0u);  // file type primary again
  EXPECT_EQ(HiveCheck(&hive.Hive, kHiveCheckPurgeVolatile | kHiveCheckBins), 0u);
}

TEST_F(LogTest, RefusedLogsLeaveTheHiveAlone) {
  struct Case {
    const char* Defect;
    std::function<void(std::vector<uint8_t>&)> Apply;
  };
  const Case cases[] = {
      {"log of a primary file type",
       [](auto& l) {
         Put32(l, 28, 0);
         FixChecksum(l);
       }},
      {"bad log checksum", [](auto& l) { Put32(l, 508, Get32(l, 508) ^ 1); }},
      {"no DIRT", [](auto& l) { l[512] = 'd'; }},
      {"hive length beyond the loaded copy",
       [](auto& l) {
         // One page more than the loaded copy holds, with the checksum renewed so that the length
         // is the only defect.
         Put32(l, 40, Get32(l, 40) + 4096);
         FixChecksum(l);
       }},
      {"a dirty page missing from the log", [](auto& l) { l.resize(l.size() - 1); }},
      {"dirty record cut short", [](auto& l) { l.resize(512 + 5); }},
      {"only a base block", [](auto& l) { l.resize(512); }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> log = log_;
    c.Apply(log);
    std::vector<uint8_t> bytes = Damaged();
    std::vector<uint8_t> before = bytes;
    EXPECT_FALSE(Apply(bytes, log)) << c.Defect;
    // Compared in full, header included, so a refusal after a partial write fails too.
    EXPECT_EQ(bytes, before) << c.Defect;
  }
}

}  // namespace
