#include "agent/proposal_tools.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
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
#include "common/digest.hpp"
#include "common/expected.hpp"
#include "common/function_ref.hpp"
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

using EachChecked =
    FunctionRef<std::expected<void, CoreError>(const ProposalCells&, const ListedProposal&)>;

// Every row that passed its check is taken as it is.
constexpr auto pass_each = [](const ProposalCells&, const ListedProposal&) {
  return std::expected<void, CoreError>();
};

// How long one read transaction of a reading of every proposal may last: a writer of the
// control database waits for it to end (in a rollback journal, a commit waits for every
// reader), so every row is read in spans of this long, each in a snapshot of its own.
constexpr auto kSnapshotSpan = std::chrono::milliseconds(20);

// The first view that failed while rows are read: it fails the reading once every row has been
// read, unless a row that cannot be read fails it first, as it would were every row read
// before any is checked.
using Unviewable = std::optional<CoreError>;

// Rows as checked, in the statement's order, and the drafts whose conversations their states
// were read from.
struct CheckedRows {
  std::vector<ListedProposal> rows;
  std::vector<std::pair<std::int64_t, std::string>> conversations;
};

// Checks one row in place as its writing would check it; `each` sees it once it passed, and may
// fail it as a check fails.
void check_row(AgentSession& session, const ProposalCells& row, EachChecked each,
               Unviewable& unviewable, CheckedRows& checked) {
  if (unviewable) return;
  std::optional<std::string> conversation;
  auto shown = checked_proposal_state(session.read_store, row, &conversation);
  if (!shown) {
    unviewable = std::move(shown.error());
    return;
  }
  const ListedProposal entry{
      .id = row.id, .state = *shown, .mine = row.connection == session.connection_id};
  if (auto kept = each(row, entry); !kept) {
    unviewable = std::move(kept.error());
    return;
  }
  checked.rows.push_back(entry);
  if (conversation) checked.conversations.emplace_back(row.id, std::move(*conversation));
}

// Steps every row of `rows`, checking each; a row that cannot be read fails at once.
std::expected<void, CoreError> check_rows(AgentSession& session, ProposalCursor& rows,
                                          EachChecked each, Unviewable& unviewable,
                                          CheckedRows& checked) {
  for (;;) {
    auto row = rows.next();
    if (!row) return forward_error(row);
    if (!*row) return {};
    check_row(session, **row, each, unviewable, checked);
  }
}

// `body` in a read transaction of its own, or in the caller's when it holds one.
template <class F>
auto in_snapshot(ControlStore& store, F&& body) -> std::invoke_result_t<F&> {
  if (store.in_transaction()) return body();
  return in_read_transaction(store, std::forward<F>(body));
}

// Where the tables stand, as the marks of rows read in the same snapshot; none when an id is
// the highest there can be, after which SQLite gives the next row an id wherever it finds room
// and the ids no longer tell which rows are new.
std::optional<ListingMarks> marks_of(const ProposalTablesEnd& end) {
  constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kFirst = std::numeric_limits<std::int64_t>::min();
  if (!end.ordered || end.last_decision == kLast || end.last_turn == kLast) return std::nullopt;
  return ListingMarks{.decisions_from = end.last_decision ? *end.last_decision + 1 : kFirst,
                      .turns_from = end.last_turn ? *end.last_turn + 1 : kFirst,
                      .schema = end.schema};
}

// Every stored proposal read and checked, highest id first, `each` seeing each row that passed.
// Unless the caller holds a snapshot, the rows are read in spans of at most `span` (and one
// proposal's rows), each in a read transaction of its own and ending between two proposals; the
// marks are of the first.
std::expected<ProposalListing, CoreError> read_every_row(AgentSession& session, EachChecked each,
                                                         std::chrono::nanoseconds span) {
  ControlStore& store = session.read_store;
  CheckedRows checked;
  Unviewable unviewable;
  std::optional<std::optional<ListingMarks>> marks;
  std::optional<std::int64_t> below;  // the lowest id read whole, once a span has ended
  for (bool done = false; !done;) {
    const bool own = !store.in_transaction();
    auto read = in_snapshot(store, [&]() -> std::expected<void, CoreError> {
      if (!marks) {
        auto end = read_proposal_tables_end(store);
        if (!end) return forward_error(end);
        marks = marks_of(*end);
      }
      auto rows = below ? ProposalCursor::open(store, ProposalCondition::BelowId, {*below})
                        : ProposalCursor::open(store, ProposalCondition::All, {});
      if (!rows) return forward_error(rows);
      const auto until = std::chrono::steady_clock::now() + span;
      std::optional<std::int64_t> reading;
      for (;;) {
        auto row = rows->next();
        if (!row) return forward_error(row);
        if (!*row) break;
        // A proposal's rows (one per decision) are read in one snapshot.
        if (own && reading && (*row)->id != *reading && std::chrono::steady_clock::now() >= until) {
          below = *reading;
          return {};
        }
        reading = (*row)->id;
        check_row(session, **row, each, unviewable, checked);
      }
      done = true;
      return {};
    });
    if (!read) return forward_error(read);
  }
  if (unviewable) return std::unexpected(std::move(*unviewable));
  ProposalListing listing(*marks, checked.rows);
  for (auto& [id, draft] : checked.conversations) listing.set_conversation(id, std::move(draft));
  return listing;
}

// What another connection added since the kept rows' snapshot, read and checked in this one:
// the rows of each proposal it decided or whose conversation it answered, highest id first.
struct Changes {
  std::optional<ListingMarks> marks;
  std::vector<std::pair<std::int64_t, CheckedRows>> proposals;
};

// None when the kept rows cannot be brought to this snapshot: the schema changed, or the ids no
// longer tell which rows are new.
std::expected<std::optional<Changes>, CoreError> read_changes(AgentSession& session,
                                                              const ProposalListing& listing,
                                                              Unviewable& unviewable) {
  ControlStore& store = session.read_store;
  const std::optional<ListingMarks>& marks = listing.marks();
  if (!marks) return std::nullopt;
  auto end = read_proposal_tables_end(store);
  if (!end) return forward_error(end);
  if (end->schema != marks->schema) return std::nullopt;
  auto decided = proposals_decided_from(store, marks->decisions_from);
  if (!decided) return forward_error(decided);
  std::vector<std::int64_t> ids = std::move(*decided);
  auto scopes = chat_scopes_from(store, marks->turns_from);
  if (!scopes) return forward_error(scopes);
  if (!scopes->empty()) {
    std::sort(scopes->begin(), scopes->end());
    for (const auto& [id, draft] : listing.conversations()) {
      if (std::binary_search(scopes->begin(), scopes->end(), hex_text("draft:" + draft))) {
        ids.push_back(id);
      }
    }
  }
  // Proposals above the highest id kept are read with the added ones.
  const std::int64_t highest = listing.rows().empty() ? 0 : listing.rows().back().id;
  std::erase_if(ids, [&](std::int64_t id) { return listing.rows().empty() || id > highest; });
  std::sort(ids.begin(), ids.end(), std::greater<>());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  Changes changes{.marks = marks_of(*end), .proposals = {}};
  for (const std::int64_t id : ids) {
    auto rows = ProposalCursor::open(store, ProposalCondition::ById, {id});
    if (!rows) return forward_error(rows);
    CheckedRows checked;
    if (auto read = check_rows(session, *rows, pass_each, unviewable, checked); !read) {
      return forward_error(read);
    }
    changes.proposals.emplace_back(id, std::move(checked));
  }
  return changes;
}
// The page of the kept rows, each of its proposals read again by its id and written. None when
// one is not as it was kept, which only a change the ids do not tell can make (a row changed in
// place; the proposals are then all read anew).
std::expected<std::optional<ProposalPage>, CoreError> page_of_listing(
    AgentSession& session, const ConnectionNames& names, const ProposalFilter& filter,
    const PageWindow& window, const ProposalListing& listing) {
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
  for (const std::size_t k : shown) {
    // A proposal with several decisions is several rows, adjacent; the statement gives them
    // in the order of their decisions, from the highest place of the run down.
    std::size_t lowest = k;
    while (lowest > 0 && rows[lowest - 1].id == rows[k].id) --lowest;
    std::size_t highest = k;
    while (highest + 1 < rows.size() && rows[highest + 1].id == rows[k].id) ++highest;
    auto read = ProposalCursor::open(session.read_store, ProposalCondition::ById, {rows[k].id});
    if (!read) return forward_error(read);
    std::size_t place = 0;
    for (;; ++place) {
      auto row = read->next();
      if (!row) return forward_error(row);
      if (!*row) break;
      if (place != highest - k) continue;
      auto written = append_to_page(session, names, **row, page);
      if (!written || *written != rows[k].state) return std::nullopt;
    }
    if (place != highest - lowest + 1) return std::nullopt;
  }
  return page;
}

// The page from the kept rows, once they are brought to this call's snapshot: the proposals
// added above the highest id kept are read and checked, and, when another connection may have
// committed since, the changes it made (read_changes). None when they cannot be, or a proposal
// of the page is not as kept: every row is then read anew. A check that fails fails the call
// and leaves the kept rows as they were, so that every call fails until the row is mended.
std::expected<std::optional<ProposalPage>, CoreError> page_from_kept(AgentSession& session,
                                                                     const ConnectionNames& names,
                                                                     const ProposalFilter& filter,
                                                                     const PageWindow& window,
                                                                     bool others_committed) {
  ProposalListing& listing = session.proposal_listing;
  const std::vector<ListedProposal>& kept = listing.rows();
  if (!kept.empty() && kept.back().id == std::numeric_limits<std::int64_t>::max()) {
    return std::nullopt;
  }
  Unviewable unviewable;
  CheckedRows added;
  // In the statement's order: the rows above the highest id first.
  auto above = kept.empty() ? ProposalCursor::open(session.read_store, ProposalCondition::All, {})
                            : ProposalCursor::open(session.read_store, ProposalCondition::AboveId,
                                                   {kept.back().id});
  if (!above) return forward_error(above);
  if (auto read = check_rows(session, *above, pass_each, unviewable, added); !read) {
    return forward_error(read);
  }
  std::optional<Changes> changes;
  if (others_committed) {
    auto read = read_changes(session, listing, unviewable);
    if (!read) return forward_error(read);
    if (!*read) return std::nullopt;
    changes = std::move(*read);
  }
  if (unviewable) return std::unexpected(std::move(*unviewable));

  if (changes) {
    for (auto& [id, checked] : changes->proposals) {
      listing.replace(id, checked.rows);
      listing.set_conversation(id, std::nullopt);
      for (auto& [same, draft] : checked.conversations) listing.set_conversation(same, draft);
    }
    listing.set_marks(changes->marks);
  }
  listing.add(added.rows);
  for (auto& [id, draft] : added.conversations) listing.set_conversation(id, std::move(draft));
  return page_of_listing(session, names, filter, window, listing);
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

// The answer from the kept rows, in the caller's snapshot; none when every row is to be read
// anew.
std::expected<std::optional<ReadAnswer>, CoreError> answer_from_kept(AgentSession& session,
                                                                     const ProposalFilter& filter,
                                                                     const PageWindow& window) {
  // The data version read before this call's snapshot is taken, and again once it is: when the
  // second equals the one read before the kept rows' snapshot, no other connection committed
  // between the two snapshots.
  std::optional<std::int64_t> before;
  if (!session.read_store.has_read()) {
    auto version = session.write_store.data_version();
    if (!version) return forward_error(version);
    before = *version;
  }
  auto names = connection_summaries(session.read_store);
  if (!names) return forward_error(names);
  auto after = session.write_store.data_version();
  if (!after) return forward_error(after);

  ProposalListing& listing = session.proposal_listing;
  if (!listing.kept()) return std::nullopt;
  const bool unchanged = listing.version() && *after && *listing.version() == **after;
  auto page = page_from_kept(session, *names, filter, window, !unchanged);
  if (!page) return forward_error(page);
  if (!*page) return std::nullopt;
  listing.set_version(before);
  return page_answer(**page, window);
}

// Every row read anew, in spans, and the page then from them in a snapshot of its own. When
// they cannot be brought to it (a change the ids do not tell, or of the schema), every row is
// read again in that one snapshot and the page written as they pass.
ReadResult read_anew(AgentSession& session, const ProposalFilter& filter,
                     const PageWindow& window) {
  ProposalListing& listing = session.proposal_listing;
  listing = {};
  auto every = read_every_proposal(session, kSnapshotSpan);
  if (!every) return forward_error(every);
  listing = std::move(*every);
  return in_snapshot(session.read_store, [&]() -> ReadResult {
    auto kept = answer_from_kept(session, filter, window);
    if (!kept) return forward_error(kept);
    if (*kept) return std::move(**kept);
    listing = {};
    auto names = connection_summaries(session.read_store);
    if (!names) return forward_error(names);
    ProposalPage page;
    auto whole = read_every_row(
        session,
        [&](const ProposalCells& cells,
            const ListedProposal& entry) -> std::expected<void, CoreError> {
          if (!filter.passes(entry)) return {};
          if (page.total >= window.offset && page.returned < window.limit) {
            auto written = append_to_page(session, *names, cells, page);
            if (!written) return forward_error(written);
          }
          ++page.total;
          return {};
        },
        kSnapshotSpan);
    if (!whole) return forward_error(whole);
    listing = std::move(*whole);
    return page_answer(page, window);
  });
}

}  // namespace

static_assert(static_cast<std::size_t>(ProposalState::Presented) + 1 == ProposalListing::kStates);

std::expected<ProposalListing, CoreError> read_every_proposal(AgentSession& session,
                                                              std::chrono::nanoseconds span) {
  return read_every_row(session, pass_each, span);
}

ProposalListing::ProposalListing(std::optional<ListingMarks> marks,
                                 const std::vector<ListedProposal>& rows)
    : kept_(true), marks_(marks) {
  add(rows);
}

void ProposalListing::tally(const ListedProposal& row, int by) {
  counts_[row.mine ? 1 : 0][static_cast<std::size_t>(row.state)] += by;
}

void ProposalListing::add(const std::vector<ListedProposal>& rows) {
  rows_.insert(rows_.end(), rows.rbegin(), rows.rend());
  for (const ListedProposal& row : rows) tally(row, 1);
}

void ProposalListing::replace(std::int64_t id, const std::vector<ListedProposal>& rows) {
  const auto by_id = [](const ListedProposal& row, std::int64_t key) { return row.id < key; };
  auto lowest = std::lower_bound(rows_.begin(), rows_.end(), id, by_id);
  auto highest = lowest;
  while (highest != rows_.end() && highest->id == id) ++highest;
  for (auto it = lowest; it != highest; ++it) tally(*it, -1);
  for (const ListedProposal& row : rows) tally(row, 1);
  // A proposal decided as often as before keeps its place; only a new decision row moves the
  // rows after it.
  if (highest - lowest == static_cast<std::ptrdiff_t>(rows.size())) {
    std::copy(rows.rbegin(), rows.rend(), lowest);
    return;
  }
  const auto at = rows_.erase(lowest, highest);
  rows_.insert(at, rows.rbegin(), rows.rend());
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

void ProposalListing::set_conversation(std::int64_t id, std::optional<std::string> draft) {
  if (draft) {
    conversations_.insert_or_assign(id, std::move(*draft));
  } else {
    conversations_.erase(id);
  }
}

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
