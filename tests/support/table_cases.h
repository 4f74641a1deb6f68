// For tables of cases run as parameterised tests: each case is a struct with a `name`
// field, which names its test (so a failure says which row) and is what a failure prints
// of it (not its bytes).
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace table_cases {

// The test name of a case: its `name`.
struct CaseName {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return std::string(info.param.name);
  }
};

// What a failing case prints: its name. A test file's namespace that holds its case types
// says `using table_cases::PrintTo;` so that the test framework finds it.
template <typename Case>
requires requires(const Case& c) {
  std::string(c.name);
}
void PrintTo(const Case& c, std::ostream* os) {
  *os << std::string(c.name);
}

}  // namespace table_cases
