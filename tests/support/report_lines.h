// The lines of the door's run-time error report, for tests that check it on
// the caller's line (code page 437) or on the console (UTF-8).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestravo::test {

// The report for the program at `path` with `description` as its error
// line; `horizontal` is the box-line character in the encoding wanted.
inline std::vector<std::string> ErrorReportLines(const std::string& path,
                                                 std::string_view description,
                                                 std::string_view horizontal) {
  auto repeat = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += horizontal;
    return s;
  };
  return {
      "",
      "  PCEKiT has intercepted a run-time error!",
      "",
      "  Exception: Your computer has attempted to execute an invalid",
      "  instruction due to an error in one of your programs,",
      "  namely: " + path,
      "",
      "  This is NOT a PCEKiT error, but PCEKiT is reporting the error so",
      "  you will know what program caused the error and so you can take",
      "  appropriate steps to prevent this same error from occuring again.",
      "",
      "  Please write down the information below and contact the publisher",
      "  of " + path + " so they may correct the problem. ",
      "  It might also be a good idea to write down WHEN this error occures,",
      "  it may be valuable information for the programmer.",
      "",
      "  " + repeat(7) + "[ ERROR INFORMATION ]" + repeat(37),
      std::string(description),
      "  " + repeat(65),
      "",
  };
}

}  // namespace kestravo::test
