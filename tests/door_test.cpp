// The door against doubles: the caller's line opened and released in the
// right order, the text output to both screens, the error report, and the
// exit procedure run once.
#include "door/door.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/connection.h"
#include "door/door_output.h"
#include "door/error_report.h"
#include "door/run_end.h"
#include "platform/host.h"
#include "tests/doubles/host_doubles.h"
#include "tests/support/report_lines.h"
#include "tools/bbs_home/bbs_home.h"

namespace kestravo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A remote session as the drop file would give it, and the host doubles.
struct Rig : test::HostDoubles {
  Session session;
  CallerConnection connection{host, session};
  LocalAnsiScreen screen{console};
  DoorOutput output{host, session, connection, screen};

  Rig() {
    session.State.LocalMode = false;
    session.State.AnsiEnabled = true;
    session.Drop.SetU8(DropFile::kComPort, 1);
  }
  // OpenCallerPort; the exit code when it stopped the run.
  std::optional<int> Open() {
    try {
      connection.OpenCallerPort();
    } catch (const OrderlyStop& stop) {
      return stop.exitCode();
    }
    return std::nullopt;
  }
  // A text output call; the exit code when it stopped the run.
  template <typename Call>
  std::optional<int> Stops(Call call) {
    try {
      call();
    } catch (const OrderlyStop& stop) {
      return stop.exitCode();
    }
    return std::nullopt;
  }
};

// The line as the open leaves it for the rest of the run: open, DTR and RTS
// raised, a modem record, and no HangUpOnClose, so that the close at the end
// does not hang the caller up.
void ExpectLineReadyForTheRun(const test::FakeSerial& serial) {
  EXPECT_TRUE(serial.open);
  EXPECT_TRUE(serial.dtr && serial.rts);
  EXPECT_TRUE(serial.modemRecord);
  EXPECT_EQ(serial.options & platform::kHangUpOnClose, 0);
}

TEST(CallerConnection, UartOpenInItsOrderWithOverrides) {
  Rig rig;
  rig.session.Drop.SetU8(DropFile::kComPort, 4);
  rig.session.Config.SetU8(SystemConfig::kPortIrqOverride, 5);
  rig.session.Config.SetU16(SystemConfig::kPortBaseOverride, 0x2E8);
  rig.session.HomeDir = "/srv/bbs/";
  rig.serial.initialOptions = platform::kHangUpOnClose;
  rig.session.State.CarrierCheck = false;  // -C: a remote session watches all the same
  ASSERT_EQ(rig.Open(), std::nullopt);
  EXPECT_THAT(rig.serial.Commands(),
              ElementsAre("SelectDriver(Uart)", "SetDeviceDirectory(/srv/bbs/)",
                          "SetPortResources(3,0x2E8,5,0x0D)", "ClassifyUart(0x2E8,off)",
                          "SetUartFifo(0x2E8,on,8)", "OpenPort(3,5000,5000)", "SetDtr(on)",
                          "SetRts(on)", "EnableHardwareFlow(4000,500,0x0A)", "CreateModemRecord",
                          "ClearPortOptions(0x0020)"));
  ExpectLineReadyForTheRun(rig.serial);
  EXPECT_TRUE(rig.session.State.CarrierCheck);
}

TEST(CallerConnection, OverridesNeedBothFieldsAndAFifoFoundOnStaysOn) {
  struct Case {
    int irq, base;
    bool fifoOn;
    std::vector<std::string> expectedStart;
  };
  const Case cases[] = {
      {5, 0, false, {"ClassifyUart(0x3F8,off)", "SetUartFifo(0x3F8,on,8)"}},
      {0, 0x2E8, false, {"ClassifyUart(0x3F8,off)", "SetUartFifo(0x3F8,on,8)"}},
      {12, 0x2E8, true, {"SetPortResources(0,0x2E8,12,0x74)", "ClassifyUart(0x2E8,off)"}},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.session.Config.SetU8(SystemConfig::kPortIrqOverride, static_cast<std::uint8_t>(c.irq));
    rig.session.Config.SetU16(SystemConfig::kPortBaseOverride, static_cast<std::uint16_t>(c.base));
    if (c.fifoOn)
      rig.serial.uarts.SetFoundFifo(static_cast<std::uint16_t>(c.base),
                                    test::UartFifo{true, 14});
    ASSERT_EQ(rig.Open(), std::nullopt);
    const std::vector<std::string> commands = rig.serial.Commands();
    ASSERT_GT(commands.size(), 2 + c.expectedStart.size());
    // After SelectDriver and SetDeviceDirectory, up to the open.
    const std::vector<std::string> start(
        commands.begin() + 2, commands.begin() + 2 + static_cast<long>(c.expectedStart.size()));
    EXPECT_EQ(start, c.expectedStart) << "irq " << c.irq << " base " << c.base;
    EXPECT_EQ(commands[2 + c.expectedStart.size()], "OpenPort(0,5000,5000)");
  }
  EXPECT_EQ(IrqVector(2), 0x0A);
  EXPECT_EQ(IrqVector(7), 0x0F);
  EXPECT_EQ(IrqVector(8), 0x70);
  EXPECT_EQ(IrqVector(15), 0x77);
}

TEST(CallerConnection, FossilIgnoresPortResourcesAndSetsItsOptions) {
  Rig rig;
  rig.session.Drop.SetU8(DropFile::kPortDriverType, 3);
  rig.session.Config.SetU8(SystemConfig::kPortIrqOverride, 5);
  rig.session.Config.SetU16(SystemConfig::kPortBaseOverride, 0x2E8);
  ASSERT_EQ(rig.Open(), std::nullopt);
  EXPECT_THAT(rig.serial.Commands(),
              ElementsAre("SelectDriver(Fossil)", "SetDeviceDirectory()", "OpenPort(0,5000,5000)",
                          "SetPortOptions(0xA000)", "SetDtr(on)", "SetRts(on)",
                          "EnableHardwareFlow(4000,500,0x0A)", "CreateModemRecord"));
  ExpectLineReadyForTheRun(rig.serial);
  EXPECT_EQ(rig.serial.options, 0xA000);
}

TEST(CallerConnection, FailedOpenAndMissingCarrierStopTheRun) {
  struct Case {
    std::string_view name;
    int openFailure;
    bool fossil;
    int carrierChecks;
    int exitCode;
    std::string_view message;
  };
  const Case cases[] = {
      {"no FOSSIL", platform::kSerialNoFossil, true, test::FakeSerial::kForever, 134,
       "Failed to open port..."},
      {"no UART", platform::kSerialNoUart, false, test::FakeSerial::kForever, 202,
       "Failed to open port..."},
      {"no carrier", 0, false, 0, 99, "No carrier..."},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.serial.openFailure = c.openFailure;
    rig.serial.carrierChecks = c.carrierChecks;
    if (c.fossil) rig.session.Drop.SetU8(DropFile::kPortDriverType, 3);
    EXPECT_EQ(rig.Open(), c.exitCode) << c.name;
    EXPECT_THAT(rig.console.stops,
                ElementsAre("", c.message, "Error code: " + std::to_string(c.exitCode)))
        << c.name;
    EXPECT_EQ(rig.console.tones.size(), 1u) << c.name;  // the bell of the message
    EXPECT_FALSE(rig.serial.modemRecord) << c.name;
  }
}

// After the report of a port that could not be opened, one diagnostic per
// device the layer tried, in its order, after the report's lines.
TEST(CallerConnection, FailedOpenNamesEachDeviceTried) {
  Rig rig;
  rig.session.Drop.SetU8(DropFile::kComPort, 2);
  rig.serial.openFailure = platform::kSerialNoUart;
  rig.serial.refusedDevices = {{"/bbs/COM2", "missing"},
                               {"/dev/ttyS1", "a terminal in use by another session"}};
  ASSERT_EQ(rig.Open(), 202);
  EXPECT_THAT(rig.console.diagnostics,
              ElementsAre("COM2: /bbs/COM2: missing",
                          "COM2: /dev/ttyS1: a terminal in use by another session"));
  // The report's lines come first.
  std::vector<std::string> order;
  for (const test::RecordingConsole::Event& event : rig.console.events) {
    if (event.call == test::RecordingConsole::Call::kReportStop) order.push_back("stop " + event.text);
    if (event.call == test::RecordingConsole::Call::kDiagnose) order.push_back("diagnose");
  }
  EXPECT_THAT(order, ElementsAre("stop ", "stop Failed to open port...", "stop Error code: 202",
                                 "diagnose", "diagnose"));

  // An open that fails with nothing tried says nothing more.
  Rig none;
  none.serial.openFailure = platform::kSerialNoFossil;
  none.session.Drop.SetU8(DropFile::kPortDriverType, 3);
  ASSERT_EQ(none.Open(), 134);
  EXPECT_TRUE(none.console.diagnostics.empty());
}

TEST(CallerConnection, ReleaseAfterAStoppedOpen) {
  // No port: nothing to release.
  Rig failed;
  failed.serial.openFailure = platform::kSerialNoUart;
  ASSERT_EQ(failed.Open(), 202);
  EXPECT_FALSE(failed.connection.PortOpen());
  failed.serial.calls.clear();
  failed.connection.ReleaseCallerPort();
  EXPECT_TRUE(failed.serial.calls.empty());

  // No carrier: the port is closed undrained, and the caller not hung up.
  Rig lost;
  lost.serial.carrierChecks = 0;
  ASSERT_EQ(lost.Open(), 99);
  lost.serial.calls.clear();
  lost.connection.ReleaseCallerPort();
  EXPECT_THAT(lost.serial.Commands(), ElementsAre("FlushInput", "ClosePort"));
  EXPECT_FALSE(lost.serial.open);
  EXPECT_FALSE(lost.serial.hungUp);
  EXPECT_FALSE(lost.session.State.CarrierCheck);
}

TEST(CallerConnection, ReleaseDrainsWhileTheCarrierHoldsAndKeepsDtr) {
  Rig rig;
  rig.serial.initialOptions = platform::kHangUpOnClose;
  ASSERT_EQ(rig.Open(), std::nullopt);
  rig.serial.transmitterEmpty = false;
  rig.serial.calls.clear();
  rig.connection.ReleaseCallerPort();
  EXPECT_THAT(rig.serial.Commands(),
              ElementsAre("DrainOutput(10)", "FlushInput", "ClosePort", "ReleaseModemRecord"));
  EXPECT_FALSE(rig.serial.open);
  EXPECT_FALSE(rig.serial.hungUp);
  EXPECT_TRUE(rig.serial.dtr && rig.serial.rts);
  EXPECT_FALSE(rig.serial.modemRecord);
  EXPECT_FALSE(rig.connection.PortOpen());
}

TEST(CallerConnection, SendWaitsForRoomWithoutSpinningAndGivesUpOnALostLine) {
  Rig rig;
  ASSERT_EQ(rig.Open(), std::nullopt);
  rig.serial.calls.clear();
  rig.serial.refuseSends = 3;
  rig.connection.SendByte('A');
  EXPECT_EQ(rig.serial.sent, "A");
  EXPECT_EQ(std::count(rig.serial.calls.begin(), rig.serial.calls.end(), "WaitForRoom(100)"), 3);

  // The line goes while the door waits: the byte is dropped, and the next
  // text's carrier check ends the run.
  rig.serial.refuseSends = test::FakeSerial::kForever;
  rig.serial.carrierChecks = 2;
  rig.connection.SendByte('B');
  EXPECT_EQ(rig.serial.sent, "A");
  EXPECT_EQ(rig.Stops([&] { rig.output.WriteLine("text"); }), 99);

  // A line that takes nothing at all is given up after the wait limit.
  Rig stuck;
  ASSERT_EQ(stuck.Open(), std::nullopt);
  stuck.serial.refuseSends = test::FakeSerial::kForever;
  stuck.connection.SendByte('C');
  EXPECT_EQ(std::count(stuck.serial.calls.begin(), stuck.serial.calls.end(), "WaitForRoom(100)"),
            CallerConnection::kSendWaitLimitMs / 100);
  EXPECT_EQ(stuck.Stops([&] { stuck.output.WriteText("x"); }), 99);
}

TEST(DoorOutput, CarrierLostStopsBeforeAnythingIsShown) {
  Rig rig;
  ASSERT_EQ(rig.Open(), std::nullopt);
  rig.serial.carrierChecks = 0;
  rig.console.written.clear();
  EXPECT_EQ(rig.Stops([&] { rig.output.WriteLine("hello"); }), 99);
  EXPECT_EQ(rig.serial.sent, "");
  EXPECT_EQ(rig.console.written, "");
  EXPECT_THAT(rig.console.stops, ElementsAre("No carrier..., Exiting with error level 99."));

  // A hangup signal counts as a lost carrier.
  Rig hung;
  ASSERT_EQ(hung.Open(), std::nullopt);
  hung.signals.hangup = true;
  EXPECT_EQ(hung.Stops([&] { hung.output.NewLine(); }), 99);
}

TEST(DoorOutput, TextsToBothScreens) {
  Rig rig;
  ASSERT_EQ(rig.Open(), std::nullopt);
  const std::string t254(254, 'a');
  const std::string t255(255, 'b');
  rig.output.WriteLine(t254);
  EXPECT_EQ(rig.serial.sent, t254 + "\r");
  rig.serial.sent.clear();
  rig.output.WriteLine(t255);
  EXPECT_EQ(rig.serial.sent, t255);
  rig.serial.sent.clear();
  rig.output.WriteText("");
  EXPECT_EQ(rig.serial.sent, "");
  rig.output.WriteLine("");
  EXPECT_EQ(rig.serial.sent, "\r\n");

  // No "|" and no "@": passed unchanged, every other byte included.
  std::string plain;
  for (int b = 1; b < 256; ++b) {
    if (b != '|' && b != '@' && b != 0x1B) plain += static_cast<char>(b);
  }
  plain.resize(200);
  rig.serial.sent.clear();
  rig.output.WriteText(plain);
  EXPECT_EQ(rig.serial.sent, plain);

  // Quiet local: the caller gets the bell, the local screen does not beep.
  rig.session.State.QuietLocal = true;
  rig.serial.sent.clear();
  rig.console.tones.clear();
  rig.output.WriteText("ding\a");
  EXPECT_EQ(rig.serial.sent, "ding\a");
  EXPECT_TRUE(rig.console.tones.empty());
  rig.session.State.QuietLocal = false;
  rig.output.WriteText("\a");
  EXPECT_EQ(rig.console.tones.size(), 2u);  // 400 Hz then 300 Hz

  // SetColour: the sequence to both screens, nothing at all without ANSI.
  rig.serial.sent.clear();
  rig.output.SetColour(14, 1);
  EXPECT_EQ(rig.serial.sent, "\x1B[0;1;33;44m");
  EXPECT_EQ(rig.screen.Model().Attribute().foreground, 14);
  EXPECT_EQ(rig.screen.Model().Attribute().background, 1);
  rig.session.State.AnsiEnabled = false;
  rig.serial.sent.clear();
  rig.serial.carrierChecks = 0;  // not even the carrier is checked
  rig.output.SetColour(7, 0);
  EXPECT_EQ(rig.serial.sent, "");
  EXPECT_EQ(rig.screen.Model().Attribute().foreground, 14);
}

// Each text leaves whole: the door pushes what it sent at the end of every
// text, and only there; a text that sends nothing pushes nothing.
TEST(DoorOutput, EachTextIsPushedToTheLineAtItsEnd) {
  Rig rig;
  ASSERT_EQ(rig.Open(), std::nullopt);
  rig.output.ClearScreens();
  rig.output.WriteLine("first");
  rig.output.WriteText("second");
  rig.output.NewLine();
  rig.output.SetColour(7, 0);
  rig.session.State.AnsiEnabled = false;
  rig.output.SetColour(7, 0);
  EXPECT_EQ(rig.serial.sent, "\x1B[2Jfirst\r\nsecond\r\n\x1B[0;37;40m");
  EXPECT_EQ(rig.serial.pushes, (std::vector<std::size_t>{4, 11, 17, 19, 29}));
}

TEST(DoorOutput, LocalModeSendsNothing) {
  Rig rig;
  rig.session.State.LocalMode = true;
  rig.output.ClearScreens();
  rig.output.WriteLine("hello");
  EXPECT_TRUE(rig.serial.calls.empty());
  EXPECT_EQ(rig.console.clears, 1);
  EXPECT_EQ(rig.console.written, "hello\r\n");
}

std::string ReportLines(const std::string& path, const std::string& description) {
  std::string text;
  for (const auto& line : test::ErrorReportLines(path, description, "\xC4")) text += line + "\r\n";
  return text;
}

TEST(ErrorReport, ToTheCallerByteForByte) {
  for (const bool ansi : {true, false}) {
    Rig rig;
    rig.session.State.AnsiEnabled = ansi;
    ASSERT_EQ(rig.Open(), std::nullopt);
    rig.serial.sent.clear();
    ReportRunTimeError(rig.output, "/opt/door/kestravo", 200);
    EXPECT_EQ(rig.serial.sent,
              std::string(ansi ? "\x1B[0;37;40m" : "") + "\x1B[2J" +
                  ReportLines("/opt/door/kestravo", "  FATAL ERROR: Division by zero"))
        << "ANSI " << ansi;
    EXPECT_EQ(rig.console.written,
              ReportLines("/opt/door/kestravo", "  FATAL ERROR: Division by zero"));
  }
}

TEST(ErrorReport, ClassesAndMessages) {
  struct Case {
    int error;
    const char* cls;
    const char* message;
  };
  const Case cases[] = {
      {0, "UNKNOWN ERROR", "Unkown."},
      {2, "DOS ERROR", "File not found"},
      {18, "DOS ERROR", "Unkown."},
      {99, "DOS ERROR", "Unkown."},
      {100, "I/O ERROR", "Disk read error, read past eof on Typed File"},
      {101, "I/O ERROR", "Disk write error"},
      {149, "I/O ERROR", "Unkown."},
      {150, "CRITICAL ERROR", "Disk is write-protected"},
      {162, "CRITICAL ERROR", "Hardware failure"},
      {200, "FATAL ERROR", "Division by zero"},
      {203, "FATAL ERROR", "Heap overflow (Not enough memory to run)"},
      {207, "FATAL ERROR", "Bad floating point operation"},
      {249, "FATAL ERROR", "Unkown."},
      {250, "UNKNOWN ERROR", "Unkown."},
      {255, "UNKNOWN ERROR", "Unkown."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorClassText(c.error), c.cls) << c.error;
    EXPECT_EQ(ErrorMessageText(c.error), c.message) << c.error;
  }
}

// The whole exit procedure through Door::Finish.
struct DoorRig : test::HostDoubles {
  DoorRig() {
    process.environment["PCEXPRESS"] = "/bbs/";
    fixture::DropFileFields drop;
    drop.LocalLogon = 1;
    drop.MinutesLeft = 30;
    const auto dropBytes = fixture::BuildDropFile(drop);
    const auto configBytes = fixture::BuildSystemConfig(fixture::SystemConfigFields{});
    files.AddFile("/bbs/PCEDOOR.DA0", dropBytes);
    files.AddFile("/bbs/EXPRESS.CF0", configBytes);
  }
  int Run(const RunEnd& end, const std::vector<std::string>& args = {}) {
    Door door(host);
    RunEnd how = end;
    try {
      door.DoorStartup(args);
    } catch (const OrderlyStop& stop) {
      how = RunEnd{stop.exitCode(), false, {}};
    }
    clock.now = {12, 10};
    return door.Finish(how);
  }
};

TEST(ExitProcedure, WritesBackThenReportsAndEndsWithTheErrorNumber) {
  DoorRig rig;
  EXPECT_EQ(rig.Run(RunEnd{2, true, "open(USERS.DAT)"}), 2);
  EXPECT_THAT(rig.console.written, HasSubstr("  DOS ERROR: File not found\r\n"));
  EXPECT_THAT(rig.console.stops, ElementsAre("Runtime error 2 at open(USERS.DAT)."));
  const auto drop = *rig.files.FileBytes("/bbs/PCEDOOR.DA0");
  EXPECT_EQ(fixture::ReadI16(drop, fixture::kDropMinutesLeftOffset), 20);  // 10 minutes later
  EXPECT_TRUE(rig.signals.installed);
}

TEST(ExitProcedure, OrderlyStopsKeepTheirCodeAndShowNoReport) {
  DoorRig rig;
  EXPECT_EQ(rig.Run(RunEnd{}, {"-N12"}), 2);
  EXPECT_EQ(rig.console.written.find("PCEKiT has intercepted"), std::string::npos);
  // Nothing was read before the switch error, so nothing is written back.
  const auto drop = *rig.files.FileBytes("/bbs/PCEDOOR.DA0");
  EXPECT_EQ(fixture::ReadI16(drop, fixture::kDropMinutesLeftOffset), 30);
}

TEST(ExitProcedure, NotRunBeforeStartUp) {
  DoorRig rig;
  Door door(rig.host);
  EXPECT_EQ(door.Finish(RunEnd{5, true, "somewhere"}), 5);
  EXPECT_EQ(rig.console.written, "");
  EXPECT_THAT(rig.console.stops, ElementsAre("Runtime error 5 at somewhere."));
}

}  // namespace
}  // namespace kestravo
