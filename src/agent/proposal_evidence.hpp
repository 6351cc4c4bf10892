#pragma once
// The two documents a recorded proposal carries besides its request: its evidence (what a
// person deciding on it is shown) and its base (the facts it was measured against, which must
// still hold when the person decides), the values they are computed from, and the audit event
// of a new proposal. Every builder here is pure; the proposal targets read what they need.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/proposal_request.hpp"
#include "results/group_row.hpp"
#include "review/comparison.hpp"
#include "store/core_error.hpp"
#include "store/ledger.hpp"
#include "values/time.hpp"

namespace pelcro {

// One key of an item's comparison: the column's name and its value as text, or none when the
// item has no value there.
using KeyValueText = std::pair<std::string, std::optional<std::string>>;

// The texts of the keys that have a value, in order, joined by " · "; empty when none has.
std::string join_with_dots(std::span<const KeyValueText> keys);

// The keys of an item's comparison, in order.
std::vector<KeyValueText> comparison_keys(const review::ItemComparison& comparison);

// The results reader's step over the groups of a proposed explanation: each group's key text
// (join_with_dots of its comparison's keys) by group id, a later row replacing an earlier one.
// Never fails.
struct CompareGroupRow {
  std::map<std::int64_t, std::string> keys{};
  std::expected<void, CoreError> operator()(results::GroupRow&& row);
};

// One balance line of an item's comparison: totals in decimal text form.
struct MatchBalance {
  std::string column;
  std::string unit;
  std::string left;
  std::string right;
  std::string nett;
};

// The "nets" of a proposed match: the exact sums of the lines' left, right and nett per
// (column, unit), in ascending order of column then unit (as bytes), at the larger scale met.
// Refuses a total that is not a decimal ("{text}: {why}"), a sum past the signed 128-bit range
// ("the total does not fit"), and a sum or widening past DECIMAL(38, s) (its decimal message).
std::expected<nlohmann::json, CoreError> match_nets(std::span<const MatchBalance> lines);

// What the match evidence shows of one proposed item.
struct MatchItemEvidence {
  std::int64_t item = 0;
  std::vector<KeyValueText> keys;
  std::uint64_t left_lines = 0;   // the group's members on side 0
  std::uint64_t right_lines = 0;  // the group's members on side 1
  std::string reason;             // the name of the primary reason code
};

// What the evidence shows of a group's item: its comparison's keys, the group's members on each
// side, and the name of its primary reason.
MatchItemEvidence match_item_evidence(const results::GroupRow& row, std::string reason,
                                      const review::ItemComparison& comparison);
// Appends the comparison's balance lines, in order.
void append_match_balances(const review::ItemComparison& comparison,
                           std::vector<MatchBalance>& lines);

// {"item", "key", "keys", "left_lines", "reason", "right_lines"}.
nlohmann::json match_item_entry(const MatchItemEvidence& item);
// {"items", "nets"}.
nlohmann::json match_evidence(nlohmann::json items, nlohmann::json nets);
// {"current": true, "items", "run"}.
nlohmann::json match_base(std::string_view run, std::span<const std::int64_t> items);

// A numbered text: a break the cohort cannot take, or a member with its group's key text.
using NumberedText = std::pair<std::int64_t, std::string>;

// {"breaks", "cannot": [[number, text]…], "confirm", "takes": [{"item", "key"}…], "value"}.
nlohmann::json explanation_evidence(std::uint64_t breaks, std::span<const NumberedText> cannot,
                                    std::string_view confirm, std::span<const NumberedText> takes,
                                    std::span<const std::string> value);
// {"count", "takes": [tracked break id…], "value"}.
nlohmann::json explanation_base(std::uint64_t count, std::span<const std::int64_t> members,
                                std::span<const std::string> value);

// {"does": the sentences of the change lines, "measured": the fixed sentence}.
nlohmann::json configuration_evidence(std::span<const std::string> does);
// {"config_hash", "draft"}.
nlohmann::json configuration_base(std::string_view draft, std::string_view config_hash);

// One input of a run request with the newest staged version the run would read (none for an
// input read live from its source, or one with no kept version).
struct StagedInput {
  std::string dataset;
  std::optional<std::uint32_t> version;
};

// What a run request is measured on and shows.
struct RunMeasure {
  std::optional<std::int64_t> version;  // the newest accepted version, if any
  std::string_view config_hash;
  std::optional<std::string> from_run;  // the run whose request is taken, without a version
  std::span<const StagedInput> inputs;
  std::span<const std::string> reads;
  std::span<const std::string> in_progress;
};

// {"config_hash", "from_run" (null when none), "in_progress", "inputs" ([{"dataset",
// "version"}, ...] in the request's order), "reads", "version" (null when none)}.
nlohmann::json run_evidence(const RunMeasure& measure);
// {"config_hash", "recon"}.
nlohmann::json run_base(std::string_view recon, std::string_view config_hash);

// What a run request is measured on, which its fingerprint carries, each shown in its
// evidence too: {"config_hash", "from_run" (null when none), "inputs" (as the evidence's)}.
nlohmann::json run_proposed_on(std::string_view config_hash,
                               const std::optional<std::string>& from_run,
                               std::span<const StagedInput> inputs);

// The audit event of a new proposal: action "agent_proposed", the detail
// {"kind", "proposal", "summary"} as compact JSON text.
AuditEvent proposal_audit_event(std::int64_t proposal, Instant made_at, std::string actor,
                                std::optional<std::string> run, std::optional<std::string> recon,
                                const Request& request);

}  // namespace pelcro
