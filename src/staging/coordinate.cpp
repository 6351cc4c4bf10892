/*
 * Reads coordinates, slice fingerprints and column shapes from JSON. The tagged types look up
 * their word in a table, and the word's index picks the alternative whose members are read next.
 * The overloads nest: an as_of coordinate holds a fingerprint, and a positions coordinate holds
 * partition ranges. The two text functions at the end read a whole stored value and turn a JSON
 * error into a CoreError.
 */
#include "staging/coordinate.hpp"
#include "common/expected.hpp"

#include <span>
#include <utility>

#include "staging/document_values.hpp"

namespace pelcro::staging {

using doc::field;

namespace {

// The order must match the cases in the Coordinate reader: "snapshot" is index 3 and "as_of" falls
// to the default.
constexpr std::string_view kShapes[] = {"content", "corpus", "positions", "snapshot", "as_of"};
constexpr std::string_view kSliceKinds[] = {"digest", "unavailable", "pending"};
// The index is cast straight to ColumnType, so the words must stay in the enum's order: "decimal"
// is 1, as is ColumnType::Decimal. Adding a type means changing both in the same position.
constexpr std::string_view kColumnTypes[] = {"text", "decimal", "date", "timestamp"};

// Bytes are written to `out` as they are read, so a failure at element 5 leaves the first five
// replaced. Callers here pass the hash of a local value, which is dropped on error.
doc::Status read_hash(doc::Reader& r, Hash32& out) {
  return r.read_tuple("an array of length 32", out.size(), [&](std::size_t i) -> doc::Status {
    auto byte = r.read_u8();
    if (!byte) return forward_error(byte);
    out[i] = *byte;
    return {};
  });
}

// The kind tagged by "type" among the members of a column shape other than its name.
doc::Status read_column_kind(doc::Reader& r, ColumnKind& out) {
  return r.read_tagged("type", "internally tagged enum ColumnKind", kColumnTypes,
                       [&](std::size_t variant, doc::Reader& body) -> doc::Status {
                         // Assigning the whole kind first clears any scale left from earlier use,
                         // so types other than Decimal end with scale 0.
                         out = ColumnKind{static_cast<ColumnType>(variant), 0};
                         if (out.type == ColumnType::Decimal) {
                           return body.read_struct("struct variant ColumnKind::Decimal",
                                                   {field("scale", out.scale)});
                         }
                         // The body is still read against an empty field list, so the members
                         // beside the tag go through the reader's own rules.
                         return body.read_struct("unit variant", doc::kNoFields);
                       });
}

}  // namespace

doc::Status read(doc::Reader& r, PartitionRange& out) {
  return r.read_struct("struct PartitionRange", {field("partition", out.partition),
                                                 field("start", out.start), field("end", out.end)});
}

doc::Status read(doc::Reader& r, PositionRange& out) {
  return r.read_struct("struct PositionRange", {field("partitions", out.partitions)});
}

// A digest is stored only once its hash has been read. The other two alternatives carry no data
// and are set before their body is read, so `out` may already have changed when an error comes
// back.
doc::Status read(doc::Reader& r, SliceFingerprint& out) {
  return r.read_tagged("kind", "internally tagged enum SliceFingerprint", kSliceKinds,
                       [&](std::size_t variant, doc::Reader& body) -> doc::Status {
                         switch (variant) {
                           case 0: {
                             SliceFingerprint::Digest digest;
                             auto s =
                                 body.read_struct("struct variant SliceFingerprint::Digest",
                                                  {field_with<read_hash>("hash", digest.hash)});
                             if (!s) return s;
                             out.value = digest;
                             return {};
                           }
                           case 1:
                             out.value = SliceFingerprint::Unavailable{};
                             return body.read_struct("unit variant", doc::kNoFields);
                           default:
                             out.value = SliceFingerprint::Pending{};
                             return body.read_struct("unit variant", doc::kNoFields);
                         }
                       });
}

// Each case fills a local alternative and moves it into `out` at the end, so a failed read leaves
// the earlier coordinate in place.
doc::Status read(doc::Reader& r, Coordinate& out) {
  return r.read_tagged(
      "shape", "internally tagged enum Coordinate", kShapes,
      [&](std::size_t variant, doc::Reader& body) -> doc::Status {
        switch (variant) {
          case 0: {
            Coordinate::Content c;
            auto s = body.read_struct("struct variant Coordinate::Content",
                                      {field_with<read_hash>("hash", c.hash)});
            if (!s) return s;
            out.value = std::move(c);
            return {};
          }
          case 1: {
            Coordinate::Corpus c;
            auto s = body.read_struct("struct variant Coordinate::Corpus",
                                      {field("ingested", c.ingested)});
            if (!s) return s;
            out.value = std::move(c);
            return {};
          }
          case 2: {
            Coordinate::Positions c;
            auto s =
                body.read_struct("struct variant Coordinate::Positions", {field("range", c.range)});
            if (!s) return s;
            out.value = std::move(c);
            return {};
          }
          case 3: {
            Coordinate::Snapshot c;
            auto s = body.read_struct("struct variant Coordinate::Snapshot", {field("id", c.id)});
            if (!s) return s;
            out.value = std::move(c);
            return {};
          }
          // The instant needs a named reader, while the slice is found by its own `read` overload,
          // which looks for a second tag, "kind", inside the nested value.
          default: {
            Coordinate::AsOf c;
            auto s = body.read_struct(
                "struct variant Coordinate::AsOf",
                {field_with<read_instant_into>("instant", c.instant), field("slice", c.slice)});
            if (!s) return s;
            out.value = std::move(c);
            return {};
          }
        }
      });
}

// The name is read as it comes; the other members are held and read as the column's kind once
// the object has closed, so a missing name is reported before anything about the kind.
doc::Status read(doc::Reader& r, ColumnShape& out) {
  // Optional, so that an empty name still counts as given: a second "name" after "" is a
  // duplicate, and only a name never seen is missing.
  std::optional<std::string> name;
  doc::Value rest;
  // Marked as an object up front, so a shape holding only a name still presents an object to the
  // kind reader.
  rest.kind = doc::Value::Kind::object;
  auto s = r.read_object("struct ColumnShape", [&](std::string_view key) -> doc::Status {
    if (key == "name") {
      if (name) return std::unexpected(doc::duplicate_field("name"));
      auto text = r.read_string();
      if (!text) return forward_error(text);
      name = std::move(*text);
      return {};
    }
    // Members are kept in document order and unchecked here. From {"scale": 2, "name": "fee",
    // "type": "decimal"} the name is "fee" and `rest` holds scale and type, which then read as
    // Decimal with scale 2.
    auto value = r.read_value();
    if (!value) return forward_error(value);
    rest.members.push_back(doc::Member{std::string(key), std::move(*value)});
    return {};
  });
  if (!s) return s;
  if (!name) return std::unexpected(doc::missing_field("name"));
  // This second reader works over `rest`, which must stay alive and unchanged until the kind has
  // been read.
  doc::Reader body(rest);
  ColumnKind kind;
  if (auto k = read_column_kind(body, kind); !k) return k;
  // Reached only when both name and kind were read, so `out` is never half replaced.
  out = ColumnShape{std::move(*name), kind};
  return {};
}

std::expected<Coordinate, CoreError> read_coordinate(std::string_view text) {
  auto out = read_text_document<Coordinate>(text);
  if (!out) return forward_error<CoreError>(out);
  return std::move(*out);
}

std::expected<std::vector<ColumnShape>, CoreError> read_column_shapes(std::string_view text) {
  auto out = read_text_document<std::vector<ColumnShape>>(text);
  if (!out) return forward_error<CoreError>(out);
  return std::move(*out);
}

}  // namespace pelcro::staging
