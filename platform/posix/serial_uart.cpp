// The UART driver on a host terminal device.
//
// COMn is the device HomeDir + "COMn" when that name exists (a link the sysop
// makes to /dev/ttyUSB0, /dev/ttyS1, a pseudo-terminal, ...), else
// /dev/ttyS(n-1). The name only has to exist: a link whose device has gone
// (an unplugged USB adapter) is a port that does not answer, never a quiet
// switch to /dev/ttyS(n-1), which would be some other line.
//
// The device is opened O_NONBLOCK, so that the open does not wait for a
// carrier and writes never block, and O_NOCTTY, so that it never becomes the
// controlling terminal (a hangup on it then sends no SIGHUP; it shows as a
// lost carrier). A device that cannot be opened or is not a terminal is a
// UART that does not answer (8906). So is /dev/ptmx, linked as COMn: each
// open of it makes a new pseudo-terminal whose other side nobody holds, so
// it would show a carrier with no caller on it; it is refused before it is
// opened (and the device opened must be the very one looked at).
//
// Nor is a character device opened that is not known to be a terminal by
// its number (terminal_in_use.h): the driver's open runs before any check on
// the descriptor could, and some drivers act on it (/dev/watchdog arms the
// watchdog, which then reboots the machine). Such a device, say one the BBS
// account's link leads to, is refused untouched.
//
// The name is walked as the file layer walks a file's (path_walk.h): a link
// on the way is followed when it is root's, or when the device it leads to
// is its owner's or root's. So the BBS account may link COMn to its own
// bridge's pseudo-terminal, to one of a bridge root runs, or to a serial
// port, and a door run as root never writes into a third account's
// terminal through that account's link.
//
// What each refused name was and why is handed back with the failure (the
// home's COMn name, missing, before the /dev/ttyS(n-1) fallback), for the
// door to tell the sysop.
//
// Nor is a terminal in use (terminal_in_use.h): the controlling terminal of
// a process outside the door's own session, or an active kernel console. The
// check is made on the device number the walk found, before the open, so
// that such a device is not even opened, and counts as no UART; the device
// opened is then the very one looked at. The door's own controlling
// terminal is accepted.
//
// The line settings are left as found, with one exception: HUPCL, which
// makes the kernel drop DTR and RTS at the last close. It is cleared at once
// (so that not even a killed run hangs the caller up) and set only while the
// port's HangUpOnClose option is. The close puts back the settings found,
// again with HUPCL as that option says, never as found; on a device with
// modem lines whose output has gone, only after a few character times at
// its speed, since the last characters may still be in the UART's shift
// register when the queue reads empty.
//
// Carrier: on a device with modem lines, DCD (TIOCMGET, TIOCM_CD). A
// pseudo-terminal has no modem lines (TIOCMGET fails); there the carrier is
// present until the other side has closed, which poll() shows as POLLHUP
// without reading anything. A device the kernel has hung up (carrier lost
// with CLOCAL clear) shows POLLHUP too, and fails TIOCMGET. A device whose
// DCD drops while CLOCAL is set shows nothing to poll(); the layer's waits
// look at the carrier between their slices for that.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/path.h"
#include "platform/posix/descriptor_line.h"
#include "platform/posix/path_walk.h"
#include "platform/posix/system_calls.h"
#include "platform/posix/terminal_in_use.h"
#include "platform/serial.h"

namespace kestravo::platform::posix {
namespace {

// The characters a UART may still be sending once its queue reads empty:
// the shift register's and the transmit holding register's, and one more.
constexpr long kSettleCharacters = 3;

void SleepMicroseconds(long microseconds) {
  if (microseconds <= 0) return;
  timespec left{microseconds / 1'000'000L, (microseconds % 1'000'000L) * 1000L};
  (void)posix::RetryOnInterrupt([&] { return ::nanosleep(&left, &left); });
}

class TerminalLine final : public SerialLine {
 public:
  TerminalLine(posix::Descriptor fd, const termios& found, bool modemLines)
      : fd_(std::move(fd)), found_(found), modemLines_(modemLines) {}
  ~TerminalLine() override {
    if (fd_.open()) Close(false);
  }

  LineWait WaitWritable(int milliseconds) override {
    return WaitWritableOn(fd_.get(), 0, milliseconds);
  }

  bool CarrierPresent() override {
    if (modemLines_) {
      int lines = 0;
      if (posix::RetryOnInterrupt([&] { return ::ioctl(fd_.get(), TIOCMGET, &lines); }) != 0)
        return false;
      if ((lines & TIOCM_CD) == 0) return false;
    }
    pollfd probe{fd_.get(), 0, 0};
    if (posix::RetryOnInterrupt([&] { return ::poll(&probe, 1, 0); }) < 0) return false;
    return (probe.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
  }

  void SetDtr(bool on) override { SetModemLine(TIOCM_DTR, on); }
  void SetRts(bool on) override { SetModemLine(TIOCM_RTS, on); }

  void EnableHardwareFlow() override {
    termios settings{};
    if (posix::RetryOnInterrupt([&] { return ::tcgetattr(fd_.get(), &settings); }) != 0) return;
    settings.c_cflag |= CRTSCTS;
    // A line without flow control keeps going without: the door carries on.
    (void)posix::RetryOnInterrupt([&] { return ::tcsetattr(fd_.get(), TCSANOW, &settings); });
  }

  bool SetHangUpOnClose(bool on) override {
    termios settings{};
    if (posix::RetryOnInterrupt([&] { return ::tcgetattr(fd_.get(), &settings); }) != 0)
      return false;
    if (((settings.c_cflag & HUPCL) != 0) == on) return true;
    WithHangUpOnClose(settings, on);
    (void)posix::RetryOnInterrupt([&] { return ::tcsetattr(fd_.get(), TCSANOW, &settings); });
    // tcsetattr succeeds when any part of the change was taken; only the
    // settings read back tell whether the driver kept this one.
    if (posix::RetryOnInterrupt([&] { return ::tcgetattr(fd_.get(), &settings); }) != 0)
      return false;
    return ((settings.c_cflag & HUPCL) != 0) == on;
  }

  WriteResult Write(const std::uint8_t* bytes, std::size_t count) override {
    const ssize_t written =
        posix::RetryOnInterrupt([&] { return ::write(fd_.get(), bytes, count); });
    return WriteOutcomeOf(written, false);
  }

  bool OutputQueued() override { return OutputQueuedOn(fd_.get()); }

  void FlushInput() override {
    posix::RetryOnInterrupt([&] { return ::tcflush(fd_.get(), TCIFLUSH); });
  }

  void Close(bool hangUp) override {
    // What is still queued is dropped: Linux would otherwise hold the close
    // until the output has gone (up to 30 seconds on a serial port, for ever
    // with CTS held low), long after the door's own drain has given up.
    // Only then: on a pseudo-terminal, which shows no output queue, an
    // output flush would discard bytes already on their way to the other
    // side.
    if (OutputQueued()) {
      posix::RetryOnInterrupt([&] { return ::tcflush(fd_.get(), TCOFLUSH); });
    } else if (modemLines_) {
      // An empty queue is not yet an idle line: a UART may still be
      // shifting out its last characters, which the settings found (a
      // slower speed, say) would garble.
      termios now{};
      if (posix::RetryOnInterrupt([&] { return ::tcgetattr(fd_.get(), &now); }) == 0) {
        SleepMicroseconds(posix::SettleMicroseconds(now));
      }
    }
    termios settings = found_;
    WithHangUpOnClose(settings, hangUp);
    (void)posix::RetryOnInterrupt([&] { return ::tcsetattr(fd_.get(), TCSANOW, &settings); });
    // Nothing is left to tell about a close the host reports failed.
    (void)fd_.Close();
  }

 private:
  static void WithHangUpOnClose(termios& settings, bool on) {
    if (on) {
      settings.c_cflag |= HUPCL;
    } else {
      settings.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    }
  }

  void SetModemLine(int line, bool on) {
    // A pseudo-terminal has no DTR or RTS to raise; the layer records the
    // request all the same.
    if (!modemLines_) return;
    posix::RetryOnInterrupt([&] { return ::ioctl(fd_.get(), on ? TIOCMBIS : TIOCMBIC, &line); });
  }

  posix::Descriptor fd_;
  termios found_;
  bool modemLines_;
};

}  // namespace

namespace {

constexpr unsigned kPtmxMajor = 5;
constexpr unsigned kPtmxMinor = 2;

// The home's link (or device name) for a port index.
std::string HomeDevicePath(const std::string& directory, int portIndex) {
  return JoinPath(directory, "COM" + std::to_string(portIndex + 1), kPosixPaths);
}

// True when the name is there at all, dangling links included; only a name
// that is not there falls back to the serial port of that number.
bool NamePresent(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return true;
  return !posix::LastCallFailedWith(posix::Cause::kMissing) &&
         !posix::LastCallFailedWith(posix::Cause::kNotADirectory);
}

// /dev/ptmx makes a new pseudo-terminal at every open: its master side,
// which nobody is on.
bool IsPseudoTerminalMultiplexer(const struct stat& info) {
  return S_ISCHR(info.st_mode) && major(info.st_rdev) == kPtmxMajor &&
         minor(info.st_rdev) == kPtmxMinor;
}

constexpr const char* kPtmxReason = "the pseudo-terminal multiplexer (/dev/ptmx): no caller is on it";

// Why path could not be had, for the sysop, from the host's error number
// (0: the walk's own failure, for which the kernel's lookup of the name
// gives the words): for a link, where it leads.
std::string OpenFailure(const std::string& path, int error) {
  std::string reason;
  if (error != 0) {
    reason = posix::ErrorInWords(error);
  } else {
    struct stat looked {};
    reason = ::stat(path.c_str(), &looked) == 0 ? "not a terminal" : posix::LastCallInWords();
  }
  if (const auto target = posix::ReadSymbolicLink(path)) {
    reason += " (the link leads to " + *target + ")";
  }
  return reason;
}

// The character device found at path, for a refusal: what the name leads
// to, or the name itself, and the device's number.
std::string DeviceFound(const std::string& path, const posix::WalkedName& walked) {
  const std::string number = "character device " + std::to_string(major(walked.found->st_rdev)) +
                             ":" + std::to_string(minor(walked.found->st_rdev));
  const std::string reached = walked.Path();
  if (reached == path) return "is " + number;
  return "leads to " + reached + " (" + number + ")";
}

// Why a character device may not be opened as the line; empty when it may
// (a terminal device nobody else has as a terminal).
std::string CharacterDeviceRefusal(const std::string& path, const posix::WalkedName& walked) {
  const posix::DeviceKindCheck kind = posix::KindOfCharacterDevice(walked.found->st_rdev);
  switch (kind.kind) {
    case posix::DeviceKind::kTerminal: break;
    case posix::DeviceKind::kNotTerminal:
      return DeviceFound(path, walked) + ", which is not a terminal device";
    case posix::DeviceKind::kUnknown:
      return DeviceFound(path, walked) +
             ", which is not known to be a terminal device: " + kind.unknownBecause;
  }
  return posix::TerminalRefusal(
      posix::ClassifyTerminal(walked.found->st_rdev, posix::ThisProcess()));
}

struct Trial {
  LineOpening opening;
  std::string refusal;  // without a line and a status of 8906
};

// Only the device the walk reached is opened, by its name in the directory
// the walk holds.
Trial TryTerminal(const std::string& path) {
  auto walk = posix::WalkDevicePath(path, ::geteuid());
  if (!walk.ok()) {
    const HostCause& cause = walk.failure().cause();
    if (cause.refused) return {{nullptr, kSerialNoUart, {}}, cause.reason};
    return {{nullptr, kSerialNoUart, {}}, OpenFailure(path, cause.code)};
  }
  const posix::WalkedName& walked = walk.value();
  if (!walked.found) return {{nullptr, kSerialNoUart, {}}, OpenFailure(path, ENOENT)};
  if (IsPseudoTerminalMultiplexer(*walked.found)) return {{nullptr, kSerialNoUart, {}}, kPtmxReason};
  // A character device is opened only when its number shows a terminal that
  // nobody else has. Anything else is no terminal and is refused once
  // opened, as the descriptor shows: a file or a FIFO of the link owner's
  // own, or a block device only root's own names reach (the walk refuses
  // other accounts' links to it).
  if (S_ISCHR(walked.found->st_mode)) {
    if (std::string refusal = CharacterDeviceRefusal(path, walked); !refusal.empty()) {
      return {{nullptr, kSerialNoUart, {}}, std::move(refusal)};
    }
  }
  auto opened = posix::OpenAt(walked.directory.get(), walked.name,
                              O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW, 0,
                              posix::Operation::kOpen, path);
  if (!opened.ok()) {
    return {{nullptr, kSerialNoUart, {}}, OpenFailure(path, opened.failure().cause().code)};
  }
  posix::Descriptor fd = std::move(opened).value();
  termios found{};
  struct stat device {};
  if (::fstat(fd.get(), &device) != 0) {
    return {{nullptr, kSerialNoUart, {}}, posix::LastCallInWords()};
  }
  // The name may have changed between the walk and the open.
  if (device.st_dev != walked.found->st_dev || device.st_ino != walked.found->st_ino) {
    return {{nullptr, kSerialNoUart, {}}, "changed while it was opened"};
  }
  if (!::isatty(fd.get()) ||
      posix::RetryOnInterrupt([&] { return ::tcgetattr(fd.get(), &found); }) != 0) {
    return {{nullptr, kSerialNoUart, {}}, "not a terminal"};
  }
  int lines = 0;
  const bool modemLines =
      posix::RetryOnInterrupt([&] { return ::ioctl(fd.get(), TIOCMGET, &lines); }) == 0;
  std::unique_ptr<posix::TerminalLine> line(
      new (std::nothrow) posix::TerminalLine(std::move(fd), found, modemLines));
  if (!line) return {{nullptr, kSerialNoMemory, {}}, "no memory for the line"};
  // A line whose close would hang the caller up is no line for the door:
  // it is closed again with the settings found, and counts as no UART.
  if (!line->SetHangUpOnClose(false)) {
    return {{nullptr, kSerialNoUart, {}}, "its hang-up on close (HUPCL) cannot be cleared"};
  }
  return {{std::move(line), kSerialOk, {}}, {}};
}

}  // namespace

long SettleMicroseconds(const termios& settings) {
  static constexpr struct {
    speed_t code;
    long bitsPerSecond;
  } kSpeeds[] = {{B50, 50},         {B75, 75},         {B110, 110},       {B134, 134},
                 {B150, 150},       {B200, 200},       {B300, 300},       {B600, 600},
                 {B1200, 1200},     {B1800, 1800},     {B2400, 2400},     {B4800, 4800},
                 {B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600},
                 {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
  const speed_t code = ::cfgetospeed(&settings);
  long bitsPerSecond = 0;
  for (const auto& speed : kSpeeds) {
    if (speed.code == code) bitsPerSecond = speed.bitsPerSecond;
  }
  // B0 hangs up; a speed not in the table is faster than any in it.
  if (bitsPerSecond == 0) return code == B0 ? 0 : 1;
  long dataBits = 8;
  switch (settings.c_cflag & CSIZE) {
    case CS5: dataBits = 5; break;
    case CS6: dataBits = 6; break;
    case CS7: dataBits = 7; break;
    default: break;
  }
  const long bitsPerCharacter = 1 + dataBits + ((settings.c_cflag & PARENB) != 0 ? 1 : 0) +
                                ((settings.c_cflag & CSTOPB) != 0 ? 2 : 1);
  const long bits = kSettleCharacters * bitsPerCharacter * 1'000'000L;
  return (bits + bitsPerSecond - 1) / bitsPerSecond;
}

std::string TerminalDevicePath(const std::string& directory, int portIndex) {
  std::string link = HomeDevicePath(directory, portIndex);
  if (NamePresent(link)) return link;
  return "/dev/ttyS" + std::to_string(portIndex);
}

}  // namespace kestravo::platform::posix

namespace kestravo::platform {

LineOpening OpenUartLine(const std::string& directory, int portIndex) {
  if (portIndex < 0 || portIndex >= kPortCount) return {nullptr, kSerialNoUart, {}};
  std::vector<RefusedDevice> refused;
  const std::string home = posix::HomeDevicePath(directory, portIndex);
  const std::string path = posix::TerminalDevicePath(directory, portIndex);
  if (path != home) refused.push_back({home, "missing"});
  posix::Trial trial = posix::TryTerminal(path);
  if (!trial.opening.line) refused.push_back({path, std::move(trial.refusal)});
  trial.opening.refused = std::move(refused);
  return std::move(trial.opening);
}

}  // namespace kestravo::platform
