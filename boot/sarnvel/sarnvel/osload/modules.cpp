/*
 * Keeps a circular, doubly linked list of heap-allocated module records around one static head.
 * ModuleListInit resets that head and must run before other entries are added, since it drops
 * whatever the list held. Creation fills a record completely, then links it; removal unlinks it,
 * then frees it. The walking functions turn a return to the head into null, so callers never see
 * the head as a module.
 */
#include "osload/modules.h"

#include "lib/mm/mm.h"
#include "osload/peloader.h"

namespace {

constinit ModuleLink ListHead = {&ListHead, &ListHead};

// Needs no empty-list case: with the head as position, its Previous is the tail, or the head
// itself. position->Previous is overwritten last because the two lines before it still read the
// old neighbour.
void ListInsertBefore(ModuleLink* position, ModuleLink* link) {
  link->Next = position;
  link->Previous = position->Previous;
  position->Previous->Next = link;
  position->Previous = link;
}

// A heap copy of an ASCII name widened byte by byte, or false when memory runs out.
bool MakeName(CountedString16* out, const char* name) {
  size_t length = strlen(name);
  // Caps the text at 16382 characters, so Length is at most 32764 and MaximumLength 32766, both
  // within uint16_t.
  if (length > 32766 / 2 - 1) length = 32766 / 2 - 1;
  auto* text = static_cast<char16_t*>(HeapAlloc((length + 1) * sizeof(char16_t), "PeNm"));
  if (!text) return false;
  // Going through uint8_t prevents sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
  for (size_t i = 0; i < length; ++i) text[i] = char16_t(uint8_t(name[i]));
  text[length] = 0;
  out->Length = uint16_t(length * sizeof(char16_t));
  out->MaximumLength = uint16_t((length + 1) * sizeof(char16_t));
  out->Buffer = text;
  return true;
}

}  // namespace

ModuleLink* ModuleListHead() { return &ListHead; }

LoadedModule* ModuleFirst() {
  return ListHead.Next == &ListHead ? nullptr : ModuleOfLink(ListHead.Next);
}

LoadedModule* ModuleNext(const LoadedModule* module) {
  ModuleLink* next = module->LoadOrder.Next;
  return next == &ListHead ? nullptr : ModuleOfLink(next);
}

uint32_t ModuleCount() {
  uint32_t count = 0;
  for (ModuleLink* link = ListHead.Next; link != &ListHead; link = link->Next) ++count;
  return count;
}

bool ModuleNameMatches(const LoadedModule* module, const char* name) {
  const CountedString16& base = module->BaseName;
  size_t length = base.Length / sizeof(char16_t);
  size_t i = 0;
  for (; name[i]; ++i) {
    if (i >= length) return false;
    if (ToLowerAscii16(base.Buffer[i]) != char16_t(uint8_t(ToLowerAscii(name[i])))) return false;
  }
  // The name is used up here: "hal" matches "hal.dll", but "ha" fails on the following "l".
  // Testing the length first keeps the index inside the counted text.
  return i == length || base.Buffer[i] == u'.';
}

LoadedModule* ModuleCreate(ModuleLink* position, const char* baseName, const char* fullName,
                           uint64_t kernelBase, uint32_t imageSize, uint64_t entryPoint,
                           uint32_t checkSum, uint32_t flags) {
  auto* module = static_cast<LoadedModule*>(HeapAlloc(sizeof(LoadedModule), "PeMo"));
  if (!module) return nullptr;
  memset(module, 0, sizeof *module);
  if (!MakeName(&module->BaseName, baseName) || !MakeName(&module->FullName, fullName)) {
    // The memset left this pointer null if the first MakeName failed. FullName is the last
    // allocation, so it never needs freeing here.
    HeapFree(module->BaseName.Buffer);
    HeapFree(module);
    return nullptr;
  }
  module->ImageBase = kernelBase;
  module->EntryPoint = entryPoint;
  module->ImageSize = imageSize;
  module->CheckSum = checkSum;
  module->Flags = flags;
  module->LoadCount = 1;
  ListInsertBefore(position, &module->LoadOrder);
  return module;
}

// The links die with the record, so a loop that removes entries must fetch ModuleNext beforehand.
void ModuleRemove(LoadedModule* module) {
  if (!module) return;
  module->LoadOrder.Previous->Next = module->LoadOrder.Next;
  module->LoadOrder.Next->Previous = module->LoadOrder.Previous;
  HeapFree(module->FullName.Buffer);
  HeapFree(module->BaseName.Buffer);
  HeapFree(module);
}

bool ModuleListInit(const char* name, void* imageBase, uint64_t imageSize) {
  ListHead = {&ListHead, &ListHead};
  if (!name || !imageBase || imageSize == 0) return false;
  uint64_t kernelBase = KernelSpaceAddress(reinterpret_cast<uintptr_t>(imageBase));
  uint64_t entryPoint = kernelBase;
  uint32_t checkSum = 0;
  uint32_t size = imageSize > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(imageSize);
  // The firmware loaded us as a PE image; its headers give the entry point, size and checksum
  // when they lie inside the image.
  PeHeaders headers;
  if (PeParseHeaders(static_cast<const uint8_t*>(imageBase), imageSize, &headers)) {
    entryPoint = kernelBase + headers.Nt->Optional.EntryPoint.Get();
    checkSum = headers.Nt->Optional.CheckSum.Get();
    size = headers.Nt->Optional.ImageSize.Get();
  }
  return ModuleCreate(&ListHead, name, name, kernelBase, size, entryPoint, checkSum,
                      kModuleFlagImage) != nullptr;
}
