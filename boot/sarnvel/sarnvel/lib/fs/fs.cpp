// The device and file layer: the handle table, the device registry and the operations on
// handles. How a slot is chosen matters beyond bookkeeping: a reader keeps its per-volume state
// under the device handle it was mounted with, so a device whose file system is known is given
// that same slot again when it is reopened, and other opens stay off such slots while others
// are free.
#include "lib/fs/fs.h"

#include "crt.h"
#include "lib/mm/mm.h"

namespace {

// One slot of the handle table. Ops == null means the slot is free.
struct HandleSlot {
  uint32_t DeviceHandle = kNoHandle;  // the device under a file; kNoHandle for a device's own slot
  uint32_t ReferenceCount = 0;
  const DeviceOps* Ops = nullptr;
  void* DriverData = nullptr;
};

struct RegisteredDevice {
  RegisteredDevice* Next;
  const DeviceOps* Ops;
  const DeviceOps* FileSystem;     // the operations of the recognised volume; null until known
  const FileSystemReader* Reader;  // the reader that recognised it
  uint32_t OpenHandle;             // kNoHandle while the device is not open
  uint32_t OpenerCount;
  uint32_t MountId;  // the slot under which FileSystem was recognised; kNoHandle for none
  uint32_t NameLength;
  char* Name;  // stored right after the record, NUL-terminated
};

constinit HandleSlot Slots[kHandleCount] = {};
constinit RegisteredDevice* Registry = nullptr;  // newest first

bool SlotInUse(uint32_t handle) { return handle < kHandleCount && Slots[handle].Ops != nullptr; }

void ClearSlot(uint32_t handle) { Slots[handle] = HandleSlot{}; }

void ForgetFileSystem(RegisteredDevice* device) {
  device->FileSystem = nullptr;
  device->Reader = nullptr;
  device->MountId = kNoHandle;
}

// Forgets the file system of a device whose mount slot is free (so no handle refers to the
// volume) and has its reader free the volume.
void ReleaseFileSystem(RegisteredDevice* device) {
  const FileSystemReader* reader = device->Reader;
  const uint32_t mountId = device->MountId;
  ForgetFileSystem(device);
  if (reader && reader->Release && mountId < kHandleCount) reader->Release(mountId);
}

// Whether a device other than `asker` keeps its recognised file system under this slot.
bool HeldAsMount(uint32_t slot, const RegisteredDevice* asker) {
  for (const RegisteredDevice* device = Registry; device; device = device->Next) {
    if (device != asker && device->FileSystem && device->MountId == slot) return true;
  }
  return false;
}

// The lowest free slot that no other device holds as its mount slot; failing that, the lowest
// free slot, whose holder then forgets its file system. kNoHandle when no slot is free.
uint32_t AllocateSlot(const RegisteredDevice* asker) {
  uint32_t firstFree = kNoHandle;
  for (uint32_t slot = 0; slot < kHandleCount; ++slot) {
    if (SlotInUse(slot)) continue;
    if (!HeldAsMount(slot, asker)) return slot;
    if (firstFree == kNoHandle) firstFree = slot;
  }
  if (firstFree == kNoHandle) return kNoHandle;
  // The holder is closed (its slot is free): its volume goes, the slot is reused.
  for (RegisteredDevice* device = Registry; device; device = device->Next) {
    if (device != asker && device->FileSystem && device->MountId == firstFree) {
      ReleaseFileSystem(device);
    }
  }
  return firstFree;
}

RegisteredDevice* FindDevice(const char* name, size_t length) {
  for (RegisteredDevice* device = Registry; device; device = device->Next) {
    if (device->NameLength == length && memcmp(device->Name, name, length) == 0) return device;
  }
  return nullptr;
}

RegisteredDevice* DeviceOpenUnder(uint32_t handle) {
  if (handle >= kHandleCount) return nullptr;
  for (RegisteredDevice* device = Registry; device; device = device->Next) {
    if (device->OpenHandle == handle) return device;
  }
  return nullptr;
}

// Asks the readers in order; the first that recognises the volume serves it from now on.
// Detection needs the device to itself: with other openers the volume is left unknown.
bool DetectFileSystem(RegisteredDevice* device) {
  if (device->OpenerCount > 1) return false;
  for (const FileSystemReader& reader : FileSystemReaders) {
    if (!reader.Mount) continue;
    const DeviceOps* ops = reader.Mount(device->OpenHandle);
    if (ops) {
      device->FileSystem = ops;
      device->Reader = &reader;
      device->MountId = device->OpenHandle;
      return true;
    }
  }
  return false;
}

// Number of "()" pairs in the text, each of which stands for "(0)".
size_t CountEmptyParentheses(const char* text, size_t length) {
  size_t count = 0;
  for (size_t i = 0; i + 1 < length; ++i) {
    if (text[i] == '(' && text[i + 1] == ')') ++count;
  }
  return count;
}

// Looks the device part of a path up, after "()" -> "(0)". Sets *device (null: not registered).
DevStatus LookUpDevice(const char* text, size_t length, RegisteredDevice** device) {
  size_t empties = CountEmptyParentheses(text, length);
  if (empties == 0) {
    *device = FindDevice(text, length);
    return DevStatus::Success;
  }
  char* copy = static_cast<char*>(HeapAlloc(length + empties + 1, "DevP"));
  if (!copy) return DevStatus::OutOfMemory;
  size_t out = 0;
  for (size_t i = 0; i < length; ++i) {
    copy[out++] = text[i];
    if (text[i] == '(' && i + 1 < length && text[i + 1] == ')') copy[out++] = '0';
  }
  copy[out] = 0;
  *device = FindDevice(copy, out);
  HeapFree(copy);
  return DevStatus::Success;
}

// Opens the device unless it is open, and takes one reference on its slot.
DevStatus OpenDevice(RegisteredDevice* device, OpenMode mode) {
  if (device->OpenHandle == kNoHandle) {
    uint32_t slot;
    if (device->FileSystem && device->MountId < kHandleCount && !SlotInUse(device->MountId)) {
      slot = device->MountId;  // the reader's per-volume state is still filed under it
    } else {
      slot = AllocateSlot(device);
      if (slot == kNoHandle) return DevStatus::NoFreeHandle;
      ForgetFileSystem(device);
    }
    Slots[slot] = HandleSlot{kNoHandle, 0, device->Ops, nullptr};
    OpenMode deviceMode =
        mode == OpenMode::ReadOnly || mode == OpenMode::WriteOnly ? mode : OpenMode::ReadWrite;
    uint32_t handle = slot;
    DevStatus status = device->Ops->Open ? device->Ops->Open(device->Name, deviceMode, &handle)
                                         : DevStatus::InvalidArgument;
    if (status != DevStatus::Success) {
      ClearSlot(slot);
      return status;
    }
    device->OpenHandle = slot;
  }
  ++device->OpenerCount;
  ++Slots[device->OpenHandle].ReferenceCount;
  return DevStatus::Success;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

void DevInit() {
  for (HandleSlot& slot : Slots) slot = HandleSlot{};
  while (Registry) {
    RegisteredDevice* next = Registry->Next;
    HeapFree(Registry);
    Registry = next;
  }
}

bool DevRegister(const char* name, const DeviceOps* ops) {
  if (!name || !ops) return false;
  size_t length = strlen(name);
  if (length > kHeapMaxRequest - sizeof(RegisteredDevice) - 1) return false;
  auto* device =
      static_cast<RegisteredDevice*>(HeapAlloc(sizeof(RegisteredDevice) + length + 1, "DevR"));
  if (!device) return false;
  device->Ops = ops;
  device->FileSystem = nullptr;
  device->Reader = nullptr;
  device->OpenHandle = kNoHandle;
  device->OpenerCount = 0;
  device->MountId = kNoHandle;
  device->NameLength = uint32_t(length);
  device->Name = reinterpret_cast<char*>(device + 1);
  memcpy(device->Name, name, length + 1);
  device->Next = Registry;
  Registry = device;
  return true;
}

bool DevForgetFileSystem(const char* name) {
  if (!name) return false;
  RegisteredDevice* device = FindDevice(name, strlen(name));
  if (!device || device->OpenHandle != kNoHandle) return false;
  ForgetFileSystem(device);
  return true;
}

DevStatus DevOpen(const char* path, OpenMode mode, uint32_t* handle) {
  if (!handle) return DevStatus::InvalidArgument;
  *handle = kNoHandle;
  if (!path) return DevStatus::InvalidArgument;
  const char* lastClose = strrchr(path, ')');
  if (!lastClose) return DevStatus::InvalidArgument;
  const char* filePart = lastClose + 1;

  RegisteredDevice* device = nullptr;
  DEV_TRY(LookUpDevice(path, size_t(filePart - path), &device));
  if (!device) return DevStatus::NoSuchDevice;
  DEV_TRY(OpenDevice(device, mode));
  uint32_t deviceHandle = device->OpenHandle;
  if (*filePart == 0) {
    *handle = deviceHandle;
    return DevStatus::Success;
  }

  DevStatus status = DevStatus::Success;
  uint32_t fileSlot = AllocateSlot(nullptr);
  if (fileSlot == kNoHandle) {
    status = DevStatus::NoFreeHandle;
  } else if (!device->FileSystem && !DetectFileSystem(device)) {
    status = DevStatus::NotFound;
  } else {
    Slots[fileSlot] = HandleSlot{deviceHandle, 0, device->FileSystem, nullptr};
    uint32_t opened = fileSlot;
    status = device->FileSystem->Open ? device->FileSystem->Open(filePart, mode, &opened)
                                      : DevStatus::InvalidArgument;
    if (status == DevStatus::Success) {
      Slots[fileSlot].ReferenceCount = 1;
      *handle = fileSlot;
      return DevStatus::Success;
    }
    ClearSlot(fileSlot);
  }
  (void)DevClose(deviceHandle);
  return status;
}

DevStatus DevOpenAt(const char* name, const char* defaultPath, OpenMode mode, uint32_t* handle) {
  if (!handle) return DevStatus::InvalidArgument;
  *handle = kNoHandle;
  if (!name) return DevStatus::InvalidArgument;
  if (strchr(name, ')')) return DevOpen(name, mode, handle);

  constexpr size_t kPathChars = 260;
  char path[kPathChars];
  path[0] = 0;
  if (defaultPath && !StrCopyN(path, kPathChars, defaultPath)) return DevStatus::NameTooLong;
  size_t length = strlen(path);
  bool pathEndsInSeparator = length > 0 && IsSeparator(path[length - 1]);
  if (IsSeparator(name[0])) {
    if (pathEndsInSeparator) {
      while (IsSeparator(*name)) ++name;
    }
  } else if (length > 0 && !pathEndsInSeparator) {
    if (!StrAppendN(path, kPathChars, "\\")) return DevStatus::NameTooLong;
  }
  if (!StrAppendN(path, kPathChars, name)) return DevStatus::NameTooLong;
  return DevOpen(path, mode, handle);
}

DevStatus DevClose(uint32_t handle) {
  if (!SlotInUse(handle)) return DevStatus::BadHandle;
  HandleSlot& slot = Slots[handle];
  uint32_t deviceHandle = slot.DeviceHandle;
  if (slot.ReferenceCount > 0) --slot.ReferenceCount;
  if (slot.ReferenceCount == 0) {
    if (slot.Ops->Close) (void)slot.Ops->Close(handle);
    ClearSlot(handle);
  }
  if (RegisteredDevice* device = DeviceOpenUnder(handle)) {
    if (device->OpenerCount > 0) --device->OpenerCount;
    if (device->OpenerCount == 0) device->OpenHandle = kNoHandle;
  }
  if (deviceHandle != kNoHandle) (void)DevClose(deviceHandle);
  return DevStatus::Success;
}

DevStatus DevRead(uint32_t handle, void* buffer, uint32_t count, uint32_t* bytesRead) {
  uint32_t ignored = 0;
  if (!bytesRead) bytesRead = &ignored;
  *bytesRead = 0;
  if (!SlotInUse(handle)) return DevStatus::BadHandle;
  if (!Slots[handle].Ops->Read) return DevStatus::InvalidArgument;
  return Slots[handle].Ops->Read(handle, buffer, count, bytesRead);
}

DevStatus DevSeek(uint32_t handle, int64_t position, SeekMode mode) {
  if (!SlotInUse(handle)) return DevStatus::BadHandle;
  if (!Slots[handle].Ops->Seek) return DevStatus::InvalidArgument;
  return Slots[handle].Ops->Seek(handle, position, mode);
}

DevStatus DevGetInfo(uint32_t handle, FileInfo* info) {
  if (!SlotInUse(handle)) return DevStatus::BadHandle;
  if (!info || !Slots[handle].Ops->GetInfo) return DevStatus::InvalidArgument;
  memset(info, 0, sizeof *info);
  return Slots[handle].Ops->GetInfo(handle, info);
}

DevStatus DevSeekTarget(uint64_t current, int64_t position, SeekMode mode, uint64_t size,
                        uint64_t* target) {
  int64_t wanted;
  if (mode == SeekMode::Absolute) {
    wanted = position;
  } else if (mode == SeekMode::Relative) {
    if (current > uint64_t(INT64_MAX) ||
        __builtin_add_overflow(int64_t(current), position, &wanted)) {
      return DevStatus::InvalidArgument;
    }
  } else {
    return DevStatus::InvalidArgument;
  }
  if (wanted < 0 || uint64_t(wanted) >= size) return DevStatus::InvalidArgument;
  *target = uint64_t(wanted);
  return DevStatus::Success;
}

uint32_t DevGetDevice(uint32_t handle) {
  return handle < kHandleCount ? Slots[handle].DeviceHandle : kNoHandle;
}

void* DevGetDriverData(uint32_t handle) {
  return SlotInUse(handle) ? Slots[handle].DriverData : nullptr;
}

void DevSetDriverData(uint32_t handle, void* data) {
  if (SlotInUse(handle)) Slots[handle].DriverData = data;
}

const char16_t* DevServiceName(uint32_t handle) {
  return SlotInUse(handle) ? Slots[handle].Ops->ServiceName : nullptr;
}

bool DevVolumeKnown(const char* devicePath) {
  RegisteredDevice* device = nullptr;
  if (!devicePath || LookUpDevice(devicePath, strlen(devicePath), &device) != DevStatus::Success)
    return false;
  return device && device->FileSystem;
}

void DevReleaseVolume(const char* devicePath) {
  RegisteredDevice* device = nullptr;
  if (!devicePath || LookUpDevice(devicePath, strlen(devicePath), &device) != DevStatus::Success)
    return;
  if (!device || !device->FileSystem || device->OpenHandle != kNoHandle) return;
  // A closed device's mount slot is free or held by nobody else (AllocateSlot releases the
  // holder before it hands a held slot out), so the reader's place is still this volume's.
  ReleaseFileSystem(device);
}

DevStatus DevVolumeSize(uint32_t deviceHandle, uint64_t* size) {
  RegisteredDevice* device = DeviceOpenUnder(deviceHandle);
  if (!device) return DevStatus::BadHandle;
  if (!size) return DevStatus::InvalidArgument;
  *size = 0;
  if (!device->FileSystem && !DetectFileSystem(device)) return DevStatus::NoFileSystem;
  const char16_t* service = device->FileSystem->ServiceName;
  if (!service) return DevStatus::NoFileSystem;
  for (const FileSystemReader& reader : FileSystemReaders) {
    for (const char16_t* name : reader.ServiceNames) {
      if (name && StrCompare16(name, service) == 0) {
        if (reader.VolumeBytes) *size = reader.VolumeBytes(deviceHandle);
        return DevStatus::Success;
      }
    }
  }
  return DevStatus::IoError;
}

DevStatus DevFileInfo(FileInfo* info, uint64_t size, uint64_t position, uint8_t attributes,
                      const char* name) {
  if (!info) return DevStatus::InvalidArgument;
  memset(info, 0, sizeof *info);
  info->End = size;
  info->Current = position;
  info->Attributes = attributes;
  info->NameLength = name ? uint32_t(strnlen(name, kFileInfoNameMax)) : 0;
  if (info->NameLength) memcpy(info->Name, name, info->NameLength);
  return DevStatus::Success;
}
