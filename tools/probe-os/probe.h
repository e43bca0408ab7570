// What the probe system's images share: the names of their exports and the marks they return,
// so that the kernel can tell that an import was bound to the right image.
#pragma once

#include <stdint.h>

#define PROBE_IMPORT extern "C" __declspec(dllimport)
#define PROBE_EXPORT extern "C" __declspec(dllexport)

// ntoskrnl.exe
constexpr uint32_t kKernelMark = 0x4B524E4C;  // "KRNL"
// hal.dll
constexpr uint32_t kHalMark = 0x48414C30;  // "HAL0"
// kdcom.dll
constexpr uint32_t kTransportMark = 0x4B44434D;  // "KDCM"
// bootvid.dll and lfbbvid.dll
constexpr uint32_t kVideoMark = 0x56494430;  // "VID0"
