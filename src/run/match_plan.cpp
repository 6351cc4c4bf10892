/*
 * Reads a recorded match plan from its document into the plan structs, one reader for each struct.
 * MatchPlan's reader is the top: its field list leads down to the readers for keys, compared
 * columns, groups, policy and the rest. Each list ties a key in the record to the member it fills,
 * so a member left off its list would silently keep its default. Sides and severities are words
 * turned into enumerators by their position in a table.
 */
#include "run/match_plan.hpp"

#include "common/expected.hpp"
#include "staging/document_values.hpp"

namespace pelcro::run {

using doc::field;
using staging::field_with;

namespace {

// The position of a word is cast straight to Side, so the order here must stay that of the
// enumerators.
constexpr std::string_view kSides[] = {"left", "right"};
// Same rule for Severity: "refused" is position 0 and "reported" position 1, the values its
// enumerators are given.
constexpr std::string_view kSeverities[] = {"refused", "reported"};

// A compared column's unit and sign sources: a pair, or null for none.
constexpr auto read_units = staging::read_or_null<read_pair<UnitSource>, SidePair<UnitSource>>;
constexpr auto read_signs = staging::read_or_null<read_pair<SignSource>, SidePair<SignSource>>;

}  // namespace

doc::Status read_side(doc::Reader& r, Side& out) {
  auto side = r.read_variant(kSides);
  if (!side) return forward_error(side);
  // Reached only for a known word; on an error `out` is left as it was.
  out = static_cast<Side>(*side);
  return {};
}

doc::Status read(doc::Reader& r, KeyPart& out) {
  return r.read_struct(
      "struct KeyPart",
      {field("name", out.name), field("left", out.left), field("right", out.right),
       field_with<read_pair<Kind>>("kind", out.kind), field("window", out.window)});
}

// The unit and sign differ from the other fields twice over: their readers accept null, and their
// keys are marked optional. The first covers a key written as null, the second a key left out.
doc::Status read(doc::Reader& r, Compared& out) {
  return r.read_struct("struct Compared",
                       {field("name", out.name), field("left", out.left), field("right", out.right),
                        field_with<read_pair<Kind>>("kind", out.kind),
                        field("tolerance", out.tolerance), field("window", out.window),
                        field_with<read_units>("unit", out.unit, doc::Presence::optional),
                        field_with<read_signs>("sign", out.sign, doc::Presence::optional),
                        field("group", out.group), field("qualifying", out.qualifying)});
}

doc::Status read(doc::Reader& r, GroupPlan& out) {
  return r.read_struct("struct GroupPlan", {field("name", out.name), field("members", out.members),
                                            field("qualifying", out.qualifying)});
}

doc::Status read(doc::Reader& r, GroupingPlan& out) {
  return r.read_struct("struct GroupingPlan",
                       {field_with<read_side>("side", out.side), field("by", out.by),
                        field("measures", out.measures)});
}

// Unlike the other structs here, this one refuses unknown keys. A limit added to MatchPolicy
// therefore has to be listed here as well, or a record that carries it cannot be read.
doc::Status read(doc::Reader& r, MatchPolicy& out) {
  // The two limits default when absent, but null is no value of theirs.
  return r.read_struct(
      "struct MatchPolicy",
      {field("residual_limit", out.residual_limit, doc::Presence::defaulted),
       field("excluded_rows_limit", out.excluded_rows_limit, doc::Presence::defaulted),
       field("nett", out.nett), field("max_left", out.max_left), field("max_right", out.max_right)},
      doc::Unknown::refuse);
}

doc::Status read(doc::Reader& r, SupersessionPlan& out) {
  return r.read_struct(
      "struct SupersessionPlan",
      {field_with<read_side>("side", out.side), field("id", out.id), field("refers", out.refers),
       field("kind", out.kind), field("amendment", out.amendment),
       field("cancellation", out.cancellation)});
}

// Being an overload of read, this serves Finding's severity through plain field; a side has the
// separately named read_side and must be listed with field_with.
doc::Status read(doc::Reader& r, Severity& out) {
  auto severity = r.read_variant(kSeverities);
  if (!severity) return forward_error(severity);
  out = static_cast<Severity>(*severity);
  return {};
}

doc::Status read(doc::Reader& r, Finding& out) {
  return r.read_struct("struct Finding", {field("severity", out.severity), field("rule", out.rule),
                                          field("message", out.message)});
}

// Inputs, carry and ignored hold one value for each side, hence read_pair with the element type
// spelled out. Nothing is cross-checked after the read, so a group position beyond the end of
// `groups` still gives a plan.
doc::Status read(doc::Reader& r, MatchPlan& out) {
  return r.read_struct("struct MatchPlan",
                       {field_with<read_pair<std::string>>("inputs", out.inputs),
                        field("keys", out.keys), field("compared", out.compared),
                        field("groups", out.groups), field("grouping", out.grouping),
                        field_with<read_pair<std::vector<std::string>>>("carry", out.carry),
                        field_with<read_pair<std::vector<std::string>>>("ignored", out.ignored),
                        field("policy", out.policy), field("supersession", out.supersession),
                        field("reported", out.reported)});
}

}  // namespace pelcro::run
