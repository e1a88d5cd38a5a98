// What the serial port tells the log: which port, which device, why.
#include "platform/log.h"
#include "tests/pbx/link_fixture.h"

namespace vorn::test {
namespace {

// Captures log lines about the port as priority number, space, text, so a test can compare level
// and wording together. Texts that neither contain "serial port" nor start with "Falha" are
// dropped.
class SerialPortLogTest : public LinkFixture {
 protected:
  SerialPortLogTest() {
    platform::SetLogSink([this](platform::LogPriority p, const std::string& text) {
      if (text.find("serial port") != std::string::npos || text.find("Falha") == 0)
        lines.push_back(std::to_string(static_cast<int>(p)) + " " + text);
    });
  }
  // The sink holds a pointer to this fixture, so it is removed before lines is destroyed; a later
  // log call would otherwise write to a dead vector.
  ~SerialPortLogTest() override { platform::SetLogSink(nullptr); }
  std::vector<std::string> lines;
};

TEST_F(SerialPortLogTest, EachFailedOpenOfTheSearchIsNamed) {
  dev->openErrors["COM1"] = ENOENT;
  dev->openErrors["COM2"] = EACCES;
  EXPECT_EQ(link->OpenSerialPort(), 1);
  EXPECT_EQ(lines, (std::vector<std::string>{"3 cannot open serial port COM1: No such file or directory",
                                             "3 cannot open serial port COM2: Permission denied",
                                             "5 serial port COM3 opened, 19200 baud"}));
}

TEST_F(SerialPortLogTest, APortLostAndRetriedEverySecondIsSaidOnceThenItsReturn) {
  Ini(key::kSerial, key::kPorta, "COM1");
  ASSERT_EQ(link->OpenSerialPort(), 1);
  // Drops the line about the first, successful open.
  lines.clear();
  dev->openErrors["COM1"] = ENOENT;  // the adapter pulled out
  // Five failures with the same error add one line.
  for (int i = 0; i < 5; ++i) link->serial.ReopenSerialPort();
  dev->openErrors["COM1"] = EBUSY;  // another failure is news
  link->serial.ReopenSerialPort();
  link->serial.ReopenSerialPort();
  dev->openErrors.clear();
  link->serial.ReopenSerialPort();
  // The port is already back, so this second success adds nothing.
  link->serial.ReopenSerialPort();
  EXPECT_EQ(lines, (std::vector<std::string>{"3 serial port lost, cannot reopen COM1: No such file or directory",
                                             "3 cannot open serial port COM1: Device or resource busy",
                                             "5 serial port COM1 reopened"}));
}

}  // namespace
}  // namespace vorn::test
