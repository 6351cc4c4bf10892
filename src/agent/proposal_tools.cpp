#include "agent/proposal_tools.hpp"

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/list_runs.hpp"
#include "agent/proposal_request.hpp"
#include "agent/tool_arguments.hpp"
#include "common/expected.hpp"
#include "common/function_ref.hpp"
#include "store/proposal_rows.hpp"

namespace pelcro {

nlohmann::json proposal_page_json(std::vector<ProposalView> page, std::uint64_t total,
                                  std::uint32_t offset, std::uint32_t returned,
                                  std::string_view bound) {
  nlohmann::json proposals = nlohmann::json::array();
  for (ProposalView& view : page) proposals.push_back(proposal_json(std::move(view)));
  return {
      {"proposals", std::move(proposals)},
      {"total", total},
      {"offset", offset},
      {"returned", returned},
      {"bound", bound},
  };
}

namespace {

struct ProposalFilter {
  std::optional<ProposalState> state;
  bool mine = false;

  bool passes(const ListedProposal& row) const {
    return (!mine || row.mine) && (!state || row.state == *state);
  }
};

struct ProposalPage {
  std::vector<ProposalView> views;
  std::uint64_t total = 0;  // the proposals the filters pass
};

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

// Every stored proposal read and checked, and the page viewed as it is passed; `listed` gets
// the rows, lowest id first.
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
                              if (page.total >= window.offset && page.views.size() < window.limit) {
                                auto view = proposal_view(session.read_store, names, row_of(cells));
                                if (!view) return forward_error(view);
                                page.views.push_back(std::move(*view));
                              }
                              ++page.total;
                              return {};
                            });
  if (!checked) return forward_error(checked);
  listed.assign(checked->rbegin(), checked->rend());
  return page;
}

// The proposals this session recorded since the kept rows were read, read and checked, and
// appended to them. False when the ids no longer say which rows are new (a row holds the
// highest id there can be, so SQLite gives the next one wherever it finds room).
std::expected<bool, CoreError> read_added_proposals(AgentSession& session,
                                                    ProposalListing& listing) {
  const bool none = listing.rows.empty();
  if (!none && listing.rows.back().id == std::numeric_limits<std::int64_t>::max()) return false;
  auto rows = none ? ProposalCursor::open(session.read_store, ProposalCondition::All, {})
                   : ProposalCursor::open(session.read_store, ProposalCondition::AboveId,
                                          {listing.rows.back().id});
  if (!rows) return forward_error(rows);
  auto added = check_rows(session, *rows, [](const ProposalCells&, const ListedProposal&) {
    return std::expected<void, CoreError>();
  });
  if (!added) return forward_error(added);
  listing.rows.insert(listing.rows.end(), added->rbegin(), added->rend());
  return true;
}

// The page of the kept rows, each of its proposals read again by its id and viewed. None when
// one is not as it was kept, which only a change the data version did not tell can make (the
// proposals are then all read anew).
std::expected<std::optional<ProposalPage>, CoreError> page_of_listing(
    AgentSession& session, const ConnectionNames& names, const ProposalFilter& filter,
    const PageWindow& window, const std::vector<ListedProposal>& rows) {
  ProposalPage page;
  std::vector<std::size_t> shown;
  for (std::size_t k = rows.size(); k-- > 0;) {
    if (!filter.passes(rows[k])) continue;
    if (page.total >= window.offset && shown.size() < window.limit) shown.push_back(k);
    ++page.total;
  }
  for (const std::size_t k : shown) {
    // A proposal with several decisions is several rows, adjacent; the statement gives them
    // from the highest place of the run down.
    std::size_t lowest = k;
    while (lowest > 0 && rows[lowest - 1].id == rows[k].id) --lowest;
    std::size_t highest = k;
    while (highest + 1 < rows.size() && rows[highest + 1].id == rows[k].id) ++highest;
    auto read = read_proposals(session.read_store, ProposalCondition::ById, {rows[k].id});
    if (!read) return forward_error(read);
    if (read->size() != highest - lowest + 1) return std::nullopt;
    auto view = proposal_view(session.read_store, names, (*read)[highest - k]);
    if (!view || view->state != rows[k].state) return std::nullopt;
    page.views.push_back(std::move(*view));
  }
  return page;
}

}  // namespace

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
  if (listing.version && *after && *listing.version == **after) {
    auto added = read_added_proposals(session, listing);
    if (!added) return forward_error(added);
    if (*added) {
      auto kept = page_of_listing(session, *names, filter, *window, listing.rows);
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
    if (before) listing = {.version = *before, .rows = std::move(rows)};
  }

  const auto returned = static_cast<std::uint32_t>(page->views.size());
  const std::uint64_t total = page->total;
  return ReadAnswer{
      .answer = proposal_page_json(
          std::move(page->views), total, window->offset, returned,
          page_sentence("proposals", window->offset, returned, total, window->limit)),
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
