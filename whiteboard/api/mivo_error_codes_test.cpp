/*
 * Checks the mapping against a second copy of the table, so a pair changed on one side alone
 * fails.
 */
#include "whiteboard/api/mivo_error_codes.h"

#include <gtest/gtest.h>

namespace {

TEST(ToWhiteboardErrorCode, MapsEveryListedCodeAndFailsTheRest) {
  // Two document codes may share a result, as -117 and 256 do, so the mapping cannot be reversed.
  const struct {
    int docs;
    int whiteboard;
  } cases[] = {
      {0, 0},          {-102, 3000003}, {-105, 2010001}, {-110, 2030002},
      {-116, 2030003}, {-115, 2030005}, {-117, 2020002}, {-118, 2030006},
      {-119, 2030007}, {128, 2020001},  {256, 2020002},  {512, 2020003},
      {32, 2020004},   {64, 2020005},
      // Not listed: the generic failure.
      {1, 3000001},    {-1, 3000001},   {-200, 3000001}, {1024, 3000001},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(each.whiteboard, ToWhiteboardErrorCode(each.docs)) << each.docs;
  }
}

}  // namespace
