/*
 * Runs the Python hive writer and gives tests its output as bytes they can alter and load.
 * WriteHive saves the description, runs the script and reads back the hive and, on request, the
 * cell layout. A test can then find a field through Layout and CellOffset, change it with Put16 or
 * Put32, call FixChecksum if the base block changed, and build a LoadedHive.
 */
#include "hive_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "lib/mm/mm.h"

namespace hivetest {

namespace {

std::string Source() {
  const char* source = std::getenv("PELORA_SOURCE");
  if (!source) throw std::runtime_error("PELORA_SOURCE is not set");
  return source;
}

void ParseLayout(const std::string& path, Layout* layout) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // The first and the last tab split the line, so the field name between them may itself hold
    // tabs. A line with fewer than two tabs is skipped.
    size_t first = line.find('\t'), second = line.rfind('\t');
    if (first == std::string::npos || first == second) continue;
    (*layout)[line.substr(0, first)][line.substr(first + 1, second - first - 1)] =
        uint32_t(std::stoul(line.substr(second + 1)));
  }
}

}  // namespace

std::string Python(const std::string& script) {
  return "/usr/bin/python3 " + Quote(Source() + "/" + script);
}

std::vector<uint8_t> WriteHive(const std::string& path, const std::string& description,
                               Layout* layout) {
  std::string descriptionPath = path + ".desc";
  std::string layoutPath = path + ".layout";
  {
    // The inner scope closes the file, so its text is written out before the script reads it.
    std::ofstream out(descriptionPath);
    out << description;
  }
  Shell(Python("tests/support/hive_writer.py") + " " + Quote(path) + " " + Quote(descriptionPath) +
        " " + Quote(layoutPath));
  if (layout) {
    layout->clear();
    ParseLayout(layoutPath, layout);
  }
  return ReadBytes(path);
}

std::vector<uint8_t> MakeHive(const std::string& description, Layout* layout) {
  static int counter = 0;
  return WriteHive(WorkDir() + "/hive" + std::to_string(counter++), description, layout);
}

std::vector<uint8_t> WriteLog(const std::string& path, const std::string& hivePath,
                              const std::vector<uint32_t>& pages) {
  std::string command =
      Python("tests/support/hive_writer.py") + " --log " + Quote(path) + " " + Quote(hivePath);
  for (uint32_t page : pages) command += " " + std::to_string(page);
  Shell(command);
  return ReadBytes(path);
}

uint32_t CellOffset(uint32_t cell) { return kHiveBaseBlockBytes + cell; }

void Put32(std::vector<uint8_t>& hive, size_t offset, uint32_t value) {
  // Low byte first; at() throws when the offset lies outside the hive.
  for (int i = 0; i < 4; ++i) hive.at(offset + i) = uint8_t(value >> (8 * i));
}
void Put16(std::vector<uint8_t>& hive, size_t offset, uint16_t value) {
  hive.at(offset) = uint8_t(value);
  hive.at(offset + 1) = uint8_t(value >> 8);
}
uint32_t Get32(const std::vector<uint8_t>& hive, size_t offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | hive.at(offset + i);
  return value;
}

void FixChecksum(std::vector<uint8_t>& hive) {
  uint32_t sum = 0;
  // XOR of the first 127 words, bytes 0 to 507; the result goes in the word after them. The sums
  // 0xFFFFFFFF and 0 are stored as 0xFFFFFFFE and 1.
  for (int i = 0; i < 127; ++i) sum ^= Get32(hive, 4 * i);
  if (sum == 0xFFFFFFFFu) sum = 0xFFFFFFFEu;
  if (sum == 0) sum = 1;
  Put32(hive, 508, sum);
}

LoadedHive::LoadedHive(std::vector<uint8_t> bytes) : Bytes(std::move(bytes)) {
  // The context is set up over Bytes' own buffer, so Bytes must not be resized afterwards. The
  // status is kept, not checked, so a test can expect a failure.
  Status = HiveInit(&Hive, Bytes.data(), uint32_t(Bytes.size()), &HeapAlloc, &HeapFree);
}

uint32_t LoadedHive::Key(const std::u16string& path) const {
  return HiveOpenPath(&Hive, Root(), path.c_str());
}

std::u16string Utf16(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

}  // namespace hivetest
