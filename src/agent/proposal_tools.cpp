#include "agent/proposal_tools.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/list_runs.hpp"
#include "agent/proposal_request.hpp"
#include "agent/served.hpp"
#include "agent/tool_arguments.hpp"
#include "common/compact_json.hpp"
#include "common/expected.hpp"
#include "store/proposal_rows.hpp"
#include "store/transaction_scope.hpp"

namespace pelcro {

namespace {

struct ProposalFilter {
  std::optional<ProposalState> state;
  bool mine = false;

  bool passes(const ListedProposal& row) const {
    return (!mine || row.mine) && (!state || row.state == *state);
  }
};

struct ProposalPage {
  std::string text;  // the portion's proposal objects, a comma between two
  std::uint32_t returned = 0;
  std::uint64_t total = 0;  // the proposals the filters pass
  // The portion's longest proposal object: its place and its bytes.
  std::uint32_t longest = 0;
  std::size_t longest_bytes = 0;
};

// The next proposal of the portion written into the page. A page past an answer's bound could
// never be served: it is refused as soon as it passes it, naming its longest proposal.
std::expected<ProposalState, CoreError> append_to_page(AgentSession& session,
                                                       const ConnectionNames& names,
                                                       const ProposalCells& row,
                                                       ProposalPage& page) {
  if (page.returned > 0) page.text += ',';
  const std::size_t start = page.text.size();
  auto state = append_proposal_text(session.read_store, names, row, page.text);
  if (!state) return forward_error(state);
  if (page.text.size() - start > page.longest_bytes) {
    page.longest = page.returned;
    page.longest_bytes = page.text.size() - start;
  }
  ++page.returned;
  if (page.text.size() > kAnswerTextBound) {
    return std::unexpected(answer_too_large(
        LargestPart{fmt::format("proposals[{}]", page.longest), page.longest_bytes}));
  }
  return state;
}

// How long one read transaction of a reading of every proposal may last: a writer of the
// control database waits for it to end (in a rollback journal, a commit waits for every
// reader), so every row is read in spans of this long, each in a snapshot of its own.
constexpr auto kSnapshotSpan = std::chrono::milliseconds(20);

// `body` in a read transaction of its own, or in the caller's when it holds one.
template <class F>
auto in_snapshot(ControlStore& store, F&& body) -> std::invoke_result_t<F&> {
  if (store.in_transaction()) return body();
  return in_read_transaction(store, std::forward<F>(body));
}

// A kept row read again: its proposal by its id and its decision by its rowid. None when either
// is gone, or the decision no longer joins the proposal. A cell that cannot be read fails, the
// decision's first, as in the proposals' statement.
std::expected<std::optional<ProposalRow>, CoreError> row_again(ControlStore& store,
                                                               const ListedProposal& kept) {
  std::optional<ProposalDecisionCells> decision;
  std::optional<DecisionCursor> decisions;
  if (kept.decision_row) {
    auto opened = DecisionCursor::open(store, *kept.decision_row, true);
    if (!opened) return forward_error(opened);
    if (!*opened) return std::optional<ProposalRow>();
    decisions = std::move(**opened);
    auto read = decisions->next();
    if (!read) return forward_error(read);
    if (!*read || (*read)->cells.proposal != kept.id) return std::optional<ProposalRow>();
    if ((*read)->unreadable) return std::unexpected(CoreError(std::move(*(*read)->unreadable)));
    decision = (*read)->cells.decision;
  }
  auto proposals = ProposalOnlyCursor::open(store, kept.id, ProposalRange::At);
  if (!proposals) return forward_error(proposals);
  auto read = proposals->next();
  if (!read) return forward_error(read);
  if (!*read) return std::optional<ProposalRow>();
  if ((*read)->unreadable) return std::unexpected(CoreError(std::move(*(*read)->unreadable)));
  (*read)->cells.decision = decision;
  return std::optional<ProposalRow>(ProposalRow((*read)->cells));
}

// The page of the kept rows, each read again in the caller's snapshot and written, with the
// names of their proposals' connections. Rows known by their ids are read by them; others (no
// row ids) by the proposals' statement for their proposal, at their place among its rows. With
// `strict`, none when one is not as kept (only a row changed in place can make it so): every
// row is then read anew; otherwise (rows changed while they were read) each is written as it now
// stands, and a row no longer there is passed over.
std::expected<std::optional<ProposalPage>, CoreError> page_of_listing(
    AgentSession& session, const ProposalFilter& filter, const PageWindow& window,
    const ProposalListing& listing, bool strict) {
  ControlStore& store = session.read_store;
  const std::vector<ListedProposal>& rows = listing.rows();
  ProposalPage page;
  page.total = listing.count(filter.state, filter.mine);
  // The portion's rows, walked from the highest id down until it is full.
  std::vector<std::size_t> shown;
  std::uint64_t passed = 0;
  // None when the offset is past them all.
  const std::uint64_t end =
      window.offset >= page.total
          ? 0
          : std::min<std::uint64_t>(page.total, std::uint64_t{window.offset} + window.limit);
  for (std::size_t k = rows.size(); passed < end && k-- > 0;) {
    if (!filter.passes(rows[k])) continue;
    if (passed >= window.offset) shown.push_back(k);
    ++passed;
  }
  std::vector<std::string> connections;
  for (const std::size_t k : shown) {
    auto connection = proposal_connection(store, rows[k].id);
    if (!connection) return forward_error(connection);
    if (*connection) connections.push_back(std::move(**connection));
  }
  auto names = connection_summaries(
      store, std::vector<std::string_view>(connections.begin(), connections.end()));
  if (!names) return forward_error(names);
  for (const std::size_t k : shown) {
    std::optional<ProposalRow> again;
    if (listing.by_row()) {
      auto read = row_again(store, rows[k]);
      if (!read) return forward_error(read);
      again = std::move(*read);
    } else {
      // A proposal with several decisions is several rows, adjacent; the statement gives them
      // in the order of their decisions, from the highest place of the run down.
      std::size_t lowest = k;
      while (lowest > 0 && rows[lowest - 1].id == rows[k].id) --lowest;
      std::size_t highest = k;
      while (highest + 1 < rows.size() && rows[highest + 1].id == rows[k].id) ++highest;
      auto read = read_proposals(store, ProposalCondition::ById, {rows[k].id});
      if (!read) return forward_error(read);
      if (read->size() == highest - lowest + 1) again = std::move((*read)[highest - k]);
    }
    if (!again) {
      if (strict) return std::nullopt;
      continue;
    }
    auto written = append_to_page(session, *names, *again, page);
    if (!written) return forward_error(written);
    if (strict && *written != rows[k].state) return std::nullopt;
  }
  return page;
}

// The list_proposals answer of a page.
ReadAnswer page_answer(const ProposalPage& page, const PageWindow& window) {
  PiecedText written;
  written.append("[");
  written.append(page.text);
  written.append("]");
  return ReadAnswer{
      .answer =
          {
              {"proposals", written_part_mark()},
              {"total", page.total},
              {"offset", window.offset},
              {"returned", page.returned},
              {"bound",
               page_sentence("proposals", window.offset, page.returned, page.total, window.limit)},
          },
      .written = std::move(written),
      .listed = page.returned,
  };
}

// The answer from the kept rows, in the caller's snapshot, when they are kept
// (agent/proposal_listing.hpp): the proposals this session added above the highest id kept are
// read and checked, and the page read afresh. None when every row is to be read anew. A check
// that fails fails the call and leaves the kept rows as they were, so that every call fails
// until the row is mended.
std::expected<std::optional<ReadAnswer>, CoreError> answer_from_kept(AgentSession& session,
                                                                     const ProposalFilter& filter,
                                                                     const PageWindow& window) {
  ProposalListing& listing = session.proposal_listing;
  if (listing.state(std::nullopt) == ListingState::ReadAnew) return std::nullopt;
  ControlStore& store = session.read_store;
  // The proposals this session added since are read first, so that the snapshot is taken before
  // the change mark is read. While it holds, they have no decision: only another connection
  // writes decisions.
  const std::vector<ListedProposal>& kept = listing.rows();
  std::vector<ProposalRow> above;
  if (listing.by_row()) {
    auto cursor = kept.empty()
                      ? ProposalOnlyCursor::open(store, std::numeric_limits<std::int64_t>::max(),
                                                 ProposalRange::AtMost)
                      : ProposalOnlyCursor::open(store, kept.back().id, ProposalRange::Above);
    if (!cursor) return forward_error(cursor);
    for (;;) {
      auto row = cursor->next();
      if (!row) return forward_error(row);
      if (!*row) break;
      if ((*row)->unreadable) return std::unexpected(CoreError(std::move(*(*row)->unreadable)));
      above.emplace_back((*row)->cells);
    }
  } else {
    auto read = kept.empty() ? read_proposals(store, ProposalCondition::All, {})
                             : read_proposals(store, ProposalCondition::AboveId, {kept.back().id});
    if (!read) return forward_error(read);
    above = std::move(*read);
  }
  auto now = session.write_store.change_mark();
  if (!now) return forward_error<CoreError>(now);
  if (listing.state(*now) != ListingState::Kept) return std::nullopt;
  std::vector<ListedProposal> added;
  for (const ProposalRow& row : above) {
    auto state = checked_proposal_state(store, row);
    if (!state) return forward_error(state);
    added.push_back(
        {.id = row.id, .state = *state, .mine = row.connection == session.connection_id});
  }
  listing.add(added);
  auto page = page_of_listing(session, filter, window, listing, true);
  if (!page) return forward_error(page);
  if (!*page) return std::nullopt;
  return page_answer(**page, window);
}

// Every row read anew, in spans, and the page then from them in a snapshot of its own. Where
// another connection committed meanwhile, the page is written from the rows as read, each as it
// now stands, and the next call reads every row anew.
ReadResult read_anew(AgentSession& session, const ProposalFilter& filter,
                     const PageWindow& window) {
  ProposalListing& listing = session.proposal_listing;
  listing.forget();
  auto every = read_listing(session, kSnapshotSpan);
  if (!every) return forward_error(every);
  listing = std::move(*every);
  return in_snapshot(session.read_store, [&]() -> ReadResult {
    auto kept = answer_from_kept(session, filter, window);
    if (!kept) return forward_error(kept);
    if (*kept) return std::move(**kept);
    auto page = page_of_listing(session, filter, window, listing, false);
    listing.forget();
    if (!page) return forward_error(page);
    return page_answer(**page, window);
  });
}

}  // namespace

std::expected<ReadStep, CoreError> prepare_list_proposals(AgentSession& session,
                                                          const nlohmann::json& arguments,
                                                          const QueryBudget&) {
  // A state name the program does not know filters nothing (the schema admits only the five).
  ProposalFilter filter;
  if (auto name = optional_argument_text(arguments, "state")) {
    filter.state = proposal_state_from_name(*name);
  }
  filter.mine = argument_flag(arguments, "mine");
  auto window = page_window(arguments);
  if (!window) return forward_error(window);

  auto kept = answer_from_kept(session, filter, *window);
  if (!kept) return forward_error(kept);
  if (*kept) {
    return ReadStep(
        [answer = std::move(**kept)]() mutable -> ReadResult { return std::move(answer); });
  }
  // Every row is read once this call's snapshot has ended, in spans of their own.
  return ReadStep(
      [&session, filter, window = *window] { return read_anew(session, filter, window); });
}

ReadResult serve_read_proposal(AgentSession& session, const nlohmann::json& arguments,
                               const QueryBudget&) {
  auto shown = find_proposal(session.read_store, argument_whole_number(arguments, "proposal"));
  if (!shown) return forward_error(shown);
  // An object that could take the most of an answer past its bound (half of it, less the
  // answer's few other bytes) has the refusal name what takes the most of it: such a one is
  // answered as its tree, read back, for the gate to look into.
  if (shown->text.size() > kAnswerTextBound / 4) {
    auto tree = read_proposal_text(shown->text);
    if (!tree) return forward_error(tree);
    return ReadAnswer{.answer = {{"proposal", std::move(*tree)}}, .listed = 1};
  }
  PiecedText written;
  written.append(shown->text);
  return ReadAnswer{
      .answer = {{"proposal", written_part_mark()}}, .written = std::move(written), .listed = 1};
}

}  // namespace pelcro
