#pragma once
// What list_proposals found when it last read and checked every stored proposal, kept for the
// session's later calls. Every call must fail on any bad stored proposal and count every one
// its filters pass, so reading them all is what a call would cost; once read, they are brought
// up to each later call's snapshot by what was added since, found by ids:
// - proposals above the highest id read (this session's own, and any other connection's);
// - decisions from the first decision id not yet looked at: the proposals they decide are read
//   and checked again;
// - chat turns from the first turn rowid not yet looked at: the proposals whose state was read
//   from that turn's conversation (presented configuration proposals) are read and checked
//   again.
// A proposal, a decision and a turn are rows that are only ever added (people decide by adding
// a decision): a row changed in place or deleted by another connection is seen on the page it
// shows on (read afresh every call), and elsewhere only at the next reading of every row.
// While no other connection has committed, which the read-write connection's
// "PRAGMA data_version" tells, only the proposals above the highest id are looked for: this
// session's own writes add no decision or turn. A change of the schema's version (which a
// VACUUM makes, renumbering the turns' rowids) has every row read anew.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent/proposal_request.hpp"

namespace pelcro {

// One row of the statement over every proposal (one per decision row), as its check found it.
struct ListedProposal {
  std::int64_t id = 0;
  ProposalState state = ProposalState::Pending;
  bool mine = false;  // made by this session's connection
};

// Where the kept rows stand in the tables their states rest on: the first decision id and the
// first chat turn rowid not yet looked at, and the schema's version, all of the snapshot the
// rows were brought to.
struct ListingMarks {
  std::int64_t decisions_from = 0;
  std::int64_t turns_from = 0;
  std::int64_t schema = 0;
};

class ProposalListing {
 public:
  static constexpr std::size_t kStates = 5;

  ProposalListing() = default;
  // The rows a reading gave, in the statement's order, as of `marks` (none when the ids no
  // longer tell which rows are new: they are then read anew once another connection commits).
  ProposalListing(std::optional<ListingMarks> marks, const std::vector<ListedProposal>& rows);

  // Whether rows are kept.
  bool kept() const { return kept_; }
  // The read-write connection's data version, read before the snapshot the rows were brought
  // to; none when it could not be read then, so that the next call looks for changes.
  const std::optional<std::int64_t>& version() const { return version_; }
  void set_version(std::optional<std::int64_t> version) { version_ = version; }
  const std::optional<ListingMarks>& marks() const { return marks_; }
  void set_marks(const std::optional<ListingMarks>& marks) { marks_ = marks; }
  // Lowest id first: the statement's order reversed, so that rows read later are appended.
  const std::vector<ListedProposal>& rows() const { return rows_; }
  // Rows read later, in the statement's order.
  void add(const std::vector<ListedProposal>& rows);
  // The rows of proposal `id` read again, in the statement's order (none when it is gone).
  void replace(std::int64_t id, const std::vector<ListedProposal>& rows);
  // How many rows are in the state (any, when none), of this session's connection only when
  // `mine`.
  std::uint64_t count(std::optional<ProposalState> state, bool mine) const;
  // The draft whose conversation each proposal's state was read from, by proposal id.
  const std::map<std::int64_t, std::string>& conversations() const { return conversations_; }
  void set_conversation(std::int64_t id, std::optional<std::string> draft);

 private:
  void tally(const ListedProposal& row, int by);

  bool kept_ = false;
  std::optional<std::int64_t> version_{};
  std::optional<ListingMarks> marks_{};
  std::vector<ListedProposal> rows_{};
  // The rows by state, and by whether this session's connection made them.
  std::array<std::array<std::uint64_t, kStates>, 2> counts_{};
  std::map<std::int64_t, std::string> conversations_{};
};

}  // namespace pelcro
