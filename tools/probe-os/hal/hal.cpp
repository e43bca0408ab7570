// The probe system's HAL: the export the kernel imports, and HalKernelMark, forwarded to the
// kernel (hal/hal.def: the forwarder names the kernel by its full module name, ntoskrnl.exe,
// whatever file the entry loaded it from). The kernel imports both.
#include "probe.h"

PROBE_EXPORT uint32_t HalProbeMark() { return kHalMark; }
