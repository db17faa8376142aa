// The lock tables that the end-to-end fault tests (another program on this
// machine) and the LAN cases (a program on the other machine) share.
#pragma once

#include <ostream>

namespace kestravo::e2e {

// The file of the home that another program holds.
enum class HomeFile { kDrop, kConfig, kUsersFile, kPlainBulletin };

// A lock that comes or goes while the run is held in the write of its plain
// bulletin, after the start-up has read the session files and before the
// write-back.
struct LockChangeCase {
  const char* name;
  HomeFile held;
  bool heldAtStart;  // released at the gate; else taken at the gate
};

inline constexpr LockChangeCase kLockChangeCases[] = {
    {"DropFileReleasedDuringTheRun", HomeFile::kDrop, true},
    {"ConfigurationReleasedDuringTheRun", HomeFile::kConfig, true},
    {"DropFileTakenDuringTheRun", HomeFile::kDrop, false},
    {"ConfigurationTakenDuringTheRun", HomeFile::kConfig, false},
};

// Failure messages name a case by its name.
inline void PrintTo(const LockChangeCase& c, std::ostream* os) { *os << c.name; }

}  // namespace kestravo::e2e
