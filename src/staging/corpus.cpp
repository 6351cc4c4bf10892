/*
 * Fills the corpus records from a document reader, one overload for each type. Most overloads hand
 * read_struct a list that ties member names to the fields of `out`, and nested records are read by
 * the overloads of their own types. Values go straight into the caller's record, so after an error
 * it may be partly filled and should be dropped.
 */
#include "staging/corpus.hpp"
#include "common/expected.hpp"

#include "staging/document_values.hpp"

namespace pelcro::staging {

using doc::field;

// The identity is a bare JSON string, not an object with a "text" member. Its content is not
// checked here.
doc::Status read(doc::Reader& r, IngestionId& out) {
  auto text = r.read_string();
  if (!text) return forward_error(text);
  out.text = std::move(*text);
  return {};
}

// The list follows the declared order of the struct, which is what the array form relies on: [4,
// true] gives occurrences 4 and recognised true. Reordering it would change the meaning of such
// arrays; the same holds for the lists below.
doc::Status read(doc::Reader& r, PathCount& out) {
  return r.read_struct("struct PathCount", {field("occurrences", out.occurrences),
                                            field("recognised", out.recognised)});
}

doc::Status read(doc::Reader& r, ControlCounts& out) {
  return r.read_struct(
      "struct ControlCounts",
      {field("passed", out.passed), field("failed", out.failed), field("none", out.none)});
}

doc::Status read(doc::Reader& r, Lifecycle& out) {
  return r.read_struct(
      "struct Lifecycle",
      {field("id", out.id), field("refers", out.refers), field("function", out.function),
       field("amendment", out.amendment), field("cancellation", out.cancellation)});
}

// The maps name their value type because read_map is passed as a function, not found by overload.
// A key given twice keeps its last value, so {"a": 1, "a": 2} ends as a = 2. Totals such as
// `messages` are not compared with the maps.
doc::Status read(doc::Reader& r, CorpusReport& out) {
  return r.read_struct(
      "struct CorpusReport",
      {field("files", out.files), field("messages", out.messages), field("bytes", out.bytes),
       field_with<read_map<std::uint64_t>>("by_type", out.by_type),
       field_with<read_map<std::uint64_t>>("states", out.states), field("accounts", out.accounts),
       field("from", out.from), field("to", out.to), field("rows", out.rows),
       field_with<read_map<std::uint64_t>>("grains", out.grains),
       field_with<read_map<PathCount>>("paths", out.paths),
       field_with<read_map<std::string>>("definitions", out.definitions),
       field_with<read_map<std::string>>("profiles", out.profiles), field("controls", out.controls),
       field("lifecycle", out.lifecycle)});
}

doc::Status read(doc::Reader& r, FileFailure& out) {
  return r.read_struct("struct FileFailure", {field("path", out.path), field("why", out.why)});
}

// `ingested` is a plain string in this record, unlike the IngestionId of the same name in a corpus
// coordinate.
doc::Status read(doc::Reader& r, ChangedFile& out) {
  return r.read_struct(
      "struct ChangedFile",
      {field("path", out.path), field("ingested", out.ingested), field("now", out.now)});
}

doc::Status read(doc::Reader& r, Ingested& out) {
  return r.read_struct("struct Ingested",
                       {field("set", out.set), field("read", out.read), field("failed", out.failed),
                        field("changed", out.changed), field("removed", out.removed)});
}

doc::Status read(doc::Reader& r, At& out) {
  return r.read_struct("struct At", {field("file", out.file), field("message", out.message)});
}

}  // namespace pelcro::staging
