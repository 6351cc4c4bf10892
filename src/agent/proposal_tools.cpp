#include "agent/proposal_tools.hpp"

#include <fmt/format.h>

#include <algorithm>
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
#include "common/function_ref.hpp"
#include "store/proposal_rows.hpp"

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

// Steps every row of `rows`, checking each in place as its view would check it; `each` sees
// every row that passed, in the statement's order, and may fail it as a check fails. A row that
// cannot be read fails the read even after a check failed, as it would were every row read
// before any is checked. Gives the rows as listed, in the statement's order.
std::expected<std::vector<ListedProposal>, CoreError> check_rows(AgentSession& session,
                                                                 ProposalCursor& rows,
                                                                 EachChecked each) {
  std::vector<ListedProposal> listed;
  std::optional<CoreError> unviewable;
  for (;;) {
    auto row = rows.next_cells();
    if (!row) return forward_error(row);
    if (!*row) break;
    if (unviewable) continue;
    auto shown = checked_proposal_state(session.read_store, **row);
    if (!shown) {
      unviewable = std::move(shown.error());
      continue;
    }
    const ListedProposal entry{
        .id = (*row)->id, .state = *shown, .mine = (*row)->connection == session.connection_id};
    if (auto kept = each(**row, entry); !kept) {
      unviewable = std::move(kept.error());
      continue;
    }
    listed.push_back(entry);
  }
  if (unviewable) return std::unexpected(std::move(*unviewable));
  return listed;
}

// Every stored proposal read and checked, and the page written as it is passed; `listed` gets
// the rows, in the statement's order.
std::expected<ProposalPage, CoreError> read_every_proposal(AgentSession& session,
                                                           const ConnectionNames& names,
                                                           const ProposalFilter& filter,
                                                           const PageWindow& window,
                                                           std::vector<ListedProposal>& listed) {
  auto rows = ProposalCursor::open(session.read_store, ProposalCondition::All, {});
  if (!rows) return forward_error(rows);
  ProposalPage page;
  auto checked = check_rows(session, *rows,
                            [&](const ProposalCells& cells,
                                const ListedProposal& entry) -> std::expected<void, CoreError> {
                              if (!filter.passes(entry)) return {};
                              if (page.total >= window.offset && page.returned < window.limit) {
                                auto written = append_to_page(session, names, cells, page);
                                if (!written) return forward_error(written);
                              }
                              ++page.total;
                              return {};
                            });
  if (!checked) return forward_error(checked);
  listed = std::move(*checked);
  return page;
}

// The proposals this session recorded since the kept rows were read, read and checked, and
// appended to them. False when the ids no longer say which rows are new (a row holds the
// highest id there can be, so SQLite gives the next one wherever it finds room).
std::expected<bool, CoreError> read_added_proposals(AgentSession& session,
                                                    ProposalListing& listing) {
  const bool none = listing.rows().empty();
  if (!none && listing.rows().back().id == std::numeric_limits<std::int64_t>::max()) return false;
  auto rows = none ? ProposalCursor::open(session.read_store, ProposalCondition::All, {})
                   : ProposalCursor::open(session.read_store, ProposalCondition::AboveId,
                                          {listing.rows().back().id});
  if (!rows) return forward_error(rows);
  auto added = check_rows(session, *rows, [](const ProposalCells&, const ListedProposal&) {
    return std::expected<void, CoreError>();
  });
  if (!added) return forward_error(added);
  listing.add(*added);
  return true;
}

// The page of the kept rows, each of its proposals read again by its id and written. None when
// one is not as it was kept, which only a change the data version did not tell can make (the
// proposals are then all read anew).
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
    // from the highest place of the run down.
    std::size_t lowest = k;
    while (lowest > 0 && rows[lowest - 1].id == rows[k].id) --lowest;
    std::size_t highest = k;
    while (highest + 1 < rows.size() && rows[highest + 1].id == rows[k].id) ++highest;
    auto read = ProposalCursor::open(session.read_store, ProposalCondition::ById, {rows[k].id});
    if (!read) return forward_error(read);
    std::size_t place = 0;
    for (;; ++place) {
      auto row = read->next_cells();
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

}  // namespace

static_assert(static_cast<std::size_t>(ProposalState::Presented) + 1 == ProposalListing::kStates);

ProposalListing::ProposalListing(std::int64_t version, const std::vector<ListedProposal>& rows)
    : version_(version) {
  add(rows);
}

void ProposalListing::add(const std::vector<ListedProposal>& rows) {
  rows_.insert(rows_.end(), rows.rbegin(), rows.rend());
  for (const ListedProposal& row : rows)
    ++counts_[row.mine ? 1 : 0][static_cast<std::size_t>(row.state)];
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

ReadResult serve_list_proposals(AgentSession& session, const nlohmann::json& arguments,
                                const QueryBudget&) {
  // A state name the program does not know filters nothing (the schema admits only the five).
  ProposalFilter filter;
  if (auto name = optional_argument_text(arguments, "state")) {
    filter.state = proposal_state_from_name(*name);
  }
  filter.mine = argument_flag(arguments, "mine");
  auto window = page_window(arguments);
  if (!window) return forward_error(window);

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
  std::optional<ProposalPage> page;
  if (listing.version() && *after && *listing.version() == **after) {
    auto added = read_added_proposals(session, listing);
    if (!added) return forward_error(added);
    if (*added) {
      auto kept = page_of_listing(session, *names, filter, *window, listing);
      if (!kept) return forward_error(kept);
      page = std::move(*kept);
    }
  }
  if (!page) {
    listing = {};
    std::vector<ListedProposal> rows;
    auto read = read_every_proposal(session, *names, filter, *window, rows);
    if (!read) return forward_error(read);
    page = std::move(*read);
    if (before) listing = ProposalListing(*before, rows);
  }

  const std::uint32_t returned = page->returned;
  const std::uint64_t total = page->total;
  PiecedText written;
  written.append("[");
  written.append(page->text);
  written.append("]");
  return ReadAnswer{
      .answer =
          {
              {"proposals", written_part_mark()},
              {"total", total},
              {"offset", window->offset},
              {"returned", returned},
              {"bound", page_sentence("proposals", window->offset, returned, total, window->limit)},
          },
      .written = std::move(written),
      .listed = returned,
  };
}

ReadResult serve_read_proposal(AgentSession& session, const nlohmann::json& arguments,
                               const QueryBudget&) {
  auto view = find_proposal(session.read_store, argument_whole_number(arguments, "proposal"));
  if (!view) return forward_error(view);
  return ReadAnswer{.answer = {{"proposal", proposal_json(*view)}}, .listed = 1};
}

}  // namespace pelcro
