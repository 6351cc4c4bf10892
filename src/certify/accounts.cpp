/*
 * Turns stored account documents into Account values and picks the newest version for each key.
 * The read overloads describe each type's members to the document reader, and the one for Account
 * reaches the others through its fields. decode_account runs them on one text, and
 * read_account_versions runs it on every stored row, passing on the first error it meets.
 */
#include "certify/accounts.hpp"

#include <array>
#include <map>
#include <utility>

#include "certify/closed_word.hpp"
#include "common/expected.hpp"
#include "staging/document_values.hpp"
#include "store/cert_rows.hpp"
#include "store/core_result.hpp"

namespace pelcro::certify {

namespace {

// Both arrays must keep the order of their enums, because risk_word and level_word index them by
// enum value: Risk::Medium is 1 and gives "medium". The same arrays serve reading, so a word is
// spelled in one place.
constexpr std::array<std::string_view, 3> kRisks = {"high", "medium", "low"};
constexpr std::array<std::string_view, 2> kLevels = {"balance", "transaction"};

}  // namespace

std::string_view risk_word(Risk risk) { return kRisks[static_cast<std::size_t>(risk)]; }
std::string_view level_word(Level level) { return kLevels[static_cast<std::size_t>(level)]; }

doc::Status read(doc::Reader& r, Risk& out) { return read_closed_word(r, kRisks, out); }
doc::Status read(doc::Reader& r, Level& out) { return read_closed_word(r, kLevels, out); }

// Unlike the readers below, this one does not ask for unknown members to be refused.
doc::Status read(doc::Reader& r, Acceptable& out) {
  return r.read_struct("struct Acceptable",
                       {staging::field_with<staging::read_decimal_into>("amount", out.amount),
                        doc::field("unit", out.unit)});
}

doc::Status read(doc::Reader& r, Scope& out) {
  return r.read_struct("struct Scope",
                       {doc::field("column", out.column), doc::field("value", out.value)},
                       doc::Unknown::refuse);
}

doc::Status read(doc::Reader& r, Criteria& out) {
  return r.read_struct(
      "struct Criteria",
      {doc::field("max_item_age_days", out.max_item_age_days, doc::Presence::defaulted),
       doc::field("no_unexplained", out.no_unexplained, doc::Presence::defaulted)},
      doc::Unknown::refuse);
}

// The fields stand in the declared order of Account, which a document written as an array follows,
// so a new member cannot be put in the middle without shifting the ones after it. Members marked
// as defaulted may be absent and keep the initial value from the struct.
doc::Status read(doc::Reader& r, Account& out) {
  return r.read_struct(
      "struct Account",
      {doc::field("code", out.code), doc::field("name", out.name),
       doc::field("purpose", out.purpose, doc::Presence::defaulted),
       doc::field("owner", out.owner, doc::Presence::defaulted), doc::field("risk", out.risk),
       doc::field("acceptable", out.acceptable), doc::field("frequency", out.frequency),
       doc::field("level", out.level), doc::field("recon", out.recon),
       doc::field("scope", out.scope, doc::Presence::defaulted),
       doc::field("auto_certify", out.auto_certify, doc::Presence::defaulted),
       doc::field("require_evidence", out.require_evidence, doc::Presence::defaulted),
       doc::field("excluded", out.excluded, doc::Presence::defaulted)},
      doc::Unknown::refuse);
}

std::expected<Account, JsonError> decode_account(std::string_view text) {
  return staging::read_text_document<Account>(text);
}

std::expected<std::vector<Account>, CoreError> read_account_versions(ControlStore& store) {
  auto rows = to_core(store.query_list(kCertAccountVersions, {std::nullopt}, map_cert_version));
  if (!rows) return forward_error(rows);
  // Rows come by account then version, so the entry left for a key is its newest version;
  // std::string orders keys by their bytes, as SQLite does.
  std::map<std::string, Account> newest;
  for (CertVersionRow& row : *rows) {
    // Decoding comes before the map is touched, so a row that a later version would replace can
    // still end the read with its error.
    auto account = decode_account(row.document);
    if (!account) return forward_error<CoreError>(account);
    newest.insert_or_assign(std::move(row.key), std::move(*account));
  }
  std::vector<Account> accounts;
  accounts.reserve(newest.size());
  // The map's order carries over, so the result is sorted by key, which need not be the order of
  // the accounts' codes.
  for (auto& [key, account] : newest) accounts.push_back(std::move(account));
  return accounts;
}

}  // namespace pelcro::certify
