// Serial console redirection: the "redirect=" and "redirectbaudrate=" load options choose a PC
// serial port that the kernel uses as its text console. The loader checks that a UART answers
// there, programs it and hands the settings to the kernel in the loader block.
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

// I/O base of the port programmed as the terminal, 0 while none is.
uint16_t ActiveTerminalPort();

// Fills the redirection settings from the load options:
// - "redirect=comN": port N (1 0x3F8, 2 0x2F8, 3 0x3E8, 4 0x2E8; any other number counts as 1);
//   "redirect=usebiossettings": only the status text "ACPI SRT/SPCR Table Not Supported...",
//   redirection stays off; any other value: a hexadecimal I/O port address (port number 3).
// - "redirectbaudrate=": 115200, 57600 or 19200 by the value's start, else (and by default)
//   9600.
// Then checks that a UART answers at the port (modem control loopback, else the scratch
// register with all 256 values), programs it (no interrupts, DTR/RTS/OUT2, 8N1, FIFO on) and
// sends ESC "[" "m", waiting about six characters' time after each byte. A port that does not
// answer leaves redirection off without a message. A port that is already the terminal at
// that speed (a second boot attempt) stays on as it is, without being programmed again.
void SetupSerialRedirection(const char* options);

// Forgets the settings and the terminal port, as at the start of the loader.
void ResetSerialRedirection();
