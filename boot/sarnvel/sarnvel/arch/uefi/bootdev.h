// Boot device matching: from the firmware's block devices to the loader's disk table, the
// boot disk and BootPath, the ARC path of the partition the loader was started from.
//
// The firmware names only the handle of the device that the loader's image came from (usually
// a partition). The disk table takes every physical disk in two passes over the block I/O
// handles, fixed disks first, so that a fixed disk keeps its number whether or not a stick is
// plugged in. The boot disk is found by the partition's signature (GPT partition GUID and
// start, or MBR disk signature), else by the device path (the disk's path is a prefix of the
// partition's), else it is disk 0.
//
// When the configuration file cannot be loaded, ShowDeviceMatchDump shows how this went, on
// the screen and on the serial port, for the user to photograph.
#pragma once

#include <stdint.h>

#include "uefi/uefi.h"

constexpr uint32_t kBootPathChars = 260;

// The ARC path of the boot partition ("multi(0)disk(0)rdisk(1)partition(1)"), of the boot
// disk ("...partition(0)") or of the boot CD ("multi(0)disk(0)cdrom(1)").
extern char BootPath[kBootPathChars];
// 0x80 + BootDiskIndex.
extern uint8_t BootDriveNumber;
// 0xFF for an optical-style boot device (2,048-byte blocks, removable), otherwise 0.
extern uint8_t BootPartitionByte;
// Position of the boot device in the block I/O handle list (0 when none could be told).
extern uint32_t BootHandleIndex;
// The loaded image's device handle is itself in the block I/O handle list.
extern bool BootHandleMatched;
// Row of the boot disk in the disk table (disk.h).
extern uint8_t BootDiskIndex;

// Forgets everything InitializeBootDevices found, and the disk table (the start-up state).
void ResetBootDevices();

// Builds the disk table, registers every disk with the file layer, finds the boot disk and
// sets BootPath; registers a boot CD under BootPath. False when there is no transfer buffer,
// no block device, no disk, or the boot device is unusable.
[[nodiscard]] bool InitializeBootDevices();

// The block I/O handle list, in the firmware's order.
uint32_t BlockIoHandleCount();
EFI_HANDLE BlockIoHandleAt(uint32_t index);  // null beyond the count

// True when the handle has a simple file system on which "EFI\Pelora\sarnvel.ini" or, failing
// that, "sarnvel.ini" opens for reading. False for null and for the loader's own image handle.
bool DeviceCarriesConfiguration(EFI_HANDLE handle);

// The diagnostic dump of the boot device decision, then a wait of up to 45 seconds for a key.
void ShowDeviceMatchDump();
