#pragma once
// What list_proposals found when it last read and checked every stored proposal, kept for the
// session's later calls. Every call must fail on any bad stored proposal and count every one
// its filters pass, so reading them all is what a call costs; once read, they are not read
// again while no other connection has committed to the control database, which the read-write
// connection's "PRAGMA data_version" tells. This session's own writes change no proposal: they
// only add proposals above the highest id, and those are read and checked at the next call.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "agent/proposal_request.hpp"

namespace pelcro {

// One row of the statement over every proposal (one per decision row), as its check found it.
struct ListedProposal {
  std::int64_t id = 0;
  ProposalState state = ProposalState::Pending;
  bool mine = false;  // made by this session's connection
};

class ProposalListing {
 public:
  static constexpr std::size_t kStates = 5;

  ProposalListing() = default;
  // The rows a reading gave, in the statement's order, read after the data version `version`.
  ProposalListing(std::int64_t version, const std::vector<ListedProposal>& rows);

  // The read-write connection's data version, read before the snapshot the rows were read in;
  // none while nothing is kept.
  const std::optional<std::int64_t>& version() const { return version_; }
  // Lowest id first: the statement's order reversed, so that rows read later are appended.
  const std::vector<ListedProposal>& rows() const { return rows_; }
  // Rows read later, in the statement's order.
  void add(const std::vector<ListedProposal>& rows);
  // How many rows are in the state (any, when none), of this session's connection only when
  // `mine`.
  std::uint64_t count(std::optional<ProposalState> state, bool mine) const;

 private:
  std::optional<std::int64_t> version_{};
  std::vector<ListedProposal> rows_{};
  // The rows by state, and by whether this session's connection made them.
  std::array<std::array<std::uint64_t, kStates>, 2> counts_{};
};

}  // namespace pelcro
