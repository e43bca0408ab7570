/*
 * Presents image files, or bytes supplied by a callback, to the file layer as disks that can only
 * be read. Registration stores an Image under its name and registers one operation table shared by
 * all images. Opening looks the name up and attaches an OpenImage to the handle as driver data,
 * which the other operations fetch again. Reads are logged, then failed on request, then served.
 * The images, open records, log and failure counter live in one static State without locking.
 */
#include "image_device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>

#include "lib/fs/fs.h"

namespace fattest {

namespace {

struct Image {
  // Stays -1 for a memory image, which has no file to close.
  int Descriptor = -1;
  uint64_t Base = 0;
  uint64_t Length = 0;
  MemoryReader Memory = nullptr;
};

// One open of an image: the driver record of its device handle.
struct OpenImage {
  // Not owned: State::images holds the Image, which must outlive its open records.
  Image* Source;
  uint64_t Position;
};

struct State {
  std::map<std::string, std::unique_ptr<Image>> images;
  std::map<OpenImage*, std::unique_ptr<OpenImage>> opens;  // until closed or reset
  std::vector<DeviceRead> reads;
  // Reads still to let through before one fails; negative means no failure is due.
  long failIn = -1;
  bool scribble = false;
};

State& S() {
  static State state;
  return state;
}

OpenImage* OpenOf(uint32_t handle) { return static_cast<OpenImage*>(DevGetDriverData(handle)); }

DevStatus ImageOpen(const char* name, OpenMode, uint32_t* handle) {
  auto it = S().images.find(name);
  if (it == S().images.end()) return DevStatus::NoSuchDevice;
  auto open = std::make_unique<OpenImage>(OpenImage{it->second.get(), 0});
  DevSetDriverData(*handle, open.get());
  // std::move is only a cast, so the key is still taken from a filled pointer; ownership passes in
  // the assignment itself.
  S().opens[open.get()] = std::move(open);
  return DevStatus::Success;
}

DevStatus ImageClose(uint32_t handle) {
  // The record is looked up through the driver data, so it is erased before that is cleared.
  S().opens.erase(OpenOf(handle));
  DevSetDriverData(handle, nullptr);
  return DevStatus::Success;
}

DevStatus ImageGetInfo(uint32_t handle, FileInfo* info) {
  OpenImage* open = OpenOf(handle);
  // Start and End are offsets in the backing file, while Current counts from the start of the
  // device.
  info->Start = open->Source->Base;
  info->End = open->Source->Base + open->Source->Length;
  info->Current = open->Position;
  info->DeviceType = kDeviceTypeDisk;
  return DevStatus::Success;
}

DevStatus ImageSeek(uint32_t handle, int64_t position, SeekMode mode) {
  OpenImage* open = OpenOf(handle);
  int64_t target = mode == SeekMode::Absolute   ? position
                   : mode == SeekMode::Relative ? int64_t(open->Position) + position
                                                : -1;
  // Unknown modes arrive here as -1. There is no upper limit: a position past the end is accepted,
  // and the next read fails.
  if (target < 0) return DevStatus::InvalidArgument;
  open->Position = uint64_t(target);
  return DevStatus::Success;
}

// Reads that cross the end of the device are refused whole, as the firmware disk layer does.
DevStatus ImageRead(uint32_t handle, void* buffer, uint32_t count, uint32_t* bytesRead) {
  OpenImage* open = OpenOf(handle);
  Image* image = open->Source;
  State& s = S();
  *bytesRead = 0;
  // Logged before any check, so failed and refused reads appear in Reads() too.
  s.reads.push_back({open->Position, count});
  // After FailRead(2) two reads pass while the counter falls to 0; the third fails and leaves it
  // at -1, which is off again.
  if (s.failIn >= 0 && s.failIn-- == 0) {
    if (s.scribble) memset(buffer, 0xEE, count);
    return DevStatus::IoError;
  }
  // The position is checked first so that the subtraction cannot wrap. With length 1000 and
  // position 900, a count of 200 exceeds the 100 left.
  if (open->Position > image->Length || count > image->Length - open->Position) {
    return DevStatus::IoError;
  }
  if (image->Memory) {
    if (!image->Memory(open->Position, buffer, count)) return DevStatus::IoError;
  } else {
    uint64_t done = 0;
    while (done < count) {
      // pread may deliver less than asked, hence the loop; 0 means the file ends before the
      // image's length. It ignores the descriptor's own position, so several opens can share one
      // descriptor.
      ssize_t got = pread(image->Descriptor, static_cast<uint8_t*>(buffer) + done, count - done,
                          off_t(image->Base + open->Position + done));
      if (got <= 0) return DevStatus::IoError;
      done += uint64_t(got);
    }
  }
  // Moves only after a complete transfer, so a failed read leaves the position where it was.
  open->Position += count;
  *bytesRead = count;
  return DevStatus::Success;
}

constexpr DeviceOps kImageOps = {&ImageClose, &ImageGetInfo, &ImageOpen,
                                 &ImageRead,  &ImageSeek,    nullptr};

bool Register(const std::string& name, std::unique_ptr<Image> image) {
  S().images[name] = std::move(image);
  return DevRegister(name.c_str(), &kImageOps);
}

}  // namespace

bool RegisterImage(const std::string& name, const std::string& path, uint64_t base,
                   uint64_t length) {
  int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  struct stat status;
  fstat(descriptor, &status);
  auto image = std::make_unique<Image>();
  image->Descriptor = descriptor;
  image->Base = base;
  image->Length = length ? length : uint64_t(status.st_size) - base;
  return Register(name, std::move(image));
}

bool RegisterMemoryImage(const std::string& name, uint64_t length, MemoryReader read) {
  auto image = std::make_unique<Image>();
  image->Length = length;
  image->Memory = read;
  return Register(name, std::move(image));
}

void ResetImages() {
  for (auto& [name, image] : S().images) {
    // Image has no destructor that closes its file, so descriptors are closed before the map is
    // emptied.
    if (image->Descriptor >= 0) close(image->Descriptor);
  }
  S().images.clear();
  S().opens.clear();
  S().reads.clear();
  // The scribble flag needs no reset, since FailRead sets both together.
  S().failIn = -1;
}

const std::vector<DeviceRead>& Reads() { return S().reads; }
void ClearReads() { S().reads.clear(); }
void FailRead(long n, bool scribble) {
  S().failIn = n;
  S().scribble = scribble;
}

}  // namespace fattest
