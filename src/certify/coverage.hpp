#pragma once
// The close of one period as a document: what read_close answers under "period", and what the
// application stores with the event that closed a period, read back as it was then. The reader
// accepts more than the writer writes (the array form, keys in any order, keys it does not
// know, absent optional fields), and checks no content against the closed sets or the counts.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/document.hpp"
#include "common/errors.hpp"

namespace pelcro::certify {

// One account's place in a period's close.
struct Row {
  std::string code;
  std::string name;
  std::string owner;
  std::string risk;
  std::string level;
  std::string frequency;
  std::string recon;
  std::optional<std::string> due;  // "YYYY-MM-DD"
  std::string category;
  std::optional<std::int64_t> days_overdue;
  std::uint32_t runs = 0;
  std::optional<std::string> submitted_by;
  std::optional<std::string> certified_by;
  bool automatic = false;
  std::optional<std::string> separation;
  std::optional<std::string> reason;
  std::optional<std::string> barred;
};

// One delivery the period still lacks; `source` is "location", "schedule" or "corpus".
struct Expected {
  std::string source;
  std::string input;
  std::string expected;
  std::string when;
};

struct Coverage {
  std::string period;  // the period's id
  std::string label;
  std::string kind;
  std::string first_day;
  std::string last_day;
  std::string as_of;  // the day the close is stated for
  std::uint32_t in_scope = 0;
  std::map<std::string, std::uint32_t> counts;  // category name to accounts
  std::vector<Row> accounts;
  std::vector<Expected> expected;
  bool all_certified = false;
};

// The answer's "period" object: every field, an absent optional one as null.
nlohmann::json coverage_json(const Coverage& coverage);
// Each writes its member ("counts", "accounts", "expected") into the object.
void write_close_counts(nlohmann::json& object, const std::map<std::string, std::uint32_t>& counts);
void write_close_accounts(nlohmann::json& object, const std::vector<Row>& accounts);
void write_close_expected(nlohmann::json& object, const std::vector<Expected>& expected);

// A stored close read straight into the answer's "period" object, as coverage_json writes a
// Coverage read from it (an absent optional field as null, unknown keys left out), with the
// reader's messages and the fault's position.
std::expected<nlohmann::json, JsonError> decode_coverage(std::string_view text);

// True when the stored close is already the answer's "period" object, byte for byte, as
// decode_coverage and compact_json would write it: compact, every key of the answer present
// in sorted order and no other, each value of its field's type, strings escaped only as
// compact_json escapes them, integers in their plain form. Such a text reads by decode_coverage's
// rules too, so it may be served as it stands. Any other text, well formed or not, gives false.
bool is_answer_form(std::string_view text);

// The stored close as the answer's "period": the text itself when it is in the answer's form
// (common/compact_json.hpp's written_json), else what decode_coverage reads from it.
std::expected<nlohmann::json, JsonError> stored_close_answer(std::string_view text);

doc::Status read(doc::Reader& r, Expected& out);

}  // namespace pelcro::certify
