/*
 * Records port writes and answers port reads through a replaceable reader, while halting throws to
 * unwind into the test. Log and reader are shared by the whole process, so Clear must separate
 * tests.
 */
#include "fakehw.h"

#include "arch/uefi/machine.h"
#include "arch/uefi/portio.h"

namespace fakehw {
namespace {
std::vector<PortWrite> writes;
std::function<uint8_t(uint16_t)> reader;
}  // namespace

std::vector<PortWrite>& Writes() { return writes; }
void SetReader(std::function<uint8_t(uint16_t)> r) { reader = std::move(r); }
void Clear() {
  writes.clear();
  reader = nullptr;
}
}  // namespace fakehw

extern "C" void PortOut8(uint16_t port, uint8_t value) { fakehw::writes.push_back({port, value}); }

extern "C" uint8_t PortIn8(uint16_t port) {
  if (fakehw::reader) return fakehw::reader(port);
  return (port & 7) == 5 ? 0x20 : 0xFF;
}

void HaltForever() { throw fakehw::Halted{}; }
