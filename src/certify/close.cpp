/*
 * Works out where each account stands in a certification period and serves the result as JSON. A
 * closed period is answered from the snapshot stored with its closing when there is one; otherwise
 * compute_close joins accounts, people, due dates, exemptions, runs and events. For each account,
 * fold_events reduces the events to a state and place_account turns state, due date and runs into
 * one category. The tallies by category name then give the in-scope count and whether all is
 * certified.
 */
#include "certify/close.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "certify/accounts.hpp"
#include "certify/due_dates.hpp"
#include "certify/expected.hpp"
#include "common/expected.hpp"
#include "common/text.hpp"
#include "store/cert_rows.hpp"
#include "store/core_result.hpp"

namespace pelcro::certify {

namespace {

// The order must match the Category enum: category_name indexes this array by enum value, and
// in_scope_sum walks a range of those values.
constexpr std::array<std::string_view, 8> kCategories = {
    "excluded", "not_required", "certified", "never_reconciled",
    "overdue",  "submitted",    "open",      "not_due"};

std::uint32_t count_of(const std::map<std::string, std::uint32_t>& counts, Category category) {
  auto it = counts.find(std::string(category_name(category)));
  return it == counts.end() ? 0 : it->second;
}

// Adds the categories from NotRequired to Open, leaving out excluded and not_due at the two ends.
// The sum is 64 bits wide so that adding 32-bit counts cannot wrap.
std::uint64_t in_scope_sum(const std::map<std::string, std::uint32_t>& counts) {
  std::uint64_t sum = 0;
  for (auto c = static_cast<int>(Category::NotRequired); c <= static_cast<int>(Category::Open);
       ++c) {
    sum += count_of(counts, static_cast<Category>(c));
  }
  return sum;
}

// How certification was separated from submission, for an account certified by a person: the
// last "certified" row's separation as stored, "off" read as "self" when the row says the
// certifier approved their own submission.
std::optional<std::string> separation_of(std::span<const CertEventRow> events) {
  // Read from the back so the latest certification decides. If that row stores no separation the
  // answer is none, and older rows are not consulted.
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (it->kind != "certified") continue;
    if (!it->separation) return std::nullopt;
    if (*it->separation == "off" && it->text == "self-approved") return std::string("self");
    return it->separation;
  }
  return std::nullopt;
}

// Gives the reason an account is barred, or none. Only the blank test trims the owner; the lookup
// uses the name exactly as the account writes it.
std::optional<std::string> barred_of(const Account& account, const std::set<std::string>& people) {
  if (account.excluded) return std::nullopt;
  if (text::trim(account.owner).empty()) return std::string("it has no owner");
  if (!people.contains(account.owner)) {
    return fmt::format("its owner {} is not a known person", account.owner);
  }
  return std::nullopt;
}

// Clamps instead of wrapping: a plain cast would turn 4294967296 runs into 0, and place_account
// would then call the account never reconciled.
std::uint32_t saturated(std::size_t count) {
  return static_cast<std::uint32_t>(
      std::min<std::size_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

// An open period's close (or a closed one's that stored none), computed for today.
std::expected<Coverage, CoreError> compute_close(const WorkspaceContext& workspace,
                                                 const LocalZone& zone, const CertPeriod& period) {
  ControlStore& store = workspace.store;
  // Taken once, so every account is judged against the same day, the one reported as as_of.
  const Day today = zone.day_of(workspace.clock.now());
  auto accounts = read_account_versions(store);
  if (!accounts) return forward_error(accounts);
  auto names = to_core(read_cert_people(store));
  if (!names) return forward_error(names);
  const std::set<std::string> people(std::make_move_iterator(names->begin()),
                                     std::make_move_iterator(names->end()));
  auto dues = due_dates(store, period, *accounts);
  if (!dues) return forward_error(dues);
  auto exemption_rows = to_core(read_cert_not_required(store, period.id));
  if (!exemption_rows) return forward_error(exemption_rows);
  // Rows come in seq order, so the last row of an account is the one left.
  std::map<std::string, std::string> exemptions;
  for (CertDueRow& row : *exemption_rows) {
    // The row's `due` member carries the text that is later shown as the reason for the exemption.
    exemptions.insert_or_assign(std::move(row.account), std::move(row.due));
  }

  Coverage coverage;
  // Every category starts at 0, so one without accounts still appears in the counts.
  for (std::string_view name : kCategories) coverage.counts.emplace(name, 0);
  // Runs parallel to the accounts: entry i belongs to account i. The loop adds one entry per
  // account or returns with an error, so the two have the same length when period_coverage gets
  // them.
  std::vector<std::vector<DoneRunRow>> runs_of;
  runs_of.reserve(accounts->size());
  for (const Account& account : *accounts) {
    auto runs = to_core(
        read_done_runs_by_reporting_date(store, account.recon, period.first_day, period.last_day));
    if (!runs) return forward_error(runs);
    auto events = to_core(read_cert_events(store, period.id, account.code));
    if (!events) return forward_error(events);
    auto entries = collect_event_entries(*events);
    if (!entries) return forward_error(entries);
    const CertState state = fold_events(*entries);

    std::optional<Day> due;
    if (auto it = dues->find(account.code); it != dues->end()) due = it->second;
    auto exemption = exemptions.find(account.code);
    Row row;
    row.runs = saturated(runs->size());
    const Placement placed = place_account(due, state, account.excluded.has_value(),
                                           exemption != exemptions.end(), row.runs, today);
    // Taken from the event state, not from the category, so an account that was certified and is
    // now excluded is counted as excluded but still shows who certified it.
    const bool certified = state.kind == CertState::Kind::Certified;
    row.code = account.code;
    row.name = account.name;
    row.owner = account.owner;
    row.risk = risk_word(account.risk);
    row.level = level_word(account.level);
    row.frequency = frequency_word(account.frequency);
    row.recon = account.recon;
    if (due) row.due = format_day(*due);
    row.category = category_name(placed.category);
    row.days_overdue = placed.days_overdue;
    row.submitted_by = state.submitted_by;
    row.certified_by = state.certified_by;
    row.automatic = certified && state.automatic;
    if (certified && !state.automatic) row.separation = separation_of(*events);
    if (placed.category == Category::Excluded) row.reason = account.excluded;
    // The iterator is valid here, because place_account gives NotRequired only when it was told
    // that an exemption was found.
    if (placed.category == Category::NotRequired) row.reason = exemption->second;
    row.barred = barred_of(account, people);
    // Must come before the row is moved into the list, as it reads the row's category.
    ++coverage.counts[row.category];
    coverage.accounts.push_back(std::move(row));
    runs_of.push_back(std::move(*runs));
  }
  coverage.in_scope = count_in_scope(coverage.counts);
  coverage.all_certified = all_certified_of(coverage.counts);
  auto expected = period_coverage(workspace, period, *accounts, runs_of);
  if (!expected) return forward_error(expected);
  coverage.expected = std::move(*expected);
  coverage.period = period.id;
  coverage.label = period.label;
  coverage.kind = period.kind;
  coverage.first_day = period.first_day;
  coverage.last_day = period.last_day;
  coverage.as_of = format_day(today);
  return coverage;
}

}  // namespace

std::string_view category_name(Category category) {
  return kCategories[static_cast<std::size_t>(category)];
}

// Replays the events in the order given, each one overwriting what it changes, so the order of the
// entries matters. No entries give the default state.
CertState fold_events(std::span<const CertEventEntry> entries) {
  using Kind = CertState::Kind;
  CertState state;
  for (const CertEventEntry& entry : entries) {
    switch (entry.kind) {
      case CertEventKind::Submitted:
        state.kind = Kind::Submitted;
        state.submitted_by = entry.actor;
        state.certified_by.reset();
        state.automatic = false;
        break;
      // The submitter is kept, so both people stay known after a certification.
      case CertEventKind::Certified:
        state.kind = Kind::Certified;
        state.certified_by = entry.actor;
        break;
      // No person took part, so both names are cleared and the automatic mark is set.
      case CertEventKind::AutoCertified:
        state.kind = Kind::Certified;
        state.submitted_by.reset();
        state.certified_by.reset();
        state.automatic = true;
        break;
      // A declined automatic certification leaves the state as it was.
      case CertEventKind::AutoDeclined: break;
      case CertEventKind::Returned: state.kind = Kind::Returned; break;
      // Withdraws the certification but keeps the submitter: submitted by A, certified by B, then
      // reopened leaves A and no certifier.
      case CertEventKind::Reopened:
        state.kind = Kind::Reopened;
        state.certified_by.reset();
        state.automatic = false;
        break;
    }
  }
  return state;
}

// The first test that matches decides, so their order is the rule. Without a due date an account
// is excluded or not due, whatever its events say. A certification outranks lateness, and lateness
// outranks a submission.
Placement place_account(std::optional<Day> due, const CertState& state, bool excluded,
                        bool exempted, std::uint32_t runs, Day today) {
  if (!due) return {excluded ? Category::Excluded : Category::NotDue, std::nullopt};
  if (excluded) return {Category::Excluded, std::nullopt};
  if (exempted) return {Category::NotRequired, std::nullopt};
  if (state.kind == CertState::Kind::Certified) return {Category::Certified, std::nullopt};
  // The due day itself is still on time. Due on day 100 and seen on day 103 gives 3 days late:
  // overdue with at least one run, never reconciled without, and the 3 is reported either way.
  const std::int64_t late = today.days - due->days;
  if (late >= 1) return {runs >= 1 ? Category::Overdue : Category::NeverReconciled, late};
  // Tested before the submission, so an account submitted without any run still counts as never
  // reconciled.
  if (runs == 0) return {Category::NeverReconciled, std::nullopt};
  if (state.kind == CertState::Kind::Submitted) return {Category::Submitted, std::nullopt};
  return {Category::Open, std::nullopt};
}

std::uint32_t count_in_scope(const std::map<std::string, std::uint32_t>& counts) {
  return saturated(static_cast<std::size_t>(in_scope_sum(counts)));
}

bool all_certified_of(const std::map<std::string, std::uint32_t>& counts) {
  const std::uint64_t certified = count_of(counts, Category::Certified);
  const std::uint64_t not_required = count_of(counts, Category::NotRequired);
  // At least one real certification is needed: 3 certified and 1 not required out of 4 in scope is
  // true, while 4 not required and none certified is false. Excluded and not due accounts have no
  // say, and an empty period is false.
  return certified > 0 && certified + not_required == in_scope_sum(counts);
}

// Prefers the open period that contains today, both end days included, then the first open one in
// the given order, then the first of all. The result points into the caller's span and is null
// only when that is empty.
const CertPeriod* choose_current_period(std::span<const CertPeriod> periods, Day today) {
  const CertPeriod* first_open = nullptr;
  for (const CertPeriod& period : periods) {
    if (period.state() != PeriodState::Open) continue;
    if (period.first <= today && today <= period.last) return &period;
    if (first_open == nullptr) first_open = &period;
  }
  if (first_open != nullptr) return first_open;
  return periods.empty() ? nullptr : &periods.front();
}

std::expected<std::optional<CertPeriod>, CoreError> current_period(
    const WorkspaceContext& workspace, const LocalZone& zone) {
  auto periods = read_cert_periods(workspace.store);
  if (!periods) return forward_error(periods);
  const Day today = zone.day_of(workspace.clock.now());
  const CertPeriod* chosen = choose_current_period(*periods, today);
  if (chosen == nullptr) return std::optional<CertPeriod>();
  // Returned as a copy, since the pointer refers to the local list, which ends with this function.
  return std::optional<CertPeriod>(*chosen);
}

namespace {

// The close of `period`, none when the close holds no period of that id.
std::expected<nlohmann::json, CoreError> close_of(const WorkspaceContext& workspace,
                                                  const LocalZone& zone, std::string_view id,
                                                  const CertPeriod* period) {
  if (period == nullptr) {
    // The id is matched byte for byte but quoted visibly: it may be the agent's text, and the
    // refusal is stored.
    return std::unexpected(CoreError::refusal(
        fmt::format("there is no period {}: open it first", text::visible_text(id))));
  }
  std::optional<nlohmann::json> snapshot;
  // Goes through all events so that the last closing with a stored answer wins. A stored answer
  // that cannot be read fails the request, even if a later one would have replaced it.
  for (const PeriodEventRow& event : period->events) {
    if (event.kind != "closed" || !event.coverage) continue;
    auto stored = stored_close_answer(*event.coverage);
    if (!stored) return forward_error<CoreError>(stored);
    snapshot = std::move(*stored);
  }
  // The state is checked as well because a period that is open again still has its old closing
  // event; such a period is computed afresh.
  if (period->state() == PeriodState::Closed && snapshot) return std::move(*snapshot);
  auto computed = compute_close(workspace, zone, *period);
  if (!computed) return forward_error(computed);
  return coverage_json(*computed);
}

}  // namespace

std::expected<nlohmann::json, CoreError> serve_read_close(const WorkspaceContext& workspace,
                                                          const LocalZone& zone,
                                                          std::string_view id) {
  auto period = read_cert_period(workspace.store, id);
  if (!period) return forward_error(period);
  // The pointer refers to the local period, which outlives the call; the answer is returned by
  // value.
  return close_of(workspace, zone, id, *period ? &**period : nullptr);
}

// For a caller that already has the periods: the id is looked up in the list instead of the store,
// and the answer is then built the same way.
std::expected<nlohmann::json, CoreError> serve_read_close(const WorkspaceContext& workspace,
                                                          const LocalZone& zone,
                                                          std::string_view id,
                                                          std::span<const CertPeriod> periods) {
  const auto found = std::ranges::find(periods, id, &CertPeriod::id);
  return close_of(workspace, zone, id, found != periods.end() ? &*found : nullptr);
}

}  // namespace pelcro::certify
