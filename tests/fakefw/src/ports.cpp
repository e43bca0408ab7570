// Port I/O recorder with a COM1 model.
#include "fakefw/ports.h"

namespace fakefw {

namespace {
constexpr uint16_t kCom1 = 0x3F8;
constexpr uint8_t kDivisorLatch = 0x80;
}  // namespace

void Ports::out(uint16_t port, uint8_t value) {
  accesses_.push_back({port, value, true});
  // With the latch bit set, the first two ports hold the divisor. Writing 0x80 to port 0x3FB and
  // then 1 to 0x3F8 sets the low divisor byte; with the bit clear, that 1 would be added to the
  // serial output.
  const bool latch = lineControl_ & kDivisorLatch;
  switch (port) {
    case kCom1:
      if (latch)
        divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | value);
      else
        serial_ += static_cast<char>(value);
      break;
    case kCom1 + 1:
      if (latch) divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | (value << 8));
      break;
    case kCom1 + 3:
      lineControl_ = value;
      break;
    default:
      break;
  }
}

std::vector<Ports::Access> Ports::writes() const {
  std::vector<Access> w;
  for (const Access& a : accesses_)
    if (a.write) w.push_back(a);
  return w;
}

uint8_t Ports::in(uint16_t port) {
  accesses_.push_back({port, 0, false});
  // A reader replaces the whole model, so statusReads_ does not count then.
  if (reader_) return reader_(port);
  if (port == kCom1 + 5) {
    ++statusReads_;
    return lineStatus_;
  }
  if (port == kCom1 + 3) return lineControl_;
  return 0xFF;  // nothing answers
}

}  // namespace fakefw
