#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "agent/proposal_request.hpp"
#include "agent/tool_table.hpp"
#include "store/core_error.hpp"

namespace pelcro {
namespace {

struct ArgumentCase {
  const char* name;
  const char* tool;
  nlohmann::json arguments;
  // The stored request when the arguments pass, else the refusal sentence.
  std::string expected;
  bool passes;
};

ArgumentCase passes(const char* name, const char* tool, nlohmann::json arguments,
                    std::string stored) {
  return {name, tool, std::move(arguments), std::move(stored), true};
}

ArgumentCase refused(const char* name, const char* tool, nlohmann::json arguments,
                     std::string sentence) {
  return {name, tool, std::move(arguments), std::move(sentence), false};
}

std::vector<std::string> valid_changes(std::size_t count) {
  return std::vector<std::string>(count, "unkey x");
}

nlohmann::json distinct_items(std::int64_t count) {
  nlohmann::json items = nlohmann::json::array();
  for (std::int64_t i = 0; i < count; ++i) items.push_back(i);
  return items;
}

const char* const kMatch = "propose_match";
const char* const kExplain = "propose_explanation";
const char* const kConfigure = "propose_configuration_change";
const char* const kRun = "request_run";
const char* const kKeyUsage = "usage: key <left> <right> [as <name>] [confirm-zero]";

std::vector<ArgumentCase> argument_cases() {
  using J = nlohmann::json;
  return {
      // propose_match: repeats before negatives, then counts, then run, then reason.
      refused("repeat", kMatch, J{{"run", "r1"}, {"items", {5, 3, 5}}, {"reason", "x"}},
              "item 5 is named twice"),
      refused("negative", kMatch, J{{"run", "r1"}, {"items", {3, -1}}, {"reason", "x"}},
              "-1 is not an item number"),
      refused("negative repeat", kMatch, J{{"run", "r1"}, {"items", {-1, -1}}, {"reason", "x"}},
              "item -1 is named twice"),
      refused("smallest repeat", kMatch, J{{"items", {9, 9, 4, 4}}}, "item 4 is named twice"),
      refused("one item", kMatch, J{{"run", "r1"}, {"items", {7}}, {"reason", "x"}},
              "a match is of at least 2 items"),
      refused("strings only", kMatch, J{{"run", "r1"}, {"items", {"1", "2"}}, {"reason", "x"}},
              "a match is of at least 2 items"),
      refused(
          "fraction and huge passed over", kMatch,
          J{{"run", "r1"}, {"items", J::parse("[1.0, 9223372036854775808, 3]")}, {"reason", "x"}},
          "a match is of at least 2 items"),
      refused("items not a list", kMatch, J{{"run", "r1"}, {"items", 3}, {"reason", "x"}},
              "a match is of at least 2 items"),
      refused("501 items", kMatch,
              J{{"run", "r1"}, {"items", distinct_items(501)}, {"reason", "x"}},
              "a match proposes at most 500 items; propose several"),
      refused("no run before no reason", kMatch, J{{"items", {1, 2}}}, "run is required"),
      refused("empty reason", kMatch, J{{"run", "r1"}, {"items", {1, 2}}, {"reason", "  "}},
              "the reason is required"),
      passes("sorted and trimmed", kMatch,
             J{{"run", " r1 "}, {"items", {9, 2, 4}}, {"reason", "\tsame payment "}},
             R"({"kind":"match","run":"r1","items":[2,4,9],"reason":"same payment"})"),
      passes("item zero is a number", kMatch, J{{"run", "r1"}, {"items", {0, 1}}, {"reason", "x"}},
             R"({"kind":"match","run":"r1","items":[0,1],"reason":"x"})"),

      // propose_explanation.
      refused("no values before run", kExplain, J{{"values", J::array()}},
              "a cohort is named by at least one value"),
      refused("values not texts", kExplain, J{{"run", "r1"}, {"values", {1, 2}}},
              "a cohort is named by at least one value"),
      refused("no run", kExplain, J{{"values", {"a"}}}, "run is required"),
      refused("no characteristic", kExplain, J{{"run", "r1"}, {"values", {"a"}}},
              "characteristic is required"),
      refused("blank value", kExplain,
              J{{"run", "r1"}, {"grouped_on", "reason"}, {"values", {"a", " "}}},
              "value is required"),
      refused("no explanation", kExplain,
              J{{"run", "r1"}, {"grouped_on", "reason"}, {"values", {"a"}}},
              "the explanation is required"),
      passes(
          "explanation", kExplain,
          J{{"run", "r1"},
            {"grouped_on", " reason "},
            {"values", {"b", " a", "b"}},
            {"text", "timing \"lag\""}},
          R"({"kind":"explanation","run":"r1","grouped_on":"reason","values":["b","a","b"],"text":"timing \"lag\""})"),

      // propose_configuration_change.
      refused("no changes", kConfigure, J{{"draft", "d1"}},
              "a configuration change names at least one change"),
      refused("21 changes", kConfigure, J{{"draft", "d1"}, {"changes", valid_changes(21)}},
              "at most 20 changes in one proposal"),
      refused("20 changes no draft", kConfigure, J{{"changes", valid_changes(20)}},
              "draft is required"),
      refused("blank change", kConfigure, J{{"draft", "d1"}, {"changes", {" "}}},
              "a change is required"),
      refused("line feed in change", kConfigure, J{{"draft", "d1"}, {"changes", {"key a\nb"}}},
              "a change contains the character U+000A, which is refused: an agent's text is "
              "shown as it is written, and that character could change how it reads"),
      refused("unparsed change, later lines unread", kConfigure,
              J{{"draft", "d1"}, {"changes", {"unkey x", "  key   a ", "key a\nb"}}},
              std::string("\u201Ckey   a\u201D: ") + kKeyUsage),
      refused("changes checked before the draft", kConfigure, J{{"changes", {"key a"}}},
              std::string("\u201Ckey a\u201D: ") + kKeyUsage),
      refused("note with a control", kConfigure,
              J{{"draft", "d1"}, {"changes", {"unkey x"}}, {"note", "a\u0007b"}},
              "the note contains the character U+0007, which is refused: an agent's text is "
              "shown as it is written, and that character could change how it reads"),
      passes("blanks collapse", kConfigure,
             J{{"draft", " d1 "}, {"changes", {" key  a   b ", "unkey x"}}},
             R"({"kind":"configuration","draft":"d1","changes":["key a b","unkey x"],"note":""})"),

      // request_run.
      refused("no reconciliation", kRun, J{{"note", "x"}}, "reconciliation is required"),
      passes("no note", kRun, J{{"reconciliation", "r1"}},
             R"({"kind":"run","recon":"r1","note":""})"),
      passes("note of blanks", kRun, J{{"reconciliation", "r1"}, {"note", "   "}},
             R"({"kind":"run","recon":"r1","note":""})"),
      passes("trimmed note", kRun, J{{"reconciliation", "r1"}, {"note", " again "}},
             R"({"kind":"run","recon":"r1","note":"again"})"),
  };
}

// Each case reads its arguments as the gate does: through its tool's entry in the table.
TEST(ProposalArguments, ChecksInOrderAndBuildsTheRequest) {
  for (const ArgumentCase& c : argument_cases()) {
    SCOPED_TRACE(c.name);
    const ToolEntry* entry = find_tool(c.tool);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->kind, ToolKind::Propose);
    auto built = entry->propose(c.arguments);
    if (c.passes) {
      ASSERT_TRUE(built.has_value()) << describe_error(built.error());
      EXPECT_EQ(write_request(*built), c.expected);
    } else {
      ASSERT_FALSE(built.has_value()) << write_request(*built);
      EXPECT_TRUE(built.error().is_refusal());
      EXPECT_EQ(describe_error(built.error()), c.expected);
    }
  }
}

}  // namespace
}  // namespace pelcro
