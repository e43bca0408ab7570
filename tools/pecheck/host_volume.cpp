/*
 * Lets the loader's file layer read files of a host folder through stdio. Mounting records the
 * folder under its device name and registers the device; opening the device puts a pointer to that
 * record in its slot. The Mount function placed in the first file system reader knows the volume
 * by this pointer and passes other devices on to the function it replaced. FileOpen then turns a
 * volume path into a host path, and the other file calls work on the record it leaves on the
 * handle.
 */
#include "host_volume.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "lib/fs/fs.h"

namespace pecheck {
namespace {

// The device's own slot carries this record; the reader knows its volumes by it.
struct Folder {
  std::string Root;
};

struct OpenHostFile {
  FILE* File;
  uint64_t Size;
  uint64_t Position;
  std::string Name;
};

std::map<std::string, Folder>& Folders() {
  // The address of a record identifies its volume in MountFolder. Map nodes do not move when
  // further devices are added, so the pointers in the device slots stay good.
  static std::map<std::string, Folder> folders;
  return folders;
}

const DeviceOps* (*NextMount)(uint32_t) = nullptr;
bool ReaderInstalled = false;

// The entry of `directory` whose name equals `element` without regard to case.
bool FindElement(const std::string& directory, const std::string& element, std::string* out) {
  DIR* dir = opendir(directory.c_str());
  if (!dir) return false;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    // Resolve passes the same string as directory and out. That works because the new path is
    // built in full before it is assigned, and directory is not read afterwards.
    if (strcasecmp(entry->d_name, element.c_str()) == 0) {
      *out = directory + "/" + entry->d_name;
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

std::string Resolve(const std::string& root, const char* path) {
  std::string current = root;
  std::string element;
  // The terminating zero also closes an element, so the last name is looked up like the others.
  // For root /w, "\system32\hal.dll" first gives an empty element, which is skipped, then
  // /w/System32 if the folder is spelled so, then the file in it.
  for (const char* p = path;; ++p) {
    if (*p == '\\' || *p == '/' || *p == 0) {
      if (!element.empty()) {
        if (element == "..") return "";
        if (element != "." && !FindElement(current, element, &current)) return "";
      }
      element.clear();
      if (*p == 0) break;
    } else {
      element += *p;
    }
  }
  return current;
}

DevStatus FileClose(uint32_t handle) {
  auto* file = static_cast<OpenHostFile*>(DevGetDriverData(handle));
  if (file) {
    fclose(file->File);
    delete file;
  }
  return DevStatus::Success;
}

DevStatus FileGetInfo(uint32_t handle, FileInfo* info) {
  auto* file = static_cast<OpenHostFile*>(DevGetDriverData(handle));
  if (!file) return DevStatus::BadHandle;
  info->End = file->Size;
  info->Current = file->Position;
  // The name is cut first, so the copy with its terminator takes at most kFileInfoNameMax + 1
  // bytes.
  std::string name = file->Name.substr(0, kFileInfoNameMax);
  info->NameLength = uint32_t(name.size());
  memcpy(info->Name, name.c_str(), name.size() + 1);
  return DevStatus::Success;
}

DevStatus FileOpen(const char* path, OpenMode mode, uint32_t* handle) {
  if (mode != OpenMode::ReadOnly) return DevStatus::ModeNotAllowed;
  // The file's handle leads to its device's handle, whose slot DeviceOpen filled with the folder
  // record.
  auto* folder = static_cast<Folder*>(DevGetDriverData(DevGetDevice(*handle)));
  if (!folder) return DevStatus::NoSuchDevice;
  std::string host = Resolve(folder->Root, path);
  struct stat st {};
  if (host.empty() || stat(host.c_str(), &st) != 0) return DevStatus::NotFound;
  if (S_ISDIR(st.st_mode)) return DevStatus::IsDirectory;
  FILE* f = fopen(host.c_str(), "rb");
  if (!f) return DevStatus::NotFound;
  std::string name = host.substr(host.rfind('/') + 1);
  DevSetDriverData(*handle, new OpenHostFile{f, uint64_t(st.st_size), 0, name});
  return DevStatus::Success;
}

DevStatus FileRead(uint32_t handle, void* buffer, uint32_t count, uint32_t* bytesRead) {
  auto* file = static_cast<OpenHostFile*>(DevGetDriverData(handle));
  if (!file) return DevStatus::BadHandle;
  // FileSeek changes only Position, so the stream has to be moved here before each read.
  if (fseeko(file->File, off_t(file->Position), SEEK_SET) != 0) return DevStatus::IoError;
  size_t got = fread(buffer, 1, count, file->File);
  // A short count at the end of the file is a success; only a stream error fails, and then
  // Position does not move.
  if (got < count && ferror(file->File)) return DevStatus::IoError;
  file->Position += got;
  *bytesRead = uint32_t(got);
  return DevStatus::Success;
}

DevStatus FileSeek(uint32_t handle, int64_t position, SeekMode mode) {
  auto* file = static_cast<OpenHostFile*>(DevGetDriverData(handle));
  if (!file) return DevStatus::BadHandle;
  // A mode other than these two gives -1 and is refused below. From position 100, a relative -120
  // gives -20 and is refused too; the exact end of the file is allowed.
  int64_t target = mode == SeekMode::Absolute   ? position
                   : mode == SeekMode::Relative ? int64_t(file->Position) + position
                                                : -1;
  if (target < 0 || uint64_t(target) > file->Size) return DevStatus::InvalidArgument;
  file->Position = uint64_t(target);
  return DevStatus::Success;
}

const DeviceOps kFileOps = {FileClose, FileGetInfo, FileOpen, FileRead, FileSeek, u"hostfs"};

// The device itself: opening it files the folder record under its slot.
DevStatus DeviceClose(uint32_t) { return DevStatus::Success; }
DevStatus DeviceGetInfo(uint32_t, FileInfo* info) {
  info->DeviceType = kDeviceTypeDisk;
  return DevStatus::Success;
}
DevStatus DeviceOpen(const char* name, OpenMode, uint32_t* handle) {
  auto it = Folders().find(name);
  if (it == Folders().end()) return DevStatus::NoSuchDevice;
  DevSetDriverData(*handle, &it->second);
  return DevStatus::Success;
}
DevStatus DeviceRead(uint32_t, void*, uint32_t, uint32_t*) { return DevStatus::IoError; }
DevStatus DeviceSeek(uint32_t, int64_t, SeekMode) { return DevStatus::Success; }

const DeviceOps kDeviceOps = {DeviceClose, DeviceGetInfo, DeviceOpen,
                              DeviceRead,  DeviceSeek,    nullptr};

const DeviceOps* MountFolder(uint32_t deviceHandle) {
  void* data = DevGetDriverData(deviceHandle);
  for (auto& [name, folder] : Folders()) {
    // Only the addresses are compared: the slot of another device may hold a record of a different
    // type, which must not be read as a Folder.
    if (data == &folder) return &kFileOps;
  }
  return NextMount ? NextMount(deviceHandle) : nullptr;
}

}  // namespace

bool MountHostFolder(const std::string& device, const std::string& folder) {
  // The hook goes in once. A second time would save MountFolder itself as NextMount, and it would
  // call itself without end for a device it does not know.
  if (!ReaderInstalled) {
    NextMount = FileSystemReaders[0].Mount;
    FileSystemReaders[0].Mount = MountFolder;
    ReaderInstalled = true;
  }
  Folders()[device] = Folder{folder};
  return DevRegister(device.c_str(), &kDeviceOps);
}

std::string HostPathOf(const std::string& device, const std::string& path) {
  auto it = Folders().find(device);
  if (it == Folders().end()) return "";
  return Resolve(it->second.Root, path.c_str());
}

}  // namespace pecheck
