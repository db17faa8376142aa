#include "platform/posix/leftovers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/files.h"
#include "platform/posix/durable.h"
#include "platform/posix/file_calls.h"
#include "platform/posix/system_calls.h"

namespace kestravo::platform::posix {
namespace {

constexpr std::string_view kScratchSuffix = ".tmp";

// True for a name that starts with "." and ends with ".tmp" and holds mark
// ("." host "."): every name ScratchOwnerProcess takes for a prefix of this
// host, whatever the file, is one.
bool MayBeScratchName(std::string_view entry, std::string_view mark) {
  return entry.starts_with('.') && entry.ends_with(kScratchSuffix) &&
         entry.find(mark) != std::string_view::npos;
}

// The file a name MayBeScratchName took may be a scratch name of: what
// lies between its first "." and mark.
std::string_view FileOf(std::string_view entry, std::string_view mark) {
  return entry.substr(1, entry.find(mark) - 1);
}

// Removes name when it is a regular file of the run's account; true when
// it is gone.
bool RemoveLeftover(int directory, const std::string& name) {
  auto st = StatAt(directory, name, name);
  if (!st.ok() || !S_ISREG(st.value().st_mode) || st.value().st_uid != ::geteuid()) return false;
  return RemoveAt(directory, name, name).ok();  // another run may be quicker
}

}  // namespace

pid_t ScratchOwnerProcess(std::string_view name, std::string_view prefix) {
  constexpr std::size_t kRandomDigits = 16;
  if (!name.starts_with(prefix) || !name.ends_with(kScratchSuffix)) return 0;
  name.remove_prefix(prefix.size());
  name.remove_suffix(kScratchSuffix.size());
  const auto dot = name.find('.');
  if (dot == 0 || dot == std::string_view::npos || dot > 9) return 0;
  const std::string_view random = name.substr(dot + 1);
  if (random.size() != kRandomDigits) return 0;
  for (const char c : random) {
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return 0;
  }
  pid_t process = 0;
  for (const char c : name.substr(0, dot)) {
    if (c < '0' || c > '9') return 0;
    process = process * 10 + (c - '0');
  }
  return process;
}

const std::string& ScratchRun::Host() {
  if (!host_.empty()) return host_;
  std::array<char, 256> buffer{};
  host_ = ::gethostname(buffer.data(), buffer.size() - 1) != 0 ? HostNamePart({})
                                                               : HostNamePart(buffer.data());
  return host_;
}

pid_t ScratchRun::Process() {
  if (process_ == 0) process_ = ::getpid();
  return process_;
}

Result<std::string> ScratchRun::RandomPart() {
  constexpr std::size_t kBytes = 8;
  if (randomUsed_ + kBytes > random_.size()) {
    if (auto filled = FillRandom(random_); !filled.ok()) return filled.failure();
    randomUsed_ = 0;
  }
  static constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  text.reserve(2 * kBytes);
  for (std::size_t i = 0; i < kBytes; ++i) {
    const unsigned char b = random_[randomUsed_ + i];
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  randomUsed_ += kBytes;
  return text;
}

bool ScratchRun::Noted(std::string_view file) const {
  return std::find(noted_.begin(), noted_.begin() + static_cast<std::ptrdiff_t>(notedCount_),
                   file) != noted_.begin() + static_cast<std::ptrdiff_t>(notedCount_);
}

void ScratchRun::Note(std::string_view file) {
  if (Noted(file)) return;
  if (notedCount_ == noted_.size()) {
    tooManyNoted_ = true;
    return;
  }
  noted_[notedCount_++] = std::string(file);
}

void ScratchRun::RemoveLeftovers(const WalkedName& walked) {
  const int directory = walked.directory.get();
  const std::string mark = "." + Host() + ".";
  const std::string prefix = "." + walked.name + mark;
  if (listed_ && !tooManyNoted_ && !Noted(walked.name)) {
    auto here = StatOf(directory, walked.directoryPath);
    if (here.ok() && here.value().st_dev == listedDevice_ && here.value().st_ino == listedInode_) {
      return;
    }
  }
  listed_ = false;
  notedCount_ = 0;
  tooManyNoted_ = false;
  DirectoryListing listing(directory);
  if (!listing.open()) return;
  auto status = listing.Status();
  const pid_t self = Process();
  while (const char* entry = listing.Next()) {
    const std::string_view name(entry);
    if (!MayBeScratchName(name, mark)) continue;
    const pid_t process = ScratchOwnerProcess(name, prefix);
    if (process <= 0) {
      Note(FileOf(name, mark));
      continue;
    }
    // A run is over when its process is gone, or when it ran before the
    // machine last started, whatever process has its number now.
    const std::string leftover(name);
    if (((process != self && !ProcessMayBeAlive(process)) ||
         MadeInEarlierBoot(directory, leftover)) &&
        RemoveLeftover(directory, leftover)) {
      continue;
    }
    Note(walked.name);
  }
  // A listing cut short serves only this file: the next lists again.
  if (listing.failed() || !status.ok()) return;
  listed_ = true;
  listedDevice_ = status.value().st_dev;
  listedInode_ = status.value().st_ino;
}

}  // namespace kestravo::platform::posix
