// The controller's document-service requests against the stand-in document
// service on docs.test, run on this process's own controller (the entry
// points the exports forward to) so the test can move its clock.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "docs/api/mivo_callback_bridge.h"
#include "docs/api/mivo_doc_service_testing.h"
#include "docs/api/mivo_docs_impl.h"
#include "docs/api/mivo_folio_test_host.h"
#include "docs/api/mivo_local_storage.h"
#include "docs/content/mivo_data_operation.h"
#include "docs/content/mivo_docs_file.h"
#include "docs/service/mivo_doc_conver_manager.h"
#include "utils/mivojson.h"
#include "xplatform/common/mivofile.h"
#include "xplatform/common/mivofile_testdir.h"
#include "xplatform/common/mivotime.h"

namespace {

const ::testing::Environment* const g_host_environment =
    ::testing::AddGlobalTestEnvironment(
        new mivo_docs_testing::FolioTestHost::Environment());

// One application callback: its slot (MIVO::CallbackSlot), error and a text
// (uploading: the hash; conversion: the status; cache exist: "true"/"false").
struct Answer {
  int slot;
  int error;
  std::string text;
};

class Answers {
 public:
  void Add(unsigned seq, Answer answer) {
    std::lock_guard<std::mutex> hold(lock_);
    by_seq_[seq].push_back(std::move(answer));
    ++total_;
    changed_.notify_all();
  }
  // Waits until `seq` has been answered; false after a deadline only a lost
  // answer reaches.
  bool Wait(unsigned seq) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(60), [&] {
      return by_seq_.count(seq) != 0;
    });
  }
  std::vector<Answer> Of(unsigned seq) {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = by_seq_.find(seq);
    return found == by_seq_.end() ? std::vector<Answer>() : found->second;
  }
  // The one answer of `seq` (slot -1 when there is not exactly one).
  Answer Only(unsigned seq) {
    const std::vector<Answer> answers = Of(seq);
    return answers.size() == 1 ? answers[0] : Answer{-1, 0, "not once"};
  }
  size_t Total() {
    std::lock_guard<std::mutex> hold(lock_);
    return total_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<unsigned, std::vector<Answer>> by_seq_;
  size_t total_ = 0;
};

Answers g_answers;

void OnInit(unsigned seq, int error, void*) {
  g_answers.Add(seq, {MIVO::kSlotInit, error, ""});
}
void OnUploading(unsigned seq, int error, const char* hash,
                 const MivoProgress*, void*) {
  g_answers.Add(seq, {MIVO::kSlotUploading, error, hash ? hash : "<null>"});
}
void OnConvert(unsigned seq, int error, const MivoDocsConvertInfo* info,
               void*) {
  g_answers.Add(seq, {MIVO::kSlotConvertStatus, error,
                      info ? std::to_string(info->status) : "<null>"});
}
void OnCancelUpload(unsigned seq, int error, void*) {
  g_answers.Add(seq, {MIVO::kSlotCancelUpload, error, ""});
}
void OnLoad(unsigned seq, int error, int, const char*,
            const MivoDocsSplitFile*, int, void*) {
  g_answers.Add(seq, {MIVO::kSlotLoad, error, ""});
}
void OnFileInfo(unsigned seq, int error, const MivoDocsFileInfo*, void*) {
  g_answers.Add(seq, {MIVO::kSlotQueryFileInfo, error, ""});
}
void OnCacheSave(unsigned seq, int error, void*) {
  g_answers.Add(seq, {MIVO::kSlotDownloadCache, error, ""});
}
void OnCacheExist(unsigned seq, int error, bool exists, void*) {
  g_answers.Add(seq, {MIVO::kSlotCacheExist, error, exists ? "true" : "false"});
}

// Shuts the library down from inside the next uploading callback.
std::atomic<MIVO::MivoDocsImpl*> g_uninit_in_callback{nullptr};
void OnUploadingThenUninit(unsigned seq, int error, const char* hash,
                           const MivoProgress* progress, void* context) {
  OnUploading(seq, error, hash, progress, context);
  if (MIVO::MivoDocsImpl* impl = g_uninit_in_callback.exchange(nullptr)) {
    impl->Uninit();
  }
}

constexpr unsigned kAppId = 61;

class ServiceFlowTest : public mivo::testing::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    MIVO_REQUIRE_STANDIN_HOST();
    mivo_clock_set_test_offset_ms(0);
    impl_ = MIVO::MivoDocsImpl::GetInstance();
    mivo_docs_testing::SetCallbacks(
        impl_,
        {{MIVO::kSlotInit, reinterpret_cast<void*>(&OnInit)},
         {MIVO::kSlotUploading, reinterpret_cast<void*>(&OnUploading)},
         {MIVO::kSlotConvertStatus, reinterpret_cast<void*>(&OnConvert)},
         {MIVO::kSlotCancelUpload, reinterpret_cast<void*>(&OnCancelUpload)},
         {MIVO::kSlotLoad, reinterpret_cast<void*>(&OnLoad)},
         {MIVO::kSlotQueryFileInfo, reinterpret_cast<void*>(&OnFileInfo)},
         {MIVO::kSlotDownloadCache, reinterpret_cast<void*>(&OnCacheSave)},
         {MIVO::kSlotCacheExist, reinterpret_cast<void*>(&OnCacheExist)}});
    sign_.assign(32, 'v');
    ASSERT_TRUE(Host().Ok("docs-reset"));
    Register(sign_);
    ASSERT_TRUE(Host().Ok("preference " + std::to_string(kAppId) + " {}"));
    const unsigned init = Init();
    ASSERT_TRUE(g_answers.Wait(init));
    ASSERT_EQ(g_answers.Only(init).error, 0);
  }

  void TearDown() override {
    if (impl_ != nullptr) {
      impl_->Uninit();
      Host().Ok("fault /doc/get_token clear");
      Host().Ok("release");
      RoundTrip();  // "docs_mt" idle before the process may exit
    }
    mivo_clock_set_test_offset_ms(0);
    FileTest::TearDown();
  }

  unsigned Init() {
    return impl_->Init(kAppId,
                       reinterpret_cast<const unsigned char*>(sign_.data()),
                       32, dir_ + "/app");
  }

  mivo_testing::StandInHost& Host() {
    return *mivo_docs_testing::FolioTestHost::Get().standin();
  }

  void Register(const std::string& sign) {
    ASSERT_TRUE(mivo_docs_testing::RegisterApp(Host(), kAppId, sign));
  }

  // Runs everything queued on "docs_mt" so far.
  void RoundTrip() {
    const unsigned marker = impl_->LoadPdf("", "");
    ASSERT_TRUE(g_answers.Wait(marker));
  }

  // A file of `size` bytes (sparse: nothing but its length is written).
  std::string File(const std::string& name, off_t size,
                   const std::string& head = "") {
    const std::string path = dir_ + "/" + name;
    FILE* file = fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    if (file == nullptr) return path;
    fwrite(head.data(), 1, head.size(), file);
    fclose(file);
    EXPECT_EQ(truncate(path.c_str(), size), 0);
    return path;
  }

  // The opened bodies the stand-in received on `path`, in order.
  std::vector<MIVO::UTILS::JsonNode> Bodies(const std::string& path) {
    return mivo_docs_testing::DocServiceBodies(Host(), path);
  }

  size_t TokenRequests() {
    return Host().RequestsFor("/doc/get_token").size();
  }

  MIVO::MivoDocsImpl* impl_ = nullptr;
  std::string sign_;
};

// The checks made before anything is sent, each answered once.
TEST_F(ServiceFlowTest, UploadChecksAnswerOnceWithTheirCodes) {
  const off_t kMiB = 1024 * 1024;
  const struct {
    const char* name;
    std::string path;
    unsigned render;
    int slot;
    int error;
    const char* text;
  } cases[] = {
      {"unknown extension", File("doc.xyz", 10), 1, MIVO::kSlotUploading,
       -108, ""},
      {"empty file", File("empty.pdf", 0), 1, MIVO::kSlotConvertStatus, 0,
       "1024"},
      {"150 MiB PDF", File("big.pdf", 150 * kMiB), 1,
       MIVO::kSlotConvertStatus, 0, "256"},
      {"2 MiB + 1 text", File("long.txt", 2 * kMiB + 1), 1,
       MIVO::kSlotConvertStatus, 0, "256"},
      {"PDF render 6", File("a.pdf", 10), 6, MIVO::kSlotUploading, -120, ""},
      {"image render 4", File("a.png", 10), 4, MIVO::kSlotUploading, -120,
       ""},
  };
  const size_t tokensBefore = TokenRequests();
  for (const auto& c : cases) {
    const unsigned seq = impl_->Upload(c.path, c.render);
    ASSERT_TRUE(g_answers.Wait(seq)) << c.name;
    RoundTrip();
    const Answer answer = g_answers.Only(seq);
    EXPECT_EQ(answer.slot, c.slot) << c.name;
    EXPECT_EQ(answer.error, c.error) << c.name;
    EXPECT_EQ(answer.text, c.text) << c.name;
  }
  EXPECT_EQ(TokenRequests(), tokensBefore) << "refused before any request";
}

// Accepted uploads fetch a token with a correct "sign" and ask for their
// status with the converted type their render type selects; the status
// query's service code ends the upload.
TEST_F(ServiceFlowTest, AcceptedUploadsAskForTheirStatusWithTheirTypes) {
  const std::string text = File("two.txt", 2 * 1024 * 1024, "hello");
  const std::string deck = File("deck.pptx", 300, "slides");
  const std::string textHash =
      MIVO::Md5Hex(std::string("hello") + std::string(2 * 1024 * 1024 - 5, '\0'));
  const std::string deckHash =
      MIVO::Md5Hex(std::string("slides") + std::string(300 - 6, '\0'));
  ASSERT_TRUE(Host().Ok("docs-status " + textHash + " c55"));
  ASSERT_TRUE(Host().Ok("docs-status " + deckHash + " c56"));
  const unsigned textSeq = impl_->Upload(text, 1);
  const unsigned deckSeq = impl_->Upload(deck, 6);
  ASSERT_TRUE(g_answers.Wait(textSeq));
  ASSERT_TRUE(g_answers.Wait(deckSeq));
  RoundTrip();
  EXPECT_EQ(g_answers.Only(textSeq).error, 55);
  EXPECT_EQ(g_answers.Only(deckSeq).error, 56);

  const auto tokens = Bodies("/doc/get_token");
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0].GetMember("app_id").AsInt(), static_cast<int>(kAppId));
  EXPECT_EQ(tokens[0].GetMember("sign").AsStdString().size(), 32u);
  std::map<std::string, int> expectByHash;
  for (const auto& body : Bodies("/doc/query_status")) {
    EXPECT_TRUE(body.HasMember("doc_token"));
    expectByHash[body.GetMember("file_hash").AsStdString()] =
        body.GetMember("expect_file_type").AsInt();
  }
  ASSERT_EQ(expectByHash.size(), 2u);
  EXPECT_EQ(expectByHash[deckHash], 512);
  EXPECT_EQ(expectByHash[textHash], 8);
}

TEST_F(ServiceFlowTest, WrongSignatureCodeReachesTheUploadingCallback) {
  Register(std::string(32, 'w'));  // the service now expects another sign
  const unsigned seq = impl_->Upload(File("a.pdf", 100), 1);
  ASSERT_TRUE(g_answers.Wait(seq));
  RoundTrip();
  const Answer answer = g_answers.Only(seq);
  Register(sign_);
  EXPECT_EQ(answer.slot, MIVO::kSlotUploading);
  EXPECT_EQ(answer.error, 40001);
  EXPECT_EQ(answer.text.size(), 32u) << "the failure carries the file hash";
  EXPECT_TRUE(Bodies("/doc/query_status").empty());
}

// With every token reply held: eight uploads run and a ninth waits;
// cancelling one reports 0 and starts nothing, cancelling a second admits
// the ninth; a cache-exist question waits behind the one that is out. The
// shutdown then answers every request still out once, before it returns,
// and nothing of them is answered after it.
TEST_F(ServiceFlowTest, HeldTokensAdmitEightAndShutdownAnswersTheRest) {
  ASSERT_TRUE(Host().Ok("fault /doc/get_token hang"));
  const size_t heldBefore = Host().WaitForHeld(0, 0);
  const size_t tokensBefore = TokenRequests();
  std::vector<unsigned> uploads;
  for (int i = 0; i < 9; ++i) {
    uploads.push_back(
        impl_->Upload(File("f" + std::to_string(i) + ".pdf", 100 + i), 1));
  }
  ASSERT_EQ(Host().WaitForHeld(heldBefore + 8), heldBefore + 8);
  const unsigned firstCancel = impl_->CancelUpload(uploads[2]);
  ASSERT_TRUE(g_answers.Wait(firstCancel));
  EXPECT_EQ(g_answers.Only(firstCancel).error, 0);
  EXPECT_EQ(impl_->conver_manager()->OutstandingCount(), 8u);
  const unsigned secondCancel = impl_->CancelUpload(uploads[4]);
  ASSERT_TRUE(g_answers.Wait(secondCancel));
  EXPECT_EQ(g_answers.Only(secondCancel).error, 0);
  ASSERT_EQ(Host().WaitForHeld(heldBefore + 9), heldBefore + 9)
      << "the ninth is admitted";
  const unsigned existA = impl_->QueryCahceExist("unknown-a", "");
  const unsigned existB = impl_->QueryCahceExist("unknown-b", "");
  ASSERT_EQ(Host().WaitForHeld(heldBefore + 10), heldBefore + 10);
  RoundTrip();
  EXPECT_EQ(TokenRequests(), tokensBefore + 10) << "the second one waits";
  for (unsigned seq : uploads) EXPECT_TRUE(g_answers.Of(seq).empty()) << seq;

  impl_->Uninit();
  for (size_t i = 0; i < uploads.size(); ++i) {
    if (i == 2 || i == 4) {
      EXPECT_TRUE(g_answers.Of(uploads[i]).empty()) << "its cancel answered";
      continue;
    }
    const Answer answer = g_answers.Only(uploads[i]);
    EXPECT_EQ(answer.slot, MIVO::kSlotUploading) << i;
    EXPECT_EQ(answer.error, kMivoDocsRequestDropped) << i;
    EXPECT_EQ(answer.text.size(), 32u) << i;
  }
  for (unsigned seq : {existA, existB}) {
    EXPECT_EQ(g_answers.Only(seq).error, kMivoDocsRequestDropped) << seq;
    EXPECT_EQ(g_answers.Only(seq).text, "false") << seq;
  }
  const size_t answered = g_answers.Total();
  // The held requests get their replies now; the stopped engine dropped
  // them, and nothing reaches the application.
  ASSERT_TRUE(Host().Ok("fault /doc/get_token clear"));
  ASSERT_TRUE(Host().Ok("release"));
  RoundTrip();
  EXPECT_EQ(g_answers.Total(), answered + 1) << "only the marker";
  EXPECT_EQ(impl_->conver_manager()->OutstandingCount(), 0u);
}

// A shutdown called from inside a callback runs there and answers the
// requests still out (each once); the library then starts again.
TEST_F(ServiceFlowTest, ShutdownInsideACallbackAnswersAndRestarts) {
  ASSERT_TRUE(Host().Ok("fault /doc/get_token hang"));
  const unsigned first = impl_->Upload(File("a.pdf", 100), 1);
  const unsigned second = impl_->Upload(File("b.pdf", 101), 1);
  ASSERT_EQ(Host().WaitForHeld(2), 2u);
  impl_->callbacks().SetCallback(
      MIVO::kSlotUploading, reinterpret_cast<void*>(&OnUploadingThenUninit),
      nullptr);
  g_uninit_in_callback.store(impl_);
  const unsigned trigger = impl_->Upload(File("c.xyz", 10), 1);
  for (unsigned seq : {trigger, first, second}) {
    ASSERT_TRUE(g_answers.Wait(seq));
  }
  RoundTrip();
  EXPECT_EQ(g_answers.Only(trigger).error, kMivoDocsUnknownType);
  EXPECT_EQ(g_answers.Only(first).error, kMivoDocsRequestDropped);
  EXPECT_EQ(g_answers.Only(second).error, kMivoDocsRequestDropped);
  EXPECT_FALSE(impl_->IsInited());
  ASSERT_TRUE(Host().Ok("fault /doc/get_token clear"));
  ASSERT_TRUE(Host().Ok("release"));

  const unsigned init = Init();
  ASSERT_TRUE(g_answers.Wait(init));
  EXPECT_EQ(g_answers.Only(init).error, 0);
  ASSERT_TRUE(Host().Ok("docs-status " + MIVO::Md5Hex(std::string(5, '\0')) +
                        " c57"));
  const unsigned again = impl_->Upload(File("d.pdf", 5), 1);
  ASSERT_TRUE(g_answers.Wait(again));
  EXPECT_EQ(g_answers.Only(again).error, 57);
  impl_->callbacks().SetCallback(MIVO::kSlotUploading,
                                 reinterpret_cast<void*>(&OnUploading),
                                 nullptr);
}

// A history record whose page files are all there answers at once, one
// with a missing file answers false; a record without its ";" asks the
// service.
TEST_F(ServiceFlowTest, CacheExistAnswersFromTheHistoryRecordFirst) {
  const std::string previous = impl_->GetCacheDirectory();
  ASSERT_EQ(impl_->SetCacheDirectory(dir_ + "/cache"), 0);
  ASSERT_TRUE(mivofile_mkdirs((dir_ + "/cache/HASH1").c_str()));
  for (const char* name : {"p1.pdf", "p2.pdf"}) {
    File("cache/HASH1/" + std::string(name), 10);
    ASSERT_TRUE(mivofile_exists(MIVO::GetLocalFilePath("HASH1", name).c_str()));
  }
  const auto& store = impl_->record_store();
  ASSERT_TRUE(store->SaveData("FID-1", "HASH1:p1.pdf;p2.pdf;", "test"));
  ASSERT_TRUE(store->SaveData("FID-2", "HASH1:p1.pdf;gone.pdf;", "test"));
  ASSERT_TRUE(store->SaveData("FID-3", "HASH1:p1.pdf", "test"));
  const unsigned all = impl_->QueryCahceExist("FID-1", "");
  const unsigned missing = impl_->QueryCahceExist("FID-2", "");
  const unsigned unended = impl_->QueryCahceExist("FID-3", "");
  for (unsigned seq : {all, missing, unended}) ASSERT_TRUE(g_answers.Wait(seq));
  RoundTrip();
  impl_->SetCacheDirectory(previous.empty() ? dir_ : previous);
  EXPECT_EQ(g_answers.Only(all).error, 0);
  EXPECT_EQ(g_answers.Only(all).text, "true");
  EXPECT_EQ(g_answers.Only(missing).error, 0);
  EXPECT_EQ(g_answers.Only(missing).text, "false");
  EXPECT_EQ(g_answers.Only(unended).slot, MIVO::kSlotCacheExist);
  const auto bodies = Bodies("/doc/access");
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0].GetMember("file_id").AsStdString(), "FID-3");
}

// A stopped engine answers at once through the callbacks.
TEST_F(ServiceFlowTest, RequestsAfterShutdownFailWithoutTheEngine) {
  impl_->Uninit();
  const unsigned upload = impl_->Upload(File("late.pdf", 100), 1);
  const unsigned info = impl_->QueryFileInfo("F");
  for (unsigned seq : {upload, info}) {
    ASSERT_TRUE(g_answers.Wait(seq));
    EXPECT_EQ(g_answers.Only(seq).error, kMivoDocsRequestFailed) << seq;
  }
}

TEST_F(ServiceFlowTest, AccessQueriesCarryTheirKeyAndFailOnTheToken) {
  // A token that fails in transport reaches the action's callback, and no
  // "/doc/access" is sent.
  ASSERT_TRUE(Host().Ok("fault /doc/get_token status 404"));
  const unsigned info = impl_->QueryFileInfo("F0");
  ASSERT_TRUE(g_answers.Wait(info));
  EXPECT_EQ(g_answers.Only(info).slot, MIVO::kSlotQueryFileInfo);
  EXPECT_EQ(g_answers.Only(info).error, kMivoDocsRequestFailed);
  EXPECT_TRUE(Bodies("/doc/access").empty());
  ASSERT_TRUE(Host().Ok("fault /doc/get_token clear"));

  const unsigned plain = impl_->FileCacheSave("F1", "");
  ASSERT_TRUE(g_answers.Wait(plain));
  const unsigned keyed = impl_->FileCacheSave("F2", "KEY-2");
  ASSERT_TRUE(g_answers.Wait(keyed));
  RoundTrip();
  EXPECT_EQ(g_answers.Of(plain).size(), 1u);
  EXPECT_EQ(g_answers.Of(keyed).size(), 1u);
  const auto bodies = Bodies("/doc/access");
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0].GetMember("file_id").AsStdString(), "F1");
  EXPECT_FALSE(bodies[0].HasMember("auth_key"));
  EXPECT_EQ(bodies[1].GetMember("auth_key").AsStdString(), "KEY-2");
  EXPECT_EQ(Bodies("/doc/get_token").size(), 1u) << "one token serves both";
}

// The document token is reused while more than 600 of its 1800 seconds
// remain: at t+1199 s, not at t+1200 s.
TEST_F(ServiceFlowTest, LoadsReuseTheTokenForTwelveHundredSeconds) {
  const struct {
    int64 offsetSeconds;
    size_t tokens;
  } steps[] = {{0, 1}, {1199, 1}, {1200, 2}};
  int n = 0;
  for (const auto& step : steps) {
    mivo_clock_set_test_offset_ms(step.offsetSeconds * 1000);
    const unsigned seq = impl_->LoadPdf("L" + std::to_string(n++), "");
    ASSERT_TRUE(g_answers.Wait(seq));
    EXPECT_EQ(g_answers.Of(seq).size(), 1u);
    EXPECT_EQ(Bodies("/doc/get_token").size(), step.tokens)
        << step.offsetSeconds;
    EXPECT_EQ(Bodies("/doc/access").size(), static_cast<size_t>(n));
  }
}

}  // namespace
