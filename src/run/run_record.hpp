#pragma once
// A finished run's record: "run.json", written when the run was matched, and the optional
// "phases.json" with the run's measured phases, both in runs/<run id> under the workspace
// folder. Both are read whole, in one pass, straight into the record; a fault anywhere fails
// the whole read and leaves no partial record. A session keeps the records it read while both
// files are the files it read them from (RunRecords).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/document.hpp"
#include "common/errors.hpp"
#include "common/local_file.hpp"
#include "common/whole_file.hpp"
#include "run/match_plan.hpp"
#include "run/run_figures.hpp"
#include "run/second_pass_figures.hpp"
#include "run/variance_record.hpp"
#include "store/core_error.hpp"
#include "values/time.hpp"

namespace pelcro::run {

struct PhaseTime {
  std::string phase;
  std::uint64_t millis = 0;
  std::optional<std::uint64_t> peak_after;
  std::optional<std::uint64_t> start_resident;
  std::optional<std::uint64_t> rise_peak;
  friend bool operator==(const PhaseTime&, const PhaseTime&) = default;
};

// The contents of "phases.json".
struct Measured {
  std::vector<PhaseTime> phases;
  std::optional<std::uint64_t> peak_memory;
  std::optional<std::uint64_t> peak_rise;
  friend bool operator==(const Measured&, const Measured&) = default;
};

// The contents of "run.json", its thirty fields in their declared order.
struct RunRecord {
  std::string run;
  std::string reconciliation;
  std::string configuration;
  std::uint32_t reason_set_version = 0;
  std::uint32_t rid_version = 0;
  std::string engine_version;
  std::string duckdb_version;
  std::optional<std::uint32_t> threads;
  std::uint32_t threads_effective = 0;
  std::uint64_t memory_limit = 0;
  std::string memory_source;
  StagingChoice staging = StagingChoice::always;
  std::vector<SideFigures> sides;
  std::uint64_t groups = 0;
  std::uint64_t members = 0;
  std::vector<ReasonCount> reasons;
  std::uint64_t residual = 0;
  std::uint64_t residual_withheld = 0;
  std::uint64_t residual_limit = 0;
  std::vector<ExcludedFigure> excluded;
  SidePair<std::vector<std::string>> ignored;
  SidePair<std::vector<BucketRef>> buckets;
  std::vector<std::string> reported;
  std::vector<AsOfRead> as_of;  // absent: empty
  MatchPlan plan;
  std::vector<PhaseTime> phases;             // absent: empty; "phases.json" replaces it
  std::optional<std::uint64_t> peak_memory;  // "phases.json" replaces it
  std::optional<std::uint64_t> peak_rise;    // "phases.json" replaces it
  std::optional<SecondPassFigures> second_pass;
  std::optional<VarianceRecord> variance;
  friend bool operator==(const RunRecord&, const RunRecord&) = default;
};

doc::Status read(doc::Reader& r, PhaseTime& out);
doc::Status read(doc::Reader& r, Measured& out);
doc::Status read(doc::Reader& r, RunRecord& out);

// The most bytes read of each file; a longer one fails the read with an I/O error. A done run's
// "run.json" is kilobytes, and lists that grow with a configuration (buckets, ignored columns,
// exclusions and their filters, as-of reports) leave it far below 16 MiB: a record of 100,000
// buckets a side, 500 compared columns and 2,000 filter counts is about 5 MiB. "phases.json"
// holds a few dozen timed phases, far below 1 MiB.
inline constexpr std::size_t kRunRecordBytes = 16 * kMebibyte;
inline constexpr std::size_t kMeasuredBytes = kMebibyte;

// The text of "run.json" or of "phases.json" as one document: the value, then white space only.
std::expected<RunRecord, JsonError> parse_run_record(std::string_view text);
std::expected<Measured, JsonError> parse_measured(std::string_view text);

// The record of the run `run_id` in the workspace `folder`, with "phases.json", when it is a
// regular file, replacing its phases, peak_memory and peak_rise (all three, absent ones too).
// Fails with the refusal "run {} has not been matched" (the id shown visibly) when "run.json" is
// missing, unreachable or no regular file (symbolic links are followed), or when the id is not one
// safe path component; with the I/O error when a file cannot be read, holds more than its bound or
// is not UTF-8 text (a named pipe or a device is never opened); with the reader's error and its
// position when a document is not a valid record; with "the record of run {} names run {}" (the
// id asked for, then the record's "run", both shown visibly) when the record is another run's.
std::expected<RunRecord, CoreError> read_run_record(const std::filesystem::path& folder,
                                                    std::string_view run_id);

// The records one session has read, each kept while its "run.json" and "phases.json" are as
// they were when it was read (each file's identity and change time, or its absence): a record
// unchanged is not read again. Never shared between sessions.
class RunRecords {
 public:
  // The record as read_run_record gives it, read again only when either file has changed. What
  // read_run_record refuses or fails is not kept.
  std::expected<std::shared_ptr<const RunRecord>, CoreError> read(
      const std::filesystem::path& folder, std::string_view run_id);

 private:
  struct Kept {
    std::filesystem::path folder;
    std::string run;
    FileStamp record;
    std::optional<FileStamp> measured;
    std::shared_ptr<const RunRecord> value;
  };
  // A session reads a few runs; the oldest are forgotten past this many, to be read again if
  // asked again.
  static constexpr std::size_t kKept = 64;
  std::vector<Kept> kept_;
};

// The run's breaks: its groups less those counted under "matched" and under
// "excluded_by_filter" (the first entry of each name). A record that lacks either entry fails
// with "every code is counted"; one whose two figures exceed its groups fails naming `run_id`,
// the run asked for (shown visibly).
std::expected<std::uint64_t, CoreError> count_breaks(const RunRecord& record,
                                                     std::string_view run_id);

// The first entry of the record's reasons whose code is that name exactly; none when there is none.
const ReasonCount* find_reason(const RunRecord& record, std::string_view code);

}  // namespace pelcro::run
