// Lock conflicts come back from the host as EAGAIN (a local disk, NFS) or as
// EACCES (SMB, whose locks are mandatory, so a plain read or write of a
// locked range fails too). Whatever the operation, a conflict is the DOS
// sharing violation the door reports as access denied.

#include "platform/posix/system_calls.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "platform/dos_error.h"
#include "tests/support/case_name.h"

namespace kestravo::platform::posix {
namespace {

struct ConflictCase {
  std::string name;
  int error;
  Operation operation;
};

KESTRAVO_PRINT_CASE_BY_NAME(ConflictCase)

std::vector<ConflictCase> ConflictCases() {
  const std::pair<const char*, Operation> operations[] = {
      {"Open", Operation::kOpen},     {"Create", Operation::kCreate}, {"Read", Operation::kRead},
      {"Write", Operation::kWrite},   {"Close", Operation::kClose},   {"Lock", Operation::kLock},
      {"Rename", Operation::kRename}, {"Remove", Operation::kRemove},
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
  errno = GetParam().error;
  EXPECT_EQ(LastCallDosError(GetParam().operation), dos::kAccessDenied);
}

INSTANTIATE_TEST_SUITE_P(ErrnoMap, LockConflictTest, testing::ValuesIn(ConflictCases()),
                         [](const testing::TestParamInfo<ConflictCase>& tested) {
                           return tested.param.name;
                         });

// A failure that is no conflict keeps the operation's own number: a read
// that fails for another reason is a disk read error, a write a disk write
// error.
TEST(ErrnoMap, OtherFailuresKeepTheOperationsNumber) {
  const struct {
    int error;
    Operation operation;
    int dos;
  } cases[] = {
      {EIO, Operation::kRead, dos::kDiskRead},     {ESTALE, Operation::kRead, dos::kDiskRead},
      {EIO, Operation::kWrite, dos::kDiskWrite},   {EIO, Operation::kClose, dos::kDiskWrite},
      {EIO, Operation::kOpen, dos::kAccessDenied}, {EIO, Operation::kCreate, dos::kAccessDenied},
  };
  for (const auto& c : cases) {
    errno = c.error;
    EXPECT_EQ(LastCallDosError(c.operation), c.dos) << c.error;
  }
}

// A missing name is a missing file (2) where its directory is there, and a
// missing path (3) where the directory is not, or for a create, which makes
// the file itself.
TEST(ErrnoMap, MissingNameIsAFileOrAPathNotFound) {
  const struct {
    Operation operation;
    std::string path;
    int dos;
  } cases[] = {
      {Operation::kOpen, "/kestravo-missing", dos::kFileNotFound},
      {Operation::kOpen, "/kestravo-no-such-directory/MISSING", dos::kPathNotFound},
      {Operation::kCreate, "/kestravo-missing", dos::kPathNotFound},
      {Operation::kRemove, "/kestravo-missing", dos::kFileNotFound},
  };
  for (const auto& c : cases) {
    errno = ENOENT;
    EXPECT_EQ(LastCallDosError(c.operation, c.path), c.dos) << c.path;
  }
}

// A failure keeps what the host said: the call, its errno and words for the
// sysop; a sharing conflict says so; the DOS number is the map's.
TEST(ErrnoMap, AFailureKeepsTheCallItsErrorAndWhy) {
  const struct {
    int error;
    Operation operation;
    int dos;
    const char* reason;
    bool heldElsewhere;
  } cases[] = {
      {EAGAIN, Operation::kLock, dos::kAccessDenied, "held by another program", true},
      {EACCES, Operation::kLock, dos::kAccessDenied, "held by another program", true},
      {EACCES, Operation::kOpen, dos::kAccessDenied, "permission denied (not a lock)", false},
      {EPERM, Operation::kOpen, dos::kAccessDenied, "permission denied (not a lock)", false},
      {EROFS, Operation::kOpen, dos::kWriteProtected, "read-only file system", false},
      {EIO, Operation::kRead, dos::kDiskRead, "input/output error", false},
  };
  for (const auto& c : cases) {
    errno = c.error;
    const Failure failure = LastCallFailure("openat", c.operation);
    EXPECT_EQ(failure.error(), c.dos) << c.error;
    EXPECT_STREQ(failure.cause().call, "openat");
    EXPECT_EQ(failure.cause().code, c.error);
    EXPECT_EQ(failure.cause().reason, c.reason) << c.error;
    EXPECT_EQ(failure.cause().heldElsewhere, c.heldElsewhere) << c.error;
    EXPECT_FALSE(failure.cause().refused);
    EXPECT_EQ(FailureIs(failure, Cause::kNotPermitted), c.error == EACCES || c.error == EPERM);
  }
}

}  // namespace
}  // namespace kestravo::platform::posix
