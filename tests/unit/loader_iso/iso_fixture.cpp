/*
 * Builds ISO images by running xorriso, then finds directory records in the image bytes by walking
 * a path from the root record, one directory per element. The fixture runs the FAT fixture's setup
 * first and then leaves the ISO probe as the sole mount function.
 */
#include "iso_fixture.h"

#include <fstream>
#include <stdexcept>

#include "fat_fixture.h"
#include "image_device.h"
#include "lib/fs/iso9660.h"

namespace isotest {

using fattest::Quote;
using fattest::ReadLe;

void MakeIso(const std::string& folder, const std::string& iso, const std::string& options) {
  fattest::Shell("xorriso -as mkisofs -quiet " + options + " -o " + Quote(iso) + " " +
                 Quote(folder));
}

namespace {

// The record of `name` in the directory at extent/length; throws when there is none.
Record FindIn(const std::string& iso, uint32_t extent, uint32_t length, const std::string& name) {
  uint64_t base = uint64_t(extent) * 2048;
  // The buffer starts at file offset 0 so that its indexes equal file offsets; only the
  // directory's own bytes are read in.
  std::vector<uint8_t> bytes(base + length);
  std::ifstream in(iso, std::ios::binary);
  in.seekg(std::streamoff(base));
  in.read(reinterpret_cast<char*>(bytes.data() + base), std::streamsize(length));
  for (uint64_t at = 0; at < length;) {
    uint8_t recordLength = bytes.at(base + at);
    if (recordLength == 0) {
      // A zero length byte ends the records of a 2048-byte sector, so the walk moves to the next:
      // from 2010 to 2048.
      at = (at / 2048 + 1) * 2048;
      continue;
    }
    uint8_t nameLength = bytes.at(base + at + 32);
    std::string recorded(reinterpret_cast<const char*>(&bytes.at(base + at + 33)), nameLength);
    if (recorded == name) {
      return {base + at, ReadLe(iso, base + at + 2, 4), ReadLe(iso, base + at + 10, 4)};
    }
    at += recordLength;
  }
  throw std::runtime_error("no record " + name + " in " + iso);
}

}  // namespace

Record FindRecord(const std::string& iso, const std::string& path) {
  // The root's record is at byte 156 of the descriptor in sector 16 (16 * 2048 = 32768), its
  // extent 2 bytes in and its length 10.
  Record current{32768 + 156, ReadLe(iso, 32768 + 158, 4), ReadLe(iso, 32768 + 166, 4)};
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    current = FindIn(iso, current.Extent, current.Length, path.substr(start, end - start));
    start = end + 1;
  }
  return current;
}

void IsoTest::SetUp() {
  FatTest::SetUp();
  IsoForgetVolumes();
  for (FileSystemReader& reader : FileSystemReaders) reader.Mount = nullptr;
  FileSystemReaders[0].Mount = &IsoProbe;
}

void IsoTest::TearDown() {
  FatTest::TearDown();
  IsoForgetVolumes();
}

}  // namespace isotest
