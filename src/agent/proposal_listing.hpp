#pragma once
// What list_proposals found when it last read and checked every stored proposal, kept for the
// session's later calls, and that reading. Every call must fail on any bad stored proposal and
// count every one its filters pass, so a call that cannot use what is kept reads every row.
//
// A call finds what is kept in one of three states (`ListingState`):
// - kept: no other connection has committed since the reading began (the read-write
//   connection's "PRAGMA data_version" is as it was read before it), nor has a trigger of the
//   file's written beside this session's own rows (its change mark). Only this session has
//   written since, and it writes proposals alone, above the highest id kept: those are read
//   and checked, and the page's proposals are read afresh by their ids;
// - stale: another connection has committed since. It may have added, decided, answered or
//   deleted any row, or renumbered the rows of a table without an id (a VACUUM); the ids do not
//   tell which, so every row is read anew;
// - read anew: nothing is kept (the session's first call, or the reading failed).
//
// The reading reads agent_decision once in rowid order and agent_proposal once, highest id
// first, and joins them in memory as the proposals' statement joins them ("d.proposal = p.id",
// a proposal's decisions in rowid order, one row for each). Unless the caller holds a snapshot,
// both are read in spans of at most a given time, each in a read transaction of its own that
// ends between two rows, so that a writer of the database never waits long behind it. Where
// agent_decision has no row ids, the proposals' statement itself is read in such spans,
// between two proposals. A reading fails as one reading of that statement in one snapshot
// would: on the first row that cannot be read, else on the first that cannot be viewed.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "agent/proposal_request.hpp"
#include "store/control_store.hpp"
#include "store/core_error.hpp"

namespace pelcro {

struct AgentSession;

// One row of the statement over every proposal (one per decision row), as its check found it.
struct ListedProposal {
  std::int64_t id = 0;
  ProposalState state = ProposalState::Pending;
  bool mine = false;  // made by this session's connection
  // The rowid of the row's decision; none without a decision row, or when the rows were read
  // without row ids (ProposalListing::by_row).
  std::optional<std::int64_t> decision_row{};
};

enum class ListingState { Kept, Stale, ReadAnew };

class ProposalListing {
 public:
  static constexpr std::size_t kStates = 5;

  ProposalListing() = default;
  // The rows a reading gave, in the statement's order; `mark` is the read-write connection's
  // change mark read before it began.
  ProposalListing(ChangeMark mark, const std::vector<ListedProposal>& rows, bool by_row);

  // The state a call finds these rows in, given the change mark read once its snapshot was
  // taken (none: whether they are read anew).
  ListingState state(const std::optional<ChangeMark>& now) const;
  // Whether each row's decision is known by its rowid, so that a row is read again by its ids
  // alone (agent_decision has row ids).
  bool by_row() const { return by_row_; }
  // Lowest id first: the statement's order reversed, so that rows read later are appended.
  const std::vector<ListedProposal>& rows() const { return rows_; }
  // Rows this session added above the highest id, in the statement's order.
  void add(const std::vector<ListedProposal>& rows);
  // How many rows are in the state (any, when none), of this session's connection only when
  // `mine`.
  std::uint64_t count(std::optional<ProposalState> state, bool mine) const;
  // Has the next call read every row anew.
  void forget() { *this = ProposalListing(); }

 private:
  bool kept_ = false;
  bool by_row_ = false;
  ChangeMark mark_{};
  std::vector<ListedProposal> rows_{};
  // The rows by whether this session's connection made them, and by state.
  std::array<std::array<std::uint64_t, kStates>, 2> counts_{};
};

// Every stored proposal read and checked as list_proposals checks them, as the rows to keep.
// Unless the caller holds a snapshot, in spans of at most `span`.
std::expected<ProposalListing, CoreError> read_listing(AgentSession& session,
                                                       std::chrono::nanoseconds span);

}  // namespace pelcro
