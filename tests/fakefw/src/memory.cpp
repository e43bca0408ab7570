// Memory of the fake machine: the arena, the range list behind the memory map, page and pool
// allocation.
#include "fakefw/memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "fakefw/firmware.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with a macro, Clang through __has_feature. That test sits in a
// nested #if because a preprocessor that does not know __has_feature cannot parse the call.
#define FAKEFW_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FAKEFW_ASAN 1
#endif
#endif
#if FAKEFW_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace fakefw {

namespace {

constexpr uint64_t kPage = EFI_PAGE_SIZE;
constexpr uint64_t kDefaultAttribute =
    EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB;
// Pool blocks are carved from chunks of this size; larger requests get pages of their own.
constexpr uint64_t kChunkBytes = 64 * 1024;
// Chunks start on a page and each block takes a multiple of 16 bytes, so every address handed out
// from a chunk is 16-byte aligned.
constexpr uint64_t kPoolAlign = 16;
// Gap after every pool block, poisoned under AddressSanitizer to catch small overruns.
constexpr uint64_t kPoolRedzone = 16;
// Filler of the bytes of a map descriptor beyond the 40 this header declares.
constexpr uint8_t kDescriptorFiller = 0xA5;

// Rounds up to a multiple of to: 20 to 16 gives 32. Zero stays zero, which is why callers raise an
// empty size to 1 first.
uint64_t roundUp(uint64_t value, uint64_t to) { return (value + to - 1) / to * to; }

}  // namespace

// Describes the memory around the arena and leaves the arena itself out, since the constructor
// adds it. The arena has to lie between 0x100000 and 0xBF000000 with at least a page free on both
// sides: if it touched either bound, a region of zero pages would result, which the constructor
// refuses.
std::vector<Region> pcMemoryLayout12GiB(uint64_t arenaBase, uint64_t arenaSize) {
  const uint64_t arenaEnd = arenaBase + arenaSize;
  std::vector<Region> layout = {
      {0x0, 0x9F, EfiConventionalMemory},
      {0x9F000, 0x61, EfiReservedMemoryType},
      {0x100000, (arenaBase - 0x100000) / kPage, EfiConventionalMemory},
      {arenaEnd, (0xBF000000 - arenaEnd) / kPage, EfiConventionalMemory},
      {0xBF000000, 0x800, EfiACPIReclaimMemory},
      {0xBF800000, 0x400, EfiACPIMemoryNVS},
      {0xBFC00000, 0x200, EfiRuntimeServicesData, kDefaultAttribute | EFI_MEMORY_RUNTIME},
      {0xBFE00000, 0x200, EfiRuntimeServicesCode, kDefaultAttribute | EFI_MEMORY_RUNTIME},
      {0xE0000000, 0x10000, EfiMemoryMappedIO, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME},
      {0xFEC00000, 0x1, EfiMemoryMappedIO, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME},
      {0x100000000, (8ull << 30) / kPage, EfiConventionalMemory},
      {0x300000000, (1ull << 30) / kPage, EfiConventionalMemory},
  };
  return layout;
}

Memory::Memory(Firmware& fw, const MemoryOptions& options)
    : fw_(fw),
      base_(options.arenaBase),
      size_(options.arenaSize),
      descriptorSize_(options.descriptorSize),
      acceptUnbacked_(options.acceptUnbackedClaims) {
  if (base_ % kPage || size_ % kPage || size_ == 0)
    throw std::invalid_argument("arena must be whole pages");
  // The multiple of 8 keeps the 64-bit fields of each descriptor aligned when getMemoryMap lays
  // them out one after another.
  if (descriptorSize_ < sizeof(EFI_MEMORY_DESCRIPTOR) || descriptorSize_ % 8)
    throw std::invalid_argument("descriptor size must be at least 40 and a multiple of 8");
  void* want = reinterpret_cast<void*>(base_);
  // Fake physical addresses are used directly as host pointers, so the arena must sit exactly at
  // base_. MAP_FIXED_NOREPLACE fails rather than replace an existing mapping; kernels that do not
  // know the flag may return another address, hence the comparison below.
  void* got = mmap(want, size_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
  if (got == MAP_FAILED || got != want) {
    if (got != MAP_FAILED) munmap(got, size_);
    throw std::runtime_error("cannot map the fake firmware arena at 0x" + std::to_string(base_) +
                             ": " + std::strerror(errno) + " (is another Firmware alive?)");
  }
  arena_ = static_cast<uint8_t*>(got);
  map_[base_] = Slot{size_ / kPage, EfiConventionalMemory, kDefaultAttribute, true, Owner::Free};
  for (const Region& r : options.regions) {
    if (r.start % kPage || r.pages == 0) throw std::invalid_argument("region must be whole pages");
    const uint64_t end = r.start + r.pages * kPage;
    // The map already holds the arena and the earlier regions, sorted and without overlap, so
    // checking the two neighbours is enough. A region of 2 pages at 0x1000 ends at 0x3000: a slot
    // at 0x2000 overlaps it, one at 0x3000 does not.
    auto next = map_.lower_bound(r.start);
    bool overlap = next != map_.end() && next->first < end;
    if (next != map_.begin()) {
      auto prev = std::prev(next);
      overlap = overlap || prev->first + prev->second.pages * kPage > r.start;
    }
    if (overlap) throw std::invalid_argument("memory regions overlap each other or the arena");
    // These regions exist in the map only, with no host memory behind them (backed is false).
    // Conventional ones count as free and can be claimed by address if the options allow it.
    map_[r.start] = Slot{r.pages, r.type, r.attribute, false,
                         r.type == EfiConventionalMemory ? Owner::Free : Owner::Firmware};
  }
  // The whole arena starts out poisoned; each allocation lifts this for its own bytes, so under
  // AddressSanitizer a stray access to free memory is reported.
  poison(base_, size_);
}

Memory::~Memory() {
  // Poisoning belongs to the addresses, not to the mapping, so it is lifted for whatever is mapped
  // there next.
  unpoison(base_, size_);
  munmap(arena_, size_);
}

// --- range list --------------------------------------------------------------------------------

void Memory::split(uint64_t address) {
  // upper_bound finds the first slot after the address, so the one before it is the only slot that
  // can contain it.
  auto it = map_.upper_bound(address);
  if (it == map_.begin()) return;
  --it;
  const uint64_t start = it->first;
  Slot& slot = it->second;
  const uint64_t end = start + slot.pages * kPage;
  // An address on a slot's edge or in a hole needs no cut. Otherwise a slot of 4 pages at 0x1000
  // split at 0x3000 becomes 2 pages at 0x1000 and 2 at 0x3000, with all other properties copied.
  if (address <= start || address >= end) return;
  Slot tail = slot;
  slot.pages = (address - start) / kPage;
  tail.pages = (end - address) / kPage;
  map_[address] = tail;
}

// Cuts at both ends first, so that the loop changes whole slots and nothing outside the range.
// Whether the range may be taken is not checked here; callers do that. The new key makes every map
// fetched earlier stale.
void Memory::assign(uint64_t start, uint64_t pages, uint32_t type, Owner owner) {
  const uint64_t end = start + pages * kPage;
  split(start);
  split(end);
  for (auto it = map_.lower_bound(start); it != map_.end() && it->first < end; ++it) {
    it->second.type = type;
    it->second.owner = owner;
  }
  merge();
  ++mapKey_;
}

void Memory::merge() {
  // After a join the same slot is compared with its new neighbour, so a run of equal slots shrinks
  // to one in a single pass. Owner and backed must match too, or the allocator would lose track of
  // what may be freed or touched.
  for (auto it = map_.begin(); it != map_.end();) {
    auto next = std::next(it);
    if (next == map_.end()) break;
    const Slot& a = it->second;
    const Slot& b = next->second;
    if (it->first + a.pages * kPage == next->first && a.type == b.type &&
        a.attribute == b.attribute && a.backed == b.backed && a.owner == b.owner) {
      it->second.pages += b.pages;
      map_.erase(next);
    } else {
      it = next;
    }
  }
}

// True if slots cover the range without a hole and ok accepts each of them. With slots
// 0x1000-0x3000 and 0x3000-0x6000, 3 pages at 0x2000 move at to 0x3000 and then 0x6000, past the
// end 0x5000. If the second slot began at 0x4000, the gap would give false.
bool Memory::covered(uint64_t start, uint64_t pages,
                     const std::function<bool(const Slot&)>& ok) const {
  const uint64_t end = start + pages * kPage;
  uint64_t at = start;
  auto it = map_.upper_bound(start);
  if (it == map_.begin()) return false;
  --it;
  for (; it != map_.end() && at < end; ++it) {
    const uint64_t slotEnd = it->first + it->second.pages * kPage;
    if (it->first > at || slotEnd <= at) return false;
    if (!ok(it->second)) return false;
    at = slotEnd;
  }
  return at >= end;
}

// Takes the top of the highest free slot with room below limit, which is exclusive. A free slot
// 0x10000-0x20000 with limit 0x18800 gives top 0x18000, so a request for 2 pages starts at
// 0x16000. Only backed memory is used, since callers write to it.
bool Memory::findTopDown(uint64_t pages, uint64_t limit, uint64_t* start) const {
  for (auto it = map_.rbegin(); it != map_.rend(); ++it) {
    const Slot& s = it->second;
    if (s.owner != Owner::Free || !s.backed || s.type != EfiConventionalMemory) continue;
    const uint64_t lo = it->first;
    uint64_t top = std::min(lo + s.pages * kPage, limit);
    top -= top % kPage;
    // The first comparison must come before the subtraction, which would wrap when the limit lies
    // below the slot.
    if (top <= lo || (top - lo) / kPage < pages) continue;
    *start = top - pages * kPage;
    return true;
  }
  return false;
}

EFI_STATUS Memory::takePages(uint64_t pages, uint64_t limit, uint32_t type, Owner owner,
                             uint64_t* start) {
  if (!findTopDown(pages, limit, start)) return EFI_OUT_OF_RESOURCES;
  assign(*start, pages, type, owner);
  return EFI_SUCCESS;
}

bool Memory::validAllocationType(uint32_t type) {
  if (type >= 0x70000000u) return true;  // platform maker's and operating system's own types
  return type < EfiMaxMemoryType && type != EfiConventionalMemory && type != EfiPersistentMemory &&
         type != EfiUnacceptedMemoryType;
}

void Memory::poison(uint64_t start, uint64_t bytes) {
#if FAKEFW_ASAN
  // Addresses outside the arena have no host memory behind them and are skipped, so callers need
  // not check.
  if (bytes && inArena(start, bytes))
    ASAN_POISON_MEMORY_REGION(reinterpret_cast<void*>(start), bytes);
#else
  (void)start;
  (void)bytes;
#endif
}

void Memory::unpoison(uint64_t start, uint64_t bytes) {
#if FAKEFW_ASAN
  if (bytes && inArena(start, bytes))
    ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void*>(start), bytes);
#else
  (void)start;
  (void)bytes;
#endif
}

// --- inspection ---------------------------------------------------------------------------------

bool Memory::inArena(uint64_t address, uint64_t bytes) const {
  // Compares without ever adding address and bytes, a sum that could wrap for values near the top
  // of the address space.
  return address >= base_ && bytes <= size_ && address - base_ <= size_ - bytes;
}

std::vector<Memory::Range> Memory::ranges() const {
  std::vector<Range> out;
  for (const auto& [start, s] : map_)
    out.push_back({start, s.pages, s.type, s.attribute, s.backed, s.owner});
  return out;
}

std::vector<EFI_MEMORY_DESCRIPTOR> Memory::descriptors() const {
  std::vector<EFI_MEMORY_DESCRIPTOR> out;
  bool lastBacked = false;
  for (const auto& [start, s] : map_) {
    // Hidden memory is missing from the reported map, and the hole it leaves keeps its neighbours
    // from being joined.
    if (s.owner == Owner::Hidden) continue;
    EFI_MEMORY_DESCRIPTOR d{};
    d.Type = s.type;
    d.PhysicalStart = start;
    d.NumberOfPages = s.pages;
    d.Attribute = s.attribute;
    // The list keeps one entry per owner change; adjacent entries of the same type and attribute
    // are reported as one, as firmware does. The arena's edge always stays an edge, so that a
    // claim of the described-only memory next to it cannot swallow the arena.
    if (!out.empty()) {
      EFI_MEMORY_DESCRIPTOR& last = out.back();
      if (last.Type == d.Type && last.Attribute == d.Attribute && lastBacked == s.backed &&
          last.PhysicalStart + last.NumberOfPages * kPage == d.PhysicalStart) {
        last.NumberOfPages += d.NumberOfPages;
        continue;
      }
    }
    out.push_back(d);
    lastBacked = s.backed;
  }
  // The filter sees the finished list and may change it, so what getMemoryMap reports, its size
  // included, follows the filter.
  if (filter_) filter_(out);
  return out;
}

int64_t Memory::typeAt(uint64_t address) const {
  auto it = map_.upper_bound(address);
  if (it == map_.begin()) return -1;
  --it;
  if (address >= it->first + it->second.pages * kPage) return -1;
  return it->second.type;
}

// An address in no slot answers Hidden, the same as memory the map keeps back; typeAt tells them
// apart with -1.
Memory::Owner Memory::ownerAt(uint64_t address) const {
  auto it = map_.upper_bound(address);
  if (it == map_.begin()) return Owner::Hidden;
  --it;
  if (address >= it->first + it->second.pages * kPage) return Owner::Hidden;
  return it->second.owner;
}

// This is a sum over all free slots, so a single request for that many pages can still fail.
uint64_t Memory::freeArenaPages() const {
  uint64_t pages = 0;
  for (const auto& [start, s] : map_)
    if (s.owner == Owner::Free && s.backed && s.type == EfiConventionalMemory) pages += s.pages;
  return pages;
}

// Counts the sizes callers asked for, without rounding, redzones or free space in chunks.
uint64_t Memory::poolBytes() const {
  uint64_t bytes = 0;
  for (const auto& [address, block] : pool_) bytes += block.size;
  return bytes;
}

void Memory::setDescriptorSize(uint32_t size) {
  if (size < sizeof(EFI_MEMORY_DESCRIPTOR) || size % 8)
    throw std::invalid_argument("bad descriptor size");
  descriptorSize_ = size;
}

// --- the fake's own memory ---------------------------------------------------------------------

void* Memory::allocateFirmware(uint64_t bytes, uint32_t type, bool hidden, uint64_t attribute) {
  const uint64_t pages = EFI_SIZE_TO_PAGES(std::max<uint64_t>(bytes, 1));
  uint64_t start = 0;
  if (takePages(pages, UINT64_MAX, type, hidden ? Owner::Hidden : Owner::Firmware, &start) !=
      EFI_SUCCESS)
    throw std::runtime_error("fake firmware arena too small for its own structures");
  // assign may have merged the new pages with a neighbour of the same type and owner, so they are
  // cut out again before the attribute changes. An attribute of 0 leaves what the pages had.
  if (attribute) {
    split(start);
    split(start + pages * kPage);
    for (auto it = map_.lower_bound(start); it != map_.end() && it->first < start + pages * kPage;
         ++it)
      it->second.attribute = attribute;
    merge();
  }
  unpoison(start, pages * kPage);
  std::memset(reinterpret_cast<void*>(start), 0, pages * kPage);
  return reinterpret_cast<void*>(start);
}

void* Memory::poolFromChunks(uint32_t type, uint64_t bytes) {
  // A request of 20 bytes needs 32 + 16 = 48. freePool repeats this formula to find the length to
  // give back, so both must change together.
  const uint64_t need = roundUp(std::max<uint64_t>(bytes, 1), kPoolAlign) + kPoolRedzone;
  for (auto& [chunkStart, chunk] : chunks_) {
    if (chunk.type != type) continue;
    for (auto it = chunk.free.begin(); it != chunk.free.end(); ++it) {
      if (it->second < need) continue;
      const uint64_t offset = it->first;
      const uint64_t rest = it->second - need;
      // offset and rest are copied before this because erasing the run ends the life of it.
      chunk.free.erase(it);
      if (rest) chunk.free[offset + need] = rest;
      const uint64_t address = chunkStart + offset;
      pool_[address] = PoolBlock{bytes, chunkStart};
      // Only the requested bytes are opened: of a 48-byte piece for 20 bytes, the last 28 stay
      // poisoned.
      unpoison(address, bytes);
      return reinterpret_cast<void*>(address);
    }
  }
  // A new chunk: the map changes, as when firmware grows its pool.
  uint64_t start = 0;
  if (takePages(kChunkBytes / kPage, UINT64_MAX, type, Owner::Pool, &start) != EFI_SUCCESS)
    return nullptr;
  Chunk chunk{kChunkBytes, type, {}};
  chunk.free[0] = kChunkBytes;
  chunks_[start] = std::move(chunk);
  // The second pass finds the new chunk: poolAllocate sends only requests that need at most about
  // half a chunk, so this recurses once.
  return poolFromChunks(type, bytes);
}

// Grows the pool ahead of time, so that later small allocations of this type find room without
// changing the map's ranges. They still change the key.
void Memory::reservePool(uint32_t type, uint64_t bytes) {
  const uint64_t pages = EFI_SIZE_TO_PAGES(std::max<uint64_t>(bytes, kChunkBytes));
  uint64_t start = 0;
  if (takePages(pages, UINT64_MAX, type, Owner::Pool, &start) != EFI_SUCCESS)
    throw std::runtime_error("fake firmware arena too small for its pool");
  Chunk chunk{pages * kPage, type, {}};
  chunk.free[0] = pages * kPage;
  chunks_[start] = std::move(chunk);
}

void* Memory::poolAllocate(uint32_t type, uint64_t bytes) {
  void* p = nullptr;
  // With chunks of 65536 bytes, requests up to 32752 bytes come from a chunk and larger ones get
  // their own pages.
  if (bytes + kPoolRedzone <= kChunkBytes / 2) {
    p = poolFromChunks(type, bytes);
  } else {
    uint64_t start = 0;
    const uint64_t pages = EFI_SIZE_TO_PAGES(bytes);
    if (takePages(pages, UINT64_MAX, type, Owner::Pool, &start) == EFI_SUCCESS) {
      // Chunk 0 marks a block with pages of its own, which freePool returns to the map. The unused
      // tail of the last page stays poisoned.
      pool_[start] = PoolBlock{bytes, 0};
      unpoison(start, bytes);
      p = reinterpret_cast<void*>(start);
    }
  }
  if (p) std::memset(p, 0xCC, bytes);  // not zero: firmware pool memory is not cleared
  return p;
}

// --- services ----------------------------------------------------------------------------------

EFI_STATUS Memory::allocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memoryType, UINTN pages,
                                 EFI_PHYSICAL_ADDRESS* memory) {
  if (type >= MaxAllocateType || !validAllocationType(memoryType) || !memory || pages == 0)
    return EFI_INVALID_PARAMETER;
  // Keeps pages * kPage from wrapping in the code below.
  if (pages > (UINT64_MAX / kPage)) return EFI_OUT_OF_RESOURCES;
  uint64_t start = 0;
  switch (type) {
    case AllocateAnyPages:
      if (takePages(pages, UINT64_MAX, memoryType, Owner::Pages, &start) != EFI_SUCCESS)
        return EFI_OUT_OF_RESOURCES;
      break;
    case AllocateMaxAddress: {
      // The caller gives the last usable address, while findTopDown wants an exclusive limit:
      // 0xFFFFF becomes 0x100000, and 0x100800 is cut back to 0x100000. UINT64_MAX is kept apart
      // because adding 1 would wrap to 0.
      const uint64_t limit = *memory == UINT64_MAX ? UINT64_MAX : (*memory + 1) & ~(kPage - 1);
      if (takePages(pages, limit, memoryType, Owner::Pages, &start) != EFI_SUCCESS)
        return EFI_OUT_OF_RESOURCES;
      break;
    }
    case AllocateAddress: {
      start = *memory;
      if (start % kPage) return EFI_INVALID_PARAMETER;
      if (start + pages * kPage < start) return EFI_NOT_FOUND;
      const bool free = covered(start, pages, [&](const Slot& s) {
        return s.owner == Owner::Free && s.type == EfiConventionalMemory &&
               (s.backed || acceptUnbacked_);
      });
      // The refusal hook is asked only about ranges that are free, and a refusal looks to the
      // caller like memory already taken.
      if (!free || (refuse_ && refuse_(start, pages))) return EFI_NOT_FOUND;
      assign(start, pages, memoryType, Owner::Pages);
      break;
    }
    default:
      return EFI_INVALID_PARAMETER;
  }
  if (inArena(start, pages * kPage)) unpoison(start, pages * kPage);
  *memory = start;
  return EFI_SUCCESS;
}

EFI_STATUS Memory::freePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  if (memory % kPage || pages == 0) return EFI_INVALID_PARAMETER;
  if (memory + pages * kPage < memory) return EFI_NOT_FOUND;
  // Only the owner is checked, so part of an allocation, or several adjacent ones, can be freed in
  // one call. Pool and firmware pages are refused.
  if (!covered(memory, pages, [](const Slot& s) { return s.owner == Owner::Pages; }))
    return EFI_NOT_FOUND;
  assign(memory, pages, EfiConventionalMemory, Owner::Free);
  if (inArena(memory, pages * kPage)) poison(memory, pages * kPage);
  return EFI_SUCCESS;
}

EFI_STATUS Memory::getMemoryMap(UINTN* mapSize, EFI_MEMORY_DESCRIPTOR* map, UINTN* mapKey,
                                UINTN* descriptorSize, UINT32* descriptorVersion) {
  if (!mapSize) return EFI_INVALID_PARAMETER;
  const std::vector<EFI_MEMORY_DESCRIPTOR> list = descriptors();
  const UINTN need = list.size() * descriptorSize_;
  // The descriptor size and version are given before the size check, so a first call with a size
  // of 0 learns them along with the space needed.
  if (descriptorSize) *descriptorSize = descriptorSize_;
  if (descriptorVersion) *descriptorVersion = EFI_MEMORY_DESCRIPTOR_VERSION;
  if (*mapSize < need) {
    *mapSize = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!map || !mapKey || !descriptorSize || !descriptorVersion) return EFI_INVALID_PARAMETER;
  // Entries are descriptorSize_ bytes apart. With 48, each has 40 bytes of descriptor and 8 of
  // filler, so a caller that steps by sizeof reads filler as data.
  auto* out = reinterpret_cast<uint8_t*>(map);
  for (const EFI_MEMORY_DESCRIPTOR& d : list) {
    std::memcpy(out, &d, sizeof d);
    std::memset(out + sizeof d, kDescriptorFiller, descriptorSize_ - sizeof d);
    out += descriptorSize_;
  }
  *mapSize = need;
  *mapKey = mapKey_;
  return EFI_SUCCESS;
}

EFI_STATUS Memory::allocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
  if (!validAllocationType(type) || !buffer) return EFI_INVALID_PARAMETER;
  // Refusing sizes beyond the arena here also keeps the additions in poolAllocate from
  // overflowing.
  if (size > size_) return EFI_OUT_OF_RESOURCES;
  void* p = poolAllocate(type, size);
  if (!p) return EFI_OUT_OF_RESOURCES;
  // Every allocation and free changes the key, even when the pool had room: a key is only good
  // until the next memory call.
  ++mapKey_;
  *buffer = p;
  return EFI_SUCCESS;
}

EFI_STATUS Memory::freePool(VOID* buffer) {
  const auto address = reinterpret_cast<uint64_t>(buffer);
  auto it = pool_.find(address);
  if (!buffer || it == pool_.end()) {
    fw_.violation("FreePool of a pointer that is not a pool block");
    return EFI_INVALID_PARAMETER;
  }
  // Copied because the entry is erased on the next line, and erased so that a second free of the
  // same pointer is reported.
  const PoolBlock block = it->second;
  pool_.erase(it);
  ++mapKey_;
  if (block.chunk == 0) {
    assign(address, EFI_SIZE_TO_PAGES(block.size), EfiConventionalMemory, Owner::Free);
    poison(address, EFI_SIZE_TO_PAGES(block.size) * kPage);
    return EFI_SUCCESS;
  }
  Chunk& chunk = chunks_.at(block.chunk);
  const uint64_t offset = address - block.chunk;
  uint64_t length = roundUp(std::max<uint64_t>(block.size, 1), kPoolAlign) + kPoolRedzone;
  poison(address, length);
  // Give the block back and join it with free neighbours.
  auto next = chunk.free.lower_bound(offset);
  // Free runs at 0 (48 bytes) and 96 (160 bytes) around a freed block at 48 (48 bytes) end up as
  // one run at 0 of 256 bytes. Erasing prev leaves next valid. An empty chunk stays in the pool;
  // its pages are not given back.
  uint64_t at = offset;
  if (next != chunk.free.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == offset) {
      at = prev->first;
      length += prev->second;
      chunk.free.erase(prev);
    }
  }
  if (next != chunk.free.end() && at + length == next->first) {
    length += next->second;
    chunk.free.erase(next);
  }
  chunk.free[at] = length;
  return EFI_SUCCESS;
}

}  // namespace fakefw
