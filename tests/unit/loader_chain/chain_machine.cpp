/*
 * Sets up a simulated firmware machine on which the chain loader can be run and its effects read
 * back. The constructor points the loader's globals at the fake firmware, captures its messages,
 * adds a boot stick and claims memory; the destructor puts the globals back, so only one Machine
 * should exist at a time. Tests add GPT or MBR disks and then call Run, which tells a return from
 * a reset. The log can afterwards be read from the loader's memory or from the file on the stick.
 */
#include "chain_machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "arch/uefi/machine.h"
#include "arch/uefi/memmap.h"
#include "lib/mm/mm.h"
#include "lib/fs/fs.h"
#include "select/chainload.h"
#include "select/textui.h"

namespace chaintest {

std::vector<std::string>& Messages() {
  static std::vector<std::string> messages;
  return messages;
}

namespace {

// A null text is recorded as an empty string, since a std::string can't be made from a null
// pointer.
void RecordMessage(const char* text) { Messages().push_back(text ? text : ""); }
int RecordCriticalMessage(const char* text) {
  Messages().push_back(text ? text : "");
  return 0;
}

}  // namespace

Signature SignatureOf(const EFI_GUID& guid) {
  Signature s;
  std::memcpy(s.bytes, &guid, 16);
  return s;
}

std::vector<uint8_t> LoadOption(const fakefw::DevicePath& path, std::u16string_view description,
                                uint32_t attributes) {
  // The layout is that of a UEFI load option: four bytes of attributes, two of path length, the
  // description in UTF-16 with its zero, then the path. With the description "A" the path starts
  // at byte 6 + 2 + 2 = 10.
  std::vector<uint8_t> bytes(6);
  std::memcpy(bytes.data(), &attributes, 4);
  const uint16_t length = uint16_t(path.size());
  std::memcpy(bytes.data() + 4, &length, 2);
  for (char16_t c : description) {
    bytes.push_back(uint8_t(c));
    bytes.push_back(uint8_t(c >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  bytes.insert(bytes.end(), path.bytes().begin(), path.bytes().end());
  return bytes;
}

Machine::Machine(bool withLogFile, fakefw::Options options, bool claimOnlyArenaBelow4GiB)
    : fw(options) {
  if (claimOnlyArenaBelow4GiB) {
    // Returning true refuses the claim, so below 4 GiB only ranges inside the arena can be had.
    // This is set before the memory map import, so the import's claims meet it too.
    fw.memory().refuseAddressClaims([this](uint64_t start, uint64_t pages) {
      return start < (4ull << 30) && !fw.memory().inArena(start, pages * 4096);
    });
  }
  FirmwareSystemTable = fw.systemTable();
  FirmwareImageHandle = fw.imageHandle();
  ChainLoadReset();
  Messages().clear();
  ActiveUi = ConsoleTextUi;
  ActiveUi.ShowMessage = RecordMessage;
  ActiveUi.ShowCriticalMessage = RecordCriticalMessage;

  fakefw::FileTree tree;
  tree.file("sarnvel.ini", "[Operating Systems]\n");
  if (withLogFile) tree.file("EFI\\Pelora\\zincir.txt", std::string(1024, '#'));
  stick = &fw.addBootStick(tree, 2);

  // The loader at the point where the boot manager runs: all free memory claimed and held by
  // the memory manager.
  EXPECT_TRUE(ImportFirmwareMemoryMap(fw.imageHandle(), fw.systemTable()));
  // The checks are EXPECT because a constructor can't use ASSERT, so a failure here is recorded
  // and the test still runs.
  EXPECT_TRUE(MemInit());
  // Calls made during setup are dropped, so tests see only what comes later.
  fw.clearCalls();
}

Machine::~Machine() {
  ActiveUi = ConsoleTextUi;
  FirmwareSystemTable = nullptr;
  FirmwareImageHandle = nullptr;
}

fakefw::BlockDevice& Machine::AddGptDisk(const std::vector<EFI_GUID>& partitions,
                                         const fakefw::FileTree& files) {
  fakefw::DiskConfig config;
  config.name = "gpt";
  config.blocks = 4096;
  config.scanPartitions = false;
  fakefw::BlockDevice& disk = fw.addDisk(std::move(config));
  uint32_t number = 1;
  for (const EFI_GUID& guid : partitions) {
    // Partitions lie end to end: number 1 starts at block 34, number 2 at 1034. Four fit in the
    // 4096 blocks; a fifth would run from 4034 past the end.
    fakefw::BlockDevice& part =
        disk.addPartition(fakefw::PartitionEntry::gpt(number, 34 + (number - 1) * 1000, 1000, guid));
    part.attachFileSystem(files);
    ++number;
  }
  return disk;
}

fakefw::BlockDevice& Machine::AddMbrDisk(const fakefw::FileTree& files) {
  fakefw::DiskConfig config;
  config.name = "mbr";
  config.blocks = 4096;
  config.scanPartitions = false;
  fakefw::BlockDevice& disk = fw.addDisk(std::move(config));
  disk.addPartition(fakefw::PartitionEntry::mbr(1, 63, 4000, 0xCAFE0001)).attachFileSystem(files);
  return disk;
}

int Machine::Run(const std::vector<std::string>& settings) {
  std::vector<std::string> strings = {"SystemPartition=multi(0)disk(0)rdisk(0)partition(1)",
                                      "LoadIdentifier=Other"};
  strings.insert(strings.end(), settings.begin(), settings.end());
  std::vector<char*> argv = {nullptr};
  // The pointers are taken only after the last insert, because growing the vector could move the
  // strings. With no settings argv has four slots and the count passed is 3, leaving out the
  // closing null.
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  int result = -2;
  auto end = fw.runUntilEnd([&] {
    result = int(ChainLoad(int(argv.size() - 1), argv.data()));
  });
  // A reset gives -1 and is kept in the reset member for the test. A result of -2 means ChainLoad
  // did not return.
  if (auto* r = std::get_if<fakefw::Reset>(&end)) {
    reset = std::make_unique<fakefw::Reset>(*r);
    return -1;
  }
  EXPECT_TRUE(std::holds_alternative<std::monostate>(end));
  return result;
}

std::string Machine::Log() const {
  uint32_t length = 0;
  const char* text = ChainLogText(&length);
  return std::string(text, length);
}

std::string Machine::LogFile() const {
  return fw.fileSystem(stick->partition(1).handle())->text("EFI\\Pelora\\zincir.txt");
}

std::vector<std::string> Machine::LogLines() const {
  std::vector<std::string> lines;
  std::string text = Log();
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  // For "a\r\nb\r\n" start ends at 6, the full size. Text after the last CR LF is left out of the
  // lines and fails this check.
  EXPECT_EQ(start, text.size()) << "every line ends in CR LF";
  return lines;
}

std::string Machine::WatchdogCalls() const {
  // The timeouts are joined by single spaces in call order, so 300 and then 0 give "300 0".
  std::ostringstream out;
  for (const auto& call : const_cast<fakefw::Firmware&>(fw).clock().watchdogCalls())
    out << (out.tellp() ? " " : "") << call.timeoutSeconds;
  return out.str();
}

}  // namespace chaintest
