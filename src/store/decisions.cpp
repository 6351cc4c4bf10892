/*
 * Reads the decisions of one run from the control store and folds them into an index of their
 * effect on the run's items. Three queries fetch decisions, entries and made members, and the
 * reader joins the last two onto the first by decision id. The loader then turns stored names into
 * enum values and groups made members by item. The index builder replays the result in order, so
 * its input must stay in ascending id: a later decision can undo an earlier one.
 */
#include "store/decisions.hpp"
#include "common/expected.hpp"

#include <array>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

namespace pelcro {
namespace {

// The order must follow ResolutionKind, since an enumerator's value is the index here: "carry" at
// index 2 is Carry.
constexpr std::array<std::string_view, 5> kKindNames = {"match", "break_apart", "carry", "lapse",
                                                        "reject"};
// Indexed by EntryRole in the same way, so "broken" at index 2 is Broken.
constexpr std::array<std::string_view, 4> kRoleNames = {"consumed", "made", "broken", "restored"};

// The column order is the one map_resolution reads by position.
constexpr std::string_view kResolutions =
    "SELECT id, run, kind, batch, actor, origin, at, reason, detail FROM resolution "
    "WHERE run = ?1 ORDER BY id";
constexpr std::string_view kEntries =
    "SELECT e.resolution, e.entry, e.role FROM resolution_entry e "
    "JOIN resolution r ON r.id = e.resolution WHERE r.run = ?1 ORDER BY e.rowid";
constexpr std::string_view kMadeMembers =
    "SELECT m.resolution, m.entry, m.side, m.rid, m.row, m.role FROM made_member m "
    "JOIN resolution r ON r.id = m.resolution WHERE r.run = ?1 "
    "ORDER BY m.resolution, m.entry, m.side, m.row";

// Turns the position of the matching name back into the enumerator of that value, which is why the
// arrays follow the enums.
template <class Enum, std::size_t N>
std::optional<Enum> find_name(const std::array<std::string_view, N>& names, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

ResolutionRow map_resolution(Row& row) {
  ResolutionRow out;
  out.id = row.i64(0);
  out.run = row.text(1);
  out.kind = row.text(2);
  out.batch = row.opt_i64(3);
  out.actor = row.text(4);
  out.origin = row.text(5);
  out.at = row.i64(6);
  out.reason = row.text(7);
  out.detail = row.text(8);
  return out;
}

// Keeps the decision's id beside the entry, because one query returns the entries of all the run's
// decisions together.
struct EntryOf {
  std::int64_t resolution = 0;
  ResolutionEntryRow entry;
};

EntryOf map_entry(Row& row) {
  EntryOf out;
  out.resolution = row.i64(0);
  out.entry.entry = row.i64(1);
  out.entry.role = row.text(2);
  return out;
}

struct MemberOf {
  std::int64_t resolution = 0;
  MadeMemberRow member;
};

MemberOf map_made_member(Row& row) {
  MemberOf out;
  out.resolution = row.i64(0);
  out.member.entry = row.i64(1);
  out.member.member.side = row.u8(2);
  std::string_view rid = row.text_view(3);
  // The identity is stored as text, so it is parsed only while the row has read without failure;
  // text that does not parse fails the row.
  if (row.ok()) {
    if (auto parsed = parse_row_identity(rid)) {
      out.member.member.rid = *parsed;
    } else {
      row.fail(std::move(parsed.error()));
    }
  }
  out.member.member.row = row.i64(4);
  out.member.member.role = row.text(5);
  return out;
}

}  // namespace

std::string_view resolution_kind_name(ResolutionKind kind) {
  return kKindNames[static_cast<std::size_t>(kind)];
}

std::optional<ResolutionKind> parse_resolution_kind(std::string_view text) {
  return find_name<ResolutionKind>(kKindNames, text);
}

std::string_view entry_role_name(EntryRole role) {
  return kRoleNames[static_cast<std::size_t>(role)];
}

std::optional<EntryRole> parse_entry_role(std::string_view text) {
  return find_name<EntryRole>(kRoleNames, text);
}

std::expected<std::uint64_t, SqliteError> parse_row_identity(std::string_view text) {
  auto refuse = [&] {
    return std::unexpected(
        SqliteError::conversion(SqlType::Text, 0, fmt::format("“{}” is not a row identity", text)));
  };
  std::string_view digits = text;
  // Only one sign is dropped: "+7" gives 7, while "++7" is refused at its second sign and "+"
  // alone for having no digits.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return refuse();
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return refuse();
    // Both steps are checked because either can overflow. For 18446744073709551615 the last step
    // is 18446744073709551610 + 5, which just fits; a final 6 would overflow the addition and be
    // refused.
    if (__builtin_mul_overflow(value, std::uint64_t{10}, &value) ||
        __builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value)) {
      return refuse();
    }
  }
  return value;
}

std::expected<std::vector<ResolutionRow>, WorkspaceError> read_resolution_rows(
    ControlStore& store, std::string_view run) {
  auto rows = store.query_list(kResolutions, {run}, map_resolution);
  if (!rows) return forward_error(rows);
  // Maps a decision's id to its index in rows, so each entry and member is attached by one lookup.
  // Appending keeps the order the queries sorted by.
  std::unordered_map<std::int64_t, std::size_t> position;
  position.reserve(rows->size());
  for (std::size_t i = 0; i < rows->size(); ++i) position.emplace((*rows)[i].id, i);

  auto entries = store.query_list(kEntries, {run}, map_entry);
  if (!entries) return forward_error(entries);
  for (auto& e : *entries) {
    // One snapshot holds all three reads, so every entry finds its decision.
    if (auto at = position.find(e.resolution); at != position.end()) {
      (*rows)[at->second].entries.push_back(std::move(e.entry));
    }
  }

  auto members = store.query_list(kMadeMembers, {run}, map_made_member);
  if (!members) return forward_error(members);
  for (auto& m : *members) {
    if (auto at = position.find(m.resolution); at != position.end()) {
      (*rows)[at->second].made.push_back(std::move(m.member));
    }
  }
  return rows;
}

std::expected<std::vector<ResolutionRow>, WorkspaceError> with_read_transaction(
    ControlStore& store, std::string_view run) {
  // An open transaction belongs to the caller, so it is used as it stands and neither committed
  // nor rolled back here.
  if (store.in_transaction()) return read_resolution_rows(store, run);
  auto transaction = Transaction::begin(store, TransactionKind::Deferred);
  if (!transaction) return forward_error(transaction);
  auto rows = read_resolution_rows(store, run);
  if (!rows) {
    (void)transaction->rollback();
    return rows;
  }
  // A failed commit discards the rows already read and returns the error instead.
  if (auto committed = transaction->commit(); !committed) {
    return forward_error(committed);
  }
  return rows;
}

std::expected<std::vector<Resolution>, CoreError> load_resolutions(ControlStore& store,
                                                                   std::string_view run) {
  auto rows = with_read_transaction(store, run);
  if (!rows) return forward_error<CoreError>(rows);
  std::vector<Resolution> decisions;
  decisions.reserve(rows->size());
  for (auto& row : *rows) {
    Resolution decision;
    decision.id = row.id;
    auto kind = parse_resolution_kind(row.kind);
    // One undecodable decision fails the whole load, so no caller gets a partial history.
    if (!kind) {
      return std::unexpected(
          CoreError::refusal(fmt::format("decision {} is of an unknown kind", row.id)));
    }
    decision.kind = *kind;
    decision.entries.reserve(row.entries.size());
    for (const auto& entry : row.entries) {
      auto role = parse_entry_role(entry.role);
      if (!role) {
        return std::unexpected(
            CoreError::refusal(fmt::format("decision {} has an unknown role", row.id)));
      }
      decision.entries.push_back({entry.entry, *role});
    }
    for (auto& member : row.made) {
      decision.made[member.entry].push_back(std::move(member.member));
    }
    decisions.push_back(std::move(decision));
  }
  return decisions;
}

// Example: decision 1 consumes 3 and 4 and makes 9, giving taken_out {3, 4} and 9 standing.
// Decision 2 breaks 9 and restores 3 and 4, so both become empty, while made still holds 9.
DecisionIndex build_decision_index(const std::vector<Resolution>& decisions) {
  DecisionIndex index;
  for (const auto& decision : decisions) {
    const bool apart = decision.kind == ResolutionKind::BreakApart;
    // A made item's sources are the whole decision's consumed (or broken) entries, wherever
    // they stand among its entries.
    std::vector<std::int64_t> sources;
    const EntryRole source_role = apart ? EntryRole::Broken : EntryRole::Consumed;
    for (const auto& entry : decision.entries) {
      if (entry.role == source_role) sources.push_back(entry.entry);
    }
    for (const auto& entry : decision.entries) {
      const std::int64_t e = entry.entry;
      // Tells an item made by a decision from one of the run's own, which decides whether standing
      // or taken_out changes below.
      const bool was_made = index.made.contains(e);
      switch (entry.role) {
        case EntryRole::Made: {
          MadeItem item;
          if (auto members = decision.made.find(e); members != decision.made.end()) {
            item.members = members->second;
          }
          item.sources = sources;
          item.decision = decision.id;
          item.apart = apart;
          // Copied here before the move into made; the other order would store an emptied item as
          // standing.
          index.standing.insert_or_assign(e, item);
          index.made.insert_or_assign(e, std::move(item));
          break;
        }
        case EntryRole::Consumed:
        case EntryRole::Broken:
          if (was_made) {
            index.standing.erase(e);
          } else {
            index.taken_out.insert(e);
          }
          break;
        case EntryRole::Restored:
          if (was_made) {
            // The standing copy was erased when the item was consumed or broken, so it is rebuilt
            // from made, which never drops an item.
            index.standing.insert_or_assign(e, index.made.at(e));
          } else {
            index.taken_out.erase(e);
          }
          break;
      }
    }
  }
  return index;
}

}  // namespace pelcro
