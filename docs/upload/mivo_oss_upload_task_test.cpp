/*
 * Runs real upload tasks against a local HTTPS server and checks how each one ends. The fixture
 * writes a small file, and its helper builds a task whose finish sink and progress callback fill
 * two mailboxes. The test drives its cases one after another through the same server and
 * mailboxes, then looks at all the requests the server received.
 */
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
// The MD5 of the uploaded file's bytes.
constexpr char kFileHash[] = "eda597cdcc8711e0805425112f5c8cbc";

// The two flags of the finish sink that the cases compare; its strings and number are ignored.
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
    // kFileHash belongs to exactly this text, without a newline, so the two must change together.
    fputs("some bytes of a document", file);
    fclose(file);
  }
  void TearDown() override {
    ShutdownSdk();
    FileTest::TearDown();
  }

  // The default hash fits the file; a case passes another one to reach the branch that refuses it.
  std::shared_ptr<OSSUploadTask> Task(const std::string& hash = kFileHash) {
    OSSUploadParams params;
    // No scheme is given, so the endpoint parser picks https. The address is an IP literal, which
    // puts the bucket into the path: "/bkt/obj.bin", the path scripted below.
    params.endpoint = "127.0.0.1:" + std::to_string(server_.port());
    params.access_key_id = "id-1";
    params.access_key_secret = "sec-1";
    params.security_token = "tok-1";
    params.bucket_name = "bkt";
    params.object_name = "obj.bin";
    OssClientConfiguration configuration;
    const std::string root = SharedTestPki().root().certPem;
    // The client has to accept the test server's certificate, so it is given the test root. The
    // text is captured by value because the function outlives this call.
    configuration.root_certificates = [root] { return root; };
    // Both lambdas capture the fixture, so its mailboxes must outlive the task's callbacks.
    auto task = std::make_shared<OSSUploadTask>(
        params, path_, hash, kConvertSeq, kUploadId,
        [this](bool success, const std::string&, const std::string&, u32,
               bool notify) { finished_.Put({success, notify}); },
        configuration);
    task->SetCallback([this](int32_t code, u64, int64, int64, u32) {
      // Progress arrives with code 0 and is dropped, which leaves just the failure codes to
      // compare.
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
// included. Every PUT names the MD5 of the task's hash, and a task whose
// hash is no MD5 sends nothing and fails.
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
    std::string hash;
  };
  // The third case sends the abort's own code in the store's reply: it must still be reported,
  // because the task goes by the aborted flag and not by the code.
  const std::vector<Case> cases = {
      {"stored", ScriptedReply{}, false, true, true, {}, kFileHash},
      {"refused", refusal("AccessDenied"), false, false, true, {-109},
       kFileHash},
      {"refused naming the abort", refusal(kOssAbortedCode), false, false,
       true, {-109}, kFileHash},
      {"cancelled", ScriptedReply{}, true, false, false, {}, kFileHash},
      {"no MD5 hash", ScriptedReply{}, false, false, true, {-109}, "hash-1"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    server_.Script("/bkt/obj.bin", c.reply);
    // The mailbox keeps the codes of earlier cases, so its size is noted here and only what comes
    // after it is compared.
    const size_t failuresBefore = failures_.Get().size();
    auto task = Task(c.hash);
    // No client exists yet, so this goes through the flag: Upload makes the client, finds the flag
    // set and disables it before the PUT is queued.
    if (c.cancelFirst) task->Cancel();
    EXPECT_EQ(task->Upload(), kUploadId) << c.what;
    // Each case adds one result, so case i waits for i + 1 of them and reads entry i. The task
    // calls Report before Finish, so a failure code has been handed over ahead of the result.
    ASSERT_TRUE(finished_.WaitFor(i + 1, kWaitMs)) << c.what;
    const Finished result = finished_.Get()[i];
    EXPECT_EQ(result.success, c.success) << c.what;
    EXPECT_EQ(result.notify, c.notify) << c.what;
    const std::vector<int32_t> all = failures_.Get();
    EXPECT_EQ(std::vector<int32_t>(all.begin() + failuresBefore, all.end()),
              c.failures)
        << c.what;
  }
  const auto requests = server_.requests();
  // Of the five cases, "stored" and the two refusals reach the server; the cancelled one and the
  // one without an MD5 hash send nothing.
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& put : requests) {
    // The Base64 form of the 16 bytes that kFileHash spells in hex.
    EXPECT_EQ(put.Header("Content-MD5"), "7aWXzcyHEeCAVCURL1yMvA==");
  }
}

}  // namespace
}  // namespace MIVO
