/*
 * Maps a fixed range of host addresses once and describes it to the loader's memory manager as
 * free memory; later calls only restart the manager over it.
 */
#include "host_machine.h"

#include <sys/mman.h>

#include "lib/mm/mm.h"

namespace pecheck {

bool StartHostMachine(uint64_t freeBytes) {
  if (freeBytes > kArenaBytes) freeBytes = kArenaBytes;
  static bool mapped = false;
  if (!mapped) {
    void* want = reinterpret_cast<void*>(kArenaBase);
    void* got = mmap(want, kArenaBytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    // An address other than the wanted one is useless, as addresses must equal the "physical"
    // ones.
    if (got != want) return false;
    mapped = true;
  }
  static MemoryDescriptor descriptors[4];
  uint64_t arenaPage = kArenaBase >> kPageShift;
  descriptors[0] = {MemoryType::FirmwarePermanent, 0, 0, 1};
  // The arena starts at page 16, so this covers pages 1 to 15.
  descriptors[1] = {MemoryType::FirmwareTemporary, 0, 1, arenaPage - 1};
  descriptors[2] = {MemoryType::Free, 0, arenaPage, freeBytes >> kPageShift};
  descriptors[3] = {MemoryType::ExceptionBlock, 0, 0, 0};
  MemSetInitialDescriptors(descriptors, 3);
  return MemInit();
}

}  // namespace pecheck
