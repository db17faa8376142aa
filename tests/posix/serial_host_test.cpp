// The host serial layer against real peers: a pseudo-terminal linked as
// <dir>/COM1 for the UART driver, a socketpair on standard input for the
// FOSSIL driver.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "platform/posix/descriptor_line.h"
#include "platform/serial.h"
#include "tests/doubles/fake_host.h"
#include "tests/support/serial_peers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_holder.h"

namespace kestravo::platform {
namespace {

// How long a peer waits for bytes that should come before it gives up (so a
// broken layer fails the test instead of hanging it).
constexpr int kPeerPatienceMs = 5000;

using test::TempDir;

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0) << std::strerror(errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads until `count` bytes have come, the line ends, or nothing has come
// for a while.
std::string ReadUpTo(int fd, std::size_t count, int pauseMs = 0) {
  std::string got;
  char chunk[512];
  while (got.size() < count) {
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, kPeerPatienceMs) <= 0) break;
    const std::size_t want = std::min(sizeof chunk, count - got.size());
    const ssize_t n = ::read(fd, chunk, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(chunk, static_cast<std::size_t>(n));
    if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  return got;
}

// Reads `count` bytes on a thread of its own, so that the line never fills
// while the test sends.
class Collector {
 public:
  Collector(int fd, std::size_t count, int pauseMs = 0)
      : thread_([this, fd, count, pauseMs] { got_ = ReadUpTo(fd, count, pauseMs); }) {}
  ~Collector() {
    if (thread_.joinable()) thread_.join();
  }
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  std::string Wait() {
    thread_.join();
    return got_;
  }

 private:
  std::string got_;
  std::thread thread_;
};

bool Readable(int fd) {
  pollfd wait{fd, POLLIN, 0};
  return ::poll(&wait, 1, kPeerPatienceMs) > 0 && (wait.revents & POLLIN) != 0;
}

std::string FirstDifference(const std::string& got, const std::string& wanted) {
  const std::size_t common = std::min(got.size(), wanted.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (got[i] != wanted[i]) return "first difference at offset " + std::to_string(i);
  }
  if (got.size() != wanted.size()) {
    return "got " + std::to_string(got.size()) + " bytes, wanted " + std::to_string(wanted.size());
  }
  return "same";
}

char Pattern(std::size_t n) { return static_cast<char>(n % 251); }

// Sends as the door does: waits for room while the port cannot take a byte,
// and pushes what was kept at the end. Returns the number of waits.
int SendLikeTheDoor(SerialLayer& serial, PortHandle port, std::string_view bytes) {
  int waits = 0;
  for (const char byte : bytes) {
    while (!serial.CanSend(port)) {
      ++waits;
      serial.WaitForRoom(port, 100);
      if (waits > 10'000) {
        ADD_FAILURE() << "the port never took the byte";
        return waits;
      }
    }
    serial.PutByte(port, static_cast<std::uint8_t>(byte));
  }
  // The end of a text: what the layer kept goes to the line.
  serial.PushOutput(port);
  return waits;
}

using test::Peer;
using test::PtyPeer;
using test::SocketPeer;
using test::StandardInputSwap;

class SerialLine : public ::testing::TestWithParam<SerialDriver> {
 protected:
  void SetUp() override {
    if (GetParam() == SerialDriver::kUart) {
      peer_ = std::make_unique<PtyPeer>();
    } else {
      peer_ = std::make_unique<SocketPeer>();
    }
    serial_->SelectDriver(peer_->Driver());
    serial_->SetDeviceDirectory(peer_->Directory());
  }

  PortHandle Open() {
    const PortHandle port = serial_->OpenPort(0, 5000, 5000);
    EXPECT_EQ(serial_->Status(), kSerialOk);
    EXPECT_NE(port, kNoPort);
    return port;
  }

  std::unique_ptr<SerialLayer> serial_ = MakeHostSerialLayer();
  std::unique_ptr<Peer> peer_;
};

TEST_P(SerialLine, OpensWithCarrierAndDeliversEveryByteValue) {
  const PortHandle port = Open();
  EXPECT_TRUE(serial_->CarrierPresent(port));
  std::string bytes;
  for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<char>(value));
  Collector peer(peer_->Far(), bytes.size());
  SendLikeTheDoor(*serial_, port, bytes);
  EXPECT_EQ(peer.Wait(), bytes);
}

TEST_P(SerialLine, CarrierCheckReadsNoInput) {
  const PortHandle port = Open();
  WriteAll(peer_->Far(), "typed");
  ASSERT_TRUE(Readable(peer_->Near()));
  EXPECT_TRUE(serial_->CarrierPresent(port));
  EXPECT_TRUE(serial_->CarrierPresent(port));
  EXPECT_EQ(ReadUpTo(peer_->Near(), 5), "typed");
}

TEST_P(SerialLine, HangupLosesTheCarrierAndWritesNeitherWaitNorSignal) {
  // A broken pipe would end the test process.
  std::signal(SIGPIPE, SIG_DFL);
  const PortHandle port = Open();
  WriteAll(peer_->Far(), "unread input");
  ASSERT_TRUE(Readable(peer_->Near()));
  peer_->HangUp();
  EXPECT_FALSE(serial_->CarrierPresent(port));
  // Nobody waits on a dead line: it takes bytes and drops them.
  for (const char byte : std::string_view("lost")) {
    EXPECT_TRUE(serial_->CanSend(port));
    serial_->PutByte(port, static_cast<std::uint8_t>(byte));
  }
  serial_->WaitForRoom(port, 60'000);
  EXPECT_TRUE(serial_->TransmitterEmpty(port));
  EXPECT_FALSE(serial_->CarrierPresent(port));
}

// PutByte keeps the bytes of a text; they go to the line in one piece at
// the push, or before the layer answers a carrier check, in their order.
TEST_P(SerialLine, KeptBytesLeaveAtThePushOrTheCarrierCheck) {
  const PortHandle port = Open();
  const auto put = [&](std::string_view bytes) {
    for (const char byte : bytes) {
      ASSERT_TRUE(serial_->CanSend(port));
      serial_->PutByte(port, static_cast<std::uint8_t>(byte));
    }
  };
  const auto arrived = [&] {
    pollfd wait{peer_->Far(), POLLIN, 0};
    return ::poll(&wait, 1, 50) > 0;
  };
  put("a text");
  EXPECT_FALSE(arrived());
  serial_->PushOutput(port);
  EXPECT_EQ(ReadUpTo(peer_->Far(), 6), "a text");

  put(" and more");
  EXPECT_FALSE(arrived());
  EXPECT_TRUE(serial_->CarrierPresent(port));
  EXPECT_EQ(ReadUpTo(peer_->Far(), 9), " and more");
  EXPECT_TRUE(serial_->TransmitterEmpty(port));
}

TEST_P(SerialLine, FlushInputDiscardsWhatHasArrived) {
  const PortHandle port = Open();
  WriteAll(peer_->Far(), "old");
  ASSERT_TRUE(Readable(peer_->Near()));
  serial_->FlushInput(port);
  WriteAll(peer_->Far(), "new");
  EXPECT_EQ(ReadUpTo(peer_->Near(), 3), "new");
}

TEST_P(SerialLine, NoByteLostWhileTheReaderIsSlow) {
  const PortHandle port = Open();
  std::string wanted;
  // Fill the line until it refuses.
  while (serial_->CanSend(port)) {
    ASSERT_LT(wanted.size(), 8u << 20) << "the line never filled";
    wanted.push_back(Pattern(wanted.size()));
    serial_->PutByte(port, static_cast<std::uint8_t>(wanted.back()));
  }
  // Bytes put although the port said no, until the kernel takes no more:
  // they are held, not lost.
  do {
    ASSERT_LT(wanted.size(), 8u << 20) << "the kernel never refused a byte";
    wanted.push_back(Pattern(wanted.size()));
    serial_->PutByte(port, static_cast<std::uint8_t>(wanted.back()));
  } while (serial_->TransmitterEmpty(port));
  EXPECT_FALSE(serial_->CanSend(port));

  std::string rest;
  for (std::size_t n = wanted.size(); n < wanted.size() + 60'000; ++n) rest.push_back(Pattern(n));
  const std::size_t total = wanted.size() + rest.size();
  Collector slowReader(peer_->Far(), total, 1);
  const int waits = SendLikeTheDoor(*serial_, port, rest);
  serial_->DrainOutput(port, 10);
  const std::string received = slowReader.Wait();
  wanted += rest;

  EXPECT_GT(waits, 0);
  EXPECT_TRUE(received == wanted) << FirstDifference(received, wanted);
  EXPECT_TRUE(serial_->TransmitterEmpty(port));
  EXPECT_TRUE(serial_->CanSend(port));
}

TEST_P(SerialLine, CloseLeavesTheLineUsable) {
  const PortHandle port = Open();
  SendLikeTheDoor(*serial_, port, "bye");
  EXPECT_EQ(ReadUpTo(peer_->Far(), 3), "bye");
  serial_->ClosePort(port);
  EXPECT_FALSE(serial_->CarrierPresent(port));

  WriteAll(peer_->Near(), "up");
  EXPECT_EQ(ReadUpTo(peer_->Far(), 2), "up");
  WriteAll(peer_->Far(), "down");
  EXPECT_EQ(ReadUpTo(peer_->Near(), 4), "down");

  // The slot is free again.
  const PortHandle again = Open();
  EXPECT_TRUE(serial_->CarrierPresent(again));
}

TEST_P(SerialLine, BytesSentJustBeforeTheCloseArrive) {
  const PortHandle port = Open();
  std::string bytes;
  for (std::size_t n = 0; n < 3000; ++n) bytes.push_back(Pattern(n));
  Collector peer(peer_->Far(), bytes.size());
  SendLikeTheDoor(*serial_, port, bytes);
  // As the door's release does when the line says nothing is left to send.
  if (!serial_->TransmitterEmpty(port)) serial_->DrainOutput(port, 10);
  serial_->FlushInput(port);
  serial_->ClosePort(port);
  const std::string got = peer.Wait();
  EXPECT_TRUE(got == bytes) << FirstDifference(got, bytes);
}

TEST_P(SerialLine, OneSlotOnly) {
  const PortHandle port = Open();
  EXPECT_EQ(serial_->OpenPort(0, 5000, 5000), kNoPort);
  EXPECT_EQ(serial_->Status(), kSerialNoPortSlot);
  EXPECT_TRUE(serial_->CarrierPresent(port));
  SendLikeTheDoor(*serial_, port, "still");
  EXPECT_EQ(ReadUpTo(peer_->Far(), 5), "still");
}

std::string DriverName(const ::testing::TestParamInfo<SerialDriver>& driver) {
  return driver.param == SerialDriver::kUart ? "Uart" : "Fossil";
}

INSTANTIATE_TEST_SUITE_P(BothDrivers, SerialLine,
                         ::testing::Values(SerialDriver::kUart, SerialDriver::kFossil), DriverName);

// --- UART driver ---------------------------------------------------------

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && ::cfgetispeed(&a) == ::cfgetispeed(&b) &&
         ::cfgetospeed(&a) == ::cfgetospeed(&b) && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

termios WithFlag(termios settings, tcflag_t flag, bool on) {
  if (on) {
    settings.c_cflag |= flag;
  } else {
    settings.c_cflag &= ~flag;
  }
  return settings;
}

TEST(UartDriver, LineSettingsKeptAndHupclFollowsHangUpOnClose) {
  struct Case {
    bool foundHupcl;
    bool hangUpOnClose;
  };
  for (const Case c :
       {Case{false, false}, Case{true, false}, Case{true, true}, Case{false, true}}) {
    SCOPED_TRACE(testing::Message()
                 << "found HUPCL " << c.foundHupcl << ", HangUpOnClose " << c.hangUpOnClose);
    PtyPeer peer;
    termios found{};
    ASSERT_EQ(::tcgetattr(peer.Near(), &found), 0);
    ::cfsetspeed(&found, B2400);
    found = WithFlag(found, HUPCL, c.foundHupcl);
    ASSERT_EQ(::tcsetattr(peer.Near(), TCSANOW, &found), 0);
    ASSERT_EQ(::tcgetattr(peer.Near(), &found), 0);

    auto serial = MakeHostSerialLayer();
    serial->SelectDriver(SerialDriver::kUart);
    serial->SetDeviceDirectory(peer.Directory());
    const PortHandle port = serial->OpenPort(0, 5000, 5000);
    ASSERT_NE(port, kNoPort);
    termios now{};
    ASSERT_EQ(::tcgetattr(peer.Near(), &now), 0);
    // Cleared at once, everything else as found.
    EXPECT_TRUE(SameSettings(now, WithFlag(found, HUPCL, false)));

    if (c.hangUpOnClose) serial->SetPortOptions(port, kHangUpOnClose);
    serial->EnableHardwareFlow(port, 4000, 500, 0x0A);
    ASSERT_EQ(::tcgetattr(peer.Near(), &now), 0);
    EXPECT_EQ((now.c_cflag & HUPCL) != 0, c.hangUpOnClose);
    EXPECT_NE(now.c_cflag & CRTSCTS, 0u);

    serial->ClosePort(port);
    ASSERT_EQ(::tcgetattr(peer.Near(), &now), 0);
    EXPECT_TRUE(SameSettings(now, WithFlag(found, HUPCL, c.hangUpOnClose)));
  }
}

TEST(UartDriver, DeviceThatDoesNotAnswer) {
  struct Case {
    const char* name;
    int portIndex;
    void (*make)(const std::string& path);
  };
  const Case cases[] = {
      {"regular file", 0,
       [](const std::string& path) { std::fclose(std::fopen(path.c_str(), "w")); }},
      {"dangling link", 0,
       [](const std::string& path) {
         ASSERT_EQ(::symlink("/nonexistent/ttyUSB9", path.c_str()), 0);
       }},
      {"directory", 0, [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); }},
      {"named pipe", 0,
       [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"index below COM1", -1, nullptr},
      {"index above COM8", 8, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir{"kestravo-serial"};
    if (c.make != nullptr) c.make(dir.File("COM1"));
    auto serial = MakeHostSerialLayer();
    serial->SelectDriver(SerialDriver::kUart);
    serial->SetDeviceDirectory(dir.path().string() + "/");
    EXPECT_EQ(serial->OpenPort(c.portIndex, 5000, 5000), kNoPort);
    EXPECT_EQ(serial->Status(), kSerialNoUart);
  }
}

TEST(UartDriver, MissingDeviceDoesNotAnswer) {
  // COM8 without a link is /dev/ttyS7.
  if (::access("/dev/ttyS7", F_OK) == 0) GTEST_SKIP() << "this host has a /dev/ttyS7";
  TempDir dir{"kestravo-serial"};
  auto serial = MakeHostSerialLayer();
  serial->SelectDriver(SerialDriver::kUart);
  serial->SetDeviceDirectory(dir.path().string() + "/");
  EXPECT_EQ(serial->OpenPort(7, 5000, 5000), kNoPort);
  EXPECT_EQ(serial->Status(), kSerialNoUart);
}

TEST(UartDriver, DevicePath) {
  TempDir dir{"kestravo-serial"};
  ASSERT_EQ(::symlink("/nonexistent/ttyUSB9", (dir.File("COM2")).c_str()), 0);
  ASSERT_EQ(::symlink("/dev/null", (dir.File("COM3")).c_str()), 0);
  struct Case {
    std::string directory;
    int portIndex;
    std::string path;
  };
  const Case cases[] = {
      {dir.path().string() + "/", 0, "/dev/ttyS0"},      // no link: the serial port
      {dir.path().string() + "/", 1, dir.File("COM2")},  // a dangling link is still the port
      {dir.path().string() + "/", 2, dir.File("COM3")},
      {dir.path().string(), 2, dir.File("COM3")},  // a directory without its slash
      {dir.path().string() + "/", 7, "/dev/ttyS7"},
      {dir.File("missing/"), 2, "/dev/ttyS2"},  // no such directory: no link
      {"", 2, "/dev/ttyS2"},                    // the current directory has no COM3
  };
  for (const Case& c : cases) {
    EXPECT_EQ(posix::TerminalDevicePath(c.directory, c.portIndex), c.path)
        << c.directory << " " << c.portIndex;
  }
}

// The settle before a drained UART's settings go back: three character
// times at the line's speed and framing, rounded up to whole microseconds.
TEST(UartDriver, SettleIsAFewCharacterTimes) {
  struct Case {
    const char* name;
    speed_t speed;
    tcflag_t framing;
    long microseconds;
  };
  const Case cases[] = {
      {"9600 8N1", B9600, CS8, 3125},                    // 30 bits
      {"115200 8N1", B115200, CS8, 261},                 // 260.4
      {"300 7E2", B300, CS7 | PARENB | CSTOPB, 110000},  // 33 bits
      {"2400 5N1", B2400, CS5, 8750},                    // 21 bits
      {"hang-up speed", B0, CS8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    termios settings{};
    settings.c_cflag = c.framing;
    ASSERT_EQ(::cfsetospeed(&settings, c.speed), 0);
    EXPECT_EQ(posix::SettleMicroseconds(settings), c.microseconds);
  }
}

// A pseudo-terminal linked as COM1 whose number now belongs to a terminal in
// another session: the driver refuses it as no UART, and neither a byte nor a
// setting reaches it.
TEST(UartDriver, TerminalOfAnotherSessionIsNoUart) {
  TempDir dir{"kestravo-serial"};
  test::PseudoTerminalPair pty;
  ASSERT_EQ(::symlink(pty.slaveName().c_str(), (dir.File("COM1")).c_str()), 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &before), 0);
  test::ControllingTerminalHolder holder(pty.slaveName());

  auto serial = MakeHostSerialLayer();
  serial->SelectDriver(SerialDriver::kUart);
  serial->SetDeviceDirectory(dir.path().string() + "/");
  EXPECT_EQ(serial->OpenPort(0, 5000, 5000), kNoPort);
  EXPECT_EQ(serial->Status(), kSerialNoUart);
  serial.reset();

  termios after{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &after), 0);
  EXPECT_TRUE(SameSettings(after, before));
  pollfd wait{pty.master(), POLLIN, 0};
  EXPECT_EQ(::poll(&wait, 1, 200), 0) << "the terminal in use received bytes";
}

TEST(UartDriver, SuccessfulOpenClearsAnEarlierFailure) {
  PtyPeer peer;
  auto serial = MakeHostSerialLayer();
  serial->SelectDriver(SerialDriver::kUart);
  serial->SetDeviceDirectory(peer.Directory());
  EXPECT_EQ(serial->OpenPort(8, 5000, 5000), kNoPort);
  EXPECT_EQ(serial->Status(), kSerialNoUart);
  EXPECT_NE(serial->OpenPort(0, 5000, 5000), kNoPort);
  EXPECT_EQ(serial->Status(), kSerialOk);
}

// --- FOSSIL driver -------------------------------------------------------

TEST(FossilDriver, NoConnectedStreamSocketOnStandardInput) {
  struct Case {
    const char* name;
    int (*make)(int& keep);  // the descriptor for standard input, -1 for none
  };
  const Case cases[] = {
      {"closed", [](int&) { return -1; }},
      {"/dev/null", [](int&) { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }},
      {"pipe",
       [](int& keep) {
         int ends[2];
         ::pipe2(ends, O_CLOEXEC);
         keep = ends[1];
         return ends[0];
       }},
      {"unconnected socket", [](int&) { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }},
      {"listening socket",
       [](int&) {
         const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_in any{};
         any.sin_family = AF_INET;
         any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
         ::listen(fd, 1);
         return fd;
       }},
      {"connected datagram socket",
       [](int& keep) {
         int ends[2];
         ::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends);
         keep = ends[1];
         return ends[0];
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int keep = -1;
    const int fd = c.make(keep);
    {
      StandardInputSwap swap(fd);
      auto serial = MakeHostSerialLayer();
      serial->SelectDriver(SerialDriver::kFossil);
      EXPECT_EQ(serial->OpenPort(0, 5000, 5000), kNoPort);
      EXPECT_EQ(serial->Status(), kSerialNoFossil);
    }
    if (fd >= 0) ::close(fd);
    if (keep >= 0) ::close(keep);
  }
}

TEST(FossilDriver, PortIsAPrivateDuplicateWithTheSharedFlagsUntouched) {
  SocketPeer peer;
  const int flagsBefore = ::fcntl(0, F_GETFL);
  auto serial = MakeHostSerialLayer();
  serial->SelectDriver(SerialDriver::kFossil);
  const PortHandle port = serial->OpenPort(0, 5000, 5000);
  ASSERT_NE(port, kNoPort);
  SendLikeTheDoor(*serial, port, "one");
  EXPECT_EQ(::fcntl(0, F_GETFL), flagsBefore);
  {
    // Whatever the program does with its standard input, the port stays.
    StandardInputSwap elsewhere(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(serial->CarrierPresent(port));
    SendLikeTheDoor(*serial, port, "two");
  }
  EXPECT_EQ(ReadUpTo(peer.Far(), 6), "onetwo");
}

TEST(FossilDriver, DrainWaitsForThePeerWithinItsLimit) {
  SocketPeer peer;
  auto serial = MakeHostSerialLayer();
  serial->SelectDriver(SerialDriver::kFossil);
  const PortHandle port = serial->OpenPort(0, 5000, 5000);
  ASSERT_NE(port, kNoPort);
  EXPECT_TRUE(serial->TransmitterEmpty(port));
  SendLikeTheDoor(*serial, port, "queued");
  EXPECT_FALSE(serial->TransmitterEmpty(port));
  // The peer does not read: the drain gives up after its limit.
  serial->DrainOutput(port, 1);
  EXPECT_FALSE(serial->TransmitterEmpty(port));
  EXPECT_EQ(ReadUpTo(peer.Far(), 6), "queued");
  EXPECT_TRUE(serial->TransmitterEmpty(port));
}

// The layer's waits are timed by the clock it is given: a drain of bytes
// the caller never takes runs out its limit (10 ticks of 55 ms) on that
// clock, in short looks.
TEST(HostSerialLayer, WaitsAreTimedByItsClock) {
  test::FakeClock clock;
  SocketPeer peer;
  auto serial = MakeHostSerialLayer(clock);
  serial->SelectDriver(peer.Driver());
  const PortHandle port = serial->OpenPort(0, 5000, 5000);
  ASSERT_NE(port, kNoPort);
  SendLikeTheDoor(*serial, port, "never read by the caller");
  ASSERT_FALSE(serial->TransmitterEmpty(port));

  serial->DrainOutput(port, 10);

  int slept = 0;
  for (const int sleep : clock.sleeps) {
    EXPECT_GT(sleep, 0);
    EXPECT_LE(sleep, 10);
    slept += sleep;
  }
  EXPECT_EQ(slept, 550);
  EXPECT_EQ(clock.elapsed, 550);
  EXPECT_EQ(ReadUpTo(peer.Far(), 24), "never read by the caller");
  serial->ClosePort(port);
}

}  // namespace
}  // namespace kestravo::platform
