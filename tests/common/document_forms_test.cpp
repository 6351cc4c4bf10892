// The forms a document's records may take: by name or by position (the default), or by name
// only, with a value of a type of other rules read in its own forms inside. A refused array is
// placed before its bracket, as the reader places every container it leaves unread.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "common/document.hpp"
#include "document_outcome.hpp"

namespace pelcro::doc {
namespace {

constexpr ReadOptions kByName{.records = RecordForm::by_name};

struct Pair {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
};

Status read(Reader& r, Pair& p) {
  return r.read_struct("struct Pair", {field("a", p.a), field("b", p.b)});
}

constexpr std::array<std::string_view, 1> kFormShapes{"pair"};

// An internally tagged record whose body holds a record: read from a buffered copy.
struct Tagged {
  Pair inner;
};

Status read(Reader& r, Tagged& t) {
  return r.read_tagged("shape", "internally tagged enum Tagged", kFormShapes,
                       [&](std::size_t, Reader& body) -> Status {
                         return body.read_struct("struct variant Tagged::Pair",
                                                 {field("inner", t.inner)});
                       });
}

// A record whose `own` field keeps both forms whatever the document's, and `plain` the document's.
struct FormHolder {
  Pair own;
  std::optional<Pair> plain;
};

Status read(Reader& r, FormHolder& h) {
  return r.read_struct(
      "struct Holder",
      {Field{"own", Presence::required,
             [&](Reader& in) { return read_in_form<RecordForm::by_name_or_position>(in, h.own); }},
       field("plain", h.plain)});
}

TEST(DocumentForms, ByNameRefusesTheArrayOfARecord) {
  EXPECT_EQ(outcome<Pair>(R"({"b": 2, "a": 1})", kByName), "ok");
  EXPECT_EQ(outcome<Pair>("[1, 2]", {}), "ok");
  EXPECT_EQ(outcome<Pair>("  [1, 2]", kByName),
            "invalid type: sequence, expected struct Pair at line 1 column 2");
  EXPECT_EQ(outcome<Pair>("[]", kByName),
            "invalid type: sequence, expected struct Pair at line 1 column 0");
}

TEST(DocumentForms, ByNameRefusesATaggedArrayAndRecordsInsideABufferedBody) {
  EXPECT_EQ(outcome<Tagged>(R"({"inner": {"a": 1, "b": 2}, "shape": "pair"})", kByName), "ok");
  EXPECT_EQ(outcome<Tagged>(R"(["pair", [1, 2]])", {}), "ok");
  EXPECT_EQ(outcome<Tagged>(R"(["pair", {"a": 1, "b": 2}])", kByName),
            "invalid type: sequence, expected internally tagged enum Tagged at line 1 column 0");
  EXPECT_EQ(outcome<Tagged>(R"({"shape": "pair", "inner": [1, 2]})", {}), "ok");
  EXPECT_EQ(outcome<Tagged>(R"({"shape": "pair", "inner": [1, 2]})", kByName),
            "invalid type: sequence, expected struct Pair at line 1 column 34");
  // A reader made over a parsed value takes the forms it is given.
  auto value = parse_value("[1, 2]");
  ASSERT_TRUE(value);
  Pair p;
  Reader either(*value);
  EXPECT_TRUE(read(either, p));
  Reader by_name(*value, RecordForm::by_name);
  auto refused = read(by_name, p);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "invalid type: sequence, expected struct Pair");
}

TEST(DocumentForms, AValueOfOtherRulesKeepsItsFormsAndTheDocumentsComeBack) {
  EXPECT_EQ(outcome<FormHolder>(R"({"own": [1, 2], "plain": {"a": 1, "b": 2}})", kByName), "ok");
  EXPECT_EQ(outcome<FormHolder>(R"({"own": [1, 2], "plain": [1, 2]})", kByName),
            "invalid type: sequence, expected struct Pair at line 1 column 25");
  EXPECT_EQ(outcome<FormHolder>(R"({"own": [1], "plain": null})", kByName),
            "invalid length 1, expected struct Pair with 2 elements at line 1 column 11");
  EXPECT_EQ(outcome<FormHolder>(R"([[1, 2], null])", kByName),
            "invalid type: sequence, expected struct Holder at line 1 column 0");
}

}  // namespace
}  // namespace pelcro::doc
