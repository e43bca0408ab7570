// The probe system's debugger transport: an export the kernel imports.
#include "probe.h"

PROBE_EXPORT uint32_t KdProbeMark() { return kTransportMark; }
