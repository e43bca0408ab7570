// PC port I/O of the fake machine: every access is recorded, and COM1 (0x3F8) behaves like a
// 16550 UART whose transmitted bytes collect in Firmware::serial().
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fakefw {

class Ports {
 public:
  struct Access {
    uint16_t port;
    uint8_t value;
    bool write;
  };

  explicit Ports(std::string& serial) : serial_(serial) {}

  void out(uint16_t port, uint8_t value);
  uint8_t in(uint16_t port);

  const std::vector<Access>& accesses() const { return accesses_; }
  // The writes alone, in order.
  std::vector<Access> writes() const;
  void clear() { accesses_.clear(); }
  // Answers every read from now on (a device model of the test's own); nullptr: back to the
  // COM1 model and 0xFF from every other port.
  void setReader(std::function<uint8_t(uint16_t port)> reader) { reader_ = std::move(reader); }
  // COM1 as programmed: divisor latch and line control.
  uint16_t com1Divisor() const { return divisor_; }
  uint8_t com1LineControl() const { return lineControl_; }
  // What the line status register reads; 0x60 (transmitter empty) by default. A value without
  // bit 5 models a transmitter that never gets ready.
  void setCom1LineStatus(uint8_t value) { lineStatus_ = value; }
  size_t com1StatusReads() const { return statusReads_; }

 private:
  std::string& serial_;
  std::vector<Access> accesses_;
  std::function<uint8_t(uint16_t)> reader_;
  uint16_t divisor_ = 0;
  uint8_t lineControl_ = 0;
  uint8_t lineStatus_ = 0x60;
  size_t statusReads_ = 0;
};

}  // namespace fakefw
