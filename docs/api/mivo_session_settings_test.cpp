// The display type and split size are the application's, as its other
// settings are: a session of its own starts with the library's own, and
// what the application set before or while it ran is in force again when
// it ends. The control rows are the application's own sessions.
#include "docs/api/mivo_session_settings.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>

#include "docs/api/mivo_settings.h"
#include "docs/content/mivo_pdf_cache_manager.h"

namespace {

using MIVO::MivoPdfCacheManager;
using MIVO::MivoSessionSettings;
using MIVO::MivoSettings;
using SplitSize = std::optional<std::pair<uint32_t, uint32_t>>;

// The split size the page cache would cut the next loads at, taken back.
SplitSize TakeSplit(MivoPdfCacheManager& cache) {
  uint32_t width = 0;
  uint32_t height = 0;
  if (!cache.TakeSplitSizeForNextLoads(&width, &height)) return std::nullopt;
  return std::make_pair(width, height);
}

struct Row {
  const char* name;
  bool own;             // the session is one of its own
  bool set_before;      // the application sets both before it starts
  bool set_while;       // ... and again while it runs
  uint32_t in_session;  // display type in force while it runs
  SplitSize session_split;  // split size its start-up finds set
};

TEST(MivoSessionSettingsView, DisplayTypeAndSplitSizeAreTheApplications) {
  const Row rows[] = {
      {"own_set_before", true, true, false, 0, std::nullopt},
      {"own_set_while", true, false, true, 0, std::nullopt},
      {"own_set_both", true, true, true, 0, std::nullopt},
      {"application_set_before", false, true, false, 1,
       std::make_pair(300u, 200u)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto cache = std::make_shared<MivoPdfCacheManager>();
    MivoSessionSettings sessions(std::make_shared<MivoSettings>(), cache);
    uint32_t display = 0;
    SplitSize split;
    if (row.set_before) {
      sessions.SetDisplayType(1);
      sessions.SetSplitSize(300, 200);
      display = 1;
      split = std::make_pair(300u, 200u);
    }
    EXPECT_EQ(row.own, sessions.Begin(row.own));
    // The start-up on "docs_mt".
    sessions.KeepApplicationSplitSize();
    EXPECT_EQ(row.in_session, cache->GetDisplayType());
    EXPECT_EQ(row.session_split, TakeSplit(*cache));
    if (row.set_while) {
      sessions.SetDisplayType(2);
      sessions.SetSplitSize(500, 400);
      display = 2;
      split = std::make_pair(500u, 400u);
      if (row.own) {
        EXPECT_EQ(0u, cache->GetDisplayType());
        EXPECT_EQ(std::nullopt, TakeSplit(*cache));
      }
    }
    // The teardown: the page cache is cleared, then the session ends.
    cache->Clear();
    sessions.End();
    EXPECT_EQ(display, cache->GetDisplayType());
    if (row.own) EXPECT_EQ(split, TakeSplit(*cache));
  }
}

}  // namespace
