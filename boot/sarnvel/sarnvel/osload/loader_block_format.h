// The records handed to the kernel that the loader block holds or points at: the system block
// with the loader block and its extension, the memory descriptors, the firmware runtime record,
// and the processor tables the kernel is entered with. The loaded-module entries
// (osload/modules.h) and the boot driver entries (osload/bootdrivers.h) are declared with their
// lists; every list uses the link of osload/list_link.h.
//
// The kernel is 64-bit and reads these records as they stand, so every size and every offset
// that matters is checked below. All pointers the kernel receives are kernel-space addresses:
// a physical address p becomes p | kKernelSpaceBase. Lists are built with physical links while
// the loader runs and converted link by link just before hand-off.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "crt.h"
#include "osload/bootdrivers.h"
#include "osload/list_link.h"
#include "osload/modules.h"
#include "osload/serial_record.h"

static_assert(sizeof(void*) == 8, "the hand-off records are the 64-bit kernel's");

// --- Address spaces -----------------------------------------------------------------------------

// Converting an address that is in kernel space already changes nothing, so a pointer that its
// owner converted may pass through a conversion again.
template <typename T>
T* KernelPointer(T* physical) {
  return reinterpret_cast<T*>(KernelSpaceAddress(reinterpret_cast<uint64_t>(physical)));
}
template <typename T>
T* PhysicalPointer(T* address) {
  return reinterpret_cast<T*>(PhysicalAddressOf(reinterpret_cast<uint64_t>(address)));
}

// Puts every link of a list, the head's included, in kernel space. The list is walked by its
// physical links, each one read before it is converted.
inline void ListConvertToKernel(ListLink* head) {
  ListLink* link = head;
  do {
    ListLink* next = link->Next;
    link->Next = KernelPointer(link->Next);
    link->Previous = KernelPointer(link->Previous);
    link = next;
  } while (link != head);
}

// The load order list's entries are linked by ModuleLink, which is laid out as ListLink.
static_assert(sizeof(ModuleLink) == sizeof(ListLink) &&
              offsetof(ModuleLink, Previous) == offsetof(ListLink, Previous));
// Counted UTF-16 strings are the runtime's CountedString16 (crt.h), whose layout is the
// kernel's: lengths in bytes, no terminating zero counted.
static_assert(sizeof(CountedString16) == 16);
static_assert(offsetof(CountedString16, Buffer) == 8);

// --- Memory descriptors -------------------------------------------------------------------------

// One run of pages of one loader memory type (values of MemoryType, lib/mm/mm.h).
struct KernelMemoryDescriptor {
  ListLink Link;
  uint32_t Type;
  uint32_t Reserved;
  uint64_t BasePage;
  uint64_t PageCount;
};
static_assert(sizeof(KernelMemoryDescriptor) == 40);
static_assert(offsetof(KernelMemoryDescriptor, Type) == 16);
static_assert(offsetof(KernelMemoryDescriptor, BasePage) == 24);
static_assert(offsetof(KernelMemoryDescriptor, PageCount) == 32);

// The descriptor array: one allocation, never more records than this.
constexpr uint32_t kMaxKernelDescriptors = 200;
static_assert(kMaxKernelDescriptors * sizeof(KernelMemoryDescriptor) == 8000);
// No descriptor starts above this page, and none reaches past kKernelPageLimit.
constexpr uint64_t kKernelHighestBasePage = 0xFFFFFFFFEull;
constexpr uint64_t kKernelPageLimit = 0x1000000000ull;

// --- Firmware runtime record ----------------------------------------------------------------

constexpr uint32_t kMaxRuntimeRanges = 64;

struct FirmwareRuntimeRange {
  uint64_t PhysicalStart;
  uint64_t PageCount;
  uint32_t FirmwareType;
  uint32_t IsMemoryMappedIo;  // 1 for firmware types 11 and 12
};
static_assert(sizeof(FirmwareRuntimeRange) == 24);
static_assert(offsetof(FirmwareRuntimeRange, PageCount) == 8);
static_assert(offsetof(FirmwareRuntimeRange, FirmwareType) == 16);
static_assert(offsetof(FirmwareRuntimeRange, IsMemoryMappedIo) == 20);

// What the kernel needs to call the firmware's runtime services; all zero when nothing could be
// recorded.
struct FirmwareRuntimeInfo {
  uint32_t Valid;
  uint32_t RangeCount;  // at most kMaxRuntimeRanges
  uint64_t SystemTable;
  uint64_t RuntimeServices;
  uint32_t FirmwareRevision;
  uint32_t RangesDropped;  // runtime ranges that did not fit
  FirmwareRuntimeRange Ranges[kMaxRuntimeRanges];
};
static_assert(sizeof(FirmwareRuntimeInfo) == 1568);
static_assert(offsetof(FirmwareRuntimeInfo, RangeCount) == 4);
static_assert(offsetof(FirmwareRuntimeInfo, SystemTable) == 8);
static_assert(offsetof(FirmwareRuntimeInfo, RuntimeServices) == 16);
static_assert(offsetof(FirmwareRuntimeInfo, FirmwareRevision) == 24);
static_assert(offsetof(FirmwareRuntimeInfo, RangesDropped) == 28);
static_assert(offsetof(FirmwareRuntimeInfo, Ranges) == 32);

// --- Loader block extension -----------------------------------------------------------------

constexpr uint32_t kExtensionFlagAllocated = 0x2;
constexpr uint32_t kExtensionFlagVersion6 = 0x1;
constexpr uint16_t kExtensionStatusFinished = 2;

struct LoaderBlockExtension {
  uint32_t Size;  // sizeof(LoaderBlockExtension)
  uint16_t Status;
  uint8_t Reserved1[14];
  uint32_t MajorVersion;
  uint32_t MinorVersion;
  uint32_t Reserved2;
  uint64_t FirmwareInf;  // kernel-space address of the firmware INF copy
  uint32_t FirmwareInfSize;
  uint8_t Reserved3[12];
  uint64_t PagesSpanned;
  uint64_t SerialRedirection;  // kernel-space address, when redirection is on
  uint64_t Reserved4;
  uint64_t DriverDatabase;  // kernel-space address of the drvmain.sdb copy
  uint32_t DriverDatabaseSize;
  uint8_t Reserved5[28];
  uint64_t AcpiPresent;  // 1 when hardware detection found an ACPI table
  uint32_t Reserved6;
  uint32_t Flags;
  uint64_t Version6Area;  // version 0x0600 and above: system block offset 4440
  ListLink Version6List;  // version 0x0600 and above: self-linked
  uint8_t Reserved7[24];
  FirmwareRuntimeInfo FirmwareRuntime;
};
static_assert(sizeof(LoaderBlockExtension) == 1752);
static_assert(offsetof(LoaderBlockExtension, Status) == 4);
static_assert(offsetof(LoaderBlockExtension, MajorVersion) == 20);
static_assert(offsetof(LoaderBlockExtension, MinorVersion) == 24);
static_assert(offsetof(LoaderBlockExtension, FirmwareInf) == 32);
static_assert(offsetof(LoaderBlockExtension, FirmwareInfSize) == 40);
static_assert(offsetof(LoaderBlockExtension, PagesSpanned) == 56);
static_assert(offsetof(LoaderBlockExtension, SerialRedirection) == 64);
static_assert(offsetof(LoaderBlockExtension, DriverDatabase) == 80);
static_assert(offsetof(LoaderBlockExtension, DriverDatabaseSize) == 88);
static_assert(offsetof(LoaderBlockExtension, AcpiPresent) == 120);
static_assert(offsetof(LoaderBlockExtension, Flags) == 132);
static_assert(offsetof(LoaderBlockExtension, Version6Area) == 136);
static_assert(offsetof(LoaderBlockExtension, Version6List) == 144);
static_assert(offsetof(LoaderBlockExtension, FirmwareRuntime) == 184);

// --- System block -----------------------------------------------------------------------------

constexpr uint32_t kLoadOptionsMax = 255;
constexpr uint32_t kArcNameMax = 260;
constexpr uint32_t kSetupBlockBytes = 1088;
constexpr uint32_t kSetupBlockMarkerOffset = 716;  // 32-bit, 1 in a setup boot

// The loader block with everything it points at that has a fixed place, in one allocation of
// type SystemBlock. The fields up to Extension are the loader block the kernel is entered with.
struct SystemBlock {
  ListLink LoadOrderList;
  ListLink MemoryDescriptorList;
  ListLink BootDriverList;
  uint8_t Reserved1[32];  // stays zero
  uint32_t RegistryLength;
  uint32_t Reserved2;
  uint64_t RegistryBase;  // kernel-space address of the SYSTEM hive copy
  uint64_t ConfigurationRoot;
  uint64_t ArcBootDeviceName;
  uint64_t ArcHalDeviceName;
  uint64_t BootPathName;
  uint64_t HalPathName;
  uint64_t LoadOptions;
  uint64_t NlsData;
  uint64_t ArcDiskInformation;
  uint64_t OemFontFile;  // physical address of the Unicode case table
  uint64_t SetupBlock;
  uint64_t Extension;
  uint64_t DebugPrint;  // address of the loader's routine that discards what it is given
  uint32_t MachineType;
  uint32_t Reserved3;
  // Everything below is what the pointers above point at.
  LoaderBlockExtension ExtensionBody;
  uint8_t SetupBlockBody[kSetupBlockBytes];
  SerialRedirectionRecord SerialRedirection;
  uint64_t NlsPointers[3];  // ANSI code page, OEM code page, Unicode case table
  char LoadOptionsText[kLoadOptionsMax + 1];
  char ArcBootDeviceText[kArcNameMax + 1];
  char ArcHalDeviceText[kArcNameMax + 1];
  char BootPathText[kArcNameMax + 1];
  char HalPathText[kArcNameMax + 1];
  uint8_t Reserved4[4];
  ListLink ArcDiskList;  // the disk signature records
  uint8_t Version6Area[16];
};
static_assert(sizeof(SystemBlock) == 4456);
static_assert(offsetof(SystemBlock, LoadOrderList) == 0);
static_assert(offsetof(SystemBlock, MemoryDescriptorList) == 16);
static_assert(offsetof(SystemBlock, BootDriverList) == 32);
static_assert(offsetof(SystemBlock, Reserved1) == 48);
static_assert(offsetof(SystemBlock, RegistryLength) == 80);
static_assert(offsetof(SystemBlock, RegistryBase) == 88);
static_assert(offsetof(SystemBlock, ConfigurationRoot) == 96);
static_assert(offsetof(SystemBlock, ArcBootDeviceName) == 104);
static_assert(offsetof(SystemBlock, ArcHalDeviceName) == 112);
static_assert(offsetof(SystemBlock, BootPathName) == 120);
static_assert(offsetof(SystemBlock, HalPathName) == 128);
static_assert(offsetof(SystemBlock, LoadOptions) == 136);
static_assert(offsetof(SystemBlock, NlsData) == 144);
static_assert(offsetof(SystemBlock, ArcDiskInformation) == 152);
static_assert(offsetof(SystemBlock, OemFontFile) == 160);
static_assert(offsetof(SystemBlock, SetupBlock) == 168);
static_assert(offsetof(SystemBlock, Extension) == 176);
static_assert(offsetof(SystemBlock, DebugPrint) == 184);
static_assert(offsetof(SystemBlock, MachineType) == 192);
static_assert(offsetof(SystemBlock, ExtensionBody) == 200);
static_assert(offsetof(SystemBlock, SetupBlockBody) == 1952);
static_assert(offsetof(SystemBlock, SerialRedirection) == 3040);
static_assert(offsetof(SystemBlock, NlsPointers) == 3096);
static_assert(offsetof(SystemBlock, LoadOptionsText) == 3120);
static_assert(offsetof(SystemBlock, ArcBootDeviceText) == 3376);
static_assert(offsetof(SystemBlock, ArcHalDeviceText) == 3637);
static_assert(offsetof(SystemBlock, BootPathText) == 3898);
static_assert(offsetof(SystemBlock, HalPathText) == 4159);
static_assert(offsetof(SystemBlock, ArcDiskList) == 4424);
static_assert(offsetof(SystemBlock, Version6Area) == 4440);

// The version number of the boot path: 0x0502, 0x0600, ...
constexpr uint32_t kLoaderVersion6 = 0x0600;

// --- Page tables --------------------------------------------------------------------------------

// Every entry the loader writes: present and writable, a 40-bit physical page number.
constexpr uint64_t kPagePresentWritable = 0x3;
constexpr uint64_t kPageAddressMask = 0x000000FFFFFFF000ull;
constexpr uint32_t kPageTableEntries = 512;
// The top-level entry that points at the top-level table itself.
constexpr uint32_t kRecursiveEntry = 493;

// Fixed kernel-space addresses.
constexpr uint64_t kSharedUserDataAddress = 0xFFFFF78000000000ull;
constexpr uint64_t kLocalApicAddress = 0xFFFFFFFFFFFE0000ull;

// --- Descriptor tables --------------------------------------------------------------------------

// The global descriptor table lives in the first 2048 bytes of its two pages, the interrupt
// descriptor table in the next 4096.
constexpr uint32_t kGdtBytes = 0x800;
constexpr uint32_t kIdtBytes = 0x1000;
constexpr uint16_t kGdtLimit = kGdtBytes - 1;
constexpr uint16_t kIdtLimit = kIdtBytes - 1;

constexpr uint16_t kKernelCodeSelector = 0x10;
constexpr uint16_t kKernelDataSelector = 0x18;
constexpr uint16_t kTssSelector = 0x40;

// The kernel's table, by selector.
constexpr uint64_t kGdtKernelCode64 = 0x00209B0000000000ull;    // 0x10
constexpr uint64_t kGdtKernelData = 0x00CF93000000FFFFull;      // 0x18
constexpr uint64_t kGdtUserCode32 = 0x00CFFB000000FFFFull;      // 0x20
constexpr uint64_t kGdtUserData = 0x00CFF3000000FFFFull;        // 0x28
constexpr uint64_t kGdtUserCode64 = 0x0020FB0000000000ull;      // 0x30
constexpr uint64_t kGdtUserThreadData = 0xFF40F3FD50003C00ull;  // 0x50
constexpr uint32_t kTssLimit = 0x67;
constexpr uint8_t kTssType = 0x89;  // present, 64-bit task state segment, available

// The 64-bit task state segment as the processor reads it (the kernel fills in its stacks).
#pragma pack(push, 4)
struct TaskStateSegment {
  uint32_t Reserved0;
  uint64_t Rsp[3];
  uint64_t Reserved1;
  uint64_t Ist[7];
  uint64_t Reserved2;
  uint16_t Reserved3;
  uint16_t IoMapBase;
};
#pragma pack(pop)
static_assert(sizeof(TaskStateSegment) == kTssLimit + 1);
static_assert(offsetof(TaskStateSegment, Rsp) == 4);
static_assert(offsetof(TaskStateSegment, Ist) == 36);
static_assert(offsetof(TaskStateSegment, IoMapBase) == 102);
