// The real binary on a disk whose waits for data fail: a file that could not
// be brought to the disk is a file that could not be written. The run ends
// with the write error, the earlier bulletins stay as they were, and no
// scratch file is left (tests/support/failing_data_waits.h: the kernel
// refuses sync_file_range and fdatasync to the run with EIO).
#include <fstream>
#include <iterator>

#include "tests/e2e/real_fault_test.h"
#include "tests/support/failing_data_waits.h"
#include "tests/support/scratch_names.h"

namespace kestravo::e2e {
namespace {

struct FailingWaitCase {
  const char* name;
  bool sessionFiles;  // a drop file and a configuration, cut short: they must grow
  const char* ended;  // the file of the run-time error on standard error
};

class FailingDataWaitTest : public RealFaultTest,
                            public testing::WithParamInterface<FailingWaitCase> {};

TEST_P(FailingDataWaitTest, EndsTheRunWithTheWriteErrorAndKeepsTheEarlierBulletins) {
  const FailingWaitCase& c = GetParam();
  fixture::BbsHome bbs;
  if (!c.sessionFiles) {
    bbs.dropFile.reset();
    bbs.config.reset();
  }
  WriteSomeHome(bbs);
  WriteEarlierBulletins();
  const TempDir capture("kestravo-capture");
  const std::filesystem::path errPath = capture.path() / "stderr";
  // The run is started by a child that the filter binds, and so binds the
  // run; the child hands back the run's exit code and standard error.
  const int child = test::WithFailingDataWaits([&] {
    const BoundedRun run = RunHere();
    std::ofstream(errPath, std::ios::binary) << run.err;
    return run.hung ? 253 : run.exitCode;
  });
  if (child == test::kNoFilter) GTEST_SKIP() << "no seccomp filter here";
  std::ifstream in(errPath, std::ios::binary);
  const std::string err(std::istreambuf_iterator<char>(in), {});

  // The plain bulletin's close fails first; a write-back that fails after
  // it ends the run with its own close.
  EXPECT_EQ(child, 101) << err;
  // The last line (a missing configuration is said before it).
  const std::size_t last = err.rfind('\n', err.size() - 2);
  const std::string line = err.substr(last == std::string::npos ? 0 : last + 1);
  EXPECT_EQ(line.rfind("Runtime error 101 at close(", 0), 0u) << err;
  EXPECT_NE(line.find(c.ended), std::string::npos) << err;
  EXPECT_EQ(ReadText(Plain()), kEarlierBulletin);
  EXPECT_EQ(ReadText(Ansi()), kEarlierBulletin);
  for (const auto& entry : std::filesystem::directory_iterator(work())) {
    EXPECT_FALSE(test::IsScratchFileName(entry.path().filename().string())) << entry.path();
  }
}

const FailingWaitCase kFailingWaitCases[] = {
    {"Bulletin", false, "close(KESTRAVO.ASC)"},
    {"BulletinAndWriteBack", true, "PCEDOOR.DA0)"},
};

INSTANTIATE_TEST_SUITE_P(Disk, FailingDataWaitTest, testing::ValuesIn(kFailingWaitCases),
                         CaseName());

}  // namespace
}  // namespace kestravo::e2e
