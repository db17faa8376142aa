// A user file that another process changes or cuts short while the real
// binary reads it.
#include "tests/e2e/real_fault_test.h"

namespace kestravo::e2e {
namespace {

// USERS.DAT changing while it is read, by a program that does not care for
// the door's lock: cut to whole records, cut inside a record, emptied, and
// filled up again, over and over, while runs count it. A run ends either with
// the count of the whole records it read, or with error 100 for a record cut
// short under it; never with a crash, a hang or a count it cannot have read.

constexpr std::uint32_t kRaceRecords = 28'000;  // about 50 MB
constexpr std::uint16_t kRaceType = 7;

class UsersFileChanger {
 public:
  explicit UsersFileChanger(const std::filesystem::path& path)
      : fd_(open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error("open " + path.string());
    for (std::uint32_t n = 0; n < kBlockRecords; ++n) {
      const Bytes record = fixture::BuildUserRecord({kRaceType, {}}, n);
      block_.insert(block_.end(), record.begin(), record.end());
    }
    thread_ = std::thread([this] { Change(); });
  }
  ~UsersFileChanger() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  UsersFileChanger(const UsersFileChanger&) = delete;
  UsersFileChanger& operator=(const UsersFileChanger&) = delete;

 private:
  static constexpr std::uint32_t kBlockRecords = 64;

  void Change() {
    const off_t record = fixture::kUserRecordSize;
    const off_t full = off_t{kRaceRecords} * record;
    const off_t cuts[] = {full / 2 / record * record, full / 3 / record * record + 700, 0,
                          full / 4 / record * record + 1};
    while (!stop_) {
      for (const off_t cut : cuts) {
        if (ftruncate(fd_, cut) != 0) return;
        for (off_t at = cut / record * record; at < full && !stop_;) {
          const std::size_t size = static_cast<std::size_t>(
              std::min<off_t>(full - at, static_cast<off_t>(block_.size())));
          const ssize_t n = pwrite(fd_, block_.data(), size, at);
          if (n <= 0) return;
          at += n;
        }
      }
    }
    // Whole again for whoever looks next.
    if (ftruncate(fd_, full) != 0) return;
  }

  int fd_;
  Bytes block_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The count of type kRaceType that the plain bulletin shows, when it is a
// number.
std::optional<std::uint32_t> ShownCount(const std::string& plain) {
  // Row k is line 10 + k; its count text starts in column 47.
  std::size_t at = 0;
  for (int line = 1; line < 10 + kRaceType && at != std::string::npos; ++line) {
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

TEST_F(RealFaultTest, UsersFileChangingWhileItIsRead) {
  WriteSomeHome();
  fixture::WriteUsersFile(home() / "USERS.DAT", kRaceRecords, [](std::uint32_t) {
    return fixture::UserRecord{kRaceType, {}};
  });
  int wholeTallies = 0;
  int cutRecords = 0;
  {
    const UsersFileChanger changer(home() / "USERS.DAT");
    for (int i = 0; i < 8; ++i) {
      SCOPED_TRACE(testing::Message() << "run " << i + 1);
      std::filesystem::remove(Plain());
      std::filesystem::remove(Ansi());
      Snapshot();

      const BoundedRun run = RunHere();

      ASSERT_TRUE(EndedByItself(run));
      EXPECT_TRUE(SessionFilesWrittenBack(run));
      if (std::filesystem::exists(Plain())) {
        ++wholeTallies;
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(BannerOnly(run));
        const std::string plain = ReadText(Plain());
        const std::optional<std::uint32_t> count = ShownCount(plain);
        ASSERT_TRUE(count.has_value()) << plain;
        EXPECT_LE(*count, kRaceRecords);
        const ExpectedTally tally =
            TallyOf(fixture::SystemConfigFields{}, std::vector<TypeCount>{{kRaceType, *count}});
        EXPECT_TRUE(BulletinsShow(work(), tally));
      } else {
        ++cutRecords;
        EXPECT_TRUE(EndedWithError(run, kCutRecord));
        EXPECT_TRUE(Reported(run, kCutRecord));
        EXPECT_FALSE(std::filesystem::exists(Ansi()));
      }
    }
  }
  RecordProperty("whole_tallies", wholeTallies);
  RecordProperty("cut_records", cutRecords);
}

// ---------------------------------------------------------------------------
// USERS.DAT cut short by another process while the tally reads it in place.
// The user file is large and sparse (its holes read as type 0, counted
// nowhere), so the tally takes a while; the test waits until the run has a
// window of it mapped, stops the run there, cuts the file to nothing, and
// lets the run go on. Its next read of the mapping faults: the run ends with
// the disk read error through the exit procedure, never with a crash.

constexpr std::uint64_t kSparseRecords = 1'200'000;  // about 2 GiB of holes

// The file offset of a mapping of `path` in the process, if it has one.
std::optional<std::uint64_t> MappedOffset(pid_t pid, const std::filesystem::path& path) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  std::string name = " ";
  name += path.string();
  while (std::getline(maps, line)) {
    if (line.size() < name.size() ||
        line.compare(line.size() - name.size(), name.size(), name) != 0)
      continue;
    std::istringstream fields(line);
    std::string range;
    std::string permissions;
    std::string offset;
    fields >> range >> permissions >> offset;
    return std::stoull(offset, nullptr, 16);
  }
  return std::nullopt;
}

// The process's state letter from /proc (T: stopped).
char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

TEST_F(RealFaultTest, UsersFileCutShortUnderTheMappedTallyIsAReadError) {
  WriteSomeHome();
  const std::filesystem::path users = home() / "USERS.DAT";
  const std::uint64_t size = kSparseRecords * fixture::kUserRecordSize;
  // Holes behind the users of the home: the same tally, only longer.
  ASSERT_EQ(truncate(users.c_str(), static_cast<off_t>(size)), 0);

  RunningKestravo running({{}, home().string(), work()});
  const pid_t pid = running.pid();
  ASSERT_TRUE(WaitUntil([&] { return MappedOffset(pid, users).has_value(); }))
      << "the run never mapped USERS.DAT";
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  ASSERT_TRUE(WaitUntil([&] { return ProcessState(pid) == 'T'; }));
  // Stopped inside the tally, with more of the file to come than the
  // window it holds.
  const std::optional<std::uint64_t> offset = MappedOffset(pid, users);
  ASSERT_TRUE(offset.has_value()) << "the run had left the tally when it stopped";
  EXPECT_LT(*offset, size / 2);
  ASSERT_EQ(truncate(users.c_str(), 0), 0);
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  const BoundedRun run = running.Wait();

  ASSERT_TRUE(EndedByItself(run));
  EXPECT_TRUE(EndedWithError(run, kCutRecord));
  EXPECT_TRUE(Reported(run, kCutRecord));
  EXPECT_TRUE(SessionFilesWrittenBack(run));
  EXPECT_FALSE(std::filesystem::exists(Plain()));
  EXPECT_FALSE(std::filesystem::exists(Ansi()));
}

// ---------------------------------------------------------------------------
// A stop request while the tally reads a user file far too large to finish
// in the tests' patience (some 70 GB of holes behind the home's users: a
// full tally would take minutes). The test waits until the run has a window
// of it mapped, stops the run there, sends the request and lets the run go
// on: the tally looks for it between pieces of the file, so the run ends
// with the request's code through the exit procedure, long before the end
// of the file, with no bulletin written.

constexpr std::uint64_t kEndlessRecords = 40'000'000;

struct TallyStopCase {
  const char* name;
  int signal;
  int exitCode;
};

TEST_F(RealFaultTest, StopRequestDuringALongTallyEndsTheRunWithinABound) {
  const TallyStopCase cases[] = {{"Termination", SIGTERM, 143}, {"Interrupt", SIGINT, 130}};
  for (const TallyStopCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSomeHome();
    const std::filesystem::path users = home() / "USERS.DAT";
    const std::uint64_t size = kEndlessRecords * fixture::kUserRecordSize;
    ASSERT_EQ(truncate(users.c_str(), static_cast<off_t>(size)), 0);

    RunningKestravo running({{}, home().string(), work()});
    const pid_t pid = running.pid();
    ASSERT_TRUE(WaitUntil([&] { return MappedOffset(pid, users).has_value(); }))
        << "the run never mapped USERS.DAT";
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    ASSERT_TRUE(WaitUntil([&] { return ProcessState(pid) == 'T'; }));
    const std::optional<std::uint64_t> offset = MappedOffset(pid, users);
    ASSERT_TRUE(offset.has_value()) << "the run had left the tally when it stopped";
    EXPECT_LT(*offset, size / 2);
    ASSERT_EQ(kill(pid, c.signal), 0);
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    const BoundedRun run = running.Wait();

    ASSERT_TRUE(EndedByItself(run));
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(BannerOnly(run));
    EXPECT_TRUE(SessionFilesWrittenBack(run));
    EXPECT_FALSE(std::filesystem::exists(Plain()));
    EXPECT_FALSE(std::filesystem::exists(Ansi()));
  }
}

}  // namespace
}  // namespace kestravo::e2e
