/*
 * Gathers what is known about one item of a run into an ItemReview. review_item reads the run
 * record; build_item_review then reads the decisions and comments from the control store and opens
 * the results file. review_without_lines builds the review either from a decision's made item or
 * from a group in the results, and lists the lines still to be read in MemberLines.
 * for_each_member reads those lines and LinePairing gives each its owner's rid and role. Failures
 * come back as CoreError, and a review is returned only when every step has succeeded.
 */
#include "review/item_review.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "common/document.hpp"
#include "common/expected.hpp"
#include "common/text.hpp"
#include "results/group_page.hpp"
#include "results/group_reasons.hpp"
#include "results/results_access.hpp"
#include "results/second_pass.hpp"
#include "review/side_label.hpp"

namespace pelcro::review {

namespace {

// Columns with this prefix are dropped from the rows shown, though line_row still reads one of
// them to find a line's owner.
constexpr std::string_view kInternalPrefix = "__plc_";

// The same refusal serves an id below zero, an id at or past the next group id, and an id for
// which the walk keeps no row.
CoreError no_item(std::string_view run, std::int64_t item) {
  return CoreError::refusal(fmt::format("run {} has no item {}", text::visible_text(run), item));
}

std::string_view side_name(std::uint8_t side) { return side == 0 ? "left" : "right"; }

// The line's cells under their column names, internal columns left out; names and values are
// walked together as far as the shorter reaches.
std::vector<std::pair<std::string, std::optional<std::string>>> shown_row(
    const std::vector<std::string>& columns, std::vector<std::optional<std::string>>&& cells) {
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  const std::size_t n = std::min(columns.size(), cells.size());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Left out by name, so the remaining cells still sit beside their own column names.
    if (columns[i].starts_with(kInternalPrefix)) continue;
    out.emplace_back(columns[i], std::move(cells[i]));
  }
  return out;
}

// The line's __plc_row, when the table has the column and the cell is an integer.
std::optional<std::int64_t> line_row(const std::vector<std::string>& columns,
                                     const std::vector<std::optional<std::string>>& cells) {
  for (std::size_t i = 0; i < columns.size() && i < cells.size(); ++i) {
    if (columns[i] != "__plc_row" || !cells[i]) continue;
    const std::string& text = *cells[i];
    std::int64_t row = 0;
    // The whole cell has to be a number that fits 64 bits: "12" gives 12, while "12a", "" and an
    // overflowing number give none.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), row);
    if (error == std::errc() && end == text.data() + text.size()) return row;
    return std::nullopt;
  }
  return std::nullopt;
}

// Zero is tested before one, so the later branches can take both sides to be present. Two lines on
// the left and one on the right give many_to_one; lines on the right alone give other, and any
// item without right lines gives one_to_zero.
results::Cardinality made_cardinality(std::size_t left, std::size_t right) {
  using enum results::Cardinality;
  if (left == 0) return right == 0 ? one_to_zero : other;
  if (right == 0) return one_to_zero;
  if (left == 1) return right == 1 ? one_to_one : one_to_many;
  return right == 1 ? many_to_one : many_to_many;
}

doc::Status read_net_line(doc::Reader& r, NetLine& out) {
  return r.read_struct("struct NetLine",
                       {doc::field("column", out.column), doc::field("unit", out.unit),
                        doc::field("scale", out.scale), doc::field("left", out.left),
                        doc::field("right", out.right), doc::field("nett", out.nett)});
}

// All or nothing: a missing list, a value of another kind or one entry that cannot be read gives
// an empty list, never a part of the nets.
std::vector<NetLine> decoded_nets(const doc::Value& detail) {
  const doc::Value* nets = detail.kind == doc::Value::Kind::object ? detail.find("nets") : nullptr;
  if (nets == nullptr || nets->kind != doc::Value::Kind::array) return {};
  std::vector<NetLine> out;
  doc::Reader r(*nets);
  auto read = r.read_array("a sequence", [&](std::size_t) -> doc::Status {
    NetLine line;
    if (auto s = read_net_line(r, line); !s) return s;
    out.push_back(std::move(line));
    return {};
  });
  // Drops the entries read before the failure, so a partial list is not mistaken for the full one.
  if (!read) return {};
  return out;
}

std::vector<std::string> decoded_warnings(const doc::Value& detail) {
  const doc::Value* warnings =
      detail.kind == doc::Value::Kind::object ? detail.find("warnings") : nullptr;
  if (warnings == nullptr || warnings->kind != doc::Value::Kind::array) return {};
  std::vector<std::string> out;
  for (const doc::Value& element : warnings->items) {
    // One element that is not a string empties the whole result, as decoded_nets does for a bad
    // entry.
    if (element.kind != doc::Value::Kind::string) return {};
    out.push_back(element.text);
  }
  return out;
}

// The review of an item a decision made, its lines still to be read; its comments and decision
// were read before.
PendingReview review_made_item(std::int64_t item, const MadeItem& made) {
  PendingReview pending;
  ItemReview& review = pending.review;
  review.group = made_group_row(item, made);
  for (const MadeMember& m : made.members) {
    // An empty role is shown as "row". The last argument keeps a side above 1 out of the rows to
    // read, since add_owner uses the side as an index; such a member stays an owner whose line is
    // not fetched.
    pending.lines.add_owner({m.side, m.rid, m.row, m.role.empty() ? "row" : m.role}, m.side <= 1);
  }
  review.reason = explain_reason(made.apart ? ItemReason{reasons::NoCounterpart{}}
                                            : ItemReason{reasons::Matched{}});
  return pending;
}

// The review of a group of the run's results, its lines still to be read.
std::expected<PendingReview, CoreError> review_group(results::ResultsFile& file,
                                                     std::string_view run,
                                                     const run::RunRecord& record,
                                                     std::int64_t item) {
  // The id is checked against both ends of the range before the groups are walked, so an
  // impossible id is refused without that work.
  if (item < 0) return std::unexpected(no_item(run, item));
  auto next = results::next_group_id(file);
  if (!next) return forward_error(next);
  if (item >= *next) return std::unexpected(no_item(run, item));
  results::KeepGroupRow keep;
  auto walk = results::for_each_group(file, record, {.single = item}, keep);
  if (!walk) return forward_error(walk);
  // An id within the range may still have no group, which is refused like one outside it.
  if (!keep.row) return std::unexpected(no_item(run, item));

  PendingReview pending;
  ItemReview& review = pending.review;
  review.group = std::move(*keep.row);
  // Explained after the row has moved into the review, so it has to read review.group and not
  // keep.row.
  ItemExplanation explained = explain_item(review.group);
  review.reason = std::move(explained.primary);
  review.also = std::move(explained.others);

  // The page read the group's members in the order the item's lines are listed in, from this
  // same file, and refused any on neither side: their rows name the lines without reading the
  // members again.
  pending.lines.owners.reserve(review.group.members.size());
  for (const results::GroupMember& m : review.group.members) {
    const std::uint8_t side = m.is_right ? 1 : 0;
    // An excluded member is listed with its rid but no cells. It gets no owner and its row is not
    // asked for; for_each_member hands it out after the lines.
    if (m.role == "excluded") {
      pending.lines.unlined.push_back(
          {std::string(side_name(side)), std::to_string(m.rid), "excluded", {}});
      continue;
    }
    pending.lines.add_owner({side, m.rid, m.row, m.role});
  }

  auto second_pass = results::read_item_second_pass(file, item);
  if (!second_pass) return forward_error(second_pass);
  review.second_pass = *second_pass;
  return pending;
}

// Lines claimed by their owners: the owners by side and row, each run of one side and row in
// the owners' order; a line takes the first of its run not yet paired. A sort rather than a hash
// keeps the work n log n whatever rows a file holds.
class LinePairing {
 public:
  // Sorts places in the owners' list, not the owners themselves. The stable sort keeps owners of
  // one side and row in their given order, which decides who claims the first of several equal
  // lines. The lines are held by reference and must outlive this object.
  explicit LinePairing(const MemberLines& lines)
      : lines_(lines), order_(lines.owners.size()), paired_(lines.owners.size(), 0) {
    for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(order_.begin(), order_.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
  }

  // The member of the line with these cells on `side`: its owner's rid and role, or rid "" and
  // role "row" when no owner is left to claim it.
  ReviewMember member(std::uint8_t side, const std::vector<std::string>& columns,
                      std::vector<std::optional<std::string>>&& cells) {
    ReviewMember member{.side = std::string(side_name(side)), .rid = "", .role = "row", .row = {}};
    // The row number has to be read before shown_row below moves the cells away and drops the
    // internal column.
    if (const auto row = line_row(columns, cells)) {
      const std::pair wanted{side, *row};
      // Finds where the run of owners with this side and row starts, or would start if there is
      // none.
      const auto run = std::lower_bound(order_.begin(), order_.end(), wanted,
                                        [&](std::uint32_t i, const auto& w) { return key(i) < w; });
      const auto first = static_cast<std::size_t>(run - order_.begin());
      // Skips the owners of this run already paired. With two owners for left row 5, its first
      // line takes place 0 and its second place 1.
      const std::size_t next = first < order_.size() ? first + paired_[first] : order_.size();
      // The key is checked again because the place may lie past the run. A third line for left row
      // 5 lands on the next key or the end, and so keeps rid "" and role "row".
      if (next < order_.size() && key(order_[next]) == wanted) {
        ++paired_[first];
        const MemberLines::Owner& owner = lines_.owners[order_[next]];
        member.rid = std::to_string(owner.rid);
        member.role = lines_.roles[owner.role];
      }
    }
    member.row = shown_row(columns, std::move(cells));
    return member;
  }

 private:
  std::pair<std::uint8_t, std::int64_t> key(std::uint32_t i) const {
    return {lines_.owners[i].side, lines_.owners[i].row};
  }

  const MemberLines& lines_;
  std::vector<std::uint32_t> order_;
  std::vector<std::uint32_t> paired_;  // at each run's first place: how many of it are paired
};

}  // namespace

std::vector<ReasonExplanation> explain_reasons(std::span<const ItemReason> reasons) {
  std::vector<ReasonExplanation> out;
  out.reserve(reasons.size());
  for (const ItemReason& reason : reasons) out.push_back(explain_reason(reason));
  return out;
}

// A row for which group_reasons gives nothing is explained as matched, with no further reasons.
ItemExplanation explain_item(const results::GroupRow& row) {
  const results::Reasons* reasons = results::group_reasons(row);
  if (reasons == nullptr) return {explain_reason(reasons::Matched{}), {}};
  return {explain_reason(reasons->primary), explain_reasons(reasons->others)};
}

// Builds the row a group of the results would have, so that explaining and comparing need no
// separate path for made items. Two left members and one right give the counts {2, 1} and
// many_to_one.
results::GroupRow made_group_row(std::int64_t item, const MadeItem& made) {
  results::GroupRow row;
  row.group_id = item;
  std::size_t counts[2] = {0, 0};
  for (const MadeMember& m : made.members) {
    row.members.push_back(
        {.role = m.role, .group_id = item, .rid = m.rid, .is_right = m.side == 1, .row = m.row});
    // counts has two places, so a member on neither side is kept in the row but not counted.
    if (m.side <= 1) ++counts[m.side];
  }
  row.member_count = {counts[0], counts[1]};
  // An item set apart is of kind other with a break standing; one that was joined is manual and
  // matched. Kind and standing have to be chosen from the same flag.
  row.kind = made.apart ? results::GroupKind::other : results::GroupKind::manual;
  row.cardinality = made_cardinality(counts[0], counts[1]);
  if (made.apart) {
    row.standing =
        results::standings::Break{.reasons = {.primary = reasons::NoCounterpart{}, .others = {}}};
  } else {
    row.standing = results::standings::Matched{};
  }
  return row;
}

// Stores each distinct role text once and lets owners refer to it by place: the roles "row",
// "row", "excluded" give places 0, 0, 1. When lined is true the side must be a valid index into
// rows.
void MemberLines::add_owner(const LineOwner& owner, bool lined) {
  if (lined) rows[owner.side].push_back(owner.row);
  auto place = role_places_.find(owner.role);
  if (place == role_places_.end()) {
    // The size before the push is the place the new role will take, so the map entry and the
    // push_back belong together.
    place = role_places_.emplace(owner.role, static_cast<std::uint32_t>(roles.size())).first;
    roles.push_back(owner.role);
  }
  owners.push_back({.rid = owner.rid, .row = owner.row, .role = place->second, .side = owner.side});
}

// Pairs lines that have already been read, in the order given. The lines are taken by value so
// that their cells can be moved into the members.
std::vector<ReviewMember> pair_lines(std::vector<std::pair<std::uint8_t, results::SideRows>> lines,
                                     const std::vector<LineOwner>& owners) {
  MemberLines owned;
  // Not lined, because no rows need reading from a file here; the pairing uses only the owners and
  // roles.
  for (const LineOwner& owner : owners) owned.add_owner(owner, false);
  LinePairing pairing(owned);
  std::size_t count = 0;
  for (const auto& [side, rows] : lines) count += rows.rows.size();
  std::vector<ReviewMember> out;
  out.reserve(count);
  for (auto& [side, rows] : lines) {
    for (auto& cells : rows.rows)
      out.push_back(pairing.member(side, rows.columns, std::move(cells)));
  }
  return out;
}

// Hands out members one at a time: left lines, right lines, then those without lines. A false from
// each ends the walk without an error, and the caller cannot tell that from a full walk by the
// result.
std::expected<void, CoreError> for_each_member(results::ResultsFile& file, const MemberLines& lines,
                                               FunctionRef<bool(ReviewMember&&)> each) {
  LinePairing pairing(lines);
  bool going = true;
  for (std::uint8_t side = 0; side < 2 && going; ++side) {
    const std::vector<std::int64_t>& rows = lines.rows[side];
    // A side with nothing to list is passed over without reading the file.
    if (rows.empty()) continue;
    auto read =
        results::for_each_side_row(file, side_name(side), rows, rows.size(),
                                   [&](const std::vector<std::string>& columns,
                                       std::vector<std::optional<std::string>>& cells) {
                                     // The answer is kept outside the lambda as well, because it
                                     // also has to stop the other side and the unlined members.
                                     going = each(pairing.member(side, columns, std::move(cells)));
                                     return going;
                                   });
    if (!read) return forward_error(read);
  }
  for (const ReviewMember& m : lines.unlined) {
    if (!going) break;
    // Copied, since lines is const and may be walked again.
    going = each(ReviewMember(m));
  }
  return {};
}

// Text that does not parse is an error, while parsed text without usable nets or warnings gives
// empty lists. The two lists are decoded apart, so a bad one does not empty the other.
std::expected<std::pair<std::vector<NetLine>, std::vector<std::string>>, CoreError> decision_detail(
    std::string_view detail) {
  auto value = doc::parse_value(detail);
  if (!value) return forward_error<CoreError>(value);
  return std::pair{decoded_nets(*value), decoded_warnings(*value)};
}

std::expected<ItemDecision, CoreError> read_item_decisions(ControlStore& store,
                                                           std::string_view run,
                                                           const MadeItem& made) {
  auto rows = with_read_transaction(store, run);
  if (!rows) return forward_error<CoreError>(rows);
  const auto row = std::find_if(rows->begin(), rows->end(),
                                [&](const ResolutionRow& r) { return r.id == made.decision; });
  // A made item names the decision that made it, so a missing row is reported as an error and not
  // as an item without a decision.
  if (row == rows->end()) {
    return std::unexpected(CoreError(
        WorkspaceError::message(fmt::format("decision {} is not in the record", made.decision))));
  }
  auto detail = decision_detail(row->detail);
  if (!detail) return forward_error(detail);
  return ItemDecision{.kind = row->kind,
                      .actor = row->actor,
                      .at = row->at,
                      .reason = row->reason,
                      .from = made.sources,
                      .nets = std::move(detail->first),
                      .warnings = std::move(detail->second)};
}

// Reads the store's share of the review. The decision and the made item are set together or both
// left empty, and review_without_lines and compare_review rely on that.
std::expected<ReviewControl, CoreError> read_review_control(ControlStore& store,
                                                            std::string_view run,
                                                            std::int64_t item) {
  auto decisions = load_resolutions(store, run);
  if (!decisions) return forward_error(decisions);
  DecisionIndex index = build_decision_index(*decisions);
  ReviewControl control;
  if (auto made = index.made.find(item); made != index.made.end()) {
    // Has to come before made->second is moved into control below, because it reads the decision's
    // id and sources from it.
    auto decision = read_item_decisions(store, run, made->second);
    if (!decision) return forward_error(decision);
    control.decision = std::move(*decision);
    control.made = std::move(made->second);
  }
  auto comments = read_comments(store, run, item);
  if (!comments) return forward_error(comments);
  control.comments = std::move(*comments);
  return control;
}

std::expected<PendingReview, CoreError> review_without_lines(results::ResultsFile& file,
                                                             std::string_view run,
                                                             const run::RunRecord& record,
                                                             std::int64_t item,
                                                             ReviewControl control) {
  // The explicit expected gives both branches one type. A made item is built from the decision
  // alone, so this step does not touch the results file for it.
  auto pending =
      control.made ? std::expected<PendingReview, CoreError>(review_made_item(item, *control.made))
                   : review_group(file, run, record, item);
  if (!pending) return pending;
  ItemReview& review = pending->review;
  review.comments = std::move(control.comments);
  review.decision = std::move(control.decision);
  // Input 0 is the left side and input 1 the right, the same numbering as the side values.
  review.sides = side_labels(record.plan.inputs[0], record.plan.inputs[1]);
  review.configuration = record.configuration;
  review.reason_set_version = record.reason_set_version;
  return pending;
}

// Collects every line in memory; a caller that wants them one by one can use review_without_lines
// and for_each_member instead.
std::expected<ItemReview, CoreError> review_results(results::ResultsFile& file,
                                                    std::string_view run,
                                                    const run::RunRecord& record, std::int64_t item,
                                                    ReviewControl control) {
  auto pending = review_without_lines(file, run, record, item, std::move(control));
  if (!pending) return forward_error(pending);
  // Refers into pending, so pending must stay in place until the final return moves the review
  // out.
  std::vector<ReviewMember>& members = pending->review.members;
  auto read = for_each_member(file, pending->lines, [&](ReviewMember&& m) {
    members.push_back(std::move(m));
    return true;
  });
  if (!read) return forward_error(read);
  return std::move(pending->review);
}

std::expected<ItemReview, CoreError> build_item_review(const WorkspaceContext& context,
                                                       std::string_view run,
                                                       const run::RunRecord& record,
                                                       std::int64_t item) {
  // The store is read before the results file is set up, so a failure there ends the call early.
  auto control = read_review_control(context.store, run, item);
  if (!control) return forward_error(control);
  // One file for the whole review: every open checks it is still the file first opened.
  results::ResultsFile file(results::results_path(context.folder, run), results::kNoDeadline,
                            context.catalog_checks, context.open_trier);
  return review_results(file, run, record, item, std::move(*control));
}

std::expected<ItemReview, CoreError> review_item(const WorkspaceContext& context,
                                                 std::string_view run, std::int64_t item) {
  auto record = run::read_run_record(context.folder, run);
  if (!record) return forward_error(record);
  return build_item_review(context, run, *record, item);
}

// A decision on the review marks the item as made, which gives it the pass "manual" and no method
// or version.
ItemComparison compare_review(const ItemReview& review) {
  return compare_item_fields(review.group,
                             review.decision ? ItemOrigin::decision : ItemOrigin::results);
}

}  // namespace pelcro::review
