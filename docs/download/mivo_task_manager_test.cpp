// The task manager's downloads end to end: runners, queue and the HTTP
// engine against the scriptable loopback server. Resuming and restarting,
// failover between URLs, shared requests, the in-flight limit over real
// transfers, the network gate, prefetching, and the lifecycle races of
// cancel, completion, retries and shutdown.
#include "docs/download/mivo_task_manager.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "docs/content/mivo_content_testing.h"
#include "docs/content/mivo_docs_file.h"
#include "docs/download/mivo_download_runner.h"
#include "docs/download/mivo_download_testing.h"
#include "docs/download/mivo_resume_record.h"
#include "kernel/mivo_connection_http.h"
#include "testing/http/mivo_test_http_server.h"
#include "testing/mivo_rerun_testing.h"
#include "xplatform/common/mivofile.h"
#include "xplatform/common/mivofile_testdir.h"

namespace MIVO {
namespace {

using mivo_download_testing::ControllerHooks;
using mivo_download_testing::Finish;
using mivo_download_testing::Requester;
using mivo_testing::RecordedRequest;
using mivo_testing::ScriptedReply;
using mivo_testing::TestHttpServer;

constexpr int kWaitMs = 60000;
const char kHash[] = "0a1b2c";

// Bytes that differ from position to position, so that any misplaced
// range shows; another seed gives another file of the same length.
std::string Body(size_t size, u32 seed = 2463534242u) {
  std::string body(size, '\0');
  u32 x = seed;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    body[i] = static_cast<char>(x);
  }
  return body;
}

// A page file of `size` bytes as the service delivers one: encrypted head,
// PDF header, filler, end-of-file marker.
std::string PageFile(size_t size, u32 seed = 2463534242u) {
  const std::string head = "%PDF-1.4\n";
  const std::string end = "\n%%EOF\n";
  return testing::EncryptHead(
      head + Body(size - head.size() - end.size(), seed) + end, 1024);
}

ScriptedReply Whole(const std::string& body) {
  ScriptedReply reply;
  reply.body = body;
  reply.honorRange = true;
  return reply;
}

ScriptedReply Held(ScriptedReply reply) {
  reply.holdUntilReleased = true;
  return reply;
}

// Waits for a state that no callback announces (a runner queued again).
template <typename Predicate>
bool WaitUntil(Predicate done, int timeoutMs = kWaitMs) {
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class TaskManagerTest : public mivo::testing::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    SetDocsCacheDirectory(Path("cache"));
    http_ = CONNECTION::MivoConnectionHttp::GetInstance();
    ASSERT_EQ(http_->Init(), 0u);
    Start();
  }
  void TearDown() override {
    if (manager_) Stop();
    http_->UnInit();
    server_.Stop();
    SetDocsCacheDirectory("");
    FileTest::TearDown();
  }

  void Start() { manager_ = TaskManager::Create(hooks_.Hooks()); }
  void Stop() {
    manager_->UnInit();
    manager_.reset();
  }
  // The library's shutdown and a new start: the engine goes down too.
  void Restart() {
    Stop();
    http_->UnInit();
    ASSERT_EQ(http_->Init(), 0u);
    Start();
  }

  u32 Get(Requester& requester, std::list<std::string> urls,
          const std::string& name, bool cache = false, u32 seq = 1,
          int32_t mode = 0, const std::string& hash = kHash) {
    return manager_->DownloadFile(urls, name, hash, "file-id",
                                  requester.OnFinish(), requester.OnProgress(),
                                  seq, cache, mode);
  }
  std::string Url(const std::string& path) { return server_.Url(path); }
  static std::string Final(const std::string& name) {
    return GetLocalFilePath(kHash, name);
  }
  static std::string Temporary(const std::string& name) {
    return Final(name) + "_tmp";
  }
  // Bytes kept for a resume of `name`, with the record of a reply that
  // began a file of `total` bytes.
  void Keep(const std::string& name, const std::string& bytes, u64 total) {
    WriteFile(Temporary(name), bytes);
    ResumeRecord record;
    record.hasTotal = true;
    record.total = total;
    ASSERT_TRUE(WriteResumeRecord(Temporary(name) + "_resume", record));
  }
  std::vector<RecordedRequest> RequestsFor(const std::string& path) {
    std::vector<RecordedRequest> found;
    for (const RecordedRequest& r : server_.requests()) {
      if (r.path == path) found.push_back(r);
    }
    return found;
  }
  // Lets everything queued on the stand-in "docs_mt" run.
  void DrainDocsThread() { hooks_.docs_thread.Run([] {}); }

  TestHttpServer server_;
  ControllerHooks hooks_;
  std::shared_ptr<CONNECTION::MivoConnectionHttp> http_;
  std::shared_ptr<TaskManager> manager_;
};

// ---- resuming ----

struct ResumeCase {
  const char* name;
  // Bytes of the served file in "<name>_tmp" before the request (-1: none),
  // or, with `oversize`, that many bytes more than the file.
  int prefix;
  bool oversize;
  std::vector<ScriptedReply> (*replies)(const std::string& body);
  // A request of this Range must reach the server ("" to skip the check).
  const char* expectRange;
};

TEST_F(TaskManagerTest, ResumedTransfersEndWithTheServedFile) {
  const std::string body = Body(64 * 1024);
  const ResumeCase cases[] = {
      {"cut-mid-transfer", -1, false,
       [](const std::string& b) {
         ScriptedReply cut = Whole(b);
         cut.cutAfterBytes = 3000;
         return std::vector<ScriptedReply>{cut, Whole(b)};
       },
       "bytes=3000-"},
      {"temporary-longer-than-file", 10, true,
       [](const std::string& b) { return std::vector<ScriptedReply>{Whole(b)}; },
       "bytes=65546-"},
      {"range-ignored-once", 2000, false,
       [](const std::string& b) {
         ScriptedReply ignoring = Whole(b);
         ignoring.honorRange = false;
         return std::vector<ScriptedReply>{ignoring, Whole(b)};
       },
       "bytes=2000-"},
      {"range-ignored-for-a-whole-attempt", 2000, false,
       [](const std::string& b) {
         ScriptedReply ignoring = Whole(b);
         ignoring.honorRange = false;
         std::vector<ScriptedReply> replies(kDownloadTriesPerAttempt, ignoring);
         replies.push_back(Whole(b));
         return replies;
       },
       "bytes=2000-"},
      {"error-page-on-a-resumed-attempt", 2000, false,
       [](const std::string& b) {
         ScriptedReply error;
         error.status = 500;
         error.body = "<html>internal error</html>";
         error.contentType = "text/html";
         return std::vector<ScriptedReply>{error, Whole(b)};
       },
       "bytes=2000-"},
  };
  for (const ResumeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.name) + ".pdf";
    const std::string path = "/" + name;
    server_.Script(path, c.replies(body));
    if (c.oversize) {
      Keep(name, body + std::string(c.prefix, 'x'), body.size());
    } else if (c.prefix >= 0) {
      Keep(name, body.substr(0, c.prefix), body.size());
    }
    Requester requester;
    Get(requester, {Url(path)}, name);
    ASSERT_EQ(requester.WaitCode(), 0);
    DrainDocsThread();
    EXPECT_EQ(requester.finishes.Get().size(), 1u);
    EXPECT_EQ(requester.finishes.Get()[0].name, name);
    EXPECT_TRUE(ReadFile(Final(name)) == body) << "the file differs";
    EXPECT_FALSE(mivofile_exists(Temporary(name).c_str()));
    bool sawRange = false;
    for (const RecordedRequest& r : RequestsFor(path)) {
      sawRange = sawRange || r.Header("Range") == c.expectRange;
    }
    EXPECT_TRUE(sawRange) << c.expectRange;
    if (c.oversize) {
      // The partial file was dropped: the last attempt started at byte 0.
      EXPECT_FALSE(RequestsFor(path).back().HasHeader("Range"));
    }
    if (std::string(c.name).find("range-ignored") == 0) {
      // The whole file answering the resume replaced the kept bytes at once.
      EXPECT_EQ(RequestsFor(path).size(), 1u);
    }
  }
  EXPECT_EQ(manager_->runner_count(), 0u);
}

TEST_F(TaskManagerTest, OnlyTheTemporaryFileExistsWhileATransferRuns) {
  const std::string body = Body(5000);
  server_.Script("/p.pdf", Held(Whole(body)));
  Requester requester;
  Get(requester, {Url("/p.pdf")}, "p.pdf");
  ASSERT_TRUE(server_.WaitForHeld(1, kWaitMs));
  EXPECT_TRUE(mivofile_exists(Temporary("p.pdf").c_str()));
  EXPECT_FALSE(mivofile_exists(Final("p.pdf").c_str()));
  server_.Release();
  ASSERT_EQ(requester.WaitCode(), 0);
  EXPECT_TRUE(ReadFile(Final("p.pdf")) == body);
  EXPECT_FALSE(mivofile_exists(Temporary("p.pdf").c_str()));
}

TEST_F(TaskManagerTest, ATransferStoppedByShutdownResumesAfterANewStart) {
  const std::string body = Body(40000);
  ScriptedReply cut = Whole(body);
  cut.cutAfterBytes = 5000;
  server_.Script("/r.pdf", {cut, Held(Whole(body)), Whole(body)});
  Requester before;
  Get(before, {Url("/r.pdf")}, "r.pdf");
  // The engine's second try waits at the server with 5000 bytes on disk.
  ASSERT_TRUE(server_.WaitForHeld(1, kWaitMs));
  EXPECT_EQ(mivofile_getsize(Temporary("r.pdf").c_str()), 5000);
  Restart();
  server_.Release();
  Requester after;
  Get(after, {Url("/r.pdf")}, "r.pdf");
  ASSERT_EQ(after.WaitCode(), 0);
  EXPECT_EQ(RequestsFor("/r.pdf").back().Header("Range"), "bytes=5000-");
  EXPECT_TRUE(ReadFile(Final("r.pdf")) == body);
  DrainDocsThread();
  // The request of the stopped library is dropped unanswered.
  EXPECT_TRUE(before.finishes.Get().empty());
}

// Two applications, each with its library, on one cache folder open one
// document a moment apart: this process's transfer waits at the server with
// 5000 bytes kept when the other process fetches the same file. The other
// fetches the whole file into a file of its own (its request asks for no
// range) and caches it whole, this process then completes its own bytes,
// and the cached file is the served file, with nothing left beside it.
constexpr char kOtherProcessUrl[] = "MIVO_TEST_OTHER_PROCESS_URL";
constexpr char kOtherProcessCache[] = "MIVO_TEST_OTHER_PROCESS_CACHE";

TEST_F(TaskManagerTest, TwoProcessesOnOneCacheFolderCacheTheServedFile) {
  const std::string name = "shared.pdf";
  const char* otherUrl = getenv(kOtherProcessUrl);
  if (otherUrl != nullptr) {
    // The other process.
    SetDocsCacheDirectory(getenv(kOtherProcessCache));
    Requester other;
    Get(other, {otherUrl}, name);
    ASSERT_EQ(other.WaitCode(), 0);
    return;
  }
  const std::string body = Body(40000);
  ScriptedReply cut = Whole(body);
  cut.cutAfterBytes = 5000;
  server_.Script("/shared.pdf", {cut, Held(Whole(body)), Whole(body)});
  Requester first;
  Get(first, {Url("/shared.pdf")}, name);
  ASSERT_TRUE(server_.WaitForHeld(1, kWaitMs));
  EXPECT_EQ(mivofile_getsize(Temporary(name).c_str()), 5000);

  std::vector<std::string> environment = {
      std::string(kOtherProcessUrl) + "=" + Url("/shared.pdf"),
      std::string(kOtherProcessCache) + "=" + Path("cache")};
  for (const char* kept : {"PATH", "HOME", "TMPDIR", "ASAN_OPTIONS",
                           "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
    const char* value = getenv(kept);
    if (value != nullptr) environment.push_back(std::string(kept) + "=" + value);
  }
  ASSERT_EQ(0, RerunSelfInChild(
                   "TaskManagerTest.TwoProcessesOnOneCacheFolderCacheTheServedFile",
                   environment));
  EXPECT_TRUE(ReadFile(Final(name)) == body)
      << "the other process cached " << mivofile_getsize(Final(name).c_str())
      << " bytes of " << body.size();

  server_.Release();
  EXPECT_EQ(first.WaitCode(), 0);
  EXPECT_TRUE(ReadFile(Final(name)) == body)
      << "the cached file holds " << mivofile_getsize(Final(name).c_str())
      << " bytes of " << body.size();
  const std::vector<RecordedRequest> requests = RequestsFor("/shared.pdf");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].Header("Range"), "bytes=5000-");
  EXPECT_FALSE(requests[2].HasHeader("Range")) << "resumed the other's bytes";
  const std::string folder = Final(name).substr(0, Final(name).rfind('/'));
  EXPECT_EQ(Entries(folder), std::set<std::string>{name});
}

// A 206 that carries less than the rest of the file: a server or CDN that
// caps the length of its parts answers the resume of a cut transfer with
// one part, or answers even a plain request with the first part. The file
// is whole only at the length the parts state: it is resumed part by part
// until then, an image page as a cache file, and only the whole file takes
// its final name.
TEST_F(TaskManagerTest, APartShortOfTheStatedLengthIsResumedUntilTheFileIsWhole) {
  const std::string body = Body(4000);
  ScriptedReply capped = Whole(body);
  capped.maxPartBytes = 1000;
  ScriptedReply cut = Whole(body);
  cut.cutAfterBytes = 1000;
  ScriptedReply firstPart = capped;
  firstPart.partForPlainRequest = true;
  const struct {
    const char* name;
    bool cache;
    std::vector<ScriptedReply> replies;
  } cases[] = {
      {"capped part to a resume", false, {cut, capped}},
      {"first part to a plain request", true, {firstPart}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "part" + std::to_string(n++) + ".png";
    server_.Script("/" + name, c.replies);
    Requester requester;
    Get(requester, {Url("/" + name)}, name, c.cache);
    ASSERT_EQ(requester.WaitCode(), 0);
    EXPECT_EQ(ReadFile(Final(name)).size(), body.size());
    EXPECT_TRUE(ReadFile(Final(name)) == body) << "the file differs";
    EXPECT_FALSE(mivofile_exists(Temporary(name).c_str()));
    std::vector<std::string> ranges;
    for (const RecordedRequest& r : RequestsFor("/" + name)) {
      ranges.push_back(r.Header("Range"));
    }
    EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=1000-",
                                                "bytes=2000-", "bytes=3000-"}));
  }
  EXPECT_EQ(manager_->runner_count(), 0u);
}

// The file on the server changed, at the same length, while part of it was
// kept: the resume's part is of the new file. A server may ignore If-Range
// (a strong ETag, a date), and none may be sent for a weak ETag, so the
// part's own validator decides (weakly for a weak ETag): a part of another
// file is not written after the kept bytes, and the new file is fetched
// from its first byte. An unchanged file resumes as before.
TEST_F(TaskManagerTest, APartOfAChangedFileIsNotAppendedToTheKeptBytes) {
  const char kOld[] = "Tue, 15 Nov 1994 12:45:26 GMT";
  const char kNew[] = "Wed, 16 Nov 1994 08:12:31 GMT";
  const MivoFileCrypt crypt;
  const struct {
    const char* name;
    const char* header;
    const char* before;  // its value for the kept bytes
    const char* after;   // and for the part
    bool pageFile;
    const char* ifRange;  // sent with the resume
  } cases[] = {
      {"strong ETag", "ETag", "\"v1\"", "\"v2\"", false, "\"v1\""},
      {"Last-Modified", "Last-Modified", kOld, kNew, false, kOld},
      {"weak ETag", "ETag", "W/\"v1\"", "W/\"v2\"", false, ""},
      {"weak ETag, page file", "ETag", "W/\"v1\"", "W/\"v2\"", true, ""},
      {"weak ETag, unchanged", "ETag", "W/\"v1\"", "\"v1\"", true, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool changed = strcmp(c.before, c.after) != 0 &&
                         std::string("W/") + c.after != c.before;
    const std::string name = "changed" + std::to_string(n++) + ".pdf";
    const std::string first = c.pageFile ? PageFile(20000) : Body(20000);
    const std::string second =
        !changed ? first : c.pageFile ? PageFile(20000, 88172645u)
                                      : Body(20000, 88172645u);
    ASSERT_EQ(first.size(), second.size());
    ScriptedReply began = Whole(first);
    began.cutAfterBytes = 5000;
    began.headers.emplace_back(c.header, c.before);
    ScriptedReply now = Whole(second);
    now.headers.emplace_back(c.header, c.after);
    server_.Script("/" + name, {began, now});
    Requester requester;
    manager_->DownloadFile({Url("/" + name)}, name, kHash, "file-id",
                           requester.OnFinish(), nullptr, 1, false, 0,
                           c.pageFile ? DeliveredFileCheck::PdfPage(crypt)
                                      : DeliveredFileCheck());
    ASSERT_EQ(requester.WaitCode(), 0);
    EXPECT_TRUE(ReadFile(Final(name)) == second)
        << "the file is not the server's file"
        << (ReadFile(Final(name)).compare(0, 5000, first, 0, 5000) == 0
                ? " but begins with the kept bytes"
                : "");
    EXPECT_FALSE(mivofile_exists(Temporary(name).c_str()));
    EXPECT_FALSE(mivofile_exists((Temporary(name) + "_resume").c_str()));
    const std::vector<RecordedRequest> requests = RequestsFor("/" + name);
    EXPECT_EQ(requests.size(), changed ? 3u : 2u);
    if (requests.size() >= 2) {
      EXPECT_EQ(requests[1].Header("Range"), "bytes=5000-");
      EXPECT_EQ(requests[1].Header("If-Range"), c.ifRange);
      EXPECT_EQ(requests[1].HasHeader("If-Range"), *c.ifRange != '\0');
    }
    if (changed && requests.size() >= 3) {
      EXPECT_FALSE(requests[2].HasHeader("Range"));
    }
  }
}

// Bytes kept without a record of what they began as (none, or one that
// does not read back) are no file that a part could be checked against:
// the file starts again from its first byte rather than resume them
// unchecked. Here they are another file's, which a resume would mix in.
TEST_F(TaskManagerTest, KeptBytesWithoutTheirRecordStartAgain) {
  const std::string body = Body(10000);
  const std::string other = Body(10000, 88172645u);
  const struct {
    const char* name;
    const char* record;  // nullptr: none
  } cases[] = {
      {"no record", nullptr},
      {"unreadable record", "10000\n\"v1\"\ngarbage\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "norecord" + std::to_string(n++) + ".png";
    server_.Script("/" + name, Whole(body));
    WriteFile(Temporary(name), other.substr(0, 3000));
    if (c.record != nullptr) WriteFile(Temporary(name) + "_resume", c.record);
    Requester requester;
    Get(requester, {Url("/" + name)}, name);
    ASSERT_EQ(requester.WaitCode(), 0);
    EXPECT_TRUE(ReadFile(Final(name)) == body) << "the file differs";
    const std::vector<RecordedRequest> requests = RequestsFor("/" + name);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].HasHeader("Range"));
  }
}

// ---- failover ----

TEST_F(TaskManagerTest, FailsOverToTheNextUrlAndReportsTheLastFailure) {
  const std::string dead = "http://127.0.0.1:1/dead.pdf";
  const std::string dead2 = "http://127.0.0.1:1/dead2.pdf";
  server_.Script("/good.pdf", Whole(Body(3000)));
  ScriptedReply missing;
  missing.status = 404;
  server_.Script("/missing1.pdf", missing);
  server_.Script("/missing2.pdf", missing);
  struct Case {
    const char* name;
    std::list<std::string> urls;
    int code;
    size_t errors;  // error notifications to the controller
  } cases[] = {
      {"dead-then-good.pdf", {dead, Url("/good.pdf")}, 0, 0},
      {"two-dead.pdf", {dead, dead2}, -102, 1},
      {"two-missing.pdf", {Url("/missing1.pdf"), Url("/missing2.pdf")}, -101, 0},
  };
  size_t errorsSoFar = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Requester first, second;
    const u32 seq = Get(first, c.urls, c.name, false, 11);
    EXPECT_EQ(Get(second, c.urls, c.name, true, 12), seq);
    ASSERT_EQ(first.WaitCode(), c.code);
    ASSERT_EQ(second.WaitCode(), c.code);
    DrainDocsThread();
    EXPECT_EQ(first.finishes.Get().size(), 1u);
    EXPECT_EQ(second.finishes.Get().size(), 1u);
    errorsSoFar += c.errors;
    // The controller hears after the observers.
    ASSERT_TRUE(hooks_.errors.WaitFor(errorsSoFar, kWaitMs));
    if (c.errors != 0) {
      EXPECT_EQ(hooks_.errors.Get().back().id, "file-id");
      EXPECT_EQ(hooks_.errors.Get().back().code, -102);
    }
    EXPECT_EQ(c.code == 0, mivofile_exists(Final(c.name).c_str()));
    EXPECT_FALSE(mivofile_exists(Final(c.name).c_str()) && c.code != 0);
  }
  EXPECT_EQ(RequestsFor("/good.pdf").size(), 1u);
  EXPECT_EQ(manager_->runner_count(), 0u);
  // Once the engine has stopped no finish is still on its way: one error
  // notification in all.
  Stop();
  http_->UnInit();
  EXPECT_EQ(hooks_.errors.Get().size(), 1u);
}

// ---- sharing ----

TEST_F(TaskManagerTest, RequestsForOneFileShareOneTransfer) {
  const std::string body = Body(8000);
  server_.Script("/shared.pdf", Held(Whole(body)));
  Requester page, cache;
  const u32 seq = Get(page, {Url("/shared.pdf")}, "shared.pdf", false, 21);
  ASSERT_TRUE(server_.WaitForHeld(1, kWaitMs));
  EXPECT_EQ(Get(cache, {Url("/shared.pdf")}, "shared.pdf", true, 22), seq);
  server_.Release();
  ASSERT_EQ(page.WaitCode(), 0);
  ASSERT_EQ(cache.WaitCode(), 0);
  EXPECT_EQ(RequestsFor("/shared.pdf").size(), 1u);
  // Both saw the transfer's progress up to its end.
  ASSERT_TRUE(cache.progress.WaitFor(1, kWaitMs));
  EXPECT_EQ(cache.progress.Get().back().downloaded, 8000);
}

TEST_F(TaskManagerTest, AFileOnDiskCountsAsDownloadedOnlyAbove1024Bytes) {
  const std::string body = Body(4096);
  server_.Script("/small.pdf", Whole(body));
  server_.Script("/present.pdf", Whole(body));
  WriteFile(Final("present.pdf"), std::string(1025, 'p'));
  WriteFile(Final("small.pdf"), std::string(1024, 's'));
  Requester present, small;
  Get(present, {Url("/present.pdf")}, "present.pdf");
  Get(small, {Url("/small.pdf")}, "small.pdf");
  ASSERT_EQ(present.WaitCode(), 0);
  ASSERT_EQ(small.WaitCode(), 0);
  ASSERT_EQ(present.progress.Get().size(), 1u);
  EXPECT_EQ(present.progress.Get()[0].delta, 1);
  EXPECT_EQ(present.progress.Get()[0].downloaded, 1);
  EXPECT_EQ(present.progress.Get()[0].total, 1);
  EXPECT_TRUE(RequestsFor("/present.pdf").empty());
  EXPECT_EQ(RequestsFor("/small.pdf").size(), 1u);
  EXPECT_TRUE(ReadFile(Final("small.pdf")) == body);
}

TEST_F(TaskManagerTest, SaveAsRequestsShareOnlyWhenTheyNameOneTarget) {
  const std::string body = Body(6000);
  server_.Script("/source.doc", Held(Whole(body)));
  const std::string a = Path("a.doc");
  const std::string b = Path("b.doc");
  Requester toA, toB, toAAgain, toASpelledAnew;
  const std::list<std::string> urls = {Url("/source.doc")};
  const u32 seqA = manager_->DownloadURL(urls, a, kHash, "id", toA.OnFinish(), 2);
  const u32 seqB = manager_->DownloadURL(urls, b, kHash, "id", toB.OnFinish(), 2);
  EXPECT_NE(seqA, seqB);
  EXPECT_EQ(manager_->DownloadURL(urls, a, kHash, "id", toAAgain.OnFinish(), 2),
            seqA);
  EXPECT_EQ(manager_->DownloadURL(urls, Path(".//a.doc"), kHash, "id",
                                  toASpelledAnew.OnFinish(), 2),
            seqA);
  ASSERT_TRUE(server_.WaitForHeld(2, kWaitMs));
  server_.Release(2);
  for (Requester* r : {&toA, &toB, &toAAgain, &toASpelledAnew}) {
    ASSERT_EQ(r->WaitCode(), 0);
  }
  EXPECT_EQ(RequestsFor("/source.doc").size(), 2u);
  EXPECT_TRUE(ReadFile(a) == body);
  EXPECT_TRUE(ReadFile(b) == body);
  // Nothing is left beside the targets.
  EXPECT_EQ(Entries(dir_), (std::set<std::string>{"a.doc", "b.doc"}));
}

// Save-as requests of a reply that names no file hash are told apart by
// what they fetch: a second request for the same file id (its links may be
// new) shares the first one's transfer; one for another file to the same
// target, by file id or, without one, by its URLs, is refused and never
// fetched, and the target holds the first file.
TEST_F(TaskManagerTest, SaveAsRequestsWithoutAHashAreToldApartByWhatTheyFetch) {
  const std::string first = Body(6000);
  const std::string second = Body(6000, 88172645u);
  const struct {
    const char* name;
    const char* firstId;
    const char* secondId;
    const char* secondPath;
    int secondCode;
  } cases[] = {
      {"same file id, same links", "F1", "F1", "/a.doc", 0},
      {"same file id, new links", "F1", "F1", "/b.doc", 0},
      {"other file id", "F1", "F2", "/b.doc", kMivoDocsRequestFailed},
      {"no file id, other links", "", "", "/b.doc", kMivoDocsRequestFailed},
      {"no file id, same links", "", "", "/a.doc", 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = Path("nohash" + std::to_string(n++) + ".doc");
    server_.Script("/a.doc", Held(Whole(first)));
    server_.Script("/b.doc", Whole(second));
    const size_t before = server_.RequestCount();
    Requester a, b;
    manager_->DownloadURL({Url("/a.doc")}, target, "", c.firstId, a.OnFinish(),
                          2);
    ASSERT_TRUE(server_.WaitForHeld(1, kWaitMs));
    manager_->DownloadURL({Url(c.secondPath)}, target, "", c.secondId,
                          b.OnFinish(), 2);
    server_.Release();
    ASSERT_EQ(a.WaitCode(), 0);
    EXPECT_EQ(b.WaitCode(), c.secondCode);
    EXPECT_TRUE(ReadFile(target) == first);
    // The first save's transfer only: the second file was never fetched.
    EXPECT_EQ(server_.RequestCount(), before + 1);
    EXPECT_EQ(manager_->runner_count(), 0u);
  }
}

// A save-as writes the file the user has at the target as editors and
// command-line downloaders do: the saved file keeps the permission bits of
// the file it replaces, and a link to a file saves into the file it names
// (its temporary file beside that file), leaving the link. Any other link
// is the user's entry, not a file: the save is refused, fetches nothing,
// and the link stays as it was.
TEST_F(TaskManagerTest, ASaveAsWritesTheUsersFileAndLeavesTheirLinks) {
  struct RestoreMask {
    mode_t old = umask(022);
    ~RestoreMask() { umask(old); }
  } mask;
  const std::string body = Body(6000);
  server_.Script("/source.doc", Whole(body));
  const std::string kept = Body(900, 88172645u);
  const struct {
    const char* name;
    const char* link;  // what the target links to; nullptr: a file of its own
    mode_t mode;       // of the file the target is or names
    int code;
  } cases[] = {
      {"mode 0600", nullptr, 0600, 0},
      {"link to a file", "elsewhere/file.doc", 0640, 0},
      {"link to a folder", "elsewhere", 0, kMivoDocsRequestFailed},
      {"dangling link", "elsewhere/missing.doc", 0, kMivoDocsRequestFailed},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = Path("user" + std::to_string(n++));
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    ASSERT_EQ(0, mkdir((folder + "/elsewhere").c_str(), 0700));
    const std::string target = folder + "/t.doc";
    const std::string file =
        c.link == nullptr ? target : folder + "/" + c.link;
    if (c.mode != 0) {
      WriteFile(file, kept);
      ASSERT_EQ(0, chmod(file.c_str(), c.mode));
    }
    if (c.link != nullptr) {
      ASSERT_EQ(0, symlink(c.link, target.c_str()));
    }
    const std::set<std::string> elsewhere = Entries(folder + "/elsewhere");
    const size_t before = RequestsFor("/source.doc").size();
    Requester requester;
    manager_->DownloadURL({Url("/source.doc")}, target, kHash, "id",
                          requester.OnFinish(), 2);
    EXPECT_EQ(requester.WaitCode(), c.code);
    struct stat entry;
    ASSERT_EQ(0, lstat(target.c_str(), &entry));
    EXPECT_EQ(S_ISLNK(entry.st_mode), c.link != nullptr);
    if (c.link != nullptr) {
      char linked[PATH_MAX] = {};
      EXPECT_GT(readlink(target.c_str(), linked, sizeof(linked) - 1), 0);
      EXPECT_STREQ(linked, c.link);
    }
    if (c.code == 0) {
      EXPECT_TRUE(ReadFile(file) == body) << "the file the target names differs";
      struct stat saved;
      EXPECT_EQ(0, stat(file.c_str(), &saved));
      EXPECT_EQ(saved.st_mode & 07777, c.mode);
      EXPECT_EQ(RequestsFor("/source.doc").size(), before + 1);
    } else {
      EXPECT_EQ(Entries(folder + "/elsewhere"), elsewhere);
      EXPECT_EQ(RequestsFor("/source.doc").size(), before);
    }
    // Nothing is left beside the target or the file it names.
    EXPECT_EQ(Entries(folder), (std::set<std::string>{"elsewhere", "t.doc"}));
    EXPECT_EQ(Entries(folder + "/elsewhere"),
              c.link != nullptr && c.mode != 0
                  ? std::set<std::string>{"file.doc"}
                  : std::set<std::string>{});
  }
  EXPECT_EQ(manager_->runner_count(), 0u);
}

// A save-as's try ends at the try limit like a page file's, but is not
// resumed: every try asks for the file from its first byte, so a file that
// cannot come within the limit is never saved. Each URL is tried as often
// as any request, then the save fails and the user's file stays.
TEST_F(TaskManagerTest, ASaveAsTryEndsAtItsLimitAndStartsAgainFromTheFirstByte) {
  struct RestoreLimit {
    ~RestoreLimit() { SetDownloadTryTimeoutMsForTesting(0); }
  } restore;
  SetDownloadTryTimeoutMsForTesting(300);
  ScriptedReply dripping = Whole(Body(2000));
  dripping.dripEveryMs = 20;
  server_.Script("/slow1.doc", dripping);
  server_.Script("/slow2.doc", dripping);
  const std::string target = Path("slow.doc");
  const std::string kept = Body(700, 88172645u);
  WriteFile(target, kept);
  Requester requester;
  manager_->DownloadURL({Url("/slow1.doc"), Url("/slow2.doc")}, target, kHash,
                        "id", requester.OnFinish(), 2);
  EXPECT_EQ(requester.WaitCode(), kMivoDocsNetworkFailed);
  for (const char* path : {"/slow1.doc", "/slow2.doc"}) {
    const std::vector<RecordedRequest> tries = RequestsFor(path);
    EXPECT_EQ(tries.size(), size_t{kDownloadTriesPerAttempt}) << path;
    for (const RecordedRequest& r : tries) EXPECT_FALSE(r.HasHeader("Range"));
  }
  EXPECT_TRUE(ReadFile(target) == kept);
  EXPECT_EQ(Entries(dir_), std::set<std::string>{"slow.doc"});
}

TEST_F(TaskManagerTest, ASaveAsThatCannotBeWrittenFailsOnceWithoutRetrying) {
  server_.Script("/source.doc", Whole(Body(2000)));
  Requester requester;
  manager_->DownloadURL({Url("/source.doc")}, Path("missing-folder/x.doc"),
                        kHash, "id", requester.OnFinish(), 2);
  ASSERT_EQ(requester.WaitCode(), -101);
  DrainDocsThread();
  EXPECT_EQ(requester.finishes.Get().size(), 1u);
  // The body streams into a file beside the target: one that cannot be
  // opened fails the attempt before anything is fetched.
  EXPECT_EQ(RequestsFor("/source.doc").size(), 0u);
  EXPECT_EQ(manager_->runner_count(), 0u);
}

// The disk fills up as the transfer ends: the file's last bytes, still in
// the write buffer when the body is complete, cannot be written when the
// file is closed. Such a file is not whole, whatever the transfer says: the
// request fails and nothing takes the file's final name. (A page file's
// end marker would show the loss; an image carries nothing to check.)
TEST_F(TaskManagerTest, AFileWhoseLastBytesCannotBeWrittenIsNotKept) {
  struct stat full;
  if (stat("/dev/full", &full) != 0 || !S_ISCHR(full.st_mode)) {
    GTEST_SKIP() << "no /dev/full here";
  }
  server_.Script("/full.png", Whole(Body(2000)));
  ASSERT_FALSE(Final("full.png").empty());
  // Every byte that reaches the disk through the temporary file fails.
  ASSERT_EQ(0, symlink("/dev/full", Temporary("full.png").c_str()));
  Requester requester;
  Get(requester, {Url("/full.png")}, "full.png");
  EXPECT_EQ(requester.WaitCode(), -101);
  DrainDocsThread();
  EXPECT_EQ(requester.finishes.Get().size(), 1u);
  EXPECT_FALSE(LocalFileExists(kHash, "full.png"));
  EXPECT_EQ(manager_->runner_count(), 0u);
}

// ---- queue ----

TEST_F(TaskManagerTest, SevenFilesPutSixRequestsOnTheServerUntilOneEnds) {
  const std::string body = Body(2000);
  std::vector<Requester> requesters(7);
  for (int i = 0; i < 7; ++i) {
    const std::string name = "q" + std::to_string(i) + ".pdf";
    server_.Script("/" + name, Held(Whole(body)));
    Get(requesters[i], {Url("/" + name)}, name);
  }
  ASSERT_TRUE(server_.WaitForHeld(6, kWaitMs));
  EXPECT_EQ(server_.RequestCount(), 6u);
  server_.Release(1);
  ASSERT_TRUE(server_.WaitForRequests(7, kWaitMs));
  server_.Release(6);
  for (Requester& r : requesters) ASSERT_EQ(r.WaitCode(), 0);
  EXPECT_EQ(server_.RequestCount(), 7u);
}

TEST_F(TaskManagerTest, APageRequestWithdrawnWhileQueuedNeverReachesTheServer) {
  hooks_.network_type = 0;
  server_.Script("/w.pdf", Whole(Body(2000)));
  server_.Script("/k.pdf", Whole(Body(2000)));
  Requester withdrawn, kept;
  Get(withdrawn, {Url("/w.pdf")}, "w.pdf");
  Get(kept, {Url("/k.pdf")}, "k.pdf", false, 1, 0, "9f8e7d");
  EXPECT_FALSE(manager_->RemovePageObservers(""));
  EXPECT_TRUE(manager_->RemovePageObservers(kHash));
  hooks_.network_type = 1;
  manager_->OnNetworkChanged(false);
  ASSERT_EQ(kept.WaitCode(), 0);
  auto runner = manager_->FindRunner(kHash, "w.pdf");
  ASSERT_NE(runner, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return runner->GetState() == kRunnerCancelled; }));
  EXPECT_TRUE(RequestsFor("/w.pdf").empty());
  // Asked for again, the dropped runner is queued anew.
  Requester again;
  Get(again, {Url("/w.pdf")}, "w.pdf");
  ASSERT_EQ(again.WaitCode(), 0);
  EXPECT_TRUE(withdrawn.finishes.Get().empty());
}

// Withdrawing the requests of one document ("a", "bc.pdf") leaves those of
// a document whose hash merely starts with its hash ("ab"), with a file name
// that runs together with it alike ("c.pdf") or not ("x.pdf"), to end with
// their answer; page and cache requests alike.
TEST_F(TaskManagerTest, WithdrawingOneDocumentLeavesOthersOfSimilarHashes) {
  for (const bool cache : {false, true}) {
    SCOPED_TRACE(cache ? "cache" : "page");
    const std::string suffix = cache ? "-cache.pdf" : ".pdf";
    const std::string keptNames[] = {"c" + suffix, "x" + suffix};
    const std::string body = Body(2000);
    server_.Script("/w", Whole(body));
    server_.Script("/k", Whole(body));
    hooks_.network_type = 0;
    Requester withdrawn;
    Get(withdrawn, {Url("/w")}, "bc" + suffix, cache, 7, 0, "a");
    std::vector<Requester> kept(2);
    for (size_t i = 0; i < 2; ++i) {
      Get(kept[i], {Url("/k")}, keptNames[i], cache, 7, 0, "ab");
    }
    if (cache) {
      EXPECT_TRUE(manager_->RemoveCacheObserver("a", 7));
    } else {
      EXPECT_TRUE(manager_->RemovePageObservers("a"));
    }
    for (const std::string& name : keptNames) {
      auto runner = manager_->FindRunner("ab", name);
      ASSERT_NE(runner, nullptr) << name;
      ASSERT_FALSE(runner->IsCancelled()) << name;
    }
    hooks_.network_type = 1;
    manager_->OnNetworkChanged(false);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(kept[i].WaitCode(), 0) << keptNames[i];
      EXPECT_TRUE(ReadFile(GetLocalFilePath("ab", keptNames[i])) == body)
          << keptNames[i];
    }
    DrainDocsThread();
    EXPECT_TRUE(withdrawn.finishes.Get().empty());
  }
}

// ---- network ----

TEST_F(TaskManagerTest, NothingStartsWithoutANetworkAndHeldDownloadsRunWhenItReturns) {
  hooks_.network_type = 0;
  const std::string body = Body(3000);
  server_.Script("/n.pdf", Whole(body));
  Requester requester;
  Get(requester, {Url("/n.pdf")}, "n.pdf");
  auto runner = manager_->FindRunner(kHash, "n.pdf");
  ASSERT_NE(runner, nullptr);
  EXPECT_EQ(runner->GetState(), kRunnerQueued);
  EXPECT_EQ(server_.RequestCount(), 0u);
  hooks_.network_type = 1;
  manager_->OnNetworkChanged(false);
  ASSERT_EQ(requester.WaitCode(), 0);
  EXPECT_TRUE(ReadFile(Final("n.pdf")) == body);
}

TEST_F(TaskManagerTest, AFailureWhileTheNetworkIsDownIsQueuedAgainNotReported) {
  const std::string body = Body(3000);
  ScriptedReply error;
  error.status = 500;
  std::vector<ScriptedReply> replies(kDownloadTriesPerAttempt, error);
  replies[0].holdUntilReleased = true;
  replies.push_back(Whole(body));
  server_.Script("/down.pdf", replies);
  Requester requester;
  Get(requester, {Url("/down.pdf")}, "down.pdf");
  ASSERT_TRUE(server_.WaitForHeld(1, kWaitMs));
  auto runner = manager_->FindRunner(kHash, "down.pdf");
  ASSERT_NE(runner, nullptr);
  hooks_.network_type = 0;
  manager_->OnNetworkChanged(true);
  EXPECT_TRUE(runner->NetworkChanged());
  server_.Release();
  // Every try failed and the only URL was used up, yet it waits again.
  ASSERT_TRUE(WaitUntil([&] {
    return runner->GetState() == kRunnerQueued && !runner->HasUrlsLeft();
  }));
  EXPECT_FALSE(runner->NetworkChanged());
  DrainDocsThread();
  EXPECT_TRUE(requester.finishes.Get().empty());
  hooks_.network_type = 1;
  manager_->OnNetworkChanged(false);
  ASSERT_EQ(requester.WaitCode(), 0);
  EXPECT_TRUE(ReadFile(Final("down.pdf")) == body);
}

TEST_F(TaskManagerTest, ShutdownWithSixTransfersInFlightAndNoNetworkThenStartAgain) {
  const std::string body = Body(2000);
  std::vector<Requester> stopped(7);
  for (int i = 0; i < 7; ++i) {
    const std::string name = "s" + std::to_string(i) + ".pdf";
    server_.Script("/" + name, {Held(Whole(body)), Whole(body)});
    Get(stopped[i], {Url("/" + name)}, name);
  }
  ASSERT_TRUE(server_.WaitForHeld(6, kWaitMs));
  hooks_.network_type = 0;
  manager_->OnNetworkChanged(true);
  Restart();  // returns with six transfers held at the server
  server_.Release(6);
  hooks_.network_type = 1;
  Requester again;
  Get(again, {Url("/s6.pdf")}, "s6.pdf");
  ASSERT_EQ(again.WaitCode(), 0);
  DrainDocsThread();
  for (Requester& r : stopped) EXPECT_TRUE(r.finishes.Get().empty());
}

// ---- prefetch ----

TEST_F(TaskManagerTest, PrefetchedPageFilesLandInTheirHashFolderAndEveryEndIsReported) {
  const std::string body = Body(3000);
  server_.Script("/next.pdf", Whole(body));
  ScriptedReply missing;
  missing.status = 404;
  server_.Script("/gone.pdf", missing);
  manager_->PostNextPageDownload({Url("/next.pdf")}, "next.pdf", kHash, "fid",
                                 nullptr);
  manager_->PostNextPageDownload({Url("/gone.pdf")}, "gone.pdf", kHash, "fid",
                                 nullptr);
  ASSERT_TRUE(hooks_.page_files.WaitFor(2, kWaitMs));
  auto ended = hooks_.page_files.Get();
  EXPECT_EQ(ended[0].first, kHash);
  EXPECT_EQ(ended[1].first, kHash);
  EXPECT_NE(ended[0].second, ended[1].second);
  EXPECT_TRUE(ReadFile(Path(std::string("cache/") + kHash + "/next.pdf")) == body);
  EXPECT_FALSE(mivofile_exists(Final("gone.pdf").c_str()));
  EXPECT_TRUE(hooks_.errors.Get().empty());
}

// ---- page files ----

// A body that would make a page file longer than its bound (an endless one,
// or one of absurd length) ends its try at the bound and is not kept, so a
// file server cannot fill the disk through one page file; files that are
// not page files are not bound.
TEST_F(TaskManagerTest, PageFileBodiesPastTheirBoundFailAndAreNotKept) {
  struct RestoreBound {
    ~RestoreBound() { SetMaxPageFileBytesForTesting(0); }
  } restore;
  constexpr size_t kBound = 64 * 1024;
  SetMaxPageFileBytesForTesting(kBound);
  const MivoFileCrypt crypt;
  const struct {
    const char* name;
    size_t size;
    bool pageFile;
    bool kept;
  } cases[] = {
      {"at.pdf", kBound, true, true},
      {"past.pdf", kBound + 1, true, false},
      {"far.pdf", 40 * kBound, true, false},
      {"other.pdf", 40 * kBound, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = PageFile(c.size);
    server_.Script(std::string("/") + c.name, Whole(body));
    Requester requester;
    manager_->DownloadFile({Url(std::string("/") + c.name)}, c.name, kHash,
                           "file-id", requester.OnFinish(), nullptr, 1, false,
                           0, c.pageFile ? DeliveredFileCheck::PdfPage(crypt)
                                      : DeliveredFileCheck());
    const int code = requester.WaitCode();
    if (c.kept) {
      EXPECT_EQ(code, 0);
      EXPECT_TRUE(ReadFile(Final(c.name)) == body);
    } else {
      EXPECT_EQ(code, kMivoDocsRequestFailed);
      EXPECT_FALSE(mivofile_exists(Final(c.name).c_str()));
      EXPECT_FALSE(mivofile_exists(Temporary(c.name).c_str()));
    }
  }
}

// ---- lifecycle races ----

// A withdrawal races the end of the transfer: the withdrawn requester hears
// at most once, the other exactly once, on every run.
TEST_F(TaskManagerTest, CancelRacingCompletionAnswersEveryObserverAtMostOnce) {
  const std::string body = Body(1500);
  constexpr int kRuns = 30;
  std::vector<Requester> withdrawn(kRuns), kept(kRuns);
  for (int i = 0; i < kRuns; ++i) {
    const std::string name = "c" + std::to_string(i) + ".pdf";
    server_.Script("/" + name, Whole(body));
    hooks_.docs_thread.Run([&, i, name] {
      Get(withdrawn[i], {Url("/" + name)}, name, true, 100 + i);
      Get(kept[i], {Url("/" + name)}, name, true, 500 + i);
    });
    hooks_.docs_thread.Post([this, name, i] {
      manager_->RemoveCacheObserver(kHash, 100 + i);
    });
  }
  for (int i = 0; i < kRuns; ++i) ASSERT_EQ(kept[i].WaitCode(), 0) << i;
  DrainDocsThread();
  for (int i = 0; i < kRuns; ++i) {
    EXPECT_EQ(kept[i].finishes.Get().size(), 1u);
    EXPECT_LE(withdrawn[i].finishes.Get().size(), 1u);
  }
}

// Shutdowns land while attempts fail over and retry; afterwards the library
// downloads normally and nothing of the stopped runs is reported.
TEST_F(TaskManagerTest, ShutdownRacingRetriesLeavesNothingBehind) {
  const std::string body = Body(2000);
  server_.Script("/after.pdf", Whole(body));
  ScriptedReply error;
  error.status = 503;
  server_.Script("/fail.pdf", error);
  std::vector<Requester> stopped(10);
  for (int run = 0; run < 10; ++run) {
    const std::string name = "f" + std::to_string(run) + ".pdf";
    Get(stopped[run],
        {"http://127.0.0.1:1/a.pdf", Url("/fail.pdf"), Url("/fail.pdf"),
         Url("/fail.pdf")},
        name);
    if (run % 2 == 0) server_.WaitForRequests(1, kWaitMs);
    Restart();
  }
  Requester after;
  Get(after, {Url("/after.pdf")}, "after.pdf");
  ASSERT_EQ(after.WaitCode(), 0);
  DrainDocsThread();
  for (Requester& r : stopped) EXPECT_TRUE(r.finishes.Get().empty());
  EXPECT_TRUE(hooks_.errors.Get().empty());
}

}  // namespace
}  // namespace MIVO
