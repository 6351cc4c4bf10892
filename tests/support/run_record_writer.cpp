/*
 * Builds the JSON record of a finished run from a RunDescription and writes it under the
 * workspace's runs folder. The group entries are first multiplied by `repeat` in `counted`; the
 * totals and the figures per side, reason code and filter are then summed from that list, so they
 * agree with each other. The plan follows the described keys, columns and supersessions, while the
 * window, second pass and variance reports are fixed samples that do not follow the groups.
 * `done_run_row` takes its totals from `run_figures`, as the record does, so the row and the
 * record match. `write_run_record` hands the finished text to `write_run_file`, which makes the
 * folder.
 */
#include "support/run_record_writer.hpp"

#include <fmt/format.h>

#include <fstream>
#include <stdexcept>

#include "support/reason_codes.hpp"

namespace pelcro::testing {

namespace {

using ojson = nlohmann::ordered_json;

// Indexed by side number, so each `side` in a description has to be 0 or 1.
constexpr const char* kSideWords[2] = {"left", "right"};

// Decided by the code alone. An entry with this code but no `filter` counts as excluded in the
// totals, yet adds to no filter's rows, because an empty optional never equals an index.
bool is_excluded(const GroupsDescription& g) { return g.code == "excluded_by_filter"; }

// Lines of the whole entry on one side: 3 groups with `left` 2 give 6 for side 0. The 64-bit count
// makes the product 64-bit too.
std::uint64_t lines_on(const GroupsDescription& g, std::uint32_t side) {
  return g.count * (side == 0 ? g.left : g.right);
}

// The entries with their counts over every repetition: what the figures count.
std::vector<GroupsDescription> counted(const RunDescription& run) {
  // Works on a copy, because `group_ranges` needs the counts of a single repetition. An entry of 3
  // with `repeat` 4 becomes 12 here, and a `repeat` of 0 turns all derived figures to zero.
  std::vector<GroupsDescription> out = run.groups;
  for (GroupsDescription& g : out) g.count *= run.repeat;
  return out;
}

// An empty scale stands for text, so a decimal of scale 0 is still a decimal.
ojson kind_json(const std::optional<std::uint8_t>& scale) {
  if (!scale) return {{"kind", "text"}};
  return {{"kind", "decimal"}, {"scale", *scale}};
}

ojson plan_json(const RunDescription& run) {
  // Started as an array, since a default JSON value would be written as null when there are no
  // keys.
  ojson keys = ojson::array();
  for (const KeyDescription& k : run.keys) {
    // Key parts are text on both sides. A braced list becomes an object only if its elements are
    // pairs led by a string, so the two kind objects form an array, left then right.
    keys.push_back({{"name", k.name},
                    {"left", k.left},
                    {"right", k.right},
                    {"kind", {kind_json(std::nullopt), kind_json(std::nullopt)}},
                    {"window", k.window ? ojson(*k.window) : ojson(nullptr)}});
  }
  ojson compared = ojson::array();
  for (const ColumnDescription& c : run.compared) {
    ojson column = {{"name", c.name},
                    {"left", c.left},
                    {"right", c.right},
                    {"kind", {kind_json(c.scale), kind_json(c.scale)}}};
    // The absolute bound is one unit at the column's own scale: scale 2 gives 0.01 and scale 3
    // gives 0.001. A column with a rule but no scale uses scale 2 for the bound, while its kind
    // stays text.
    if (c.rule) {
      column["tolerance"] = {
          {"default",
           {{"absolute", {{"units", 1}, {"scale", c.scale.value_or(2)}}}, {"relative", nullptr}}},
          {"by_unit", ojson::object()},
          {"rule", *c.rule}};
    } else {
      // Written as null so that the member is present in each column, with or without a rule.
      column["tolerance"] = nullptr;
    }
    column["window"] = nullptr;
    column["unit"] = {"Single", "Single"};
    column["sign"] = {"Value", "Value"};
    column["group"] = nullptr;
    column["qualifying"] = false;
    compared.push_back(std::move(column));
  }
  ojson supersession = ojson::array();
  for (const SupersessionDescription& p : run.supersession) {
    supersession.push_back({{"side", kSideWords[p.side]},
                            {"id", p.id},
                            {"refers", p.refers},
                            {"kind", p.kind},
                            {"amendment", {"amend"}},
                            {"cancellation", {"cancel"}}});
  }
  return {{"inputs", run.inputs},
          {"keys", std::move(keys)},
          {"compared", std::move(compared)},
          {"groups", ojson::array()},
          {"grouping", nullptr},
          {"carry", {ojson::array(), ojson::array()}},
          {"ignored", {ojson::array(), ojson::array()}},
          {"policy", ojson::object()},
          {"supersession", std::move(supersession)},
          {"reported", ojson::array()}};
}

ojson window_report_json() {
  // The adjacent pieces are joined before parsing. One uses the delimiter j because its half-open
  // window ends in a parenthesis followed by a quote, which would close a plain raw string early.
  return ojson::parse(
      R"({"declaration":"as of month end","key":["reference"],"instant":{"utc_micros":1700000000000000},)"
      R"j("asked":{"by":"declared_date","date":"2023-11-14"},"zone":"UTC","precision":"day","window":"[a,b)",)j"
      R"("table_rows":10,"slice_rows":8,"keys":7,"overlaps":{"count":0,"keys":[]},"gaps":{"count":0,"keys":[]},)"
      R"("invalid_count":0,"invalid":[],"flag_disagrees":{"count":0,"keys":[]},"resolved":null,)"
      R"("earliest_from":null,"future":false,"pushed":[],"filter_on_window":[]})");
}

// The sample's numbers hang together and need changing together: accept 1, refer 2 and reject 1
// add up to the 4 items, and the single blocker's 9 pairs are the 9 candidates.
ojson second_pass_json() {
  return ojson::parse(
      R"({"status":"done","items":4,"candidates":9,"capped_items":0,"accept":1,"refer":2,"reject":1,)"
      R"("per_blocker":[{"kind":"amount","pairs":9,"most_per_item":3,"items_at_cap":0}],)"
      R"("outside_charset":[],"code_like":[["reference",2]],)"
      R"("thresholds":{"accept":900,"refer":700,"margin":50,"set_by":null,"reason":null,"at":null},)"
      R"("cap":16,"method":"weighted"})");
}

ojson variance_json() {
  return ojson::parse(
      R"({"cause_set_version":1,"measure":"amount","ledger":"right","period":"month","segments":[],)"
      R"("signs":[],"tolerance":[],"journals":null,"rates":null,"mapping":[],"mapping_changed_since":null,)"
      R"("labelling":{"side":"right","rows":0,"labelled":0,"unlabelled":0},"rounding":[],)"
      R"("states":{},"causes":{},"movements":{},"mixed_units":0})");
}

ojson phases_json(const std::vector<PhaseDescription>& phases) {
  ojson out = ojson::array();
  for (const PhaseDescription& p : phases) {
    out.push_back({{"phase", p.phase}, {"millis", p.millis}, {"peak_after", nullptr}});
  }
  return out;
}

// Keeps an absent figure in the record as null, where `measured_json` leaves the member out.
ojson optional_count(const std::optional<std::uint64_t>& v) {
  return v ? ojson(*v) : ojson(nullptr);
}

}  // namespace

RunFiguresDescribed run_figures(const RunDescription& run) {
  RunFiguresDescribed f;
  for (const GroupsDescription& g : counted(run)) {
    f.groups += g.count;
    f.members += lines_on(g, 0) + lines_on(g, 1);
    if (g.code == "matched") f.matched += g.count;
    if (is_excluded(g)) f.excluded += g.count;
  }
  // What is neither matched nor excluded is a break: 10 groups with 5 matched and 2 excluded leave
  // 3. An entry has one code and so enters at most one of the two subtracted sums, which keeps
  // this unsigned result from going below zero.
  f.breaks = f.groups - f.matched - f.excluded;
  return f;
}

// The pointers lead into `run.groups`, so the description must outlive the result and its list
// must not change meanwhile. Counts 3, 1 and 2 give first ids 0, 3 and 4; the next repetition
// starts at 6, so its entries have the same ids plus 6.
std::vector<std::pair<std::int64_t, const GroupsDescription*>> group_ranges(
    const RunDescription& run) {
  std::vector<std::pair<std::int64_t, const GroupsDescription*>> out;
  std::int64_t next = 0;
  for (const GroupsDescription& g : run.groups) {
    out.emplace_back(next, &g);
    next += static_cast<std::int64_t>(g.count);
  }
  return out;
}

RunSpec done_run_row(const RunDescription& run) {
  const RunFiguresDescribed f = run_figures(run);
  RunSpec spec;
  spec.id = run.run;
  spec.recon = run.reconciliation;
  spec.state = "done";
  spec.config_hash = run.configuration;
  // Excluded groups are part of this total but of neither figure below, so matched and breaks can
  // add up to less than groups.
  spec.groups = static_cast<std::int64_t>(f.groups);
  spec.matched = static_cast<std::int64_t>(f.matched);
  spec.breaks = static_cast<std::int64_t>(f.breaks);
  return spec;
}

ojson run_record_json(const RunDescription& run) {
  const RunFiguresDescribed figures = run_figures(run);
  const std::vector<GroupsDescription> groups_counted = counted(run);

  ojson sides = ojson::array();
  for (std::uint32_t side = 0; side < 2; ++side) {
    // For 3 groups with `left` 2 and `right` 0, the left side gets 6 rows and 3 groups, the right
    // side none of either.
    std::uint64_t rows = 0, items = 0, groups = 0;
    for (const GroupsDescription& g : groups_counted) {
      rows += lines_on(g, side);
      // Excluded lines stay in rows and drop out of items only; their groups still count for the
      // side below.
      if (!is_excluded(g)) items += lines_on(g, side);
      if ((side == 0 ? g.left : g.right) > 0) groups += g.count;
    }
    sides.push_back({{"side", kSideWords[side]},
                     {"input", run.inputs[side]},
                     {"rows", rows},
                     {"items", items},
                     {"groups", groups}});
  }

  ojson reasons = ojson::array();
  // Walks the known codes rather than the entries, so a code that no group has still gets its row
  // of zeros, and the order does not depend on the description. An entry whose code is not in the
  // list would count in the totals but in no row.
  for (const char* code : kReasonCodes) {
    std::uint64_t groups = 0, members = 0;
    for (const GroupsDescription& g : groups_counted) {
      if (g.code != code) continue;
      groups += g.count;
      members += lines_on(g, 0) + lines_on(g, 1);
    }
    reasons.push_back({{"code", code}, {"groups", groups}, {"members", members}});
  }

  ojson excluded = ojson::array();
  for (const ExclusionDescription& e : run.exclusions) {
    ojson filters = ojson::array();
    // Summed over the listed filters only, so an exclusion without filters reports 0 rows whatever
    // groups are excluded.
    std::uint64_t rows = 0;
    for (const FilterDescription& f : e.filters) {
      std::uint64_t counted = 0;
      for (const GroupsDescription& g : groups_counted) {
        // Filters are matched by index alone and lines are taken from the exclusion's side: a
        // group with one left line and no right line adds 1 to a left exclusion and 0 to a right
        // one with the same index.
        if (is_excluded(g) && g.filter == f.index) counted += lines_on(g, e.side);
      }
      rows += counted;
      filters.push_back(
          {{"index", f.index}, {"input", f.input}, {"fails", f.fails}, {"rows", counted}});
    }
    excluded.push_back({{"input", run.inputs[e.side]},
                        {"side", kSideWords[e.side]},
                        {"expr", e.expr},
                        {"rows", rows},
                        {"reported", rows},
                        {"filters", std::move(filters)}});
  }

  ojson buckets = ojson::array();
  for (const auto& side : run.buckets) {
    ojson list = ojson::array();
    // The order of the pairs must be kept, since a pair's position is its identity for the
    // members.
    for (const auto& [rule, bucket] : side) list.push_back({{"rule", rule}, {"bucket", bucket}});
    buckets.push_back(std::move(list));
  }

  return {{"run", run.run},
          {"reconciliation", run.reconciliation},
          {"configuration", run.configuration},
          {"reason_set_version", run.reason_set_version},
          {"rid_version", 2},
          {"engine_version", "0.9.4"},
          {"duckdb_version", "v1.5.0"},
          {"threads", 4},
          {"threads_effective", 4},
          {"memory_limit", 8'589'934'592ULL},
          {"memory_source", "system"},
          {"staging", "always"},
          {"sides", std::move(sides)},
          {"groups", figures.groups},
          {"members", figures.members},
          {"reasons", std::move(reasons)},
          {"residual", 0},
          {"residual_withheld", 0},
          {"residual_limit", 1'000'000},
          {"excluded", std::move(excluded)},
          {"ignored", {ojson::array(), ojson::array()}},
          {"buckets", std::move(buckets)},
          {"reported", ojson::array()},
          {"as_of", ojson::array({ojson{{"source", run.inputs[0]},
                                        {"side", "left"},
                                        {"report", window_report_json()},
                                        {"restated", nullptr}}})},
          {"plan", plan_json(run)},
          {"phases", phases_json(run.phases)},
          {"peak_memory", optional_count(run.peak_memory)},
          {"peak_rise", optional_count(run.peak_rise)},
          {"second_pass", run.second_pass ? second_pass_json() : ojson(nullptr)},
          {"variance", run.variance ? variance_json() : ojson(nullptr)}};
}

ojson measured_json(const std::vector<PhaseDescription>& phases,
                    std::optional<std::uint64_t> peak_memory,
                    std::optional<std::uint64_t> peak_rise) {
  ojson out = {{"phases", phases_json(phases)}};
  if (peak_memory) out["peak_memory"] = *peak_memory;
  if (peak_rise) out["peak_rise"] = *peak_rise;
  return out;
}

void write_run_record(const std::filesystem::path& workspace, const RunDescription& run) {
  // The text is made before the file is opened, so a string that is not valid UTF-8 makes `dump`
  // throw and leaves an earlier record as it was.
  write_run_file(workspace, run.run, "run.json", run_record_json(run).dump());
}

void write_run_file(const std::filesystem::path& workspace, std::string_view run,
                    std::string_view name, std::string_view text) {
  const std::filesystem::path folder = workspace / "runs" / std::string(run);
  std::filesystem::create_directories(folder);
  // Binary mode keeps line ends as given, and truncation drops an earlier, longer text of the same
  // name.
  std::ofstream out(folder / std::string(name), std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // A failed open leaves the stream failed and the write without effect, so this test also catches
  // a file that could not be opened.
  if (!out)
    throw std::runtime_error(fmt::format("writing {}", (folder / std::string(name)).string()));
}

}  // namespace pelcro::testing
