// A boot driver of the probe system (built three times under different names). It imports from
// the kernel and, through the HAL's forwarder, from the kernel again; the kernel checks that
// both slots of its import address table were bound to the kernel's export.
#include "probe.h"

PROBE_IMPORT uint32_t KeProbeMark();
PROBE_IMPORT uint32_t HalKernelMark();

extern "C" uint32_t DriverEntry(void*, void*) { return KeProbeMark() ^ HalKernelMark(); }
