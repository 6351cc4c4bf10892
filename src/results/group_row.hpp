#pragma once
// One match group as the tools see it, built from what a page gathered for it (PageGroup), the
// run's record and its match plan: stored codes become words and states, key and compared values
// become typed CellValues, each compared column and measure balance is laid out as evidence,
// and the stamped reasons are derived from that evidence. A GroupRow owns everything it holds
// and outlives the page, the record and the plan.
//
// A group's reasons, whatever its standing, are read with group_reasons (group_reasons.hpp).
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "results/column_comparison.hpp"
#include "results/item_reasons.hpp"
#include "results/results_rows.hpp"
#include "run/match_plan.hpp"
#include "run/run_record.hpp"
#include "store/core_error.hpp"
#include "values/cell_value.hpp"

namespace pelcro::results {

// match_group.kind: "exact", "tolerance", "aggregate", "fuzzy", "manual"; any other text
// ("unmatched" among them) is `other`.
enum class GroupKind : std::uint8_t { exact = 0, tolerance, aggregate, fuzzy, manual, other };
// match_group.cardinality, matched exactly; any other text is `other`.
enum class Cardinality : std::uint8_t {
  one_to_one = 0,
  one_to_many,
  many_to_one,
  many_to_many,
  one_to_zero,
  other
};

GroupKind group_kind(std::string_view text);
Cardinality cardinality(std::string_view text);

namespace standings {
struct Matched {
  friend bool operator==(const Matched&, const Matched&) = default;
};
struct Break {
  Reasons reasons{};
  friend bool operator==(const Break&, const Break&) = default;
};
// Its second-pass candidate was referred; the score is the candidate's, divided by 1000.
struct Referred {
  double score = 0;
  friend bool operator==(const Referred&, const Referred&) = default;
};
}  // namespace standings

using Standing = std::variant<standings::Matched, standings::Break, standings::Referred>;

struct GroupMember {
  std::string role{};  // as stored; "excluded" marks a member a filter excluded
  std::int64_t group_id = 0;
  std::uint64_t rid = 0;
  bool is_right = false;
  std::int64_t row = 0;  // its __plc_row in the side's prepared table
  friend bool operator==(const GroupMember&, const GroupMember&) = default;
};

struct KeyValue {
  std::string name{};  // the key part's
  CellValue value{};
  friend bool operator==(const KeyValue&, const KeyValue&) = default;
};

struct CarriedValue {
  std::string column{};
  std::string state{};  // "one" for a side with one line; otherwise as stored
  std::optional<std::string> value{};
  std::uint8_t side = 0;
  friend bool operator==(const CarriedValue&, const CarriedValue&) = default;
};

struct ContributionView {
  std::string field{};
  std::optional<std::string> level{};      // the level's word
  std::optional<std::string> marker{};     // "empty" for level 31
  std::optional<std::string> span_left{};  // a stored "0:0" is none
  std::optional<std::string> span_right{};
  std::optional<std::string> value_left{};
  std::optional<std::string> value_right{};
  double contribution = 0;  // stored / 1000
  std::uint16_t similarity = 0;
  bool outside_charset = false;
  friend bool operator==(const ContributionView&, const ContributionView&) = default;
};

struct CandidateView {
  std::vector<ContributionView> contributions{};
  double score = 0;  // stored / 1000
  friend bool operator==(const CandidateView&, const CandidateView&) = default;
};

struct GroupRow {
  std::int64_t group_id = 0;
  GroupKind kind = GroupKind::other;
  Cardinality cardinality = Cardinality::other;
  Standing standing{};
  std::optional<Reasons> held_reasons{};  // only when referred
  std::vector<KeyValue> keys{};           // one per key part, in plan order
  // Side, then rid; excluded ones included. Every member, except on a page that counts its
  // members (group_page.hpp's MemberReading), where only those the row was built from.
  std::vector<GroupMember> members{};
  std::array<std::uint64_t, 2> member_count{};  // per side (left, right): every member
  std::vector<ColumnComparison> columns{};
  std::vector<BalanceComparison> balances{};
  std::vector<CarriedValue> carried{};
  std::vector<SupersededLine> superseded{};
  std::optional<CandidateView> candidate{};
  // One of its second-pass items has the outcome "refer", whatever its standing: a matched
  // group can hold one.
  bool referred = false;
  std::optional<std::pair<double, double>> thresholds{};  // accept, refer, each / 1000
  std::string method{};
  bool second_pass = false;
  std::string reconciliation{};
  std::string engine_version{};
  friend bool operator==(const GroupRow&, const GroupRow&) = default;
};

// The group row of one page group. `plan` is `record.plan`. Fails with the balance-scale
// sentence, a stamped or primary reason its evidence does not show (a stamp before the
// primary; balances before reasons), or an inconsistency naming the group: a member side other
// than 0 or 1, a primary_priority outside 1 to 15, a balance scale below a total's or above 38
// or a total that leaves DECIMAL(38, s), a plan position out of range, a negative duplicate
// count.
std::expected<GroupRow, CoreError> build_group_row(const run::MatchPlan& plan,
                                                   const run::RunRecord& record,
                                                   const PageGroup& group);

}  // namespace pelcro::results
