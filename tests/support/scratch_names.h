// Test support: telling the scratch files of a run (platform::ScratchFileName)
// from other names, to find what a run left behind.
#pragma once

#include <cctype>
#include <string_view>

namespace kestravo::test {
namespace scratch_name_detail {

inline bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

// Cuts the last ".part" off name and returns part; empty when there is none.
inline std::string_view CutLastPart(std::string_view& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view part = name.substr(dot + 1);
  name = name.substr(0, dot);
  return part;
}

inline bool AllHex(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

}  // namespace scratch_name_detail

// True for a name ScratchFileName gives, for any host and process, with a
// unique part of digits (an attempt number) or of 16 hex digits (random).
inline bool IsScratchFileName(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  constexpr std::size_t kRandomDigits = 16;
  if (name.size() < 2 || name.front() != '.' || !name.ends_with(kSuffix)) return false;
  name.remove_suffix(kSuffix.size());
  name.remove_prefix(1);
  const std::string_view unique = scratch_name_detail::CutLastPart(name);
  if (!scratch_name_detail::AllDigits(unique) &&
      !(unique.size() == kRandomDigits && scratch_name_detail::AllHex(unique))) {
    return false;
  }
  if (!scratch_name_detail::AllDigits(scratch_name_detail::CutLastPart(name))) {
    return false;  // the process id
  }
  const auto dot = name.rfind('.');
  // A base and a host name, neither empty.
  return dot != std::string_view::npos && dot > 0 && dot + 1 < name.size();
}

}  // namespace kestravo::test
