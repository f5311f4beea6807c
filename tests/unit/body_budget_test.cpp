#include "http/body_budget.h"

#include <memory>
#include <utility>

#include <gtest/gtest.h>

namespace {

TEST(BodyBudget, SharesGrowWithinTheBudgetAndGiveBackWhenTheyGo) {
  BodyBudget budget(100);
  BodyBudget::Share a = budget.share();
  EXPECT_TRUE(a.cover(60));
  EXPECT_TRUE(a.cover(40)) << "already covered";
  EXPECT_EQ(a.bytes(), 60u);
  {
    BodyBudget::Share b = budget.share();
    EXPECT_FALSE(b.cover(41));
    EXPECT_EQ(b.bytes(), 0u) << "a refused share takes nothing";
    EXPECT_TRUE(b.cover(40));
    EXPECT_EQ(budget.in_use(), 100u);
    EXPECT_FALSE(a.cover(61));
    EXPECT_EQ(a.bytes(), 60u);
  }
  EXPECT_EQ(budget.in_use(), 60u);
  BodyBudget::Share moved = std::move(a);
  EXPECT_EQ(budget.in_use(), 60u) << "a move hands the share on";
  moved.reset();
  EXPECT_EQ(budget.in_use(), 0u);
}

}  // namespace
