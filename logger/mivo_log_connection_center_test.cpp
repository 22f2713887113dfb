// The log upload's PUT through the process's HTTP engine against loopback
// servers: its signed credential lines go to the store named in the URL and
// nowhere else, whatever the store answers.
#include "logger/mivo_log_connection_center.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/mivo_connection_http.h"
#include "logger/mivo_log_protocol.h"
#include "testing/http/mivo_test_http_server.h"
#include "testing/mivo_mailbox_testing.h"
#include "testing/mivo_temp_folder_testing.h"

namespace MIVO {
namespace LOGGER {
namespace {

using mivo_testing::Mailbox;
using mivo_testing::RecordedRequest;
using mivo_testing::ScriptedReply;
using mivo_testing::TestHttpServer;

// Upper bound on the wait for the PUT's completion, so a callback that never comes fails the test
// instead of hanging it.
const int kPatienceMs = 120000;
const char kToken[] = "log-security-token";

TEST(LogConnectionCenterTest, CredentialLinesOfAPutNeverFollowARedirect) {
  std::shared_ptr<CONNECTION::MivoConnectionHttp> http =
      CONNECTION::MivoConnectionHttp::GetInstance();
  ASSERT_EQ(0u, http->Init());
  const std::string folder =
      mivo_testing::MakeProcessTempFolder("mivo-log-put-");
  ASSERT_FALSE(folder.empty());
  const std::string zip = folder + "/logs.zip";
  FILE* out = fopen(zip.c_str(), "wb");
  ASSERT_NE(nullptr, out);
  fputs("zipped logs", out);
  fclose(out);

  // Two loopback addresses count as two hosts, so one redirect below crosses hosts and the other
  // stays on the store.
  TestHttpServer store(std::string("127.0.0.2"));
  TestHttpServer elsewhere(std::string("127.0.0.3"));
  elsewhere.Script("/logs/a.zip", ScriptedReply());
  const struct {
    const char* name;
    std::string location;
  } cases[] = {
      {"another host", elsewhere.Url("/logs/a.zip")},
      {"the same host", store.Url("/logs/moved.zip")},
  };
  store.Script("/logs/moved.zip", ScriptedReply());
  MivoLogCredentials credentials;
  credentials.access_key_id = "id";
  credentials.access_key_secret = "secret";
  credentials.security_token = kToken;
  credentials.bucket_name = "bucket";
  credentials.object_name = "logs/a.zip";
  const std::vector<std::string> headers =
      BuildPutHeaders(credentials, FormatGmtDate());

  MivoLogConnectionCenter center;
  center.Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedReply moved;
    // Status 307 asks a client to repeat the same method and body at the new place, so a client
    // that followed it would send the PUT again, signed headers included.
    moved.status = 307;
    moved.headers.push_back({"Location", c.location});
    store.Script("/logs/a.zip", moved);
    // The store keeps its requests across both cases; this count marks where the current case
    // begins.
    const size_t storeBefore = store.RequestCount();
    Mailbox<uint32_t> codes;
    ASSERT_NE(0u,
              center.PutFile(store.Url("/logs/a.zip"), headers, zip,
                             [&codes](uint32_t, std::shared_ptr<std::string>,
                                      uint32_t code) { codes.Put(code); }));
    ASSERT_TRUE(codes.WaitFor(1, kPatienceMs));
    // The store's answer stands: the upload failed.
    EXPECT_EQ(CONNECTION::kConnErrHttpStatusBase + 307, codes.Get()[0]);
    std::vector<RecordedRequest> requests = store.requests();
    requests.erase(requests.begin(), requests.begin() + storeBefore);
    // Nothing is trimmed here, because no case may leave a request at this server.
    for (const RecordedRequest& request : elsewhere.requests()) {
      requests.push_back(request);
    }
    for (const RecordedRequest& request : requests) {
      // In the same-host case a followed redirect would show up here as /logs/moved.zip.
      EXPECT_EQ("/logs/a.zip", request.path);
      EXPECT_EQ(kToken, request.Header("x-oss-security-token"));
    }
  }
  // This server is scripted under the same path as the store, so a PUT repeated here with its
  // token would pass both checks in the loop. Only this count catches it.
  EXPECT_EQ(0u, elsewhere.RequestCount());
  // The center sends through the HTTP engine, so it stops before the engine is shut down.
  center.Stop();
  http->UnInit();
}

}  // namespace
}  // namespace LOGGER
}  // namespace MIVO
