// Virtual time, events, timers, the watchdog and the real-time clock.
//
// Nothing in the fake waits for real time. The virtual clock (in 100 ns ticks since power-on)
// moves only when the code under test stalls (Stall), waits (WaitForEvent) or a test advances
// it; timers, scripted keys and the watchdog fire when it passes their time. GetTime reports a
// settable wall-clock time that moves with the virtual clock, so a countdown that watches the
// seconds of GetTime runs in no real time at all.
//
// Code that would wait for ever on real firmware ends the test instead: WaitForEvent on events
// that nothing can signal, virtual time beyond the limit, or a poll loop that spins without
// time moving all throw fakefw::Hang.
#pragma once

#include <uefi/boot_services.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace fakefw {

class Firmware;

inline constexpr uint64_t kTicksPerMicrosecond = 10;
inline constexpr uint64_t kTicksPerMillisecond = 10000;
inline constexpr uint64_t kTicksPerSecond = 10000000;

class Clock {
 public:
  struct WatchdogCall {
    uint64_t at;  // virtual time of the call
    uint64_t timeoutSeconds;
    uint64_t code;
  };

  Clock(Firmware& fw, const EFI_TIME& start);
  ~Clock();

  // --- virtual time ---------------------------------------------------------------------------
  uint64_t now() const { return now_; }
  uint64_t milliseconds() const { return now_ / kTicksPerMillisecond; }
  // Moves time forward, firing timers, keys and the watchdog on the way.
  void advance(uint64_t ticks);
  void advanceTo(uint64_t tick);
  void advanceMs(uint64_t ms) { advance(ms * kTicksPerMillisecond); }
  // Beyond this virtual time the fake throws Hang (default: one virtual day).
  void setLimit(uint64_t tick) { limit_ = tick; }
  // Polling calls (ReadKeyStroke, CheckEvent, GetTime) allowed while time stands still.
  void setSpinLimit(uint64_t calls) { spinLimit_ = calls; }
  // Called by polling services; throws Hang once too many happen without time moving.
  void poll();
  uint64_t stalledMicroseconds() const { return stalled_; }

  // --- wall clock -----------------------------------------------------------------------------
  // The time GetTime reports at this virtual instant; it then runs on with virtual time.
  void setTime(const EFI_TIME& time);
  // GetTime reports exactly this, without moving (for invalid or frozen clocks).
  void freezeTime(const EFI_TIME& time);
  EFI_TIME time() const;

  // --- watchdog -------------------------------------------------------------------------------
  // A firmware arms a five-minute watchdog before it starts a boot option; call this to start
  // the test in that state. Expiry resets the machine (Reset with watchdog = true).
  void armWatchdog(uint64_t seconds);
  bool watchdogArmed() const { return watchdogDeadline_.has_value(); }
  const std::vector<WatchdogCall>& watchdogCalls() const { return watchdogCalls_; }
  void disarmWatchdog() { watchdogDeadline_.reset(); }

  // --- events ---------------------------------------------------------------------------------
  size_t openEvents() const;
  // An event the fake signals itself while a condition holds (WaitForKey).
  EFI_EVENT createConditionEvent(std::function<bool()> signalled,
                                 std::function<std::optional<uint64_t>()> next);
  // Signals the exit-boot-services event group.
  void signalExitBootServices();

  // --- services -------------------------------------------------------------------------------
  EFI_STATUS createEvent(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, VOID* context,
                         EFI_EVENT* event);
  EFI_STATUS setTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger);
  EFI_STATUS waitForEvent(UINTN count, EFI_EVENT* events, UINTN* index);
  EFI_STATUS signalEvent(EFI_EVENT event);
  EFI_STATUS closeEvent(EFI_EVENT event);
  EFI_STATUS checkEvent(EFI_EVENT event);
  EFI_STATUS stall(UINTN microseconds);
  EFI_STATUS setWatchdogTimer(UINTN timeout, UINT64 code, UINTN dataSize, const CHAR16* data);
  EFI_STATUS getTime(EFI_TIME* time, EFI_TIME_CAPABILITIES* capabilities);
  EFI_STATUS setTime(const EFI_TIME* time);
  EFI_STATUS getNextMonotonicCount(UINT64* count);
  EFI_TPL raiseTpl(EFI_TPL tpl);
  void restoreTpl(EFI_TPL tpl);

 private:
  struct Event;
  Event* lookup(EFI_EVENT event) const;
  bool signalled(Event& event);
  std::optional<uint64_t> nextTime(const Event& event) const;
  void fire(Event& event);

  Firmware& fw_;
  uint64_t now_ = 0;
  uint64_t limit_ = 24ull * 3600 * kTicksPerSecond;
  uint64_t spins_ = 0;
  uint64_t spinLimit_ = 1000000;
  uint64_t stalled_ = 0;
  int64_t epochTicksAtZero_ = 0;  // wall clock (100 ns since 1970) at virtual time 0
  int16_t zone_ = EFI_UNSPECIFIED_TIMEZONE;
  uint8_t daylight_ = 0;
  std::optional<EFI_TIME> frozen_;
  std::optional<uint64_t> watchdogDeadline_;
  std::vector<WatchdogCall> watchdogCalls_;
  uint64_t monotonic_ = 0;
  EFI_TPL tpl_ = TPL_APPLICATION;
  std::vector<std::unique_ptr<Event>> events_;  // closed ones stay, marked
};

// Checks the fields of a time as SetTime does.
bool validTime(const EFI_TIME& time);

}  // namespace fakefw
