// Nodes at once: eight runs of the real binary on nodes 0 to 7, started
// together over one BBS home and one bulletin directory. Every run ends by
// itself with exit code 0; each node's session files are written back as
// that node's own; the bulletins are whole, each the one some node wrote;
// no scratch file is left anywhere; and readers of the bulletins all the
// while only ever see a whole bulletin of one node.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/fault_harness.h"

namespace kestravo::e2e {
namespace {

namespace fs = std::filesystem;
using fixture::Bytes;
using fixture::TypeCount;

constexpr int kNodes = 8;

const std::vector<TypeCount> kUsers{{1, 4}, {2, 1}, {4, 7}, {6, 2}, {9, 3}, {0, 5}};

// Node n's files differ from every other node's: its caller, its minutes,
// its filler, and the names of its computer types (so that each node's
// bulletins are its own, and a bulletin made of two nodes' parts shows).
fixture::DropFileFields DropOf(int node) {
  fixture::DropFileFields drop;
  drop.UserName = "CALLER ON NODE " + std::to_string(node);
  drop.MinutesLeft = static_cast<std::int16_t>(100 + 10 * node);
  drop.BbsNode = static_cast<std::uint8_t>(node);
  drop.fillerSeed = static_cast<std::uint8_t>(0x40 + node);
  return drop;
}

fixture::SystemConfigFields ConfigOf(int node) {
  fixture::SystemConfigFields config;
  for (std::string& name : config.ComputerTypeNames) {
    name = name.substr(0, 12) + " N" + std::to_string(node);
  }
  config.fillerSeed = static_cast<std::uint8_t>(0x60 + node);
  return config;
}

std::vector<std::string> ScratchFilesIn(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".")) found.push_back(name);
  }
  return found;
}

// Reads `path` whole, again and again, until `stop`: every read must be one
// of `allowed`. The first read that is not (or a failed read) is kept.
void Watch(const fs::path& path, const std::vector<std::string>& allowed,
           const std::atomic<bool>& stop, std::optional<std::string>& stranger) {
  while (!stop.load()) {
    try {
      const std::string bytes = ReadText(path);
      if (std::find(allowed.begin(), allowed.end(), bytes) == allowed.end()) {
        stranger = bytes;
        return;
      }
    } catch (const std::exception& e) {
      stranger = std::string("unreadable: ") + e.what();
      return;
    }
  }
}

class NodesTest : public E2eTest {
 protected:
  void WriteNodes() {
    for (int node = 0; node < kNodes; ++node) {
      fixture::BbsHome bbs;
      bbs.users = fixture::UsersOfTypes(kUsers);
      bbs.dropFile = DropOf(node);
      bbs.config = ConfigOf(node);
      bbs.names = fixture::HomeFileNames::ForNode(node);
      WriteHome(bbs);
      drops_[node] = fixture::ReadFileBytes(home() / bbs.names.dropFile);
      configs_[node] = fixture::ReadFileBytes(home() / bbs.names.config);
    }
  }

  QuietKeyboard quiet_;
  Bytes drops_[kNodes];
  Bytes configs_[kNodes];
};

TEST_F(NodesTest, EightNodesAtOnceLeaveEveryFileExact) {
  // Several rounds, so that the runs meet at different steps.
  const int rounds = quiet_.quiet() ? 10 : 2;
  std::vector<std::string> plains, ansis;
  for (int node = 0; node < kNodes; ++node) {
    plains.push_back(ExpectedPlainBulletin(TallyOf(ConfigOf(node), kUsers)));
    ansis.push_back(ExpectedAnsiBulletin(TallyOf(ConfigOf(node), kUsers)));
  }

  // Readers of both bulletins all the while, as the BBS on other nodes
  // shows them to callers: each read is one node's whole bulletin.
  WriteText(work() / "KESTRAVO.ASC", plains[0]);
  WriteText(work() / "KESTRAVO.ANS", ansis[0]);
  std::atomic<bool> stop{false};
  std::optional<std::string> plainStranger, ansiStranger;
  std::thread plainReader(Watch, work() / "KESTRAVO.ASC", std::cref(plains), std::cref(stop),
                          std::ref(plainStranger));
  std::thread ansiReader(Watch, work() / "KESTRAVO.ANS", std::cref(ansis), std::cref(stop),
                         std::ref(ansiStranger));
  struct Join {
    std::atomic<bool>& stop;
    std::thread& a;
    std::thread& b;
    ~Join() {
      stop = true;
      a.join();
      b.join();
    }
  };

  {
    Join joined{stop, plainReader, ansiReader};
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      WriteNodes();
      std::vector<std::unique_ptr<RunningKestravo>> runs;
      for (int node = 0; node < kNodes; ++node) {
        runs.push_back(std::make_unique<RunningKestravo>(
            RunOptions{{"-N" + std::to_string(node)}, home().string(), work()}));
      }
      for (int node = 0; node < kNodes; ++node) {
        SCOPED_TRACE("node " + std::to_string(node));
        const BoundedRun run = runs[static_cast<std::size_t>(node)]->Wait();
        ASSERT_TRUE(EndedByItself(run));
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const fixture::HomeFileNames names = fixture::HomeFileNames::ForNode(node);
        EXPECT_TRUE(DropFileWrittenBack(fixture::ReadFileBytes(home() / names.dropFile),
                                        drops_[node], run));
        EXPECT_TRUE(
            ConfigWrittenBack(fixture::ReadFileBytes(home() / names.config), configs_[node]));
      }
      // Whole, and one node's own (the last to put it in place).
      const std::string plain = ReadText(work() / "KESTRAVO.ASC");
      const std::string ansi = ReadText(work() / "KESTRAVO.ANS");
      EXPECT_THAT(plains, testing::Contains(plain)) << "KESTRAVO.ASC is no node's bulletin";
      EXPECT_THAT(ansis, testing::Contains(ansi)) << "KESTRAVO.ANS is no node's bulletin";
      EXPECT_THAT(ScratchFilesIn(work()), testing::IsEmpty());
      EXPECT_THAT(ScratchFilesIn(home()), testing::IsEmpty());
      EXPECT_EQ(fixture::ReadFileBytes(home() / "USERS.DAT"),
                fixture::BuildUsersFile(fixture::UsersOfTypes(kUsers)));
    }
  }
  EXPECT_EQ(plainStranger, std::nullopt) << "a reader saw a KESTRAVO.ASC of no node";
  EXPECT_EQ(ansiStranger, std::nullopt) << "a reader saw a KESTRAVO.ANS of no node";
}

}  // namespace
}  // namespace kestravo::e2e
