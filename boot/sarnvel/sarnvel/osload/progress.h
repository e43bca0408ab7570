// The progress bar of a load as the NT and setup boot paths drive it: a range of the bar that
// 0..100 maps onto, texts, and a step counter for the boot drivers. Everything draws through the
// message sink and does nothing while no full or minimal screen runs.
#pragma once

#include <stdint.h>

// 0..100 of the following updates maps onto low..high of the bar.
void SetProgressRange(uint32_t low, uint32_t high);
// Sets the text (when not null) and moves the bar to `percent` of the current range.
void UpdateProgress(uint32_t percent, const char* text);
// Only sets the text.
void SetProgressText(const char* text);
// One more step (the counter starts at 0 and is never reset): the bar moves to
// min(steps * 100 / 25, 99) percent of the current range when that value changed.
void ProgressStep();

// The state, for tests: the range and the counter back to their start.
void ResetProgressForTest();
