// Stand-in for the ISO 9660 reader until it is built: it recognises no volume, so the file
// layer goes on to the next reader.
#include "lib/fs/readers.h"

const DeviceOps* IsoProbe(uint32_t) { return nullptr; }

uint64_t IsoVolumeBytes(uint32_t) { return 0; }
