// The multipart upload task against the loopback test server, through the
// library's HTTP engine.
#include "docs/upload/mivo_sfs_upload_task.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "docs/download/mivo_download_testing.h"
#include "kernel/mivo_connection_http.h"
#include "testing/http/mivo_test_http_server.h"
#include "testing/mivo_mailbox_testing.h"
#include "xplatform/common/mivofile_testdir.h"

namespace MIVO {
namespace {

using mivo_download_testing::SerialThread;
using mivo_testing::Mailbox;
using mivo_testing::ScriptedReply;
using mivo_testing::TestHttpServer;

constexpr int kWaitMs = 30000;

struct Result {
  bool success;
  std::string hash;
  u32 seq;
  bool notify;
};

struct Report {
  int32_t error;
  int64 transferred;
  int64 total;
};

// Each test writes its file into a folder of its own: the tests of this
// suite run side by side as separate processes.
class SfsUploadTaskTest : public mivo::testing::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    http_ = CONNECTION::MivoConnectionHttp::GetInstance();
    ASSERT_EQ(http_->Init(), 0u);
    path_ = Path("sfs_upload.bin");
    FILE* file = fopen(path_.c_str(), "wb");
    content_ = std::string(300000, 'p') + "tail";
    fwrite(content_.data(), 1, content_.size(), file);
    fclose(file);
  }
  void TearDown() override {
    http_->UnInit();
    FileTest::TearDown();
  }

  std::shared_ptr<SFSUploadTask> Make(
      const std::string& url, u32 replyTimeoutMs = kSfsReplyTimeoutMs) {
    SFSUploadParams params;
    params.api_url = url;
    params.token = "sfs-token";
    params.expired_timestamp = 1700000000;
    params.file_name = "report.pdf";
    SfsUploadEnvironment environment;
    auto http = http_;
    environment.http = [http] { return http; };
    environment.identity.app_id = 7;
    environment.identity.device_id = "dev-1";
    environment.identity.user_id = "user-1";
    environment.reply_timeout_ms = replyTimeoutMs;
    environment.run_on_docs_thread = [this](std::function<void()> task) {
      docs_.Post(std::move(task));
    };
    auto task = std::make_shared<SFSUploadTask>(
        params, path_, "0123456789abcdef0123456789abcdef", 42, 5,
        [this](bool ok, const std::string&, const std::string& hash, u32 seq,
               bool notify) {
          results_.Put(Result{ok, hash, seq, notify});
        },
        environment);
    task->SetWeakSelf(task);
    task->SetCallback([this](int32_t error, u64, int64 transferred,
                             int64 total, u32 id) {
      EXPECT_EQ(id, 5u);
      reports_.Put(Report{error, transferred, total});
    });
    return task;
  }
  std::vector<Report> Failures() {
    std::vector<Report> failures;
    for (const Report& r : reports_.Get()) {
      if (r.error != 0) failures.push_back(r);
    }
    return failures;
  }

  std::shared_ptr<CONNECTION::MivoConnectionHttp> http_;
  SerialThread docs_;
  TestHttpServer server_;
  std::string path_;
  std::string content_;
  Mailbox<Result> results_;
  Mailbox<Report> reports_;
};

TEST_F(SfsUploadTaskTest, PostsTheFileNamedByItsHashWithTheEncryptedFields) {
  server_.Script("/sfs/upload", ScriptedReply{});
  auto task = Make(server_.Url("/sfs/upload"));
  EXPECT_EQ(task->Upload(), 5u);
  ASSERT_TRUE(results_.WaitFor(1, kWaitMs));
  EXPECT_TRUE(results_.Get()[0].success);
  EXPECT_EQ(results_.Get()[0].seq, 42u);
  EXPECT_TRUE(results_.Get()[0].notify);
  EXPECT_TRUE(Failures().empty());
  ASSERT_FALSE(reports_.Get().empty());
  EXPECT_EQ(reports_.Get().back().transferred, reports_.Get().back().total);

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_NE(requests[0].Header("Content-Type").find("multipart/form-data"),
            std::string::npos);
  ASSERT_EQ(requests[0].parts.size(), 2u);
  const mivo_testing::RecordedPart* req = nullptr;
  const mivo_testing::RecordedPart* document = nullptr;
  for (const auto& part : requests[0].parts) {
    if (part.name == "req") req = &part;
    if (part.name == "document") document = &part;
  }
  ASSERT_NE(req, nullptr);
  ASSERT_NE(document, nullptr);
  // Encrypted: the token is not in the clear.
  EXPECT_EQ(req->content.rfind("{\"s\":\"", 0), 0u);
  EXPECT_EQ(req->content.find("sfs-token"), std::string::npos);
  EXPECT_EQ(document->filename, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(document->content.size(), content_.size());
  EXPECT_TRUE(document->content == content_);
}

TEST_F(SfsUploadTaskTest, AnyStatusButTwoHundredFails) {
  ScriptedReply refused;
  refused.status = 403;
  server_.Script("/sfs/upload", refused);
  auto task = Make(server_.Url("/sfs/upload"));
  task->Upload();
  ASSERT_TRUE(results_.WaitFor(1, kWaitMs));
  EXPECT_FALSE(results_.Get()[0].success);
  EXPECT_TRUE(results_.Get()[0].notify);
  ASSERT_EQ(Failures().size(), 1u);
  EXPECT_EQ(Failures()[0].error, kUploadTaskFailed);
}

// A service keeping its answer alive a byte at a time (which the stall guard
// lets through) is cut off on every try once it has the file.
TEST_F(SfsUploadTaskTest, AnAnswerDrippedForeverFailsTheUploadAtTheReplyTime) {
  ScriptedReply dripped;
  dripped.body = std::string(2000, 'd');  // 40 s whole
  dripped.dripEveryMs = 20;
  server_.Script("/sfs/upload", dripped);
  auto task = Make(server_.Url("/sfs/upload"), 300);
  task->Upload();
  ASSERT_TRUE(results_.WaitFor(1, kWaitMs)) << "the upload never ended";
  EXPECT_FALSE(results_.Get()[0].success);
  ASSERT_EQ(Failures().size(), 1u);
  EXPECT_EQ(Failures()[0].error, kUploadTaskFailed);
  EXPECT_EQ(server_.RequestCount(), 6u);  // every try of the engine
}

TEST_F(SfsUploadTaskTest, AnApiUrlOfFifteenCharactersFailsWithoutARequest) {
  // 15 characters: refused inside Upload, before it returns.
  auto shortTask = Make("http://127.0.0.");
  shortTask->Upload();
  ASSERT_EQ(results_.Get().size(), 1u);
  EXPECT_FALSE(results_.Get()[0].success);
  EXPECT_EQ(Failures().size(), 1u);
  // 16 characters: a request is made (nothing listens there, so it fails
  // later, through the engine and the documents thread). That thread is held
  // meanwhile, so the engine's quick refusal cannot land before the check.
  auto usedTask = Make("http://127.0.0.1");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  docs_.Post([released] { released.wait(); });
  usedTask->Upload();
  EXPECT_EQ(results_.Get().size(), 1u);
  release.set_value();
  ASSERT_TRUE(results_.WaitFor(2, kWaitMs));
  EXPECT_FALSE(results_.Get()[1].success);
}

TEST_F(SfsUploadTaskTest, ARequestTheEngineRefusesIsReportedAsFailed) {
  http_->UnInit();  // StartRequest now gives 0
  auto task = Make(server_.Url("/sfs/upload"));
  task->Upload();
  ASSERT_EQ(results_.Get().size(), 1u);
  EXPECT_FALSE(results_.Get()[0].success);
  EXPECT_EQ(server_.RequestCount(), 0u);
  ASSERT_EQ(http_->Init(), 0u);
}

TEST_F(SfsUploadTaskTest, ATaskGoneBeforeItsResultIsNotTouched) {
  ScriptedReply held;
  held.holdUntilReleased = true;
  server_.Script("/sfs/upload", held);
  auto task = Make(server_.Url("/sfs/upload"));
  task->Upload();
  ASSERT_TRUE(server_.WaitForHeld(1, kWaitMs));
  task.reset();
  server_.Release(1);
  ASSERT_TRUE(results_.WaitFor(1, kWaitMs));
  // Reported through the fallback: no hash, no seq.
  EXPECT_FALSE(results_.Get()[0].success);
  EXPECT_EQ(results_.Get()[0].hash, "");
  EXPECT_EQ(results_.Get()[0].seq, 0u);
}

}  // namespace
}  // namespace MIVO
