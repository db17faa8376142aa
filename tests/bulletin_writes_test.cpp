// The two bulletins of a run written together (WriteBulletins): both
// written and started out to the disk, then each waited for and placed,
// the plain bulletin first. What a failed step of either leaves, on the
// file store in memory under the faulting layer; the whole run's walk over
// every operation is tests/fault_walk_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/bulletins.h"
#include "app/tally.h"
#include "door/run_end.h"
#include "platform/dos_error.h"
#include "tests/doubles/faulting_files.h"
#include "tests/doubles/memory_files.h"
#include "tests/support/scratch_names.h"
#include "tools/bbs_home/bbs_home.h"

namespace kestravo::test {
namespace {

using fixture::Bytes;

Bytes Of(std::string_view text) { return Bytes(text.begin(), text.end()); }

const Bytes kOldPlain = Of("an earlier run's KESTRAVO.ASC\r\n");
const Bytes kOldAnsi = Of("an earlier run's KESTRAVO.ANS\r\n");

TypeTally SomeTally() {
  TypeTally tally;
  PadTypeNames(tally, SystemConfig{});
  for (std::size_t k = 0; k < kTypeCount; ++k) {
    tally.Rows[k].Count = static_cast<std::uint32_t>(k + 1);
    tally.Rows[k].Percent = 100.0 * static_cast<double>(k + 1) / 55.0;
    tally.Rows[k].CountText = std::to_string(k + 1);
    tally.Rows[k].CountText.resize(3, ' ');
  }
  return tally;
}

std::vector<std::string> ScratchFilesOf(const MemoryFileSystem& files) {
  std::vector<std::string> scratch;
  for (const std::string& name : files.FileNames()) {
    if (IsScratchFileName(name)) scratch.push_back(name.substr(0, 14));  // ".KESTRAVO.ASC."
  }
  return scratch;
}

struct Outcome {
  std::string where;  // the run-time error's call and file; empty: none
  int code = 0;
  Bytes plain, ansi;
  std::vector<std::string> scratch;  // the scratch files left, by bulletin
  std::vector<std::string> steps;    // "ASC CreateScratch", ...
};

// Both bulletins written over the earlier ones, with the n-th file
// operation failing (0: none), every removal failing too where told.
Outcome WriteBoth(int n, bool removalsFail) {
  MemoryFileSystem memory;
  memory.AddFile("KESTRAVO.ASC", kOldPlain);
  memory.AddFile("KESTRAVO.ANS", kOldAnsi);
  FaultingFileSystem files(memory);
  files.FailAt(n, dos::kDiskWrite, false);
  if (removalsFail) files.FailEvery(FileOperation::kScratchRemove, dos::kAccessDenied);
  Outcome outcome;
  try {
    WriteBulletins(files, SomeTally());
  } catch (const RunTimeError& error) {
    outcome.where = error.where();
    outcome.code = error.code();
  }
  outcome.plain = *memory.FileBytes("KESTRAVO.ASC");
  outcome.ansi = *memory.FileBytes("KESTRAVO.ANS");
  outcome.scratch = ScratchFilesOf(memory);
  for (const auto& op : files.Operations()) {
    outcome.steps.push_back(op.path.substr(op.path.size() - 3) + " " +
                            std::string(FileOperationName(op.kind)));
  }
  return outcome;
}

TEST(BulletinWrites, BothAreStartedOutBeforeEitherIsWaitedFor) {
  const Outcome got = WriteBoth(0, false);
  EXPECT_EQ(got.where, "");
  EXPECT_EQ(got.steps,
            (std::vector<std::string>{
                "ASC CreateScratch", "ASC ScratchWrite", "ASC ScratchStartWriteOut",
                "ANS CreateScratch", "ANS ScratchWrite", "ANS ScratchStartWriteOut",
                "ASC ScratchFlush", "ASC ScratchRename", "ANS ScratchFlush", "ANS ScratchRename"}));
  EXPECT_EQ(got.plain, Of(PlainBulletinText(SomeTally())));
  EXPECT_EQ(got.ansi, Of(AnsiBulletinText(SomeTally())));
  EXPECT_TRUE(got.scratch.empty());
}

// A failed step of the plain bulletin is the run's error and keeps both
// earlier bulletins: the ANSI bulletin's scratch file, made by then, goes.
// A failed step of the ANSI bulletin comes after the plain bulletin is in
// place. The error names the step as a bulletin written on its own would:
// the bytes reach the scratch file, and go out to the disk, at what was
// its close.
TEST(BulletinWrites, AFailedStepKeepsWhatEachBulletinPromises) {
  const Bytes newPlain = Of(PlainBulletinText(SomeTally()));
  const struct {
    const char* step;
    bool removalsFail;
    const char* where;
    bool plainNew;
    bool ansiMade;                     // the ANSI bulletin's scratch file was made
    std::vector<std::string> scratch;  // left
  } cases[] = {
      {"ASC CreateScratch", false, "create(KESTRAVO.ASC)", false, false, {}},
      {"ASC ScratchWrite", false, "close(KESTRAVO.ASC)", false, false, {}},
      {"ASC ScratchStartWriteOut", false, "close(KESTRAVO.ASC)", false, false, {}},
      {"ASC ScratchStartWriteOut", true, "close(KESTRAVO.ASC)", false, false, {".KESTRAVO.ASC."}},
      {"ASC ScratchFlush", false, "close(KESTRAVO.ASC)", false, true, {}},
      {"ASC ScratchFlush",
       true,
       "close(KESTRAVO.ASC)",
       false,
       true,
       {".KESTRAVO.ANS.", ".KESTRAVO.ASC."}},
      {"ASC ScratchRename", false, "close(KESTRAVO.ASC)", false, true, {}},
      {"ANS CreateScratch", false, "create(KESTRAVO.ANS)", true, false, {}},
      {"ANS ScratchWrite", false, "close(KESTRAVO.ANS)", true, true, {}},
      {"ANS ScratchWrite", true, "close(KESTRAVO.ANS)", true, true, {".KESTRAVO.ANS."}},
      {"ANS ScratchStartWriteOut", false, "close(KESTRAVO.ANS)", true, true, {}},
      {"ANS ScratchFlush", false, "close(KESTRAVO.ANS)", true, true, {}},
      {"ANS ScratchRename", true, "close(KESTRAVO.ANS)", true, true, {".KESTRAVO.ANS."}},
  };
  const std::vector<std::string> steps = WriteBoth(0, false).steps;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.step) + (c.removalsFail ? ", removals failing" : ""));
    const auto at = std::find(steps.begin(), steps.end(), c.step);
    ASSERT_NE(at, steps.end());
    const Outcome got = WriteBoth(static_cast<int>(at - steps.begin()) + 1, c.removalsFail);
    EXPECT_EQ(got.where, c.where);
    EXPECT_EQ(got.code, dos::kDiskWrite);
    EXPECT_EQ(got.plain, c.plainNew ? newPlain : kOldPlain);
    EXPECT_EQ(got.ansi, kOldAnsi);
    std::vector<std::string> scratch = got.scratch;
    std::sort(scratch.begin(), scratch.end());
    EXPECT_EQ(scratch, c.scratch);
    // A failed write of the plain bulletin ends before the ANSI one is
    // begun.
    const auto begun = std::find(got.steps.begin(), got.steps.end(), "ANS CreateScratch");
    EXPECT_EQ(begun != got.steps.end(), c.ansiMade || std::string_view(c.step).starts_with("ANS"));
  }
}

// A store whose files already holding the bytes a replacement would write
// are only given their times, as the host's are; it records which were,
// and which were replaced.
class RefreshingFiles : public MemoryFileSystem {
 public:
  bool RefreshIfUnchanged(const std::string& path, std::string_view bytes) override {
    const auto held = FileBytes(path);
    if (!held || *held != Of(bytes)) return false;
    refreshed.push_back(path);
    return true;
  }
  Result<std::unique_ptr<platform::ScratchFile>> CreateScratch(const std::string& path) override {
    replaced.push_back(path);
    return MemoryFileSystem::CreateScratch(path);
  }
  std::vector<std::string> refreshed, replaced;
};

// An unchanged bulletin is only given its times, and only the other one is
// written, whichever of the two it is.
TEST(BulletinWrites, AnUnchangedBulletinIsOnlyRefreshed) {
  const TypeTally tally = SomeTally();
  const Bytes newPlain = Of(PlainBulletinText(tally));
  const Bytes newAnsi = Of(AnsiBulletinText(tally));
  const struct {
    const char* name;
    bool plainUnchanged, ansiUnchanged;
  } cases[] = {{"plain unchanged", true, false},
               {"ANSI unchanged", false, true},
               {"both unchanged", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RefreshingFiles memory;
    memory.AddFile("KESTRAVO.ASC", c.plainUnchanged ? newPlain : kOldPlain);
    memory.AddFile("KESTRAVO.ANS", c.ansiUnchanged ? newAnsi : kOldAnsi);
    WriteBulletins(memory, tally);
    EXPECT_EQ(*memory.FileBytes("KESTRAVO.ASC"), newPlain);
    EXPECT_EQ(*memory.FileBytes("KESTRAVO.ANS"), newAnsi);
    std::vector<std::string> refreshed, replaced;
    (c.plainUnchanged ? refreshed : replaced).push_back("KESTRAVO.ASC");
    (c.ansiUnchanged ? refreshed : replaced).push_back("KESTRAVO.ANS");
    EXPECT_EQ(memory.refreshed, refreshed);
    EXPECT_EQ(memory.replaced, replaced);
    EXPECT_TRUE(ScratchFilesOf(memory).empty());
  }
}

}  // namespace
}  // namespace kestravo::test
