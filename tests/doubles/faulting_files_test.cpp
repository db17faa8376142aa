// The faulting file layer of the tests: it numbers every operation that
// reaches it, fails the chosen ones with the chosen error, and a failed
// operation reaches nothing of the layer it wraps.
#include "tests/doubles/faulting_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_error.h"
#include "platform/files.h"
#include "tests/doubles/memory_files.h"
#include "tests/support/scratch_names.h"
#include "tools/bbs_home/bbs_home.h"

namespace kestravo::test {
namespace {

using fixture::Bytes;

Bytes Of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The Open counts as operation 1, so 3 is the second of the three reads. With fromThenOn false,
// the operations after it reach the store again.
TEST(FaultingFiles, NumbersEveryOperationAndFailsTheChosenOneOnce) {
  MemoryFileSystem memory;
  memory.AddFile("/d/F", Of("abcdef"));
  FaultingFileSystem files(memory);
  files.FailAt(3, dos::kDiskRead, false);

  auto opened = files.Open("/d/F", platform::kOpenReadWrite);  // 1
  ASSERT_TRUE(opened.ok());
  auto file = std::move(opened).value();
  std::array<std::uint8_t, 2> buffer{};
  EXPECT_EQ(file->Read(buffer).value(), 2u);              // 2
  EXPECT_EQ(file->Read(buffer).error(), dos::kDiskRead);  // 3: nothing read
  EXPECT_EQ(file->Read(buffer).value(), 2u);              // 4
  // The failed read left the position at 2, so the read after it delivers "cd". Had the failure
  // moved the position, 'e' would stand here.
  EXPECT_EQ(buffer[0], 'c');
  EXPECT_TRUE(file->Close().ok());               // 5
  EXPECT_EQ(files.Find("/d/G").file, nullptr);  // not numbered
  // The store settles "/d/f" on its one match without regard to case, and the wrapper hands that
  // name on unchanged.
  EXPECT_EQ(files.Find("/d/f").name, "/d/F");    // not numbered

  // An ASSERT, because the loop below indexes five recorded operations and must not run over a
  // shorter list.
  ASSERT_EQ(files.Count(), 5);
  EXPECT_EQ(files.Failures(), 1);
  const std::vector<FileOperation> kinds = {FileOperation::kOpen, FileOperation::kRead,
                                            FileOperation::kRead, FileOperation::kRead,
                                            FileOperation::kClose};
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const auto& op = files.Operations()[i];
    EXPECT_EQ(op.number, static_cast<int>(i) + 1);
    EXPECT_EQ(op.kind, kinds[i]) << FileOperationName(op.kind);
    EXPECT_EQ(op.path, "/d/F");
    // Index 2 is operation 3: numbers start at 1, indices at 0.
    EXPECT_EQ(op.error, i == 2 ? dos::kDiskRead : 0);
  }
  EXPECT_EQ(files.Operations()[0].mode, platform::kOpenReadWrite);
}

// Operation 1 succeeds so that there is an open file to fail on. Operations 2 to 6 then fail,
// which gives the five failures counted at the end.
TEST(FaultingFiles, FromThenOnFailsEveryLaterOperationAndTouchesNothing) {
  MemoryFileSystem memory;
  memory.AddFile("OLD", Of("old"));
  FaultingFileSystem files(memory);
  files.FailAt(2, dos::kWriteProtected, true);

  auto opened = files.Open("OLD", platform::kOpenReadWrite);  // 1
  ASSERT_TRUE(opened.ok());
  auto file = std::move(opened).value();
  EXPECT_EQ(file->Write(Of("new")).error(), dos::kWriteProtected);  // 2: not written
  EXPECT_EQ(file->Close().error(), dos::kWriteProtected);           // 3: released
  // The injected error comes before the 103 that a file otherwise answers after its failed close,
  // and the call still takes a number.
  EXPECT_EQ(file->Close().error(), dos::kWriteProtected);           // 4
  // Replace makes its scratch file through CreateScratch of the same object, so it takes one
  // number and ends at that step.
  EXPECT_EQ(files.Replace("OLD").error(), dos::kWriteProtected);    // 5: no scratch file
  EXPECT_EQ(files.Open("OLD", platform::kOpenRead).error(), dos::kWriteProtected);  // 6
  EXPECT_EQ(files.Count(), 6);
  EXPECT_EQ(files.Failures(), 5);
  EXPECT_EQ(memory.FileNames(), std::vector<std::string>{"OLD"});
  EXPECT_EQ(*memory.FileBytes("OLD"), Of("old"));
}

TEST(FaultingFiles, AFailedCloseStillReleasesTheRealFileAndItsLock) {
  MemoryFileSystem memory;
  memory.AddFile("S", Of("0123456789"));
  FaultingFileSystem files(memory);
  files.FailAt(3, dos::kDiskWrite, false);
  // Deny all takes an exclusive lock on the stored file, which lets the test see from outside when
  // the real file is let go.
  auto file =
      std::move(files.Open("S", platform::kOpenReadWrite | platform::kShareDenyAll)).value();
  EXPECT_TRUE(memory.ExclusiveLock("S"));
  EXPECT_TRUE(file->Write(Of("AB")).ok());
  EXPECT_EQ(file->Close().error(), dos::kDiskWrite);
  EXPECT_FALSE(memory.ExclusiveLock("S"));
  EXPECT_EQ(*memory.FileBytes("S"), Of("AB23456789"));  // the write had landed
  // This is operation 4, which nothing was told to fail, so the 103 comes from the closed file and
  // not from an injection.
  EXPECT_EQ(file->Read(std::span<std::uint8_t>()).error(), dos::kFileNotOpen);
}

// A replacing write is numbered step by step; a failed step reaches nothing
// of the real layer, so a failed removal leaves the scratch file.
TEST(FaultingFiles, NumbersTheStepsOfAReplacingWriteAndCanFailEveryRemoval) {
  struct Case {
    const char* name;
    int failAt;  // 0: none
    bool removalsFail;
    std::vector<FileOperation> steps;
    Bytes after;       // the target afterwards
    bool scratchLeft;  // a scratch file stays in the store
  };
  using F = FileOperation;
  // Once the scratch file exists, a failed step is followed by its removal; a failed create has
  // nothing to remove. The last two rows record the same steps and differ only in whether the
  // removal works, and so in whether the scratch file stays.
  const Case cases[] = {
      {"no fault",
       0,
       false,
       {F::kCreateScratch, F::kScratchWrite, F::kScratchFlush, F::kScratchRename},
       Of("new\r\n"),
       false},
      {"create", 1, false, {F::kCreateScratch}, Of("old"), false},
      {"write",
       2,
       false,
       {F::kCreateScratch, F::kScratchWrite, F::kScratchRemove},
       Of("old"),
       false},
      {"flush",
       3,
       false,
       {F::kCreateScratch, F::kScratchWrite, F::kScratchFlush, F::kScratchRemove},
       Of("old"),
       false},
      {"rename",
       4,
       false,
       {F::kCreateScratch, F::kScratchWrite, F::kScratchFlush, F::kScratchRename,
        F::kScratchRemove},
       Of("old"),
       false},
      {"rename, removal too",
       4,
       true,
       {F::kCreateScratch, F::kScratchWrite, F::kScratchFlush, F::kScratchRename,
        F::kScratchRemove},
       Of("old"),
       true},
  };
  // Each case has its own store and wrapper, so numbering starts again at 1 and failAt means the
  // same step in each row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem memory;
    memory.AddFile("/d/B", Of("old"));
    FaultingFileSystem files(memory);
    files.FailAt(c.failAt, dos::kDiskWrite, false);
    // The last row needs two faults with different errors: operation 4 fails with 101 and the
    // removal, operation 5, with 5.
    if (c.removalsFail) files.FailEvery(FileOperation::kScratchRemove, dos::kAccessDenied);
    auto replaced = files.Replace("/d/B");
    // Only the "create" row fails in Replace itself. The other faults come out at Close, because
    // the written text is held back until then.
    if (replaced.ok()) {
      auto text = std::move(replaced).value();
      EXPECT_TRUE(text->Write("new\r\n").ok());  // buffered: not numbered
      // Close reports the step that failed first: in the last row the error of the rename, not
      // that of the removal.
      EXPECT_EQ(text->Close().error(), c.failAt == 0 ? 0 : dos::kDiskWrite);
    } else {
      EXPECT_EQ(replaced.error(), dos::kDiskWrite);
    }
    std::vector<FileOperation> steps;
    for (const auto& op : files.Operations()) {
      steps.push_back(op.kind);
      // Scratch steps are recorded under the target's path, not under the scratch name.
      EXPECT_EQ(op.path, "/d/B");
    }
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(*memory.FileBytes("/d/B"), c.after);
    const std::vector<std::string> names = memory.FileNames();
    // The name test wants a bare name. For a name without a slash, rfind gives npos, and npos + 1
    // wraps to 0, which keeps the whole name.
    const bool left = std::any_of(names.begin(), names.end(), [](const std::string& name) {
      return test::IsScratchFileName(name.substr(name.rfind('/') + 1));
    });
    EXPECT_EQ(left, c.scratchLeft);
  }
}

}  // namespace
}  // namespace kestravo::test
