// The probe system's boot video driver (built as bootvid.dll and as lfbbvid.dll).
#include "probe.h"

PROBE_EXPORT uint32_t VidProbeMark() { return kVideoMark; }
