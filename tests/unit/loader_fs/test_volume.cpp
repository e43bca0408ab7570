/*
 * Gives the loader's file layer named in-memory devices and a tiny text file system to mount on
 * them. The layer calls in through two tables of function pointers. Mounting reads a device
 * through the Dev functions, parses its name=content lines into the Volumes slot of that device
 * handle and returns the file table; later file opens find the slot again through DevGetDevice. A
 * successful open allocates a record that stays with the handle as driver data until close, while
 * counters and lists on TestDevice let tests check what was called.
 */
#include "test_volume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace fstest {

namespace {

// A function-local static, so the map exists at the first call whatever order the program's
// globals are initialised in.
std::map<std::string, std::unique_ptr<TestDevice>>& Devices() {
  static std::map<std::string, std::unique_ptr<TestDevice>> devices;
  return devices;
}

// --- The device kind ---------------------------------------------------------------------

struct OpenDevice {
  TestDevice* Device;
  uint64_t Position;
};

OpenDevice* DeviceOf(uint32_t handle) { return static_cast<OpenDevice*>(DevGetDriverData(handle)); }

DevStatus DeviceOpen(const char* path, OpenMode mode, uint32_t* handle) {
  auto found = Devices().find(path);
  if (found == Devices().end()) return DevStatus::NoSuchDevice;
  TestDevice& device = *found->second;
  // Recorded before OpenStatus is checked, so a refused open shows up in OpenModes but not in
  // Opens.
  device.OpenModes.push_back(mode);
  if (device.OpenStatus != DevStatus::Success) return device.OpenStatus;
  ++device.Opens;
  // The handle owns this record until DeviceClose deletes it; the TestDevice itself stays owned by
  // the map.
  DevSetDriverData(*handle, new OpenDevice{&device, 0});
  return DevStatus::Success;
}

DevStatus DeviceClose(uint32_t handle) {
  OpenDevice* open = DeviceOf(handle);
  ++open->Device->Closes;
  delete open;
  return DevStatus::Success;
}

DevStatus DeviceRead(uint32_t handle, void* buffer, uint32_t count, uint32_t* bytesRead) {
  OpenDevice* open = DeviceOf(handle);
  const std::string& bytes = open->Device->Bytes;
  // At or past the end nothing is available, and the read succeeds with 0 bytes. With 10 bytes and
  // Position 8, a request for 4 yields 2.
  uint64_t available = open->Position < bytes.size() ? bytes.size() - open->Position : 0;
  uint32_t taken = uint32_t(std::min<uint64_t>(count, available));
  std::memcpy(buffer, bytes.data() + open->Position, taken);
  open->Position += taken;
  *bytesRead = taken;
  return DevStatus::Success;
}

DevStatus DeviceSeek(uint32_t handle, int64_t position, SeekMode mode) {
  OpenDevice* open = DeviceOf(handle);
  if (mode == SeekMode::Absolute) {
    open->Position = uint64_t(position);
  } else if (mode == SeekMode::Relative) {
    // Unsigned wraparound makes negative offsets work: -4 from position 10 gives 6. Positions are
    // not checked against the size, as DeviceRead copes with one past the end.
    open->Position += uint64_t(position);
  } else {
    return DevStatus::InvalidArgument;
  }
  return DevStatus::Success;
}

DevStatus DeviceGetInfo(uint32_t handle, FileInfo* info) {
  OpenDevice* open = DeviceOf(handle);
  info->End = open->Device->Bytes.size();
  info->Current = open->Position;
  info->DeviceType = kDeviceTypeDisk;
  return DevStatus::Success;
}

// --- The file system -----------------------------------------------------------------------

constexpr char kMagic[] = "TESTFS\n";

struct Volume {
  TestDevice* Device = nullptr;
  std::map<std::string, std::string> Files;
};
// Indexed by device handle, one mounted volume per slot; a null Device marks a slot with nothing
// mounted.
Volume Volumes[kHandleCount];

struct OpenFile {
  std::string Name;
  std::string Content;
  uint64_t Position;
};

OpenFile* FileOf(uint32_t handle) { return static_cast<OpenFile*>(DevGetDriverData(handle)); }

// Reads the whole device through the file layer, as a reader would.
const DeviceOps* TestFsMount(uint32_t deviceHandle) {
  FileInfo info;
  if (DevGetInfo(deviceHandle, &info) != DevStatus::Success) return nullptr;
  std::string bytes(info.End, '\0');
  uint32_t got = 0;
  // The sizeof includes the terminating zero, so the signature compared is 7 bytes long. Any
  // failure up to here leaves the Volumes slot untouched.
  if (DevSeek(deviceHandle, 0, SeekMode::Absolute) != DevStatus::Success ||
      DevRead(deviceHandle, bytes.data(), uint32_t(bytes.size()), &got) != DevStatus::Success ||
      got != bytes.size() || bytes.compare(0, sizeof kMagic - 1, kMagic) != 0) {
    return nullptr;
  }
  Volume& volume = Volumes[deviceHandle];
  // DeviceOf reads the driver data as an OpenDevice, so the handle must have been opened through
  // DeviceOpen.
  volume = Volume{DeviceOf(deviceHandle)->Device, {}};
  ++volume.Device->Mounts;
  size_t at = sizeof kMagic - 1;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    // The last line may lack its newline and is still parsed.
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(at, end - at);
    size_t equals = line.find('=');
    // Splits at the first equals sign: a=b=c gives file a with content b=c. Lines without one are
    // skipped, and a repeated name keeps the later content.
    if (equals != std::string::npos) volume.Files[line.substr(0, equals)] = line.substr(equals + 1);
    at = end + 1;
  }
  return &kTestFsOps;
}

// Only a mounted slot is logged in Releases. Emptying it keeps a later device with the same handle
// number from seeing these files.
void TestFsRelease(uint32_t deviceHandle) {
  Volume& volume = Volumes[deviceHandle];
  if (volume.Device) volume.Device->Releases.push_back(deviceHandle);
  volume = Volume{};
}

uint64_t TestFsVolumeBytes(uint32_t deviceHandle) {
  return Volumes[deviceHandle].Device ? Volumes[deviceHandle].Device->Bytes.size() : 0;
}

DevStatus FileOpen(const char* path, OpenMode mode, uint32_t* handle) {
  Volume& volume = Volumes[DevGetDevice(*handle)];
  // Logs the path as passed in, before the mode check and the stripping of separators, so failed
  // opens are listed too. The volume must be mounted, because Device is dereferenced here.
  volume.Device->OpenedPaths.push_back(path);
  if (mode != OpenMode::ReadOnly) return DevStatus::ModeNotAllowed;
  std::string name = path;
  while (!name.empty() && (name[0] == '\\' || name[0] == '/')) name.erase(0, 1);
  // Only leading separators were removed; inner ones stay, and the match is exact, including case.
  auto found = volume.Files.find(name);
  if (found == volume.Files.end()) return DevStatus::NotFound;
  // The content is copied, so an open file keeps its bytes after the volume is released.
  DevSetDriverData(*handle, new OpenFile{name, found->second, 0});
  return DevStatus::Success;
}

DevStatus FileClose(uint32_t handle) {
  delete FileOf(handle);
  return DevStatus::Success;
}

DevStatus FileRead(uint32_t handle, void* buffer, uint32_t count, uint32_t* bytesRead) {
  OpenFile* file = FileOf(handle);
  uint64_t available =
      file->Position < file->Content.size() ? file->Content.size() - file->Position : 0;
  uint32_t taken = uint32_t(std::min<uint64_t>(count, available));
  std::memcpy(buffer, file->Content.data() + file->Position, taken);
  file->Position += taken;
  *bytesRead = taken;
  return DevStatus::Success;
}

DevStatus FileSeek(uint32_t handle, int64_t position, SeekMode mode) {
  if (mode != SeekMode::Absolute) return DevStatus::InvalidArgument;
  FileOf(handle)->Position = uint64_t(position);
  return DevStatus::Success;
}

DevStatus FileGetInfo(uint32_t handle, FileInfo* info) {
  OpenFile* file = FileOf(handle);
  info->End = file->Content.size();
  info->Current = file->Position;
  // Long names are cut to kFileInfoNameMax. No terminator is written, so callers must go by
  // NameLength.
  info->NameLength = uint32_t(std::min<size_t>(file->Name.size(), kFileInfoNameMax));
  std::memcpy(info->Name, file->Name.data(), info->NameLength);
  return DevStatus::Success;
}

}  // namespace

// The entries are positional and must follow the field order of DeviceOps.
const DeviceOps kTestDeviceOps = {&DeviceClose, &DeviceGetInfo, &DeviceOpen,
                                  &DeviceRead,  &DeviceSeek,    nullptr};
const DeviceOps kTestFsOps = {&FileClose, &FileGetInfo, &FileOpen, &FileRead, &FileSeek, u"testfs"};

TestDevice& AddTestDevice(const std::string& name, std::string bytes) {
  auto& slot = Devices()[name];
  // Adding a name again keeps the same object with its counters and OpenStatus, and replaces only
  // the bytes.
  if (!slot) slot = std::make_unique<TestDevice>();
  slot->Bytes = std::move(bytes);
  if (!DevRegister(name.c_str(), &kTestDeviceOps)) ADD_FAILURE() << "cannot register " << name;
  return *slot;
}

TestDevice& TestDeviceNamed(const std::string& name) { return *Devices().at(name); }

// Volumes holds plain pointers into Devices, so both are emptied together. Close device handles
// first, since DeviceClose still writes to the TestDevice.
void ClearTestDevices() {
  Devices().clear();
  for (Volume& volume : Volumes) volume = Volume{};
}

// Writes what TestFsMount parses, in name order: a with 1 and b with 2 become the signature, a=1
// and b=2, each on its own line. Names must not contain an equals sign, nor names or contents a
// newline.
std::string TestVolumeBytes(const std::map<std::string, std::string>& files) {
  std::string bytes = kMagic;
  for (const auto& [name, content] : files) bytes += name + "=" + content + "\n";
  return bytes;
}

// Saves the whole reader table and empties it before filling slot 1, so the test file system is
// the only reader until the destructor copies the old table back.
TestReaders::TestReaders() {
  std::copy(std::begin(FileSystemReaders), std::end(FileSystemReaders), saved_);
  for (FileSystemReader& reader : FileSystemReaders) reader = FileSystemReader{};
  FileSystemReaders[1] =
      FileSystemReader{&TestFsMount, &TestFsVolumeBytes, {u"testfs", nullptr}, &TestFsRelease};
}

TestReaders::~TestReaders() { std::copy(std::begin(saved_), std::end(saved_), FileSystemReaders); }

}  // namespace fstest
