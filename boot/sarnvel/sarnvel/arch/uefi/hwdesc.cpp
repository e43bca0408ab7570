// The hardware configuration tree and the ACPI table lookup. See hwdesc.h.
#include "arch/uefi/hwdesc.h"

#include "arch/uefi/disk.h"
#include "arch/uefi/machine.h"
#include "arch/uefi/video.h"
#include "crt.h"
#include "lib/mm/mm.h"

constinit bool AcpiPresent = false;

namespace {

// The BIOS-style disk geometry the kernel is told about: 255 heads of 63 sectors.
constexpr uint32_t kSectorsPerCylinder = 16065;
constexpr uint16_t kBiosSectorsPerTrack = 63;
constexpr uint16_t kBiosMaxHead = 254;
constexpr uint32_t kBiosHeads = 255;
constexpr uint32_t kUnknownSectorBytes = 512;
constexpr uint32_t kFramebufferBitsPerPixel = 32;
// A longer root table is taken for a broken one.
constexpr uint32_t kMaxAcpiTableEntries = 4096;

ConfigurationNode* NewNode(ConfigurationNode* parent, ConfigClass nodeClass, ConfigType type,
                           uint32_t flags, uint32_t key, const char* identifier) {
  auto* node = static_cast<ConfigurationNode*>(HeapAlloc(sizeof(ConfigurationNode), "ArcC"));
  if (!node) return nullptr;
  node->Component.Class = nodeClass;
  node->Component.Type = type;
  node->Component.Flags = flags;
  node->Component.Key = key;
  node->Component.AffinityMask = kConfigAffinityAll;
  if (identifier) {
    size_t bytes = strlen(identifier) + 1;
    auto* text = static_cast<char*>(HeapAlloc(bytes, "ArcI"));
    if (!text) return nullptr;
    memcpy(text, identifier, bytes);
    node->Component.Identifier = text;
    node->Component.IdentifierLength = uint32_t(bytes);
  }
  node->Parent = parent;
  if (parent) {
    ConfigurationNode** link = &parent->Child;
    while (*link) link = &(*link)->Sibling;
    *link = node;
  }
  return node;
}

// A zeroed resource list of `descriptors` descriptors and `specificBytes` bytes of
// device-specific data after them, attached to the node.
CmPartialResourceList* NewResourceList(ConfigurationNode* node, uint16_t revision,
                                       uint32_t descriptors, uint32_t specificBytes) {
  uint32_t bytes = ResourceListBytes(descriptors, specificBytes);
  auto* list = static_cast<CmPartialResourceList*>(HeapAlloc(bytes, "ArcD"));
  if (!list) return nullptr;
  list->Version = 1;
  list->Revision = revision;
  list->Count = descriptors;
  node->ConfigurationData = list;
  node->Component.ConfigurationDataLength = bytes;
  return list;
}

// The device-specific descriptor at `index` announcing `bytes` bytes; returns where they go.
uint8_t* SetDeviceSpecific(CmPartialResourceList* list, uint32_t index, uint32_t bytes) {
  CmPartialResourceDescriptor& d = list->PartialDescriptors[index];
  d.Type = kResourceTypeDeviceSpecific;
  d.u.DeviceSpecificData.DataSize = bytes;
  return reinterpret_cast<uint8_t*>(&list->PartialDescriptors[index + 1]);
}

bool AddFramebuffer(ConfigurationNode* adapter) {
  const VideoState& video = VideoCurrent();
  if (video.Kind != VideoKind::Framebuffer || video.FrameBufferBase == 0) return true;
  ConfigurationNode* node =
      NewNode(adapter, ConfigClass::Controller, ConfigType::DisplayController,
              kConfigFlagConsoleOut | kConfigFlagOutput, 0, "UEFI GOP Framebuffer");
  if (!node) return false;
  CmPartialResourceList* list = NewResourceList(node, 2, 2, sizeof(FramebufferDeviceData));
  if (!list) return false;
  CmPartialResourceDescriptor& memory = list->PartialDescriptors[0];
  memory.Type = kResourceTypeMemory;
  memory.ShareDisposition = kResourceShareDeviceExclusive;
  memory.u.Memory.Start = video.FrameBufferBase;
  // The size the graphics mode reports: it may be larger than the visible lines (padding,
  // further pages), and the kernel maps all of it.
  memory.u.Memory.Length =
      video.FrameBufferSize > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(video.FrameBufferSize);
  FramebufferDeviceData data = {};
  data.Version = 1;
  data.Revision = 0;
  data.ScreenWidth = video.PixelWidth;
  data.ScreenHeight = video.PixelHeight;
  data.PixelsPerScanLine = video.PixelsPerScanLine;
  data.BitsPerPixel = kFramebufferBitsPerPixel;
  data.RedMask = 0xFFu << video.RedShift;
  data.GreenMask = 0xFFu << video.GreenShift;
  data.BlueMask = 0xFFu << video.BlueShift;
  data.ReservedMask = ~(data.RedMask | data.GreenMask | data.BlueMask);
  memcpy(SetDeviceSpecific(list, 1, sizeof data), &data, sizeof data);
  return true;
}

// What the kernel is told about one disk.
struct DiskShape {
  uint32_t BlockBytes;  // 512 when unknown
  uint32_t Cylinders;   // of 16,065 blocks; 0 when unknown
};

DiskShape ShapeOf(uint8_t drive) {
  DiskShape shape = {kUnknownSectorBytes, 0};
  EFI_BLOCK_IO_PROTOCOL* io = DiskBlockIo(drive);
  if (!io || !io->Media) return shape;
  if (io->Media->BlockSize != 0) shape.BlockBytes = io->Media->BlockSize;
  if (io->Media->MediaPresent) {
    uint64_t cylinders = (io->Media->LastBlock + 1) / kSectorsPerCylinder;
    shape.Cylinders = cylinders > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(cylinders);
  }
  return shape;
}

// The disk controller with one peripheral per served disk, and the BIOS drive records in the
// root's data.
bool AddDisks(ConfigurationNode* root, ConfigurationNode* adapter) {
  uint32_t disks = DiskCount < kMaxServedDisks ? DiskCount : kMaxServedDisks;
  if (disks == 0) return true;
  ConfigurationNode* controller =
      NewNode(adapter, ConfigClass::Controller, ConfigType::DiskController,
              kConfigFlagInput | kConfigFlagOutput, 0, nullptr);
  if (!controller || !NewResourceList(controller, 1, 0, 0)) return false;

  CmPartialResourceList* drives =
      NewResourceList(root, 1, 1, disks * uint32_t(sizeof(Int13DriveParameter)));
  if (!drives) return false;
  uint8_t* records = SetDeviceSpecific(drives, 0, disks * uint32_t(sizeof(Int13DriveParameter)));
  for (uint32_t j = 0; j < disks; ++j) {
    uint8_t drive = uint8_t(kFirstHardDiskDrive + j);
    DiskShape shape = ShapeOf(drive);
    Int13DriveParameter record = {};
    record.DriveSelect = drive;
    // A disk smaller than one cylinder has cylinder 0 as its last.
    record.MaxCylinders = shape.Cylinders > 0 ? shape.Cylinders - 1 : 0;
    record.SectorsPerTrack = kBiosSectorsPerTrack;
    record.MaxHeads = kBiosMaxHead;
    record.NumberDrives = uint16_t(disks);
    memcpy(records + j * sizeof record, &record, sizeof record);
  }

  for (uint32_t j = 0; j < disks; ++j) {
    DiskShape shape = ShapeOf(uint8_t(kFirstHardDiskDrive + j));
    ConfigurationNode* disk =
        NewNode(controller, ConfigClass::Peripheral, ConfigType::DiskPeripheral,
                kConfigFlagInput | kConfigFlagOutput, j, DiskTable[j].Identifier);
    if (!disk) return false;
    CmPartialResourceList* list = NewResourceList(disk, 1, 1, sizeof(DiskGeometryDeviceData));
    if (!list) return false;
    DiskGeometryDeviceData geometry = {shape.BlockBytes, shape.Cylinders, kBiosSectorsPerTrack,
                                       kBiosHeads};
    memcpy(SetDeviceSpecific(list, 0, sizeof geometry), &geometry, sizeof geometry);
  }
  return true;
}

// The XSDT when the RSDP has one (revision not 0), otherwise the RSDT. A revision 2 RSDP
// without an XSDT address falls back to the RSDT rather than to address 0.
uint64_t RootTableAddress(const AcpiRsdp& rsdp, bool* wide) {
  uint64_t xsdt = 0;
  if (rsdp.Revision != 0) memcpy(&xsdt, &rsdp.XsdtAddress, sizeof xsdt);
  *wide = xsdt != 0;
  if (xsdt != 0) return xsdt;
  uint32_t rsdt = 0;
  memcpy(&rsdt, &rsdp.RsdtAddress, sizeof rsdt);
  return rsdt;
}

void AddAcpi(ConfigurationNode* root) {
  const AcpiRsdp* rsdp = FindAcpiRsdp();
  if (!rsdp) return;
  ConfigurationNode* node =
      NewNode(root, ConfigClass::Adapter, ConfigType::MultiFunctionAdapter, 0, 0, "ACPI BIOS");
  if (!node) return;
  CmPartialResourceList* list = NewResourceList(node, 1, 1, sizeof(AcpiBiosDeviceData));
  if (!list) return;
  AcpiBiosDeviceData data = {};
  bool wide = false;
  data.RootTableAddress = RootTableAddress(*rsdp, &wide);
  data.MemoryMapCount = 0;
  memcpy(SetDeviceSpecific(list, 0, sizeof data), &data, sizeof data);
}

}  // namespace

ConfigurationNode* DescribeHardware() {
  // The mark does not depend on the tree: the kernel needs ACPI even when memory ran out.
  AcpiPresent = FindAcpiRsdp() != nullptr;
  ConfigurationNode* root =
      NewNode(nullptr, ConfigClass::System, ConfigType::ArcSystem, 0, 0, "AT/AT COMPATIBLE");
  if (!root) return nullptr;
  ConfigurationNode* adapter =
      NewNode(root, ConfigClass::Adapter, ConfigType::MultiFunctionAdapter, 0, 0, "UEFI Internal");
  if (!adapter || !NewResourceList(adapter, 1, 0, 0)) return root;
  if (!AddFramebuffer(adapter)) return root;
  if (!AddDisks(root, adapter)) return root;
  AddAcpi(root);
  return root;
}

const AcpiRsdp* FindAcpiRsdp() {
  EFI_SYSTEM_TABLE* st = FirmwareSystemTable;
  if (!st || !st->ConfigurationTable) return nullptr;
  for (UINTN i = 0; i < st->NumberOfTableEntries; ++i) {
    const EFI_CONFIGURATION_TABLE& entry = st->ConfigurationTable[i];
    if (entry.VendorGuid == EFI_ACPI_20_TABLE_GUID && entry.VendorTable) {
      return static_cast<const AcpiRsdp*>(entry.VendorTable);
    }
  }
  return nullptr;
}

const AcpiTableHeader* FindAcpiTable(const char* signature) {
  const AcpiRsdp* rsdp = FindAcpiRsdp();
  if (!rsdp || !signature) return nullptr;
  bool wide = false;
  uint64_t address = RootTableAddress(*rsdp, &wide);
  if (address == 0) return nullptr;
  const auto* root = reinterpret_cast<const AcpiTableHeader*>(uintptr_t(address));
  if (root->Length < sizeof(AcpiTableHeader)) return nullptr;
  uint32_t entrySize = wide ? 8 : 4;
  uint32_t entries = (root->Length - uint32_t(sizeof(AcpiTableHeader))) / entrySize;
  if (entries > kMaxAcpiTableEntries) entries = kMaxAcpiTableEntries;
  const uint8_t* list = reinterpret_cast<const uint8_t*>(root) + sizeof(AcpiTableHeader);
  for (uint32_t i = 0; i < entries; ++i) {
    uint64_t table = 0;
    memcpy(&table, list + i * entrySize, entrySize);  // little-endian: the low bytes first
    if (table == 0) continue;
    const auto* header = reinterpret_cast<const AcpiTableHeader*>(uintptr_t(table));
    if (memcmp(header->Signature, signature, 4) == 0) return header;
  }
  return nullptr;
}
