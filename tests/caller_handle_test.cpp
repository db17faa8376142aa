// -H<n>: the handle number under which a board hands the door its caller's
// connection, and the stop requests from outside: what the door makes of
// them, against the doubles.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "door/connection.h"
#include "door/door_output.h"
#include "door/records.h"
#include "door/run_end.h"
#include "door/switches.h"
#include "platform/signals.h"
#include "tests/doubles/host_doubles.h"

namespace kestravo {
namespace {

using ::testing::Contains;
using ::testing::Not;

struct HandleCase {
  const char* name;
  std::vector<std::string> arguments;
  std::optional<std::uint64_t> handle;
};

TEST(CallerHandleSwitch, NamesTheLastNumberGiven) {
  const HandleCase cases[] = {
      {"none", {"-L", "-N3"}, std::nullopt},
      {"dash", {"-H5"}, 5},
      {"slash, lower case", {"/h12"}, 12},
      {"zero", {"-H0"}, 0},
      {"the last one wins", {"-H5", "-Q", "-H7"}, 7},
      {"a later bad one keeps the number", {"-H5", "-Hx"}, 5},
      {"largest", {"-H18446744073709551615"}, UINT64_MAX},
      {"too large", {"-H18446744073709551616"}, std::nullopt},
      {"no number", {"-H"}, std::nullopt},
      {"not a number", {"-Habc"}, std::nullopt},
      {"trailing letters", {"-H5x"}, std::nullopt},
      {"a sign", {"-H-5"}, std::nullopt},
      {"no switch", {"H5"}, std::nullopt},
  };
  for (const HandleCase& c : cases) {
    EXPECT_EQ(CallerHandleSwitch(c.arguments), c.handle) << c.name;
  }
}

// The handle reaches the serial layer with the FOSSIL driver only, before
// the port opens; the UART driver has no use for it.
TEST(CallerHandleSwitch, GoesToTheFossilDriverOnly) {
  struct DriverCase {
    const char* name;
    std::uint8_t driverType;
    bool handed;
  };
  const DriverCase cases[] = {{"FOSSIL", 3, true}, {"UART", 0, false}};
  for (const DriverCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::HostDoubles doubles;
    Session session;
    session.State.LocalMode = false;
    session.Drop.SetU8(DropFile::kComPort, 1);
    session.Drop.SetU8(DropFile::kPortDriverType, c.driverType);
    session.callerHandle = 9;
    CallerConnection connection{doubles.host, session};
    connection.OpenCallerPort();
    const std::vector<std::string> commands = doubles.serial.Commands();
    if (c.handed) {
      ASSERT_GE(commands.size(), 4U);
      EXPECT_EQ(commands[2], "SetCallerHandle(9)");
      EXPECT_EQ(commands[3], "OpenPort(0,5000,5000)");
    } else {
      EXPECT_THAT(commands, Not(Contains("SetCallerHandle(9)")));
    }
  }
}

// An interrupt ends the run with 130, a termination request with 143, at
// the next text; nothing asked, nothing ends.
TEST(StopRequest, EndsTheRunWithItsExitCode) {
  struct StopCase {
    const char* name;
    platform::StopRequest request;
    std::optional<int> exitCode;
  };
  const StopCase cases[] = {{"none", platform::StopRequest::kNone, std::nullopt},
                            {"interrupt", platform::StopRequest::kInterrupt, 130},
                            {"termination", platform::StopRequest::kTermination, 143}};
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::HostDoubles doubles;
    Session session;
    CallerConnection connection{doubles.host, session};
    LocalAnsiScreen screen{doubles.console};
    DoorOutput output{doubles.host, session, connection, screen};
    doubles.signals.stop = c.request;
    std::optional<int> stopped;
    try {
      output.WriteLine("text");
    } catch (const OrderlyStop& stop) {
      stopped = stop.exitCode();
    }
    EXPECT_EQ(stopped, c.exitCode);
    EXPECT_EQ(doubles.console.written.empty(), c.exitCode.has_value());
  }
}

}  // namespace
}  // namespace kestravo
