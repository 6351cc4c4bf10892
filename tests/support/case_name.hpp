#pragma once
// Readable names for the cases of a parameterised table. Each case carries a `name`, and every
// INSTANTIATE_TEST_SUITE_P passes CaseName{}, so the test list reads Suite/Test/<name>. A case
// type also has a PrintTo beside it (printing its name, or the text it reads), since GoogleTest
// otherwise prints a parameter as a dump of its bytes.
#include <gtest/gtest.h>

#include <cctype>
#include <concepts>
#include <string>
#include <string_view>

namespace pelcro::testing {

// The letters and digits of `text`, each run of other characters between them one underscore:
// GoogleTest accepts no other characters in a name.
inline std::string case_name(std::string_view text) {
  std::string name;
  bool gap = false;
  for (const char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      gap = true;
      continue;
    }
    if (gap && !name.empty()) name += '_';
    name += c;
    gap = false;
  }
  return name;
}

// The name generator: a case's `name`, or a number as itself.
struct CaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    if constexpr (std::integral<Case>) {
      return std::to_string(info.param);
    } else {
      return case_name(info.param.name);
    }
  }
};

}  // namespace pelcro::testing
