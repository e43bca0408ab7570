// The firmware-backed machine operations: keyboard through the console input protocol, the
// firmware clock, idling on a 10 ms timer event, the PC speaker, and the screen (video.cpp).
#include "arch/uefi/machops.h"

#include "arch/uefi/machine.h"
#include "arch/uefi/portio.h"
#include "arch/uefi/video.h"
#include "crt.h"
#include "uefi/uefi.h"

namespace {

// 10 ms in the timer's units of 100 ns.
constexpr uint64_t kIdleTicks = 100000;
// The same 10 ms in microseconds, the unit Stall takes.
constexpr UINTN kIdleMicroseconds = 10000;

EFI_EVENT IdleTimer = nullptr;
bool IdleTimerFailed = false;

EFI_BOOT_SERVICES* Boot() {
  return FirmwareSystemTable ? FirmwareSystemTable->BootServices : nullptr;
}

EFI_SIMPLE_TEXT_INPUT_PROTOCOL* ConIn() {
  return FirmwareSystemTable ? FirmwareSystemTable->ConIn : nullptr;
}

// CheckEvent only polls, so this returns at once; without boot services or a console input no key
// is ever pending.
bool FwKeyPending() {
  EFI_BOOT_SERVICES* bs = Boot();
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = ConIn();
  if (!bs || !in) return false;
  return bs->CheckEvent(in->WaitForKey) == EFI_SUCCESS;
}

// The outputs are written only on success; a false return leaves the caller's variables as they
// were.
bool FwReadKeyStroke(uint16_t* scanCode, char16_t* character) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = ConIn();
  if (!in) return false;
  EFI_INPUT_KEY key = {0, 0};
  if (in->ReadKeyStroke(in, &key) != EFI_SUCCESS) return false;
  *scanCode = key.ScanCode;
  *character = key.UnicodeChar;
  return true;
}

bool FwGetTime(MachineTime* time) {
  if (!FirmwareSystemTable || !FirmwareSystemTable->RuntimeServices) return false;
  EFI_TIME now;
  memset(&now, 0, sizeof(now));
  if (FirmwareSystemTable->RuntimeServices->GetTime(&now, nullptr) != EFI_SUCCESS) return false;
  time->Year = now.Year;
  time->Month = now.Month;
  time->Day = now.Day;
  time->Hour = now.Hour;
  time->Minute = now.Minute;
  time->Second = now.Second;
  return true;
}

// Creates the idle timer on first use; after a failure the idle operation stalls instead.
void FwIdle() {
  EFI_BOOT_SERVICES* bs = Boot();
  if (!bs) return;
  // A failed creation is remembered, so later calls go straight to the stall until SetupMachine
  // clears the mark.
  if (!IdleTimer && !IdleTimerFailed &&
      bs->CreateEvent(EVT_TIMER, TPL_APPLICATION, nullptr, nullptr, &IdleTimer) != EFI_SUCCESS) {
    IdleTimer = nullptr;
    IdleTimerFailed = true;
  }
  // The timer is one-shot, so each call arms it again; if arming or waiting fails, the stall below
  // still provides the delay.
  if (IdleTimer && bs->SetTimer(IdleTimer, TimerRelative, kIdleTicks) == EFI_SUCCESS) {
    UINTN index = 0;
    if (bs->WaitForEvent(1, &IdleTimer, &index) == EFI_SUCCESS) return;
  }
  bs->Stall(kIdleMicroseconds);
}

// PC speaker: channel 2 of the interval timer at about 880 Hz, gated on for 100 ms.
void FwBeep() {
  // Integer division gives 1355 (0x054B), sent below as 0x4B and then 0x05.
  constexpr uint16_t kDivisor = 1193182 / 880;
  // Selects channel 2, low byte then high byte, square wave; the two writes to 0x42 rely on that
  // order.
  PortOut8(0x43, 0xB6);
  PortOut8(0x42, uint8_t(kDivisor & 0xFF));
  PortOut8(0x42, uint8_t(kDivisor >> 8));
  uint8_t gate = PortIn8(0x61);
  // Bits 0 and 1 gate the channel and connect the speaker; the port's other bits are kept.
  PortOut8(0x61, uint8_t(gate | 0x03));
  if (EFI_BOOT_SERVICES* bs = Boot()) bs->Stall(100000);
  PortOut8(0x61, uint8_t(gate & ~0x03));
}

// Sends the text in pieces of at most 127 characters plus the NUL: 300 characters go out as 127,
// 127 and 46. The uint8_t cast keeps bytes from 0x80 up from being sign-extended where char is
// signed.
void FwSerialWrite(const char* text) {
  char16_t chunk[128];
  while (*text) {
    size_t used = 0;
    while (*text && used + 1 < sizeof(chunk) / sizeof(chunk[0])) chunk[used++] = uint8_t(*text++);
    chunk[used] = 0;
    SerialTrace(chunk);
  }
}

}  // namespace

// The initializers are positional and must follow the field order of MachineOps; neighbours with
// the same signature could be swapped without a compile error.
MachineOps Machine = {
    FwKeyPending,
    FwReadKeyStroke,
    FwGetTime,
    FwIdle,
    FwBeep,
    VideoSetDisplayMode,
    VideoGetScreenSize,
    VideoUpdateScreen,
    VideoUpdateScreenRows,
    VideoClearScreen,
    VideoSetCursorPosition,
    VideoShowCursor,
    VideoConsoleWrite,
    VideoSetBrightness,
    VideoReleaseDisplay,
    FwSerialWrite,
};

namespace {

bool GoneKeyPending() { return false; }
bool GoneReadKeyStroke(uint16_t*, char16_t*) { return false; }
bool GoneGetTime(MachineTime*) { return false; }
void GoneNothing() {}

}  // namespace

// Replaces just the entries that call firmware services from this file; the screen entries stay in
// place and VideoFirmwareGone changes what is behind them.
void MachineFirmwareGone() {
  Machine.KeyPending = GoneKeyPending;
  Machine.ReadKeyStroke = GoneReadKeyStroke;
  Machine.GetTime = GoneGetTime;
  Machine.Idle = GoneNothing;
  Machine.Beep = GoneNothing;
  VideoFirmwareGone();
}

void SetupMachine() {
  VideoSetup();
  IdleTimer = nullptr;
  IdleTimerFailed = false;
}
