#pragma once
// What list_proposals found when it last read and checked every stored proposal, kept for the
// session's later calls. Every call must fail on any bad stored proposal and count every one
// its filters pass, so reading them all is what a call costs; once read, they are not read
// again while no other connection has committed to the control database, which the read-write
// connection's "PRAGMA data_version" tells. This session's own writes change no proposal: they
// only add proposals above the highest id, and those are read and checked at the next call.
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

struct ProposalListing {
  // The read-write connection's data version, read before the snapshot the rows were read in;
  // none while nothing is kept.
  std::optional<std::int64_t> version{};
  // Lowest id first: the statement's order reversed, so that rows read later are appended.
  std::vector<ListedProposal> rows{};
};

}  // namespace pelcro
