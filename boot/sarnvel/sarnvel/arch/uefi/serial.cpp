#include "arch/uefi/machine.h"
#include "arch/uefi/portio.h"

namespace {

constexpr uint16_t kCom1 = 0x3F8;
constexpr uint8_t kTransmitterEmpty = 0x20;
constexpr uint32_t kMaxPolls = 65536;

}  // namespace

void SerialTrace(const CHAR16* text) {
  // 115,200 baud (divisor 1), 8 data bits, no parity, 1 stop bit, DTR and RTS on.
  PortOut8(kCom1 + 3, 0x80);
  PortOut8(kCom1 + 0, 1);
  PortOut8(kCom1 + 1, 0);
  PortOut8(kCom1 + 3, 3);
  PortOut8(kCom1 + 4, 3);
  if (!text) return;
  for (; *text; ++text) {
    uint8_t byte = *text < 128 ? static_cast<uint8_t>(*text) : '?';
    // A port that never reports an empty transmitter (no UART fitted) must not hang the
    // loader: after the last poll the byte is written anyway.
    for (uint32_t poll = 0; poll < kMaxPolls; ++poll) {
      if (PortIn8(kCom1 + 5) & kTransmitterEmpty) break;
    }
    PortOut8(kCom1, byte);
  }
}
