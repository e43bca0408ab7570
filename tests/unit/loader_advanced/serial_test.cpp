// Serial console redirection from the load options, against a fake UART behind the port I/O
// stand-ins.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "arch/uefi/machine.h"
#include "fakefw/firmware.h"
#include "select/serial_redirect.h"
#include "select/textui.h"

namespace {

// A 16550-style UART at one I/O base: loopback in the modem control register, the scratch
// register, the divisor latch. What it was programmed with is read back from the writes.
class FakeUart {
 public:
  FakeUart(uint16_t base, fakefw::Firmware& fw, bool loopback = true, bool scratch = true)
      : base_(base), fw_(fw), loopback_(loopback), scratch_(scratch) {
    fw_.ports().setReader([this](uint16_t port) { return Read(port); });
  }
  ~FakeUart() { fw_.ports().setReader(nullptr); }

  // The divisor as last latched, and the line control written after it.
  std::optional<uint16_t> Divisor() const {
    std::optional<uint16_t> divisor;
    bool latch = false;
    uint8_t low = 0;
    for (const fakefw::Ports::Access& w : fw_.ports().writes()) {
      if (w.port == base_ + 3) latch = w.value & 0x80;
      if (latch && w.port == base_) low = w.value;
      if (latch && w.port == base_ + 1) divisor = uint16_t(low | w.value << 8);
    }
    return divisor;
  }
  uint8_t Last(uint16_t offset) const {
    uint8_t value = 0;
    for (const fakefw::Ports::Access& w : fw_.ports().writes())
      if (w.port == base_ + offset) value = w.value;
    return value;
  }
  // Bytes sent (data register writes with the latch off).
  std::string Sent() const {
    std::string sent;
    bool latch = false;
    for (const fakefw::Ports::Access& w : fw_.ports().writes()) {
      if (w.port == base_ + 3) latch = w.value & 0x80;
      if (!latch && w.port == base_) sent += char(w.value);
    }
    return sent;
  }
  // Virtual times of the transmitter polls.
  const std::vector<uint64_t>& Polls() const { return polls_; }

 private:
  uint8_t Read(uint16_t port) {
    if (port < base_ || port > base_ + 7) return 0xFF;  // nothing there
    switch (port - base_) {
      case 5:
        polls_.push_back(fw_.clock().now());
        return 0x60;
      case 6: {
        uint8_t control = Last(4);
        if (!loopback_ || !(control & 0x10)) return 0x00;
        // DTR -> DSR, RTS -> CTS, OUT1 -> RI, OUT2 -> DCD.
        return uint8_t((control & 1) << 5 | (control & 2) << 3 | (control & 4) << 4 |
                       (control & 8) << 4);
      }
      case 7:
        return scratch_ ? Last(7) : 0xFF;
      default:
        return Last(uint16_t(port - base_));
    }
  }

  uint16_t base_;
  fakefw::Firmware& fw_;
  bool loopback_, scratch_;
  std::vector<uint64_t> polls_;
};

std::vector<std::string> g_status;
void RecordStatus(const char* text) { g_status.push_back(text); }

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fw_ = std::make_unique<fakefw::Firmware>();
    FirmwareSystemTable = fw_->systemTable();
    ResetSerialRedirection();
    ActiveUi = ConsoleTextUi;
    ActiveUi.PutStatus = RecordStatus;
    g_status.clear();
  }
  void TearDown() override {
    ResetSerialRedirection();
    ActiveUi = ConsoleTextUi;
    FirmwareSystemTable = nullptr;
    fw_.reset();
  }
  fakefw::Firmware& fw() { return *fw_; }

 private:
  std::unique_ptr<fakefw::Firmware> fw_;
};

}  // namespace

TEST_F(SerialTest, Com2At57600ProgramsTheUartAndResetsTheTerminal) {
  FakeUart uart(0x2F8, fw());
  const uint64_t start = fw().clock().stalledMicroseconds();
  SetupSerialRedirection("/FASTDETECT /redirect=com2 /redirectbaudrate=57600");
  ASSERT_TRUE(SerialRedirectionActive);
  EXPECT_EQ(uart.Divisor(), 2);
  EXPECT_EQ(uart.Last(3), 0x03);   // 8 data bits, no parity, 1 stop bit
  EXPECT_EQ(uart.Last(1), 0x00);   // interrupts off
  EXPECT_EQ(uart.Last(4), 0x0B);   // DTR, RTS, OUT2
  EXPECT_EQ(uart.Last(2) & 1, 1);  // FIFO on
  EXPECT_EQ(uart.Sent(), "\x1B[m");
  // 10,000,000 / 5,760 / 6 = 289 us after each byte: the polls before the bytes show it.
  EXPECT_EQ(fw().clock().stalledMicroseconds() - start, 3u * 289);
  ASSERT_EQ(uart.Polls().size(), 3u);
  EXPECT_EQ(uart.Polls()[1] - uart.Polls()[0], 289 * fakefw::kTicksPerMicrosecond);
  EXPECT_EQ(uart.Polls()[2] - uart.Polls()[1], 289 * fakefw::kTicksPerMicrosecond);

  const SerialRedirectionRecord& r = SerialRedirection;
  EXPECT_EQ(r.PortNumber, 2u);
  EXPECT_EQ(r.PortAddress, 0x2F8u);
  EXPECT_EQ(r.BaudRate, 57600u);
  EXPECT_EQ(r.TerminalType, kRedirectTerminalSerial);
  EXPECT_EQ(r.DataBits, 8);
  EXPECT_EQ(r.StopBits, 1);
  EXPECT_EQ(r.PciVendorId, 0xFFFF);
  EXPECT_EQ(r.PciDeviceId, 0xFFFF);
  EXPECT_EQ(ActiveTerminalPort(), 0x2F8);
}

struct RedirectCase {
  const char* options;
  uint16_t uart;  // where the UART answers
  bool active;
  uint32_t port;
  uint16_t address;
  uint32_t baud;
};

class RedirectTable : public SerialTest, public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(RedirectTable, PortAndSpeedFromTheOptions) {
  const RedirectCase& c = GetParam();
  FakeUart uart(c.uart, fw());
  SetupSerialRedirection(c.options);
  EXPECT_EQ(SerialRedirectionActive, c.active);
  EXPECT_TRUE(g_status.empty());
  if (!c.active) {
    EXPECT_EQ(ActiveTerminalPort(), 0);
    EXPECT_EQ(uart.Sent(), "");
    return;
  }
  EXPECT_EQ(SerialRedirection.PortNumber, c.port);
  EXPECT_EQ(SerialRedirection.PortAddress, c.address);
  EXPECT_EQ(SerialRedirection.BaudRate, c.baud);
  EXPECT_EQ(uart.Divisor(), 115200 / c.baud);
  EXPECT_EQ(uart.Sent(), "\x1B[m");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RedirectTable,
    ::testing::Values(
        RedirectCase{"/REDIRECT=COM1", 0x3F8, true, 1, 0x3F8, 9600},
        RedirectCase{"redirect=com3 redirectbaudrate=115200", 0x3E8, true, 3, 0x3E8, 115200},
        RedirectCase{"redirect=Com4\tredirectbaudrate=19200x", 0x2E8, true, 4, 0x2E8, 19200},
        RedirectCase{"redirect=com2 redirectbaudrate=38400", 0x2F8, true, 2, 0x2F8, 9600},
        // Other port numbers count as COM1.
        RedirectCase{"redirect=com9", 0x3F8, true, 1, 0x3F8, 9600},
        // A hexadecimal I/O address is port 3 at that address.
        RedirectCase{"redirect=2f8 redirectbaudrate=57600", 0x2F8, true, 3, 0x2F8, 57600},
        RedirectCase{"/redirect=0x3E8/redirectbaudrate=115200", 0x3E8, true, 3, 0x3E8, 115200},
        // No port: off.
        RedirectCase{"redirect=0", 0x3F8, false, 0, 0, 0},
        RedirectCase{"redirect=com", 0x3F8, false, 0, 0, 0},
        RedirectCase{"redirect= /SOS", 0x3F8, false, 0, 0, 0},
        RedirectCase{"redirectbaudrate=57600", 0x3F8, false, 0, 0, 0},
        RedirectCase{"/REDIRECTCOM1", 0x3F8, false, 0, 0, 0},
        RedirectCase{"", 0x3F8, false, 0, 0, 0},
        // An address that is no I/O port.
        RedirectCase{"redirect=103F8", 0x3F8, false, 0, 0, 0},
        // The port does not answer.
        RedirectCase{"redirect=com1", 0x2F8, false, 0, 0, 0}));

TEST_F(SerialTest, FirmwareSettingsAreNotSupported) {
  FakeUart uart(0x3F8, fw());
  SetupSerialRedirection("/redirect=UseBiosSettings /redirectbaudrate=115200");
  EXPECT_FALSE(SerialRedirectionActive);
  EXPECT_EQ(g_status, std::vector<std::string>{"ACPI SRT/SPCR Table Not Supported..."});
  EXPECT_TRUE(fw().ports().writes().empty());
}

TEST_F(SerialTest, APortThatDoesNotAnswerLeavesRedirectionOff) {
  // Nothing at 0x2F8: every read gives 0xFF, so neither loopback nor scratch test passes.
  SetupSerialRedirection("redirect=com2 redirectbaudrate=57600");
  EXPECT_FALSE(SerialRedirectionActive);
  EXPECT_EQ(ActiveTerminalPort(), 0);
  for (const fakefw::Ports::Access& w : fw().ports().writes()) {
    EXPECT_NE(w.port, 0x2F8 + 3) << "line control programmed";
    EXPECT_NE(w.port, 0x2F8) << "data sent";
  }
  // The modem control register is put back after the loopback test.
  EXPECT_EQ(fw().ports().writes().back().port, 0x2F8 + 7);
}

TEST_F(SerialTest, ScratchRegisterWhenLoopbackFails) {
  FakeUart uart(0x3F8, fw(), /*loopback=*/false);
  SetupSerialRedirection("redirect=com1");
  EXPECT_TRUE(SerialRedirectionActive);
  size_t scratch = 0;
  std::vector<uint8_t> modemControl;
  for (const fakefw::Ports::Access& w : fw().ports().writes()) {
    scratch += w.port == 0x3F8 + 7;
    if (w.port == 0x3F8 + 4) modemControl.push_back(w.value);
  }
  EXPECT_EQ(scratch, 256u);
  // Loopback off and on, the old value back, then DTR, RTS and OUT2 when programming.
  EXPECT_EQ(modemControl, (std::vector<uint8_t>{0x10, 0x1F, 0x00, 0x0B}));

  fw().ports().clear();
  ResetSerialRedirection();
  FakeUart broken(0x3F8, fw(), /*loopback=*/false, /*scratch=*/false);
  SetupSerialRedirection("redirect=com1");
  EXPECT_FALSE(SerialRedirectionActive);
}

TEST_F(SerialTest, ASecondBootAttemptKeepsTheTerminal) {
  FakeUart uart(0x2F8, fw());
  SetupSerialRedirection("redirect=com2 redirectbaudrate=57600");
  fw().ports().clear();
  SetupSerialRedirection("redirect=com2 redirectbaudrate=57600");
  EXPECT_TRUE(SerialRedirectionActive);
  EXPECT_EQ(SerialRedirection.PortAddress, 0x2F8u);
  EXPECT_EQ(uart.Sent(), "");  // not programmed or reset again
  EXPECT_FALSE(uart.Divisor().has_value());
  // Another speed programs it anew.
  SetupSerialRedirection("redirect=com2 redirectbaudrate=115200");
  EXPECT_EQ(uart.Divisor(), 1);
  EXPECT_EQ(uart.Sent(), "\x1B[m");
}
