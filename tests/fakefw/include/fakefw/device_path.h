// Device paths for tests: a value type that builds the node byte stream the firmware hands out,
// concatenates paths and prints them in the usual text form for failure messages.
//
//   auto stick = DevicePath().pciRoot(0).pci(0x14, 0).usb(3, 0);
//   auto part  = stick + DevicePath().hardDriveMbr(1, 2048, 131072, 0x1234ABCD);
#pragma once

#include <uefi/protocol/device_path.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fakefw {

class DevicePath {
 public:
  DevicePath();  // no nodes, only the end node

  // Copies a path that the code under test built or got, up to and including its end node.
  // Throws std::invalid_argument when it is malformed within the limit.
  static DevicePath copyOf(const EFI_DEVICE_PATH_PROTOCOL* path,
                           size_t limit = EFI_DEVICE_PATH_WALK_LIMIT);

  DevicePath& pciRoot(uint32_t uid = 0);
  DevicePath& pci(uint8_t device, uint8_t function);
  DevicePath& acpiAdr(uint32_t adr);
  DevicePath& usb(uint8_t parentPort, uint8_t interface = 0);
  DevicePath& sata(uint16_t hbaPort, uint16_t multiplierPort = 0xFFFF, uint16_t lun = 0);
  DevicePath& nvme(uint32_t namespaceId, uint64_t eui64 = 0);
  DevicePath& scsi(uint16_t pun, uint16_t lun);
  DevicePath& atapi(uint8_t primarySecondary, uint8_t slaveMaster, uint16_t lun);
  DevicePath& hardDrive(uint32_t number, uint64_t start, uint64_t size,
                        const uint8_t (&signature)[16], uint8_t mbrType, uint8_t signatureType);
  DevicePath& hardDriveGpt(uint32_t number, uint64_t start, uint64_t size,
                           const EFI_GUID& partitionGuid);
  DevicePath& hardDriveMbr(uint32_t number, uint64_t start, uint64_t size, uint32_t diskSignature);
  DevicePath& cdrom(uint32_t bootEntry, uint64_t start, uint64_t size);
  DevicePath& filePath(std::u16string_view path);
  // Any other node: type, subtype and the bytes after the header.
  DevicePath& node(uint8_t type, uint8_t subType, const std::vector<uint8_t>& body = {});
  DevicePath& append(const DevicePath& other);

  DevicePath operator+(const DevicePath& other) const;
  bool operator==(const DevicePath& other) const = default;

  // The byte stream including the end node; stable until the path is changed.
  const EFI_DEVICE_PATH_PROTOCOL* data() const;
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  size_t size() const { return bytes_.size(); }           // including the end node
  size_t nodeBytes() const { return bytes_.size() - 4; }  // without it
  bool empty() const { return bytes_.size() == 4; }
  size_t nodeCount() const;

  // "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x3,0x0)/HD(1,MBR,0x1234ABCD,0x800,0x20000)".
  std::string text() const;

  // True when this path's nodes are a node-wise prefix of other's (an empty path is a prefix
  // of every path).
  bool isPrefixOf(const DevicePath& other) const;

 private:
  void add(const void* node, size_t length);
  std::vector<uint8_t> bytes_;
};

// Text form of a raw firmware path (malformed paths are marked).
std::string devicePathText(const EFI_DEVICE_PATH_PROTOCOL* path,
                           size_t limit = EFI_DEVICE_PATH_WALK_LIMIT);

}  // namespace fakefw
