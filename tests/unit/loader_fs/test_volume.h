// A test device kind over bytes in memory and a trivial file system on such devices, to drive
// the file layer without any real reader.
//
// The file system: a device whose bytes begin with "TESTFS\n" holds one file per following
// line "name=content". Its per-volume state is a table of 60 entries indexed by the device
// handle it was mounted with, as a real reader's.
#pragma once

#include <stdint.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "lib/fs/fs.h"

namespace fstest {

struct TestDevice {
  std::string Bytes;
  DevStatus OpenStatus = DevStatus::Success;  // what open answers
  int Opens = 0;
  int Closes = 0;
  int Mounts = 0;                  // times the test file system recognised this device
  std::vector<uint32_t> Releases;  // the mount slots under which its volume was released
  std::vector<OpenMode> OpenModes;
  std::vector<std::string> OpenedPaths;  // file paths opened on it through the test reader
};

extern const DeviceOps kTestDeviceOps;
extern const DeviceOps kTestFsOps;

// Registers a device of the test kind (DevRegister) and keeps its record by name.
TestDevice& AddTestDevice(const std::string& name, std::string bytes = "");
TestDevice& TestDeviceNamed(const std::string& name);
// Forgets all test devices and volumes (the file layer's registry is DevInit's).
void ClearTestDevices();

// The bytes of a test volume holding these files.
std::string TestVolumeBytes(const std::map<std::string, std::string>& files);

// The test reader in the reader table's entry 1 (the place of FAT) with the service name
// "testfs"; the other entries answer "not mine". Restores the table when destroyed.
class TestReaders {
 public:
  TestReaders();
  ~TestReaders();
  TestReaders(const TestReaders&) = delete;
  TestReaders& operator=(const TestReaders&) = delete;

 private:
  FileSystemReader saved_[kFileSystemReaderCount];
};

}  // namespace fstest

inline std::ostream& operator<<(std::ostream& out, DevStatus status) {
  return out << "status " << uint32_t(status);
}
inline std::ostream& operator<<(std::ostream& out, OpenMode mode) {
  return out << "mode " << uint32_t(mode);
}
