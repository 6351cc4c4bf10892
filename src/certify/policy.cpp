/*
 * Supplies the certification policy in force, either decoded from the newest stored document or
 * built in. The read overloads describe the document's layout from the closed words up through the
 * risk rules to the whole policy, and decode_policy applies that layout to a text. read_policy is
 * the entry that touches the store.
 */
#include "certify/policy.hpp"

#include <array>
#include <utility>

#include "certify/closed_word.hpp"
#include "common/expected.hpp"
#include "staging/document_values.hpp"
#include "store/cert_rows.hpp"
#include "store/core_result.hpp"

namespace pelcro::certify {

namespace {

// frequency_word indexes this table with the enumerator's number, so the order must match
// Frequency.
constexpr std::array<std::string_view, 3> kFrequencies = {"monthly", "quarterly", "annually"};
constexpr std::array<std::string_view, 3> kNonWorking = {"following", "preceding", "as_is"};

}  // namespace

std::string_view frequency_word(Frequency frequency) {
  return kFrequencies[static_cast<std::size_t>(frequency)];
}

int frequency_months(Frequency frequency) {
  switch (frequency) {
    case Frequency::Monthly: return 1;
    case Frequency::Quarterly: return 3;
    case Frequency::Annually: return 12;
  }
  return 1;
}

Policy default_policy() {
  Policy policy;
  // The second value of each pair is the rule's automatic flag.
  policy.high = {Frequency::Monthly, false};
  policy.medium = {Frequency::Monthly, true};
  policy.low = {Frequency::Quarterly, true};
  policy.separation = true;
  policy.lead_days = 3;
  policy.escalate_after_days = 2;
  policy.working_days = {"mon", "tue", "wed", "thu", "fri"};
  policy.non_working = NonWorking::Following;
  return policy;
}

doc::Status read(doc::Reader& r, Frequency& out) { return read_closed_word(r, kFrequencies, out); }

doc::Status read(doc::Reader& r, NonWorking& out) { return read_closed_word(r, kNonWorking, out); }

doc::Status read(doc::Reader& r, RiskRule& out) {
  return r.read_struct("struct RiskRule",
                       {doc::field("frequency", out.frequency), doc::field("auto", out.automatic)},
                       doc::Unknown::refuse);
}

// Eight members are required; escalate_to and holidays may be absent and then stay empty. The
// order listed here matters for a document written as an array.
doc::Status read(doc::Reader& r, Policy& out) {
  return r.read_struct(
      "struct Policy",
      {doc::field("high", out.high), doc::field("medium", out.medium), doc::field("low", out.low),
       doc::field("separation", out.separation), doc::field("lead_days", out.lead_days),
       doc::field("escalate_after_days", out.escalate_after_days),
       doc::field("escalate_to", out.escalate_to, doc::Presence::defaulted),
       doc::field("working_days", out.working_days),
       doc::field("holidays", out.holidays, doc::Presence::defaulted),
       doc::field("non_working", out.non_working)},
      doc::Unknown::refuse);
}

std::expected<Policy, JsonError> decode_policy(std::string_view text) {
  return staging::read_text_document<Policy>(text);
}

std::expected<Policy, CoreError> read_policy(ControlStore& store) {
  auto row = to_core(store.query_optional_row(kCertLatestPolicy, {}, map_cert_version));
  if (!row) return forward_error(row);
  // The default applies only when no version exists. A newest version that does not decode is
  // returned as an error and is not replaced by the default or by an older version.
  if (!*row) return default_policy();
  auto policy = decode_policy((*row)->document);
  if (!policy) return forward_error<CoreError>(policy);
  return std::move(*policy);
}

}  // namespace pelcro::certify
