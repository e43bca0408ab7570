// Turning the firmware memory map into the loader's initial descriptor list.
//
// Every conventional range is claimed from the firmware with an allocation at its exact address,
// so that the firmware hands none of it out while the loader owns it; a range it refuses to give
// up stays the firmware's (FirmwareTemporary: reclaimable by the kernel, never used by us).
#include "arch/uefi/memmap.h"

#include "crt.h"
#include "lib/mm/mm_report.h"

#ifdef __FILE_NAME__
#define MEMMAP_FILE __FILE_NAME__
#else
#define MEMMAP_FILE __FILE__
#endif

namespace {

// GetMemoryMap is asked again after each refusal; a firmware whose map keeps growing faster
// than our buffer is given up on instead of being asked for ever.
constexpr uint32_t kMaxMapReads = 16;

struct ImportState {
  MemoryDescriptor* Records;
  uint32_t Count;
  uint32_t MaxCount;  // records the array can take, the terminating empty one not included
  ClaimedRange Claims[kMaxClaimedRanges];
  uint32_t ClaimCount;
  uint32_t ClaimTotal;
  LoaderImageRecord Image;
};

constinit ImportState State = {};

[[noreturn]] void OutOfDescriptors() {
  ReportBugCheck(kBugCheckMemoryInitFailure, MEMMAP_FILE, __LINE__,
           "Ran out of static memory descriptors!");
}

// Makes room for `extra` records at `index` (moving the later ones up).
void OpenGap(uint32_t index, uint32_t extra) {
  if (State.Count + extra > State.MaxCount) OutOfDescriptors();
  memmove(State.Records + index + extra, State.Records + index,
          (State.Count - index) * sizeof(MemoryDescriptor));
  State.Count += extra;
}

void CloseGap(uint32_t index, uint32_t removed) {
  memmove(State.Records + index, State.Records + index + removed,
          (State.Count - index - removed) * sizeof(MemoryDescriptor));
  State.Count -= removed;
  memset(State.Records + State.Count, 0, removed * sizeof(MemoryDescriptor));
}

uint64_t EndOf(const MemoryDescriptor& d) { return d.BasePage + d.PageCount; }

// Adds [base, base + pages) with `type`. The records stay sorted and apart: the new range
// cuts away what it overlaps of the records already there, splitting one that contains it.
void InsertRange(MemoryType type, uint64_t base, uint64_t pages) {
  if (pages == 0) return;
  uint64_t end = base + pages;
  MemoryDescriptor* d = State.Records;

  // The first record that ends above base (ends are sorted as the records do not overlap).
  uint32_t low = 0, high = State.Count;
  while (low < high) {
    uint32_t middle = low + (high - low) / 2;
    if (EndOf(d[middle]) <= base)
      low = middle + 1;
    else
      high = middle;
  }
  uint32_t i = low;

  if (i < State.Count && d[i].BasePage < base && EndOf(d[i]) > end) {
    // Inside one record: it becomes the part below, the new range, the part above.
    MemoryDescriptor outer = d[i];
    OpenGap(i + 1, 2);
    d[i].PageCount = base - outer.BasePage;
    d[i + 1] = {type, 0, base, pages};
    d[i + 2] = {outer.Type, 0, end, EndOf(outer) - end};
    return;
  }
  if (i < State.Count && d[i].BasePage < base) {
    d[i].PageCount = base - d[i].BasePage;  // keeps its part below
    ++i;
  }
  uint32_t j = i;
  while (j < State.Count && EndOf(d[j]) <= end) ++j;  // wholly covered
  if (j < State.Count && d[j].BasePage < end) {
    d[j].PageCount = EndOf(d[j]) - end;  // keeps its part above
    d[j].BasePage = end;
  }
  if (j == i)
    OpenGap(i, 1);
  else if (j - i > 1)
    CloseGap(i + 1, j - i - 1);
  d[i] = {type, 0, base, pages};
}

void RememberClaim(EFI_PHYSICAL_ADDRESS start, uint64_t pages) {
  if (State.ClaimCount < kMaxClaimedRanges) State.Claims[State.ClaimCount++] = {start, pages};
  ++State.ClaimTotal;
}

// The loader type of a firmware range, or false for ranges the list leaves out (reserved,
// memory-mapped I/O, and types the loader does not know).
bool LoaderTypeOf(uint32_t firmwareType, MemoryType* type) {
  switch (firmwareType) {
    case EfiLoaderCode:
    case EfiLoaderData:
      *type = MemoryType::LoadedProgram;
      return true;
    case EfiBootServicesCode:
    case EfiBootServicesData:
      *type = MemoryType::FirmwareTemporary;
      return true;
    case EfiRuntimeServicesCode:
    case EfiRuntimeServicesData:
      *type = MemoryType::FirmwarePermanent;
      return true;
    case EfiConventionalMemory:
      *type = MemoryType::Free;
      return true;
    case EfiUnusableMemory:
      *type = MemoryType::Bad;
      return true;
    case EfiACPIReclaimMemory:
    case EfiACPIMemoryNVS:
      *type = MemoryType::SpecialMemory;
      return true;
    default:
      return false;
  }
}

// Records needed for a map of `entries` ranges: every range adds at most two (itself and the far
// part of one it splits), page 0 two more, capped at the list's limit.
uint32_t RecordCapacity(UINTN entries) {
  uint64_t capacity = 2 * uint64_t(entries) + 2;
  return capacity > kMaxInitialDescriptors ? kMaxInitialDescriptors : uint32_t(capacity);
}

struct MapBuffers {
  EFI_MEMORY_DESCRIPTOR* Map;
  UINTN MapSize;
  UINTN Stride;
  MemoryDescriptor* Records;
  uint32_t Capacity;
};

void FreeBuffers(EFI_BOOT_SERVICES* bs, MapBuffers* b) {
  if (b->Map) bs->FreePool(b->Map);
  if (b->Records) bs->FreePool(b->Records);
  b->Map = nullptr;
  b->Records = nullptr;
}

// Reads the whole map into a pool buffer, growing it until the map fits. The record array is
// allocated together with each buffer, before the map is read into it: every allocation of our
// own is then part of the map we get, and no conventional range in it has been touched since.
bool ReadMemoryMap(EFI_BOOT_SERVICES* bs, MapBuffers* b) {
  *b = {};
  UINTN key = 0;
  UINT32 version = 0;
  UINTN stride = sizeof(EFI_MEMORY_DESCRIPTOR);
  UINTN size = 0;
  for (uint32_t refusals = 0;;) {
    EFI_STATUS status = bs->GetMemoryMap(&size, b->Map, &key, &stride, &version);
    if (status == EFI_SUCCESS && b->Map && stride >= sizeof(EFI_MEMORY_DESCRIPTOR)) break;
    FreeBuffers(bs, b);
    if (status != EFI_BUFFER_TOO_SMALL || ++refusals >= kMaxMapReads) return false;
    // Allocating the buffer may split a free range: leave room for one more descriptor per
    // refusal so far.
    UINTN step = stride >= sizeof(EFI_MEMORY_DESCRIPTOR) ? stride : sizeof(EFI_MEMORY_DESCRIPTOR);
    size += refusals * step;
    b->Capacity = RecordCapacity(size / step);
    UINTN recordBytes = UINTN(b->Capacity + 1) * sizeof(MemoryDescriptor);
    if (EFI_ERROR(bs->AllocatePool(EfiLoaderData, size, reinterpret_cast<VOID**>(&b->Map))) ||
        EFI_ERROR(
            bs->AllocatePool(EfiLoaderData, recordBytes, reinterpret_cast<VOID**>(&b->Records))) ||
        !b->Map || !b->Records) {
      FreeBuffers(bs, b);
      return false;
    }
    memset(b->Records, 0, recordBytes);
  }
  b->MapSize = size;
  b->Stride = stride;
  // The stride may have grown since the array was sized; the array must still hold the map.
  if (RecordCapacity(size / stride) > b->Capacity) {
    FreeBuffers(bs, b);
    return false;
  }
  return true;
}

}  // namespace

bool ImportFirmwareMemoryMap(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable) {
  State.Records = nullptr;
  State.Count = 0;
  State.MaxCount = 0;
  State.ClaimCount = 0;
  State.ClaimTotal = 0;
  State.Image = {};
  MemSetInitialDescriptors(nullptr, 0);

  EFI_BOOT_SERVICES* bs = systemTable ? systemTable->BootServices : nullptr;
  EFI_LOADED_IMAGE_PROTOCOL* image = nullptr;
  if (!bs ||
      EFI_ERROR(bs->HandleProtocol(imageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                   reinterpret_cast<VOID**>(&image))) ||
      !image) {
    ReportCriticalMessage("Razada yoneticisi baslatilamadi.\nUnable to initialize memory manager.");
    return false;
  }
  State.Image = {image->ImageBase, image->ImageSize, image->DeviceHandle};

  MapBuffers buffers;
  if (!ReadMemoryMap(bs, &buffers)) return false;
  State.Records = buffers.Records;
  State.MaxCount = buffers.Capacity;
  UINTN entries = buffers.MapSize / buffers.Stride;
  UINTN stride = buffers.Stride;

  const uint8_t* walk = reinterpret_cast<const uint8_t*>(buffers.Map);
  for (UINTN i = 0; i < entries; ++i, walk += stride) {
    EFI_MEMORY_DESCRIPTOR range;
    memcpy(&range, walk, sizeof range);
    MemoryType type;
    if (!LoaderTypeOf(range.Type, &type) || range.NumberOfPages == 0) continue;
    uint64_t base = range.PhysicalStart >> kPageShift;
    uint64_t pages = range.NumberOfPages;
    uint64_t room = (~0ull >> kPageShift) - base;  // a range may not run past the address space
    if (pages > room) pages = room;
    if (type == MemoryType::Free) {
      EFI_PHYSICAL_ADDRESS start = base << kPageShift;
      if (EFI_ERROR(bs->AllocatePages(AllocateAddress, EfiLoaderData, pages, &start))) {
        type = MemoryType::FirmwareTemporary;
      } else {
        RememberClaim(base << kPageShift, pages);
      }
    }
    InsertRange(type, base, pages);
  }
  // Page 0 is never handed out.
  InsertRange(MemoryType::FirmwarePermanent, 0, 1);
  bs->FreePool(buffers.Map);

  MemSetInitialDescriptors(State.Records, State.Count);
  return true;
}

const ClaimedRange* GetClaimedRanges(uint32_t* remembered, uint32_t* total) {
  if (remembered) *remembered = State.ClaimCount;
  if (total) *total = State.ClaimTotal;
  return State.Claims;
}

const LoaderImageRecord& GetLoaderImageRecord() { return State.Image; }
