/*
 * Maps the members of a window report to the fields of WindowReport and its nested structs,
 * through the document reader. read_window_report is the entry point; the read overloads describe
 * one struct each, and the one for WindowReport relies on the others for its nested values. The
 * names of the report's own members come from kWindowReportFields, which window_report_field also
 * searches, so both agree on spelling and order.
 */
#include "staging/window_report.hpp"

#include <utility>

#include "staging/document_values.hpp"

namespace pelcro::staging {

using doc::field;

std::optional<std::size_t> window_report_field(std::string_view name) {
  // Positions count from one: "declaration" gives 1 and "filter_on_window" gives 20.
  for (std::size_t i = 0; i < std::size(kWindowReportFields); ++i) {
    if (kWindowReportFields[i] == name) return i + 1;
  }
  return std::nullopt;
}

doc::Status read(doc::Reader& r, Listed& out) {
  return r.read_struct("struct Listed", {field("count", out.count), field("keys", out.keys)});
}

doc::Status read(doc::Reader& r, Invalid& out) {
  return r.read_struct("struct Invalid", {field("key", out.key), field("from", out.from),
                                          field("to", out.to), field("why", out.why)});
}

doc::Status read(doc::Reader& r, Resolved& out) {
  return r.read_struct(
      "struct Resolved",
      {field("rule", out.rule), field("rows_removed", out.rows_removed), field("keys", out.keys)});
}

doc::Status read(doc::Reader& r, WindowReport& out) {
  // Names are paired with fields by index, so reordering or inserting a name in
  // kWindowReportFields requires the same change here. A mismatch between two fields of the same
  // type, such as n[7] and n[8], would compile and swap their values.
  const auto& n = kWindowReportFields;
  // Marked as defaulted so that a report without a declaration still reads and leaves the string
  // empty.
  return r.read_struct("struct WindowReport",
                       {field(n[0], out.declaration, doc::Presence::defaulted),
                        field(n[1], out.key),
                        field_with<read_instant_into>(n[2], out.instant),
                        field(n[3], out.asked),
                        field(n[4], out.zone),
                        field(n[5], out.precision),
                        field(n[6], out.window),
                        field(n[7], out.table_rows),
                        field(n[8], out.slice_rows),
                        field(n[9], out.keys),
                        field(n[10], out.overlaps),
                        field(n[11], out.gaps),
                        field(n[12], out.invalid_count),
                        field(n[13], out.invalid),
                        field(n[14], out.flag_disagrees),
                        field(n[15], out.resolved),
                        field(n[16], out.earliest_from),
                        field(n[17], out.future),
                        field(n[18], out.pushed),
                        field(n[19], out.filter_on_window)});
}

std::expected<WindowReport, JsonError> read_window_report(doc::Reader& r) {
  return read_one<WindowReport>(r);
}

}  // namespace pelcro::staging
