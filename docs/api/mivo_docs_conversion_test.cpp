// Uploads through their conversion against the stand-in document service on
// docs.test: the status query, "/doc/cvt_doc", the status polls and cancel,
// as the application hears them, run on this process's own controller (the
// entry points the exports forward to).
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "docs/api/mivo_callback_bridge.h"
#include "docs/api/mivo_doc_service_testing.h"
#include "docs/api/log/mivo_docs_log.h"
#include "docs/api/mivo_docs_impl.h"
#include "docs/api/mivo_docs_testing.h"
#include "docs/api/mivo_folio_test_host.h"
#include "docs/api/mivo_local_storage.h"
#include "docs/api/mivo_settings.h"
#include "docs/service/mivo_conversion_status.h"
#include "docs/service/mivo_doc_conver_manager.h"
#include "kernel/mivo_connection_http.h"
#include "kernel/mivo_http_frequency_window_testing.h"
#include "utils/mivojson.h"
#include "xplatform/common/mivofile_testdir.h"
#include "xplatform/common/mivotime.h"

namespace {

const ::testing::Environment* const g_host_environment =
    ::testing::AddGlobalTestEnvironment(
        new mivo_docs_testing::FolioTestHost::Environment());

// One delivery to the application, with what it carried.
struct Delivery {
  unsigned seq;
  int slot;  // MIVO::CallbackSlot
  int error;
  std::string hash;  // uploading: the file hash
  float rate;        // uploading: the progress rate (-1 without one)
  MivoDocsConvertInfo info;  // conversion status (zeroed otherwise)
};

// Every delivery, in the order the library made them.
class Deliveries {
 public:
  void Add(Delivery delivery) {
    std::lock_guard<std::mutex> hold(lock_);
    all_.push_back(delivery);
    changed_.notify_all();
  }
  // Waits until a delivery of `seq` satisfies `done`; false after a
  // deadline only a lost delivery reaches.
  bool WaitFor(unsigned seq, const std::function<bool(const Delivery&)>& done) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(90), [&] {
      for (const Delivery& d : all_) {
        if (d.seq == seq && done(d)) return true;
      }
      return false;
    });
  }
  bool WaitAny(unsigned seq) {
    return WaitFor(seq, [](const Delivery&) { return true; });
  }
  bool WaitStatus(unsigned seq, unsigned status) {
    return WaitFor(seq, [status](const Delivery& d) {
      return d.slot == MIVO::kSlotConvertStatus && d.info.status == status;
    });
  }
  std::vector<Delivery> Of(unsigned seq) {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<Delivery> found;
    for (const Delivery& d : all_) {
      if (d.seq == seq) found.push_back(d);
    }
    return found;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Delivery> all_;
};

Deliveries g_deliveries;

// Set: the next failure delivered makes the application shut the library
// down from inside its callback.
std::atomic<bool> g_uninit_at_failure{false};

void UninitIfAsked(int error) {
  if (error != 0 && g_uninit_at_failure.exchange(false)) {
    MIVO::MivoDocsImpl::GetInstance()->Uninit();
  }
}

Delivery Plain(unsigned seq, int slot, int error) {
  Delivery d{seq, slot, error, "", -1.0f, {}};
  return d;
}

void OnInit(unsigned seq, int error, void*) {
  g_deliveries.Add(Plain(seq, MIVO::kSlotInit, error));
}
void OnUploading(unsigned seq, int error, const char* hash,
                 const MivoProgress* progress, void*) {
  Delivery d = Plain(seq, MIVO::kSlotUploading, error);
  d.hash = hash ? hash : "<null>";
  if (progress != nullptr) d.rate = progress->rate;
  // Shut down before the test hears of the failure.
  UninitIfAsked(error);
  g_deliveries.Add(d);
}
void OnConvert(unsigned seq, int error, const MivoDocsConvertInfo* info,
               void*) {
  Delivery d = Plain(seq, MIVO::kSlotConvertStatus, error);
  if (info != nullptr) d.info = *info;
  UninitIfAsked(error);
  g_deliveries.Add(d);
}
void OnCancelUpload(unsigned seq, int error, void*) {
  g_deliveries.Add(Plain(seq, MIVO::kSlotCancelUpload, error));
}
void OnLoad(unsigned seq, int error, int, const char*,
            const MivoDocsSplitFile*, int, void*) {
  g_deliveries.Add(Plain(seq, MIVO::kSlotLoad, error));
}

constexpr unsigned kAppId = 62;
constexpr char kSign[] = "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk";  // 32 bytes
constexpr char kHighDefinitionKey[] = "dynamicPPT_HD";

// A file of the test and the hash the library computes for it.
struct TestFile {
  std::string path;
  std::string hash;
};

class ConversionFlowTest : public mivo::testing::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    MIVO_REQUIRE_STANDIN_HOST();
    mivo_clock_set_test_offset_ms(0);
    impl_ = MIVO::MivoDocsImpl::GetInstance();
    mivo_docs_testing::SetCallbacks(
        impl_, {{MIVO::kSlotInit, reinterpret_cast<void*>(&OnInit)},
                {MIVO::kSlotUploading, reinterpret_cast<void*>(&OnUploading)},
                {MIVO::kSlotConvertStatus, reinterpret_cast<void*>(&OnConvert)},
                {MIVO::kSlotCancelUpload,
                 reinterpret_cast<void*>(&OnCancelUpload)},
                {MIVO::kSlotLoad, reinterpret_cast<void*>(&OnLoad)}});
    ASSERT_TRUE(Host().Ok("docs-reset"));
    ASSERT_TRUE(mivo_docs_testing::RegisterApp(Host(), kAppId, kSign));
    ASSERT_TRUE(Host().Ok("preference " + std::to_string(kAppId) + " {}"));
    ASSERT_NO_FATAL_FAILURE(StartUp());
  }

  // A start-up of the test application, answered with 0.
  void StartUp() {
    const unsigned init =
        impl_->Init(kAppId, reinterpret_cast<const unsigned char*>(kSign), 32,
                    dir_ + "/app");
    ASSERT_TRUE(g_deliveries.WaitAny(init));
    ASSERT_EQ(g_deliveries.Of(init)[0].error, 0);
  }

  void TearDown() override {
    if (impl_ != nullptr) {
      g_uninit_at_failure.store(false);
      impl_->settings()->SetCustomConfig(kHighDefinitionKey, "");
      impl_->Uninit();
      Host().Ok("fault /doc/cancel_cvt clear");
      RoundTrip();  // "docs_mt" idle before the process may exit
    }
    mivo_clock_set_test_offset_ms(0);
    FileTest::TearDown();
  }

  mivo_testing::StandInHost& Host() {
    return *mivo_docs_testing::FolioTestHost::Get().standin();
  }

  // Runs everything queued on "docs_mt" so far.
  void RoundTrip() {
    const unsigned marker = impl_->LoadPdf("", "");
    ASSERT_TRUE(g_deliveries.WaitAny(marker));
  }

  // A small PDF-named file whose content, and so hash, is its own.
  TestFile File(const std::string& name) {
    return Write(name, "content of " + name);
  }

  // A file of `size` bytes named `name`, with content of its own.
  TestFile BigFile(const std::string& name, size_t size) {
    std::string content = "content of " + name + "\n";
    while (content.size() < size) content += content;
    content.resize(size);
    return Write(name, content);
  }

  TestFile Write(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    FILE* file = fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    if (file != nullptr) {
      fwrite(content.data(), 1, content.size(), file);
      fclose(file);
    }
    return {path, MIVO::Md5Hex(content)};
  }

  std::vector<MIVO::UTILS::JsonNode> Bodies(const std::string& path) {
    return mivo_docs_testing::DocServiceBodies(Host(), path);
  }

  // Arrival times (ms) of the status polls of `taskId`, in order.
  std::vector<double> PollTimes(const std::string& taskId) {
    const auto times = mivo_docs_testing::DocServiceList(
        Host(), "docs-times /doc/query_status");
    const auto bodies = Bodies("/doc/query_status");
    std::vector<double> found;
    for (size_t i = 0; i < times.size() && i < bodies.size(); ++i) {
      if (bodies[i].GetMember("task_id").AsStdString() == taskId) {
        found.push_back(times[i].AsDouble());
      }
    }
    return found;
  }

  // Runs the clock fast until `ended` holds: every tenth of a second it
  // moves on past the bound of failing requests, so that requests failing
  // in a row outlast it from their second failure on. False when `ended`
  // has not come after 90 s.
  bool OutlastTheFailureBound(const std::function<bool()>& ended) {
    const int64 step = static_cast<int64>(MIVO::kPollFailureLimitMs) + 1000;
    const auto giveUp =
        std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (int64 offset = step; !ended(); offset += step) {
      if (std::chrono::steady_clock::now() > giveUp) return false;
      mivo_clock_set_test_offset_ms(offset);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }

  size_t PollsOf(const std::string& taskId) {
    size_t polls = 0;
    for (const auto& body : Bodies("/doc/query_status")) {
      if (body.GetMember("task_id").AsStdString() == taskId) ++polls;
    }
    return polls;
  }

  // The task id of the first poll among the status requests from
  // `skip` on (empty when there is none).
  std::string FirstPolledTask(size_t skip) {
    const auto bodies = Bodies("/doc/query_status");
    for (size_t i = skip; i < bodies.size(); ++i) {
      if (bodies[i].HasMember("task_id")) {
        return bodies[i].GetMember("task_id").AsStdString();
      }
    }
    return std::string();
  }

  MIVO::MivoDocsImpl* impl_ = nullptr;
};

// Script items, each after a comma, that fail all the tries of `requests`
// requests of the service with failure item `item`.
std::string FailingTries(const std::string& item, u32 requests) {
  std::string items;
  for (u32 i = 0; i < requests * MIVO::kServiceRequestTries; ++i) {
    items += "," + item;
  }
  return items;
}

bool IsUploadingDone(const Delivery& d, const std::string& hash) {
  return d.slot == MIVO::kSlotUploading && d.error == 0 && d.rate == 1.0f &&
         d.hash == hash;
}

// A file the service already has: status 2, "/doc/cvt_doc" answers 4, the
// polls answer 8 and then 16. Each step reaches the application once, in
// order, and nothing follows the 16.
TEST_F(ConversionFlowTest, KnownFileConvertsWithEveryStepDeliveredOnceInOrder) {
  const TestFile file = File("deck.pptx");
  ASSERT_TRUE(Host().Ok("docs-status " + file.hash + " 2,8,16"));
  ASSERT_TRUE(Host().Ok("docs-convert " + file.hash + " 4 1"));
  const unsigned seq = impl_->Upload(file.path, 6);
  ASSERT_TRUE(g_deliveries.WaitStatus(seq, 16));
  RoundTrip();

  const std::vector<Delivery> got = g_deliveries.Of(seq);
  ASSERT_EQ(got.size(), 6u);
  EXPECT_TRUE(IsUploadingDone(got[0], file.hash));
  for (size_t i : {1, 2, 3, 5}) {
    EXPECT_EQ(got[i].slot, MIVO::kSlotConvertStatus) << i;
    EXPECT_EQ(got[i].error, 0) << i;
  }
  EXPECT_EQ(got[1].info.status, 2u);
  EXPECT_EQ(got[2].info.status, 4u);
  EXPECT_DOUBLE_EQ(got[2].info.est_cvt_time, 12.5);
  EXPECT_EQ(got[2].info.file_size, std::string("content of deck.pptx").size());
  EXPECT_STREQ(got[2].info.file_name, "deck.pptx");
  EXPECT_EQ(got[2].info.expect_file_type, 512u);
  EXPECT_EQ(got[3].info.status, 8u);
  EXPECT_TRUE(IsUploadingDone(got[4], file.hash));
  EXPECT_EQ(got[5].info.status, 16u);
  EXPECT_EQ(std::string(got[5].info.file_id), "fid-" + file.hash.substr(0, 16));
  EXPECT_EQ(std::string(got[5].info.file_hash), file.hash);

  const auto converts = Bodies("/doc/cvt_doc");
  ASSERT_EQ(converts.size(), 1u);
  const auto& body = converts[0];
  EXPECT_EQ(body.GetMember("file_name").AsStdString(), "deck.pptx");
  EXPECT_EQ(body.GetMember("file_hash").AsStdString(), file.hash);
  EXPECT_EQ(body.GetMember("file_size").AsUInt(), got[2].info.file_size);
  EXPECT_EQ(body.GetMember("file_type").AsUInt(), got[2].info.file_type);
  EXPECT_EQ(body.GetMember("expect_file_type").AsUInt(), 512u);
  EXPECT_FALSE(body.GetMember("export_high_quality_images").AsBool());
  EXPECT_FALSE(body.GetMember("doc_token").AsStdString().empty());

  const auto statusBodies = Bodies("/doc/query_status");
  ASSERT_EQ(statusBodies.size(), 3u) << "one query, two polls, then none";
  EXPECT_EQ(statusBodies[0].GetMember("file_hash").AsStdString(), file.hash);
  for (size_t i : {1, 2}) {
    EXPECT_FALSE(statusBodies[i].GetMember("task_id").AsStdString().empty());
  }
}

// "export_high_quality_images" is true only when "dynamicPPT_HD" is
// exactly "true".
TEST_F(ConversionFlowTest, HighQualityImagesOnlyForExactlyTrue) {
  const struct {
    const char* value;
    bool expected;
  } cases[] = {{"true", true}, {"TRUE", false}, {"1", false}, {"", false}};
  int n = 0;
  for (const auto& c : cases) {
    const TestFile file = File("hd" + std::to_string(n++) + ".pptx");
    ASSERT_TRUE(Host().Ok("docs-status " + file.hash + " 2"));
    ASSERT_TRUE(Host().Ok("docs-convert " + file.hash + " 16"));
    impl_->settings()->SetCustomConfig(kHighDefinitionKey, c.value);
    const unsigned seq = impl_->Upload(file.path, 6);
    ASSERT_TRUE(g_deliveries.WaitStatus(seq, 16)) << c.value;
    const auto converts = Bodies("/doc/cvt_doc");
    ASSERT_EQ(converts.size(), static_cast<size_t>(n));
    EXPECT_EQ(converts.back().GetMember("export_high_quality_images").AsBool(),
              c.expected)
        << '"' << c.value << '"';
  }
}

// Every failure ends its upload with one report: through the uploading
// callback for the first status query, through the conversion-status
// callback for "/doc/cvt_doc" and for a poll. A poll or a "/doc/cvt_doc"
// that fails on its way is asked again instead
// (PollsFailingForAWhileLeaveTheConversionToItsEnd,
// RefusedTokensAndFailuresOnTheWayLeaveTheUploadToItsEnd).
TEST_F(ConversionFlowTest, FailuresEndTheirUploadAtEachStep) {
  const struct {
    const char* item;
    int error;
    bool onTheWay;
  } failures[] = {
      {"h500", kMivoDocsRequestFailed, true},  // HTTP error
      {"drop", kMivoDocsRequestFailed, true},  // closed without an answer
      {"reset", -102, true},                   // connection reset
      {"undecryptable", -103, false},
      {"notjson", -103, false},
      {"noret", -103, false},
      {"c5", 5, false},  // the service's own code
  };
  enum Step { kFirstQuery, kConvert, kPoll };
  struct Run {
    std::string name;
    Step step;
    int error;
    TestFile file;
    unsigned seq;
  };
  std::vector<Run> runs;
  for (const auto& f : failures) {
    for (Step step : {kFirstQuery, kConvert, kPoll}) {
      if (step != kFirstQuery && f.onTheWay) continue;
      const std::string name =
          std::string(f.item) + "@" + std::to_string(static_cast<int>(step));
      runs.push_back({name, step, f.error, File(name + ".pdf"), 0});
    }
  }
  // Status 1 without upload credentials fails as a reply the service must
  // not send, at the first query and at a poll.
  runs.push_back({"1@0", kFirstQuery, -103, File("s1-first.pdf"), 0});
  runs.push_back({"1@2", kPoll, -103, File("s1-poll.pdf"), 0});

  for (Run& run : runs) {
    const std::string item = run.name.substr(0, run.name.find('@'));
    const std::string& hash = run.file.hash;
    switch (run.step) {
      case kFirstQuery:
        ASSERT_TRUE(Host().Ok("docs-status " + hash + " " + item));
        break;
      case kConvert:
        ASSERT_TRUE(Host().Ok("docs-status " + hash + " 2"));
        ASSERT_TRUE(Host().Ok("docs-convert " + hash + " " + item));
        break;
      case kPoll:
        ASSERT_TRUE(Host().Ok("docs-status " + hash + " 2," + item));
        ASSERT_TRUE(Host().Ok("docs-convert " + hash + " 4 1"));
        break;
    }
    run.seq = impl_->Upload(run.file.path, 1);
  }
  for (const Run& run : runs) {
    const int wanted = run.step == kFirstQuery ? MIVO::kSlotUploading
                                               : MIVO::kSlotConvertStatus;
    ASSERT_TRUE(g_deliveries.WaitFor(run.seq, [&](const Delivery& d) {
      return d.slot == wanted && d.error != 0;
    })) << run.name;
  }
  RoundTrip();
  for (const Run& run : runs) {
    const std::vector<Delivery> got = g_deliveries.Of(run.seq);
    const size_t expected = run.step == kFirstQuery ? 1
                            : run.step == kConvert  ? 3
                                                    : 4;
    ASSERT_EQ(got.size(), expected) << run.name;
    const Delivery& last = got.back();
    EXPECT_EQ(last.error, run.error) << run.name;
    if (run.step == kFirstQuery) {
      EXPECT_EQ(last.slot, MIVO::kSlotUploading) << run.name;
      EXPECT_EQ(last.hash, "") << run.name << ": failures carry no hash";
    } else {
      EXPECT_EQ(last.slot, MIVO::kSlotConvertStatus) << run.name;
      EXPECT_TRUE(IsUploadingDone(got[0], run.file.hash)) << run.name;
      EXPECT_EQ(got[1].info.status, 2u) << run.name;
    }
    if (run.step == kPoll) {
      EXPECT_EQ(got[2].info.status, 4u) << run.name;
    }
  }
}

// A failed upload has exactly one final answer, also when the application
// shuts the library down from inside the failure's callback or right after
// it returns: the shutdown does not answer it again with -113.
TEST_F(ConversionFlowTest, AFailedUploadIsAnsweredOnceWhateverFollowsItsAnswer) {
  const struct {
    const char* item;
    int error;
  } failures[] = {
      {"c40004", 40004},                  // the service's own code
      {"h500", kMivoDocsRequestFailed},   // HTTP 500
      {"1ossbadsig", -109},               // the store refuses the signature
  };
  ASSERT_TRUE(Host().Ok("docs-oss-endpoint 127.0.0.2"));
  int n = 0;
  for (const auto& failure : failures) {
    for (bool fromCallback : {true, false}) {
      const std::string name = std::string(failure.item) +
                               (fromCallback ? " / from the callback"
                                             : " / right after");
      const TestFile file = File("once" + std::to_string(n++) + ".pdf");
      ASSERT_TRUE(Host().Ok("docs-status " + file.hash + " " + failure.item));
      g_uninit_at_failure.store(fromCallback);
      const unsigned seq = impl_->Upload(file.path, 1);
      ASSERT_TRUE(g_deliveries.WaitFor(seq, [](const Delivery& d) {
        return d.error != 0;
      })) << name;
      if (!fromCallback) impl_->Uninit();
      EXPECT_FALSE(g_uninit_at_failure.load()) << name;
      RoundTrip();
      std::vector<int> finals;
      for (const Delivery& d : g_deliveries.Of(seq)) {
        if (d.error != 0) finals.push_back(d.error);
      }
      EXPECT_EQ(finals, std::vector<int>{failure.error}) << name;
      ASSERT_NO_FATAL_FAILURE(StartUp()) << name;
    }
  }
}

// Six long conversions polled every second fill the window of the status
// URL (here 10 questions in 4 s, the rate of the library's 150 a minute);
// an upload started half a window later, whose first question goes to that
// URL, still converts, and the six keep reporting their status while it
// does, none of them refused.
TEST_F(ConversionFlowTest, PollsOfSixConversionsLeaveRoomForAnUpload) {
  const int kLong = 6;
  const u32 kThreshold = 10;
  MIVO::CONNECTION::ScopedFrequencyWindow window(4000);
  MIVO::CONNECTION::MivoConnectionHttp::GetInstance()
      ->SetFrequenceControlThreshold(kThreshold);
  std::vector<unsigned> conversions;
  for (int i = 0; i < kLong; ++i) {
    const TestFile file = File("long" + std::to_string(i) + ".pptx");
    ASSERT_TRUE(Host().Ok("docs-status " + file.hash + " 2,8"));
    ASSERT_TRUE(Host().Ok("docs-convert " + file.hash + " 4 1"));
    conversions.push_back(impl_->Upload(file.path, 6));
  }
  for (unsigned seq : conversions) ASSERT_TRUE(g_deliveries.WaitStatus(seq, 8));
  // The window is full once it has admitted its share of polls; with six
  // conversions asking every second it stays full from then on.
  const auto waitUntil = [](const std::function<bool()>& done) {
    for (int waited = 0; !done() && waited < 90000; waited += 50) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
  };
  ASSERT_TRUE(waitUntil([this] {
    size_t polls = 0;
    for (const auto& body : Bodies("/doc/query_status")) {
      polls += body.HasMember("task_id");
    }
    return polls >= 2 * kThreshold;
  }));

  std::vector<size_t> reportedBefore;
  for (unsigned seq : conversions) {
    reportedBefore.push_back(g_deliveries.Of(seq).size());
  }
  const TestFile late = File("late.pptx");
  ASSERT_TRUE(Host().Ok("docs-status " + late.hash + " 2,8,16"));
  ASSERT_TRUE(Host().Ok("docs-convert " + late.hash + " 4 1"));
  const unsigned upload = impl_->Upload(late.path, 6);
  ASSERT_TRUE(g_deliveries.WaitFor(upload, [](const Delivery& d) {
    return d.error != 0 || d.info.status == 16;
  }));
  const std::vector<Delivery> got = g_deliveries.Of(upload);
  EXPECT_TRUE(IsUploadingDone(got[0], late.hash)) << got[0].error;
  EXPECT_EQ(got.back().error, 0);
  EXPECT_EQ(got.back().info.status, 16u);

  // Each of the six reports again while polls of all seven share the
  // window, and none is refused.
  for (int i = 0; i < kLong; ++i) {
    const unsigned seq = conversions[i];
    ASSERT_TRUE(waitUntil([&] {
      return g_deliveries.Of(seq).size() >= reportedBefore[i] + 2;
    })) << i;
  }
  RoundTrip();
  for (unsigned seq : conversions) {
    for (const Delivery& d : g_deliveries.Of(seq)) {
      EXPECT_EQ(d.error, 0) << seq;
    }
  }
}

// Polls that fail for a while leave a conversion to its end: the network
// gone for two polls, a service that forgot its tokens (restarted, or the
// machine slept past their life) and a service answering 5xx to two polls
// each end in the converted document, every step reported once and nothing
// after it.
TEST_F(ConversionFlowTest, PollsFailingForAWhileLeaveTheConversionToItsEnd) {
  // Each failure item of a script fails one try; a poll is tried
  // kServiceRequestTries times (a try on a kept connection that the server
  // reset may be sent again at once, so the failures may reach into a
  // third poll, which changes nothing of the outcome).
  const struct {
    const char* name;
    std::string failures;  // between the first poll and the last two
  } cases[] = {{"network away for two polls", FailingTries("reset", 2)},
               {"tokens forgotten", ",forget"},
               {"5xx on two polls", FailingTries("h503", 2)}};
  int n = 0;
  for (const auto& c : cases) {
    const TestFile file = File("outage" + std::to_string(n++) + ".pdf");
    ASSERT_TRUE(Host().Ok("docs-status " + file.hash + " 2,4" + c.failures +
                          ",4,16"));
    ASSERT_TRUE(Host().Ok("docs-convert " + file.hash + " 4 1"));
    const size_t before = Bodies("/doc/query_status").size();
    const size_t tokensBefore = Bodies("/doc/get_token").size();
    const unsigned seq = impl_->Upload(file.path, 1);
    ASSERT_TRUE(g_deliveries.WaitFor(seq, [](const Delivery& d) {
      return d.error != 0 || d.info.status == 16;
    })) << c.name;
    RoundTrip();

    const std::vector<Delivery> got = g_deliveries.Of(seq);
    EXPECT_EQ(got.size(), 7u) << c.name;
    if (got.size() != 7u) continue;
    std::vector<unsigned> statuses;
    for (const Delivery& d : got) {
      EXPECT_EQ(d.error, 0) << c.name;
      if (d.slot == MIVO::kSlotConvertStatus) statuses.push_back(d.info.status);
    }
    EXPECT_EQ(statuses, (std::vector<unsigned>{2, 4, 4, 4, 16})) << c.name;
    EXPECT_TRUE(IsUploadingDone(got[0], file.hash)) << c.name;
    EXPECT_TRUE(IsUploadingDone(got[5], file.hash)) << c.name;
    EXPECT_EQ(std::string(got[6].info.file_id),
              "fid-" + file.hash.substr(0, 16))
        << c.name;
    // The 16 came only after every failure of the script was met, each by
    // a try of a poll.
    const std::string task = FirstPolledTask(before);
    std::vector<std::string> tokens;
    for (const auto& body : Bodies("/doc/query_status")) {
      if (body.GetMember("task_id").AsStdString() == task) {
        tokens.push_back(body.GetMember("doc_token").AsStdString());
      }
    }
    const size_t failing = static_cast<size_t>(
        std::count(c.failures.begin(), c.failures.end(), ','));
    EXPECT_GE(tokens.size(), failing + 3) << c.name;
    if (c.failures == ",forget") {
      EXPECT_EQ(Bodies("/doc/get_token").size(), tokensBefore + 2)
          << "the upload's token, then one new token";
      EXPECT_NE(tokens.front(), tokens.back()) << "later polls use it";
    }
  }
}

// Polls, or "/doc/cvt_doc" requests, that keep failing past the limit end
// the conversion, with one failure and nothing after it.
TEST_F(ConversionFlowTest, RequestsFailingPastTheLimitEndTheConversionOnce) {
  const struct {
    const char* name;
    const char* statuses;
    const char* convert;
    unsigned lastStatus;  // reported before the failures begin
    size_t reports;       // every report, the failure included
  } cases[] = {
      // Every poll meets a reset connection, to the last.
      {"polls", "2,reset", "4 1", 4, 4},   // rate 1.0, statuses 2 and 4
      {"convert", "2", "reset 1", 2, 3},   // rate 1.0, status 2
  };
  for (const auto& c : cases) {
    mivo_clock_set_test_offset_ms(0);
    const TestFile file = File(std::string("network-gone-") + c.name + ".pdf");
    ASSERT_TRUE(Host().Ok("docs-status " + file.hash + " " + c.statuses));
    ASSERT_TRUE(Host().Ok("docs-convert " + file.hash + " " + c.convert));
    const unsigned seq = impl_->Upload(file.path, 1);
    ASSERT_TRUE(g_deliveries.WaitStatus(seq, c.lastStatus)) << c.name;
    // Time runs fast from here on.
    const auto failed = [seq] {
      for (const Delivery& d : g_deliveries.Of(seq)) {
        if (d.error != 0) return true;
      }
      return false;
    };
    ASSERT_TRUE(OutlastTheFailureBound(failed)) << c.name << " never ended";
    RoundTrip();
    const std::vector<Delivery> got = g_deliveries.Of(seq);
    ASSERT_EQ(got.size(), c.reports) << c.name;
    EXPECT_EQ(got.back().slot, MIVO::kSlotConvertStatus) << c.name;
    EXPECT_EQ(got.back().error, -102) << c.name;
    EXPECT_EQ(got.back().info.status, 0u) << c.name;
  }
}

// Each request of an upload whose token the service refuses (40002: it
// restarted and forgot its tokens, or the upload outlasted the token) takes
// a new token once and asks again; a 5xx answer to "/doc/cvt_doc" is asked
// again. The service refusing the new token too ends the upload with that
// 40002. Every row is answered exactly once, in the order of its steps.
TEST_F(ConversionFlowTest,
       RefusedTokensAndFailuresOnTheWayLeaveTheUploadToItsEnd) {
  // One answer of "/doc/cvt_doc" to the library: the engine tries each
  // request kServiceRequestTries times.
  std::string convert503;
  for (u32 i = 0; i < MIVO::kServiceRequestTries; ++i) convert503 += "h503,";
  // "forget": the service forgets every token so far and answers 40002.
  const struct {
    const char* name;
    std::string statuses;  // the file's status queries and polls
    std::string convert;   // its "/doc/cvt_doc" answers
    // What the application hears: "up" rate 1.0 with the hash, "upN" an
    // upload failing with N, "sS" status S, "s!N" a conversion failing
    // with N.
    std::vector<std::string> heard;
    size_t tokens;  // "/doc/get_token" requests of the upload
  } rows[] = {
      {"/doc/cvt_doc refused once", "2,16", "forget,4",
       {"up", "s2", "s4", "up", "s16"}, 2},
      {"first by-file query refused once", "forget,2,16", "4",
       {"up", "s2", "s4", "up", "s16"}, 2},
      {"by-file query of a file converting already refused once",
       "4,forget,16", "4", {"s4", "up", "s16"}, 2},
      {"/doc/cvt_doc refused twice", "2", "forget,forget,4",
       {"up", "s2", "s!40002"}, 2},
      {"by-file query refused twice", "forget,forget,2", "4", {"up40002"}, 2},
      {"/doc/cvt_doc answered 503 once", "2,16", convert503 + "4",
       {"up", "s2", "s4", "up", "s16"}, 1},
  };
  int n = 0;
  // One row at a time: a forgetting service forgets every upload's token.
  for (const auto& row : rows) {
    const TestFile file = File("refused" + std::to_string(n++) + ".pdf");
    ASSERT_TRUE(Host().Ok("docs-status " + file.hash + " " + row.statuses));
    ASSERT_TRUE(Host().Ok("docs-convert " + file.hash + " " + row.convert +
                          " 1"));
    const size_t tokensBefore = Bodies("/doc/get_token").size();
    const unsigned seq = impl_->Upload(file.path, 1);
    ASSERT_TRUE(g_deliveries.WaitFor(seq, [](const Delivery& d) {
      return d.error != 0 || d.info.status == 16;
    })) << row.name;
    RoundTrip();

    std::vector<std::string> heard;
    for (const Delivery& d : g_deliveries.Of(seq)) {
      if (d.slot == MIVO::kSlotUploading) {
        if (d.error != 0) {
          heard.push_back("up" + std::to_string(d.error));
        } else {
          EXPECT_TRUE(IsUploadingDone(d, file.hash)) << row.name;
          heard.push_back("up");
        }
      } else {
        EXPECT_EQ(d.slot, MIVO::kSlotConvertStatus) << row.name;
        heard.push_back(d.error != 0 ? "s!" + std::to_string(d.error)
                                     : "s" + std::to_string(d.info.status));
      }
    }
    EXPECT_EQ(heard, row.heard) << row.name;
    EXPECT_EQ(Bodies("/doc/get_token").size() - tokensBefore, row.tokens)
        << row.name;
  }
}

// A file the service converts already (for another upload of it) answers
// the first query by file with status 4; the task then asks by file every
// poll interval, and those queries are its polls. One failing on all of the
// engine's tries on its way (503s, dropped connections: a hiccup of a
// second), or answered by a busy service (429, 408), is ridden through as a
// failing poll is (the control row), to the 16; failing past the bound ends
// the upload with one failure answer, after which nothing follows.
TEST_F(ConversionFlowTest, QueriesByFileOfAFileConvertingAlreadyRideThrough) {
  const struct {
    const char* name;
    std::string statuses;  // the file's queries by file and polls
    bool pastBound;        // the failures last past kPollFailureLimitMs
  } rows[] = {
      {"poll 503 (control)", "2,4" + FailingTries("h503", 1) + ",4,16",
       false},
      {"poll 429", "2,4,h429,4,16", false},
      {"by-file 503", "4" + FailingTries("h503", 1) + ",4,16", false},
      // The engine takes a 429 as the answer; a 408 it tries again.
      {"by-file 429", "4,h429,4,16", false},
      {"by-file 408", "4" + FailingTries("h408", 1) + ",4,16", false},
      // The transfer library sends a try once more by itself when a kept
      // connection closes before any answer: a request's tries may meet
      // two drops each, and three requests' worth fail one whole request
      // at least.
      {"by-file dropped", "4" + FailingTries("drop", 3) + ",4,16", false},
      {"by-file failing past the bound", "4,reset", true},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    mivo_clock_set_test_offset_ms(0);
    const TestFile file = File("converting" + std::to_string(n++) + ".pdf");
    ASSERT_TRUE(Host().Ok("docs-status " + file.hash + " " + row.statuses));
    ASSERT_TRUE(Host().Ok("docs-convert " + file.hash + " 4 1"));
    const size_t before = Bodies("/doc/query_status").size();
    const unsigned seq = impl_->Upload(file.path, 1);
    const auto ended = [](const Delivery& d) {
      return d.error != 0 || d.info.status == 16;
    };
    if (row.pastBound) {
      ASSERT_TRUE(g_deliveries.WaitStatus(seq, 4));
      ASSERT_TRUE(OutlastTheFailureBound(
          [seq] { return g_deliveries.Of(seq).back().error != 0; }))
          << "never ended";
    }
    ASSERT_TRUE(g_deliveries.WaitFor(seq, ended));
    RoundTrip();

    const std::vector<Delivery> got = g_deliveries.Of(seq);
    ASSERT_FALSE(got.empty());
    size_t failures = 0;
    for (const Delivery& d : got) failures += d.error != 0 ? 1 : 0;
    if (row.pastBound) {
      EXPECT_EQ(failures, 1u) << "one failure answer";
      EXPECT_NE(got.back().error, 0) << "and nothing after it";
      EXPECT_EQ(got.front().info.status, 4u);
      continue;
    }
    EXPECT_EQ(failures, 0u) << "the first failure was " << [&] {
      for (const Delivery& d : got) {
        if (d.error != 0) return d.error;
      }
      return 0;
    }();
    EXPECT_EQ(got.back().slot, MIVO::kSlotConvertStatus);
    EXPECT_EQ(got.back().info.status, 16u);
    EXPECT_EQ(std::string(got.back().info.file_id),
              "fid-" + file.hash.substr(0, 16));
    // The 16 came after every item of the script was met, each by a try.
    EXPECT_GE(Bodies("/doc/query_status").size() - before,
              static_cast<size_t>(std::count(row.statuses.begin(),
                                             row.statuses.end(), ',')) +
                  1);
  }
}

// A busy service says how long to wait before it is asked again
// ("Retry-After", in seconds or as a date): a conversion's poll, or its
// query by file, is asked again no sooner, and rides the answer through to
// the 16, also when the wait is longer than a poll interval. Without a wait
// asked for, the next tick asks again (the control row).
TEST_F(ConversionFlowTest, ABusyServiceIsAskedAgainAfterTheWaitItAsksFor) {
  const struct {
    const char* name;
    bool polls;            // the failures meet polls, else queries by file
    std::string statuses;  // the file's queries by file and polls
    size_t failing;        // requests of the script that fail
    double waitMs;         // the least time before the next request
  } rows[] = {
      // Asked again at the next tick, whenever that falls.
      {"poll 503, no wait asked (control)", true,
       "2,4" + FailingTries("h503", 1) + ",4,16", MIVO::kServiceRequestTries,
       0},
      {"poll 429 asking 5 s", true, "2,4,h429:5,4,16", 1, 5000},
      {"poll 429 asking until a date 6 s on", true, "2,4,h429:date6,4,16", 1,
       4000},
      {"by-file 429 asking 5 s", false, "4,h429:5,4,16", 1, 5000},
      {"by-file 503 asking 5 s", false,
       "4" + FailingTries("h503:5", 1) + ",4,16", MIVO::kServiceRequestTries,
       5000},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const TestFile file = File("busy" + std::to_string(n++) + ".pdf");
    ASSERT_TRUE(Host().Ok("docs-status " + file.hash + " " + row.statuses));
    ASSERT_TRUE(Host().Ok("docs-convert " + file.hash + " 4 1"));
    const size_t before = Bodies("/doc/query_status").size();
    const unsigned seq = impl_->Upload(file.path, 1);
    ASSERT_TRUE(g_deliveries.WaitFor(seq, [](const Delivery& d) {
      return d.error != 0 || d.info.status == 16;
    }));
    RoundTrip();
    const std::vector<Delivery> got = g_deliveries.Of(seq);
    EXPECT_EQ(got.back().error, 0);
    EXPECT_EQ(got.back().info.status, 16u);

    // Arrival times of the requests the script answers: the first one, the
    // failing ones, then the one after the wait.
    std::vector<double> times;
    if (row.polls) {
      times = PollTimes(FirstPolledTask(before));
    } else {
      const auto arrivals = mivo_docs_testing::DocServiceList(
          Host(), "docs-times /doc/query_status");
      const auto bodies = Bodies("/doc/query_status");
      for (size_t i = before; i < arrivals.size() && i < bodies.size(); ++i) {
        if (bodies[i].GetMember("file_hash").AsStdString() == file.hash) {
          times.push_back(arrivals[i].AsDouble());
        }
      }
    }
    ASSERT_GE(times.size(), row.failing + 2);
    const double waited = times[row.failing + 1] - times[row.failing];
    if (row.waitMs > 0) EXPECT_GE(waited, row.waitMs - 300);
    EXPECT_LE(waited, row.waitMs + 20000);
  }
}

// Unknown statuses report 32; the final failures report themselves with
// code 0 and the file id; each ends its upload.
TEST_F(ConversionFlowTest, StatusTableAtTheFirstQueryAndAtAPoll) {
  const struct {
    const char* item;
    unsigned status;
  } table[] = {{"nostatus", 32}, {"0", 32},      {"3", 32},
               {"100", 32},      {"64", 64},     {"128", 128},
               {"256", 256},     {"512", 512},   {"1024", 1024},
               {"2048", 2048},   {"4096", 4096}, {"8192", 8192}};
  struct Run {
    std::string name;
    unsigned status;
    bool poll;
    TestFile file;
    unsigned seq;
  };
  std::vector<Run> runs;
  for (const auto& row : table) {
    for (bool poll : {false, true}) {
      const std::string name =
          std::string(row.item) + (poll ? "-poll" : "-first");
      Run run{name, row.status, poll, File(name + ".pdf"), 0};
      ASSERT_TRUE(Host().Ok("docs-status " + run.file.hash + " " +
                            (poll ? "2," : "") + row.item));
      ASSERT_TRUE(Host().Ok("docs-convert " + run.file.hash + " 4 1"));
      run.seq = impl_->Upload(run.file.path, 1);
      runs.push_back(run);
    }
  }
  for (const Run& run : runs) {
    ASSERT_TRUE(g_deliveries.WaitStatus(run.seq, run.status)) << run.name;
  }
  RoundTrip();
  for (const Run& run : runs) {
    const std::vector<Delivery> got = g_deliveries.Of(run.seq);
    ASSERT_EQ(got.size(), run.poll ? 4u : 1u) << run.name;
    const Delivery& last = got.back();
    EXPECT_EQ(last.slot, MIVO::kSlotConvertStatus) << run.name;
    EXPECT_EQ(last.error, 0) << run.name;
    EXPECT_EQ(last.info.status, run.status) << run.name;
    const std::string fileId = last.info.file_id;
    if (run.status == 32) {
      EXPECT_TRUE(fileId.empty()) << run.name;
    } else {
      EXPECT_EQ(fileId, "fid-" + run.file.hash.substr(0, 16)) << run.name;
    }
  }
  const size_t queries = Bodies("/doc/query_status").size();
  EXPECT_EQ(queries, runs.size() + runs.size() / 2)
      << "one query each and one poll for the polled ones, then none";
}

// Bad arguments to cancel and upload answer -2.
TEST_F(ConversionFlowTest, CancelAndUploadRefuseBadArguments) {
  for (unsigned target : {0u, 987654u}) {
    const unsigned cancel = impl_->CancelUpload(target);
    ASSERT_TRUE(g_deliveries.WaitAny(cancel));
    const auto got = g_deliveries.Of(cancel);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].slot, MIVO::kSlotCancelUpload);
    EXPECT_EQ(got[0].error, -2) << target;
  }
  const unsigned upload = impl_->Upload("", 1);
  ASSERT_TRUE(g_deliveries.WaitAny(upload));
  RoundTrip();
  const auto got = g_deliveries.Of(upload);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].slot, MIVO::kSlotUploading);
  EXPECT_EQ(got[0].error, -2);
  EXPECT_EQ(got[0].hash, "");
  EXPECT_EQ(got[0].rate, 0.0f);
}

// Cancel during conversion: "/doc/cancel_cvt" carries the task id and the
// token, the cancel reports 0 (also when the service refuses it), and no
// poll of that task follows while another conversion is polled to its end.
TEST_F(ConversionFlowTest, CancelDuringConversionStopsItsPolls) {
  const TestFile accepted = File("cancel-accepted.pdf");
  const TestFile refused = File("cancel-refused.pdf");
  const TestFile other = File("runs-on.pdf");
  for (const TestFile* file : {&accepted, &refused}) {
    ASSERT_TRUE(Host().Ok("docs-status " + file->hash + " 2,8"));
    ASSERT_TRUE(Host().Ok("docs-convert " + file->hash + " 4 1"));
  }
  ASSERT_TRUE(Host().Ok("docs-status " + other.hash + " 2,8,8,16"));
  ASSERT_TRUE(Host().Ok("docs-convert " + other.hash + " 4 1"));

  const unsigned refusedSeq = impl_->Upload(refused.path, 1);
  ASSERT_TRUE(g_deliveries.WaitStatus(refusedSeq, 8));
  const unsigned acceptedSeq = impl_->Upload(accepted.path, 1);
  ASSERT_TRUE(g_deliveries.WaitStatus(acceptedSeq, 8));
  // Both have just been polled; their next poll is a second away.
  ASSERT_TRUE(Host().Ok("fault /doc/cancel_cvt status 500 1"));
  const unsigned refusedCancel = impl_->CancelUpload(refusedSeq);
  ASSERT_TRUE(g_deliveries.WaitAny(refusedCancel));
  const unsigned acceptedCancel = impl_->CancelUpload(acceptedSeq);
  ASSERT_TRUE(g_deliveries.WaitAny(acceptedCancel));
  for (unsigned cancel : {refusedCancel, acceptedCancel}) {
    const auto got = g_deliveries.Of(cancel);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].slot, MIVO::kSlotCancelUpload);
    EXPECT_EQ(got[0].error, 0) << cancel;
  }
  const auto cancels = Bodies("/doc/cancel_cvt");
  ASSERT_EQ(cancels.size(), 2u);
  std::vector<std::string> tasks;
  for (const auto& body : cancels) {
    tasks.push_back(body.GetMember("task_id").AsStdString());
    EXPECT_FALSE(tasks.back().empty());
    EXPECT_FALSE(body.GetMember("doc_token").AsStdString().empty());
  }
  EXPECT_NE(tasks[0], tasks[1]);
  std::vector<size_t> pollsAtCancel;
  for (const std::string& task : tasks) {
    pollsAtCancel.push_back(PollsOf(task));
    EXPECT_GE(pollsAtCancel.back(), 1u) << task;
  }
  const size_t refusedDeliveries = g_deliveries.Of(refusedSeq).size();
  const size_t acceptedDeliveries = g_deliveries.Of(acceptedSeq).size();

  // Three ticks of the shared poll timer later:
  const unsigned otherSeq = impl_->Upload(other.path, 1);
  ASSERT_TRUE(g_deliveries.WaitStatus(otherSeq, 16));
  RoundTrip();
  for (size_t i = 0; i < tasks.size(); ++i) {
    EXPECT_EQ(PollsOf(tasks[i]), pollsAtCancel[i]) << tasks[i];
  }
  EXPECT_EQ(g_deliveries.Of(refusedSeq).size(), refusedDeliveries);
  EXPECT_EQ(g_deliveries.Of(acceptedSeq).size(), acceptedDeliveries);
  EXPECT_EQ(g_deliveries.Of(otherSeq).size(), 7u);
}

// Polls follow the interval of the "/doc/cvt_doc" reply; 0 or a missing
// one means 2000 ms. The gaps are measured from the stand-in's arrival
// times, with wide margins: the machine may be loaded. A stall only
// lengthens a gap, so the 1 s case polls four times and keeps its shortest.
TEST_F(ConversionFlowTest, PollsFollowTheReplysInterval) {
  const struct {
    const char* interval;
    double expectedMs;
    const char* statuses;  // the first answers the file's hash; then polls
    size_t polls;
  } cases[] = {{"1", 1000, "2,4,4,4,16", 4},
               {"3", 3000, "2,4,16", 2},
               {"none", 2000, "2,4,16", 2},
               {"0", 2000, "2,4,16", 2}};
  std::map<std::string, double> gaps;
  int n = 0;
  for (const auto& c : cases) {
    const TestFile file = File("interval" + std::to_string(n++) + ".pdf");
    ASSERT_TRUE(
        Host().Ok("docs-status " + file.hash + " " + c.statuses));
    ASSERT_TRUE(
        Host().Ok("docs-convert " + file.hash + " 4 " + c.interval));
    const size_t before = Bodies("/doc/query_status").size();
    const unsigned seq = impl_->Upload(file.path, 1);
    ASSERT_TRUE(g_deliveries.WaitStatus(seq, 16)) << c.interval;
    const std::vector<double> polls = PollTimes(FirstPolledTask(before));
    ASSERT_EQ(polls.size(), c.polls) << c.interval;
    double gap = polls[1] - polls[0];
    for (size_t i = 2; i < polls.size(); ++i)
      gap = std::min(gap, polls[i] - polls[i - 1]);
    EXPECT_GE(gap, c.expectedMs - 300) << c.interval;
    EXPECT_LE(gap, c.expectedMs + 10000) << c.interval;
    gaps[c.interval] = gap;
  }
  // A 1 s interval is not the 2000 ms default: every one of its three gaps
  // would have to be a second late for this to fail.
  EXPECT_LT(gaps["1"] + 1000, gaps["3"]);
}

// The document token, the object-storage secret and security token and the
// multipart token the service hands out never reach the log, on the way
// to a converted file nor on the failure paths.
TEST_F(ConversionFlowTest, SecretsStayOutOfTheLog) {
  ASSERT_EQ(impl_->SetLogFolder(dir_, MIVO::kDocsLogDebug), 0);
  impl_->settings()->SetCustomConfig(kHighDefinitionKey, "true");
  const struct {
    const char* name;
    const char* statuses;
    const char* convert;
    int slot;
    int error;
  } runs[] = {
      {"converted", "2,16", "4 1", MIVO::kSlotConvertStatus, 0},
      {"oss", "1oss,16", "4 1", MIVO::kSlotConvertStatus, 0},
      {"sfs", "1sfs,16", "4 1", MIVO::kSlotConvertStatus, 0},
      {"oss-refused", "1ossbadsig", "4 1", MIVO::kSlotUploading, -109},
      {"poll-code", "2,c5", "4 1", MIVO::kSlotConvertStatus, 5},
      {"convert-not-json", "2", "notjson", MIVO::kSlotConvertStatus, -103},
      {"first-no-ret", "noret", "4 1", MIVO::kSlotUploading, -103},
  };
  std::vector<unsigned> seqs;
  for (const auto& run : runs) {
    const TestFile file = File(std::string(run.name) + ".pptx");
    ASSERT_TRUE(Host().Ok("docs-status " + file.hash + " " + run.statuses));
    ASSERT_TRUE(Host().Ok("docs-convert " + file.hash + " " + run.convert));
    seqs.push_back(impl_->Upload(file.path, 6));
  }
  const TestFile cancelled = File("cancelled.pptx");
  ASSERT_TRUE(Host().Ok("docs-status " + cancelled.hash + " 2,8"));
  ASSERT_TRUE(Host().Ok("docs-convert " + cancelled.hash + " 4 1"));
  const unsigned cancelledSeq = impl_->Upload(cancelled.path, 6);
  ASSERT_TRUE(g_deliveries.WaitStatus(cancelledSeq, 8));
  const unsigned cancel = impl_->CancelUpload(cancelledSeq);
  ASSERT_TRUE(g_deliveries.WaitAny(cancel));
  for (size_t i = 0; i < seqs.size(); ++i) {
    const auto& run = runs[i];
    // Failed uploads end with an uploading error; the others with their
    // final report.
    ASSERT_TRUE(g_deliveries.WaitFor(seqs[i], [&](const Delivery& d) {
      if (d.slot != run.slot) return false;
      if (run.slot == MIVO::kSlotUploading) return d.error != 0;
      return d.error != 0 || d.info.status == 16;
    })) << run.name;
    if (run.error != 0) {
      EXPECT_EQ(g_deliveries.Of(seqs[i]).back().error, run.error) << run.name;
    }
  }
  impl_->Uninit();  // writes out everything the log was handed

  const std::string log = mivo_docs_testing::RestoredDocsLog(dir_);
  ASSERT_NE(log.find("json ret code != 0"), std::string::npos)
      << "the failure lines were logged:\n" << log.substr(0, 2000);
  for (const char* marker : {"doctokenmarker", "osssecretmarker",
                             "osssecuritytokenmarker",
                             "sfsmultiparttokenmarker"}) {
    EXPECT_EQ(log.find(marker), std::string::npos) << marker;
  }
}

// Conversions share one poll timer, and the latest "/doc/cvt_doc" reply's
// interval holds for all of them: a conversion told 3 s is polled every
// second once another was told 1 s. Each is polled once per tick.
TEST_F(ConversionFlowTest, TheLatestIntervalHoldsForEveryConversion) {
  const TestFile slow = File("told-three.pdf");
  const TestFile fast = File("told-one.pdf");
  ASSERT_TRUE(Host().Ok("docs-status " + slow.hash + " 2,4,4,4,4,16"));
  ASSERT_TRUE(Host().Ok("docs-convert " + slow.hash + " 4 3"));
  ASSERT_TRUE(Host().Ok("docs-status " + fast.hash + " 2,4,4,16"));
  ASSERT_TRUE(Host().Ok("docs-convert " + fast.hash + " 4 1"));
  const unsigned slowSeq = impl_->Upload(slow.path, 1);
  ASSERT_TRUE(g_deliveries.WaitStatus(slowSeq, 4));
  const unsigned fastSeq = impl_->Upload(fast.path, 1);
  ASSERT_TRUE(g_deliveries.WaitStatus(fastSeq, 16));
  ASSERT_TRUE(g_deliveries.WaitStatus(slowSeq, 16));
  RoundTrip();

  const auto converts = Bodies("/doc/cvt_doc");
  ASSERT_EQ(converts.size(), 2u);
  std::vector<std::string> tasks;
  for (const auto& body : Bodies("/doc/query_status")) {
    const std::string task = body.GetMember("task_id").AsStdString();
    if (!task.empty() &&
        std::find(tasks.begin(), tasks.end(), task) == tasks.end()) {
      tasks.push_back(task);
    }
  }
  ASSERT_EQ(tasks.size(), 2u);
  std::vector<size_t> polls = {PollsOf(tasks[0]), PollsOf(tasks[1])};
  std::sort(polls.begin(), polls.end());
  EXPECT_EQ(polls, (std::vector<size_t>{3, 5}))
      << "one poll per tick each, until the 16";
  for (const std::string& task : tasks) {
    const std::vector<double> times = PollTimes(task);
    if (times.size() != 5) continue;
    const double lastGap = times[4] - times[3];
    EXPECT_GE(lastGap, 700) << "polled at the 1 s interval";
    EXPECT_LT(lastGap, 2500) << "not at its own 3 s";
  }
}

// A generated file the service does not have, by every way of uploading
// it: the object store addressed by IP (path form) and by name (bucket as
// a host name), and the service's multipart upload. Progress reaches 1.0,
// the statuses 1, 4, 8 and 16 follow once each, the 16 with a file id, and
// the store holds exactly the file.
TEST_F(ConversionFlowTest, UploadedFilesConvertThroughEveryStore) {
  const struct {
    const char* name;
    const char* endpoint;  // "" for the multipart upload
  } runs[] = {{"by-address", "127.0.0.2"},
              {"by-name", "docs.test"},
              {"multipart", ""}};
  for (const auto& run : runs) {
    const TestFile file = BigFile(std::string(run.name) + ".pdf", 3 << 20);
    const bool oss = run.endpoint[0] != '\0';
    if (oss) ASSERT_TRUE(Host().Ok(std::string("docs-oss-endpoint ") +
                                   run.endpoint));
    ASSERT_TRUE(Host().Ok("docs-status " + file.hash +
                          (oss ? " 1oss,8,16" : " 1sfs,8,16")));
    ASSERT_TRUE(Host().Ok("docs-convert " + file.hash + " 4 1"));
    const unsigned seq = impl_->Upload(file.path, 1);
    ASSERT_TRUE(g_deliveries.WaitStatus(seq, 16)) << run.name;
    RoundTrip();

    std::vector<unsigned> statuses;
    bool reachedWhole = false;
    for (const Delivery& d : g_deliveries.Of(seq)) {
      EXPECT_EQ(d.error, 0) << run.name;
      if (d.slot == MIVO::kSlotConvertStatus) statuses.push_back(d.info.status);
      if (IsUploadingDone(d, file.hash)) reachedWhole = true;
    }
    EXPECT_EQ(statuses, (std::vector<unsigned>{1, 4, 8, 16})) << run.name;
    EXPECT_TRUE(reachedWhole) << run.name;
    EXPECT_STRNE(g_deliveries.Of(seq).back().info.file_id, "") << run.name;
    const std::string stored =
        Host().Command(oss ? "oss-objects" : "sfs-uploads");
    EXPECT_NE(stored.find(oss ? "\"/bucket/" + file.hash + "\"" : file.hash),
              std::string::npos) << run.name;
    EXPECT_EQ(Bodies("/doc/cvt_doc").back().GetMember("file_hash")
                  .AsStdString(), file.hash) << run.name;
  }
}

// A PUT the store holds: a second upload of the same file is refused with
// -119; the cancel is answered 0 and the upload ends silently (no -109,
// no status after it, nothing stored); the file then uploads again.
TEST_F(ConversionFlowTest, CancelDuringAHeldPutEndsItSilently) {
  const TestFile file = BigFile("held.pdf", 1 << 20);
  const std::string object = "/bucket/" + file.hash;
  ASSERT_TRUE(Host().Ok("oss-reset"));  // stored by an earlier run
  ASSERT_TRUE(Host().Ok("docs-oss-endpoint 127.0.0.2"));
  // Three first queries (held upload, refused second, upload again) need
  // an upload; the polls of the last one answer 8 and 16.
  ASSERT_TRUE(Host().Ok("docs-status " + file.hash +
                        " 1oss,1oss,1oss,8,16"));
  ASSERT_TRUE(Host().Ok("docs-convert " + file.hash + " 4 1"));
  ASSERT_TRUE(Host().Ok("fault " + object + " hang"));
  const unsigned seq = impl_->Upload(file.path, 1);
  ASSERT_EQ(Host().WaitForHeld(1), 1u);
  const unsigned second = impl_->Upload(file.path, 1);
  ASSERT_TRUE(g_deliveries.WaitFor(second, [](const Delivery& d) {
    return d.slot == MIVO::kSlotUploading && d.error != 0;
  }));
  EXPECT_EQ(g_deliveries.Of(second).back().error, -119);

  const unsigned cancel = impl_->CancelUpload(seq);
  ASSERT_TRUE(g_deliveries.WaitAny(cancel));
  EXPECT_EQ(g_deliveries.Of(cancel)[0].error, 0);
  ASSERT_EQ(Host().WaitForHeldClientsClosed(1), 1u);  // the PUT was aborted
  ASSERT_TRUE(Host().Ok("fault " + object + " clear"));
  ASSERT_TRUE(Host().Ok("release"));
  RoundTrip();
  const size_t afterCancel = g_deliveries.Of(seq).size();
  EXPECT_EQ(Host().Command("oss-objects").find(file.hash), std::string::npos);

  // The aborted upload has left the upload map: the file uploads again.
  const unsigned again = impl_->Upload(file.path, 1);
  ASSERT_TRUE(g_deliveries.WaitStatus(again, 16));
  RoundTrip();
  const std::vector<Delivery> first = g_deliveries.Of(seq);
  EXPECT_EQ(first.size(), afterCancel) << "nothing after the cancel";
  for (const Delivery& d : first) {
    EXPECT_NE(d.error, -109);
    if (d.slot == MIVO::kSlotConvertStatus) EXPECT_EQ(d.info.status, 1u);
  }
  EXPECT_NE(Host().Command("oss-objects").find(file.hash), std::string::npos);
}

// A multipart upload cancelled while the service holds its POST, which runs
// to its end: once the cancel is answered 0 the same file uploads again at
// once and converts, and the held POST's late result reaches nobody.
TEST_F(ConversionFlowTest, AFileUploadsAgainRightAfterItsCancelIsAnswered) {
  const TestFile file = BigFile("cancelled-then-again.pdf", 1 << 20);
  ASSERT_TRUE(Host().Ok("docs-status " + file.hash + " 1sfs,1sfs,8,16"));
  ASSERT_TRUE(Host().Ok("docs-convert " + file.hash + " 4 1"));
  ASSERT_TRUE(Host().Ok("fault /sfs/upload hang 1"));
  const unsigned seq = impl_->Upload(file.path, 1);
  ASSERT_EQ(Host().WaitForHeld(1), 1u);
  const unsigned cancel = impl_->CancelUpload(seq);
  ASSERT_TRUE(g_deliveries.WaitAny(cancel));
  ASSERT_EQ(g_deliveries.Of(cancel)[0].error, 0);
  const size_t afterCancel = g_deliveries.Of(seq).size();

  const unsigned again = impl_->Upload(file.path, 1);
  ASSERT_TRUE(g_deliveries.WaitFor(again, [](const Delivery& d) {
    return d.error != 0 || d.info.status == 16;
  }));
  RoundTrip();
  const std::vector<Delivery> converted = g_deliveries.Of(again);
  std::vector<unsigned> statuses;
  for (const Delivery& d : converted) {
    EXPECT_EQ(d.error, 0) << "refused while the cancelled POST was held";
    if (d.slot == MIVO::kSlotConvertStatus) statuses.push_back(d.info.status);
  }
  EXPECT_EQ(statuses, (std::vector<unsigned>{1, 4, 8, 16}));

  auto stored = [this] {
    return mivo_docs_testing::DocServiceList(Host(), "sfs-uploads").size();
  };
  const size_t storedBefore = stored();
  ASSERT_TRUE(Host().Ok("release"));
  // The held POST is stored once released; its result comes back then.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (stored() == storedBefore) {
    ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "never stored";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  RoundTrip();
  EXPECT_EQ(g_deliveries.Of(seq).size(), afterCancel) << "nothing after it";
  EXPECT_EQ(g_deliveries.Of(again).size(), converted.size());
  EXPECT_EQ(Bodies("/doc/cvt_doc").size(), 1u) << "one conversion asked for";
}

// mivo_docs_uninit while the store holds a PUT: it returns, and nothing
// reaches the application afterwards.
TEST_F(ConversionFlowTest, UninitDuringAPutReturnsAndNothingFollows) {
  const TestFile file = BigFile("shutdown.pdf", 1 << 20);
  const std::string object = "/bucket/" + file.hash;
  ASSERT_TRUE(Host().Ok("oss-reset"));  // stored by an earlier run
  ASSERT_TRUE(Host().Ok("docs-oss-endpoint 127.0.0.2"));
  ASSERT_TRUE(Host().Ok("docs-status " + file.hash + " 1oss,8,16"));
  ASSERT_TRUE(Host().Ok("fault " + object + " hang"));
  const unsigned seq = impl_->Upload(file.path, 1);
  ASSERT_EQ(Host().WaitForHeld(1), 1u);
  impl_->Uninit();
  const size_t atReturn = g_deliveries.Of(seq).size();
  ASSERT_EQ(Host().WaitForHeldClientsClosed(1), 1u);
  ASSERT_TRUE(Host().Ok("fault " + object + " clear"));
  ASSERT_TRUE(Host().Ok("release"));
  RoundTrip();
  EXPECT_EQ(g_deliveries.Of(seq).size(), atReturn);
  for (const Delivery& d : g_deliveries.Of(seq)) EXPECT_NE(d.error, -109);
  EXPECT_EQ(Host().Command("oss-objects").find(file.hash), std::string::npos);
}

}  // namespace
