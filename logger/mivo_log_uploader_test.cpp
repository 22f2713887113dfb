#include "logger/mivo_log_uploader_impl.h"

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "gmock/gmock.h"
#include "logger/mivo_log_scramble.h"
#include "logger/mivo_log_upload_test_util.h"

namespace MIVO {
namespace LOGGER {
namespace {

using ::testing::ElementsAre;
using testing::UploadOutcome;

// Names of the folder's entries, sorted.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (struct dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(LogUploaderFacadeTest, SameNameGivesTheSameUploader) {
  const std::shared_ptr<MivoLogUploader> a = GetLogUploader("uploader_same");
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(a, GetLogUploader("uploader_same"));
  EXPECT_NE(a, GetLogUploader("uploader_other"));
  EXPECT_FALSE(HasLogWriter("uploader_same")) << "uploaders are not writers";
}

TEST(LogUploaderTest, SetAppInfoFillsDefaultsOnce) {
  MivoLogUploaderImpl uploader;
  EXPECT_EQ("", uploader.GetAppId());
  uploader.SetAppInfo("", "", "", "");
  EXPECT_EQ("0", uploader.GetAppId());
  EXPECT_EQ("0", uploader.GetAppSign());
  EXPECT_EQ("unknown", uploader.GetAppName());
  EXPECT_EQ("0.0.0", uploader.GetAppVersion());
  EXPECT_TRUE(GetWorkerTask()->IsStarted());

  uploader.SetAppInfo(MivoLogAppInfo{"1", "2", "3", "4"});
  EXPECT_EQ("0", uploader.GetAppId());
  EXPECT_EQ("unknown", uploader.GetAppName());

  // After UnInit the next SetAppInfo initialises again.
  uploader.UnInit();
  EXPECT_FALSE(GetWorkerTask()->IsStarted());
  uploader.SetAppInfo(MivoLogAppInfo{"1", "2", "3", "4"});
  EXPECT_EQ("1", uploader.GetAppId());
  EXPECT_EQ("2", uploader.GetAppSign());
  EXPECT_EQ("3", uploader.GetAppName());
  EXPECT_EQ("4", uploader.GetAppVersion());
  EXPECT_TRUE(GetWorkerTask()->IsStarted());
  uploader.UnInit();
}

TEST(LogUploaderTest, TextSettersIgnoreEmptyTexts) {
  MivoLogUploaderImpl uploader;
  struct Case {
    void (MivoLogUploaderImpl::*set)(const std::string&);
    std::string (MivoLogUploaderImpl::*get)();
  } cases[] = {
      {&MivoLogUploaderImpl::SetAppId, &MivoLogUploaderImpl::GetAppId},
      {&MivoLogUploaderImpl::SetAppSign, &MivoLogUploaderImpl::GetAppSign},
      {&MivoLogUploaderImpl::SetAppName, &MivoLogUploaderImpl::GetAppName},
      {&MivoLogUploaderImpl::SetAppVersion,
       &MivoLogUploaderImpl::GetAppVersion},
  };
  for (const Case& c : cases) {
    (uploader.*c.set)("first");
    (uploader.*c.set)("");
    EXPECT_EQ("first", (uploader.*c.get)());
    (uploader.*c.set)("second");
    EXPECT_EQ("second", (uploader.*c.get)());
  }
}

TEST(LogUploaderTest, AddLogWritersCountsRegisteredNames) {
  GetLogWriter("uploader_writer_a");
  MivoLogUploaderImpl uploader;
  EXPECT_EQ(2u, uploader.AddLogWriters(
                    {"uploader_writer_a", "uploader_writer_a",
                     "uploader_writer_b"}));
  EXPECT_EQ(1u, uploader.WriterCount());
  EXPECT_FALSE(HasLogWriter("uploader_writer_b"));
}

TEST(LogUploaderTest, PackageIdsAreConsecutive) {
  const int32_t first = NextPackageId();
  EXPECT_GE(first, 1);
  EXPECT_EQ(first + 1, NextPackageId());
}

class LogUploaderFlowTest : public testing::UploadTest {};

TEST_F(LogUploaderFlowTest, UploadsBeforeSetAppInfoAreDropped) {
  WriteBytes(Path("a.log"), "a");
  GetLogWriter("uploader_dropped");
  auto uploader = std::make_shared<MivoLogUploaderImpl>();
  auto outcome = std::make_shared<UploadOutcome>();
  uploader->UploadFiles({Path("a.log")}, Recorder(outcome), nullptr);
  uploader->UploadLogs("uploader_dropped", Recorder(outcome), nullptr);
  uploader->UploadLogs(std::vector<std::string>{"uploader_dropped"},
                       Recorder(outcome), nullptr);
  uploader->UploadLogs(Recorder(outcome), nullptr);
  uploader->UploadFiles({Path("a.log")});
  // Every completion was destroyed uncalled: only this test holds the
  // outcome now.
  EXPECT_EQ(1, outcome.use_count());
  DrainWorker();
  EXPECT_EQ(0, outcome->calls);
  EXPECT_THAT(FolderNames(dir_), ElementsAre("a.log"));
}

TEST_F(LogUploaderFlowTest, UnregisteredWriterEndsWithNoWriterOnTheWorker) {
  int userData = 0;
  auto outcome = std::make_shared<UploadOutcome>();
  uploader_->UploadLogs("uploader_never_registered", Recorder(outcome),
                        &userData);
  Wait(outcome);
  EXPECT_EQ(kMivoLogNoWriter, outcome->code);
  EXPECT_EQ(&userData, outcome->user_data);
  EXPECT_TRUE(outcome->on_worker);
  EXPECT_EQ(1, outcome->calls);
}

TEST_F(LogUploaderFlowTest, EmptyFileListsEndWithNoFile) {
  for (const std::vector<std::string>& files :
       {std::vector<std::string>{}, std::vector<std::string>{""}}) {
    const auto outcome = UploadFilesAndWait(files);
    EXPECT_EQ(kMivoLogNoFile, outcome->code);
    EXPECT_FALSE(outcome->zip_existed);
    EXPECT_TRUE(outcome->package->zip_path.empty());
  }
  EXPECT_TRUE(FolderNames(dir_).empty());
}

TEST_F(LogUploaderFlowTest, PackagesCarryIdTimeAndNoUrlBeforeUpload) {
  WriteBytes(Path("a.log"), "a");
  const int64_t before = time(nullptr);
  const auto first = UploadFilesAndWait({Path("a.log")});
  const auto second = UploadFilesAndWait({Path("a.log")});
  EXPECT_EQ(first->package->GetId() + 1, second->package->GetId());
  EXPECT_GE(first->package->GetTimestamp(), before);
  EXPECT_LE(second->package->GetTimestamp(), static_cast<int64_t>(time(nullptr)));
  EXPECT_EQ("", first->package->GetFilePath()) << "the default file path";
  EXPECT_EQ("", first->package->GetUrl());
  EXPECT_EQ(uploader_, first->package->owner.lock());
  // Both zips are gone; the completion's hard link to one remains.
  EXPECT_THAT(FolderNames(dir_), ElementsAre("a.log", "captured.zip"));
}

TEST_F(LogUploaderFlowTest, EmptyCallbackKeepsThePreviousOne) {
  WriteBytes(Path("a.log"), "a");
  int token = 0;
  std::vector<const void*> seen;
  EXPECT_EQ(0, uploader_->SetExtraInfoCallback(
                   [&seen](const std::shared_ptr<MivoLogUploadPkg>&,
                           const void* userData) {
                     seen.push_back(userData);
                     return std::string("mine");
                   },
                   &token));
  EXPECT_EQ(-1, uploader_->SetExtraInfoCallback(nullptr, nullptr));
  EXPECT_EQ(-1, uploader_->SetZipNameCallback(nullptr, nullptr));
  EXPECT_EQ(-1, uploader_->SetFilePathCallback(nullptr, nullptr));
  const auto outcome = UploadFilesAndWait({Path("a.log")});
  EXPECT_THAT(seen, ElementsAre(&token));
  const testing::ZipListing listing = ReadZip(Path("captured.zip"));
  ASSERT_EQ(2u, listing.entries.size());
  EXPECT_EQ("mine\n", ScrambleLogLine(listing.entries[1].content));
  // The default zip name survived the refused setter.
  EXPECT_EQ("_win.zip", outcome->package->GetFileName().substr(
                            outcome->package->GetFileName().size() - 8));
}

// A stopped worker (any writer's UnInit stops it) must not swallow packages:
// the steps then run on the caller's thread.
TEST_F(LogUploaderFlowTest, StoppedWorkerStillCompletesEveryPackage) {
  WriteBytes(Path("a.log"), "a");
  StopLoggerWorker();
  auto outcome = std::make_shared<UploadOutcome>();
  uploader_->UploadFiles({Path("a.log")}, Recorder(outcome), nullptr);
  EXPECT_EQ(1, outcome->calls);
  EXPECT_EQ(kMivoLogRequestNotSent, outcome->code);
  EXPECT_FALSE(outcome->on_worker);
  EXPECT_TRUE(outcome->zip_existed);
  EXPECT_THAT(FolderNames(dir_), ElementsAre("a.log"));
}

TEST_F(LogUploaderFlowTest, ConcurrentUploadsCompleteOnceEach) {
  WriteBytes(Path("a.log"), "a");
  constexpr int kThreads = 4;
  constexpr int kPerThread = 10;
  std::mutex lock;
  std::condition_variable done;
  std::map<int32_t, int> calls;
  int total = 0;
  MivoLogUploadCallback completion =
      [&](const std::shared_ptr<MivoLogUploadPkg>& package,
          MivoLogErrorCode code, const void*) {
        EXPECT_EQ(kMivoLogRequestNotSent, code);
        std::lock_guard<std::mutex> guard(lock);
        ++calls[package->GetId()];
        ++total;
        done.notify_all();
      };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        uploader_->UploadFiles({Path("a.log")}, completion, nullptr);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  {
    std::unique_lock<std::mutex> guard(lock);
    done.wait(guard, [&] { return total == kThreads * kPerThread; });
  }
  DrainWorker();
  EXPECT_EQ(static_cast<size_t>(kThreads * kPerThread), calls.size());
  for (const auto& entry : calls) EXPECT_EQ(1, entry.second) << entry.first;
  EXPECT_THAT(FolderNames(dir_), ElementsAre("a.log"));
}

// A writer's UnInit stops the logger worker, which first runs the steps
// queued there. An upload of that writer's ring waiting among them wants the
// writer's queued lines written: neither may wait for the other for good.
TEST_F(LogUploaderFlowTest, WriterUnInitRunsTheUploadQueuedForIt) {
  const char kName[] = "uploader_uninit_queued";
  std::shared_ptr<MivoLogWriter> writer = GetLogWriter(kName);
  writer->Init(dir_, "ring.txt", 1 << 20, 3);
  writer->Write(3, "a line", true);
  // The worker holds still until released, so the upload's first step
  // waits in its queue while UnInit begins.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::function<void()> hold = [released] { released.wait(); };
  ASSERT_NE(0u, MivoLogManager::Instance().queue_runner().Post(
                    hold, GetWorkerTask(), 0, nullptr));
  auto outcome = std::make_shared<UploadOutcome>();
  uploader_->UploadLogs(kName, Recorder(outcome), nullptr);

  std::promise<void> stopped;
  std::future<void> uninitReturned = stopped.get_future();
  std::thread stopper([&writer, &stopped] {
    writer->UnInit();
    stopped.set_value();
  });
  // The worker counts as stopped from the moment UnInit asks it to stop,
  // before it runs what is queued.
  while (GetWorkerTask()->IsStarted()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  release.set_value();
  const bool returned = uninitReturned.wait_for(std::chrono::seconds(30)) ==
                        std::future_status::ready;
  if (!returned) {
    stopper.detach();
    FAIL() << "UnInit and the queued upload wait for each other";
  }
  stopper.join();
  DrainWorker();
  EXPECT_EQ(1, outcome->calls);
  EXPECT_EQ(kMivoLogRequestNotSent, outcome->code);
  EXPECT_TRUE(outcome->zip_existed);
}

// The owner may start its writer again in another folder while an upload
// reads the writer's ring on another thread: the upload must read the
// paths and the folder under the writer's lock. The two threads are put in
// order by a relaxed flag, which orders them in time without ordering them
// for the race detector, as two unrelated threads would be.
TEST_F(LogUploaderFlowTest, UploadReadsTheRingWhileTheWriterMovesFolder) {
  const char kName[] = "uploader_moving_ring";
  std::shared_ptr<MivoLogWriter> writer = GetLogWriter(kName);
  writer->Init(Path("one"), "ring.txt", 1 << 20, 3);
  writer->Write(3, "a line", true);
  writer->UnInit();  // also stops the worker: the upload runs right here
  std::atomic<bool> read{false};
  std::thread owner([&] {
    while (!read.load(std::memory_order_relaxed)) std::this_thread::yield();
    writer->Init(Path("two"), "ring.txt", 1 << 20, 3);
  });
  auto outcome = std::make_shared<UploadOutcome>();
  uploader_->UploadLogs(kName, Recorder(outcome), nullptr);
  read.store(true, std::memory_order_relaxed);
  owner.join();
  writer->UnInit();
  EXPECT_EQ(1, outcome->calls);
  EXPECT_EQ(kMivoLogRequestNotSent, outcome->code);
  EXPECT_EQ(Path("one/"), outcome->package->folder);
}

}  // namespace
}  // namespace LOGGER
}  // namespace MIVO
