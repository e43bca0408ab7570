/*
 * Builds NTFS images with command-line tools and tells tests where structures lie inside them.
 * GetVolume runs Build on the first request for a kind's name and hands out the kept result
 * afterwards. Build formats an empty image, gathers a command script while noting the expected
 * bytes in Files, and has Fill run that script in one go. RecordOffset and IndexOffset send Fill a
 * one-line query and parse the number it prints, while AttributeOffset reads the image bytes
 * itself.
 */
#include "ntfs_volumes.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "../loader_fat/fat_fixture.h"

namespace ntfstest {

using fattest::Pattern;
using fattest::Quote;
using fattest::Shell;
using fattest::WorkDir;
using fattest::WriteBytes;

const VolumeKind kVolumeKinds[3] = {
    {"clusters512", 512, 512, true},
    {"clusters4096", 512, 4096, false},
    {"sectors4096", 4096, 4096, false},
};

namespace {

constexpr uint64_t kVolumeBytes = 32ull << 20;
constexpr int kManyEntries = 600;
constexpr int kLinks = 40;

std::string Host(const Volume& volume, const std::string& name) {
  return volume.Image + "." + name;
}

// ntfs_fill takes paths with '/', the loader's tests use '\'.
std::string Slashed(std::string path) {
  // Turns "\many\entry_000.txt" into "many/entry_000.txt". The path must begin with a separator,
  // because the first character is dropped whatever it is.
  for (char& c : path)
    if (c == '\\') c = '/';
  return path.substr(1);
}

// Puts a host file with `bytes` on the volume by ntfs_fill's "file" command (or ntfscp).
void Put(Volume& volume, std::string& commands, const std::string& path,
         const std::vector<uint8_t>& bytes, bool byNtfscp = false) {
  // Numbered by the files noted so far, so the first is 0. The script reads these host files only
  // when Fill runs, so a name used twice would give an earlier file the later bytes.
  std::string host = Host(volume, std::to_string(volume.Files.size()));
  WriteBytes(host, bytes);
  volume.Files[path] = bytes;
  if (byNtfscp) {
    // Runs at once, while the script commands wait for Fill, so the target's folder must already
    // be on the volume.
    Shell("ntfscp -f -q " + Quote(volume.Image) + " " + Quote(host) + " " +
          Quote("/" + Slashed(path)));
  } else {
    commands += "file\t" + Slashed(path) + "\t" + host + "\n";
  }
}

Volume Build(const VolumeKind& kind) {
  Volume volume;
  volume.Image = WorkDir() + "/" + kind.Name + ".img";
  volume.SectorBytes = kind.SectorBytes;
  Shell("truncate -s " + std::to_string(kVolumeBytes) + " " + Quote(volume.Image));
  Shell("mkntfs -F -q -Q -s " + std::to_string(kind.SectorBytes) + " -c " +
        std::to_string(kind.ClusterBytes) + " -L NTFSTEST " + Quote(volume.Image));

  std::string commands = "dir\tPelora\ndir\tPelora/system32\ndir\tPelora/system32/config\n";
  // 307323 bytes: 75 clusters of 4096 and 123 bytes in the last one.
  Put(volume, commands, "\\Pelora\\system32\\ntoskrnl.exe", Pattern(300 * 1024 + 123, 1));
  Put(volume, commands, "\\small.txt", {'h', 'e', 'l', 'l', 'o'});
  Put(volume, commands, "\\A file name longer than thirty-one characters.txt", Pattern(99, 2));
  Put(volume, commands, "\\flagged.txt", {'x'});
  commands += "attrib\tflagged.txt\t27\n";
  commands += "empty\tempty.txt\n";
  // A directory whose index fills several blocks.
  commands += "dir\tmany\n";
  for (int i = 0; i < kManyEntries; ++i) {
    char name[40];
    snprintf(name, sizeof name, "\\many\\entry_%03d.txt", i);
    std::string text = "entry " + std::to_string(i);
    Put(volume, commands, name, std::vector<uint8_t>(text.begin(), text.end()));
  }
  // Holes around one piece of data.
  std::vector<uint8_t> piece = Pattern(4096, 3);
  std::string pieceHost = Host(volume, "piece");
  WriteBytes(pieceHost, piece);
  commands += "sparse\tsparse.bin\t1000000\t" + pieceHost + "\t500000\n";
  // Holes read as zeros, so the expected content is zeros but for bytes 500000 to 504095.
  std::vector<uint8_t> sparse(1000000, 0);
  std::copy(piece.begin(), piece.end(), sparse.begin() + 500000);
  volume.Files["\\sparse.bin"] = sparse;
  // So many names that the file's attributes spread over several records (an attribute list).
  Put(volume, commands, "\\linked.bin", Pattern(700, 4));
  for (int i = 0; i < kLinks; ++i) {
    char name[80];
    snprintf(name, sizeof name, "\\linked copy with a rather long name %02d.bin", i);
    commands += "link\tlinked.bin\t" + Slashed(name) + "\n";
    volume.Files[name] = volume.Files["\\linked.bin"];
  }
  // Runs of one cluster each, so many that the run list spreads over several records.
  std::vector<uint8_t> fragmented = Pattern(700 * kind.ClusterBytes - 100, 7);
  std::string fragmentedHost = Host(volume, "fragmented");
  WriteBytes(fragmentedHost, fragmented);
  commands += "fragment\tfragmented.bin\t" + fragmentedHost + "\n";
  volume.Files["\\fragmented.bin"] = fragmented;
  if (kind.Big) Put(volume, commands, "\\big.bin", Pattern(kVolumeBytes * 4 / 10, 5));
  Fill(volume.Image, commands);
  // Only after Fill, which creates the config folder that ntfscp copies into.
  Put(volume, commands, "\\Pelora\\system32\\config\\SYSTEM", Pattern(64 * 1024, 6), true);
  volume.Bytes = kVolumeBytes;
  return volume;
}

}  // namespace

const Volume& GetVolume(const VolumeKind& kind) {
  static std::map<std::string, std::unique_ptr<Volume>> volumes;
  auto& slot = volumes[kind.Name];
  // If Build throws, the slot stays null and the next call tries again.
  if (!slot) slot = std::make_unique<Volume>(Build(kind));
  return *slot;
}

std::string Fill(const std::string& image, const std::string& commands) {
  std::string script = image + ".commands";
  WriteBytes(script, std::vector<uint8_t>(commands.begin(), commands.end()));
  std::string command = std::string(NTFS_FILL) + " " + Quote(image) + " < " + Quote(script);
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string output;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  if (pclose(pipe) != 0) throw std::runtime_error("failed: " + command + "\n" + output);
  return output;
}

namespace {

// Reads the decimal number after the first occurrence of the word and a space: from "record 4096"
// it takes 4096.
uint64_t Printed(const std::string& output, const std::string& word) {
  size_t at = output.find(word + " ");
  if (at == std::string::npos) throw std::runtime_error("no " + word + " in: " + output);
  return std::stoull(output.substr(at + word.size() + 1));
}

}  // namespace

uint64_t RecordOffset(const std::string& image, const std::string& path) {
  return Printed(Fill(image, "where\t" + Slashed(path) + "\n"), "record");
}

uint64_t IndexOffset(const std::string& image, const std::string& path) {
  return Printed(Fill(image, "index\t" + Slashed(path) + "\n"), "index");
}

// Starts at the 16-bit offset kept at byte 20 of the record and steps by each attribute's length:
// from 56 with a length of 96 to 152. The match is tested before the end mark, so asking for type
// 0xFFFFFFFF answers the mark's own offset.
uint32_t AttributeOffset(const std::string& image, uint64_t record, uint32_t type) {
  uint32_t at = fattest::ReadLe(image, record + 20, 2);
  // A damaged record can't hold the walk: it takes 64 steps at most, and a length of 0 ends it.
  for (int guard = 0; guard < 64; ++guard) {
    uint32_t found = fattest::ReadLe(image, record + at, 4);
    if (found == type) return at;
    uint32_t length = fattest::ReadLe(image, record + at + 4, 4);
    if (found == 0xFFFFFFFFu || length == 0) break;
    at += length;
  }
  throw std::runtime_error("no attribute " + std::to_string(type));
}

// The name must not be that of a kind, since Build puts its images at the same place:
// "clusters512" would be the shared image itself.
std::string CopyImage(const Volume& volume, const std::string& name) {
  std::string copy = WorkDir() + "/" + name + ".img";
  Shell("cp --sparse=always " + Quote(volume.Image) + " " + Quote(copy));
  return copy;
}

}  // namespace ntfstest
