#include "arch/uefi/recordfile.h"

#include "arch/uefi/machine.h"
#include "uefi/uefi.h"

namespace {

// Opens an existing file for reading and writing on the volume the loader was loaded from,
// without creating it. Null when there is no such file or no way to reach that volume.
EFI_FILE_PROTOCOL* OpenRecordFile(const char16_t* path) {
  if (!path || !FirmwareSystemTable || !FirmwareSystemTable->BootServices || !FirmwareImageHandle)
    return nullptr;
  EFI_BOOT_SERVICES* boot = FirmwareSystemTable->BootServices;
  EFI_LOADED_IMAGE_PROTOCOL* image = nullptr;
  if (EFI_ERROR(boot->HandleProtocol(FirmwareImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                     reinterpret_cast<VOID**>(&image))) ||
      !image || !image->DeviceHandle)
    return nullptr;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* volume = nullptr;
  if (EFI_ERROR(boot->HandleProtocol(image->DeviceHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                     reinterpret_cast<VOID**>(&volume))) ||
      !volume)
    return nullptr;
  EFI_FILE_PROTOCOL* root = nullptr;
  if (EFI_ERROR(volume->OpenVolume(volume, &root)) || !root) return nullptr;
  EFI_FILE_PROTOCOL* file = nullptr;
  EFI_STATUS status = root->Open(root, &file, const_cast<CHAR16*>(path),
                                 EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
  root->Close(root);
  return EFI_ERROR(status) ? nullptr : file;
}

}  // namespace

bool ReadRecordFile(const char16_t* path, uint8_t* buffer, uint32_t size, uint32_t* length) {
  *length = 0;
  EFI_FILE_PROTOCOL* file = OpenRecordFile(path);
  if (!file) return false;
  // The firmware may hand the bytes over in parts; a failed read keeps nothing.
  uint32_t total = 0;
  bool failed = false;
  while (total < size) {
    UINTN chunk = size - total;
    if (EFI_ERROR(file->Read(file, &chunk, buffer + total))) {
      failed = true;
      break;
    }
    if (chunk == 0 || chunk > size - total) break;
    total += uint32_t(chunk);
  }
  *length = failed ? 0 : total;
  file->Close(file);
  return true;
}

bool RewriteRecordFile(const char16_t* path, const void* bytes, uint32_t size) {
  EFI_FILE_PROTOCOL* file = OpenRecordFile(path);
  if (!file) return false;
  bool written = false;
  if (!EFI_ERROR(file->SetPosition(file, 0))) {
    UINTN count = size;
    written = !EFI_ERROR(file->Write(file, &count, const_cast<void*>(bytes))) && count == size;
    written = !EFI_ERROR(file->Flush(file)) && written;
  }
  file->Close(file);
  return written;
}
