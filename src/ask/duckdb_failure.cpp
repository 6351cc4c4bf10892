#include "ask/duckdb_failure.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/text.hpp"

namespace pelcro::ask {

namespace {

// How many characters of the question's line an excerpt shows on either side of its caret.
constexpr std::size_t kExcerptSide = 40;

// DuckDB's out-of-memory error is one line, and the advice it adds below: fewer threads, no
// insertion order, a higher memory limit, a temporary directory or a database on disk, each a
// setting or a statement that a question is refused.
constexpr std::string_view kOutOfMemory = "Out of Memory Error";

// The catalog the session keeps its relations in, as DuckDB names it when it qualifies one of
// them (""temp".main.items"): a question names them plainly, and its failure does the same.
constexpr std::string_view kSessionCatalog = "\"temp\".main.";

std::string without_session_catalog(std::string text) {
  for (std::size_t at = text.find(kSessionCatalog); at != std::string::npos;
       at = text.find(kSessionCatalog, at)) {
    text.erase(at, kSessionCatalog.size());
  }
  return text;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// DuckDB's candidates for a name it did not find ("Did you mean \"r0.match_group\"?",
// "Candidate tables: …", "Candidate bindings: …"), each a line of its own, are drawn from the
// whole catalog, which names what no relation of the question shows.
bool is_hint(std::string_view line) {
  return line.starts_with("Did you mean") || line.starts_with("Candidate ");
}

// A sentence that tells the reader to run a statement ("Use \"SET max_expression_depth TO
// x\" to …", "* SET order_by_non_integer_literal=true to …"): it opens as DuckDB's advice does,
// and names the statement in upper case. A sentence of the question's own words (a literal
// DuckDB quotes) opens otherwise.
bool advises_a_statement(std::string_view sentence) {
  constexpr std::string_view kOpenings[] = {"Use ",      "Or ",      "To ", "You can ",
                                            "Consider ", "Specify ", "* "};
  const bool opens_as_advice =
      std::any_of(std::begin(kOpenings), std::end(kOpenings),
                  [&](std::string_view opening) { return sentence.starts_with(opening); });
  return opens_as_advice && (sentence.find("SET ") != std::string_view::npos ||
                             sentence.find("PRAGMA ") != std::string_view::npos);
}

// The line without its sentences of advice; `first` (the message's first line) keeps its first
// sentence whatever it says, since it is the failure itself.
std::string without_advice(std::string_view line, bool first) {
  std::string kept;
  for (std::size_t at = 0; at < line.size();) {
    std::size_t end = line.find(". ", at);
    end = end == std::string_view::npos ? line.size() : end + 2;
    const std::string_view sentence = line.substr(at, end - at);
    if ((first && at == 0) || !advises_a_statement(sentence)) kept += sentence;
    at = end;
  }
  return kept;
}

std::optional<std::size_t> position_of(const nlohmann::json& failure) {
  const auto found = failure.find("position");
  if (found == failure.end() || !found->is_string()) return std::nullopt;
  const std::string& digits = found->get_ref<const std::string&>();
  std::size_t position = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), position);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return position;
}

// The code points of `text` from byte `from` up to byte `to`.
std::size_t characters(std::string_view text, std::size_t from, std::size_t to) {
  std::size_t count = 0;
  for (std::size_t i = from; i < to;) {
    text::next_code_point(text, i);
    ++count;
  }
  return count;
}

}  // namespace

DuckDbFailure read_duckdb_failure(std::string_view text) {
  const std::size_t brace = text.find('{');
  // The JSON form, alone or after the "Parser Error: " that the splitting of statements puts
  // before it.
  if (brace == 0 || (brace != std::string_view::npos && text.substr(0, brace).ends_with(": ") &&
                     text.substr(0, brace).find('\n') == std::string_view::npos)) {
    const nlohmann::json failure = nlohmann::json::parse(text.substr(brace), nullptr, false);
    const auto message = failure.is_object() ? failure.find("exception_message") : failure.end();
    if (failure.is_object() && message != failure.end() && message->is_string()) {
      const auto type = failure.find("exception_type");
      std::string kind =
          type != failure.end() && type->is_string() ? type->get<std::string>() + " " : "";
      return DuckDbFailure{fmt::format("{}Error: {}", kind, message->get<std::string>()),
                           position_of(failure)};
    }
  }
  return DuckDbFailure{std::string(text), std::nullopt};
}

std::string question_message(std::string_view message) {
  if (message.starts_with(kOutOfMemory)) message = message.substr(0, message.find('\n'));
  std::string kept;
  const std::vector<std::string_view> lines = lines_of(message);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (is_hint(lines[i])) continue;
    std::string shown = without_advice(lines[i], i == 0);
    // A line that was only advice goes with it (a bullet of it, "* SET …").
    if (!lines[i].empty() && shown.empty()) continue;
    if (i > 0) kept += '\n';
    kept += shown;
  }
  kept = without_session_catalog(std::move(kept));
  // The answer ends the sentence itself: one period, after DuckDB's last word.
  while (!kept.empty() && (kept.back() == '.' || kept.back() == '!' || kept.back() == '\n' ||
                           kept.back() == ' ' || kept.back() == '\r' || kept.back() == '\t')) {
    kept.pop_back();
  }
  return kept;
}

std::string question_excerpt(std::string_view text, std::size_t at) {
  at = std::min(at, text.size());
  const std::size_t newline = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
  const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
  const std::size_t line_end = std::min(text.find('\n', at), text.size());
  const std::size_t number =
      1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + line_start, '\n'));
  // The window: at most kExcerptSide characters before the caret and after it.
  std::size_t from = at;
  std::size_t before = 0;
  while (from > line_start && before < kExcerptSide) {
    do {
      --from;
    } while (from > line_start && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80);
    ++before;
  }
  std::size_t to = at;
  for (std::size_t after = 0; to < line_end && after < kExcerptSide; ++after) {
    text::next_code_point(text, to);
  }
  to = std::min(to, line_end);
  const std::string head = fmt::format("LINE {}: {}", number, from > line_start ? "..." : "");
  const std::string shown = text::visible_text(text.substr(from, to - from));
  return fmt::format("{}{}{}\n{}^", head, shown, to < line_end ? "..." : "",
                     std::string(head.size() + characters(text, from, at), ' '));
}

}  // namespace pelcro::ask
