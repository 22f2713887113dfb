// Checks that the fixtures behave as their users assume: certificates that
// verify (or fail) for the stated reasons, a server that records and follows
// its script, and endpoints that break connections the promised way.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "testing/http/mivo_test_http_server.h"
#include "testing/http/mivo_test_pki.h"
#include "testing/http/mivo_test_raw_sockets.h"

namespace mivo_testing {
namespace {

// The caller owns the returned certificate and must free it. The result is null when the text
// holds no readable PEM certificate. The BIO only points into pem's bytes, which is enough because
// it is gone before the function returns.
X509* ReadCert(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return cert;
}

// The X509_V_* result of verifying `leaf` against `root` now.
int Verify(const TestCert& leaf, const TestCert& root) {
  X509_STORE* store = X509_STORE_new();
  X509* rootCert = ReadCert(root.certPem);
  // The store takes its own reference to the root, so rootCert still has to be freed below.
  X509_STORE_add_cert(store, rootCert);
  X509* leafCert = ReadCert(leaf.certPem);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  // No intermediate certificates are passed, so a leaf passes only if the root in the store issued
  // it directly.
  X509_STORE_CTX_init(ctx, store, leafCert, nullptr);
  // The return value is not needed: the reason for success or failure stays in the context, and
  // must be read before the context is freed.
  X509_verify_cert(ctx);
  int result = X509_STORE_CTX_get_error(ctx);
  X509_STORE_CTX_free(ctx);
  X509_free(leafCert);
  X509_free(rootCert);
  X509_STORE_free(store);
  return result;
}

// The check answers 1 for a match, 0 for none and a negative number for an error, so comparing
// with 1 counts an error as no match.
bool NamesHost(const TestCert& leaf, const std::string& host) {
  X509* cert = ReadCert(leaf.certPem);
  bool ok = X509_check_host(cert, host.data(), host.size(), 0, nullptr) == 1;
  X509_free(cert);
  return ok;
}

// Addresses need their own check because a certificate lists them apart from its host names.
bool NamesIp(const TestCert& leaf, const char* ip) {
  X509* cert = ReadCert(leaf.certPem);
  bool ok = X509_check_ip_asc(cert, ip, 0) == 1;
  X509_free(cert);
  return ok;
}

TEST(TestPkiTest, LeavesVerifyOrFailForTheirStatedReason) {
  const TestPki& pki = SharedTestPki();
  EXPECT_EQ(X509_V_OK, Verify(pki.good(), pki.root()));
  EXPECT_EQ(X509_V_ERR_CERT_HAS_EXPIRED, Verify(pki.expired(), pki.root()));
  EXPECT_EQ(X509_V_ERR_CERT_NOT_YET_VALID, Verify(pki.notYetValid(), pki.root()));
  // Verify looks at the chain and the dates but not at names, so this leaf passes here and fails
  // only in the name checks below.
  EXPECT_EQ(X509_V_OK, Verify(pki.wrongName(), pki.root()));
  EXPECT_EQ(X509_V_OK, Verify(pki.otherLeaf(), pki.otherRoot()));
  // Crossing leaves and roots must fail both ways; which error comes back is left open.
  EXPECT_NE(X509_V_OK, Verify(pki.otherLeaf(), pki.root()));
  EXPECT_NE(X509_V_OK, Verify(pki.good(), pki.otherRoot()));

  EXPECT_TRUE(NamesHost(pki.good(), "localhost"));
  EXPECT_TRUE(NamesIp(pki.good(), "127.0.0.1"));
  for (const std::string& host : pki.hosts()) EXPECT_TRUE(NamesHost(pki.good(), host));
  EXPECT_FALSE(NamesHost(pki.wrongName(), "localhost"));
  EXPECT_FALSE(NamesIp(pki.wrongName(), "127.0.0.1"));
}

// Users write their own files beside the certificates (a deployment
// override naming the root, for instance); the folder still goes with the
// set, whatever it holds.
TEST(TestPkiTest, FolderGoesWithTheSetIncludingFilesOfItsUsers) {
  // Declared outside the block so that the path outlives the set whose destructor is being tested.
  std::string folder;
  {
    TestPki pki;
    folder = pki.folder();
    ASSERT_EQ(0, access(folder.c_str(), F_OK));
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // set goes away.
    std::ofstream(folder + "/user-file.conf") << "written by a user\n";
    // A folder with a file in it can't be removed by deleting plain files alone; the clean-up has
    // to go down into it.
    ASSERT_EQ(0, mkdir((folder + "/sub").c_str(), 0700));
    std::ofstream(folder + "/sub/nested") << "x";
  }
  EXPECT_NE(0, access(folder.c_str(), F_OK)) << folder << " was left behind";
}

// A status of 0 means that no HTTP response arrived; code then tells how the transfer failed.
struct Fetched {
  CURLcode code;
  long status;
  std::string body;
};

// libcurl may call this many times for one body, so it appends. It must return the full byte
// count, since any other number makes libcurl abort the transfer.
size_t Collect(char* p, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

// The range is written without its unit: "4-" goes out as "bytes=4-". The time limit covers the
// whole transfer, connecting included.
Fetched Fetch(const std::string& url, const char* range = nullptr,
              long timeoutMs = 5000) {
  CURL* h = curl_easy_init();
  Fetched f{CURLE_OK, 0, std::string()};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &f.body);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);
  if (range) curl_easy_setopt(h, CURLOPT_RANGE, range);
  f.code = curl_easy_perform(h);
  // Read before the clean-up, which destroys the handle that holds the status.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &f.status);
  curl_easy_cleanup(h);
  return f;
}

TEST(TestHttpServerTest, FollowsItsScriptAndRecordsRequests) {
  TestHttpServer server("127.0.0.2");
  ScriptedReply fail;
  fail.status = 500;
  fail.body = "oops";
  ScriptedReply ok;
  ok.body = "0123456789";
  ok.honorRange = true;
  // Two replies serve three requests: the first gets the 500, the second the ten digits, and the
  // third gets the digits' reply again because the last one repeats.
  server.Script("/seq", {fail, ok});

  Fetched first = Fetch(server.Url("/seq?a=1"));
  EXPECT_EQ(500, first.status);
  EXPECT_EQ("oops", first.body);
  Fetched second = Fetch(server.Url("/seq"), "4-");
  EXPECT_EQ(206, second.status);
  EXPECT_EQ("456789", second.body);
  // The body's last offset is 9, so a start of 10 leaves nothing to send and the answer is 416.
  Fetched third = Fetch(server.Url("/seq"), "10-");
  EXPECT_EQ(416, third.status);
  EXPECT_EQ(404, Fetch(server.Url("/none")).status);

  std::vector<RecordedRequest> seen = server.requests();
  // Three requests for the script and one for the unknown path: a request answered with 404 is
  // recorded as well.
  ASSERT_EQ(4u, seen.size());
  EXPECT_EQ("GET", seen[0].method);
  EXPECT_EQ("/seq", seen[0].path);
  EXPECT_EQ("/seq?a=1", seen[0].target);
  EXPECT_EQ("127.0.0.2:" + std::to_string(server.port()), seen[0].Header("host"));
  EXPECT_EQ("bytes=4-", seen[1].Header("Range"));
  // This is the client's end of the connection, so it differs from the address the server listens
  // on.
  EXPECT_EQ("127.0.0.1", seen[0].remoteAddress);
}

TEST(TestHttpServerTest, CutsBodiesAndRecordsTheServerName) {
  const TestPki& pki = SharedTestPki();
  TestHttpServer server(pki.good());
  ScriptedReply cut;
  cut.body = std::string(100000, 'x');
  cut.cutAfterBytes = 1000;
  server.Script("/cut", cut);

  CURL* h = curl_easy_init();
  std::string body;
  // The host is given by name because clients send a server name in the TLS handshake for names,
  // not for bare addresses.
  std::string url = server.Url("/cut", "localhost");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_CAINFO, pki.root().certPath.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  CURLcode code = curl_easy_perform(h);
  curl_easy_cleanup(h);
  // The response announced 100000 bytes and the connection ended after 1000, which libcurl reports
  // as a partial file.
  EXPECT_EQ(CURLE_PARTIAL_FILE, code);
  EXPECT_EQ(1000u, body.size());
  ASSERT_EQ(1u, server.RequestCount());
  EXPECT_EQ("localhost", server.requests()[0].sni);
}

TEST(TestHttpServerTest, DelayEndsWhenTheServerStops) {
  TestHttpServer server;
  ScriptedReply slow;
  slow.delayMs = 60000;
  server.Script("/slow", slow);
  Fetched f{};
  std::thread client([&] { f = Fetch(server.Url("/slow")); });
  // The request is recorded before its delay begins, so from here on Stop meets a request that is
  // already being handled.
  ASSERT_TRUE(server.WaitForRequests(1, 5000));
  server.Stop();
  client.join();
  // Fetch gives up after 5 seconds, far less than the 60 second delay. A Stop that left the delay
  // running would therefore show up as a timeout.
  EXPECT_NE(CURLE_OPERATION_TIMEDOUT, f.code);
}

TEST(MisbehavingEndpointTest, BreaksConnectionsAsPromised) {
  MisbehavingEndpoint refuse(MisbehavingEndpoint::kRefuse);
  EXPECT_EQ(CURLE_COULDNT_CONNECT,
            Fetch("http://127.0.0.1:" + std::to_string(refuse.port()) + "/").code);

  MisbehavingEndpoint closer(MisbehavingEndpoint::kAcceptAndClose);
  CURLcode closed =
      Fetch("http://127.0.0.1:" + std::to_string(closer.port()) + "/").code;
  // The same early close can reach the client as an empty reply or as a failed read, so both
  // count.
  EXPECT_TRUE(closed == CURLE_GOT_NOTHING || closed == CURLE_RECV_ERROR) << closed;
  EXPECT_EQ(1, closer.accepted());

  MisbehavingEndpoint silent(MisbehavingEndpoint::kNeverAnswer, "127.0.0.3");
  EXPECT_EQ(CURLE_OPERATION_TIMEDOUT,
            Fetch("http://127.0.0.3:" + std::to_string(silent.port()) + "/",
                  nullptr, 300)
                .code);
  // The accepted connection shows that the timeout came from silence and not from a failure to
  // connect.
  EXPECT_EQ(1, silent.accepted());
}

}  // namespace
}  // namespace mivo_testing
