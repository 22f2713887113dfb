#include "docs/service/mivo_doc_token.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "xplatform/common/mivobootclock.h"
#include "xplatform/common/mivotime.h"

namespace MIVO {
namespace {

// Moves the process's clocks for one test and puts them back.
class ClockOffset {
 public:
  ClockOffset() { mivo_clock_set_test_offset_ms(0); }
  ~ClockOffset() { mivo_clock_set_test_offset_ms(0); }
  void AdvanceSeconds(int64 seconds) {
    offset_ms_ += seconds * 1000;
    mivo_clock_set_test_offset_ms(offset_ms_);
  }

 private:
  int64 offset_ms_ = 0;
};

TEST(DocTokenCacheTest, ReusedForTwelveHundredSeconds) {
  struct Case {
    int64 ageSeconds;
    bool valid;
  };
  // Real time only passes between Store and IsValid, so the edges are exact.
  const Case cases[] = {{0, true}, {1199, true}, {1200, false},
                        {1800, false}, {100000, false}};
  for (const Case& c : cases) {
    ClockOffset clock;
    DocTokenCache cache;
    cache.Store("tok");
    clock.AdvanceSeconds(c.ageSeconds);
    EXPECT_EQ(cache.IsValid(), c.valid) << c.ageSeconds;
  }
}

// Time asleep ages a token as time awake does, and setting the wall clock
// (back or forward) changes nothing: a token is kept for its life counted
// on a clock that runs through a suspend and never goes backwards.
TEST(DocTokenCacheTest, SleepAgesATokenAndTheWallClockDoesNot) {
  struct Case {
    const char* name;
    int64 sleptSeconds;
    int64 wallStepSeconds;
    bool valid;
  };
  const Case cases[] = {
      {"short sleep", 600, 0, true},
      {"sleep past its reuse", 1200, 0, false},
      {"an hour asleep", 3600, 0, false},
      {"wall clock set back, asleep past its life", 1800, -7200, false},
      {"wall clock set back an hour", 0, -3600, true},
      {"wall clock set forward a day", 0, 86400, true},
  };
  for (const Case& c : cases) {
    DocTokenCache cache;
    cache.Store("tok");
    mivo_clock_set_test_sleep_ms(c.sleptSeconds * 1000);
    mivo_clock_set_test_wall_offset_ms(c.wallStepSeconds * 1000);
    EXPECT_EQ(cache.IsValid(), c.valid) << c.name;
    mivo_clock_set_test_sleep_ms(0);
    mivo_clock_set_test_wall_offset_ms(0);
  }
}

TEST(DocTokenCacheTest, EmptyOrClearedIsNeverValid) {
  DocTokenCache cache;
  EXPECT_FALSE(cache.IsValid());
  cache.Store("");
  EXPECT_FALSE(cache.IsValid());
  cache.Store("tok");
  ASSERT_TRUE(cache.IsValid());
  cache.Clear();
  EXPECT_FALSE(cache.IsValid());
  EXPECT_EQ(cache.token(), "");
}

TEST(DocTokenReplyTest, Cases) {
  struct Case {
    const char* name;
    uint32_t result;
    const char* body;  // null: no body
    int32_t code;
    const char* token;
  };
  const Case cases[] = {
      {"token", 0, R"({"ret":{"code":0},"doc_token":"abc"})", 0, "abc"},
      {"code 0 without token", 0, R"({"ret":{"code":0}})", -103, ""},
      {"code 0 with empty token", 0, R"({"ret":{"code":0},"doc_token":""})",
       -103, ""},
      {"refused", 0, R"({"ret":{"code":40001},"doc_token":"x"})", 40001, ""},
      {"connection failure", 1200006, nullptr, -102, ""},
      {"http failure", 1300500, nullptr, -101, ""},
      {"damaged", 0, "{", -103, ""},
  };
  for (const Case& c : cases) {
    auto body = c.body ? std::make_shared<std::string>(c.body) : nullptr;
    const DocTokenReply reply = ReadDocTokenReply(1, c.result, body);
    EXPECT_EQ(reply.code, c.code) << c.name;
    EXPECT_EQ(reply.token, c.token) << c.name;
  }
}

}  // namespace
}  // namespace MIVO
