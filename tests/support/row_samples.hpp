#pragma once
// A well-formed row of each table the certification, schedule, tracked-break, comment,
// narrative and conversation readers read, to insert as it is or with some cells replaced:
//
//   ws.insert("schedule", with(schedule_row("nightly"), {{"keep_days", -1}}));
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "support/workspace_builder.hpp"

namespace pelcro::testing {

// `row` with each override's column set to its value (a column the row lacks is added).
std::vector<Cell> with(std::vector<Cell> row, std::initializer_list<Cell> overrides);

std::vector<Cell> cert_period_row(std::string_view id, std::string_view first_day,
                                  std::string_view last_day);
std::vector<Cell> cert_event_row(std::int64_t seq, std::string_view period,
                                 std::string_view account);
std::vector<Cell> cert_period_event_row(std::int64_t seq, std::string_view period);
std::vector<Cell> cert_due_row(std::int64_t seq, std::string_view period, std::string_view account);
std::vector<Cell> cert_account_version_row(std::string_view account, std::int64_t version);
std::vector<Cell> cert_policy_version_row(std::int64_t version);
std::vector<Cell> cert_not_required_row(std::int64_t seq, std::string_view period,
                                        std::string_view account);
std::vector<Cell> expectation_event_row(std::int64_t seq, std::string_view location,
                                        std::string_view due);
std::vector<Cell> schedule_row(std::string_view name);
std::vector<Cell> schedule_fire_row(std::string_view schedule, std::int64_t due_at);

std::vector<Cell> chat_turn_row(std::string_view scope, std::int64_t seq);

std::vector<Cell> tracked_fold_row(std::string_view run);
std::vector<Cell> tracked_break_row(std::int64_t id);
std::vector<Cell> tracked_seen_row(std::string_view run, std::int64_t group_id,
                                   std::int64_t break_id);
std::vector<Cell> comment_row(std::string_view run, std::int64_t group_id);
std::vector<Cell> narrative_row(std::string_view recon, std::string_view job,
                                std::int64_t template_version, std::string_view digest);
std::vector<Cell> narrative_event_row(std::int64_t narrative);
std::vector<Cell> narrative_setting_row(std::string_view recon, std::int64_t enabled);

}  // namespace pelcro::testing
