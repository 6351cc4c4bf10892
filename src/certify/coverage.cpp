#include "certify/coverage.hpp"

#include <cassert>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "common/compact_json.hpp"
#include "common/expected.hpp"
#include "staging/document_values.hpp"

namespace pelcro::certify {

namespace {

template <class T>
nlohmann::json or_null(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// Members added in the order the answer's objects keep them (sorted), each at the end of the
// map: a close holds thousands of them, and building each object from an initializer list
// would cost several times as much.
class SortedObject {
 public:
  template <class T>
  SortedObject& add(const char* key, T&& value) {
    object_.emplace_hint(object_.end(), key, std::forward<T>(value));
    return *this;
  }
  nlohmann::json done() { return nlohmann::json(std::move(object_)); }

 private:
  nlohmann::json::object_t object_;
};

nlohmann::json row_json(const Row& row) {
  return SortedObject()
      .add("automatic", row.automatic)
      .add("barred", or_null(row.barred))
      .add("category", row.category)
      .add("certified_by", or_null(row.certified_by))
      .add("code", row.code)
      .add("days_overdue", or_null(row.days_overdue))
      .add("due", or_null(row.due))
      .add("frequency", row.frequency)
      .add("level", row.level)
      .add("name", row.name)
      .add("owner", row.owner)
      .add("reason", or_null(row.reason))
      .add("recon", row.recon)
      .add("risk", row.risk)
      .add("runs", row.runs)
      .add("separation", or_null(row.separation))
      .add("submitted_by", or_null(row.submitted_by))
      .done();
}

doc::Status read_counts(doc::Reader& r, std::map<std::string, std::uint32_t>& out) {
  return staging::read_map(r, out);
}

nlohmann::json counts_json(const std::map<std::string, std::uint32_t>& counts) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, count] : counts) out[name] = count;
  return out;
}

nlohmann::json expected_json(const std::vector<Expected>& expected) {
  nlohmann::json out = nlohmann::json::array();
  for (const Expected& entry : expected) {
    out.push_back(SortedObject()
                      .add("expected", entry.expected)
                      .add("input", entry.input)
                      .add("source", entry.source)
                      .add("when", entry.when)
                      .done());
  }
  return out;
}

// ---- a stored close read straight into the answer's objects, without a Coverage between:
// each member is read by the rule of the Coverage or Row field it stands for.

template <class T>
nlohmann::json answer_value(T&& value) {
  return nlohmann::json(std::forward<T>(value));
}
template <class T>
nlohmann::json answer_value(std::optional<T>&& value) {
  return value ? nlohmann::json(std::move(*value)) : nlohmann::json(nullptr);
}

template <class T>
doc::Status read_answer_value(doc::Reader& r, nlohmann::json& slot) {
  T value{};
  using doc::read;
  if (auto s = read(r, value); !s) return s;
  slot = answer_value(std::move(value));
  return {};
}

// A member read as a field of type T, kept as the answer writes it; an optional one left out
// stays null.
template <class T>
doc::Field answer_field(std::string_view name, nlohmann::json& slot) {
  return staging::field_with<read_answer_value<T>>(
      name, slot, doc::is_optional<T>::value ? doc::Presence::optional : doc::Presence::required);
}

using Text = std::string;
using OptionalText = std::optional<std::string>;

// An account's row with every key, each null: the rows of a stored close are read into copies
// of it, since a copied tree costs a fraction of one built member by member.
nlohmann::json empty_row() {
  SortedObject row;
  for (const char* key : {"automatic", "barred", "category", "certified_by", "code", "days_overdue",
                          "due", "frequency", "level", "name", "owner", "reason", "recon", "risk",
                          "runs", "separation", "submitted_by"}) {
    row.add(key, nullptr);
  }
  return row.done();
}

// The members of an object in key order, one value at a time.
class MemberSlots {
 public:
  explicit MemberSlots(nlohmann::json& object)
      : next_(object.get_ref<nlohmann::json::object_t&>().begin()) {}
  nlohmann::json& take([[maybe_unused]] std::string_view key) {
    assert(next_->first == key);
    return (next_++)->second;
  }

 private:
  nlohmann::json::object_t::iterator next_;
};

// One row of a stored close into `row`, a copy of empty_row().
doc::Status read_row_answer(doc::Reader& r, nlohmann::json& row) {
  MemberSlots slots(row);
  nlohmann::json& automatic = slots.take("automatic");
  nlohmann::json& barred = slots.take("barred");
  nlohmann::json& category = slots.take("category");
  nlohmann::json& certified_by = slots.take("certified_by");
  nlohmann::json& code = slots.take("code");
  nlohmann::json& days_overdue = slots.take("days_overdue");
  nlohmann::json& due = slots.take("due");
  nlohmann::json& frequency = slots.take("frequency");
  nlohmann::json& level = slots.take("level");
  nlohmann::json& name = slots.take("name");
  nlohmann::json& owner = slots.take("owner");
  nlohmann::json& reason = slots.take("reason");
  nlohmann::json& recon = slots.take("recon");
  nlohmann::json& risk = slots.take("risk");
  nlohmann::json& runs = slots.take("runs");
  nlohmann::json& separation = slots.take("separation");
  nlohmann::json& submitted_by = slots.take("submitted_by");
  return r.read_struct(
      "struct Row",
      {answer_field<Text>("code", code), answer_field<Text>("name", name),
       answer_field<Text>("owner", owner), answer_field<Text>("risk", risk),
       answer_field<Text>("level", level), answer_field<Text>("frequency", frequency),
       answer_field<Text>("recon", recon), answer_field<OptionalText>("due", due),
       answer_field<Text>("category", category),
       answer_field<std::optional<std::int64_t>>("days_overdue", days_overdue),
       answer_field<std::uint32_t>("runs", runs),
       answer_field<OptionalText>("submitted_by", submitted_by),
       answer_field<OptionalText>("certified_by", certified_by),
       answer_field<bool>("automatic", automatic),
       answer_field<OptionalText>("separation", separation),
       answer_field<OptionalText>("reason", reason), answer_field<OptionalText>("barred", barred)});
}

// The rows as a sequence of Row is read.
doc::Status read_rows_answer(doc::Reader& r, nlohmann::json& out) {
  nlohmann::json::array_t& rows = out.get_ref<nlohmann::json::array_t&>();
  rows.clear();
  const nlohmann::json empty = empty_row();
  return r.read_array("a sequence", [&](std::size_t) -> doc::Status {
    nlohmann::json row = empty;
    if (auto s = read_row_answer(r, row); !s) return s;
    rows.push_back(std::move(row));
    return {};
  });
}

doc::Status read_close_answer(doc::Reader& r, nlohmann::json& out) {
  nlohmann::json period, label, kind, first_day, last_day, as_of, in_scope, all_certified;
  nlohmann::json accounts = nlohmann::json::array();
  std::map<std::string, std::uint32_t> counts;
  std::vector<Expected> expected;
  auto read = r.read_struct(
      "struct Coverage",
      {answer_field<Text>("period", period), answer_field<Text>("label", label),
       answer_field<Text>("kind", kind), answer_field<Text>("first_day", first_day),
       answer_field<Text>("last_day", last_day), answer_field<Text>("as_of", as_of),
       answer_field<std::uint32_t>("in_scope", in_scope),
       staging::field_with<read_counts>("counts", counts),
       staging::field_with<read_rows_answer>("accounts", accounts),
       doc::field("expected", expected), answer_field<bool>("all_certified", all_certified)});
  if (!read) return read;
  out = SortedObject()
            .add("accounts", std::move(accounts))
            .add("all_certified", std::move(all_certified))
            .add("as_of", std::move(as_of))
            .add("counts", counts_json(counts))
            .add("expected", expected_json(expected))
            .add("first_day", std::move(first_day))
            .add("in_scope", std::move(in_scope))
            .add("kind", std::move(kind))
            .add("label", std::move(label))
            .add("last_day", std::move(last_day))
            .add("period", std::move(period))
            .done();
  return {};
}

// ---- the answer's form of a stored close, recognised in one pass without reading it into a
// tree: a subset of what read_close_answer accepts, written exactly as it would write it.

class AnswerForm {
 public:
  explicit AnswerForm(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  bool close() {
    if (!literal("{") || !key("accounts") || !literal("[")) return false;
    if (!elements([this] { return row(); })) return false;
    return key(",", "all_certified") && boolean() && key(",", "as_of") && text() &&
           key(",", "counts") && counts() && key(",", "expected") && literal("[") &&
           elements([this] { return expected(); }) && key(",", "first_day") && text() &&
           key(",", "in_scope") && unsigned32() && key(",", "kind") && text() &&
           key(",", "label") && text() && key(",", "last_day") && text() && key(",", "period") &&
           text() && literal("}") && at_ == end_;
  }

 private:
  bool row() {
    return key("{", "automatic") && boolean() && key(",", "barred") && text_or_null() &&
           key(",", "category") && text() && key(",", "certified_by") && text_or_null() &&
           key(",", "code") && text() && key(",", "days_overdue") && (null() || signed64()) &&
           key(",", "due") && text_or_null() && key(",", "frequency") && text() &&
           key(",", "level") && text() && key(",", "name") && text() && key(",", "owner") &&
           text() && key(",", "reason") && text_or_null() && key(",", "recon") && text() &&
           key(",", "risk") && text() && key(",", "runs") && unsigned32() &&
           key(",", "separation") && text_or_null() && key(",", "submitted_by") && text_or_null() &&
           literal("}");
  }

  bool expected() {
    return key("{", "expected") && text() && key(",", "input") && text() && key(",", "source") &&
           text() && key(",", "when") && text() && literal("}");
  }

  // The counts' keys in strictly rising byte order (a map's order; a repeated key would be
  // one), written without escapes so that their bytes are what is compared.
  bool counts() {
    if (!literal("{")) return false;
    if (literal("}")) return true;
    std::string_view last;
    for (bool first = true;; first = false) {
      const char* start = at_;
      if (!text()) return false;
      const std::string_view name(start + 1, static_cast<std::size_t>(at_ - start - 2));
      if (name.find('\\') != std::string_view::npos || (!first && !(last < name))) return false;
      last = name;
      if (!literal(":") || !unsigned32()) return false;
      if (literal("}")) return true;
      if (!literal(",")) return false;
    }
  }

  // The elements of an array whose "[" was read, up to its "]".
  template <class Element>
  bool elements(Element element) {
    if (literal("]")) return true;
    for (;;) {
      if (!element()) return false;
      if (literal("]")) return true;
      if (!literal(",")) return false;
    }
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() ||
        std::string_view(at_, word.size()) != word)
      return false;
    at_ += word.size();
    return true;
  }
  bool key(std::string_view name) { return key({}, name); }
  // `before`, then the quoted name and its colon: one bound check for the whole key.
  bool key(std::string_view before, std::string_view name) {
    const std::size_t size = before.size() + name.size() + 3;
    if (static_cast<std::size_t>(end_ - at_) < size) return false;
    const char* p = at_;
    if (!before.empty() && std::memcmp(p, before.data(), before.size()) != 0) return false;
    p += before.size();
    if (*p != '"' || std::memcmp(p + 1, name.data(), name.size()) != 0) return false;
    p += 1 + name.size();
    if (p[0] != '"' || p[1] != ':') return false;
    at_ += size;
    return true;
  }
  bool null() { return literal("null"); }
  bool boolean() { return literal("true") || literal("false"); }
  bool text_or_null() { return null() || text(); }

  // A string as compact_json writes one: a character below U+0020 only as the escape it is
  // given there, no other escape but \" and \\. The text was checked as UTF-8 when it was read.
  bool text() {
    if (!literal("\"")) return false;
    while ((at_ = plain_end(at_, end_)) != end_) {
      const auto c = static_cast<unsigned char>(*at_++);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (at_ == end_) return false;
      switch (*at_++) {
        case '"':
        case '\\':
        case 'b':
        case 't':
        case 'n':
        case 'f':
        case 'r': break;
        case 'u': {
          if (end_ - at_ < 4 || at_[0] != '0' || at_[1] != '0' || (at_[2] != '0' && at_[2] != '1'))
            return false;
          const char low = at_[3];
          const bool digit = (low >= '0' && low <= '9') || (low >= 'a' && low <= 'f');
          // \b \t \n \f and \r have their short forms.
          if (!digit || (at_[2] == '0' &&
                         (low == '8' || low == '9' || low == 'a' || low == 'c' || low == 'd')))
            return false;
          at_ += 4;
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  // Where the bytes a string holds as they are (none of `"`, `\\` or below U+0020) end: eight at
  // a time, then one by one.
  static const char* plain_end(const char* p, const char* end) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    for (std::uint64_t w; end - p >= 8; p += 8) {
      std::memcpy(&w, p, sizeof w);
      const std::uint64_t quote = w ^ (kOnes * '"');
      const std::uint64_t slash = w ^ (kOnes * '\\');
      // A byte below 0x20, or one equal to `"` or `\\`, sets its high bit here.
      const std::uint64_t special =
          ((w - kOnes * 0x20) | (quote - kOnes) | (slash - kOnes)) & ~w & kHigh;
      if (special != 0) break;
    }
    while (p != end) {
      const auto c = static_cast<unsigned char>(*p);
      if (c < 0x20 || c == '"' || c == '\\') break;
      ++p;
    }
    return p;
  }

  // Digits with no leading zero, at most `limit` in value.
  bool digits(std::uint64_t limit) {
    const char* start = at_;
    std::uint64_t value = 0;
    while (at_ != end_ && *at_ >= '0' && *at_ <= '9') {
      const auto digit = static_cast<std::uint64_t>(*at_ - '0');
      if (value > (limit - digit) / 10) return false;
      value = value * 10 + digit;
      ++at_;
    }
    if (at_ == start || (*start == '0' && at_ - start > 1)) return false;
    // A fraction or an exponent is a number the reader takes another way, if at all.
    return at_ == end_ || (*at_ != '.' && *at_ != 'e' && *at_ != 'E');
  }
  bool unsigned32() { return digits(std::numeric_limits<std::uint32_t>::max()); }
  // "-0" is written back as 0, and the least value is left to the reader.
  bool signed64() {
    if (literal("-"))
      return at_ != end_ && *at_ != '0' && digits(std::numeric_limits<std::int64_t>::max());
    return digits(std::numeric_limits<std::int64_t>::max());
  }

  const char* at_;
  const char* end_;
};

}  // namespace

bool is_answer_form(std::string_view text) { return AnswerForm(text).close(); }

std::expected<nlohmann::json, JsonError> stored_close_answer(std::string_view text) {
  if (is_answer_form(text)) return written_json(text);
  return decode_coverage(text);
}

void write_close_counts(nlohmann::json& object,
                        const std::map<std::string, std::uint32_t>& counts) {
  object["counts"] = counts_json(counts);
}

void write_close_accounts(nlohmann::json& object, const std::vector<Row>& accounts) {
  nlohmann::json out = nlohmann::json::array();
  out.get_ref<nlohmann::json::array_t&>().reserve(accounts.size());
  for (const Row& row : accounts) out.push_back(row_json(row));
  object["accounts"] = std::move(out);
}

void write_close_expected(nlohmann::json& object, const std::vector<Expected>& expected) {
  object["expected"] = expected_json(expected);
}

nlohmann::json coverage_json(const Coverage& coverage) {
  nlohmann::json object = {
      {"period", coverage.period},       {"label", coverage.label},       {"kind", coverage.kind},
      {"first_day", coverage.first_day}, {"last_day", coverage.last_day}, {"as_of", coverage.as_of},
      {"in_scope", coverage.in_scope},
  };
  write_close_counts(object, coverage.counts);
  write_close_accounts(object, coverage.accounts);
  write_close_expected(object, coverage.expected);
  object["all_certified"] = coverage.all_certified;
  return object;
}

doc::Status read(doc::Reader& r, Expected& out) {
  return r.read_struct("struct Expected",
                       {doc::field("source", out.source), doc::field("input", out.input),
                        doc::field("expected", out.expected), doc::field("when", out.when)});
}

std::expected<nlohmann::json, JsonError> decode_coverage(std::string_view text) {
  return doc::read_document(text, [](doc::Reader& r) -> std::expected<nlohmann::json, JsonError> {
    nlohmann::json close;
    if (auto s = read_close_answer(r, close); !s) return forward_error(s);
    return close;
  });
}

}  // namespace pelcro::certify
