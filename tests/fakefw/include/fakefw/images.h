// Images: the loader's own image handle with its loaded image protocol, and LoadImage,
// StartImage, Exit and UnloadImage for the images the code under test loads.
//
// By default LoadImage resolves the device path to a simple file system and a file on it (or
// takes SourceBuffer), accepts any bytes that start with "MZ" and answers EFI_LOAD_ERROR
// otherwise; StartImage runs the start hook (default: the image returns EFI_SUCCESS at once).
// Tests replace either step with a hook.
#pragma once

#include <uefi/protocol/loaded_image.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device_path.h"

namespace fakefw {

class Firmware;

struct LoadRequest {
  bool bootPolicy;
  EFI_HANDLE parent;
  DevicePath path;  // as given (empty when LoadImage got no path)
  // Resolved from the path when there was no source buffer (device null when nothing matched).
  EFI_HANDLE device = nullptr;
  std::u16string filePath;
  bool fromBuffer = false;
  bool found = false;
  std::vector<uint8_t> bytes;
};

struct Image {
  EFI_HANDLE handle;
  EFI_HANDLE parent;
  EFI_HANDLE device;
  std::u16string filePath;
  DevicePath path;
  std::vector<uint8_t> bytes;
  bool started = false;
  bool unloaded = false;
  EFI_STATUS exitStatus = EFI_SUCCESS;
  EFI_LOADED_IMAGE_PROTOCOL loaded{};
  DevicePath fileNode;
};

class Images {
 public:
  explicit Images(Firmware& fw);
  ~Images();

  // The image handle the loader's entry point gets, and its protocol.
  EFI_HANDLE loaderHandle() const { return loader_->handle; }
  EFI_LOADED_IMAGE_PROTOCOL* loaderImage() { return &loader_->loaded; }
  // Where the loader "was loaded from": DeviceHandle and FilePath of its loaded image protocol.
  void setLoaderDevice(EFI_HANDLE device, std::u16string_view filePath);
  void setLoadOptions(std::u16string_view options);

  // Returns the LoadImage status; on success the image is created from request.bytes.
  void onLoad(std::function<EFI_STATUS(LoadRequest&)> hook) { onLoad_ = std::move(hook); }
  // Runs the started image; returns its exit status (it may also call Exit).
  void onStart(std::function<EFI_STATUS(Image&)> hook) { onStart_ = std::move(hook); }
  std::vector<Image*> loaded() const;  // images loaded by the code under test, in order
  Image* find(EFI_HANDLE handle) const;

  // Internal: the loader's image (made once the system table exists), and the services.
  void createLoaderImage(uint64_t imageSize);
  EFI_STATUS loadImage(BOOLEAN bootPolicy, EFI_HANDLE parent, const EFI_DEVICE_PATH_PROTOCOL* path,
                       VOID* source, UINTN sourceSize, EFI_HANDLE* handle);
  EFI_STATUS startImage(EFI_HANDLE handle, UINTN* exitDataSize, CHAR16** exitData);
  EFI_STATUS exit(EFI_HANDLE handle, EFI_STATUS status, UINTN dataSize, CHAR16* data);
  EFI_STATUS unloadImage(EFI_HANDLE handle);

 private:
  void resolve(LoadRequest& request) const;

  Firmware& fw_;
  std::unique_ptr<Image> loader_;
  std::vector<std::unique_ptr<Image>> images_;
  std::vector<EFI_HANDLE> running_;
  std::vector<char16_t> loadOptions_;
  std::function<EFI_STATUS(LoadRequest&)> onLoad_;
  std::function<EFI_STATUS(Image&)> onStart_;
};

}  // namespace fakefw
