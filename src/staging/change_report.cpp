/*
 * Turns the stored JSON of a change report into a ChangeReport holding one of four alternatives.
 * The text entry point runs a document reader, which reaches the read function here. That function
 * finds the "by" tag, turns its word into an index, and reads the remaining members into the
 * alternative for that index. A result is stored only after its members have been read without
 * error.
 */
#include "staging/change_report.hpp"

#include <utility>

#include "staging/document_values.hpp"

namespace pelcro::staging {

using doc::field;

namespace {
// The position of a word is the index the switch below receives, so the order here must match the
// cases: "content" is 1 and reaches case 1.
constexpr std::string_view kChangeBy[] = {"key", "content", "appended", "independent"};
}  // namespace

doc::Status read(doc::Reader& r, ChangeReport& out) {
  return r.read_tagged(
      "by", "internally tagged enum ChangeReport", kChangeBy,
      [&](std::size_t variant, doc::Reader& body) -> doc::Status {
        // The struct read runs as this call's argument, so `value` is already filled when the body
        // starts. On failure `out` keeps what it held before.
        auto keep = [&](const doc::Status& s, auto& value) -> doc::Status {
          if (!s) return s;
          out.value = std::move(value);
          return {};
        };
        switch (variant) {
          case 0: {
            ChangeReport::Key v;
            return keep(body.read_struct("struct variant ChangeReport::Key",
                                         {field("key", v.key), field("added", v.added),
                                          field("removed", v.removed), field("changed", v.changed),
                                          field("duplicate_keys", v.duplicate_keys),
                                          field("null_keys", v.null_keys)}),
                        v);
          }
          case 1: {
            ChangeReport::Content v;
            return keep(body.read_struct("struct variant ChangeReport::Content",
                                         {field("added", v.added), field("removed", v.removed)}),
                        v);
          }
          case 2: {
            ChangeReport::Appended v;
            return keep(body.read_struct("struct variant ChangeReport::Appended",
                                         {field("added", v.added)}),
                        v);
          }
          // Index 3, "independent", lands here. As the default it also gives the lambda a return
          // on every path.
          default: {
            ChangeReport::Independent v;
            return keep(body.read_struct("struct variant ChangeReport::Independent",
                                         {field("previous_rows", v.previous_rows),
                                          field("rows", v.rows), field("identical", v.identical)}),
                        v);
          }
        }
      });
}

// A report is an object read by member name; it has no positional form.
std::expected<ChangeReport, JsonError> read_change_report(std::string_view text) {
  return read_text_document<ChangeReport>(text, {.records = doc::RecordForm::by_name});
}

}  // namespace pelcro::staging
