// Virtual time, events and timers, watchdog and real-time clock.
#include "fakefw/clock.h"

#include <algorithm>

#include "fakefw/firmware.h"

namespace fakefw {

namespace {

// A periodic timer with period 0 fires on every tick of the fake's timer, once a millisecond.
constexpr uint64_t kTimerTick = kTicksPerMillisecond;

// Day number relative to 1970-01-01, negative before it. The year is counted from March, so a leap
// day falls at its end and month lengths follow one formula; 400-year eras of 146097 days keep the
// division valid for negative years. 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306, doe
// 135080, and 4 * 146097 + 135080 - 719468 = 0.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of daysFromCivil. Day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, a month
// index counted from March; 10 and 11 are January and February, which belong to the next calendar
// year, hence 1970-01-01.
void civilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

// Counts 100 ns ticks from 1970, so digits of Nanosecond below 100 are dropped. TimeZone is not
// applied: the result stands for local time as written.
int64_t epochTicks(const EFI_TIME& t) {
  const int64_t days = daysFromCivil(t.Year, t.Month, t.Day);
  const int64_t seconds = days * 86400 + t.Hour * 3600 + t.Minute * 60 + t.Second;
  return seconds * static_cast<int64_t>(kTicksPerSecond) + t.Nanosecond / 100;
}

// The month indexes the table directly, so it must be 1 to 12; validTime checks that before
// calling.
unsigned daysInMonth(unsigned year, unsigned month) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

bool validTime(const EFI_TIME& t) {
  if (t.Year < 1900 || t.Year > 9999 || t.Month < 1 || t.Month > 12) return false;
  if (t.Day < 1 || t.Day > daysInMonth(t.Year, t.Month)) return false;
  if (t.Hour > 23 || t.Minute > 59 || t.Second > 59 || t.Nanosecond > 999999999) return false;
  // The zone is an offset in minutes, at most one day either way, unless it is left unspecified.
  return t.TimeZone == EFI_UNSPECIFIED_TIMEZONE || (t.TimeZone >= -1440 && t.TimeZone <= 1440);
}

// The address of an Event is the EFI_EVENT handle given out. A condition event computes its state
// on demand and does not use the signaled latch or the deadline.
struct Clock::Event {
  UINT32 type = 0;
  EFI_TPL tpl = TPL_APPLICATION;
  EFI_EVENT_NOTIFY notify = nullptr;
  VOID* context = nullptr;
  bool signaled = false;
  bool closed = false;
  // Absolute virtual tick, not a delay; empty when no timer is set.
  std::optional<uint64_t> deadline;
  uint64_t period = 0;  // 0: one-shot
  std::function<bool()> condition;
  std::function<std::optional<uint64_t>()> conditionNext;
};

Clock::Clock(Firmware& fw, const EFI_TIME& start) : fw_(fw) { setTime(start); }

Clock::~Clock() = default;

// Compares addresses without dereferencing the handle, so a stale or garbage value just yields
// null. Closed events are treated as unknown.
Clock::Event* Clock::lookup(EFI_EVENT event) const {
  for (const auto& e : events_)
    if (e.get() == event) return e->closed ? nullptr : e.get();
  return nullptr;
}

size_t Clock::openEvents() const {
  return std::count_if(events_.begin(), events_.end(), [](const auto& e) { return !e->closed; });
}

// --- virtual time ------------------------------------------------------------------------------

void Clock::advance(uint64_t ticks) { advanceTo(now_ + ticks); }

// Moves virtual time forward and fires due timers in deadline order, equal deadlines in creation
// order. The search restarts after each firing because a callback may set, cancel or close timers.
// Beyond limit_, time first runs up to the limit, firing what is due there, and then Hang is
// thrown.
void Clock::advanceTo(uint64_t tick) {
  if (tick < now_) return;
  const bool beyond = tick > limit_;
  if (beyond) tick = limit_;
  for (;;) {
    Event* next = nullptr;
    for (const auto& e : events_)
      if (!e->closed && e->deadline && *e->deadline <= tick &&
          (!next || *e->deadline < *next->deadline))
        next = e.get();
    // On a tie the watchdog goes before the timer, so a callback due at the same tick does not get
    // to disarm it.
    const bool dog = watchdogDeadline_ && *watchdogDeadline_ <= tick &&
                     (!next || *watchdogDeadline_ <= *next->deadline);
    if (dog) {
      now_ = std::max(now_, *watchdogDeadline_);
      // Disarmed before the throw, so a test that catches Reset and advances time again does not
      // hit the same expiry twice.
      watchdogDeadline_.reset();
      throw Reset{EfiResetCold, EFI_TIMEOUT, {}, true};
    }
    if (!next) break;
    // Callbacks see the time of their own deadline. The maximum matters when a callback itself
    // stalled: time has then already passed later deadlines and must not run backwards.
    now_ = std::max(now_, *next->deadline);
    fire(*next);
  }
  now_ = std::max(now_, tick);
  spins_ = 0;
  if (beyond) throw Hang{"virtual time passed the limit of the test"};
}

// The next deadline is settled before the callback runs, so a setTimer made by the callback
// stands.
void Clock::fire(Event& e) {
  if (e.period) {
    // Missed periods collapse into one firing, and the timer keeps its phase. With deadline 100,
    // period 10 and now_ 125, behind is 25 and the next deadline is 100 + 3 * 10 = 130.
    const uint64_t behind = now_ - *e.deadline;
    *e.deadline += (behind / e.period + 1) * e.period;
  } else {
    e.deadline.reset();
  }
  if (!e.signaled) {
    e.signaled = true;
    if ((e.type & EVT_NOTIFY_SIGNAL) && e.notify) e.notify(&e, e.context);
  }
}

// Counts calls that let no time pass; advanceTo resets the count. A loop that spins on checkEvent
// or getTime without stalling thus ends in Hang instead of blocking the test run.
void Clock::poll() {
  if (++spins_ > spinLimit_) throw Hang{"polling without end while virtual time stands still"};
}

// --- wall clock --------------------------------------------------------------------------------

void Clock::setTime(const EFI_TIME& time) {
  // Setting the time also ends a freeze. Only the offset to virtual time changes, so pending
  // timers and the watchdog keep their deadlines.
  frozen_.reset();
  epochTicksAtZero_ = epochTicks(time) - static_cast<int64_t>(now_);
  zone_ = time.TimeZone;
  daylight_ = time.Daylight;
}

// Virtual time and timers go on while the reported time stands still, until the next setTime.
void Clock::freezeTime(const EFI_TIME& time) { frozen_ = time; }

EFI_TIME Clock::time() const {
  if (frozen_) return *frozen_;
  const int64_t ticks = epochTicksAtZero_ + static_cast<int64_t>(now_);
  const int64_t seconds = ticks / static_cast<int64_t>(kTicksPerSecond);
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 second gives days 0 and
  // rest -1, corrected to day -1 and 86399, which is 23:59:59 on 1969-12-31.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int64_t year;
  unsigned month, day;
  civilFromDays(days, &year, &month, &day);
  EFI_TIME t{};
  t.Year = static_cast<UINT16>(year);
  t.Month = static_cast<UINT8>(month);
  t.Day = static_cast<UINT8>(day);
  t.Hour = static_cast<UINT8>(rest / 3600);
  t.Minute = static_cast<UINT8>(rest / 60 % 60);
  t.Second = static_cast<UINT8>(rest % 60);
  t.Nanosecond = static_cast<UINT32>(ticks % static_cast<int64_t>(kTicksPerSecond) * 100);
  t.TimeZone = zone_;
  t.Daylight = daylight_;
  return t;
}

// --- watchdog ----------------------------------------------------------------------------------

void Clock::armWatchdog(uint64_t seconds) { watchdogDeadline_ = now_ + seconds * kTicksPerSecond; }

// --- events ------------------------------------------------------------------------------------

EFI_EVENT Clock::createConditionEvent(std::function<bool()> signalled,
                                      std::function<std::optional<uint64_t>()> next) {
  auto e = std::make_unique<Event>();
  // A wait type lets waitForEvent and checkEvent accept the event; without EVT_TIMER, setTimer
  // refuses it.
  e->type = EVT_NOTIFY_WAIT;
  e->tpl = TPL_NOTIFY;
  e->condition = std::move(signalled);
  e->conditionNext = std::move(next);
  events_.push_back(std::move(e));
  return events_.back().get();
}

void Clock::signalExitBootServices() {
  for (const auto& e : events_) {
    // Compared as a whole value because this type includes the EVT_NOTIFY_SIGNAL bit; a mask test
    // would also match ordinary notify-signal events.
    if (e->closed || e->type != EVT_SIGNAL_EXIT_BOOT_SERVICES || !e->notify) continue;
    e->signaled = true;
    e->notify(e.get(), e->context);
  }
}

// A wait event's notify function runs at each query while the event is unsignaled. It may call
// signalEvent on the event, which is why signaled is read again afterwards.
bool Clock::signalled(Event& e) {
  if (e.condition) return e.condition();
  if (!e.signaled && (e.type & EVT_NOTIFY_WAIT) && e.notify) e.notify(&e, e.context);
  return e.signaled;
}

// Earliest tick at which the event may become signaled, or empty if none is known; waitForEvent
// uses it to jump ahead.
std::optional<uint64_t> Clock::nextTime(const Event& e) const {
  if (e.condition) return e.conditionNext ? e.conditionNext() : std::nullopt;
  return e.deadline;
}

EFI_STATUS Clock::createEvent(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, VOID* context,
                              EFI_EVENT* event) {
  if (!event) return EFI_INVALID_PARAMETER;
  const UINT32 known = EVT_TIMER | EVT_RUNTIME | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL |
                       EVT_SIGNAL_EXIT_BOOT_SERVICES | EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE;
  if (type & ~known) return EFI_INVALID_PARAMETER;
  if ((type & EVT_NOTIFY_WAIT) && (type & EVT_NOTIFY_SIGNAL)) return EFI_INVALID_PARAMETER;
  // Notify events need a function and a level strictly between TPL_APPLICATION and TPL_HIGH_LEVEL.
  // For other events both arguments are stored unchecked.
  if (type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) {
    if (!notify || tpl <= TPL_APPLICATION || tpl >= TPL_HIGH_LEVEL) return EFI_INVALID_PARAMETER;
  }
  auto e = std::make_unique<Event>();
  e->type = type;
  e->tpl = tpl;
  e->notify = notify;
  e->context = context;
  events_.push_back(std::move(e));
  *event = events_.back().get();
  return EFI_SUCCESS;
}

EFI_STATUS Clock::setTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger) {
  Event* e = lookup(event);
  if (!e || !(e->type & EVT_TIMER)) return EFI_INVALID_PARAMETER;
  switch (type) {
    case TimerCancel:
      // Cancelling leaves an already signaled state in place, so a later wait can still consume
      // it.
      e->deadline.reset();
      e->period = 0;
      return EFI_SUCCESS;
    case TimerRelative:
      e->period = 0;
      // A trigger of 0 does not fire here but at the next advance, even one that stays at the
      // current tick.
      e->deadline = now_ + trigger;
      return EFI_SUCCESS;
    case TimerPeriodic:
      // Period 0 would mean one-shot to fire, so it is replaced by the timer tick.
      e->period = trigger ? trigger : kTimerTick;
      e->deadline = now_ + e->period;
      return EFI_SUCCESS;
    default:
      return EFI_INVALID_PARAMETER;
  }
}

EFI_STATUS Clock::waitForEvent(UINTN count, EFI_EVENT* events, UINTN* index) {
  if (count == 0 || !events || !index) return EFI_INVALID_PARAMETER;
  if (tpl_ != TPL_APPLICATION) return EFI_UNSUPPORTED;
  std::vector<Event*> list;
  for (UINTN i = 0; i < count; ++i) {
    Event* e = lookup(events[i]);
    if (!e || (e->type & EVT_NOTIFY_SIGNAL)) {
      *index = i;
      return EFI_INVALID_PARAMETER;
    }
    list.push_back(e);
  }
  for (;;) {
    for (UINTN i = 0; i < count; ++i) {
      // The lowest index wins when several events are ready. Success consumes the latch of that
      // event alone; a condition event has no latch to clear.
      if (signalled(*list[i])) {
        if (!list[i]->condition) list[i]->signaled = false;
        *index = i;
        return EFI_SUCCESS;
      }
    }
    std::optional<uint64_t> next;
    for (Event* e : list) {
      const auto t = nextTime(*e);
      if (t && (!next || *t < *next)) next = t;
    }
    if (!next) throw Hang{"WaitForEvent on events that nothing will ever signal"};
    // advanceTo ignores ticks before now_, so a time already past is raised to now_, which still
    // fires whatever is due. Other timers and the watchdog can expire on the way.
    advanceTo(std::max(*next, now_));
  }
}

EFI_STATUS Clock::signalEvent(EFI_EVENT event) {
  Event* e = lookup(event);
  if (!e) return EFI_INVALID_PARAMETER;
  if (!e->condition && !e->signaled) {
    e->signaled = true;
    if ((e->type & EVT_NOTIFY_SIGNAL) && e->notify) e->notify(e, e->context);
  }
  return EFI_SUCCESS;
}

EFI_STATUS Clock::closeEvent(EFI_EVENT event) {
  Event* e = lookup(event);
  if (!e) {
    fw_.violation("CloseEvent of an unknown or closed event");
    return EFI_INVALID_PARAMETER;
  }
  // The object is kept, so its address is not reused and a second close is reported. Pointers held
  // by a running callback or wait also stay valid.
  e->closed = true;
  return EFI_SUCCESS;
}

EFI_STATUS Clock::checkEvent(EFI_EVENT event) {
  Event* e = lookup(event);
  if (!e || (e->type & EVT_NOTIFY_SIGNAL)) return EFI_INVALID_PARAMETER;
  poll();
  if (!signalled(*e)) return EFI_NOT_READY;
  if (!e->condition) e->signaled = false;
  return EFI_SUCCESS;
}

EFI_STATUS Clock::stall(UINTN microseconds) {
  // Added before advancing, so the stall is counted even if Reset or Hang is thrown on the way.
  stalled_ += microseconds;
  advance(microseconds * kTicksPerMicrosecond);
  return EFI_SUCCESS;
}

EFI_STATUS Clock::setWatchdogTimer(UINTN timeout, UINT64 code, UINTN dataSize, const CHAR16* data) {
  if (dataSize && !data) return EFI_INVALID_PARAMETER;
  // Calls that disarm the watchdog with timeout 0 are logged too. A new timeout replaces the old
  // deadline and counts from now.
  watchdogCalls_.push_back({now_, timeout, code});
  if (timeout)
    armWatchdog(timeout);
  else
    watchdogDeadline_.reset();
  return EFI_SUCCESS;
}

EFI_STATUS Clock::getTime(EFI_TIME* time, EFI_TIME_CAPABILITIES* capabilities) {
  if (!time) return EFI_INVALID_PARAMETER;
  poll();
  *time = this->time();
  if (capabilities) *capabilities = EFI_TIME_CAPABILITIES{1, 50000000, FALSE};
  return EFI_SUCCESS;
}

EFI_STATUS Clock::setTime(const EFI_TIME* time) {
  if (!time || !validTime(*time)) return EFI_INVALID_PARAMETER;
  // Picks the overload taking a reference, which does no validation of its own.
  setTime(*time);
  return EFI_SUCCESS;
}

EFI_STATUS Clock::getNextMonotonicCount(UINT64* count) {
  if (!count) return EFI_INVALID_PARAMETER;
  *count = monotonic_++;
  return EFI_SUCCESS;
}

// The returned level is what the caller later hands to restoreTpl. If violation returns, the
// requested level is still taken.
EFI_TPL Clock::raiseTpl(EFI_TPL tpl) {
  const EFI_TPL old = tpl_;
  if (tpl < tpl_) fw_.violation("RaiseTPL to a lower level");
  tpl_ = tpl;
  return old;
}

void Clock::restoreTpl(EFI_TPL tpl) {
  if (tpl > tpl_) fw_.violation("RestoreTPL to a higher level");
  tpl_ = tpl;
}

}  // namespace fakefw
