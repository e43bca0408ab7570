// The device and file layer over test devices and the trivial test file system.
#include "lib/fs/fs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/fs/readers.h"
#include "lib/mm/mm.h"
#include "test_heap.h"
#include "test_volume.h"

using namespace fstest;

namespace {

const std::string kPartition = "multi(0)disk(0)rdisk(0)partition(1)";

// The helpers carry their own expectations, so a failed open or read is reported where it happens
// and the tests read as plain sequences of calls.
class FileLayerTest : public ::testing::Test {
 protected:
  // The device layer is emptied before the heap is made anew, because registrations take their
  // memory from that heap.
  void SetUp() override {
    DevInit();
    CreateHeap();
    ClearTestDevices();
  }
  // Handles are closed while the test devices still exist, because closing the last reference runs
  // the device's own close operation. Only then are the registrations and the device records
  // dropped.
  void TearDown() override {
    TearDownHandles();
    DevInit();
    ClearTestDevices();
  }

  // Closes every handle still open.
  static void TearDownHandles() {
    for (uint32_t handle = 0; handle < kHandleCount; ++handle) {
      // Opening a device that is already open returns the same handle with one more reference, so
      // one close may not free the slot. Closing a file can also free its device's slot, which
      // then just answers with another status here.
      while (DevClose(handle) == DevStatus::Success) {
      }
    }
  }

  static uint32_t Open(const std::string& path, OpenMode mode = OpenMode::ReadOnly) {
    uint32_t handle = 12345;
    EXPECT_EQ(DevOpen(path.c_str(), mode, &handle), DevStatus::Success) << path;
    return handle;
  }

  // Opens a path that must fail; the handle out must then be kNoHandle.
  static DevStatus OpenFails(const std::string& path, OpenMode mode = OpenMode::ReadOnly) {
    // Set to a value other than kNoHandle, so the check below proves that the failed open wrote
    // the output.
    uint32_t handle = 12345;
    DevStatus status = DevOpen(path.c_str(), mode, &handle);
    EXPECT_EQ(handle, kNoHandle) << path;
    return status;
  }

  // Makes one read of at most 256 bytes from the handle's current position, so it returns whole
  // contents only for the short files and devices used here.
  static std::string ReadAll(uint32_t handle) {
    std::string text(256, '\0');
    uint32_t got = 0;
    EXPECT_EQ(DevRead(handle, text.data(), uint32_t(text.size()), &got), DevStatus::Success);
    text.resize(got);
    return text;
  }

  // Any status but BadHandle counts as in use, so a slot whose driver cannot answer the query is
  // still listed. Devices and files both appear, as they share one table.
  static std::vector<uint32_t> HandlesInUse() {
    std::vector<uint32_t> handles;
    FileInfo info;
    for (uint32_t handle = 0; handle < kHandleCount; ++handle) {
      if (DevGetInfo(handle, &info) != DevStatus::BadHandle) handles.push_back(handle);
    }
    return handles;
  }

  // The closing parenthesis is needed: the layer takes a path's device part up to the last ')',
  // and a path without one is refused.
  static std::string RawName(int i) { return "raw(" + std::to_string(i) + ")"; }

  TestReaders readers_;
};

// Detection stops at the first reader that answers, so this order is behaviour and not just
// layout. A plain TEST is used, so no TestReaders object exists while the table is looked at.
TEST(FileSystemReaderTable, MountOrderIsIsoFatBtrfsNtfsExt2) {
  const FileSystemReader* readers = FileSystemReaders;
  EXPECT_EQ(readers[0].Mount, &IsoProbe);
  EXPECT_EQ(readers[1].Mount, &FatProbe);
  EXPECT_EQ(readers[2].Mount, &BtrfsProbe);
  EXPECT_EQ(readers[3].Mount, &NtfsProbe);
  EXPECT_EQ(readers[4].Mount, &Ext2Probe);
  EXPECT_EQ(std::u16string(readers[0].ServiceNames[0]), u"cdfs");
  EXPECT_EQ(std::u16string(readers[1].ServiceNames[0]), u"fastfat");
  EXPECT_EQ(std::u16string(readers[1].ServiceNames[1]), u"vfatfs");
  EXPECT_EQ(std::u16string(readers[2].ServiceNames[0]), u"btrfs");
  EXPECT_EQ(std::u16string(readers[3].ServiceNames[0]), u"ntfs");
  EXPECT_EQ(std::u16string(readers[4].ServiceNames[0]), u"ext2fs");
}

// With nothing after the device part the caller gets the device itself. It belongs to no other
// device, hence kNoHandle from DevGetDevice, and it has no service name because no reader was
// asked.
TEST_F(FileLayerTest, DevicePathAloneGivesTheDeviceHandle) {
  TestDevice& device = AddTestDevice("ramdisk(0)", "abc");
  uint32_t handle = Open("ramdisk(0)");
  ASSERT_LT(handle, kHandleCount);
  FileInfo info;
  ASSERT_EQ(DevGetInfo(handle, &info), DevStatus::Success);
  EXPECT_EQ(info.End, 3u);
  EXPECT_EQ(info.DeviceType, kDeviceTypeDisk);
  EXPECT_EQ(DevGetDevice(handle), kNoHandle);
  EXPECT_EQ(DevServiceName(handle), nullptr);
  EXPECT_EQ(ReadAll(handle), "abc");
  EXPECT_EQ(device.Mounts, 0) << "no detection without a file part";
  EXPECT_EQ(DevClose(handle), DevStatus::Success);
  EXPECT_EQ(device.Closes, 1);
  EXPECT_TRUE(HandlesInUse().empty());
}

TEST_F(FileLayerTest, EmptyParenthesesReadAsZero) {
  TestDevice& device = AddTestDevice(kPartition, TestVolumeBytes({{"x", "payload"}}));
  uint32_t file = Open("multi(0)disk(0)rdisk()partition(1)\\x");
  EXPECT_EQ(ReadAll(file), "payload");
  // Both spellings come down to the same registered name, so this open adds a reference to the
  // device that already serves the file, and the driver's open has run only once.
  uint32_t same = Open("multi()disk()rdisk()partition(1)");
  EXPECT_EQ(same, DevGetDevice(file));
  EXPECT_EQ(device.Opens, 1);
  EXPECT_EQ(std::u16string(DevServiceName(file)), u"testfs");
}

// A path without any ')' has no device part and is malformed, while a complete device part that
// matches no registration is NoSuchDevice. Names are compared exactly, so a change of case or a
// leading space is enough to miss.
TEST_F(FileLayerTest, PathsThatNameNoDevice) {
  AddTestDevice("ramdisk(0)", TestVolumeBytes({{"x", "1"}}));
  struct Case {
    const char* Path;
    DevStatus Status;
  } cases[] = {
      {"", DevStatus::InvalidArgument},
      {"ramdisk0\\x", DevStatus::InvalidArgument},
      {"ramdisk(1)", DevStatus::NoSuchDevice},
      {"RAMDISK(0)", DevStatus::NoSuchDevice},
      {"Ramdisk(0)\\x", DevStatus::NoSuchDevice},
      {"ramdisk(0", DevStatus::InvalidArgument},
      {"ramdisk(0)\\a(1)b", DevStatus::NoSuchDevice},  // the last ')' ends the device part
      {" ramdisk(0)", DevStatus::NoSuchDevice},
  };
  for (const Case& c : cases) EXPECT_EQ(OpenFails(c.Path), c.Status) << c.Path;
  uint32_t handle = 0;
  EXPECT_EQ(DevOpen(nullptr, OpenMode::ReadOnly, &handle), DevStatus::InvalidArgument);
  EXPECT_EQ(handle, kNoHandle);
  EXPECT_TRUE(HandlesInUse().empty());
}

// Registering a name twice is accepted, and the later entry is found first. The changed service
// name is what tells the two apart.
TEST_F(FileLayerTest, NewestRegistrationOfANameServesIt) {
  AddTestDevice("ramdisk(0)");
  DeviceOps newer = kTestDeviceOps;
  newer.ServiceName = u"newer";
  ASSERT_TRUE(DevRegister("ramdisk(0)", &newer));
  uint32_t handle = Open("ramdisk(0)");
  ASSERT_NE(DevServiceName(handle), nullptr);
  EXPECT_EQ(std::u16string(DevServiceName(handle)), u"newer");
}

// --- Readers -------------------------------------------------------------------------------

std::vector<int> Asked;
// Index of the reader that recognises the volume, or -1 for none. It is a global because the
// probes are plain functions that receive only a handle.
int Answering = -1;

DevStatus Succeed(uint32_t) { return DevStatus::Success; }
DevStatus OpenAnything(const char*, OpenMode, uint32_t*) { return DevStatus::Success; }
// Only close, open and the service name are filled in, so a test that uses this driver must not
// read, seek or ask for file information.
const DeviceOps kAnswer = {&Succeed, nullptr, &OpenAnything, nullptr, nullptr, u"answer"};

// The index is part of the function's type, which gives each table entry its own probe without a
// context argument. Each call is noted in Asked before the answer is chosen.
template <int Index>
const DeviceOps* Recorder(uint32_t) {
  Asked.push_back(Index);
  return Index == Answering ? &kAnswer : nullptr;
}

// The first answer ends the search: with reader 3 answering, 0, 1, 2 and 3 are asked and 4 is not.
// With no answer all five are asked and the open ends as NotFound.
TEST_F(FileLayerTest, ReadersAreAskedInOrderUntilOneAnswers) {
  FileSystemReaders[0].Mount = &Recorder<0>;
  FileSystemReaders[1].Mount = &Recorder<1>;
  FileSystemReaders[2].Mount = &Recorder<2>;
  FileSystemReaders[3].Mount = &Recorder<3>;
  FileSystemReaders[4].Mount = &Recorder<4>;
  struct Case {
    int Answering;
    std::vector<int> Asked;
  } cases[] = {{0, {0}}, {3, {0, 1, 2, 3}}, {-1, {0, 1, 2, 3, 4}}};
  for (const Case& c : cases) {
    // Each pass needs a volume that is not yet recognised. A file system remembered from the pass
    // before would be used again without asking the readers.
    DevInit();
    TestDevice& device = AddTestDevice("ramdisk(0)", "");
    Asked.clear();
    Answering = c.Answering;
    uint32_t handle = 0;
    DevStatus status = DevOpen("ramdisk(0)\\pelora\\system32\\x", OpenMode::ReadOnly, &handle);
    EXPECT_EQ(Asked, c.Asked) << "answering " << c.Answering;
    if (c.Answering < 0) {
      EXPECT_EQ(status, DevStatus::NotFound);
      EXPECT_EQ(device.Closes, 1) << "the device is released again";
      EXPECT_TRUE(HandlesInUse().empty());
    } else {
      ASSERT_EQ(status, DevStatus::Success);
      EXPECT_EQ(std::u16string(DevServiceName(handle)), u"answer");
      EXPECT_EQ(DevClose(handle), DevStatus::Success);
      EXPECT_EQ(device.Closes, 1);
    }
    ClearTestDevices();
  }
}

// --- Slots ---------------------------------------------------------------------------------

TEST_F(FileLayerTest, SixtyDevicesFillTheTable) {
  // One device more than there are slots. No slot is kept for a known volume here, so the lowest
  // free one is taken each time and device i gets handle i.
  for (int i = 0; i <= 60; ++i) AddTestDevice(RawName(i));
  for (int i = 0; i < 60; ++i) EXPECT_EQ(Open(RawName(i)), uint32_t(i));
  EXPECT_EQ(OpenFails(RawName(60)), DevStatus::NoFreeHandle);
  EXPECT_EQ(TestDeviceNamed(RawName(60)).OpenModes.size(), 0u) << "its open never ran";
}

// A file takes a slot besides the one its device holds, so 59 files and one device fill all 60.
// Opening f59 first takes a reference on the open device and then finds no slot for the file; that
// reference must be given back, or the device would stay open after the last file is closed.
TEST_F(FileLayerTest, FilesFillTheTableAndAFailedOpenLeaksNothing) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 60; ++i) files["f" + std::to_string(i)] = "content";
  TestDevice& device = AddTestDevice(kPartition, TestVolumeBytes(files));
  std::vector<uint32_t> handles;
  for (int i = 0; i < 59; ++i) handles.push_back(Open(kPartition + "\\f" + std::to_string(i)));
  EXPECT_EQ(HandlesInUse().size(), 60u) << "59 files and their device";
  EXPECT_EQ(OpenFails(kPartition + "\\f59"), DevStatus::NoFreeHandle);
  AddTestDevice("raw(0)");
  EXPECT_EQ(OpenFails("raw(0)"), DevStatus::NoFreeHandle);
  for (uint32_t handle : handles) EXPECT_EQ(DevClose(handle), DevStatus::Success);
  EXPECT_EQ(device.Closes, 1) << "the failed opens left no reference on the device";
  EXPECT_TRUE(HandlesInUse().empty());
}

// Detection runs only if the opener has the device to itself. With another reference held, a file
// on a volume not yet recognised is reported as NotFound without asking any reader.
TEST_F(FileLayerTest, NoDetectionWhileAnotherOpenerHoldsTheDevice) {
  TestDevice& device = AddTestDevice(kPartition, TestVolumeBytes({{"x", "1"}}));
  uint32_t held = Open(kPartition);
  EXPECT_EQ(OpenFails(kPartition + "\\x"), DevStatus::NotFound);
  EXPECT_EQ(device.Mounts, 0);
  EXPECT_EQ(HandlesInUse(), std::vector<uint32_t>{held}) << "the first opener still holds it";
  EXPECT_EQ(DevClose(held), DevStatus::Success);
  EXPECT_EQ(device.Closes, 1);

  uint32_t file = Open(kPartition + "\\x");
  EXPECT_EQ(device.Mounts, 1);
  // Once recognised, the volume serves files while the device is held elsewhere too.
  held = Open(kPartition);
  uint32_t second = Open(kPartition + "\\x");
  EXPECT_EQ(ReadAll(second), "1");
  EXPECT_EQ(DevGetDevice(file), held);
  EXPECT_EQ(device.Mounts, 1);
}

// Both files share one device slot and one driver open, and each file holds a reference on it.
// Closing a twice is refused with BadHandle, so the reference that b holds is not touched.
TEST_F(FileLayerTest, ClosingTheLastFileClosesItsDevice) {
  TestDevice& device = AddTestDevice(kPartition, TestVolumeBytes({{"a", "1"}, {"b", "2"}}));
  uint32_t a = Open(kPartition + "\\a");
  uint32_t b = Open(kPartition + "\\b");
  uint32_t deviceHandle = DevGetDevice(a);
  EXPECT_EQ(DevGetDevice(b), deviceHandle);
  EXPECT_EQ(device.Opens, 1);
  EXPECT_EQ(DevClose(a), DevStatus::Success);
  EXPECT_EQ(device.Closes, 0);
  EXPECT_EQ(DevClose(a), DevStatus::BadHandle);
  EXPECT_EQ(DevClose(b), DevStatus::Success);
  EXPECT_EQ(device.Closes, 1);
  FileInfo info;
  EXPECT_EQ(DevGetInfo(deviceHandle, &info), DevStatus::BadHandle);
  EXPECT_TRUE(HandlesInUse().empty());
}

// A recognised volume is tied to the slot it was mounted in, even while its device is closed. The
// layer therefore prefers that slot on reopening and steers other opens away from it.
TEST_F(FileLayerTest, RecognisedVolumeKeepsItsSlotAcrossCloseAndReopen) {
  TestDevice& volume = AddTestDevice(kPartition, TestVolumeBytes({{"x", "1"}}));
  for (int i = 0; i < 60; ++i) AddTestDevice(RawName(i));
  // Put the volume's device at slot 3 and mount it there.
  for (int i = 0; i < 3; ++i) Open(RawName(i));
  // Slots 0 to 2 are taken, so the device lands in slot 3 and the file in a slot of its own.
  uint32_t file = Open(kPartition + "\\x");
  ASSERT_EQ(DevGetDevice(file), 3u);
  TearDownHandles();
  EXPECT_EQ(volume.Closes, 1);

  // Reopened with lower slots free, it takes slot 3 again and is not mounted again.
  file = Open(kPartition + "\\x");
  EXPECT_EQ(DevGetDevice(file), 3u);
  EXPECT_EQ(volume.Mounts, 1);
  EXPECT_EQ(ReadAll(file), "1");
  TearDownHandles();

  // Other opens keep off slot 3 while other slots are free ...
  for (int i = 0; i < 59; ++i) EXPECT_NE(Open(RawName(i)), 3u);
  // ... and take it only when nothing else is free: the volume then forgets its file system.
  EXPECT_EQ(Open(RawName(59)), 3u);
  TearDownHandles();
  // Slot 3 went to another device, so what was known about the volume is gone and this open has to
  // detect it afresh.
  file = Open(kPartition + "\\x");
  EXPECT_EQ(volume.Mounts, 2);
  EXPECT_EQ(ReadAll(file), "1");
}

// A probed volume is let go: the reader frees it under its mount slot, and the next open mounts
// it afresh. An open device, or one whose volume is not known, is left alone.
TEST_F(FileLayerTest, ReleasedVolumeIsFreedAndMountedAgain) {
  TestDevice& volume = AddTestDevice(kPartition, TestVolumeBytes({{"x", "1"}}));
  // Nothing has been opened yet, so no file system is known and the release that follows has
  // nothing to free.
  EXPECT_FALSE(DevVolumeKnown(kPartition.c_str()));
  DevReleaseVolume(kPartition.c_str());
  EXPECT_TRUE(volume.Releases.empty());

  uint32_t file = Open(kPartition + "\\x");
  // The slot is noted while the file is open, because after the close there is no handle left to
  // ask, and the release below must name this same number.
  const uint32_t slot = DevGetDevice(file);
  EXPECT_TRUE(DevVolumeKnown(kPartition.c_str()));
  DevReleaseVolume(kPartition.c_str());  // still open
  EXPECT_TRUE(volume.Releases.empty());
  EXPECT_TRUE(DevVolumeKnown(kPartition.c_str()));
  TearDownHandles();

  DevReleaseVolume(kPartition.c_str());
  EXPECT_EQ(volume.Releases, std::vector<uint32_t>{slot});
  EXPECT_FALSE(DevVolumeKnown(kPartition.c_str()));
  DevReleaseVolume(kPartition.c_str());  // once only
  EXPECT_EQ(volume.Releases.size(), 1u);
  file = Open(kPartition + "\\x");
  EXPECT_EQ(volume.Mounts, 2);
  EXPECT_EQ(ReadAll(file), "1");
  // A name that was not registered is passed over without effect.
  DevReleaseVolume("nosuch(0)");
}

// A closed device whose mount slot is handed to another device has its volume released.
TEST_F(FileLayerTest, VolumeWhoseSlotIsReusedIsReleased) {
  TestDevice& volume = AddTestDevice(kPartition, TestVolumeBytes({{"x", "1"}}));
  for (int i = 0; i < 60; ++i) AddTestDevice(RawName(i));
  uint32_t file = Open(kPartition + "\\x");
  const uint32_t slot = DevGetDevice(file);
  TearDownHandles();
  // The 59 devices take every slot but the remembered one, and nothing is released so far. The
  // sixtieth has no other choice, and only that open costs the volume its slot.
  for (int i = 0; i < 59; ++i) Open(RawName(i));
  EXPECT_TRUE(volume.Releases.empty());
  EXPECT_EQ(Open(RawName(59)), slot);
  EXPECT_EQ(volume.Releases, std::vector<uint32_t>{slot});
}

// The failures come at two stages: first in the driver's open, whose status is passed on
// unchanged, then in the reader after the device was opened. In the second case each driver open
// must be matched by a close.
TEST_F(FileLayerTest, FailedOpensHoldNothing) {
  TestDevice& broken = AddTestDevice("broken(0)", TestVolumeBytes({{"x", "1"}}));
  broken.OpenStatus = DevStatus::IoError;
  EXPECT_EQ(OpenFails("broken(0)\\x"), DevStatus::IoError);
  EXPECT_EQ(OpenFails("broken(0)"), DevStatus::IoError);

  TestDevice& device = AddTestDevice(kPartition, TestVolumeBytes({{"x", "1"}}));
  EXPECT_EQ(OpenFails(kPartition + "\\missing"), DevStatus::NotFound);
  EXPECT_EQ(OpenFails(kPartition + "\\x", OpenMode::WriteOnly), DevStatus::ModeNotAllowed);
  EXPECT_EQ(device.Opens, device.Closes);
  EXPECT_TRUE(HandlesInUse().empty());
}

// The driver sees ReadOnly, WriteOnly and ReadWrite as given, but a Directory open reaches it as
// ReadWrite, which is the second ReadWrite in the expected list.
TEST_F(FileLayerTest, DeviceOpenModeIsReadWriteBeyondReadOrWriteOnly) {
  TestDevice& device = AddTestDevice("ramdisk(0)");
  for (OpenMode mode :
       {OpenMode::ReadOnly, OpenMode::WriteOnly, OpenMode::ReadWrite, OpenMode::Directory}) {
    EXPECT_EQ(DevClose(Open("ramdisk(0)", mode)), DevStatus::Success);
  }
  EXPECT_EQ(device.OpenModes, (std::vector<OpenMode>{OpenMode::ReadOnly, OpenMode::WriteOnly,
                                                     OpenMode::ReadWrite, OpenMode::ReadWrite}));
}

// The default path's own trailing separator wins and the name's leading ones are dropped, so "\\"
// joined with "\\/\\sarnvel.ini" gives one backslash. If only the name has a separator it is kept
// as written, and if neither has one a backslash is put in.
TEST_F(FileLayerTest, OpenAtJoinsWithOneSeparator) {
  TestDevice& device = AddTestDevice(kPartition, TestVolumeBytes({{"sarnvel.ini", "ini"}}));
  AddTestDevice("ramdisk(0)");
  struct Case {
    const char* DefaultPath;
    std::string Name;
    std::string FilePart;  // what the reader is asked to open
  } cases[] = {
      {kPartition.c_str(), "sarnvel.ini", "\\sarnvel.ini"},
      {"multi(0)disk(0)rdisk(0)partition(1)\\", "\\sarnvel.ini", "\\sarnvel.ini"},
      {"multi(0)disk(0)rdisk(0)partition(1)\\", "\\/\\sarnvel.ini", "\\sarnvel.ini"},
      {"multi(0)disk(0)rdisk(0)partition(1)/", "sarnvel.ini", "/sarnvel.ini"},
      {kPartition.c_str(), "/sarnvel.ini", "/sarnvel.ini"},
      {nullptr, kPartition + "\\sarnvel.ini", "\\sarnvel.ini"},
      {"ramdisk(0)", kPartition + "\\sarnvel.ini", "\\sarnvel.ini"},  // a full path stays whole
      {"multi(0)disk(0)rdisk()partition(1)", "sarnvel.ini", "\\sarnvel.ini"},
  };
  for (const Case& c : cases) {
    uint32_t handle = kNoHandle;
    ASSERT_EQ(DevOpenAt(c.Name.c_str(), c.DefaultPath, OpenMode::ReadOnly, &handle),
              DevStatus::Success)
        << (c.DefaultPath ? c.DefaultPath : "(none)") << " + " << c.Name;
    EXPECT_EQ(device.OpenedPaths.back(), c.FilePart);
    EXPECT_EQ(ReadAll(handle), "ini");
    EXPECT_EQ(DevClose(handle), DevStatus::Success);
  }
  uint32_t handle = 0;
  // A bare name without a default path has no device part to open.
  EXPECT_EQ(DevOpenAt("sarnvel.ini", nullptr, OpenMode::ReadOnly, &handle),
            DevStatus::InvalidArgument);
  EXPECT_EQ(handle, kNoHandle);
}

TEST_F(FileLayerTest, OpenAtRefusesJoinedPathsBeyond259Characters) {
  AddTestDevice("d(0)");  // a raw device: opening a file on it finds no file system
  const std::string name = "name";
  // The prefix is 5 characters, the separator 1 and the name 4, which leaves 249 letters. The
  // default path is then 254 long and the joined path exactly 259.
  std::string fits = "d(0)\\" + std::string(259 - 5 - 1 - name.size(), 'a');
  ASSERT_EQ(fits.size() + 1 + name.size(), 259u);
  uint32_t handle = 0;
  // NotFound comes from the missing file system, which shows that the joined path passed the
  // length check and the device was opened.
  EXPECT_EQ(DevOpenAt(name.c_str(), fits.c_str(), OpenMode::ReadOnly, &handle),
            DevStatus::NotFound);
  std::string tooLong = fits + "a";
  EXPECT_EQ(DevOpenAt(name.c_str(), tooLong.c_str(), OpenMode::ReadOnly, &handle),
            DevStatus::NameTooLong);
  EXPECT_EQ(handle, kNoHandle);
  // Here the default path alone is over the limit, before anything is joined to it.
  std::string longDefault(300, 'a');
  EXPECT_EQ(DevOpenAt("x", longDefault.c_str(), OpenMode::ReadOnly, &handle),
            DevStatus::NameTooLong);
  EXPECT_TRUE(HandlesInUse().empty());
}

// --- Volume size ----------------------------------------------------------------------------

const DeviceOps kNoService = {&Succeed, nullptr, &OpenAnything, nullptr, nullptr, nullptr};
// A service name that none of the readers lists. It differs from kNoService only in this last
// field, so the two separate a missing name from an unknown one.
const DeviceOps kUnknownService = {&Succeed, nullptr, &OpenAnything, nullptr, nullptr, u"zzz"};
const DeviceOps* MountNoService(uint32_t) { return &kNoService; }
const DeviceOps* MountUnknownService(uint32_t) { return &kUnknownService; }

// The size query detects the file system itself when the device has none yet, and the result is
// remembered: the later file open does not mount again. It takes a device handle only, and a
// device that no reader recognises gives NoFileSystem and a size of 0.
TEST_F(FileLayerTest, VolumeSizeDetectsAndAsksTheReader) {
  std::string bytes = TestVolumeBytes({{"x", "1"}});
  TestDevice& volume = AddTestDevice(kPartition, bytes);
  AddTestDevice("raw(0)");
  uint64_t size = 99;

  uint32_t device = Open(kPartition);
  EXPECT_EQ(DevVolumeSize(device, &size), DevStatus::Success);
  EXPECT_EQ(size, bytes.size());
  EXPECT_EQ(volume.Mounts, 1) << "detected by the size query";
  uint32_t file = Open(kPartition + "\\x");
  EXPECT_EQ(volume.Mounts, 1);
  EXPECT_EQ(DevVolumeSize(file, &size), DevStatus::BadHandle) << "a file is no device";
  EXPECT_EQ(DevVolumeSize(60, &size), DevStatus::BadHandle);
  EXPECT_EQ(DevVolumeSize(kNoHandle, &size), DevStatus::BadHandle);

  uint32_t raw = Open("raw(0)");
  EXPECT_EQ(DevVolumeSize(raw, &size), DevStatus::NoFileSystem);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(DevClose(raw), DevStatus::Success);
}

// Three ways to fail: a second reference stops detection before any reader is asked, a mounted
// driver without a service name counts as no file system, and one whose service name no reader
// lists gives IoError.
TEST_F(FileLayerTest, VolumeSizeNeedsTheDeviceAloneAndAKnownService) {
  TestDevice& volume = AddTestDevice(kPartition, TestVolumeBytes({{"x", "1"}}));
  uint64_t size = 0;
  uint32_t first = Open(kPartition);
  Open(kPartition);
  EXPECT_EQ(DevVolumeSize(first, &size), DevStatus::NoFileSystem);
  EXPECT_EQ(volume.Mounts, 0);
  TearDownHandles();

  FileSystemReaders[0].Mount = &MountNoService;
  uint32_t device = Open(kPartition);
  EXPECT_EQ(DevVolumeSize(device, &size), DevStatus::NoFileSystem);
  TearDownHandles();

  // The volume is remembered with the driver from the first mount, so without a fresh start the
  // new Mount function would not be asked.
  DevInit();
  AddTestDevice(kPartition);
  FileSystemReaders[0].Mount = &MountUnknownService;
  device = Open(kPartition);
  EXPECT_EQ(DevVolumeSize(device, &size), DevStatus::IoError);
}

// --- Handles --------------------------------------------------------------------------------

TEST_F(FileLayerTest, BadHandlesAreRefused) {
  TestDevice& device = AddTestDevice("ramdisk(0)", "abc");
  uint32_t open = Open("ramdisk(0)");
  char buffer[4];
  uint32_t got = 7;
  FileInfo info;
  // A free slot, the first number past the table and kNoHandle.
  for (uint32_t handle : {open + 1, 60u, kNoHandle}) {
    EXPECT_EQ(DevClose(handle), DevStatus::BadHandle) << handle;
    EXPECT_EQ(DevRead(handle, buffer, sizeof buffer, &got), DevStatus::BadHandle);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(DevSeek(handle, 0, SeekMode::Absolute), DevStatus::BadHandle);
    EXPECT_EQ(DevGetInfo(handle, &info), DevStatus::BadHandle);
    EXPECT_EQ(DevGetDevice(handle), kNoHandle);
    EXPECT_EQ(DevServiceName(handle), nullptr);
    // Storing under a bad handle must have no effect; the next line reads back null.
    DevSetDriverData(handle, &device);
    EXPECT_EQ(DevGetDriverData(handle), nullptr);
  }
  EXPECT_NE(DevGetDriverData(open), nullptr) << "the device's own record";
  EXPECT_EQ(DevSeek(open, 1, SeekMode(5)), DevStatus::InvalidArgument) << "the driver's answer";
}

// The device layer is emptied before the small heap replaces the one its registrations came from.
// The heap is then used up in two steps, first by registrations and then by 8-byte blocks that
// take what is left.
TEST_F(FileLayerTest, RunningOutOfMemory) {
  DevInit();
  CreateHeap(4096);
  AddTestDevice("ramdisk(0)");
  int registered = 1;
  while (DevRegister(("filler(" + std::to_string(registered) + ")").c_str(), &kTestDeviceOps)) {
    // Ends the test if registrations keep succeeding, so that the loop cannot run on.
    ASSERT_LT(++registered, 1000);
  }
  while (HeapAlloc(8, "Fill")) {
  }
  // Only a path with empty parentheses needs memory for its rewritten form. The same device opens
  // under its full name on the next line although the heap is used up.
  EXPECT_EQ(OpenFails("ramdisk()"), DevStatus::OutOfMemory) << "no room for the normalised copy";
  EXPECT_EQ(Open("ramdisk(0)"), 0u);
}

}  // namespace
