// The btrfs reader. The loader boots nothing from btrfs volumes; the reader holds the place
// and the service name of btrfs in the probe order and recognises no volume.
#include "lib/fs/readers.h"

const DeviceOps* BtrfsProbe(uint32_t) { return nullptr; }

uint64_t BtrfsVolumeBytes(uint32_t) { return 0; }
