/*
 * Serves host files as read-only disks of the loader's file layer. Registration opens the file
 * once and keeps its descriptor and size in a table under the device name; Open looks the name up
 * there and puts a small record with its own position on the handle. Reads and seeks go through
 * that record, so handles on one image share the descriptor but not the position.
 */
#include "image_device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "lib/fs/fs.h"

namespace bootcheck {

namespace {

struct Image {
  std::string Path;
  int Descriptor = -1;
  uint64_t Size = 0;
};

// One image per device name; an open handle keeps its position in its driver record.
std::map<std::string, Image>& Images() {
  // Map nodes stay where they are when other devices are added, so the Source pointers in
  // OpenImage remain valid.
  static std::map<std::string, Image> images;
  return images;
}

struct OpenImage {
  const Image* Source;
  uint64_t Position;
};

// The device being opened: the file layer passes the device path to Open.
DevStatus Open(const char* path, OpenMode mode, uint32_t* handle) {
  if (mode != OpenMode::ReadOnly) return DevStatus::ModeNotAllowed;
  auto it = Images().find(path);
  if (it == Images().end()) return DevStatus::NoSuchDevice;
  // The record belongs to the handle until Close deletes it.
  DevSetDriverData(*handle, new OpenImage{&it->second, 0});
  return DevStatus::Success;
}

DevStatus Close(uint32_t handle) {
  delete static_cast<OpenImage*>(DevGetDriverData(handle));
  DevSetDriverData(handle, nullptr);
  return DevStatus::Success;
}

DevStatus GetInfo(uint32_t handle, FileInfo* info) {
  auto* open = static_cast<OpenImage*>(DevGetDriverData(handle));
  if (!open) return DevStatus::BadHandle;
  *info = FileInfo{};
  info->End = open->Source->Size;
  info->Current = open->Position;
  info->DeviceType = kDeviceTypeDisk;
  return DevStatus::Success;
}

DevStatus Read(uint32_t handle, void* buffer, uint32_t count, uint32_t* bytesRead) {
  auto* open = static_cast<OpenImage*>(DevGetDriverData(handle));
  *bytesRead = 0;
  if (!open) return DevStatus::BadHandle;
  // At the end of the image the read succeeds with 0 bytes. With Size 4096 and Position 4000, a
  // count of 512 is cut to 96.
  uint64_t left = open->Position < open->Source->Size ? open->Source->Size - open->Position : 0;
  uint32_t want = left < count ? uint32_t(left) : count;
  auto* out = static_cast<uint8_t*>(buffer);
  while (*bytesRead < want) {
    ssize_t got = pread(open->Source->Descriptor, out + *bytesRead, want - *bytesRead,
                        off_t(open->Position + *bytesRead));
    // The count was already cut to the size taken at registration, so 0 bytes here is no ordinary
    // end of file. Position stays unchanged on an error.
    if (got <= 0) return DevStatus::IoError;
    *bytesRead += uint32_t(got);
  }
  open->Position += *bytesRead;
  return DevStatus::Success;
}

DevStatus Seek(uint32_t handle, int64_t position, SeekMode mode) {
  auto* open = static_cast<OpenImage*>(DevGetDriverData(handle));
  if (!open) return DevStatus::BadHandle;
  return DevSeekTarget(open->Position, position, mode, open->Source->Size, &open->Position);
}

constexpr DeviceOps kOps = {&Close, &GetInfo, &Open, &Read, &Seek, nullptr};

}  // namespace

bool RegisterImageDevice(const std::string& device, const std::string& path) {
  Image& image = Images()[device];
  if (image.Descriptor >= 0 && image.Path != path) {
    ::close(image.Descriptor);
    image = Image{};
  }
  if (image.Descriptor < 0) {
    image.Path = path;
    image.Descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (image.Descriptor < 0 || fstat(image.Descriptor, &st) != 0) {
      // Without this the empty entry would stay, and Open would find a device that has no file.
      Images().erase(device);
      return false;
    }
    image.Size = uint64_t(st.st_size);
  }
  return DevRegister(device.c_str(), &kOps);
}

}  // namespace bootcheck
