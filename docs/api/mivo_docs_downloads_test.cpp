// The controller's downloads, in this process: network changes the monitor
// reports (a veth pair of the private namespace taken down and up) reach
// the settings and the queued downloads; a network failure reaches the
// application's error callback once; shutdown with transfers in flight and
// a new start.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "docs/api/mivo_callback_bridge.h"
#include "docs/api/mivo_docs_impl.h"
#include "docs/api/mivo_folio_test_host.h"
#include "docs/content/mivo_docs_file.h"
#include "docs/download/mivo_download_runner.h"
#include "docs/download/mivo_resume_record.h"
#include "docs/download/mivo_task_manager.h"
#include "testing/http/mivo_test_http_server.h"
#include "testing/mivo_mailbox_testing.h"
#include "testing/netns/mivo_netns.h"
#include "xplatform/common/mivofile.h"
#include "xplatform/common/mivofile_testdir.h"

namespace {

const ::testing::Environment* const g_host_environment =
    ::testing::AddGlobalTestEnvironment(
        new mivo_docs_testing::FolioTestHost::Environment());

constexpr int kWaitMs = 60000;

struct Answer {
  unsigned seq;
  int error;
};
mivo_testing::Mailbox<Answer> g_inits;
struct Reported {
  std::string id;
  int error;
};
mivo_testing::Mailbox<Reported> g_errors;

void OnInit(unsigned seq, int error, void*) { g_inits.Put(Answer{seq, error}); }
void OnError(const char* fileId, int error, void*) {
  g_errors.Put(Reported{fileId ? fileId : "", error});
}

template <typename Predicate>
bool WaitUntil(Predicate done) {
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct Requester {
  mivo_testing::Mailbox<int> codes;
  MIVO::DownloadFinishCallback OnFinish() {
    return [this](const std::string&, u32 code) {
      codes.Put(static_cast<int>(code));
    };
  }
  int WaitCode() {
    if (!codes.WaitFor(1, kWaitMs)) return 1;
    return codes.Get()[0];
  }
};

class DocsDownloadsTest : public mivo::testing::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    impl_ = MIVO::MivoDocsImpl::GetInstance();
    impl_->callbacks().SetCallback(MIVO::kSlotInit,
                                   reinterpret_cast<void*>(&OnInit), nullptr);
    impl_->callbacks().SetCallback(MIVO::kSlotError,
                                   reinterpret_cast<void*>(&OnError), nullptr);
    ASSERT_EQ(0, impl_->SetCacheDirectory(Path("cache")));
  }
  void TearDown() override {
    impl_->Uninit();
    MIVO::SetDocsCacheDirectory("");
    FileTest::TearDown();
  }

  // Starts the library in the alpha environment (nothing is fetched).
  void Start() {
    ASSERT_TRUE(impl_->settings()->SetCustomConfig("set_alpha_env", "true"));
    const std::string sign(32, 's');
    const unsigned seq = impl_->Init(
        77, reinterpret_cast<const unsigned char*>(sign.data()), 32,
        Path("app"));
    ASSERT_TRUE(g_inits.WaitFor(1, kWaitMs));
    ASSERT_TRUE(WaitUntil([&] {
      for (const Answer& a : g_inits.Get()) {
        if (a.seq == seq) return true;
      }
      return false;
    }));
  }
  u32 Get(Requester& requester, std::list<std::string> urls,
          const std::string& name) {
    return impl_->task_manager()->DownloadFile(urls, name, "h1", "file-9",
                                               requester.OnFinish(), nullptr, 1,
                                               false, 0);
  }

  mivo_testing::TestHttpServer server_;
  MIVO::MivoDocsImpl* impl_ = nullptr;
};

mivo_testing::ScriptedReply Served(size_t size) {
  mivo_testing::ScriptedReply reply;
  reply.body = std::string(size, 'd');
  reply.honorRange = true;
  return reply;
}

TEST_F(DocsDownloadsTest, NetworkChangesHoldDownloadsUntilTheNetworkReturns) {
  MIVO_REQUIRE_STANDIN_HOST();
  Start();
  ASSERT_NE(impl_->settings()->GetNetworkType(), 0u);
  server_.Script("/held.pdf", Served(4000));
  // Without the veth, loopback alone is no network.
  ASSERT_TRUE(mivo::testing::RunIp({"link", "set", "v0", "down"}));
  ASSERT_TRUE(WaitUntil([&] { return impl_->settings()->GetNetworkType() == 0; }));
  EXPECT_FALSE(impl_->settings()->IsNetworkConnected());
  Requester requester;
  Get(requester, {server_.Url("/held.pdf")}, "held.pdf");
  auto runner = impl_->task_manager()->FindRunner("h1", "held.pdf");
  ASSERT_NE(runner, nullptr);
  EXPECT_EQ(runner->GetState(), MIVO::kRunnerQueued);
  EXPECT_EQ(server_.RequestCount(), 0u);
  ASSERT_TRUE(mivo::testing::RunIp({"link", "set", "v0", "up"}));
  ASSERT_EQ(requester.WaitCode(), 0);
  EXPECT_NE(impl_->settings()->GetNetworkType(), 0u);
  EXPECT_TRUE(impl_->settings()->IsNetworkConnected());
  EXPECT_EQ(mivofile_getsize(MIVO::GetLocalFilePath("h1", "held.pdf").c_str()),
            4000);
}

TEST_F(DocsDownloadsTest, ANetworkFailureReachesTheErrorCallbackOnce) {
  MIVO_REQUIRE_STANDIN_HOST();
  Start();
  const size_t before = g_errors.Get().size();
  Requester first, second;
  const std::list<std::string> dead = {"http://127.0.0.1:1/a.pdf",
                                       "http://127.0.0.1:1/b.pdf"};
  Get(first, dead, "dead.pdf");
  Get(second, dead, "dead.pdf");
  ASSERT_EQ(first.WaitCode(), -102);
  ASSERT_EQ(second.WaitCode(), -102);
  ASSERT_TRUE(g_errors.WaitFor(before + 1, kWaitMs));
  // The callback is delivered on "docs_mt"; a shutdown waits for it.
  impl_->Uninit();
  auto errors = g_errors.Get();
  ASSERT_EQ(errors.size(), before + 1);
  EXPECT_EQ(errors.back().id, "file-9");
  EXPECT_EQ(errors.back().error, -102);
}

TEST_F(DocsDownloadsTest, ShutdownWithTransfersInFlightThenDownloadAgain) {
  MIVO_REQUIRE_STANDIN_HOST();
  Start();
  mivo_testing::ScriptedReply held = Served(3000);
  held.holdUntilReleased = true;
  std::vector<Requester> stopped(6);
  for (int i = 0; i < 6; ++i) {
    const std::string name = "s" + std::to_string(i) + ".pdf";
    server_.Script("/" + name, {held, Served(3000)});
    Get(stopped[i], {server_.Url("/" + name)}, name);
  }
  ASSERT_TRUE(server_.WaitForHeld(6, kWaitMs));
  impl_->Uninit();
  server_.Release(6);
  Start();
  Requester again;
  Get(again, {server_.Url("/s0.pdf")}, "s0.pdf");
  ASSERT_EQ(again.WaitCode(), 0);
  impl_->Uninit();
  for (Requester& r : stopped) EXPECT_TRUE(r.codes.Get().empty());
}

// Page files over HTTPS from the stand-in's file servers, trusted through
// the library's root certificate: a dead CDN name is passed over, a body cut
// mid-transfer resumes with a Range on the next try, a reply that ignores
// the Range still gives the served file.
TEST_F(DocsDownloadsTest, PageFilesComeFromTheFileServersOverHttps) {
  MIVO_REQUIRE_STANDIN_HOST();
  mivo_testing::StandInHost* standin =
      mivo_docs_testing::FolioTestHost::Get().standin();
  Start();
  std::string data(300000, '\0');
  for (size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<char>((i * 131) ^ (i >> 9));
  }
  const std::string source = Path("served.pdf");
  WriteFile(source, data);
  ASSERT_TRUE(standin->Ok("file /h1/cut.pdf " + source));
  ASSERT_TRUE(standin->Ok("file /h1/ignored.pdf " + source));
  ASSERT_TRUE(standin->Ok("file-script /h1/cut.pdf cut 70000 1"));
  ASSERT_TRUE(standin->Ok("file-script /h1/ignored.pdf ignore-range 1"));
  // A partial file, with the record of the reply that began it, whose next
  // request the server answers whole.
  const std::string kept = MIVO::GetLocalFilePath("h1", "ignored.pdf") + "_tmp";
  WriteFile(kept, data.substr(0, 1000));
  MIVO::ResumeRecord began;
  began.hasTotal = true;
  began.total = data.size();
  ASSERT_TRUE(MIVO::WriteResumeRecord(kept + "_resume", began));
  Requester cut, ignored;
  Get(cut, {"https://nocdn.test/h1/cut.pdf", "https://cdn1.test/h1/cut.pdf"},
      "cut.pdf");
  Get(ignored, {"https://cdn2.test/h1/ignored.pdf"}, "ignored.pdf");
  ASSERT_EQ(cut.WaitCode(), 0);
  ASSERT_EQ(ignored.WaitCode(), 0);
  for (const char* name : {"cut.pdf", "ignored.pdf"}) {
    const std::string path = MIVO::GetLocalFilePath("h1", name);
    EXPECT_TRUE(ReadFile(path) == data) << name;
    EXPECT_FALSE(mivofile_exists((path + "_tmp").c_str())) << name;
  }
  const std::string seen = standin->Command("file-requests");
  // The two downloads run at once, so their requests may interleave: the
  // cut file's whole request comes before its resumption.
  const size_t whole = seen.find("/h1/cut.pdf -");
  ASSERT_NE(whole, std::string::npos) << seen;
  EXPECT_NE(seen.find("/h1/cut.pdf bytes=70000-", whole), std::string::npos)
      << seen;
  EXPECT_NE(seen.find("/h1/ignored.pdf bytes=1000-"), std::string::npos)
      << seen;
}

}  // namespace
