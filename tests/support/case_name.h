// Test support: tables of cases that carry their own `name`.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace kestravo::test {

// Names the cases of a parameterised test after their `name` member:
//   INSTANTIATE_TEST_SUITE_P(All, SomeTest, testing::ValuesIn(kCases), test::CaseName());
struct CaseName {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& tested) const {
    return std::string(tested.param.name);
  }
};

}  // namespace kestravo::test

// Prints a case of a table by its `name` member in GoogleTest's messages.
// GoogleTest finds PrintTo beside the case's type, so the macro stands where
// the type is declared:
//   struct Case { std::string_view name; ... };
//   KESTRAVO_PRINT_CASE_BY_NAME(Case)
#define KESTRAVO_PRINT_CASE_BY_NAME(Case) \
  [[maybe_unused]] void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
