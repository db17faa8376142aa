#include "door/door.h"

#include <array>
#include <exception>
#include <new>
#include <optional>
#include <utility>

#include "door/run_end.h"
#include "door/session_files.h"
#include "door/switches.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/serial.h"
#include "platform/signals.h"

namespace kestravo {
namespace {

// Written into the configuration in memory when none was read, for the
// text-code stage; never written to a file.
constexpr std::array<std::string_view, 6> kDefaultColourSequences = {
    "\x1B[0;37", "\x1B[0;1;34", "\x1B[0;1;37", "\x1B[0;34", "\x1B[0;1;33", "\x1B[0;1;36",
};

struct ErrorMessage {
  int number;
  std::string_view text;
};

constexpr std::array<ErrorMessage, 37> kErrorMessages = {{
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "File access denied"},
    {6, "Bad file handle"},
    {12, "Bad file access code"},
    {15, "Bad drive number"},
    {16, "Can't remove current dir"},
    {17, "Can't rename across drives"},
    {100, "Disk read error, read past eof on Typed File"},
    {101, "Disk write error"},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Bad numeric format"},
    {150, "Disk is write-protected"},
    {151, "Unknown diskette unit"},
    {152, "Drive not ready"},
    {153, "Unknown command"},
    {154, "CRC error in data"},
    {155, "Bad drive request structure length"},
    {156, "Disk seek error"},
    {157, "Unknown diskette type"},
    {158, "Sector not found"},
    {159, "Printer out of paper"},
    {160, "Device write fault"},
    {161, "Device read fault"},
    {162, "Hardware failure"},
    {200, "Division by zero"},
    {201, "Range check"},
    {202, "Stack overflow"},
    {203, "Heap overflow (Not enough memory to run)"},
    {204, "Bad pointer operation"},
    {205, "Floating point overflow"},
    {206, "Floating point underflow"},
    {207, "Bad floating point operation"},
}};

std::string BoxLine(std::string_view title, int before, int after) {
  std::string line = "  ";
  line.append(static_cast<std::size_t>(before), '\xC4');
  line += title;
  line.append(static_cast<std::size_t>(after), '\xC4');
  return line;
}

}  // namespace

Door::Door(platform::Host& host, std::vector<std::string> arguments)
    : host_(host),
      connection_(host, session_),
      screen_(host.console),
      output_(host, session_, connection_, screen_) {
  session_.Arguments = std::move(arguments);
}

void Door::DoorStartup() {
  // From here on every end of the run passes through the exit procedure.
  exitProcedureInstalled_ = true;
  host_.signals.Install();

  EarlySwitchPass(session_, host_.console);
  FindHomeDir(host_.process, session_);
  ReadDropFile(host_, session_);
  ReadSystemConfig(host_, session_);
  LateSwitchPass(session_, host_.console);

  DoorState& state = session_.State;
  if (!state.DropFileRead || !state.ConfigRead) {
    state.LocalMode = true;
    state.CarrierCheck = false;
  }
  if (state.LocalMode) {
    state.CarrierCheck = false;
  } else {
    connection_.OpenCallerPort();
  }
  if (!state.ConfigRead) {
    for (std::size_t n = 1; n <= kDefaultColourSequences.size(); ++n) {
      session_.Config.SetColourSequence(n, kDefaultColourSequences[n - 1]);
    }
  }
}

void Door::DoorExitProcedure(RunEnd& end) {
  WriteBackSessionFiles(host_, session_);
  // The report names the error for the sysop and the caller; the run still
  // ends with the error's number, and its termination line, so that an event
  // scheduler, a batch file or cron can tell the run failed.
  if (end.runTimeError) ReportRunTimeError(output_, host_.process.ExecutablePath(), end.exitCode);
  if (!session_.State.LocalMode) connection_.ReleaseCallerPort();
  session_.FileOpenMode = platform::kOpenReadWrite | platform::kShareCompat;
  screen_.Reset();
}

int Door::Finish(const RunEnd& how) {
  RunEnd end = how;
  // The code of an orderly stop raised while a run-time error was being
  // reported (the caller hung up during the report): its message has told
  // the sysop that code, so the run ends with it.
  std::optional<int> stopDuringReport;
  if (exitProcedureInstalled_) {
    // Taken off the chain before it runs: an end of the run raised inside
    // the procedure does not run it again.
    exitProcedureInstalled_ = false;
    try {
      DoorExitProcedure(end);
    } catch (...) {
      const RunEnd during = RunEndFromException(std::current_exception());
      if (during.runTimeError || !end.runTimeError) {
        end = during;
      } else {
        stopDuringReport = during.exitCode;
      }
    }
  }
  int exitCode = end.exitCode;
  if (end.runTimeError) {
    // Whether or not the report could be shown, the log gets the failed
    // call, and the run ends with the error's number.
    exitCode = end.exitCode & 0xFF;
    host_.console.ReportStop("Runtime error " + std::to_string(exitCode) + " at " + end.where +
                             ".");
  }
  (void)host_.console.Flush();  // nothing is left to report a failure to
  return stopDuringReport.value_or(exitCode);
}

RunEnd RunEndFromException(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const OrderlyStop& stop) {
    return RunEnd{stop.exitCode(), false, {}};
  } catch (const RunTimeError& error) {
    return RunEnd{error.code(), true, error.where()};
  } catch (const std::bad_alloc&) {
    return RunEnd{kHeapOverflow, true, "memory"};
  } catch (const std::exception& unforeseen) {
    return RunEnd{kUnforeseenFailure, true, std::string("exception(") + unforeseen.what() + ")"};
  } catch (...) {
    return RunEnd{kUnforeseenFailure, true, "exception(unknown)"};
  }
}

std::string_view ErrorClassText(int error) {
  if (error >= 1 && error <= 99) return "DOS ERROR";
  if (error >= 100 && error <= 149) return "I/O ERROR";
  if (error >= 150 && error <= 199) return "CRITICAL ERROR";
  if (error >= 200 && error <= 249) return "FATAL ERROR";
  return "UNKNOWN ERROR";
}

std::string_view ErrorMessageText(int error) {
  for (const ErrorMessage& message : kErrorMessages) {
    if (message.number == error) return message.text;
  }
  return "Unkown.";
}

void WriteErrorDescription(DoorOutput& output, int error) {
  std::string line = "  ";
  line += ErrorClassText(error);
  line += ": ";
  line += ErrorMessageText(error);
  output.WriteLine(line);
}

void ReportRunTimeError(DoorOutput& output, const std::string& programPath, int error) {
  output.SetColour(7, 0);
  output.ClearScreens();
  output.NewLine();
  output.WriteLine("  PCEKiT has intercepted a run-time error!");
  output.NewLine();
  output.WriteLine("  Exception: Your computer has attempted to execute an invalid");
  output.WriteLine("  instruction due to an error in one of your programs,");
  output.WriteLine("  namely: " + programPath);
  output.NewLine();
  output.WriteLine("  This is NOT a PCEKiT error, but PCEKiT is reporting the error so");
  output.WriteLine("  you will know what program caused the error and so you can take");
  output.WriteLine("  appropriate steps to prevent this same error from occuring again.");
  output.NewLine();
  output.WriteLine("  Please write down the information below and contact the publisher");
  output.WriteLine("  of " + programPath + " so they may correct the problem. ");
  output.WriteLine("  It might also be a good idea to write down WHEN this error occures,");
  output.WriteLine("  it may be valuable information for the programmer.");
  output.NewLine();
  output.WriteLine(BoxLine("[ ERROR INFORMATION ]", 7, 37));
  WriteErrorDescription(output, error);
  output.WriteLine(BoxLine("", 65, 0));
  output.NewLine();
}

}  // namespace kestravo
