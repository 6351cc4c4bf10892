#pragma once
// Everything known about one item of a done run, gathered into an ItemReview: its match group
// (the one the results hold, or one built for an item a person's decision made), its reasons
// explained, the side labels, its members with the source rows behind them, the second-pass
// detail, the comments and, for a made item, the decision that made it. open_break answers
// from it and the narration request builds its payload from it. It only reads: the run record,
// the decisions and comments (inside the caller's read transaction) and "results.duckdb".
//
// Decisions are consulted first: an item number a decision made is reviewed from that
// decision, whatever the results hold under the same number.
//
// Members are paired with the lines they stand behind by prepared row number: each line goes
// to the first member of its side not yet paired whose "row" is the line's __plc_row (lines
// come in row order, members in row-identity order, so position would pair them wrongly).
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/function_ref.hpp"
#include "results/group_row.hpp"
#include "results/item_lines.hpp"
#include "results/results_access.hpp"
#include "review/comparison.hpp"
#include "run/run_record.hpp"
#include "store/comment_rows.hpp"
#include "store/core_error.hpp"
#include "store/decisions.hpp"
#include "store/workspace_context.hpp"
#include "values/reason.hpp"

namespace pelcro::review {

// One source line of the item and the member behind it.
struct ReviewMember {
  std::string side{};  // "left" or "right"
  std::string rid{};   // the member's row identity; "" when no member stands behind the line
  std::string role{};  // the member's role, "row" for a line without one, "excluded"
  // The line's columns in table order with their cells as text, internal "__plc_" ones left out.
  std::vector<std::pair<std::string, std::optional<std::string>>> row{};
  friend bool operator==(const ReviewMember&, const ReviewMember&) = default;
};

// One net amount of a decision, as its detail stores it under "nets".
struct NetLine {
  std::string column{};
  std::optional<std::string> unit{};
  std::uint8_t scale = 0;
  std::string left{};
  std::string right{};
  std::string nett{};
  friend bool operator==(const NetLine&, const NetLine&) = default;
};

// The decision that made an item.
struct ItemDecision {
  std::string kind{};  // as stored
  std::string actor{};
  std::int64_t at = 0;  // as stored
  std::string reason{};
  std::vector<std::int64_t> from{};  // the items it was made from
  std::vector<NetLine> nets{};       // empty when the detail has none that decode
  std::vector<std::string> warnings{};
  friend bool operator==(const ItemDecision&, const ItemDecision&) = default;
};

struct ItemReview {
  results::GroupRow group{};
  // The item holding the other line of the candidate the item was referred to (none for a made
  // item, without a second pass, or without a referral).
  std::optional<std::int64_t> second_pass{};
  ReasonExplanation reason{};
  std::vector<ReasonExplanation> also{};  // empty for a made item
  std::array<std::string, 2> sides{};     // left, right
  std::vector<ReviewMember> members{};
  // The sides of members a writer took as they were read (for_each_member) instead of keeping
  // them in `members`: left, right.
  std::array<bool, 2> streamed_on{};
  std::vector<CommentRow> comments{};  // by id, replaced ones included
  std::string configuration{};
  std::optional<ItemDecision> decision{};  // only for a made item
  std::uint32_t reason_set_version = 0;
};

// One explanation per reason, in order.
std::vector<ReasonExplanation> explain_reasons(std::span<const ItemReason> reasons);

// A group's primary reason explained and its other reasons: a matched group (no reasons) is
// explained as matched, with no others; a referred one by the reasons it holds.
struct ItemExplanation {
  ReasonExplanation primary{};
  std::vector<ReasonExplanation> others{};
};
ItemExplanation explain_item(const results::GroupRow& row);

// The review of the item: reads the run record (its failures pass on), labels the sides and
// builds the review. Refuses "run {} has no item {}" for an item that is neither made by a
// decision nor a group of the results; the decisions' refusals (an unknown kind or role) pass
// on as they are; "decision {} is not in the record", a detail that is not JSON, the store's
// and the results' failures fail it without a refusal.
std::expected<ItemReview, CoreError> review_item(const WorkspaceContext& context,
                                                 std::string_view run, std::int64_t item);

// What the review reads of the control database, all of it before the results are read: the
// decision that made the item (none for a group of the results) and its comments.
struct ReviewControl {
  std::optional<MadeItem> made{};
  std::optional<ItemDecision> decision{};
  std::vector<CommentRow> comments{};
};
// Reads it inside the caller's read transaction; the decisions' refusals and the store's
// failures pass on.
std::expected<ReviewControl, CoreError> read_review_control(ControlStore& store,
                                                            std::string_view run,
                                                            std::int64_t item);

// The review from the control reads and the results read through `file`; reads no control
// database.
std::expected<ItemReview, CoreError> review_results(results::ResultsFile& file,
                                                    std::string_view run,
                                                    const run::RunRecord& record, std::int64_t item,
                                                    ReviewControl control);

// Lines paired with members by prepared row number (members in their order, per side), in the
// lines' order; a line no member claims gets rid "" and role "row".
struct LineOwner {
  std::uint8_t side = 0;
  std::uint64_t rid = 0;
  std::int64_t row = 0;
  std::string role{};
};

// What stands behind an item's members: the rows of each side's lines, who owns them, and the
// members without a line (excluded ones), which come after the lines. An item may have hundreds
// of thousands of owners and a few roles: each owner names its role by its place in `roles`.
struct MemberLines {
  struct Owner {
    std::uint64_t rid = 0;
    std::int64_t row = 0;
    std::uint32_t role = 0;
    std::uint8_t side = 0;
  };
  std::array<std::vector<std::int64_t>, 2> rows{};
  std::vector<Owner> owners{};
  std::vector<std::string> roles{};
  std::vector<ReviewMember> unlined{};

  // The owner after those there are (its line's row listed on its side when `lined`).
  void add_owner(const LineOwner& owner, bool lined = true);

 private:
  std::map<std::string, std::uint32_t, std::less<>> role_places_{};
};

// A review whose members are still to be read: all of review_results but the lines.
struct PendingReview {
  ItemReview review{};
  MemberLines lines{};
};
std::expected<PendingReview, CoreError> review_without_lines(results::ResultsFile& file,
                                                             std::string_view run,
                                                             const run::RunRecord& record,
                                                             std::int64_t item,
                                                             ReviewControl control);

// The members review_results gives, handed to `each` in order as their lines are read and
// none kept: for a writer of an item of tens of thousands of lines. Once `each` gives false no
// later member is read.
std::expected<void, CoreError> for_each_member(results::ResultsFile& file, const MemberLines& lines,
                                               FunctionRef<bool(ReviewMember&&)> each);

// The same over a record already read.
std::expected<ItemReview, CoreError> build_item_review(const WorkspaceContext& context,
                                                       std::string_view run,
                                                       const run::RunRecord& record,
                                                       std::int64_t item);

// The decision that made `made` (from the run's resolution rows), with its detail decoded.
std::expected<ItemDecision, CoreError> read_item_decisions(ControlStore& store,
                                                           std::string_view run,
                                                           const MadeItem& made);

// The detail's "nets" and "warnings"; either is empty when it is missing or does not decode.
// A detail that is not JSON fails with the reader's error.
std::expected<std::pair<std::vector<NetLine>, std::vector<std::string>>, CoreError> decision_detail(
    std::string_view detail);

// The group row of an item a decision made: its members, kind manual (other when broken apart,
// with the primary reason no_counterpart), cardinality from the members of each side.
results::GroupRow made_group_row(std::int64_t item, const MadeItem& made);

// The pairing over lines read whole.
std::vector<ReviewMember> pair_lines(std::vector<std::pair<std::uint8_t, results::SideRows>> lines,
                                     const std::vector<LineOwner>& owners);

// The comparison of the reviewed item's group: of a decision's item when it has a decision.
ItemComparison compare_review(const ItemReview& review);

}  // namespace pelcro::review
