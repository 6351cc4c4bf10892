#pragma once
// The certification policy: one JSON document kept in versions by the application, of which
// the newest is in force (a built-in policy when there is none). It is read strictly: a
// member this program does not know, a missing or repeated one, or a value of another type
// refuses the whole document. Of it the close uses only the working-day calendar.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "common/document.hpp"
#include "common/errors.hpp"
#include "store/control_store.hpp"
#include "store/core_error.hpp"

namespace pelcro::certify {

// How often an account is certified; also a risk rule's cadence.
enum class Frequency : std::uint8_t { Monthly, Quarterly, Annually };

// "monthly", "quarterly" or "annually".
std::string_view frequency_word(Frequency frequency);
// 1, 3 or 12.
int frequency_months(Frequency frequency);

// How a due day that falls on a non-working day moves.
enum class NonWorking : std::uint8_t { Following, Preceding, AsIs };

struct RiskRule {
  Frequency frequency = Frequency::Monthly;
  bool automatic = false;  // the document's `auto`
};

struct Policy {
  RiskRule high;
  RiskRule medium;
  RiskRule low;
  bool separation = false;
  std::uint32_t lead_days = 0;
  std::uint32_t escalate_after_days = 0;
  std::string escalate_to;                // absent: empty
  std::vector<std::string> working_days;  // weekday words, judged by the calendar
  std::vector<std::string> holidays;  // "YYYY-MM-DD" texts, judged by the calendar; absent: none
  NonWorking non_working = NonWorking::Following;
};

// Monthly high risk by hand, monthly medium and quarterly low risk automatic; separation; lead
// 3 days, escalation after 2 to no one; Monday to Friday, no holidays, "following".
Policy default_policy();

// A policy document, strictly: an object by member name (or the array of the ten members in
// declared order), with the reader's messages and the fault's position.
std::expected<Policy, JsonError> decode_policy(std::string_view text);

// The newest version of cert_policy_version, decoded; the default policy when the table is
// empty. Older versions are never read.
std::expected<Policy, CoreError> read_policy(ControlStore& store);

// A closed-set word: a JSON string compared exactly, or an object whose one member is the word
// with the value null.
doc::Status read(doc::Reader& r, Frequency& out);
doc::Status read(doc::Reader& r, NonWorking& out);
doc::Status read(doc::Reader& r, RiskRule& out);
doc::Status read(doc::Reader& r, Policy& out);

}  // namespace pelcro::certify
