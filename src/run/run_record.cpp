/*
 * Reads a run's record from its folder, keeps records already read, and derives the count of
 * breaks. read_run_record checks the id, loads and parses "run.json", checks that it names the
 * same run, and then lays the figures of "phases.json" over it. RunRecords::read wraps that path
 * with file stamps, so unchanged files are answered from kept_. Both documents are parsed through
 * parse_document under the same options, which the nested readers of the plan and the figures then
 * work under. count_breaks works on a record already read and rests on find_reason.
 */
#include "run/run_record.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "common/expected.hpp"
#include "common/path_component.hpp"
#include "common/text.hpp"
#include "common/whole_file.hpp"
#include "staging/document_values.hpp"

namespace pelcro::run {

using doc::field;
using staging::field_with;

doc::Status read(doc::Reader& r, PhaseTime& out) {
  return r.read_struct(
      "struct PhaseTime",
      {field("phase", out.phase), field("millis", out.millis), field("peak_after", out.peak_after),
       field("start_resident", out.start_resident), field("rise_peak", out.rise_peak)});
}

doc::Status read(doc::Reader& r, Measured& out) {
  return r.read_struct("struct Measured",
                       {field("phases", out.phases), field("peak_memory", out.peak_memory),
                        field("peak_rise", out.peak_rise)});
}

// "ignored" and "buckets" go through read_pair, so each must be an array of exactly two lists, the
// left side's at index 0. The measured members are read here too, and stand when there is no
// "phases.json".
doc::Status read(doc::Reader& r, RunRecord& out) {
  using doc::Presence;
  return r.read_struct("struct RunRecord",
                       {field("run", out.run),
                        field("reconciliation", out.reconciliation),
                        field("configuration", out.configuration),
                        field("reason_set_version", out.reason_set_version),
                        field("rid_version", out.rid_version),
                        field("engine_version", out.engine_version),
                        field("duckdb_version", out.duckdb_version),
                        field("threads", out.threads),
                        field("threads_effective", out.threads_effective),
                        field("memory_limit", out.memory_limit),
                        field("memory_source", out.memory_source),
                        field_with<staging::read_staging_choice_into>("staging", out.staging),
                        field("sides", out.sides),
                        field("groups", out.groups),
                        field("members", out.members),
                        field("reasons", out.reasons),
                        field("residual", out.residual),
                        field("residual_withheld", out.residual_withheld),
                        field("residual_limit", out.residual_limit),
                        field("excluded", out.excluded),
                        field_with<read_pair<std::vector<std::string>>>("ignored", out.ignored),
                        field_with<read_pair<std::vector<BucketRef>>>("buckets", out.buckets),
                        field("reported", out.reported),
                        field("as_of", out.as_of, Presence::defaulted),
                        field("plan", out.plan),
                        field("phases", out.phases, Presence::defaulted),
                        field("peak_memory", out.peak_memory),
                        field("peak_rise", out.peak_rise),
                        field("second_pass", out.second_pass),
                        field("variance", out.variance)});
}

namespace {

// A run's documents allow 127 arrays and objects open while declared members are read; what a
// record does not declare is skipped at any depth. Their records are objects read by field name:
// only the values of other documents' types inside them (a decimal, an as-of read's report and
// restatement) are also read from arrays.
constexpr doc::ReadOptions kRunDocument{.depth = 127,
                                        .undeclared = doc::UndeclaredDepth::unlimited,
                                        .records = doc::RecordForm::by_name};

// The value is built locally and handed out only after its reader succeeded, so a caller gets a
// full value or an error. T needs a default state and a `read` overload of its own.
template <class T>
std::expected<T, JsonError> parse_document(std::string_view text) {
  return doc::read_document(
      text,
      [](doc::Reader& r) -> std::expected<T, JsonError> {
        T out{};
        if (auto s = read(r, out); !s) return forward_error(s);
        return out;
      },
      kRunDocument);
}

}  // namespace

std::expected<RunRecord, JsonError> parse_run_record(std::string_view text) {
  return parse_document<RunRecord>(text);
}

std::expected<Measured, JsonError> parse_measured(std::string_view text) {
  return parse_document<Measured>(text);
}

std::expected<RunRecord, CoreError> read_run_record(const std::filesystem::path& folder,
                                                    std::string_view run_id) {
  // One refusal serves both an id that is no plain component and a run without a "run.json", so
  // callers get the same answer for either.
  auto not_matched = [&] {
    return std::unexpected(
        CoreError::refusal(fmt::format("run {} has not been matched", text::visible_text(run_id))));
  };
  // The id names a folder only as one plain component: any other would lead outside runs/.
  if (!is_safe_path_component(run_id)) return not_matched();
  const std::filesystem::path run_folder = folder / "runs" / std::string(run_id);
  // The result has two layers: an error when the file could not be read as text, and an empty
  // optional when there is no regular file. Only the second means that the run was not matched.
  auto text = read_regular_text_file(run_folder / "run.json", kRunRecordBytes);
  if (!text) return forward_error<CoreError>(text);
  if (!*text) return not_matched();
  auto record = parse_run_record(**text);
  if (!record) return forward_error<CoreError>(record);
  // A record copied or linked from another run's folder would answer with that run's figures.
  if (record->run != run_id) {
    return std::unexpected(WorkspaceError::message(fmt::format("the record of run {} names run {}",
                                                               text::visible_text(run_id),
                                                               text::visible_text(record->run))));
  }

  // Read only after the record proved to be this run's, so measurements are not laid over a record
  // that will be refused.
  auto measured_text = read_regular_text_file(run_folder / "phases.json", kMeasuredBytes);
  if (!measured_text) return forward_error<CoreError>(measured_text);
  if (!*measured_text) return record;
  auto measured = parse_measured(**measured_text);
  // A faulty "phases.json" fails the whole read, although the record from "run.json" was good by
  // itself.
  if (!measured) return forward_error<CoreError>(measured);
  // The three are replaced together, so figures of two sources do not mix: a peak_memory of 100 in
  // "run.json" becomes none when "phases.json" gives none.
  record->phases = std::move(measured->phases);
  record->peak_memory = measured->peak_memory;
  record->peak_rise = measured->peak_rise;
  return record;
}

// Stamps both files, then answers from kept_ if the stamps agree, or reads again and keeps the
// result. The value is shared and const, so a record handed out stays valid for its holder after
// its entry is dropped.
std::expected<std::shared_ptr<const RunRecord>, CoreError> RunRecords::read(
    const std::filesystem::path& folder, std::string_view run_id) {
  const auto read_afresh = [&]() -> std::expected<std::shared_ptr<const RunRecord>, CoreError> {
    auto record = read_run_record(folder, run_id);
    if (!record) return forward_error(record);
    return std::make_shared<const RunRecord>(std::move(*record));
  };
  // Checked before the id becomes part of a path to stamp; read_run_record then gives the refusal.
  if (!is_safe_path_component(run_id)) return read_afresh();
  const std::filesystem::path run_folder = folder / "runs" / std::string(run_id);
  // Taken before the files are read: a file changed while it is read has another stamp by the
  // next call, which then reads it again.
  const std::optional<FileStamp> record = stamp_of_regular_file(run_folder / "run.json");
  // Without a stamp there is nothing to compare later, so the outcome, most often a refusal, is
  // passed on and not kept.
  if (!record) return read_afresh();
  const std::optional<FileStamp> measured = stamp_of_regular_file(run_folder / "phases.json");
  // At most one entry exists per folder and run, since a stale one is erased before its successor
  // is added. Folders are compared as written: two spellings of one folder make two entries.
  const auto same = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& kept) {
    return kept.run == run_id && kept.folder == folder;
  });
  if (same != kept_.end()) {
    // An absent "phases.json" is an empty stamp and is compared like any other, so the file's
    // appearing or vanishing also causes a new read.
    if (same->record == *record && same->measured == measured) return same->value;
    // Erased before the new read, so that if it fails no outdated record is left behind.
    kept_.erase(same);
  }
  auto read = read_afresh();
  if (!read) return read;
  // Entries stand in the order they were read and a hit does not move them, so the front is the
  // one read longest ago, not the one least used: the 65th entry drops the first.
  if (kept_.size() >= kKept) kept_.erase(kept_.begin());
  kept_.push_back({folder, std::string(run_id), *record, measured, *read});
  return read;
}

// The pointer leads into record.reasons, so it holds only while the record lives and that list is
// unchanged.
const ReasonCount* find_reason(const RunRecord& record, std::string_view code) {
  for (const ReasonCount& entry : record.reasons) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

// Both entries must be present even when their counts are 0, because a missing one cannot be told
// from a count left out. With 10 groups, 6 matched and 1 excluded, the result is 3.
std::expected<std::uint64_t, CoreError> count_breaks(const RunRecord& record,
                                                     std::string_view run_id) {
  const ReasonCount* matched = find_reason(record, "matched");
  const ReasonCount* excluded = find_reason(record, "excluded_by_filter");
  if (matched == nullptr || excluded == nullptr) {
    return std::unexpected(WorkspaceError::message("every code is counted"));
  }
  std::uint64_t not_breaks = 0;
  // The sum is checked for overflow first: a wrapped sum could be small enough to pass the
  // comparison. Together the two tests keep the subtraction below from wrapping; a sum equal to
  // the groups is allowed and gives 0.
  if (__builtin_add_overflow(matched->groups, excluded->groups, &not_breaks) ||
      not_breaks > record.groups) {
    return std::unexpected(WorkspaceError::message(
        fmt::format("run {} counts more groups matched or excluded by a filter than its {} groups",
                    text::visible_text(run_id), record.groups)));
  }
  return record.groups - not_breaks;
}

}  // namespace pelcro::run
