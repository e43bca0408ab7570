// Video output: mode choice, cell rendering into the framebuffer (or through UGA block
// transfers), console-style text output with scrolling, and the firmware text console as the
// last resort.
//
// The video layer remembers what every cell on the screen shows, so that an update redraws
// only the cells that changed; the fades and the scrolling work from the same record. That
// record is invalid while the firmware may have drawn on the screen (before the first clear,
// after the display was given back), and the next update then redraws everything.
#include "arch/uefi/video.h"

#include "arch/uefi/machine.h"
#include "crt.h"
#include "uefi/uefi.h"

const uint8_t VideoFont[256 * 16] = {
#include "font8x16.inc"
};

namespace {

constexpr uint32_t kGlyphWidth = 8;
constexpr uint32_t kGlyphHeight = 16;
constexpr uint32_t kMaxPixelWidth = 1920;
constexpr uint32_t kMaxPixelHeight = 1200;
constexpr uint32_t kFullBrightness = 16;

VideoState State = {};
EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop = nullptr;
EFI_UGA_DRAW_PROTOCOL* Uga = nullptr;

// What each cell on the screen shows (code, attribute), row after row of State.CellWidth.
uint8_t OnScreen[kMaxScreenWidth * kMaxScreenHeight * 2];
bool OnScreenValid = false;

uint32_t CursorX = 0, CursorY = 0;
bool CursorVisible = false;
// The cell under which the cursor bar is drawn now, when one is.
bool CursorDrawn = false;
uint32_t CursorDrawnX = 0, CursorDrawnY = 0;
uint32_t Brightness = kFullBrightness;

// One cell of pixels for UGA block transfers.
uint32_t UgaCell[kGlyphWidth * kGlyphHeight];

}  // namespace

// Code page 437 as Unicode, for the firmware text console (0x00 shows as a space).
constexpr char16_t VideoCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

namespace {

// Set once the boot services are gone: from then on no firmware service is used.
bool FirmwareGone = false;

EFI_BOOT_SERVICES* Boot() {
  return FirmwareSystemTable && !FirmwareGone ? FirmwareSystemTable->BootServices : nullptr;
}

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut() {
  return FirmwareSystemTable && !FirmwareGone ? FirmwareSystemTable->ConOut : nullptr;
}

bool IsPixelDrawn() { return State.Kind == VideoKind::Framebuffer || State.Kind == VideoKind::Uga; }

uint32_t LowestBit(uint32_t mask) {
  uint32_t shift = 0;
  while (shift < 32 && !(mask & (1u << shift))) shift++;
  return shift;
}

// A channel mask the renderer can fill: one whole byte of the 32-bit pixel.
bool IsByteMask(uint32_t mask) {
  return mask == 0xFFu || mask == 0xFF00u || mask == 0xFF0000u || mask == 0xFF000000u;
}

// True for the 32-bit layouts the renderer draws; sets the channel positions when `state`.
bool PixelLayout(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info, VideoState* state) {
  uint32_t red, green, blue;
  switch (info->PixelFormat) {
    case PixelRedGreenBlueReserved8BitPerColor:
      red = 0, green = 8, blue = 16;
      break;
    case PixelBlueGreenRedReserved8BitPerColor:
      red = 16, green = 8, blue = 0;
      break;
    case PixelBitMask: {
      const EFI_PIXEL_BITMASK& m = info->PixelInformation;
      if (!IsByteMask(m.RedMask) || !IsByteMask(m.GreenMask) || !IsByteMask(m.BlueMask) ||
          (m.RedMask & m.GreenMask) || (m.RedMask & m.BlueMask) || (m.GreenMask & m.BlueMask))
        return false;
      red = LowestBit(m.RedMask), green = LowestBit(m.GreenMask), blue = LowestBit(m.BlueMask);
      break;
    }
    default:
      return false;  // blit-only, or not a format we know
  }
  if (state) state->RedShift = red, state->GreenShift = green, state->BlueShift = blue;
  return true;
}

void SetCellGrid(uint32_t pixelWidth, uint32_t pixelHeight) {
  State.PixelWidth = pixelWidth;
  State.PixelHeight = pixelHeight;
  State.CellWidth = pixelWidth / kGlyphWidth;
  State.CellHeight = pixelHeight / kGlyphHeight;
  if (State.CellWidth > kMaxScreenWidth) State.CellWidth = kMaxScreenWidth;
  if (State.CellHeight > kMaxScreenHeight) State.CellHeight = kMaxScreenHeight;
}

// Takes over the GOP's current mode when it can be drawn.
bool UseCurrentGopMode() {
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode = Gop->Mode;
  if (!mode || !mode->Info || !mode->FrameBufferBase) return false;
  VideoState next = State;
  if (!PixelLayout(mode->Info, &next)) return false;
  State = next;
  State.Kind = VideoKind::Framebuffer;
  State.FrameBufferBase = mode->FrameBufferBase;
  State.FrameBufferSize = mode->FrameBufferSize;
  State.PixelsPerScanLine = mode->Info->PixelsPerScanLine;
  State.GopMode = mode->Mode;
  SetCellGrid(mode->Info->HorizontalResolution, mode->Info->VerticalResolution);
  return State.CellWidth > 0 && State.CellHeight > 0;
}

bool SetupGop() {
  EFI_BOOT_SERVICES* bs = Boot();
  void* interface = nullptr;
  EFI_GUID guid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
  if (bs->LocateProtocol(&guid, nullptr, &interface) != EFI_SUCCESS || !interface) return false;
  Gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(interface);
  if (!Gop->Mode) return false;

  bool found = false;
  uint32_t best = 0;
  uint64_t bestArea = 0;
  for (uint32_t number = 0; number < Gop->Mode->MaxMode; number++) {
    UINTN size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
    if (Gop->QueryMode(Gop, number, &size, &info) != EFI_SUCCESS || !info) continue;
    uint64_t area = uint64_t(info->HorizontalResolution) * info->VerticalResolution;
    if (PixelLayout(info, nullptr) && info->HorizontalResolution <= kMaxPixelWidth &&
        info->VerticalResolution <= kMaxPixelHeight && area > bestArea) {
      found = true;
      best = number;
      bestArea = area;
    }
    bs->FreePool(info);
  }
  // A failed switch keeps the mode the firmware had.
  if (found && best != Gop->Mode->Mode) Gop->SetMode(Gop, best);
  return UseCurrentGopMode();
}

bool SetupUga() {
  EFI_BOOT_SERVICES* bs = Boot();
  void* interface = nullptr;
  EFI_GUID guid = EFI_UGA_DRAW_PROTOCOL_GUID;
  if (bs->LocateProtocol(&guid, nullptr, &interface) != EFI_SUCCESS || !interface) return false;
  Uga = static_cast<EFI_UGA_DRAW_PROTOCOL*>(interface);
  UINT32 width = 0, height = 0, depth = 0, refresh = 0;
  if (Uga->GetMode(Uga, &width, &height, &depth, &refresh) != EFI_SUCCESS) return false;
  State.Kind = VideoKind::Uga;
  State.RedShift = 16, State.GreenShift = 8, State.BlueShift = 0;  // EFI_UGA_PIXEL
  State.PixelsPerScanLine = width;
  SetCellGrid(width, height);
  return State.CellWidth > 0 && State.CellHeight > 0;
}

void SetupTextConsole() {
  State.Kind = VideoKind::None;
  State.CellWidth = 80;
  State.CellHeight = 25;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = ConOut();
  if (!out) return;
  State.Kind = VideoKind::TextConsole;
  UINTN columns = 0, rows = 0;
  if (out->Mode && out->QueryMode(out, UINTN(out->Mode->Mode), &columns, &rows) == EFI_SUCCESS &&
      columns > 0 && rows > 0) {
    State.CellWidth = columns < kMaxScreenWidth ? uint32_t(columns) : kMaxScreenWidth;
    State.CellHeight = rows < kMaxScreenHeight ? uint32_t(rows) : kMaxScreenHeight;
  }
}

// --- Pixels ----------------------------------------------------------------------------------

void Pixels(uint8_t attribute, uint32_t* foreground, uint32_t* background) {
  *foreground = VideoPixelOf(attribute & 0x0F, Brightness);
  *background = VideoPixelOf(attribute >> 4, Brightness);
}

void FillPixels(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t pixel) {
  if (State.Kind == VideoKind::Framebuffer) {
    for (uint32_t row = 0; row < height; row++) {
      uint32_t* line = reinterpret_cast<uint32_t*>(State.FrameBufferBase) +
                       uint64_t(y + row) * State.PixelsPerScanLine + x;
      for (uint32_t column = 0; column < width; column++) line[column] = pixel;
    }
  } else if (State.Kind == VideoKind::Uga && width && height) {
    EFI_UGA_PIXEL fill;
    memcpy(&fill, &pixel, sizeof(fill));
    Uga->Blt(Uga, &fill, EfiUgaVideoFill, 0, 0, x, y, width, height, 0);
  }
}

// Draws one cell; with `underline` the cursor bar (the last two pixel rows in the foreground).
void DrawCellPixels(uint32_t x, uint32_t y, uint8_t code, uint8_t attribute, bool underline) {
  uint32_t foreground, background;
  Pixels(attribute, &foreground, &background);
  const uint8_t* glyph = VideoFont + code * kGlyphHeight;
  if (State.Kind == VideoKind::Framebuffer) {
    uint32_t* origin = reinterpret_cast<uint32_t*>(State.FrameBufferBase) +
                       uint64_t(y) * kGlyphHeight * State.PixelsPerScanLine + x * kGlyphWidth;
    for (uint32_t row = 0; row < kGlyphHeight; row++) {
      uint8_t bits = underline && row >= kGlyphHeight - 2 ? 0xFF : glyph[row];
      uint32_t* line = origin + uint64_t(row) * State.PixelsPerScanLine;
      for (uint32_t column = 0; column < kGlyphWidth; column++)
        line[column] = (bits & (0x80 >> column)) ? foreground : background;
    }
  } else if (State.Kind == VideoKind::Uga) {
    for (uint32_t row = 0; row < kGlyphHeight; row++) {
      uint8_t bits = underline && row >= kGlyphHeight - 2 ? 0xFF : glyph[row];
      for (uint32_t column = 0; column < kGlyphWidth; column++)
        UgaCell[row * kGlyphWidth + column] = (bits & (0x80 >> column)) ? foreground : background;
    }
    Uga->Blt(Uga, reinterpret_cast<EFI_UGA_PIXEL*>(UgaCell), EfiUgaBltBufferToVideo, 0, 0,
             x * kGlyphWidth, y * kGlyphHeight, kGlyphWidth, kGlyphHeight,
             kGlyphWidth * sizeof(uint32_t));
  }
}

// Whether two byte runs are equal, compared a machine word at a time, four words between tests
// (a branch per word costs more than the compare itself on an emulated processor).
bool SameBytes(const uint8_t* a, const uint8_t* b, uint32_t count) {
  uint32_t i = 0;
  for (; i + 32 <= count; i += 32) {
    uint64_t x[4], y[4];
    __builtin_memcpy(x, a + i, 32);
    __builtin_memcpy(y, b + i, 32);
    if (((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2]) | (x[3] ^ y[3])) != 0) return false;
  }
  for (; i + 8 <= count; i += 8) {
    uint64_t x, y;
    __builtin_memcpy(&x, a + i, 8);
    __builtin_memcpy(&y, b + i, 8);
    if (x != y) return false;
  }
  for (; i < count; i++)
    if (a[i] != b[i]) return false;
  return true;
}

// --- Firmware text console -------------------------------------------------------------------

void ConsoleRun(uint32_t x, uint32_t y, const uint8_t* cells, uint32_t count) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = ConOut();
  char16_t text[kMaxScreenWidth + 1];
  for (uint32_t i = 0; i < count; i++) text[i] = VideoCp437[cells[i * 2]];
  text[count] = 0;
  // The text console has no bright backgrounds.
  out->SetAttribute(out, cells[1] & 0x7F);
  out->SetCursorPosition(out, x, y);
  out->OutputString(out, text);
}

// Writes the changed cells of rows first..last.
void ConsoleUpdate(const uint8_t* cells, uint32_t first, uint32_t last) {
  const uint32_t width = State.CellWidth;
  for (uint32_t y = first; y <= last; y++) {
    // The last cell of the screen is never written: the console would scroll.
    uint32_t rowWidth = y + 1 == State.CellHeight ? width - 1 : width;
    uint32_t x = 0;
    while (x < rowWidth) {
      const uint8_t* cell = cells + (y * width + x) * 2;
      uint8_t* shown = OnScreen + (y * width + x) * 2;
      if (OnScreenValid && cell[0] == shown[0] && cell[1] == shown[1]) {
        x++;
        continue;
      }
      // A run of changed cells of one attribute goes out in one string.
      uint32_t run = 1;
      while (x + run < rowWidth && cell[run * 2 + 1] == cell[1] &&
             (!OnScreenValid || cell[run * 2] != shown[run * 2] ||
              cell[run * 2 + 1] != shown[run * 2 + 1]))
        run++;
      ConsoleRun(x, y, cell, run);
      memcpy(shown, cell, run * 2);
      x += run;
    }
  }
  OnScreenValid = true;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = ConOut();
  out->SetCursorPosition(out, CursorX, CursorY);
}

// --- Console-style output ---------------------------------------------------------------------

void ScrollUp(uint8_t attribute) {
  const uint32_t width = State.CellWidth, height = State.CellHeight;
  const uint32_t rowPixels = kGlyphHeight;
  if (State.Kind == VideoKind::Framebuffer) {
    uint32_t* base = reinterpret_cast<uint32_t*>(State.FrameBufferBase);
    for (uint32_t line = rowPixels; line < height * rowPixels; line++)
      memmove(base + uint64_t(line - rowPixels) * State.PixelsPerScanLine,
              base + uint64_t(line) * State.PixelsPerScanLine,
              width * kGlyphWidth * sizeof(uint32_t));
  } else if (State.Kind == VideoKind::Uga) {
    Uga->Blt(Uga, nullptr, EfiUgaVideoToVideo, 0, rowPixels, 0, 0, width * kGlyphWidth,
             (height - 1) * rowPixels, 0);
  }
  memmove(OnScreen, OnScreen + width * 2, (height - 1) * width * 2);
  uint32_t foreground, background;
  Pixels(attribute, &foreground, &background);
  FillPixels(0, (height - 1) * rowPixels, width * kGlyphWidth, rowPixels, background);
  for (uint32_t x = 0; x < width; x++) {
    OnScreen[((height - 1) * width + x) * 2] = ' ';
    OnScreen[((height - 1) * width + x) * 2 + 1] = attribute;
  }
  // A cursor bar moved up with the pixels, or off the screen.
  if (CursorDrawn) {
    if (CursorDrawnY > 0)
      CursorDrawnY--;
    else
      CursorDrawn = false;
  }
}

void NewLine(uint8_t attribute) {
  CursorX = 0;
  if (CursorY + 1 < State.CellHeight)
    CursorY++;
  else
    ScrollUp(attribute);
}

void ConsolePutChar(uint8_t code, uint8_t attribute) {
  if (code == '\n') return NewLine(attribute);
  if (code == '\r') {
    CursorX = 0;
    return;
  }
  if (CursorX >= State.CellWidth) NewLine(attribute);
  DrawCellPixels(CursorX, CursorY, code, attribute, false);
  uint8_t* shown = OnScreen + (CursorY * State.CellWidth + CursorX) * 2;
  shown[0] = code;
  shown[1] = attribute;
  CursorX++;
}

void TextConsoleWrite(const char* text, uint8_t attribute) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = ConOut();
  out->SetAttribute(out, attribute & 0x7F);
  char16_t chunk[130];
  uint32_t used = 0;
  for (const char* p = text;; p++) {
    if (!*p || used + 2 >= sizeof(chunk) / sizeof(chunk[0])) {
      chunk[used] = 0;
      out->OutputString(out, chunk);
      used = 0;
      if (!*p) break;
    }
    uint8_t code = uint8_t(*p);
    if (code == '\n') {
      chunk[used++] = u'\r';
      chunk[used++] = u'\n';
    } else {
      chunk[used++] = code == '\r' ? u'\r' : VideoCp437[code];
    }
  }
  OnScreenValid = false;
}

}  // namespace

uint32_t VideoPixelOf(uint8_t colour, uint32_t brightness) {
  uint32_t level = (colour & 8) ? 0xFF : 0x7F;
  level = level * (brightness > kFullBrightness ? kFullBrightness : brightness) / kFullBrightness;
  uint32_t pixel = 0;
  if (colour & 1) pixel |= level << State.BlueShift;
  if (colour & 2) pixel |= level << State.GreenShift;
  if (colour & 4) pixel |= level << State.RedShift;
  return pixel;
}

bool VideoSetup() {
  FirmwareGone = false;
  State = VideoState{};
  Gop = nullptr;
  Uga = nullptr;
  OnScreenValid = false;
  CursorX = CursorY = 0;
  CursorVisible = CursorDrawn = false;
  Brightness = kFullBrightness;
  if (Boot() && (SetupGop() || SetupUga())) return true;
  Gop = nullptr;
  Uga = nullptr;
  SetupTextConsole();
  return false;
}

const VideoState& VideoCurrent() { return State; }

void VideoSetDisplayMode(const char* mode) {
  // The text of the setting does not choose anything: the mode chosen at start stays.
  (void)mode;
}

void VideoGetScreenSize(uint32_t* width, uint32_t* height) {
  if (State.Kind == VideoKind::None && State.CellWidth == 0) SetupTextConsole();
  *width = State.CellWidth;
  *height = State.CellHeight;
}

void VideoUpdateScreen(const uint8_t* cells) {
  VideoUpdateScreenRows(cells, 0, State.CellHeight ? State.CellHeight - 1 : 0);
}

void VideoUpdateScreenRows(const uint8_t* cells, uint32_t first, uint32_t last) {
  if (!cells || State.CellHeight == 0) return;
  // What the screen shows is unknown, or a cursor bar may have to be drawn elsewhere: every row
  // is compared.
  if (!OnScreenValid || CursorVisible || CursorDrawn) first = 0, last = State.CellHeight - 1;
  if (last >= State.CellHeight) last = State.CellHeight - 1;
  if (first > last) return;
  if (State.Kind == VideoKind::TextConsole) return ConsoleUpdate(cells, first, last);
  if (!IsPixelDrawn()) return;
  const uint32_t width = State.CellWidth;
  // The cell under an old cursor bar is drawn again whatever it holds.
  if (CursorDrawn && (!CursorVisible || CursorDrawnX != CursorX || CursorDrawnY != CursorY)) {
    const uint8_t* cell = cells + (CursorDrawnY * width + CursorDrawnX) * 2;
    DrawCellPixels(CursorDrawnX, CursorDrawnY, cell[0], cell[1], false);
    uint8_t* shown = OnScreen + (CursorDrawnY * width + CursorDrawnX) * 2;
    shown[0] = cell[0], shown[1] = cell[1];
    CursorDrawn = false;
  }
  for (uint32_t y = first; y <= last; y++) {
    // Most rows are as shown: they are compared eight bytes a step and skipped whole, so that a
    // frequent small change (the progress bar) does not cost a cell-by-cell walk of the screen.
    if (OnScreenValid && !(CursorVisible && y == CursorY) &&
        SameBytes(cells + y * width * 2, OnScreen + y * width * 2, width * 2))
      continue;
    for (uint32_t x = 0; x < width; x++) {
      const uint8_t* cell = cells + (y * width + x) * 2;
      uint8_t* shown = OnScreen + (y * width + x) * 2;
      bool underCursor = CursorVisible && x == CursorX && y == CursorY;
      if (OnScreenValid && cell[0] == shown[0] && cell[1] == shown[1] &&
          !(underCursor && !CursorDrawn))
        continue;
      DrawCellPixels(x, y, cell[0], cell[1], underCursor);
      shown[0] = cell[0], shown[1] = cell[1];
      if (underCursor) CursorDrawn = true, CursorDrawnX = x, CursorDrawnY = y;
    }
  }
  OnScreenValid = true;
}

void VideoClearScreen(uint8_t attribute) {
  if (State.Kind == VideoKind::TextConsole) {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = ConOut();
    out->SetAttribute(out, attribute & 0x7F);
    out->ClearScreen(out);
    CursorX = CursorY = 0;
  } else if (IsPixelDrawn()) {
    uint32_t foreground, background;
    Pixels(attribute, &foreground, &background);
    FillPixels(0, 0, State.PixelWidth, State.PixelHeight, background);
    CursorDrawn = false;
  } else {
    return;
  }
  for (uint32_t i = 0; i < State.CellWidth * State.CellHeight; i++) {
    OnScreen[i * 2] = ' ';
    OnScreen[i * 2 + 1] = attribute;
  }
  OnScreenValid = true;
}

void VideoSetCursorPosition(uint32_t x, uint32_t y) {
  CursorX = x < State.CellWidth ? x : (State.CellWidth ? State.CellWidth - 1 : 0);
  CursorY = y < State.CellHeight ? y : (State.CellHeight ? State.CellHeight - 1 : 0);
  if (State.Kind == VideoKind::TextConsole) {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = ConOut();
    out->SetCursorPosition(out, CursorX, CursorY);
  }
}

void VideoShowCursor(bool visible) {
  CursorVisible = visible;
  if (State.Kind == VideoKind::TextConsole) {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = ConOut();
    out->EnableCursor(out, visible ? TRUE : FALSE);
  }
}

void VideoConsoleWrite(const char* text, uint8_t attribute) {
  if (!text) return;
  // Before the display is set up, text still reaches the firmware's console.
  if (State.Kind == VideoKind::TextConsole || (State.Kind == VideoKind::None && ConOut()))
    return TextConsoleWrite(text, attribute);
  if (!IsPixelDrawn()) return;
  for (const char* p = text; *p; p++) ConsolePutChar(uint8_t(*p), attribute);
}

void VideoSetBrightness(uint32_t level) {
  Brightness = level > kFullBrightness ? kFullBrightness : level;
  if (!IsPixelDrawn() || !OnScreenValid) return;
  for (uint32_t y = 0; y < State.CellHeight; y++)
    for (uint32_t x = 0; x < State.CellWidth; x++) {
      const uint8_t* shown = OnScreen + (y * State.CellWidth + x) * 2;
      DrawCellPixels(x, y, shown[0], shown[1],
                     CursorDrawn && x == CursorDrawnX && y == CursorDrawnY);
    }
}

void VideoFirmwareGone() {
  FirmwareGone = true;
  Uga = nullptr;
  if (State.Kind != VideoKind::Framebuffer) State.Kind = VideoKind::None;
  CursorVisible = false;
}

void VideoReleaseDisplay() {
  CursorVisible = false;
  CursorDrawn = false;
  Brightness = kFullBrightness;
  // The firmware's console may draw from now on.
  OnScreenValid = false;
}
