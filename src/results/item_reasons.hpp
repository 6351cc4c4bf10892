#pragma once
// A group's stamped reasons turned into ItemReasons (values/reason.hpp) from the evidence the
// group-row builder gathered: the primary code of match_group.primary_priority and the further
// codes of the set in also_bits (bit code − 1). A stamp the evidence does not bear out fails the
// group with "group {} was stamped {} and its evidence does not show it".
//
// The parameters map onto the values library's kinds: unmappable's bucket is its target,
// ambiguous comes from a capped second-pass item (capped is true), value_differs names its field
// as the column (its delta is not carried), duplicate_key's occurrences are its appearances (a
// negative count is an inconsistency), and unresolved_reference's names cross: its reference is
// the plan's refers column and its value the stored reference. fan_out's linkage is recorded
// by no results table, so it is shown without one.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "results/column_comparison.hpp"
#include "results/results_rows.hpp"
#include "store/core_error.hpp"
#include "values/reason.hpp"
#include "values/time.hpp"

namespace pelcro::results {

struct GroupEvidence {
  std::int64_t group_id = 0;
  std::optional<std::string> filter{};                            // "{input}: {fails}"
  std::optional<std::pair<std::string, std::string>> bucket{};    // rule, bucket
  std::optional<reasons::FanOut> linkage{};                       // never filled from the results
  std::optional<std::pair<std::string, CellValue>> unresolved{};  // refers column, stored reference
  std::optional<std::pair<std::string, Side>>
      one_sided_group{};  // comparison group, side holding it
  const std::vector<ColumnComparison>* columns = nullptr;
  const std::vector<BalanceComparison>* balances = nullptr;
  std::vector<std::string> missing_keys{};
  std::optional<Instant> instant{};
  std::optional<std::uint32_t> candidates{};
  std::optional<std::pair<std::int32_t, std::uint32_t>> window{};  // window_days, key part's window
  std::int32_t occurrences = 0;
  std::optional<reasons::Conflict> conflict{};
};

// The reason `code` as the evidence shows it; none when it does not. Fails only on a negative
// occurrences count for duplicate_key.
std::expected<std::optional<ItemReason>, CoreError> reason_from_evidence(
    ReasonCode code, const GroupEvidence& evidence);

// The stamped further reasons of a group in code order (code 15 and bit 15 never read; a
// primary code whose bit is set is listed here as well). Draw with next() until it gives
// none; then error() holds the failure that ended it, if one did.
class CheckStamps {
 public:
  CheckStamps(const MatchGroup& group, const GroupEvidence& evidence)
      : bits_(group.also_bits), evidence_(evidence) {}

  std::optional<ItemReason> next();
  const std::optional<CoreError>& error() const { return error_; }

 private:
  std::uint16_t bits_;
  const GroupEvidence& evidence_;
  std::uint8_t code_ = 1;
  std::optional<CoreError> error_;
};

// The group's other reasons, then its primary reason from primary_priority (1 to 14; 15 is
// matched and has none): a failing stamp is reported before a failing primary.
struct Reasons {
  ItemReason primary{};
  std::vector<ItemReason> others{};
  friend bool operator==(const Reasons&, const Reasons&) = default;
};
std::expected<Reasons, CoreError> derive_reasons(const MatchGroup& group,
                                                 const GroupEvidence& evidence);

// "group {} was stamped {} and its evidence does not show it".
CoreError stamp_not_shown(std::int64_t group_id, ReasonCode code);

}  // namespace pelcro::results
