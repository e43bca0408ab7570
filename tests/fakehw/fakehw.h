// Host stand-ins for the loader's hardware routines, with what a test needs to see.
#pragma once

#include <stdint.h>

#include <functional>
#include <vector>

namespace fakehw {

struct PortWrite {
  uint16_t Port;
  uint8_t Value;
};

// Every PortOut8 since the last Clear, in order.
std::vector<PortWrite>& Writes();
// What PortIn8 answers; default: 0x20 (transmitter empty) for a line status register, else 0xFF.
void SetReader(std::function<uint8_t(uint16_t)> reader);
void Clear();

// Thrown by HaltForever, which on the host must end the test case instead of the process.
struct Halted {};

}  // namespace fakehw
