// The loader's video output: the firmware's graphics framebuffer drawn as a screen of 8x16
// character cells of the built-in code page 437 font.
//
// Mode choice: among the modes of the Graphics Output Protocol whose pixels are not blit-only
// and 32 bits wide, the one with the largest width x height that fits 1920 x 1200 (the current
// mode is kept when it is that one). Without that protocol the current mode of the UGA draw
// protocol is used, drawn through its block transfers. Without either, the firmware's text
// console stands in.
//
// Colours: attribute = background x 16 + foreground, colour index bits 0/1/2 = blue/green/red,
// each channel 0x7F, or 0xFF when bit 3 is set.
#pragma once

#include <stdint.h>

#include "arch/uefi/machops.h"

// What the video layer drives.
enum class VideoKind : uint32_t { None = 0, Framebuffer = 1, Uga = 2, TextConsole = 3 };

struct VideoState {
  VideoKind Kind;
  uint32_t PixelWidth;
  uint32_t PixelHeight;
  uint32_t PixelsPerScanLine;
  uint64_t FrameBufferBase;                  // Framebuffer only
  uint64_t FrameBufferSize;                  // bytes, as the graphics mode reports them
  uint32_t RedShift, GreenShift, BlueShift;  // bit position of each 8-bit channel in a pixel
  uint32_t CellWidth;                        // PixelWidth / 8 (80 for the text console)
  uint32_t CellHeight;                       // PixelHeight / 16 (25 for the text console)
  uint32_t GopMode;                          // mode number chosen (Framebuffer only)
};

// Finds the display and sets it up (mode choice above). False when there is no graphics output
// at all; the text console is then used.
bool VideoSetup();
const VideoState& VideoCurrent();

// The screen operations of the machine table (machops.h).
void VideoSetDisplayMode(const char* mode);
void VideoGetScreenSize(uint32_t* width, uint32_t* height);
void VideoUpdateScreen(const uint8_t* cells);
void VideoUpdateScreenRows(const uint8_t* cells, uint32_t first, uint32_t last);
void VideoClearScreen(uint8_t attribute);
void VideoSetCursorPosition(uint32_t x, uint32_t y);
void VideoShowCursor(bool visible);
void VideoConsoleWrite(const char* text, uint8_t attribute);
void VideoSetBrightness(uint32_t level);
void VideoReleaseDisplay();

// The boot services are gone: only a framebuffer is drawn from now on (UGA and the text console
// are firmware services); other kinds of display show nothing.
void VideoFirmwareGone();

// The pixel value of colour index 0-15 at a brightness (16 = full) in the current layout.
uint32_t VideoPixelOf(uint8_t colour, uint32_t brightness);

// What each code of the font shows, as Unicode (for the firmware text console).
extern const char16_t VideoCp437[256];

// The font: 256 glyphs of 16 rows, most significant bit = leftmost pixel.
extern const uint8_t VideoFont[256 * 16];
