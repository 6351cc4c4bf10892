/*
 * Feeds small JSON texts to the reader and compares the result, or the fault's wording with its
 * line and column, against expected strings. The first half defines little record types with a
 * read function apiece, which pass their declared fields to the reader; helpers then turn a read
 * into one string, so a test is a table of text and wanted outcome. Later tests call the reader's
 * scalar, enum, tuple and tagged calls directly, both on text, where faults carry a position, and
 * on an already parsed value, where they carry none. The last ones look at the parsed tree itself,
 * at a check that builds no tree, and at a large document.
 */
#include "common/document.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace pelcro::doc {
namespace {

// Small typed readers of the kind the stored documents use, written once against Reader.

struct Dec {
  Int128 units = 0;
  std::uint8_t scale = 0;
};

// The order of the fields matters as much as their names: in the array form the first element goes
// to units and the second to scale, so [7, 3] gives 7/3. It is also the order in which a missing
// field is looked for, so {} reports units.
Status read(Reader& r, Dec& d) {
  return r.read_struct("struct Decimal", {field("units", d.units), field("scale", d.scale)});
}

// A decimal as its own rules read it: exactly [units, scale], a longer array refused by length.
Status read_counted(Reader& r, Dec& d) {
  // Surplus::counted is the one difference from read above. The elements past the declared two are
  // still gone through and counted, so the fault comes at the closing bracket with the whole
  // length instead of at the first extra element.
  return r.read_struct("struct Decimal", {field("units", d.units), field("scale", d.scale)},
                       Unknown::skip, Surplus::counted);
}

// Writes a 128-bit integer in decimal, which std::to_string has no overload for. The digits come
// out lowest first, so each is inserted at the front.
std::string show(Int128 v) {
  // Zero would never enter the loop and would give an empty string.
  if (v == 0) return "0";
  std::string digits;
  const bool negative = v < 0;
  while (v != 0) {
    // The remainder takes the sign of v, so a negative value yields negative digits and each is
    // negated on its own. Negating v up front would overflow for the lowest value, -2^127, which
    // has no positive counterpart. For -15 the digits are -5 and then -1, which build "15" before
    // the sign is put in front.
    const int d = static_cast<int>(v % 10);
    digits.insert(digits.begin(), static_cast<char>('0' + (negative ? -d : d)));
    v /= 10;
  }
  return negative ? "-" + digits : digits;
}

// Holds one field of each presence: name must be given, note may be absent or null, and flag keeps
// its initial false when absent.
struct Rec {
  std::string name;
  std::optional<std::string> note;
  bool flag = false;
};

Status read(Reader& r, Rec& x) {
  // Presence::defaulted lets flag be left out, but not be null: a null given for it is still
  // refused as not being a boolean. The optional type of note is what makes null and absence alike
  // by name.
  return r.read_struct("struct Rec", {field("name", x.name), field("note", x.note),
                                      field("flag", x.flag, Presence::defaulted)});
}

struct Rule {
  std::string frequency;
  bool automatic = false;
};

Status read(Reader& r, Rule& x) {
  // Unknown::refuse makes an undeclared member a fault where the other records skip it. The member
  // is called automatic here because auto, its name in the document, is a C++ keyword.
  return r.read_struct("struct RiskRule",
                       {field("frequency", x.frequency), field("auto", x.automatic)},
                       Unknown::refuse);
}

// The order is part of the contract: read_tagged hands back an index into this array, which the
// reader of Coord branches on and coord_summary uses to print the name.
constexpr std::array<std::string_view, 2> kShapes{"content", "positions"};

// One flat struct serves both variants. The shape index tells which of hash and positions was
// read; the other stays empty.
struct Coord {
  std::size_t shape = 0;
  std::string hash;
  std::vector<std::uint64_t> positions;
};

Status read(Reader& r, Coord& c) {
  // The tag chooses the variant, and body then stands for what is left beside the tag. In the
  // array form the tag is the first element, so in ["content", "ab"] the body is one element long
  // and that element is the hash.
  return r.read_tagged("shape", "internally tagged enum Coordinate", kShapes,
                       [&](std::size_t v, Reader& body) -> Status {
                         // Stored before the members are read, since the index is known only
                         // inside this callback.
                         c.shape = v;
                         // Index 0 is content. Since kShapes has two names and an unknown name is
                         // refused before this callback runs, what remains is positions; a third
                         // shape would need its own branch here.
                         if (v == 0)
                           return body.read_struct("struct variant Coordinate::Content",
                                                   {field("hash", c.hash)});
                         return body.read_struct("struct variant Coordinate::Positions",
                                                 {field("positions", c.positions)});
                       });
}

// Puts a tagged record inside a plain one, to show where a fault in the inner members is placed
// when the outer record is still being read.
struct Holder {
  std::uint32_t n = 0;
  Coord c;
};

Status read(Reader& r, Holder& h) {
  return r.read_struct("struct Holder", {field("n", h.n), field("c", h.c)});
}

// The outcome of reading a whole document as T: "ok <summary>" or the fault's text.
template <class T>
std::string outcome(std::string_view text, std::function<std::string(const T&)> summary) {
  // T must be named by the caller, since it cannot be deduced from a lambda passed as a
  // std::function. The call to read inside picks the overload for T, so a new record type needs
  // nothing but its own read beside it.
  auto got = read_document(text, [](Reader& r) -> std::expected<T, JsonError> {
    // Value-initialised, so a defaulted field that the document leaves out keeps the value its
    // type declares.
    T v{};
    if (auto s = read(r, v); !s) return std::unexpected(s.error());
    return v;
  });
  // The text of an error includes the line and column when there are any, while its description is
  // the message alone.
  if (!got) return got.error().text();
  return "ok " + summary(*got);
}

struct Case {
  std::string text;
  std::string want;
};

// Runs a table through one reading function. EXPECT_EQ lets the remaining cases run after a
// failure, and the document is printed because the line of the failure is the same for the whole
// table.
void run_cases(const std::vector<Case>& cases,
               const std::function<std::string(std::string_view)>& read_one) {
  for (const Case& c : cases) EXPECT_EQ(read_one(c.text), c.want) << "document: " << c.text;
}

std::string dec(std::string_view text) {
  // The summary is units, a slash and the scale. std::to_string promotes the 8-bit scale to int,
  // so it is printed as a number and not as a character.
  return outcome<Dec>(text,
                      [](const Dec& d) { return show(d.units) + "/" + std::to_string(d.scale); });
}

// The columns follow a few rules. A repeated key is placed at its closing quote: in {"units": 1,
// "units": 2} the second key spans columns 14 to 20, hence 20. A missing field is placed at the
// closing brace, and a wrong scalar at its last character, so 300 in columns 23 to 25 gives 25. A
// list where a number is wanted is placed just before its bracket, 22 for a bracket at 23. After a
// newline the column starts again, as the cases over several lines show.
TEST(DocumentRecord, ReadsByNameOrPositionAndPlacesEachFault) {
  run_cases(
      {
          {R"({"units": 1, "scale": 2})", "ok 1/2"},
          {R"({"scale": 2, "units": -15})", "ok -15/2"},
          {R"({"units": 1, "x": [1, {"y": null}], "scale": 2, "z": "\u00e9"})", "ok 1/2"},
          {"[7, 3]", "ok 7/3"},
          {R"({"units": 1, "units": 2})", "duplicate field `units` at line 1 column 20"},
          {R"({"units": 1 , "units" : 2})", "duplicate field `units` at line 1 column 22"},
          {R"({"units": 1})", "missing field `scale` at line 1 column 12"},
          {"{}", "missing field `units` at line 1 column 2"},
          {"{\n  \"units\": 1,\n  \"units\": 2\n}", "duplicate field `units` at line 3 column 9"},
          {"{\n  \"units\": 1\n}", "missing field `scale` at line 3 column 1"},
          {R"({"units": 1, "scale": 300})",
           "invalid value: integer `300`, expected u8 at line 1 column 25"},
          {R"({"units": 1, "scale": -1})",
           "invalid value: integer `-1`, expected u8 at line 1 column 24"},
          {R"({"units": 1, "scale": 2.5})",
           "invalid type: floating point `2.5`, expected u8 at line 1 column 25"},
          {R"({"units": 1, "scale": "2"})",
           "invalid type: string \"2\", expected u8 at line 1 column 25"},
          {R"({"units": 1, "scale": [2]})",
           "invalid type: sequence, expected u8 at line 1 column 22"},
          {R"({"units": 1, "scale": null})", "invalid type: null, expected u8 at line 1 column 26"},
          {"[1]", "invalid length 1, expected struct Decimal with 2 elements at line 1 column 3"},
          {"[]", "invalid length 0, expected struct Decimal with 2 elements at line 1 column 2"},
          {"[1, 2, 3]", "trailing characters at line 1 column 8"},
          {R"("x")", "invalid type: string \"x\", expected struct Decimal at line 1 column 3"},
          {"null", "invalid type: null, expected struct Decimal at line 1 column 4"},
          {"true", "invalid type: boolean `true`, expected struct Decimal at line 1 column 4"},
          {"12", "invalid type: integer `12`, expected struct Decimal at line 1 column 2"},
      },
      dec);
}

TEST(DocumentRecord, ACountedRecordRefusesAnArrayOfAnotherLengthAtItsEnd) {
  // Written out instead of using outcome, because outcome would find the plain read for Dec and
  // not read_counted.
  const auto counted = [](std::string_view text) {
    auto got = read_document(text, [](Reader& r) -> std::expected<Dec, JsonError> {
      Dec d;
      if (auto s = read_counted(r, d); !s) return std::unexpected(s.error());
      return d;
    });
    return got ? "ok " + show(got->units) + "/" + std::to_string(got->scale) : got.error().text();
  };
  // The surplus is still parsed as JSON before the length is judged. With four elements, two of
  // them containers, the fault is at the final bracket in column 25 and counts a nested list as
  // one element. A syntax fault in or after the surplus comes first: [1, 2,] reports its trailing
  // comma and no length.
  run_cases(
      {
          {"[7, 3]", "ok 7/3"},
          {R"({"units": 1, "scale": 2})", "ok 1/2"},
          {"[]", "invalid length 0, expected struct Decimal with 2 elements at line 1 column 2"},
          {"[1]", "invalid length 1, expected struct Decimal with 2 elements at line 1 column 3"},
          {"[1, 2, 3]",
           "invalid length 3, expected struct Decimal with 2 elements at line 1 column 9"},
          {"[1, 2, [3, 4], {\"x\": []}]",
           "invalid length 4, expected struct Decimal with 2 elements at line 1 column 25"},
          {"[1, 2,]", "trailing comma at line 1 column 7"},
          {"[1, 2 3]", "expected `,` or `]` at line 1 column 7"},
      },
      counted);
}

TEST(DocumentRecord, UnitsAreExact128BitIntegers) {
  // The first two cases are the ends of the range, 2^127 - 1 and -2^127, and the third is 2^64,
  // just past what a 64-bit reading holds. One more than the highest is refused at its last digit:
  // ten characters come before it and it has 39 digits, hence column 49. For 1.5 the reading stops
  // after the 1, so the point in column 12 is reported as a missing comma or brace and not as a
  // wrong type.
  run_cases(
      {
          {R"({"units": 170141183460469231731687303715884105727, "scale": 0})",
           "ok 170141183460469231731687303715884105727/0"},
          {R"({"units": -170141183460469231731687303715884105728, "scale": 0})",
           "ok -170141183460469231731687303715884105728/0"},
          {R"({"units": 18446744073709551616, "scale": 0})", "ok 18446744073709551616/0"},
          {R"({"units": 170141183460469231731687303715884105728, "scale": 0})",
           "number out of range at line 1 column 49"},
          // The 128-bit reading takes digits only.
          {R"({"units": "1", "scale": 0})", "invalid number at line 1 column 11"},
          {R"({"units": 1.5, "scale": 0})", "expected `,` or `}` at line 1 column 12"},
          {R"({"units": 01, "scale": 0})", "invalid number at line 1 column 12"},
          {R"({"units": -, "scale": 0})", "invalid number at line 1 column 12"},
      },
      dec);
}

TEST(DocumentRecord, OptionalAndDefaultedFields) {
  // An absent note and a null one both print as none, since both leave the optional empty.
  auto rec = [](std::string_view text) {
    return outcome<Rec>(text, [](const Rec& x) {
      return x.name + "/" + (x.note ? *x.note : "none") + "/" + (x.flag ? "true" : "false");
    });
  };
  // A field counts as given even when its value was null, so a note that follows a null note is a
  // duplicate. In the array form only the trailing flag may be dropped: one element is too few,
  // two are enough, and a fourth is reported where it starts.
  run_cases(
      {
          {R"({"name": "a"})", "ok a/none/false"},
          {R"({"name": "a", "note": null, "flag": true})", "ok a/none/true"},
          {R"({"note": "n", "name": "a"})", "ok a/n/false"},
          {R"({"name": "a", "note": null, "note": "x"})",
           "duplicate field `note` at line 1 column 34"},
          {R"({"note": "n"})", "missing field `name` at line 1 column 13"},
          {R"({"name": "a", "flag": null})",
           "invalid type: null, expected a boolean at line 1 column 26"},
          // In the array form an optional member must still be given; a defaulted one may be left
          // off.
          {R"(["a"])", "invalid length 1, expected struct Rec with 3 elements at line 1 column 5"},
          {R"(["a", null])", "ok a/none/false"},
          {R"(["a", "n", true])", "ok a/n/true"},
          {R"(["a", "n", true, 4])", "trailing characters at line 1 column 18"},
      },
      rec);
}

TEST(DocumentRecord, StrictRecordRefusesUnknownMembers) {
  auto rule = [](std::string_view text) {
    return outcome<Rule>(
        text, [](const Rule& x) { return x.frequency + "/" + (x.automatic ? "true" : "false"); });
  };
  // The unknown member is refused at the closing quote of its key, column 46, before its value is
  // read. The last case shows that the string "true" is not converted to a boolean, and that a
  // fault in an early member is reported before the later ones are looked at.
  run_cases(
      {
          {R"({"frequency": "monthly", "auto": true})", "ok monthly/true"},
          {R"({"frequency": "monthly", "auto": true, "notes": 1})",
           "unknown field `notes`, expected `frequency` or `auto` at line 1 column 46"},
          {R"({"auto": "true", "frequency": "x"})",
           "invalid type: string \"true\", expected a boolean at line 1 column 15"},
      },
      rule);
}

TEST(DocumentMessages, KeepTheStoredDocumentsWording) {
  constexpr std::array<std::string_view, 3> three{"monthly", "quarterly", "annually"};
  constexpr std::array<std::string_view, 1> one{"a"};
  // These builders are called without a document, so description is compared and no position is
  // involved. The wording depends on how many names there are: none gives "there are no", one is
  // named alone, two are joined by "or" as the record tests show, and three are introduced by "one
  // of".
  EXPECT_EQ(unknown_field("x", three).description,
            "unknown field `x`, expected one of `monthly`, `quarterly`, `annually`");
  EXPECT_EQ(unknown_field("x", one).description, "unknown field `x`, expected `a`");
  EXPECT_EQ(unknown_field("x", std::span<const std::string_view>{}).description,
            "unknown field `x`, there are no fields");
  EXPECT_EQ(unknown_variant("Following", three).description,
            "unknown variant `Following`, expected one of `monthly`, `quarterly`, `annually`");
  EXPECT_EQ(unknown_variant("x", std::span<const std::string_view>{}).description,
            "unknown variant `x`, there are no variants");
  EXPECT_EQ(invalid_length(19, "struct WindowReport with 20 elements").description,
            "invalid length 19, expected struct WindowReport with 20 elements");

  // A floating number is described by the shortest digits that give the same double. A whole one
  // keeps a fraction, as in 1000.0, so it cannot be taken for an integer; large and small
  // magnitudes switch to an exponent; and negative zero keeps its sign. In a string the quote, the
  // backslash and control characters are escaped, while é stays as it is.
  const std::vector<std::pair<Unexpected, std::string>> found{
      {Unexpected::floating(2.5), "floating point `2.5`"},
      {Unexpected::floating(1000.0), "floating point `1000.0`"},
      {Unexpected::floating(1e21), "floating point `1e21`"},
      {Unexpected::floating(1.8446744073709552e19), "floating point `1.8446744073709552e19`"},
      {Unexpected::floating(0.0001), "floating point `0.0001`"},
      {Unexpected::floating(1e-7), "floating point `1e-7`"},
      {Unexpected::floating(-0.0), "floating point `-0.0`"},
      {Unexpected::floating(-1.25e-300), "floating point `-1.25e-300`"},
      {Unexpected::string("a\"b\\\n\t\x01 é"), "string \"a\\\"b\\\\\\n\\t\\u{1} é\""},
      {Unexpected::signed_int(-1), "integer `-1`"},
      {Unexpected::boolean(false), "boolean `false`"},
  };
  for (const auto& [u, want] : found) EXPECT_EQ(u.text, want);
}

// Reads a bare number as the whole document. The reader's own result is returned from the
// callback, so no record type is needed.
std::string u64_of(std::string_view text) {
  auto got = read_document(text, [](Reader& r) { return r.read_u64(); });
  return got ? "ok " + std::to_string(*got) : got.error().text();
}

std::string i64_of(std::string_view text) {
  auto got = read_document(text, [](Reader& r) { return r.read_i64(); });
  return got ? "ok " + std::to_string(*got) : got.error().text();
}

TEST(DocumentNumbers, IntegerRangesAndFloats) {
  // The wording tells how the number was classed before its range was judged. 2^64 - 1 fits; 2^64
  // no longer fits a 64-bit integer, so it is taken as a floating number and refused by type. -1
  // is still an integer, so it is refused by value. 1e3 is refused although it is whole, because
  // an exponent makes it floating, and 1e400 is past the range of a double and fails as a number.
  run_cases(
      {
          {"18446744073709551615", "ok 18446744073709551615"},
          {"18446744073709551616",
           "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column "
           "20"},
          {"-1", "invalid value: integer `-1`, expected u64 at line 1 column 2"},
          {"-0", "ok 0"},
          {"1.0", "invalid type: floating point `1.0`, expected u64 at line 1 column 3"},
          {"1e3", "invalid type: floating point `1000.0`, expected u64 at line 1 column 3"},
          {"1e400", "number out of range at line 1 column 5"},
          {"1.", "EOF while parsing a value at line 1 column 2"},
          {"1.x", "invalid number at line 1 column 3"},
          {"1e+", "EOF while parsing a value at line 1 column 3"},
          {"-", "EOF while parsing a value at line 1 column 1"},
          {"00", "invalid number at line 1 column 2"},
          {" \"7\"", "invalid type: string \"7\", expected u64 at line 1 column 4"},
      },
      u64_of);
  // 2^63 is too large for a signed integer but fits an unsigned one, so it is an integer of a
  // wrong value. One below -2^63 fits neither and is reported as floating, with its digits rounded
  // to those of a double.
  run_cases(
      {
          {"-9223372036854775808", "ok -9223372036854775808"},
          {"9223372036854775808",
           "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
          {"-9223372036854775809",
           "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column "
           "20"},
          // -0 is written without fraction or exponent: the integer 0.
          {"-0", "ok 0"},
      },
      i64_of);
  // 2^32, one above the highest 32-bit value. The description is compared, so the position plays
  // no part.
  auto u32 = read_document("4294967296", [](Reader& r) { return r.read_u32(); });
  ASSERT_FALSE(u32);
  EXPECT_EQ(u32.error().description, "invalid value: integer `4294967296`, expected u32");
}

TEST(DocumentNumbers, ValuesKeepNumberTextExactly) {
  // Integers past 64 bits at either end are classed as floating, as are numbers with a fraction or
  // an exponent, yet the text keeps the digits as written: 1.50 does not lose its zero and -0
  // keeps its sign.
  auto v = parse_value(R"([18446744073709551616, -9223372036854775809, 1.50, -0, 3e2, 42])");
  ASSERT_TRUE(v) << v.error().text();
  const std::vector<std::pair<std::string, Number::Kind>> want{
      {"18446744073709551616", Number::Kind::floating},
      {"-9223372036854775809", Number::Kind::floating},
      {"1.50", Number::Kind::floating},
      {"-0", Number::Kind::negative_int},
      {"3e2", Number::Kind::floating},
      {"42", Number::Kind::unsigned_int},
  };
  // Must stop the test on a mismatch, since the loop and the lines after it index the items.
  ASSERT_EQ(v->items.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(v->items[i].text, want[i].first);
    EXPECT_EQ(v->items[i].number_kind, want[i].second) << want[i].first;
  }
  // Although this item is classed as floating, the 128-bit reading gives 2^64 to the last digit,
  // which a detour through a double could not promise for every integer of that size. The last
  // check does the same through the value's own number, without a Reader.
  Reader big(v->items[0]);
  auto exact = big.read_i128();
  ASSERT_TRUE(exact);
  EXPECT_EQ(show(*exact), "18446744073709551616");
  EXPECT_EQ(show(*v->items[1].number().as_i128()), "-9223372036854775809");
}

std::string string_of(std::string_view text) {
  auto got = read_document(text, [](Reader& r) { return r.read_string(); });
  return got ? "ok " + *got : got.error().text();
}

TEST(DocumentStrings, EscapesAndSurrogatePairs) {
  run_cases(
      {
          {R"("plain")", "ok plain"},
          {R"("a\"\\\/\b\f\n\r\t")", "ok a\"\\/\b\f\n\r\t"},
          {R"("\u00e9\u20AC\ud83d\ude00")", "ok é€😀"},
          {R"("\ud83d")", "unexpected end of hex escape at line 1 column 8"},
          {R"("\ud83dx")", "unexpected end of hex escape at line 1 column 8"},
          {R"("\ud83d\n")", "unexpected end of hex escape at line 1 column 9"},
          {R"("\ude00")", "lone leading surrogate in hex escape at line 1 column 7"},
          {R"("\ud83d\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
          {R"("\x")", "invalid escape at line 1 column 3"},
          {R"("\u12G4")", "invalid escape at line 1 column 7"},
          {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
          {R"("abc)", "EOF while parsing a string at line 1 column 4"},
          {"\"a\tb\"",
           "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
          {"\"a\xff\"", "invalid unicode code point at line 1 column 4"},
          {R"(5)", "invalid type: integer `5`, expected a string at line 1 column 1"},
      },
      string_of);
}

// Reads the text as an untyped tree and keeps only whether it worked. The nesting and check tests
// use it as well, the latter as the reference to compare with.
std::string value_of(std::string_view text) {
  auto got = parse_value(text);
  return got ? "ok" : got.error().text();
}

TEST(DocumentSyntax, FaultsOfTheText) {
  // Text that ends early is placed at the last character read, so an empty document gives column
  // 0. A trailing comma is placed at the bracket after it, not at the comma. Blank space may
  // follow the value but nothing else may, and a byte order mark is not skipped: its first byte is
  // already an unexpected value.
  run_cases(
      {
          {"", "EOF while parsing a value at line 1 column 0"},
          {"  \n ", "EOF while parsing a value at line 2 column 1"},
          {"{} x", "trailing characters at line 1 column 4"},
          {"{}{}", "trailing characters at line 1 column 3"},
          {"{}\n \t\r\n", "ok"},
          {"[1,]", "trailing comma at line 1 column 4"},
          {"[1 2]", "expected `,` or `]` at line 1 column 4"},
          {"[1", "EOF while parsing a list at line 1 column 2"},
          {"{\"a\":1,}", "trailing comma at line 1 column 8"},
          {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
          {"{1: 2}", "key must be a string at line 1 column 2"},
          {"{\"a\" 1}", "expected `:` at line 1 column 6"},
          {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
          {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
          {"nul", "EOF while parsing a value at line 1 column 3"},
          {"nulx", "expected ident at line 1 column 4"},
          {"x", "expected value at line 1 column 1"},
          {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
      },
      value_of);
}

// The brackets have no commas between them, so each list holds just the next one; inner is put in
// the deepest list, which is otherwise empty.
std::string nested_document(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(DocumentNesting, LimitedTo128Levels) {
  // The 129th bracket is the one refused, so the column equals the level.
  EXPECT_EQ(value_of(nested_document(128)), "ok");
  EXPECT_EQ(value_of(nested_document(129)), "recursion limit exceeded at line 1 column 129");
  // Levels count through the records around a value, and through values that are only skipped.
  EXPECT_EQ(dec(R"({"units": 1, "scale": 2, "x": )" + nested_document(127) + "}"), "ok 1/2");
  // The record itself is the first level, so 127 lists inside it still fit and the 128th does not.
  // Thirty characters come before the lists, which puts that bracket in column 158.
  EXPECT_EQ(dec(R"({"units": 1, "scale": 2, "x": )" + nested_document(128) + "}"),
            "recursion limit exceeded at line 1 column 158");
  auto deep_objects = std::string();
  // Each object opens with five characters, so the 129th brace is in column 128 * 5 + 1 = 641.
  // Objects and lists draw on the same limit.
  for (int i = 0; i < 129; ++i) deep_objects += "{\"a\":";
  deep_objects += "1" + std::string(129, '}');
  EXPECT_EQ(value_of(deep_objects), "recursion limit exceeded at line 1 column 641");
}

// The check a listing makes of documents it does not show must fail exactly where and as the
// tree's reading fails, over every kind of fault the text can hold.
TEST(DocumentCheck, FailsWhereAndAsTheTreeWould) {
  // Inputs alone, with no wanted outcome beside them. The deep text with a broken object inside
  // has two faults in reach: 128 lists are open when the object starts, so the limit and the
  // syntax compete and both readings must report the same one.
  const std::vector<std::string> texts{
      R"({"a": [1, -2.5e3, true, null, "s\u00e9"], "a": {}})",
      "",
      "{} x",
      "[1,]",
      "[1 2]",
      "[1",
      "{\"a\":1,}",
      "{1: 2}",
      "{\"a\" 1}",
      "{\"a\":",
      "nulx",
      "x",
      "[1.]",
      "1.",
      "-",
      "[1e999]",
      "01",
      R"(["\ud83d"])",
      R"({"k\ude00": 1})",
      R"(["\x"])",
      "[\"a\xff\"]",
      "{\"a\tb\": 1}",
      nested_document(128),
      nested_document(129),
      "[" + nested_document(127, "{\"a\": [}") + "]",
      // Compact texts, which the check takes without the reader when they are plain enough.
      R"({"a":[1,-2.5,true,false,null,"s"],"a":{},"b":[]})",
      "\"caf\xC3\xA9\"",
      "[\"a\xff\"]",
      "[\"a\x01\"]",
      "[-0,0.0,123456789012345678,-123456789012345678]",
      "[1234567890123456789012345678901234567890]",
      "[1e5,1E-5,01,1.,-,--1]",
      "[1e999]",
      "{\"a\":1,}",
      "{\"a\"}",
      "[tru]",
      "[nul]",
      "[1]]",
      "[1][2]",
      "{\"a\":1}}",
  };
  for (const std::string& text : texts) {
    // The whole text of the fault is compared, position included, with the tree reading as the
    // reference. A change to a message or a column must therefore be made in both readings.
    auto checked = check_value(text);
    EXPECT_EQ(checked ? "ok" : checked.error().text(), value_of(text)) << text;
  }
}

// For positions the hash is empty, so the first comma follows the colon directly: positions 3 and
// 4 give "positions:,3,4".
std::string coord_summary(const Coord& c) {
  std::string s = std::string(kShapes[c.shape]) + ":" + c.hash;
  for (auto p : c.positions) s += "," + std::to_string(p);
  return s;
}

std::string coord(std::string_view text) { return outcome<Coord>(text, coord_summary); }

TEST(DocumentTagged, TagAnywhereOrFirstInArray) {
  // Faults in the tag are placed where the tag stands: a second shape key is reported at its
  // closing quote in column 26. A repeated hash is reported at the object's closing brace, column
  // 41, because the members are judged after the object was read. Lengths in the array form leave
  // the tag out: ["content"] has length 0 and three elements have length 2.
  run_cases(
      {
          {R"({"shape": "content", "hash": "ab"})", "ok content:ab"},
          {R"({"hash": "ab", "shape": "content", "other": [1, 2]})", "ok content:ab"},
          {R"({"positions": [3, 4], "shape": "positions"})", "ok positions:,3,4"},
          {R"(["content", "ab"])", "ok content:ab"},
          {R"({"shape":"Content"})",
           "unknown variant `Content`, expected `content` or `positions` at line 1 column 18"},
          {R"({"shape": 1, "hash": "ab"})",
           "invalid type: integer `1`, expected variant identifier at line 1 column 11"},
          {R"({"hash":"ab"})", "missing field `shape` at line 1 column 13"},
          {R"({"shape":"content","shape":"content"})",
           "duplicate field `shape` at line 1 column 26"},
          // Faults of the members are found after the object has been read.
          {R"({"shape":"content"})", "missing field `hash` at line 1 column 19"},
          {R"({"shape":"content","hash":"a","hash":"b"})",
           "duplicate field `hash` at line 1 column 41"},
          {R"({"shape":"content","hash":5})",
           "invalid type: integer `5`, expected a string at line 1 column 28"},
          {"[]", "missing field `shape` at line 1 column 2"},
          {R"(["content"])",
           "invalid length 0, expected struct variant Coordinate::Content with 1 element at line 1 "
           "column 11"},
          {R"(["content", "ab", "cd"])",
           "invalid length 2, expected 1 element in sequence at line 1 column 23"},
          {R"("content")",
           "invalid type: string \"content\", expected internally tagged enum Coordinate at line 1 "
           "column 9"},
          {R"({"shape":"content","hash":"ab","x":)" + nested_document(128) + "}",
           "recursion limit exceeded at line 1 column 163"},
      },
      coord);
}

TEST(DocumentTagged, MemberFaultsArePlacedByTheEnclosingRecord) {
  auto holder = [](std::string_view text) {
    return outcome<Holder>(
        text, [](const Holder& h) { return std::to_string(h.n) + "/" + coord_summary(h.c); });
  };
  // The same missing hash gets its place from the record around it. With c first, the column is
  // 25, the inner closing brace. With c last and a space after it, the column is 35, the outer
  // closing brace, and not the inner one in column 33.
  run_cases(
      {
          {R"({"n": 1, "c": {"shape": "content", "hash": "ab"}})", "ok 1/content:ab"},
          {R"({"c": {"shape":"content"}, "n": 1})", "missing field `hash` at line 1 column 25"},
          {R"({"n": 1, "c": {"shape":"content"} })", "missing field `hash` at line 1 column 35"},
      },
      holder);
}

TEST(DocumentTagged, BufferedReadersTakeVariantIndexesAndGiveNoPosition) {
  // A tag inside a value already parsed may also be the variant's index.
  constexpr std::array<std::string_view, 2> by{"declared", "inferred"};
  auto variant_of = [&](std::string_view text) -> std::string {
    auto v = parse_value(text);
    if (!v) return v.error().text();
    // This reader walks the parsed value and has no text behind it, so the faults below end
    // without a line and column.
    Reader r(*v);
    auto got = r.read_tagged(
        "by", "internally tagged enum Origin", by, [&](std::size_t, Reader& body) -> Status {
          // The field is declared by hand to demand that from is present while accepting a value
          // of any shape. The callback ignores the variant's index, so from is demanded under
          // either name.
          return body.read_struct(
              "struct variant Origin::Inferred",
              {Field{"from", Presence::required, [&](Reader& b) -> Status { return b.skip(); }}});
        });
    if (!got) return got.error().text();
    return "ok";
  };
  // An index past the names is an integer of a wrong value, while -1 is not taken as an index at
  // all and is refused by type. A name must match in case. As in the text form, lengths do not
  // count the tag.
  run_cases(
      {
          {R"({"from": "x", "by": 1})", "ok"},
          {R"({"from": "x", "by": "inferred"})", "ok"},
          {R"({"from": "x", "by": 2})",
           "invalid value: integer `2`, expected variant index 0 <= i < 2"},
          {R"({"from": "x", "by": -1})", "invalid type: integer `-1`, expected variant identifier"},
          {R"({"from": "x", "by": "Inferred"})",
           "unknown variant `Inferred`, expected `declared` or `inferred`"},
          {R"({"by": 1})", "missing field `from`"},
          {R"({"by": 1, "by": 0, "from": "x"})", "duplicate field `by`"},
          {R"([1])", "invalid length 0, expected struct variant Origin::Inferred with 1 element"},
          {R"([1, "x", "y"])", "invalid length 2, expected 1 element in sequence"},
          {R"(true)", "invalid type: boolean `true`, expected internally tagged enum Origin"},
      },
      variant_of);
  // Read from the text the tag must be a string.
  auto in_text = read_document("1", [&](Reader& r) { return r.read_variant(by); });
  ASSERT_FALSE(in_text);
  EXPECT_EQ(in_text.error().text(),
            "invalid type: integer `1`, expected variant identifier at line 1 column 1");
}

TEST(DocumentTagged, NestedTaggedObjectInBufferedMembers) {
  // An internally tagged member nested_document inside another: the inner object is read from the
  // buffer.
  constexpr std::array<std::string_view, 2> kinds{"pending", "digest"};
  constexpr std::array<std::string_view, 1> outer{"as_of"};
  auto read_slice = [&](std::string_view text) -> std::string {
    // Filled by the innermost callback and declared inside the lambda, so nothing is carried from
    // one case to the next.
    std::string seen;
    auto got = read_document(text, [&](Reader& r) {
      return r.read_tagged("shape", "internally tagged enum Coordinate", outer,
                           [&](std::size_t, Reader& body) -> Status {
                             return body.read_struct(
                                 "struct variant Coordinate::AsOf",
                                 {Field{"slice", Presence::required, [&](Reader& b) -> Status {
                                          // By now b reads the kept members of the outer object
                                          // and not the text. That is why a kind of 1 is accepted
                                          // and means digest, while a missing hash still gets a
                                          // position in the end: column 47, the closing brace of
                                          // the outer object.
                                          return b.read_tagged(
                                              "kind", "internally tagged enum Slice", kinds,
                                              [&](std::size_t k, Reader& sb) -> Status {
                                                seen = kinds[k];
                                                // A pending slice has no members of its own.
                                                // Returning without reading the body leaves the
                                                // extra member unread, and that is not a fault.
                                                if (k == 0) return {};
                                                std::string hash;
                                                auto s =
                                                    sb.read_struct("struct variant Slice::Digest",
                                                                   {field("hash", hash)});
                                                // Appended before the status is looked at, which
                                                // does no harm: when the read failed, the caller
                                                // returns the error's text and drops seen.
                                                seen += ":" + hash;
                                                return s;
                                              });
                                        }}});
                           });
    });
    if (!got) return got.error().text();
    return "ok " + seen;
  };
  run_cases(
      {
          {R"({"slice": {"kind": "pending", "extra": 1}, "shape": "as_of"})", "ok pending"},
          {R"({"shape": "as_of", "slice": {"hash": "h", "kind": "digest"}})", "ok digest:h"},
          {R"({"shape": "as_of", "slice": {"kind": "digest"}})",
           "missing field `hash` at line 1 column 47"},
          {R"({"shape": "as_of", "slice": {"kind": 1, "hash": "h"}})", "ok digest:h"},
      },
      read_slice);
}

TEST(DocumentEnum, ExternallyTaggedAndUnitEnums) {
  constexpr std::array<std::string_view, 3> freq{"monthly", "quarterly", "annually"};
  auto unit_enum = [&](std::string_view text) -> std::string {
    // The result is an index into freq, whose order therefore decides which name is printed.
    auto got = read_document(text, [&](Reader& r) { return r.read_unit_enum(freq); });
    return got ? "ok " + std::string(freq[*got]) : got.error().text();
  };
  // A variant without data may be a bare string or an object with that one name and null. Anything
  // else that starts a value, such as null or a list, fails as "expected value" with no type
  // named. A second member is refused at the end of the null before it, column 16, without its key
  // being read.
  run_cases(
      {
          {R"("monthly")", "ok monthly"},
          {R"({"quarterly": null})", "ok quarterly"},
          {R"("Monthly")",
           "unknown variant `Monthly`, expected one of `monthly`, `quarterly`, `annually` at line "
           "1 column 9"},
          {"null", "expected value at line 1 column 1"},
          {"[\"monthly\"]", "expected value at line 1 column 1"},
          {R"({"monthly": 1})", "invalid type: integer `1`, expected unit at line 1 column 13"},
          {R"({"monthly": null, "x": null})", "expected value at line 1 column 16"},
          {R"({"monthly": null)", "EOF while parsing an object at line 1 column 16"},
          {"{}", "expected value at line 1 column 2"},
      },
      unit_enum);

  // The same call over a parsed value is laxer in one point and worded differently in others: an
  // empty object also passes for the missing data, a second key is named as a fault of the map,
  // and a wrong kind is described by its type.
  auto buffered = [&](std::string_view text) -> std::string {
    auto v = parse_value(text);
    if (!v) return v.error().text();
    Reader r(*v);
    auto got = r.read_unit_enum(freq);
    return got ? "ok " + std::string(freq[*got]) : got.error().text();
  };
  run_cases(
      {
          {R"({"annually": null})", "ok annually"},
          {R"({"annually": {}})", "ok annually"},
          {R"({"annually": 1})", "invalid type: integer `1`, expected unit"},
          {R"({"annually": null, "monthly": null})",
           "invalid value: map, expected map with a single key"},
          {"1", "invalid type: integer `1`, expected string or map"},
      },
      buffered);

  // A variant with data: {"Fixed": "EUR"}; the bare name is refused by the variant's own reader.
  constexpr std::array<std::string_view, 2> unit_source{"Single", "Fixed"};
  auto source = [&](std::string_view text) -> std::string {
    std::string got_text;
    auto got = read_document(text, [&](Reader& r) {
      // The callback gets the variant's index and whether a value follows the name. A bare string
      // such as "Fixed" has none, and then there is nothing for the callback to read.
      return r.read_enum(unit_source, [&](std::size_t v, bool has_payload) -> Status {
        // Single carries no data, so a value given with it must read as unit; the bare name needs
        // no reading at all.
        if (v == 0) return has_payload ? r.read_unit() : Status{};
        // This error is made without a position, and the reader adds one on the way out: column 7,
        // the closing quote of the bare name.
        if (!has_payload)
          return std::unexpected(invalid_type(Unexpected::unit_variant(), "newtype variant"));
        auto s = r.read_string();
        if (!s) return std::unexpected(s.error());
        // Set only after the string was read, so a failed case leaves it empty.
        got_text = "Fixed " + *s;
        return {};
      });
    });
    return got ? "ok " + got_text : got.error().text();
  };
  run_cases(
      {
          {R"({"Fixed": "EUR"})", "ok Fixed EUR"},
          {R"({"Fixed": 1})", "invalid type: integer `1`, expected a string at line 1 column 11"},
          {R"("Fixed")", "invalid type: unit variant, expected newtype variant at line 1 column 7"},
      },
      source);
}

TEST(DocumentArrays, ListsTuplesAndUnreadValues) {
  auto pair_of = [](std::string_view text) -> std::string {
    std::array<std::uint64_t, 2> v{};
    auto got = read_document(text, [&](Reader& r) {
      // The wording for faults and the length are given separately, so the text passed must agree
      // with the 2 beside it.
      return r.read_tuple("an array of length 2", 2, [&](std::size_t i) -> Status {
        auto n = r.read_u64();
        if (!n) return std::unexpected(n.error());
        // The index stays below 2 because a third element is refused where it starts and never
        // reaches the callback.
        v[i] = *n;
        return {};
      });
    });
    return got ? "ok " + std::to_string(v[0]) + "," + std::to_string(v[1]) : got.error().text();
  };
  run_cases(
      {
          {"[1, 2]", "ok 1,2"},
          {"[1]", "invalid length 1, expected an array of length 2 at line 1 column 3"},
          {"[1, 2, 3]", "trailing characters at line 1 column 8"},
          {"{}", "invalid type: map, expected an array of length 2 at line 1 column 0"},
      },
      pair_of);

  // A callback that reads nothing has the value skipped.
  std::vector<std::string> keys;
  auto got = read_document(R"({"a": [1, {"b": 2}], "c": "x", "d": null})", [&](Reader& r) {
    return r.read_object("a map", [&](std::string_view key) -> Status {
      // The key is copied into a string of its own. Only the outer members are announced: b sits
      // inside the skipped value of a and does not show up in keys.
      keys.emplace_back(key);
      return {};
    });
  });
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "c", "d"}));

  std::vector<std::uint64_t> list;
  // The list overload of read needs no record type; it reads the elements in order into the
  // vector.
  auto lst = read_document("[3, 1, 2]", [&](Reader& r) { return read(r, list); });
  ASSERT_TRUE(lst);
  EXPECT_EQ(list, (std::vector<std::uint64_t>{3, 1, 2}));
  auto not_list = read_document("{\"a\": 1}", [&](Reader& r) { return read(r, list); });
  ASSERT_FALSE(not_list);
  EXPECT_EQ(not_list.error().text(), "invalid type: map, expected a sequence at line 1 column 0");
}

TEST(DocumentValue, KeepsMemberOrderAndRepeatedKeys) {
  auto v = parse_value(R"({"b": 1, "a": {"x": [true, null]}, "b": "s\u00e9"})");
  ASSERT_TRUE(v);
  // The repeated b counts twice. Unlike a record, which refuses a second field of the same name,
  // the tree keeps both, in the order written.
  ASSERT_EQ(v->members.size(), 3u);
  EXPECT_EQ(v->members[0].key, "b");
  EXPECT_EQ(v->members[1].key, "a");
  EXPECT_EQ(v->members[2].value.text, "sé");
  // With a repeated key, find gives the first member: 1 and not the later string, which can still
  // be reached by its index.
  EXPECT_EQ(v->find("b")->text, "1");
  EXPECT_EQ(v->members[1].value.find("x")->items[1].kind, Value::Kind::null);
}

TEST(DocumentPerformance, LargeDocumentReadsInOnePass) {
  // About 6 MB of records; a quadratic step would make this test crawl.
  std::string text = "[";
  for (int i = 0; i < 100000; ++i) {
    if (i > 0) text += ",";
    // The pad member is not declared by Rec, so every row also goes through the skipping of a
    // nested value, and the null note through the optional reading.
    text += R"({"name": "row number )" + std::to_string(i) +
            R"(", "note": null, "flag": true, "pad": [1, 2, 3, {"k": "vvvvvvvvvvvvvvvvvvvv"}]})";
  }
  text += "]";
  std::vector<Rec> rows;
  auto got = read_document(text, [&](Reader& r) { return read(r, rows); });
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(rows.size(), 100000u);
  // The last row shows that the rows were read in order up to the end, beyond their count being
  // right.
  EXPECT_EQ(rows.back().name, "row number 99999");
  // The same text once more as a tree, so that a slow step there would show too. No time limit is
  // asserted; it would be seen in how long the test runs.
  EXPECT_TRUE(parse_value(text));
}

}  // namespace
}  // namespace pelcro::doc
