#include "docs/upload/mivo_oss_upload_task.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/http/mivo_test_http_server.h"
#include "testing/http/mivo_test_pki.h"
#include "testing/mivo_mailbox_testing.h"
#include "xplatform/common/mivofile_testdir.h"

namespace MIVO {
namespace {

using mivo_testing::Mailbox;
using mivo_testing::ScriptedReply;
using mivo_testing::SharedTestPki;
using mivo_testing::TestHttpServer;

constexpr int kWaitMs = 30000;
constexpr u32 kConvertSeq = 7;
constexpr u32 kUploadId = 70;

struct Finished {
  bool success;
  bool notify;
};

// One task against a local store: what its progress callback heard of
// failures, and its one result.
class OssUploadTaskTest : public mivo::testing::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    InitializeSdk();
    path_ = Path("oss_task_upload.bin");
    FILE* file = fopen(path_.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fputs("some bytes of a document", file);
    fclose(file);
  }
  void TearDown() override {
    ShutdownSdk();
    FileTest::TearDown();
  }

  std::shared_ptr<OSSUploadTask> Task() {
    OSSUploadParams params;
    params.endpoint = "127.0.0.1:" + std::to_string(server_.port());
    params.access_key_id = "id-1";
    params.access_key_secret = "sec-1";
    params.security_token = "tok-1";
    params.bucket_name = "bkt";
    params.object_name = "obj.bin";
    OssClientConfiguration configuration;
    const std::string root = SharedTestPki().root().certPem;
    configuration.root_certificates = [root] { return root; };
    auto task = std::make_shared<OSSUploadTask>(
        params, path_, "hash-1", kConvertSeq, kUploadId,
        [this](bool success, const std::string&, const std::string&, u32,
               bool notify) { finished_.Put({success, notify}); },
        configuration);
    task->SetCallback([this](int32_t code, u64, int64, int64, u32) {
      if (code != 0) failures_.Put(code);
    });
    return task;
  }

  TestHttpServer server_{SharedTestPki().good()};
  std::string path_;
  Mailbox<Finished> finished_;
  Mailbox<int32_t> failures_;
};

// Only a PUT this side aborted ends unreported; a store's refusal is a
// failed upload whatever code its error body names, the abort's own
// included.
TEST_F(OssUploadTaskTest, OnlyALocalAbortEndsWithoutAReport) {
  auto refusal = [](const std::string& code) {
    ScriptedReply reply;
    reply.status = 403;
    reply.contentType = "application/xml";
    reply.body = "<?xml version=\"1.0\"?><Error><Code>" + code +
                 "</Code><Message>no</Message><RequestId>R</RequestId>"
                 "</Error>";
    return reply;
  };
  struct Case {
    const char* what;
    ScriptedReply reply;
    bool cancelFirst;
    bool success;
    bool notify;
    std::vector<int32_t> failures;
  };
  const std::vector<Case> cases = {
      {"stored", ScriptedReply{}, false, true, true, {}},
      {"refused", refusal("AccessDenied"), false, false, true, {-109}},
      {"refused naming the abort", refusal(kOssAbortedCode), false, false,
       true, {-109}},
      {"cancelled", ScriptedReply{}, true, false, false, {}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    server_.Script("/bkt/obj.bin", c.reply);
    const size_t failuresBefore = failures_.Get().size();
    auto task = Task();
    if (c.cancelFirst) task->Cancel();
    EXPECT_EQ(task->Upload(), kUploadId) << c.what;
    ASSERT_TRUE(finished_.WaitFor(i + 1, kWaitMs)) << c.what;
    const Finished result = finished_.Get()[i];
    EXPECT_EQ(result.success, c.success) << c.what;
    EXPECT_EQ(result.notify, c.notify) << c.what;
    const std::vector<int32_t> all = failures_.Get();
    EXPECT_EQ(std::vector<int32_t>(all.begin() + failuresBefore, all.end()),
              c.failures)
        << c.what;
  }
}

}  // namespace
}  // namespace MIVO
