/*
 * Runs an investigation from its beginning to its end and measures what it uses against its
 * limits. begin_investigation writes a row with limits no higher than the connection's ceilings
 * and stores its id in the session. Later calls go through load_session_investigation, which
 * rebuilds the usage from the recorded steps, so no running total is kept in memory.
 * limit_before_step and check_rows_limit report a breach without ending anything;
 * bound_investigation writes that end, and conclude_investigation writes the agent's own. The
 * session forgets the id only after an end is known to be written, so a failed write leaves the
 * investigation open.
 */
#include "agent/investigation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

#include "agent/agent_text.hpp"
#include "agent/connection.hpp"
#include "agent/served.hpp"
#include "agent/tool_arguments.hpp"
#include "common/compact_json.hpp"
#include "common/expected.hpp"

namespace pelcro {

namespace {

// These four stand in for a connection without a limits row; a row, when there is one, replaces
// them all together.
constexpr std::uint32_t kDefaultSteps = 50;
constexpr std::uint32_t kDefaultSeconds = 1800;
constexpr std::uint64_t kDefaultRows = 10'000'000;
constexpr std::uint64_t kDefaultConfirmAbove = 1'000'000;
// Counted on the request as it came, repeats included, which also keeps the nested searches in
// check_conclusion short.
constexpr std::size_t kMostConcludedSteps = 200;
constexpr std::int64_t kMicrosPerSecond = 1'000'000;

// Signed values from the ledger or a request pass through here before unsigned arithmetic. A plain
// cast would turn -1 into the largest 64-bit value, and a row limit into no limit at all.
std::uint64_t non_negative(std::int64_t value) {
  return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

// Holds the sum at the largest value. A wrapped sum would come out small and let a used-up row
// budget look nearly unused.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// now - then without overflowing: held at the nearest end of the signed range.
std::int64_t elapsed_between(Instant then, Instant now) {
  std::int64_t elapsed = 0;
  if (__builtin_sub_overflow(now.utc_micros, then.utc_micros, &elapsed)) {
    // A difference overflows only when the two times have opposite signs, so comparing them tells
    // which end it passed.
    return now.utc_micros > then.utc_micros ? std::numeric_limits<std::int64_t>::max()
                                            : std::numeric_limits<std::int64_t>::min();
  }
  return elapsed;
}

// Keeps "not asked for" apart from "asked for too little": without a value the result is none and
// checked_limit gives the ceiling, while -5 becomes 0 and is refused there as below 1.
std::optional<std::uint64_t> requested_value(const nlohmann::json& arguments,
                                             std::string_view key) {
  auto value = argument_i64(arguments, key);
  if (!value) return std::nullopt;
  return non_negative(*value);
}

// Compares at 64 bits and narrows only afterwards. With a 32-bit ceiling of 50, a request for
// 4294967297 is refused; narrowed first, it would have become 1 and passed.
template <class Limit>
std::expected<Limit, CoreError> checked_limit(std::string_view name, Limit ceiling,
                                              std::optional<std::uint64_t> requested) {
  if (!requested) return ceiling;
  if (*requested == 0)
    return std::unexpected(CoreError::refusal(fmt::format("{} is at least 1", name)));
  // Asking for exactly the ceiling is allowed.
  if (*requested > ceiling) {
    return std::unexpected(CoreError::refusal(fmt::format(
        "{} {} is above this connection's limit of {}, which a person set when enabling it; an "
        "investigation may only ask for less",
        name, *requested, ceiling)));
  }
  // Loses nothing, since the value is now known to be at most a ceiling of this same type.
  return static_cast<Limit>(*requested);
}

std::string step_text(Int128 step) { return format_int128(step); }

// The host's cancel, read before an investigation tool's rows commit, rolls them back: the
// call's reply is never sent, so nothing it would have told may stand.
BeforeCommit unless_cancelled(AgentSession& session) {
  // The check holds the session by reference, so it must run while the session lives; both callers
  // use it up within the write it is passed to.
  return [&session]() -> std::expected<void, CoreError> {
    if (cancelled_by_host(session)) return std::unexpected(cancelled_call());
    return {};
  };
}

// Gives a pointer into `recorded`, good only while that vector is neither changed nor destroyed;
// null when no step has the number.
const ServedStep* find_step(const std::vector<ServedStep>& recorded, Int128 step) {
  // Step numbers are 32-bit, so -1 or 4294967296 cannot match and is turned away before the
  // search. The comparison below widens the recorded number rather than narrowing the requested
  // one, which could make a huge number equal a real step.
  if (step < 0 || step > std::numeric_limits<std::uint32_t>::max()) return nullptr;
  auto found = std::find_if(recorded.begin(), recorded.end(), [&](const ServedStep& s) {
    return static_cast<Int128>(s.step) == step;
  });
  return found == recorded.end() ? nullptr : &*found;
}

}  // namespace

// The word is also stored, as the end's limit_met and in the audit event, so changing one changes
// what is written to the ledger and not just a message.
std::string_view limit_met_word(LimitMet limit) {
  switch (limit) {
    case LimitMet::Steps: return "steps";
    case LimitMet::Duration: return "duration";
    case LimitMet::Rows: return "rows";
  }
  return "";
}

nlohmann::json limits_json(const InvestigationLimits& limits) {
  return nlohmann::json{
      {"rows", limits.rows}, {"seconds", limits.seconds}, {"steps", limits.steps}};
}

std::string budget_text(const InvestigationLimits& limits) {
  return fmt::format("{} steps · {} s · {} rows", limits.steps, limits.seconds,
                     format_thousands(limits.rows));
}

// A negative max_rows gives a ceiling of 0: any number of rows asked for is then refused, and an
// investigation that asks for none gets a budget of 0, within which only steps adding no rows fit.
InvestigationLimits ceiling_limits(const std::optional<ConnectionLimit>& limit) {
  if (!limit) return {kDefaultSteps, kDefaultSeconds, kDefaultRows};
  return {limit->max_steps, limit->max_seconds, non_negative(limit->max_rows)};
}

std::uint64_t confirm_above_of(const std::optional<ConnectionLimit>& limit) {
  return limit ? non_negative(limit->confirm_above) : kDefaultConfirmAbove;
}

std::chrono::microseconds call_time_bound(const std::optional<OpenInvestigation>& open,
                                          const std::optional<ConnectionLimit>& limit) {
  if (!open) return std::chrono::seconds(ceiling_limits(limit).seconds);
  // Widened before multiplying: in 32 bits the product would wrap from 4,295 seconds on.
  const std::int64_t allowed = static_cast<std::int64_t>(open->limits.seconds) * kMicrosPerSecond;
  const std::int64_t elapsed = std::max<std::int64_t>(open->elapsed_micros, 0);
  // With 1,800 seconds allowed and 600 gone, 1,200 remain; once the time is used up the bound is
  // 0, never negative.
  return std::chrono::microseconds(std::max<std::int64_t>(allowed - elapsed, 0));
}

// Checks steps, then seconds, then rows, and the first one out of range is the only one reported.
std::expected<InvestigationLimits, CoreError> check_investigation_limits(
    const InvestigationLimits& ceiling, std::optional<std::uint64_t> steps,
    std::optional<std::uint64_t> seconds, std::optional<std::uint64_t> rows) {
  InvestigationLimits limits;
  auto checked_steps = checked_limit("steps", ceiling.steps, steps);
  if (!checked_steps) return forward_error(checked_steps);
  limits.steps = *checked_steps;
  auto checked_seconds = checked_limit("seconds", ceiling.seconds, seconds);
  if (!checked_seconds) return forward_error(checked_seconds);
  limits.seconds = *checked_seconds;
  auto checked_rows = checked_limit("rows", ceiling.rows, rows);
  if (!checked_rows) return forward_error(checked_rows);
  limits.rows = *checked_rows;
  return limits;
}

std::optional<LimitBreach> limit_before_step(const OpenInvestigation& open) {
  // The call being judged would itself be the next step, so equality already breaches: with a
  // limit of 50, 49 recorded steps let one more through and 50 do not. Refused steps count as
  // well.
  if (open.steps_used >= open.limits.steps) {
    return LimitBreach{LimitMet::Steps,
                       fmt::format("its limit of {} steps is reached; nothing more was served",
                                   open.limits.steps)};
  }
  // At most 2^32 seconds, so the product stays far inside 64 bits; a clock that stepped back
  // gives a negative elapsed time, which never meets it.
  if (open.elapsed_micros >= static_cast<std::int64_t>(open.limits.seconds) * kMicrosPerSecond) {
    return LimitBreach{LimitMet::Duration,
                       fmt::format("its limit of {} seconds is reached; nothing more was served",
                                   open.limits.seconds)};
  }
  return std::nullopt;
}

std::expected<void, LimitBreach> check_rows_limit(std::uint64_t rows_limit, std::uint64_t rows_used,
                                                  std::uint64_t rows_added) {
  std::uint64_t total = saturating_add(rows_used, rows_added);
  // Reaching the limit exactly is allowed: with a limit of 1,000 and 900 used, a step of 100 rows
  // passes and one of 101 does not.
  if (total <= rows_limit) return {};
  return std::unexpected(LimitBreach{
      LimitMet::Rows,
      fmt::format("this step would bring it to {} rows served or scanned, past its limit of {}; "
                  "it was not served",
                  format_thousands(total), format_thousands(rows_limit))});
}

// The text is checked whether or not a conclusion was reached. Without one, the list of steps may
// be empty, but any step it does name must still meet every rule below.
std::expected<AcceptedConclusion, CoreError> check_conclusion(
    bool reached, std::string_view conclusion, const std::vector<Int128>& requested,
    const std::vector<ServedStep>& recorded) {
  auto text = check_agent_text(reached ? "the conclusion" : "why no conclusion was reached",
                               conclusion, true);
  if (!text) return forward_error(text);
  if (reached && requested.empty()) {
    return std::unexpected(CoreError::refusal(
        "a conclusion names the steps it rests on (rests_on): a conclusion without its trace is "
        "not one; if none was reached, say so with reached false"));
  }
  // Comes before repeats are looked for, so 201 mentions of one step are refused for their number,
  // not as a repeat.
  if (requested.size() > kMostConcludedSteps) {
    return std::unexpected(CoreError::refusal(
        fmt::format("a conclusion names at most {} steps", kMostConcludedSteps)));
  }
  std::vector<std::uint32_t> steps;
  steps.reserve(requested.size());
  for (Int128 step : requested) {
    const ServedStep* found = find_step(recorded, step);
    if (found == nullptr) {
      return std::unexpected(CoreError::refusal(
          fmt::format("step {} is not a step of this investigation", step_text(step))));
    }
    if (!found->served) {
      return std::unexpected(CoreError::refusal(fmt::format(
          "step {} was refused, so nothing it served can be rested on", step_text(step))));
    }
    // `steps` holds the ones accepted so far, so the second mention is the one that fails.
    if (std::find(steps.begin(), steps.end(), found->step) != steps.end()) {
      return std::unexpected(
          CoreError::refusal(fmt::format("step {} is named twice", step_text(step))));
    }
    steps.push_back(found->step);
  }
  // The order of the request is not kept: 7, 3, 5 is recorded as 3, 5, 7.
  std::sort(steps.begin(), steps.end());
  return AcceptedConclusion{std::move(*text), std::move(steps)};
}

namespace {

// Where the investigation's rows lie, as far as this session knows (anywhere for an
// investigation it did not begin).
std::optional<std::int64_t> rows_from(const AgentSession& session, std::int64_t investigation) {
  // The row bound belongs to one investigation. Applied to another, it could hide steps written
  // before that row, so a different id gets no bound.
  const StepRows& rows = session.step_rows;
  return rows.investigation == investigation ? rows.from : std::nullopt;
}

}  // namespace

std::expected<std::vector<ServedStep>, CoreError> recorded_steps(AgentSession& session,
                                                                 std::int64_t investigation) {
  return read_served_steps(session.write_store, investigation, rows_from(session, investigation));
}

std::expected<std::uint32_t, CoreError> next_step(AgentSession& session,
                                                  std::int64_t investigation) {
  return next_served_step(session.write_store, investigation, rows_from(session, investigation));
}

void keep_step(AgentSession& session, std::int64_t investigation, std::int64_t row_id) {
  StepRows& rows = session.step_rows;
  // The bound only ever moves down. With a bound of 120, a step written as row 118 lowers it to
  // 118, since later reads from 120 would miss that step and undercount the usage; row 125 changes
  // nothing. Without a bound there is nothing to lower.
  if (rows.investigation == investigation && rows.from && row_id < *rows.from) rows.from = row_id;
}

// Has three outcomes callers must tell apart: an open investigation, none, or an error. An end
// written from outside arrives as a refusal, while a failed read passes its own error on.
std::expected<std::optional<OpenInvestigation>, CoreError> load_session_investigation(
    AgentSession& session, Instant now) {
  if (!session.open_investigation) return std::optional<OpenInvestigation>();
  std::int64_t id = *session.open_investigation;
  auto rows = read_investigations(session.write_store, id);
  if (!rows) return forward_error(rows);
  // A row that is gone leaves the session's id in place; every later call finds none again.
  if (rows->empty()) return std::optional<OpenInvestigation>();
  const InvestigationRow& row = rows->back();
  // The id is dropped before refusing, so exactly one call is told of the end; the next finds no
  // investigation in the session.
  if (row.end) {
    session.open_investigation.reset();
    return std::unexpected(CoreError::refusal(fmt::format(
        "investigation {} was {} by {} at {}; this call was not served. Its trace is kept. "
        "begin_investigation starts another",
        id, row.end->kind, row.end->by, format_instant(row.end->at))));
  }
  auto steps = recorded_steps(session, id);
  if (!steps) return forward_error(steps);
  OpenInvestigation open;
  open.id = row.id;
  // The limits come from the investigation's own row, so changing the connection's limits later
  // does not alter one already open.
  open.limits = {row.max_steps, row.max_seconds, non_negative(row.max_rows)};
  // Held at the largest value because a plain narrowing of 4294967296 steps would give 0 and hand
  // the whole budget back.
  open.steps_used = steps->size() > std::numeric_limits<std::uint32_t>::max()
                        ? std::numeric_limits<std::uint32_t>::max()
                        : static_cast<std::uint32_t>(steps->size());
  for (const ServedStep& step : *steps) {
    // A negative scanned count adds nothing, so no step can give rows back to the budget.
    open.rows_used = saturating_add(open.rows_used, non_negative(step.scanned));
  }
  open.elapsed_micros = elapsed_between(row.begun_at, now);
  return std::optional<OpenInvestigation>(open);
}

// The caller has already found the breach; nothing here tests the limits again. Every path returns
// an error, so the call that met the limit is never answered with data.
CoreError bound_investigation(AgentSession& session, const OpenInvestigation& open,
                              const LimitBreach& breach, std::string_view tool,
                              const nlohmann::json& arguments, Instant now) {
  auto actor = agent_actor(session);
  if (!actor) return std::move(actor.error());
  std::string_view word = limit_met_word(breach.limit);
  // The detail keeps the call that met the limit, with its tool, its arguments and the breach's
  // words. A bounded end rests on no steps, hence the empty list.
  InvestigationEnd end{
      .kind = "bounded",
      .text = std::nullopt,
      .rests_on = "[]",
      .limit_met = std::string(word),
      .detail = ledger_json(
          {{"arguments", arguments}, {"tool", std::string(tool)}, {"words", breach.words}}),
      .by = *actor,
      .at = now,
  };
  AuditEvent event = agent_audit_event(
      now, *actor, AgentAction::InvestigationEnded, std::nullopt, std::nullopt,
      compact_json({{"end", "bounded"}, {"investigation", open.id}, {"limit", std::string(word)}}));
  if (auto ended = end_investigation(session.write_store, open.id, end, event); !ended) {
    return std::move(ended.error());
  }
  // Reached only when writing the end did not fail. After a failure the session still holds the
  // id, and the next call is measured against the same limits.
  session.open_investigation.reset();
  return CoreError::refusal(fmt::format(
      "investigation {} is bounded: {}. Its trace of {} steps is kept, marked bounded rather than "
      "complete; this call was not served",
      open.id, breach.words, open.steps_used));
}

std::expected<std::optional<std::int64_t>, CoreError> insert_investigation(
    ControlStore& store, const NewInvestigation& row, std::string_view actor,
    const InvestigationLimits& limits, const BeforeCommit& before_commit) {
  // The enabled check, both inserts and the caller's last check share one transaction, so no
  // investigation is left without its audit event. The row goes in first because the event quotes
  // its id.
  return in_write_transaction(
      store, [&]() -> std::expected<std::optional<std::int64_t>, CoreError> {
        auto enabled = connection_enabled(store, row.connection);
        if (!enabled) return forward_error(enabled);
        // None rather than an error, so the caller can tell a disabled connection from a failing
        // store and word the refusal itself.
        if (!*enabled) return std::optional<std::int64_t>();
        auto id = insert_investigation_row(store, row);
        if (!id) return forward_error(id);
        AuditEvent event = agent_audit_event(
            row.begun_at, std::string(actor), AgentAction::InvestigationBegun, std::nullopt,
            std::nullopt, compact_json({{"investigation", *id}, {"limits", limits_json(limits)}}));
        if (auto audited = insert_audit_event(store, event); !audited) {
          return forward_error(audited);
        }
        // Asked last, so a cancel that arrives during the inserts is still seen. The default
        // argument is empty and must not be called.
        if (before_commit) {
          if (auto go_on = before_commit(); !go_on) return forward_error(go_on);
        }
        return std::optional<std::int64_t>(*id);
      });
}

std::expected<nlohmann::json, CoreError> begin_investigation(AgentSession& session,
                                                             const nlohmann::json& arguments) {
  Instant now = session.now();
  auto open = load_session_investigation(session, now);
  // The first test asks whether the load succeeded, the second whether it found an investigation;
  // only both together block a new one.
  if (open && *open) {
    return std::unexpected(CoreError::refusal(fmt::format(
        "investigation {} is open in this session: conclude_investigation ends it first",
        (*open)->id)));
  }
  // An end written from outside has just made the session forget its investigation: a new
  // one may begin, and the stop is not reported.
  if (!open && !open.error().is_refusal()) return forward_error(open);

  auto question = check_agent_text("the question", argument_text(arguments, "question"), true);
  if (!question) return forward_error(question);

  auto limit = read_connection_limit(session.read_store, session.connection_id);
  if (!limit) return forward_error(limit);
  std::uint64_t confirm_above = confirm_above_of(*limit);

  // Settled before anything is written, so a refused limit leaves no row behind.
  auto limits = check_investigation_limits(
      ceiling_limits(*limit), requested_value(arguments, "steps"),
      requested_value(arguments, "seconds"), requested_value(arguments, "rows"));
  if (!limits) return forward_error(limits);

  auto actor = agent_actor(session);
  if (!actor) return forward_error(actor);

  // The row stores its row limit as a signed number; the clamp keeps the conversion from turning a
  // larger one negative. The start time is the `now` taken on entry, so time spent in this call
  // already counts towards the duration.
  NewInvestigation row{
      .connection = session.connection_id,
      .session = session.session_id,
      .client = session.client_name,
      .question = *question,
      .max_steps = limits->steps,
      .max_seconds = limits->seconds,
      .max_rows = static_cast<std::int64_t>(
          std::min<std::uint64_t>(limits->rows, std::numeric_limits<std::int64_t>::max())),
      .begun_at = now,
  };
  // Its steps are the rows written once it exists: only those from the ledger's end now are read
  // for them.
  auto from = served_rows_end(session.write_store);
  // The ledger's end is taken before the insert; read afterwards, it could already lie past a step
  // of the new investigation.
  if (!from) return forward_error(from);
  auto inserted =
      insert_investigation(session.write_store, row, *actor, *limits, unless_cancelled(session));
  if (!inserted) return forward_error(inserted);
  // The connection was found disabled inside the transaction. The connection check is asked first
  // because it may give a more exact refusal; the fixed sentence serves when that check passes.
  if (!*inserted) {
    auto connection = check_agent_connection(session);
    if (!connection) return forward_error(connection);
    return std::unexpected(CoreError::refusal("this connection was disabled; nothing was begun"));
  }
  std::int64_t id = **inserted;
  // Set only after the commit, so a cancelled or failed insert leaves the session without an
  // investigation.
  session.open_investigation = id;
  // The id is stored with the bound because rows_from and keep_step ignore the bound unless the
  // ids match.
  session.step_rows = StepRows{.investigation = id, .from = *from};

  auto workspace = workspace_ref(session);
  if (!workspace) return forward_error(workspace);
  return nlohmann::json{
      {"investigation", id},
      {"question", *question},
      {"limits", limits_json(*limits)},
      {"confirm_above", confirm_above},
      {"workspace", std::move(*workspace)},
      {"next",
       fmt::format("Investigation {} is open. Every call from now until conclude_investigation is "
                   "a step of it, numbered and recorded with exactly what was served. Its limits: "
                   "{}. A call that would pass one is not served, and the investigation ends "
                   "bounded. A person can watch it and stop it in pelcro.",
                   id, budget_text(*limits))},
  };
}

std::expected<nlohmann::json, CoreError> conclude_investigation(AgentSession& session,
                                                                const nlohmann::json& arguments) {
  Instant now = session.now();
  // A missing number is read as 0 and goes through the same comparison with the open
  // investigation's id as a given one.
  std::int64_t named = argument_i64(arguments, "investigation").value_or(0);
  auto open = load_session_investigation(session, now);
  // Unlike begin_investigation, this passes on the refusal for an end written from outside, so the
  // agent learns who ended the work and when.
  if (!open) return forward_error(open);
  if (!*open || (*open)->id != named) {
    return std::unexpected(CoreError::refusal(fmt::format(
        "investigation {} is not open in this session; only the investigation this session "
        "began, and has not ended, can be concluded",
        named)));
  }
  std::int64_t id = (*open)->id;
  auto recorded = recorded_steps(session, id);
  if (!recorded) return forward_error(recorded);

  // Only a JSON true counts as reached. A missing value or the string "true" is read as not
  // reached, which never claims more than the agent said.
  bool reached = arguments.is_object() && arguments.contains("reached") &&
                 arguments["reached"].is_boolean() && arguments["reached"].get<bool>();
  std::vector<Int128> requested;
  if (arguments.is_object() && arguments.contains("rests_on") && arguments["rests_on"].is_array()) {
    for (const auto& element : arguments["rests_on"]) {
      // Unsigned is tested first because is_number_integer holds for unsigned numbers too. Read as
      // signed, 18446744073709551615 would become -1; kept as it is, the refusal quotes the number
      // the agent sent.
      if (element.is_number_unsigned()) {
        requested.push_back(static_cast<Int128>(element.get<std::uint64_t>()));
      } else if (element.is_number_integer()) {
        requested.push_back(static_cast<Int128>(element.get<std::int64_t>()));
      }
    }
  }
  auto accepted =
      check_conclusion(reached, argument_text(arguments, "conclusion"), requested, *recorded);
  if (!accepted) return forward_error(accepted);

  auto actor = agent_actor(session);
  if (!actor) return forward_error(actor);

  std::string kind = reached ? "concluded" : "unconcluded";
  // One sorted list serves the row, the audit event and the reply, so the three cannot disagree.
  nlohmann::json rests_on = accepted->steps;
  InvestigationEnd end{
      .kind = kind,
      .text = accepted->text,
      .rests_on = compact_json(rests_on),
      .limit_met = std::nullopt,
      .detail = "{}",
      .by = *actor,
      .at = now,
  };
  AuditEvent event = agent_audit_event(
      now, *actor, AgentAction::InvestigationEnded, std::nullopt, std::nullopt,
      compact_json({{"end", kind}, {"investigation", id}, {"rests_on", rests_on}}));
  auto written = end_investigation(session.write_store, id, end, event, unless_cancelled(session));
  if (!written) return forward_error(written);
  // Forgotten in both remaining cases, whether this call wrote the end or another had already done
  // so. A cancel or a failed write returned above, with the investigation still open to be
  // concluded again.
  session.open_investigation.reset();
  // Another end was written between the load above and this write. That end stands, and this
  // conclusion is not recorded.
  if (!*written) {
    return std::unexpected(CoreError::refusal(fmt::format("investigation {} ended meanwhile", id)));
  }

  nlohmann::json narrative_steps = nlohmann::json::array();
  for (std::uint32_t step : accepted->steps) {
    // The accepted steps came from this same list, so each is found again; the test that decides
    // is whether the step has a narrative.
    if (const ServedStep* found = find_step(*recorded, step); found && found->narrative) {
      narrative_steps.push_back(step);
    }
  }
  nlohmann::json proposals = nlohmann::json::array();
  // Proposals are gathered from all recorded steps, not just those the conclusion rests on, so one
  // made along the way is still listed.
  for (const ServedStep& step : *recorded) {
    if (step.proposal) proposals.push_back(*step.proposal);
  }
  auto workspace = workspace_ref(session);
  if (!workspace) return forward_error(workspace);
  return nlohmann::json{
      {"investigation", id},
      {"state", kind},
      {"rests_on", rests_on},
      {"narrative_steps", std::move(narrative_steps)},
      {"proposals", std::move(proposals)},
      {"workspace", std::move(*workspace)},
      {"next",
       "Recorded with its trace. A person reads it, and can re-run any step; nothing has changed, "
       "and each proposal waits for a person."},
  };
}

}  // namespace pelcro
