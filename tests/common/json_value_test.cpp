// Stored JSON read into an answer's value: integers beyond 64 bits keep their digits.
#include "common/json_value.hpp"

#include <gtest/gtest.h>

#include "common/compact_json.hpp"
#include "common/document.hpp"

#include <string>
#include <vector>

namespace pelcro {
namespace {

using nlohmann::json;

// What a read number became: "u <n>", "i <n>", "written <digits>" or "double <value>".
std::string held_as(std::string_view text) {
  auto value = parse_json_document(text);
  if (!value) return value.error().text();
  if (auto digits = written_integer_text(*value)) return "written " + std::string(*digits);
  if (value->is_number_unsigned()) return "u " + std::to_string(value->get<std::uint64_t>());
  if (value->is_number_integer()) return "i " + std::to_string(value->get<std::int64_t>());
  if (value->is_number_float()) return "double " + value->dump();
  return "other " + value->dump();
}

TEST(JsonFromDocument, IntegersBeyond64BitsKeepTheirDigits) {
  struct Case {
    std::string text;
    std::string held;
  };
  for (const Case& c : std::vector<Case>{
           {"123456789012345678901234567890", "written 123456789012345678901234567890"},
           {"-123456789012345678901234567890", "written -123456789012345678901234567890"},
           {"18446744073709551616", "written 18446744073709551616"},
           {"-9223372036854775809", "written -9223372036854775809"},
           // Wider than 128 bits too: the digits are kept as written, whatever their count.
           {"1" + std::string(60, '0'), "written 1" + std::string(60, '0')},
           // Within 64 bits they stay the library's integers (-0 is the integer 0, served as 0),
           // and every other number a double.
           {"18446744073709551615", "u 18446744073709551615"},
           {"-9223372036854775808", "i -9223372036854775808"},
           {"-0", "i 0"},
           {"1.50", "double 1.5"},
           {"1e30", "double 1e+30"},
       }) {
    EXPECT_EQ(held_as(c.text), c.held) << c.text;
  }
}

TEST(JsonFromDocument, WrittenIntegersAreFoundAtAnyDepth) {
  auto nested =
      parse_json_document(R"({"a": [1, {"b": [123456789012345678901234567890]}], "c": "x"})");
  ASSERT_TRUE(nested) << nested.error().text();
  EXPECT_TRUE(holds_written_integer(*nested));
  EXPECT_EQ(written_integer_text((*nested)["a"][1]["b"][0]), "123456789012345678901234567890");
  auto plain = parse_json_document(R"({"a": [1, {"b": [12345678901234567890]}], "c": 1.5})");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(holds_written_integer(*plain));
  // Only the reserved subtype is a written integer.
  EXPECT_FALSE(written_integer_text(json::binary({'1', '2'})));
  EXPECT_FALSE(written_integer_text(json::binary({'1', '2'}, 7)));
}

// Whether the two values have the same JSON kinds (unsigned, signed, float...) throughout.
bool same_kinds(const json& a, const json& b) {
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (a.is_object()) {
    for (auto it = a.begin(); it != a.end(); ++it) {
      if (!b.contains(it.key()) || !same_kinds(it.value(), b.at(it.key()))) return false;
    }
  } else if (a.is_array()) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_kinds(a[i], b[i])) return false;
    }
  }
  return true;
}

// A compact document is built without the reader's tree: to the same value, byte for byte once
// written, as the tree gives.
TEST(JsonFromDocument, CompactDocumentsReadAsTheirTrees) {
  const std::vector<std::string> texts{
      R"({"b":[1,-2,0,-0,2.5,-0.125,123456789012345678],"a":{"x":true,"y":false,"z":null}})",
      R"({"a":1,"a":"last","":[]})",
      R"([[],{},[[{"k":"caf)"
      "\xC3\xA9"
      R"("}]]])",
      R"("text")",
      "-7",
      "0.1",
      std::string(128, '[') + std::string(128, ']'),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    auto tree = doc::parse_value(text);
    ASSERT_TRUE(tree.has_value());
    auto read = parse_json_document(text);
    ASSERT_TRUE(read.has_value());
    const nlohmann::json expected = json_from_document(*tree);
    EXPECT_TRUE(same_kinds(*read, expected));
    EXPECT_EQ(read->dump(), expected.dump());
  }
}

// A key is never cut, so a document whose key passes the bound is not read: it fails with the
// reader's fault at the key, where the compact form's reading and the reader's would both stop,
// and its check fails alike. Its values are read whole, however long.
TEST(JsonFromDocument, AKeyPastTheBoundFailsItsDocumentAndNoValueIsCut) {
  const std::string at_bound(kDocumentKeyBound, 'k');
  const std::string past(kDocumentKeyBound + 1, 'k');
  const std::string long_value(3 * kDocumentKeyBound, 'v');
  struct Case {
    const char* name;
    std::string text;
    std::string outcome;  // "read" or the fault
  };
  const std::string fault = "key longer than 65536 bytes at line 1 column ";
  for (const Case& c : std::vector<Case>{
           {"a key as long as the bound", "{\"" + at_bound + "\":1}", "read"},
           {"a key one byte past", "{\"" + past + "\":1}", fault + "65540"},
           // Two keys alike up to the bound would be one member once cut.
           {"two keys alike up to the bound", "{\"" + past + "a\":1,\"" + past + "b\":2}",
            fault + "65541"},
           {"a key past the bound deeper", "[{\"a\":{\"" + past + "\":1}}]", fault + "65546"},
           {"a key past the bound with white space", "{ \"" + past + "\" : 1}", fault + "65541"},
           {"a key past the bound once its escapes are read",
            "{\"\\u006b" + std::string(kDocumentKeyBound, 'k') + "\":1}", fault + "65545"},
           {"a value three times the bound", "{\"a\":\"" + long_value + "\"}", "read"},
       }) {
    SCOPED_TRACE(c.name);
    auto read = parse_json_document(c.text);
    auto checked = check_json_document(c.text);
    EXPECT_EQ(read.has_value(), checked.has_value());
    if (c.outcome == "read") {
      ASSERT_TRUE(read.has_value()) << read.error().text();
      EXPECT_EQ(compact_json(*read), compact_json(json::parse(c.text)));
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().text(), c.outcome);
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().text(), c.outcome);
    }
  }
}

// Other documents, read by their records' own readers, keep keys of any length.
TEST(JsonFromDocument, OnlyADocumentReadAsAValueBoundsItsKeys) {
  const std::string past(kDocumentKeyBound + 1, 'k');
  EXPECT_TRUE(doc::parse_value("{\"" + past + "\":1}").has_value());
  EXPECT_TRUE(doc::check_value("{\"" + past + "\":1}").has_value());
}

}  // namespace
}  // namespace pelcro
