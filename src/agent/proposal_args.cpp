/*
 * Turns the JSON arguments of the proposing tools into requests. Each builder reads its arguments
 * first, then runs its checks in a fixed order and returns the first refusal, so the order decides
 * which message a caller with several mistakes sees. The request is filled with the texts the
 * checks give back, not with the raw arguments. The readers give no error of their own, so a
 * missing or misshapen list shows up as an empty or short one in the count checks.
 */
#include "agent/proposal_args.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "agent/agent_text.hpp"
#include "agent/tool_arguments.hpp"
#include "common/expected.hpp"
#include "common/text.hpp"
#include "values/change.hpp"

namespace pelcro {

using Built = std::expected<Request, CoreError>;

Built build_match_request(const nlohmann::json& arguments) {
  // Elements that are not integers are already dropped here, so ["7", 8] arrives as the single
  // item 8 and meets the refusal for too few items.
  std::vector<std::int64_t> items = argument_items(arguments);
  const std::string run_text = argument_text(arguments, "run");
  const std::string reason_text = argument_text(arguments, "reason");

  // The checks below rely on this order: adjacent_find sees only neighbouring repeats, and the
  // front must be the smallest item. The request also stores the items ascending, so [9, 4] and
  // [4, 9] give the same list.
  std::sort(items.begin(), items.end());
  // Repeats are looked for before negatives, so [-1, -1] is named twice, not refused as -1.
  if (auto repeat = std::adjacent_find(items.begin(), items.end()); repeat != items.end()) {
    return std::unexpected(CoreError::refusal(fmt::format("item {} is named twice", *repeat)));
  }
  // The smallest item stands first, so testing it alone covers the whole list. An empty list has
  // no front and goes on to the count check.
  if (!items.empty() && items.front() < 0) {
    return std::unexpected(
        CoreError::refusal(fmt::format("{} is not an item number", items.front())));
  }
  // Repeats have been refused by now, so the size counts distinct items.
  if (items.size() < kMatchItemsAtLeast) {
    return std::unexpected(
        CoreError::refusal(fmt::format("a match is of at least {} items", kMatchItemsAtLeast)));
  }
  if (items.size() > kMatchItemsAtMost) {
    return std::unexpected(CoreError::refusal(
        fmt::format("a match proposes at most {} items; propose several", kMatchItemsAtMost)));
  }
  auto run = check_agent_line("run", run_text);
  if (!run) return forward_error(run);
  auto reason = check_agent_text("the reason", reason_text, true);
  if (!reason) return forward_error(reason);
  return MatchRequest{std::move(*run), std::move(items), std::move(*reason)};
}

Built build_explanation_request(const nlohmann::json& arguments) {
  const std::string run_text = argument_text(arguments, "run");
  const std::string grouped_on_text = argument_text(arguments, "grouped_on");
  const std::vector<std::string> value_texts = argument_text_list(arguments, "values");
  const std::string explanation_text = argument_text(arguments, "text");

  // The values are counted before the run is looked at, so a request with no values and a bad run
  // is refused for its values.
  if (value_texts.empty()) {
    return std::unexpected(CoreError::refusal("a cohort is named by at least one value"));
  }
  auto run = check_agent_line("run", run_text);
  if (!run) return forward_error(run);
  auto grouped_on = check_agent_line("characteristic", grouped_on_text);
  if (!grouped_on) return forward_error(grouped_on);
  std::vector<std::string> values;
  values.reserve(value_texts.size());
  // The values keep the order given and the first one that fails ends the build. Repeated values
  // are not looked for, unlike the items of a match.
  for (const std::string& value_text : value_texts) {
    auto value = check_agent_line("value", value_text);
    if (!value) return forward_error(value);
    values.push_back(std::move(*value));
  }
  auto text = check_agent_text("the explanation", explanation_text, true);
  if (!text) return forward_error(text);
  return ExplanationRequest{std::move(*run), std::move(*grouped_on), std::move(values),
                            std::move(*text)};
}

Built build_configuration_request(const nlohmann::json& arguments) {
  const std::string draft_text = argument_text(arguments, "draft");
  const std::vector<std::string> change_texts = argument_text_list(arguments, "changes");
  const std::string note_text = argument_text(arguments, "note");

  if (change_texts.empty()) {
    return std::unexpected(CoreError::refusal("a configuration change names at least one change"));
  }
  // The count is tested before a line is parsed, so 21 changes get this one refusal whatever the
  // lines say. Exactly 20 pass.
  if (change_texts.size() > kChangesAtMost) {
    return std::unexpected(
        CoreError::refusal(fmt::format("at most {} changes in one proposal", kChangesAtMost)));
  }
  auto changes = check_change_lines(change_texts);
  if (!changes) return forward_error(changes);
  auto draft = check_agent_line("draft", draft_text);
  if (!draft) return forward_error(draft);
  auto note = check_agent_text("the note", note_text, false);
  if (!note) return forward_error(note);
  return ConfigurationRequest{std::move(*draft), std::move(*changes), std::move(*note)};
}

Built build_run_request(const nlohmann::json& arguments) {
  const std::string recon_text = argument_text(arguments, "reconciliation");
  const std::string note_text = argument_text(arguments, "note");

  auto recon = check_agent_line("reconciliation", recon_text);
  if (!recon) return forward_error(recon);
  auto note = check_agent_text("the note", note_text, false);
  if (!note) return forward_error(note);
  return RunProposalRequest{std::move(*recon), std::move(*note)};
}

std::vector<std::int64_t> argument_items(const nlohmann::json& arguments) {
  std::vector<std::int64_t> items;
  if (!arguments.is_object()) return items;
  auto list = arguments.find("items");
  if (list == arguments.end() || !list->is_array()) return items;
  for (const nlohmann::json& element : *list) {
    // The unsigned test must come first, because is_number_integer is true for unsigned numbers as
    // well. A number such as 7.0 is a float to the library and matches neither branch.
    if (element.is_number_unsigned()) {
      const auto value = element.get<std::uint64_t>();
      // A larger value would turn negative in the cast. 9223372036854775807 is kept, and
      // 9223372036854775808 is passed over.
      if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        items.push_back(static_cast<std::int64_t>(value));
      }
    } else if (element.is_number_integer()) {
      // Negative numbers are kept, so that build_match_request can refuse them by name.
      items.push_back(element.get<std::int64_t>());
    }
  }
  return items;
}

std::expected<std::vector<std::string>, CoreError> check_change_lines(
    std::span<const std::string> lines) {
  std::vector<std::string> stored;
  stored.reserve(lines.size());
  for (const std::string& line : lines) {
    auto checked = check_agent_text("a change", line, true);
    if (!checked) return forward_error(checked);
    // The parsed command is used only as a test and then dropped; what is stored is the text. The
    // refusal quotes the checked text, not the line as it was sent.
    if (auto parsed = parse_change(*checked); !parsed) {
      return std::unexpected(
          CoreError::refusal(fmt::format("\u201C{}\u201D: {}", *checked, parsed.error())));
    }
    std::string joined;
    // The words are views, so the text they are split from has to outlive this loop. A blank is
    // put before every word but the first, which turns "a   b" into "a b".
    for (std::string_view word : text::split_words(*checked)) {
      if (!joined.empty()) joined += ' ';
      joined += word;
    }
    stored.push_back(std::move(joined));
  }
  return stored;
}

}  // namespace pelcro
