// PC port I/O. The firmware build uses the processor's in/out instructions (portio_hw.cpp);
// host tests link a recorder in their place, so that code driving a UART can be checked.
#pragma once

#include <stdint.h>

extern "C" {
void PortOut8(uint16_t port, uint8_t value);
uint8_t PortIn8(uint16_t port);
}
