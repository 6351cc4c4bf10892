/*
 * Checks the tool catalogue in two ways: as data, and through the calls it governs. The first
 * tests walk the catalogue and compare it with the tool table, with the annotations each kind
 * implies and with the fixed shape of the input and output schemas. The parameterised test then
 * sends one set of arguments per case through `call_tool` to a fake service, which records the
 * calls that reach it. A case therefore passes only if the arguments arrive at the service intact,
 * or are refused with the exact message and the service is never called. Small helpers build
 * argument texts whose lengths sit at a limit or one past it.
 */
#include "mcp/catalogue.hpp"

#include "common/compact_json.hpp"
#include "fake_service.hpp"
#include "mcp/tool_call.hpp"
#include "support/case_name.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace pelcro::mcp {
namespace {

using nlohmann::json;

// Walks both lists by index, so a tool that is missing, added or moved in only one of them fails
// here.
TEST(ToolCatalogue, OffersEveryToolOfTheTableInItsOrder) {
  const auto& tools = tool_catalogue();
  const auto table = tool_table();
  // Fatal on a mismatch, because the loop below indexes `table` with positions taken from `tools`.
  ASSERT_EQ(tools.size(), table.size());
  for (std::size_t i = 0; i < tools.size(); ++i) {
    EXPECT_EQ(tools[i].name, table[i].name);
    EXPECT_EQ(tools[i].kind, table[i].kind) << tools[i].name;
    EXPECT_FALSE(tools[i].description.empty()) << tools[i].name;
    // Compares addresses, not contents: the lookup must return the catalogue's own entry, so a
    // pointer from it and a reference from `tool_catalogue()` name the same object.
    EXPECT_EQ(find_tool_spec(table[i].name), &tools[i]);
  }
  // Lookup is by exact name: a capital letter alone makes it miss, and a miss is a null pointer,
  // which callers have to check for.
  EXPECT_EQ(find_tool_spec("List_runs"), nullptr);
}

// Both calls must yield a reference to one object. The pointer comparison in the test above
// depends on this, as would any caller that keeps a pointer to an entry.
TEST(ToolCatalogue, IsBuiltOnce) { EXPECT_EQ(&tool_catalogue(), &tool_catalogue()); }

// Reads the annotations from the list entry built for each tool and derives the expected hints
// from its kind alone. A Propose tool, for example, must show readOnlyHint false and
// idempotentHint true, while an Investigate tool must show false for both.
TEST(ToolCatalogue, AnnotationsFollowTheKind) {
  for (const auto& tool : tool_catalogue()) {
    const json a = tool_list_entry(tool).at("annotations");
    const bool read = tool.kind == ToolKind::Read;
    EXPECT_EQ(a.at("title"), tool.title);
    EXPECT_EQ(a.at("readOnlyHint"), read) << tool.name;
    EXPECT_EQ(a.at("idempotentHint"), tool.kind != ToolKind::Investigate) << tool.name;
    // The last two hints do not depend on the kind: no tool may be listed as destructive or
    // open-world.
    EXPECT_EQ(a.at("destructiveHint"), false);
    EXPECT_EQ(a.at("openWorldHint"), false);
  }
}

// Searches a JSON value to any depth for a number stored as floating point. It goes by the stored
// type, not the value, so 50.0 counts although it is whole; comparing with 50 would not reveal it,
// since the library treats the two as equal.
bool has_fraction(const json& v) {
  if (v.is_number_float()) return true;
  // Only arrays and objects are descended into. The guard also ends the recursion: iterating over
  // a plain number or string yields that same value again. For an object the loop visits the
  // member values, and an empty container gives false.
  if (v.is_structured())
    return std::ranges::any_of(v, [](const json& e) { return has_fraction(e); });
  return false;
}

// Holds every tool to one schema layout, so a new tool whose schema gains or lacks a top-level key
// fails here under its own name.
TEST(ToolCatalogue, SchemasHaveTheirFixedShape) {
  for (const auto& tool : tool_catalogue()) {
    SCOPED_TRACE(std::string(tool.name));
    const json& in = tool.input_schema;
    // With exactly four keys, and the four looked up below all present, nothing else can appear at
    // the top level of an input schema.
    EXPECT_EQ(in.size(), 4u);
    EXPECT_EQ(in.at("type"), "object");
    EXPECT_EQ(in.at("additionalProperties"), false);
    // A required name without a property could never be satisfied, because additionalProperties is
    // false and the argument would be refused as unknown. A tool that requires nothing passes with
    // an empty list.
    for (const auto& name : in.at("required")) EXPECT_TRUE(in.at("properties").contains(name));

    const json& out = tool.output_schema;
    EXPECT_EQ(out.size(), 3u);
    // Collects the property names in the order the library iterates them, which is sorted by key.
    // Equality with `required` then means that no output member is optional and that the list is
    // in that same order.
    json names = json::array();
    for (const auto& [key, _] : out.at("properties").items()) names.push_back(key);
    EXPECT_EQ(out.at("required"), names);
    EXPECT_TRUE(std::ranges::is_sorted(out.at("required")));
    // Every tool's result names its workspace, and does so with the one shared schema.
    EXPECT_EQ(out.at("properties").at("workspace"), workspace_ref_schema());

    EXPECT_FALSE(has_fraction(in));
    EXPECT_FALSE(has_fraction(out));
  }
}

// Compares the serialised text, so a changed key, type or array order shows up. The nested
// `required` keeps name before id, which a sorted list would not.
TEST(ToolCatalogue, ProposalResultSchemaIsWrittenExactly) {
  EXPECT_EQ(
      compact_json(proposal_result_schema()),
      R"({"properties":{"applied":{"const":false,"type":"boolean"},"duplicate_of":{"type":["integer","null"]},)"
      R"("next":{"type":"string"},"proposal":{"type":"object"},"workspace":{"properties":{"id":{"type":"string"},)"
      R"("name":{"type":"string"}},"required":["name","id"],"type":"object"}},)"
      R"("required":["applied","duplicate_of","next","proposal","workspace"],"type":"object"})");
  // Every Propose tool must carry this same result schema, so the text above pins the output of
  // all of them.
  for (const auto& tool : tool_catalogue()) {
    if (tool.kind != ToolKind::Propose) continue;
    EXPECT_EQ(tool.output_schema, proposal_result_schema()) << tool.name;
  }
}

// The arguments each tool's schema admits and refuses, as a tools/call sees them.
struct ArgumentCase {
  // Labels the case in failure output.
  const char* name;
  // Used twice: as the name in the call and as the prefix of the expected refusal.
  const char* tool;
  // Kept as JSON text so that a case can tell absent arguments from the literal null, and 5.0 from
  // 5.
  std::string arguments;  // empty: "arguments" absent
  // Written without the tool's name, which the test puts in front.
  std::string refusal;    // empty: reaches the tool service
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would show the struct's raw bytes.
void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

class CatalogueArguments : public ::testing::TestWithParam<ArgumentCase> {};

// Runs one case through `call_tool`. For list_runs with limit 51, the reply must be an error
// reading "list_runs: limit must be at most 50", and the service must have recorded no call.
TEST_P(CatalogueArguments, AreCheckedBeforeTheToolService) {
  const ArgumentCase& c = GetParam();
  fakes::FakeToolService service;
  json params = {{"name", c.tool}};
  // The key is left out altogether when the case gives no text. The text "null" does set it, to a
  // JSON null, which is refused for not being an object.
  if (!c.arguments.empty()) params["arguments"] = json::parse(c.arguments);
  const json reply = call_tool(service, 9, params);
  if (c.refusal.empty()) {
    EXPECT_FALSE(reply.contains("error")) << reply.dump();
    // Fatal, because the next checks read the first recorded call.
    ASSERT_EQ(service.calls.size(), 1u);
    EXPECT_EQ(service.calls[0].first, c.tool);
    // Absent arguments must reach the service as an empty object, so a tool sees the same thing
    // whether the host sent {} or nothing.
    EXPECT_EQ(service.calls[0].second,
              c.arguments.empty() ? json::object() : json::parse(c.arguments));
  } else {
    // -32602 is JSON-RPC's code for invalid params.
    EXPECT_EQ(reply.at("error").at("code"), -32602);
    EXPECT_EQ(reply.at("error").at("message"), std::string(c.tool) + ": " + c.refusal);
    EXPECT_TRUE(service.calls.empty());
  }
}

// A JSON string of `n` characters, not counting its quotes. `text_of(65)` is thus one over the 64
// allowed for a reason.
std::string text_of(std::size_t n) { return "\"" + std::string(n, 'q') + "\""; }

// A JSON array of the integers from `from` to `to`, both included, so `integers(0, 500)` holds 501
// items, one over the limit of 500. The values are all different, which keeps the rule against
// naming an item twice from being what refuses the list.
std::string integers(int from, int to) {
  std::string out = "[";
  for (int i = from; i <= to; ++i) out += (i > from ? "," : "") + std::to_string(i);
  return out + "]";
}

// A JSON array of `n` equal strings. It suits only lists that may repeat an item: six equal values
// and twenty equal changes are accepted below, whereas `with` and `items` refuse a repeat.
std::string texts(int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) out += (i ? ",\"v\"" : "\"v\"");
  return out + "]";
}

// Most limits are tried from both sides, such as a query of 20000 characters and one of 20001.
// Each refusal expects a single message, even where two arguments are wrong: an empty run with
// limit 0 reports only the limit. Faults inside a list name the position, counted from zero, as in
// "items[1]". A new case needs a name of its own, since GoogleTest rejects duplicate test names
// within a suite.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, CatalogueArguments,
    ::testing::Values(
        ArgumentCase{"describe_workspace_without_arguments", "describe_workspace", "", ""},
        ArgumentCase{"describe_workspace_empty_arguments", "describe_workspace", "{}", ""},
        ArgumentCase{"list_reconciliations_takes_none", "list_reconciliations", R"({"run":"r"})",
                     "“run” is not an argument of this tool; its arguments are none"},
        ArgumentCase{"read_run_summary_run_required", "read_run_summary", "", "run is required"},
        ArgumentCase{"read_run_summary_arguments_null", "read_run_summary", "null",
                     R"(the arguments must be of type "object")"},
        ArgumentCase{"list_runs_at_the_bounds", "list_runs",
                     R"({"reconciliation":"r","limit":50,"offset":0})", ""},
        ArgumentCase{"list_runs_limit_above", "list_runs", R"({"reconciliation":"r","limit":51})",
                     "limit must be at most 50"},
        ArgumentCase{"list_runs_limit_zero", "list_runs", R"({"reconciliation":"r","limit":0})",
                     "limit must be at least 1"},
        ArgumentCase{"list_runs_offset_negative", "list_runs",
                     R"({"reconciliation":"r","offset":-1})", "offset must be at least 0"},
        ArgumentCase{"list_runs_unknown_argument", "list_runs",
                     R"({"reconciliation":"r","verbose":1})",
                     "“verbose” is not an argument of this tool; its arguments are limit, offset, "
                     "reconciliation"},
        ArgumentCase{"list_breaks_at_the_bounds", "list_breaks",
                     R"({"run":"r","limit":200,"cursor":0})", ""},
        ArgumentCase{"list_breaks_limit_above", "list_breaks", R"({"run":"r","limit":201})",
                     "limit must be at most 200"},
        ArgumentCase{"list_breaks_limit_fraction", "list_breaks", R"({"run":"r","limit":5.0})",
                     R"(limit must be of type "integer")"},
        ArgumentCase{"list_breaks_reason_too_long", "list_breaks",
                     R"({"run":"r","reason":)" + text_of(65) + "}",
                     "reason must be at most 64 characters"},
        ArgumentCase{"list_breaks_reason_empty", "list_breaks", R"({"run":"r","reason":""})",
                     "reason must be at least 1 characters"},
        ArgumentCase{"list_breaks_limit_checked_before_run", "list_breaks",
                     R"({"run":"","limit":0})", "limit must be at least 1"},
        ArgumentCase{"open_break_item_zero", "open_break", R"({"run":"r","item":0})", ""},
        ArgumentCase{"open_break_run_required", "open_break", R"({"item":0})", "run is required"},
        ArgumentCase{"read_configuration_version_zero", "read_configuration",
                     R"({"reconciliation":"r","version":0})", "version must be at least 1"},
        ArgumentCase{"read_proposal_zero", "read_proposal", R"({"proposal":0})",
                     "proposal must be at least 1"},
        ArgumentCase{"list_proposals_state_and_mine", "list_proposals",
                     R"({"state":"presented","mine":true})", ""},
        ArgumentCase{
            "list_proposals_state_capitalised", "list_proposals", R"({"state":"Presented"})",
            R"(state must be one of ["pending","accepted","rejected","inapplicable","presented"])"},
        ArgumentCase{"list_proposals_mine_as_text", "list_proposals", R"({"mine":"yes"})",
                     R"(mine must be of type "boolean")"},
        ArgumentCase{"query_run_query_at_the_bound", "query_run",
                     R"({"run":"r","query":)" + text_of(20000) + R"(,"with":[]})", ""},
        ArgumentCase{"query_run_query_too_long", "query_run",
                     R"({"run":"r","query":)" + text_of(20001) + "}",
                     "query must be at most 20000 characters"},
        ArgumentCase{
            "query_run_with_too_many", "query_run",
            R"({"run":"r","query":"q","with":["a","b","c","d","e","f","g","h","i","j","k"]})",
            "with must hold at most 10 items"},
        ArgumentCase{"query_run_with_twice", "query_run",
                     R"({"run":"r","query":"q","with":["a","a"]})",
                     "with must not name an item twice"},
        ArgumentCase{"query_run_with_empty_item", "query_run",
                     R"({"run":"r","query":"q","with":["a",""]})",
                     "with[1] must be at least 1 characters"},
        ArgumentCase{"read_close_without_period", "read_close", "{}", ""},
        ArgumentCase{"read_close_period_empty", "read_close", R"({"period":""})",
                     "period must be at least 1 characters"},
        ArgumentCase{"propose_match_two_items", "propose_match",
                     R"({"run":"r","items":[0,1],"reason":"x"})", ""},
        ArgumentCase{"propose_match_one_item", "propose_match",
                     R"({"run":"r","items":[0],"reason":"x"})", "items must hold at least 2 items"},
        ArgumentCase{"propose_match_too_many_items", "propose_match",
                     R"({"run":"r","items":)" + integers(0, 500) + R"(,"reason":"x"})",
                     "items must hold at most 500 items"},
        ArgumentCase{"propose_match_item_twice", "propose_match",
                     R"({"run":"r","items":[3,4,3],"reason":"x"})",
                     "items must not name an item twice"},
        ArgumentCase{"propose_match_item_negative", "propose_match",
                     R"({"run":"r","items":[3,-4],"reason":"x"})", "items[1] must be at least 0"},
        ArgumentCase{"propose_match_reason_empty", "propose_match",
                     R"({"run":"r","items":[3,4],"reason":""})",
                     "reason must be at least 1 characters"},
        ArgumentCase{"propose_explanation_six_values", "propose_explanation",
                     R"({"run":"r","grouped_on":"g","values":)" + texts(6) + R"(,"text":"t"})", ""},
        ArgumentCase{"propose_explanation_seven_values", "propose_explanation",
                     R"({"run":"r","grouped_on":"g","values":)" + texts(7) + R"(,"text":"t"})",
                     "values must hold at most 6 items"},
        ArgumentCase{"propose_explanation_no_values", "propose_explanation",
                     R"({"run":"r","grouped_on":"g","values":[],"text":"t"})",
                     "values must hold at least 1 items"},
        ArgumentCase{
            "propose_explanation_value_too_long", "propose_explanation",
            R"({"run":"r","grouped_on":"g","values":[)" + text_of(201) + R"(],"text":"t"})",
            "values[0] must be at most 200 characters"},
        ArgumentCase{"propose_configuration_change_twenty_changes", "propose_configuration_change",
                     R"({"draft":"d","changes":)" + texts(20) + R"(,"note":""})", ""},
        ArgumentCase{"propose_configuration_change_too_many_changes",
                     "propose_configuration_change", R"({"draft":"d","changes":)" + texts(21) + "}",
                     "changes must hold at most 20 items"},
        ArgumentCase{"propose_configuration_change_note_too_long", "propose_configuration_change",
                     R"({"draft":"d","changes":["c"],"note":)" + text_of(2001) + "}",
                     "note must be at most 2000 characters"},
        ArgumentCase{"propose_configuration_change_change_too_long", "propose_configuration_change",
                     R"({"draft":"d","changes":[)" + text_of(2001) + "]}",
                     "changes[0] must be at most 2000 characters"},
        ArgumentCase{"request_run", "request_run", R"({"reconciliation":"r"})", ""},
        ArgumentCase{"begin_investigation_at_the_bounds", "begin_investigation",
                     R"({"question":"q","steps":1000,"seconds":86400,"rows":1})", ""},
        ArgumentCase{"begin_investigation_steps_above", "begin_investigation",
                     R"({"question":"q","steps":1001})", "steps must be at most 1000"},
        ArgumentCase{"begin_investigation_seconds_above", "begin_investigation",
                     R"({"question":"q","seconds":86401})", "seconds must be at most 86400"},
        ArgumentCase{"begin_investigation_rows_zero", "begin_investigation",
                     R"({"question":"q","rows":0})", "rows must be at least 1"},
        ArgumentCase{"conclude_investigation_rests_on_empty", "conclude_investigation",
                     R"({"investigation":1,"reached":true,"conclusion":"c","rests_on":[]})", ""},
        ArgumentCase{"conclude_investigation_rests_on_too_many", "conclude_investigation",
                     R"({"investigation":1,"reached":true,"conclusion":"c","rests_on":)" +
                         integers(1, 201) + "}",
                     "rests_on must hold at most 200 items"},
        ArgumentCase{"conclude_investigation_step_zero", "conclude_investigation",
                     R"({"investigation":1,"reached":true,"conclusion":"c","rests_on":[0]})",
                     "rests_on[0] must be at least 1"},
        ArgumentCase{"conclude_investigation_reached_required", "conclude_investigation",
                     R"({"investigation":1,"conclusion":"c"})", "reached is required"}),
    pelcro::testing::CaseName{});

}  // namespace
}  // namespace pelcro::mcp
