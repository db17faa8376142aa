// A BBS home shared by two machines: the real binary run through one client
// of a network file system while the other client, another machine as far as
// the server can tell, holds locks, runs nodes of its own, reads bulletins
// and cuts the user file.
//
// The cases run in the LAN lab (tests/lan/run-lab.sh), which mounts one
// share twice and names the two mounts in KESTRAVO_LAN_A and KESTRAVO_LAN_B,
// and the file system in KESTRAVO_LAN_FS ("nfs3", "nfs4" or "smb"). Every run
// of kestravo goes through client A unless a case says otherwise; what "the
// other machine" does goes through client B. Without the lab the cases skip.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/e2e/fault_harness.h"
#include "tests/e2e/lock_cases.h"
#include "tests/support/system_error.h"
#include "tests/support/temp_dir.h"

namespace kestravo::lan {
namespace {

using e2e::BoundedRun;
using e2e::ExpectedTally;
using e2e::FileLock;
using e2e::HomeFile;
using e2e::kLockChangeCases;
using e2e::LockChangeCase;
using e2e::LockKind;
using e2e::RunBounded;
using e2e::RunningKestravo;
using e2e::RunOptions;
using e2e::SameBytes;
using fixture::Bytes;
using fixture::TypeCount;
using test::ThrowErrno;
namespace fs = std::filesystem;

template <typename Case>
requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

constexpr const char* kAccessDenied = "  DOS ERROR: File access denied";
constexpr const char* kCutRecord = "  I/O ERROR: Disk read error, read past eof on Typed File";
constexpr std::string_view kEarlierBulletin = "a bulletin of an earlier run\r\n";
const std::vector<TypeCount> kUsers{{2, 3}, {5, 1}, {9, 4}, {0, 2}};

// The two mounts of the share, from the lab's environment.
struct Lab {
  fs::path a;
  fs::path b;
  std::string fileSystem;
};

const std::optional<Lab>& TheLab() {
  static const std::optional<Lab> lab = []() -> std::optional<Lab> {
    const char* a = std::getenv("KESTRAVO_LAN_A");
    const char* b = std::getenv("KESTRAVO_LAN_B");
    const char* type = std::getenv("KESTRAVO_LAN_FS");
    if (a == nullptr || b == nullptr || type == nullptr) return std::nullopt;
    return Lab{a, b, type};
  }();
  return lab;
}

// SMB's byte-range locks are mandatory, and a conflict comes back as EACCES.
bool OnSmb() { return TheLab() && TheLab()->fileSystem == "smb"; }
// One of the lab's network file systems (a trial of the cases on a local
// directory, named otherwise, is not).
bool OnNetworkFileSystem() {
  return TheLab() && (TheLab()->fileSystem == "nfs3" || TheLab()->fileSystem == "nfs4" || OnSmb());
}

// A directory of its own on the share, made through client A; a() and b()
// name it through either client. Removed through A when the object goes.
class SharedDir {
 public:
  SharedDir() : dir_("kestravo-lan", TheLab()->a), b_(TheLab()->b / dir_.path().filename()) {}
  const fs::path& a() const { return dir_.path(); }
  const fs::path& b() const { return b_; }

 private:
  test::TempDir dir_;
  fs::path b_;
};

std::string NodeSuffix(int node) { return std::to_string(node); }

// One node's session files and their contents before a run.
struct NodeFiles {
  int node = 0;
  Bytes drop;
  Bytes config;
};

class LanTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!TheLab()) GTEST_SKIP() << "runs in the LAN lab: tests/lan/run-lab.sh build/test/kestravo";
    shared_ = std::make_unique<SharedDir>();
    fs::create_directory(HomeA());
    fs::create_directory(WorkA());
  }

  fs::path HomeA() const { return shared_->a() / "home"; }
  fs::path HomeB() const { return shared_->b() / "home"; }
  fs::path WorkA() const { return shared_->a() / "work"; }
  fs::path WorkB() const { return shared_->b() / "work"; }
  const SharedDir& Shared() const { return *shared_; }

  static fs::path DropIn(const fs::path& home, int node = 0) {
    return home / ("PCEDOOR.DA" + NodeSuffix(node));
  }
  static fs::path ConfigIn(const fs::path& home, int node = 0) {
    return home / ("EXPRESS.CF" + NodeSuffix(node));
  }

  // The users above and, unless told otherwise, node 0's session files, cut
  // short so that a write-back shows (it grows them to whole records).
  void WriteSomeHome(bool sessionFiles = true) {
    fixture::BbsHome bbs;
    bbs.users = fixture::UsersOfTypes(kUsers);
    if (!sessionFiles) {
      bbs.dropFile.reset();
      bbs.config.reset();
    }
    fixture::WriteBbsHome(HomeA(), bbs);
    if (sessionFiles) AddNode(0);
  }

  // Session files for `node` in the home (through A), and a snapshot of them.
  void AddNode(int node) {
    fixture::BbsHome bbs;
    bbs.users.reset();
    bbs.dropFile->BbsNode = static_cast<std::uint8_t>(node);
    bbs.names = fixture::HomeFileNames::ForNode(node);
    fixture::WriteBbsHome(HomeA(), bbs);
    fixture::ResizeFile(DropIn(HomeA(), node), e2e::kShortDropFileSize);
    fixture::ResizeFile(ConfigIn(HomeA(), node), e2e::kShortConfigSize);
    nodes_.push_back(Snapshot(node));
  }

  NodeFiles Snapshot(int node) const {
    return {node, fixture::ReadFileBytes(DropIn(HomeA(), node)),
            fixture::ReadFileBytes(ConfigIn(HomeA(), node))};
  }
  const NodeFiles& Node(int node) const {
    for (const NodeFiles& files : nodes_) {
      if (files.node == node) return files;
    }
    throw std::logic_error("no such node");
  }
  void SnapshotAll() {
    for (NodeFiles& files : nodes_) files = Snapshot(files.node);
  }

  // A run of `node` through client A (or B), its bulletins in the shared
  // working directory unless `work` names another.
  BoundedRun RunOn(bool clientB = false, int node = 0, std::optional<fs::path> work = {}) {
    return RunBounded(Options(clientB, node, std::move(work)));
  }
  RunOptions Options(bool clientB, int node, std::optional<fs::path> work = {}) const {
    std::vector<std::string> args;
    if (node != 0) args.push_back("-N" + NodeSuffix(node));
    return {args, (clientB ? HomeB() : HomeA()).string(),
            work.value_or(clientB ? WorkB() : WorkA())};
  }

  testing::AssertionResult DropWrittenBack(const e2e::RunResult& run, int node = 0) const {
    return e2e::DropFileWrittenBack(fixture::ReadFileBytes(DropIn(HomeA(), node)), Node(node).drop,
                                    run);
  }
  testing::AssertionResult ConfigBack(int node = 0) const {
    return e2e::ConfigWrittenBack(fixture::ReadFileBytes(ConfigIn(HomeA(), node)),
                                  Node(node).config);
  }
  testing::AssertionResult DropUntouched(int node = 0) const {
    return SameBytes("drop file", fixture::ReadFileBytes(DropIn(HomeA(), node)), Node(node).drop);
  }
  testing::AssertionResult ConfigUntouched(int node = 0) const {
    return SameBytes("configuration", fixture::ReadFileBytes(ConfigIn(HomeA(), node)),
                     Node(node).config);
  }

  static ExpectedTally Tally(bool withNames = true) {
    fixture::SystemConfigFields shown;
    if (!withNames) shown.ComputerTypeNames.assign(11, "");
    return e2e::TallyOf(shown, kUsers);
  }

 private:
  e2e::QuietKeyboard quiet_;
  std::unique_ptr<SharedDir> shared_;
  std::vector<NodeFiles> nodes_;
};

// The console of a run with no run-time error: the banner alone.
testing::AssertionResult BannerOnly(const e2e::RunResult& run) {
  std::string rest;
  testing::AssertionResult banner = e2e::StartsWithBanner(run.out, &rest);
  if (!banner) return banner;
  if (!rest.empty()) return testing::AssertionFailure() << "after the banner:\n" << rest;
  return testing::AssertionSuccess();
}

// A run that ended normally: exit code 0, on standard error the lines
// `err` and nothing else, the banner alone on the console.
testing::AssertionResult Completed(const BoundedRun& run, const std::string& err = {}) {
  testing::AssertionResult ended = e2e::EndedByItself(run);
  if (!ended) return ended;
  if (run.exitCode != 0 || run.err != err) {
    return testing::AssertionFailure()
           << "exit code " << run.exitCode << "; stderr: " << run.err << "\n  stdout: " << run.out;
  }
  return BannerOnly(run);
}

// A run that the run-time error `number` ended: its report on the console,
// the number as exit code and the termination's one line on standard error.
testing::AssertionResult EndedWithError(const BoundedRun& run, int number,
                                        std::string_view description) {
  testing::AssertionResult ended = e2e::EndedByItself(run);
  if (!ended) return ended;
  // The termination's line is the last; lines naming what the run left
  // out may come before it.
  const std::string line = "Runtime error " + std::to_string(number) + " at ";
  std::string lastLine = run.err;
  if (lastLine.ends_with('\n')) lastLine.pop_back();
  lastLine = lastLine.substr(lastLine.rfind('\n') + 1);  // npos + 1 is 0: all of it
  if (run.exitCode != number || lastLine.rfind(line, 0) != 0) {
    return testing::AssertionFailure() << "exit code " << run.exitCode << ", expected " << number
                                       << "; stderr: " << run.err << "\n  stdout: " << run.out;
  }
  std::string report;
  testing::AssertionResult banner = e2e::StartsWithBanner(run.out, &report);
  if (!banner) return banner;
  return SameBytes("error report", report, e2e::ErrorReport(description));
}

// The lines a run through client A writes for a session file the other
// machine held through every attempt: at the read (left out), or at the
// write-back.
std::string HeldAtTheRead(const fs::path& file, bool drop) {
  std::string lines = "kestravo: " + file.string() +
                      ": left out: held by another program through 21 attempts" +
                      (drop ? "; the session runs local" : "") + "\n";
  if (!drop) {
    lines += "kestravo: " + file.string() +
             ": no configuration read (left out): the ten type names in both bulletins are "
             "blank\n";
  }
  return lines;
}
std::string HeldAtTheWriteBack(const fs::path& file) {
  return "kestravo: " + file.string() +
         ": not written back: held by another program through 21 attempts\n";
}

// ---------------------------------------------------------------------------
// The other machine holds a file under a lock for the whole run.

struct WholeRunLockCase {
  const char* name;
  HomeFile held;
  LockKind kind;
  bool sessionFiles;       // false: the home has USERS.DAT alone
  bool dropWrittenBack;    // else untouched
  bool configWrittenBack;  // else untouched
  bool namesShown;         // the configuration was read
  bool readRefusedOnSmb;   // SMB's mandatory lock refuses the run's plain read
};

class WholeRunLockTest : public LanTest, public testing::WithParamInterface<WholeRunLockCase> {};

// A session file that the other machine holds is read when its lock allows
// a reader, and never written while the lock is there: the run goes on
// without it and leaves it as it was.
TEST_P(WholeRunLockTest, RunGoesOnAndLeavesTheHeldFileAlone) {
  const WholeRunLockCase& c = GetParam();
  WriteSomeHome(c.sessionFiles);
  const auto held = [&](const fs::path& home, const fs::path& work) {
    return c.held == HomeFile::kDrop        ? DropIn(home)
           : c.held == HomeFile::kConfig    ? ConfigIn(home)
           : c.held == HomeFile::kUsersFile ? home / "USERS.DAT"
                                            : work / "KESTRAVO.ASC";
  };
  if (c.held == HomeFile::kPlainBulletin)
    e2e::WriteText(WorkA() / "KESTRAVO.ASC", kEarlierBulletin);

  BoundedRun run;
  {
    const FileLock lock(held(HomeB(), WorkB()), c.kind);
    run = RunOn();
  }

  if (c.readRefusedOnSmb && OnSmb()) {
    // The tally's plain read of the locked user file is refused as a DOS
    // sharing violation would be: access denied, and no bulletin.
    EXPECT_TRUE(EndedWithError(run, 5, kAccessDenied));
    EXPECT_FALSE(fs::exists(WorkA() / "KESTRAVO.ASC"));
    EXPECT_FALSE(fs::exists(WorkA() / "KESTRAVO.ANS"));
    return;
  }
  std::string err;
  const bool drop = c.held == HomeFile::kDrop;
  if (drop || c.held == HomeFile::kConfig) {
    const fs::path file = drop ? DropIn(HomeA()) : ConfigIn(HomeA());
    err = c.kind == LockKind::kExclusive ? HeldAtTheRead(file, drop) : HeldAtTheWriteBack(file);
  }
  if (!c.sessionFiles) {
    err = "kestravo: " + ConfigIn(HomeA()).string() +
          ": no configuration read (missing; PCEDOOR.DA0 is missing too: is 0 this board's node?): "
          "the ten type names in both bulletins are blank\n";
  }
  ASSERT_TRUE(Completed(run, err));
  EXPECT_TRUE(e2e::BulletinsShow(WorkA(), Tally(c.namesShown)));
  if (c.sessionFiles) {
    EXPECT_TRUE(c.dropWrittenBack ? DropWrittenBack(run) : DropUntouched());
    EXPECT_TRUE(c.configWrittenBack ? ConfigBack() : ConfigUntouched());
  }
}

const WholeRunLockCase kWholeRunLockCases[] = {
    {"DropFileHeldExclusively", HomeFile::kDrop, LockKind::kExclusive, true, false, true, true,
     false},
    {"ConfigurationHeldExclusively", HomeFile::kConfig, LockKind::kExclusive, true, true, false,
     false, false},
    {"DropFileHeldByAReader", HomeFile::kDrop, LockKind::kShared, true, false, true, true, false},
    {"ConfigurationHeldByAReader", HomeFile::kConfig, LockKind::kShared, true, true, false, true,
     false},
    {"UsersFileHeldByAReader", HomeFile::kUsersFile, LockKind::kShared, true, true, true, true,
     false},
    // Without session files the user file is opened in compatibility mode,
    // which takes no lock: on NFS it meets none; on SMB the holder's lock
    // refuses the read itself.
    {"UsersFileHeldExclusivelyWithoutSessionFiles", HomeFile::kUsersFile, LockKind::kExclusive,
     false, false, false, false, true},
    {"PlainBulletinHeldExclusively", HomeFile::kPlainBulletin, LockKind::kExclusive, true, true,
     true, true, false},
};

INSTANTIATE_TEST_SUITE_P(OtherMachine, WholeRunLockTest, testing::ValuesIn(kWholeRunLockCases),
                         e2e::CaseName());

// On a network file system another program's flock is a whole-file lock
// that the server keeps, so unlike on a local disk it meets the door's
// locks: the drop file it holds is left alone.
TEST_F(LanTest, FlockOnTheOtherMachineKeepsTheDropFileFromTheRun) {
  WriteSomeHome();
  const int fd = open(DropIn(HomeB()).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0) << strerror(errno);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << strerror(errno);
  const BoundedRun run = RunOn();
  close(fd);

  ASSERT_TRUE(Completed(run, HeldAtTheRead(DropIn(HomeA()), true)));
  EXPECT_TRUE(e2e::BulletinsShow(WorkA(), Tally()));
  EXPECT_TRUE(DropUntouched());
  EXPECT_TRUE(ConfigBack());
}

// ---------------------------------------------------------------------------
// The other machine takes or drops its lock while the run is under way: the
// run is held in the write of its plain bulletin (a full FIFO in a local
// working directory), after the start-up and before the write-back.

class LockChangeTest : public LanTest, public testing::WithParamInterface<LockChangeCase> {};

TEST_P(LockChangeTest, HeldFileIsNeverWritten) {
  const LockChangeCase& c = GetParam();
  WriteSomeHome();
  const fs::path heldB = c.held == HomeFile::kDrop ? DropIn(HomeB()) : ConfigIn(HomeB());
  const e2e::TempDir localWork;
  e2e::FifoGate gate(localWork.path() / "KESTRAVO.ASC");
  std::optional<FileLock> lock;
  if (c.heldAtStart) lock.emplace(heldB, LockKind::kExclusive);

  RunningKestravo running(Options(false, 0, localWork.path()));
  ASSERT_TRUE(e2e::WaitUntil([&] { return e2e::HasOpenForWriting(running.pid(), gate.path()); }))
      << "the run never came to its plain bulletin";
  if (c.heldAtStart) {
    lock->Release();
  } else {
    lock.emplace(heldB, LockKind::kExclusive);
  }
  const std::string plain = gate.Drain();
  const BoundedRun run = running.Wait();
  lock.reset();

  const bool drop = c.held == HomeFile::kDrop;
  const fs::path heldA = drop ? DropIn(HomeA()) : ConfigIn(HomeA());
  ASSERT_TRUE(
      Completed(run, c.heldAtStart ? HeldAtTheRead(heldA, drop) : HeldAtTheWriteBack(heldA)));
  const bool namesShown = !(c.held == HomeFile::kConfig && c.heldAtStart);
  EXPECT_TRUE(SameBytes("KESTRAVO.ASC", plain, e2e::ExpectedPlainBulletin(Tally(namesShown))));
  EXPECT_TRUE(SameBytes("KESTRAVO.ANS", e2e::ReadText(localWork.path() / "KESTRAVO.ANS"),
                        e2e::ExpectedAnsiBulletin(Tally(namesShown))));
  if (c.held == HomeFile::kDrop) {
    EXPECT_TRUE(DropUntouched());
    EXPECT_TRUE(ConfigBack());
  } else {
    EXPECT_TRUE(ConfigUntouched());
    EXPECT_TRUE(DropWrittenBack(run));
  }
}

INSTANTIATE_TEST_SUITE_P(OtherMachine, LockChangeTest, testing::ValuesIn(kLockChangeCases),
                         e2e::CaseName());

// ---------------------------------------------------------------------------
// Nodes on both machines at once, one home, one bulletin directory.

struct NodesCase {
  const char* name;
  int nodes;   // the first half run on client A, the rest on client B
  int rounds;  // all nodes start together, this many times
};

class NodesTest : public LanTest, public testing::WithParamInterface<NodesCase> {};

TEST_P(NodesTest, EveryNodeCompletesAndTheBulletinsAreWhole) {
  const NodesCase& c = GetParam();
  WriteSomeHome();
  for (int node = 1; node < c.nodes; ++node) AddNode(node);
  const int onA = (c.nodes + 1) / 2;

  for (int round = 0; round < c.rounds; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round + 1);
    SnapshotAll();
    std::vector<std::unique_ptr<RunningKestravo>> running;
    for (int node = 0; node < c.nodes; ++node) {
      running.push_back(std::make_unique<RunningKestravo>(Options(node >= onA, node)));
    }
    for (int node = 0; node < c.nodes; ++node) {
      SCOPED_TRACE(testing::Message()
                   << "node " << node << " on client " << (node >= onA ? 'B' : 'A'));
      const BoundedRun run = running[static_cast<std::size_t>(node)]->Wait();
      EXPECT_TRUE(Completed(run));
      EXPECT_TRUE(DropWrittenBack(run, node));
      EXPECT_TRUE(ConfigBack(node));
    }
    // Either machine sees the same whole bulletins.
    EXPECT_TRUE(e2e::BulletinsShow(WorkA(), Tally()));
    EXPECT_TRUE(e2e::BulletinsShow(WorkB(), Tally()));
  }
}

const NodesCase kNodesCases[] = {
    {"OneNodeOnEachMachine", 2, 5},
    {"EightNodesSplitOverTheMachines", 8, 3},
};

INSTANTIATE_TEST_SUITE_P(BothMachines, NodesTest, testing::ValuesIn(kNodesCases), e2e::CaseName());

// ---------------------------------------------------------------------------
// The bulletins replaced on one machine while the other reads them in a
// loop, the way a caller's BBS shows them: every read gets one whole
// bulletin, never an empty or a partial one. A stale file handle (the file
// the name stood for when the reader looked it up is gone) is retried, as a
// BBS would retry it.
//
// On SMB the name may also be missing for a moment: the server refuses a
// rename over a file that another client holds open, and the Linux client
// then removes the file and renames again (cifs_rename2), so a reader on
// the other machine that looks in between finds no file. No program on the
// replacing side can make that one step; the reader tries again, as the
// README tells a sysop's BBS to, and must then find a whole bulletin.

struct ReaderCounts {
  int reads = 0;
  int staleRetries = 0;
  int missingRetries = 0;  // SMB only: the name between the client's remove and rename
  int empty = 0;
  int other = 0;  // neither bulletin whole
  int failed = 0;
  std::string firstBad;
};

// Reads `path` whole; ESTALE at the open or at a read starts over, and on
// SMB a name missing at the open, after a millisecond.
std::optional<std::string> ReadWhole(const fs::path& path, ReaderCounts& counts) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ESTALE) {
        ++counts.staleRetries;
        continue;
      }
      if (errno == ENOENT && OnSmb()) {
        ++counts.missingRetries;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      if (counts.firstBad.empty()) counts.firstBad = "open: " + std::string(strerror(errno));
      return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(n));
    const int error = errno;
    close(fd);
    if (n == 0) return text;
    if (error == ESTALE) {
      ++counts.staleRetries;
      continue;
    }
    if (counts.firstBad.empty()) counts.firstBad = "read: " + std::string(strerror(error));
    return std::nullopt;
  }
  if (counts.firstBad.empty()) counts.firstBad = "stale or missing 100 times in a row";
  return std::nullopt;
}

TEST_F(LanTest, BulletinsReplacedWholeWhileTheOtherMachineReadsThem) {
  // Two homes whose tallies differ: the bulletins change with every run.
  const std::vector<TypeCount> otherUsers{{1, 7}, {4, 2}, {10, 5}};
  WriteSomeHome();
  const fs::path home2 = Shared().a() / "home2";
  fs::create_directory(home2);
  fixture::BbsHome bbs2;
  bbs2.users = fixture::UsersOfTypes(otherUsers);
  fixture::WriteBbsHome(home2, bbs2);
  const ExpectedTally tallies[] = {Tally(),
                                   e2e::TallyOf(fixture::SystemConfigFields{}, otherUsers)};
  const std::set<std::string> plains{e2e::ExpectedPlainBulletin(tallies[0]),
                                     e2e::ExpectedPlainBulletin(tallies[1])};
  const std::set<std::string> ansis{e2e::ExpectedAnsiBulletin(tallies[0]),
                                    e2e::ExpectedAnsiBulletin(tallies[1])};
  ASSERT_TRUE(Completed(RunOn()));

  std::atomic<bool> stop{false};
  ReaderCounts counts;
  std::thread reader([&] {
    while (!stop.load()) {
      for (const char* name : {"KESTRAVO.ASC", "KESTRAVO.ANS"}) {
        const std::optional<std::string> text = ReadWhole(WorkB() / name, counts);
        ++counts.reads;
        const auto& valid = std::string_view(name) == "KESTRAVO.ASC" ? plains : ansis;
        if (!text) {
          ++counts.failed;
        } else if (text->empty()) {
          ++counts.empty;
        } else if (valid.count(*text) == 0) {
          ++counts.other;
          if (counts.firstBad.empty()) counts.firstBad = std::to_string(text->size()) + " bytes";
        }
      }
    }
  });
  constexpr int kRuns = 24;
  int completed = 0;
  for (int i = 0; i < kRuns; ++i) {
    RunOptions options = Options(false, 0);
    if (i % 2 == 0) options.pcexpress = home2.string();
    const BoundedRun run = RunBounded(options);
    if (Completed(run)) {
      ++completed;
    } else {
      ADD_FAILURE() << "run " << i + 1 << ": " << Completed(run).message();
    }
  }
  stop = true;
  reader.join();

  std::cout << "[ reader   ] " << counts.reads << " reads, " << counts.empty << " empty, "
            << counts.other << " partial or mixed, " << counts.failed << " failed, "
            << counts.staleRetries << " ESTALE retried, " << counts.missingRetries
            << " missing names retried\n";
  RecordProperty("reads", counts.reads);
  RecordProperty("estale_retries", counts.staleRetries);
  RecordProperty("missing_retries", counts.missingRetries);
  EXPECT_EQ(completed, kRuns);
  EXPECT_GT(counts.reads, kRuns);
  EXPECT_EQ(counts.empty, 0);
  EXPECT_EQ(counts.other, 0) << counts.firstBad;
  EXPECT_EQ(counts.failed, 0) << counts.firstBad;
}

// ---------------------------------------------------------------------------
// USERS.DAT cut by the other machine while the tally reads it. The tally
// ends in a disk read error (a record cut short) or counts what it could
// read; it never crashes or hangs, and the session files are written back.

constexpr std::uint16_t kCutType = 4;
constexpr std::uint32_t kCutRecords = 20000;  // 35.6 MB

struct CutCase {
  const char* name;
  std::uint64_t size;  // USERS.DAT is cut to this many bytes
  bool writtenOnB;     // the other machine wrote the file (else the run's own did)
};

class UsersFileCutTest : public LanTest, public testing::WithParamInterface<CutCase> {};

// The count of type kCutType that the plain bulletin shows, when it is a
// number: row k is line 10 + k, its count starts in column 47.
std::optional<std::uint32_t> ShownCount(const std::string& plain) {
  std::size_t at = 0;
  for (int line = 1; line < 10 + kCutType && at != std::string::npos; ++line) {
    at = plain.find("\r\n", at);
    if (at != std::string::npos) at += 2;
  }
  if (at == std::string::npos || at + 46 >= plain.size()) return std::nullopt;
  const std::string digits = plain.substr(at + 46, plain.find(' ', at + 46) - (at + 46));
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(std::stoul(digits));
}

// The descriptor of `pid` that is open on `path`, if any.
bool HasOpen(pid_t pid, const fs::path& path) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code linkError;
    if (fs::read_symlink(entry.path(), linkError) == path) return true;
  }
  return false;
}

// True when one of the process's mappings is of `path`.
bool HasMapped(pid_t pid, const fs::path& path) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.size() >= path.native().size() &&
        line.compare(line.size() - path.native().size(), std::string::npos, path.native()) == 0) {
      return true;
    }
  }
  return false;
}

TEST_P(UsersFileCutTest, TallyEndsInAReadErrorOrCountsWhatItRead) {
  const CutCase& c = GetParam();
  WriteSomeHome();
  fixture::WriteUsersFile((c.writtenOnB ? HomeB() : HomeA()) / "USERS.DAT", kCutRecords,
                          [](std::uint32_t) {
                            return fixture::UserRecord{kCutType, {}};
                          });
  const fs::path users = HomeA() / "USERS.DAT";

  RunningKestravo running(Options(false, 0));
  // A mapped file does not fault when another machine cuts it, it shows
  // stale bytes or zeros: on a network file system the tally must read.
  std::atomic<bool> runDone{false};
  std::atomic<bool> mapped{false};
  std::thread watcher([&] {
    while (!runDone.load()) {
      if (HasMapped(running.pid(), users)) mapped = true;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  const bool sawOpen = e2e::WaitUntil([&] { return HasOpen(running.pid(), users); });
  if (truncate((HomeB() / "USERS.DAT").c_str(), static_cast<off_t>(c.size)) != 0) {
    const int error = errno;
    runDone = true;
    watcher.join();
    errno = error;
    ThrowErrno("truncate through client B");
  }
  const BoundedRun run = running.Wait();
  runDone = true;
  watcher.join();

  ASSERT_TRUE(e2e::EndedByItself(run));
  if (OnNetworkFileSystem()) {
    EXPECT_FALSE(mapped.load()) << "USERS.DAT was mapped on " << TheLab()->fileSystem;
  }
  EXPECT_TRUE(DropWrittenBack(run));
  EXPECT_TRUE(ConfigBack());
  const bool tallied = fs::exists(WorkA() / "KESTRAVO.ASC");
  std::cout << "[ cut      ] " << (sawOpen ? "cut while the run had the file open" : "cut late")
            << "; " << (tallied ? "counted " : "read error");
  if (tallied) {
    EXPECT_TRUE(Completed(run));
    const std::string plain = e2e::ReadText(WorkA() / "KESTRAVO.ASC");
    const std::optional<std::uint32_t> count = ShownCount(plain);
    ASSERT_TRUE(count.has_value()) << plain;
    std::cout << *count << " of " << kCutRecords;
    // The records in front of the cut never change: all of them are counted.
    EXPECT_GE(*count, c.size / fixture::kUserRecordSize);
    EXPECT_LE(*count, kCutRecords);
    EXPECT_TRUE(e2e::BulletinsShow(
        WorkA(),
        e2e::TallyOf(fixture::SystemConfigFields{}, std::vector<TypeCount>{{kCutType, *count}})));
  } else {
    EXPECT_TRUE(EndedWithError(run, 100, kCutRecord));
    EXPECT_FALSE(fs::exists(WorkA() / "KESTRAVO.ANS"));
  }
  std::cout << "\n";
}

constexpr std::uint64_t kHalf = std::uint64_t{kCutRecords / 2} * fixture::kUserRecordSize;

const CutCase kCutCases[] = {
    {"ToNothing", 0, false},
    {"InsideARecord", kHalf + 900, false},
    {"AtARecordEnd", kHalf, false},
    {"ToNothingWrittenOnTheOtherMachine", 0, true},
    {"InsideARecordWrittenOnTheOtherMachine", kHalf + 900, true},
    {"AtARecordEndWrittenOnTheOtherMachine", kHalf, true},
};

INSTANTIATE_TEST_SUITE_P(OtherMachine, UsersFileCutTest, testing::ValuesIn(kCutCases),
                         e2e::CaseName());

}  // namespace
}  // namespace kestravo::lan
