// The per-URL frequency control on its own, with the test's clock: which
// tries a threshold admits, and that the history of a URL goes once its
// window is over, so that a long session fetching ever new page files does
// not keep one entry per file.
#include "kernel/mivo_http_frequency_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kernel/mivo_http_frequency_window_testing.h"
#include "testing/mivo_live_heap_testing.h"

namespace MIVO {
namespace CONNECTION {
namespace {

const u64 kWindow = HttpFrequencyControl::kWindowMs;

// A page file of a converted document, as the downloads name them.
std::string PageUrl(int document, int page) {
  return "https://cdn1.test/doc/" + std::to_string(document) + "/page_" +
         std::to_string(page) + ".pdf?sign=" + std::to_string(page * 7);
}

TEST(HttpFrequencyControlTest, ThresholdCountsTheTriesOfTheLastWindow) {
  const u64 t0 = 1000000;
  struct Step {
    const char* url;
    u64 at;
    bool refused;
  };
  const struct {
    const char* name;
    u32 threshold;
    Step steps[6];
    int count;
  } cases[] = {
      {"one key, whatever the query",
       1,
       {{"http://h/p?a=1", t0, false},
        {"http://h/p?b=2", t0 + 1, false},
        {"http://h/p?c=3", t0 + 2, true},
        {"http://h/q", t0 + 3, false}},
       4},
      {"a try exactly one window old still counts",
       1,
       {{"http://h/p", t0, false},
        {"http://h/p", t0 + 10, false},
        {"http://h/p", t0 + kWindow, true},
        {"http://h/p", t0 + kWindow + 1, false}},
       4},
      {"a refused try is not recorded",
       1,
       {{"http://h/p", t0, false},
        {"http://h/p", t0 + 1, false},
        {"http://h/p", t0 + 2, true},
        {"http://h/p", t0 + 3, true},
        {"http://h/p", t0 + kWindow + 2, false}},
       5},
      {"threshold 0 admits everything",
       0,
       {{"http://h/p", t0, false},
        {"http://h/p", t0, false},
        {"http://h/p", t0, false}},
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpFrequencyControl control;
    control.SetThreshold(c.threshold);
    for (int i = 0; i < c.count; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(c.steps[i].refused,
                control.ShouldRefuse(c.steps[i].url, c.steps[i].at));
    }
  }
  HttpFrequencyControl control;
  EXPECT_FALSE(control.ShouldRefuse("", t0));
  EXPECT_EQ(0u, control.KeyCount());
}

// The room a refused try waits for comes when all but `threshold` of the
// tries in the window have left it, and a try then is admitted; a shortened
// window is the one both use.
TEST(HttpFrequencyControlTest, RoomComesWhenEnoughTriesHaveLeftTheWindow) {
  const u64 t0 = 1000000;
  const struct {
    const char* name;
    u64 window;
    u32 threshold;
    u64 admitted[4];  // offsets from t0
    int count;
    u64 room;  // offset of the room a try at the last admission finds
  } cases[] = {
      {"threshold 1: the older of two leaves", kWindow, 1, {0, 10}, 2,
       kWindow + 1},
      {"threshold 2: the oldest of three leaves", kWindow, 2, {0, 10, 20}, 3,
       kWindow + 1},
      {"threshold 1: the older two of three leave", kWindow, 1, {0, 10, 20}, 3,
       kWindow + 10 + 1},
      {"a shortened window", 500, 1, {0, 10}, 2, 500 + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedFrequencyWindow window(c.window);
    HttpFrequencyControl control;
    // Every try admitted while the threshold allows them.
    control.SetThreshold(static_cast<u32>(c.count));
    for (int i = 0; i < c.count; ++i) {
      ASSERT_FALSE(control.ShouldRefuse("http://h/p?i=1", t0 + c.admitted[i]));
    }
    control.SetThreshold(c.threshold);
    const u64 last = t0 + c.admitted[c.count - 1];
    EXPECT_TRUE(control.ShouldRefuse("http://h/p", last));
    EXPECT_EQ(t0 + c.room, control.RoomAt("http://h/p?j=2", last));
    EXPECT_TRUE(control.ShouldRefuse("http://h/p", t0 + c.room - 1));
    EXPECT_FALSE(control.ShouldRefuse("http://h/p", t0 + c.room));
    EXPECT_EQ(t0, control.RoomAt("http://h/other", t0)) << "an unknown key";
  }
}

// Forgetting old keys keeps a key whose latest try is still in the window:
// its tries there go on counting.
TEST(HttpFrequencyControlTest, AKeyInUseKeepsItsHistoryWhenOthersGo) {
  HttpFrequencyControl control;
  control.SetThreshold(1);
  const u64 t0 = 3000000;
  ASSERT_FALSE(control.ShouldRefuse("http://h/p", t0));
  ASSERT_FALSE(control.ShouldRefuse("http://h/p", t0 + kWindow / 2));
  // Many other keys, a window after the first try: the table drops what is
  // over.
  for (int i = 0; i < 1000; ++i) {
    ASSERT_FALSE(control.ShouldRefuse(PageUrl(1, i), t0 + kWindow + 1));
  }
  // One try of "p" is still in the window: a second one is admitted, a
  // third refused.
  EXPECT_FALSE(control.ShouldRefuse("http://h/p", t0 + kWindow + 2));
  EXPECT_TRUE(control.ShouldRefuse("http://h/p", t0 + kWindow + 3));
}

// Every page file of a 10000-page document is fetched once; a minute later
// the next document's first page comes. The first document's history must
// be gone by then, whatever its size.
TEST(HttpFrequencyControlTest, PagesOfAnEarlierWindowAreForgotten) {
  const int kPages = 10000;
  HttpFrequencyControl control;
  control.SetThreshold(150);
  const size_t heapBefore = mivo_testing::LiveHeapBytes();
  const u64 t0 = 5000000;
  for (int page = 0; page < kPages; ++page) {
    ASSERT_FALSE(control.ShouldRefuse(PageUrl(1, page), t0 + page));
  }
  const size_t heapFull = mivo_testing::LiveHeapBytes();
  EXPECT_LE(control.KeyCount(), static_cast<size_t>(kPages));

  const u64 later = t0 + kPages + kWindow + 1;
  EXPECT_FALSE(control.ShouldRefuse(PageUrl(2, 0), later));
  EXPECT_FALSE(control.ShouldRefuse(PageUrl(2, 1), later));
  const size_t heapAfter = mivo_testing::LiveHeapBytes();
  printf("frequency table: %zu bytes with %d pages in the window, %zu bytes "
         "and %zu keys a window later\n",
         heapFull - heapBefore, kPages,
         heapAfter > heapBefore ? heapAfter - heapBefore : 0,
         control.KeyCount());
  EXPECT_EQ(2u, control.KeyCount());
  // What two keys need, not what ten thousand needed.
  EXPECT_LT(heapAfter, heapBefore + 16 * 1024);
}

// A long session: a new page file every 50 ms for an hour. The table holds
// the keys of the last window, never more.
TEST(HttpFrequencyControlTest, TableStaysBoundedByTheRecentRequests) {
  const u64 kEveryMs = 50;
  const size_t kPerWindow = kWindow / kEveryMs + 1;
  HttpFrequencyControl control;
  control.SetThreshold(150);
  size_t most = 0;
  const u64 t0 = 7000000;
  for (int i = 0; i < 3600 * 1000 / static_cast<int>(kEveryMs); ++i) {
    ASSERT_FALSE(control.ShouldRefuse(PageUrl(i / 1000, i % 1000),
                                      t0 + static_cast<u64>(i) * kEveryMs));
    most = std::max(most, control.KeyCount());
  }
  EXPECT_EQ(kPerWindow, most);
}

}  // namespace
}  // namespace CONNECTION
}  // namespace MIVO
