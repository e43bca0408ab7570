/*
 * Puts the loader on a fake firmware and captures what it displays, so that tests can assert on
 * plain text. SetUp swaps the display hooks in Machine for recorders that store the output in
 * file-level variables and then call the saved originals. AddStick builds a disk image with
 * external tools and makes it the boot device, and Run then drives LoaderEntry under a virtual
 * time limit. The query methods read the recorded state, which SetUp clears and TearDown leaves in
 * place.
 */
#include "entry_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "arch/uefi/bootdev.h"
#include "arch/uefi/disk.h"
#include "arch/uefi/machine.h"
#include "arch/uefi/machops.h"
#include "lib/fs/fat.h"
#include "lib/fs/fs.h"
#include "lib/mm/heap.h"
#include "select/advanced.h"
#include "select/chainload.h"
#include "select/config.h"
#include "select/serial_redirect.h"
#include "select/textui.h"

extern "C" EFI_STATUS EFIAPI LoaderEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

namespace entrytest {
namespace {

std::vector<std::vector<std::string>> RecordedScreens;
std::vector<uint8_t> LastCells;
void (*OriginalUpdate)(const uint8_t*) = nullptr;
void (*OriginalUpdateRows)(const uint8_t*, uint32_t, uint32_t) = nullptr;
void (*OriginalConsoleWrite)(const char*, uint8_t) = nullptr;
std::string ConsoleWritten;

void RecordingConsoleWrite(const char* text, uint8_t attribute) {
  ConsoleWritten += text;
  if (OriginalConsoleWrite) OriginalConsoleWrite(text, attribute);
}

// Cells are two bytes each, the character and then its attribute, row by row.
void RecordingUpdate(const uint8_t* cells) {
  const size_t bytes = size_t(ScreenWidth) * size_t(ScreenHeight) * 2;
  std::vector<std::string> lines;
  for (int32_t y = 0; y < ScreenHeight; y++) {
    std::string line;
    // Trailing blanks are cut below, so an empty row compares equal to "".
    for (int32_t x = 0; x < ScreenWidth; x++) line += char(cells[(y * ScreenWidth + x) * 2]);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  // Only a repeat of the previous text is dropped, and a screen that returns later gets a new
  // index. A change of colour alone adds no screen, but LastCells still takes it.
  if (RecordedScreens.empty() || RecordedScreens.back() != lines) RecordedScreens.push_back(lines);
  LastCells.assign(cells, cells + bytes);
  if (OriginalUpdate) OriginalUpdate(cells);
}

void Shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string WorkDir() {
  static std::string dir = [] {
    char pattern[] = "/tmp/loader_entry_XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) throw std::runtime_error("mkdtemp");
    return std::string(made);
  }();
  return dir;
}

// The loader keeps its state in globals that outlive a test, so this runs both before and after
// each one.
void ResetLoaderState() {
  HeapReset();
  FreeConfiguration();
  BootSettings = BootSettingsRecord{nullptr, -1, nullptr, {}};
  AdvancedBoot = AdvancedBootState{};
  ActiveUi = ConsoleTextUi;
  FatForgetVolumes();
  ResetBootDevices();
  DiskLayerReset();
  ChainLoadReset();
  ResetSerialRedirection();
  DevInit();
}

}  // namespace

std::string MakeStickImage(const std::optional<std::string>& ini) {
  // The counter gives each image its own file name within the shared directory.
  static int serial = 0;
  const std::string image = WorkDir() + "/stick" + std::to_string(serial++) + ".img";
  constexpr uint32_t kStart = 2048, kSectors = 96 * 1024 - kStart;
  std::vector<uint8_t> mbr(512, 0);
  uint8_t* entry = mbr.data() + 446;
  entry[0] = 0x80;
  entry[4] = 0x0C;  // FAT32 with LBA
  std::memcpy(entry + 8, &kStart, 4);
  std::memcpy(entry + 12, &kSectors, 4);
  const uint32_t signature = 0x50454C4F;
  std::memcpy(mbr.data() + 440, &signature, 4);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  {
    // The block closes the stream, so the 512 bytes are written before truncate extends the file
    // to 98304 sectors.
    std::ofstream out(image, std::ios::binary);
    out.write(reinterpret_cast<const char*>(mbr.data()), 512);
  }
  Shell("truncate -s " + std::to_string(96ull * 1024 * 512) + " " + image);
  // mkfs.fat takes the offset in sectors but the size in 1024-byte blocks, so 96256 sectors become
  // 48128.
  Shell("mkfs.fat -F 32 -n PELORA --offset=" + std::to_string(kStart) + " " + image + " " +
        std::to_string(kSectors / 2) + " >/dev/null");
  // mtools wants the partition's offset in bytes: 2048 * 512 = 1048576.
  const std::string volume = image + "@@" + std::to_string(kStart * 512ull);
  const std::string loader = WorkDir() + "/BOOTX64.EFI";
  { std::ofstream(loader, std::ios::binary) << "MZ stand-in"; }
  Shell("MTOOLS_SKIP_CHECK=1 mmd -i " + volume + " ::EFI ::EFI/BOOT");
  Shell("MTOOLS_SKIP_CHECK=1 mcopy -i " + volume + " " + loader + " ::EFI/BOOT/BOOTX64.EFI");
  if (ini) {
    const std::string file = WorkDir() + "/sarnvel.ini";
    { std::ofstream(file, std::ios::binary) << *ini; }
    Shell("MTOOLS_SKIP_CHECK=1 mcopy -i " + volume + " " + file + " ::sarnvel.ini");
  }
  return image;
}

void LoaderTest::SetUp() {
  fw = std::make_unique<fakefw::Firmware>();
  ResetLoaderState();
  RecordedScreens.clear();
  LastCells.clear();
  OriginalUpdate = Machine.UpdateScreen;
  Machine.UpdateScreen = RecordingUpdate;
  // Updates of a few rows are recorded as whole screens too.
  OriginalUpdateRows = Machine.UpdateScreenRows;
  Machine.UpdateScreenRows = nullptr;
  ConsoleWritten.clear();
  OriginalConsoleWrite = Machine.ConsoleWrite;
  Machine.ConsoleWrite = RecordingConsoleWrite;
}

// The firmware object goes last, after the loader state and the global pointers to it are cleared.
void LoaderTest::TearDown() {
  Machine.UpdateScreen = OriginalUpdate;
  Machine.UpdateScreenRows = OriginalUpdateRows;
  Machine.ConsoleWrite = OriginalConsoleWrite;
  ResetLoaderState();
  FirmwareSystemTable = nullptr;
  FirmwareImageHandle = nullptr;
  fw.reset();
}

void LoaderTest::AddStick(const std::optional<std::string>& ini) {
  fakefw::BlockDevice& stick =
      fw->addDisk({.name = "stick", .imagePath = MakeStickImage(ini), .removable = true});
  fw->setBootDevice(stick.partition(1).handle());
  fw->variables().setSecureBootState(false, false);
}

fakefw::Firmware::End LoaderTest::Run(double seconds) {
  // The limit counts from the current virtual time, so a second Run in one test gets its full
  // span.
  fw->clock().setLimit(fw->clock().now() + uint64_t(seconds * fakefw::kTicksPerSecond));
  return fw->runUntilEnd([&] { LoaderEntry(fw->imageHandle(), fw->systemTable()); });
}

std::string LoaderTest::ConsoleText() const {
  return fw->console().text() + "\n--\n" + ConsoleWritten;
}

const std::vector<std::vector<std::string>>& LoaderTest::Screens() const { return RecordedScreens; }

// Text must lie within one row. A negative start counts as 0, so the -1 of a failed search
// restarts at the first screen.
long LoaderTest::FindScreen(const std::string& text, long from) const {
  for (size_t i = size_t(from < 0 ? 0 : from); i < RecordedScreens.size(); i++)
    for (const std::string& line : RecordedScreens[i])
      if (line.find(text) != std::string::npos) return long(i);
  return -1;
}

uint8_t LoaderTest::LastAttribute(int x, int y) const {
  // The final + 1 selects the attribute byte: at width 80, cell (4, 5) gives (5 * 80 + 4) * 2 + 1
  // = 809. Before any screen is recorded the result is 0.
  const size_t at = (size_t(y) * size_t(ScreenWidth) + size_t(x)) * 2 + 1;
  return at < LastCells.size() ? LastCells[at] : 0;
}

}  // namespace entrytest
