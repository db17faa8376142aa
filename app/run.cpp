#include "app/run.h"

#include <initializer_list>
#include <string_view>
#include <utility>

#include "app/bulletins.h"
#include "app/tally.h"
#include "door/door.h"
#include "door/run_end.h"
#include "platform/console.h"
#include "platform/dos_error.h"

namespace kestravo {
namespace {

constexpr std::uint16_t kFlashMilliseconds = 120;
constexpr std::string_view kCredit = "code by QUARNE  ";
static_assert(kCredit.size() == 16);

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

// One line from its pieces, appended in order. (Written as "\xB3" + text +
// ..., GCC 12 at -O2 and above takes the insert at the front of the
// temporary for an overlapping copy and warns, -Wrestrict.)
std::string Join(std::initializer_list<std::string_view> pieces) {
  std::string line;
  for (std::string_view piece : pieces) line += piece;
  return line;
}

}  // namespace

std::vector<std::string> BannerLines() {
  return {
      Join({Repeat(' ', 37), "______"}),
      Join({"\xDA", Repeat('\xC4', 36), "\\", Repeat(' ', 4), "/", Repeat('\xC4', 35), "\xBF"}),
      Join({"\xB3", Repeat(' ', 2), "KESTRAVO v1.0", Repeat(' ', 22), "\\", Repeat(' ', 2), "/",
            Repeat(' ', 20), kCredit, "\xB3"}),
      Join({"\xC0", Repeat('\xC4', 38), "\\/", Repeat('\xC4', 37), "\xD9"}),
      "",
      "ALL WORK DONE. THX FOR USiNG THiS PRODUCT.",
  };
}

void FlashKeyboardLights(platform::KeyboardLights& keyboard, platform::Clock& clock,
                         std::uint16_t milliseconds) {
  // Another run's flash takes three times its lock time (360 ms in a run):
  // a second's wait lets two or three runs ahead finish. Beyond that the
  // flash is left out rather than hold the run up.
  constexpr int kLockWaitMilliseconds = 1000;
  constexpr int kLockRetryMilliseconds = 20;
  for (int waited = 0;; waited += kLockRetryMilliseconds) {
    const platform::FlashLock lock = keyboard.TryLock();
    if (lock == platform::FlashLock::kTaken) break;
    if (lock == platform::FlashLock::kNoKeyboard || waited >= kLockWaitMilliseconds) return;
    clock.Sleep(kLockRetryMilliseconds);
  }
  struct Unlock {
    platform::KeyboardLights& keyboard;
    ~Unlock() { keyboard.Unlock(); }
  } unlock{keyboard};
  // Read only now: a flash of another run still going would show its lock
  // switched on, and that state would be put back.
  const std::optional<platform::LockState> before = keyboard.Read();
  if (!before) return;
  bool platform::LockState::*const locks[] = {
      &platform::LockState::scroll, &platform::LockState::caps, &platform::LockState::num};
  platform::LockState state = *before;
  for (bool platform::LockState::*lock : locks) {
    state.*lock = true;
    keyboard.Write(state);
    clock.Sleep(milliseconds);
    state.*lock = (*before).*lock;
    keyboard.Write(state);
  }
}

void RunBulletinJob(Door& door) {
  platform::Host& host = door.host();
  Session& session = door.session();
  DoorOutput& output = door.output();

  output.ClearScreens();
  for (const std::string& line : BannerLines()) host.console.Write(line + "\r\n");
  // The console buffers: a refused write shows here.
  OrRunTimeError(host.console.Flush(), "write", kConsoleSubject);
  FlashKeyboardLights(host.keyboard, host.clock, kFlashMilliseconds);
  output.CheckStopRequest();

  TypeTally tally;
  PadTypeNames(tally, session.Config);
  CountComputerTypes(tally, host.files, session.HomeDir, session.FileOpenMode, host.signals);
  output.CheckStopRequest();
  door.NameBlankTypeNames();
  WriteBulletins(host.files, tally);
}

int RunProgram(platform::Host& host, const std::vector<std::string>& arguments) {
  Door door(host);
  RunEnd end;
  try {
    door.DoorStartup(arguments);
    RunBulletinJob(door);
  } catch (...) {
    end = RunEndFromException(std::current_exception());
  }
  return door.Finish(end);
}

}  // namespace kestravo
