// The loader's device and file layer. Every byte read from a disk, a partition, the stick or
// the RAM disk goes through it.
//
// Devices are registered under ARC-style names ("multi(0)disk(0)rdisk(0)partition(1)",
// "ramdisk(0)"). A path is a device name followed by an optional file path. Opening a path
// opens the device, finds out which file system lies on it by asking the readers in a fixed
// order (ISO 9660, FAT, btrfs, NTFS, ext2), and opens the file through the reader that
// recognised it. Devices and files are then used through small integer handles: the number of
// a slot of one 60-slot handle table.
//
// The layer shows no messages: every failure is a status code, and a failed open leaves no
// slot in use and no reference held. The loader is single-threaded; the tables are unguarded.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Status codes of this layer, of the device drivers and of the file-system readers.
// clang-format off
enum class [[nodiscard]] DevStatus : uint32_t {
  Success = 0,
  ModeNotAllowed = 2,
  BadHandle = 4,
  InvalidArgument = 7,  // bad path, bad seek
  IoError = 8,
  IsDirectory = 9,
  NoFreeHandle = 10,
  NameTooLong = 12,
  NoSuchDevice = 13,
  NotFound = 14,  // also: no file system recognised
  OutOfMemory = 16,
  NotDirectory = 18,
  NoFileSystem = 20,
};
// clang-format on

// Evaluates a status expression and returns it from the calling function unless it is success.
#define DEV_TRY(expression)                                        \
  do {                                                             \
    DevStatus devTryStatus_ = (expression);                        \
    if (devTryStatus_ != DevStatus::Success) return devTryStatus_; \
  } while (0)

enum class OpenMode : uint32_t {
  ReadOnly = 0,
  WriteOnly = 1,
  ReadWrite = 2,
  Directory = 7,
};

// Every other value is refused by the drivers with InvalidArgument.
enum class SeekMode : uint32_t {
  Absolute = 0,
  Relative = 1,
};

// A handle is a slot number 0..59; kNoHandle stands for none.
constexpr uint32_t kHandleCount = 60;
constexpr uint32_t kNoHandle = 0xFFFFFFFFu;

// Configuration types of devices (FileInfo::DeviceType).
constexpr uint32_t kDeviceTypeDisk = 25;
constexpr uint32_t kDeviceTypeFloppy = 26;

// File attributes (FileInfo::Attributes).
constexpr uint8_t kFileReadOnly = 0x01;
constexpr uint8_t kFileHidden = 0x02;
constexpr uint8_t kFileSystem = 0x04;
constexpr uint8_t kFileArchive = 0x08;
constexpr uint8_t kFileDirectory = 0x10;

constexpr uint32_t kFileInfoNameMax = 31;

// What get information reports about a handle.
struct FileInfo {
  uint64_t Start;                   // 0 for files
  uint64_t End;                     // size in bytes (for devices: the device's end)
  uint64_t Current;                 // current position
  uint32_t DeviceType;              // kDeviceTypeDisk, kDeviceTypeFloppy; 0 for files
  uint32_t NameLength;              // length of Name, at most 31
  uint8_t Attributes;               // kFile* bits
  char Name[kFileInfoNameMax + 1];  // the last path element, cut to 31 characters
};

// The operation table of a device kind or of a file-system reader, in this order. Every
// operation receives the handle of the slot it serves; a driver keeps its per-handle record
// with DevSetDriverData / DevGetDriverData.
struct DeviceOps {
  DevStatus (*Close)(uint32_t handle);
  DevStatus (*GetInfo)(uint32_t handle, FileInfo* info);
  // `handle` holds the slot already taken for this open; the driver attaches its record to it.
  DevStatus (*Open)(const char* path, OpenMode mode, uint32_t* handle);
  DevStatus (*Read)(uint32_t handle, void* buffer, uint32_t count, uint32_t* bytesRead);
  DevStatus (*Seek)(uint32_t handle, int64_t position, SeekMode mode);
  // The operating-system driver that serves this kind of volume ("fastfat", "cdfs", ...);
  // null for raw devices.
  const char16_t* ServiceName;
};

// The readers that the layer asks, in order, whether they recognise a device's volume.
// Mount answers the reader's operation table or null ("not mine"); the reader keeps its
// per-volume state in a table of 60 entries indexed by the device handle it was mounted with.
// VolumeBytes answers DevVolumeSize for every volume whose service name is one of the
// reader's. Release (may be null) frees what the reader keeps for the volume mounted under a
// device handle (caches, directory buffers); the layer calls it only when no handle refers to
// that volume any more and the device has forgotten it. The table is the reader set of the
// loader; tests may replace entries.
constexpr uint32_t kFileSystemReaderCount = 5;
struct FileSystemReader {
  const DeviceOps* (*Mount)(uint32_t deviceHandle);
  uint64_t (*VolumeBytes)(uint32_t deviceHandle);
  const char16_t* ServiceNames[2];  // unused places are null
  void (*Release)(uint32_t deviceHandle);
};
extern FileSystemReader FileSystemReaders[kFileSystemReaderCount];

// Clears all 60 slots and empties the registry. Run once at start-up.
void DevInit();

// Registers a device under a copy of `name`, newest first; entries are never removed.
// False when memory runs out (or the name or table is missing).
[[nodiscard]] bool DevRegister(const char* name, const DeviceOps* ops);

// Makes the layer forget the file system recognised on a registered device that is not open,
// so that the next open of a file on it asks the readers again: for a device whose contents
// were replaced (the RAM disk with another image). False when no device of that name is
// registered or it is open.
bool DevForgetFileSystem(const char* name);

// Opens a device ("multi(0)disk(0)rdisk(0)partition(1)") or a file on a device
// ("ramdisk(0)\pelora\system32\config\SYSTEM"). An empty pair of parentheses in the device part
// counts as "(0)"; device names are compared case-sensitively. *handle is kNoHandle on failure.
DevStatus DevOpen(const char* path, OpenMode mode, uint32_t* handle);

// Opens `name` as it is when it holds a ')' (a full path); otherwise joins it to
// `defaultPath` (may be null) with exactly one separator and opens the result. A joined path
// longer than 259 characters gives NameTooLong.
DevStatus DevOpenAt(const char* name, const char* defaultPath, OpenMode mode, uint32_t* handle);

// Drops one reference of the handle; the driver's close runs when the last goes. Closing a
// file also drops its reference on the device. BadHandle for a free slot or 60 and above.
DevStatus DevClose(uint32_t handle);

// BadHandle for a free slot or 60 and above, otherwise the driver's answer.
DevStatus DevRead(uint32_t handle, void* buffer, uint32_t count, uint32_t* bytesRead);
DevStatus DevSeek(uint32_t handle, int64_t position, SeekMode mode);
DevStatus DevGetInfo(uint32_t handle, FileInfo* info);

// The position a seek on a file or device of `size` bytes, now at `current`, goes to: Absolute
// or Relative to current. InvalidArgument for another mode, an overflow, or a target outside
// 0 .. size - 1 (seeking to the end itself is refused as well). For the drivers' seek.
DevStatus DevSeekTarget(uint64_t current, int64_t position, SeekMode mode, uint64_t size,
                        uint64_t* target);

// The get-information answer of a reader's file: size, position, attributes and the name (the
// last path element, cut to 31 characters). InvalidArgument when `info` is null.
DevStatus DevFileInfo(FileInfo* info, uint64_t size, uint64_t position, uint8_t attributes,
                      const char* name);

// The device handle under a file handle (kNoHandle for a device's own handle, a free slot, or
// 60 and above).
uint32_t DevGetDevice(uint32_t handle);

// The driver's per-handle record; null for a free slot. Setting is ignored for free slots.
void* DevGetDriverData(uint32_t handle);
void DevSetDriverData(uint32_t handle, void* data);

// The service name of the handle's operation table, or null.
const char16_t* DevServiceName(uint32_t handle);

// Whether a file system has been recognised on the registered device named by `devicePath`
// (a device part only, "()" read as "(0)"); false for an unknown name.
bool DevVolumeKnown(const char* devicePath);

// Makes a device that nobody has open forget its recognised file system and lets the reader
// free the volume's memory; the next open recognises the volume afresh. For volumes that were
// only probed (the installed-system scan opens one file on every partition of every disk), so
// that what a probe took does not stay on the heap. Nothing happens for an open device, an
// unknown name or a device without a recognised file system.
void DevReleaseVolume(const char* devicePath);

// The size in bytes of the file system on an open device (detected now if not yet known).
// BadHandle when no device is open under the handle, NoFileSystem when none is recognised
// (or the device has other openers), IoError for a service name no reader answers for.
DevStatus DevVolumeSize(uint32_t deviceHandle, uint64_t* size);
