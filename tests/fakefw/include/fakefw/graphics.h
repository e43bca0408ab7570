// Graphics output (GOP) with a configurable mode list and a framebuffer inside the arena, and
// optionally the older UGA draw protocol with a Blt-only screen.
#pragma once

#include <uefi/protocol/graphics_output.h>
#include <uefi/protocol/uga_draw.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "device_path.h"

namespace fakefw {

class Firmware;

struct VideoMode {
  uint32_t width;
  uint32_t height;
  EFI_GRAPHICS_PIXEL_FORMAT format = PixelBlueGreenRedReserved8BitPerColor;
  uint32_t pixelsPerScanLine = 0;  // 0: the width
  EFI_PIXEL_BITMASK mask{};        // for PixelBitMask
  uint64_t frameBufferSize = 0;    // what the mode reports; 0: pixelsPerScanLine x height x 4
};

struct GraphicsOptions {
  bool gop = true;
  // The order of a typical firmware list, including one mode too large for the loader and one
  // it cannot draw into.
  std::vector<VideoMode> modes = {{1024, 768},  {800, 600},   {1280, 1024},
                                  {1920, 1080}, {2560, 1440}, {1600, 1200, PixelBltOnly}};
  uint32_t initialMode = 0;
  bool uga = false;
  uint32_t ugaWidth = 800;
  uint32_t ugaHeight = 600;
};

class Graphics {
 public:
  Graphics(Firmware& fw, const GraphicsOptions& options);
  ~Graphics();

  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop();  // null without GOP
  EFI_UGA_DRAW_PROTOCOL* uga();         // null without UGA
  EFI_HANDLE handle() const { return handle_; }

  uint32_t mode() const;
  const VideoMode& current() const;
  // Pixel at (x, y) of the current mode as 0x00RRGGBB, whatever the pixel format.
  uint32_t pixel(uint32_t x, uint32_t y) const;
  uint32_t ugaPixel(uint32_t x, uint32_t y) const;
  const std::vector<uint32_t>& setModeCalls() const { return setModes_; }
  size_t blts() const { return blts_; }

  // Internal: the services.
  EFI_STATUS queryMode(UINT32 mode, UINTN* size, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info);
  EFI_STATUS setMode(UINT32 mode);
  EFI_STATUS blt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL* buffer, EFI_GRAPHICS_OUTPUT_BLT_OPERATION op,
                 UINTN sx, UINTN sy, UINTN dx, UINTN dy, UINTN width, UINTN height, UINTN delta);
  EFI_STATUS ugaGetMode(UINT32* width, UINT32* height, UINT32* depth, UINT32* refresh);
  EFI_STATUS ugaSetMode(UINT32 width, UINT32 height, UINT32 depth, UINT32 refresh);
  EFI_STATUS ugaBlt(EFI_UGA_PIXEL* buffer, EFI_UGA_BLT_OPERATION op, UINTN sx, UINTN sy, UINTN dx,
                    UINTN dy, UINTN width, UINTN height, UINTN delta);

 private:
  struct GopProtocol;
  struct UgaProtocol;
  struct Surface {
    uint32_t* pixels;
    uint32_t width;
    uint32_t height;
    uint32_t stride;  // pixels per row
    EFI_PIXEL_BITMASK mask;
  };

  Surface surface() const;
  static EFI_STATUS bltOn(const Surface& s, EFI_GRAPHICS_OUTPUT_BLT_PIXEL* buffer, uint32_t op,
                          UINTN sx, UINTN sy, UINTN dx, UINTN dy, UINTN width, UINTN height,
                          UINTN delta);

  Firmware& fw_;
  GraphicsOptions options_;
  std::unique_ptr<GopProtocol> gop_;
  std::unique_ptr<UgaProtocol> uga_;
  EFI_HANDLE handle_ = nullptr;
  DevicePath path_;
  uint32_t* framebuffer_ = nullptr;
  uint64_t framebufferBytes_ = 0;
  std::vector<uint32_t> ugaScreen_;
  std::vector<uint32_t> setModes_;
  size_t blts_ = 0;
};

}  // namespace fakefw
