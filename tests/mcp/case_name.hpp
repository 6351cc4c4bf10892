#pragma once
// Names a parameterised case after its "what" text, so a failure says which case it was.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace pelcro::mcp::fakes {

struct CaseName {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& param) const {
    std::string name;
    for (const char c : std::string(param.param.what))
      name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
  }
};

}  // namespace pelcro::mcp::fakes
