// The loader block's allocation and phase 1. See loader_block.h.
#include "osload/loader_block.h"

#include "arch/uefi/hwdesc.h"
#include "arch/uefi/memmap.h"
#include "crt.h"
#include "lib/fs/partition.h"
#include "lib/mm/mm.h"
#include "osload/load_file.h"
#include "osload/memory_layout.h"
#include "select/serial_redirect.h"

namespace {

constexpr const char* kCopyTag = "LbCp";
// A list longer than this is taken for a broken one (a cycle that misses its head).
constexpr uint32_t kMaxListEntries = 4096;
// Likewise for the nodes of the hardware tree.
constexpr uint32_t kMaxTreeNodes = 4096;
constexpr uint32_t kMaxTreeDepth = 16;

// Module entries that phase 1 moved, so that boot driver records follow them.
constexpr uint32_t kMaxMovedModules = 256;
struct ModuleMove {
  LoadedModule* From;
  LoadedModule* To;
};
constinit ModuleMove MovedModules[kMaxMovedModules] = {};
constinit uint32_t MovedModuleCount = 0;

template <typename T>
uint64_t Kernel(T* pointer) {
  return pointer ? KernelSpaceAddress(reinterpret_cast<uint64_t>(pointer)) : 0;
}

// `bytes` bytes where the kernel reaches them: the default heap, else MemoryData pages.
void* KernelReachableCopy(const void* source, uint64_t bytes) {
  void* copy = bytes <= kHeapMaxRequest ? HeapAlloc(size_t(bytes), kCopyTag) : nullptr;
  if (!copy) copy = MemAlloc(bytes, MemoryType::MemoryData);
  if (copy) memcpy(copy, source, size_t(bytes));
  return copy;
}

// Makes the text of a counted string reachable (copying it when it is not) and converts its
// pointer. A string with no text stays as it is.
bool ConvertString(CountedString16* text) {
  if (!text->Buffer) return true;
  char16_t* buffer = PhysicalPointer(text->Buffer);
  uint64_t bytes = text->MaximumLength > text->Length ? text->MaximumLength : text->Length;
  if (bytes && !KernelCanReach(buffer, bytes)) {
    buffer = static_cast<char16_t*>(KernelReachableCopy(buffer, bytes));
    if (!buffer) return false;
  }
  text->Buffer = KernelPointer(buffer);
  return true;
}

// Replaces an entry of a physical list by a reachable copy when the kernel could not reach it.
template <typename Record>
Record* MakeReachable(Record* record) {
  if (KernelCanReach(record, sizeof(Record))) return record;
  auto* copy = static_cast<Record*>(KernelReachableCopy(record, sizeof(Record)));
  if (!copy) return nullptr;
  ListLink* link = reinterpret_cast<ListLink*>(copy);
  link->Previous->Next = link;
  link->Next->Previous = link;
  return copy;
}

LoadedModule* MovedModule(LoadedModule* module) {
  for (uint32_t i = 0; i < MovedModuleCount; ++i)
    if (MovedModules[i].From == module) return MovedModules[i].To;
  return module;
}

// Walks a list of records whose link is their first field, lets `convert` put each record in
// the kernel's form (the record may be replaced by a copy first), then converts the links.
template <typename Record, typename Convert>
bool ConvertList(ListLink* head, Convert convert) {
  uint32_t count = 0;
  for (ListLink* link = head->Next; link != head; link = link->Next) {
    if (++count > kMaxListEntries) return false;
    Record* original = reinterpret_cast<Record*>(link);
    Record* record = MakeReachable(original);
    if (!record || !convert(original, record)) return false;
    link = reinterpret_cast<ListLink*>(record);
  }
  ListConvertToKernel(head);
  return true;
}

bool ConvertModule(LoadedModule* original, LoadedModule* module) {
  if (module != original) {
    if (MovedModuleCount >= kMaxMovedModules) return false;
    MovedModules[MovedModuleCount++] = {original, module};
  }
  return ConvertString(&module->FullName) && ConvertString(&module->BaseName);
}

bool ConvertDriver(BootDriverEntry*, BootDriverEntry* driver) {
  if (driver->ModuleEntry) {
    auto* module = PhysicalPointer(static_cast<LoadedModule*>(driver->ModuleEntry));
    driver->ModuleEntry = KernelPointer(MovedModule(module));
  }
  return ConvertString(&driver->FilePath) && ConvertString(&driver->RegistryPath) &&
         ConvertString(&driver->Group) && ConvertString(&driver->Name);
}

// Converts a node, its children and its later siblings; `budget` bounds the whole walk.
bool ConvertTree(ConfigurationNode* node, uint32_t depth, uint32_t* budget) {
  if (depth > kMaxTreeDepth) return false;
  for (; node; node = PhysicalPointer(node->Sibling)) {
    if ((*budget)-- == 0) return false;
    if (!KernelCanReach(node, sizeof *node)) return false;
    ConfigurationNode* child = node->Child;
    if (child && !ConvertTree(child, depth + 1, budget)) return false;
    node->Parent = node->Parent ? KernelPointer(node->Parent) : nullptr;
    node->Child = child ? KernelPointer(child) : nullptr;
    if (node->Component.Identifier)
      node->Component.Identifier = KernelPointer(node->Component.Identifier);
    if (node->ConfigurationData) node->ConfigurationData = KernelPointer(node->ConfigurationData);
    if (node->Sibling) node->Sibling = KernelPointer(node->Sibling);
  }
  return true;
}

// Copies every disk signature record into the block's list; each copy's name pointer points
// at its own name text.
bool CopyDiskRecords(SystemBlock* block) {
  ListInit(&block->ArcDiskList);
  for (uint32_t i = 0; i < DiskRecordCount(); ++i) {
    const DiskRecord* record = DiskRecordAt(i);
    if (!record) break;
    auto* copy = static_cast<DiskRecord*>(KernelReachableCopy(record, sizeof(DiskRecord)));
    if (!copy) return false;
    copy->Name[sizeof(copy->Name) - 1] = '\0';
    copy->ArcName = KernelPointer(copy->Name);
    ListInsertTail(&block->ArcDiskList, reinterpret_cast<ListLink*>(copy));
  }
  ListConvertToKernel(&block->ArcDiskList);
  return true;
}

// Moves the image loader's entries into the block's load order list, behind those already
// there, all but the loader's own: the kernel's list begins with the kernel, and the loader's
// image is described to it as LoadedProgram memory.
void TakeLoadOrder(SystemBlock* block) {
  ModuleLink* head = ModuleListHead();
  const uint64_t self = reinterpret_cast<uint64_t>(GetLoaderImageRecord().ImageBase);
  for (ModuleLink* link = head->Next; link != head;) {
    ModuleLink* next = link->Next;
    if (self == 0 || PhysicalAddressOf(ModuleOfLink(link)->ImageBase) != self) {
      link->Previous->Next = link->Next;
      link->Next->Previous = link->Previous;
      ListInsertTail(&block->LoadOrderList, reinterpret_cast<ListLink*>(link));
    }
    link = next;
  }
}

void CopyText(char* destination, uint32_t size, const char* text, uint32_t length) {
  if (length >= size) length = size - 1;
  memcpy(destination, text, length);
  destination[length] = '\0';
}

}  // namespace

extern "C" void LoaderDebugPrint(const char*, ...) {}

SystemBlock* AllocateLoaderBlock(uint32_t version) {
  auto* block = static_cast<SystemBlock*>(MemAlloc(sizeof(SystemBlock), MemoryType::SystemBlock));
  if (!block) return nullptr;
  memset(block, 0, sizeof *block);
  block->NlsData = reinterpret_cast<uint64_t>(block->NlsPointers);
  block->Extension = reinterpret_cast<uint64_t>(&block->ExtensionBody);
  LoaderBlockExtension& extension = block->ExtensionBody;
  extension.Size = sizeof(LoaderBlockExtension);
  extension.Flags = kExtensionFlagAllocated;
  extension.MajorVersion = version >> 8;
  extension.MinorVersion = version & 0xFF;
  ListInit(&block->LoadOrderList);
  ListInit(&block->MemoryDescriptorList);
  ListInit(&block->BootDriverList);
  ListInit(&block->ArcDiskList);
  return block;
}

void SplitBootPath(const char* bootPath, char* device, uint32_t deviceSize, char* directory,
                   uint32_t directorySize) {
  const char* path = bootPath ? bootPath : "";
  uint32_t length = uint32_t(strnlen(path, 0xFFFF));
  uint32_t split = 0;
  while (split < length && path[split] != '\\') ++split;
  // A device part with parentheses ends after its last ")": a name never carries a "\" of its
  // own, but text after the last ")" belongs to the directory.
  for (uint32_t i = split; i-- > 0;) {
    if (path[i] == ')') {
      split = i + 1;
      break;
    }
  }
  CopyText(device, deviceSize, path, split);
  CopyText(directory, directorySize, path + split, length - split);
}

bool KernelCanReach(const void* address, uint64_t bytes) {
  uint64_t entries = 0;
  const PageTableEntry* table = MemPageTable(&entries);
  uint64_t start = PhysicalAddressOf(reinterpret_cast<uint64_t>(address));
  if (!table || bytes == 0 || start + bytes < start) return false;
  uint64_t first = start >> kPageShift;
  uint64_t end = (start + bytes + kPageSize - 1) >> kPageShift;
  uint64_t lowest = MemLowestPage();
  if (first < lowest || end - lowest > entries || end > MemPagesSpanned()) return false;
  for (uint64_t page = first; page < end; ++page) {
    if (KernelMappingOf(table[page - lowest].Type) != KernelMapping::Both) return false;
  }
  return true;
}

bool FinishLoaderBlock(uint32_t version, SystemBlock* block, const char* options,
                       const char* systemPartition, const char* bootPath) {
  // Names: the boot device and its directory, the HAL device and "\", the options.
  SplitBootPath(bootPath, block->ArcBootDeviceText, sizeof block->ArcBootDeviceText,
                block->BootPathText, sizeof block->BootPathText);
  const char* hal = systemPartition ? systemPartition : "";
  CopyText(block->ArcHalDeviceText, sizeof block->ArcHalDeviceText, hal,
           uint32_t(strnlen(hal, kArcNameMax)));
  CopyText(block->HalPathText, sizeof block->HalPathText, "\\", 1);
  const char* text = options ? options : "";
  CopyText(block->LoadOptionsText, sizeof block->LoadOptionsText, text,
           uint32_t(strnlen(text, kLoadOptionsMax)));
  block->ArcBootDeviceName = Kernel(block->ArcBootDeviceText);
  block->ArcHalDeviceName = Kernel(block->ArcHalDeviceText);
  block->BootPathName = Kernel(block->BootPathText);
  block->HalPathName = Kernel(block->HalPathText);
  block->LoadOptions = Kernel(block->LoadOptionsText);
  if (block->SetupBlock) {
    // The setup block's first field names the boot device too.
    uint64_t* setup = reinterpret_cast<uint64_t*>(PhysicalAddressOf(block->SetupBlock));
    *setup = block->ArcBootDeviceName;
    block->SetupBlock = KernelSpaceAddress(block->SetupBlock);
  }

  if (!CopyDiskRecords(block)) return false;
  block->ArcDiskInformation = Kernel(&block->ArcDiskList);

  // The hardware tree, the module list and the driver list in the kernel's form.
  ConfigurationNode* root = reinterpret_cast<ConfigurationNode*>(block->ConfigurationRoot);
  if (!root) root = DescribeHardware();
  uint32_t budget = kMaxTreeNodes;
  if (root && !ConvertTree(PhysicalPointer(root), 0, &budget)) return false;
  block->ConfigurationRoot = Kernel(root);
  MovedModuleCount = 0;
  TakeLoadOrder(block);
  if (!ConvertList<LoadedModule>(&block->LoadOrderList, ConvertModule)) return false;
  if (!ConvertList<BootDriverEntry>(&block->BootDriverList, ConvertDriver)) return false;

  // What the hive code stored: converting again leaves kernel-space addresses as they are.
  if (block->RegistryBase) block->RegistryBase = KernelSpaceAddress(block->RegistryBase);
  for (uint64_t& pointer : block->NlsPointers)
    if (pointer) pointer = KernelSpaceAddress(pointer);
  block->NlsData = Kernel(block->NlsPointers);

  LoaderBlockExtension& extension = block->ExtensionBody;
  extension.Status = kExtensionStatusFinished;
  extension.AcpiPresent = AcpiPresent ? 1 : 0;
  if (version >= kLoaderVersion6) {
    extension.Flags |= kExtensionFlagVersion6;
    extension.Version6Area = Kernel(block->Version6Area);
    extension.Version6List.Next = KernelPointer(&extension.Version6List);
    extension.Version6List.Previous = KernelPointer(&extension.Version6List);
  }
  if (SerialRedirectionActive) {
    block->SerialRedirection = SerialRedirection;
    extension.SerialRedirection = Kernel(&block->SerialRedirection);
  }
  if (extension.FirmwareInf) extension.FirmwareInf = KernelSpaceAddress(extension.FirmwareInf);

  // The driver database; without it the kernel does without (size 0).
  char path[kArcNameMax + 32];
  FormatText(path, sizeof path, "%sAppPatch\\drvmain.sdb", bootPath ? bootPath : "");
  uint64_t size = 0;
  uint64_t database = LoadDataFile(path, MemoryType::RegistryData, &size);
  extension.DriverDatabase = database ? KernelSpaceAddress(database) : 0;
  extension.DriverDatabaseSize = size <= 0xFFFFFFFFu ? uint32_t(size) : 0;

  block->Extension = Kernel(&block->ExtensionBody);
  return true;
}
