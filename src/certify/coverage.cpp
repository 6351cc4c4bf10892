#include "certify/coverage.hpp"

#include <utility>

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

}  // namespace

void write_close_counts(nlohmann::json& object,
                        const std::map<std::string, std::uint32_t>& counts) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, count] : counts) out[name] = count;
  object["counts"] = std::move(out);
}

void write_close_accounts(nlohmann::json& object, const std::vector<Row>& accounts) {
  nlohmann::json out = nlohmann::json::array();
  out.get_ref<nlohmann::json::array_t&>().reserve(accounts.size());
  for (const Row& row : accounts) out.push_back(row_json(row));
  object["accounts"] = std::move(out);
}

void write_close_expected(nlohmann::json& object, const std::vector<Expected>& expected) {
  nlohmann::json out = nlohmann::json::array();
  for (const Expected& entry : expected) {
    out.push_back(SortedObject()
                      .add("expected", entry.expected)
                      .add("input", entry.input)
                      .add("source", entry.source)
                      .add("when", entry.when)
                      .done());
  }
  object["expected"] = std::move(out);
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

doc::Status read(doc::Reader& r, Row& out) {
  return r.read_struct(
      "struct Row",
      {doc::field("code", out.code), doc::field("name", out.name), doc::field("owner", out.owner),
       doc::field("risk", out.risk), doc::field("level", out.level),
       doc::field("frequency", out.frequency), doc::field("recon", out.recon),
       doc::field("due", out.due), doc::field("category", out.category),
       doc::field("days_overdue", out.days_overdue), doc::field("runs", out.runs),
       doc::field("submitted_by", out.submitted_by), doc::field("certified_by", out.certified_by),
       doc::field("automatic", out.automatic), doc::field("separation", out.separation),
       doc::field("reason", out.reason), doc::field("barred", out.barred)});
}

doc::Status read(doc::Reader& r, Expected& out) {
  return r.read_struct("struct Expected",
                       {doc::field("source", out.source), doc::field("input", out.input),
                        doc::field("expected", out.expected), doc::field("when", out.when)});
}

doc::Status read(doc::Reader& r, Coverage& out) {
  return r.read_struct(
      "struct Coverage",
      {doc::field("period", out.period), doc::field("label", out.label),
       doc::field("kind", out.kind), doc::field("first_day", out.first_day),
       doc::field("last_day", out.last_day), doc::field("as_of", out.as_of),
       doc::field("in_scope", out.in_scope), staging::field_with<read_counts>("counts", out.counts),
       doc::field("accounts", out.accounts), doc::field("expected", out.expected),
       doc::field("all_certified", out.all_certified)});
}

std::expected<Coverage, JsonError> decode_coverage(std::string_view text) {
  return staging::read_text_document<Coverage>(text);
}

}  // namespace pelcro::certify
