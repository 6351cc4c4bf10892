#include "agent/investigation.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "agent/connection.hpp"
#include "agent_fixture.hpp"
#include "support/case_name.hpp"

namespace pelcro::testing {
namespace {

using nlohmann::json;

constexpr const char* kActor = "Claude (agent, connection c1)";

TEST(InvestigationLimits, BudgetTextAndJson) {
  InvestigationLimits limits{50, 1800, 10'000'000};
  EXPECT_EQ(budget_text(limits), "50 steps · 1800 s · 10,000,000 rows");
  EXPECT_EQ(limits_json(limits), (json{{"rows", 10'000'000}, {"seconds", 1800}, {"steps", 50}}));
}

TEST(InvestigationLimits, CeilingsOfTheLimitsRow) {
  EXPECT_EQ(ceiling_limits(std::nullopt), (InvestigationLimits{50, 1800, 10'000'000}));
  EXPECT_EQ(confirm_above_of(std::nullopt), 1'000'000u);
  ConnectionLimit row{7, 60, -5, -1, "ann"};
  EXPECT_EQ(ceiling_limits(row), (InvestigationLimits{7, 60, 0}));
  EXPECT_EQ(confirm_above_of(row), 0u);
}

struct LimitsCase {
  const char* name;
  std::optional<std::uint64_t> steps, seconds, rows;
  InvestigationLimits accepted;
  const char* refusal;
};

void PrintTo(const LimitsCase& c, std::ostream* os) { *os << c.name; }

class RequestedLimits : public ::testing::TestWithParam<LimitsCase> {};

TEST_P(RequestedLimits, AreAtLeastOneAndAtMostTheCeiling) {
  const LimitsCase& c = GetParam();
  auto limits = check_investigation_limits({20, 600, 5000}, c.steps, c.seconds, c.rows);
  if (c.refusal != nullptr) {
    ASSERT_FALSE(limits);
    EXPECT_EQ(limits.error().sentence(), c.refusal);
  } else {
    ASSERT_TRUE(limits) << limits.error().sentence();
    EXPECT_EQ(*limits, c.accepted);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, RequestedLimits,
    ::testing::Values(
        LimitsCase{"none_asked", {}, {}, {}, {20, 600, 5000}, nullptr},
        LimitsCase{"below_and_at_the_ceiling", 3, {}, 5000, {3, 600, 5000}, nullptr},
        LimitsCase{"zero_steps", 0, {}, {}, {}, "steps is at least 1"},
        LimitsCase{"rows_above_the_ceiling",
                   {},
                   {},
                   5001,
                   {},
                   "rows 5001 is above this connection's limit of 5000, which a person set when "
                   "enabling it; an investigation may only ask for less"},
        LimitsCase{"steps_above_before_zero_seconds",
                   21,
                   0,
                   {},
                   {},
                   "steps 21 is above this connection's limit of 20, which a person set when "
                   "enabling it; an investigation may only ask for less"},
        LimitsCase{"zero_seconds_before_zero_rows", {}, 0, 0, {}, "seconds is at least 1"},
        LimitsCase{"seconds_far_above_the_ceiling",
                   {},
                   std::numeric_limits<std::uint64_t>::max() / 2,
                   {},
                   {},
                   "seconds 9223372036854775807 is above this connection's limit of 600, which "
                   "a person set when enabling it; an investigation may only ask for less"}),
    CaseName{});

TEST(RowsLimit, ServesUpToTheLimitAndHoldsTheTotalAtTheTop) {
  EXPECT_TRUE(check_rows_limit(100, 60, 40));
  auto passed = check_rows_limit(100, 60, 41);
  ASSERT_FALSE(passed);
  EXPECT_EQ(passed.error().limit, LimitMet::Rows);
  EXPECT_EQ(passed.error().words,
            "this step would bring it to 101 rows served or scanned, past its limit of 100; it "
            "was not served");
  auto huge = check_rows_limit(1'000'000, std::numeric_limits<std::uint64_t>::max(), 5);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().words,
            "this step would bring it to 18,446,744,073,709,551,615 rows served or scanned, past "
            "its limit of 1,000,000; it was not served");
}

TEST(LimitBeforeStep, StepsBeforeDurationAndNeverABackwardClock) {
  OpenInvestigation open{.id = 1,
                         .limits = {3, 10, 100},
                         .steps_used = 3,
                         .rows_used = 0,
                         .elapsed_micros = 10'000'000};
  auto steps = limit_before_step(open);
  ASSERT_TRUE(steps);
  EXPECT_EQ(steps->limit, LimitMet::Steps);
  EXPECT_EQ(steps->words, "its limit of 3 steps is reached; nothing more was served");
  open.steps_used = 2;
  auto duration = limit_before_step(open);
  ASSERT_TRUE(duration);
  EXPECT_EQ(duration->limit, LimitMet::Duration);
  EXPECT_EQ(duration->words, "its limit of 10 seconds is reached; nothing more was served");
  open.elapsed_micros = 9'999'999;
  EXPECT_FALSE(limit_before_step(open));
  open.elapsed_micros = std::numeric_limits<std::int64_t>::min();
  EXPECT_FALSE(limit_before_step(open));
}

TEST(CallTimeBound, TheInvestigationsSecondsLeftElseTheConnectionsMaxSeconds) {
  using std::chrono::microseconds;
  OpenInvestigation open{.id = 1, .limits = {3, 10, 100}, .elapsed_micros = 2'500'000};
  ConnectionLimit row;
  row.max_seconds = 7;
  EXPECT_EQ(call_time_bound(open, row), microseconds(7'500'000));
  // A clock that stepped back leaves the whole limit, never more.
  open.elapsed_micros = -5'000'000;
  EXPECT_EQ(call_time_bound(open, row), microseconds(10'000'000));
  open.elapsed_micros = 12'000'000;
  EXPECT_EQ(call_time_bound(open, row), microseconds(0));
  EXPECT_EQ(call_time_bound(std::nullopt, row), microseconds(7'000'000));
  EXPECT_EQ(call_time_bound(std::nullopt, std::nullopt), microseconds(1'800'000'000));
}

std::vector<ServedStep> recorded_steps() {
  // Steps 1 and 3 served (3 with a narrative and a proposal), 2 refused.
  return {{1, true, 5, false, std::nullopt},
          {2, false, 0, false, std::nullopt},
          {3, true, 0, true, 44}};
}

struct ConclusionCase {
  const char* name;
  bool reached;
  std::string text;
  std::vector<Int128> requested;
  std::vector<std::uint32_t> accepted;
  const char* refusal;
};

void PrintTo(const ConclusionCase& c, std::ostream* os) { *os << c.name; }

class Conclusion : public ::testing::TestWithParam<ConclusionCase> {};

TEST_P(Conclusion, IsCheckedAgainstTheRecordedSteps) {
  const ConclusionCase& c = GetParam();
  auto checked = check_conclusion(c.reached, c.text, c.requested, recorded_steps());
  if (c.refusal != nullptr) {
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error().sentence(), c.refusal) << c.name;
  } else {
    ASSERT_TRUE(checked) << c.name << ": " << checked.error().sentence();
    EXPECT_EQ(checked->steps, c.accepted) << c.name;
    EXPECT_EQ(checked->text, "found it") << c.name;
  }
}

std::vector<Int128> many_steps() { return std::vector<Int128>(201, 1); }

INSTANTIATE_TEST_SUITE_P(
    Conclusions, Conclusion,
    ::testing::Values(
        ConclusionCase{"sorted", true, " found it ", {3, 1}, {1, 3}, nullptr},
        ConclusionCase{"unreached without steps", false, "found it", {}, {}, nullptr},
        ConclusionCase{"reached without steps",
                       true,
                       "found it",
                       {},
                       {},
                       "a conclusion names the steps it rests on (rests_on): a conclusion "
                       "without its trace is not one; if none was reached, say so with reached "
                       "false"},
        ConclusionCase{"text first", true, "", {}, {}, "the conclusion is required"},
        ConclusionCase{"unreached label",
                       false,
                       "a\nb",
                       {1},
                       {},
                       "why no conclusion was reached contains the character U+000A, which is "
                       "refused: an agent's text is shown as it is written, and that character "
                       "could change how it reads"},
        ConclusionCase{"named twice", true, "found it", {3, 1, 3}, {}, "step 3 is named twice"},
        ConclusionCase{"refused step",
                       true,
                       "found it",
                       {1, 2},
                       {},
                       "step 2 was refused, so nothing it served can be rested on"},
        ConclusionCase{"unknown step",
                       true,
                       "found it",
                       {4},
                       {},
                       "step 4 is not a step of this investigation"},
        ConclusionCase{"negative step",
                       false,
                       "found it",
                       {-1},
                       {},
                       "step -1 is not a step of this investigation"},
        ConclusionCase{"beyond 32 bits",
                       true,
                       "found it",
                       {Int128(4294967296LL) + 1},
                       {},
                       "step 4294967297 is not a step of this investigation"},
        ConclusionCase{"more than 200",
                       true,
                       "found it",
                       many_steps(),
                       {},
                       "a conclusion names at most 200 steps"}),
    CaseName{});

class InvestigationTest : public AgentTest {
 protected:
  std::int64_t begin(json arguments = {{"question", "Why do the books differ?"}}) {
    auto answer = begin_investigation(session(), arguments);
    if (!answer) throw std::runtime_error(text_of(answer.error()));
    return (*answer)["investigation"].get<std::int64_t>();
  }
};

TEST_F(InvestigationTest, BeginTakesTheCeilingsAndRecordsItsRowAndAuditEvent) {
  set_client_name(session(), "claude-code");
  auto answer = begin_investigation(session(), {{"question", "  Why do the books differ? "}});
  ASSERT_TRUE(answer) << text_of(answer.error());
  EXPECT_EQ(*answer,
            (json{{"investigation", 1},
                  {"question", "Why do the books differ?"},
                  {"limits", {{"rows", 100000}, {"seconds", 600}, {"steps", 20}}},
                  {"confirm_above", 1000000},
                  {"workspace", {{"id", "ws1"}, {"name", "Books"}}},
                  {"next",
                   "Investigation 1 is open. Every call from now until conclude_investigation is "
                   "a step of it, numbered and recorded with exactly what was served. Its "
                   "limits: 20 steps · 600 s · 100,000 rows. A call that would pass one is not "
                   "served, and the investigation ends bounded. A person can watch it and stop "
                   "it in pelcro."}}));
  EXPECT_EQ(session().open_investigation, 1);
  auto rows = investigations(builder);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].connection, "c1");
  EXPECT_EQ(rows[0].session, kSessionId);
  EXPECT_EQ(rows[0].client, "claude-code");
  EXPECT_EQ(rows[0].question, "Why do the books differ?");
  EXPECT_EQ(rows[0].max_steps, 20);
  EXPECT_EQ(rows[0].max_seconds, 600);
  EXPECT_EQ(rows[0].max_rows, 100000);
  EXPECT_EQ(rows[0].begun_at, kStart);
  auto events = audit_events(builder);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at, kStart);
  EXPECT_EQ(events[0].actor, kActor);
  EXPECT_EQ(events[0].origin, "agent");
  EXPECT_EQ(events[0].action, "agent_investigation_begun");
  EXPECT_FALSE(events[0].run_id || events[0].recon || events[0].item);
  EXPECT_EQ(events[0].detail,
            R"({"investigation":1,"limits":{"rows":100000,"seconds":600,"steps":20}})");
}

TEST_F(InvestigationTest, BeginTakesLessWhenAskedAndReadsNegativeAsZero) {
  auto answer = begin_investigation(
      session(), {{"question", "q"}, {"steps", 3}, {"seconds", 60}, {"rows", 500}});
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["limits"], (json{{"rows", 500}, {"seconds", 60}, {"steps", 3}}));
  session().open_investigation.reset();
  auto negative = begin_investigation(session(), {{"question", "q"}, {"rows", -4}});
  ASSERT_FALSE(negative);
  EXPECT_EQ(text_of(negative.error()), "rows is at least 1");
}

TEST_F(InvestigationTest, BeginRefusalsWriteNothing) {
  struct Case {
    json arguments;
    const char* refusal;
  };
  for (const Case& c : std::vector<Case>{
           {json::object(), "the question is required"},
           {{{"question", 5}}, "the question is required"},
           {{{"question", "q"}, {"steps", 0}}, "steps is at least 1"},
           {{{"question", "q"}, {"rows", 100001}},
            "rows 100001 is above this connection's limit of 100000, which a person set when "
            "enabling it; an investigation may only ask for less"}}) {
    auto answer = begin_investigation(session(), c.arguments);
    ASSERT_FALSE(answer) << c.arguments;
    EXPECT_EQ(text_of(answer.error()), c.refusal);
  }
  EXPECT_EQ(builder.scalar("SELECT count(*) FROM agent_investigation"), 0);
  EXPECT_EQ(builder.scalar("SELECT count(*) FROM audit_event"), 0);
  EXPECT_FALSE(session().open_investigation);
}

TEST_F(InvestigationTest, ASecondBeginIsRefusedWhileOneIsOpen) {
  begin();
  auto second = begin_investigation(session(), {{"question", "again"}});
  ASSERT_FALSE(second);
  EXPECT_EQ(text_of(second.error()),
            "investigation 1 is open in this session: conclude_investigation ends it first");
}

TEST_F(InvestigationTest, BeginAfterAPersonStoppedTheLastOneStartsAnother) {
  begin();
  add_investigation_end(builder, 1);
  auto answer = begin_investigation(session(), {{"question", "again"}});
  ASSERT_TRUE(answer) << text_of(answer.error());
  EXPECT_EQ((*answer)["investigation"], 2);
  EXPECT_EQ(session().open_investigation, 2);
}

TEST_F(InvestigationTest, InsertOnADisabledConnectionWritesNothing) {
  disable();
  NewInvestigation row{"c1", kSessionId, "", "q", 1, 1, 1, Instant{kStart}};
  auto inserted = insert_investigation(session().write_store, row, kActor, {1, 1, 1});
  ASSERT_TRUE(inserted);
  EXPECT_FALSE(*inserted);
  EXPECT_EQ(builder.scalar("SELECT count(*) FROM agent_investigation"), 0);
  EXPECT_EQ(builder.scalar("SELECT count(*) FROM audit_event"), 0);
}

// The host's cancel, read before the rows commit, rolls them back: the call's reply is never
// sent, so the session holds nothing it was not told.
TEST_F(InvestigationTest, ACancelledBeginBeginsNothing) {
  session().host_cancelled = [] { return true; };
  auto answer = begin_investigation(session(), {{"question", "Why do the books differ?"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(text_of(answer.error()), "Cancelled while it ran: nothing was answered.");
  EXPECT_EQ(session().open_investigation, std::nullopt);
  EXPECT_EQ(builder.scalar("SELECT count(*) FROM agent_investigation"), 0);
  EXPECT_EQ(builder.scalar("SELECT count(*) FROM audit_event"), 0);
}

TEST_F(InvestigationTest, ACancelledConclusionLeavesItOpen) {
  const std::int64_t id = begin();
  session().host_cancelled = [] { return true; };
  const json arguments = {{"investigation", id}, {"reached", false}, {"conclusion", "unknown"}};
  auto answer = conclude_investigation(session(), arguments);
  ASSERT_FALSE(answer);
  EXPECT_EQ(text_of(answer.error()), "Cancelled while it ran: nothing was answered.");
  EXPECT_EQ(session().open_investigation, id);
  EXPECT_EQ(builder.scalar("SELECT count(*) FROM agent_investigation_end"), 0);
  EXPECT_EQ(builder.scalar("SELECT count(*) FROM audit_event"), 1);
  session().host_cancelled = [] { return false; };
  EXPECT_TRUE(conclude_investigation(session(), arguments));
  EXPECT_EQ(builder.scalar("SELECT count(*) FROM agent_investigation_end"), 1);
}

TEST_F(InvestigationTest, LoadCountsStepsRowsAndElapsedTime) {
  std::int64_t id = begin();
  add_served_step(builder, {.investigation = id, .step = 1, .scanned = 40});
  add_served_step(builder, {.investigation = id, .step = 2, .outcome = "refused", .scanned = -7});
  add_served_step(builder, {.investigation = id, .step = 3, .scanned = 2});
  clock->advance_micros(1'500'000);
  auto open = load_session_investigation(session(), clock->now());
  ASSERT_TRUE(open && *open);
  EXPECT_EQ((*open)->id, id);
  EXPECT_EQ((*open)->limits, (InvestigationLimits{20, 600, 100000}));
  EXPECT_EQ((*open)->steps_used, 3u);
  EXPECT_EQ((*open)->rows_used, 42u);
  EXPECT_EQ((*open)->elapsed_micros, 1'500'000);
}

TEST_F(InvestigationTest, ElapsedTimeDoesNotOverflow) {
  std::int64_t id =
      builder.add_investigation({.begun_at = std::numeric_limits<std::int64_t>::min()});
  session().open_investigation = id;
  auto open =
      load_session_investigation(session(), Instant{std::numeric_limits<std::int64_t>::max()});
  ASSERT_TRUE(open && *open);
  EXPECT_EQ((*open)->elapsed_micros, std::numeric_limits<std::int64_t>::max());
}

TEST_F(InvestigationTest, AnEndWrittenFromOutsideIsRefusedOnceAndForgotten) {
  std::int64_t id = begin();
  add_investigation_end(builder, id, "stopped", "bob", kStart);
  auto open = load_session_investigation(session(), clock->now());
  ASSERT_FALSE(open);
  EXPECT_EQ(text_of(open.error()), kStoppedSentence);
  EXPECT_FALSE(session().open_investigation);
  auto again = load_session_investigation(session(), clock->now());
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

TEST_F(InvestigationTest, AnEndWithoutKindIsNoEnd) {
  std::int64_t id = begin();
  builder.insert("agent_investigation_end", {{"investigation", id},
                                             {"kind", nullptr},
                                             {"rests_on", "[]"},
                                             {"detail", "{}"},
                                             {"by", "x"},
                                             {"at", 0}});
  auto open = load_session_investigation(session(), clock->now());
  ASSERT_TRUE(open && *open);
}

TEST_F(InvestigationTest, AMissingRowIsNoneAndTheSessionKeepsItsId) {
  session().open_investigation = 77;
  auto open = load_session_investigation(session(), clock->now());
  ASSERT_TRUE(open);
  EXPECT_FALSE(*open);
  EXPECT_EQ(session().open_investigation, 77);
}

TEST_F(InvestigationTest, BoundEndsItWithItsLimitAndTheRefusedCall) {
  std::int64_t id = begin();
  clock->advance_micros(5);
  OpenInvestigation open{.id = id, .limits = {2, 600, 100}, .steps_used = 2};
  LimitBreach breach{LimitMet::Steps, "its limit of 2 steps is reached; nothing more was served"};
  json arguments = {{"run", "r1"}, {"limit", 5}};
  CoreError refusal =
      bound_investigation(session(), open, breach, "list_breaks", arguments, clock->now());
  const std::string expected =
      "investigation 1 is bounded: its limit of 2 steps is reached; nothing more was served. Its "
      "trace of 2 steps is kept, marked bounded rather than complete; this call was not served";
  EXPECT_TRUE(refusal.is_refusal());
  EXPECT_EQ(text_of(refusal), expected);
  EXPECT_FALSE(session().open_investigation);
  auto ends = investigation_ends(builder);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].investigation, id);
  EXPECT_EQ(ends[0].kind, "bounded");
  EXPECT_FALSE(ends[0].text);
  EXPECT_EQ(ends[0].rests_on, "[]");
  EXPECT_EQ(ends[0].limit_met, "steps");
  EXPECT_EQ(ends[0].detail,
            R"({"arguments":{"limit":5,"run":"r1"},"tool":"list_breaks","words":"its limit of 2 )"
            R"(steps is reached; nothing more was served"})");
  EXPECT_EQ(ends[0].by, kActor);
  EXPECT_EQ(ends[0].at, kStart + 5);
  auto events = audit_events(builder);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].action, "agent_investigation_ended");
  EXPECT_EQ(events[1].detail, R"({"end":"bounded","investigation":1,"limit":"steps"})");
  EXPECT_EQ(events[1].at, kStart + 5);

  // An end that already exists is kept; the refusal is the same.
  session().open_investigation = id;
  EXPECT_EQ(
      text_of(bound_investigation(session(), open, breach, "list_breaks", arguments, clock->now())),
      expected);
  EXPECT_EQ(investigation_ends(builder).size(), 1u);
  EXPECT_EQ(audit_events(builder).size(), 2u);
}

TEST_F(InvestigationTest, BoundOnADisabledConnectionLeavesItOpen) {
  std::int64_t id = begin();
  disable();
  OpenInvestigation open{.id = id, .limits = {2, 600, 100}, .steps_used = 2};
  CoreError error = bound_investigation(session(), open, {LimitMet::Steps, "w"}, "list_runs",
                                        json::object(), clock->now());
  EXPECT_EQ(text_of(error), kDisabledSentence);
  EXPECT_EQ(session().open_investigation, id);
  EXPECT_TRUE(investigation_ends(builder).empty());
}

TEST_F(InvestigationTest, ConcludeRecordsTheStepsItRestsOn) {
  std::int64_t id = begin();
  add_served_step(builder, {.investigation = id, .step = 1});
  add_served_step(builder, {.investigation = id, .step = 2, .proposal = 9});
  add_served_step(builder, {.investigation = id, .step = 3, .outcome = "refused"});
  add_served_step(builder, {.investigation = id, .step = 4, .narrative = 1, .proposal = 7});
  add_served_step(builder, {.investigation = id, .step = 5, .narrative = 2});
  clock->advance_micros(9);
  auto answer = conclude_investigation(session(), {{"investigation", id},
                                                   {"reached", true},
                                                   {"conclusion", " The fee was booked twice. "},
                                                   {"rests_on", {5, "x", 4, 1.5, 2}}});
  ASSERT_TRUE(answer) << text_of(answer.error());
  EXPECT_EQ(*answer,
            (json{{"investigation", id},
                  {"state", "concluded"},
                  {"rests_on", {2, 4, 5}},
                  {"narrative_steps", {4}},
                  {"proposals", {9, 7}},
                  {"workspace", {{"id", "ws1"}, {"name", "Books"}}},
                  {"next",
                   "Recorded with its trace. A person reads it, and can re-run any step; nothing "
                   "has changed, and each proposal waits for a person."}}));
  EXPECT_FALSE(session().open_investigation);
  auto ends = investigation_ends(builder);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].kind, "concluded");
  EXPECT_EQ(ends[0].text, "The fee was booked twice.");
  EXPECT_EQ(ends[0].rests_on, "[2,4,5]");
  EXPECT_FALSE(ends[0].limit_met);
  EXPECT_EQ(ends[0].detail, "{}");
  EXPECT_EQ(ends[0].by, kActor);
  EXPECT_EQ(ends[0].at, kStart + 9);
  auto events = audit_events(builder);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].action, "agent_investigation_ended");
  EXPECT_EQ(events[1].detail, R"({"end":"concluded","investigation":1,"rests_on":[2,4,5]})");
}

TEST_F(InvestigationTest, ConcludeUnreachedWithoutSteps) {
  std::int64_t id = begin();
  auto answer = conclude_investigation(
      session(), {{"investigation", id}, {"conclusion", "The data ran out."}});
  ASSERT_TRUE(answer) << text_of(answer.error());
  EXPECT_EQ((*answer)["state"], "unconcluded");
  EXPECT_EQ((*answer)["rests_on"], json::array());
  auto ends = investigation_ends(builder);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].kind, "unconcluded");
  EXPECT_EQ(ends[0].rests_on, "[]");
}

TEST_F(InvestigationTest, ConcludeRefusesAnInvestigationNotOpenHere) {
  std::int64_t other = builder.add_investigation({.session = "ffffffffffffffff"});
  std::int64_t id = begin();
  for (json named : {json(other), json("1"), json(id + 1)}) {
    auto answer = conclude_investigation(
        session(), {{"investigation", named}, {"reached", false}, {"conclusion", "no"}});
    ASSERT_FALSE(answer);
    std::string shown = named.is_number() ? named.dump() : "0";
    EXPECT_EQ(text_of(answer.error()),
              "investigation " + shown +
                  " is not open in this session; only the investigation this session began, and "
                  "has not ended, can be concluded");
  }
  EXPECT_EQ(session().open_investigation, id);
  EXPECT_TRUE(investigation_ends(builder).empty());
}

TEST_F(InvestigationTest, ConcludeAfterAPersonStoppedItGivesTheStop) {
  std::int64_t id = begin();
  add_investigation_end(builder, id, "stopped", "bob", kStart);
  auto answer = conclude_investigation(session(), {{"investigation", id}, {"conclusion", "x"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(text_of(answer.error()), kStoppedSentence);
  EXPECT_EQ(investigation_ends(builder).size(), 1u);
}

TEST_F(InvestigationTest, ARefusedConclusionLeavesItOpen) {
  std::int64_t id = begin();
  add_served_step(builder, {.investigation = id, .step = 1});
  add_served_step(builder, {.investigation = id, .step = 3});
  auto answer = conclude_investigation(
      session(),
      {{"investigation", id}, {"reached", true}, {"conclusion", "x"}, {"rests_on", {3, 1, 3}}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(text_of(answer.error()), "step 3 is named twice");
  EXPECT_EQ(session().open_investigation, id);
  EXPECT_TRUE(investigation_ends(builder).empty());
}

}  // namespace
}  // namespace pelcro::testing
