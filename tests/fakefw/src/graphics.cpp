// Graphics output and UGA draw over a framebuffer in the arena.
#include "fakefw/graphics.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "fakefw/firmware.h"

namespace fakefw {

// Emulates a display adapter for firmware tests: drawing calls end up in plain pixel memory that a
// test can read back. A protocol call enters through a static thunk, which asks the current
// Firmware whether the call should fail, checks This and then forwards to the Graphics object.
// Both drawing interfaces share one block transfer routine, which works on a Surface describing
// memory, size, stride and channel masks. Surfaces are built afresh for each transfer, so a mode
// switch takes effect on the next one. The constructor must finish the mode data before it
// publishes a protocol on the video handle.
struct Graphics::GopProtocol {
  EFI_GRAPHICS_OUTPUT_PROTOCOL protocol;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
};

struct Graphics::UgaProtocol {
  EFI_UGA_DRAW_PROTOCOL protocol;
  uint32_t width;
  uint32_t height;
};

namespace {

constexpr EFI_PIXEL_BITMASK kRgb{0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000};
constexpr EFI_PIXEL_BITMASK kBgr{0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};

// Formats without masks of their own, PixelBltOnly included, fall through to the blue-low layout,
// so block transfers still have a defined pixel layout there.
EFI_PIXEL_BITMASK maskOf(const VideoMode& m) {
  switch (m.format) {
    case PixelRedGreenBlueReserved8BitPerColor:
      return kRgb;
    case PixelBitMask:
      return m.mask;
    default:
      return kBgr;
  }
}

// Scales an 8-bit channel to the width of its mask and moves it into place. With mask 0xF800 the
// shift is 11 and the width 5, so 0xFF becomes 0xFF >> 3 = 31 and then 0xF800. A 10-bit mask
// scales up instead, 0xFF << 2 = 1020. The mask has to be one unbroken run of bits, because the
// popcount is taken as its width.
uint32_t put(uint8_t value, uint32_t mask) {
  // An absent channel contributes nothing; countr_zero of 0 would be 32, an undefined shift for a
  // 32-bit value.
  if (!mask) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const uint32_t v = bits >= 8 ? uint32_t(value) << (bits - 8) : uint32_t(value) >> (8 - bits);
  return (v << shift) & mask;
}

// Reverses put, except that bits lost in a narrow channel come back as zero: through a 5-bit mask
// 0xFF is stored as 31 and read as 31 << 3 = 0xF8.
uint8_t get(uint32_t pixel, uint32_t mask) {
  if (!mask) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const uint32_t v = (pixel & mask) >> shift;
  return static_cast<uint8_t>(bits >= 8 ? v >> (bits - 8) : v << (8 - bits));
}

uint32_t pack(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL& p, const EFI_PIXEL_BITMASK& m) {
  return put(p.Red, m.RedMask) | put(p.Green, m.GreenMask) | put(p.Blue, m.BlueMask);
}

// The initializer follows the member order of the pixel structure, which is blue, green, red,
// reserved.
EFI_GRAPHICS_OUTPUT_BLT_PIXEL unpack(uint32_t px, const EFI_PIXEL_BITMASK& m) {
  return {get(px, m.BlueMask), get(px, m.GreenMask), get(px, m.RedMask), 0};
}

// The protocol carries bare C function pointers with no context argument, so the object is reached
// through Firmware::current().
struct GopThunks {
  static Graphics* self(EFI_GRAPHICS_OUTPUT_PROTOCOL* This) {
    Firmware& fw = Firmware::current();
    // This must be the very pointer that was published; a copy of the protocol structure is
    // reported as a violation and the thunk then returns EFI_INVALID_PARAMETER.
    if (This != fw.graphics().gop()) {
      fw.violation("graphics output call with a wrong This");
      return nullptr;
    }
    return &fw.graphics();
  }
  static EFI_STATUS EFIAPI QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 mode, UINTN* size,
                                     EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info) {
    // A status handed back by enter ends the call at once, before This is looked at or any state
    // changes.
    if (auto failed = Firmware::current().enter("Gop.QueryMode")) return *failed;
    Graphics* g = self(This);
    return g ? g->queryMode(mode, size, info) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 mode) {
    if (auto failed = Firmware::current().enter("Gop.SetMode")) return *failed;
    Graphics* g = self(This);
    return g ? g->setMode(mode) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI Blt(EFI_GRAPHICS_OUTPUT_PROTOCOL* This,
                               EFI_GRAPHICS_OUTPUT_BLT_PIXEL* buffer,
                               EFI_GRAPHICS_OUTPUT_BLT_OPERATION op, UINTN sx, UINTN sy, UINTN dx,
                               UINTN dy, UINTN w, UINTN h, UINTN delta) {
    if (auto failed = Firmware::current().enter("Gop.Blt")) return *failed;
    Graphics* g = self(This);
    return g ? g->blt(buffer, op, sx, sy, dx, dy, w, h, delta) : EFI_INVALID_PARAMETER;
  }
};

struct UgaThunks {
  static Graphics* self(EFI_UGA_DRAW_PROTOCOL* This) {
    Firmware& fw = Firmware::current();
    if (This != fw.graphics().uga()) {
      fw.violation("UGA draw call with a wrong This");
      return nullptr;
    }
    return &fw.graphics();
  }
  static EFI_STATUS EFIAPI GetMode(EFI_UGA_DRAW_PROTOCOL* This, UINT32* w, UINT32* h, UINT32* depth,
                                   UINT32* rate) {
    if (auto failed = Firmware::current().enter("Uga.GetMode")) return *failed;
    Graphics* g = self(This);
    return g ? g->ugaGetMode(w, h, depth, rate) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI SetMode(EFI_UGA_DRAW_PROTOCOL* This, UINT32 w, UINT32 h, UINT32 depth,
                                   UINT32 rate) {
    if (auto failed = Firmware::current().enter("Uga.SetMode")) return *failed;
    Graphics* g = self(This);
    return g ? g->ugaSetMode(w, h, depth, rate) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI Blt(EFI_UGA_DRAW_PROTOCOL* This, EFI_UGA_PIXEL* buffer,
                               EFI_UGA_BLT_OPERATION op, UINTN sx, UINTN sy, UINTN dx, UINTN dy,
                               UINTN w, UINTN h, UINTN delta) {
    if (auto failed = Firmware::current().enter("Uga.Blt")) return *failed;
    Graphics* g = self(This);
    return g ? g->ugaBlt(buffer, op, sx, sy, dx, dy, w, h, delta) : EFI_INVALID_PARAMETER;
  }
};

}  // namespace

Graphics::Graphics(Firmware& fw, const GraphicsOptions& options) : fw_(fw), options_(options) {
  // With neither interface wanted no handle is created, and gop() and uga() return null.
  if (!options_.gop && !options_.uga) return;
  handle_ = fw_.handles().create("Video");
  // The handle database stores the raw pointer to this path, so the path is kept in a member and
  // must not be changed once installed.
  path_ = DevicePath().pciRoot(0).pci(2, 0).acpiAdr(0x80010100);
  fw_.handles().install(handle_, EFI_DEVICE_PATH_PROTOCOL_GUID,
                        const_cast<EFI_DEVICE_PATH_PROTOCOL*>(path_.data()));
  if (options_.gop) {
    // Modes are validated before anything is sized by them, and setMode below depends on the
    // initial index being in range.
    if (options_.modes.empty() || options_.initialMode >= options_.modes.size())
      throw std::invalid_argument("GOP needs modes and a valid initial mode");
    for (const VideoMode& m : options_.modes) {
      // A stride of 0 stands for the width. The buffer is sized for the largest mode, so switching
      // modes needs no new allocation: 1024 by 768 with stride 0 takes 1024 * 768 * 4 = 3145728
      // bytes.
      const uint64_t stride = m.pixelsPerScanLine ? m.pixelsPerScanLine : m.width;
      if (stride < m.width) throw std::invalid_argument("pixels per scan line below the width");
      framebufferBytes_ = std::max(framebufferBytes_, stride * m.height * 4);
    }
    // Framebuffers are device memory the firmware does not list in its map.
    framebuffer_ = static_cast<uint32_t*>(
        fw_.memory().allocateFirmware(framebufferBytes_, EfiMemoryMappedIO, true));
    gop_ = std::make_unique<GopProtocol>();
    gop_->protocol.QueryMode = GopThunks::QueryMode;
    gop_->protocol.SetMode = GopThunks::SetMode;
    gop_->protocol.Blt = GopThunks::Blt;
    gop_->protocol.Mode = &gop_->mode;
    gop_->mode.MaxMode = static_cast<UINT32>(options_.modes.size());
    gop_->mode.Info = &gop_->info;
    gop_->mode.SizeOfInfo = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
    // Reusing setMode fills in the mode number, the info block and the framebuffer fields, and
    // clears the screen. The list is emptied afterwards so that it holds just the mode changes
    // made after construction.
    setMode(options_.initialMode);
    setModes_.clear();
    // Published last, when the function pointers and mode data are complete.
    fw_.handles().install(handle_, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &gop_->protocol);
  }
  if (options_.uga) {
    uga_ = std::make_unique<UgaProtocol>();
    uga_->protocol.GetMode = UgaThunks::GetMode;
    uga_->protocol.SetMode = UgaThunks::SetMode;
    uga_->protocol.Blt = UgaThunks::Blt;
    uga_->width = options_.ugaWidth;
    uga_->height = options_.ugaHeight;
    ugaScreen_.assign(static_cast<size_t>(uga_->width) * uga_->height, 0);
    fw_.handles().install(handle_, EFI_UGA_DRAW_PROTOCOL_GUID, &uga_->protocol);
  }
}

Graphics::~Graphics() = default;

EFI_GRAPHICS_OUTPUT_PROTOCOL* Graphics::gop() { return gop_ ? &gop_->protocol : nullptr; }
EFI_UGA_DRAW_PROTOCOL* Graphics::uga() { return uga_ ? &uga_->protocol : nullptr; }

uint32_t Graphics::mode() const { return gop_ ? gop_->mode.Mode : 0; }
const VideoMode& Graphics::current() const { return options_.modes.at(mode()); }

// Stride is counted in pixels here, whereas the delta of a block transfer is counted in bytes.
Graphics::Surface Graphics::surface() const {
  const VideoMode& m = current();
  return {framebuffer_, m.width, m.height, m.pixelsPerScanLine ? m.pixelsPerScanLine : m.width,
          maskOf(m)};
}

// Returns 0xRRGGBB whatever the mode's channel order, so a test can compare colours across
// formats. Coordinates outside the mode read as 0, the same as black.
uint32_t Graphics::pixel(uint32_t x, uint32_t y) const {
  const Surface s = surface();
  if (!gop_ || x >= s.width || y >= s.height) return 0;
  const auto p = unpack(s.pixels[static_cast<size_t>(y) * s.stride + x], s.mask);
  return (uint32_t(p.Red) << 16) | (uint32_t(p.Green) << 8) | p.Blue;
}

uint32_t Graphics::ugaPixel(uint32_t x, uint32_t y) const {
  if (!uga_ || x >= uga_->width || y >= uga_->height) return 0;
  return ugaScreen_[static_cast<size_t>(y) * uga_->width + x] & 0xFFFFFF;
}

// Describes a mode without switching to it. The result is a fresh pool allocation that passes to
// the caller, separate from the info block behind the protocol's Mode pointer.
EFI_STATUS Graphics::queryMode(UINT32 mode, UINTN* size,
                               EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info) {
  if (!size || !info || mode >= options_.modes.size()) return EFI_INVALID_PARAMETER;
  auto* out = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(
      fw_.memory().poolAllocate(EfiBootServicesData, sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION)));
  if (!out) return EFI_OUT_OF_RESOURCES;
  const VideoMode& m = options_.modes[mode];
  *out = EFI_GRAPHICS_OUTPUT_MODE_INFORMATION{};
  out->Version = 0;
  out->HorizontalResolution = m.width;
  out->VerticalResolution = m.height;
  out->PixelFormat = m.format;
  // Masks are reported for PixelBitMask alone; for other formats they are zero and the format
  // itself tells the layout.
  out->PixelInformation = m.format == PixelBitMask ? m.mask : EFI_PIXEL_BITMASK{};
  out->PixelsPerScanLine = m.pixelsPerScanLine ? m.pixelsPerScanLine : m.width;
  *size = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  *info = out;
  return EFI_SUCCESS;
}

EFI_STATUS Graphics::setMode(UINT32 mode) {
  // A refused mode is not recorded and leaves the screen and the current mode as they were.
  if (!gop_ || mode >= options_.modes.size()) return EFI_UNSUPPORTED;
  const VideoMode& m = options_.modes[mode];
  setModes_.push_back(mode);
  gop_->mode.Mode = mode;
  gop_->info = EFI_GRAPHICS_OUTPUT_MODE_INFORMATION{};
  gop_->info.HorizontalResolution = m.width;
  gop_->info.VerticalResolution = m.height;
  gop_->info.PixelFormat = m.format;
  gop_->info.PixelInformation = m.format == PixelBitMask ? m.mask : EFI_PIXEL_BITMASK{};
  gop_->info.PixelsPerScanLine = m.pixelsPerScanLine ? m.pixelsPerScanLine : m.width;
  // A nonzero frameBufferSize replaces the computed value in what is reported; the allocation was
  // already sized by the constructor.
  const uint64_t bytes =
      m.frameBufferSize ? m.frameBufferSize : uint64_t(gop_->info.PixelsPerScanLine) * m.height * 4;
  // A mode limited to block transfers reports no linear framebuffer, but blt still draws into the
  // same memory and pixel still reads it.
  const bool bltOnly = m.format == PixelBltOnly;
  gop_->mode.FrameBufferBase = bltOnly ? 0 : reinterpret_cast<EFI_PHYSICAL_ADDRESS>(framebuffer_);
  gop_->mode.FrameBufferSize = bltOnly ? 0 : bytes;
  // Clears the whole allocation rather than the visible part, so nothing drawn in a larger mode
  // reappears after switching back.
  std::memset(framebuffer_, 0, framebufferBytes_);
  return EFI_SUCCESS;
}

// Does the work for both protocols. The video rectangle is checked in full before a pixel moves,
// so a rejected call changes nothing. The caller's buffer carries no size, so the caller must
// supply one that covers its offsets, delta and height.
EFI_STATUS Graphics::bltOn(const Surface& s, EFI_GRAPHICS_OUTPUT_BLT_PIXEL* buffer, uint32_t op,
                           UINTN sx, UINTN sy, UINTN dx, UINTN dy, UINTN width, UINTN height,
                           UINTN delta) {
  if (op >= EfiGraphicsOutputBltOperationMax || width == 0 || height == 0)
    return EFI_INVALID_PARAMETER;
  if (op != EfiBltVideoToVideo && !buffer) return EFI_INVALID_PARAMETER;
  // Zero means tightly packed rows: a width of 10 gives 40 bytes per row.
  if (delta == 0) delta = width * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  // Subtracting after the first comparison keeps huge coordinates from wrapping, as x + width
  // could. On a surface 800 wide, x = 700 with width 200 fails because 200 > 100.
  auto inside = [&](UINTN x, UINTN y) {
    return x <= s.width && width <= s.width - x && y <= s.height && height <= s.height - y;
  };
  // Steps down in bytes and across in pixels: with delta 40, x = 2 and y = 3 lands 3 * 40 + 2 * 4
  // = 128 bytes into the buffer.
  auto row = [&](UINTN x, UINTN y) {
    return reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(reinterpret_cast<uint8_t*>(buffer) +
                                                            y * delta) +
           x;
  };
  switch (op) {
    case EfiBltVideoFill:
      if (!inside(dx, dy)) return EFI_INVALID_PARAMETER;
      for (UINTN y = 0; y < height; ++y)
        std::fill_n(s.pixels + (dy + y) * s.stride + dx, width, pack(buffer[0], s.mask));
      return EFI_SUCCESS;
    // Here the source pair addresses the screen and the destination pair the buffer; the opposite
    // transfer swaps these roles.
    case EfiBltVideoToBltBuffer:
      if (!inside(sx, sy)) return EFI_INVALID_PARAMETER;
      for (UINTN y = 0; y < height; ++y)
        for (UINTN x = 0; x < width; ++x)
          row(dx + x, dy + y)[0] = unpack(s.pixels[(sy + y) * s.stride + sx + x], s.mask);
      return EFI_SUCCESS;
    case EfiBltBufferToVideo:
      if (!inside(dx, dy)) return EFI_INVALID_PARAMETER;
      for (UINTN y = 0; y < height; ++y)
        for (UINTN x = 0; x < width; ++x)
          s.pixels[(dy + y) * s.stride + dx + x] = pack(row(sx + x, sy + y)[0], s.mask);
      return EFI_SUCCESS;
    case EfiBltVideoToVideo: {
      if (!inside(sx, sy) || !inside(dx, dy)) return EFI_INVALID_PARAMETER;
      // The rectangles may overlap, so the source is read completely before writing. Copying row
      // by row while scrolling down one line would overwrite rows still to be read. The bounds
      // checks above also limit the size of this copy.
      std::vector<uint32_t> copy(width * height);
      for (UINTN y = 0; y < height; ++y)
        std::copy_n(s.pixels + (sy + y) * s.stride + sx, width, copy.begin() + y * width);
      for (UINTN y = 0; y < height; ++y)
        std::copy_n(copy.begin() + y * width, width, s.pixels + (dy + y) * s.stride + dx);
      return EFI_SUCCESS;
    }
    default:
      return EFI_INVALID_PARAMETER;
  }
}

EFI_STATUS Graphics::blt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL* buffer,
                         EFI_GRAPHICS_OUTPUT_BLT_OPERATION op, UINTN sx, UINTN sy, UINTN dx,
                         UINTN dy, UINTN width, UINTN height, UINTN delta) {
  // Counts attempts, including those bltOn rejects; UGA transfers add to the same counter.
  ++blts_;
  return bltOn(surface(), buffer, op, sx, sy, dx, dy, width, height, delta);
}

EFI_STATUS Graphics::ugaGetMode(UINT32* width, UINT32* height, UINT32* depth, UINT32* refresh) {
  if (!width || !height || !depth || !refresh) return EFI_INVALID_PARAMETER;
  *width = uga_->width;
  *height = uga_->height;
  *depth = 32;
  *refresh = 60;
  return EFI_SUCCESS;
}

EFI_STATUS Graphics::ugaSetMode(UINT32 width, UINT32 height, UINT32 depth, UINT32 refresh) {
  (void)refresh;
  // Accepts sizes from 1 to 4096 in both directions at 32 bits per pixel; the refresh rate is
  // ignored.
  if (width == 0 || height == 0 || width > 4096 || height > 4096 || depth != 32)
    return EFI_UNSUPPORTED;
  uga_->width = width;
  uga_->height = height;
  // The new screen starts black. The storage may move, so a pixel pointer taken earlier must not
  // be used after this.
  ugaScreen_.assign(static_cast<size_t>(width) * height, 0);
  return EFI_SUCCESS;
}

EFI_STATUS Graphics::ugaBlt(EFI_UGA_PIXEL* buffer, EFI_UGA_BLT_OPERATION op, UINTN sx, UINTN sy,
                            UINTN dx, UINTN dy, UINTN width, UINTN height, UINTN delta) {
  ++blts_;
  // The cast below treats the caller's UGA pixels as graphics output pixels, which needs equal
  // sizes for the row arithmetic. The operation codes are passed on unchanged because both
  // protocols number them alike.
  static_assert(sizeof(EFI_UGA_PIXEL) == sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL));
  const Surface s{ugaScreen_.data(), uga_->width, uga_->height, uga_->width, kBgr};
  return bltOn(s, reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(buffer), op, sx, sy, dx, dy,
               width, height, delta);
}

}  // namespace fakefw
