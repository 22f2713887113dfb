// The HTTP client driven alone, one try per curl_easy_perform, against the
// loopback test server.
#include "kernel/mivo_http_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "testing/http/mivo_test_http_server.h"
#include "testing/http/mivo_test_pki.h"
#include "testing/mivolog_capture.h"

namespace MIVO {
namespace CONNECTION {
namespace {

using mivo_testing::LogCapture;
using mivo_testing::RecordedRequest;
using mivo_testing::ScriptedReply;
using mivo_testing::SharedTestPki;
using mivo_testing::TestCert;
using mivo_testing::TestHttpServer;

// A file that cannot be opened reads as an empty string, so comparing the result with "" passes
// for an empty file and for an absent one alike.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

// Replaces earlier content. The stream closes when the function returns, so the bytes are in the
// file before a client opens the same path.
void WriteAll(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// Bytes that differ at every offset, so a misplaced range shows.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  // 131 is odd, so within a block of 256 offsets no value repeats; i / 256 then moves the next
  // block by one. Offsets 0, 1 and 2 give 0, 131 and 6, while offset 256 gives 1 instead of 0
  // again. The sequence repeats after 65536 bytes, so a range offset that is a multiple of 65536
  // would hide a mix-up; the 70000 used below is not one.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 256) & 0xFF);
  return s;
}

class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/mivo-http-client-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  // Removes the folder with whatever the test left in it. A failure is recorded with ADD_FAILURE
  // because the fatal gtest assertions return from the function, which a destructor does not
  // allow.
  ~TempDir() {
    std::string cmd = "rm -rf '" + path_ + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << path_;
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The getter keeps its own copy of the PEM text, so it stays valid when the caller's string is
// gone by the time the handshake asks for roots. An empty text makes it return false, meaning no
// roots.
void TrustRoots(HttpClient& client, const std::string& pem) {
  client.SetRootCertificateGetter([pem](mivo::strutf8& out) {
    out = pem.c_str();
    return !pem.empty();
  });
}

// The client's 3 s connect time-out also covers the TLS handshake, which on
// a loaded machine under the sanitizers can take longer; these tests are
// about outcomes, not speed.
const long kTestConnectTimeoutMs = 60000;

// Runs the whole transfer on the calling thread, so the URL, body and callbacks must be set
// before. The result tells about the transfer only: a 404 or 500 reply still gives CURLE_OK, and
// tests read the status from GetResponseCode.
CURLcode Perform(HttpClient& client) {
  client.SetConnectTimeout(kTestConnectTimeoutMs);
  return curl_easy_perform(client.handle());
}

// Matches a part of a line, so callers can leave out the pieces that vary. Lines are searched from
// the start of the capture, which is why a test that looks for an absent text has to clear older
// lines first.
bool Logged(const LogCapture& log, const std::string& text) {
  for (const auto& l : log.lines_of(1)) {
    if (l.message().find(text) != std::string::npos) return true;
  }
  return false;
}

// --- TLS -----------------------------------------------------------------

struct TlsCase {
  const char* name;
  // Pointers to TestPki accessors rather than certificates, so the table can be written before the
  // shared PKI is fetched. This one picks what the server presents, the next one what the client
  // is given as its root.
  const TestCert& (mivo_testing::TestPki::*served)() const;
  const TestCert& (mivo_testing::TestPki::*trusted)() const;
  // Goes into the URL, and so is the name the certificate is checked against.
  const char* host;
  CURLcode expected;
};

// Each case gets its own server and client, so no connection or TLS session from an accepted case
// can carry over into one that must be refused.
TEST(HttpClientTlsTest, VerifiesAgainstTheConfiguredRootsAndHostName) {
  using P = mivo_testing::TestPki;
  // The two root mismatches approach from both sides: a good leaf with the wrong root configured,
  // then a foreign leaf with the right root. The last three rows keep the right root and spoil
  // just the name or the dates.
  const TlsCase cases[] = {
      {"configured root", &P::good, &P::root, "localhost", CURLE_OK},
      {"address name", &P::good, &P::root, "127.0.0.1", CURLE_OK},
      {"other root configured", &P::good, &P::otherRoot, "localhost",
       CURLE_PEER_FAILED_VERIFICATION},
      {"leaf of another root", &P::otherLeaf, &P::root, "localhost",
       CURLE_PEER_FAILED_VERIFICATION},
      {"wrong name", &P::wrongName, &P::root, "localhost",
       CURLE_PEER_FAILED_VERIFICATION},
      {"expired", &P::expired, &P::root, "localhost",
       CURLE_PEER_FAILED_VERIFICATION},
      {"not yet valid", &P::notYetValid, &P::root, "localhost",
       CURLE_PEER_FAILED_VERIFICATION},
  };
  const mivo_testing::TestPki& pki = SharedTestPki();
  for (const TlsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The parentheses around pki.*c.served are required, since a call binds tighter than the .*
    // operator.
    TestHttpServer server((pki.*c.served)());
    server.Script("/x", ScriptedReply());
    HttpClient client(false);
    TrustRoots(client, (pki.*c.trusted)().certPem);
    client.SetURL(server.Url("/x", c.host));
    EXPECT_EQ(c.expected, Perform(client));
    // Verification happens inside the handshake, before a request is sent, so a refused
    // certificate must leave the server with a count of 0.
    EXPECT_EQ(c.expected == CURLE_OK ? 1u : 0u, server.RequestCount());
  }
}

// Serves the same leaf that passes in the table above with pki.root() configured; leaving out the
// root getter is the only difference that can make it fail.
TEST(HttpClientTlsTest, TrustsNothingWithoutConfiguredRoots) {
  TestHttpServer server(SharedTestPki().good());
  server.Script("/x", ScriptedReply());
  HttpClient client(false);
  client.SetURL(server.Url("/x", "localhost"));
  EXPECT_EQ(CURLE_PEER_FAILED_VERIFICATION, Perform(client));
}

TEST(HttpClientTlsTest, PlainHttpServerOnAnHttpsUrlFailsTheHandshake) {
  TestHttpServer server;  // plain http
  server.Script("/x", ScriptedReply());
  HttpClient client(false);
  TrustRoots(client, SharedTestPki().root().certPem);
  // The URL is put together by hand to pair the https scheme with the port of a plain server. No
  // certificate is ever presented, so the error is a failed handshake and not a failed
  // verification.
  client.SetURL("https://127.0.0.1:" + std::to_string(server.port()) + "/x");
  EXPECT_EQ(CURLE_SSL_CONNECT_ERROR, Perform(client));
}

// The clock handed to the client reverses two outcomes of the table above: the expired leaf is
// accepted and the good one refused.
TEST(HttpClientTlsTest, TrustedTimeDecidesValidity) {
  const mivo_testing::TestPki& pki = SharedTestPki();
  // Inside the expired leaf's validity and before the good leaf's.
  const u64 past = static_cast<u64>(pki.expired().notBefore) + 24 * 60 * 60;
  // Guards the premise of the test: if the good leaf were already valid at this moment, the second
  // case could not be expected to fail.
  ASSERT_LT(past, static_cast<u64>(pki.good().notBefore));
  struct {
    const TestCert& served;
    CURLcode expected;
  } cases[] = {{pki.expired(), CURLE_OK},
               {pki.good(), CURLE_PEER_FAILED_VERIFICATION}};
  for (const auto& c : cases) {
    LogCapture log;
    TestHttpServer server(c.served);
    server.Script("/x", ScriptedReply());
    HttpClient client(false);
    TrustRoots(client, pki.root().certPem);
    client.SetTrustedTimeGetter([past] { return past; });
    client.SetURL(server.Url("/x", "localhost"));
    EXPECT_EQ(c.expected, Perform(client));
    // The outcome alone could have other causes; the log line shows that the getter's value was
    // the time set for the check.
    EXPECT_TRUE(Logged(log, "[CMivoHttpClient::CURLSSLCtxCallback] set check time " +
                                std::to_string(past)));
  }
}

TEST(HttpClientTlsTest, LoadsEveryRootOfTheTextUntilOneFails) {
  const mivo_testing::TestPki& pki = SharedTestPki();
  TestHttpServer server(pki.good());
  server.Script("/x", ScriptedReply());
  struct {
    std::string pem;
    // The comma belongs to the search text: without it, "ca count: 1" would also match a count of
    // 10 or more. The first text holds one root twice and is still counted as 3, so a duplicate
    // does not end the loading.
    const char* countText;
    CURLcode expected;
  } cases[] = {
      {pki.otherRoot().certPem + pki.otherRoot().certPem + pki.root().certPem,
       "ca count: 3,", CURLE_OK},
      // A damaged second certificate ends the list: the root after it is
      // never trusted.
      {pki.otherRoot().certPem + "-----BEGIN CERTIFICATE-----\nbroken\n"
                                 "-----END CERTIFICATE-----\n" +
           pki.root().certPem,
       "ca count: 1,", CURLE_PEER_FAILED_VERIFICATION},
  };
  for (const auto& c : cases) {
    LogCapture log;
    HttpClient client(false);
    TrustRoots(client, c.pem);
    client.SetURL(server.Url("/x", "localhost"));
    EXPECT_EQ(c.expected, Perform(client));
    EXPECT_TRUE(Logged(log, c.countText));
  }
}

// --- connection pinning --------------------------------------------------

TEST(HttpClientTest, ConnectToKeepsHostHeaderAndServerName) {
  TestHttpServer server(SharedTestPki().good());
  server.Script("/pinned", ScriptedReply());
  HttpClient client(false);
  TrustRoots(client, SharedTestPki().root().certPem);
  client.SetURL(server.Url("/pinned", "mivo.test"));
  // Sends the connection for mivo.test to the loopback server, so the name itself need not
  // resolve. The certificate is still checked against mivo.test, the name in the URL.
  client.SetConnectTo("127.0.0.1", 2, static_cast<u16>(server.port()));
  ASSERT_EQ(CURLE_OK, Perform(client));
  EXPECT_EQ(200u, client.GetResponseCode());
  ASSERT_EQ(1u, server.RequestCount());
  const RecordedRequest r = server.requests()[0];
  // The Host header carries the port because it is not the default one for https, while the server
  // name in the handshake is the bare host name.
  EXPECT_EQ("mivo.test:" + std::to_string(server.port()), r.Header("Host"));
  EXPECT_EQ("mivo.test", r.sni);
  EXPECT_EQ("127.0.0.1", client.GetPrimaryIP());
}

// No transfer runs here; the test only reads back what SetConnectTo stored. The address given with
// family 23 gains brackets, the one given with family 2 stays as it is.
TEST(HttpClientTest, ConnectToBracketsIPv6Addresses) {
  struct {
    const char* ip;
    u32 family;
    u16 port;
    const char* connectIp;
  } cases[] = {{"2001:db8::1", 23, 443, "[2001:db8::1]"},
               {"10.0.0.1", 2, 80, "10.0.0.1"}};
  for (const auto& c : cases) {
    HttpClient client(false);
    client.SetConnectTo(c.ip, c.family, c.port);
    EXPECT_EQ(c.connectIp, client.GetConnectIP());
    EXPECT_EQ(c.port, client.GetConnectPort());
    // Not connected: the pinned address stands in for libcurl's.
    EXPECT_EQ(c.connectIp, client.GetPrimaryIP());
  }
}

// --- downloads -----------------------------------------------------------

TEST(HttpClientDownloadTest, ResumesACutTransferWithRange) {
  const std::string body = Pattern(200000);
  TestHttpServer server;
  ScriptedReply cut;
  cut.body = body;
  // The reply stops after 70000 of its 200000 bytes, which curl reports as CURLE_PARTIAL_FILE.
  cut.cutAfterBytes = 70000;
  ScriptedReply whole;
  whole.body = body;
  whole.honorRange = true;
  // Replies are used up in order: the first request gets the cut one, the second the one that
  // honours the range.
  server.Script("/file", {cut, whole});
  TempDir dir;
  const std::string path = dir.File("download.bin");

  HttpClient first(false);
  ASSERT_EQ(0u, first.Download(server.Url("/file"), path));
  EXPECT_EQ(CURLE_PARTIAL_FILE, Perform(first));
  first.CloseFile();
  // The kept length on disk is what the next client resumes from, so it is checked before going
  // on.
  ASSERT_EQ(70000u, ReadAll(path).size());

  // A new client has no memory of the first transfer; what it knows about the earlier part comes
  // from the file at the path.
  HttpClient second(false);
  ASSERT_EQ(0u, second.Download(server.Url("/file"), path));
  EXPECT_EQ(CURLE_OK, Perform(second));
  second.CloseFile();
  EXPECT_EQ(206u, second.GetResponseCode());
  // The total covers the whole file, 200000, and not the 130000 bytes that this transfer brought.
  EXPECT_EQ(body.size(), second.fileTotal());
  EXPECT_TRUE(ReadAll(path) == body);
  EXPECT_TRUE(second.bodyBytes().empty());

  std::vector<RecordedRequest> seen = server.requests();
  ASSERT_EQ(2u, seen.size());
  EXPECT_FALSE(seen[0].HasHeader("Range"));
  // Range offsets count from 0, so with bytes 0 to 69999 on disk the first missing one is 70000.
  // The first request had no file to continue and sent no range.
  EXPECT_EQ("bytes=70000-", seen[1].Header("Range"));
}

TEST(HttpClientDownloadTest, ErrorReplyIsNotWrittenIntoTheFile) {
  TempDir dir;
  const std::string page = "<html>error page</html>";
  // The page is 23 bytes long, giving "bytes 1000-1022/1023". That begins exactly where a resume
  // of the 1000 kept bytes would, so only the error status tells the client not to append it.
  const std::string pageRange =
      "bytes 1000-" + std::to_string(1000 + page.size() - 1) + "/" +
      std::to_string(1000 + page.size());
  struct {
    const char* name;
    std::string existing;
    int status;
    std::string contentRange;  // empty: none
    CURLcode expected;
  } cases[] = {
      // The body reaches the client, which drops it, with a range or not.
      {"resumed", Pattern(1000), 500, "", CURLE_OK},
      {"resumed with range", Pattern(1000), 500, pageRange, CURLE_OK},
      {"fresh", "", 404, "", CURLE_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server;
    ScriptedReply error;
    error.status = c.status;
    error.body = page;
    if (!c.contentRange.empty()) error.headers = {{"Content-Range", c.contentRange}};
    server.Script("/file", error);
    const std::string path = dir.File(std::string(c.name) + ".bin");
    // For the fresh case nothing is written beforehand, and the later comparison expects an empty
    // file or none.
    if (!c.existing.empty()) WriteAll(path, c.existing);

    HttpClient client(false);
    ASSERT_EQ(0u, client.Download(server.Url("/file"), path));
    EXPECT_EQ(c.expected, Perform(client));
    client.CloseFile();
    EXPECT_EQ(static_cast<u32>(c.status), client.GetResponseCode());
    EXPECT_TRUE(ReadAll(path) == c.existing);
    // The dropped page does not count: the total stays at 1000 for the resumed cases and 0 for the
    // fresh one.
    EXPECT_EQ(c.existing.size(), client.fileTotal());
  }
}

// A resume asks for the rest of the kept bytes. A 206 continues them;
// any other 2xx is the whole file (a server that ignores Range, or whose
// file no longer matches the If-Range), whose body replaces them. The
// owner's check sees each reply before its body, and a reply it refuses
// leaves the file empty.
TEST(HttpClientDownloadTest, AResumeAnsweredWithTheWholeFileStartsItAgain) {
  const std::string body = Pattern(50000);
  // Differs from the first 1000 bytes of body, so the final file shows whether the reply was
  // appended after the kept bytes or replaced them.
  const std::string kept(1000, 'k');
  const struct {
    const char* name;
    bool honorRange;
    bool accept;
    CURLcode expected;
    std::string file;
    u32 status;
  } cases[] = {
      {"part", true, true, CURLE_OK, kept + body.substr(kept.size()), 206},
      {"whole", false, true, CURLE_OK, body, 200},
      {"refused", true, false, CURLE_WRITE_ERROR, "", 206},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server;
    ScriptedReply reply;
    reply.body = body;
    reply.honorRange = c.honorRange;
    server.Script("/file", reply);
    const std::string path = dir.File(std::string(c.name) + ".bin");
    WriteAll(path, kept);

    HttpClient client(false);
    ASSERT_EQ(0u, client.Download(server.Url("/file"), path));
    std::vector<DownloadReply> seen;
    // Has to be in place before Perform, since it is called during the transfer. Returning false
    // is what ends the refused case with CURLE_WRITE_ERROR.
    client.SetDownloadReplyCheck([&](const DownloadReply& r) {
      seen.push_back(r);
      return c.accept;
    });
    EXPECT_EQ(c.expected, Perform(client));
    client.CloseFile();
    EXPECT_TRUE(ReadAll(path) == c.file);
    // CURLE_WRITE_ERROR alone does not say why writing stopped; ReplyRefused tells a refusal by
    // the check from other causes.
    EXPECT_EQ(!c.accept, client.ReplyRefused());
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(c.status, seen[0].status);
    // The offset is the one that was asked for, 1000 in all three cases, even when a 200 then
    // starts the file again. startsFile is what tells the two apart.
    EXPECT_EQ(kept.size(), seen[0].resumedFrom);
    EXPECT_EQ(c.status != 206, seen[0].startsFile);
    // A find result of 0 means the header text begins with the status line, not merely contains
    // it.
    EXPECT_EQ(0u, seen[0].headers.find("HTTP/1.1 " + std::to_string(c.status)));
    EXPECT_EQ("bytes=1000-", server.requests().back().Header("Range"));
  }
}

// The URLs are never contacted, as Perform is not called: the error has to come from Download or
// Put itself. An empty path and a path that cannot be opened give different codes.
TEST(HttpClientDownloadTest, FileProblemsAreReportedBeforeAnyTransfer) {
  TempDir dir;
  LogCapture log;
  HttpClient client(false);
  EXPECT_EQ(kConnErrInvalidClient, client.Download("http://127.0.0.1:1/", ""));
  EXPECT_TRUE(Logged(log, "[HttpClient::Download] open file error, file path is empty"));
  // The parent folder does not exist, so opening fails both for writing in Download and for
  // reading in Put.
  const std::string missing = dir.File("no-such-folder/file.bin");
  EXPECT_EQ(kConnErrFileOpenFailed, client.Download("http://127.0.0.1:1/", missing));
  EXPECT_TRUE(Logged(log, "[HttpClient::Download] open file error, file_path:" + missing));
  EXPECT_EQ(kConnErrInvalidClient, client.Put("http://127.0.0.1:1/", ""));
  EXPECT_EQ(kConnErrFileOpenFailed, client.Put("http://127.0.0.1:1/", missing));
}

TEST(HttpClientDownloadTest, ProgressDeltasAddUpToTheBody) {
  const std::string body = Pattern(300000);
  TestHttpServer server;
  ScriptedReply reply;
  reply.body = body;
  server.Script("/file", reply);
  TempDir dir;
  HttpClient client(false);
  u64 deltas = 0;
  ProgressInfo last;
  // The lambda holds references to deltas and last, so both must live as long as transfers can
  // run. Adding up the deltas catches bytes reported twice or skipped, which the final totals
  // alone would not show.
  client.SetProgressCallback([&](const ProgressInfo& p) {
    deltas += p.downloadDelta;
    EXPECT_EQ(0u, p.uploadDelta);
    last = p;
  });
  ASSERT_EQ(0u, client.Download(server.Url("/file"), dir.File("p.bin")));
  ASSERT_EQ(CURLE_OK, Perform(client));
  EXPECT_EQ(body.size(), deltas);
  EXPECT_EQ(body.size(), last.downloadNow);
  EXPECT_EQ(body.size(), last.downloadTotal);
}

// --- request bodies ------------------------------------------------------

TEST(HttpClientUploadTest, PutSendsTheFileIntactWithProgress) {
  const std::string data = Pattern(400000);
  TempDir dir;
  const std::string path = dir.File("upload.bin");
  WriteAll(path, data);
  TestHttpServer server;
  server.Script("/put", ScriptedReply());
  HttpClient client(false);
  u64 deltas = 0;
  u32 lastNow = 0;
  client.SetProgressCallback([&](const ProgressInfo& p) {
    deltas += p.uploadDelta;
    lastNow = p.uploadNow;
  });
  ASSERT_EQ(0u, client.Put(server.Url("/put"), path));
  ASSERT_EQ(CURLE_OK, Perform(client));
  EXPECT_EQ(200u, client.GetResponseCode());
  ASSERT_EQ(1u, server.RequestCount());
  const RecordedRequest r = server.requests()[0];
  EXPECT_EQ("PUT", r.method);
  EXPECT_TRUE(r.body == data);
  // The deltas must add up to the 400000 bytes of the file, and the last running count must reach
  // the same figure.
  EXPECT_EQ(data.size(), deltas);
  EXPECT_EQ(data.size(), lastNow);
}

TEST(HttpClientUploadTest, MultipartPartsArriveIntact) {
  const std::string fileData = Pattern(150000);
  TempDir dir;
  // The local name differs from "remote.bin", so the check on filename below shows which of the
  // two was sent.
  const std::string path = dir.File("local name.bin");
  WriteAll(path, fileData);
  TestHttpServer server;
  server.Script("/form", ScriptedReply());
  LogCapture log;
  HttpClient client(false);
  client.AddMultiDataPart("meta", "{\"a\":1}");
  client.AddMultiFilePart("file", "remote.bin", path);
  // An unreadable file is left out; the rest still goes.
  client.AddMultiFilePart("gone", "gone.bin", dir.File("missing.bin"));
  EXPECT_TRUE(Logged(log, "[AddMultiFilePart] set file path error"));
  ASSERT_EQ(0u, client.SetMultipartPost(server.Url("/form")));
  ASSERT_EQ(CURLE_OK, Perform(client));
  ASSERT_EQ(1u, server.RequestCount());
  const RecordedRequest r = server.requests()[0];
  EXPECT_EQ("POST", r.method);
  // Three parts were added but only two could be built; the loop then goes by name, so the test
  // does not depend on their order.
  ASSERT_EQ(2u, r.parts.size());
  for (const auto& part : r.parts) {
    if (part.name == "meta") {
      EXPECT_EQ("{\"a\":1}", part.content);
      EXPECT_TRUE(part.filename.empty());
    } else {
      EXPECT_EQ("file", part.name);
      EXPECT_EQ("remote.bin", part.filename);
      EXPECT_TRUE(part.content == fileData);
    }
  }
}

// The steps build on one client. Without parts the URL does not matter; with a part added, an
// empty URL is refused, and that refusal leaves the part in place for the last call to succeed.
TEST(HttpClientUploadTest, MultipartNeedsAUrlAndParts) {
  HttpClient client(false);
  EXPECT_EQ(kConnErrNoFormParts, client.SetMultipartPost("http://127.0.0.1:1/"));
  client.AddMultiDataPart("a", "b");
  EXPECT_EQ(kConnErrInvalidClient, client.SetMultipartPost(""));
  EXPECT_EQ(kConnOk, client.SetMultipartPost("http://127.0.0.1:1/"));
}

TEST(HttpClientUploadTest, PostCarriesBodyContentTypeAndHeaders) {
  TestHttpServer server;
  server.Script("/post", ScriptedReply());
  // The explicit length keeps the zero byte inside the body: 9 characters of JSON, the zero and
  // "tail" make 14. Code that measured the body with strlen would send only 9.
  const std::string body("{\"k\":\"v\"}\0tail", 14);
  struct {
    const char* name;
    const char* contentType;  // null: the default
    const char* expectedType;
  } cases[] = {{"default type", nullptr, "application/json; charset=utf-8"},
               {"own type", "text/plain", "text/plain"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClient client(false);
    if (c.contentType) client.SetContentType(c.contentType);
    // One header is added before SetPostData and one after, to show that setting the body neither
    // drops earlier headers nor closes the list to later ones.
    client.AddHeader("X-Before: 1");
    ASSERT_EQ(0u, client.SetPostData(server.Url("/post"), body.data(), body.size()));
    client.AddHeader("X-After: 2");
    ASSERT_EQ(CURLE_OK, Perform(client));
    // The server is shared by the cases, so the request of this round is the last one recorded.
    const RecordedRequest r = server.requests().back();
    EXPECT_EQ("POST", r.method);
    EXPECT_TRUE(r.body == body);
    EXPECT_EQ(c.expectedType, r.Header("Content-Type"));
    EXPECT_EQ("1", r.Header("X-Before"));
    EXPECT_EQ("2", r.Header("X-After"));
  }
  HttpClient client(false);
  // A null pointer with a length and a pointer with length 0 are both refused, so an empty body
  // cannot be set this way.
  EXPECT_EQ(kConnErrInvalidClient, client.SetPostData("http://h/", nullptr, 3));
  EXPECT_EQ(kConnErrInvalidClient, client.SetPostData("http://h/", "x", 0));
}

TEST(HttpClientTest, RepliesAreCollectedAndResetEmptiesThem) {
  TestHttpServer server;
  ScriptedReply reply;
  reply.body = "hello";
  reply.headers = {{"X-Reply", "yes"}};
  server.Script("/get", reply);
  HttpClient client(false);
  EXPECT_EQ(HttpClient::kInitialStatus, client.status());
  client.SetURL(server.Url("/get?x=1"));
  ASSERT_EQ(CURLE_OK, Perform(client));
  EXPECT_EQ("hello", client.bodyBytes());
  EXPECT_NE(std::string::npos, client.headerBytes().find("X-Reply: yes\r\n"));
  // Starts with a value that no URL has, so a call that wrote nothing would be noticed.
  std::string url = "unchanged";
  client.GetEffectiveURL(url);
  EXPECT_EQ(server.Url("/get?x=1"), url);
  EXPECT_EQ("127.0.0.1", client.GetLocalIP());
  // Moves the status off its initial value first; otherwise the check after Reset would pass even
  // if Reset left it alone.
  client.SetStatus(5);
  client.Reset();
  EXPECT_EQ(HttpClient::kInitialStatus, client.status());
  EXPECT_TRUE(client.bodyBytes().empty());
  EXPECT_TRUE(client.headerBytes().empty());
}

// Only http and https are spoken: an address of another scheme, given or
// reached by a redirect, fails before anything is read or sent.
TEST(HttpClientTest, SpeaksOnlyTheWebsProtocols) {
  TestHttpServer server;
  const std::string elsewhere[] = {"file:///etc/hostname",
                                   "ftp://127.0.0.1:1/x",
                                   "gopher://127.0.0.1:1/x", "dict://127.0.0.1:1/x"};
  // Each address is tried twice, given directly and as a redirect target, because curl keeps
  // separate settings for the protocols of a first request and of a redirect.
  for (const std::string& url : elsewhere) {
    SCOPED_TRACE(url);
    HttpClient given(false);
    given.SetURL(url);
    EXPECT_EQ(CURLE_UNSUPPORTED_PROTOCOL, Perform(given));
    EXPECT_TRUE(given.bodyBytes().empty());

    ScriptedReply redirect;
    redirect.status = 302;
    redirect.headers = {{"Location", url}};
    server.Script("/away", redirect);
    HttpClient redirected(false);
    redirected.SetURL(server.Url("/away"));
    EXPECT_EQ(CURLE_UNSUPPORTED_PROTOCOL, Perform(redirected));
    EXPECT_TRUE(redirected.bodyBytes().empty());
  }
}

// A request made over https that is sent on to plain http would carry its
// body and header lines in clear text: it ends with an error instead, and
// the plain server hears nothing, whatever the redirect and the method. A
// redirect to https is still followed.
TEST(HttpClientTest, HttpsFollowsNoRedirectToPlainHttp) {
  const mivo_testing::TestPki& pki = SharedTestPki();
  TestHttpServer secure(pki.good());
  TestHttpServer plain;
  plain.Script("/landed", ScriptedReply());
  secure.Script("/landed", ScriptedReply());
  enum Method { kGet, kPost };
  // Four statuses, two methods and two targets make 16 rounds. A 301 or 302 may turn a POST into a
  // GET, while 307 and 308 keep method and body, so one status could not stand for the others.
  for (int status : {301, 302, 307, 308}) {
    for (Method method : {kGet, kPost}) {
      for (bool toPlain : {true, false}) {
        SCOPED_TRACE(std::to_string(status) + (method == kGet ? " GET" : " POST") +
                     (toPlain ? " to http" : " to https"));
        ScriptedReply redirect;
        redirect.status = status;
        redirect.headers = {
            {"Location", (toPlain ? plain : secure).Url("/landed", "localhost")}};
        secure.Script("/away", redirect);
        // The secure server counts across all rounds, so each round compares with the count at its
        // own start.
        const size_t secureBefore = secure.RequestCount();
        HttpClient client(false);
        TrustRoots(client, pki.root().certPem);
        client.AddHeader("X-Secret: header-value");
        const std::string url = secure.Url("/away", "localhost");
        const std::string body = "secret=body";
        if (method == kGet) {
          client.SetURL(url);
        } else {
          client.SetPostData(url, body.data(), body.size());
        }
        const CURLcode code = Perform(client);
        if (toPlain) {
          EXPECT_NE(CURLE_OK, code);
          EXPECT_EQ(0u, plain.RequestCount());
          // One more request means only /away was asked for; the followed redirect below adds two,
          // /away and then /landed. The plain server's count stays 0 through all rounds.
          EXPECT_EQ(secureBefore + 1, secure.RequestCount());
        } else {
          EXPECT_EQ(CURLE_OK, code);
          EXPECT_EQ(secureBefore + 2, secure.RequestCount());
        }
      }
    }
  }
}

// --- logging -------------------------------------------------------------

TEST(HttpClientLogTest, SecretsNeverReachTheLog) {
  TestHttpServer server;
  ScriptedReply redirect;
  redirect.status = 302;
  redirect.headers = {{"Location", "/final?token=SECRET-REDIRECT"}};
  server.Script("/start", redirect);
  server.Script("/final", ScriptedReply());
  LogCapture log;
  HttpClient client(false);
  client.AddHeader("Authorization: Bearer SECRET-HEADER");
  const std::string body = "password=SECRET-BODY";
  client.SetPostData(server.Url("/start?sig=SECRET-QUERY"), body.data(), body.size());
  ASSERT_EQ(CURLE_OK, Perform(client));
  // Two requests prove that the redirect was followed, so its secret address really passed through
  // the client.
  ASSERT_EQ(2u, server.RequestCount());
  // Without captured lines the loop below would check nothing and still pass.
  ASSERT_FALSE(log.lines_of(1).empty());
  for (const auto& l : log.lines_of(1)) {
    EXPECT_EQ(std::string::npos, l.text.find("SECRET")) << l.text;
  }
}

TEST(HttpClientLogTest, ForcedFreshConnectionIsLogged) {
  LogCapture log;
  HttpClient fresh(true);
  EXPECT_TRUE(fresh.forceFreshConnection());
  EXPECT_TRUE(Logged(log, "[CMivoHttpClient::CMivoHttpClient] FORCE NEW CONNECTION!"));
  // Drops the first client's line, which the search for the second client would otherwise find.
  log.clear();
  HttpClient reused(false);
  EXPECT_FALSE(Logged(log, "FORCE NEW CONNECTION!"));
}

}  // namespace
}  // namespace CONNECTION
}  // namespace MIVO
