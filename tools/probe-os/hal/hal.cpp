// The probe system's HAL: one export of its own, and one (in hal.def) forwarded to the kernel.
#include "probe.h"

PROBE_EXPORT uint32_t HalProbeMark() { return kHalMark; }
