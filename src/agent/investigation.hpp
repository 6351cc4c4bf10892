#pragma once
// Investigations: a bounded piece of work the agent declares. Every call between
// begin_investigation and its end is a numbered step of the served-call ledger; the session
// holds the one it began, and the gate holds it to its limits on steps, seconds and rows
// (ceilings a person set when enabling the connection). An investigation ends concluded,
// unconcluded, bounded, or because a person stopped it in the application.
#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/session.hpp"
#include "store/core_error.hpp"
#include "store/ledger.hpp"
#include "values/decimal.hpp"
#include "values/time.hpp"

namespace pelcro {

struct InvestigationLimits {
  std::uint32_t steps = 0;
  std::uint32_t seconds = 0;
  std::uint64_t rows = 0;

  friend bool operator==(const InvestigationLimits&, const InvestigationLimits&) = default;
};

// The session's open investigation with what it has used so far.
struct OpenInvestigation {
  std::int64_t id = 0;
  InvestigationLimits limits;
  std::uint32_t steps_used = 0;     // recorded steps, served or refused
  std::uint64_t rows_used = 0;      // the sum of their scanned rows
  std::int64_t elapsed_micros = 0;  // now minus begun_at; negative when the clock stepped back
};

enum class LimitMet { Steps, Duration, Rows };

// "steps", "duration", "rows".
std::string_view limit_met_word(LimitMet limit);

// A limit an investigation met, with the words its bound refusal quotes.
struct LimitBreach {
  LimitMet limit;
  std::string words;
};

// {"rows", "seconds", "steps"}.
nlohmann::json limits_json(const InvestigationLimits& limits);
// "{steps} steps · {seconds} s · {rows with thousands separators} rows".
std::string budget_text(const InvestigationLimits& limits);

// The ceilings of a connection's limits row, and the defaults when it has none.
InvestigationLimits ceiling_limits(const std::optional<ConnectionLimit>& limit);
// The row's confirm_above (negative read as 0), or 1,000,000 when there is no row.
std::uint64_t confirm_above_of(const std::optional<ConnectionLimit>& limit);

// How long a call may run: what the open investigation has left of its seconds (its elapsed
// time read as 0 when the clock stepped back), else the connection's max_seconds, 1,800
// without a limits row.
std::chrono::microseconds call_time_bound(const std::optional<OpenInvestigation>& open,
                                          const std::optional<ConnectionLimit>& limit);

// The limits an investigation asks for, each at least 1 and at most its ceiling; a value not
// requested takes the ceiling. Requested values below 0 have been read as 0.
std::expected<InvestigationLimits, CoreError> check_investigation_limits(
    const InvestigationLimits& ceiling, std::optional<std::uint64_t> steps,
    std::optional<std::uint64_t> seconds, std::optional<std::uint64_t> rows);

// The steps limit met first, else the duration limit; none when neither is met.
std::optional<LimitBreach> limit_before_step(const OpenInvestigation& open);

// Whether rows_used + rows_added (held at the largest value rather than overflowing) stays
// within rows_limit; the rows breach when it does not.
std::expected<void, LimitBreach> check_rows_limit(std::uint64_t rows_limit, std::uint64_t rows_used,
                                                  std::uint64_t rows_added);

// What a conclusion rests on once accepted.
struct AcceptedConclusion {
  std::string text;
  std::vector<std::uint32_t> steps;  // ascending
};

// Checks the conclusion text and the steps it names against the recorded steps. A named step
// is any JSON integer, so it is held wide enough for both signed and unsigned ones.
std::expected<AcceptedConclusion, CoreError> check_conclusion(
    bool reached, std::string_view conclusion, const std::vector<Int128>& requested,
    const std::vector<ServedStep>& recorded);

// The investigation's recorded steps, in step order: its rows of agent_served from the row id
// at which it began (StepRows).
std::expected<std::vector<ServedStep>, CoreError> recorded_steps(AgentSession& session,
                                                                 std::int64_t investigation);

// The number of the investigation's next step (the highest recorded + 1), taken inside the write
// transaction that records it.
std::expected<std::uint32_t, CoreError> next_step(AgentSession& session,
                                                  std::int64_t investigation);

// Once the transaction that wrote the investigation's step as row `row_id` has committed.
void keep_step(AgentSession& session, std::int64_t investigation, std::int64_t row_id);

// The session's open investigation read with its usage at `now`; none when the session holds
// none or its row is gone. An investigation ended from outside is forgotten and refused.
std::expected<std::optional<OpenInvestigation>, CoreError> load_session_investigation(
    AgentSession& session, Instant now);

// Ends the investigation as bounded by `breach` and forgets it; always gives the bound
// refusal, or the failure met on the way (which leaves the investigation open).
CoreError bound_investigation(AgentSession& session, const OpenInvestigation& open,
                              const LimitBreach& breach, std::string_view tool,
                              const nlohmann::json& arguments, Instant now);

// Inserts the investigation and its audit event in one write transaction, after checking that
// the connection is still enabled; the new id, or none when it no longer is. The audit event
// is dated at the row's begun_at. A failure of `before_commit` rolls both back.
std::expected<std::optional<std::int64_t>, CoreError> insert_investigation(
    ControlStore& store, const NewInvestigation& row, std::string_view actor,
    const InvestigationLimits& limits, const BeforeCommit& before_commit = {});

// The two investigation tools, handled by the gate and never recorded as steps. A call the
// host cancelled before its rows commit changes nothing: the rows are rolled back and the
// call is refused as cancelled (its reply is never sent). Once they commit, a cancel comes too
// late and the answer is sent.
std::expected<nlohmann::json, CoreError> begin_investigation(AgentSession& session,
                                                             const nlohmann::json& arguments);
std::expected<nlohmann::json, CoreError> conclude_investigation(AgentSession& session,
                                                                const nlohmann::json& arguments);

}  // namespace pelcro
