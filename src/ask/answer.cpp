/*
 * Turns a question about one or more runs into a JSON answer tagged with its kind: refused,
 * estimate, note or answer. answer_question joins two stages: prepare_question opens the runs and
 * makes the reads of the workspace's store, then answer_prepared has the QuestionProcess do the
 * work and shapes the outcome without needing the workspace. A refusal met while adding compared
 * runs or during the work is a normal QuestionAnswer, while other failures travel as CoreError, so
 * a caller has to handle both. The small writers at the top each produce one member of the JSON.
 */
#include "ask/answer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <variant>

#include "ask/asked_run.hpp"
#include "ask/bounded_question.hpp"
#include "ask/check.hpp"
#include "ask/question_work.hpp"
#include "ask/run_query.hpp"
#include "ask/session.hpp"
#include "common/expected.hpp"
#include "common/text.hpp"
#include "store/ask_rows.hpp"
#include "store/runs.hpp"
#include "values/time.hpp"

namespace pelcro::ask {

namespace {

using nlohmann::json;

QuestionAnswer refused_answer(std::string_view query, std::string why) {
  return {"refused", json{{"query", query}, {"why", std::move(why)}}};
}

// A refusal or failure shown as a sentence: its text and a final period.
std::string sentence_of(std::string text) { return text + "."; }

json write_question_runs(std::span<const AskedRun> runs) {
  json ids = json::array();
  for (const AskedRun& run : runs) ids.push_back(run.run);
  return ids;
}

json write_alternatives(const Provenance& provenance) {
  json alternatives = json::array();
  for (const auto& [query, reading] : provenance.alternatives) {
    alternatives.push_back({{"query", query}, {"reading", reading}});
  }
  return alternatives;
}

json write_saved_question(const Provenance& provenance) {
  if (!provenance.saved) return nullptr;
  return {{"id", provenance.saved->id}, {"name", provenance.saved->name}};
}

// A cell without a value is written as null rather than left out, so the cells of a row keep their
// positions against the answer's `columns`.
json write_answer_rows(const QuestionRows& rows) {
  json out = json::array();
  for (const auto& row : rows.rows) {
    json cells = json::array();
    for (const auto& cell : row) cells.push_back(cell ? json(*cell) : json(nullptr));
    out.push_back(std::move(cells));
  }
  return out;
}

json write_qualifications(std::span<const Qualification> qualifications) {
  json out = json::array();
  for (const Qualification& q : qualifications) out.push_back({{"kind", q.kind}, {"text", q.text}});
  return out;
}

json model_of(const Provenance& provenance) {
  return provenance.model ? *provenance.model : json(nullptr);
}

// What a question reads: each relation with its row count, and the total. The total is carried
// along as given, not summed here.
struct Scan {
  std::vector<std::pair<std::string, std::uint64_t>> relations;
  std::uint64_t rows = 0;

  json write() const {
    json read = json::array();
    // Each relation becomes a two-element array, [name, rows], which keeps the scan's order; an
    // object would sort them by name.
    for (const auto& [name, count] : relations) read.push_back(json::array({name, count}));
    return {{"relations", std::move(read)}, {"rows", rows}, {"words", scan_words(relations, rows)}};
  }
};

// The runs a question reads, the asked run first, or the refusal that ends the answer.
using TakenRuns = std::variant<std::vector<AskedRun>, QuestionAnswer>;

// Collects the asked run and then the runs of `with` in the order given, each once. The first
// entry that cannot be taken ends the whole, so a partial list is never returned. Refusals become
// a refused answer here, while other failures stay errors.
std::expected<TakenRuns, CoreError> take_runs(const WorkspaceContext& workspace, AskedRun asked,
                                              std::span<const std::string> with,
                                              std::string_view query) {
  // Tested before any entry of `with` is opened, so when the reconciliation has no other done run
  // this sentence is given whatever the entries say. An asked run without a reconciliation skips
  // the test and meets the one in the loop.
  if (!with.empty() && asked.recon) {
    auto done = read_done_run_ids(workspace.store, *asked.recon);
    if (!done) return forward_error(done);
    const bool another = std::any_of(done->begin(), done->end(),
                                     [&](const std::string& id) { return id != asked.run; });
    if (!another) {
      return refused_answer(
          query, fmt::format("There is nothing to compare run {} with: it is the only run of {}. "
                             "Nothing was run.",
                             asked.run, *asked.recon));
    }
  }
  std::vector<AskedRun> runs;
  runs.push_back(std::move(asked));
  for (const std::string& entry : with) {
    // The search includes the asked run, and a repeat is dropped before it is opened again: asked
    // r1 with r1, r2, r2 gives r1, r2.
    const bool taken = std::any_of(runs.begin(), runs.end(),
                                   [&](const AskedRun& run) { return run.run == entry; });
    if (taken) continue;
    auto other = open_run_result(workspace, entry);
    if (!other) {
      if (other.error().is_refusal()) return refused_answer(query, other.error().sentence());
      return forward_error(other);
    }
    // Taken anew in each round, because the push_back below can move the vector's storage and
    // leave an older reference dangling.
    const AskedRun& first = runs.front();
    // A missing reconciliation on either side refuses the pair, so two runs that both lack one do
    // not count as being of the same one. The sentence then names the asked run in place of the
    // reconciliation.
    if (!other->recon || !first.recon || *other->recon != *first.recon) {
      return refused_answer(
          query, fmt::format("{} is not a run of {}: a question compares runs of one "
                             "reconciliation only",
                             text::visible_text(entry), first.recon ? *first.recon : first.run));
    }
    runs.push_back(std::move(*other));
  }
  return runs;
}

// Builds the notes in a fixed order: inputs, rows left out, cells cut. Each appears only when it
// applies, so the list may be empty. `item_set` changes only where the reader is sent for the rows
// not shown.
std::vector<std::string> answer_notes(std::string_view about, std::size_t runs, bool inputs,
                                      const QuestionRows& rows, bool item_set) {
  std::vector<std::string> notes;
  if (inputs) {
    notes.push_back(
        runs == 1 ? fmt::format("About run {}'s inputs as it read them, not the source as it is "
                                "now: asked again, this answers the same.",
                                about)
                  : std::string("About each run's inputs as it read them, not the source as it "
                                "is now: asked again, this answers the same."));
  }
  // `total` counts the whole result and `rows.rows` holds the part kept: 200 rows kept of 1200
  // gives the note, 200 of 200 does not.
  if (rows.total > rows.rows.size()) {
    notes.push_back(fmt::format("The first {} of {} rows are shown.{}",
                                format_thousands(rows.rows.size()), format_thousands(rows.total),
                                item_set ? " Every item is in the break list, one step away."
                                         : " Every row is in the export."));
  }
  if (rows.cut == 1) {
    notes.push_back("1 cell was longer than this answer can hold and was cut; it ends with “…”.");
  } else if (rows.cut > 1) {
    notes.push_back(
        fmt::format("{} cells were longer than this answer can hold and were cut; "
                    "each ends with “…”.",
                    format_thousands(rows.cut)));
  }
  return notes;
}

}  // namespace

// The flag makes answer_prepared write "agent" as the author, provided no model is set as well.
Provenance agent_provenance() {
  Provenance provenance;
  provenance.agent = true;
  return provenance;
}

// Joins the relations with "and" and ends with the total the caller passes: breaks with 40 rows
// and items with 900, total 940, gives "breaks (40 rows) and items (900 rows): 940 rows".
std::string scan_words(std::span<const std::pair<std::string, std::uint64_t>> relations,
                       std::uint64_t total) {
  if (relations.empty()) return "no relation: nothing is scanned";
  std::string words;
  for (const auto& [name, rows] : relations) {
    if (!words.empty()) words += " and ";
    words += fmt::format("{} ({} rows)", name, format_thousands(rows));
  }
  return fmt::format("{}: {} rows", words, format_thousands(total));
}

// The question is percent-encoded byte by byte, keeping only letters, digits and - . _ ~, so "a
// b&c" becomes "a%20b%26c". The run goes into the path as it stands and must therefore need no
// encoding.
std::string result_link(std::string_view run, std::string_view question) {
  std::string link = fmt::format("/result/{}?q=", run);
  for (const char c : question) {
    // A plain char may be signed, and a byte of a UTF-8 sequence would then format as a negative
    // number; as unsigned, "é" gives %C3%A9.
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      link += c;
    } else {
      link += fmt::format("%{:02X}", byte);
    }
  }
  return link;
}

// Between single quotes a POSIX shell treats only the single quote itself as special. Each one
// therefore closes the text, adds an escaped quote and opens it again: it's becomes 'it'\''s'. An
// empty text gives '', which is still one argument.
std::string shell_quote(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

bool has_item_column(std::span<const std::string> columns) {
  return std::any_of(columns.begin(), columns.end(),
                     [](const std::string& column) { return same_name(column, "item"); });
}

// Goes by the name's prefix alone, case included, so the wording of the inputs note depends on
// input relations keeping the "input_" prefix.
bool has_input_relation(std::span<const std::string> relations) {
  return std::any_of(relations.begin(), relations.end(),
                     [](const std::string& name) { return name.starts_with("input_"); });
}

// Only a qualification of the kind "configuration" makes the runs not comparable; other kinds are
// still shown but leave this true, as does an empty list.
bool is_comparable(std::span<const Qualification> qualifications) {
  return std::none_of(qualifications.begin(), qualifications.end(),
                      [](const Qualification& q) { return q.kind == "configuration"; });
}

// Does both stages in one call. `with` and `query` must be the same for both, since the first
// chooses the runs by them and the second writes them into the answer.
std::expected<QuestionAnswer, CoreError> answer_question(
    const WorkspaceContext& workspace, std::string_view run, std::span<const std::string> with,
    std::string_view query, const Provenance& provenance, std::uint64_t threshold,
    QuestionProcess& questions, const QuestionBounds& bounds) {
  auto prepared = prepare_question(workspace, run, with, query);
  if (!prepared) return forward_error(prepared);
  if (auto* refused = std::get_if<QuestionAnswer>(&*prepared)) return std::move(*refused);
  return answer_prepared(std::get<PreparedQuestion>(*prepared), with, query, provenance, threshold,
                         questions, bounds);
}

std::expected<std::variant<PreparedQuestion, QuestionAnswer>, CoreError> prepare_question(
    const WorkspaceContext& workspace, std::string_view run, std::span<const std::string> with,
    std::string_view query) {
  auto asked = open_run_result(workspace, run);
  // A refusal of the asked run itself goes back as the error, unlike that of a compared run, which
  // take_runs turns into a refused answer.
  if (!asked) return forward_error(asked);
  auto taken = take_runs(workspace, std::move(*asked), with, query);
  if (!taken) return forward_error(taken);
  if (auto* refused = std::get_if<QuestionAnswer>(&*taken)) return std::move(*refused);
  // take_runs puts the asked run in first, so the list is never empty and front() below is the
  // asked run.
  PreparedQuestion prepared{.runs = std::move(std::get<std::vector<AskedRun>>(*taken))};
  // Read in the same snapshot as the runs, before the question runs, so that no read of the
  // control database waits on it.
  auto row = read_run(workspace.store, prepared.runs.front().run);
  if (!row) return forward_error(row);
  // A run without a row is not a failure here: `superseded_by` just stays unset.
  if (*row) prepared.superseded_by = (*row)->superseded_by;
  return prepared;
}

// Runs the question and shapes its result by how the work ended. Refused, estimated and cancelled
// each return early, and whatever is left is treated as an answer with rows, so a new WorkEnd
// value needs its own branch before that point.
std::expected<QuestionAnswer, CoreError> answer_prepared(
    const PreparedQuestion& prepared, std::span<const std::string> with, std::string_view query,
    const Provenance& provenance, std::uint64_t threshold, QuestionProcess& questions,
    const QuestionBounds& bounds) {
  const std::vector<AskedRun>* runs = &prepared.runs;
  const AskedRun& about = runs->front();
  auto work = questions.work(*runs, query, threshold, bounds);
  if (!work) return forward_error(work);
  if (work->end == WorkEnd::Refused) {
    // The line of the question DuckDB failed at stands below DuckDB's sentence, as DuckDB
    // places it in its own text; the refusal's period ends the whole.
    std::string why = std::move(work->why);
    if (!work->excerpt.empty()) why += "\n\n" + work->excerpt;
    return refused_answer(query, sentence_of(std::move(why)));
  }
  const Scan scan{work->scan, work->scan_rows};

  if (work->end == WorkEnd::Estimated) {
    // `with` is repeated as the caller gave it, while `runs` has repeats dropped: asked r1 with
    // r2, r2 gives runs [r1, r2] and with [r2, r2].
    std::vector<std::string> entries(with.begin(), with.end());
    return QuestionAnswer{
        "estimate",
        json{{"about", about.run},
             {"model", model_of(provenance)},
             {"query", query},
             {"runs", write_question_runs(*runs)},
             {"scan", scan.write()},
             {"threshold", threshold},
             {"with", entries},
             {"words",
              fmt::format("This query will scan {}, more than {} rows. Nothing has run: "
                          "confirm to run it.",
                          scan_words(scan.relations, scan.rows), format_thousands(threshold))}}};
  }

  // A cancelled question is reported as a note, not as a failure, and carries no rows.
  if (work->end == WorkEnd::Cancelled) {
    return QuestionAnswer{"note", json{{"query", query}, {"text", kCancelledNote}}};
  }
  const QuestionRows* rows = &work->rows;

  std::vector<std::string> read;
  for (const auto& relation : scan.relations) read.push_back(relation.first);
  const bool inputs = has_input_relation(read);
  // Worked out once and used twice, for the `qualifications` shown and for `comparable`, so the
  // two cannot disagree.
  const std::vector<Qualification> qualifications = compare_runs_note(*runs);
  json item_set = nullptr;
  // Stays null unless the work counted items. The query is escaped twice in different ways,
  // percent-encoded for the link and shell-quoted for the command, and neither form can stand in
  // for the other.
  if (work->items) {
    item_set = {{"count", *work->items},
                {"link", result_link(about.run, query)},
                {"command", fmt::format("plx review open --run {} --query {}", about.run,
                                        shell_quote(query))}};
  }
  // Has to come before the final object is built, since `item_set` is moved into it there and
  // could no longer be tested.
  const std::vector<std::string> notes =
      answer_notes(about.run, runs->size(), inputs, *rows, !item_set.is_null());

  // Comes from the snapshot prepare_question read, so a run superseded while the question was
  // running still shows the earlier state.
  json superseded_by = nullptr;
  if (prepared.superseded_by) superseded_by = *prepared.superseded_by;

  // A model takes precedence: with both a model and the agent flag set the author is "model", and
  // with neither it is "person".
  const char* author = provenance.model ? "model" : provenance.agent ? "agent" : "person";
  // `total` is the size of the whole result and can exceed the length of `rows`. Members that do
  // not apply are written as null, not left out, so an answer has the same keys each time.
  return QuestionAnswer{
      "answer", json{{"about", about.run},
                     {"alternatives", write_alternatives(provenance)},
                     {"author", author},
                     {"bound", kRowsShown},
                     {"columns", rows->columns},
                     {"comparable", is_comparable(qualifications)},
                     {"confirms", nullptr},
                     {"inputs", inputs},
                     {"item_set", std::move(item_set)},
                     {"model", model_of(provenance)},
                     {"notes", notes},
                     {"qualifications", write_qualifications(qualifications)},
                     {"query", query},
                     {"reading", provenance.reading ? json(*provenance.reading) : json(nullptr)},
                     {"rows", write_answer_rows(*rows)},
                     {"runs", write_question_runs(*runs)},
                     {"saved", write_saved_question(provenance)},
                     {"scan", scan.write()},
                     {"superseded_by", std::move(superseded_by)},
                     {"total", rows->total}}};
}

}  // namespace pelcro::ask
