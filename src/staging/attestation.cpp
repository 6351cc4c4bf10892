/*
 * Turns a staged version's attestations from JSON into typed values. The "kind" name is matched to
 * its position in kAttestationKinds, and read_kind uses that number to build one alternative from
 * the remaining members and move it into the variant. Some alternatives are read right here,
 * others by the read overload of their own type, such as Restatement. The name table, the switch
 * and the variant's type list must keep the same order, because kind() reports the variant's
 * index.
 */
#include "staging/attestation.hpp"
#include "common/expected.hpp"

#include <utility>

#include "staging/document_values.hpp"

namespace pelcro::staging {

using doc::field;

namespace {

// Shared by the read of Origin, which branches on the position, and origin_kind, which casts it to
// OriginKind; "declared" must stay at 0 and "inferred" at 1.
constexpr std::string_view kOriginKinds[] = {"declared", "inferred"};

// The members of one kind, read from the members set aside beside its "kind".
doc::Status read_kind(std::size_t kind, doc::Reader& body, Attestation::Value& out) {
  using A = Attestation;
  // The read is an argument of the call, so it has finished before this body runs, and `value` is
  // a reference to the local it filled. On failure `out` is left as it was. On success the type of
  // `value`, not the case number, picks the variant's alternative, so a case that built the wrong
  // type would compile and give a wrong kind().
  auto keep = [&](const doc::Status& s, auto& value) -> doc::Status {
    if (!s) return s;
    out = std::move(value);
    return {};
  };
  // Gives the Decimal members one spelling of their reader; `total`, `actual` and `tolerance` use
  // it.
  auto decimal = [](std::string_view name, Decimal& target) {
    return field_with<read_decimal_into>(name, target);
  };
  switch (kind) {
    case 0: {
      A::RowCount v;
      return keep(body.read_struct("struct variant Attestation::RowCount", {field("rows", v.rows)}),
                  v);
    }
    case 1: {
      A::ControlTotal v;
      return keep(body.read_struct("struct variant Attestation::ControlTotal",
                                   {field("column", v.column), decimal("total", v.total)}),
                  v);
    }
    case 2: {
      A::EnvelopeLinesSkipped v;
      return keep(body.read_struct("struct variant Attestation::EnvelopeLinesSkipped",
                                   {field("above", v.above), field("below", v.below)}),
                  v);
    }
    case 3: {
      A::Snapshot v;
      return keep(body.read_struct("struct variant Attestation::Snapshot", {field("id", v.id)}), v);
    }
    case 4: {
      A::VolumeScanned v;
      return keep(
          body.read_struct("struct variant Attestation::VolumeScanned", {field("bytes", v.bytes)}),
          v);
    }
    case 5: {
      A::Scanned v;
      return keep(body.read_struct("struct variant Attestation::Scanned",
                                   {field("bytes", v.bytes), field("rows", v.rows)}),
                  v);
    }
    case 6: {
      A::Encoding v;
      return keep(body.read_struct("struct variant Attestation::Encoding",
                                   {field("name", v.name), field("origin", v.origin)}),
                  v);
    }
    case 7: {
      A::Delimiter v;
      return keep(body.read_struct("struct variant Attestation::Delimiter",
                                   {field("delimiter", v.delimiter), field("origin", v.origin)}),
                  v);
    }
    case 8: {
      A::Scale v;
      return keep(body.read_struct("struct variant Attestation::Scale",
                                   {field("column", v.column), field("scale", v.scale),
                                    field("origin", v.origin)}),
                  v);
    }
    // `stated` is kept as text while `actual` and `tolerance` become Decimals; the three are not
    // compared here.
    case 9: {
      A::ControlCheck v;
      return keep(body.read_struct("struct variant Attestation::ControlCheck",
                                   {field("fact", v.fact), field("measure", v.measure),
                                    field("stated", v.stated), decimal("actual", v.actual),
                                    decimal("tolerance", v.tolerance), field("origin", v.origin)}),
                  v);
    }
    case 10: {
      A::HiddenRead v;
      return keep(body.read_struct("struct variant Attestation::HiddenRead",
                                   {field("rows", v.rows), field("columns", v.columns)}),
                  v);
    }
    case 11: {
      A::Merged v;
      return keep(body.read_struct("struct variant Attestation::Merged",
                                   {field("ranges", v.ranges), field("rule", v.rule)}),
                  v);
    }
    case 12: {
      A::Grain v;
      return keep(body.read_struct("struct variant Attestation::Grain",
                                   {field("path", v.path), field("propagated", v.propagated)}),
                  v);
    }
    case 13: {
      A::Collected v;
      return keep(body.read_struct("struct variant Attestation::Collected",
                                   {field("location", v.location), field("name", v.name),
                                    field("collection", v.collection)}),
                  v);
    }
    // Ingested has its own read overload, which takes the same body, so its members stand beside
    // "kind" in the one object and not in a nested one. The next four cases work the same way.
    case 14: {
      Ingested v;
      return keep(read(body, v), v);
    }
    case 15: {
      WindowReport v;
      return keep(read(body, v), v);
    }
    case 16: {
      Restatement v;
      return keep(read(body, v), v);
    }
    // Kind 17 is spelled "messages" in the JSON although its type is CorpusReport: position 17 in
    // the name table, this case and alternative 17 of Value belong together.
    case 17: {
      CorpusReport v;
      return keep(read(body, v), v);
    }
    case 18: {
      Findings v;
      return keep(read(body, v), v);
    }
    // `moment` is marked optional and has a reader that can yield no value, whereas `committed`
    // goes through the plain instant reader and always needs an instant.
    case 19: {
      A::ReadPoint v;
      return keep(
          body.read_struct(
              "struct variant Attestation::ReadPoint",
              {field("asked", v.asked),
               field_with<read_optional_instant_into>("moment", v.moment, doc::Presence::optional),
               field("snapshot", v.snapshot),
               field_with<read_instant_into>("committed", v.committed), field("schema", v.schema),
               field("renamed", v.renamed), field("retyped", v.retyped)}),
          v);
    }
    // `columns` is an optional list, so no list and an empty list stay different. The file and
    // byte counts are taken as written, with no check that they add up.
    case 20: {
      A::Pruning v;
      return keep(
          body.read_struct(
              "struct variant Attestation::Pruning",
              {field("files_in_snapshot", v.files_in_snapshot),
               field("files_eliminated", v.files_eliminated), field("files_opened", v.files_opened),
               field("bytes_in_snapshot", v.bytes_in_snapshot), field("bytes_read", v.bytes_read),
               field("pushed", v.pushed), field("not_pushed", v.not_pushed),
               field("columns", v.columns)}),
          v);
    }
    // Kind 21, "converted". A name added at the end of the table without a case of its own would
    // be read as a Converted, so extend the switch and the variant with it.
    default: {
      A::Converted v;
      return keep(
          body.read_struct("struct variant Attestation::Converted",
                           {field("column", v.column), field("from", v.from), field("to", v.to)}),
          v);
    }
  }
}

}  // namespace

// The index returned is the number that Attestation::kind() gives for the same kind: "window"
// gives 15, the place of WindowReport.
std::expected<std::size_t, JsonError> attestation_kind(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kAttestationKinds); ++i) {
    if (kAttestationKinds[i] == name) return i;
  }
  return std::unexpected(doc::unknown_variant(name, kAttestationKinds));
}

// The JSON form is a bare string, not an object with a member "text". `out` changes only once the
// string has been read.
doc::Status read(doc::Reader& r, ColumnName& out) {
  auto text = r.read_string();
  if (!text) return forward_error(text);
  out.text = std::move(*text);
  return {};
}

doc::Status read(doc::Reader& r, SnapshotId& out) {
  auto text = r.read_string();
  if (!text) return forward_error(text);
  out.text = std::move(*text);
  return {};
}

doc::Status read(doc::Reader& r, RenameEntry& out) {
  return r.read_tuple("a tuple of size 3", 3, [&](std::size_t i) -> doc::Status {
    using doc::read;
    // The callback runs with the element's position, and each branch is a separate call because
    // the third element is a signed number and the others are texts.
    if (i == 0) return read(r, out.first);
    if (i == 1) return read(r, out.second);
    return read(r, out.third);
  });
}

doc::Status read(doc::Reader& r, RetypeEntry& out) {
  return r.read_tuple("a tuple of size 3", 3, [&](std::size_t i) -> doc::Status {
    using doc::read;
    // All three elements are std::string, so the conditional yields a reference to the chosen
    // field and the read writes into it. With mixed types it would not.
    return read(r, i == 0 ? out.first : i == 1 ? out.second : out.third);
  });
}

// Reads the tag value by itself, not the object around it; the read of Origin below handles the
// whole object.
std::expected<OriginKind, JsonError> origin_kind(doc::Reader& r) {
  auto variant = r.read_variant(kOriginKinds);
  if (!variant) return forward_error(variant);
  return static_cast<OriginKind>(*variant);
}

doc::Status read(doc::Reader& r, Origin& out) {
  return r.read_tagged("by", "internally tagged enum Origin", kOriginKinds,
                       [&](std::size_t variant, doc::Reader& body) -> doc::Status {
                         // Declared has no members, yet the body still goes through read_struct
                         // with an empty field list. Here `out` is set before that read, so it can
                         // already hold Declared when an error is returned.
                         if (variant == 0) {
                           out.value = Origin::Declared{};
                           return body.read_struct("unit variant", doc::kNoFields);
                         }
                         Origin::Inferred v;
                         auto s = body.read_struct("struct variant Origin::Inferred",
                                                   {field("from", v.from)});
                         if (!s) return s;
                         out.value = std::move(v);
                         return {};
                       });
}

std::expected<Origin, JsonError> read_origin(doc::Reader& r) { return read_one<Origin>(r); }

std::expected<std::vector<RenameEntry>, JsonError> read_rename_entries(doc::Reader& r) {
  return read_one<std::vector<RenameEntry>>(r);
}

std::expected<std::vector<RetypeEntry>, JsonError> read_retype_entries(doc::Reader& r) {
  return read_one<std::vector<RetypeEntry>>(r);
}

// `body` supplies the members other than "kind". As read_kind assigns `out.value` only on success,
// a refused attestation leaves the previous value there.
doc::Status read(doc::Reader& r, Attestation& out) {
  return r.read_tagged(
      "kind", "internally tagged enum Attestation", kAttestationKinds,
      [&](std::size_t kind, doc::Reader& body) { return read_kind(kind, body, out.value); });
}

std::expected<Attestation, JsonError> read_attestation(doc::Reader& r) {
  return read_one<Attestation>(r);
}

// Unlike read_attestation, which takes one value from a reader already in use, this starts from
// the complete text and owns the check of what follows the array.
std::expected<std::vector<Attestation>, JsonError> read_attestations(std::string_view text) {
  return read_text_document<std::vector<Attestation>>(text);
}

}  // namespace pelcro::staging
