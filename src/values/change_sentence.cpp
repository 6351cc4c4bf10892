/*
 * Puts a Change into an English sentence, and does the same for a list of command lines.
 * describe_change visits the variant with SentenceWriter, which words the change and, where the
 * details are many, ends with the line from render_change. describe_changes first parses a line
 * and then describes the result, so one line that does not parse refuses the whole list.
 */
#include "values/change_sentence.hpp"
#include "common/expected.hpp"

#include <variant>

#include "values/change_render.hpp"

namespace pelcro {

namespace {

using namespace change;

// Sentences that quote the canonical line take it from the whole change.
struct SentenceWriter {
  // An overload receives just the held value, while render_change takes the whole variant, so the
  // writer keeps a reference to it. The writer must not outlive that change; describe_change makes
  // one for a single visit.
  const Change& whole;

  std::string line() const { return render_change(whole); }

  std::string operator()(const Key& k) const {
    return "Match on " + k.left + " \u27f7 " + k.right +
           (k.name ? ", as " + *k.name : std::string());
  }
  std::string operator()(const Unkey& k) const { return "Stop matching on " + k.name; }
  std::string operator()(const Window& w) const {
    // Absent days must be dealt with first, because the next statement dereferences them. They
    // read as a demand for equality.
    if (!w.days) return "Require " + w.name + " to be equal";
    return "Allow " + w.name + " to differ by up to " + std::to_string(*w.days) +
           " days either side";
  }
  std::string operator()(const Transform& t) const {
    // An empty step list is the parsed form of "none", so it is told as a removal and not as a
    // transform with no steps.
    if (t.steps.empty()) return "Stop transforming " + t.column;
    return "Transform " + t.column + " before matching: " + line();
  }
  std::string operator()(const Compare& c) const {
    return "Compare " + c.left + " with " + c.right;
  }
  std::string operator()(const Uncompare& c) const { return "Stop comparing " + c.name; }
  std::string operator()(const Carry& c) const {
    return "Show the " + side_word(c.side) + " side's " + c.column +
           " in the result, as context that decides nothing";
  }
  std::string operator()(const Uncarry& c) const {
    return "Stop showing the " + side_word(c.side) + " side's " + c.column + " in the result";
  }
  std::string operator()(const CarryAll& c) const {
    return "Show every other column of the " + side_word(c.side) +
           " side in the result, as context that decides nothing";
  }
  std::string operator()(const Unit& u) const {
    return "Set the unit of " + u.measure + ": " + line();
  }
  std::string operator()(const Sign& s) const {
    return "Set the sign of " + s.measure + ": " + line();
  }
  std::string operator()(const Tolerance& t) const {
    if (!t.tolerance) return "Compare " + t.measure + " exactly, with no tolerance";
    return "Absorb differences in " + t.measure + " within a tolerance: " + line();
  }
  std::string operator()(const Map& m) const {
    return "Spell " + m.column + "'s codes as the other side's, into " + m.target;
  }
  std::string operator()(const Path& p) const { return "Join through " + p.texts[0]; }
  std::string operator()(const Fanout& f) const {
    return "Accept that the join through " + f.texts[0] + " multiplies rows";
  }
  // The parameter has no name because the mode reaches the reader through line().
  std::string operator()(const Quarantine&) const {
    return "When a row is quarantined before matching: " + line();
  }
  std::string operator()(const Lifecycle& l) const {
    return "Match " + l.input + "'s messages that modify one another: " + line();
  }
  std::string operator()(const Restate& r) const {
    return "Read the statement at " + r.address + " as: " + r.statement;
  }
  std::string operator()(const Balance& b) const {
    return "Compare balances of " + b.measure + " by segment: " + line();
  }
  std::string operator()(const Grouping& g) const {
    if (!g.grouping) return "Stop summing a side into combinations";
    return "Sum a side into combinations: " + line();
  }
  std::string operator()(const Normalise& n) const {
    if (n.steps.empty()) return "Stop normalising " + n.column;
    return "Normalise " + n.column + " before it is used: " + line();
  }
  std::string operator()(const Derive& d) const {
    if (!d.definition) return "Stop deriving " + d.column;
    return "Derive " + d.column + ": " + line();
  }
  std::string operator()(const Stamp& s) const {
    std::string added;
    // The separator goes before each column but the first, so region and desk give "region, desk",
    // and an empty list adds no text.
    for (std::size_t i = 0; i < s.add.size(); ++i) added += (i > 0 ? ", " : "") + s.add[i];
    return "Stamp rows from " + s.table + " with " + added;
  }
  std::string operator()(const Unstamp& u) const { return "Remove the mapping rule " + u.rule; }
  std::string operator()(const Journals& j) const {
    if (!j.journals) return "Supply no journals";
    return "Explain variances by journals: " + line();
  }
  std::string operator()(const Rates& r) const {
    if (!r.rates) return "Convert no totals";
    return "Convert totals by closing rates: " + line();
  }
};

}  // namespace

std::string describe_change(const Change& change) {
  // The change goes in twice: as the writer's whole, for line(), and as the variant that picks the
  // overload. Both must be the same change, or the quoted line would not match its sentence.
  return std::visit(SentenceWriter{change}, change);
}

std::expected<std::vector<std::string>, std::string> describe_changes(
    std::span<const std::string> lines) {
  std::vector<std::string> sentences;
  sentences.reserve(lines.size());
  // Sentences match the lines one to one, in order. At the first refusal that text is returned and
  // the sentences built so far are dropped; an empty input gives an empty list.
  for (const std::string& line : lines) {
    auto change = parse_change(line);
    if (!change) return forward_error(change);
    sentences.push_back(describe_change(*change));
  }
  return sentences;
}

}  // namespace pelcro
