/*
 * Pins the exact SQL text that the results filter helpers produce, so a change in spacing, order
 * of conditions or quoting fails a test. Each row of the case table goes through
 * results_filter_sql twice, once in the literal form and once in the default form, and both
 * results are compared as whole strings. The later tests call match_group_condition and the
 * smaller text helpers directly. Nothing here runs the SQL.
 */
#include "results/results_filter.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "results/results_access.hpp"
#include "support/case_name.hpp"

namespace pelcro::results {
namespace {

// Unsorted and with a repeat, so rendering that sorted the ids or dropped duplicates would not
// give "7, 3, 7".
const std::vector<std::int64_t> kIds{7, 3, 7};
// A list that is set but empty differs from one left unset: it renders as false and matches no
// row, while an unset list adds no condition.
const std::vector<std::int64_t> kNoIds{};

struct FilterCase {
  std::string name;
  ResultsFilter filter;
  std::string column;
  std::string literal;
  // The fallback cannot hide an expected empty text, since even a filter with nothing set renders
  // as "true".
  std::string bounded;  // empty: as the literal form
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FilterCase. A failing case then prints its name instead of a dump of its bytes.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class FilterSql : public ::testing::TestWithParam<FilterCase> {};

// The second call leaves out the form argument, so it also pins which form callers get by default.
TEST_P(FilterSql, RendersEachFieldInItsOrder) {
  const FilterCase& c = GetParam();
  EXPECT_EQ(results_filter_sql(c.filter, c.column, StatementForm::literal), c.literal);
  EXPECT_EQ(results_filter_sql(c.filter, c.column), c.bounded.empty() ? c.literal : c.bounded);
}

// The two forms differ only when a priority condition is combined with an id condition. With range
// 4096 to 8192 and priority 10, the default form repeats "group_id >= 4096 AND group_id < 8192"
// inside the sub-select, while the literal form keeps it outside only. The repeated conditions use
// plain group_id even when the outer column is m.group_id, because the sub-select reads
// match_group without an alias. Rows with a NULL priority pass both priority conditions: IS
// DISTINCT FROM 15 is true for NULL, where <> would drop them.
INSTANTIATE_TEST_SUITE_P(
    Fields, FilterSql,
    ::testing::Values(
        FilterCase{"Nothing", {}, "group_id", "true", ""},
        FilterCase{"SingleId", {.single = 5}, "group_id", "true AND group_id = 5", ""},
        FilterCase{"NegativeSingleId", {.single = -1}, "group_id", "true AND group_id = -1", ""},
        FilterCase{"IdListInOrderWithRepeats",
                   {.ids = kIds},
                   "group_id",
                   "true AND group_id IN (7, 3, 7)",
                   ""},
        FilterCase{"EmptyIdList", {.ids = kNoIds}, "group_id", "true AND false", ""},
        FilterCase{"Range",
                   {.range = {{-10, 5}}},
                   "group_id",
                   "true AND group_id >= -10 AND group_id < 5",
                   ""},
        FilterCase{"EmptyRangeUnchanged",
                   {.range = {{9, 2}}},
                   "group_id",
                   "true AND group_id >= 9 AND group_id < 2",
                   ""},
        FilterCase{"PriorityEqual",
                   {.priority = 13},
                   "group_id",
                   "true AND group_id IN (SELECT group_id FROM match_group WHERE (primary_priority "
                   "= 13 OR primary_priority IS NULL))",
                   ""},
        FilterCase{"PriorityNotEqual",
                   {.priority_not = 15},
                   "m.group_id",
                   "true AND m.group_id IN (SELECT group_id FROM match_group WHERE "
                   "primary_priority IS DISTINCT FROM 15)",
                   ""},
        FilterCase{"ListBreaksWindow",
                   {.range = {{4096, 8192}}, .priority = 10, .priority_not = 15},
                   "group_id",
                   "true AND group_id >= 4096 AND group_id < 8192"
                   " AND group_id IN (SELECT group_id FROM match_group WHERE (primary_priority = "
                   "10 OR primary_priority IS NULL))"
                   " AND group_id IN (SELECT group_id FROM match_group WHERE primary_priority IS "
                   "DISTINCT FROM 15)",
                   "true AND group_id >= 4096 AND group_id < 8192"
                   " AND group_id IN (SELECT group_id FROM match_group WHERE group_id >= 4096 AND "
                   "group_id < 8192"
                   " AND (primary_priority = 10 OR primary_priority IS NULL))"
                   " AND group_id IN (SELECT group_id FROM match_group WHERE group_id >= 4096 AND "
                   "group_id < 8192"
                   " AND primary_priority IS DISTINCT FROM 15)"},
        FilterCase{"EveryFieldUnderAnAlias",
                   {.single = 1, .ids = kIds, .range = {{0, 9}}, .priority = 2, .priority_not = 15},
                   "m.group_id",
                   "true AND m.group_id = 1 AND m.group_id IN (7, 3, 7) AND m.group_id >= 0 AND "
                   "m.group_id < 9"
                   " AND m.group_id IN (SELECT group_id FROM match_group WHERE (primary_priority = "
                   "2 OR primary_priority IS NULL))"
                   " AND m.group_id IN (SELECT group_id FROM match_group WHERE primary_priority IS "
                   "DISTINCT FROM 15)",
                   "true AND m.group_id = 1 AND m.group_id IN (7, 3, 7) AND m.group_id >= 0 AND "
                   "m.group_id < 9"
                   " AND m.group_id IN (SELECT group_id FROM match_group WHERE group_id = 1 AND "
                   "group_id IN (7, 3, 7)"
                   " AND group_id >= 0 AND group_id < 9 AND (primary_priority = 2 OR "
                   "primary_priority IS NULL))"
                   " AND m.group_id IN (SELECT group_id FROM match_group WHERE group_id = 1 AND "
                   "group_id IN (7, 3, 7)"
                   " AND group_id >= 0 AND group_id < 9 AND primary_priority IS DISTINCT FROM 15)"},
        FilterCase{"AnEmptyListInsideTheSubSelectToo",
                   {.ids = kNoIds, .priority_not = 15},
                   "group_id",
                   "true AND false AND group_id IN (SELECT group_id FROM match_group WHERE "
                   "primary_priority IS DISTINCT FROM 15)",
                   "true AND false AND group_id IN (SELECT group_id FROM match_group WHERE false "
                   "AND primary_priority "
                   "IS DISTINCT FROM 15)"}),
    pelcro::testing::CaseName{});

// A statement over match_group alone selects by its own columns, without the sub-selects.
TEST(MatchGroupCondition, WritesTheCodesOnTheTablesOwnColumn) {
  // The leading "true" keeps the text a valid condition when no field is set, and lets each
  // further condition simply start with AND.
  EXPECT_EQ(match_group_condition({}), "true");
  // The upper bound is exclusive, so the largest 64-bit id is itself outside this range.
  EXPECT_EQ(match_group_condition(
                {.range = {{4096, 9223372036854775807}}, .priority = 10, .priority_not = 15}),
            "true AND group_id >= 4096 AND group_id < 9223372036854775807"
            " AND (primary_priority = 10 OR primary_priority IS NULL) AND primary_priority IS "
            "DISTINCT FROM 15");
  // Conditions add up rather than replace each other: id 3 passes both, while id 7 is in the list
  // but fails the single id.
  EXPECT_EQ(match_group_condition({.single = 3, .ids = kIds}),
            "true AND group_id = 3 AND group_id IN (7, 3, 7)");
}

TEST(StatementText, JoinIdsInTheGivenOrder) {
  // An empty list gives empty text, which is no valid content for IN (...), so the filter has to
  // treat that case separately.
  EXPECT_EQ(join_ids(std::vector<std::int64_t>{}), "");
  // INT64_MIN has no positive counterpart in 64 bits, so code that negated it before printing
  // would overflow.
  EXPECT_EQ(join_ids(std::vector<std::int64_t>{9, -5, 9, INT64_MIN}),
            "9, -5, 9, -9223372036854775808");
}

TEST(StatementText, QuoteIdentDoublesQuotesAndRefusesNul) {
  EXPECT_EQ(quote_ident("amount").value(), "\"amount\"");
  // Both inner quotes are doubled and one more pair wraps the name, so the result ends in three
  // quotes.
  EXPECT_EQ(quote_ident("say \"hi\"").value(), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(quote_ident("").value(), "\"\"");
  // The explicit length keeps the NUL and the b; built from the pointer alone, the view would end
  // after the a.
  auto refused = quote_ident(std::string_view("a\0b", 3));
  // ASSERT rather than EXPECT, so the test stops before it reads an error from a result that holds
  // a value.
  ASSERT_FALSE(refused);
  EXPECT_EQ(describe_error(refused.error()),
            "a name quoted into a results statement cannot hold a NUL character");
}

TEST(StatementText, CastVarcharQuotesEachName) {
  const std::vector<std::string> names{"__plc_row", "a\"b"};
  // Output order follows the input, and the quote inside a"b is doubled before the name goes into
  // the CAST.
  EXPECT_EQ(cast_varchar(names).value(), (std::vector<std::string>{"CAST(\"__plc_row\" AS VARCHAR)",
                                                                   "CAST(\"a\"\"b\" AS VARCHAR)"}));
}

}  // namespace
}  // namespace pelcro::results
