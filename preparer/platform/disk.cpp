/*
 * Picks the active disk layer through an atomic pointer; null means GercekDisk.
 */
#include "platform/disk.h"

#include <atomic>

namespace pb {

namespace {
std::atomic<Disk*> gecerli{nullptr};
}

Disk& DiskAl() {
  Disk* d = gecerli.load();
  return d ? *d : GercekDisk();
}
void DiskAyarla(Disk* disk) { gecerli.store(disk); }

}  // namespace pb
