#include "run/run_figures.hpp"

#include "staging/document_values.hpp"

namespace pelcro::run {

using doc::field;
using staging::field_with;

namespace {

// The report and the restatement are staging's records, which are also read from their
// positional form wherever they stand, in a run's record too.
template <class T>
constexpr auto in_staging_form = doc::read_in_form<doc::RecordForm::by_name_or_position, T>;

}  // namespace

doc::Status read(doc::Reader& r, SideFigures& out) {
  return r.read_struct("struct SideFigures",
                       {field("side", out.side), field("input", out.input), field("rows", out.rows),
                        field("items", out.items), field("groups", out.groups)});
}

doc::Status read(doc::Reader& r, ReasonCount& out) {
  return r.read_struct("struct ReasonCount", {field("code", out.code), field("groups", out.groups),
                                              field("members", out.members)});
}

doc::Status read(doc::Reader& r, FilterCount& out) {
  return r.read_struct("struct FilterCount", {field("index", out.index), field("input", out.input),
                                              field("fails", out.fails), field("rows", out.rows)});
}

doc::Status read(doc::Reader& r, ExcludedFigure& out) {
  return r.read_struct("struct ExcludedFigure",
                       {field("input", out.input), field("side", out.side), field("expr", out.expr),
                        field("rows", out.rows), field("reported", out.reported),
                        field("filters", out.filters, doc::Presence::defaulted)});
}

doc::Status read(doc::Reader& r, BucketRef& out) {
  return r.read_struct("struct BucketRef", {field("rule", out.rule), field("bucket", out.bucket)});
}

// The report is read by the window report's own reader (null refused); a null restated is none.
doc::Status read(doc::Reader& r, AsOfRead& out) {
  return r.read_struct("struct AsOfRead",
                       {field("source", out.source), field("side", out.side),
                        field_with<in_staging_form<staging::WindowReport>>("report", out.report),
                        field_with<in_staging_form<std::optional<staging::Restatement>>>(
                            "restated", out.restated, doc::Presence::optional)});
}

}  // namespace pelcro::run
