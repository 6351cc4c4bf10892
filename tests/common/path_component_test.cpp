/*
 * Checks which texts may serve as a single file or folder name, with no separator and no step to
 * another folder.
 */
#include "common/path_component.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pelcro {
namespace {

TEST(IsSafePathComponent, AcceptsOnlyOnePlainComponent) {
  struct Case {
    std::string text;
    bool safe;
  };
  // Three dots are an ordinary name, unlike one or two. The last text is given its length because
  // a plain literal would end at the NUL and leave just "a".
  for (const auto& c : std::vector<Case>{{"abc", true},
                                         {"3f9a1c77-0b12", true},
                                         {"...", true},
                                         {".hidden", true},
                                         {"caf\xC3\xA9", true},
                                         {"", false},
                                         {".", false},
                                         {"..", false},
                                         {"a/b", false},
                                         {"/", false},
                                         {"a\\b", false},
                                         {std::string("a\0b", 3), false}}) {
    EXPECT_EQ(is_safe_path_component(c.text), c.safe) << c.text;
  }
}

}  // namespace
}  // namespace pelcro
