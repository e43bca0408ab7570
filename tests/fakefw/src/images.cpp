// The loader's image handle, and loading, starting and unloading of other images.
#include "fakefw/images.h"

#include <algorithm>
#include <cstring>

#include "fakefw/firmware.h"

namespace fakefw {

namespace {

// Exit of a running image: unwinds to its StartImage.
struct ImageExit {
  // StartImage of this same handle catches the exit; a StartImage nested deeper sees a foreign
  // handle and passes the exception on.
  EFI_HANDLE handle;
  EFI_STATUS status;
};

}  // namespace

Images::Images(Firmware& fw) : fw_(fw) {}

Images::~Images() = default;

void Images::createLoaderImage(uint64_t imageSize) {
  // The loader's image is kept outside images_, so loaded() does not list it, while find() checks
  // it first.
  loader_ = std::make_unique<Image>();
  loader_->handle = fw_.handles().create("Image");
  loader_->parent = nullptr;
  loader_->device = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL& li = loader_->loaded;
  li.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  li.SystemTable = fw_.systemTable();
  li.ImageBase = fw_.memory().allocateFirmware(imageSize, EfiLoaderCode);
  li.ImageSize = imageSize;
  li.ImageCodeType = EfiLoaderCode;
  li.ImageDataType = EfiLoaderData;
  fw_.handles().install(loader_->handle, EFI_LOADED_IMAGE_PROTOCOL_GUID, &li);
  setLoaderDevice(nullptr, u"\\EFI\\BOOT\\BOOTX64.EFI");
}

void Images::setLoaderDevice(EFI_HANDLE device, std::u16string_view filePath) {
  Handles& h = fw_.handles();
  // The installed interface points into loader_->path, whose bytes are replaced below, so the old
  // one is withdrawn first and the new one installed at the end. On the first call, from
  // createLoaderImage, there is nothing to withdraw.
  if (h.find(loader_->handle, EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID))
    h.uninstall(loader_->handle, EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID);
  loader_->device = device;
  loader_->filePath = std::u16string(filePath);
  loader_->fileNode = DevicePath().filePath(filePath);
  loader_->loaded.DeviceHandle = device;
  loader_->loaded.FilePath = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(loader_->fileNode.data());
  DevicePath full;
  // Without a device, or when the device has no device path, full stays empty and the image's path
  // is the file node alone.
  if (device)
    if (const auto* p = static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(
            h.find(device, EFI_DEVICE_PATH_PROTOCOL_GUID)))
      full = DevicePath::copyOf(p);
  loader_->path = full + loader_->fileNode;
  h.install(loader_->handle, EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID,
            const_cast<EFI_DEVICE_PATH_PROTOCOL*>(loader_->path.data()));
}

void Images::setLoadOptions(std::u16string_view options) {
  // The options are stored with a terminating zero that LoadOptionsSize counts: "abc" gives 4
  // units, so 8 bytes. LoadOptions points into this buffer and has to be set again after each
  // change.
  loadOptions_.assign(options.begin(), options.end());
  loadOptions_.push_back(0);
  loader_->loaded.LoadOptions = loadOptions_.data();
  loader_->loaded.LoadOptionsSize = static_cast<UINT32>(loadOptions_.size() * sizeof(char16_t));
}

// Entries stay in images_ after unloading, so the list also holds images whose unloaded flag is
// set.
std::vector<Image*> Images::loaded() const {
  std::vector<Image*> out;
  for (const auto& i : images_) out.push_back(i.get());
  return out;
}

Image* Images::find(EFI_HANDLE handle) const {
  if (loader_ && loader_->handle == handle) return loader_.get();
  for (const auto& i : images_)
    if (i->handle == handle && !i->unloaded) return i.get();
  return nullptr;
}

// The file system whose device path is the longest prefix of the request's path, and the file
// the rest of the path names.
void Images::resolve(LoadRequest& request) const {
  // locateDevicePath moves rest past the part that matched the file system's device path, so the
  // loop below sees just the nodes that name the file.
  EFI_DEVICE_PATH_PROTOCOL* rest = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(request.path.data());
  EFI_HANDLE device = nullptr;
  if (fw_.handles().locateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &rest, &device) !=
      EFI_SUCCESS)
    return;
  request.device = device;
  std::u16string file;
  for (EfiDevicePathCursor c(rest); c.Node(); c.Next()) {
    const EFI_DEVICE_PATH_PROTOCOL* n = c.Node();
    if (n->Type != MEDIA_DEVICE_PATH || n->SubType != MEDIA_FILEPATH_DP) return;
    std::u16string part;
    // The text starts after the 4-byte node header and ends at a zero or at the node's end.
    // Characters are copied with memcpy because a node can lie at an odd address.
    for (size_t off = 4; off + 1 < DevicePathNodeLength(n); off += 2) {
      char16_t ch;
      std::memcpy(&ch, reinterpret_cast<const uint8_t*>(n) + off, 2);
      if (!ch) break;
      part += ch;
    }
    // Nodes "EFI" and "BOOT" join to "EFI\BOOT"; when either side already has the backslash, none
    // is added.
    if (!file.empty() && file.back() != u'\\' && !part.empty() && part.front() != u'\\')
      file += u'\\';
    file += part;
  }
  request.filePath = file;
  FileSystem* fs = fw_.fileSystem(device);
  if (!fs || file.empty()) return;
  if (auto bytes = fs->file(utf8(file))) {
    request.bytes = std::move(*bytes);
    request.found = true;
  }
}

EFI_STATUS Images::loadImage(BOOLEAN bootPolicy, EFI_HANDLE parent,
                             const EFI_DEVICE_PATH_PROTOCOL* path, VOID* source, UINTN sourceSize,
                             EFI_HANDLE* handle) {
  if (!handle || !find(parent)) return EFI_INVALID_PARAMETER;
  if (!path && !source) return EFI_NOT_FOUND;
  LoadRequest request{};
  request.bootPolicy = bootPolicy;
  request.parent = parent;
  if (path) {
    if (!EfiDevicePathSize(path)) return EFI_INVALID_PARAMETER;
    request.path = DevicePath::copyOf(path);
  }
  // A source buffer wins over the path: the path is recorded, but resolve is not called and no
  // file is read.
  if (source) {
    request.fromBuffer = true;
    request.found = true;
    request.bytes.assign(static_cast<const uint8_t*>(source),
                         static_cast<const uint8_t*>(source) + sourceSize);
  } else {
    resolve(request);
  }
  // A load hook decides alone: it also gets requests whose file was not found, and the check for
  // the "MZ" signature is skipped.
  if (onLoad_) {
    if (EFI_STATUS s = onLoad_(request); s != EFI_SUCCESS) return s;
  } else {
    if (!request.found) return EFI_NOT_FOUND;
    if (request.bytes.size() < 2 || request.bytes[0] != 'M' || request.bytes[1] != 'Z')
      return EFI_LOAD_ERROR;
  }
  EFI_PHYSICAL_ADDRESS base = 0;
  // Empty data still takes one page. unloadImage computes the page count from image->bytes with
  // the same formula, so the two must stay in step.
  const UINTN pages = EFI_SIZE_TO_PAGES(std::max<size_t>(request.bytes.size(), 1));
  if (fw_.memory().allocatePages(AllocateAnyPages, EfiLoaderCode, pages, &base) != EFI_SUCCESS)
    return EFI_OUT_OF_RESOURCES;
  std::memcpy(reinterpret_cast<void*>(base), request.bytes.data(), request.bytes.size());

  auto image = std::make_unique<Image>();
  image->handle = fw_.handles().create("Image " + utf8(request.filePath));
  image->parent = parent;
  image->device = request.device;
  image->filePath = request.filePath;
  image->path = request.path;
  image->bytes = std::move(request.bytes);
  image->fileNode = DevicePath().filePath(image->filePath);
  EFI_LOADED_IMAGE_PROTOCOL& li = image->loaded;
  li.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  li.ParentHandle = parent;
  li.SystemTable = fw_.systemTable();
  li.DeviceHandle = image->device;
  li.FilePath = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(image->fileNode.data());
  li.ImageBase = reinterpret_cast<VOID*>(base);
  li.ImageSize = image->bytes.size();
  li.ImageCodeType = EfiLoaderCode;
  li.ImageDataType = EfiLoaderData;
  fw_.handles().install(image->handle, EFI_LOADED_IMAGE_PROTOCOL_GUID, &li);
  *handle = image->handle;
  // Moving the unique_ptr leaves the Image where it is, so the installed protocol and the pointers
  // set above stay valid.
  images_.push_back(std::move(image));
  return EFI_SUCCESS;
}

EFI_STATUS Images::startImage(EFI_HANDLE handle, UINTN* exitDataSize, CHAR16** exitData) {
  Image* image = find(handle);
  if (!image || image == loader_.get() || image->started) return EFI_INVALID_PARAMETER;
  image->started = true;
  running_.push_back(handle);
  // Takes the handle off running_ on a normal return and also when an exception passes through.
  struct Pop {
    std::vector<EFI_HANDLE>& list;
    ~Pop() { list.pop_back(); }
  } pop{running_};
  EFI_STATUS status = EFI_SUCCESS;
  try {
    if (onStart_) status = onStart_(*image);
  } catch (const ImageExit& e) {
    if (e.handle != handle) throw;
    status = e.status;
  }
  image->exitStatus = status;
  if (exitDataSize) *exitDataSize = 0;
  if (exitData) *exitData = nullptr;
  // An application is unloaded as soon as it returns, as firmware does.
  unloadImage(handle);
  return status;
}

EFI_STATUS Images::exit(EFI_HANDLE handle, EFI_STATUS status, UINTN dataSize, CHAR16* data) {
  (void)dataSize;
  (void)data;
  // A running image does not return from Exit: the exception unwinds to its StartImage. The loader
  // was not started through StartImage, so its exit is thrown as Exited instead.
  if (std::find(running_.begin(), running_.end(), handle) != running_.end())
    throw ImageExit{handle, status};
  if (loader_ && handle == loader_->handle) throw Exited{handle, status};
  Image* image = find(handle);
  if (!image || image->started) return EFI_INVALID_PARAMETER;
  return unloadImage(handle);
}

EFI_STATUS Images::unloadImage(EFI_HANDLE handle) {
  Image* image = find(handle);
  if (!image || image == loader_.get()) return EFI_INVALID_PARAMETER;
  if (std::find(running_.begin(), running_.end(), handle) != running_.end() && !image->started)
    return EFI_INVALID_PARAMETER;
  fw_.memory().freePages(reinterpret_cast<EFI_PHYSICAL_ADDRESS>(image->loaded.ImageBase),
                         EFI_SIZE_TO_PAGES(std::max<size_t>(image->bytes.size(), 1)));
  fw_.handles().destroy(handle);
  // The Image object is kept, so pointers from loaded() and the recorded exitStatus remain
  // readable, while find() no longer returns it and a second unload fails.
  image->unloaded = true;
  return EFI_SUCCESS;
}

}  // namespace fakefw
