// Lock conflicts come back from the host as EAGAIN (a local disk, NFS) or as
// EACCES (SMB, whose locks are mandatory, so a plain read or write of a
// locked range fails too). Whatever the operation, a conflict is the DOS
// sharing violation the door reports as access denied.

#include "platform/posix/errno_map.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "platform/dos_error.h"

namespace kestravo::platform::posix {
namespace {

struct ConflictCase {
  std::string name;
  int error;
  Operation operation;
};

void PrintTo(const ConflictCase& c, std::ostream* os) { *os << c.name; }

std::vector<ConflictCase> ConflictCases() {
  const std::pair<const char*, Operation> operations[] = {
      {"Open", Operation::Open},     {"Read", Operation::Read}, {"Write", Operation::Write},
      {"Close", Operation::Close},   {"Lock", Operation::Lock}, {"Rename", Operation::Rename},
      {"Remove", Operation::Remove},
  };
  std::vector<ConflictCase> cases;
  for (const auto& [name, operation] : operations) {
    cases.push_back({std::string("EagainOn") + name, EAGAIN, operation});
    cases.push_back({std::string("EaccesOn") + name, EACCES, operation});
  }
  return cases;
}

class LockConflictTest : public testing::TestWithParam<ConflictCase> {};

TEST_P(LockConflictTest, IsAccessDenied) {
  EXPECT_EQ(DosErrorFromErrno(GetParam().error, GetParam().operation), dos::kAccessDenied);
}

INSTANTIATE_TEST_SUITE_P(ErrnoMap, LockConflictTest, testing::ValuesIn(ConflictCases()),
                         [](const testing::TestParamInfo<ConflictCase>& tested) {
                           return tested.param.name;
                         });

// A failure that is no conflict keeps the operation's own number: a read
// that fails for another reason is a disk read error, a write a disk write
// error.
TEST(ErrnoMap, OtherFailuresKeepTheOperationsNumber) {
  EXPECT_EQ(DosErrorFromErrno(EIO, Operation::Read), dos::kDiskRead);
  EXPECT_EQ(DosErrorFromErrno(ESTALE, Operation::Read), dos::kDiskRead);
  EXPECT_EQ(DosErrorFromErrno(EIO, Operation::Write), dos::kDiskWrite);
  EXPECT_EQ(DosErrorFromErrno(EIO, Operation::Close), dos::kDiskWrite);
}

}  // namespace
}  // namespace kestravo::platform::posix
