#include "docs/upload/mivo_object_storage.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "docs/upload/mivo_oss_request.h"
#include "testing/http/mivo_test_http_server.h"
#include "testing/http/mivo_test_pki.h"
#include "testing/mivo_mailbox_testing.h"
#include "testing/mivo_thread_refusal_testing.h"
#include "xplatform/common/mivofile_testdir.h"

namespace MIVO {
namespace {

using mivo_testing::Mailbox;
using mivo_testing::ScriptedReply;
using mivo_testing::SharedTestPki;
using mivo_testing::TestHttpServer;

constexpr int kWaitMs = 30000;
// The Content-MD5 every PUT of these tests names (the test server keeps any
// body).
constexpr char kContentMd5[] = "1B2M2Y8AsgTpgAmY7PhCfg==";

// Writes `size` bytes of a pattern to `path` and returns it.
std::string WriteBytes(const std::string& path, size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + 7);
  FILE* file = fopen(path.c_str(), "wb");
  fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
  return path;
}

OssClientConfiguration TrustRoot(const std::string& pem) {
  OssClientConfiguration configuration;
  configuration.root_certificates = [pem] { return pem; };
  return configuration;
}

struct Progress {
  u64 increment;
  int64 transferred;
  int64 total;
};

// Each test's files live in a folder of its own, removed after the test.
class ObjectStorageTest : public mivo::testing::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    InitializeSdk();
  }
  void TearDown() override {
    ShutdownSdk();
    FileTest::TearDown();
  }

  std::shared_ptr<OssClient> Client(const std::string& scheme = "",
                                    const std::string& root = "") {
    const std::string endpoint =
        scheme + "127.0.0.1:" + std::to_string(server_.port());
    return std::make_shared<OssClient>(
        endpoint, "id-1", "sec-1", "tok-1",
        TrustRoot(root.empty() ? SharedTestPki().root().certPem : root));
  }
  void Put(OssClient* client, const std::string& path,
           Mailbox<Progress>* progress = nullptr) {
    client->PutObjectAsync(
        "bkt", "dir/obj.bin", path, kContentMd5,
        [progress](u64 increment, int64 transferred, int64 total) {
          if (progress) progress->Put({increment, transferred, total});
        },
        [this](const OssOutcome& outcome) { outcomes_.Put(outcome); });
  }

  // Each PUT of "dir/obj.bin" is held unanswered until its client stops it.
  void HoldPuts() {
    ScriptedReply held;
    held.holdUntilReleased = true;
    server_.Script("/bkt/dir/obj.bin", held);
  }

  TestHttpServer server_{SharedTestPki().good()};
  Mailbox<OssOutcome> outcomes_;
};

TEST_F(ObjectStorageTest, PutSendsTheSignedFileAndReportsProgressToTheTotal) {
  server_.Script("/bkt/dir/obj.bin", ScriptedReply{});
  const size_t size = 3 * 1024 * 1024 + 5;
  const std::string path = WriteBytes(Path("put_whole.bin"), size);
  auto client = Client();
  Mailbox<Progress> progress;
  Put(client.get(), path, &progress);
  ASSERT_TRUE(outcomes_.WaitFor(1, kWaitMs));
  EXPECT_TRUE(outcomes_.Get()[0].success);
  EXPECT_EQ(outcomes_.Get()[0].http_status, 200);

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& put = requests[0];
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.body, ReadFile(path));
  EXPECT_EQ(put.Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(put.Header("x-oss-security-token"), "tok-1");
  EXPECT_EQ(put.Header("Content-MD5"), kContentMd5);
  EXPECT_EQ(put.Header("Authorization"),
            "OSS id-1:" + BuildOssSignature("sec-1", "tok-1", "bkt",
                                            "dir/obj.bin", put.Header("Date"),
                                            kContentMd5));

  u64 sum = 0;
  int64 last = 0;
  for (const Progress& p : progress.Get()) {
    sum += p.increment;
    EXPECT_GT(p.transferred, last);
    last = p.transferred;
    EXPECT_EQ(p.total, static_cast<int64>(size));
  }
  EXPECT_EQ(sum, size);
  EXPECT_EQ(last, static_cast<int64>(size));
}

TEST_F(ObjectStorageTest, RefusalsCarryTheErrorBodysFields) {
  ScriptedReply refused;
  refused.status = 403;
  refused.body =
      "<Error><Code>SignatureDoesNotMatch</Code><Message>no</Message>"
      "<RequestId>r-7</RequestId></Error>";
  ScriptedReply bare;
  bare.status = 500;
  server_.Script("/bkt/dir/obj.bin", {refused, bare});
  const std::string path = WriteBytes(Path("put_refused.bin"), 1000);
  auto client = Client();
  Put(client.get(), path);
  Put(client.get(), path);
  ASSERT_TRUE(outcomes_.WaitFor(2, kWaitMs));
  const OssOutcome first = outcomes_.Get()[0];
  EXPECT_FALSE(first.success);
  EXPECT_EQ(first.code, "SignatureDoesNotMatch");
  EXPECT_EQ(first.message, "no");
  EXPECT_EQ(first.request_id, "r-7");
  EXPECT_EQ(outcomes_.Get()[1].code, "ServerError:500");
}

TEST_F(ObjectStorageTest, TransfersThatCannotRunFailOnThisSide) {
  server_.Script("/bkt/dir/obj.bin", ScriptedReply{});
  const std::string path = WriteBytes(Path("put_local.bin"), 100);
  struct Case {
    const char* what;
    std::shared_ptr<OssClient> client;
    std::string path;
    std::string code;  // empty: any client error
  };
  const std::vector<Case> cases = {
      // The token must never travel in clear.
      {"plain http", Client("http://"), path, "ClientError:200001"},
      {"untrusted server", Client("", SharedTestPki().otherRoot().certPem),
       path, ""},
      {"missing file", Client(), path + ".missing", "ClientError:200026"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    Put(cases[i].client.get(), cases[i].path);
    ASSERT_TRUE(outcomes_.WaitFor(i + 1, kWaitMs)) << cases[i].what;
    const OssOutcome outcome = outcomes_.Get()[i];
    EXPECT_FALSE(outcome.success) << cases[i].what;
    if (cases[i].code.empty()) {
      EXPECT_EQ(outcome.code.rfind("ClientError:", 0), 0u) << outcome.code;
    } else {
      EXPECT_EQ(outcome.code, cases[i].code) << cases[i].what;
    }
  }
  EXPECT_EQ(server_.RequestCount(), 0u);
}

// Only the answer to a PUT is timed, from the last byte of its body on: a
// store dripping its answer is cut off, an upload taking longer than that
// time is not.
TEST_F(ObjectStorageTest, OnlyTheAnswerOfAPutIsTimed) {
  // The clock starts once the server's system has taken the whole body,
  // which may all still wait in its receive buffer: the time the server
  // takes to read and decrypt it (long under a sanitizer) counts toward the
  // answer. The prompt answer's limit leaves room for that, and the
  // upload's pause still passes the limit by far.
  struct Case {
    const char* name;
    int drip_every_ms;     // the answer's body one byte at a time
    u32 reply_timeout_ms;
    int upload_pause_ms;   // a pause while the body goes up
    const char* code;      // "" for success
  };
  const Case cases[] = {
      // Whole, the dripped answer would take 40 s.
      {"dripped answer", 20, 500, 0, "ClientError:200028"},
      {"slow upload, prompt answer", 0, 3000, 4500, ""},
  };
  const std::string path = WriteBytes(Path("put_timed.bin"), 3 * 1024 * 1024);
  for (const Case& c : cases) {
    ScriptedReply reply;
    reply.body = std::string(2000, 'x');
    reply.dripEveryMs = c.drip_every_ms;
    server_.Script("/bkt/dir/obj.bin", reply);
    OssClientConfiguration configuration =
        TrustRoot(SharedTestPki().root().certPem);
    configuration.reply_timeout_ms = c.reply_timeout_ms;
    auto client = std::make_shared<OssClient>(
        "127.0.0.1:" + std::to_string(server_.port()), "id-1", "sec-1",
        "tok-1", configuration);
    Mailbox<OssOutcome> outcomes;
    bool paused = false;
    client->PutObjectAsync(
        "bkt", "dir/obj.bin", path, kContentMd5,
        [&paused, &c](u64, int64, int64) {
          if (paused || c.upload_pause_ms == 0) return;
          paused = true;
          std::this_thread::sleep_for(
              std::chrono::milliseconds(c.upload_pause_ms));
        },
        [&outcomes](const OssOutcome& outcome) { outcomes.Put(outcome); });
    ASSERT_TRUE(outcomes.WaitFor(1, kWaitMs)) << c.name << ": no answer";
    const OssOutcome outcome = outcomes.Get()[0];
    EXPECT_EQ(outcome.success, *c.code == 0) << c.name;
    EXPECT_EQ(outcome.code, c.code) << c.name;
    client.reset();
  }
}

TEST_F(ObjectStorageTest, DisableRequestAbortsTheRunningPutAndRefusesLater) {
  ScriptedReply held;
  held.holdUntilReleased = true;
  server_.Script("/bkt/dir/obj.bin", held);
  const std::string path = WriteBytes(Path("put_held.bin"), 4096);
  auto client = Client();
  Put(client.get(), path);
  ASSERT_TRUE(server_.WaitForHeld(1, kWaitMs));
  client->DisableRequest();
  ASSERT_TRUE(outcomes_.WaitFor(1, kWaitMs));
  EXPECT_EQ(outcomes_.Get()[0].code, kOssAbortedCode);
  Put(client.get(), path);
  ASSERT_TRUE(outcomes_.WaitFor(2, kWaitMs));
  EXPECT_EQ(outcomes_.Get()[1].code, kOssAbortedCode);
  EXPECT_EQ(server_.RequestCount(), 1u);
}

// Whether `fd` is closed when the process runs another program.
bool ClosesOnExec(int fd) {
  const int flags = fcntl(fd, F_GETFD);
  return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

// A program the application runs while a PUT is out (fork and exec) is
// handed neither the PUT's connection nor the file it sends.
TEST_F(ObjectStorageTest, ARunningPutsConnectionAndFileCloseOnExec) {
  HoldPuts();
  const std::string path = WriteBytes(Path("put_exec.bin"), 4096);
  auto client = Client();
  Put(client.get(), path);
  ASSERT_TRUE(server_.WaitForHeld(1, kWaitMs));
  int connections = 0;
  int files = 0;
  DIR* listing = opendir("/proc/self/fd");
  ASSERT_NE(listing, nullptr);
  while (const dirent* entry = readdir(listing)) {
    const int fd = atoi(entry->d_name);
    if (fd <= 2 || fd == dirfd(listing)) continue;
    char target[4096] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    if (readlink(link.c_str(), target, sizeof(target) - 1) > 0 &&
        path == target) {
      ++files;
      EXPECT_TRUE(ClosesOnExec(fd)) << "the file sent, fd " << fd;
    }
    // The client's end: its peer is the server's port (the server's own
    // ends have it as their local port).
    struct sockaddr_in peer = {};
    socklen_t length = sizeof(peer);
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
        peer.sin_family == AF_INET && ntohs(peer.sin_port) == server_.port()) {
      ++connections;
      EXPECT_TRUE(ClosesOnExec(fd)) << "the connection, fd " << fd;
    }
  }
  closedir(listing);
  EXPECT_EQ(files, 1);
  EXPECT_EQ(connections, 1);
  client->DisableRequest();
  ASSERT_TRUE(outcomes_.WaitFor(1, kWaitMs));
}

TEST_F(ObjectStorageTest, ShutdownAbortsRunningPutsAndWaitsForTheirHandlers) {
  ScriptedReply held;
  held.holdUntilReleased = true;
  server_.Script("/bkt/dir/obj.bin", held);
  const std::string path = WriteBytes(Path("put_shutdown.bin"), 4096);
  auto first = Client();
  auto second = Client();
  Put(first.get(), path);
  Put(second.get(), path);
  ASSERT_TRUE(server_.WaitForHeld(2, kWaitMs));
  ShutdownSdk();
  // Both handlers have returned by now.
  ASSERT_EQ(outcomes_.Get().size(), 2u);
  EXPECT_EQ(outcomes_.Get()[0].code, kOssAbortedCode);
  EXPECT_EQ(outcomes_.Get()[1].code, kOssAbortedCode);
  // Stopped: refused at once.
  Put(first.get(), path);
  ASSERT_EQ(outcomes_.Get().size(), 3u);
  EXPECT_EQ(outcomes_.Get()[2].code, "ClientError:200002");
  // Started again: a new client uploads.
  InitializeSdk();
  server_.Script("/bkt/dir/obj.bin", ScriptedReply{});
  auto third = Client();
  Put(third.get(), path);
  ASSERT_TRUE(outcomes_.WaitFor(4, kWaitMs));
  EXPECT_TRUE(outcomes_.Get()[3].success);
}

// A client whose thread cannot start refuses the PUT once, and a shutdown
// does not wait for the transfer that never ran.
TEST_F(ObjectStorageTest, APutWhoseThreadCannotStartIsRefused) {
  server_.Script("/bkt/dir/obj.bin", ScriptedReply{});
  const std::string path = WriteBytes(Path("put_no_thread.bin"), 100);
  auto client = Client();
  mivo_testing::RefuseThreadStarts(1);
  ASSERT_NO_THROW(Put(client.get(), path));
  EXPECT_EQ(mivo_testing::ThreadRefusalsLeft(), 0);
  mivo_testing::RefuseThreadStarts(0);
  ASSERT_EQ(outcomes_.Get().size(), 1u);
  EXPECT_FALSE(outcomes_.Get()[0].success);
  EXPECT_EQ(outcomes_.Get()[0].code, "ClientError:200002");
  ShutdownSdk();
  EXPECT_EQ(server_.RequestCount(), 0u);
  // The same client uploads once its thread can start.
  InitializeSdk();
  Put(client.get(), path);
  ASSERT_TRUE(outcomes_.WaitFor(2, kWaitMs));
  EXPECT_TRUE(outcomes_.Get()[1].success);
}

TEST_F(ObjectStorageTest, AClientMayGoFromInsideItsOwnHandler) {
  server_.Script("/bkt/dir/obj.bin", ScriptedReply{});
  const std::string path = WriteBytes(Path("put_release.bin"), 2048);
  for (int run = 0; run < 20; ++run) {
    auto client = std::make_shared<std::shared_ptr<OssClient>>(Client());
    OssClient* raw = client->get();
    raw->PutObjectAsync("bkt", "dir/obj.bin", path, kContentMd5, nullptr,
                        [this, client](const OssOutcome& outcome) {
                          client->reset();  // the last reference
                          outcomes_.Put(outcome);
                        });
    client.reset();
    ASSERT_TRUE(outcomes_.WaitFor(static_cast<size_t>(run) + 1, kWaitMs));
  }
  for (const OssOutcome& outcome : outcomes_.Get()) {
    EXPECT_TRUE(outcome.success);
  }
}

TEST_F(ObjectStorageTest, GetBySignedUrlWritesTheFileOrNothing) {
  ScriptedReply object;
  object.body = std::string(70000, 'x') + "end";
  server_.Script("/bkt/got.bin", object);
  auto client = Client();
  const std::string target = Path("got.bin");
  unlink(target.c_str());
  const OssOutcome got = client->GetObjectByUrl(
      server_.Url("/bkt/got.bin?Signature=s"), target);
  EXPECT_TRUE(got.success);
  EXPECT_EQ(ReadFile(target), object.body);

  const std::string missing = Path("missing.bin");
  const OssOutcome failed =
      client->GetObjectByUrl(server_.Url("/bkt/none.bin"), missing);
  EXPECT_FALSE(failed.success);
  EXPECT_NE(access(missing.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace MIVO
