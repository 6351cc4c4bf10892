/*
 * Turns the text of locations.toml into a list of LocationSpec, or into one refusal.
 * read_locations fetches the bytes and hands them to parse_locations, which checks the encoding
 * and nesting, parses the TOML and walks the tree from read_locations_file down to the readers of
 * single values. Those readers write their result through a reference and return a Status; the
 * first fault is passed back up and ends the walk. A fault gets its line and column where it is
 * raised, while the node is still at hand.
 */
#include "common/expected.hpp"
#include "staging/locations.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>
#include <span>
#include <utility>

// The parser's own assertions hold only for well-formed text: on a hostile file ("[{" as a
// table header) one fails where the parser then reports the fault itself. Built without them,
// as the library ships, such a file is a parse error rather than the end of the process.
#define TOML_ASSERT(expr) static_cast<void>(0)
#include <toml++/toml.h>

#include "common/document.hpp"
#include "common/errors.hpp"
#include "common/text.hpp"
#include "common/whole_file.hpp"
#include "staging/toml_nesting.hpp"

namespace pelcro::staging {

namespace {

// A hand-written list of places: a location takes a few hundred bytes, so 1 MiB holds thousands.
constexpr std::size_t kLocationsBound = kMebibyte;

// Faults are worded by the shared document messages and placed by TOML line and column.
using Status = std::expected<void, JsonError>;

JsonError at(JsonError error, const toml::source_region& where) {
  if (error.line == 0 && where.begin.line != 0) {
    error.line = where.begin.line;
    error.column = where.begin.column;
  }
  return error;
}

std::unexpected<JsonError> fault(JsonError error, const toml::node& node) {
  return std::unexpected(at(std::move(error), node.source()));
}

doc::Unexpected found(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string: return doc::Unexpected::string(node.as_string()->get());
    case toml::node_type::integer: {
      const std::int64_t v = node.as_integer()->get();
      // TOML has one signed integer type, but the messages tell two apart: -5 is reported as
      // signed, 5 and 0 as unsigned. The cast loses nothing because v is not negative there.
      return v < 0 ? doc::Unexpected::signed_int(v) : doc::Unexpected::unsigned_int(static_cast<std::uint64_t>(v));
    }
    case toml::node_type::floating_point: return doc::Unexpected::floating(node.as_floating_point()->get());
    case toml::node_type::boolean: return doc::Unexpected::boolean(node.as_boolean()->get());
    case toml::node_type::array: return doc::Unexpected::seq();
    case toml::node_type::table: return doc::Unexpected::map();
    case toml::node_type::date: return doc::Unexpected{"date"};
    case toml::node_type::time: return doc::Unexpected{"time"};
    case toml::node_type::date_time: return doc::Unexpected{"datetime"};
    case toml::node_type::none: break;
  }
  return doc::Unexpected::unit();
}

Status read_text(const toml::node& node, std::string& out) {
  if (!node.is_string()) return fault(doc::invalid_type(found(node), "a string"), node);
  out = node.as_string()->get();
  return {};
}

Status read_text(const toml::node& node, std::optional<std::string>& out) {
  // Reads into a local first, so the optional is set only by a successful read and stays as it was
  // when the value is not a string.
  std::string text;
  if (auto s = read_text(node, text); !s) return s;
  out = std::move(text);
  return {};
}

Status read_u32(const toml::node& node, std::uint32_t& out) {
  if (!node.is_integer()) return fault(doc::invalid_type(found(node), "u32"), node);
  const std::int64_t v = node.as_integer()->get();
  // The range is checked before the cast, which would otherwise wrap: 4294967296 would become 0
  // and -1 would become 4294967295. That largest value itself is accepted, as is 0.
  if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) {
    return fault(doc::invalid_value(found(node), "u32"), node);
  }
  out = static_cast<std::uint32_t>(v);
  return {};
}

// A word of a closed set, matched exactly; only a TOML string can hold one.
template <class E, std::size_t N>
Status read_word(const toml::node& node, std::string_view expecting, const std::array<std::string_view, N>& words,
                 std::optional<E>& out) {
  if (!node.is_string()) return fault(doc::invalid_type(found(node), expecting), node);
  const std::string& word = node.as_string()->get();
  for (std::size_t i = 0; i < N; ++i) {
    if (words[i] == word) {
      // The position in words becomes the enumerator's value, so each word array must follow the
      // declaration order of its enum: access-key is at index 2 and gives SignInKind::AccessKey.
      // Reordering one without the other still compiles and yields the wrong kind.
      out = static_cast<E>(i);
      return {};
    }
  }
  return fault(doc::unknown_variant(word, words), node);
}

// One field of a table: how it reads its value and whether it must be there.
struct TomlField {
  std::string_view name;
  bool required = false;
  doc::FunctionRef<Status(const toml::node&)> read;
};

// A table read strictly by key: every key must be one of `fields`, and the first absent
// required field, in declared order, is refused. Keys are taken in file order, so the first
// fault in the file is the one reported.
// Build the fields inside the call: a TomlField refers to its callable, not a copy.
Status read_table(const toml::node& node, std::string_view expecting, std::initializer_list<TomlField> list) {
  const std::span<const TomlField> fields(list.begin(), list.size());
  const toml::table* table = node.as_table();
  if (table == nullptr) return fault(doc::invalid_type(found(node), expecting), node);
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  for (const auto& [key, value] : *table) entries.emplace_back(&key, &value);
  // toml++ keeps a table sorted by key, so plain iteration would meet address before type wherever
  // they stand. Sorting by line, then column, restores the file order; the column decides within
  // an inline table on one line.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const auto& pa = a.first->source().begin;
    const auto& pb = b.first->source().begin;
    return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
  });
  // names, fields and seen share one index: the place found in names picks both the reader and the
  // flag to set.
  std::vector<std::string_view> names;
  for (const auto& f : fields) names.push_back(f.name);
  std::vector<bool> seen(fields.size(), false);
  for (const auto& [key, value] : entries) {
    auto it = std::find(names.begin(), names.end(), key->str());
    if (it == names.end()) {
      return std::unexpected(at(doc::unknown_field(key->str(), names), key->source()));
    }
    const auto index = static_cast<std::size_t>(it - names.begin());
    seen[index] = true;
    if (auto s = fields[index].read(*value); !s) return s;
  }
  // Absent fields are looked for only after the present ones have been read, so a wrong value is
  // reported ahead of a missing name. A missing key has no position of its own, so the fault
  // points to the table.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i]) return fault(doc::missing_field(fields[i].name), node);
  }
  return {};
}

// An enumeration whose word is written alone when its variant carries nothing, and as the one
// key of a table, with the value after it, when it carries something. `take` gets the
// variant's index and its value (none for a word written alone).
template <std::size_t N>
Status read_variant(const toml::node& node, std::string_view expecting, const std::array<std::string_view, N>& words,
                    const std::array<bool, N>& carries,
                    doc::FunctionRef<Status(std::size_t, const toml::node*)> take) {
  auto index_of = [&](std::string_view word) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < N; ++i) {
      if (words[i] == word) return i;
    }
    return std::nullopt;
  };
  if (node.is_string()) {
    const std::string& word = node.as_string()->get();
    auto index = index_of(word);
    if (!index) return fault(doc::unknown_variant(word, words), node);
    // A word that needs a value cannot stand alone: after = "move" is refused here, where after =
    // "leave" passes.
    if (carries[*index]) return fault(doc::invalid_type(doc::Unexpected::unit_variant(), "newtype variant"), node);
    return take(*index, nullptr);
  }
  const toml::table* table = node.as_table();
  if (table == nullptr) return fault(doc::invalid_type(found(node), expecting), node);
  // An empty table names no variant and two keys would name two, so exactly one entry is required;
  // the loop below then returns on its first pass.
  if (table->size() != 1) return fault(doc::invalid_length(table->size(), "a table with a single key"), node);
  for (const auto& [key, value] : *table) {
    auto index = index_of(key.str());
    if (!index) return fault(doc::unknown_variant(key.str(), words), node);
    // The reverse case: after = {leave = 1} is refused although the word is known, because leave
    // carries nothing.
    if (!carries[*index]) return fault(doc::invalid_type(found(value), "unit variant"), value);
    return take(*index, &value);
  }
  return {};
}

// The index of each word is the variant number tested in read_after and also the place of its flag
// in the carries array, so the three must change together.
constexpr std::array<std::string_view, 3> kAfterWords = {"leave", "delete", "move"};
constexpr std::array<std::string_view, 3> kCompletenessWords = {"stable", "marker", "checksum"};

// Leave and delete are plain words; move carries its text and so is only written as a table.
Status read_after(const toml::node& node, std::optional<AfterCollect>& out) {
  return read_variant(node, "enum AfterCollect", kAfterWords, {false, false, true},
                      [&](std::size_t variant, const toml::node* value) -> Status {
                        // The optional is set before the value of move is read, so a failed read
                        // leaves it holding an empty Move. The fault makes read_location_spec
                        // return the error instead of its spec, so that state goes no further.
                        AfterCollect& after = out.emplace();
                        if (variant == 0) after.value.emplace<AfterCollect::Leave>();
                        if (variant == 1) after.value.emplace<AfterCollect::Delete>();
                        // value is null for leave and delete, so it may be dereferenced only past
                        // this line; the true flag for move ensures it is there.
                        if (variant != 2) return {};
                        return read_text(*value, after.value.emplace<AfterCollect::Move>().to);
                      });
}

// Every variant carries a value, so completeness is only written as a one-entry table.
Status read_completeness(const toml::node& node, std::optional<Completeness>& out) {
  return read_variant(node, "enum Completeness", kCompletenessWords, {true, true, true},
                      [&](std::size_t variant, const toml::node* value) -> Status {
                        // value is not null in any branch, as all three flags are true and
                        // read_variant refuses a word written alone before it calls this.
                        Completeness& completeness = out.emplace();
                        if (variant == 0) {
                          return read_u32(*value, completeness.value.emplace<Completeness::Stable>().value);
                        }
                        if (variant == 1) {
                          return read_text(*value, completeness.value.emplace<Completeness::Marker>().text);
                        }
                        return read_text(*value, completeness.value.emplace<Completeness::Checksum>().text);
                      });
}

Status read_expect(const toml::node& node, std::optional<Expect>& out) {
  // Filled apart and moved into out only when the whole table has read. count is not required and
  // keeps its default of 1 when absent; a written 0 is accepted, since read_u32 checks only the
  // range.
  Expect expect;
  auto read = read_table(node, "struct Expect", {
      {"frequency", true, [&](const toml::node& v) { return read_text(v, expect.frequency); }},
      {"by", true, [&](const toml::node& v) { return read_text(v, expect.by); }},
      {"zone", true, [&](const toml::node& v) { return read_text(v, expect.zone); }},
      {"count", false, [&](const toml::node& v) { return read_u32(v, expect.count); }},
  });
  if (!read) return read;
  out = std::move(expect);
  return {};
}

constexpr std::array<std::string_view, 3> kTypeWords = {"sftp", "share", "object"};
constexpr std::array<std::string_view, 2> kProviderWords = {"s3", "azure"};
constexpr std::array<std::string_view, 3> kSignInWords = {"password", "key", "access-key"};
constexpr std::array<std::string_view, 1> kExpandWords = {"zip"};

std::expected<LocationSpec, JsonError> read_location_spec(const toml::node& node) {
  LocationSpec spec;
  std::optional<LocationType> type;
  // Makes a reader bound to one string of spec. The target is captured by reference, so spec must
  // stay in place until read_table returns.
  auto text = [](std::string& target) {
    return [&target](const toml::node& v) { return read_text(v, target); };
  };
  auto optional_text = [](std::optional<std::string>& target) {
    return [&target](const toml::node& v) { return read_text(v, target); };
  };
  auto name = text(spec.name);
  auto address = text(spec.address);
  auto bucket = optional_text(spec.bucket);
  auto region = optional_text(spec.region);
  auto directory = text(spec.directory);
  auto pattern = text(spec.pattern);
  auto account = optional_text(spec.account);
  auto host_identity = optional_text(spec.host_identity);
  auto host_accepted_at = optional_text(spec.host_accepted_at);
  auto members = optional_text(spec.members);
  // Checks each field by itself, not how fields fit together: a location of type object without a
  // bucket or provider still reads. address, directory and pattern are required for every type.
  auto read = read_table(node, "struct LocationSpec", {
      {"name", true, name},
      {"type", true, [&](const toml::node& v) { return read_word(v, "enum LocationType", kTypeWords, type); }},
      {"address", true, address},
      {"provider", false,
       [&](const toml::node& v) { return read_word(v, "enum ObjectProvider", kProviderWords, spec.provider); }},
      {"bucket", false, bucket},
      {"region", false, region},
      {"directory", true, directory},
      {"pattern", true, pattern},
      {"sign_in", false,
       [&](const toml::node& v) { return read_word(v, "enum SignInKind", kSignInWords, spec.sign_in); }},
      {"account", false, account},
      {"host_identity", false, host_identity},
      {"host_accepted_at", false, host_accepted_at},
      {"completeness", false, [&](const toml::node& v) { return read_completeness(v, spec.completeness); }},
      {"after", false, [&](const toml::node& v) { return read_after(v, spec.after); }},
      {"expand", false,
       [&](const toml::node& v) { return read_word(v, "enum Expansion", kExpandWords, spec.expand); }},
      {"members", false, members},
      {"expect", false, [&](const toml::node& v) { return read_expect(v, spec.expect); }},
  });
  if (!read) return forward_error(read);
  // Holds a value here: type is a required field, so read_table has already failed if it was
  // absent or not a known word.
  spec.type = *type;
  return spec;
}

std::expected<std::vector<LocationSpec>, JsonError> read_locations_file(const toml::table& root) {
  std::vector<LocationSpec> locations;
  auto read = read_table(root, "struct LocationsFile", {
      {"location", false,
       [&](const toml::node& v) -> Status {
         const toml::array* array = v.as_array();
         // Tables headed [[location]] form an array; a single [location] is a plain table and is
         // refused here.
         if (array == nullptr) return fault(doc::invalid_type(found(v), "a sequence"), v);
         for (const auto& element : *array) {
           auto spec = read_location_spec(element);
           if (!spec) return forward_error(spec);
           locations.push_back(std::move(*spec));
         }
         return {};
       }},
  });
  if (!read) return forward_error(read);
  return locations;
}

}  // namespace

std::expected<std::vector<LocationSpec>, CoreError> parse_locations(std::string_view text) {
  // The order counts: the nesting check gets only valid UTF-8, and the parser gets only text that
  // has passed both checks.
  if (!text::is_utf8(text)) return std::unexpected(CoreError::refusal("stream did not contain valid UTF-8"));
  if (auto deep = toml_nesting_fault(text)) return std::unexpected(CoreError::refusal(deep->text()));
  toml::table root;
  // toml::parse reports a syntax fault by throwing. Catching it here turns it into the same kind
  // of refusal as a layout fault, with the parser's line and column.
  try {
    root = toml::parse(text, std::string_view("locations.toml"));
  } catch (const toml::parse_error& error) {
    JsonError located{std::string(error.description()), error.source().begin.line, error.source().begin.column};
    return std::unexpected(CoreError::refusal(located.text()));
  }
  auto locations = read_locations_file(root);
  if (!locations) return std::unexpected(CoreError::refusal(locations.error().text()));
  return std::move(*locations);
}

std::expected<std::vector<LocationSpec>, CoreError> read_locations(const std::filesystem::path& workspace) {
  const std::filesystem::path path = workspace / "locations.toml";
  auto file = read_workspace_file(path, kLocationsBound);
  if (!file) return std::unexpected(CoreError::refusal(file.error().text()));
  switch (file->found) {
    case WorkspaceFile::Found::regular: return parse_locations(file->bytes);
    case WorkspaceFile::Found::absent: return std::vector<LocationSpec>{};
    case WorkspaceFile::Found::unreachable:
      return std::unexpected(CoreError::refusal(IoError::from_errno(file->status_error).text()));
    case WorkspaceFile::Found::other: break;
  }
  return std::unexpected(CoreError::refusal(fmt::format("{} is not a regular file", path.string())));
}

}  // namespace pelcro::staging
