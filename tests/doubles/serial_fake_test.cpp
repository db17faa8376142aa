// The serial double answers as scripted and records what it was asked; the
// host layer's contract it keeps is checked with the host layer's in
// serial_contract_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/doubles/fake_serial.h"

namespace kestravo::test {
namespace {

using platform::kNoPort;
using platform::SerialDriver;

TEST(FakeSerial, OpensOrFailsAsScripted) {
  struct Case {
    const char* name;
    SerialDriver driver;
    // Zero scripts a successful open. The second row scripts kSerialNoMemory and expects the
    // literal 8 from Status(), so a change in the reported number fails here.
    int openFailure;
    int portIndex;
    int status;
  };
  const Case cases[] = {
      {"opens", SerialDriver::kUart, 0, 0, 0},
      {"scripted failure", SerialDriver::kUart, platform::kSerialNoMemory, 0, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each row keeps one row's scripted failure and status out of the next.
    FakeSerial serial;
    serial.openFailure = c.openFailure;
    serial.SelectDriver(c.driver);
    const platform::PortHandle port = serial.OpenPort(c.portIndex, 5000, 5000);
    EXPECT_EQ(serial.Status(), c.status);
    // Handle and status must agree: kNoPort comes back exactly when the status is nonzero.
    EXPECT_EQ(port == kNoPort, c.status != 0);
    EXPECT_EQ(serial.open, c.status == 0);
  }
}

TEST(FakeSerial, CarrierLostAfterScriptedChecksOrBytes) {
  FakeSerial byChecks;
  byChecks.carrierChecks = 2;
  const platform::PortHandle port = byChecks.OpenPort(0, 5000, 5000);
  // A braced list evaluates its elements left to right, so the answers stand in call order: with
  // carrierChecks at 2, calls one and two see the carrier, three and four do not.
  const std::vector<bool> answers = {byChecks.CarrierPresent(port), byChecks.CarrierPresent(port),
                                     byChecks.CarrierPresent(port), byChecks.CarrierPresent(port)};
  EXPECT_EQ(answers, (std::vector<bool>{true, true, false, false}));

  FakeSerial byBytes;
  // Here sent bytes use up the carrier: it is still there after 'a' and gone after 'b', yet 'b'
  // itself is recorded in sent.
  byBytes.carrierBytes = 2;
  const platform::PortHandle other = byBytes.OpenPort(0, 5000, 5000);
  byBytes.PutByte(other, 'a');
  EXPECT_TRUE(byBytes.CarrierPresent(other));
  byBytes.PutByte(other, 'b');
  EXPECT_FALSE(byBytes.CarrierPresent(other));
  EXPECT_EQ(byBytes.sent, "ab");
}

TEST(FakeSerial, RefusesSendsForAScriptedPeriod) {
  FakeSerial serial;
  // Counted in CanSend calls, not in time: two refusals, then the third call is accepted.
  serial.refuseSends = 2;
  const platform::PortHandle port = serial.OpenPort(0, 5000, 5000);
  const std::vector<bool> answers = {serial.CanSend(port), serial.CanSend(port),
                                     serial.CanSend(port)};
  EXPECT_EQ(answers, (std::vector<bool>{false, false, true}));
  // Set again while the port is open, the script takes effect from the next call.
  serial.refuseSends = FakeSerial::kForever;
  EXPECT_FALSE(serial.CanSend(port));
  EXPECT_FALSE(serial.CanSend(port));
}

TEST(FakeSerial, RecordsCallsInOrderAndMarksClosedPortUse) {
  FakeSerial serial;
  serial.initialOptions = platform::kHangUpOnClose;
  serial.SelectDriver(SerialDriver::kFossil);
  const platform::PortHandle port = serial.OpenPort(0, 5000, 5000);
  serial.SetPortOptions(port, 0xA000);
  serial.SetDtr(port, true);
  serial.PutByte(port, 0x1B);
  serial.ClosePort(port);
  serial.ReleaseModemRecord(port);
  // Sent after ClosePort on purpose: the call is logged with the closed-port mark, but 0x41 must
  // not reach sent.
  serial.PutByte(port, 0x41);
  EXPECT_EQ(serial.calls, (std::vector<std::string>{
                              "SelectDriver(Fossil)", "OpenPort(0,5000,5000)",
                              "SetPortOptions(0xA000)", "SetDtr(on)", "PutByte(0x1B)", "ClosePort",
                              "ReleaseModemRecord", "PutByte(0x41) on closed port"}));
  EXPECT_EQ(serial.sent, "\x1B");
  // The port opened with HangUpOnClose set and closed with it.
  EXPECT_TRUE(serial.hungUp);
  // SetDtr raised the line earlier, so false here shows that closing dropped it.
  EXPECT_FALSE(serial.dtr);
}

}  // namespace
}  // namespace kestravo::test
