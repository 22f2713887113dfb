// A runner's bookkeeping without a transfer: progress forwarded once per
// new count, results delivered once and never after a cancel, the error
// notification of a network failure, observer removal, the URL list, and
// the mapping of engine codes to what observers see.
#include "docs/download/mivo_download_runner.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "docs/download/mivo_download_testing.h"
#include "docs/download/mivo_task_manager.h"

namespace MIVO {
namespace {

using mivo_download_testing::ControllerHooks;
using mivo_download_testing::Requester;

// No test here calls Run, so no attempt starts: OnProgress, NotifyFinish and Cancel are called
// directly, and what observers and the controller's hooks recorded is compared afterwards.
class DownloadRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override { manager_ = TaskManager::Create(hooks_.Hooks()); }

  // The runner is built directly, so nothing queues it. Its report id, "file-id", is what an error
  // notification is expected to carry.
  std::shared_ptr<BaseDownloadRunner> Make(std::list<std::string> urls) {
    return std::make_shared<BaseDownloadRunner>(manager_, std::move(urls),
                                                "p1.pdf", "hash", "file-id", 0);
  }
  static CONNECTION::ProgressInfo Info(u32 now, u32 delta, u32 total) {
    CONNECTION::ProgressInfo info;
    info.downloadNow = now;
    info.downloadDelta = delta;
    info.downloadTotal = total;
    return info;
  }

  // Declared before manager_ so that it is destroyed after it: the manager is given hooks made
  // from this object, which also records the errors the tests read.
  ControllerHooks hooks_;
  std::shared_ptr<TaskManager> manager_;
};

// Of the four reports before the cancel, only the counts 100 and 250 exceed what was last
// forwarded, so each observer ends with two entries.
TEST_F(DownloadRunnerTest, ProgressReachesObserversOncePerNewCount) {
  auto runner = Make({"http://a"});
  Requester a, b;
  runner->AddObserver(std::make_shared<BaseDownloadObserver>(a.OnFinish(), a.OnProgress(), 1));
  runner->AddObserver(std::make_shared<BaseDownloadObserver>(b.OnFinish(), b.OnProgress(), 2));
  runner->OnProgress(Info(100, 100, 1000));
  runner->OnProgress(Info(100, 0, 1000));
  // A count that falls back below the 100 already forwarded is dropped, just like the repeated 100
  // before it.
  runner->OnProgress(Info(0, 0, 1000));
  runner->OnProgress(Info(250, 150, 1000));
  for (Requester* r : {&a, &b}) {
    auto got = r->progress.Get();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].downloaded, 100);
    // Index 1 is the fourth report, because the second and third left no entry.
    EXPECT_EQ(got[1].delta, 150);
    EXPECT_EQ(got[1].downloaded, 250);
    EXPECT_EQ(got[1].total, 1000);
  }
  runner->Cancel();
  // 900 is above the last forwarded 250, so only the cancelled flag can hold this report back.
  runner->OnProgress(Info(900, 650, 1000));
  EXPECT_EQ(a.progress.Get().size(), 2u);
}

TEST_F(DownloadRunnerTest, ACancelledRunnerDeliversNothing) {
  auto runner = Make({"http://a"});
  Requester a;
  runner->AddObserver(std::make_shared<BaseDownloadObserver>(a.OnFinish(), nullptr, 1));
  runner->Cancel();
  // Uses -102 because that code would otherwise also reach the error hook, so one call shows that
  // both routes stay silent.
  runner->NotifyFinish("p1.pdf", kMivoDocsNetworkFailed);
  EXPECT_TRUE(a.finishes.Get().empty());
  EXPECT_TRUE(hooks_.errors.Get().empty());
}

TEST_F(DownloadRunnerTest, ANetworkFailureReachesEveryObserverAndTheControllerOnce) {
  auto runner = Make({"http://a"});
  Requester a, b;
  runner->AddObserver(std::make_shared<BaseDownloadObserver>(a.OnFinish(), nullptr, 1));
  // A second observer type, to show that the result goes to both kinds while the controller still
  // hears of it once.
  runner->AddObserver(std::make_shared<CacheDownloadObserver>(b.OnFinish(), nullptr, 2));
  runner->NotifyFinish("p1.pdf", kMivoDocsNetworkFailed);
  EXPECT_EQ(a.finishes.Get().size(), 1u);
  EXPECT_EQ(b.finishes.Get().size(), 1u);
  EXPECT_EQ(static_cast<int>(a.finishes.Get()[0].code), -102);
  auto errors = hooks_.errors.Get();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].id, "file-id");
  EXPECT_EQ(errors[0].code, -102);
  // A plain failure is not a network error.
  auto other = Make({"http://a"});
  // Both runners share hooks_, so the count of one checked below is the first runner's error, with
  // nothing added by -101.
  other->AddObserver(std::make_shared<BaseDownloadObserver>(a.OnFinish(), nullptr, 1));
  other->NotifyFinish("p1.pdf", kMivoDocsRequestFailed);
  EXPECT_EQ(hooks_.errors.Get().size(), 1u);
}

TEST_F(DownloadRunnerTest, RemovingObserversCancelsTheRunnerWhenNoneRemain) {
  auto runner = Make({"http://a"});
  Requester page, cache1, cache2;
  runner->AddObserver(std::make_shared<BaseDownloadObserver>(page.OnFinish(), nullptr, 5));
  runner->AddObserver(std::make_shared<CacheDownloadObserver>(cache1.OnFinish(), nullptr, 6));
  runner->AddObserver(std::make_shared<CacheDownloadObserver>(cache2.OnFinish(), nullptr, 7));
  // True here means that observers remain, not that one was removed.
  EXPECT_TRUE(runner->RemoveCacheObserver(99));  // matches nothing
  EXPECT_TRUE(runner->RemoveCacheObserver(6));
  // Takes only the page observer (seq 5); the cache observer with seq 7 stays and keeps the runner
  // from being cancelled.
  EXPECT_TRUE(runner->RemoveBaseObservers());
  EXPECT_FALSE(runner->IsCancelled());
  // The return value is true whether observers remain or Cancel ran, so the flag has to be checked
  // separately.
  EXPECT_TRUE(runner->RemoveCacheObserver(7));  // Cancel's result
  EXPECT_TRUE(runner->IsCancelled());
  runner->NotifyFinish("p1.pdf", 0);
  EXPECT_TRUE(page.finishes.Get().empty());
  EXPECT_TRUE(cache1.finishes.Get().empty());
  EXPECT_TRUE(cache2.finishes.Get().empty());
}

TEST_F(DownloadRunnerTest, AURLRunnerDropsItsObserversOnCancelAndKeysItsTarget) {
  auto runner = std::make_shared<URLDownloadRunner>(
      manager_, std::list<std::string>{"http://a"}, "/tmp/x/out.pdf", "hash",
      "id", 2);
  Requester a;
  runner->AddObserver(std::make_shared<URLDownloadObserver>(a.OnFinish(), 0));
  EXPECT_EQ(runner->fileName(), "URL");
  // The hash is not empty, so the key name is "URL" plus the target path, without the source.
  EXPECT_EQ(runner->KeyName(), "URL/tmp/x/out.pdf");
  EXPECT_TRUE(runner->Cancel());
  // This override delivers whatever the cancelled flag says, so the silence comes from Cancel
  // having dropped the observers.
  runner->NotifyFinish("URL", 0);
  EXPECT_TRUE(a.finishes.Get().empty());
}

TEST_F(DownloadRunnerTest, TheSeqComesFromTheLibrarysCounter) {
  u32 next = 500;
  DownloadHooks hooks;
  // Increments before returning, so the first seq handed out is 501; the lambda holds a reference
  // to next, which must outlive the manager and its runners.
  hooks.next_seq = [&next] { return ++next; };
  auto manager = TaskManager::Create(hooks);
  auto runner = std::make_shared<BaseDownloadRunner>(
      manager, std::list<std::string>{}, "n", "h", "i", 0);
  EXPECT_EQ(runner->seq(), 501u);
  // With an empty list the current URL is an empty string, not an error.
  EXPECT_EQ(runner->CurrentUrl(), "");
  EXPECT_FALSE(runner->HasUrlsLeft());
}

TEST(DownloadErrorMapTest, EngineCodesMapToWhatObserversSee) {
  struct Case {
    // Unsigned like the engine's codes; the runner's own negative codes are cast in and turned
    // back by the cast in the loop, so -100 arrives as -100.
    u32 code;
    int observed;
  } cases[] = {
      {0, 0},          {1200004, -102}, {1200005, -102}, {1200006, -102},
      {1200007, -102}, {1200008, -102}, {1200028, -102}, {1200055, -102},
      {1200056, -102}, {1200009, -101}, {1200027, -101}, {1200029, -101},
      {1200054, -101}, {1200033, -101}, {1300404, -101}, {1300416, -101},
      {static_cast<u32>(-100), -101},   {static_cast<u32>(-105), -101},
  };
  // The refused start (-100) and the unwritten file (-105) also come out as -101, so observers
  // cannot tell them from a failed request.
  for (const Case& c : cases) {
    EXPECT_EQ(MapDownloadError(static_cast<int32_t>(c.code)), c.observed) << c.code;
  }
}

}  // namespace
}  // namespace MIVO
