#include "arch/uefi/recordfile.h"

#include "arch/uefi/machine.h"

EFI_FILE_PROTOCOL* OpenRecordFile(const CHAR16* path) {
  if (!FirmwareSystemTable || !FirmwareSystemTable->BootServices || !FirmwareImageHandle)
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
  EFI_STATUS status = root->Open(root, &file, path, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
  root->Close(root);
  return EFI_ERROR(status) ? nullptr : file;
}
