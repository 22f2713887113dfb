/*
 * Checks that MIVO_ASSERT evaluates a true condition once and continues, and that a false one
 * prints its text and aborts.
 */
#include "xplatform/common/mivoassert.h"

#include "gtest/gtest.h"

namespace {

TEST(MivoAssert, PassingConditionContinues) {
  int evaluated = 0;
  MIVO_ASSERT(++evaluated == 1);
  EXPECT_EQ(1, evaluated);
}

TEST(MivoAssertDeathTest, FailingConditionPrintsTheExpressionAndAborts) {
  const char* data = nullptr;
  EXPECT_DEATH(MIVO_ASSERT(data), "assertion failed: data \\(.*mivoassert_test.cpp:[0-9]+\\)");
}

}  // namespace
