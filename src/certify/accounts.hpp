#pragma once
// The accounts of the certification close: one JSON document, the `Account`, per account
// key, kept in versions by the application. The close works with every key's newest version;
// every version is decoded, though, so one malformed version, even an old one, fails every
// computed close while it is stored. `Account`, `Scope` and `Criteria` are strict;
// `Acceptable` and its `Decimal` skip members they do not know.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "certify/policy.hpp"
#include "common/document.hpp"
#include "common/errors.hpp"
#include "store/control_store.hpp"
#include "store/core_error.hpp"
#include "values/decimal.hpp"

namespace pelcro::certify {

enum class Risk : std::uint8_t { High, Medium, Low };
enum class Level : std::uint8_t { Balance, Transaction };

// "high", "medium" or "low".
std::string_view risk_word(Risk risk);
// "balance" or "transaction".
std::string_view level_word(Level level);

struct Acceptable {
  Decimal amount;
  std::string unit;
};

struct Scope {
  std::string column;
  std::string value;
};

struct Criteria {
  std::optional<std::uint32_t> max_item_age_days;
  bool no_unexplained = false;
};

struct Account {
  std::string code;
  std::string name;
  std::string purpose;  // absent: empty
  std::string owner;    // absent: empty
  Risk risk = Risk::High;
  Acceptable acceptable;
  Frequency frequency = Frequency::Monthly;
  Level level = Level::Balance;
  std::string recon;
  std::optional<Scope> scope;
  std::optional<Criteria> auto_certify;
  bool require_evidence = false;
  // Any text, the empty one included, excludes the account.
  std::optional<std::string> excluded;
};

// One attributes document: an object by member name, or the array of the members in declared
// order reaching at least `recon` (the four after it then take their defaults).
std::expected<Account, JsonError> decode_account(std::string_view text);

// Every account key's newest version, in ascending byte order of the key. The key itself is
// not kept: an entry is known by its document's `code`. All rows are fetched before the first
// is decoded, and the first that fails to decode fails the read.
std::expected<std::vector<Account>, CoreError> read_account_versions(ControlStore& store);

doc::Status read(doc::Reader& r, Risk& out);
doc::Status read(doc::Reader& r, Level& out);
doc::Status read(doc::Reader& r, Acceptable& out);
doc::Status read(doc::Reader& r, Scope& out);
doc::Status read(doc::Reader& r, Criteria& out);
doc::Status read(doc::Reader& r, Account& out);

}  // namespace pelcro::certify
