// Test support: a BBS home whose drop file asks for a caller on a line
// rather than a local logon.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/bbs_home/bbs_home.h"

namespace kestravo::test {

// The drop file's port driver types the door knows.
inline constexpr std::uint8_t kUartDriver = 0;
inline constexpr std::uint8_t kFossilDriver = 3;

// A drop file that asks for a caller on COM1 through the driver of
// `driverType`, with ANSI when `ansi` is 1.
inline fixture::DropFileFields CallerOnCom1(std::uint8_t driverType, std::uint8_t ansi = 1) {
  fixture::DropFileFields drop;
  drop.LocalLogon = 0;
  drop.ComPort = 1;
  drop.PortDriverType = driverType;
  drop.AnsiCaller = ansi;
  return drop;
}

// A home of `users` whose drop file is `drop`.
inline fixture::BbsHome CallerHome(const fixture::DropFileFields& drop,
                                   const std::vector<fixture::TypeCount>& users) {
  fixture::BbsHome bbs;
  bbs.users = fixture::UsersOfTypes(users);
  bbs.dropFile = drop;
  return bbs;
}

}  // namespace kestravo::test
