// What a run says on standard error where its files leave the sysop
// guessing: a session file cut short before the last field the start-up
// takes from it, a port number the drop file gives that names no port, and
// names that differ only in case. The console, the files and the exit codes
// are what they always were.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/real_fault_test.h"

namespace kestravo::e2e {
namespace {

namespace fs = std::filesystem;

using DiagnosticsTest = RealFaultTest;

// A session file of `bytes` bytes: one line saying how many and what reads
// as zero, when that is any field the start-up takes; a shorter record
// that still holds them all is quiet, as boards write such files. A drop
// file cut before LocalLogon asks for a caller, and the run ends at the
// port as it always did.
struct CutFileCase {
  const char* name;
  bool drop;
  std::size_t bytes;
  const char* readAsZero;  // what the line says reads as zero; null: no line
  int exitCode;
};

class CutSessionFileTest : public DiagnosticsTest,
                           public testing::WithParamInterface<CutFileCase> {};

TEST_P(CutSessionFileTest, SaysHowManyBytesAndWhatReadsAsZero) {
  const CutFileCase& c = GetParam();
  WriteSomeHome();
  NoLineAtCom1();
  const fs::path path = c.drop ? DropPath() : ConfigPath();
  fixture::ResizeFile(path, c.bytes);
  Snapshot();

  const BoundedRun run = RunHere();

  ASSERT_TRUE(EndedByItself(run));
  EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
  EXPECT_TRUE(SessionFilesWrittenBack(run));
  if (c.readAsZero == nullptr) {
    EXPECT_EQ(run.err, "");
    return;
  }
  const std::string line =
      "kestravo: " + path.string() + ": " + std::to_string(c.bytes) + " bytes: " + c.readAsZero;
  if (c.exitCode == 0) {
    EXPECT_EQ(run.err, line + "\n");
  } else {
    // The line, then the port failure's own lines.
    EXPECT_THAT(run.err, StartsWith(line + "\n\nFailed to open port...\nError code: 202\n"));
  }
}

const CutFileCase kCutFileCases[] = {
    {"EmptyDropFile", true, 0, "the port, the driver and local logon read as zero", 202},
    {"DropFileCutBeforeLocalLogon", true, 1383, "the driver and local logon read as zero", 202},
    {"DropFileCutBeforeItsDriver", true, 1384, "the driver reads as zero", 0},
    {"DropFileHoldingEveryField", true, 1385, nullptr, 0},
    {"EmptyConfiguration", false, 0, "the type names and all that follows read as zero", 0},
    {"ConfigurationCutInTheFifthName", false, 1300,
     "type name slots 5 to 11 and all that follows read as zero", 0},
    {"ConfigurationCutInTheLastSlot", false, 1400,
     "type name slot 11 and all that follows read as zero", 0},
    {"ConfigurationHoldingEveryName", false, 1408, nullptr, 0},
};

INSTANTIATE_TEST_SUITE_P(Stderr, CutSessionFileTest, testing::ValuesIn(kCutFileCases), CaseName());

// A whole drop file asking for a caller on a port number outside 1 to 8:
// after the port failure's lines, one line says the drop file names no
// port; the session files are written back.
struct PortNumberCase {
  const char* name;
  std::uint8_t comPort;
  std::uint8_t driver;
};

class PortNumberTest : public DiagnosticsTest,
                       public testing::WithParamInterface<PortNumberCase> {};

TEST_P(PortNumberTest, OutsideOneToEightIsNamed) {
  const PortNumberCase& c = GetParam();
  fixture::BbsHome bbs;
  bbs.dropFile->LocalLogon = 0;
  bbs.dropFile->ComPort = c.comPort;
  bbs.dropFile->PortDriverType = c.driver;
  WriteSomeHome(bbs);

  const BoundedRun run = RunHere();

  ASSERT_TRUE(EndedByItself(run));
  EXPECT_NE(run.exitCode, 0);
  EXPECT_THAT(
      run.err,
      HasSubstr("\nFailed to open port...\nError code: " + std::to_string(run.exitCode) + "\n"));
  EXPECT_THAT(run.err, testing::EndsWith("\nkestravo: COM" + std::to_string(c.comPort) +
                                         ": the drop file names no port 1 to 8\n"));
  EXPECT_TRUE(SessionFilesWrittenBack(run));
}

const PortNumberCase kPortNumberCases[] = {
    {"ZeroForTheSerialPort", 0, 0},
    {"NineForTheSerialPort", 9, 0},
    {"ZeroForFossil", 0, 3},
};

INSTANTIATE_TEST_SUITE_P(Stderr, PortNumberTest, testing::ValuesIn(kPortNumberCases), CaseName());

// A file looked for under a name that is not there, where other names
// match it but for case: one such name is taken for it; two or more are
// named, and none of them is taken.
struct CaseNamesCase {
  const char* name;
  const char* file;                 // the name the run looks for
  std::vector<const char*> others;  // what the home holds in its place
  const char* line;                 // what the line says after the path; null: no line
  int exitCode;
};

class CaseNamesTest : public DiagnosticsTest, public testing::WithParamInterface<CaseNamesCase> {};

TEST_P(CaseNamesTest, TwoOrMoreAreNamedAndNoneIsTaken) {
  const CaseNamesCase& c = GetParam();
  WriteSomeHome();
  const fs::path looked = home() / c.file;
  for (const char* other : c.others) fs::copy_file(looked, home() / other);
  fs::remove(looked);

  const BoundedRun run = RunHere();

  ASSERT_TRUE(EndedByItself(run));
  EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
  std::string err;
  if (c.line != nullptr) err = "kestravo: " + looked.string() + ": " + c.line + "\n";
  if (c.exitCode != 0) err += "Runtime error 2 at open(" + looked.string() + ").\n";
  EXPECT_EQ(run.err, err);
  for (const char* other : c.others) EXPECT_TRUE(fs::exists(home() / other)) << other;
}

const CaseNamesCase kCaseNamesCases[] = {
    {"OneUserFileInOtherCaseIsTaken", "USERS.DAT", {"users.dat"}, nullptr, 0},
    {"TwoUserFiles",
     "USERS.DAT",
     {"users.dat", "Users.Dat"},
     "open: not found; Users.Dat and users.dat differ from it only in case, and neither is taken",
     2},
    {"ThreeUserFiles",
     "USERS.DAT",
     {"users.dat", "Users.Dat", "uSERS.DAT"},
     "open: not found; Users.Dat, uSERS.DAT and users.dat differ from it only in case, and none "
     "is taken",
     2},
    {"TwoDropFiles",
     "PCEDOOR.DA0",
     {"pcedoor.da0", "Pcedoor.Da0"},
     "not found; Pcedoor.Da0 and pcedoor.da0 differ from it only in case, and neither is taken",
     0},
};

INSTANTIATE_TEST_SUITE_P(Stderr, CaseNamesTest, testing::ValuesIn(kCaseNamesCases), CaseName());

}  // namespace
}  // namespace kestravo::e2e
