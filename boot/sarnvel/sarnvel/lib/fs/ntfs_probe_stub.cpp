// Stand-in for the NTFS reader until it is built: it recognises no volume, so the file
// layer goes on to the next reader.
#include "lib/fs/readers.h"

const DeviceOps* NtfsProbe(uint32_t) { return nullptr; }

uint64_t NtfsVolumeBytes(uint32_t) { return 0; }
