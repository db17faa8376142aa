// Where a benchmark's files live: the mount that holds a directory and,
// for ext4, whether it keeps a journal (what decides how the program waits
// for a replaced bulletin's data). Shared by the benchmarks that write.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace kestravo::bench {

// The mount that holds a directory, as /proc/self/mounts lists it.
struct Mount {
  std::string device = "?";
  std::string type = "?";
  std::string options = "?";
};

inline Mount MountOf(const std::filesystem::path& dir) {
  // The longest mount point above dir.
  Mount found;
  FILE* mounts = std::fopen("/proc/self/mounts", "r");
  if (mounts == nullptr) return found;
  const std::string target = std::filesystem::canonical(dir).string();
  std::string best;
  char device[512], point[512], kind[128], options[1024];
  while (std::fscanf(mounts, "%511s %511s %127s %1023s %*[^\n]", device, point, kind, options) ==
         4) {
    const std::string p = point;
    const bool above =
        target == p || p == "/" ||
        (target.starts_with(p) && target.size() > p.size() && target[p.size()] == '/');
    if (above && p.size() >= best.size()) {
      best = p;
      found = {device, kind, options};
    }
  }
  (void)std::fclose(mounts);
  return found;
}

// Whether an ext4 file system keeps a journal: jbd2 lists each journal it
// runs under the device's name.
inline const char* JournalOf(const Mount& mount) {
  if (mount.type != "ext4") return "";
  const std::string name = std::filesystem::path(mount.device).filename().string();
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/fs/jbd2", ignored)) {
    if (entry.path().filename().string().starts_with(name + "-")) return ", with a journal";
  }
  return ", no journal";
}

}  // namespace kestravo::bench
