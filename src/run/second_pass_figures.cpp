/*
 * Reads the second pass's figures that a run record may carry. The records are read by field name
 * through read_struct, while a named count is read by position from a pair; each reader stops at
 * the first failure and returns it as its status.
 */
#include "run/second_pass_figures.hpp"

namespace pelcro::run {

using doc::field;

// The callback runs once per position: index 0 fills the name and index 1 the count, so ["a", 3]
// gives name "a" and count 3. The order of the two elements is what tells them apart, as the pair
// has no keys.
doc::Status read(doc::Reader& r, NamedCount& out) {
  return r.read_tuple("a tuple of size 2", 2, [&](std::size_t at) -> doc::Status {
    return at == 0 ? doc::read(r, out.name) : doc::read(r, out.count);
  });
}

doc::Status read(doc::Reader& r, BlockerFigures& out) {
  return r.read_struct("struct BlockerFigures", {field("kind", out.kind), field("pairs", out.pairs),
                                                 field("most_per_item", out.most_per_item),
                                                 field("items_at_cap", out.items_at_cap)});
}

doc::Status read(doc::Reader& r, ThresholdsInForce& out) {
  return r.read_struct(
      "struct ThresholdsInForce",
      {field("accept", out.accept), field("refer", out.refer), field("margin", out.margin),
       field("set_by", out.set_by), field("reason", out.reason), field("at", out.at)});
}

doc::Status read(doc::Reader& r, SecondPassFigures& out) {
  return r.read_struct(
      "struct SecondPassFigures",
      {field("status", out.status), field("items", out.items), field("candidates", out.candidates),
       field("capped_items", out.capped_items), field("accept", out.accept),
       field("refer", out.refer), field("reject", out.reject),
       field("per_blocker", out.per_blocker), field("outside_charset", out.outside_charset),
       field("code_like", out.code_like), field("thresholds", out.thresholds),
       field("cap", out.cap), field("method", out.method)});
}

}  // namespace pelcro::run
