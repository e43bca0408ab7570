// Variables of the firmware's own namespace (SecureBoot, SetupMode, PK, KEK, Boot####, BootNext,
// BootOrder, ...) and the layout of a load option, the value of a Boot#### variable.
#pragma once

#include "base.h"

inline constexpr EFI_GUID EFI_GLOBAL_VARIABLE{
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

// A load option is a packed byte sequence:
//
//   offset 0  UINT32  Attributes
//   offset 4  UINT16  FilePathListLength   bytes of the device path list below
//   offset 6  CHAR16  Description[]        NUL-terminated, any length
//   then      EFI_DEVICE_PATH_PROTOCOL FilePathList[]   FilePathListLength bytes, the first path
//                                                       is the one to boot
//   then      UINT8   OptionalData[]       the rest of the variable
//
// Only the fixed head is declared; everything after it has to be bounds-checked against the
// size that GetVariable returned.
struct __attribute__((packed)) EFI_LOAD_OPTION {
  UINT32 Attributes;
  UINT16 FilePathListLength;
};
static_assert(sizeof(EFI_LOAD_OPTION) == 6);
static_assert(offsetof(EFI_LOAD_OPTION, FilePathListLength) == 4);
inline constexpr UINTN EFI_LOAD_OPTION_DESCRIPTION_OFFSET = 6;

inline constexpr UINT32 LOAD_OPTION_ACTIVE = 0x00000001;
inline constexpr UINT32 LOAD_OPTION_FORCE_RECONNECT = 0x00000002;
inline constexpr UINT32 LOAD_OPTION_HIDDEN = 0x00000008;
inline constexpr UINT32 LOAD_OPTION_CATEGORY = 0x00001F00;
inline constexpr UINT32 LOAD_OPTION_CATEGORY_BOOT = 0x00000000;
inline constexpr UINT32 LOAD_OPTION_CATEGORY_APP = 0x00000100;
