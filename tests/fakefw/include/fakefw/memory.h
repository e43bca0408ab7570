// Memory of the fake machine. One arena is mapped at a fixed low address, so every "physical
// address" the fake hands out is a real pointer in the test process. Around it a test may
// describe more of the machine (more RAM, reserved areas, MMIO) that appears in the memory map
// but has nothing behind it; allocations are only ever served from the arena.
//
// Under AddressSanitizer the free parts of the arena, the slack of pool blocks and the gaps
// between them are poisoned, so code that touches memory it does not own fails at once.
#pragma once

#include <uefi/base.h>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace fakefw {

class Firmware;

// A range of the machine outside the arena (not backed by anything).
struct Region {
  uint64_t start;  // page-aligned
  uint64_t pages;
  uint32_t type;  // an EFI_MEMORY_TYPE
  uint64_t attribute = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB;
};

struct MemoryOptions {
  // The arena: the area 0 .. 0x7FFF7FFF is usable under AddressSanitizer.
  uint64_t arenaBase = 0x10000000;
  uint64_t arenaSize = 256ull << 20;  // up to about 1 GiB
  // Stride of the descriptors GetMemoryMap writes. Deliberately not 40 by default: code that
  // walks the map by sizeof(EFI_MEMORY_DESCRIPTOR) reads garbage and fails its tests.
  uint32_t descriptorSize = 48;
  // The rest of the machine; must not overlap the arena or each other.
  std::vector<Region> regions;
  // AllocateAddress of free memory outside the arena: refused (EFI_NOT_FOUND) unless set. When
  // accepted, the pages change type in the map but must never be touched.
  bool acceptUnbackedClaims = false;
};

// A 12 GiB PC: low memory, the legacy hole, RAM below and above the arena up to 3 GiB, the
// PCI hole with MMIO, and 8 GiB above 4 GiB. Only the arena (default place) is backed.
std::vector<Region> pcMemoryLayout12GiB(uint64_t arenaBase = 0x10000000,
                                        uint64_t arenaSize = 256ull << 20);

class Memory {
 public:
  // Who holds a range; ranges are merged only when type, attribute, backing and owner agree.
  enum class Owner { Free, Firmware, Pages, Pool, Hidden };

  struct Range {
    uint64_t start;
    uint64_t pages;
    uint32_t type;
    uint64_t attribute;
    bool backed;
    Owner owner;
    uint64_t end() const { return start + pages * EFI_PAGE_SIZE; }
  };

  Memory(Firmware& fw, const MemoryOptions& options);
  ~Memory();
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  // --- inspection -----------------------------------------------------------------------------
  uint8_t* arena() const { return arena_; }
  uint64_t arenaBase() const { return base_; }
  uint64_t arenaSize() const { return size_; }
  bool inArena(uint64_t address, uint64_t bytes = 1) const;
  // All ranges, hidden ones included, in address order.
  std::vector<Range> ranges() const;
  // The descriptors GetMemoryMap would report now (after the map filter).
  std::vector<EFI_MEMORY_DESCRIPTOR> descriptors() const;
  // Type of the page holding address, or -1 when the address is not described.
  int64_t typeAt(uint64_t address) const;
  Owner ownerAt(uint64_t address) const;
  uint64_t mapKey() const { return mapKey_; }
  uint32_t descriptorSize() const { return descriptorSize_; }
  // Backed conventional pages still free.
  uint64_t freeArenaPages() const;
  // Pool blocks that are allocated now, and their total bytes.
  size_t poolBlocks() const { return pool_.size(); }
  uint64_t poolBytes() const;

  // --- control --------------------------------------------------------------------------------
  void setDescriptorSize(uint32_t size);
  void setAcceptUnbackedClaims(bool accept) { acceptUnbacked_ = accept; }
  // AllocateAddress calls for which this returns true are refused with EFI_NOT_FOUND.
  void refuseAddressClaims(std::function<bool(uint64_t start, uint64_t pages)> refuse) {
    refuse_ = std::move(refuse);
  }
  // Edits the descriptor list of every GetMemoryMap (overlaps, thousands of entries, odd types).
  void setMapFilter(std::function<void(std::vector<EFI_MEMORY_DESCRIPTOR>&)> filter) {
    filter_ = std::move(filter);
  }
  // Changes the map key as an event callback allocating memory would.
  void touchMap() { ++mapKey_; }

  // Memory for the fake's own structures: top-down from the arena, zeroed, never in the way of
  // the code under test. Hidden ranges do not appear in the memory map.
  void* allocateFirmware(uint64_t bytes, uint32_t type, bool hidden = false,
                         uint64_t attribute = 0);
  // Pool memory without going through the service (for buffers the fake returns).
  void* poolAllocate(uint32_t type, uint64_t bytes);
  // Pages that the pool of this type holds in advance. Firmware keeps spare pool, which is why
  // its small allocations still succeed after a loader has claimed all free memory.
  void reservePool(uint32_t type, uint64_t bytes);

  // --- services -------------------------------------------------------------------------------
  EFI_STATUS allocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memoryType, UINTN pages,
                           EFI_PHYSICAL_ADDRESS* memory);
  EFI_STATUS freePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);
  EFI_STATUS getMemoryMap(UINTN* mapSize, EFI_MEMORY_DESCRIPTOR* map, UINTN* mapKey,
                          UINTN* descriptorSize, UINT32* descriptorVersion);
  EFI_STATUS allocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer);
  EFI_STATUS freePool(VOID* buffer);

 private:
  struct Slot {
    uint64_t pages;
    uint32_t type;
    uint64_t attribute;
    bool backed;
    Owner owner;
  };
  struct PoolBlock {
    uint64_t size;
    uint64_t chunk;  // start of its chunk, or 0 for a block with pages of its own
  };
  struct Chunk {
    uint64_t bytes;
    uint32_t type;
    std::map<uint64_t, uint64_t> free;  // offset -> length
  };

  void split(uint64_t address);
  void assign(uint64_t start, uint64_t pages, uint32_t type, Owner owner);
  void merge();
  bool covered(uint64_t start, uint64_t pages, const std::function<bool(const Slot&)>& ok) const;
  bool findTopDown(uint64_t pages, uint64_t limit, uint64_t* start) const;
  EFI_STATUS takePages(uint64_t pages, uint64_t limit, uint32_t type, Owner owner, uint64_t* start);
  void* poolFromChunks(uint32_t type, uint64_t bytes);
  static bool validAllocationType(uint32_t type);
  void poison(uint64_t start, uint64_t bytes);
  void unpoison(uint64_t start, uint64_t bytes);

  Firmware& fw_;
  uint8_t* arena_ = nullptr;
  uint64_t base_;
  uint64_t size_;
  uint32_t descriptorSize_;
  bool acceptUnbacked_;
  uint64_t mapKey_ = 1;
  std::map<uint64_t, Slot> map_;
  std::map<uint64_t, PoolBlock> pool_;
  std::map<uint64_t, Chunk> chunks_;
  std::function<bool(uint64_t, uint64_t)> refuse_;
  std::function<void(std::vector<EFI_MEMORY_DESCRIPTOR>&)> filter_;
};

}  // namespace fakefw
