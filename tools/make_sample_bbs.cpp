// make_sample_bbs DIR: writes a small, realistic BBS home into DIR (created
// when missing) for trying kestravo by hand:
//
//   USERS.DAT     a few hundred users over the ten computer types, with a
//                 handful of records whose type is out of range
//   PCEDOOR.DA0   the drop file of node 0: a local sysop logon with ANSI and
//                 45 minutes left, so no serial port is needed
//   EXPRESS.CF0   the configuration: board, sysop, location and the names of
//                 the computer types
//
// The output is the same on every run: users are put in order by a fixed
// linear congruential sequence, not by a random device.

#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/bbs_home/bbs_home.h"

namespace {

using kestravo::fixture::TypeCount;
using kestravo::fixture::UserRecord;

// How many users declared each type. 0, 11 and FFFFh are what a BBS leaves in
// records of users who never answered the question or of a damaged entry;
// kestravo reads them and counts them nowhere.
constexpr std::array<TypeCount, 13> kUsersByType = {{
    {1, 18},   // IBM PC/XT
    {2, 41},   // IBM PC/AT 286
    {3, 112},  // 386/486 PC
    {4, 57},   // Amiga
    {5, 23},   // Atari ST
    {6, 19},   // Macintosh
    {7, 33},   // Commodore 64
    {8, 9},    // Apple II
    {9, 4},    // Archimedes
    {10, 11},  // Unix Box
    {0, 6},    // never answered
    {11, 2},   // the eleventh name: never shown
    {0xFFFF, 1},
}};

constexpr std::array<const char*, 16> kFirstNames = {
    "ALAN", "BETTY", "CARL", "DIANE", "EDGAR", "FIONA", "GLEN", "HELGA",
    "IVAN", "JUDY",  "KURT", "LINDA", "MARTY", "NORA",  "OTTO", "PAULA"};
constexpr std::array<const char*, 12> kLastNames = {
    "ANDERSEN",  "BRODY", "CHANG",   "DUBOIS",  "EKLUND",   "FERRARI",
    "GALLAGHER", "HOLT",  "IWASAKI", "JANSSEN", "KOWALSKI", "LINDQVIST"};

// A fixed sequence for the order of the users (Numerical Recipes' constants).
class FixedSequence {
 public:
  std::uint32_t Next() {
    state_ = state_ * 1664525U + 1013904223U;
    return state_;
  }

 private:
  std::uint32_t state_ = 19940314U;
};

std::vector<UserRecord> SampleUsers() {
  std::vector<UserRecord> users = kestravo::fixture::UsersOfTypes(kUsersByType);
  FixedSequence sequence;
  for (std::size_t i = users.size(); i > 1; --i) {
    std::swap(users[i - 1], users[sequence.Next() % i]);
  }
  for (std::size_t i = 0; i < users.size(); ++i) {
    users[i].name = std::string(kFirstNames[i % kFirstNames.size()]) + " " +
                    kLastNames[(i / kFirstNames.size() + i) % kLastNames.size()];
  }
  return users;
}

kestravo::fixture::BbsHome SampleHome() {
  kestravo::fixture::BbsHome home;
  home.users = SampleUsers();

  kestravo::fixture::DropFileFields& drop = home.dropFile.emplace();
  drop.UserName = "ROSA ALVAREZ";
  drop.UserLocation = "DULUTH, MN";
  drop.UserPhone = "218-555-0199";
  drop.SecurityLevel = 110;
  drop.CallCount = 1432;
  drop.UserComputerType = 3;
  drop.ComPort = 1;
  drop.ConnectSpeed = 0;
  drop.BbsNode = 0;
  drop.MinutesLeft = 45;
  drop.AnsiCaller = 1;
  drop.LocalLogon = 1;
  drop.PortDriverType = 0;

  kestravo::fixture::SystemConfigFields& config = home.config.emplace();
  config.BoardName = "THE KESTREL'S NEST";
  config.SysopName = "ROSA ALVAREZ";
  config.BbsLocation = "DULUTH, MN";
  config.ComputerTypeNames = {"IBM PC/XT",  "IBM PC/AT 286", "386/486 PC",   "Amiga",
                              "Atari ST",   "Macintosh",     "Commodore 64", "Apple II",
                              "Archimedes", "Unix Box",      "Other"};
  return home;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)std::fputs("usage: make_sample_bbs DIR\n", stderr);
    return 2;
  }
  try {
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    const kestravo::fixture::BbsHome home = SampleHome();
    kestravo::fixture::WriteBbsHome(dir, home);
    (void)std::printf("%s: %zu users in %s, %s and %s for node 0\n", dir.string().c_str(),
                      home.users->size(), home.names.users.c_str(), home.names.dropFile.c_str(),
                      home.names.config.c_str());
  } catch (const std::exception& e) {
    (void)std::fprintf(stderr, "make_sample_bbs: %s\n", e.what());
    return 1;
  }
  return 0;
}
