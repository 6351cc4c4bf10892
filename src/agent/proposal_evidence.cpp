/*
 * Assembles the evidence, base and audit documents of a proposal from values the caller has
 * already read. Most builders only copy their arguments into JSON, so the result does not depend
 * on the views and spans passed in. The match nets are the exception: balance lines gathered by
 * append_match_balances are parsed as decimals and summed exactly, and the first total that cannot
 * be read or held ends the work with a refusal. The small helpers for staged inputs and optional
 * texts are shared, so the same value is written alike in each document that carries it.
 */
#include "agent/proposal_evidence.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "common/compact_json.hpp"
#include "common/expected.hpp"
#include "values/decimal.hpp"

namespace pelcro {

namespace {

constexpr std::string_view kDots = " \u00B7 ";

// Written unchanged into the evidence of each configuration proposal; nothing is measured when
// that evidence is built.
constexpr std::string_view kMeasured =
    "when a person presents it: two dry runs of the draft, before and after, as for a person's "
    "own change (009)";

// The running totals of one column and unit. The three can end at different scales, since each is
// widened on its own.
struct Sums {
  Decimal left;
  Decimal right;
  Decimal nett;
};

CoreError decimal_refusal(const DecimalError& error) { return CoreError::refusal(error.message()); }

// Puts the offending text before the decimal message, so the refusal shows which total could not
// be read.
std::expected<Decimal, CoreError> parse_total(const std::string& text) {
  auto parsed = parse_decimal(text);
  if (!parsed) {
    return std::unexpected(
        CoreError::refusal(fmt::format("{}: {}", text, parsed.error().message())));
  }
  return *parsed;
}

// The exact sum at the larger scale. Unlike the plain decimal sum, an addition that passes the
// 128-bit range itself is told apart: the total of a match cannot be held at all.
std::expected<Decimal, CoreError> add_total(const Decimal& a, const Decimal& b) {
  // Units can be added only at one scale. For 1.5 and 2.25 the scale is 2, the units become 150
  // and 225, and the sum of 375 units reads 3.75.
  const std::uint8_t scale = std::max(a.scale, b.scale);
  auto wide_a = rescale(a, scale);
  // Widening multiplies the units, so a value that fits at its own scale can fail here before
  // anything is added.
  if (!wide_a) return std::unexpected(decimal_refusal(wide_a.error()));
  auto wide_b = rescale(b, scale);
  if (!wide_b) return std::unexpected(decimal_refusal(wide_b.error()));
  Int128 sum = 0;
  // Signed overflow is undefined in C++, so the builtin does the addition and reports it. Two
  // totals of 38 digits can add up to nearly 2 x 10^38, past the 128-bit limit of about 1.7 x
  // 10^38.
  if (__builtin_add_overflow(wide_a->units, wide_b->units, &sum)) {
    return std::unexpected(CoreError::refusal("the total does not fit"));
  }
  // The sum fits 128 bits here but may still pass the decimal bound, which is lower. This refusal
  // can carry the sum's units as text, which the one above cannot.
  if (sum > kDecimalMaxUnits || sum < -kDecimalMaxUnits) {
    return std::unexpected(decimal_refusal(DecimalError{
        .kind = DecimalError::Kind::Overflow, .scale = scale, .units = format_int128(sum)}));
  }
  return Decimal{.units = sum, .scale = scale};
}

nlohmann::json numbered_pairs(std::span<const NumberedText> list) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [number, text] : list) out.push_back(nlohmann::json::array({number, text}));
  return out;
}

}  // namespace

std::string join_with_dots(std::span<const KeyValueText> keys) {
  std::string out;
  // A flag and not a test for an empty result, because a value may be present and empty: the
  // values "" and "x" give " · x".
  bool first = true;
  for (const auto& [column, value] : keys) {
    // A key without a value leaves no gap: "A", none and "B" give "A · B".
    if (!value) continue;
    if (!first) out += kDots;
    out += *value;
    first = false;
  }
  return out;
}

// Keys without a value are kept, so the list still shows which column has none; join_with_dots is
// what skips them.
std::vector<KeyValueText> comparison_keys(const review::ItemComparison& comparison) {
  std::vector<KeyValueText> keys;
  keys.reserve(comparison.keys.size());
  for (const review::KeyText& key : comparison.keys) keys.emplace_back(key.column, key.value);
  return keys;
}

// The map gathers over repeated walks: cohort_group_keys hands the same object to each page's walk
// and takes the map at the end.
std::expected<void, CoreError> CompareGroupRow::operator()(results::GroupRow&& row) {
  keys.insert_or_assign(row.group_id,
                        join_with_dots(comparison_keys(review::compare_item_fields(row))));
  return {};
}

// The nett is summed from the lines' own nett texts and is not worked out from left and right. No
// lines give an empty array.
std::expected<nlohmann::json, CoreError> match_nets(std::span<const MatchBalance> lines) {
  // std::string compares as unsigned bytes, which is the order the nets are listed in.
  std::map<std::pair<std::string, std::string>, Sums> sums;
  for (const MatchBalance& line : lines) {
    auto left = parse_total(line.left);
    if (!left) return forward_error(left);
    auto right = parse_total(line.right);
    if (!right) return forward_error(right);
    auto nett = parse_total(line.nett);
    if (!nett) return forward_error(nett);
    // A new column and unit starts from this line's own totals, so no zero has to be given a
    // scale. For a pair already met, try_emplace leaves the entry as it is and returns it to be
    // added to: 10.5 followed by 0.25 under the same pair becomes 10.75.
    auto [at, fresh] = sums.try_emplace({line.column, line.unit}, Sums{*left, *right, *nett});
    if (fresh) continue;
    Sums& held = at->second;
    auto left_sum = add_total(held.left, *left);
    if (!left_sum) return forward_error(left_sum);
    auto right_sum = add_total(held.right, *right);
    if (!right_sum) return forward_error(right_sum);
    auto nett_sum = add_total(held.nett, *nett);
    if (!nett_sum) return forward_error(nett_sum);
    // Replaced only once all three sums have succeeded.
    held = Sums{*left_sum, *right_sum, *nett_sum};
  }
  nlohmann::json nets = nlohmann::json::array();
  for (const auto& [key, held] : sums) {
    nets.push_back({{"column", key.first},
                    {"left", format_decimal(held.left)},
                    {"nett", format_decimal(held.nett)},
                    {"right", format_decimal(held.right)},
                    {"unit", key.second}});
  }
  return nets;
}

MatchItemEvidence match_item_evidence(const results::GroupRow& row, std::string reason,
                                      const review::ItemComparison& comparison) {
  return MatchItemEvidence{.item = row.group_id,
                           .keys = comparison_keys(comparison),
                           .left_lines = row.member_count[0],
                           .right_lines = row.member_count[1],
                           .reason = std::move(reason)};
}

// Adds to what the list already holds, so the lines of several items can be gathered in one list
// and netted together by match_nets.
void append_match_balances(const review::ItemComparison& comparison,
                           std::vector<MatchBalance>& lines) {
  for (const review::BalanceLine& line : comparison.balances) {
    lines.push_back({.column = line.column,
                     .unit = line.unit,
                     .left = line.left,
                     .right = line.right,
                     .nett = line.nett});
  }
}

// The item's keys appear twice: "key" is the joined text, which skips columns without a value, and
// "keys" lists each column with null where there is none. Only the second tells which column a
// value belongs to.
nlohmann::json match_item_entry(const MatchItemEvidence& item) {
  nlohmann::json keys = nlohmann::json::array();
  for (const auto& [column, value] : item.keys) {
    keys.push_back(
        nlohmann::json::array({column, value ? nlohmann::json(*value) : nlohmann::json(nullptr)}));
  }
  return {{"item", item.item},       {"key", join_with_dots(item.keys)},
          {"keys", std::move(keys)}, {"left_lines", item.left_lines},
          {"reason", item.reason},   {"right_lines", item.right_lines}};
}

nlohmann::json match_evidence(nlohmann::json items, nlohmann::json nets) {
  return {{"items", std::move(items)}, {"nets", std::move(nets)}};
}

// "current" is a constant and not a finding: nothing about the run is looked up here.
nlohmann::json match_base(std::string_view run, std::span<const std::int64_t> items) {
  return {{"current", true},
          {"items", std::vector<std::int64_t>(items.begin(), items.end())},
          {"run", run}};
}

// "cannot" is written as pairs and "takes" as objects, though both come from numbered texts, so a
// reader of this document must treat the two differently.
nlohmann::json explanation_evidence(std::uint64_t breaks, std::span<const NumberedText> cannot,
                                    std::string_view confirm, std::span<const NumberedText> takes,
                                    std::span<const std::string> value) {
  nlohmann::json taken = nlohmann::json::array();
  for (const auto& [item, key] : takes) taken.push_back({{"item", item}, {"key", key}});
  return {{"breaks", breaks},
          {"cannot", numbered_pairs(cannot)},
          {"confirm", confirm},
          {"takes", std::move(taken)},
          {"value", std::vector<std::string>(value.begin(), value.end())}};
}

// The members here are tracked break ids, while the "takes" of the evidence carries group ids. The
// two lists are not interchangeable, although they share a name.
nlohmann::json explanation_base(std::uint64_t count, std::span<const std::int64_t> members,
                                std::span<const std::string> value) {
  return {{"count", count},
          {"takes", std::vector<std::int64_t>(members.begin(), members.end())},
          {"value", std::vector<std::string>(value.begin(), value.end())}};
}

nlohmann::json configuration_evidence(std::span<const std::string> does) {
  return {{"does", std::vector<std::string>(does.begin(), does.end())}, {"measured", kMeasured}};
}

nlohmann::json configuration_base(std::string_view draft, std::string_view config_hash) {
  return {{"config_hash", config_hash}, {"draft", draft}};
}

namespace {

// An input without a version is written with null and not left out, so the list keeps one entry
// per input in the order given.
nlohmann::json staged_inputs_json(std::span<const StagedInput> inputs) {
  nlohmann::json staged = nlohmann::json::array();
  for (const StagedInput& input : inputs) {
    staged.push_back(
        {{"dataset", input.dataset},
         {"version", input.version ? nlohmann::json(*input.version) : nlohmann::json(nullptr)}});
  }
  return staged;
}

nlohmann::json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

// The measure holds views and spans, which must still be valid during this call; the JSON has its
// own copies afterwards.
nlohmann::json run_evidence(const RunMeasure& measure) {
  return {
      {"config_hash", measure.config_hash},
      {"from_run", text_or_null(measure.from_run)},
      {"in_progress",
       std::vector<std::string>(measure.in_progress.begin(), measure.in_progress.end())},
      {"inputs", staged_inputs_json(measure.inputs)},
      {"reads", std::vector<std::string>(measure.reads.begin(), measure.reads.end())},
      {"version", measure.version ? nlohmann::json(*measure.version) : nlohmann::json(nullptr)}};
}

nlohmann::json run_base(std::string_view recon, std::string_view config_hash) {
  return {{"config_hash", config_hash}, {"recon", recon}};
}

// The accepted version, the reads and the runs in progress are left out, so a change in those
// alone leaves this document the same.
nlohmann::json run_proposed_on(std::string_view config_hash,
                               const std::optional<std::string>& from_run,
                               std::span<const StagedInput> inputs) {
  return {{"config_hash", config_hash},
          {"from_run", text_or_null(from_run)},
          {"inputs", staged_inputs_json(inputs)}};
}

// The kind and summary are derived from the request itself, so the event cannot be given a title
// that differs from what is proposed. The detail is stored as text, not as a JSON tree.
AuditEvent proposal_audit_event(std::int64_t proposal, Instant made_at, std::string actor,
                                std::optional<std::string> run, std::optional<std::string> recon,
                                const Request& request) {
  const nlohmann::json detail = {{"kind", request_kind_name(request)},
                                 {"proposal", proposal},
                                 {"summary", proposal_title(request)}};
  return agent_audit_event(made_at, std::move(actor), AgentAction::Proposed, std::move(run),
                           std::move(recon), compact_json(detail));
}

}  // namespace pelcro
