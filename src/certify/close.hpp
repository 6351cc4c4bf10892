#pragma once
// The close of one period: which period read_close shows when none is named, and the period's
// close as the answer's object. A closed period is served from the close stored when it was
// closed; any other is computed afresh for today from the accounts, their due days, the known
// people, the exemptions, the accounts' certification events and runs, and the deliveries the
// period still lacks. Today is the clock's moment in the session's local zone, taken by each
// operation for itself. Runs inside the caller's read transaction; nothing is written.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "certify/coverage.hpp"
#include "certify/periods.hpp"
#include "certify/zones.hpp"
#include "store/core_error.hpp"
#include "store/workspace_context.hpp"
#include "values/time.hpp"

namespace pelcro::certify {

// An account's place in a period's close; the order is the categories' numbers, of which 1 to
// 6 are in scope.
enum class Category : std::uint8_t {
  Excluded,
  NotRequired,
  Certified,
  NeverReconciled,
  Overdue,
  Submitted,
  Open,
  NotDue,
};

// "excluded", "not_required", …, "not_due".
std::string_view category_name(Category category);

// An account's certification in the period, folded from its events in order.
struct CertState {
  enum class Kind : std::uint8_t { None, Submitted, Returned, Certified, Reopened };
  Kind kind = Kind::None;
  std::optional<std::string> submitted_by;
  std::optional<std::string> certified_by;
  bool automatic = false;
};

CertState fold_events(std::span<const CertEventEntry> entries);

struct Placement {
  Category category = Category::NotDue;
  std::optional<std::int64_t> days_overdue;  // set only for an account past its due day
};

// The first rule that applies: no due day (excluded, else not due); certified (excluded, else
// not required when exempted, else certified); otherwise excluded, else not required when
// exempted, else by today against the due day and the runs.
Placement place_account(std::optional<Day> due, const CertState& state, bool excluded,
                        bool exempted, std::uint32_t runs, Day today);

// The sum of the counts of the categories in scope (absent ones count 0).
std::uint32_t count_in_scope(const std::map<std::string, std::uint32_t>& counts);
// True when some account is certified and every account in scope is certified or not required.
bool all_certified_of(const std::map<std::string, std::uint32_t>& counts);

// Of periods newest first: the first open one holding today (both ends included), else the
// first open one, else the newest; none when there is no period.
const CertPeriod* choose_current_period(std::span<const CertPeriod> periods, Day today);

// Reads the periods and chooses among them for today.
std::expected<std::optional<CertPeriod>, CoreError> current_period(
    const WorkspaceContext& workspace, const LocalZone& zone);

// The close of the period of this id (compared byte for byte, NUL included), as the answer's
// "period" object (coverage_json); "there is no period {}: open it first", a Refusal quoting
// the id as text::visible_text shows it, when there is none.
// Every stored close of a "closed" event is read, and one that does not read fails the call
// even when another would be served.
std::expected<nlohmann::json, CoreError> serve_read_close(const WorkspaceContext& workspace,
                                                          const LocalZone& zone,
                                                          std::string_view id);

// The same among periods already read in this transaction, with their stored closes kept
// (read_cert_periods(store, StoredCloses::Kept), or read_cert_periods_keeping(store, id)): the
// period and its events are not read again.
std::expected<nlohmann::json, CoreError> serve_read_close(const WorkspaceContext& workspace,
                                                          const LocalZone& zone,
                                                          std::string_view id,
                                                          std::span<const CertPeriod> periods);

}  // namespace pelcro::certify
