// Building, copying and printing device paths for tests.
#include "fakefw/device_path.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "fakefw/text.h"

namespace fakefw {

namespace {

// Builds UEFI device paths in a byte vector and turns such paths into readable text. The builder
// methods fill a typed node and pass it to add(), which inserts it in front of the end node, so
// the path stays terminated after each step and calls can be chained. Printing walks the nodes
// with a cursor and formats them one by one through nodeText(). For example, pciRoot(0).pci(0x1F,
// 2) prints as PciRoot(0x0)/Pci(0x1F,0x2).
template <typename T>
T header(uint8_t type, uint8_t subType) {
  T node{};
  node.Header.Type = type;
  node.Header.SubType = subType;
  SetDevicePathNodeLength(&node.Header, sizeof(T));
  return node;
}

std::string hex(uint64_t value) {
  // A 64-bit value needs at most 19 characters here: the prefix, 16 digits and the terminator.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

template <typename T>
T load(const EFI_DEVICE_PATH_PROTOCOL* node) {
  // Nodes follow each other without padding and may be unaligned for T, so the bytes are copied
  // instead of being read through a cast pointer. The caller must have checked that the node holds
  // at least sizeof(T) bytes.
  T copy{};
  std::memcpy(&copy, node, sizeof(T));
  return copy;
}

// Formats one node. A known type is decoded only when its length covers the whole structure; a
// shorter one falls through to the generic form at the end, so load() does not read beyond the
// node.
std::string nodeText(const EFI_DEVICE_PATH_PROTOCOL* node) {
  const uint16_t length = DevicePathNodeLength(node);
  const uint8_t type = node->Type;
  const uint8_t sub = node->SubType;
  if (type == HARDWARE_DEVICE_PATH && sub == HW_PCI_DP && length >= sizeof(PCI_DEVICE_PATH)) {
    const auto n = load<PCI_DEVICE_PATH>(node);
    return "Pci(" + hex(n.Device) + "," + hex(n.Function) + ")";
  }
  if (type == ACPI_DEVICE_PATH && sub == ACPI_DP && length >= sizeof(ACPI_HID_DEVICE_PATH)) {
    const auto n = load<ACPI_HID_DEVICE_PATH>(node);
    // Both PNP0A03 and PNP0A08, the PCI and PCI Express root bridges, print as PciRoot; other ACPI
    // ids keep their raw number.
    if (n.HID == EISA_PNP_ID(0x0A03) || n.HID == EISA_PNP_ID(0x0A08))
      return "PciRoot(" + hex(n.UID) + ")";
    return "Acpi(" + hex(n.HID) + "," + hex(n.UID) + ")";
  }
  if (type == ACPI_DEVICE_PATH && sub == ACPI_ADR_DP && length >= sizeof(ACPI_ADR_DEVICE_PATH))
    return "AcpiAdr(" + hex(load<ACPI_ADR_DEVICE_PATH>(node).ADR) + ")";
  if (type == MESSAGING_DEVICE_PATH) {
    if (sub == MSG_USB_DP && length >= sizeof(USB_DEVICE_PATH)) {
      const auto n = load<USB_DEVICE_PATH>(node);
      return "USB(" + hex(n.ParentPortNumber) + "," + hex(n.InterfaceNumber) + ")";
    }
    if (sub == MSG_SATA_DP && length >= sizeof(SATA_DEVICE_PATH)) {
      const auto n = load<SATA_DEVICE_PATH>(node);
      return "Sata(" + hex(n.HBAPortNumber) + "," + hex(n.PortMultiplierPortNumber) + "," +
             hex(n.Lun) + ")";
    }
    if (sub == MSG_NVME_NAMESPACE_DP && length >= sizeof(NVME_NAMESPACE_DEVICE_PATH)) {
      const auto n = load<NVME_NAMESPACE_DEVICE_PATH>(node);
      return "NVMe(" + hex(n.NamespaceId) + "," + hex(n.NamespaceUuid) + ")";
    }
    if (sub == MSG_SCSI_DP && length >= sizeof(SCSI_DEVICE_PATH)) {
      const auto n = load<SCSI_DEVICE_PATH>(node);
      return "Scsi(" + hex(n.Pun) + "," + hex(n.Lun) + ")";
    }
    if (sub == MSG_ATAPI_DP && length >= sizeof(ATAPI_DEVICE_PATH)) {
      const auto n = load<ATAPI_DEVICE_PATH>(node);
      return "Ata(" + hex(n.PrimarySecondary) + "," + hex(n.SlaveMaster) + "," + hex(n.Lun) + ")";
    }
  }
  if (type == MEDIA_DEVICE_PATH) {
    if (sub == MEDIA_HARDDRIVE_DP && length >= sizeof(HARDDRIVE_DEVICE_PATH)) {
      const auto n = load<HARDDRIVE_DEVICE_PATH>(node);
      std::string signature;
      // The signature type decides how the 16 signature bytes are read: the whole field as a GUID,
      // or the first four bytes as an MBR disk signature. For other types just the type number is
      // shown.
      if (n.SignatureType == SIGNATURE_TYPE_GUID) {
        EFI_GUID g;
        std::memcpy(&g, n.Signature, 16);
        signature = "GPT," + toString(g);
      } else if (n.SignatureType == SIGNATURE_TYPE_MBR) {
        uint32_t s;
        std::memcpy(&s, n.Signature, 4);
        signature = "MBR," + hex(s);
      } else {
        signature = "SigType" + std::to_string(n.SignatureType);
      }
      return "HD(" + std::to_string(n.PartitionNumber) + "," + signature + "," +
             hex(n.PartitionStart) + "," + hex(n.PartitionSize) + ")";
    }
    if (sub == MEDIA_CDROM_DP && length >= sizeof(CDROM_DEVICE_PATH)) {
      const auto n = load<CDROM_DEVICE_PATH>(node);
      return "CDROM(" + hex(n.BootEntry) + "," + hex(n.PartitionStart) + "," +
             hex(n.PartitionSize) + ")";
    }
    if (sub == MEDIA_FILEPATH_DP) {
      std::u16string name;
      // Characters start after the 4-byte header. The test off + 1 < length keeps both bytes of a
      // character inside the node, so an odd last byte is ignored and a name without a terminator
      // ends with the node. A length of 10 gives offsets 4, 6 and 8.
      for (size_t off = 4; off + 1 < length; off += 2) {
        char16_t c;
        std::memcpy(&c, reinterpret_cast<const uint8_t*>(node) + off, 2);
        if (!c) break;
        name += c;
      }
      return utf8(name);
    }
  }
  return "Path(" + std::to_string(type) + "," + std::to_string(sub) + ",len " +
         std::to_string(length) + ")";
}

}  // namespace

// Even an empty path holds its 4-byte end node. The other methods rely on the last four bytes of
// bytes_ being that node.
DevicePath::DevicePath() {
  EFI_DEVICE_PATH_PROTOCOL end{};
  SetDevicePathEndNode(&end);
  bytes_.assign(reinterpret_cast<uint8_t*>(&end), reinterpret_cast<uint8_t*>(&end) + 4);
}

DevicePath DevicePath::copyOf(const EFI_DEVICE_PATH_PROTOCOL* path, size_t limit) {
  // The size is measured within limit before a byte is copied, and 0 stands for a path that cannot
  // be walked. The copied size has to include the end node, because add() inserts four bytes
  // before the end.
  const size_t size = EfiDevicePathSize(path, limit);
  if (!size) throw std::invalid_argument("malformed device path");
  DevicePath result;
  const auto* bytes = reinterpret_cast<const uint8_t*>(path);
  result.bytes_.assign(bytes, bytes + size);
  return result;
}

// Inserts raw node bytes in front of the end node. The length stored in the node's own header is
// not compared with the length argument, so the caller must keep the two equal.
void DevicePath::add(const void* node, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(node);
  bytes_.insert(bytes_.end() - 4, bytes, bytes + length);
}

DevicePath& DevicePath::pciRoot(uint32_t uid) {
  auto n = header<ACPI_HID_DEVICE_PATH>(ACPI_DEVICE_PATH, ACPI_DP);
  n.HID = EISA_PNP_ID(0x0A03);
  n.UID = uid;
  add(&n, sizeof n);
  return *this;
}

DevicePath& DevicePath::pci(uint8_t device, uint8_t function) {
  auto n = header<PCI_DEVICE_PATH>(HARDWARE_DEVICE_PATH, HW_PCI_DP);
  n.Device = device;
  n.Function = function;
  add(&n, sizeof n);
  return *this;
}

DevicePath& DevicePath::acpiAdr(uint32_t adr) {
  auto n = header<ACPI_ADR_DEVICE_PATH>(ACPI_DEVICE_PATH, ACPI_ADR_DP);
  n.ADR = adr;
  add(&n, sizeof n);
  return *this;
}

DevicePath& DevicePath::usb(uint8_t parentPort, uint8_t interface) {
  auto n = header<USB_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_USB_DP);
  n.ParentPortNumber = parentPort;
  n.InterfaceNumber = interface;
  add(&n, sizeof n);
  return *this;
}

DevicePath& DevicePath::sata(uint16_t hbaPort, uint16_t multiplierPort, uint16_t lun) {
  auto n = header<SATA_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_SATA_DP);
  n.HBAPortNumber = hbaPort;
  n.PortMultiplierPortNumber = multiplierPort;
  n.Lun = lun;
  add(&n, sizeof n);
  return *this;
}

// The identifier is stored as one 64-bit number and printed the same way, not as separate bytes.
DevicePath& DevicePath::nvme(uint32_t namespaceId, uint64_t eui64) {
  auto n = header<NVME_NAMESPACE_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP);
  n.NamespaceId = namespaceId;
  n.NamespaceUuid = eui64;
  add(&n, sizeof n);
  return *this;
}

DevicePath& DevicePath::scsi(uint16_t pun, uint16_t lun) {
  auto n = header<SCSI_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_SCSI_DP);
  n.Pun = pun;
  n.Lun = lun;
  add(&n, sizeof n);
  return *this;
}

DevicePath& DevicePath::atapi(uint8_t primarySecondary, uint8_t slaveMaster, uint16_t lun) {
  auto n = header<ATAPI_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_ATAPI_DP);
  n.PrimarySecondary = primarySecondary;
  n.SlaveMaster = slaveMaster;
  n.Lun = lun;
  add(&n, sizeof n);
  return *this;
}

// Shared by the GPT and MBR variants below. The array reference makes the compiler insist on
// exactly 16 signature bytes, so the copy cannot run short.
DevicePath& DevicePath::hardDrive(uint32_t number, uint64_t start, uint64_t size,
                                  const uint8_t (&signature)[16], uint8_t mbrType,
                                  uint8_t signatureType) {
  auto n = header<HARDDRIVE_DEVICE_PATH>(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP);
  n.PartitionNumber = number;
  n.PartitionStart = start;
  n.PartitionSize = size;
  std::memcpy(n.Signature, signature, 16);
  n.MBRType = mbrType;
  n.SignatureType = signatureType;
  add(&n, sizeof n);
  return *this;
}

// The GUID is copied in its in-memory layout, the same form nodeText() reads back.
DevicePath& DevicePath::hardDriveGpt(uint32_t number, uint64_t start, uint64_t size,
                                     const EFI_GUID& partitionGuid) {
  uint8_t signature[16];
  std::memcpy(signature, &partitionGuid, 16);
  return hardDrive(number, start, size, signature, MBR_TYPE_EFI_PARTITION_TABLE_HEADER,
                   SIGNATURE_TYPE_GUID);
}

DevicePath& DevicePath::hardDriveMbr(uint32_t number, uint64_t start, uint64_t size,
                                     uint32_t diskSignature) {
  // The unused 12 bytes are zeroed, so two paths built from the same values are equal byte for
  // byte, which isPrefixOf() depends on.
  uint8_t signature[16] = {};
  std::memcpy(signature, &diskSignature, 4);
  return hardDrive(number, start, size, signature, MBR_TYPE_PCAT, SIGNATURE_TYPE_MBR);
}

DevicePath& DevicePath::cdrom(uint32_t bootEntry, uint64_t start, uint64_t size) {
  auto n = header<CDROM_DEVICE_PATH>(MEDIA_DEVICE_PATH, MEDIA_CDROM_DP);
  n.BootEntry = bootEntry;
  n.PartitionStart = start;
  n.PartitionSize = size;
  add(&n, sizeof n);
  return *this;
}

DevicePath& DevicePath::filePath(std::u16string_view path) {
  // One extra zeroed character serves as the terminator. A path of 4 characters gives a body of 10
  // bytes and a node of 14.
  std::vector<uint8_t> body((path.size() + 1) * 2, 0);
  std::memcpy(body.data(), path.data(), path.size() * 2);
  return node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, body);
}

DevicePath& DevicePath::node(uint8_t type, uint8_t subType, const std::vector<uint8_t>& body) {
  // The node length is a 16-bit field that includes the 4-byte header, so a body may have at most
  // 65531 bytes. The check comes before the narrowing cast below, which would otherwise cut the
  // length.
  if (body.size() + 4 > 0xFFFF) throw std::invalid_argument("device path node too long");
  std::vector<uint8_t> n(4 + body.size());
  auto* h = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(n.data());
  h->Type = type;
  h->SubType = subType;
  SetDevicePathNodeLength(h, static_cast<uint16_t>(n.size()));
  // An empty body's data() may be null, which memcpy must not be given even for 0 bytes.
  if (!body.empty()) std::memcpy(n.data() + 4, body.data(), body.size());
  add(n.data(), n.size());
  return *this;
}

DevicePath& DevicePath::append(const DevicePath& other) {
  // Takes the other path's nodes without its end node, so the result has a single terminator.
  add(other.bytes_.data(), other.nodeBytes());
  return *this;
}

DevicePath DevicePath::operator+(const DevicePath& other) const {
  // Works on a copy, so neither operand changes.
  DevicePath result = *this;
  result.append(other);
  return result;
}

const EFI_DEVICE_PATH_PROTOCOL* DevicePath::data() const {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes_.data());
}

size_t DevicePath::nodeCount() const {
  size_t count = 0;
  // The cursor is bounded by size(), and the end node is not counted.
  for (EfiDevicePathCursor c(data(), size()); c.Node(); c.Next()) ++count;
  return count;
}

std::string DevicePath::text() const { return devicePathText(data(), size()); }

// Compares without the end node, which would differ from the next node of a longer path. Equal
// paths count as prefixes, and so does an empty path.
bool DevicePath::isPrefixOf(const DevicePath& other) const {
  return nodeBytes() <= other.nodeBytes() &&
         std::memcmp(bytes_.data(), other.bytes_.data(), nodeBytes()) == 0;
}

// Gives a text for bad input as well, so it can be used in failure messages: a null pointer, a
// path without text and a malformed path each have their own marker.
std::string devicePathText(const EFI_DEVICE_PATH_PROTOCOL* path, size_t limit) {
  if (!path) return "(null)";
  std::string text;
  EfiDevicePathCursor c(path, limit);
  for (; c.Node(); c.Next()) {
    if (!text.empty()) text += "/";
    text += nodeText(c.Node());
  }
  // The nodes read before the damage stay in the text, and the marker follows them like one more
  // node.
  if (c.Malformed()) text += text.empty() ? "(malformed)" : "/(malformed)";
  return text.empty() ? "(empty)" : text;
}

}  // namespace fakefw
