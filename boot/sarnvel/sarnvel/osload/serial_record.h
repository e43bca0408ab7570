// The serial console redirection record that the loader block hands to the kernel, and the
// settings the loader made: the boot selection fills them from the load options (the
// redirect= and redirectbaudrate= switches), the loader block takes them over when it is on.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum : uint8_t {
  kRedirectTerminalNone = 0,
  kRedirectTerminalSerial = 1,  // "redirect=comN"
};

// The redirection record as the loader block carries it (56 bytes).
struct SerialRedirectionRecord {
  uint8_t UsedFirmwareSettings;  // always 0: firmware tables are not read
  uint8_t DataBits;
  uint8_t StopBits;
  uint8_t Parity;  // 0: none
  uint32_t BaudRate;
  uint32_t PortNumber;  // 1-4 for COM1-COM4, 3 for an explicit address; 0: none
  uint32_t Reserved0;
  uint64_t PortAddress;  // I/O port base
  uint16_t PciDeviceId;  // 0xFFFF: not a PCI device
  uint16_t PciVendorId;  // 0xFFFF: not a PCI device
  uint8_t PciBusNumber;
  uint8_t PciSlotNumber;
  uint8_t PciFunctionNumber;
  uint8_t Reserved1;
  uint32_t PciFlags;
  uint8_t SystemGuid[16];
  uint8_t IsMmioDevice;
  uint8_t TerminalType;  // kRedirectTerminal...
  uint8_t Reserved2[2];
};
static_assert(sizeof(SerialRedirectionRecord) == 56);
static_assert(offsetof(SerialRedirectionRecord, BaudRate) == 4);
static_assert(offsetof(SerialRedirectionRecord, PortNumber) == 8);
static_assert(offsetof(SerialRedirectionRecord, PortAddress) == 16);
static_assert(offsetof(SerialRedirectionRecord, PciDeviceId) == 24);
static_assert(offsetof(SerialRedirectionRecord, PciVendorId) == 26);
static_assert(offsetof(SerialRedirectionRecord, PciBusNumber) == 28);
static_assert(offsetof(SerialRedirectionRecord, PciFlags) == 32);
static_assert(offsetof(SerialRedirectionRecord, SystemGuid) == 36);
static_assert(offsetof(SerialRedirectionRecord, IsMmioDevice) == 52);
static_assert(offsetof(SerialRedirectionRecord, TerminalType) == 53);

// The settings of the last SetupSerialRedirection, and whether redirection is on (only then
// does the loader block carry the record).
extern SerialRedirectionRecord SerialRedirection;
extern bool SerialRedirectionActive;
