/*
 * Reads a run's comparison record from JSON by pairing each member name with the struct field that
 * receives it. The VarianceRecord overload is the outermost step: its journals, rates, mapping,
 * labelling and rounding fields have the types the other overloads read, and RatesRecord in turn
 * holds a list of RateRecord. The fields are bound straight to `out`, so after a failed read `out`
 * may be partly filled and must not be used.
 */
#include "run/variance_record.hpp"

#include "staging/document_values.hpp"

namespace pelcro::run {

using doc::field;
using staging::field_with;

doc::Status read(doc::Reader& r, JournalsRecord& out) {
  return r.read_struct(
      "struct JournalsRecord",
      {field("input", out.input), field("dataset", out.dataset), field("version", out.version),
       field("legs", out.legs), field("period_column", out.period_column),
       field("other_period", out.other_period), field("other_periods", out.other_periods)});
}

doc::Status read(doc::Reader& r, RateRecord& out) {
  return r.read_struct("struct RateRecord",
                       {field("currency", out.currency), field("rate", out.rate),
                        field("scale", out.scale), field("date", out.date)});
}

doc::Status read(doc::Reader& r, RatesRecord& out) {
  return r.read_struct(
      "struct RatesRecord",
      {field("input", out.input), field("dataset", out.dataset), field("version", out.version),
       field("to", out.to), field("rates", out.rates)});
}

// `version` is held as text and `reference_version` as a 32-bit number, so the two members take
// different JSON forms.
doc::Status read(doc::Reader& r, MappingRecord& out) {
  return r.read_struct(
      "struct MappingRecord",
      {field("rule", out.rule), field("version", out.version), field("reference", out.reference),
       field("dataset", out.dataset), field("reference_version", out.reference_version),
       field("declared_rows", out.declared_rows), field("in_force", out.in_force),
       field("not_yet", out.not_yet), field("expired", out.expired)});
}

doc::Status read(doc::Reader& r, Labelling& out) {
  return r.read_struct("struct Labelling",
                       {field("side", out.side), field("rows", out.rows),
                        field("labelled", out.labelled), field("unlabelled", out.unlabelled)});
}

doc::Status read(doc::Reader& r, Rounding& out) {
  return r.read_struct("struct Rounding",
                       {field("unit", out.unit), field("combinations", out.combinations),
                        field("amount", out.amount)});
}

// `journals`, `rates` and `mapping_changed_since` are optionals, so "no value" stays distinct from
// an empty record or text; `mapping` and `rounding` are lists and have only the empty list for
// that.
doc::Status read(doc::Reader& r, VarianceRecord& out) {
  // One map reader serves the three count objects. It is constexpr because field_with takes it as
  // a template argument, which must be known at compile time.
  constexpr auto counts = staging::read_map<std::uint64_t>;
  return r.read_struct(
      "struct VarianceRecord",
      {field("cause_set_version", out.cause_set_version), field("measure", out.measure),
       field("ledger", out.ledger), field("period", out.period), field("segments", out.segments),
       field("signs", out.signs), field("tolerance", out.tolerance),
       field("journals", out.journals), field("rates", out.rates), field("mapping", out.mapping),
       field("mapping_changed_since", out.mapping_changed_since), field("labelling", out.labelling),
       field("rounding", out.rounding), field_with<counts>("states", out.states),
       field_with<counts>("causes", out.causes), field_with<counts>("movements", out.movements),
       field("mixed_units", out.mixed_units)});
}

}  // namespace pelcro::run
