#include "agent/proposal_listing.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <utility>

#include "agent/proposal_object.hpp"
#include "agent/session.hpp"
#include "common/expected.hpp"
#include "store/proposal_rows.hpp"
#include "store/transaction_scope.hpp"

namespace pelcro {

static_assert(static_cast<std::size_t>(ProposalState::Presented) + 1 == ProposalListing::kStates);

ProposalListing::ProposalListing(ChangeMark mark, const std::vector<ListedProposal>& rows,
                                 bool by_row)
    : kept_(true), by_row_(by_row), mark_(mark) {
  add(rows);
}

ListingState ProposalListing::state(const std::optional<ChangeMark>& now) const {
  if (!kept_) return ListingState::ReadAnew;
  if (!now || !mark_.same_as(*now)) return ListingState::Stale;
  // Past the highest id there can be, SQLite gives a new row an id wherever it finds room.
  if (!rows_.empty() && rows_.back().id == std::numeric_limits<std::int64_t>::max()) {
    return ListingState::Stale;
  }
  return ListingState::Kept;
}

void ProposalListing::add(const std::vector<ListedProposal>& rows) {
  rows_.insert(rows_.end(), rows.rbegin(), rows.rend());
  for (const ListedProposal& row : rows) {
    ++counts_[row.mine ? 1 : 0][static_cast<std::size_t>(row.state)];
  }
}

std::uint64_t ProposalListing::count(std::optional<ProposalState> state, bool mine) const {
  std::uint64_t total = 0;
  for (std::size_t by = mine ? 1 : 0; by < 2; ++by) {
    for (std::size_t s = 0; s < kStates; ++s) {
      if (!state || static_cast<std::size_t>(*state) == s) total += counts_[by][s];
    }
  }
  return total;
}

namespace {

constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kHighest = std::numeric_limits<std::int64_t>::max();

// `body` in a read transaction of its own, or in the caller's when it holds one.
template <class F>
auto in_snapshot(ControlStore& store, F&& body) -> std::invoke_result_t<F&> {
  if (store.in_transaction()) return body();
  return in_read_transaction(store, std::forward<F>(body));
}

// When a span ends: never while the caller holds the snapshot, else once `span` has passed.
class SpanClock {
 public:
  SpanClock(const ControlStore& store, std::chrono::nanoseconds span)
      : own_(!store.in_transaction()), until_(std::chrono::steady_clock::now() + span) {}
  bool over() const { return own_ && std::chrono::steady_clock::now() >= until_; }

 private:
  bool own_;
  std::chrono::steady_clock::time_point until_;
};

// Reads `step` in spans: each runs it in a snapshot of its own with a fresh clock, until it says
// it reached the end.
template <class Step>
std::expected<void, CoreError> in_spans(ControlStore& store, std::chrono::nanoseconds span,
                                        Step&& step) {
  for (bool done = false; !done;) {
    auto read = in_snapshot(
        store, [&]() -> std::expected<bool, CoreError> { return step(SpanClock(store, span)); });
    if (!read) return forward_error(read);
    done = *read;
  }
  return {};
}

// One decision as the rows it is on need it; its failures held apart, being few.
struct Decided {
  std::int64_t proposal = 0;
  std::int64_t row = 0;
  std::uint32_t seq = 0;
  ProposalState named = ProposalState::Pending;
  bool decided = false;
  bool presented = false;
  std::int32_t unreadable = -1;  // into Reading::failures
  std::int32_t bad_outcome = -1;
};

// The rows as they are read and checked, in the statement's order.
struct Reading {
  std::vector<Decided> decisions;
  std::vector<CoreError> failures;
  std::vector<ListedProposal> rows;
  // The first row that could not be viewed: it fails the reading once every row has been read,
  // unless a row that cannot be read fails it first.
  std::optional<CoreError> unviewable;
  // Every conversation's answers, read once; none when chat_turn has no row ids (each
  // presented proposal's conversation is then read on its own).
  std::optional<PresentationVerdicts> verdicts;

  std::int32_t hold(CoreError error) {
    failures.push_back(std::move(error));
    return static_cast<std::int32_t>(failures.size() - 1);
  }
  DecisionFacts facts(const Decided& d) const {
    DecisionFacts facts{
        .decided = d.decided, .presented = d.presented, .named = d.named, .seq = d.seq};
    if (d.bad_outcome >= 0) facts.bad_outcome = failures[static_cast<std::size_t>(d.bad_outcome)];
    return facts;
  }
};

// The decisions, each as its facts; none when agent_decision has no row ids.
std::expected<bool, CoreError> read_decisions(ControlStore& store, std::chrono::nanoseconds span,
                                              Reading& reading) {
  std::int64_t from = kLowest;
  bool ordered = true;
  // The row of the highest rowid there can be is the last.
  bool any_last = false;
  auto read = in_spans(store, span, [&](const SpanClock& clock) -> std::expected<bool, CoreError> {
    auto cursor = DecisionCursor::open(store, from);
    if (!cursor) return forward_error(cursor);
    if (!*cursor) {
      ordered = false;
      return true;
    }
    for (bool any = false;; any = true) {
      if (any && clock.over()) return false;
      auto row = (*cursor)->next();
      if (!row) return forward_error(row);
      if (!*row) return true;
      const StoredDecision& d = (*row)->cells;
      if (d.row == kHighest) any_last = true;
      from = any_last ? from : d.row + 1;
      // A decision no integer id equals joins no proposal: no row shows it.
      if (!d.proposal) {
        if (any_last) return true;
        continue;
      }
      Decided kept{.proposal = *d.proposal, .row = d.row};
      if ((*row)->unreadable) {
        kept.unreadable = reading.hold(CoreError(std::move(*(*row)->unreadable)));
      } else {
        DecisionFacts facts = decision_facts(d.decision);
        kept.seq = facts.seq;
        kept.named = facts.named;
        kept.decided = facts.decided;
        kept.presented = facts.presented;
        if (facts.bad_outcome) kept.bad_outcome = reading.hold(std::move(*facts.bad_outcome));
      }
      reading.decisions.push_back(kept);
      if (any_last) return true;
    }
  });
  if (!read) return forward_error(read);
  // By proposal, each proposal's in the order they were made.
  std::stable_sort(reading.decisions.begin(), reading.decisions.end(),
                   [](const Decided& a, const Decided& b) { return a.proposal < b.proposal; });
  return ordered;
}

// Every turn that answers a presentation, in spans.
std::expected<void, CoreError> read_verdicts(ControlStore& store, std::chrono::nanoseconds span,
                                             Reading& reading) {
  PresentationVerdicts verdicts;
  std::int64_t from = kLowest;
  bool rowids = true;
  auto read = in_spans(store, span, [&](const SpanClock& clock) -> std::expected<bool, CoreError> {
    bool ended = true;
    bool any = false;
    auto each = each_chat_turn_from(store, from,
                                    [&](std::int64_t rowid, std::string_view scope,
                                        const std::expected<ChatTurnCells, CoreError>& turn) {
                                      if (any && clock.over()) {
                                        ended = false;
                                        return false;
                                      }
                                      any = true;
                                      verdicts.add(rowid, scope, turn);
                                      if (rowid == kHighest) return false;
                                      from = rowid + 1;
                                      return true;
                                    });
    if (!each) return forward_error(each);
    rowids = *each;
    return ended;
  });
  if (!read) return forward_error(read);
  if (rowids) reading.verdicts = std::move(verdicts);
  return {};
}

// One proposal's rows, checked, its decisions those of `decisions` in rowid order. A row that
// cannot be read fails at once.
std::expected<void, CoreError> check_proposal(AgentSession& session, Reading& reading,
                                              const ReadCells<ProposalCells>& read,
                                              std::span<const Decided> decisions) {
  const auto unreadable = [&](const Decided& d) -> std::optional<CoreError> {
    if (d.unreadable < 0) return std::nullopt;
    return reading.failures[static_cast<std::size_t>(d.unreadable)];
  };
  // A row's decision cells are read before its proposal's.
  if (!decisions.empty()) {
    if (auto failed = unreadable(decisions.front())) return std::unexpected(std::move(*failed));
  }
  if (read.unreadable) return std::unexpected(CoreError(*read.unreadable));
  for (const Decided& d : decisions) {
    if (auto failed = unreadable(d)) return std::unexpected(std::move(*failed));
  }
  if (reading.unviewable) return {};
  const ProposalCells& cells = read.cells;
  const ProposalFacts facts = proposal_facts(cells);
  const bool mine = cells.connection == session.connection_id;
  const auto check = [&](const DecisionFacts& decision, std::optional<std::int64_t> row) {
    if (reading.unviewable) return;
    auto state = row_state(session.read_store, facts, decision, nullptr,
                           reading.verdicts ? &*reading.verdicts : nullptr);
    if (!state) {
      reading.unviewable = std::move(state.error());
      return;
    }
    reading.rows.push_back({.id = cells.id, .state = *state, .mine = mine, .decision_row = row});
  };
  if (decisions.empty()) check(DecisionFacts{}, std::nullopt);
  for (const Decided& d : decisions) check(reading.facts(d), d.row);
  return {};
}

// The proposals, highest id first, each joined with its decisions.
std::expected<void, CoreError> read_proposals_joined(AgentSession& session,
                                                     std::chrono::nanoseconds span,
                                                     Reading& reading) {
  ControlStore& store = session.read_store;
  std::int64_t highest = kHighest;
  // The decisions not yet joined lie below this place, by proposal.
  std::size_t below = reading.decisions.size();
  return in_spans(store, span, [&](const SpanClock& clock) -> std::expected<bool, CoreError> {
    auto cursor = ProposalOnlyCursor::open(store, highest, ProposalRange::AtMost);
    if (!cursor) return forward_error(cursor);
    for (bool any = false;; any = true) {
      if (any && clock.over()) return false;
      auto row = cursor->next();
      if (!row) return forward_error(row);
      if (!*row) return true;
      const std::int64_t id = (*row)->cells.id;
      while (below > 0 && reading.decisions[below - 1].proposal > id) --below;
      std::size_t first = below;
      while (first > 0 && reading.decisions[first - 1].proposal == id) --first;
      if (auto checked = check_proposal(
              session, reading, **row,
              std::span<const Decided>(reading.decisions).subspan(first, below - first));
          !checked) {
        return forward_error(checked);
      }
      below = first;
      if (id == kLowest) return true;
      highest = id - 1;
    }
  });
}

// The proposals' statement itself, in spans that end between two proposals, each row checked
// as it is read: for an agent_decision without row ids.
std::expected<void, CoreError> read_statement(AgentSession& session, std::chrono::nanoseconds span,
                                              Reading& reading) {
  ControlStore& store = session.read_store;
  std::optional<std::int64_t> below;  // the lowest id read whole, once a span has ended
  return in_spans(store, span, [&](const SpanClock& clock) -> std::expected<bool, CoreError> {
    auto rows = below ? ProposalCursor::open(store, ProposalCondition::BelowId, {*below})
                      : ProposalCursor::open(store, ProposalCondition::All, {});
    if (!rows) return forward_error(rows);
    std::optional<std::int64_t> reading_id;
    for (;;) {
      auto row = rows->next();
      if (!row) return forward_error(row);
      if (!*row) return true;
      // A proposal's rows (one per decision) are read in one snapshot.
      if (reading_id && (*row)->id != *reading_id && clock.over()) {
        below = *reading_id;
        return false;
      }
      reading_id = (*row)->id;
      if (reading.unviewable) continue;
      const bool mine = (*row)->connection == session.connection_id;
      auto state = checked_proposal_state(store, **row);
      if (!state) {
        reading.unviewable = std::move(state.error());
        continue;
      }
      reading.rows.push_back({.id = (*row)->id, .state = *state, .mine = mine});
    }
  });
}

}  // namespace

std::expected<ProposalListing, CoreError> read_listing(AgentSession& session,
                                                       std::chrono::nanoseconds span) {
  auto mark = session.write_store.change_mark();
  if (!mark) return forward_error<CoreError>(mark);
  Reading reading;
  if (auto verdicts = read_verdicts(session.read_store, span, reading); !verdicts) {
    return forward_error(verdicts);
  }
  auto ordered = read_decisions(session.read_store, span, reading);
  if (!ordered) return forward_error(ordered);
  auto read = *ordered ? read_proposals_joined(session, span, reading)
                       : read_statement(session, span, reading);
  if (!read) return forward_error(read);
  if (reading.unviewable) return std::unexpected(std::move(*reading.unviewable));
  return ProposalListing(*mark, reading.rows, *ordered);
}

}  // namespace pelcro
