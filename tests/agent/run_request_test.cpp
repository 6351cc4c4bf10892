// The request a new run of a reconciliation would be asked for: the stored request of a run
// read whole or not at all, and which run (or the accepted version) it is taken from.
#include "agent/run_request.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "agent_fixture.hpp"
#include "common/machine.hpp"
#include "support/case_name.hpp"
#include "support/run_request_rows.hpp"
#include "support/staging_rows.hpp"
#include "support/statement_log.hpp"

namespace pelcro::testing {
namespace {

// ---------------------------------------------------------------------------------------------
// The stored request

TEST(ReadStoredRequest, ReadsEveryMember) {
  auto stored = read_stored_request(kStoredRequest);
  ASSERT_TRUE(stored.has_value()) << stored.error().text();
  // A pin is its name, whether it is live, and its version: bank is staged at version 3, fx is
  // live and has none. Comparing the whole struct catches a member read into the wrong place.
  EXPECT_EQ(*stored, (Stored{
                         .pins = {{"bank", false, 3}, {"fx", true, std::nullopt}},
                         .stage = StagingChoice::never,
                         .sources = "sftp",
                         .memory_bytes = 1000,
                         .memory_source = "app",
                         .threads = 4,
                         .replay_of = "run-0",
                         .run_date = "2024-01-31",
                         .reporting_date = "2024-02-01",
                         .values = {{"desk", "fx"}, {"region", "emea"}},
                     }));
}

TEST(ReadStoredRequest, OptionalMembersMayBeAbsentOrNullAndOthersAreSkipped) {
  // The second text also changes the order of the members and puts unknown ones both in the pin
  // ("why") and in the request ("note"), so neither order nor extras may matter at either level.
  const std::string texts[] = {
      R"({"memory_source":"default","stage":"always","memory_bytes":0,"pins":[]})",
      R"({"pins":[{"version":null,"name":"a","live":false,"why":[1]}],"stage":"always",)"
      R"("sources":null,"memory_bytes":0,"memory_source":"default","threads":null,)"
      R"("replay_of":null,"run_date":null,"reporting_date":null,"note":{"x":[]}})",
  };
  // `memory_bytes` is left at its default here, which is why both texts give 0.
  const Stored minimal{.pins = {}, .stage = StagingChoice::always, .memory_source = "default"};
  Stored with_pin = minimal;
  with_pin.pins = {{"a", false, std::nullopt}};
  // An expected that holds an error compares unequal to any value, so no separate check for
  // success is needed.
  EXPECT_EQ(read_stored_request(texts[0]), minimal);
  EXPECT_EQ(read_stored_request(texts[1]), with_pin);
}

// Together with the refused "a nesting of 129" this fixes the limit from both sides. The brackets
// sit in a member the reader skips, so skipped values count toward the depth as well.
TEST(ReadStoredRequest, ANestingOf128Reads) {
  // The object itself is the first of the 128 levels.
  const std::string text = R"({"pins":[],"stage":"always","memory_bytes":1,)"
                           R"("memory_source":"default","extra":)" +
                           repeat("[", 127) + repeat("]", 127) + "}";
  EXPECT_TRUE(read_stored_request(text).has_value());
}

// `text` owns its string because many cases are joined at run time; `name` points to a literal.
struct UnreadableCase {
  const char* name;
  std::string text;
};

void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

class UnreadableStoredRequest : public ::testing::TestWithParam<UnreadableCase> {};

// Only the refusal is checked, not its reason, so a new case should be wrong in a single way;
// otherwise it can pass without testing what its name says.
TEST_P(UnreadableStoredRequest, IsRefused) {
  EXPECT_FALSE(read_stored_request(GetParam().text).has_value());
}

// The members of a readable request, less the one a case leaves out or gives otherwise.
std::string request_with(std::string_view members) {
  // Adds the braces and nothing else: the pieces passed in must bring their own commas, as in
  // `"pins":[],` before kRest.
  return std::string("{") + std::string(members) + "}";
}

// The required members other than `pins`. With an empty `pins` in front they form a readable
// request, so a case built on them is refused for what it adds; alone they are the "pins missing"
// case.
constexpr const char* kRest = R"("stage":"always","memory_bytes":1,"memory_source":"default")";

// The numbers sit just past their range: 4294967296 is 2^32 and 18446744073709551616 is 2^64, one
// more than the largest unsigned value of 32 and 64 bits. A repeated member is refused, where many
// JSON parsers quietly keep one of the two. Null stands for absent only in some members: `threads`
// and `sources` may be null, but `values` must be left out, and `memory_source` is required. The
// array cases give acceptable values in member order, so it is the array form itself that is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Documents, UnreadableStoredRequest,
    ::testing::Values(
        UnreadableCase{"not JSON", "pins"}, UnreadableCase{"an empty text", ""},
        UnreadableCase{"a string", R"("default")"},
        UnreadableCase{"pins missing", request_with(kRest)},
        UnreadableCase{"stage missing",
                       request_with(R"("pins":[],"memory_bytes":1,"memory_source":"default")")},
        UnreadableCase{"memory_bytes missing",
                       request_with(R"("pins":[],"stage":"always","memory_source":"default")")},
        UnreadableCase{"memory_source missing",
                       request_with(R"("pins":[],"stage":"always","memory_bytes":1000)")},
        UnreadableCase{"a member given twice",
                       request_with(std::string(R"("pins":[],"pins":[],)") + kRest)},
        UnreadableCase{"a pin without live",
                       request_with(std::string(R"("pins":[{"name":"a"}],)") + kRest)},
        UnreadableCase{
            "a pin version as text",
            request_with(std::string(R"("pins":[{"name":"a","live":false,"version":"3"}],)") +
                         kRest)},
        UnreadableCase{
            "a pin version past 32 bits",
            request_with(
                std::string(R"("pins":[{"name":"a","live":false,"version":4294967296}],)") +
                kRest)},
        UnreadableCase{
            "an unknown stage",
            request_with(
                R"("pins":[],"stage":"sometimes","memory_bytes":1,"memory_source":"default")")},
        UnreadableCase{
            "negative memory",
            request_with(
                R"("pins":[],"stage":"always","memory_bytes":-1,"memory_source":"default")")},
        UnreadableCase{
            "memory past 64 bits",
            request_with(R"("pins":[],"stage":"always","memory_bytes":18446744073709551616,)"
                         R"("memory_source":"default")")},
        UnreadableCase{
            "memory_source null",
            request_with(R"("pins":[],"stage":"always","memory_bytes":1,"memory_source":null)")},
        UnreadableCase{"threads past 32 bits",
                       request_with(std::string(R"("pins":[],"threads":4294967296,)") + kRest)},
        UnreadableCase{"sources a number",
                       request_with(std::string(R"("pins":[],"sources":7,)") + kRest)},
        UnreadableCase{"values null",
                       request_with(std::string(R"("pins":[],"values":null,)") + kRest)},
        UnreadableCase{"a value that is a number",
                       request_with(std::string(R"("pins":[],"values":{"a":1},)") + kRest)},
        UnreadableCase{
            "a value named twice",
            request_with(std::string(R"("pins":[],"values":{"a":"x","a":"y"},)") + kRest)},
        // The members by position: a request of nine (values left out) or ten, a pin of three
        // or two (version left out).
        UnreadableCase{"the request as an array of nine",
                       R"([[],"always",null,1,"default",null,null,null,null])"},
        UnreadableCase{
            "the request as an array of ten",
            R"([[{"name":"a","live":false}],"never","sftp",1,"app",4,null,null,null,{}])"},
        UnreadableCase{"a pin as an array of three",
                       request_with(std::string(R"("pins":[["a",false,3]],)") + kRest)},
        UnreadableCase{
            "a pin as an array of two",
            request_with(std::string(R"("pins":[{"name":"b","live":true},["a",false]],)") + kRest)},
        UnreadableCase{"text after the object",
                       request_with(std::string(R"("pins":[],)") + kRest) + " {}"},
        UnreadableCase{"a nesting of 129",
                       request_with(std::string(R"("pins":[],)") + kRest + R"(,"extra":)" +
                                    repeat("[", 128) + repeat("]", 128))}),
    CaseName{});

// ---------------------------------------------------------------------------------------------
// Which request a new run takes

class LatestRunRequest : public AgentTest {
 protected:
  // r1 starts without a version, so a test reads from runs unless it adds one. The staged datasets
  // have names unlike their ids (d-gl is "ledger"), which shows that pins carry the name.
  LatestRunRequest() {
    builder.add_recon("r1", "r1");
    builder.insert("staged_dataset", staged_dataset_row("d-bank", "bank"));
    builder.insert("staged_dataset", staged_dataset_row("d-gl", "ledger"));
  }

  // A run of r1 that stored `request`, prepared under the hash "cfg-{id}" with the text
  // "prepared by {id}".
  void add_run(RunSpec spec, std::optional<std::string> request = kStoredRequest) {
    spec.request = std::move(request);
    // A spec still holding "cfg1" gets a hash of its own, so run-1 is prepared under "cfg-run-1";
    // under one shared hash the configuration could not tell which run was taken. Another hash set
    // by the test is kept.
    if (spec.config_hash == "cfg1") spec.config_hash = "cfg-" + spec.id;
    add_prepared_config(builder, spec.config_hash, "prepared by " + spec.id);
    builder.add_run(spec);
  }

  std::expected<RunRequest, CoreError> latest(std::string_view recon = "r1") {
    return read_latest_run_request(session().read_store, recon);
  }

  // The run whose configuration the request took, or the refusal.
  std::string source_of(std::string_view recon = "r1") {
    // Folds both outcomes into one string, so a single comparison checks either the run chosen
    // ("prepared by run-3") or the sentence of the refusal.
    auto request = latest(recon);
    if (!request) return text_of(request.error());
    return request->configuration;
  }
};

TEST_F(LatestRunRequest, WithAnAcceptedVersionTheDefaultRequestIsTakenAndNoRunIsRead) {
  builder.add_recon_version("r1", 1, {"d-bank"}, "match on id");
  // Version 2 is the one taken. It lists d-gl before d-bank, yet the pins are expected as bank,
  // then ledger: by name, not in the version's order.
  builder.add_recon_version("r1", 2, {"d-gl", "d-bank"}, "match on ref");
  // Stored without a request, so taking this run would end in a refusal rather than in a request
  // that looks right.
  add_run({.id = "run-1"}, std::nullopt);
  // Attached after the rows are written and before the read, so that the read's statements are the
  // ones it collects.
  StatementLog log(session().read_store);
  auto request = latest();
  ASSERT_TRUE(request.has_value()) << text_of(request.error());
  EXPECT_EQ(*request,
            (RunRequest{
                .configuration = "match on ref",
                .pins = {{"bank", PinSource::NewestStaged}, {"ledger", PinSource::NewestStaged}},
                .memory_source = "default",
                .memory_bytes = machine_default_memory(),
                .threads = std::nullopt,
                .stage = StagingChoice::always,
            }));
  for (const std::string& statement : log.statements()) {
    // The space after "run" keeps tables whose names only begin that way from matching.
    EXPECT_EQ(statement.find("FROM run "), std::string::npos) << statement;
  }
}

// The stored pin of bank at version 3 becomes its newest staged version, while fx stays live, and
// the replay of run-0 is dropped. The rest is carried over, including the 1000 bytes, because
// their source is "app" and not "default".
TEST_F(LatestRunRequest, AStoredRequestIsTakenAsStoredWithoutItsPinnedVersionsOrReplay) {
  add_run({.id = "run-1"});
  auto request = latest();
  ASSERT_TRUE(request.has_value()) << text_of(request.error());
  EXPECT_EQ(*request, (RunRequest{
                          .configuration = "prepared by run-1",
                          .pins = {{"bank", PinSource::NewestStaged}, {"fx", PinSource::Live}},
                          .memory_source = "app",
                          .memory_bytes = 1000,
                          .threads = 4,
                          .stage = StagingChoice::never,
                          .values = {{"desk", "fx"}, {"region", "emea"}},
                          .sources = "sftp",
                          .run_date = "2024-01-31",
                          .reporting_date = "2024-02-01",
                          .replay_of = std::nullopt,
                      }));
}

// Being done counts before time: run-4 and run-5 were queued later than the others are shown to
// finish, yet are passed over. Among done runs the finish time decides, then the id, so run-3
// beats run-2 although run-2 was added after it.
TEST_F(LatestRunRequest, TheLatestDoneRunIsTakenBeforeAnyLaterRun) {
  add_run({.id = "run-1", .finished_at = 20'000'000});
  add_run({.id = "run-3", .finished_at = 30'000'000});
  // Finished as late as run-3: the higher id goes first.
  add_run({.id = "run-2", .finished_at = 30'000'000});
  add_run({.id = "run-4", .state = "failed", .queued_at = 90'000'000});
  // Both times are emptied because a queued run has neither started nor finished.
  add_run({.id = "run-5",
           .state = "queued",
           .queued_at = 95'000'000,
           .started_at = {},
           .finished_at = {}});
  EXPECT_EQ(source_of(), "prepared by run-3");
}

// The queue time is compared before the id: run-9 has the highest id but was queued at 40 seconds
// against 50, so it loses. Failed and cancelled runs both count here.
TEST_F(LatestRunRequest, WithoutADoneRunTheLatestQueuedIsTaken) {
  add_run({.id = "run-1", .state = "failed", .queued_at = 50'000'000});
  add_run({.id = "run-9", .state = "failed", .queued_at = 40'000'000});
  // Queued as late as run-1: the higher id goes first.
  add_run({.id = "run-2", .state = "cancelled", .queued_at = 50'000'000});
  EXPECT_EQ(source_of(), "prepared by run-2");
}

// The test adds no reconciliation called "Bank"; its run is found because the run's own `recon`
// column holds that text. The text is not turned into an id first.
TEST_F(LatestRunRequest, RunsAreReadByTheTextTheReconciliationWasNamedBy) {
  add_run({.id = "run-1", .recon = "r1"});
  add_run({.id = "run-2", .recon = "Bank"});
  EXPECT_EQ(source_of("Bank"), "prepared by run-2");
  EXPECT_EQ(source_of("r1"), "prepared by run-1");
}

TEST_F(LatestRunRequest, WithNeitherAVersionNorARunTheVersionsRefusalStands) {
  // Filed under r2, so it must not be taken for r1. The answer is then the refusal about the
  // version, not one about runs.
  add_run({.id = "run-1", .recon = "r2"});
  EXPECT_EQ(source_of(), "r1 has no accepted version");
}

TEST_F(LatestRunRequest, ARequestThatIsNotKeptOrDoesNotReadIsRefusedWithTheRunsId) {
  const std::string refusal =
      "run-1 was recorded before runs kept their request; start a new run with plx run";
  // An absent request, one lacking `memory_source` and one that is no JSON all end in the same
  // sentence, so a partly readable request is never filled in with defaults.
  for (const std::optional<std::string>& request :
       {std::optional<std::string>{},
        std::optional<std::string>(R"({"pins":[],"stage":"always","memory_bytes":1})"),
        std::optional<std::string>("not json")}) {
    SCOPED_TRACE(request.value_or("NULL"));
    // Each round adds run-1 and its prepared configuration again, so the rows of the round before
    // have to go first.
    builder.exec("DELETE FROM run; DELETE FROM prep_config;");
    add_run({.id = "run-1"}, request);
    auto taken = latest();
    ASSERT_FALSE(taken.has_value());
    EXPECT_TRUE(taken.error().is_refusal());
    EXPECT_EQ(text_of(taken.error()), refusal);
  }
}

TEST_F(LatestRunRequest, AConfigurationThatIsNotKeptIsRefusedWithTheRunsId) {
  // Goes to `builder` directly, because the fixture's add_run would also store a configuration
  // under "gone".
  builder.add_run({.id = "run-1", .config_hash = "gone", .request = kStoredRequest});
  builder.add_run(
      {.id = "run-0", .config_hash = "blank", .request = kStoredRequest, .finished_at = 1});
  add_prepared_config(builder, "blank", std::nullopt);
  EXPECT_EQ(source_of(), "run-1's configuration is not kept");
  builder.exec("DELETE FROM run WHERE id = 'run-1'");
  EXPECT_EQ(source_of(), "run-0's configuration is not kept");
}

TEST_F(LatestRunRequest, TheRequestIsReadBeforeTheConfiguration) {
  // Lacks both a stored request and a kept configuration; the refusal names the request, which
  // shows the order of the two reads.
  builder.add_run({.id = "run-1", .config_hash = "gone"});
  EXPECT_EQ(source_of(),
            "run-1 was recorded before runs kept their request; start a new run with plx run");
}

// With "default" the stored 1000 is replaced by the figure of the machine doing the reading. With
// another source, even one differing only by a capital or a trailing blank, the stored figure
// stands.
TEST_F(LatestRunRequest, OnlyAMemorySourceOfExactlyDefaultTakesTheMachinesFigure) {
  struct Case {
    const char* source;
    std::uint64_t bytes;
  };
  for (const Case& c : {Case{"default", machine_default_memory()}, Case{"Default", 1000},
                        Case{"default ", 1000}, Case{"app", 1000}}) {
    SCOPED_TRACE(c.source);
    builder.exec("DELETE FROM run; DELETE FROM prep_config;");
    add_run({.id = "run-1"},
            R"({"pins":[],"stage":"always","memory_bytes":1000,"memory_source":")" +
                std::string(c.source) + R"("})");
    auto request = latest();
    ASSERT_TRUE(request.has_value()) << text_of(request.error());
    EXPECT_EQ(request->memory_source, c.source);
    EXPECT_EQ(request->memory_bytes, c.bytes);
  }
}

TEST_F(LatestRunRequest, TheDefaultRequestRefusesAsTheVersionsReaderDoes) {
  // No staged dataset has the id d-gone, so the version is found but its pins cannot be named.
  builder.add_recon_version("r1", 1, {"d-gone"});
  EXPECT_EQ(text_of(default_run_request(session().read_store, "r1").error()), "no dataset d-gone");
  // An unknown reconciliation gets the same sentence as a known one without a version.
  EXPECT_EQ(text_of(default_run_request(session().read_store, "r9").error()),
            "r9 has no accepted version");
}

}  // namespace
}  // namespace pelcro::testing
