// Session files far longer than one record, and of every length shorter,
// under the real binary.
#include "tests/e2e/real_fault_test.h"

namespace kestravo::e2e {
namespace {

// Session files far longer than one record, and of every length shorter.

Bytes Tail(std::uint8_t seed, std::size_t size) {
  Bytes tail(size);
  for (std::size_t i = 0; i < size; ++i) tail[i] = fixture::FillerByte(seed, i);
  return tail;
}

// Two megabytes behind each record: only the record is written back, every
// byte behind it stays.
TEST_F(RealFaultTest, FarLongerSessionFilesKeepEverythingBehindTheRecord) {
  WriteSomeHome();
  for (const auto& [path, record, seed] :
       {std::tuple{DropPath(), fixture::BuildDropFile({}), std::uint8_t{0x61}},
        std::tuple{ConfigPath(), fixture::BuildSystemConfig({}), std::uint8_t{0x62}}}) {
    Bytes file = record;
    const Bytes tail = Tail(seed, std::size_t{2} * 1024 * 1024);
    file.insert(file.end(), tail.begin(), tail.end());
    fixture::WriteFileBytes(path, file);
  }
  Snapshot();

  const BoundedRun run = RunHere();

  ASSERT_TRUE(EndedByItself(run));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(SessionFilesWrittenBack(run));
  EXPECT_TRUE(BulletinsShow(work(), Tally()));
}

// The drop file's lengths to try. Around the fields the run reads and
// writes (ComPort, MinutesLeft, AnsiCaller, LocalLogon, PortDriverType, the
// record's end): every edge and the lengths on either side of it. When the
// runs are quick (the keyboard lights out of reach), also every length from
// 1300 to 1390, the same around every other field, and every 17th length
// from 0: 245 runs in all, or 18 when the runs are slow. Every one of the
// 1704 lengths would be 1704 runs of one code path that does not look at
// the length.
std::vector<std::size_t> DropFileLengths(bool quick) {
  std::vector<std::size_t> edges = {0, 1306, 1307, 1317, 1319, 1320, 1383, 1384, 1385, 1704};
  std::vector<std::size_t> lengths;
  if (quick) {
    const std::size_t otherFields[] = {31,   78,   94,   103,  1139, 1141, 1143, 1145, 1147, 1149,
                                       1151, 1153, 1155, 1157, 1159, 1161, 1163, 1165, 1169, 1173,
                                       1177, 1181, 1260, 1262, 1264, 1311, 1315, 1316};
    edges.insert(edges.end(), std::begin(otherFields), std::end(otherFields));
    for (std::size_t n = 1300; n <= 1390; ++n) lengths.push_back(n);
    for (std::size_t n = 0; n < fixture::kDropFileSize; n += 17) lengths.push_back(n);
  }
  for (const std::size_t edge : edges) {
    for (std::size_t n = edge == 0 ? 0 : edge - 1; n <= edge + 1; ++n) lengths.push_back(n);
  }
  std::sort(lengths.begin(), lengths.end());
  lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
  while (!lengths.empty() && lengths.back() >= fixture::kDropFileSize) lengths.pop_back();
  return lengths;
}

// A drop file of a length shorter than one record fills the start of the
// record, the rest is zero, and the write-back leaves one whole record: the
// bytes as they were, zeros behind them, MinutesLeft brought up to date.
// (-L keeps the run local: a drop file cut before LocalLogon reads as a
// remote logon; the next test shows what that run does.)
TEST_F(RealFaultTest, DropFileOfShorterLengthsGrowsToOneRecord) {
  WriteSomeHome();
  const Bytes whole = fixture::BuildDropFile({});
  int failures = 0;
  const std::vector<std::size_t> lengths = DropFileLengths(KeyboardQuiet());
  RecordProperty("lengths", static_cast<int>(lengths.size()));
  for (const std::size_t length : lengths) {
    SCOPED_TRACE(testing::Message() << "drop file of " << length << " bytes");
    fixture::WriteFileBytes(
        DropPath(), Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
    std::filesystem::remove(Plain());
    std::filesystem::remove(Ansi());
    Snapshot();

    const BoundedRun run = RunHere({"-L"});

    const bool ok = EndedByItself(run) && run.exitCode == 0 && run.err.empty() &&
                    DropWrittenBack(run) && ConfigBack() && BulletinsShow(work(), Tally());
    if (!ok) {
      EXPECT_TRUE(EndedByItself(run));
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_TRUE(DropWrittenBack(run));
      EXPECT_TRUE(ConfigBack());
      EXPECT_TRUE(BulletinsShow(work(), Tally()));
      if (++failures == 3) FAIL() << "stopped after three failing lengths";
    }
  }
}

// Without -L, a drop file cut before LocalLogon reads as a remote logon: the
// run tries the port its record names (none when cut before ComPort; COM1,
// linked here to nothing, when cut after it), stops with the port failure,
// and still writes both session files back.
TEST_F(RealFaultTest, ShortDropFileWithoutLocalSwitchStopsAtThePort) {
  WriteSomeHome();
  NoLineAtCom1();
  const Bytes whole = fixture::BuildDropFile({});
  for (const std::size_t length : {std::size_t{0}, std::size_t{1383}}) {
    SCOPED_TRACE(testing::Message() << "drop file of " << length << " bytes");
    fixture::WriteFileBytes(
        DropPath(), Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
    Snapshot();

    const BoundedRun run = RunHere();

    ASSERT_TRUE(EndedByItself(run));
    EXPECT_EQ(run.exitCode, 202);
    EXPECT_THAT(run.err, HasSubstr("Failed to open port..."));
    EXPECT_TRUE(SessionFilesWrittenBack(run));
  }
}

// The type names a configuration of this length shows: each 16-byte slot
// of the record as the run sees it (the file's bytes, zeros behind them).
ExpectedTally TallyOfCutConfig(const Bytes& record) {
  ExpectedTally tally = TallyOf(fixture::SystemConfigFields{}, kUsers);
  for (std::size_t i = 0; i < 10; ++i) {
    const std::size_t slot = 1232 + 16 * i;
    const std::size_t length = std::min<std::size_t>(record[slot], 15);
    tally.names[i].assign(reinterpret_cast<const char*>(record.data()) + slot + 1, length);
  }
  return tally;
}

// A configuration of a sample of shorter lengths, around its fields and
// its pages: the names come from the bytes present, and the write-back
// leaves one whole record.
TEST_F(RealFaultTest, ConfigurationOfShorterLengthsGrowsToOneRecord) {
  WriteSomeHome();
  const Bytes whole = fixture::BuildSystemConfig({});
  constexpr std::size_t kLengths[] = {0,    1,    500,  501,  532,  1232, 1233, 1240, 1408, 1409,
                                      1920, 4096, 5053, 5054, 5055, 5056, 5271, 8192, 15210};
  for (const std::size_t length : kLengths) {
    SCOPED_TRACE(testing::Message() << "configuration of " << length << " bytes");
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    fixture::WriteFileBytes(ConfigPath(), cut);
    Snapshot();
    Bytes record = cut;
    record.resize(fixture::kSystemConfigSize, 0);

    const BoundedRun run = RunHere();

    ASSERT_TRUE(EndedByItself(run));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(SessionFilesWrittenBack(run));
    EXPECT_TRUE(BulletinsShow(work(), TallyOfCutConfig(record)));
  }
}

}  // namespace
}  // namespace kestravo::e2e
