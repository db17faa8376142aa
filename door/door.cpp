#include "door/door.h"

#include <array>
#include <exception>
#include <optional>
#include <utility>

#include "door/error_report.h"
#include "door/run_end.h"
#include "door/session_files.h"
#include "door/switches.h"
#include "platform/console.h"
#include "platform/directory.h"
#include "platform/failure_text.h"
#include "platform/path.h"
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

}  // namespace

Door::Door(platform::Host& host)
    : host_(host),
      connection_(host, session_),
      screen_(host.console),
      output_(host, session_, connection_, screen_) {}

void Door::DoorStartup(const std::vector<std::string>& arguments) {
  // From here on every end of the run passes through the exit procedure.
  exitProcedureInstalled_ = true;
  host_.signals.Install();

  // The caller's connection named by -H is known before anything is shown,
  // so that the console keeps off it from the first line.
  session_.callerHandle = CallerHandleSwitch(arguments);
  if (session_.callerHandle) host_.console.SetCallerHandle(*session_.callerHandle);

  const EarlySwitches early = EarlySwitchPass(arguments, host_.console);
  session_.NodeNumber = early.NodeNumber;
  session_.DirectScreenWrites = early.DirectScreenWrites;
  screen_.SetDirectScreenWrites(session_.DirectScreenWrites);
  session_.State.QuietLocal = early.QuietLocal;

  session_.HomeDir = FindHomeDir(host_.process);

  const SessionFileRead drop =
      ReadDropFile(host_.files, session_.HomeDir, session_.NodeNumber, session_.Drop);
  TakeDropFile(session_, drop, host_.clock.Now());
  const SessionFileRead config =
      ReadSystemConfig(host_.files, session_.HomeDir, session_.NodeNumber, session_.Config);
  TakeSystemConfig(session_, config);
  NameWhatTheReadsFound(drop, config);
  session_.FileOpenMode = FileOpenModeAfterReads(session_.FileOpenMode, drop.exists, config.exists);

  DoorState& state = session_.State;
  const LateSwitches late = LateSwitchPass(arguments, host_.console);
  ApplyLateSwitches(state, late);
  // A drop file cut short (a board that crashed while writing it, say):
  // what reads as zero decides the caller's connection, which -L leaves
  // unasked.
  if (!late.ForceLocal) NameShortFile(drop, DropFieldsReadAsZero(drop.bytes));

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

void Door::NameWhatTheReadsFound(const SessionFileRead& drop, const SessionFileRead& config) {
  platform::Console& console = host_.console;
  const auto nameLeftOut = [&](const std::string& name, const std::string& why, bool runsLocal) {
    if (why.empty()) return;
    console.Diagnose(platform::AbsolutePath(name) + ": left out: " + why +
                     (runsLocal ? "; the session runs local" : ""));
  };
  // A name that is there only in other cases is named with them: none of
  // them was read.
  const auto nameCaseMatches = [&](const SessionFileRead& read) {
    if (read.caseMatches.empty()) return;
    console.Diagnose(platform::AbsolutePath(read.name) + ": " +
                     platform::CaseOnlyMatchesInWords(read.caseMatches));
  };
  nameCaseMatches(drop);
  nameCaseMatches(config);
  nameLeftOut(drop.name, drop.whyLeftOut, true);
  // A drop file that asked for a caller is let down by the configuration.
  nameLeftOut(config.name, config.whyLeftOut, drop.read && !session_.Drop.LocalLogon());
  NameShortFile(config, ConfigFieldsReadAsZero(config.bytes));
  if (!config.read) {
    const bool leftOut = config.exists || !config.whyLeftOut.empty();
    std::string why = leftOut ? "left out" : "missing";
    // Neither file of the node: most likely a node number the board has
    // not got.
    if (!drop.exists && drop.whyLeftOut.empty()) {
      why += "; " + std::string(platform::Split(drop.name, platform::HostPaths()).name) +
             " is missing too: is " + std::to_string(session_.NodeNumber) + " this board's node?";
    }
    blankTypeNames_ = platform::AbsolutePath(config.name) + ": no configuration read (" + why +
                      "): the ten type names in both bulletins are blank";
  }
}

void Door::NameShortFile(const SessionFileRead& read, const std::string& readAsZero) {
  if (!read.read || readAsZero.empty()) return;
  host_.console.Diagnose(platform::AbsolutePath(read.name) + ": " + std::to_string(read.bytes) +
                         " bytes: " + readAsZero);
}

void Door::NameBlankTypeNames() {
  if (!blankTypeNames_.empty()) host_.console.Diagnose(blankTypeNames_);
}

void Door::DoorExitProcedure(RunEnd& end) {
  WriteBackSessionFiles(host_, session_);
  // The report names the error for the sysop and the caller; the run still
  // ends with the error's number, and its termination line, so that an event
  // scheduler, a batch file or cron can tell the run failed.
  if (end.runTimeError) ReportRunTimeError(output_, host_.process.ExecutablePath(), end.exitCode);
  if (!session_.State.LocalMode) connection_.ReleaseCallerPort();
  session_.FileOpenMode = kStartFileOpenMode;
  screen_.Reset();
}

int Door::Finish(const RunEnd& how) {
  RunEnd end = how;
  if (end.waitGivenUp) end = RunEnd{output_.EndOfGivenUpWait(), false, {}};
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
  if (!end.diagnostic.empty()) host_.console.Diagnose(end.diagnostic);
  // A stop request that arrived after the door's last look (while the
  // bulletins were written, or the session files written back) still ends
  // a run that would otherwise have ended well with the request's code. A
  // run that ends for a reason of its own keeps that reason.
  if (exitCode == 0 && !end.runTimeError && !stopDuringReport) {
    exitCode = StopExitCode(host_.signals.StopRequested());
  }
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

}  // namespace kestravo
