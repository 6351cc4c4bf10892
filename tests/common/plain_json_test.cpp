#include "common/plain_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/document.hpp"

namespace pelcro::plain {
namespace {

struct Case {
  const char* name;
  std::string text;
  bool plain;
};

// What is recognised is read by the document reader too; the rest is left to it.
TEST(PlainJson, RecognisesOnlyCompactTextsTheReaderTakes) {
  const std::vector<Case> cases{
      {"object", R"({"a":[1,-2.5,true,false,null,"s"],"b":{},"c":[]})", true},
      {"scalar", "7", true},
      {"repeated member", R"({"a":1,"a":2})", true},
      {"text beyond ASCII", "\"caf\xC3\xA9\"", true},
      {"eighteen digits", "[123456789012345678,-123456789012345678]", true},
      {"128 levels", std::string(128, '[') + std::string(128, ']'), true},
      {"white space", R"({"a": 1})", false},
      {"escape", R"(["a\n"])", false},
      {"control byte", "[\"a\x01\"]", false},
      {"bytes not UTF-8", "[\"a\xff\"]", false},
      {"nineteen digits", "[1234567890123456789]", false},
      {"exponent", "[1e5]", false},
      {"leading zero", "[01]", false},
      {"bare fraction point", "[1.]", false},
      {"129 levels", std::string(129, '[') + std::string(129, ']'), false},
      {"trailing comma", R"({"a":1,})", false},
      {"member without value", R"({"a"})", false},
      {"cut short", R"({"a":[1)", false},
      {"text after the value", "[1][2]", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_plain_json(c.text, 128), c.plain);
    if (c.plain) {
      EXPECT_TRUE(doc::parse_value(c.text).has_value());
    }
  }
  EXPECT_FALSE(is_plain_json("[[1]]", 1));
}

TEST(PlainJson, IntegersAndStringsInPlace) {
  std::size_t at = 1;
  EXPECT_EQ(integer_at("[-42,", at), -42);
  EXPECT_EQ(at, 4U);
  for (const char* text : {"-0]", "01]", "1.5]", "1e2]", "1234567890123456789]", "-]", "x"}) {
    SCOPED_TRACE(text);
    at = 0;
    EXPECT_FALSE(integer_at(text, at).has_value());
  }
  at = 0;
  EXPECT_EQ(string_at(R"("ab":1)", at), "ab");
  EXPECT_EQ(at, 4U);
  at = 0;
  EXPECT_FALSE(string_at(R"("a\"b")", at).has_value());
  at = 0;
  EXPECT_FALSE(string_at(R"("ab)", at).has_value());
}

}  // namespace
}  // namespace pelcro::plain
