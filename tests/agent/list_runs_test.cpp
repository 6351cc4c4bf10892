/*
 * Tests the list_runs tool and the sentence that tells its caller where to continue, against a
 * workspace whose reconciliation Bank has 55 runs. page_sentence is checked alone, as plain
 * arithmetic on its counts. The other tests use the ListRuns fixture: a test may change rows
 * through the builder, then sends arguments through call() and reads either the JSON page or the
 * error. Counting from 0, place k in the newest-first order is run 55 - k, so each expected page
 * follows from its offset and limit.
 */
#include "agent/list_runs.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/dispatcher.hpp"
#include "agent_fixture.hpp"

namespace pelcro::testing {
namespace {

using nlohmann::json;

// The runs left over are total - offset - returned, and the next offset is offset + returned:
// 4294968345 - 4294967295 - 50 leaves 1000. Offset 60 of 55 must still read as none following,
// though that subtraction would wrap on unsigned counts.
TEST(PageSentence, SaysWhatWasServedAndWhereToContinue) {
  struct Case {
    std::uint64_t offset, returned, total, limit;
    const char* sentence;
  };
  const std::vector<Case> cases = {
      {0, 20, 55, 20,
       "20 runs served from offset 0, at most 20 a call; 35 more: call again with offset 20. 55 in "
       "all."},
      {40, 15, 55, 50, "15 runs served from offset 40, at most 50 a call; none follow. 55 in all."},
      {60, 0, 55, 20, "0 runs served from offset 60, at most 20 a call; none follow. 55 in all."},
      {0, 1, 2, 1,
       "1 runs served from offset 0, at most 1 a call; 1 more: call again with offset 1. 2 in "
       "all."},
      {0, 0, 0, 20, "0 runs served from offset 0, at most 20 a call; none follow. 0 in all."},
      // Plain digits, never separators.
      {4294967295, 50, 4294968345, 50,
       "50 runs served from offset 4294967295, at most 50 a call; 1000 more: call again with "
       "offset 4294967345. 4294968345 in all."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_sentence("runs", c.offset, c.returned, c.total, c.limit), c.sentence);
  }
}

class ListRuns : public AgentTest {
 protected:
  ListRuns() {
    builder.add_recon("r1", "Bank");
    // r01 oldest … r55 newest, one second apart.
    for (int i = 1; i <= 55; ++i) {
      RunSpec spec;
      spec.id = fmt::format("r{:02}", i);
      spec.recon = "Bank";
      // Distinct times give a strict order, so no expected page depends on how ties are broken.
      spec.queued_at = i * 1'000'000;
      builder.add_run(spec);
    }
  }

  std::expected<json, CoreError> call(json arguments) {
    return read_answer(session(), "list_runs", arguments);
  }

  // Keeps the order of the page, which the portions test relies on. On a const json, operator[]
  // needs the key to exist, so pass only an answer that has runs.
  static std::vector<std::string> ids(const json& answer) {
    std::vector<std::string> out;
    for (const json& run : answer["runs"]) out.push_back(run["id"]);
    return out;
  }
};

TEST_F(ListRuns, ServesPortionsNewestFirst) {
  struct Case {
    const char* what;
    json arguments;
    std::uint64_t offset;
    // The ids of the page's first and last run; offset 53 with limit 1 serves just r02, which is
    // then both.
    std::vector<std::string> first_last;  // empty when the page is
    std::uint64_t returned;
    std::string bound;
  };
  const std::vector<Case> cases = {
      {"defaults",
       {},
       0,
       {"r55", "r36"},
       20,
       "20 runs served from offset 0, at most 20 a call; 35 more: call again with offset 20. 55 "
       "in all."},
      {"tail",
       {{"offset", 40}, {"limit", 50}},
       40,
       {"r15", "r01"},
       15,
       "15 runs served from offset 40, at most 50 a call; none follow. 55 in all."},
      {"past the end",
       {{"offset", 60}},
       60,
       {},
       0,
       "0 runs served from offset 60, at most 20 a call; none follow. 55 in all."},
      {"limit 0 is 1",
       {{"offset", 53}, {"limit", 0}},
       53,
       {"r02", "r02"},
       1,
       "1 runs served from offset 53, at most 1 a call; 1 more: call again with offset 54. 55 in "
       "all."},
      {"limit 51 is 50",
       {{"limit", 51}},
       0,
       {"r55", "r06"},
       50,
       "50 runs served from offset 0, at most 50 a call; 5 more: call again with offset 50. 55 in "
       "all."},
      {"not integers read as absent",
       {{"offset", "5"}, {"limit", 2.5}},
       0,
       {"r55", "r36"},
       20,
       "20 runs served from offset 0, at most 20 a call; 35 more: call again with offset 20. 55 "
       "in all."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The {} of the defaults case makes a null json, not an object.
    json arguments = c.arguments.is_null() ? json::object() : c.arguments;
    arguments["reconciliation"] = "Bank";
    auto answer = call(arguments);
    ASSERT_TRUE(answer) << text_of(answer.error());
    // Seven keys are the six checked below plus runs, so a key added to the answer fails here
    // until this test accounts for it.
    EXPECT_EQ(answer->size(), 7u) << answer->dump();
    EXPECT_EQ((*answer)["reconciliation"], "Bank");
    EXPECT_EQ((*answer)["total"], 55);
    EXPECT_EQ((*answer)["offset"], c.offset);
    EXPECT_EQ((*answer)["returned"], c.returned);
    EXPECT_EQ((*answer)["bound"], c.bound);
    EXPECT_EQ((*answer)["workspace"], (json{{"id", "ws1"}, {"name", "Books"}}));
    const auto got = ids(*answer);
    ASSERT_EQ(got.size(), c.returned);
    if (!got.empty()) {
      EXPECT_EQ((std::vector<std::string>{got.front(), got.back()}), c.first_last);
    }
  }
}

// The portions test shows limits 0 and 51 being clamped to 1 and 50; here a limit of -1 or of 2^32
// (4294967296) is refused outright. Names match by exact case, and the number 7 is looked up as an
// empty name.
TEST_F(ListRuns, RefusesCountsBeyondAnyAndUnknownReconciliations) {
  struct Case {
    json arguments;
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {{{"reconciliation", "Bank"}, {"limit", -1}}, "limit -1 is beyond any this workspace holds"},
      {{{"reconciliation", "Bank"}, {"limit", 4294967296}},
       "limit 4294967296 is beyond any this workspace holds"},
      // Offset is read, and refused, before limit and before the reconciliation is looked up.
      {{{"reconciliation", "nowhere"}, {"offset", 4294967296}, {"limit", -1}},
       "offset 4294967296 is beyond any this workspace holds"},
      {{{"reconciliation", "bank"}},
       "this workspace has no reconciliation “bank”; "
       "list_reconciliations names them"},
      {{{"reconciliation", 7}},
       "this workspace has no reconciliation “”; "
       "list_reconciliations names them"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    auto answer = call(c.arguments);
    // Fatal, because calling error() on an expected that holds a value is undefined.
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().is_refusal());
    EXPECT_EQ(text_of(answer.error()), c.refusal);
  }
}

// The fixture's 55 runs are filed under the name Bank and stay out of the total of 1, so rows are
// selected by the text given.
TEST_F(ListRuns, NamedByIdListsTheRunsFiledUnderTheId) {
  // The same reconciliation by its id: only rows whose recon column holds the id.
  RunSpec spec;
  spec.id = "by-id";
  spec.recon = "r1";
  spec.state = "queued";
  spec.finished_at.reset();
  builder.add_run(spec);
  auto answer = call({{"reconciliation", "r1"}});
  ASSERT_TRUE(answer) << text_of(answer.error());
  EXPECT_EQ((*answer)["total"], 1);
  EXPECT_EQ((*answer)["runs"][0]["state"], "queued");
  EXPECT_EQ((*answer)["runs"][0]["finished_at"], nullptr);
  EXPECT_EQ((*answer)["bound"],
            "1 runs served from offset 0, at most 20 a call; none follow. 1 in all.");
}

// A known reconciliation without runs is a successful answer with total 0, unlike an unknown name,
// which is refused.
TEST_F(ListRuns, AReconciliationWithoutRunsAnswersAnEmptyPage) {
  builder.add_recon("r2", "Cards");
  auto answer = call({{"reconciliation", "Cards"}});
  ASSERT_TRUE(answer) << text_of(answer.error());
  EXPECT_EQ((*answer)["runs"], json::array());
  EXPECT_EQ((*answer)["total"], 0);
  EXPECT_EQ((*answer)["bound"],
            "0 runs served from offset 0, at most 20 a call; none follow. 0 in all.");
}

// Newest first, r30 sits at place 25. Offset 20 with the default limit covers r35 to r16 and fails
// as a whole instead of leaving the row out, while the default page ends at r36.
TEST_F(ListRuns, ARunRowThatCannotBeReadFailsThePage) {
  builder.exec("UPDATE run SET config_hash = NULL WHERE id = 'r30'");
  EXPECT_FALSE(call({{"reconciliation", "Bank"}, {"offset", 20}}));
  // A page that does not reach the row is served.
  EXPECT_TRUE(call({{"reconciliation", "Bank"}}));
}

}  // namespace
}  // namespace pelcro::testing
