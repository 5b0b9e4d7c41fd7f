#include "http/reply_budget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

// A request waits for a turn to build a view only until its deadline: past
// it, its connection is closed and nothing is built for it. A turn not
// taken is not given back either.
TEST(ReplyBudgetTest, ATurnThatDoesNotComeByTheDeadlineIsNotTaken) {
  tarn::ReplyBudget budget(1 << 20, 1 << 10);
  static_assert(tarn::ReplyBudget::kBuilds == 2, "the cases below hold every turn");
  auto first = std::make_unique<tarn::ReplyBudget::Build>(budget, Clock::now());
  const tarn::ReplyBudget::Build second(budget, Clock::now());
  ASSERT_TRUE(first->room());
  ASSERT_TRUE(second.room());

  {
    const tarn::ReplyBudget::Build late(budget, Clock::now() + std::chrono::milliseconds(20));
    EXPECT_FALSE(late.room());
  }
  EXPECT_FALSE(tarn::ReplyBudget::Build(budget, Clock::now()).room())
      << "the late request's end gave back a turn it never had";

  first.reset();
  EXPECT_TRUE(tarn::ReplyBudget::Build(budget, Clock::now()).room());
}

TEST(ReplyBudgetTest, NoViewIsBuiltWhileTheBudgetIsSpent) {
  tarn::ReplyBudget budget(4096, 1024);
  {
    const tarn::ReplyBudget::Hold small(budget, 1024);
    EXPECT_TRUE(small.granted());
    EXPECT_EQ(budget.in_flight(), 0u) << "a small reply is not counted";
  }
  const tarn::ReplyBudget::Hold large(budget, 4096);
  ASSERT_TRUE(large.granted());
  EXPECT_FALSE(tarn::ReplyBudget::Hold(budget, 2048).granted());
  EXPECT_FALSE(tarn::ReplyBudget::Build(budget, Clock::now()).room());
}

}  // namespace
