/*
 * Reads how a moment was asked for and what a source restated against an earlier reading. A
 * Restatement is the outer object: it holds one Asked, chosen by its "by" tag, and a list of
 * RestatedKey, each with a KeyChange. Names are turned into positions in the two tables below, and
 * those positions select the C++ type or enum value.
 */
#include "staging/as_of.hpp"

#include <utility>

#include "staging/document_values.hpp"

namespace pelcro::staging {

using doc::field;

namespace {

// The position is the case number in the read of Asked, so "declared_date" at 1 builds a
// DeclaredDate. Reorder both together.
constexpr std::string_view kAskedBy[] = {"reporting_date", "declared_date", "declared_moment"};
// In the order of KeyChange, since the position is cast to it: "gone" at 2 becomes
// KeyChange::Gone.
constexpr std::string_view kKeyChanges[] = {"changed", "new", "gone", "coverage_removed"};

}  // namespace

doc::Status read(doc::Reader& r, Asked& out) {
  return r.read_tagged("by", "internally tagged enum Asked", kAskedBy,
                       [&](std::size_t variant, doc::Reader& body) -> doc::Status {
                         switch (variant) {
                           case 0: {
                             Asked::ReportingDate v;
                             auto s = body.read_struct("struct variant Asked::ReportingDate",
                                                       {field("date", v.date)});
                             if (!s) return s;
                             // Assigned only after the members have read well, so a failed read
                             // leaves the earlier alternative in place.
                             out.value = std::move(v);
                             return {};
                           }
                           case 1: {
                             Asked::DeclaredDate v;
                             auto s = body.read_struct("struct variant Asked::DeclaredDate",
                                                       {field("date", v.date)});
                             if (!s) return s;
                             out.value = std::move(v);
                             return {};
                           }
                           // Position 2, "declared_moment"; a name added to the table without its
                           // own case would also land here.
                           default: {
                             Asked::DeclaredMoment v;
                             auto s = body.read_struct("struct variant Asked::DeclaredMoment",
                                                       {field("moment", v.moment)});
                             if (!s) return s;
                             out.value = std::move(v);
                             return {};
                           }
                         }
                       });
}

// A string naming the change, or an object whose one member names it and holds null.
doc::Status read(doc::Reader& r, KeyChange& out) {
  return r.read_enum(kKeyChanges, [&](std::size_t variant, bool has_payload) -> doc::Status {
    out = static_cast<KeyChange>(variant);
    if (!has_payload) return {};
    // In the object form the null after the name still has to be consumed; the plain string form
    // has already returned.
    return r.read_unit("unit variant");
  });
}

doc::Status read(doc::Reader& r, RestatedKey& out) {
  return r.read_struct("struct RestatedKey", {field("key", out.key), field("kind", out.kind),
                                              field("then", out.then), field("now", out.now)});
}

// The member "new" goes to `added` because `new` is a C++ keyword. `keys_unknown` alone is marked
// defaulted, and its initial value is false.
doc::Status read(doc::Reader& r, Restatement& out) {
  return r.read_struct(
      "struct Restatement",
      {field("source", out.source), field_with<read_instant_into>("instant", out.instant),
       field("asked", out.asked), field("against", out.against), field("changed", out.changed),
       field("new", out.added), field("gone", out.gone),
       field("coverage_removed", out.coverage_removed), field("keys", out.keys),
       field("keys_unknown", out.keys_unknown, doc::Presence::defaulted)});
}

std::expected<std::optional<Restatement>, JsonError> read_restatement(doc::Reader& r) {
  return r.read_optional([&] { return read_one<Restatement>(r); });
}

}  // namespace pelcro::staging
