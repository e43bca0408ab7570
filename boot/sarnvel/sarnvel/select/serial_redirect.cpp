// Serial console redirection from the load options, and the 16550-style UART it programs.
#include "select/serial_redirect.h"

#include "arch/uefi/machine.h"
#include "arch/uefi/portio.h"
#include "crt.h"
#include "osload/options.h"
#include "select/textui.h"

namespace {

// The port programmed as the terminal, and its speed.
constinit uint16_t TerminalPort = 0;
constinit uint32_t TerminalBaud = 0;

// UART registers, as offsets from the port's I/O base.
constexpr uint16_t kData = 0;        // transmit holding / divisor latch low
constexpr uint16_t kInterrupts = 1;  // interrupt enable / divisor latch high
constexpr uint16_t kFifoControl = 2;
constexpr uint16_t kLineControl = 3;
constexpr uint16_t kModemControl = 4;
constexpr uint16_t kLineStatus = 5;
constexpr uint16_t kModemStatus = 6;
constexpr uint16_t kScratch = 7;

constexpr uint8_t kDivisorLatch = 0x80;
constexpr uint8_t kEightNoneOne = 0x03;
constexpr uint8_t kFifoEnableAndClear = 0x07;
constexpr uint8_t kDtrRtsOut2 = 0x0B;
constexpr uint8_t kLoopback = 0x10;
constexpr uint8_t kLoopbackAllOutputs = 0x1F;  // loopback with DTR, RTS, OUT1 and OUT2 on
constexpr uint8_t kModemInputs = 0xF0;         // CTS, DSR, RI, DCD
constexpr uint8_t kTransmitterEmpty = 0x20;
// A UART that never reports an empty transmitter must not hang the loader.
constexpr uint32_t kMaxPolls = 65536;

constexpr uint32_t kClockBaud = 115200;
constexpr uint16_t kComBases[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};

// Where an option's value ends.
bool EndsValue(char c) { return c == ' ' || c == '\t' || c == '/' || c == '\0'; }

// The value of the first "name=..." option: its start and length (0 when absent or empty).
const char* OptionValue(const char* options, const char* name, size_t* valueLength) {
  size_t tokenLength = 0;
  const char* token = OptFindLen(options, name, &tokenLength);
  const size_t nameLength = strlen(name);
  *valueLength = token ? tokenLength - nameLength : 0;
  return token ? token + nameLength : nullptr;
}

// In loopback mode the modem status inputs follow the modem control outputs: all four clear
// with the outputs off, all four set with them on. A UART without working loopback may still
// keep what is written to its scratch register.
bool UartAnswers(uint16_t base) {
  const uint8_t saved = PortIn8(base + kModemControl);
  PortOut8(base + kModemControl, kLoopback);
  bool found = (PortIn8(base + kModemStatus) & kModemInputs) == 0;
  if (found) {
    PortOut8(base + kModemControl, kLoopbackAllOutputs);
    found = (PortIn8(base + kModemStatus) & kModemInputs) == kModemInputs;
  }
  PortOut8(base + kModemControl, saved);
  if (found) return true;
  for (uint32_t value = 0; value < 256; value++) {
    PortOut8(base + kScratch, uint8_t(value));
    if (PortIn8(base + kScratch) != uint8_t(value)) return false;
  }
  return true;
}

void ProgramUart(uint16_t base, uint32_t baud) {
  const uint32_t divisor = kClockBaud / baud;
  PortOut8(base + kInterrupts, 0);
  PortOut8(base + kModemControl, kDtrRtsOut2);
  PortOut8(base + kLineControl, kDivisorLatch);
  PortOut8(base + kData, uint8_t(divisor & 0xFF));
  PortOut8(base + kInterrupts, uint8_t(divisor >> 8));
  PortOut8(base + kLineControl, kEightNoneOne);
  PortOut8(base + kFifoControl, kFifoEnableAndClear);
}

void Stall(uint32_t microseconds) {
  if (FirmwareSystemTable && FirmwareSystemTable->BootServices)
    FirmwareSystemTable->BootServices->Stall(microseconds);
}

// Sends bytes, giving the terminal about six characters' time after each (ten bits a
// character).
void SendSlowly(uint16_t base, uint32_t baud, const char* bytes) {
  const uint32_t wait = 10000000u / (baud / 10) / 6;
  for (; *bytes; bytes++) {
    for (uint32_t poll = 0; poll < kMaxPolls; poll++)
      if (PortIn8(base + kLineStatus) & kTransmitterEmpty) break;
    PortOut8(base + kData, uint8_t(*bytes));
    Stall(wait);
  }
}

void ClearSettings() {
  SerialRedirection = SerialRedirectionRecord{};
  SerialRedirection.PciDeviceId = 0xFFFF;
  SerialRedirection.PciVendorId = 0xFFFF;
  SerialRedirectionActive = false;
}

}  // namespace

uint16_t ActiveTerminalPort() { return TerminalPort; }

void ResetSerialRedirection() {
  ClearSettings();
  TerminalPort = 0;
  TerminalBaud = 0;
}

void SetupSerialRedirection(const char* options) {
  ClearSettings();
  if (!options) return;
  SerialRedirectionRecord& r = SerialRedirection;

  size_t length = 0;
  if (const char* value = OptionValue(options, "redirect=", &length); value && length) {
    if (length >= 3 && StrCompareNI(value, "com", 3) == 0) {
      const char* end = nullptr;
      r.PortNumber = EndsValue(value[3]) ? 0 : StrToUint32(value + 3, &end, 10);
      r.TerminalType = kRedirectTerminalSerial;
    } else if (length == 15 && StrCompareNI(value, "usebiossettings", 15) == 0) {
      ActiveUi.PutStatus("ACPI SRT/SPCR Table Not Supported...");
      return;
    } else {
      const char* end = nullptr;
      const uint32_t address = EndsValue(value[0]) ? 0 : StrToUint32(value, &end, 16);
      // I/O ports are 16 bits wide: a larger value names no port at all.
      if (address != 0 && address <= 0xFFFF) {
        r.PortAddress = address;
        r.PortNumber = 3;
      }
    }
  }

  if (const char* value = OptionValue(options, "redirectbaudrate=", &length); value) {
    if (length >= 6 && memcmp(value, "115200", 6) == 0)
      r.BaudRate = 115200;
    else if (length >= 5 && memcmp(value, "57600", 5) == 0)
      r.BaudRate = 57600;
    else if (length >= 5 && memcmp(value, "19200", 5) == 0)
      r.BaudRate = 19200;
    else
      r.BaudRate = 9600;
  }

  if (r.PortNumber == 0) return;
  if (r.BaudRate == 0) r.BaudRate = 9600;
  if (r.PortAddress == 0) {
    if (r.PortNumber < 1 || r.PortNumber > 4) r.PortNumber = 1;
    r.PortAddress = kComBases[r.PortNumber - 1];
  }
  const uint16_t base = uint16_t(r.PortAddress);

  if (!UartAnswers(base)) return;
  // A second boot attempt finds the port already set up: it stays the terminal as it is.
  if (TerminalPort != base || TerminalBaud != r.BaudRate) {
    ProgramUart(base, r.BaudRate);
    TerminalPort = base;
    TerminalBaud = r.BaudRate;
    SendSlowly(base, r.BaudRate, "\x1B[m");
  }
  r.DataBits = 8;
  r.StopBits = 1;
  r.Parity = 0;
  SerialRedirectionActive = true;
}
