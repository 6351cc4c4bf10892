/*
 * Turns a proposal request into its stored JSON text and back, and derives its fingerprint and
 * title. One writer makes both the stored text and the base of the fingerprint, so a change to the
 * stored layout changes the fingerprints too. Reading first tries a scanner that matches the
 * written layout literally; when it declines, the general document reader parses the text and
 * supplies any error. The writer, the scanner's literals, the name table and the order of the
 * variant's alternatives must agree. The functions share constant tables and keep nothing between
 * calls.
 */
#include "agent/proposal_request.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <initializer_list>
#include <utility>

#include "common/compact_json.hpp"
#include "common/digest.hpp"
#include "common/document.hpp"
#include "common/expected.hpp"
#include "common/plain_json.hpp"

namespace pelcro {

namespace {

// Indexed by the variant's index when naming a kind, and handed to the document reader, whose
// chosen position selects the case in read_variant_body. The writer and the scanner spell the same
// names out as literals, so a renamed kind has to change there as well.
constexpr std::array<std::string_view, 4> kKindNames{"match", "explanation", "configuration",
                                                     "run"};

// The position of each name is the numeric value of its enumerator. Both lookups below cast
// between the two, so reordering one without the other would silently rename states.
constexpr std::array<std::string_view, 5> kStateNames{"pending", "accepted", "rejected",
                                                      "inapplicable", "presented"};

struct StoredField {
  std::string_view name;
  nlohmann::json value;
};

// "kind" first, then the fields in the order given: the stored form is not sorted.
std::string stored_form(std::string_view kind, std::initializer_list<StoredField> fields) {
  std::string out = "{\"kind\":";
  out += compact_json(std::string(kind));
  // Fields are appended one by one because a json object would sort its keys. A run request with
  // recon "r" and no note becomes {"kind":"run","recon":"r","note":""}.
  for (const StoredField& field : fields) {
    out += ',';
    out += compact_json(std::string(field.name));
    out += ':';
    out += compact_json(field.value);
  }
  out += '}';
  return out;
}

// With the flag set, the free-text field is written as an empty string and not left out, so the
// layout stays that of the stored form. Two match requests that differ just in their reason then
// give the same text.
std::string stored_or_fingerprint(const Request& request, bool for_fingerprint) {
  const std::string empty;
  return std::visit(
      [&](const auto& r) -> std::string {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, MatchRequest>) {
          return stored_form(
              "match",
              {{"run", r.run}, {"items", r.items}, {"reason", for_fingerprint ? empty : r.reason}});
        } else if constexpr (std::is_same_v<T, ExplanationRequest>) {
          // The flag is not consulted here: a different explanation text makes a different
          // fingerprint.
          return stored_form("explanation", {{"run", r.run},
                                             {"grouped_on", r.grouped_on},
                                             {"values", r.values},
                                             {"text", r.text}});
        } else if constexpr (std::is_same_v<T, ConfigurationRequest>) {
          return stored_form("configuration", {{"draft", r.draft},
                                               {"changes", r.changes},
                                               {"note", for_fingerprint ? empty : r.note}});
        } else {
          return stored_form("run",
                             {{"recon", r.recon}, {"note", for_fingerprint ? empty : r.note}});
        }
      },
      request);
}

// Counted without the kind tag and indexed like the kind names. A kind that gains a field needs
// its count raised, or its array form is refused: a run array with three elements left fails, as 3
// > 2.
constexpr std::array<std::size_t, 4> kFieldCounts{3, 4, 3, 2};

// Reads the fields of the kind chosen by the tag; a missing note reads as empty.
doc::Status read_variant_body(std::size_t variant, doc::Reader& body, Request& out) {
  // The array form may not hold more than the kind's fields.
  if (const doc::Value* rest = body.pending(); rest != nullptr &&
                                               rest->kind == doc::Value::Kind::array &&
                                               rest->items.size() > kFieldCounts[variant]) {
    return std::unexpected(doc::invalid_length(rest->items.size(), "fewer elements in array"));
  }
  // Case numbers are positions in kKindNames. The default branch stands for 3, "run", so a further
  // kind would be read as a run request until it had its own case.
  switch (variant) {
    case 0: {
      MatchRequest r;
      auto s = body.read_struct(
          "struct variant Request::Match",
          {doc::field("run", r.run), doc::field("items", r.items), doc::field("reason", r.reason)});
      // The caller's request is assigned after the whole struct has been read, so a failure leaves
      // it untouched.
      if (s) out = std::move(r);
      return s;
    }
    case 1: {
      ExplanationRequest r;
      auto s = body.read_struct("struct variant Request::Explanation",
                                {doc::field("run", r.run), doc::field("grouped_on", r.grouped_on),
                                 doc::field("values", r.values), doc::field("text", r.text)});
      if (s) out = std::move(r);
      return s;
    }
    case 2: {
      ConfigurationRequest r;
      auto s = body.read_struct("struct variant Request::Configuration",
                                {doc::field("draft", r.draft), doc::field("changes", r.changes),
                                 doc::field("note", r.note, doc::Presence::defaulted)});
      if (s) out = std::move(r);
      return s;
    }
    default: {
      RunProposalRequest r;
      auto s = body.read_struct(
          "struct variant Request::Run",
          {doc::field("recon", r.recon), doc::field("note", r.note, doc::Presence::defaulted)});
      if (s) out = std::move(r);
      return s;
    }
  }
}

// The stored form exactly as write_request writes it, read without a tree when its strings hold
// no escape and its items are plain integers; any other text is left to the document reader.
// Reads into the fields given and only checks those given none.
class WrittenForm {
 public:
  explicit WrittenForm(std::string_view text) : text_(text) {}

  // Moves forward only on a match, which lets a caller try another word at the same place after a
  // failure. Near the end the slice is shorter than the word and compares unequal.
  bool word(std::string_view w) {
    if (text_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }
  // The view points into the scanned text and not into the copy. It can serve as the value because
  // strings holding escapes are not accepted here.
  bool string(std::string* out, std::string_view* view = nullptr) {
    auto s = plain::string_at(text_, at_);
    if (!s) return false;
    if (out != nullptr) out->assign(*s);
    if (view != nullptr) *view = *s;
    return true;
  }
  bool integers(std::vector<std::int64_t>* out) {
    return list([&] {
      auto n = plain::integer_at(text_, at_);
      if (n && out != nullptr) out->push_back(*n);
      return n.has_value();
    });
  }
  bool strings(std::vector<std::string>* out) {
    // The element is added before its string is read, so a failed read leaves an extra empty one;
    // the scan then fails and its local request is dropped.
    return list([&] { return string(out != nullptr ? &out->emplace_back() : nullptr); });
  }
  // The closing brace, and nothing after it.
  bool end() { return word("}") && at_ == text_.size(); }

 private:
  // Accepts "[]" at once; otherwise every comma must be followed by another element, so "[1,]"
  // fails.
  template <class F>
  bool list(F&& element) {
    if (!word("[")) return false;
    if (word("]")) return true;
    do {
      if (!element()) return false;
    } while (word(","));
    return word("]");
  }

  // Borrowed: the text must outlive the scanner and the views it hands out.
  std::string_view text_;
  // Offset of the next unread byte. It must not pass the end of the text, since substr throws
  // beyond it.
  std::size_t at_ = 0;
};

// The written form's shape, its request put in `out` when one is given.
std::optional<RequestShape> scan_written_form(std::string_view stored, Request* out) {
  WrittenForm f(stored);
  const bool keep = out != nullptr;
  // Gives a null target when only the shape is wanted, so strings are checked without being
  // copied.
  auto into = [&](std::string& field) { return keep ? &field : nullptr; };
  // Stops inside the kind's string. Each branch below matches the rest of the name together with
  // the first field's key, and a miss leaves the position unchanged for the next branch.
  if (!f.word(R"({"kind":")")) return std::nullopt;
  if (f.word(R"(match","run":)")) {
    MatchRequest r;
    if (f.string(into(r.run)) && f.word(R"(,"items":)") && f.integers(keep ? &r.items : nullptr) &&
        f.word(R"(,"reason":)") && f.string(into(r.reason)) && f.end()) {
      if (keep) *out = std::move(r);
      return RequestShape{.draft = std::nullopt};
    }
  } else if (f.word(R"(explanation","run":)")) {
    ExplanationRequest r;
    if (f.string(into(r.run)) && f.word(R"(,"grouped_on":)") && f.string(into(r.grouped_on)) &&
        f.word(R"(,"values":)") && f.strings(keep ? &r.values : nullptr) && f.word(R"(,"text":)") &&
        f.string(into(r.text)) && f.end()) {
      if (keep) *out = std::move(r);
      return RequestShape{.draft = std::nullopt};
    }
  } else if (f.word(R"(configuration","draft":)")) {
    ConfigurationRequest r;
    std::string_view draft;
    if (f.string(into(r.draft), &draft) && f.word(R"(,"changes":)") &&
        f.strings(keep ? &r.changes : nullptr) && f.word(R"(,"note":)") && f.string(into(r.note)) &&
        f.end()) {
      // Assigned only after the closing brace has matched at the very end, so a partial match
      // never reaches the caller.
      if (keep) *out = std::move(r);
      return RequestShape{.draft = draft};
    }
  } else if (f.word(R"(run","recon":)")) {
    RunProposalRequest r;
    if (f.string(into(r.recon)) && f.word(R"(,"note":)") && f.string(into(r.note)) && f.end()) {
      if (keep) *out = std::move(r);
      return RequestShape{.draft = std::nullopt};
    }
  }
  return std::nullopt;
}

}  // namespace

std::string_view request_kind_name(const Request& request) { return kKindNames[request.index()]; }

std::string write_request(const Request& request) { return stored_or_fingerprint(request, false); }

std::string fingerprint_text(const Request& request, const nlohmann::json& proposed_on) {
  std::string text = stored_or_fingerprint(request, true);
  // An empty object would add nothing, and an array or scalar has no named members to append, so
  // the text stays as written.
  if (!proposed_on.is_object() || proposed_on.empty()) return text;
  text.pop_back();  // the stored form's closing brace
  // A json object iterates in key order, so the order in which members were inserted does not
  // affect the fingerprint. With config_hash "c1", a run request for "r" ends as
  // "recon":"r","note":"","config_hash":"c1"}.
  for (const auto& [name, value] : proposed_on.items()) {
    text += ',';
    text += compact_json(name);
    text += ':';
    text += compact_json(value);
  }
  text += '}';
  return text;
}

// List order counts: items [1,2] and [2,1] give different texts and so different digests.
std::string proposal_fingerprint(const Request& request, const nlohmann::json& proposed_on) {
  return digest_hex(fingerprint_text(request, proposed_on));
}

std::expected<Request, CoreError> read_request(std::string_view stored) {
  Request written;
  // A declined scan is not an error. An escaped quote in a reason, for example, is enough to send
  // valid text to the document reader below.
  if (scan_written_form(stored, &written)) return written;
  auto read =
      doc::read_document(stored, [](doc::Reader& reader) -> std::expected<Request, JsonError> {
        Request out;
        auto s = reader.read_tagged("kind", "internally tagged enum Request", kKindNames,
                                    [&](std::size_t variant, doc::Reader& body) {
                                      return read_variant_body(variant, body, out);
                                    });
        if (!s) return forward_error(s);
        return out;
      });
  if (!read) return forward_error<CoreError>(read);
  return std::move(*read);
}

// Runs the same scan as read_request, so the two accept the same written texts. A match request
// gives a shape with no draft, which differs from no shape at all.
std::optional<RequestShape> written_request_shape(std::string_view stored) {
  return scan_written_form(stored, nullptr);
}

std::string proposal_title(const Request& request) {
  return std::visit(
      [](const auto& r) -> std::string {
        using T = std::decay_t<decltype(r)>;
        // Items 4 and 7 of run "r1" give "match 2 items of run r1: 4, 7". Lists are joined whole,
        // so the title grows with them.
        if constexpr (std::is_same_v<T, MatchRequest>) {
          return fmt::format("match {} items of run {}: {}", r.items.size(), r.run,
                             fmt::join(r.items, ", "));
        } else if constexpr (std::is_same_v<T, ExplanationRequest>) {
          return fmt::format("explain run {}'s open breaks grouped on {} = {}", r.run, r.grouped_on,
                             fmt::join(r.values, " \u00B7 "));
        } else if constexpr (std::is_same_v<T, ConfigurationRequest>) {
          return fmt::format("change draft {}: {}", r.draft, fmt::join(r.changes, "; "));
        } else {
          return fmt::format("run {}", r.recon);
        }
      },
      request);
}

// The value must be one of the declared enumerators; the index is not checked.
std::string_view proposal_state_name(ProposalState state) {
  return kStateNames[static_cast<std::size_t>(state)];
}

// The position found is the enumerator: "rejected" stands at 2 and gives Rejected. An unknown or
// empty name gives none.
std::optional<ProposalState> proposal_state_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kStateNames.size(); ++i) {
    if (kStateNames[i] == name) return static_cast<ProposalState>(i);
  }
  return std::nullopt;
}

}  // namespace pelcro
