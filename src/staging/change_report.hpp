#pragma once
// How a staged version differs from the version before it, stored in staged_version.change as
// one JSON object tagged by "by". This server carries it and computes nothing from it.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/document.hpp"
#include "common/errors.hpp"

namespace pelcro::staging {

// The alternatives of ChangeReport, defined apart so that each is complete (and default
// constructible) where the variant is declared.
namespace change_parts {

struct Key {
  std::vector<std::string> key;
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
  std::uint64_t changed = 0;
  std::uint64_t duplicate_keys = 0;
  std::uint64_t null_keys = 0;
  friend bool operator==(const Key&, const Key&) = default;
};

struct Content {
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
  friend bool operator==(const Content&, const Content&) = default;
};

struct Appended {
  std::uint64_t added = 0;
  friend bool operator==(const Appended&, const Appended&) = default;
};

struct Independent {
  std::uint64_t previous_rows = 0;
  std::uint64_t rows = 0;
  bool identical = false;
  friend bool operator==(const Independent&, const Independent&) = default;
};

}  // namespace change_parts

struct ChangeReport {
  using Key = change_parts::Key;
  using Content = change_parts::Content;
  using Appended = change_parts::Appended;
  using Independent = change_parts::Independent;
  // "key", "content", "appended", "independent".
  std::variant<Key, Content, Appended, Independent> value;
  friend bool operator==(const ChangeReport&, const ChangeReport&) = default;
};

// The change column's whole text: one report, then only white space.
std::expected<ChangeReport, JsonError> read_change_report(std::string_view text);

doc::Status read(doc::Reader& r, ChangeReport& out);

}  // namespace pelcro::staging
