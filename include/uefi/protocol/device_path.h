// Device paths: a byte stream of variable-length nodes, each starting with a four-byte header
// (type, subtype, 16-bit little-endian length including the header), ended by an end node.
// Nodes sit at any byte offset, so every node structure here is packed and must be read through
// a pointer to the packed type (or copied out), never through a cast to a wider integer.
#pragma once

#include "../base.h"

inline constexpr EFI_GUID EFI_DEVICE_PATH_PROTOCOL_GUID{
    0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];  // little-endian, whole node including this header
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4);

// Node types.
inline constexpr UINT8 HARDWARE_DEVICE_PATH = 0x01;
inline constexpr UINT8 ACPI_DEVICE_PATH = 0x02;
inline constexpr UINT8 MESSAGING_DEVICE_PATH = 0x03;
inline constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
inline constexpr UINT8 BBS_DEVICE_PATH = 0x05;
inline constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7F;

// End subtypes: the end of the whole path, or the end of one instance of a multi-instance path.
inline constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;
inline constexpr UINT8 END_INSTANCE_DEVICE_PATH_SUBTYPE = 0x01;

// Hardware subtypes.
inline constexpr UINT8 HW_PCI_DP = 0x01;
inline constexpr UINT8 HW_PCCARD_DP = 0x02;
inline constexpr UINT8 HW_MEMMAP_DP = 0x03;
inline constexpr UINT8 HW_VENDOR_DP = 0x04;
inline constexpr UINT8 HW_CONTROLLER_DP = 0x05;
inline constexpr UINT8 HW_BMC_DP = 0x06;

// ACPI subtypes.
inline constexpr UINT8 ACPI_DP = 0x01;
inline constexpr UINT8 ACPI_EXTENDED_DP = 0x02;
inline constexpr UINT8 ACPI_ADR_DP = 0x03;

// Messaging subtypes.
inline constexpr UINT8 MSG_ATAPI_DP = 0x01;
inline constexpr UINT8 MSG_SCSI_DP = 0x02;
inline constexpr UINT8 MSG_FIBRECHANNEL_DP = 0x03;
inline constexpr UINT8 MSG_1394_DP = 0x04;
inline constexpr UINT8 MSG_USB_DP = 0x05;
inline constexpr UINT8 MSG_I2O_DP = 0x06;
inline constexpr UINT8 MSG_INFINIBAND_DP = 0x09;
inline constexpr UINT8 MSG_VENDOR_DP = 0x0A;
inline constexpr UINT8 MSG_MAC_ADDR_DP = 0x0B;
inline constexpr UINT8 MSG_IPv4_DP = 0x0C;
inline constexpr UINT8 MSG_IPv6_DP = 0x0D;
inline constexpr UINT8 MSG_UART_DP = 0x0E;
inline constexpr UINT8 MSG_USB_CLASS_DP = 0x0F;
inline constexpr UINT8 MSG_USB_WWID_DP = 0x10;
inline constexpr UINT8 MSG_DEVICE_LOGICAL_UNIT_DP = 0x11;
inline constexpr UINT8 MSG_SATA_DP = 0x12;
inline constexpr UINT8 MSG_ISCSI_DP = 0x13;
inline constexpr UINT8 MSG_VLAN_DP = 0x14;
inline constexpr UINT8 MSG_FIBRECHANNELEX_DP = 0x15;
inline constexpr UINT8 MSG_SASEX_DP = 0x16;
inline constexpr UINT8 MSG_NVME_NAMESPACE_DP = 0x17;
inline constexpr UINT8 MSG_URI_DP = 0x18;
inline constexpr UINT8 MSG_UFS_DP = 0x19;
inline constexpr UINT8 MSG_SD_DP = 0x1A;
inline constexpr UINT8 MSG_BLUETOOTH_DP = 0x1B;
inline constexpr UINT8 MSG_WIFI_DP = 0x1C;
inline constexpr UINT8 MSG_EMMC_DP = 0x1D;

// Media subtypes.
inline constexpr UINT8 MEDIA_HARDDRIVE_DP = 0x01;
inline constexpr UINT8 MEDIA_CDROM_DP = 0x02;
inline constexpr UINT8 MEDIA_VENDOR_DP = 0x03;
inline constexpr UINT8 MEDIA_FILEPATH_DP = 0x04;
inline constexpr UINT8 MEDIA_PROTOCOL_DP = 0x05;
inline constexpr UINT8 MEDIA_PIWG_FW_FILE_DP = 0x06;
inline constexpr UINT8 MEDIA_PIWG_FW_VOL_DP = 0x07;
inline constexpr UINT8 MEDIA_RELATIVE_OFFSET_RANGE_DP = 0x08;
inline constexpr UINT8 MEDIA_RAM_DISK_DP = 0x09;

// BBS subtype.
inline constexpr UINT8 BBS_BBS_DP = 0x01;

// ---------------------------------------------------------------------------------------------
// Node layouts the loader builds or reads.
struct __attribute__((packed)) PCI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Function;
  UINT8 Device;
};
static_assert(sizeof(PCI_DEVICE_PATH) == 6);

// ACPI device by its plug-and-play identifier: PciRoot(n) is HID EISA_PNP_ID(0x0A03), UID n.
struct __attribute__((packed)) ACPI_HID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  UINT32 UID;
};
static_assert(sizeof(ACPI_HID_DEVICE_PATH) == 12);
static_assert(offsetof(ACPI_HID_DEVICE_PATH, UID) == 8);

constexpr UINT32 EISA_PNP_ID(UINT32 id) { return (id << 16) | 0x41D0; }

// ACPI _ADR device (a display output, for example): one or more 32-bit addresses.
struct __attribute__((packed)) ACPI_ADR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ADR;
};
static_assert(sizeof(ACPI_ADR_DEVICE_PATH) == 8);

struct __attribute__((packed)) ATAPI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 PrimarySecondary;
  UINT8 SlaveMaster;
  UINT16 Lun;
};
static_assert(sizeof(ATAPI_DEVICE_PATH) == 8);

struct __attribute__((packed)) SCSI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 Pun;
  UINT16 Lun;
};
static_assert(sizeof(SCSI_DEVICE_PATH) == 8);

struct __attribute__((packed)) USB_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 ParentPortNumber;
  UINT8 InterfaceNumber;
};
static_assert(sizeof(USB_DEVICE_PATH) == 6);

struct __attribute__((packed)) SATA_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 HBAPortNumber;
  UINT16 PortMultiplierPortNumber;  // 0xFFFF: attached directly
  UINT16 Lun;
};
static_assert(sizeof(SATA_DEVICE_PATH) == 10);

struct __attribute__((packed)) NVME_NAMESPACE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 NamespaceId;
  UINT64 NamespaceUuid;  // IEEE EUI-64, 0 when the namespace has none
};
static_assert(sizeof(NVME_NAMESPACE_DEVICE_PATH) == 16);
static_assert(offsetof(NVME_NAMESPACE_DEVICE_PATH, NamespaceUuid) == 8);

// Hard drive media node: one partition of a disk. For GPT the signature is the partition's
// unique GUID (16 bytes); for MBR it is the 32-bit disk signature in the first four bytes.
struct __attribute__((packed)) HARDDRIVE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 PartitionNumber;  // 1-based; 0 means the whole disk
  UINT64 PartitionStart;   // in logical blocks of the disk
  UINT64 PartitionSize;    // in logical blocks
  UINT8 Signature[16];
  UINT8 MBRType;
  UINT8 SignatureType;
};
static_assert(sizeof(HARDDRIVE_DEVICE_PATH) == 42);
static_assert(offsetof(HARDDRIVE_DEVICE_PATH, PartitionNumber) == 4);
static_assert(offsetof(HARDDRIVE_DEVICE_PATH, PartitionStart) == 8);
static_assert(offsetof(HARDDRIVE_DEVICE_PATH, PartitionSize) == 16);
static_assert(offsetof(HARDDRIVE_DEVICE_PATH, Signature) == 24);
static_assert(offsetof(HARDDRIVE_DEVICE_PATH, MBRType) == 40);
static_assert(offsetof(HARDDRIVE_DEVICE_PATH, SignatureType) == 41);

inline constexpr UINT8 MBR_TYPE_PCAT = 0x01;
inline constexpr UINT8 MBR_TYPE_EFI_PARTITION_TABLE_HEADER = 0x02;
inline constexpr UINT8 NO_DISK_SIGNATURE = 0x00;
inline constexpr UINT8 SIGNATURE_TYPE_MBR = 0x01;
inline constexpr UINT8 SIGNATURE_TYPE_GUID = 0x02;

// CD-ROM media node: a boot image of an El Torito catalogue.
struct __attribute__((packed)) CDROM_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 BootEntry;
  UINT64 PartitionStart;  // in 2,048-byte blocks
  UINT64 PartitionSize;
};
static_assert(sizeof(CDROM_DEVICE_PATH) == 24);
static_assert(offsetof(CDROM_DEVICE_PATH, PartitionStart) == 8);

// File path media node: a NUL-terminated UTF-16 path; Length = 4 + 2 * (characters + 1).
struct __attribute__((packed)) FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  CHAR16 PathName[];
};
inline constexpr UINTN SIZE_OF_FILEPATH_DEVICE_PATH = 4;
static_assert(offsetof(FILEPATH_DEVICE_PATH, PathName) == SIZE_OF_FILEPATH_DEVICE_PATH);

// ---------------------------------------------------------------------------------------------
// Node helpers. They never look beyond the four-byte header of the node they are given.
constexpr UINT16 DevicePathNodeLength(const EFI_DEVICE_PATH_PROTOCOL* node) {
  return (UINT16)(node->Length[0] | (node->Length[1] << 8));
}

constexpr void SetDevicePathNodeLength(EFI_DEVICE_PATH_PROTOCOL* node, UINT16 length) {
  node->Length[0] = (UINT8)(length & 0xFF);
  node->Length[1] = (UINT8)(length >> 8);
}

constexpr bool IsDevicePathEndType(const EFI_DEVICE_PATH_PROTOCOL* node) {
  return node->Type == END_DEVICE_PATH_TYPE;
}

constexpr bool IsDevicePathEnd(const EFI_DEVICE_PATH_PROTOCOL* node) {
  return node->Type == END_DEVICE_PATH_TYPE && node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

// Fills in an end-of-path node.
constexpr void SetDevicePathEndNode(EFI_DEVICE_PATH_PROTOCOL* node) {
  node->Type = END_DEVICE_PATH_TYPE;
  node->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  SetDevicePathNodeLength(node, sizeof(EFI_DEVICE_PATH_PROTOCOL));
}

// The firmware builds its paths itself, but nothing stops a broken one from looping or running
// off into other memory. Walks of paths whose size is not known are bounded by this limit.
inline constexpr UINTN EFI_DEVICE_PATH_WALK_LIMIT = 0x10000;

// Bounded walk over the nodes of a path that lies inside [path, path + limit):
//
//   for (EfiDevicePathCursor c(path, limit); c.Node(); c.Next()) { use c.Node(); }
//
// Node() is the current node, or null once the end node has been reached or the path turned out
// malformed (a node shorter than its header, or one that does not fit inside the limit);
// Malformed() tells the two apart. The end node itself is never returned; EndNode() gives it
// after a clean walk.
class EfiDevicePathCursor {
 public:
  EfiDevicePathCursor(const EFI_DEVICE_PATH_PROTOCOL* path,
                      UINTN limit = EFI_DEVICE_PATH_WALK_LIMIT)
      : base_(reinterpret_cast<const UINT8*>(path)), limit_(path ? limit : 0) {
    Check();
  }

  const EFI_DEVICE_PATH_PROTOCOL* Node() const { return state_ == kNode ? At() : nullptr; }
  bool Malformed() const { return state_ == kMalformed; }
  const EFI_DEVICE_PATH_PROTOCOL* EndNode() const { return state_ == kEnd ? At() : nullptr; }
  // Bytes of the nodes before the current one (after a clean walk: the path without its end).
  UINTN Offset() const { return offset_; }

  void Next() {
    if (state_ != kNode) return;
    offset_ += DevicePathNodeLength(At());
    Check();
  }

 private:
  enum State { kNode, kEnd, kMalformed };

  const EFI_DEVICE_PATH_PROTOCOL* At() const {
    return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(base_ + offset_);
  }

  void Check() {
    if (limit_ < offset_ || limit_ - offset_ < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      state_ = kMalformed;
      return;
    }
    const UINT16 length = DevicePathNodeLength(At());
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || length > limit_ - offset_) {
      state_ = kMalformed;
      return;
    }
    state_ = IsDevicePathEnd(At()) ? kEnd : kNode;
  }

  const UINT8* base_;
  UINTN limit_;
  UINTN offset_ = 0;
  State state_ = kMalformed;
};

// Size in bytes of a whole path including its end node, or 0 when the path is malformed or does
// not end within the limit.
inline UINTN EfiDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* path,
                               UINTN limit = EFI_DEVICE_PATH_WALK_LIMIT) {
  EfiDevicePathCursor cursor(path, limit);
  while (cursor.Node()) cursor.Next();
  return cursor.EndNode() ? cursor.Offset() + sizeof(EFI_DEVICE_PATH_PROTOCOL) : 0;
}
