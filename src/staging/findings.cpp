/*
 * Ties the members of each finding to their names in a document and leaves the decoding to
 * Reader::read_struct, with one read overload for each type. The order of each field list matters
 * as much as the names, because a value may also be written as an array, where position alone
 * picks the member.
 */
#include "staging/findings.hpp"

namespace pelcro::staging {

using doc::field;

doc::Status read(doc::Reader& r, Failed& out) {
  return r.read_struct("struct Failed",
                       {field("at", out.at), field("type", out.type), field("what", out.what)});
}

doc::Status read(doc::Reader& r, Gap& out) {
  // The three numbers share one type, so swapping two entries here would still read an array
  // without a fault, only into the wrong members.
  return r.read_struct("struct Gap", {field("account", out.account), field("number", out.number),
                                      field("after", out.after), field("before", out.before)});
}

doc::Status read(doc::Reader& r, Discontinuity& out) {
  return r.read_struct(
      "struct Discontinuity",
      {field("account", out.account), field("number", out.number), field("at", out.at),
       field("opening", out.opening), field("previous_closing", out.previous_closing)});
}

doc::Status read(doc::Reader& r, Duplicate& out) {
  return r.read_struct("struct Duplicate",
                       {field("identity", out.identity), field("at", out.at), field("of", out.of),
                        field("conflicting", out.conflicting)});
}

doc::Status read(doc::Reader& r, Unresolved& out) {
  return r.read_struct("struct Unresolved", {field("at", out.at), field("refers", out.refers)});
}

doc::Status read(doc::Reader& r, Refused& out) {
  return r.read_struct("struct Refused", {field("at", out.at), field("state", out.state),
                                          field("detail", out.detail)});
}

doc::Status read(doc::Reader& r, Note& out) {
  return r.read_struct("struct Note", {field("at", out.at), field("detail", out.detail)});
}

doc::Status read(doc::Reader& r, Findings& out) {
  // The plain numbers linked and not_landed stand among the lists, at the sixth and ninth places
  // of the array form.
  return r.read_struct("struct Findings",
                       {field("failed", out.failed), field("gaps", out.gaps),
                        field("discontinuities", out.discontinuities),
                        field("duplicates", out.duplicates), field("unresolved", out.unresolved),
                        field("linked", out.linked), field("refused", out.refused),
                        field("charset", out.charset), field("not_landed", out.not_landed)});
}

}  // namespace pelcro::staging
