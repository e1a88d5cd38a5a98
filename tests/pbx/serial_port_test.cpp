/*
 * Runs the serial port against a fake device that logs its calls, and checks the port search, line
 * settings, reopening, failed closes, write retries and the handling of error words. Most tests
 * put values in the ini, call OpenSerialPort on the link, then inject a failure through a field of
 * the fake and call the port directly. Results are read from the device log, the recorded screen
 * events and the ini. The device log and screen events accumulate, so they are cleared before a
 * step whose calls or alarms are counted alone.
 */
#include "tests/pbx/link_fixture.h"

namespace vorn::test {
namespace {

using S = platform::SerialLineSettings;

class SerialPortTest : public LinkFixture {
 protected:
  SerialPort& port() { return link->serial; }
  std::vector<std::string> Alarms() const { return screen.Events("alarm"); }
};

// What a successful (re)open does after the previous handle is closed.
const std::vector<std::string> kConfigured = {"open COM3", "setup 4096 4096", "setstate", "mask", "timeouts", "clear"};

TEST_F(SerialPortTest, SearchOpensTheThirdPortAndStoresItsName) {
  dev->openErrors["COM1"] = 2;
  dev->openErrors["COM2"] = 13;
  EXPECT_EQ(link->OpenSerialPort(), 1);
  EXPECT_EQ(IniValue(key::kSerial, key::kPorta), "COM3");
  EXPECT_EQ(screen.field, "COM3");
  // The found port is opened twice: the search opens it, reads its state and closes it, then the
  // normal open configures it. The two failed names leave no close, as they gave no handle.
  std::vector<std::string> expected = {"open COM1 fail 2", "open COM2 fail 13", "open COM3", "getstate", "close"};
  expected.insert(expected.end(), kConfigured.begin(), kConfigured.end());
  EXPECT_EQ(dev->log, expected);
  EXPECT_TRUE(Alarms().empty());
}

TEST_F(SerialPortTest, SearchWithNoWorkingPortRaisesTheUnavailableAlarm) {
  // COM9 fails as well, so a search running past COM8 would show as a ninth failed open instead of
  // quietly succeeding.
  for (int i = 1; i <= 9; ++i) dev->openErrors["COM" + std::to_string(i)] = 2;
  EXPECT_EQ(link->OpenSerialPort(), 0);
  EXPECT_FALSE(port().IsOpen());
  EXPECT_EQ(dev->Count("open"), 8);
  EXPECT_EQ(Alarms(), (std::vector<std::string>{"alarm Porta indisponível|"}));
  // Only the eight names were tried; none of them, nor a ninth, is shown.
  EXPECT_EQ(dev->Count("open COM9"), 0);
  EXPECT_EQ(port().portName(), "");
  EXPECT_EQ(screen.field, "");
  // A failed search stores no name. A stored name would make the next start try that one port
  // instead of searching.
  EXPECT_EQ(IniValue(key::kSerial, key::kPorta), "<missing>");
  EXPECT_TRUE(port().searching());
}

// The adapter was not plugged in at start: later reopens search again and
// take the first port that appears, as the start-up would have.
TEST_F(SerialPortTest, FailedSearchSearchesAgainOnEveryReopen) {
  for (int i = 1; i <= 8; ++i) dev->openErrors["COM" + std::to_string(i)] = 2;
  ASSERT_EQ(link->OpenSerialPort(), 0);
  dev->ClearLog();
  port().ReopenSerialPort();
  EXPECT_EQ(dev->Count("open COM"), 8);
  EXPECT_EQ(dev->Count("open COM9"), 0);
  EXPECT_FALSE(port().IsOpen());
  EXPECT_EQ(screen.field, "");

  dev->openErrors.erase("COM2");
  // The speed changes after the failed start, so 9600 on the device shows that the reopen which
  // finds a port reads the line settings from the ini at that moment.
  Ini(key::kSerial, key::kVelocidade, "9600");
  dev->ClearLog();
  port().ReopenSerialPort();
  EXPECT_TRUE(port().IsOpen());
  EXPECT_EQ(dev->log.front(), "open COM1 fail 2");
  EXPECT_EQ(dev->openName, "COM2");
  EXPECT_EQ(screen.field, "COM2");
  EXPECT_EQ(IniValue(key::kSerial, key::kPorta), "COM2");
  EXPECT_EQ(dev->applied.baudRate, 9600u);
  EXPECT_FALSE(port().searching());
  // From now on the found port is the one reopened.
  dev->ClearLog();
  port().ReopenSerialPort();
  // One open means no search pass came first: COM1 would have been tried before COM2, and COM2
  // opened twice.
  EXPECT_EQ(dev->Count("open"), 1);
  EXPECT_EQ(dev->openName, "COM2");
}

TEST_F(SerialPortTest, StoredPortIsOpenedOnceAndNotRewritten) {
  Ini(key::kSerial, key::kPorta, "COM2");
  dev->openErrors["COM2"] = 16;
  EXPECT_EQ(link->OpenSerialPort(), 0);
  // A stored name gets a single attempt and no search follows its failure, even though the other
  // ports would open. The alarm then carries the name, which stays empty after a failed search.
  EXPECT_EQ(dev->log, (std::vector<std::string>{"open COM2 fail 16"}));
  EXPECT_EQ(Alarms(), (std::vector<std::string>{"alarm Porta indisponível|COM2"}));
  EXPECT_EQ(screen.field, "COM2");

  dev->openErrors.clear();
  dev->ClearLog();
  Ini(key::kSerial, key::kPorta, "COM4");
  EXPECT_EQ(link->OpenSerialPort(), 1);
  // The log begins with the open, not a close, because the failed COM2 attempt left no handle
  // behind.
  EXPECT_EQ(dev->log.front(), "open COM4");
  EXPECT_EQ(port().portName(), "COM4");
}

TEST_F(SerialPortTest, LineSettingKeysAreWrittenBackWithTheirDefaults) {
  // The driver starts with flow control on and 7 data bits, none of which has an ini key here. The
  // values applied below show that they are overridden, not inherited from the driver.
  dev->driverState.xonXoff = true;
  dev->driverState.ctsFlow = true;
  dev->driverState.byteSize = 7;
  EXPECT_EQ(link->OpenSerialPort(), 1);
  EXPECT_EQ(IniValue(key::kSerial, key::kVelocidade), "19200");
  EXPECT_EQ(IniValue(key::kSerial, key::kParidade), "None");
  EXPECT_EQ(IniValue(key::kSerial, key::kBitsDeParada), "1");
  const S& a = dev->applied;
  EXPECT_EQ(a.baudRate, 19200u);
  EXPECT_EQ(a.parity, S::kNone);
  EXPECT_EQ(a.stopBits, S::kOne);
  EXPECT_EQ(a.byteSize, 8);
  EXPECT_TRUE(a.parityCheck);
  EXPECT_FALSE(a.xonXoff);
  EXPECT_FALSE(a.ctsFlow);
  EXPECT_FALSE(a.dsrFlow);
  EXPECT_TRUE(a.dtrOn);
  EXPECT_TRUE(a.rtsOn);
}

TEST_F(SerialPortTest, StoredLineSettingsAreAppliedAndKeptAsWritten) {
  Ini(key::kSerial, key::kVelocidade, "56000");
  Ini(key::kSerial, key::kParidade, "Odd");
  Ini(key::kSerial, key::kBitsDeParada, "1.5");
  EXPECT_EQ(link->OpenSerialPort(), 1);
  EXPECT_EQ(dev->applied.baudRate, 56000u);
  EXPECT_EQ(dev->applied.parity, S::kOdd);
  EXPECT_EQ(dev->applied.stopBits, S::kOneAndHalf);

  // An unlisted speed falls back to 19200 on the device, but the ini keeps the text as typed.
  Ini(key::kSerial, key::kVelocidade, "12345");
  EXPECT_EQ(link->OpenSerialPort(), 1);
  EXPECT_EQ(dev->applied.baudRate, 19200u);
  EXPECT_EQ(IniValue(key::kSerial, key::kVelocidade), "12345");
}

// Matching is exact, with no trimming or case folding: "odd" is not Odd and " 9600" is not 9600.
// The fallbacks differ: unknown parity gives Space, not None, while unknown speed gives 19200 and
// unknown stop bits give one.
TEST(SerialLineTexts, LookUps) {
  struct {
    const char* text;
    std::uint8_t parity;
  } parities[] = {{"None", S::kNone}, {"Even", S::kEven}, {"Odd", S::kOdd},    {"Mark", S::kMark},
                  {"Space", S::kSpace}, {"odd", S::kSpace}, {"", S::kSpace}, {"Nothing", S::kSpace}};
  for (const auto& p : parities) EXPECT_EQ(SerialParityOf(p.text), p.parity) << p.text;

  struct {
    const char* text;
    std::uint32_t baud;
  } speeds[] = {{"110", 110},     {"14400", 14400},   {"56000", 56000}, {"128000", 128000},
                {"256000", 256000}, {"19200", 19200}, {"9601", 19200},  {" 9600", 19200}};
  for (const auto& s : speeds) EXPECT_EQ(SerialSpeedOf(s.text), s.baud) << s.text;

  EXPECT_EQ(SerialStopBitsOf("1"), S::kOne);
  EXPECT_EQ(SerialStopBitsOf("1.5"), S::kOneAndHalf);
  EXPECT_EQ(SerialStopBitsOf("2"), S::kTwo);
  EXPECT_EQ(SerialStopBitsOf("3"), S::kOne);
}

TEST_F(SerialPortTest, ReopenReportsTheFailingStepAndSkipsTheRest) {
  Ini(key::kSerial, key::kPorta, "COM1");
  ASSERT_EQ(link->OpenSerialPort(), 1);
  struct Case {
    // A pointer to the fake's error field lets one loop inject the failure at a different step in
    // each case.
    int FakeSerialDevice::*error;
    const char* text;
    // The expected log ends at the failing step, so a later call, such as the final clear, would
    // break the comparison.
    std::vector<std::string> log;
  } cases[] = {
      {&FakeSerialDevice::setupError, "SetupComm da porta COM1 Erro:5", {"close", "open COM1", "setup 4096 4096 fail 5"}},
      {&FakeSerialDevice::setStateError, "SetCommState da porta COM1 Erro:5",
       {"close", "open COM1", "setup 4096 4096", "setstate fail 5"}},
      {&FakeSerialDevice::maskError, "SetCommMask da porta COM1 Erro:5",
       {"close", "open COM1", "setup 4096 4096", "setstate", "mask fail 5"}},
      {&FakeSerialDevice::timeoutsError, "SetCommTimeouts da porta COM1 Erro:5",
       {"close", "open COM1", "setup 4096 4096", "setstate", "mask", "timeouts fail 5"}},
  };
  for (const Case& c : cases) {
    dev->*c.error = 5;
    dev->ClearLog();
    screen.Clear();
    port().ReopenSerialPort();
    EXPECT_EQ(dev->log, c.log) << c.text;
    EXPECT_EQ(Alarms(), (std::vector<std::string>{std::string("alarm Porta Serial|") + c.text}));
    EXPECT_TRUE(port().IsOpen()) << c.text;  // open, configured only up to the failed step
    // Reset before the next case, or that one would stop too early: with setupError still 5, the
    // SetCommState case would end at setup.
    dev->*c.error = 0;
  }

  // When the open itself fails, the alarm says the port is blocked instead of naming a step and
  // error number, and the port is left closed.
  dev->openErrors["COM1"] = 16;
  screen.Clear();
  port().ReopenSerialPort();
  EXPECT_EQ(Alarms(), (std::vector<std::string>{"alarm Porta Serial|Porta serial COM1 está bloqueada"}));
  EXPECT_FALSE(port().IsOpen());
}

TEST_F(SerialPortTest, CloseFailureEndsTheProgramOnReopenButNotOnOpen) {
  Ini(key::kSerial, key::kPorta, "COM1");
  ASSERT_EQ(link->OpenSerialPort(), 1);
  // Read before the call, because the alarm quotes the handle that failed to close, and the open
  // that follows replaces it.
  long handle = dev->Handle();
  dev->closeError = 9;
  dev->failCloses = 1;
  screen.Clear();
  // Here a failed close raises the alarm, and the open still goes ahead and succeeds.
  EXPECT_EQ(link->OpenSerialPort(), 1);
  EXPECT_EQ(screen.Events("alarm"),
            (std::vector<std::string>{"alarm Porta Serial|Fechamento da porta COM1 hComm:" + std::to_string(handle) +
                                      " Erro:9"}));
  EXPECT_EQ(screen.Count("end"), 0);
  EXPECT_TRUE(port().IsOpen());

  handle = dev->Handle();
  dev->failCloses = 1;
  dev->ClearLog();
  screen.Clear();
  port().ReopenSerialPort();
  // The whole event list is compared, so the order counts too: the alarm comes before the end of
  // the program. No open is tried afterwards.
  EXPECT_EQ(screen.events(), (std::vector<std::string>{"alarm Porta Serial|Fechamento da porta COM1 hComm:" +
                                                           std::to_string(handle) + " Erro:9",
                                                       "end 0"}));
  EXPECT_EQ(dev->Count("open"), 0);
}

TEST_F(SerialPortTest, WritesRetryThroughReopens) {
  Ini(key::kSerial, key::kPorta, "COM1");
  ASSERT_EQ(link->OpenSerialPort(), 1);
  const std::uint8_t b[3] = {1, 2, 3};
  dev->ClearLog();
  EXPECT_EQ(port().SerialWrite(b, 3), 1);
  EXPECT_EQ(dev->written, (Bytes{1, 2, 3}));

  // Two failed writes cost two reopens and the third attempt succeeds, so the caller sees 1.
  dev->failWrites = 2;
  EXPECT_EQ(port().SerialWrite(b, 1), 1);
  EXPECT_EQ(dev->Count("open"), 2);

  dev->ClearLog();
  // Three attempts are the limit: a fourth would have succeeded, as the injected failures are used
  // up. The last failure also reopens the port, hence three opens and not two.
  dev->failWrites = 3;
  EXPECT_EQ(port().SerialWrite(b, 1), 0);
  EXPECT_EQ(dev->Count("open"), 3);

  // A device that takes no bytes also makes the write return 0; -1 restores normal writing.
  dev->writeReturns = 0;
  EXPECT_EQ(port().SerialWrite(b, 1), 0);
  dev->writeReturns = -1;

  // The failed reopen leaves the port closed. The write after it must return 0 without touching
  // the device, not even to reopen it.
  dev->openErrors["COM1"] = 2;
  port().ReopenSerialPort();
  dev->ClearLog();
  EXPECT_EQ(port().SerialWrite(b, 1), 0);  // no port: nothing tried
  EXPECT_TRUE(dev->log.empty());
}

// The error word is matched as a whole, not bit by bit: frame and overrun each cause a reopen
// alone, but the two combined do not. Zero and an unlisted bit are ignored as well.
TEST_F(SerialPortTest, OnlySingleKnownErrorBitsReopen) {
  Ini(key::kSerial, key::kPorta, "COM1");
  ASSERT_EQ(link->OpenSerialPort(), 1);
  struct {
    std::uint32_t word;
    bool reopens;
  } cases[] = {{0, false},
               {platform::kCeRxOver, true},
               {platform::kCeOverrun, true},
               {platform::kCeRxParity, true},
               {platform::kCeFrame, true},
               {platform::kCeBreak, true},
               {platform::kCeTxFull, true},
               {platform::kCeIoe, true},
               {platform::kCeMode, true},
               {platform::kCeFrame | platform::kCeOverrun, false},
               {0x0020, false}};
  for (const auto& c : cases) {
    dev->errorWords = {c.word};
    // Clears the opens of the previous case, so the count below is 1 or 0 for this word alone.
    dev->ClearLog();
    port().CheckSerialErrors();
    EXPECT_EQ(dev->Count("open"), c.reopens ? 1 : 0) << std::hex << c.word;
  }
}

}  // namespace
}  // namespace vorn::test
