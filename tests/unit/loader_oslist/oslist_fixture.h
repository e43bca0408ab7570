// A fake firmware plus the file layer with hand-built disks for the menu entry list and the
// boot attempt counter.
//
// Whole disks ("multi(0)disk(0)rdisk(N)partition(0)") are a device kind of this fixture over
// bytes in memory with a sector size: a seek that is not a multiple of the sector size is
// refused, as the firmware disk layer does. Partitions are test devices of the file layer
// (fstest::AddTestDevice); a partition that holds an installed system carries a test volume with
// "\Pelora\system32\ntoskrnl.exe".
#pragma once

#include "../../support/loader/default_ini.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../loader_fs/test_volume.h"
#include "fakefw/firmware.h"
#include "select/config.h"
#include "select/menu_entry.h"

namespace oslisttest {

struct ScanDisk {
  std::vector<uint8_t> Bytes;
  uint32_t SectorBytes = 512;
  std::set<uint64_t> FailingBlocks;  // 512-byte block numbers whose reads fail
  int Opens = 0;
  int Reads = 0;
  std::vector<uint64_t> Seeks;  // every seek position asked for
};

// A GPT partition entry for BuildGpt.
struct GptPart {
  std::array<uint8_t, 16> Type;
  uint64_t FirstLba;
  uint64_t LastLba;
  std::array<uint8_t, 16> Unique;
};

extern const std::array<uint8_t, 16> kBasicDataType;
extern const std::array<uint8_t, 16> kEspType;

// Sector 1 holds a GPT header naming `entryCount` entries of `entrySize` bytes at LBA 2; the
// entries follow from byte 1024. The disk has enough blocks for all of them.
std::vector<uint8_t> BuildGpt(const std::vector<GptPart>& parts, uint32_t entrySize = 128,
                              int64_t entryCount = -1 /* -1: parts.size() */);

// The name/value pairs of a section, in order.
std::vector<std::pair<std::string, std::string>> SettingsOf(ConfigHandle section);

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  fakefw::Firmware& fw() { return *fw_; }

  // Parses the configuration (the preparer's default file when empty) and applies its loader
  // section.
  void LoadIni(const std::string& ini = std::string());

  ScanDisk& AddDisk(uint32_t number, ScanDisk disk);
  // A partition device of disk N; with a system it holds the probed file.
  fstest::TestDevice& AddPartition(uint32_t disk, uint32_t partition, bool withSystem);
  static std::string PartitionName(uint32_t disk, uint32_t partition);

 private:
  std::unique_ptr<fakefw::Firmware> fw_;
  std::unique_ptr<fstest::TestReaders> readers_;
};

// The default sarnvel.ini of the preparer's resources.
using loadertest::DefaultIni;

}  // namespace oslisttest
