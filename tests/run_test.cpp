// The whole run against doubles: what a refused console write does, and
// how every way out of the run reaches the exit procedure.
#include "app/run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string_view>

#include "app/tally.h"
#include "door/door.h"
#include "door/door_output.h"
#include "door/run_end.h"
#include "platform/scan_by_reads.h"
#include "platform/scratch_file.h"
#include "tests/doubles/host_doubles.h"
#include "tests/support/expected_bulletins.h"
#include "tools/bbs_home/bbs_home.h"

namespace kestravo {
namespace {

TEST(Run, RefusedBannerEndsTheRunBeforeAnyBulletin) {
  test::HostDoubles doubles;
  doubles.process.environment["PCEXPRESS"] = "/bbs/";
  const auto users = fixture::BuildUsersFile(
      fixture::UsersOfTypes(std::vector<fixture::TypeCount>{{1, 2}, {3, 1}}));
  doubles.files.AddFile("/bbs/USERS.DAT", users);
  doubles.files.AddFile("/bbs/PCEDOOR.DA0", fixture::BuildDropFile({}));
  doubles.files.AddFile("/bbs/EXPRESS.CF0", fixture::BuildSystemConfig({}));
  doubles.console.refuseWrites = true;             // standard output full, or closed
  doubles.keyboard.locks = platform::LockState{};  // lights that the flash would drive

  EXPECT_EQ(RunProgram(doubles.host, {}), 101);  // a reported run-time error
  EXPECT_FALSE(doubles.files.FileBytes("KESTRAVO.ASC").has_value());
  EXPECT_FALSE(doubles.files.FileBytes("KESTRAVO.ANS").has_value());
  EXPECT_NE(doubles.console.written.find("  I/O ERROR: Disk write error\r\n"), std::string::npos);
  EXPECT_TRUE(doubles.keyboard.writes.empty() && doubles.clock.sleeps.empty());
}

// The bytes of a file of the store, as text; empty when it is not there.
std::string TextOf(const test::MemoryFileSystem& files, const std::string& name) {
  const auto bytes = files.FileBytes(name);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

TEST(Run, CompleteRunWritesBothBulletins) {
  const std::vector<fixture::TypeCount> counts = {{2, 1}, {7, 3}, {10, 2}, {11, 4}};
  struct Case {
    std::string_view name;
    bool withSessionFiles;
  };
  for (const Case c : {Case{"no session files", false}, Case{"session files", true}}) {
    test::HostDoubles doubles;
    doubles.files.AddFile("USERS.DAT", fixture::BuildUsersFile(fixture::UsersOfTypes(counts)));
    fixture::SystemConfigFields config;
    if (c.withSessionFiles) {
      doubles.files.AddFile("PCEDOOR.DA0", fixture::BuildDropFile({}));
      doubles.files.AddFile("EXPRESS.CF0", fixture::BuildSystemConfig(config));
    } else {
      config.ComputerTypeNames.clear();  // no configuration read: every name blank
    }
    EXPECT_EQ(RunProgram(doubles.host, {}), 0) << c.name;
    const test::ExpectedTally tally = test::TallyOf(config, counts);
    EXPECT_EQ(TextOf(doubles.files, "KESTRAVO.ASC"), test::ExpectedPlainBulletin(tally)) << c.name;
    EXPECT_EQ(TextOf(doubles.files, "KESTRAVO.ANS"), test::ExpectedAnsiBulletin(tally)) << c.name;
    EXPECT_EQ(doubles.console.written.find("PCEKiT has intercepted"), std::string::npos);
  }
}

// A file store whose open of the user file, ten minutes into the session,
// throws what nobody foresaw.
class ThrowingFiles : public test::MemoryFileSystem {
 public:
  explicit ThrowingFiles(test::FakeClock& clock) : clock_(clock) {}
  Result<std::unique_ptr<platform::RecordFile>> Open(const std::string& path,
                                                     std::uint8_t mode) override {
    if (path.ends_with("USERS.DAT")) {
      clock_.now = {12, 10};
      throw std::out_of_range("vector::at");
    }
    return MemoryFileSystem::Open(path, mode);
  }

 private:
  test::FakeClock& clock_;
};

TEST(Run, AnUnforeseenExceptionStillWritesBackAndReports) {
  test::HostDoubles doubles;
  ThrowingFiles files(doubles.clock);
  platform::Host host{files,           doubles.console, doubles.clock,  doubles.keyboard,
                      doubles.process, doubles.serial,  doubles.signals};
  doubles.process.environment["PCEXPRESS"] = "/bbs/";
  fixture::DropFileFields drop;
  drop.LocalLogon = 1;
  drop.MinutesLeft = 30;
  files.AddFile("/bbs/USERS.DAT", fixture::BuildUsersFile({}));
  files.AddFile("/bbs/PCEDOOR.DA0", fixture::BuildDropFile(drop));
  files.AddFile("/bbs/EXPRESS.CF0", fixture::BuildSystemConfig({}));
  doubles.clock.now = {12, 0};

  EXPECT_EQ(RunProgram(host, {}), kUnforeseenFailure);
  EXPECT_THAT(doubles.console.written, ::testing::HasSubstr("  FATAL ERROR: Unkown.\r\n"));
  EXPECT_THAT(doubles.console.stops,
              ::testing::ElementsAre("Runtime error 217 at exception(vector::at)."));
  // The write-back ran: ten minutes were spent.
  EXPECT_EQ(fixture::ReadI16(*files.FileBytes("/bbs/PCEDOOR.DA0"), fixture::kDropMinutesLeftOffset),
            20);
  EXPECT_FALSE(files.FileBytes("KESTRAVO.ASC").has_value());
}

// Signals whose stop request arrives at the n-th look (counted from 1).
class StopAtLook : public test::FakeSignals {
 public:
  StopAtLook(int look, platform::StopRequest request) : look_(look), request_(request) {}
  platform::StopRequest StopRequested() override {
    ++looks;
    return looks >= look_ ? request_ : platform::StopRequest::kNone;
  }
  int looks = 0;

 private:
  int look_;
  platform::StopRequest request_;
};

// The tally looks for a stop request between pieces of the user file: the
// first look that finds one ends it with the request's exit code, the file
// closed and the tally untouched. The second look comes after about 1 MiB
// of records, part way through this file.
TEST(Tally, AStopRequestEndsTheCountBetweenPiecesOfTheFile) {
  const struct {
    const char* name;
    platform::StopRequest request;
    int exitCode;
  } cases[] = {{"termination", platform::StopRequest::kTermination, kTerminationExitCode},
               {"interrupt", platform::StopRequest::kInterrupt, kInterruptExitCode}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::MemoryFileSystem files;
    // Three looks' worth of records and more.
    files.AddFile("/bbs/USERS.DAT", fixture::BuildUsersFile(fixture::UsersOfTypes(
                                        std::vector<fixture::TypeCount>{{3, 1000}})));
    StopAtLook signals(2, c.request);
    TypeTally tally;
    tally.Total = 4711;
    try {
      CountComputerTypes(tally, files, "/bbs/", platform::kShareDenyWrite, signals);
      ADD_FAILURE() << "the count went on";
    } catch (const OrderlyStop& stop) {
      EXPECT_EQ(stop.exitCode(), c.exitCode);
    }
    EXPECT_EQ(tally.Total, 4711);
    EXPECT_EQ(tally.Rows[2].Count, 0u);
    EXPECT_EQ(files.SharedLocks("/bbs/USERS.DAT"), 0);
  }
}

// The file layer hands the records over a read buffer (about 128 KiB here)
// at a time; the tally looks for a stop once it has counted 512 KiB of
// records since the last look, and once more after the last records when
// any came after that look. So a request that arrives while the last
// records are counted still ends the tally, and one look costs no more
// than 512 KiB of records.
TEST(Tally, LooksForAStopEach512KiBOfRecordsAndAfterTheLast) {
  constexpr std::size_t kPerLook = (std::size_t{512} << 10) / kUserRecordSize;  // 294
  // The generic scan's pieces of whole records.
  constexpr std::size_t kPerPiece = platform::kScanBufferBytes / kUserRecordSize;  // 73
  const struct {
    const char* name;
    std::uint32_t users;
    int looks;
  } cases[] = {
      {"no users", 0, 0},
      {"one piece", 5, 1},
      {"the first look falls on the last piece", static_cast<std::uint32_t>(kPerLook / kPerPiece + 1) * kPerPiece, 1},
      {"a piece past that", static_cast<std::uint32_t>(kPerLook / kPerPiece + 2) * kPerPiece, 2},
      {"a board of 1000", 1000, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const int stopAt : {0, c.looks}) {
      SCOPED_TRACE(testing::Message() << "stop at look " << stopAt);
      test::MemoryFileSystem files;
      files.AddFile("/bbs/USERS.DAT", fixture::BuildUsersFile(fixture::UsersOfTypes(
                                          std::vector<fixture::TypeCount>{{4, c.users}})));
      // Look 0 never comes: no request.
      StopAtLook signals(stopAt == 0 ? 1 << 30 : stopAt, platform::StopRequest::kTermination);
      TypeTally tally;
      bool stopped = false;
      try {
        CountComputerTypes(tally, files, "/bbs/", platform::kShareDenyWrite, signals);
      } catch (const OrderlyStop& stop) {
        stopped = true;
        EXPECT_EQ(stop.exitCode(), kTerminationExitCode);
      }
      EXPECT_EQ(stopped, stopAt != 0);
      // A stop looks once more, for the request's exit code.
      EXPECT_EQ(signals.looks, c.looks + (stopped ? 1 : 0));
      if (!stopped) {
        EXPECT_EQ(tally.Rows[3].Count, c.users);
      }
      EXPECT_EQ(files.SharedLocks("/bbs/USERS.DAT"), 0);
    }
  }
}

// A file store that raises a stop request when the run starts to write a
// given file.
class StopWhileWriting : public test::MemoryFileSystem {
 public:
  StopWhileWriting(test::FakeSignals& signals, std::string name, platform::StopRequest request)
      : signals_(signals), name_(std::move(name)), request_(request) {}
  Result<std::unique_ptr<platform::ScratchFile>> CreateScratch(const std::string& path) override {
    if (path.ends_with(name_)) signals_.stop = request_;
    return MemoryFileSystem::CreateScratch(path);
  }
  Result<std::unique_ptr<platform::RecordFile>> Open(const std::string& path,
                                                     std::uint8_t mode) override {
    // A session file is opened twice: read at the start, written back at
    // the end.
    if (path.ends_with(name_) && ++opens_ == 2) signals_.stop = request_;
    return MemoryFileSystem::Open(path, mode);
  }

 private:
  test::FakeSignals& signals_;
  std::string name_;
  platform::StopRequest request_;
  int opens_ = 0;
};

// A stop request that arrives after the tally, while the bulletins or the
// session files are written, is not lost: the run completes its writes and
// the write-back, and ends with the request's code.
TEST(Run, AStopRequestDuringTheWritesEndsTheRunWithItsCode) {
  const std::vector<fixture::TypeCount> counts = {{2, 1}, {7, 3}};
  const struct {
    const char* name;
    const char* file;  // the file being written when the request arrives
    platform::StopRequest request;
    int exitCode;
  } cases[] = {
      {"plain bulletin", "KESTRAVO.ASC", platform::StopRequest::kTermination, 143},
      {"ANSI bulletin", "KESTRAVO.ANS", platform::StopRequest::kInterrupt, 130},
      {"configuration write-back", "EXPRESS.CF0", platform::StopRequest::kTermination, 143},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::HostDoubles doubles;
    StopWhileWriting files(doubles.signals, c.file, c.request);
    platform::Host host{files,           doubles.console, doubles.clock,  doubles.keyboard,
                        doubles.process, doubles.serial,  doubles.signals};
    files.AddFile("USERS.DAT", fixture::BuildUsersFile(fixture::UsersOfTypes(counts)));
    // Both session files cut short: the write-back makes whole records of
    // them, so that it shows.
    fixture::Bytes drop = fixture::BuildDropFile({});
    drop.resize(1400);
    fixture::Bytes config = fixture::BuildSystemConfig({});
    config.resize(6000);
    files.AddFile("PCEDOOR.DA0", drop);
    files.AddFile("EXPRESS.CF0", config);

    EXPECT_EQ(RunProgram(host, {}), c.exitCode);
    const test::ExpectedTally tally = test::TallyOf(fixture::SystemConfigFields{}, counts);
    EXPECT_EQ(TextOf(files, "KESTRAVO.ASC"), test::ExpectedPlainBulletin(tally));
    EXPECT_EQ(TextOf(files, "KESTRAVO.ANS"), test::ExpectedAnsiBulletin(tally));
    EXPECT_EQ(files.FileBytes("PCEDOOR.DA0")->size(), fixture::kDropFileSize);
    EXPECT_EQ(files.FileBytes("EXPRESS.CF0")->size(), fixture::kSystemConfigSize);
    EXPECT_TRUE(doubles.console.stops.empty());
  }
}

// A file store whose plain bulletin is a file that takes nothing: the
// host's write waits until a request from outside arrives, then gives up.
class HeldBulletin : public test::MemoryFileSystem {
 public:
  using Arrival = std::function<void()>;
  explicit HeldBulletin(Arrival arrival) : arrival_(std::move(arrival)) {}
  Result<std::unique_ptr<platform::ScratchFile>> CreateScratch(const std::string& path) override {
    if (!path.ends_with("KESTRAVO.ASC")) return MemoryFileSystem::CreateScratch(path);
    return platform::InPlaceScratch(std::make_unique<Held>(arrival_));
  }

 private:
  class Held final : public platform::ScratchOpenFile {
   public:
    explicit Held(Arrival& arrival) : arrival_(arrival) {}
    bool IsOpen() const override { return open_; }
    Result<void> WriteBytes(std::string_view /*bytes*/) override {
      arrival_();
      return Failure::WaitGivenUp(101, HostCause{"write", 0, "given up", false, false});
    }
    Result<void> CloseFile() override {
      open_ = false;
      return {};
    }

   private:
    Arrival& arrival_;
    bool open_ = true;
  };
  Arrival arrival_;
};

// A write given up for a request from outside ends the run with that
// request's code, as an orderly stop: no error report, the session files
// written back; a hangup is a lost carrier, in a local session too.
TEST(Run, AWriteGivenUpForARequestEndsTheRunWithItsCode) {
  const std::vector<fixture::TypeCount> counts = {{2, 1}};
  const struct {
    const char* name;
    platform::StopRequest request;
    bool hangup;
    int exitCode;
    std::vector<std::string> stops;
  } cases[] = {
      {"termination", platform::StopRequest::kTermination, false, 143, {}},
      {"interrupt", platform::StopRequest::kInterrupt, false, 130, {}},
      {"hangup",
       platform::StopRequest::kNone,
       true,
       99,
       {"No carrier..., Exiting with error level 99."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::HostDoubles doubles;
    HeldBulletin files([&] {
      doubles.signals.stop = c.request;
      doubles.signals.hangup = c.hangup;
    });
    platform::Host host{files,           doubles.console, doubles.clock,  doubles.keyboard,
                        doubles.process, doubles.serial,  doubles.signals};
    files.AddFile("USERS.DAT", fixture::BuildUsersFile(fixture::UsersOfTypes(counts)));
    fixture::Bytes drop = fixture::BuildDropFile({});
    drop.resize(1400);
    files.AddFile("PCEDOOR.DA0", drop);
    files.AddFile("EXPRESS.CF0", fixture::BuildSystemConfig({}));

    EXPECT_EQ(RunProgram(host, {}), c.exitCode);
    EXPECT_EQ(doubles.console.stops, c.stops);
    EXPECT_THAT(doubles.console.written, ::testing::Not(::testing::HasSubstr("ERROR")));
    EXPECT_FALSE(files.FileBytes("KESTRAVO.ANS").has_value());
    EXPECT_EQ(files.FileBytes("PCEDOOR.DA0")->size(), fixture::kDropFileSize);
  }
}

TEST(Run, EveryKindOfEndBecomesARunEnd) {
  struct Case {
    const char* name;
    std::exception_ptr thrown;
    RunEnd want;
  };
  const Case cases[] = {
      {"orderly stop", std::make_exception_ptr(OrderlyStop(99)), {99, false, ""}},
      {"run-time error",
       std::make_exception_ptr(RunTimeError(5, "open", "X")),
       {5, true, "open(X)"}},
      {"memory", std::make_exception_ptr(std::bad_alloc()), {kHeapOverflow, true, "memory"}},
      {"standard exception",
       std::make_exception_ptr(std::out_of_range("at")),
       {kUnforeseenFailure, true, "exception(at)"}},
      {"anything else",
       std::make_exception_ptr(42),
       {kUnforeseenFailure, true, "exception(unknown)"}},
  };
  for (const Case& c : cases) {
    const RunEnd got = RunEndFromException(c.thrown);
    EXPECT_EQ(got.exitCode, c.want.exitCode) << c.name;
    EXPECT_EQ(got.runTimeError, c.want.runTimeError) << c.name;
    EXPECT_EQ(got.where, c.want.where) << c.name;
  }
}

}  // namespace
}  // namespace kestravo
