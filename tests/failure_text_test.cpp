// The words of a failure that are the same on every host, and the line a
// run-time error gives them.
#include "platform/failure_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/run_end.h"
#include "platform/dos_error.h"

namespace kestravo {
namespace {

TEST(FailureText, NamesThatDifferOnlyInCaseAreListed) {
  EXPECT_EQ(platform::CaseOnlyMatchesInWords({"Users.Dat", "users.dat"}),
            "not found; Users.Dat and users.dat differ from it only in case, and neither is taken");
  EXPECT_EQ(platform::CaseOnlyMatchesInWords({"A.DAT", "a.dat", "a.Dat"}),
            "not found; A.DAT, a.dat and a.Dat differ from it only in case, and none is taken");
}

// The console's failure names standard output and the host's reason, or
// the DOS number's meaning where the host said nothing; a failure the host
// explained keeps its words; a refused name says why it was refused.
TEST(RunTimeErrorLine, NamesTheSubjectTheCallAndWhy) {
  const HostCause noCause{};
  const HostCause brokenPipe{"write", 32, "broken pipe", false, false};
  EXPECT_EQ(
      RunTimeError(Failure(dos::kDiskWrite, brokenPipe), "write", kConsoleSubject).diagnostic(),
      "standard output: write: broken pipe");
  EXPECT_EQ(RunTimeError(Failure(dos::kDiskWrite, noCause), "write", kConsoleSubject).diagnostic(),
            "standard output: write: disk write error");
  const RunTimeError cut(dos::kDiskRead, "read", "/bbs/USERS.DAT",
                         "the file ends 9 bytes into a record");
  EXPECT_EQ(cut.diagnostic(), "/bbs/USERS.DAT: read: the file ends 9 bytes into a record");
  EXPECT_EQ(cut.where(), "read(/bbs/USERS.DAT)");
  EXPECT_EQ(cut.code(), dos::kDiskRead);
  const HostCause link{nullptr, 0, "symbolic link owned by nobody (uid 65534)", true, false};
  EXPECT_EQ(
      RunTimeError(Failure(dos::kAccessDenied, link), "create", "/bbs/KESTRAVO.ASC").diagnostic(),
      "/bbs/KESTRAVO.ASC: refused: symbolic link owned by nobody (uid 65534)");
}

}  // namespace
}  // namespace kestravo
