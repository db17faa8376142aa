// The serial layer's contract, held by the door's double and by the host
// layer alike: the same cases run against test::FakeSerial and against the
// host layer on real peers (a pseudo-terminal for the UART driver, a
// socketpair for the FOSSIL driver), so that tests of the door written
// against the double hold for the host.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/serial.h"
#include "tests/doubles/fake_serial.h"
#include "tests/support/serial_peers.h"

namespace kestravo::platform {
namespace {

// The door's double; it needs no peer.
class FakeLayer {
 public:
  SerialLayer& Connect(SerialDriver driver) {
    serial_.SelectDriver(driver);
    return serial_;
  }

 private:
  test::FakeSerial serial_;
};

// The host layer with a real peer for the driver.
class HostLayer {
 public:
  SerialLayer& Connect(SerialDriver driver) {
    if (driver == SerialDriver::kUart) {
      peer_ = std::make_unique<test::PtyPeer>();
    } else {
      peer_ = std::make_unique<test::SocketPeer>();
    }
    serial_->SelectDriver(driver);
    serial_->SetDeviceDirectory(peer_->Directory());
    return *serial_;
  }

 private:
  std::unique_ptr<test::Peer> peer_;
  std::unique_ptr<SerialLayer> serial_ = MakeHostSerialLayer();
};

template <typename Layer>
class SerialContract : public ::testing::Test {};
using Layers = ::testing::Types<FakeLayer, HostLayer>;
TYPED_TEST_SUITE(SerialContract, Layers);

constexpr SerialDriver kDrivers[] = {SerialDriver::kUart, SerialDriver::kFossil};

std::string NameOf(SerialDriver driver) { return driver == SerialDriver::kUart ? "UART" : "FOSSIL"; }

TYPED_TEST(SerialContract, PortIndexOutsideTheComPortsDoesNotAnswer) {
  for (const SerialDriver driver : kDrivers) {
    for (const int index : {-1, kPortCount}) {
      TypeParam layer;
      SerialLayer& serial = layer.Connect(driver);
      EXPECT_EQ(serial.OpenPort(index, 5000, 5000), kNoPort) << NameOf(driver) << " " << index;
      EXPECT_EQ(serial.Status(), driver == SerialDriver::kUart ? kSerialNoUart : kSerialNoFossil)
          << NameOf(driver) << " " << index;
    }
  }
}

TYPED_TEST(SerialContract, OneSlotAndTheOpenPortKeepsItsLine) {
  for (const SerialDriver driver : kDrivers) {
    TypeParam layer;
    SerialLayer& serial = layer.Connect(driver);
    const PortHandle port = serial.OpenPort(0, 5000, 5000);
    ASSERT_NE(port, kNoPort) << NameOf(driver);
    EXPECT_EQ(serial.Status(), kSerialOk) << NameOf(driver);
    EXPECT_EQ(serial.OpenPort(0, 5000, 5000), kNoPort) << NameOf(driver);
    EXPECT_EQ(serial.Status(), kSerialNoPortSlot) << NameOf(driver);
    EXPECT_TRUE(serial.CarrierPresent(port)) << NameOf(driver);
    EXPECT_TRUE(serial.CanSend(port)) << NameOf(driver);
  }
}

TYPED_TEST(SerialContract, OptionBitsStartClearAndAreKept) {
  for (const SerialDriver driver : kDrivers) {
    TypeParam layer;
    SerialLayer& serial = layer.Connect(driver);
    const PortHandle port = serial.OpenPort(0, 5000, 5000);
    ASSERT_NE(port, kNoPort) << NameOf(driver);
    EXPECT_FALSE(serial.PortOptionsSet(port, kHangUpOnClose)) << NameOf(driver);
    serial.SetPortOptions(port, 0xA000);
    EXPECT_TRUE(serial.PortOptionsSet(port, 0xA000)) << NameOf(driver);
    EXPECT_TRUE(serial.PortOptionsSet(port, 0x8000)) << NameOf(driver);
    EXPECT_FALSE(serial.PortOptionsSet(port, 0xA020)) << NameOf(driver);
    serial.ClearPortOptions(port, 0x2000);
    EXPECT_TRUE(serial.PortOptionsSet(port, 0x8000)) << NameOf(driver);
    EXPECT_FALSE(serial.PortOptionsSet(port, 0x2000)) << NameOf(driver);
  }
}

TYPED_TEST(SerialContract, AClosedPortAnswersAsNoPort) {
  for (const SerialDriver driver : kDrivers) {
    TypeParam layer;
    SerialLayer& serial = layer.Connect(driver);
    const PortHandle port = serial.OpenPort(0, 5000, 5000);
    ASSERT_NE(port, kNoPort) << NameOf(driver);
    EXPECT_TRUE(serial.CreateModemRecord(port)) << NameOf(driver);
    serial.SetPortOptions(port, 0xA000);
    serial.ClosePort(port);
    serial.ReleaseModemRecord(port);
    EXPECT_FALSE(serial.CanSend(port)) << NameOf(driver);
    EXPECT_FALSE(serial.CarrierPresent(port)) << NameOf(driver);
    EXPECT_FALSE(serial.PortOptionsSet(port, 0xA000)) << NameOf(driver);
    EXPECT_TRUE(serial.TransmitterEmpty(port)) << NameOf(driver);
    EXPECT_FALSE(serial.CreateModemRecord(port)) << NameOf(driver);
    EXPECT_EQ(serial.Status(), kSerialOk) << NameOf(driver);
  }
}

TYPED_TEST(SerialContract, PortResourcesAndFifos) {
  TypeParam layer;
  SerialLayer& serial = layer.Connect(SerialDriver::kUart);
  EXPECT_EQ(serial.PortBase(0), 0x3F8);
  EXPECT_EQ(serial.PortBase(3), 0x2E8);
  EXPECT_EQ(serial.PortBase(kPortCount), 0);  // no port
  serial.SetPortResources(0, 0x2E8, 5, 0x0D);
  EXPECT_EQ(serial.PortBase(0), 0x2E8);
  serial.SetPortResources(kPortCount, 0x3E8, 4, 0x0C);  // no port: nothing changes
  EXPECT_EQ(serial.PortBase(kPortCount), 0);

  // A FIFO found off stays off through the probe; the door switches it on.
  (void)serial.ClassifyUart(0x2E8, false);
  EXPECT_FALSE(serial.UartFifoEnabled(0x2E8));
  serial.SetUartFifo(0x2E8, true, 8);
  EXPECT_TRUE(serial.UartFifoEnabled(0x2E8));
  serial.SetUartFifo(0x2E8, false, 8);
  EXPECT_FALSE(serial.UartFifoEnabled(0x2E8));
}

}  // namespace
}  // namespace kestravo::platform
