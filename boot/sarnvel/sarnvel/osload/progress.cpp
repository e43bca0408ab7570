/*
 * Scales percentages into the current range and hands them to the report layer, so a new range
 * affects only later draws.
 */
#include "osload/progress.h"

#include "lib/report/report.h"

namespace {

constexpr uint32_t kStepsForFullRange = 25;

constinit uint32_t RangeLow = 0;
constinit uint32_t RangeHigh = 100;
constinit uint32_t Steps = 0;
constinit uint32_t LastStepPercent = 0xFFFFFFFFu;

// Hundredths of a percent of the whole bar for `percent` of the current range.
uint32_t Hundredths(uint32_t percent) {
  // An inverted range counts as empty and pins the bar at its low end; for 20..60, 50 percent
  // gives 50 * 40 + 2000 = 4000.
  uint32_t span = RangeHigh > RangeLow ? RangeHigh - RangeLow : 0;
  return percent * span + RangeLow * 100;
}

}  // namespace

void SetProgressRange(uint32_t low, uint32_t high) {
  RangeLow = low;
  RangeHigh = high;
}

void UpdateProgress(uint32_t percent, const char* text) {
  if (!ReportScreenActive()) return;
  ReportProgress(text, Hundredths(percent));
}

void SetProgressText(const char* text) {
  if (!ReportScreenActive()) return;
  ReportProgressText(text);
}

void ProgressStep() {
  ++Steps;
  uint32_t percent = Steps * 100 / kStepsForFullRange;
  // Step 24 gives 96; step 25 would give 100 and is held at 99.
  if (percent > 99) percent = 99;
  if (percent == LastStepPercent) return;
  // Stored even when no screen runs, so further steps with this value draw nothing.
  LastStepPercent = percent;
  if (ReportScreenActive()) ReportProgressTick(Hundredths(percent));
}

void ResetProgressForTest() {
  RangeLow = 0;
  RangeHigh = 100;
  Steps = 0;
  LastStepPercent = 0xFFFFFFFFu;
}
