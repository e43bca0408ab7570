/*
 * Issues one byte-wide in or out instruction per call, volatile so repeated polls are never
 * merged.
 */
#include "arch/uefi/portio.h"

extern "C" void PortOut8(uint16_t port, uint8_t value) {
  __asm__ __volatile__("outb %0, %1" : : "a"(value), "Nd"(port));
}

extern "C" uint8_t PortIn8(uint16_t port) {
  uint8_t value;
  __asm__ __volatile__("inb %1, %0" : "=a"(value) : "Nd"(port));
  return value;
}
