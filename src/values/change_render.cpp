/*
 * Writes a Change as one line of command text, in the word order that the parsers read.
 * render_change visits the variant with LineWriter; the longer lines are built by helper
 * functions, and steps go through render_step. Optional parts bring their own leading blank, so an
 * absent part leaves no gap. The spelling must stay in step with the parsers: a changed prefix,
 * separator or order could make a line read back differently or be refused. No state is kept
 * between calls.
 */
#include "values/change_render.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <variant>

namespace pelcro {

namespace {

using namespace change;

// Joins several lambdas into one callable for std::visit. The using line puts the operator() of
// each base into one overload set; without it, the call would be ambiguous among the bases.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  return fmt::format("{}", fmt::join(items, separator));
}

// An empty list needs the word "none": without it a transform line would have three words, and
// parse_transform refuses fewer than four.
std::string steps_text(const std::vector<NormaliseStep>& steps) {
  return steps.empty() ? std::string("none") : join(render_step(steps), " ");
}

std::string unit_source(const UnitFrom& from) {
  return std::visit(Overloaded{[](const UnitColumn& c) { return "column:" + c.name; },
                               [](const UnitFixed& f) { return "fixed:" + f.unit; }},
                    from);
}

// Negative codes go before the "/" and positive ones after it: column dc with negative D and R and
// positive C gives "column:dc:D|R/C". The sign and grouping lines both use this form.
std::string sign_column(const SignColumn& c) {
  return "column:" + c.column + ":" + join(c.negative, "|") + "/" + join(c.positive, "|");
}

std::string sign_source(const SignFrom& from) {
  return std::visit(Overloaded{[](const SignValue&) { return std::string("value"); },
                               [](const SignColumn& c) { return sign_column(c); }},
                    from);
}

std::vector<std::string> band_items(const ToleranceBand& band) {
  std::vector<std::string> items;
  if (band.abs) items.push_back("abs=" + *band.abs);
  if (band.rel) items.push_back("rel=" + *band.rel);
  return items;
}

// A default band of abs 1 and rel 0.01, with abs 5 for USD, gives "abs=1 rel=0.01 USD:abs=5". A
// unit's items must share one word, joined by commas, because parse_tolerance starts a fresh band
// at a word with ":" and would lose the earlier items.
std::string bands_text(const ChangeTolerance& tolerance) {
  std::vector<std::string> parts = band_items(tolerance.default_band);
  for (const auto& [unit, band] : tolerance.units)
    parts.push_back(unit + ":" + join(band_items(band), ","));
  return join(parts, " ");
}

// " name=value" or " as value" when the value is present.
void append_present(std::string& out, std::string_view prefix,
                    const std::optional<std::string>& value) {
  if (value) {
    out += prefix;
    out += *value;
  }
}

std::string grouping_line(const GroupingSpec& spec) {
  std::string out = "grouping " + side_word(spec.side) + " by=" + join(spec.by, ",");
  // The unit and sign words come right after the measure they belong to, so the name is written
  // first. Measures keep the order of spec.measures.
  for (const GroupingMeasure& m : spec.measures) {
    out += " measure=" + m.name;
    append_present(out, " unit=column:", m.unit_column);
    append_present(out, " unit=fixed:", m.fixed_unit);
    if (m.sign_from_value) out += " sign=value";
    if (m.sign_column) out += " sign=" + sign_column(*m.sign_column);
  }
  return out;
}

// The expression goes last because it is read as the text after the first " = "; an option written
// behind it would become part of the expression.
std::string derive_line(const Derive& d, const Definition& def) {
  std::string out = "derive " + side_word(d.side) + " " + d.column;
  if (def.scale) out += " scale=" + std::to_string(*def.scale);
  if (def.rounding) out += " rounding=" + std::string(keyword(*def.rounding, kRoundingWords));
  out += " on-absent=" + std::string(keyword(def.on_absent, kOnAbsentWords));
  append_present(out, " bucket=", def.bucket);
  append_present(out, " as ", def.id);
  return out + " = " + def.expression;
}

std::string stamp_line(const Stamp& s) {
  std::vector<std::string> on;
  for (const OnPair& pair : s.on) on.push_back(pair.column + ":" + pair.table_column);
  std::string out = "stamp " + side_word(s.side) + " " + s.table + " on=" + join(on, ",") +
                    " add=" + join(s.add, ",");
  // The bound is written just when there is a to part, as its third piece: from "start", to "end"
  // and Inclusive give "effective=start:end:inclusive". A bound that is neither Inclusive nor
  // Exclusive adds nothing.
  if (s.effective) {
    out += " effective=" + s.effective->from;
    if (s.effective->to) {
      out += ":" + *s.effective->to;
      if (s.effective->bound == RangeBound::Inclusive) out += ":inclusive";
      if (s.effective->bound == RangeBound::Exclusive) out += ":exclusive";
    }
  }
  append_present(out, " prefix=", s.prefix);
  append_present(out, " bucket=", s.bucket);
  append_present(out, " as ", s.id);
  return out;
}

std::string journals_line(const JournalsSpec& j) {
  std::string out = "journals " + j.input + " id=" + j.id + " date=" + j.date;
  append_present(out, " period=", j.period);
  append_present(out, " amount=", j.amount);
  append_present(out, " debit=", j.debit);
  append_present(out, " credit=", j.credit);
  std::vector<std::string> segments;
  for (const auto& [segment, column] : j.segments) segments.push_back(segment + ":" + column);
  return out + " segments=" + join(segments, ",");
}

// std::visit needs an overload for each type a Change can hold and does not compile without one,
// so a new kind of change has to be added here too.
struct LineWriter {
  std::string operator()(const Key& k) const {
    std::string out = "key " + k.left + " " + k.right;
    append_present(out, " as ", k.name);
    // This has to be the last word, since parse_key looks for it there alone; written earlier, it
    // would be passed to read_as_name.
    if (k.confirm_zero) out += " confirm-zero";
    return out;
  }
  std::string operator()(const Unkey& k) const { return "unkey " + k.name; }
  std::string operator()(const Window& w) const {
    return "window " + w.name + " " + (w.days ? std::to_string(*w.days) : std::string("none"));
  }
  std::string operator()(const Transform& t) const {
    return "transform " + side_word(t.side) + " " + t.column + " " + steps_text(t.steps);
  }
  std::string operator()(const Compare& c) const {
    std::string out = "compare " + c.left + " " + c.right;
    append_present(out, " as ", c.name);
    return out;
  }
  std::string operator()(const Uncompare& c) const { return "uncompare " + c.name; }
  std::string operator()(const Carry& c) const {
    return "carry " + side_word(c.side) + " " + c.column;
  }
  std::string operator()(const Uncarry& c) const {
    return "uncarry " + side_word(c.side) + " " + c.column;
  }
  std::string operator()(const CarryAll& c) const { return "carry-all " + side_word(c.side); }
  std::string operator()(const Unit& u) const {
    std::string rule = "none";
    // An absent rule stays "none", which read_rule turns back into an absent rule. With a rule per
    // side, left= goes first because read_rule expects that order.
    if (u.rule) {
      rule = std::visit(Overloaded{[](const UnitSingle&) { return std::string("single"); },
                                   [](const UnitFrom& f) { return unit_source(f); },
                                   [](const UnitPerSide& p) {
                                     return "left=" + unit_source(p.left) +
                                            " right=" + unit_source(p.right);
                                   }},
                        *u.rule);
    }
    return "unit " + u.measure + " " + rule;
  }
  std::string operator()(const Sign& s) const {
    std::string rule = "none";
    if (s.rule) {
      rule = std::visit(Overloaded{[](const SignFrom& f) { return sign_source(f); },
                                   [](const SignPerSide& p) {
                                     return "left=" + sign_source(p.left) +
                                            " right=" + sign_source(p.right);
                                   }},
                        *s.rule);
    }
    return "sign " + s.measure + " " + rule;
  }
  std::string operator()(const Tolerance& t) const {
    return "tolerance " + t.measure + " " +
           (t.tolerance ? bands_text(*t.tolerance) : std::string("none"));
  }
  std::string operator()(const Map& m) const {
    std::vector<std::string> codes;
    // A pair from A1 to B2 becomes "A1=B2". The pairs are joined by commas without blanks, because
    // parse_map takes the whole list from its fifth word.
    for (const CodePair& pair : m.codes) codes.push_back(pair.from + "=" + pair.to);
    return "map " + side_word(m.side) + " " + m.column + " " + m.target + " " + join(codes, ",");
  }
  std::string operator()(const Path& p) const {
    return "path " + join(std::vector<std::string>(p.texts.begin(), p.texts.end()), " ");
  }
  std::string operator()(const Fanout& f) const {
    return "fanout " + f.texts[0] + " " + f.texts[1];
  }
  std::string operator()(const Quarantine& q) const {
    return "quarantine " + std::string(keyword(q.mode, kQuarantineWords));
  }
  std::string operator()(const Lifecycle& l) const {
    return "lifecycle " + l.input + (l.raw ? " raw" : " net");
  }
  std::string operator()(const Restate& r) const {
    // The statement goes last and unquoted, since parse_restate takes what follows the first white
    // space as the statement.
    return "restate " + r.address + " " + r.statement;
  }
  std::string operator()(const Balance& b) const {
    return "balance " + b.measure + " ledger=" + side_word(b.ledger) +
           " period=" + std::string(keyword(b.period, kPeriodWords));
  }
  std::string operator()(const Grouping& g) const {
    return g.grouping ? grouping_line(*g.grouping) : std::string("grouping none");
  }
  std::string operator()(const Normalise& n) const {
    std::string out = "normalise " + side_word(n.side) + " " + n.column + " " + steps_text(n.steps);
    append_present(out, " as ", n.id);
    return out;
  }
  std::string operator()(const Derive& d) const {
    if (!d.definition) return "derive " + side_word(d.side) + " " + d.column + " none";
    return derive_line(d, *d.definition);
  }
  std::string operator()(const Stamp& s) const { return stamp_line(s); }
  std::string operator()(const Unstamp& u) const { return "unstamp " + u.rule; }
  std::string operator()(const Journals& j) const {
    return j.journals ? journals_line(*j.journals) : std::string("journals none");
  }
  std::string operator()(const Rates& r) const {
    if (!r.rates) return "rates none";
    const RatesSpec& s = *r.rates;
    return "rates " + s.input + " currency=" + s.currency + " rate=" + s.rate + " date=" + s.date +
           " to=" + s.to;
  }
};

}  // namespace

std::string render_change(const Change& change) { return std::visit(LineWriter{}, change); }

// Writes a step in the form read_step takes. A decimal without grouping keeps an empty part, so
// scale 2, point "." and a leading sign give "decimal:2:.::leading", with the sign still fifth.
// The last lambda is a template, so overload resolution prefers a typed one that fits. It finds
// the name by step.index(), so kStepKindWords must list the kinds in the order of the variant's
// types.
std::string render_step(const NormaliseStep& step) {
  return std::visit(
      Overloaded{
          [](const DecimalStep& d) {
            std::string out = "decimal:" + std::to_string(d.scale) + ":" + d.point + ":" +
                              d.grouping.value_or("") + ":" +
                              std::string(keyword(d.sign, kSignPlacementWords));
            if (d.rounding) out += ":" + std::string(keyword(*d.rounding, kRoundingWords));
            return out;
          },
          [](const DateStep& d) { return "date:" + join(d.formats, "|"); },
          [](const SplitStep& s) {
            return "split:" + s.separator + ":" + std::to_string(s.segment);
          },
          [](const PadStep& p) {
            return "pad:" + std::to_string(p.width) + ":" + p.fill +
                   (p.side == PadSide::Left ? ":left" : ":right");
          },
          // The kinds without fields, and those no command produces, are written as their names.
          [&step](const auto&) { return std::string(kStepKindWords[step.index()]); }},
      step);
}

std::vector<std::string> render_step(const std::vector<NormaliseStep>& steps) {
  std::vector<std::string> texts;
  texts.reserve(steps.size());
  for (const NormaliseStep& step : steps) texts.push_back(render_step(step));
  return texts;
}

}  // namespace pelcro
