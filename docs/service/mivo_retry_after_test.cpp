/*
 * Runs RetryAfterMs over raw header blocks against a fixed clock, so that each date has one
 * expected wait.
 */
#include "docs/service/mivo_retry_after.h"

#include <gtest/gtest.h>

namespace MIVO {
namespace {

// 1994-11-06 08:49:37 UTC.
constexpr u64 kNow = 784111777;

TEST(RetryAfterTest, SecondsAndDatesOfTheLastResponseBecomeTheWait) {
  // With the clock at 08:49:37, the date 08:51:07 is 90 seconds ahead and gives 90000, while
  // 08:49:00 is 37 seconds past and gives 0. "-5" holds a character that is no digit, so it is
  // tried as a date and fails. 999999 is converted and then capped; the much longer number gets
  // the same answer from its length alone. In the redirect rows the second status line discards
  // the 7 of the first response.
  const struct {
    const char* name;
    const char* headers;
    u32 waitMs;
  } rows[] = {
      {"none (control)", "HTTP/1.1 429 Too Many Requests\r\n\r\n", 0},
      {"seconds", "HTTP/1.1 429 Too Many\r\nRetry-After: 3\r\n\r\n", 3000},
      {"any case, spaces", "HTTP/1.1 503 x\r\nretry-AFTER:  12 \r\n\r\n",
       12000},
      {"zero", "HTTP/1.1 503 x\r\nRetry-After: 0\r\n\r\n", 0},
      {"a date 90 s on",
       "HTTP/1.1 503 x\r\nRetry-After: Sun, 06 Nov 1994 08:51:07 GMT\r\n\r\n",
       90000},
      {"a date passed",
       "HTTP/1.1 503 x\r\nRetry-After: Sun, 06 Nov 1994 08:49:00 GMT\r\n\r\n",
       0},
      {"a date in another form",
       "HTTP/1.1 503 x\r\nRetry-After: Sunday, 06-Nov-94 08:51:07 GMT\r\n\r\n",
       0},
      {"a date in another zone",
       "HTTP/1.1 503 x\r\nRetry-After: Sun, 06 Nov 1994 08:51:07 CET\r\n\r\n",
       0},
      {"not a number", "HTTP/1.1 503 x\r\nRetry-After: soon\r\n\r\n", 0},
      {"negative", "HTTP/1.1 503 x\r\nRetry-After: -5\r\n\r\n", 0},
      {"past a day", "HTTP/1.1 503 x\r\nRetry-After: 999999\r\n\r\n",
       kMaxRetryAfterMs},
      {"past any number",
       "HTTP/1.1 503 x\r\nRetry-After: 99999999999999999999999\r\n\r\n",
       kMaxRetryAfterMs},
      {"another header's value",
       "HTTP/1.1 503 x\r\nX-Retry-After: 5\r\nRetry-Afterwards: 6\r\n\r\n", 0},
      {"a redirect's only",
       "HTTP/1.1 302 Found\r\nRetry-After: 7\r\nLocation: /b\r\n\r\n"
       "HTTP/1.1 429 Too Many\r\n\r\n",
       0},
      {"the last response's",
       "HTTP/1.1 302 Found\r\nRetry-After: 7\r\n\r\n"
       "HTTP/1.1 429 Too Many\r\nRetry-After: 2\r\n\r\n",
       2000},
      {"no headers at all", "", 0},
  };
  for (const auto& row : rows) {
    // The row's name is printed with a failure, since all rows share this one check.
    EXPECT_EQ(RetryAfterMs(row.headers, kNow), row.waitMs) << row.name;
  }
}

}  // namespace
}  // namespace MIVO
