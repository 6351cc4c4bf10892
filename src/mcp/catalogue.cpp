/*
 * Builds the list of tools a client is shown. Three functions gather each tool's title,
 * description and JSON schemas as ToolText, using the small schema helpers above them.
 * tool_catalogue then walks the tool table, joins each entry to its text by name, and takes order
 * and kind from the table. The result is built once in a static and stays constant, so lookups can
 * hand out pointers into it. Listing renders each ToolSpec as JSON, with annotations drawn from
 * its kind.
 */
#include "mcp/catalogue.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

namespace pelcro::mcp {

using nlohmann::json;

namespace {

// What the catalogue adds to a tool of the table.
struct ToolText {
  // The join key: it must equal the table's name letter for letter, or the tool drops out of the
  // catalogue.
  std::string_view name;
  // The views are copied into ToolSpec without their characters. They must therefore point at
  // string literals, which outlive the vector that tool_catalogue fills and discards.
  std::string_view title;
  std::string_view description;
  // Both schemas are moved out when the text is joined to its table entry, so a ToolText serves
  // one entry only.
  json input_schema;
  json output_schema;
};

// Without a min_length the keyword is left out and an empty string passes. string_schema(1, 200)
// gives {"type": "string", "minLength": 1, "maxLength": 200}, which refuses an empty string.
json string_schema(std::optional<std::int64_t> min_length, std::int64_t max_length) {
  json s = {{"type", "string"}, {"maxLength", max_length}};
  if (min_length) s["minLength"] = *min_length;
  return s;
}

// Both bounds are inclusive: integer_schema(1, 50) admits 1 and 50 and refuses 0 and 51. With no
// maximum the schema sets no upper limit, so any cap has to come from whoever handles the value.
json integer_schema(std::int64_t minimum, std::optional<std::int64_t> maximum = std::nullopt) {
  json s = {{"type", "integer"}, {"minimum", minimum}};
  if (maximum) s["maximum"] = *maximum;
  return s;
}

// The upper bound is always written, the other limits only on request.
// array_schema(integer_schema(0), 2, 500, true) refuses [4] as too short and [4, 4] as repeated,
// and admits [4, 9].
json array_schema(json items, std::optional<std::int64_t> min_items, std::int64_t max_items,
                  bool unique) {
  json s = {{"type", "array"}, {"items", std::move(items)}, {"maxItems", max_items}};
  if (min_items) s["minItems"] = *min_items;
  // Written only when true, since a schema without the keyword already allows repeats.
  if (unique) s["uniqueItems"] = true;
  return s;
}

// Takes the schema by value, so the description lands on a copy and a schema the caller still
// holds is unchanged. A description already there is replaced.
json described(json schema, std::string_view description) {
  schema["description"] = description;
  return schema;
}

json of_type(std::string_view type) { return {{"type", type}}; }

// Output schemas list every member as required, so a value that may be missing is declared
// nullable here: the key stays in the answer and holds null.
json or_null(std::string_view type) { return {{"type", json::array({type, "null"})}}; }

// Shared by every tool that takes a run, so that the bounds and the hint on where to find an id
// stay the same across them.
json run_argument() {
  return described(string_schema(1, 200),
                   "A run's id, as list_runs or list_reconciliations names it.");
}

json reconciliation_argument() {
  return described(string_schema(1, 200),
                   "A reconciliation's name, as list_reconciliations names it.");
}

// An empty note passes, as no minimum length is set. The tools that use it also leave it out of
// their required names, so a call may omit it altogether.
json note_argument() {
  return described(
      string_schema(std::nullopt, 2000),
      "Why, in the agent's words. Shown to the person as the agent's, never as pelcro's.");
}

// Every answer names the workspace it comes from.
json answer_schema(json members) {
  // This has to come before output_schema, which derives the required names from the members it is
  // given. Members "lines" and "text" thus end as required ["lines", "text", "workspace"].
  members["workspace"] = workspace_ref_schema();
  return output_schema(std::move(members));
}

// The properties must be an empty object, not a null value, for the schema to be valid. As
// input_schema closes the object, a call that passes any argument does not fit.
json no_arguments() { return input_schema(json::object(), {}); }

// The order of the entries here has no effect on the catalogue, and neither does the function they
// sit in: the table decides position and kind. Answer members are declared by JSON type alone, so
// the shape of an array's items is told only in the description.
void add_reading_tools(std::vector<ToolText>& tools) {
  tools.push_back(
      {"describe_workspace", "Describe the workspace",
       "The workspace this connection reaches (its name and id), the connection, this session, and "
       "which tools "
       "read and which propose. One workspace only: nothing in another is reachable here.",
       no_arguments(),
       answer_schema({{"connection", of_type("object")},
                      {"proposals", of_type("array")},
                      {"reads", of_type("array")},
                      {"session", of_type("string")}})});
  tools.push_back({"list_reconciliations", "List reconciliations",
                   "Every reconciliation in the workspace, with its newest accepted version, its "
                   "latest run (state, matched, "
                   "breaks) and its current run: the newest done run nothing superseded.",
                   no_arguments(), answer_schema({{"reconciliations", of_type("array")}})});
  // Only the reconciliation is required. Versions start at 1, so asking for the newest means
  // leaving the version out, not sending 0.
  tools.push_back(
      {"read_configuration", "Read a configuration",
       "One accepted version of a reconciliation's configuration (the newest when no version is "
       "given): its "
       "text, hash and inputs, who accepted it and when, and a line for every version.",
       input_schema({{"reconciliation", reconciliation_argument()}, {"version", integer_schema(1)}},
                    {"reconciliation"}),
       answer_schema({{"config_hash", of_type("string")},
                      {"configuration", of_type("string")},
                      {"inputs", of_type("array")},
                      {"reconciliation", of_type("string")},
                      {"version", of_type("integer")},
                      {"versions", of_type("array")}})});
  // The limit of 50 stands both in the description and in the schema, and the two must change
  // together. The offset has no maximum, so one past the last run still fits the schema.
  tools.push_back({"list_runs", "List runs",
                   "A reconciliation's runs, newest first, every state included, with their "
                   "figures. Served in portions: at "
                   "most 50 a call; the answer states the bound and the offset to continue from.",
                   input_schema({{"reconciliation", reconciliation_argument()},
                                 {"offset", integer_schema(0)},
                                 {"limit", integer_schema(1, 50)}},
                                {"reconciliation"}),
                   answer_schema({{"bound", of_type("string")},
                                  {"returned", of_type("integer")},
                                  {"runs", of_type("array")},
                                  {"total", of_type("integer")}})});
  // The reason codes named in this answer are what list_breaks takes as its reason argument.
  tools.push_back({"read_run_summary", "Read a run's summary",
                   "A done run's figures: each side's rows and items, groups, matched, breaks, and "
                   "the count of items and "
                   "lines for every reason code in the closed set.",
                   input_schema({{"run", run_argument()}}, {"run"}),
                   answer_schema({{"breaks", of_type("integer")},
                                  {"matched", of_type("integer")},
                                  {"reasons", of_type("array")},
                                  {"run", of_type("string")},
                                  {"sides", of_type("array")},
                                  {"state", of_type("string")}})});
  // The default of 50 is told in the description alone, since the schema declares no default; the
  // handler must agree with that text. The reason is a bounded string and not an enum, so an
  // unknown code passes the schema and is left for the handler to deal with.
  tools.push_back(
      {"list_breaks", "List a run's breaks",
       "A done run's breaks in item order from a cursor, each with its reason code, label, "
       "parameters and "
       "sentence, its other reasons, its lines a side, its key values, and any person's decision "
       "on it. Served "
       "in portions: at most 200 a call (50 by default); the answer states the bound and "
       "next_cursor, absent at "
       "the end. A reason narrows it to one code.",
       input_schema(
           {{"run", run_argument()},
            {"reason",
             described(string_schema(1, 64),
                       "A reason code from the closed set, as read_run_summary names them.")},
            {"cursor", integer_schema(0)},
            {"limit", integer_schema(1, 200)}},
           {"run"}),
       answer_schema({{"bound", of_type("string")},
                      {"breaks", of_type("array")},
                      {"next_cursor", or_null("integer")},
                      {"returned", of_type("integer")},
                      {"run", of_type("string")},
                      {"total", of_type("integer")}})});
  // Item numbers start at 0, so a handler must tell item 0 from a missing item. Run and item are
  // both required, because an item is only identified within its run.
  tools.push_back(
      {"open_break", "Open one break",
       "One item of a done run as the break list shows it: its reason, every source row on each "
       "side, the "
       "evidence (keys, column verdicts, balances, provenance, score), comments, any person's "
       "decision, and a "
       "model's narrative where one is recorded, labelled as a model's.",
       input_schema({{"run", run_argument()}, {"item", integer_schema(0)}}, {"run", "item"}),
       answer_schema({{"evidence", of_type("object")},
                      {"item", of_type("integer")},
                      {"members", of_type("array")},
                      {"reason", of_type("object")},
                      {"run", of_type("string")}})});
  // Nothing is required, so a call with no arguments is valid and both filters are optional. The
  // states are a closed enum: a new proposal state must be added here and in the description, or
  // clients cannot filter on it.
  tools.push_back({"list_proposals", "List agent proposals",
                   "The workspace's agent proposals, newest first, each with what it would change, "
                   "its state (pending, "
                   "accepted, rejected, inapplicable, presented) and the connection that made it. "
                   "mine: only this "
                   "connection's. Served in portions: at most 50 a call (20 by default); the "
                   "answer states the bound and "
                   "the offset to continue from.",
                   input_schema({{"state",
                                  {{"type", "string"},
                                   {"enum", json::array({"pending", "accepted", "rejected",
                                                         "inapplicable", "presented"})}}},
                                 {"mine", of_type("boolean")},
                                 {"offset", integer_schema(0)},
                                 {"limit", integer_schema(1, 50)}},
                                {}),
                   answer_schema({{"bound", of_type("string")},
                                  {"proposals", of_type("array")},
                                  {"returned", of_type("integer")},
                                  {"total", of_type("integer")}})});
  // Proposal numbers start at 1, unlike item numbers and offsets, which start at 0.
  tools.push_back({"read_proposal", "Read a proposal",
                   "One agent proposal: what it would change, the evidence measured for it, what "
                   "must still hold when a "
                   "person decides it, its state, and who decided it, when and why.",
                   input_schema({{"proposal", integer_schema(1)}}, {"proposal"}),
                   answer_schema({{"proposal", of_type("object")}})});
  // Gives the relation names that a query_run statement is written against, for the same run id.
  tools.push_back({"list_relations", "List what a query can read",
                   "The relations a query about a done run can read, by name, each with its "
                   "columns and rows: items, "
                   "left_lines, right_lines and the inputs as the run read them. One read-only "
                   "query over these is all "
                   "query_run admits.",
                   input_schema({{"run", run_argument()}}, {"run"}),
                   answer_schema({{"lines", of_type("array")}, {"text", of_type("string")}})});
  // The answer's kind tells the two outcomes apart: "answer" when the query ran, "estimate" when
  // it would scan too much and did not. The members declared here are common to both. An output
  // schema does not forbid further members, so an answer can carry more than these three.
  tools.push_back(
      {"query_run", "Query a run",
       "One read-only SQL query over a done run's relations (list_relations names them), checked "
       "and answered "
       "exactly as a person's query is: the table, the query, what it scanned and how it is "
       "qualified. with: "
       "other runs of the same reconciliation to compare. A query that would scan more than this "
       "connection "
       "allows is answered with an estimate and nothing runs; a person can let it run in pelcro, "
       "and then the "
       "same query asked again is answered.",
       input_schema(
           {{"run", run_argument()},
            {"query", described(string_schema(1, 20000),
                                "One SQL statement: a query, over the relations only.")},
            {"with", described(array_schema(string_schema(1, 200), std::nullopt, 10, true),
                               "Other runs of the same reconciliation to read beside it.")}},
           {"run", "query"}),
       answer_schema({{"kind", {{"type", "string"}, {"enum", json::array({"answer", "estimate"})}}},
                      {"query", of_type("string")},
                      {"scan", of_type("object")}})});
  // The period may be left out, but when it is sent it needs at least one character, so an empty
  // string does not mean the current period. In the answer the key "period" is required and may be
  // null.
  tools.push_back(
      {"read_close", "Read a period's close",
       "The periods of this workspace's close, and for one of them where each account in scope "
       "stands, its due "
       "date, and the counts; with no period, the current one. Reads only.",
       input_schema({{"period", described(string_schema(1, 200),
                                          "A period's id, as the periods list names it.")}},
                    {}),
       answer_schema({{"period", or_null("object")}, {"periods", of_type("array")}})});
}

// Each tool here shares proposal_result_schema, which fixes "applied" to false: these tools record
// a request and a person decides it.
void add_proposing_tools(std::vector<ToolText>& tools) {
  // A match needs at least two different items, hence the minimum of 2 together with uniqueness;
  // without the latter, [7, 7] would pass as a pair.
  tools.push_back(
      {"propose_match", "Propose a manual match",
       "Propose matching items of a run's breaks as one group, with the reason a person would have "
       "to give. "
       "Recorded with the items' reasons and exact nets; nothing is matched. A person decides it "
       "in pelcro, "
       "where it is checked as a match made by hand.",
       input_schema({{"run", run_argument()},
                     {"items", array_schema(integer_schema(0), 2, 500, true)},
                     {"reason", described(string_schema(1, 2000),
                                          "Why these belong together, in the agent's words.")}},
                    {"run", "items", "reason"}),
       proposal_result_schema()});
  // grouped_on is one string that may join several characteristics by commas, while their values
  // come as an array of one to six. The values are not held unique, so two characteristics may
  // have the same value.
  tools.push_back({"propose_explanation", "Propose an explanation",
                   "Propose explaining the open breaks of a run's cohort: grouped on a "
                   "characteristic (reason, counterparty, "
                   "source, segment, value or ratio, or several joined by commas) with these "
                   "values. Recorded with the "
                   "cohort's count and value; nothing is explained until a person decides it.",
                   input_schema({{"run", run_argument()},
                                 {"grouped_on", string_schema(1, 200)},
                                 {"values", array_schema(string_schema(1, 200), 1, 6, false)},
                                 {"text", described(string_schema(1, 2000),
                                                    "The explanation, in the agent's words.")}},
                                {"run", "grouped_on", "values", "text"}),
                   proposal_result_schema()});
  // Takes 1 to 20 commands, each a non-empty string. Repeats are allowed, and the form of a
  // command is not checked by the schema.
  tools.push_back({"propose_configuration_change", "Propose a configuration change",
                   "Propose changes to a discovery draft, each in the configuration conversation's "
                   "command form (for "
                   "example: tolerance amount abs=0.05). Recorded with what each change does; "
                   "nothing changes. When a "
                   "person presents it, pelcro measures it with two dry runs, and the person "
                   "decides it in the draft's "
                   "conversation.",
                   input_schema({{"draft", string_schema(1, 200)},
                                 {"changes", array_schema(string_schema(1, 2000), 1, 20, false)},
                                 {"note", note_argument()}},
                                {"draft", "changes"}),
                   proposal_result_schema()});
  // Asks for no run id, because the run does not exist yet; the reconciliation alone says what to
  // run.
  tools.push_back(
      {"request_run", "Request a run",
       "Ask for a reconciliation to be run. Recorded with the configuration it would run and every "
       "input it "
       "would read; nothing runs until a person starts it in pelcro.",
       input_schema({{"reconciliation", reconciliation_argument()}, {"note", note_argument()}},
                    {"reconciliation"}),
       proposal_result_schema()});
}

// These two tools bracket a session's work: the number the first answers with is the required
// "investigation" argument of the second.
void add_investigation_tools(std::vector<ToolText>& tools) {
  // Only the question is required. Steps and seconds are capped here, at 1000 and at 86400 (24
  // hours), while rows has only a minimum. The limits a person set still apply below these caps,
  // so a value that fits the schema may be more than the connection allows.
  tools.push_back(
      {"begin_investigation", "Begin an investigation",
       "Begin investigating a question. Until conclude_investigation, every call in this session "
       "is a numbered "
       "step of it, recorded by pelcro with exactly what was served, so the trace is pelcro's "
       "record, not the "
       "agent's account. The investigation is held to limits on steps, seconds and rows served or "
       "scanned, set "
       "by a person when the connection was enabled; steps, seconds and rows here may only lower "
       "them. A call "
       "that would pass a limit is not served, and the investigation ends bounded. A person can "
       "watch and stop "
       "it.",
       input_schema({{"question", described(string_schema(1, 2000),
                                            "What is being investigated, in the agent's words.")},
                     {"steps", integer_schema(1, 1000)},
                     {"seconds", integer_schema(1, 86400)},
                     {"rows", integer_schema(1)}},
                    {"question"}),
       answer_schema({{"confirm_above", of_type("integer")},
                      {"investigation", of_type("integer")},
                      {"limits", of_type("object")},
                      {"next", of_type("string")},
                      {"question", of_type("string")}})});
  // rests_on is left out of the required names because a call with reached false has no steps to
  // name. The schema cannot tie it to reached true, so that rule has to be kept by the handler.
  // Step numbers start at 1 and may not repeat.
  tools.push_back(
      {"conclude_investigation", "Conclude an investigation",
       "End the investigation this session began. reached true: the conclusion, and rests_on, the "
       "numbers of the "
       "served steps it rests on; a conclusion without them is refused. reached false: why no "
       "conclusion was "
       "reached. The answer names the steps that served a model-written narrative rather than a "
       "measured "
       "figure, and the proposals made during it. Nothing changes: a person reads it with its "
       "trace.",
       input_schema({{"investigation", integer_schema(1)},
                     {"reached", of_type("boolean")},
                     {"conclusion",
                      described(string_schema(1, 2000),
                                "The conclusion, or why none was reached, in the agent's words.")},
                     {"rests_on", array_schema(integer_schema(1), std::nullopt, 200, true)}},
                    {"investigation", "reached", "conclusion"}),
       answer_schema({{"investigation", of_type("integer")},
                      {"narrative_steps", of_type("array")},
                      {"next", of_type("string")},
                      {"proposals", of_type("array")},
                      {"rests_on", of_type("array")},
                      {"state", of_type("string")}})});
}

// The two annotations that differ by kind; the others are the same for every tool and are set in
// tool_list_entry.
struct Hints {
  bool read_only;
  bool idempotent;
};

// A proposing tool is not read-only, as it records something, but it is declared idempotent:
// repeating the same call should add no further effect. Beginning or concluding an investigation
// claims neither.
Hints hints_of(ToolKind kind) {
  // There is no default case, so a compiler that checks switches over enums can warn when a kind
  // is added without its hints.
  switch (kind) {
    case ToolKind::Read: return {true, true};
    case ToolKind::Propose: return {false, true};
    case ToolKind::Investigate: return {false, false};
  }
  // Reached only by a value outside the cases above, which then gets the hints that promise least.
  return {false, false};
}

}  // namespace

// Required names keep the caller's order, so {"run", "item"} stays ["run", "item"]. Each must also
// be a key of properties, which is not checked here: as the object is closed, a misspelt name
// would be demanded and refused at once, and no call could fit. With no names, "required" is an
// empty array.
json input_schema(json properties, const std::vector<std::string_view>& required) {
  json names = json::array();
  for (const auto name : required) names.push_back(name);
  return {{"type", "object"},
          {"properties", std::move(properties)},
          {"required", std::move(names)},
          {"additionalProperties", false}};
}

// Making every member required means a new member must be filled in by every answer of that tool.
// Unlike input_schema this leaves the object open, so extra members do not break the schema.
json output_schema(json members) {
  json names = json::array();
  // Object members iterate in sorted key order, which is the order "required" lists them.
  for (const auto& [key, _] : members.items()) names.push_back(key);
  // The names are copied out before this move, which leaves members without its content.
  return {{"type", "object"}, {"properties", std::move(members)}, {"required", std::move(names)}};
}

json workspace_ref_schema() {
  return {{"type", "object"},
          {"properties", {{"name", of_type("string")}, {"id", of_type("string")}}},
          {"required", json::array({"name", "id"})}};
}

// Adds the workspace itself, as it calls output_schema directly. The required names come out
// sorted: applied, duplicate_of, next, proposal, workspace. "applied" admits only the constant
// false, so an answer claiming a change was made would not fit, and duplicate_of is null when
// there is no earlier proposal to name.
json proposal_result_schema() {
  return output_schema({{"workspace", workspace_ref_schema()},
                        {"proposal", of_type("object")},
                        {"duplicate_of", or_null("integer")},
                        {"applied", {{"type", "boolean"}, {"const", false}}},
                        {"next", of_type("string")}});
}

const std::vector<ToolSpec>& tool_catalogue() {
  // A function-local static is initialised once, even when several threads call at the same time,
  // and is never changed afterwards. References and pointers into it stay valid for the life of
  // the process.
  static const std::vector<ToolSpec> catalogue = [] {
    std::vector<ToolText> texts;
    add_reading_tools(texts);
    add_proposing_tools(texts);
    add_investigation_tools(texts);
    std::vector<ToolSpec> tools;
    tools.reserve(texts.size());
    // The table's names, kinds and order; a tool without its text here is not offered (the
    // catalogue's tests hold the two to each other).
    for (const ToolEntry& entry : tool_table()) {
      // The search runs from the table to the texts, so a text whose name is not in the table is
      // silently left out.
      const auto text = std::ranges::find(texts, entry.name, &ToolText::name);
      if (text == texts.end()) continue;
      // The schemas are moved and not copied, so each name may stand only once in the table; a
      // second entry would find them emptied. The name is stored as a view and needs the table's
      // characters to stay alive.
      tools.push_back({entry.name, text->title, text->description, std::move(text->input_schema),
                       std::move(text->output_schema), entry.kind});
    }
    return tools;
  }();
  return catalogue;
}

// Compares whole names, case included, in a linear search. The pointer refers into the static
// catalogue, so the caller does not own it and may keep it; it is null for an unknown name and
// must be checked.
const ToolSpec* find_tool_spec(std::string_view name) {
  const std::vector<ToolSpec>& tools = tool_catalogue();
  const auto tool = std::ranges::find(tools, name, &ToolSpec::name);
  return tool != tools.end() ? &*tool : nullptr;
}

// The title appears both on the tool and in its annotations, so a client that reads either place
// finds it. No tool is declared destructive or open to the outside world, whatever its kind; a
// tool that is either would need these two constants to become part of Hints.
json tool_list_entry(const ToolSpec& tool) {
  const Hints hints = hints_of(tool.kind);
  return {{"name", tool.name},
          {"title", tool.title},
          {"description", tool.description},
          {"inputSchema", tool.input_schema},
          {"outputSchema", tool.output_schema},
          {"annotations",
           {{"title", tool.title},
            {"readOnlyHint", hints.read_only},
            {"destructiveHint", false},
            {"idempotentHint", hints.idempotent},
            {"openWorldHint", false}}}};
}

json tool_list_entries() {
  // Starts as an array so that an empty catalogue would still give [] and not null. The entries
  // are rendered anew on each call, with copies of the schemas.
  json tools = json::array();
  for (const ToolSpec& tool : tool_catalogue()) tools.push_back(tool_list_entry(tool));
  return tools;
}

}  // namespace pelcro::mcp
