// The preference refetch timers of the controller, run in this process so
// the test can move the controller's clock instead of waiting for days.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "docs/api/mivo_callback_bridge.h"
#include "docs/api/mivo_docs_impl.h"
#include "docs/api/mivo_folio_test_host.h"
#include "docs/api/mivo_settings.h"
#include "testing/mivo_hex_testing.h"
#include "xplatform/common/mivofile_testdir.h"
#include "xplatform/common/mivotime.h"

namespace {

const ::testing::Environment* const g_host_environment =
    ::testing::AddGlobalTestEnvironment(
        new mivo_docs_testing::FolioTestHost::Environment());

// Init and load answers of the in-process controller.
struct Answers {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<unsigned, int>> got;

  void Add(unsigned seq, int error) {
    std::lock_guard<std::mutex> hold(lock);
    got.emplace_back(seq, error);
    changed.notify_all();
  }
  // The error of `seq` once answered; 1 when it never is.
  int WaitFor(unsigned seq) {
    std::unique_lock<std::mutex> hold(lock);
    int error = 1;
    changed.wait_for(hold, std::chrono::seconds(60), [&] {
      for (const auto& answer : got) {
        if (answer.first == seq) {
          error = answer.second;
          return true;
        }
      }
      return false;
    });
    return error;
  }
};

Answers g_answers;

void OnInit(unsigned seq, int error, void*) { g_answers.Add(seq, error); }
void OnLoad(unsigned seq, int error, int, const char*, const MivoDocsPageInfo*,
            int, void*) {
  g_answers.Add(seq, error);
}

class RefetchTimerTest : public mivo::testing::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    MIVO_REQUIRE_STANDIN_HOST();
    mivo_clock_set_test_offset_ms(0);
    impl_ = MIVO::MivoDocsImpl::GetInstance();
    impl_->callbacks().SetCallback(MIVO::kSlotInit,
                                   reinterpret_cast<void*>(&OnInit), nullptr);
    impl_->callbacks().SetCallback(MIVO::kSlotLoad,
                                   reinterpret_cast<void*>(&OnLoad), nullptr);
  }

  void TearDown() override {
    if (impl_ != nullptr) {
      impl_->Uninit();
      RoundTrip();  // "docs_mt" idle before the process may exit
    }
    mivo_clock_set_test_offset_ms(0);
    FileTest::TearDown();
  }

  mivo_testing::StandInHost& Host() {
    return *mivo_docs_testing::FolioTestHost::Get().standin();
  }

  size_t RequestsFor(const std::string& path) {
    return Host().RequestsFor(path).size();
  }

  // Runs everything queued on "docs_mt" so far, due timers included.
  void RoundTrip() {
    EXPECT_EQ(g_answers.WaitFor(impl_->LoadPdf("", "")),
              kMivoDocsInvalidArgument);
  }

  MIVO::MivoDocsImpl* impl_ = nullptr;
};

struct RefetchCase {
  unsigned appId;
  bool hostDown;       // every preference request answered with 503
  int initError;       // reported by the start-up
  int64 refetchDelay;  // until the next fetch cycle
};

TEST_F(RefetchTimerTest, NextCycleStartsAfterItsDelayOnTheMovedClock) {
  const RefetchCase cases[] = {
      {21, false, 0, 600000},
  };
  const std::string sign(32, 'r');
  for (const RefetchCase& c : cases) {
    SCOPED_TRACE(c.appId);
    const std::string folder = dir_ + "/app" + std::to_string(c.appId);
    const std::string path =
        "/online/live/" + std::to_string(c.appId) + "/doc_init.html";
    const std::string signHex = mivo::testing::ToHex(
        reinterpret_cast<const uint8_t*>(sign.data()), sign.size());
    ASSERT_TRUE(
        Host().Ok("app " + std::to_string(c.appId) + " " + signHex));
    if (c.hostDown) {
      ASSERT_TRUE(Host().Ok("fault " + path + " status 503"));
    }
    const unsigned seq =
        impl_->Init(c.appId, reinterpret_cast<const unsigned char*>(sign.data()),
                    32, folder);
    ASSERT_EQ(g_answers.WaitFor(seq), c.initError);
    // The answer is posted by the task that armed the timer.
    RoundTrip();
    const u32 cycle = impl_->PreferenceFetchSeq();
    ASSERT_NE(cycle, 0u);
    const size_t fetched = RequestsFor(path);

    mivo_clock_set_test_offset_ms(c.refetchDelay - 1000);
    RoundTrip();
    RoundTrip();
    EXPECT_EQ(impl_->PreferenceFetchSeq(), cycle) << "started early";

    mivo_clock_set_test_offset_ms(c.refetchDelay + 1000);
    RoundTrip();
    RoundTrip();
    EXPECT_NE(impl_->PreferenceFetchSeq(), cycle) << "not restarted";
    EXPECT_TRUE(Host().WaitForMoreRequestsFor(path, fetched));
    impl_->Uninit();
    mivo_clock_set_test_offset_ms(0);
  }
}

// A start-up whose fetch failed (no preference data kept) leaves the
// library as uninit does: no fetch cycle stays armed, nothing counts as
// started, and no fetch follows however far the clock moves.
TEST_F(RefetchTimerTest, AFailedStartUpLeavesNoCycleBehind) {
  constexpr unsigned kAppId = 22;
  const std::string sign(32, 'r');
  const std::string path =
      "/online/live/" + std::to_string(kAppId) + "/doc_init.html";
  ASSERT_TRUE(Host().Ok("app " + std::to_string(kAppId) + " " +
                        mivo::testing::ToHex(
                            reinterpret_cast<const uint8_t*>(sign.data()),
                            sign.size())));
  ASSERT_TRUE(Host().Ok("fault " + path + " status 503"));
  const unsigned seq = impl_->Init(
      kAppId, reinterpret_cast<const unsigned char*>(sign.data()), 32,
      dir_ + "/app" + std::to_string(kAppId));
  ASSERT_EQ(g_answers.WaitFor(seq), kMivoDocsInitFailed);
  EXPECT_FALSE(impl_->IsStarted());
  EXPECT_EQ(impl_->PreferenceFetchSeq(), 0u);
  const size_t fetched = RequestsFor(path);
  mivo_clock_set_test_offset_ms(172800000 + 1000);
  RoundTrip();
  RoundTrip();
  EXPECT_EQ(impl_->PreferenceFetchSeq(), 0u);
  EXPECT_EQ(RequestsFor(path), fetched);
  ASSERT_TRUE(Host().Ok("fault " + path + " clear"));
  mivo_clock_set_test_offset_ms(0);
}

}  // namespace
