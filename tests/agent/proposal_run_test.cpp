// request_run: the target it measures (the run a person would start and the runs already in
// progress) and the proposal the service records from it.
#include "agent/proposal_run.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "agent/proposals.hpp"
#include "agent_fixture.hpp"
#include "common/compact_json.hpp"
#include "common/digest.hpp"
#include "served_proposal.hpp"
#include "support/agent_rows.hpp"
#include "support/case_name.hpp"
#include "support/proposal_rows_fixture.hpp"
#include "support/row_samples.hpp"
#include "support/run_request_rows.hpp"
#include "support/staging_rows.hpp"

namespace pelcro::testing {
namespace {

// r1 ("r1") runs its version 2 over bank and ledger; r2 ("r2") has no version and one done run
// that kept its request; r3 ("Payroll") has a version over ledger. Runs of several
// reconciliations are queued, running or cancelling, some named almost like r1; r1's only done
// run is d-1. Nothing is staged yet.
void add_reconciliations(WorkspaceBuilder& ws) {
  ws.insert("staged_dataset", staged_dataset_row("d-bank", "bank"));
  ws.insert("staged_dataset", staged_dataset_row("d-gl", "ledger"));
  ws.add_recon("r1", "r1");
  ws.add_recon_version("r1", 1, {"d-bank"}, "match on id");
  ws.add_recon_version("r1", 2, {"d-gl", "d-bank"}, "match on ref");
  ws.add_recon("r2", "r2");
  ws.add_run({.id = "r2-run", .recon = "r2", .config_hash = "cfg-r2", .request = kStoredRequest});
  add_prepared_config(ws, "cfg-r2", "prepared for r2");
  ws.add_recon("r3", "Payroll");
  ws.add_recon_version("r3", 1, {"d-gl"}, "match on employee");

  struct InProgress {
    const char* id;
    const char* recon;
    const char* state;
    std::int64_t queued_at;
  };
  for (const InProgress& run : {InProgress{"q-2", "r1", "queued", 30'000'000},
                                InProgress{"q-1", "r1", "running", 20'000'000},
                                InProgress{"q-3", "r1", "cancelling", 30'000'000},
                                InProgress{"x-1", "r2", "running", 25'000'000},
                                InProgress{"near-1", "R1", "queued", 21'000'000},
                                InProgress{"near-2", "r1 ", "queued", 22'000'000},
                                InProgress{"p-1", "r3", "queued", 23'000'000},
                                InProgress{"f-1", "r1", "failed", 24'000'000},
                                InProgress{"c-1", "r1", "cancelled", 26'000'000},
                                InProgress{"d-1", "r1", "done", 27'000'000}}) {
    ws.add_run({.id = run.id, .recon = run.recon, .state = run.state, .queued_at = run.queued_at});
  }
}

const std::string kR1Hash = digest_hex("match on ref");
const std::string kR2Hash = digest_hex("prepared for r2");
const std::string kR3Hash = digest_hex("match on employee");

// The run evidence, its inputs none staged; from_run is null unless given.
std::string evidence(const std::string& hash, const char* in_progress, const char* reads,
                     const char* version, const char* inputs, const char* from_run = "null") {
  return R"({"config_hash":")" + hash + R"(","from_run":)" + from_run + R"(,"in_progress":)" +
         in_progress + R"(,"inputs":)" + inputs + R"(,"reads":)" + reads + R"(,"version":)" +
         version + "}";
}

constexpr const char* kR1Inputs =
    R"([{"dataset":"bank","version":null},{"dataset":"ledger","version":null}])";
constexpr const char* kR2Inputs =
    R"([{"dataset":"bank","version":null},{"dataset":"fx","version":null}])";
constexpr const char* kLedgerInput = R"([{"dataset":"ledger","version":null}])";

std::string base(const char* recon, const std::string& hash) {
  return R"({"config_hash":")" + hash + R"(","recon":")" + recon + R"("})";
}

struct RunTargetCase {
  const char* name;
  const char* recon;
  // What the case adds to the workspace, or changes.
  std::function<void(WorkspaceBuilder&)> setup;
  // The refusal, or else the evidence and base as compact JSON.
  std::optional<std::string> refusal;
  std::string evidence{};
  std::string base{};
  // The id it resolves to, where the text is not one.
  const char* id = nullptr;
};

void PrintTo(const RunTargetCase& c, std::ostream* os) { *os << c.name; }

class RunTarget : public AgentTest, public ::testing::WithParamInterface<RunTargetCase> {
 protected:
  RunTarget() { add_reconciliations(builder); }
};

TEST_P(RunTarget, IsMeasuredOrRefused) {
  const RunTargetCase& c = GetParam();
  if (c.setup) c.setup(builder);
  expect_target(run_proposal_target(session().read_store, RunProposalRequest{c.recon, "a note"}),
                c.refusal, c.evidence, c.base, c.id != nullptr ? c.id : c.recon, std::nullopt);
}

const char* const kNoReconciliation =
    "this workspace has no reconciliation “{}”; list_reconciliations names them";

std::string no_reconciliation(std::string_view recon) {
  std::string text = kNoReconciliation;
  return text.replace(text.find("{}"), 2, recon);
}

void unkeep_r2_request(WorkspaceBuilder& ws) {
  ws.exec("UPDATE run SET request = NULL WHERE id = 'r2-run'");
}

INSTANTIATE_TEST_SUITE_P(
    Reconciliations, RunTarget,
    ::testing::Values(
        RunTargetCase{
            "by name from its newest version",
            "r1",
            {},
            std::nullopt,
            evidence(kR1Hash, R"(["q-1","q-2","q-3"])",
                     R"x(["bank (staged, newest)","ledger (staged, newest)"])x", "2", kR1Inputs),
            base("r1", kR1Hash)},
        RunTargetCase{
            "by an id that is not its name",
            "r3",
            {},
            std::nullopt,
            evidence(kR3Hash, R"(["p-1"])", R"x(["ledger (staged, newest)"])x", "1", kLedgerInput),
            base("r3", kR3Hash)},
        // The name is resolved to its reconciliation, whose id the runs and versions hold; the
        // proposal keeps the text as written.
        RunTargetCase{
            "by a name that is not its id",
            "Payroll",
            {},
            std::nullopt,
            evidence(kR3Hash, R"(["p-1"])", R"x(["ledger (staged, newest)"])x", "1", kLedgerInput),
            base("Payroll", kR3Hash),
            "r3"},
        RunTargetCase{"by a name that is not its id, with no version and no run", "Tax",
                      [](WorkspaceBuilder& ws) { ws.add_recon("r5", "Tax"); },
                      "r5 has no accepted version"},
        // r4 is named "r3", the id of Payroll: the id is taken first, as every tool takes it,
        // and everything is read from r3 alone, none of it from r4.
        RunTargetCase{
            "by an id that is another reconciliation's name", "r3",
            [](WorkspaceBuilder& ws) {
              ws.add_recon("r4", "r3");
              ws.add_recon_version("r4", 1, {"d-bank"}, "match on amount");
              ws.add_run({.id = "r4-q", .recon = "r4", .state = "queued"});
            },
            std::nullopt,
            evidence(kR3Hash, R"(["p-1"])", R"x(["ledger (staged, newest)"])x", "1", kLedgerInput),
            base("r3", kR3Hash)},
        RunTargetCase{"from its latest run's stored request",
                      "r2",
                      {},
                      std::nullopt,
                      evidence(kR2Hash, R"(["x-1"])",
                               R"x(["bank (staged, newest)","fx (read from its source now)"])x",
                               "null", kR2Inputs, R"("r2-run")"),
                      base("r2", kR2Hash)},
        RunTargetCase{
            "with nothing in progress", "r1",
            [](WorkspaceBuilder& ws) {
              ws.exec("UPDATE run SET state = 'done' WHERE recon = 'r1'");
            },
            std::nullopt,
            evidence(kR1Hash, "[]", R"x(["bank (staged, newest)","ledger (staged, newest)"])x", "2",
                     kR1Inputs),
            base("r1", kR1Hash)},
        RunTargetCase{"an unknown reconciliation", "r9", {}, no_reconciliation("r9")},
        RunTargetCase{"an unknown reconciliation is refused before its runs are read", "ghost",
                      [](WorkspaceBuilder& ws) { ws.add_run({.id = "g-1", .recon = "ghost"}); },
                      no_reconciliation("ghost")},
        RunTargetCase{
            "a run whose request is not kept", "r2", unkeep_r2_request,
            "r2-run was recorded before runs kept their request; start a new run with plx "
            "run"},
        RunTargetCase{
            "a run whose request does not read", "r2",
            [](WorkspaceBuilder& ws) {
              ws.exec(R"(UPDATE run SET request = '{"pins":[]}' WHERE id = 'r2-run')");
            },
            "r2-run was recorded before runs kept their request; start a new run with plx "
            "run"},
        RunTargetCase{
            "a run whose request is its members by position", "r2",
            [](WorkspaceBuilder& ws) {
              ws.exec(R"(UPDATE run SET request = '[[],"always",null,1,"default",null,)"
                      R"(null,null,null,{}]' WHERE id = 'r2-run')");
            },
            "r2-run was recorded before runs kept their request; start a new run with plx "
            "run"},
        RunTargetCase{
            "a run whose pin is its fields by position", "r2",
            [](WorkspaceBuilder& ws) {
              ws.exec(R"(UPDATE run SET request = '{"pins":[["bank",false,3]],)"
                      R"("stage":"always","memory_bytes":1,"memory_source":"default"}' )"
                      R"(WHERE id = 'r2-run')");
            },
            "r2-run was recorded before runs kept their request; start a new run with plx "
            "run"},
        RunTargetCase{"a run whose configuration is not kept", "r2",
                      [](WorkspaceBuilder& ws) { ws.exec("DELETE FROM prep_config"); },
                      "r2-run's configuration is not kept"},
        RunTargetCase{
            "the request is refused before the configuration", "r2",
            [](WorkspaceBuilder& ws) {
              unkeep_r2_request(ws);
              ws.exec("DELETE FROM prep_config");
            },
            "r2-run was recorded before runs kept their request; start a new run with plx "
            "run"},
        RunTargetCase{"a version over a dataset that is not staged", "r1",
                      [](WorkspaceBuilder& ws) { ws.add_recon_version("r1", 3, {"d-gone"}); },
                      "no dataset d-gone"}),
    CaseName{});

// What the fingerprint carries: the configuration's digest, the run whose request is taken
// (none with an accepted version) and, per input in the request's order, the newest version
// nobody removed (none for a live input, or one staged never or removed whole). The evidence
// shows each of them.
TEST_F(RunTarget, StandsOnItsConfigurationTheRunItIsTakenFromAndNewestStagedInputs) {
  auto proposed_on = [&](const char* recon) {
    auto target = run_proposal_target(session().read_store, RunProposalRequest{recon, ""});
    if (!target) ADD_FAILURE() << text_of(target.error());
    if (!target) return std::string();
    for (const char* key : {"config_hash", "from_run", "inputs"}) {
      EXPECT_EQ(target->evidence[key], target->proposed_on[key]) << key;
    }
    return compact_json(target->proposed_on);
  };
  EXPECT_EQ(proposed_on("r1"),
            R"({"config_hash":")" + kR1Hash + R"(","from_run":null,"inputs":)" + kR1Inputs + "}");

  builder.insert("staged_version", staged_version_row("d-bank", 1));
  builder.insert("staged_version", with(staged_version_row("d-bank", 2), {{"removed_at", 9}}));
  // Only the version and whether it was removed are read of a version row.
  builder.insert("staged_version", with(staged_version_row("d-gl", 4), {{"schema", nullptr}}));
  // r1 runs its accepted version: its done runs are none of its base.
  builder.add_run({.id = "d-2", .recon = "r1", .finished_at = 13'000'000});
  EXPECT_EQ(proposed_on("r1"),
            R"({"config_hash":")" + kR1Hash +
                R"(","from_run":null,"inputs":[)"
                R"({"dataset":"bank","version":1},{"dataset":"ledger","version":4}]})");
  // From a stored request: bank staged, fx live.
  EXPECT_EQ(proposed_on("r2"),
            R"({"config_hash":")" + kR2Hash +
                R"(","from_run":"r2-run","inputs":[)"
                R"({"dataset":"bank","version":1},{"dataset":"fx","version":null}]})");
  // Without a done run, the latest run's request, taken from that run.
  builder.exec("UPDATE run SET state = 'failed', queued_at = 90000000 WHERE id = 'r2-run'");
  EXPECT_EQ(proposed_on("r2"),
            R"({"config_hash":")" + kR2Hash +
                R"(","from_run":"r2-run","inputs":[)"
                R"({"dataset":"bank","version":1},{"dataset":"fx","version":null}]})");
}

TEST(RunReads, NameEachInputAndWhereItIsRead) {
  const std::vector<RunPin> pins = {{"bank", PinSource::NewestStaged}, {"fx", PinSource::Live}};
  EXPECT_EQ(run_reads(pins),
            (std::vector<std::string>{"bank (staged, newest)", "fx (read from its source now)"}));
  EXPECT_TRUE(run_reads({}).empty());
}

// ---------------------------------------------------------------------------------------------
// Through the proposal service

constexpr const char* kRunTool = "request_run";
const std::string kR1FingerprintText = R"({"kind":"run","recon":"r1","note":"","config_hash":")" +
                                       kR1Hash + R"(","from_run":null,"inputs":)" + kR1Inputs + "}";

class RequestRun : public ProposalTest {
 protected:
  RequestRun() : ProposalTest(kRunTool) { add_reconciliations(builder); }
};

TEST_F(RequestRun, RecordsTheProposalWithItsAuditEventAndServedRow) {
  const nlohmann::json arguments = {{"reconciliation", " r1 "}, {"note", "after the statement"}};
  auto answer = propose(arguments);
  ASSERT_TRUE(answer.has_value()) << text_of(answer.error());
  const std::string r1_evidence =
      evidence(kR1Hash, R"(["q-1","q-2","q-3"])",
               R"x(["bank (staged, newest)","ledger (staged, newest)"])x", "2", kR1Inputs);
  EXPECT_EQ(compact_json(*answer),
            R"({"applied":false,"duplicate_of":null,"next":"Recorded as proposal 1. Nothing has )"
            R"(changed: a person accepts or rejects it in pelcro. read_proposal 1 says what )"
            R"(became of it.","proposal":{"agent":"Claude","base":)" +
                base("r1", kR1Hash) +
                R"(,"client":"","connection":"c1","decided_at":null,"decided_by":null,)"
                R"("decision":null,"evidence":)" +
                r1_evidence +
                R"(,"id":1,"kind":"run","made_at":"2023-11-14T22:13:20Z","outcome":null,)"
                R"("reason":null,"reconciliation":"r1","request":{"kind":"run",)"
                R"("note":"after the statement","recon":"r1"},"session":"0123456789abcdef",)"
                R"("state":"pending","summary":"run r1","target":"r1"},)"
                R"("workspace":{"id":"ws1","name":"Books"}})");

  const auto proposals = proposal_rows(builder);
  ASSERT_EQ(proposals.size(), 1u);
  EXPECT_EQ(proposals[0].kind, "run");
  EXPECT_EQ(proposals[0].recon, "r1");
  EXPECT_EQ(proposals[0].target, "r1");
  EXPECT_EQ(proposals[0].request, R"({"kind":"run","recon":"r1","note":"after the statement"})");
  EXPECT_EQ(proposals[0].evidence, r1_evidence);
  EXPECT_EQ(proposals[0].base, base("r1", kR1Hash));
  EXPECT_EQ(proposals[0].fingerprint, digest_hex(kR1FingerprintText));
  EXPECT_EQ(proposals[0].made_at, kStart);

  const auto events = audit_events(builder);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].action, "agent_proposed");
  EXPECT_EQ(events[0].actor, "Claude (agent, connection c1)");
  EXPECT_EQ(events[0].run_id, std::nullopt);
  EXPECT_EQ(events[0].recon, "r1");
  EXPECT_EQ(events[0].item, std::nullopt);
  EXPECT_EQ(events[0].detail, R"({"kind":"run","proposal":1,"summary":"run r1"})");

  const auto served = served_rows(builder);
  ASSERT_EQ(served.size(), 1u);
  expect_served_proposal(served[0], kRunTool, arguments, *answer, 1, kProposalGateNow);
}

TEST_F(RequestRun, ARequestWithAnotherNoteIsTheSameProposal) {
  ASSERT_EQ(proposed({{"reconciliation", "r1"}, {"note", "first"}}), 1);
  auto again = propose({{"reconciliation", "r1"}, {"note", "a new note"}});
  ASSERT_TRUE(again.has_value()) << text_of(again.error());
  EXPECT_EQ((*again)["duplicate_of"], 1);
  EXPECT_EQ((*again)["next"],
            "The same change is already proposal 1 (pending); nothing new was recorded.");
  EXPECT_EQ((*again)["proposal"]["request"]["note"], "first");
  EXPECT_EQ(proposal_rows(builder).size(), 1u);
  EXPECT_EQ(audit_events(builder).size(), 1u);
  EXPECT_EQ(served_rows(builder).size(), 2u);
}

TEST_F(RequestRun, ARejectedRequestStaysADuplicateAndAnAcceptedOneIsRecordedAgain) {
  ASSERT_EQ(proposed({{"reconciliation", "r1"}}), 1);
  builder.add_decision({.proposal = 1, .kind = "rejected"});
  auto after_rejection = propose({{"reconciliation", "r1"}});
  ASSERT_TRUE(after_rejection.has_value()) << text_of(after_rejection.error());
  EXPECT_EQ((*after_rejection)["duplicate_of"], 1);
  EXPECT_EQ((*after_rejection)["next"],
            "The same change is already proposal 1 (rejected); nothing new was recorded.");

  ASSERT_EQ(proposed({{"reconciliation", "r2"}}), 2);
  builder.add_decision({.proposal = 2, .kind = "accepted"});
  auto after_acceptance = propose({{"reconciliation", "r2"}});
  ASSERT_TRUE(after_acceptance.has_value()) << text_of(after_acceptance.error());
  EXPECT_TRUE((*after_acceptance)["duplicate_of"].is_null());
  EXPECT_EQ((*after_acceptance)["proposal"]["id"], 3);
  EXPECT_EQ(proposal_rows(builder).size(), 3u);
}

struct RequestAgainCase {
  const char* name;
  std::function<void(WorkspaceBuilder&)> change;
  bool recorded;  // a new proposal, rather than the rejected one's duplicate
};

void PrintTo(const RequestAgainCase& c, std::ostream* os) { *os << c.name; }

class RequestAgain : public RequestRun, public ::testing::WithParamInterface<RequestAgainCase> {};

// A person rejected "run r1" (a statement had not arrived, say). The same request on the same
// base is still that proposal; once the run would start from something new it is a new one.
TEST_P(RequestAgain, AfterARejectionOnlyANewBaseIsANewProposal) {
  const RequestAgainCase& c = GetParam();
  ASSERT_EQ(proposed({{"reconciliation", "r1"}, {"note", "now"}}), 1);
  builder.add_decision({.proposal = 1, .kind = "rejected"});
  auto unchanged = propose({{"reconciliation", "r1"}, {"note", "again"}});
  ASSERT_TRUE(unchanged.has_value()) << text_of(unchanged.error());
  EXPECT_EQ((*unchanged)["duplicate_of"], 1);
  EXPECT_EQ((*unchanged)["next"],
            "The same change is already proposal 1 (rejected); nothing new was recorded.");

  c.change(builder);
  auto again = propose({{"reconciliation", "r1"}});
  ASSERT_TRUE(again.has_value()) << text_of(again.error());
  if (c.recorded) {
    EXPECT_TRUE((*again)["duplicate_of"].is_null());
    EXPECT_EQ((*again)["proposal"]["id"], 2);
    EXPECT_EQ(proposal_rows(builder).size(), 2u);
    // And it stands in turn for the same request on its base.
    auto then = propose({{"reconciliation", "r1"}});
    ASSERT_TRUE(then.has_value()) << text_of(then.error());
    EXPECT_EQ((*then)["duplicate_of"], 2);
  } else {
    EXPECT_EQ((*again)["duplicate_of"], 1);
    EXPECT_EQ(proposal_rows(builder).size(), 1u);
  }
  EXPECT_EQ(proposal_rows(builder).size(), audit_events(builder).size());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, RequestAgain,
    ::testing::Values(
        RequestAgainCase{"a new accepted version",
                         [](WorkspaceBuilder& ws) {
                           ws.add_recon_version("r1", 3, {"d-bank"}, "match on ref and date");
                         },
                         true},
        // r1 runs its accepted version, so its done runs change nothing it would be asked.
        RequestAgainCase{"a new done run",
                         [](WorkspaceBuilder& ws) {
                           ws.add_run({.id = "d-2", .recon = "r1", .finished_at = 13'000'000});
                         },
                         false},
        RequestAgainCase{"a newly staged version of an input",
                         [](WorkspaceBuilder& ws) {
                           ws.insert("staged_version", staged_version_row("d-gl", 1));
                         },
                         true},
        RequestAgainCase{
            "a run that failed",
            [](WorkspaceBuilder& ws) {
              ws.add_run(
                  {.id = "f-2", .recon = "r1", .state = "failed", .finished_at = 13'000'000});
            },
            false},
        RequestAgainCase{"a done run of another reconciliation",
                         [](WorkspaceBuilder& ws) {
                           ws.add_run({.id = "d-9", .recon = "r2", .finished_at = 13'000'000});
                         },
                         false},
        RequestAgainCase{"a staged version of a dataset it does not read",
                         [](WorkspaceBuilder& ws) {
                           ws.insert("staged_dataset", staged_dataset_row("d-fx", "fx"));
                           ws.insert("staged_version", staged_version_row("d-fx", 1));
                         },
                         false},
        RequestAgainCase{
            "a removed staged version",
            [](WorkspaceBuilder& ws) {
              ws.insert("staged_version", with(staged_version_row("d-gl", 1), {{"removed_at", 9}}));
            },
            false}),
    CaseName{});

// What a new run would be started from, changed between two requests of one reconciliation.
enum class BaseChange : std::uint8_t { None, RestagedInput, NewDoneRun };

struct StandingCase {
  std::string name;
  bool rejected;  // else the first request is still pending
  BaseChange change;
  bool version;  // the reconciliation has an accepted version (r1), else none (r2)
  bool duplicate;
};

void PrintTo(const StandingCase& c, std::ostream* os) { *os << c.name; }

// A pending request answers for every later one of its reconciliation, whatever changed; a
// rejected one only on the same base; a done run is part of the base only where the request is
// taken from it, without an accepted version.
std::vector<StandingCase> standing_cases() {
  std::vector<StandingCase> cases;
  for (const bool rejected : {false, true}) {
    for (const BaseChange change :
         {BaseChange::None, BaseChange::RestagedInput, BaseChange::NewDoneRun}) {
      for (const bool version : {true, false}) {
        const char* changed = change == BaseChange::None            ? "the same base"
                              : change == BaseChange::RestagedInput ? "an input restaged"
                                                                    : "a new done run";
        const bool same_base =
            change == BaseChange::None || (change == BaseChange::NewDoneRun && version);
        cases.push_back({std::string(rejected ? "rejected" : "pending") + ", " + changed + ", " +
                             (version ? "with an accepted version" : "without one"),
                         rejected, change, version, !rejected || same_base});
      }
    }
  }
  return cases;
}

class RequestWhileStanding : public RequestRun,
                             public ::testing::WithParamInterface<StandingCase> {};

TEST_P(RequestWhileStanding, IsTheDuplicateUnlessRejectedOnAnotherBase) {
  const StandingCase& c = GetParam();
  const char* recon = c.version ? "r1" : "r2";
  ASSERT_EQ(proposed({{"reconciliation", recon}, {"note", "first"}}), 1);
  if (c.rejected) builder.add_decision({.proposal = 1, .kind = "rejected"});
  switch (c.change) {
    case BaseChange::None: break;
    case BaseChange::RestagedInput:
      builder.insert("staged_version", staged_version_row("d-bank", 1));
      break;
    case BaseChange::NewDoneRun:
      builder.add_run({.id = "d-new",
                       .recon = recon,
                       .config_hash = "cfg-r2",
                       .request = kStoredRequest,
                       .finished_at = 90'000'000});
      break;
  }
  auto again = propose({{"reconciliation", recon}, {"note", "second"}});
  ASSERT_TRUE(again.has_value()) << text_of(again.error());
  const auto proposals = proposal_rows(builder);
  if (c.duplicate) {
    EXPECT_EQ((*again)["duplicate_of"], 1);
    EXPECT_EQ((*again)["next"], std::string("The same change is already proposal 1 (") +
                                    (c.rejected ? "rejected" : "pending") +
                                    "); nothing new was recorded.");
    EXPECT_EQ(proposals.size(), 1u);
  } else {
    EXPECT_TRUE((*again)["duplicate_of"].is_null());
    ASSERT_EQ(proposals.size(), 2u);
    // What made it another proposal is shown to the person who decides.
    EXPECT_NE(proposals[0].fingerprint, proposals[1].fingerprint);
    EXPECT_NE(proposals[0].evidence, proposals[1].evidence);
  }
  EXPECT_EQ(proposals.size(), audit_events(builder).size());
}

INSTANTIATE_TEST_SUITE_P(Requests, RequestWhileStanding, ::testing::ValuesIn(standing_cases()),
                         CaseName{});

// A pending request stands for the same reconciliation named either way, since its fingerprint
// and its reconciliation are those of the id it resolves to; the request keeps the text.
TEST_F(RequestRun, ByIdAndByNameAreOneProposal) {
  ASSERT_EQ(proposed({{"reconciliation", "Payroll"}}), 1);
  auto by_id = propose({{"reconciliation", "r3"}});
  ASSERT_TRUE(by_id.has_value()) << text_of(by_id.error());
  EXPECT_EQ((*by_id)["duplicate_of"], 1);
  const auto proposals = proposal_rows(builder);
  ASSERT_EQ(proposals.size(), 1u);
  EXPECT_EQ(proposals[0].target, "Payroll");
  EXPECT_EQ(proposals[0].recon, "r3");
  EXPECT_EQ(proposals[0].request, R"({"kind":"run","recon":"Payroll","note":""})");
  // Rejected, the same request by its id on the same base is still that proposal.
  builder.add_decision({.proposal = 1, .kind = "rejected"});
  auto rejected = propose({{"reconciliation", "r3"}});
  ASSERT_TRUE(rejected.has_value()) << text_of(rejected.error());
  EXPECT_EQ((*rejected)["duplicate_of"], 1);
}

TEST_F(RequestRun, RefusalsAreRecordedAsRefusedCallsAndNothingIsProposed) {
  unkeep_r2_request(builder);
  builder.add_recon("r5", "Tax");
  expect_refused_calls({
      {{{"reconciliation", "r9"}}, no_reconciliation("r9")},
      {{{"reconciliation", "r2"}},
       "r2-run was recorded before runs kept their request; start a new run with plx run"},
      {{{"reconciliation", "Tax"}}, "r5 has no accepted version"},
      {{{"note", "soon"}}, "reconciliation is required"},
  });
}

// Only a proposing tool's entry reads arguments: any other name, a reading tool's or one that
// differs from request_run in case alone, is refused and recorded, never taken for a run request.
TEST_F(RequestRun, ANameThatIsNoProposingToolIsRefusedNotRequested) {
  const std::vector<std::string> names = {"whatever", "list_runs", "Request_run"};
  for (const std::string& tool : names) {
    auto answer = serve_proposal_tool(session(), std::nullopt, tool, {{"reconciliation", "r1"}},
                                      kProposalGateNow);
    ASSERT_FALSE(answer.has_value()) << compact_json(*answer);
    EXPECT_TRUE(answer.error().is_refusal());
    EXPECT_EQ(text_of(answer.error()), "\u201C" + tool + "\u201D is not a tool of this server");
  }
  const auto served = served_rows(builder);
  ASSERT_EQ(served.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(served[i].tool, names[i]);
    EXPECT_EQ(served[i].outcome, "refused");
  }
  EXPECT_TRUE(proposal_rows(builder).empty());
  EXPECT_TRUE(audit_events(builder).empty());
}

TEST_F(RequestRun, StoreAndDocumentFailuresRecordNothing) {
  struct Case {
    const char* name;
    const char* breaks;
    const char* mends;
  };
  for (const Case& c : {Case{"a run in progress whose queued_at is text",
                             "UPDATE run SET queued_at = 'soon' WHERE id = 'x-1'",
                             "UPDATE run SET queued_at = 25000000 WHERE id = 'x-1'"},
                        Case{"a dataset whose definition is not JSON",
                             "UPDATE staged_dataset SET definition = 'not json' WHERE id = 'd-gl'",
                             "UPDATE staged_dataset SET definition = '{}' WHERE id = 'd-gl'"}}) {
    SCOPED_TRACE(c.name);
    builder.exec(c.breaks);
    auto answer = propose({{"reconciliation", "r1"}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_FALSE(answer.error().is_refusal()) << text_of(answer.error());
    builder.exec(c.mends);
  }
  EXPECT_TRUE(proposal_rows(builder).empty());
  EXPECT_TRUE(served_rows(builder).empty());
  EXPECT_TRUE(audit_events(builder).empty());
  // Mended, the same call is recorded.
  EXPECT_EQ(proposed({{"reconciliation", "r1"}}), 1);
}

}  // namespace
}  // namespace pelcro::testing
