#pragma once
// The match plan a run applied, as its record keeps it: the two inputs, the key parts, the
// compared columns and their comparison groups, the aggregate grouping, the carried and ignored
// columns, the run's limits, supersession and the findings about its configuration. This program
// never matches: it reads the plan to read the run's results the way the run wrote them.
//
// Positions (a column's group, a group's qualifying columns, the grouping's measures) are read
// as written and not checked against their lists; whoever indexes with one checks it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/document.hpp"
#include "run/plan_values.hpp"
#include "values/reason.hpp"

namespace pelcro::run {

struct KeyPart {
  std::string name;
  std::string left;
  std::string right;
  SidePair<Kind> kind;
  std::optional<std::uint32_t> window;
  friend bool operator==(const KeyPart&, const KeyPart&) = default;
};

struct Compared {
  std::string name;
  std::string left;
  std::string right;
  SidePair<Kind> kind;
  std::optional<TolerancePlan> tolerance;
  std::optional<std::uint32_t> window;
  std::optional<SidePair<UnitSource>> unit;
  std::optional<SidePair<SignSource>> sign;
  std::optional<std::uint64_t> group;  // a position in MatchPlan::groups
  bool qualifying = false;
  friend bool operator==(const Compared&, const Compared&) = default;
};

struct GroupPlan {
  std::string name;
  std::vector<std::uint64_t> members;     // positions in MatchPlan::compared
  std::vector<std::uint64_t> qualifying;  // the first is the group's qualifier
  friend bool operator==(const GroupPlan&, const GroupPlan&) = default;
};

struct GroupingPlan {
  Side side = Side::left;
  std::vector<std::uint64_t> by;
  std::vector<std::uint64_t> measures;  // positions in MatchPlan::compared
  friend bool operator==(const GroupingPlan&, const GroupingPlan&) = default;
};

// Every field has a default; other keys are refused.
struct MatchPolicy {
  std::uint64_t residual_limit = 1'000'000;
  std::uint64_t excluded_rows_limit = 100'000;
  std::optional<ToleranceDecl> nett;
  std::optional<std::uint32_t> max_left;
  std::optional<std::uint32_t> max_right;
  friend bool operator==(const MatchPolicy&, const MatchPolicy&) = default;
};

struct SupersessionPlan {
  Side side = Side::left;
  std::string id;
  std::string refers;
  std::string kind;
  std::vector<std::string> amendment;
  std::vector<std::string> cancellation;
  friend bool operator==(const SupersessionPlan&, const SupersessionPlan&) = default;
};

enum class Severity : std::uint8_t { refused = 0, reported = 1 };

struct Finding {
  Severity severity = Severity::refused;
  std::optional<std::string> rule;
  std::string message;
  friend bool operator==(const Finding&, const Finding&) = default;
};

struct MatchPlan {
  SidePair<std::string> inputs;
  std::vector<KeyPart> keys;
  std::vector<Compared> compared;
  std::vector<GroupPlan> groups;
  std::optional<GroupingPlan> grouping;
  SidePair<std::vector<std::string>> carry;
  SidePair<std::vector<std::string>> ignored;
  MatchPolicy policy;
  std::vector<SupersessionPlan> supersession;  // empty: the run declared none
  std::vector<Finding> reported;
  friend bool operator==(const MatchPlan&, const MatchPlan&) = default;
};

// A side word, "left" or "right" exactly.
doc::Status read_side(doc::Reader& r, Side& out);

doc::Status read(doc::Reader& r, KeyPart& out);
doc::Status read(doc::Reader& r, Compared& out);
doc::Status read(doc::Reader& r, GroupPlan& out);
doc::Status read(doc::Reader& r, GroupingPlan& out);
doc::Status read(doc::Reader& r, MatchPolicy& out);
doc::Status read(doc::Reader& r, SupersessionPlan& out);
doc::Status read(doc::Reader& r, Severity& out);
doc::Status read(doc::Reader& r, Finding& out);
doc::Status read(doc::Reader& r, MatchPlan& out);

}  // namespace pelcro::run
