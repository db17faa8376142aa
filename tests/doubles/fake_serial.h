// A serial layer for tests of the door's connection: records every call in
// order and answers as the test scripts it.
//
// It keeps the host layer's contract: one port slot (a second OpenPort is
// 2900), a port index outside 0..7 does not answer (8906 with the UART
// driver, 2950 with the FOSSIL driver), operations on a port that is not
// open do nothing, and the UART resources follow the same PortResourceTable
// rules as the host layer. The FIFOs are those of PC UARTs
// (emulated_uarts.h), which a test may find on.
//
//   FakeSerial serial;
//   serial.carrierChecks = 1;     // present at the open, lost at the next check
//   serial.refuseSends = 3;       // the first three CanSend calls say false
//   ... code under test ...
//   EXPECT_EQ(serial.sent, "\x1B[2J");
//   EXPECT_THAT(serial.calls, Contains("SetDtr(on)"));
//
// Call texts, one per call, arguments as shown (numbers in hex where the
// door thinks of them in hex):
//   SelectDriver(Uart) SelectDriver(Fossil) SetDeviceDirectory(<dir>) SetCallerHandle(<n>)
//   SetPortResources(3,0x2E8,5,0x0D) ClassifyUart(0x2E8,off)
//   UartFifoEnabled(0x2E8) SetUartFifo(0x2E8,on,8) OpenPort(0,5000,5000)
//   Status CarrierPresent SetPortOptions(0xA000) ClearPortOptions(0x0020)
//   PortOptionsSet(0x0020) SetDtr(on) SetRts(off)
//   EnableHardwareFlow(4000,500,0x0A) CreateModemRecord ReleaseModemRecord
//   CanSend PutByte(0x1B) WaitForRoom(100) TransmitterEmpty DrainOutput(10)
//   FlushInput ClosePort
// A call that takes a port handle and gets one that is not the open port
// ends in " on closed port" (ReleaseModemRecord excepted: the record
// outlives the port's close).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial.h"
#include "platform/serial_port_resources.h"
#include "tests/doubles/emulated_uarts.h"

namespace kestravo::test {

class FakeSerial : public platform::SerialLayer {
 public:
  static constexpr platform::PortHandle kPort = 7;
  static constexpr int kForever = -1;

  // Script, set by the test.
  int openFailure = 0;           // non-zero: OpenPort fails with this status
  int carrierChecks = kForever;  // CarrierPresent says true this many times, then false for good
  long carrierBytes = kForever;  // the carrier is lost for good once this many bytes were put
  int refuseSends = 0;           // the next this many CanSend calls say false (kForever: all)
  bool transmitterEmpty = true;  // the answer of TransmitterEmpty
  bool failModemRecord = false;  // CreateModemRecord finds no memory (Status 8)
  std::uint16_t initialOptions = 0;  // option bits set when the port opens
  // What RefusedDevices answers after a failed OpenPort.
  std::vector<platform::RefusedDevice> refusedDevices;
  // UART resources, kept by the host layer's table; and the UARTs' FIFOs,
  // where SetFoundFifo scripts a UART found with its FIFO on. Read them to
  // check what the door asked for.
  platform::PortResourceTable resources;
  EmulatedUarts uarts;

  // Recorded.
  std::vector<std::string> calls;  // every call, in order (texts above)
  std::string sent;                // every byte put while the port was open
  // sent.size() at each PushOutput on the open port (not among the calls).
  std::vector<std::size_t> pushes;
  platform::SerialDriver driver = platform::SerialDriver::kUart;  // the last SelectDriver
  std::string deviceDirectory;                                   // the last SetDeviceDirectory
  std::optional<std::uint64_t> callerHandle;                     // the last SetCallerHandle
  bool open = false;                                             // a port is open
  std::uint16_t options = 0;                                     // the open port's option bits
  bool dtr = false;          // DTR and RTS as the door left them; a close with
  bool rts = false;          //   HangUpOnClose set lowers both
  bool modemRecord = false;  // a modem record exists
  bool hungUp = false;       // a close ran with HangUpOnClose set

  // The calls that change something, in order: `calls` without the pure
  // queries (Status, CarrierPresent, CanSend, TransmitterEmpty,
  // UartFifoEnabled, PortOptionsSet), whose answers show in what follows.
  std::vector<std::string> Commands() const;

  void SelectDriver(platform::SerialDriver selected) override;
  void SetDeviceDirectory(const std::string& directory) override;
  void SetCallerHandle(std::uint64_t handle) override;
  void SetPortResources(int portIndex, std::uint16_t base, std::uint8_t irq,
                        std::uint8_t vector) override;
  // A query of the resource table, not a call on the line: not recorded.
  std::uint16_t PortBase(int portIndex) override;
  int ClassifyUart(std::uint16_t base, bool presenceTest) override;
  bool UartFifoEnabled(std::uint16_t base) override;
  void SetUartFifo(std::uint16_t base, bool on, int triggerLevel) override;
  platform::PortHandle OpenPort(int portIndex, std::size_t receiveBytes,
                                std::size_t transmitBytes) override;
  int Status() override;
  // What the last OpenPort refused: refusedDevices after a failure, else
  // nothing. A query, not a call on the line: not recorded.
  std::vector<platform::RefusedDevice> RefusedDevices() override;
  bool CarrierPresent(platform::PortHandle port) override;
  void SetPortOptions(platform::PortHandle port, std::uint16_t bits) override;
  void ClearPortOptions(platform::PortHandle port, std::uint16_t bits) override;
  bool PortOptionsSet(platform::PortHandle port, std::uint16_t bits) override;
  void SetDtr(platform::PortHandle port, bool on) override;
  void SetRts(platform::PortHandle port, bool on) override;
  void EnableHardwareFlow(platform::PortHandle port, std::size_t fullMark, std::size_t resumeMark,
                          std::uint8_t flowOptions) override;
  bool CreateModemRecord(platform::PortHandle port) override;
  void ReleaseModemRecord(platform::PortHandle port) override;
  bool CanSend(platform::PortHandle port) override;
  void PutByte(platform::PortHandle port, std::uint8_t byte) override;
  void PushOutput(platform::PortHandle port) override;
  void WaitForRoom(platform::PortHandle port, int milliseconds) override;
  bool TransmitterEmpty(platform::PortHandle port) override;
  void DrainOutput(platform::PortHandle port, int ticks) override;
  void FlushInput(platform::PortHandle port) override;
  void ClosePort(platform::PortHandle port) override;

 private:
  // Records a call on a port; true when the port is the open one.
  bool OnPort(platform::PortHandle port, std::string text);

  int status_ = 0;
  bool carrierLost_ = false;
  bool lastOpenFailed_ = false;
};

}  // namespace kestravo::test
