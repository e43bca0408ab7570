// The ext2 reader. The loader boots nothing from ext2 volumes; the reader holds the place and
// the service name of ext2 in the probe order and recognises no volume.
#include "lib/fs/readers.h"

const DeviceOps* Ext2Probe(uint32_t) { return nullptr; }

uint64_t Ext2VolumeBytes(uint32_t) { return 0; }
