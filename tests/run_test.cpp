// The whole run against doubles: what a refused console write does.
#include "app/run.h"

#include <gtest/gtest.h>

#include "tests/doubles/host_doubles.h"
#include "tools/bbs_home/bbs_home.h"

namespace kestravo {
namespace {

TEST(Run, RefusedBannerEndsTheRunBeforeAnyBulletin) {
  test::HostDoubles doubles;
  doubles.process.environment["PCEXPRESS"] = "/bbs";
  const auto users = fixture::BuildUsersFile(
      fixture::UsersOfTypes(std::vector<fixture::TypeCount>{{1, 2}, {3, 1}}));
  doubles.files.AddFile("/bbs/USERS.DAT", users);
  doubles.files.AddFile("/bbs/PCEDOOR.DA0", fixture::BuildDropFile({}));
  doubles.files.AddFile("/bbs/EXPRESS.CF0", fixture::BuildSystemConfig({}));
  doubles.console.refuseWrites = true;             // standard output full, or closed
  doubles.keyboard.locks = platform::LockState{};  // lights that the flash would drive

  EXPECT_EQ(RunProgram(doubles.host, {}), 0);  // a reported run-time error
  EXPECT_FALSE(doubles.files.FileBytes("KESTRAVO.ASC").has_value());
  EXPECT_FALSE(doubles.files.FileBytes("KESTRAVO.ANS").has_value());
  EXPECT_NE(doubles.console.written.find("  I/O ERROR: Disk write error\r\n"), std::string::npos);
  EXPECT_TRUE(doubles.keyboard.writes.empty() && doubles.clock.sleeps.empty());
}

TEST(Run, CompleteRunWritesBothBulletins) {
  test::HostDoubles doubles;
  doubles.files.AddFile(
      "USERS.DAT",
      fixture::BuildUsersFile(fixture::UsersOfTypes(std::vector<fixture::TypeCount>{{2, 1}})));
  EXPECT_EQ(RunProgram(doubles.host, {}), 0);
  EXPECT_TRUE(doubles.files.FileBytes("KESTRAVO.ASC").has_value());
  EXPECT_TRUE(doubles.files.FileBytes("KESTRAVO.ANS").has_value());
  EXPECT_EQ(doubles.console.written.find("PCEKiT has intercepted"), std::string::npos);
}

}  // namespace
}  // namespace kestravo
