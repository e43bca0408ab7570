// Host stand-ins for the loader's hardware routines (the *_hw.cpp files of the firmware build):
// port I/O goes to the fake machine's ports, and halting ends the run with fakefw::Halted.
// Without a fake firmware in place, writes go nowhere and reads answer 0xFF (the target
// fakefw_hw, linked by every host build of loader code).
#include <cstdint>

#include "fakefw/firmware.h"

extern "C" void PortOut8(uint16_t port, uint8_t value) {
  if (fakefw::Firmware* fw = fakefw::Firmware::active()) fw->ports().out(port, value);
}

extern "C" uint8_t PortIn8(uint16_t port) {
  fakefw::Firmware* fw = fakefw::Firmware::active();
  return fw ? fw->ports().in(port) : 0xFF;
}

[[noreturn]] void HaltForever() {
  if (fakefw::Firmware* fw = fakefw::Firmware::active()) fw->enter("HaltForever", false);
  throw fakefw::Halted{};
}
