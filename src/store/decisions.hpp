#pragma once
// People's decisions on the items of a done run (resolutions), read from the control database
// in one snapshot, decoded, and folded into the index of what they did to the run's items:
// which of its own items they took out of the list of breaks, and which items they made.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/control_store.hpp"
#include "store/core_error.hpp"
#include "store/workspace_error.hpp"

namespace pelcro {

enum class ResolutionKind { Match, BreakApart, Carry, Lapse, Reject };
enum class EntryRole { Consumed, Made, Broken, Restored };

// "match", "break_apart", "carry", "lapse", "reject".
std::string_view resolution_kind_name(ResolutionKind kind);
// The kind of exactly that name (case-sensitive), or none.
std::optional<ResolutionKind> parse_resolution_kind(std::string_view text);
// "consumed", "made", "broken", "restored".
std::string_view entry_role_name(EntryRole role);
std::optional<EntryRole> parse_entry_role(std::string_view text);

// One row held by an item a decision made.
struct MadeMember {
  std::uint8_t side = 0;  // 0 left, 1 right
  std::uint64_t rid = 0;  // the row's identity
  std::int64_t row = 0;
  std::string role;  // as stored

  friend bool operator==(const MadeMember&, const MadeMember&) = default;
};

// A made member as read, with the made item (entry) it belongs to.
struct MadeMemberRow {
  std::int64_t entry = 0;
  MadeMember member;

  friend bool operator==(const MadeMemberRow&, const MadeMemberRow&) = default;
};

struct ResolutionEntryRow {
  std::int64_t entry = 0;  // an item number
  std::string role;        // as stored

  friend bool operator==(const ResolutionEntryRow&, const ResolutionEntryRow&) = default;
};

// One decision as read, before decoding.
struct ResolutionRow {
  std::int64_t id = 0;
  std::string run;
  std::string kind;  // as stored
  std::optional<std::int64_t> batch;
  std::string actor;
  std::string origin;
  std::int64_t at = 0;  // as stored, uninterpreted
  std::string reason;
  std::string detail;                       // a JSON document, decoded by the review of an item
  std::vector<ResolutionEntryRow> entries;  // in resolution_entry's rowid order
  std::vector<MadeMemberRow> made;          // by entry, side, row
};

struct ResolutionEntry {
  std::int64_t entry = 0;
  EntryRole role = EntryRole::Consumed;

  friend bool operator==(const ResolutionEntry&, const ResolutionEntry&) = default;
};

// One decision, decoded.
struct Resolution {
  std::int64_t id = 0;
  ResolutionKind kind = ResolutionKind::Match;
  std::vector<ResolutionEntry> entries;  // in stored order
  // Each made item's members, by entry number; within one, by side then row.
  std::map<std::int64_t, std::vector<MadeMember>> made;
};

// One item a decision made.
struct MadeItem {
  std::vector<MadeMember> members;
  // The items it was made from, in entry order: the decision's broken entries when it broke a
  // group apart, else its consumed entries.
  std::vector<std::int64_t> sources;
  std::int64_t decision = 0;
  bool apart = false;

  friend bool operator==(const MadeItem&, const MadeItem&) = default;
};

// What a run's decisions, taken in order, did to its items.
struct DecisionIndex {
  // The run's own items that a decision consumed or broke and no later one restored.
  std::set<std::int64_t> taken_out;
  // Made items still standing: not consumed or broken since, or restored since.
  std::map<std::int64_t, MadeItem> standing;
  // Every item any decision made, whatever became of it.
  std::map<std::int64_t, MadeItem> made;
};

// A row identity: an optional "+", then ASCII digits, at most 18446744073709551615. Anything
// else is the conversion failure "Conversion error from type Text at index: 0, “{}” is not a
// row identity".
std::expected<std::uint64_t, SqliteError> parse_row_identity(std::string_view text);

// The run's decisions with their entries and made members, in ascending id, in whatever
// transaction the connection is in.
std::expected<std::vector<ResolutionRow>, WorkspaceError> read_resolution_rows(
    ControlStore& store, std::string_view run);

// read_resolution_rows in one snapshot: inside the connection's open transaction when it has
// one, else in a "BEGIN DEFERRED" transaction of its own.
std::expected<std::vector<ResolutionRow>, WorkspaceError> with_read_transaction(
    ControlStore& store, std::string_view run);

// The run's decisions decoded, in ascending id; the store is the session's read-only
// connection. An unknown kind or role refuses with "decision {id} is of an unknown kind" or
// "decision {id} has an unknown role".
std::expected<std::vector<Resolution>, CoreError> load_resolutions(ControlStore& store,
                                                                   std::string_view run);

// The index of decisions given in ascending id.
DecisionIndex build_decision_index(const std::vector<Resolution>& decisions);

}  // namespace pelcro
