// The older universal graphics adapter drawing protocol: a current mode and block transfers,
// no framebuffer address. Used only when a firmware has no graphics output protocol.
#pragma once

#include "../base.h"

// Declares the binary interface of a drawing protocol whose table holds just three calls: read the
// mode, set the mode and transfer blocks of pixels. There is no state record, so the screen size
// has to be fetched with GetMode before rectangles can be placed for Blt.
inline constexpr EFI_GUID EFI_UGA_DRAW_PROTOCOL_GUID{
    0x982C298B, 0xF4FA, 0x41CB, {0xB8, 0x38, 0x77, 0xAA, 0x68, 0x8F, 0xB8, 0x39}};

// Same byte order as EFI_GRAPHICS_OUTPUT_BLT_PIXEL: blue lies at the lowest address.
struct EFI_UGA_PIXEL {
  UINT8 Blue;
  UINT8 Green;
  UINT8 Red;
  UINT8 Reserved;
};
static_assert(sizeof(EFI_UGA_PIXEL) == 4);

// Values 0 to 3 match the graphics output operations in number and meaning, but the enum is a
// separate type, so passing one for the other needs a cast.
enum EFI_UGA_BLT_OPERATION : UINT32 {
  EfiUgaVideoFill = 0,
  EfiUgaVideoToBltBuffer = 1,
  EfiUgaBltBufferToVideo = 2,
  EfiUgaVideoToVideo = 3,
  EfiUgaBltMax = 4,
};

struct EFI_UGA_DRAW_PROTOCOL;

typedef EFI_STATUS(EFIAPI* EFI_UGA_DRAW_PROTOCOL_GET_MODE)(EFI_UGA_DRAW_PROTOCOL* This,
                                                           UINT32* HorizontalResolution,
                                                           UINT32* VerticalResolution,
                                                           UINT32* ColorDepth, UINT32* RefreshRate);
// A mode is chosen by its geometry, depth and refresh rate, not by an index into a list.
typedef EFI_STATUS(EFIAPI* EFI_UGA_DRAW_PROTOCOL_SET_MODE)(EFI_UGA_DRAW_PROTOCOL* This,
                                                           UINT32 HorizontalResolution,
                                                           UINT32 VerticalResolution,
                                                           UINT32 ColorDepth, UINT32 RefreshRate);
// Delta counts bytes, not pixels: for a rectangle inside a buffer 640 pixels wide it is 640 * 4 =
// 2560.
typedef EFI_STATUS(EFIAPI* EFI_UGA_DRAW_PROTOCOL_BLT)(EFI_UGA_DRAW_PROTOCOL* This,
                                                      EFI_UGA_PIXEL* BltBuffer,
                                                      EFI_UGA_BLT_OPERATION BltOperation,
                                                      UINTN SourceX, UINTN SourceY,
                                                      UINTN DestinationX, UINTN DestinationY,
                                                      UINTN Width, UINTN Height, UINTN Delta);

struct EFI_UGA_DRAW_PROTOCOL {
  EFI_UGA_DRAW_PROTOCOL_GET_MODE GetMode;
  EFI_UGA_DRAW_PROTOCOL_SET_MODE SetMode;
  EFI_UGA_DRAW_PROTOCOL_BLT Blt;
};
static_assert(offsetof(EFI_UGA_DRAW_PROTOCOL, SetMode) == 8);
static_assert(offsetof(EFI_UGA_DRAW_PROTOCOL, Blt) == 16);
static_assert(sizeof(EFI_UGA_DRAW_PROTOCOL) == 24);
