// The RAM disk: a boot image file (normally pelora.iso at the root of the stick) read whole into
// memory of its own type and served as the read-only block device "ramdisk(0)". The entry's
// system path (ramdisk(0)\pelora) is then an ordinary device path through the file layer, and
// the kernel later finds the image again by the type of its pages.
//
// Switches of the entry's load options (names without regard to case):
//   RDPATH=file        the image; relative to the system partition unless it holds ')';
//                      empty: the system partition device itself, sized by its file system
//   RDIMAGELENGTH=n    bytes the device exposes (0 or more than there is: all from the offset)
//   RDIMAGEOFFSET=n    offset of the exposed bytes in the file; beyond the file is refused
//   PELORARDUST        place the image in the highest free memory instead of the lowest
//
// Only one RAM disk exists at a time; a later preparation replaces the image behind the same
// device. The image is read with 4 MiB reads straight into its final pages, under a progress
// bar that shows the megabytes read, the speed and the time left.
#pragma once

#include <stdint.h>

#include "lib/fs/fs.h"

struct RamDiskState {
  uint8_t* Base;         // first byte of the loaded file; null when no image is loaded
  uint64_t FileSize;     // bytes of the loaded file
  uint64_t ImageLength;  // bytes the device exposes
  uint32_t ImageOffset;  // where the exposed bytes begin in the file
  uint64_t Position;     // the device's read position, relative to ImageOffset
  bool PlaceHigh;        // PELORARDUST
  bool Registered;       // "ramdisk(0)" is registered (once per loader run)
  // Base and FileSize as they were right after the allocation, for the hand-off log.
  void* LoggedBase;
  uint64_t LoggedSize;
};
extern RamDiskState RdState;

inline constexpr char kRamDiskDevice[] = "ramdisk(0)";

// Prepares the RAM disk from the entry's load options: the switches above, the image loaded
// from systemPartition (the ARC path of the device the loader was started from), the exposed
// part clamped to the file, the device registered. Success or the status of the step that
// failed (the file layer's, OutOfMemory for a size or memory refusal, InvalidArgument for an
// offset beyond the file); every failure but the open and the information has shown its
// message, and no image is left.
DevStatus RdInitFromOptions(const char* options, const char* systemPartition);

// Reads one file whole into memory of type RamDiskImage (RdState.Base, RdState.FileSize). A
// name without ')' is joined to defaultPath; a name that opens a whole device reads the file
// system on it.
DevStatus RdLoadImageFile(const char* fileName, const char* defaultPath);

// The message a caller shows when the preparation failed, with the file name of the option.
inline constexpr char kRamDiskFailedFormat[] =
    "RAM disk yuklenemedi / Failed to load RAM disk file:\n'%.*s'";

// The state of a fresh start of the loader (no image, nothing registered), for host tests.
void RdReset();
