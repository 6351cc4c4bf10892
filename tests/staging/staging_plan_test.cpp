/*
 * Checks how a staging plan is put together from stored rows: a dataset reference is resolved, its
 * versions and the runs reading them are gathered, the read options are worded, and a source
 * adapter is probed. The store-backed tests write rows through `ws`, read them back through the
 * read-only `ro`, and pass a registry that stays empty until a test fills it, so the order of the
 * lookups shows in which message comes out. The wording tests need no store: they hand made-up
 * versions and traits to the text functions and compare the results.
 */
#include "staging/staging_plan.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "staging/kept_version.hpp"
#include "staging_test_support.hpp"
#include "support/row_samples.hpp"
#include "support/staging_rows.hpp"

namespace pelcro::staging {
namespace {

using pelcro::testing::staged_dataset_row;
using pelcro::testing::staged_version_row;
using pelcro::testing::with;
using testing::outcome;

// An adapter that reports what it was asked, so a test sees the coordinate and moment passed.
class RecordingAdapter final : public SourceAdapter {
 public:
  RecordingAdapter(std::string kind, SourceTraits traits)
      : kind_(std::move(kind)), traits_(traits) {}
  // The view points into `kind_`, so it is valid only as long as the adapter lives.
  std::string_view kind() const override { return kind_; }
  SourceTraits traits() const override { return traits_; }
  ProbeOutcome probe(const SourceSpec& source, const Coordinate& since,
                     Instant staged_at) const override {
    // A coordinate of another form is reported as "?", so a test comparing the report fails
    // plainly instead of reading through a null pointer.
    const auto* snapshot = std::get_if<Coordinate::Snapshot>(&since.value);
    return ProbeReport{"probed",
                       {{"name", source.name},
                        {"since", snapshot != nullptr ? snapshot->id : "?"},
                        {"staged_at", staged_at.utc_micros}}};
  }

 private:
  std::string kind_;
  SourceTraits traits_;
};

class StagingPlanTest : public testing::WorkspaceTest {
 protected:
  void add_dataset(std::string_view id, std::string_view name, std::int64_t created_at) {
    ws.insert("staged_dataset", staged_dataset_row(id, name, created_at));
  }
  // `cells` are laid over the sample row, so a test names just the columns it cares about, such as
  // `removed_at` or `mode`.
  void add_version(std::string_view dataset, std::int64_t version,
                   std::initializer_list<pelcro::testing::Cell> cells = {}) {
    ws.insert("staged_version", with(staged_version_row(dataset, version), cells));
  }
  void add_reader(std::string run, std::string state, std::string dataset, std::int64_t version) {
    pelcro::testing::RunSpec spec;
    // Copied, not moved: `run` is needed again below for the input row, which must carry the same
    // id.
    spec.id = run;
    spec.state = std::move(state);
    ws.add_run(spec);
    pelcro::testing::RunInputSpec input;
    input.run_id = std::move(run);
    input.dataset_id = std::move(dataset);
    input.version = version;
    ws.add_run_input(input);
  }
  // The kind has to be "csv" because that is the kind the sample rows carry; the lookup error in
  // WithoutAdaptersEveryPlanEndsAtTheLookup shows it.
  void register_csv(SourceTraits traits = {}) {
    registry.add(std::make_unique<RecordingAdapter>("csv", traits));
  }

  // Starts empty. Tests that leave it so are checking what happens when the adapter lookup finds
  // nothing.
  SourceAdapterRegistry registry;
};

TEST_F(StagingPlanTest, ReferencesNameOneDataset) {
  add_dataset("a1-old", "sales", 10);
  add_dataset("b2-new", "sales", 20);
  add_dataset("x~y", "odd", 5);
  add_dataset("c3", "twins", 7);
  add_dataset("c4", "twins", 7);
  auto datasets = list_staged_datasets(ro);
  ASSERT_TRUE(datasets.has_value()) << outcome(datasets);
  struct Case {
    std::string reference;
    std::string id;  // empty: none
  };
  // A bare name picks the newest dataset: `sales` gives b2-new, created at 20. On equal times the
  // greater id wins, so `twins` gives c4. After a tilde comes an id prefix, and an empty prefix
  // gives a1-old, not the newest. The split is at the first tilde: `odd~x~` is the name `odd` with
  // prefix `x~`, which fits the id x~y. Names match by exact case.
  const std::vector<Case> cases = {
      {"sales", "b2-new"},  {"sales~a1", "a1-old"},
      {"sales~", "a1-old"}, {"sales~b2-new", "b2-new"},
      {"sales~zz", ""},     {"Sales", ""},
      {"odd~x~", "x~y"},    {"odd~x~z", ""},
      {"twins", "c4"},      {"~", ""},
  };
  for (const auto& c : cases) {
    const StagedDataset* found = resolve_dataset_reference(*datasets, c.reference);
    // No match is turned into an empty string, so one comparison serves both the found and the
    // not-found cases.
    EXPECT_EQ(found != nullptr ? found->id : "", c.id) << c.reference;
  }
}

TEST_F(StagingPlanTest, AnUnknownReferenceIsNotStaged) {
  add_dataset("a1", "sales", 10);
  // The message repeats the reference as typed, but the suggested command drops the tilde and the
  // prefix, since it is a name that gets staged.
  EXPECT_EQ(outcome(staging_plan(ro, registry, "sales~zz")),
            "sales~zz is not staged. Stage it with plx stage --sources <file> sales");
  EXPECT_EQ(outcome(staging_plan(ro, registry, "costs")),
            "costs is not staged. Stage it with plx stage --sources <file> costs");
}

// The dataset and a kept version are both there, so the adapter lookup is the one step left to
// fail. Here it is an error of the plan; read_with_adapter, tested further down, reports a missing
// adapter as a ProbeUnavailable outcome instead.
TEST_F(StagingPlanTest, WithoutAdaptersEveryPlanEndsAtTheLookup) {
  add_dataset("a1", "sales", 10);
  add_version("a1", 1);
  auto plan = staging_plan(ro, registry, "sales");
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error().kind(), CoreError::Kind::Source);
  EXPECT_EQ(outcome(plan), "no adapter is registered for source kind `csv`");
}

TEST_F(StagingPlanTest, VersionsNewestFirstWithTheirReadersAndHolders) {
  add_dataset("a1", "sales", 10);
  add_dataset("zz", "other", 10);
  for (int v = 1; v <= 3; ++v) add_version("a1", v);
  add_reader("run-b", "done", "a1", 2);
  // Added after run-b but expected before it, so a version's runs come back in id order, not in
  // order of insertion.
  add_reader("run-a", "running", "a1", 2);
  add_reader("run-c", "interrupted", "a1", 1);
  add_reader("run-d", "queued", "a1", 3);
  // Reads version 1 of another dataset. It must not show up under version 1 of a1, so readers are
  // matched by dataset as well as by version number.
  add_reader("run-e", "cancelling", "zz", 1);
  // The state is compared byte for byte: "Running" still counts as a reader of version 1 but does
  // not hold it.
  add_reader("run-f", "Running", "a1", 1);
  register_csv();
  auto plan = staging_plan(ro, registry, "sales");
  ASSERT_TRUE(plan.has_value()) << outcome(plan);
  EXPECT_EQ(plan->dataset.id, "a1");
  ASSERT_EQ(plan->versions.size(), 3u);
  EXPECT_EQ(plan->versions[0].version.version, 3u);
  EXPECT_EQ(plan->versions[0].runs, (std::vector<std::string>{"run-d"}));
  EXPECT_EQ(plan->versions[1].runs, (std::vector<std::string>{"run-a", "run-b"}));
  EXPECT_EQ(plan->versions[2].runs, (std::vector<std::string>{"run-c", "run-f"}));
  // Version 2 is held by the running run-a and version 3 by the queued run-d. The done,
  // interrupted and "Running" runs hold nothing, which leaves version 1 out. The numbers ascend
  // here, while `versions` descends.
  EXPECT_EQ(plan->held, (std::vector<std::uint32_t>{2, 3}));
  // The probe starts from the newest kept version.
  EXPECT_EQ(plan->outcome,
            ProbeOutcome(
                ProbeReport{"probed", {{"name", "sales"}, {"since", "s1"}, {"staged_at", 5003}}}));
}

TEST_F(StagingPlanTest, NothingKeptIsWordedAndNotProbed) {
  add_dataset("a1", "sales", 10);
  add_version("a1", 1, {{"removed_at", 9}});
  // `new_since` is true on purpose: the incremental option is then unavailable because nothing is
  // kept, not because the source lacks the ability.
  register_csv(
      {.source_class = SourceClass::File, .remote = false, .metered = false, .new_since = true});
  auto plan = staging_plan(ro, registry, "sales");
  ASSERT_TRUE(plan.has_value()) << outcome(plan);
  ASSERT_EQ(plan->options.size(), 3u);
  EXPECT_EQ(plan->options[0].unavailable, "nothing is staged to add to");
  EXPECT_EQ(plan->options[1].description,
            "reads the whole source again, an unknown amount: never read");
  EXPECT_EQ(plan->options[2].description,
            "reads the whole source again, an unknown amount: never read, discarding the recorded "
            "shape and identities");
  // Having nothing to probe from is an outcome inside a successful plan, not an error; the
  // registered adapter would have answered "probed".
  EXPECT_EQ(plan->outcome, ProbeOutcome(ProbeUnavailable{"no version is kept"}));
}

// One version row that cannot be read ends the whole plan with that row's error; the version is
// not skipped.
TEST_F(StagingPlanTest, AFaultyVersionFailsThePlan) {
  add_dataset("a1", "sales", 10);
  add_version("a1", 1, {{"mode", "Full"}});
  register_csv();
  EXPECT_EQ(outcome(staging_plan(ro, registry, "sales")), "unknown version mode Full");
}

TEST_F(StagingPlanTest, TheOutcomeLooksForAKeptVersionBeforeAnAdapter) {
  add_dataset("a1", "sales", 10);
  auto datasets = list_staged_datasets(ro);
  ASSERT_TRUE(datasets.has_value()) << outcome(datasets);
  const StagedDataset& sales = datasets->at(0);
  // The registry is empty in both calls, yet the first answer is about the version, so that check
  // runs first. The second call sees the row added in between although `sales` was listed earlier,
  // so versions are read from the store on each call.
  EXPECT_EQ(read_with_adapter(ro, registry, sales),
            ProbeOutcome(ProbeUnavailable{"no version is kept"}));
  add_version("a1", 1);
  EXPECT_EQ(read_with_adapter(ro, registry, sales),
            ProbeOutcome(ProbeUnavailable{"no adapter in this build reads kind csv"}));
}

TEST_F(StagingPlanTest, LatestKeptVersionSkipsRemovedOnes) {
  // Two layers: the outer result says whether the store could be read, the inner optional whether
  // a kept version exists. Finding none is a success.
  EXPECT_EQ(outcome(latest_kept_version(ro, "a1")), "ok");
  EXPECT_FALSE(latest_kept_version(ro, "a1")->has_value());
  add_version("a1", 1);
  add_version("a1", 2);
  // A set `removed_at` is enough to count as removed, even with no `removed_by`, so version 2 is
  // the latest kept one.
  add_version("a1", 3, {{"removed_at", 9}, {"removed_by", nullptr}});
  auto kept = latest_kept_version(ro, "a1");
  ASSERT_TRUE(kept.has_value()) << outcome(kept);
  ASSERT_TRUE(kept->has_value());
  EXPECT_EQ((*kept)->version, 2u);
  // removed_by alone does not remove a version.
  add_version("a1", 4, {{"removed_by", "ann"}});
  EXPECT_EQ((*latest_kept_version(ro, "a1"))->version, 4u);
}

StagedVersion kept_version(std::int64_t rows, std::string attestations) {
  StagedVersion v;
  v.version = 1;
  v.rows = rows;
  v.attestations = std::move(attestations);
  return v;
}

TEST(StagingWords, SizesAtTheUnitBoundaries) {
  struct Case {
    std::uint64_t bytes;
    std::string text;
  };
  // Units step by 1000 and the unit is chosen before rounding, so 999,999 bytes are 999.999 kB and
  // print as "1000.0 kB", not "1.0 MB". Plain bytes have no decimal. TB is the last unit, so the
  // largest 64-bit count still prints in it.
  const std::vector<Case> cases = {
      {0, "0 B"},
      {999, "999 B"},
      {1'000, "1.0 kB"},
      {999'999, "1000.0 kB"},
      {1'000'000, "1.0 MB"},
      {1'500'000, "1.5 MB"},
      {999'999'999, "1000.0 MB"},
      {1'000'000'000, "1.0 GB"},
      {999'999'999'999, "1000.0 GB"},
      {1'000'000'000'000, "1.0 TB"},
      {18'446'744'073'709'551'615u, "18446744.1 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

TEST(StagingWords, TheAmountOfTheLastRead) {
  struct Case {
    std::string attestations;
    std::string amount;
  };
  // The row count comes from the version's own `rows`, 1200, whatever a row_count attestation
  // says. The volume comes from the first volume_scanned entry alone: if its `bytes` is missing,
  // negative, fractional, text or too large, a later entry with 10 is not tried and the volume is
  // left out. Entries that are not objects are passed over, while text that is not a JSON array
  // gives no volume and no error.
  const std::vector<Case> cases = {
      {R"([{"kind":"row_count","rows":1200},{"kind":"volume_scanned","bytes":1500000}])",
       "about 1.5 MB and 1200 rows at the last read"},
      {R"([{"kind":"volume_scanned","bytes":1.5},{"kind":"volume_scanned","bytes":10}])",
       "1200 rows at the last read"},
      {R"([{"kind":"volume_scanned","bytes":-1},{"kind":"volume_scanned","bytes":10}])",
       "1200 rows at the last read"},
      {R"([{"kind":"volume_scanned"}])", "1200 rows at the last read"},
      {R"(["volume_scanned",{"kind":"volume_scanned","bytes":999}])",
       "about 999 B and 1200 rows at the last read"},
      {R"({"kind":"volume_scanned","bytes":10})", "1200 rows at the last read"},
      {R"([{"kind":"volume_scanned","kind":"row_count","bytes":10}])",
       "1200 rows at the last read"},
      // A repeated member keeps its last value, as in any plain JSON object.
      {R"([{"kind":"row_count","kind":"volume_scanned","bytes":10}])",
       "about 10 B and 1200 rows at the last read"},
      {R"([{"kind":"volume_scanned","bytes":-1,"bytes":2000}])",
       "about 2.0 kB and 1200 rows at the last read"},
      {R"([{"kind":"volume_scanned","bytes":2000,"bytes":"many"}])", "1200 rows at the last read"},
      {R"([{"kind":"row_count","rows":1,"rows":2},{"kind":"volume_scanned","bytes":999,"origin":{"a":1,"a":2}}])",
       "about 999 B and 1200 rows at the last read"},
      {R"([{"kind":"volume_scanned","bytes":123456789012345678901234567890}])",
       "1200 rows at the last read"},
      {"not json", "1200 rows at the last read"},
      {"", "1200 rows at the last read"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(last_read_amount(kept_version(1200, c.attestations)), c.amount) << c.attestations;
  }
  EXPECT_EQ(last_read_amount(std::nullopt), "an unknown amount: never read");
}

TEST(StagingWords, OptionsFollowTheTraits) {
  struct Case {
    SourceTraits traits;
    bool kept;
    std::optional<std::string> incremental;
    std::string where;
  };
  // Traits are in the order source class, remote, metered, new_since. Remote and metered are
  // worded independently, so a local source can still be charged for. With nothing kept, that
  // reason is given even where `new_since` is true.
  const std::vector<Case> cases = {
      {{SourceClass::File, false, false, false},
       true,
       "a file's coordinate is a hash of all of its bytes, so there is no \"new since\" to read",
       "from a local file; not metered: no charge"},
      {{SourceClass::Corpus, true, true, false},
       true,
       "this corpus source cannot say what is new since a coordinate",
       "over the network; metered: this read will be charged"},
      {{SourceClass::Topic, true, false, false},
       true,
       "this topic source cannot say what is new since a coordinate",
       "over the network; not metered: no charge"},
      {{SourceClass::VersionedTable, false, true, false},
       true,
       "this versioned-table source cannot say what is new since a coordinate",
       "from a local file; metered: this read will be charged"},
      {{SourceClass::AsOf, false, false, false},
       true,
       "this as-of source cannot say what is new since a coordinate",
       "from a local file; not metered: no charge"},
      {{SourceClass::AsOf, false, false, true},
       true,
       std::nullopt,
       "from a local file; not metered: no charge"},
      {{SourceClass::File, false, false, true},
       false,
       "nothing is staged to add to",
       "from a local file; not metered: no charge"},
  };
  for (const auto& c : cases) {
    auto kept = c.kept ? std::optional<StagedVersion>(kept_version(7, "[]")) : std::nullopt;
    auto options = read_options(c.traits, kept);
    ASSERT_EQ(options.size(), 3u);
    EXPECT_EQ(options[0].unavailable, c.incremental) << c.where;
    // The description stays the same when the option is unavailable; the reason is kept apart from
    // it.
    EXPECT_EQ(options[0].description, "reads only what is new since the last version");
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(options[i].where, c.where);
      EXPECT_EQ(options[i].metered, c.traits.metered);
      // An option's position must equal its ReadChoice value, so reordering either the enum or the
      // list breaks this.
      EXPECT_EQ(options[i].choice, static_cast<ReadChoice>(i));
    }
    // Both whole reads stay open in each case, including the one where nothing is kept.
    EXPECT_FALSE(options[1].unavailable.has_value());
    EXPECT_FALSE(options[2].unavailable.has_value());
  }
  auto options = read_options({}, kept_version(7, "[]"));
  EXPECT_EQ(options[1].description, "reads the whole source again, 7 rows at the last read");
  EXPECT_EQ(options[2].description,
            "reads the whole source again, 7 rows at the last read, discarding the recorded shape "
            "and identities");
}

}  // namespace
}  // namespace pelcro::staging
