#include <gtest/gtest.h>

#include "results/group_page.hpp"
#include "results/group_reasons.hpp"
#include "results_fixture.hpp"

namespace pelcro::results {
namespace {

using testing::WrittenRun;

TEST(GroupPage, ReadsTheBreaksOfAWindow) {
  WrittenRun run(testing::described({{.code = "matched", .count = 3},
                                     {.code = "value_differs", .count = 2},
                                     {.code = "no_counterpart", .count = 1, .left = 1, .right = 0, .kind = "unmatched"}}));
  const auto rows = run.page({.range = {{0, 4096}}, .priority_not = 15});
  ASSERT_EQ(testing::ids_of(rows), (std::vector<std::int64_t>{3, 4, 5}));
  const Reasons* reasons = group_reasons(rows[0]);
  ASSERT_NE(reasons, nullptr);
  EXPECT_EQ(reason_code(reasons->primary), ReasonCode::value_differs);
  EXPECT_EQ(explain_reason(reasons->primary).sentence, "amount differs: 103.00 on the left, 104.00 on the right.");
  EXPECT_EQ(reason_code(group_reasons(rows[2])->primary), ReasonCode::no_counterpart);
}

}  // namespace
}  // namespace pelcro::results
