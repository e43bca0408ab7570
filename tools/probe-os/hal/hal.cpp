// The probe system's HAL: the export the kernel imports, and the target of the kernel's export
// forwarded to the HAL (kernel/ntoskrnl.def).
#include "probe.h"

PROBE_EXPORT uint32_t HalProbeMark() { return kHalMark; }
