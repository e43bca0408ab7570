// Hives for the loader's tests, written at test time by tests/support/hive_writer.py from a
// description (its format is documented there), and loaded into a hive context.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "../../unit/loader_fat/fat_fixture.h"
#include "lib/hive/hive.h"

namespace hivetest {

// The work folder, shell and file helpers of the FAT tests.
using fattest::Quote;
using fattest::ReadBytes;
using fattest::Shell;
using fattest::WorkDir;
using fattest::WriteBytes;

// Cells of the written hive: path ("" for the root) -> field ("key", "subkeys", "values",
// "leaves0", "value:NAME", "data:NAME") -> cell index.
using Layout = std::map<std::string, std::map<std::string, uint32_t>>;

// /usr/bin/python3 running a script of the source tree (path relative to it).
std::string Python(const std::string& script);

// Writes the hive of a description (a Python literal) to `path` and returns its bytes.
std::vector<uint8_t> WriteHive(const std::string& path, const std::string& description,
                               Layout* layout = nullptr);
// The same into a file of the work folder.
std::vector<uint8_t> MakeHive(const std::string& description, Layout* layout = nullptr);
// A log of the hive file holding the given pages.
std::vector<uint8_t> WriteLog(const std::string& path, const std::string& hivePath,
                              const std::vector<uint32_t>& pages);

// Little-endian fields of a hive file at a cell (data offset `at` from the cell's data).
uint32_t CellOffset(uint32_t cell);  // file offset of the cell's size field
void Put32(std::vector<uint8_t>& hive, size_t offset, uint32_t value);
void Put16(std::vector<uint8_t>& hive, size_t offset, uint16_t value);
uint32_t Get32(const std::vector<uint8_t>& hive, size_t offset);
// Recomputes the base block's checksum.
void FixChecksum(std::vector<uint8_t>& hive);

// A hive copy initialised as a flat context with the test heap's allocators.
struct LoadedHive {
  std::vector<uint8_t> Bytes;
  HiveCtx Hive{};
  uint32_t Status = 0;
  explicit LoadedHive(std::vector<uint8_t> bytes);
  LoadedHive(const LoadedHive&) = delete;
  uint32_t Root() const { return HiveRootCell(&Hive); }
  uint32_t Key(const std::u16string& path) const;
};

std::u16string Utf16(const std::string& ascii);

}  // namespace hivetest
