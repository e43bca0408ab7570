// The RAM disk on the fake firmware with the loader's own memory manager: the image read in
// 4 MiB chunks into pages of its own type under the progress bar, the size limits and read
// failures with their messages, the exposed part of the file, the device's read and seek
// rules, and a stick made by mkfs.fat and mtools carrying xorriso images, read through
// "ramdisk(0)" by the ISO 9660 reader, also after a second image replaced the first.
#include "osload/ramdisk.h"

#include <fakefw/firmware.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "arch/uefi/machine.h"
#include "arch/uefi/memmap.h"
#include "fat_fixture.h"
#include "image_device.h"
#include "lib/fs/fat.h"
#include "lib/fs/fs.h"
#include "lib/fs/iso9660.h"
#include "lib/mm/mm.h"
#include "lib/report/report.h"
#include "osload/loader_block.h"
#include "osload/ntboot.h"
#include "seek_cases.h"
#include "select/textui.h"

namespace {

using fattest::Pattern;
using fattest::Quote;
using fattest::Shell;
using fattest::WorkDir;

constexpr uint64_t kMiB = 1ull << 20;
const std::string kOutOfMemory = "Razada yetersiz.\nMemory allocation failed: out of memory.";
const std::string kTooBig = "RAM disk cok buyuk.\nRAM disk too big.";
const std::string kNoMemory =
    "RAM disk icin bellek ayrilamadi.\nFailed to allocate memory for RAM disk.";
const std::string kReadFailed = "RAM disk okunamadi.\nFailed to read RAM disk.";
const std::string kTitle = "RAM disk yukleniyor / Loading RAM disk...";

// What the interface was asked to show.
struct Screen {
  std::vector<std::string> messages, titles, texts;
  std::vector<uint32_t> ticks;
};
Screen* g_screen = nullptr;

// A source device "synth(0)" that reports a file of any size and serves reproducible bytes:
// byte i is (i * 7 + i / 4096) & 0xFF. It records its reads, can fail or shorten one, and
// moves the fake clock on by a set time per read.
struct Synthetic {
  uint64_t size = 0;
  uint64_t position = 0;
  std::vector<uint32_t> reads;
  long failAt = -1;
  DevStatus failWith = DevStatus::IoError;
  long shortAt = -1;
  uint64_t msPerRead = 0;
  fakefw::Firmware* fw = nullptr;
};
Synthetic* g_synth = nullptr;

uint8_t SynthByte(uint64_t i) { return uint8_t(i * 7 + i / 4096); }

DevStatus SynthOpen(const char*, OpenMode, uint32_t*) { return DevStatus::Success; }
DevStatus SynthClose(uint32_t) { return DevStatus::Success; }
DevStatus SynthInfo(uint32_t, FileInfo* info) {
  info->End = g_synth->size;
  info->Current = g_synth->position;
  return DevStatus::Success;
}
DevStatus SynthSeek(uint32_t, int64_t position, SeekMode mode) {
  if (mode != SeekMode::Absolute || position < 0) return DevStatus::InvalidArgument;
  g_synth->position = uint64_t(position);
  return DevStatus::Success;
}
DevStatus SynthRead(uint32_t, void* buffer, uint32_t count, uint32_t* got) {
  Synthetic& s = *g_synth;
  long index = long(s.reads.size());
  s.reads.push_back(count);
  if (s.msPerRead) s.fw->clock().advanceMs(s.msPerRead);
  if (index == s.failAt) return s.failWith;
  if (index == s.shortAt) count /= 2;
  auto* out = static_cast<uint8_t*>(buffer);
  for (uint32_t i = 0; i < count; ++i) out[i] = SynthByte(s.position + i);
  s.position += count;
  *got = count;
  return DevStatus::Success;
}
constexpr DeviceOps kSynthOps = {&SynthClose, &SynthInfo, &SynthOpen,
                                 &SynthRead,  &SynthSeek, nullptr};

void RecordMessage(const char* text) { g_screen->messages.push_back(text); }
int RecordCritical(const char* text) {
  g_screen->messages.push_back(text);
  return 0;
}
void RecordTitle(const char* text) { g_screen->titles.push_back(text); }
void RecordText(const char* text) { g_screen->texts.push_back(text); }
void RecordTick(uint32_t hundredths) { g_screen->ticks.push_back(hundredths); }
void RecordProgress(const char* text, uint32_t hundredths) {
  if (text) RecordText(text);
  RecordTick(hundredths);
}

class RamDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FirmwareSystemTable = fw_.systemTable();
    FirmwareImageHandle = fw_.imageHandle();
    g_screen = &screen_;
    synth_.fw = &fw_;
    g_synth = &synth_;
    ActiveUi = ConsoleTextUi;
    ActiveUi.ShowMessage = RecordMessage;
    ActiveUi.ShowCriticalMessage = RecordCritical;
    ActiveUi.ProgressCentered = RecordTitle;
    ActiveUi.ProgressText = RecordText;
    ActiveUi.ProgressTick = RecordTick;
    ActiveUi.ProgressUpdate = RecordProgress;
    UiInstallReportSink();  // the memory manager's messages as well
    ASSERT_TRUE(ImportFirmwareMemoryMap(fw_.imageHandle(), fw_.systemTable()));
    ASSERT_TRUE(MemInit());
    DevInit();
    fattest::ResetImages();
    FatForgetVolumes();
    IsoForgetVolumes();
    RdReset();
    ASSERT_TRUE(DevRegister("synth(0)", &kSynthOps));
  }
  void TearDown() override {
    ReportInstallSink(nullptr);
    ActiveUi = ConsoleTextUi;
    DevInit();
    fattest::ResetImages();
    FatForgetVolumes();
    IsoForgetVolumes();
    RdReset();
    FirmwareSystemTable = nullptr;
    FirmwareImageHandle = nullptr;
  }

  // Loads synth(0) of `size` bytes with the options after RDPATH=synth(0).
  DevStatus LoadSynthetic(uint64_t size, const std::string& options = "") {
    synth_.size = size;
    synth_.reads.clear();
    screen_ = Screen{};
    return RdInitFromOptions(("/RDPATH=synth(0) " + options).c_str(), "multi(0)disk(0)");
  }

  static bool ImageIsSynthetic(uint64_t from, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i)
      if (RdState.Base[from + i] != SynthByte(from + i)) return false;
    return true;
  }

  static MemoryType PageType(const void* address) {
    uint64_t count = 0;
    const PageTableEntry* table = MemPageTable(&count);
    uint64_t page = reinterpret_cast<uintptr_t>(address) / kPageSize - MemLowestPage();
    return page < count ? table[page].Type : MemoryType::Bad;
  }

  fakefw::Firmware fw_;
  Screen screen_;
  Synthetic synth_;
};

TEST_F(RamDiskTest, TenMiBLoadInThreeChunksUnderTheProgressBar) {
  synth_.msPerRead = 1000;
  ASSERT_EQ(LoadSynthetic(10 * kMiB), DevStatus::Success);
  EXPECT_EQ(synth_.reads, (std::vector<uint32_t>{4 << 20, 4 << 20, 2 << 20}));
  EXPECT_EQ(screen_.titles, std::vector<std::string>{kTitle});
  // The text of each chunk before it is read; from the second on with speed and time left. The
  // clock is read after the first chunk and then once per 32 MiB, so the third chunk keeps the
  // speed measured at the second.
  EXPECT_EQ(screen_.texts, (std::vector<std::string>{
                               "RAM disk yukleniyor / Loading RAM disk: 0 / 10 MB",
                               "RAM disk yukleniyor / Loading RAM disk: 4 / 10 MB  4 MB/s  0:02",
                               "RAM disk yukleniyor / Loading RAM disk: 8 / 10 MB  4 MB/s  0:02",
                           }));
  EXPECT_EQ(screen_.ticks, (std::vector<uint32_t>{0, 4000, 8000, 10000}));
  EXPECT_TRUE(screen_.messages.empty());

  ASSERT_NE(RdState.Base, nullptr);
  EXPECT_EQ(RdState.FileSize, 10 * kMiB);
  EXPECT_EQ(RdState.ImageLength, 10 * kMiB);
  EXPECT_EQ(RdState.LoggedBase, RdState.Base);
  EXPECT_EQ(RdState.LoggedSize, 10 * kMiB);
  EXPECT_TRUE(ImageIsSynthetic(0, 10 * kMiB));
  EXPECT_EQ(PageType(RdState.Base), MemoryType::RamDiskImage);
  EXPECT_EQ(PageType(RdState.Base + 10 * kMiB - 1), MemoryType::RamDiskImage);
}

TEST_F(RamDiskTest, SizesThatCannotBeLoaded) {
  struct Case {
    uint64_t size;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {4ull << 30, {kTooBig}},
      // One byte less passes the size check; the fake machine has not that much memory.
      {(4ull << 30) - 1, {kOutOfMemory, kNoMemory}},
      // The memory manager refuses a request of no bytes.
      {0, {"Memory allocation failed: MmAllocateMemory() called for 0 bytes.", kNoMemory}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(LoadSynthetic(c.size), DevStatus::OutOfMemory);
    EXPECT_EQ(screen_.messages, c.messages);
    EXPECT_TRUE(synth_.reads.empty());
    EXPECT_EQ(RdState.Base, nullptr);
    EXPECT_EQ(RdState.FileSize, 0u);
  }
}

TEST_F(RamDiskTest, FailuresOfTheSourceLeaveNoImage) {
  struct Case {
    const char* name;
    long failAt, shortAt;
    DevStatus failWith, status;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"read_error", 1, -1, DevStatus::NoSuchDevice, DevStatus::NoSuchDevice, {kReadFailed}},
      {"short_read", -1, 2, DevStatus::Success, DevStatus::IoError, {kReadFailed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    synth_.failAt = c.failAt;
    synth_.shortAt = c.shortAt;
    synth_.failWith = c.failWith;
    EXPECT_EQ(LoadSynthetic(10 * kMiB), c.status);
    EXPECT_EQ(screen_.messages, c.messages);
    EXPECT_EQ(RdState.Base, nullptr);
    EXPECT_EQ(RdState.FileSize, 0u);
    EXPECT_NE(RdState.LoggedBase, nullptr);  // the allocation itself had succeeded
  }
  // A file that cannot be opened: the layer's status, and no message of the RAM disk's own.
  screen_ = Screen{};
  EXPECT_EQ(RdInitFromOptions("/RDPATH=nothere(0)", "multi(0)disk(0)"), DevStatus::NoSuchDevice);
  EXPECT_TRUE(screen_.messages.empty());
}

TEST_F(RamDiskTest, TheExposedPartOfTheFile) {
  struct Case {
    const char* options;
    DevStatus status;
    uint64_t length;
    uint32_t offset;
  };
  constexpr uint64_t kSize = kMiB;
  const Case cases[] = {
      {"", DevStatus::Success, kSize, 0},
      {"/RDIMAGELENGTH=4096", DevStatus::Success, 4096, 0},
      {"/RDIMAGELENGTH=99999999", DevStatus::Success, kSize, 0},
      {"/RDIMAGELENGTH=-1", DevStatus::Success, kSize, 0},
      {"/RDIMAGELENGTH=0 /RDIMAGEOFFSET=1000", DevStatus::Success, kSize - 1000, 1000},
      {"/rdimagelength=2000 /rdimageoffset=1048000", DevStatus::Success, 576, 1048000},
      {"/RDIMAGEOFFSET=1048576", DevStatus::Success, 0, 1048576},
      // An offset beyond the file would let the device read outside the image: refused.
      {"/RDIMAGEOFFSET=1048577", DevStatus::InvalidArgument, 0, 1048577},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ASSERT_EQ(LoadSynthetic(kSize, c.options), c.status);
    EXPECT_EQ(RdState.ImageLength, c.length);
    EXPECT_EQ(RdState.ImageOffset, c.offset);
    uint32_t device = kNoHandle;
    ASSERT_EQ(DevOpen("ramdisk(0)", OpenMode::ReadOnly, &device), DevStatus::Success);
    FileInfo info{};
    ASSERT_EQ(DevGetInfo(device, &info), DevStatus::Success);
    EXPECT_EQ(info.End, c.length);
    EXPECT_EQ(info.DeviceType, kDeviceTypeDisk);
    uint8_t byte = 0;
    uint32_t got = 0;
    EXPECT_EQ(DevRead(device, &byte, 1, &got), c.length ? DevStatus::Success : DevStatus::IoError);
    if (c.length) EXPECT_EQ(byte, SynthByte(c.offset));
    EXPECT_EQ(DevClose(device), DevStatus::Success);
  }
}

TEST_F(RamDiskTest, DeviceReadsAndSeeks) {
  ASSERT_EQ(LoadSynthetic(kMiB, "/RDIMAGEOFFSET=4096"), DevStatus::Success);
  const uint64_t length = kMiB - 4096;
  uint32_t device = kNoHandle;
  ASSERT_EQ(DevOpen("ramdisk(0)", OpenMode::ReadOnly, &device), DevStatus::Success);
  std::vector<uint8_t> buffer(4096, 0xAA);
  uint32_t got = 7;
  FileInfo info{};

  // A read across the end is refused whole and moves nothing.
  ASSERT_EQ(DevSeek(device, int64_t(length) - 1024, SeekMode::Absolute), DevStatus::Success);
  EXPECT_EQ(DevRead(device, buffer.data(), 2048, &got), DevStatus::IoError);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(buffer[0], 0xAA);
  ASSERT_EQ(DevGetInfo(device, &info), DevStatus::Success);
  EXPECT_EQ(info.Current, length - 1024);
  // Up to the end exactly is fine, and then nothing more can be read.
  EXPECT_EQ(DevRead(device, buffer.data(), 1024, &got), DevStatus::Success);
  EXPECT_EQ(got, 1024u);
  EXPECT_EQ(buffer[0], SynthByte(4096 + length - 1024));
  EXPECT_EQ(DevRead(device, buffer.data(), 1, &got), DevStatus::IoError);

  loadertest::ExpectSeeks(
      device, {
                  {int64_t(length), SeekMode::Absolute, DevStatus::InvalidArgument, length},
                  {int64_t(length) - 1, SeekMode::Absolute, DevStatus::Success, length - 1},
                  {1, SeekMode::Relative, DevStatus::InvalidArgument, length - 1},
                  {-int64_t(length) + 1, SeekMode::Relative, DevStatus::Success, 0},
                  {-1, SeekMode::Relative, DevStatus::InvalidArgument, 0},
                  {10, SeekMode(2), DevStatus::InvalidArgument, 0},
              });
  EXPECT_EQ(DevRead(device, buffer.data(), 4096, &got), DevStatus::Success);
  EXPECT_EQ(buffer[4095], SynthByte(4096 + 4095));
  EXPECT_EQ(DevClose(device), DevStatus::Success);
}

TEST_F(RamDiskTest, OptionNamesIgnoreCaseAndHighPlacementTakesTheTop) {
  synth_.size = kMiB;
  ASSERT_EQ(RdInitFromOptions("/fastdetect /rdpath=synth(0)", ""), DevStatus::Success);
  ASSERT_NE(RdState.Base, nullptr);
  EXPECT_FALSE(RdState.PlaceHigh);
  uint8_t* low = RdState.Base;
  synth_.size = 2 * kMiB;
  ASSERT_EQ(RdInitFromOptions("RDPATH=synth(0) /peloraRdUst", ""), DevStatus::Success);
  EXPECT_TRUE(RdState.PlaceHigh);
  EXPECT_GT(RdState.Base, low);
  EXPECT_EQ(PageType(RdState.Base), MemoryType::RamDiskImage);
  // Nothing free lies above the image.
  uint64_t count = 0;
  const PageTableEntry* table = MemPageTable(&count);
  uint64_t after = reinterpret_cast<uintptr_t>(RdState.Base + 2 * kMiB) / kPageSize;
  for (uint64_t page = after - MemLowestPage(); page < count; ++page)
    EXPECT_NE(table[page].Type, MemoryType::Free) << page;
}

// --- A stick with real images ----------------------------------------------------------------

const std::string kStick = "multi(0)disk(0)rdisk(0)partition(1)";
const char kHive[] = "ramdisk(0)\\pelora\\system32\\config\\SYSTEM";

// An ISO made by xorriso with the system hive (a file without an extension) of these bytes.
std::string MakeIso(const std::string& name, const std::vector<uint8_t>& hive) {
  std::string folder = WorkDir() + "/" + name + "_tree";
  std::filesystem::create_directories(folder + "/pelora/system32/config");
  fattest::WriteBytes(folder + "/pelora/system32/config/system", hive);
  fattest::WriteBytes(folder + "/pelora/system32/ntoskrnl.exe", Pattern(50000, 9));
  std::string iso = WorkDir() + "/" + name;
  Shell("xorriso -as mkisofs -quiet -o " + Quote(iso) + " " + Quote(folder));
  return iso;
}

std::vector<uint8_t> ReadWhole(const char* path, DevStatus* status) {
  uint32_t handle = kNoHandle;
  *status = DevOpen(path, OpenMode::ReadOnly, &handle);
  if (*status != DevStatus::Success) return {};
  FileInfo info{};
  EXPECT_EQ(DevGetInfo(handle, &info), DevStatus::Success);
  std::vector<uint8_t> bytes(info.End);
  uint32_t got = 0;
  *status = DevRead(handle, bytes.data(), uint32_t(bytes.size()), &got);
  bytes.resize(got);
  EXPECT_EQ(DevClose(handle), DevStatus::Success);
  return bytes;
}

TEST_F(RamDiskTest, ImagesOnAStickReadThroughTheRamDisk) {
  std::vector<uint8_t> first = Pattern(30000, 1), second = Pattern(7000, 2);
  std::string stick = WorkDir() + "/stick.img";
  Shell("rm -f " + Quote(stick) + " && mkfs.fat -C -F 32 " + Quote(stick) + " 65536 >/dev/null");
  fattest::Mtools("mcopy", stick, Quote(MakeIso("pelora.iso", first)) + " ::pelora.iso");
  fattest::Mtools("mcopy", stick, Quote(MakeIso("other.iso", second)) + " ::other.iso");
  ASSERT_TRUE(fattest::RegisterImage(kStick, stick));

  ASSERT_EQ(RdInitFromOptions("/FASTDETECT /RDPATH=pelora.iso /RDEXPORTASCD", kStick.c_str()),
            DevStatus::Success);
  EXPECT_EQ(RdState.FileSize, std::filesystem::file_size(WorkDir() + "/pelora.iso"));
  DevStatus status;
  EXPECT_TRUE(ReadWhole(kHive, &status) == first);
  EXPECT_EQ(status, DevStatus::Success);

  // A second preparation: the same device, the new image's volume and files.
  ASSERT_EQ(RdInitFromOptions("/RDPATH=\\other.iso", (kStick + "\\").c_str()), DevStatus::Success);
  EXPECT_TRUE(ReadWhole(kHive, &status) == second);
  EXPECT_EQ(status, DevStatus::Success);
  // A failed third one leaves no image: nothing is read from the old one.
  EXPECT_EQ(RdInitFromOptions("/RDPATH=missing.iso", kStick.c_str()), DevStatus::NotFound);
  EXPECT_TRUE(ReadWhole(kHive, &status).empty());
  EXPECT_NE(status, DevStatus::Success);
  EXPECT_TRUE(RdState.Registered);
}

TEST_F(RamDiskTest, AnEmptyRdPathLoadsTheSystemPartitionSizedByItsFileSystem) {
  std::string iso = MakeIso("whole.iso", Pattern(5000, 3));
  uint64_t isoBytes = std::filesystem::file_size(iso);
  // The device is larger than the volume on it.
  ASSERT_TRUE(fattest::RegisterImage("multi(0)disk(0)cdrom(1)", iso, 0, isoBytes + kMiB));
  ASSERT_EQ(RdInitFromOptions("/RDPATH=", "multi(0)disk(0)cdrom(1)"), DevStatus::Success);
  EXPECT_EQ(RdState.FileSize, isoBytes);
  DevStatus status;
  EXPECT_TRUE(ReadWhole(kHive, &status) == Pattern(5000, 3));
}

TEST_F(RamDiskTest, TheLiveEntryLoadsTheImageAndReadsTheHiveThroughIt) {
  std::string iso = MakeIso("live.iso", Pattern(12345, 4));
  ASSERT_TRUE(fattest::RegisterImage(kStick, iso));  // as a "stick" holding only the image
  struct Case {
    std::vector<std::string> arguments;
    uint32_t status;
    std::string message;  // the start of the only message
    std::string detail;   // a line of it
  };
  // The image's "hive" is a pattern: the boot path reads it through ramdisk(0) and refuses it.
  static constexpr NtBootHooks kHooks = {nullptr, nullptr,           nullptr,
                                         nullptr, RdInitFromOptions, AllocateLoaderBlock};
  NtInstallBootHooks(&kHooks);
  const Case cases[] = {
      {{"Options=/FASTDETECT /RDPATH=nothere.iso /SOS"},
       uint32_t(DevStatus::NotFound),
       "RAM disk yuklenemedi / Failed to load RAM disk file:\n'nothere.iso'",
       ""},
      {{"Options=/RDPATH=" + kStick, "SystemPath=ramdisk(0)\\pelora"},
       kNtStatusLoadFailed,
       "Kayit dosyasi yuklenemedi / Could not load hive:\nramdisk(0)\\pelora\\system32\\config\\\n",
       "\nSYSTEM: ice aktarilamadi / import failed (12345)\n"},
      {{"Options=/FASTDETECT"},
       kNtStatusLoadFailed,
       "Kayit dosyasi yuklenemedi / Could not load hive:\n" + kStick + "\\system32\\config\\\n",
       "SYSTEM: acilamadi / cannot open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    screen_ = Screen{};
    std::vector<std::string> strings = {"SystemPartition=" + kStick, "BootType=Windows"};
    strings.insert(strings.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char*> argv = {nullptr};
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    EXPECT_EQ(BootNtEntry(int(argv.size() - 1), argv.data()), c.status);
    ASSERT_EQ(screen_.messages.size(), 1u);
    EXPECT_EQ(screen_.messages[0].substr(0, c.message.size()), c.message);
    EXPECT_NE(screen_.messages[0].find(c.detail), std::string::npos) << screen_.messages[0];
  }
  NtInstallBootHooks(nullptr);
}

}  // namespace
