// The hardware configuration tree as the kernel reads it: component nodes of the ARC
// configuration model, partial resource lists as their configuration data, the device-specific
// data blocks of disks, the framebuffer and ACPI, and the ACPI tables the loader looks into.
//
// Everything here is read by the 64-bit kernel after hand-off (or, for ACPI, written by the
// firmware), so every layout is fixed: sizes and offsets are checked below.
#pragma once

#include <stddef.h>
#include <stdint.h>

// --- Component classes, types and flags ------------------------------------------------------

enum class ConfigClass : uint32_t {
  System = 0,
  Processor = 1,
  Cache = 2,
  Adapter = 3,
  Controller = 4,
  Peripheral = 5,
  Memory = 6,
};

enum class ConfigType : uint32_t {
  ArcSystem = 0,
  MultiFunctionAdapter = 12,
  DiskController = 13,
  CdromController = 15,
  DisplayController = 19,
  DiskPeripheral = 25,
};

constexpr uint32_t kConfigFlagConsoleOut = 0x10;
constexpr uint32_t kConfigFlagInput = 0x20;
constexpr uint32_t kConfigFlagOutput = 0x40;

constexpr uint32_t kConfigAffinityAll = 0xFFFFFFFF;

// --- Nodes -------------------------------------------------------------------------------------

struct ConfigurationComponent {
  ConfigClass Class;
  ConfigType Type;
  uint32_t Flags;
  uint16_t Version;
  uint16_t Revision;
  uint32_t Key;
  uint32_t AffinityMask;
  uint32_t ConfigurationDataLength;  // bytes of ConfigurationData
  uint32_t IdentifierLength;         // bytes of Identifier including its NUL; 0 for none
  char* Identifier;
};
static_assert(sizeof(void*) == 8, "the tree's layout is the 64-bit kernel's");
static_assert(sizeof(ConfigurationComponent) == 40);
static_assert(offsetof(ConfigurationComponent, Class) == 0);
static_assert(offsetof(ConfigurationComponent, Type) == 4);
static_assert(offsetof(ConfigurationComponent, Flags) == 8);
static_assert(offsetof(ConfigurationComponent, Version) == 12);
static_assert(offsetof(ConfigurationComponent, Revision) == 14);
static_assert(offsetof(ConfigurationComponent, Key) == 16);
static_assert(offsetof(ConfigurationComponent, AffinityMask) == 20);
static_assert(offsetof(ConfigurationComponent, ConfigurationDataLength) == 24);
static_assert(offsetof(ConfigurationComponent, IdentifierLength) == 28);
static_assert(offsetof(ConfigurationComponent, Identifier) == 32);

// A node of the tree: children are a list through Sibling, in the order they were added.
struct ConfigurationNode {
  ConfigurationNode* Parent;
  ConfigurationNode* Child;
  ConfigurationNode* Sibling;
  ConfigurationComponent Component;
  void* ConfigurationData;  // a CmPartialResourceList, or null
};
static_assert(sizeof(ConfigurationNode) == 72);
static_assert(offsetof(ConfigurationNode, Parent) == 0);
static_assert(offsetof(ConfigurationNode, Child) == 8);
static_assert(offsetof(ConfigurationNode, Sibling) == 16);
static_assert(offsetof(ConfigurationNode, Component) == 24);
static_assert(offsetof(ConfigurationNode, ConfigurationData) == 64);

// --- Partial resource lists -----------------------------------------------------------------

constexpr uint8_t kResourceTypeMemory = 3;
constexpr uint8_t kResourceTypeDeviceSpecific = 5;
constexpr uint8_t kResourceShareDeviceExclusive = 1;

// One resource. The kernel packs these to 4 bytes, so the 64-bit start of a memory range sits
// at offset 4 and the union takes 16 bytes (its largest member in the kernel's declaration).
#pragma pack(push, 4)
struct CmPartialResourceDescriptor {
  uint8_t Type;
  uint8_t ShareDisposition;
  uint16_t Flags;
  union {
    struct {
      uint64_t Start;
      uint32_t Length;
    } Memory;
    // The data block follows the descriptor directly (it must be the list's last).
    struct {
      uint32_t DataSize;
      uint32_t Reserved1;
      uint32_t Reserved2;
    } DeviceSpecificData;
    uint8_t Raw[16];
  } u;
};
#pragma pack(pop)
static_assert(sizeof(CmPartialResourceDescriptor) == 20);
static_assert(offsetof(CmPartialResourceDescriptor, ShareDisposition) == 1);
static_assert(offsetof(CmPartialResourceDescriptor, Flags) == 2);
static_assert(offsetof(CmPartialResourceDescriptor, u.Memory.Start) == 4);
static_assert(offsetof(CmPartialResourceDescriptor, u.Memory.Length) == 12);
static_assert(offsetof(CmPartialResourceDescriptor, u.DeviceSpecificData.DataSize) == 4);

struct CmPartialResourceList {
  uint16_t Version;
  uint16_t Revision;
  uint32_t Count;
  CmPartialResourceDescriptor PartialDescriptors[1];  // Count of them
};
static_assert(offsetof(CmPartialResourceList, Revision) == 2);
static_assert(offsetof(CmPartialResourceList, Count) == 4);
static_assert(offsetof(CmPartialResourceList, PartialDescriptors) == 8);

// Bytes of a list with `descriptors` descriptors and `specificBytes` bytes of device-specific
// data after the last one.
constexpr uint32_t ResourceListBytes(uint32_t descriptors, uint32_t specificBytes) {
  return uint32_t(offsetof(CmPartialResourceList, PartialDescriptors)) +
         descriptors * uint32_t(sizeof(CmPartialResourceDescriptor)) + specificBytes;
}

// --- Device-specific data blocks --------------------------------------------------------------

// One BIOS-style drive, in the root's list: one record per disk.
#pragma pack(push, 1)
struct Int13DriveParameter {
  uint16_t DriveSelect;  // 0x80 + disk number
  uint32_t MaxCylinders;
  uint16_t SectorsPerTrack;
  uint16_t MaxHeads;
  uint16_t NumberDrives;
};
#pragma pack(pop)
static_assert(sizeof(Int13DriveParameter) == 12);
static_assert(offsetof(Int13DriveParameter, MaxCylinders) == 2);
static_assert(offsetof(Int13DriveParameter, SectorsPerTrack) == 6);
static_assert(offsetof(Int13DriveParameter, MaxHeads) == 8);
static_assert(offsetof(Int13DriveParameter, NumberDrives) == 10);

// The geometry of one disk peripheral.
struct DiskGeometryDeviceData {
  uint32_t BytesPerSector;
  uint32_t NumberOfCylinders;
  uint32_t SectorsPerTrack;
  uint32_t NumberOfHeads;
};
static_assert(sizeof(DiskGeometryDeviceData) == 16);
static_assert(offsetof(DiskGeometryDeviceData, NumberOfCylinders) == 4);
static_assert(offsetof(DiskGeometryDeviceData, SectorsPerTrack) == 8);
static_assert(offsetof(DiskGeometryDeviceData, NumberOfHeads) == 12);

// The framebuffer as the video set-up found it.
struct FramebufferDeviceData {
  uint16_t Version;       // 1
  uint16_t Revision;      // 0
  uint32_t VideoClock;    // 0: unknown
  uint32_t BufferOffset;  // of the first visible pixel from the framebuffer's base: 0
  uint32_t ScreenWidth;   // pixels
  uint32_t ScreenHeight;
  uint32_t PixelsPerScanLine;
  uint32_t BitsPerPixel;  // 32
  uint32_t RedMask;
  uint32_t GreenMask;
  uint32_t BlueMask;
  uint32_t ReservedMask;
};
static_assert(sizeof(FramebufferDeviceData) == 44);
static_assert(offsetof(FramebufferDeviceData, VideoClock) == 4);
static_assert(offsetof(FramebufferDeviceData, BufferOffset) == 8);
static_assert(offsetof(FramebufferDeviceData, ScreenWidth) == 12);
static_assert(offsetof(FramebufferDeviceData, ScreenHeight) == 16);
static_assert(offsetof(FramebufferDeviceData, PixelsPerScanLine) == 20);
static_assert(offsetof(FramebufferDeviceData, BitsPerPixel) == 24);
static_assert(offsetof(FramebufferDeviceData, RedMask) == 28);
static_assert(offsetof(FramebufferDeviceData, GreenMask) == 32);
static_assert(offsetof(FramebufferDeviceData, BlueMask) == 36);
static_assert(offsetof(FramebufferDeviceData, ReservedMask) == 40);

// A memory map entry of the ACPI block (the loader passes none: count 0, one empty entry).
struct AcpiMemoryMapEntry {
  uint64_t Base;
  uint64_t Length;
  uint32_t Type;
  uint32_t Reserved;
};
static_assert(sizeof(AcpiMemoryMapEntry) == 24);

// The ACPI adapter's data: where the kernel finds the root system description table.
struct AcpiBiosDeviceData {
  uint64_t RootTableAddress;  // the XSDT (RSDP revision not 0), else the RSDT
  uint32_t MemoryMapCount;
  uint32_t Reserved;
  AcpiMemoryMapEntry MemoryMap[1];
};
static_assert(sizeof(AcpiBiosDeviceData) == 40);
static_assert(offsetof(AcpiBiosDeviceData, MemoryMapCount) == 8);
static_assert(offsetof(AcpiBiosDeviceData, MemoryMap) == 16);

// --- ACPI tables (written by the firmware) -----------------------------------------------------

#pragma pack(push, 1)
struct AcpiRsdp {
  char Signature[8];  // "RSD PTR "
  uint8_t Checksum;
  char OemId[6];
  uint8_t Revision;  // 0: ACPI 1.0 (no XSDT); 2 and above: the fields from Length on exist
  uint32_t RsdtAddress;
  uint32_t Length;
  uint64_t XsdtAddress;
  uint8_t ExtendedChecksum;
  uint8_t Reserved[3];
};

// The header every system description table begins with; the RSDT's 32-bit and the XSDT's
// 64-bit table addresses follow it up to Length.
struct AcpiTableHeader {
  char Signature[4];
  uint32_t Length;  // of the whole table, this header included
  uint8_t Revision;
  uint8_t Checksum;
  char OemId[6];
  char OemTableId[8];
  uint32_t OemRevision;
  uint32_t CreatorId;
  uint32_t CreatorRevision;
};
#pragma pack(pop)
static_assert(sizeof(AcpiRsdp) == 36);
static_assert(offsetof(AcpiRsdp, Revision) == 15);
static_assert(offsetof(AcpiRsdp, RsdtAddress) == 16);
static_assert(offsetof(AcpiRsdp, Length) == 20);
static_assert(offsetof(AcpiRsdp, XsdtAddress) == 24);
static_assert(sizeof(AcpiTableHeader) == 36);
static_assert(offsetof(AcpiTableHeader, Length) == 4);
