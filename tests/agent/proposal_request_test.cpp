/*
 * These tests fix the stored JSON form of the four request kinds and what is derived from a
 * request. One set of samples is written, read back and checked against written_request_shape,
 * while separate tables give the looser forms read_request accepts and the exact errors it refuses
 * with. The remaining tests cover the fingerprint text and its digest, the titles and the state
 * names. The tests share only constants and stored_cases(), which builds its list anew, so they
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "agent/proposal_request.hpp"
#include "common/digest.hpp"
#include "store/core_error.hpp"

namespace pelcro {
namespace {

// Every escape the stored form makes, and characters it must leave alone (the solidus, delete,
// text beyond ASCII).
const std::string kAwkward =
    "a\"b\\c/d\x01"
    "e\x7F"
    "f\tg\bh\fi\nj\rk\u00E9\u2028";
// The surrounding quotes are part of this text, so the cases put it where a JSON string goes
// without adding their own. The control character 1 becomes a six-character escape, while delete
// and the characters beyond ASCII stay as they are. Both literals are split after a hex escape
// because a following e or f would be taken as another hex digit.
const std::string kAwkwardStored = R"("a\"b\\c/d\u0001e)"
                                   "\x7F"
                                   R"(f\tg\bh\fi\nj\rk)"
                                   "\u00E9\u2028\"";

// A request and the exact text it is stored as, so that one case serves writing and reading.
struct StoredCase {
  const char* name;
  Request request;
  std::string stored;
};

// The match sample covers a negative item, zero and the largest i64, in the order given. The last
// sample shows that empty texts and lists are written out, not dropped.
std::vector<StoredCase> stored_cases() {
  return {
      {"match", MatchRequest{"r1", {-3, 0, 9223372036854775807}, kAwkward},
       R"({"kind":"match","run":"r1","items":[-3,0,9223372036854775807],"reason":)" +
           kAwkwardStored + "}"},
      {"explanation", ExplanationRequest{"r1", "reason · side", {"a", kAwkward}, "why"},
       R"({"kind":"explanation","run":"r1","grouped_on":"reason · side","values":["a",)" +
           kAwkwardStored + R"(],"text":"why"})"},
      {"configuration", ConfigurationRequest{"d1", {"key a b", "unkey x"}, ""},
       R"({"kind":"configuration","draft":"d1","changes":["key a b","unkey x"],"note":""})"},
      {"run", RunProposalRequest{kAwkward, "again"},
       R"({"kind":"run","recon":)" + kAwkwardStored + R"(,"note":"again"})"},
      {"empty lists", ExplanationRequest{"", "", {}, ""},
       R"({"kind":"explanation","run":"","grouped_on":"","values":[],"text":""})"},
  };
}

TEST(ProposalRequest, WritesKindFirstInDeclarationOrderAndReadsItBack) {
  for (const StoredCase& c : stored_cases()) {
    SCOPED_TRACE(c.name);
    // This compares bytes, so a change in the order of members or in an escape fails here even if
    // the reader would still take the result.
    EXPECT_EQ(write_request(c.request), c.stored);
    auto read = read_request(c.stored);
    ASSERT_TRUE(read.has_value()) << describe_error(read.error());
    // Variant equality covers the kind as well as the fields.
    EXPECT_EQ(*read, c.request);
  }
}

// The shape found without reading is the reading's (a configuration's draft, none for another
// kind), for the forms written without escapes; others have none, and are read.
TEST(ProposalRequest, WrittenShapeIsTheReadingsDraft) {
  // The list is a copy, so the case added next stays within this test. It has text beyond ASCII
  // but no escape, and so must have a shape.
  std::vector<StoredCase> cases = stored_cases();
  cases.push_back({"configuration beyond ASCII", ConfigurationRequest{"d\u00E9", {"key a b"}, "n"},
                   "{\"kind\":\"configuration\",\"draft\":\"d\u00E9\",\"changes\":[\"key a b\"],"
                   "\"note\":\"n\"}"});
  for (const StoredCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto shape = written_request_shape(c.stored);
    const bool escaped = c.stored.find('\\') != std::string::npos;
    const bool long_item = c.stored.find("9223372036854775807") != std::string::npos;
    // Three of the six cases have a shape: both configurations and the explanation with empty
    // lists. The other three contain backslashes, and the match also has the 19-digit item.
    ASSERT_EQ(shape.has_value(), !escaped && !long_item);
    if (!shape) continue;
    // For another kind this is null, and the shape is then present with no draft, which is
    // different from having no shape.
    const auto* configuration = std::get_if<ConfigurationRequest>(&c.request);
    EXPECT_EQ(shape->draft, configuration != nullptr
                                ? std::optional<std::string_view>(configuration->draft)
                                : std::nullopt);
  }
  // Near misses: a missing note, a space after a colon, the array form and a space after the end.
  // read_request takes a missing note and the array form, but the shape is found only in text
  // exactly as written.
  for (const char* stored :
       {R"({"kind":"run","recon":"r1"})", R"({"kind": "run","recon":"r1","note":""})",
        R"(["run","r1",""])", R"({"kind":"run","recon":"r1","note":""} )"}) {
    SCOPED_TRACE(stored);
    EXPECT_FALSE(written_request_shape(stored).has_value());
  }
}

TEST(ProposalRequest, ReaderTakesTheTagAnywhereAndTheArrayForm) {
  struct Case {
    const char* name;
    std::string stored;
    Request expected;
  };
  // With the tag last, the fields before it can only be understood once the kind is known, and the
  // "kind" nested inside "extra" must not be taken for it. In the array form the kind comes first
  // and the fields follow in declaration order, so only a trailing note can be left out.
  const std::vector<Case> cases = {
      {"tag after fields", R"({"run":"r1","kind":"match","items":[3,1],"reason":"x"})",
       MatchRequest{"r1", {3, 1}, "x"}},
      {"tag last, unknown member skipped",
       R"( { "recon" : "r1", "extra": {"deep": [1, {"kind": "match"}]}, "note": "n", "kind": "run" } )",
       RunProposalRequest{"r1", "n"}},
      {"configuration without note",
       R"({"kind":"configuration","draft":"d1","changes":["unkey x"]})",
       ConfigurationRequest{"d1", {"unkey x"}, ""}},
      {"run without note", R"({"kind":"run","recon":"r1"})", RunProposalRequest{"r1", ""}},
      {"array form", R"(["match","r1",[1,2],"x"])", MatchRequest{"r1", {1, 2}, "x"}},
      {"array form explanation", R"(["explanation","r1","g",["v"],"t"])",
       ExplanationRequest{"r1", "g", {"v"}, "t"}},
      {"array form without trailing note", R"(["configuration","d1",["unkey x"]])",
       ConfigurationRequest{"d1", {"unkey x"}, ""}},
      {"array form run", R"(["run","r1"])", RunProposalRequest{"r1", ""}},
      {"escapes in a compact form", R"({"kind":"run","recon":"r\u0031","note":"a\"b"})",
       RunProposalRequest{"r1", "a\"b"}},
      {"item written -0, the integer 0", R"({"kind":"match","run":"r1","items":[-0],"reason":""})",
       MatchRequest{"r1", {0}, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_request(c.stored);
    ASSERT_TRUE(read.has_value()) << describe_error(read.error());
    EXPECT_EQ(*read, c.expected);
  }
}

TEST(ProposalRequest, ReaderRefusalsAreJsonFailuresWithTheirPlace) {
  struct Case {
    const char* name;
    std::string stored;
    std::string error;
  };
  // An unknown kind is placed at its own closing quote, column 15, but a bad field is placed at
  // the end of the object: the item 1.5 is reported at column 54, the length of the whole text.
  // Array lengths leave out the kind, so ["match","r1"] has length 1. The compact cases begin just
  // as written text does and must be refused in the same manner.
  const std::vector<Case> cases = {
      {"no tag", R"({"run":"r1"})", "missing field `kind` at line 1 column 12"},
      {"capitalised kind", R"({"kind":"Match","run":"r1"})",
       "unknown variant `Match`, expected one of `match`, `explanation`, `configuration`, `run` "
       "at line 1 column 15"},
      {"missing field", R"({"kind":"match","run":"r1","reason":"x"})",
       "missing field `items` at line 1 column 40"},
      {"repeated field", R"({"kind":"run","recon":"a","recon":"b"})",
       "duplicate field `recon` at line 1 column 38"},
      {"fraction item", R"({"kind":"match","run":"r1","items":[1.5],"reason":"x"})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 54"},
      {"string item", R"({"kind":"match","run":"r1","items":["1"],"reason":"x"})",
       "invalid type: string \"1\", expected i64 at line 1 column 54"},
      {"item past i64", R"({"kind":"match","run":"r1","items":[9223372036854775808],"reason":"x"})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 70"},
      {"text of another type", R"({"kind":"run","recon":7})",
       "invalid type: integer `7`, expected a string at line 1 column 24"},
      {"neither object nor array", R"("match")",
       "invalid type: string \"match\", expected internally tagged enum Request at line 1 column "
       "7"},
      {"array too short", R"(["match","r1"])",
       "invalid length 1, expected struct variant Request::Match with 3 elements at line 1 "
       "column 14"},
      {"array too long", R"(["run","r1","n","x"])",
       "invalid length 3, expected fewer elements in array at line 1 column 20"},
      {"text after the document", R"({"kind":"run","recon":"r1"} x)",
       "trailing characters at line 1 column 29"},
      {"not JSON", "", "EOF while parsing a value at line 1 column 0"},
      {"compact form repeating a field", R"({"kind":"run","recon":"a","note":"","note":""})",
       "duplicate field `note` at line 1 column 46"},
      {"compact form with text after it", R"({"kind":"run","recon":"a","note":""}])",
       "trailing characters at line 1 column 37"},
      {"compact form cut short", R"({"kind":"run","recon":"a","note":"")",
       "EOF while parsing an object at line 1 column 35"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_request(c.stored);
    ASSERT_FALSE(read.has_value());
    // A wrong field is a Json error too, the same kind as text that is not JSON at all.
    EXPECT_EQ(read.error().kind(), CoreError::Kind::Json);
    EXPECT_EQ(describe_error(read.error()), c.error);
  }
}

TEST(ProposalRequest, FingerprintLeavesOutOnlyReasonsAndNotes) {
  const nlohmann::json none = nlohmann::json::object();
  // The reason is emptied but its member stays, so the text keeps the stored form.
  EXPECT_EQ(fingerprint_text(MatchRequest{"r1", {2, 4}, "same"}, none),
            R"({"kind":"match","run":"r1","items":[2,4],"reason":""})");
  EXPECT_EQ(fingerprint_text(ConfigurationRequest{"d1", {"unkey x"}, "n"}, none),
            R"({"kind":"configuration","draft":"d1","changes":["unkey x"],"note":""})");
  // An explanation's text is part of what it proposes, so nothing is emptied and the fingerprint
  // text equals the stored text.
  EXPECT_EQ(fingerprint_text(ExplanationRequest{"r1", "g", {"v"}, "t"}, none),
            write_request(ExplanationRequest{"r1", "g", {"v"}, "t"}));

  const Request request = MatchRequest{"r1", {2, 4}, "same"};
  // The fingerprint is the digest of that text, so any change to how the text is written changes
  // the fingerprints of requests that are otherwise the same.
  EXPECT_EQ(proposal_fingerprint(request, none), digest_hex(fingerprint_text(request, none)));
  // Only the reason differs, so the two count as the same proposal; below, changing item 4 to 5
  // makes another one.
  EXPECT_EQ(proposal_fingerprint(MatchRequest{"r1", {2, 4}, "other"}, none),
            proposal_fingerprint(request, none));
  EXPECT_NE(proposal_fingerprint(MatchRequest{"r1", {2, 5}, "same"}, none),
            proposal_fingerprint(request, none));
  EXPECT_NE(proposal_fingerprint(ExplanationRequest{"r1", "g", {"v"}, "t1"}, none),
            proposal_fingerprint(ExplanationRequest{"r1", "g", {"v"}, "t2"}, none));
}

TEST(ProposalRequest, ARunFingerprintCarriesWhatTheRunWouldBeStartedFrom) {
  // The fx input has a null version, which must appear in the text as null.
  const nlohmann::json proposed_on = {
      {"config_hash", "c0ffee"},
      {"done_run", "run-7"},
      {"inputs",
       {{{"dataset", "bank"}, {"version", 3}}, {{"dataset", "fx"}, {"version", nullptr}}}}};
  // The three members follow the emptied note in a fixed order, and the inputs keep the order of
  // their list.
  EXPECT_EQ(fingerprint_text(RunProposalRequest{"r1", "please"}, proposed_on),
            R"({"kind":"run","recon":"r1","note":"","config_hash":"c0ffee","done_run":"run-7",)"
            R"("inputs":[{"dataset":"bank","version":3},{"dataset":"fx","version":null}]})");
  // With nothing to start from, no members are added, not even as null.
  EXPECT_EQ(fingerprint_text(RunProposalRequest{"r1", "please"}, nlohmann::json::object()),
            R"({"kind":"run","recon":"r1","note":""})");
  // A null done_run must not give the same fingerprint as "run-7", so the same run request counts
  // as a new proposal once the done run differs.
  nlohmann::json no_done_run = proposed_on;
  no_done_run["done_run"] = nullptr;
  EXPECT_NE(proposal_fingerprint(RunProposalRequest{"r1", ""}, no_done_run),
            proposal_fingerprint(RunProposalRequest{"r1", ""}, proposed_on));
}

TEST(ProposalRequest, Titles) {
  // The title gives the number of items and then lists them, without the reason.
  EXPECT_EQ(proposal_title(MatchRequest{"r1", {3, 5, 8}, "x"}), "match 3 items of run r1: 3, 5, 8");
  EXPECT_EQ(proposal_title(ExplanationRequest{"r1", "reason", {"a", "b"}, "t"}),
            "explain run r1's open breaks grouped on reason = a \u00B7 b");
  // Changes are joined with "; " where explanation values are joined with a middle dot. The note
  // is left out, as it is for a run.
  EXPECT_EQ(proposal_title(ConfigurationRequest{"d1", {"key a b", "unkey x"}, "n"}),
            "change draft d1: key a b; unkey x");
  EXPECT_EQ(proposal_title(RunProposalRequest{"ap", "n"}), "run ap");
}

TEST(ProposalRequest, StateNamesAreExact) {
  // Each pair is checked in both directions, so a name that is written can also be read back.
  const std::vector<std::pair<std::string, ProposalState>> names = {
      {"pending", ProposalState::Pending},
      {"accepted", ProposalState::Accepted},
      {"rejected", ProposalState::Rejected},
      {"inapplicable", ProposalState::Inapplicable},
      {"presented", ProposalState::Presented}};
  for (const auto& [name, state] : names) {
    EXPECT_EQ(proposal_state_from_name(name), state);
    EXPECT_EQ(proposal_state_name(state), name);
  }
  // Names are matched without trimming or folding case, and an unknown or empty name gives
  // nullopt, not a default state.
  for (const char* other : {"Accepted", " pending", "pending ", "decided", ""}) {
    EXPECT_EQ(proposal_state_from_name(other), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace pelcro
