#pragma once
// open_break: one item of a done run (a match group, or an item a person's decision made) with
// everything a reviewer sees of it: the side labels, its reasons explained, its members with
// their rows, the evidence of its comparison, the comments still standing, the decision that
// made it, and the model narrative recorded for exactly this evidence.
#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "agent/session.hpp"
#include "agent/tool_table.hpp"
#include "common/pieced_text.hpp"
#include "review/item_review.hpp"

namespace pelcro {

// Reads "run" and "item". Refuses the run refusals and "run {} has no item {}"; the review's
// and the narrative's failures fail it unrecorded. One review serves the answer and the
// narration request. The control database is read in the call's snapshot; the results once it
// has ended, by the call's deadline (results::call_time_passed's refusal); the narrative
// recorded for the evidence they gave is looked up last, in a short snapshot of its own.
std::expected<ReadStep, CoreError> prepare_open_break(AgentSession& session,
                                                      const nlohmann::json& arguments,
                                                      const QueryBudget& budget);

// The members as the answer's "members" shows them, in compact_json's form: [{"role", "row" (its
// [column, text or null] pairs), "side"}, ...], each written as it is given, with no tree, and
// each text held to a value's bound (append_cut_json_string).
class MembersWriter {
 public:
  MembersWriter() { text_.append("["); }
  void add(const review::ReviewMember& member);
  // The members written, their array closed.
  PiecedText finish() &&;
  // The bytes written so far.
  std::size_t size() const { return text_.size(); }

 private:
  PiecedText text_{};
  std::string member_{};  // the one being written
  // Each place's column name as last written: every line of a table has the same names.
  std::vector<std::pair<std::string, std::string>> names_{};
  bool written_ = false;
};

// The same over members held whole.
std::string members_text(const std::vector<review::ReviewMember>& members);

}  // namespace pelcro
