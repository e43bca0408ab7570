// A boot driver of the probe system (built three times under different names). It imports two
// exports of the kernel: one of the kernel's own, and one the kernel forwards to the HAL.
#include "probe.h"

PROBE_IMPORT uint32_t KeProbeMark();
PROBE_IMPORT uint32_t KeHalMark();

extern "C" uint32_t DriverEntry(void*, void*) { return KeProbeMark() ^ KeHalMark(); }
