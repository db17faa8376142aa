// kestravo.exe under Wine beside the Linux program, through the same
// harness: for the same BBS home both write the same bulletins byte for
// byte, write the session files back alike, stop on the same switches with
// the same texts and exit codes, and end a run-time error (a missing user
// file, one that ends inside a record) the same way, and name a folder in
// a session file's place in the same standard error line.
// kestravo.exe alone: the bulletins replaced whole while readers read them,
// and eight nodes at once over one home.
// The console's line ends differ by design (CR LF on Windows, LF on Linux),
// and so does its redirected text's encoding (the console's code page on
// Windows, UTF-8 on Linux): they are compared with that difference taken
// out.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/cp437.h"
#include "tests/e2e/harness.h"
#include "tests/support/caller_home.h"
#include "tests/support/failing_data_waits.h"
#include "tests/support/scratch_names.h"
#include "tests/support/terminal_holder.h"

namespace kestravo::e2e {
namespace {

using testing::HasSubstr;

// Runs the Linux program as RunKestravo runs the Windows one.
RunResult RunLinux(RunOptions options) {
  options.binary = KESTRAVO_LINUX_BINARY;
  return RunKestravo(options);
}

// The console text as the Linux program writes it: the Windows line end
// made the Linux one, and the redirected text's code page (Wine's OEM code
// page, 437) made UTF-8.
std::string WithLinuxLineEnds(std::string text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    const auto byte = static_cast<std::uint8_t>(text[i]);
    if (byte < 0x80) {
      plain.push_back(text[i]);
    } else {
      platform::AppendUtf8(plain, platform::Cp437ToUnicode(byte));
    }
  }
  return plain;
}

fixture::Bytes ReadBytes(const std::filesystem::path& path) {
  const std::string text = ReadText(path);
  return fixture::Bytes(text.begin(), text.end());
}

// One BBS home, copied for each program.
struct HomeCase {
  const char* name;
  std::vector<std::string> args;
  std::size_t dropSize;    // 0: whole; else cut to this size
  std::size_t configSize;  // 0: whole; else cut to this size
  bool sessionFiles;
};

class WineTwinTest : public testing::Test {
 protected:
  struct Side {
    TempDir home;
    TempDir work;
  };

  static fixture::BbsHome Home(const HomeCase& c) {
    fixture::BbsHome bbs;
    bbs.users = fixture::UsersOfTypes(std::vector<fixture::TypeCount>{{1, 5}, {3, 2}, {10, 1}});
    if (!c.sessionFiles) {
      bbs.dropFile.reset();
      bbs.config.reset();
    }
    return bbs;
  }

  static void Write(const Side& side, const HomeCase& c, int node) {
    fixture::BbsHome bbs = Home(c);
    bbs.names = fixture::HomeFileNames::ForNode(node);
    fixture::WriteBbsHome(side.home.path(), bbs);
    const std::string digit = std::to_string(node);
    if (c.dropSize != 0)
      std::filesystem::resize_file(side.home.path() / ("PCEDOOR.DA" + digit), c.dropSize);
    if (c.configSize != 0) {
      std::filesystem::resize_file(side.home.path() / ("EXPRESS.CF" + digit), c.configSize);
    }
  }
};

TEST_F(WineTwinTest, SameBulletinsAndSessionFilesAsTheLinuxProgram) {
  const HomeCase cases[] = {
      {"session files, node 0", {}, 0, 0, true},
      {"node 3", {"-N3"}, 0, 0, true},
      {"no session files", {}, 0, 0, false},
      {"short session files", {}, kShortDropFileSize, kShortConfigSize, true},
      {"time limit off, ANSI off", {"-T", "/a"}, 0, 0, true},
  };
  for (const HomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int node = c.args.empty() || c.args[0] != "-N3" ? 0 : 3;
    const std::string digit = std::to_string(node);
    Side linuxSide;
    Side windowsSide;
    Write(linuxSide, c, node);
    Write(windowsSide, c, node);
    const fixture::Bytes drop = c.sessionFiles
                                    ? ReadBytes(linuxSide.home.path() / ("PCEDOOR.DA" + digit))
                                    : fixture::Bytes{};
    const fixture::Bytes config = c.sessionFiles
                                      ? ReadBytes(linuxSide.home.path() / ("EXPRESS.CF" + digit))
                                      : fixture::Bytes{};

    const RunResult onLinux =
        RunLinux({c.args, linuxSide.home.path().string(), linuxSide.work.path()});
    const RunResult onWindows =
        RunKestravo({c.args, windowsSide.home.path().string(), windowsSide.work.path()});

    EXPECT_EQ(onLinux.exitCode, 0) << onLinux.err;
    EXPECT_EQ(onWindows.exitCode, 0) << onWindows.err;
    for (const char* bulletin : {"KESTRAVO.ASC", "KESTRAVO.ANS"}) {
      EXPECT_TRUE(SameBytes(bulletin, ReadText(windowsSide.work.path() / bulletin),
                            ReadText(linuxSide.work.path() / bulletin)));
    }
    if (c.sessionFiles) {
      const fixture::TypeCount counts[] = {{1, 5}, {3, 2}, {10, 1}};
      EXPECT_TRUE(
          BulletinsShow(windowsSide.work.path(), TallyOf(fixture::SystemConfigFields{}, counts)));
    }
    EXPECT_EQ(WithLinuxLineEnds(onWindows.out), onLinux.out);
    if (!c.sessionFiles) continue;
    const bool timeLimit = c.args.empty() || c.args[0] != "-T";
    for (const RunResult* run : {&onLinux, &onWindows}) {
      const Side& side = run == &onLinux ? linuxSide : windowsSide;
      const fixture::Bytes written = ReadBytes(side.home.path() / ("PCEDOOR.DA" + digit));
      if (timeLimit) {
        EXPECT_TRUE(DropFileWrittenBack(written, drop, *run));
      } else {
        EXPECT_TRUE(SameBytes("drop file", written,
                              ReadBytes(linuxSide.home.path() / ("PCEDOOR.DA" + digit))));
      }
      EXPECT_TRUE(ConfigWrittenBack(ReadBytes(side.home.path() / ("EXPRESS.CF" + digit)), config));
    }
  }
}

// Standard error with the home's path and its separator made one text, and
// the Windows line end made the Linux one.
std::string WithHomeNamed(std::string text, const std::string& home, char separator) {
  text = WithLinuxLineEnds(std::move(text));
  const std::string prefix = home + separator;
  for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at)) {
    text.replace(at, prefix.size(), "<home>/");
  }
  return text;
}

// A folder in a session file's place is there but no file: both programs
// leave it out and say so in the same line on standard error.
TEST_F(WineTwinTest, FolderInASessionFilesPlaceIsNamedAlike) {
  struct Case {
    const char* file;
    const char* followedBy;  // a line the left-out one brings, or empty
  };
  const Case cases[] = {
      {"PCEDOOR.DA0", ""},
      {"EXPRESS.CF0",
       "kestravo: <home>/EXPRESS.CF0: no configuration read (left out): the ten type names in "
       "both bulletins are blank\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const HomeCase home{c.file, {}, 0, 0, true};
    Side linuxSide;
    Side windowsSide;
    for (const Side* side : {&linuxSide, &windowsSide}) {
      Write(*side, home, 0);
      std::filesystem::remove(side->home.path() / c.file);
      std::filesystem::create_directory(side->home.path() / c.file);
    }
    const RunResult onLinux = RunLinux({{}, linuxSide.home.path().string(), linuxSide.work.path()});
    const RunResult onWindows =
        RunKestravo({{}, windowsSide.home.path().string(), windowsSide.work.path()});

    EXPECT_EQ(onLinux.exitCode, 0) << onLinux.err;
    EXPECT_EQ(onWindows.exitCode, 0) << onWindows.err;
    EXPECT_EQ(WithLinuxLineEnds(onWindows.out), onLinux.out);
    const std::string linuxErr = WithHomeNamed(onLinux.err, linuxSide.home.path().string(), '/');
    EXPECT_THAT(linuxErr, HasSubstr(std::string("kestravo: <home>/") + c.file +
                                    ": left out: not a regular file"));
    EXPECT_THAT(linuxErr, HasSubstr(c.followedBy));
    // Wine shows the Linux directory on its drive Z:.
    std::string windowsHome = "Z:" + windowsSide.home.path().string();
    std::replace(windowsHome.begin(), windowsHome.end(), '/', '\\');
    EXPECT_EQ(WithHomeNamed(onWindows.err, windowsHome, '\\'), linuxErr);
    EXPECT_TRUE(std::filesystem::is_directory(windowsSide.home.path() / c.file));
  }
}

// What the start-up finds in the session files is named alike on both:
// a drop file cut short and the port number it leaves, a node with neither
// of its files, a configuration cut inside its type names.
TEST_F(WineTwinTest, StartUpLinesAreNamedAlike) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* cutFile;  // cut to `bytes`, or null
    std::size_t bytes;
    int exitCode;
    const char* err;  // standard error, the home named <home>
  };
  const Case cases[] = {
      {"empty drop file",
       {},
       "PCEDOOR.DA0",
       0,
       202,
       "kestravo: <home>/PCEDOOR.DA0: 0 bytes: the port, the driver and local logon read as "
       "zero\n\nFailed to open port...\nError code: 202\nkestravo: COM0: the drop file names no "
       "port 1 to 8\n"},
      {"configuration cut in the fifth name",
       {},
       "EXPRESS.CF0",
       1300,
       0,
       "kestravo: <home>/EXPRESS.CF0: 1300 bytes: type name slots 5 to 11 and all that follows "
       "read as zero\n"},
      {"node with neither file",
       {"-N3"},
       nullptr,
       0,
       0,
       "kestravo: <home>/EXPRESS.CF3: no configuration read (missing; PCEDOOR.DA3 is missing too: "
       "is 3 this board's node?): the ten type names in both bulletins are blank\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HomeCase home{c.name, {}, 0, 0, true};
    Side linuxSide;
    Side windowsSide;
    for (const Side* side : {&linuxSide, &windowsSide}) {
      Write(*side, home, 0);
      if (c.cutFile != nullptr)
        std::filesystem::resize_file(side->home.path() / c.cutFile, c.bytes);
    }
    const RunResult onLinux =
        RunLinux({c.args, linuxSide.home.path().string(), linuxSide.work.path()});
    const RunResult onWindows =
        RunKestravo({c.args, windowsSide.home.path().string(), windowsSide.work.path()});

    EXPECT_EQ(onLinux.exitCode, c.exitCode) << onLinux.err;
    EXPECT_EQ(onWindows.exitCode, c.exitCode) << onWindows.err;
    EXPECT_EQ(WithHomeNamed(onLinux.err, linuxSide.home.path().string(), '/'), c.err);
    std::string windowsHome = "Z:" + windowsSide.home.path().string();
    std::replace(windowsHome.begin(), windowsHome.end(), '/', '\\');
    EXPECT_EQ(WithHomeNamed(onWindows.err, windowsHome, '\\'), c.err);
  }
}

// The help screen, the version, and the switch errors: the same texts on
// the same streams, the same exit codes.
TEST_F(WineTwinTest, SwitchesStopAlike) {
  struct SwitchCase {
    std::vector<std::string> args;
    int exitCode;
  };
  const SwitchCase cases[] = {
      {{"-?"}, 0}, {{"--help"}, 0}, {{"--version"}, 0}, {{"x"}, 1}, {{"-N12"}, 2}, {{"-L", "-"}, 1},
  };
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(c.args.front());
    Side linuxSide;
    Side windowsSide;
    const RunResult onLinux =
        RunLinux({c.args, linuxSide.home.path().string(), linuxSide.work.path()});
    const RunResult onWindows =
        RunKestravo({c.args, windowsSide.home.path().string(), windowsSide.work.path()});
    EXPECT_EQ(onLinux.exitCode, c.exitCode);
    EXPECT_EQ(onWindows.exitCode, c.exitCode);
    // The help screen's last line names the manual as each host has it.
    std::string linuxOut = onLinux.out;
    const std::string manualPage = " The manual page: kestravo(1)\n";
    if (const std::size_t at = linuxOut.find(manualPage); at != std::string::npos) {
      linuxOut.replace(at, manualPage.size(), " The manual: KESTRAVO.TXT, beside kestravo.exe\n");
    }
    EXPECT_TRUE(SameBytes("standard output", WithLinuxLineEnds(onWindows.out), linuxOut));
    EXPECT_TRUE(SameBytes("standard error", WithLinuxLineEnds(onWindows.err), onLinux.err));
    EXPECT_FALSE(std::filesystem::exists(windowsSide.work.path() / "KESTRAVO.ASC"));
  }
}

// A missing USERS.DAT ends the run with run-time error 2 on both: the
// session files are written back and the termination line names the file
// with the host's separator.
TEST_F(WineTwinTest, RunTimeErrorEndsAlike) {
  Side linuxSide;
  Side windowsSide;
  for (const Side* side : {&linuxSide, &windowsSide}) {
    fixture::BbsHome bbs;
    bbs.users.reset();
    fixture::WriteBbsHome(side->home.path(), bbs);
  }
  const RunResult onLinux = RunLinux({{}, linuxSide.home.path().string(), linuxSide.work.path()});
  const RunResult onWindows =
      RunKestravo({{}, windowsSide.home.path().string(), windowsSide.work.path()});

  EXPECT_EQ(onLinux.exitCode, 2);
  EXPECT_EQ(onWindows.exitCode, 2);
  EXPECT_THAT(onLinux.err, HasSubstr("Runtime error 2 at open(" + linuxSide.home.path().string() +
                                     "/USERS.DAT).\n"));
  EXPECT_THAT(onWindows.err, HasSubstr("Runtime error 2 at open(" +
                                       windowsSide.home.path().string() + "\\USERS.DAT).\r\n"));
  EXPECT_THAT(onWindows.out, HasSubstr("  DOS ERROR: File not found"));
  EXPECT_FALSE(std::filesystem::exists(windowsSide.work.path() / "KESTRAVO.ASC"));
}

// The flush before the move, and the write-back's flush, are the run's: on
// a disk whose flushes fail (the kernel refuses fsync, which Wine's
// FlushFileBuffers makes, to the program's process), a bulletin that could
// not be flushed ends the run with its error before it takes the
// earlier bulletin's place, and no scratch file is left. With session
// files to write back, the drop file's flush fails as well and its close
// ends the run.
TEST_F(WineTwinTest, AFailedFlushIsTheRunsWriteError) {
  const struct {
    const char* name;
    bool sessionFiles;
    const char* ended;  // the file the termination line names
  } cases[] = {
      {"bulletin", false, "close(KESTRAVO.ASC)."},
      {"bulletin and write-back", true, "PCEDOOR.DA0)."},
  };
  for (const auto& c : cases) {
    Side side;
    Write(side, {c.name, {}, 0, 0, c.sessionFiles}, 0);
    const std::string earlier = "a bulletin of an earlier run\r\n";
    for (const char* name : {"KESTRAVO.ASC", "KESTRAVO.ANS"}) {
      std::ofstream(side.work.path() / name, std::ios::binary) << earlier;
    }
    const std::filesystem::path errPath = side.home.path() / "stderr.txt";
    const int code = test::WithFailingDataWaits([&] {
      const RunResult run = RunKestravo({{}, side.home.path().string(), side.work.path()});
      std::ofstream(errPath, std::ios::binary) << run.err;
      return run.exitCode < 0 ? 253 : run.exitCode;
    });
    if (code == test::kNoFilter) GTEST_SKIP() << "no seccomp filter here";
    const std::string err = ReadText(errPath);
    // Wine gives the refused fsync (EIO) as ERROR_NOT_READY, which is the
    // DOS critical error "drive not ready" (152).
    EXPECT_EQ(code, 152) << c.name << ": " << err;
    EXPECT_THAT(err, HasSubstr("Runtime error 152 at ")) << c.name;
    EXPECT_THAT(err, HasSubstr(c.ended)) << c.name;
    for (const char* name : {"KESTRAVO.ASC", "KESTRAVO.ANS"}) {
      EXPECT_EQ(ReadText(side.work.path() / name), earlier) << c.name << ": " << name;
    }
    for (const auto& entry : std::filesystem::directory_iterator(side.work.path())) {
      EXPECT_FALSE(test::IsScratchFileName(entry.path().filename().string())) << entry.path();
    }
  }
}

// COM1 is the prefix's dosdevices link to a pseudo-terminal this test made:
// the UART driver opens \\.\COM1 and the caller's end receives exactly the
// clear sequence. (A pseudo-terminal has no modem lines: under Wine the
// carrier is taken as present, so a hangup is not shown here.)
TEST_F(WineTwinTest, ComPortIsADosdevicesLinkToAPseudoTerminal) {
  test::PseudoTerminalPair pair;
  const std::filesystem::path link =
      std::filesystem::path(KESTRAVO_WINE_PREFIX) / "dosdevices" / "com1";
  std::filesystem::remove(link);
  std::filesystem::create_symlink(pair.slaveName(), link);
  Side side;
  fixture::WriteBbsHome(side.home.path(),
                        test::CallerHome(test::CallerOnCom1(test::kUartDriver), {{4, 2}}));

  const RunResult run = RunKestravo({{}, side.home.path().string(), side.work.path()});
  std::filesystem::remove(link);

  std::string caller;
  for (;;) {
    pollfd wait{pair.master(), POLLIN, 0};
    if (::poll(&wait, 1, 200) <= 0 || (wait.revents & POLLIN) == 0) break;
    char buffer[256];
    const ssize_t got = ::read(pair.master(), buffer, sizeof buffer);
    if (got <= 0) break;
    caller.append(buffer, static_cast<std::size_t>(got));
  }
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(SameBytes("to the caller", caller, "\x1B[2J"));
  EXPECT_TRUE(std::filesystem::exists(side.work.path() / "KESTRAVO.ANS"));
}

// A USERS.DAT that ends inside a record: both programs count the whole
// records, then end with run-time error 100 after the write-back, with the
// same error report on the console and a termination line naming the read
// of the file.
TEST_F(WineTwinTest, UsersFileEndingInsideARecordEndsAlike) {
  Side linuxSide;
  Side windowsSide;
  fixture::Bytes drop;
  for (const Side* side : {&linuxSide, &windowsSide}) {
    fixture::BbsHome bbs;
    bbs.users = fixture::UsersOfTypes(std::vector<fixture::TypeCount>{{2, 4}, {6, 3}});
    fixture::WriteBbsHome(side->home.path(), bbs);
    std::filesystem::resize_file(side->home.path() / "USERS.DAT",
                                 5 * fixture::kUserRecordSize + 100);
    drop = ReadBytes(side->home.path() / "PCEDOOR.DA0");
  }
  const RunResult onLinux = RunLinux({{}, linuxSide.home.path().string(), linuxSide.work.path()});
  const RunResult onWindows =
      RunKestravo({{}, windowsSide.home.path().string(), windowsSide.work.path()});

  EXPECT_EQ(onLinux.exitCode, 100);
  EXPECT_EQ(onWindows.exitCode, 100);
  // Before the termination line, the file's full path, the call and why.
  const std::string why = ": read: the file ends 100 bytes into a record (records are 1781 bytes)";
  std::string windowsUsers = "Z:" + windowsSide.home.path().string() + "\\USERS.DAT";
  std::replace(windowsUsers.begin(), windowsUsers.end(), '/', '\\');
  EXPECT_EQ(onLinux.err, "kestravo: " + linuxSide.home.path().string() + "/USERS.DAT" + why +
                             "\nRuntime error 100 at read(" + linuxSide.home.path().string() +
                             "/USERS.DAT).\n");
  EXPECT_EQ(onWindows.err, "kestravo: " + windowsUsers + why + "\r\nRuntime error 100 at read(" +
                               windowsSide.home.path().string() + "\\USERS.DAT).\r\n");
  // The report names each program by its own path; the rest is the same.
  const std::string description = "  I/O ERROR: Disk read error, read past eof on Typed File";
  EXPECT_THAT(onLinux.out, HasSubstr(description));
  const std::string windowsOut = WithLinuxLineEnds(onWindows.out);
  EXPECT_THAT(windowsOut, HasSubstr(description));
  const std::size_t linuxReport = onLinux.out.find(description);
  const std::size_t windowsReport = windowsOut.find(description);
  if (linuxReport != std::string::npos && windowsReport != std::string::npos) {
    EXPECT_TRUE(SameBytes("the report from its description on", windowsOut.substr(windowsReport),
                          onLinux.out.substr(linuxReport)));
  }
  for (const Side* side : {&linuxSide, &windowsSide}) {
    const RunResult& run = side == &linuxSide ? onLinux : onWindows;
    EXPECT_TRUE(DropFileWrittenBack(ReadBytes(side->home.path() / "PCEDOOR.DA0"), drop, run));
    EXPECT_FALSE(std::filesystem::exists(side->work.path() / "KESTRAVO.ASC"));
    EXPECT_FALSE(std::filesystem::exists(side->work.path() / "KESTRAVO.ANS"));
  }
}

// Reads `path` whole, again and again, until `stop`: every read must be one
// of `allowed`. The first read that is not (or a failed read) is kept.
void Watch(const std::filesystem::path& path, const std::vector<std::string>& allowed,
           const std::atomic<bool>& stop, std::optional<std::string>& stranger, long& reads) {
  while (!stop.load()) {
    try {
      const std::string bytes = ReadText(path);
      if (std::find(allowed.begin(), allowed.end(), bytes) == allowed.end()) {
        stranger = bytes;
        return;
      }
      ++reads;
    } catch (const std::exception& e) {
      stranger = std::string("unreadable: ") + e.what();
      return;
    }
  }
}

// Two readers of both bulletins all the while, stopped and joined when the
// object goes.
class BulletinReaders {
 public:
  BulletinReaders(const std::filesystem::path& work, std::vector<std::string> plains,
                  std::vector<std::string> ansis)
      : plains_(std::move(plains)), ansis_(std::move(ansis)) {
    plainReader_ = std::thread(Watch, work / "KESTRAVO.ASC", std::cref(plains_), std::cref(stop_),
                               std::ref(plainStranger_), std::ref(plainReads_));
    ansiReader_ = std::thread(Watch, work / "KESTRAVO.ANS", std::cref(ansis_), std::cref(stop_),
                              std::ref(ansiStranger_), std::ref(ansiReads_));
  }
  ~BulletinReaders() { Stop(); }
  BulletinReaders(const BulletinReaders&) = delete;
  BulletinReaders& operator=(const BulletinReaders&) = delete;

  void Stop() {
    stop_ = true;
    if (plainReader_.joinable()) plainReader_.join();
    if (ansiReader_.joinable()) ansiReader_.join();
  }
  // After Stop.
  void Check() const {
    EXPECT_EQ(plainStranger_, std::nullopt) << "KESTRAVO.ASC read as a third content";
    EXPECT_EQ(ansiStranger_, std::nullopt) << "KESTRAVO.ANS read as a third content";
    EXPECT_GT(plainReads_, 0);
    EXPECT_GT(ansiReads_, 0);
  }
  bool sawStranger() const { return plainStranger_ || ansiStranger_; }

 private:
  std::vector<std::string> plains_;
  std::vector<std::string> ansis_;
  std::atomic<bool> stop_{false};
  std::optional<std::string> plainStranger_;
  std::optional<std::string> ansiStranger_;
  long plainReads_ = 0;
  long ansiReads_ = 0;
  std::thread plainReader_;
  std::thread ansiReader_;
};

// kestravo.exe run again and again over two user files in turn, while two
// readers read both bulletins without pause: each read is the earlier
// bulletin or the new one, never empty, never a part of one, and every run
// completes.
TEST_F(WineTwinTest, BulletinsReplacedWholeWhileAReaderReadsThem) {
  const std::vector<fixture::TypeCount> usersA{{1, 3}, {5, 1}};
  const std::vector<fixture::TypeCount> usersB{{3, 2}, {7, 6}, {10, 1}};
  const auto plain = [](const std::vector<fixture::TypeCount>& users) {
    return ExpectedPlainBulletin(TallyOf(fixture::SystemConfigFields{}, users));
  };
  const auto ansi = [](const std::vector<fixture::TypeCount>& users) {
    return ExpectedAnsiBulletin(TallyOf(fixture::SystemConfigFields{}, users));
  };
  Side side;
  const auto writeUsers = [&side](const std::vector<fixture::TypeCount>& users) {
    fixture::BbsHome bbs;
    bbs.users = fixture::UsersOfTypes(users);
    fixture::WriteBbsHome(side.home.path(), bbs);
  };
  writeUsers(usersA);
  const RunResult first = RunKestravo({{}, side.home.path().string(), side.work.path()});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  ASSERT_TRUE(
      SameBytes("KESTRAVO.ASC", ReadText(side.work.path() / "KESTRAVO.ASC"), plain(usersA)));

  constexpr int kRuns = 12;
  BulletinReaders readers(side.work.path(), {plain(usersA), plain(usersB)},
                          {ansi(usersA), ansi(usersB)});
  int completed = 0;
  for (int i = 1; i <= kRuns && !readers.sawStranger(); ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    writeUsers(i % 2 == 1 ? usersB : usersA);
    const RunResult run = RunKestravo({{}, side.home.path().string(), side.work.path()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    ++completed;
  }
  readers.Stop();
  readers.Check();
  EXPECT_EQ(completed, kRuns);
  EXPECT_TRUE(
      SameBytes("KESTRAVO.ASC", ReadText(side.work.path() / "KESTRAVO.ASC"), plain(usersA)));
  EXPECT_TRUE(SameBytes("KESTRAVO.ANS", ReadText(side.work.path() / "KESTRAVO.ANS"), ansi(usersA)));
  for (const auto& entry : std::filesystem::directory_iterator(side.work.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "KESTRAVO.ASC" || name == "KESTRAVO.ANS") << name << " left behind";
  }
}

// Eight runs of kestravo.exe on nodes 0 to 7, started together over one
// home and one bulletin directory, with readers of the bulletins all the
// while: DOS sharing makes their opens collide, yet each run completes with
// exit code 0, each node's drop file and configuration are written back as
// that node's own, and the bulletins are whole, each the one some node
// wrote.
TEST_F(WineTwinTest, EightNodesAtOnceOverOneHome) {
  constexpr int kNodes = 8;
  constexpr int kRounds = 3;
  const std::vector<fixture::TypeCount> users{{1, 4}, {2, 1}, {4, 7}, {6, 2}, {9, 3}, {0, 5}};
  // Node n's files differ from every other node's, so that each node's
  // bulletins are its own and a bulletin made of two nodes' parts shows.
  const auto dropOf = [](int node) {
    fixture::DropFileFields drop;
    drop.UserName = "CALLER ON NODE " + std::to_string(node);
    drop.MinutesLeft = static_cast<std::int16_t>(100 + 10 * node);
    drop.BbsNode = static_cast<std::uint8_t>(node);
    drop.fillerSeed = static_cast<std::uint8_t>(0x40 + node);
    return drop;
  };
  const auto configOf = [](int node) {
    fixture::SystemConfigFields config;
    for (std::string& name : config.ComputerTypeNames) {
      name = name.substr(0, 12) + " N" + std::to_string(node);
    }
    config.fillerSeed = static_cast<std::uint8_t>(0x60 + node);
    return config;
  };
  std::vector<std::string> plains;
  std::vector<std::string> ansis;
  for (int node = 0; node < kNodes; ++node) {
    plains.push_back(ExpectedPlainBulletin(TallyOf(configOf(node), users)));
    ansis.push_back(ExpectedAnsiBulletin(TallyOf(configOf(node), users)));
  }
  Side side;
  WriteText(side.work.path() / "KESTRAVO.ASC", plains[0]);
  WriteText(side.work.path() / "KESTRAVO.ANS", ansis[0]);
  BulletinReaders readers(side.work.path(), plains, ansis);

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fixture::Bytes drops[kNodes];
    fixture::Bytes configs[kNodes];
    for (int node = 0; node < kNodes; ++node) {
      fixture::BbsHome bbs;
      bbs.users = fixture::UsersOfTypes(users);
      bbs.dropFile = dropOf(node);
      bbs.config = configOf(node);
      bbs.names = fixture::HomeFileNames::ForNode(node);
      fixture::WriteBbsHome(side.home.path(), bbs);
      drops[node] = ReadBytes(side.home.path() / bbs.names.dropFile);
      configs[node] = ReadBytes(side.home.path() / bbs.names.config);
    }
    std::vector<TempDir> captures(kNodes);
    std::vector<pid_t> pids;
    RunResult timing;
    timing.before = ReadClock();
    for (int node = 0; node < kNodes; ++node) {
      pids.push_back(StartKestravo(
          {{"-N" + std::to_string(node)}, side.home.path().string(), side.work.path()},
          captures[static_cast<std::size_t>(node)].path()));
    }
    std::vector<int> exitCodes;
    for (const pid_t pid : pids) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      exitCodes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    timing.after = ReadClock();
    for (int node = 0; node < kNodes; ++node) {
      SCOPED_TRACE("node " + std::to_string(node));
      const std::filesystem::path& capture = captures[static_cast<std::size_t>(node)].path();
      const std::string err = ReadText(capture / "stderr");
      EXPECT_EQ(exitCodes[static_cast<std::size_t>(node)], 0) << err;
      EXPECT_EQ(err, "");
      const fixture::HomeFileNames names = fixture::HomeFileNames::ForNode(node);
      EXPECT_TRUE(
          DropFileWrittenBack(ReadBytes(side.home.path() / names.dropFile), drops[node], timing));
      EXPECT_TRUE(ConfigWrittenBack(ReadBytes(side.home.path() / names.config), configs[node]));
    }
    EXPECT_THAT(plains, testing::Contains(ReadText(side.work.path() / "KESTRAVO.ASC")))
        << "KESTRAVO.ASC is no node's bulletin";
    EXPECT_THAT(ansis, testing::Contains(ReadText(side.work.path() / "KESTRAVO.ANS")))
        << "KESTRAVO.ANS is no node's bulletin";
    EXPECT_TRUE(SameBytes("USERS.DAT", ReadBytes(side.home.path() / "USERS.DAT"),
                          fixture::BuildUsersFile(fixture::UsersOfTypes(users))));
    for (const std::filesystem::path& dir : {side.work.path(), side.home.path()}) {
      for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("."))
            << entry.path() << " left behind";
      }
    }
  }
  readers.Stop();
  readers.Check();
}

}  // namespace
}  // namespace kestravo::e2e
