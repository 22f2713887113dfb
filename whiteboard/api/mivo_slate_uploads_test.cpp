// Document uploads through the exports, with docsim as the document
// library: scripted progress and conversion reports reach the progress and
// result callbacks once each, a result ends its upload, and uninitialize
// ends every upload in flight with its one result. The controller binds its
// libraries when it is made, so each case runs in a process of its own: the
// test re-runs itself with the case's search path.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "include/mivo_slate.h"
#include "testing/docsim/docsim_client.h"
#include "testing/mivo_rerun_testing.h"

namespace {

constexpr char kCaseVariable[] = "MIVO_SLATE_UPLOADS_CASE";

// The exports of the library under test, resolved by name.
struct Slate {
#define SLATE_EXPORTS(X)                                                     \
  X(mivo_whiteboard_initialize) X(mivo_whiteboard_uninitialize)              \
  X(mivo_whiteboard_reg_initialize_callback)                                 \
  X(mivo_whiteboard_reg_uninitialize_callback)                               \
  X(mivo_whiteboard_docs_reg_upload_progress_notify)                         \
  X(mivo_whiteboard_docs_reg_upload_callback) X(mivo_whiteboard_docs_upload) \
  X(mivo_whiteboard_docs_get_ppt_notes)                                      \
  X(mivo_whiteboard_docs_get_thumbnail_url)
#define SLATE_POINTER(name) decltype(&::name) name = nullptr;
  SLATE_EXPORTS(SLATE_POINTER)
#undef SLATE_POINTER

  bool Open() {
    void* handle = dlopen(MIVO_SLATE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return false;
#define SLATE_RESOLVE(name) \
  name = reinterpret_cast<decltype(name)>(dlsym(handle, #name));
    SLATE_EXPORTS(SLATE_RESOLVE)
#undef SLATE_RESOLVE
    return mivo_whiteboard_docs_get_thumbnail_url != nullptr;
  }
#undef SLATE_EXPORTS

  // Returns once the UI thread has run everything queued before (a sync
  // export is answered there).
  void Drain() { mivo_whiteboard_docs_get_ppt_notes(""); }
};

// Everything the application heard, by sequence: "progress <state>
// <percent>" and "result <error> <file id or null>".
class Recorder {
 public:
  void Register(const Slate& slate) {
    slate.mivo_whiteboard_reg_initialize_callback(
        [](int error, void* ctx) {
          static_cast<Recorder*>(ctx)->Add(&Recorder::inits_, error);
        },
        this);
    slate.mivo_whiteboard_reg_uninitialize_callback(
        [](int error, void* ctx) {
          static_cast<Recorder*>(ctx)->Add(&Recorder::uninits_, error);
        },
        this);
    slate.mivo_whiteboard_docs_reg_upload_progress_notify(
        [](uint32_t seq, int state, float percent, void* ctx) {
          auto* self = static_cast<Recorder*>(ctx);
          char text[64];
          snprintf(text, sizeof text, "progress %d %g", state, percent);
          self->AddEvent(seq, text);
          if (self->on_progress_) self->on_progress_(seq);
        },
        this);
    slate.mivo_whiteboard_docs_reg_upload_callback(
        [](uint32_t seq, int error, const char* file_id, void* ctx) {
          static_cast<Recorder*>(ctx)->AddEvent(
              seq, "result " + std::to_string(error) + " " +
                       (file_id != nullptr ? file_id : "null"));
        },
        this);
  }

  // Called on the UI thread after each progress report is recorded.
  void OnProgress(std::function<void(uint32_t)> action) {
    on_progress_ = std::move(action);
  }

  bool WaitInits(size_t count) {
    return Wait([&] { return inits_.size() >= count; });
  }
  bool WaitUninits(size_t count) {
    return Wait([&] { return uninits_.size() >= count; });
  }
  bool WaitResults(size_t count) {
    return Wait([&] { return results_ >= count; });
  }

  std::vector<std::string> Of(uint32_t seq) {
    std::lock_guard<std::mutex> hold(mutex_);
    return events_[seq];
  }
  std::map<uint32_t, std::vector<std::string>> All() {
    std::lock_guard<std::mutex> hold(mutex_);
    return events_;
  }
  std::vector<int> Inits() {
    std::lock_guard<std::mutex> hold(mutex_);
    return inits_;
  }

 private:
  template <typename Predicate>
  bool Wait(Predicate predicate) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), predicate);
  }
  void Add(std::vector<int> Recorder::*list, int value) {
    std::lock_guard<std::mutex> hold(mutex_);
    (this->*list).push_back(value);
    changed_.notify_all();
  }
  void AddEvent(uint32_t seq, const std::string& event) {
    std::lock_guard<std::mutex> hold(mutex_);
    events_[seq].push_back(event);
    if (event.compare(0, 6, "result") == 0) ++results_;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> inits_;
  std::vector<int> uninits_;
  std::map<uint32_t, std::vector<std::string>> events_;
  size_t results_ = 0;
  std::function<void(uint32_t)> on_progress_;  // set before any upload
};

using Events = std::vector<std::string>;

// The library under test with docsim, initialized.
struct Session {
  Slate slate;
  DocsimClient docsim;
  Recorder recorder;

  // False (with a failure) when something could not be set up.
  bool Start() {
    EXPECT_TRUE(slate.Open()) << dlerror();
    recorder.Register(slate);
    EXPECT_TRUE(docsim.Open("libMivoFolio.so", RTLD_NOW | RTLD_NOLOAD))
        << "docsim is not the bound document library";
    if (testing::Test::HasFailure()) return false;
    return Initialize(1);
  }

  bool Initialize(size_t nth) {
    slate.mivo_whiteboard_initialize(7, "k", 1);
    EXPECT_TRUE(recorder.WaitInits(nth));
    EXPECT_EQ(0, recorder.Inits().back());
    return !testing::Test::HasFailure();
  }

  // Every upload handed to docsim, and every report docsim made of it,
  // has reached the application.
  void Settle() {
    slate.Drain();
    docsim.docsim_wait_idle();
    slate.Drain();
  }
};

// docsim's log lines of its upload calls.
std::vector<std::string> UploadCalls(const DocsimClient& docsim) {
  std::vector<std::string> calls;
  for (const std::string& line : docsim.CallLog()) {
    if (line.find("\"mivo_docs_upload\"") != std::string::npos) {
      calls.push_back(line);
    }
  }
  return calls;
}

// ---- the cases, each in a child process ----

void ScriptedReportsReachTheCallbacksOnce() {
  Session s;
  ASSERT_TRUE(s.Start());
  const struct {
    const char* script;
    Events expected;
  } cases[] = {
      // Upload progress, statuses 1 and 2 silent, 4 and 8 converting, 16
      // the result; nothing after it.
      {R"([{"progress":0.25},{"progress":1.0},{"status":1},{"status":2},
           {"status":4},{"status":8},{"status":16,"file_id":"F1"},
           {"status":16,"file_id":"F2"},{"progress":0.5}])",
       {"progress 0 0.25", "progress 0 1", "progress 1 0", "progress 1 0",
        "result 0 F1"}},
      {R"([{"upload_error":-105},{"progress":0.5},
           {"status":16,"file_id":"F"}])",
       {"result 2010001 null"}},
      {R"([{"upload_error":-117}])", {"result 2020002 null"}},
      {R"([{"upload_error":-999}])", {"result 3000001 null"}},
      {R"([{"progress":0.5},{"convert_error":-101},{"status":16}])",
       {"progress 0 0.5", "result 3000001 null"}},
      {R"([{"status":4},{"status":32,"file_id":"f32"},{"status":4}])",
       {"progress 1 0", "result 2020004 f32"}},
      {R"([{"status":64,"file_id":"f64"}])", {"result 2020005 f64"}},
      {R"([{"status":128,"file_id":"f128"}])", {"result 2020001 f128"}},
      {R"([{"status":256,"file_id":"f256"}])", {"result 2020002 f256"}},
      {R"([{"status":512,"file_id":"f512"}])", {"result 2020003 f512"}},
      {R"([{"status":1024,"file_id":"g"}])", {"result 3000001 g"}},
      {R"([{"status":2048,"file_id":"g"}])", {"result 3000001 g"}},
      {R"([{"status":4096,"file_id":"g"}])", {"result 3000001 g"}},
      {R"([{"status":8192,"file_id":"g"}])", {"result 3000001 g"}},
      {R"([{"status":0,"file_id":"g"}])", {"result 3000001 g"}},
  };
  std::vector<uint32_t> seqs;
  for (const auto& c : cases) {
    ASSERT_TRUE(s.docsim.docsim_script_upload(c.script)) << c.script;
    seqs.push_back(s.slate.mivo_whiteboard_docs_upload("/tmp/deck.pdf", 3,
                                                       "secret"));
  }
  ASSERT_TRUE(s.recorder.WaitResults(seqs.size()));
  s.Settle();
  for (size_t i = 0; i < seqs.size(); ++i) {
    EXPECT_EQ(cases[i].expected, s.recorder.Of(seqs[i])) << cases[i].script;
  }
  EXPECT_EQ(seqs.size(), s.recorder.All().size()) << "a report with seq 0?";

  // The upload reached docsim with its path and render type.
  const std::vector<std::string> calls = UploadCalls(s.docsim);
  EXPECT_EQ(seqs.size(), calls.size());
  for (const std::string& line : calls) {
    EXPECT_NE(std::string::npos, line.find("/tmp/deck.pdf")) << line;
    EXPECT_EQ(std::string::npos, line.find("secret")) << line;
  }
  // Without document boards the queries answer "".
  EXPECT_STREQ("", s.slate.mivo_whiteboard_docs_get_ppt_notes("F1"));
  EXPECT_STREQ("", s.slate.mivo_whiteboard_docs_get_thumbnail_url(nullptr));
}

// Uninitialize from inside the first progress report: the upload ends
// then with 3000001 and nothing of it follows, even what docsim had already
// sent; after initialize again a new upload completes. Repeated, so that
// the reports in flight meet the uninitialize at many points.
void UninitializeDuringAnUploadThenRestart() {
  Session s;
  ASSERT_TRUE(s.Start());
  std::mutex stop_mutex;
  std::set<uint32_t> stop_on_progress;  // under stop_mutex
  s.recorder.OnProgress([&](uint32_t seq) {
    std::lock_guard<std::mutex> hold(stop_mutex);
    if (stop_on_progress.erase(seq) != 0) {
      s.slate.mivo_whiteboard_uninitialize();
    }
  });
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_TRUE(s.docsim.docsim_script_upload(
        R"([{"progress":0.5},{"progress":0.75},{"status":8},
            {"status":16,"file_id":"late"}])"));
    uint32_t seq = 0;
    {
      // Held until the sequence is known, so the first report waits for it.
      std::lock_guard<std::mutex> hold(stop_mutex);
      seq = s.slate.mivo_whiteboard_docs_upload("/tmp/a.pdf", 1, "");
      stop_on_progress.insert(seq);
    }
    ASSERT_TRUE(s.recorder.WaitUninits(round + 1)) << round;
    s.Settle();
    EXPECT_EQ(Events({"progress 0 0.5", "result 3000001 null"}),
              s.recorder.Of(seq))
        << round;
    ASSERT_TRUE(s.Initialize(round + 2));
  }
  const uint32_t seq = s.slate.mivo_whiteboard_docs_upload("/tmp/b.pdf", 1, "");
  ASSERT_TRUE(s.recorder.WaitResults(kRounds + 1));
  s.Settle();
  const Events got = s.recorder.Of(seq);
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ("progress 0 1", got[0]);
  EXPECT_EQ(0u, got[1].rfind("result 0 docsim-", 0)) << got[1];
  EXPECT_EQ(static_cast<size_t>(kRounds + 1), s.recorder.All().size());
}

// Uploads from several threads at once: distinct sequences, each with its
// progress and exactly one result.
void ConcurrentUploadsEachEndOnce() {
  Session s;
  ASSERT_TRUE(s.Start());
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  std::mutex seqs_mutex;
  std::set<uint32_t> seqs;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        const uint32_t seq =
            s.slate.mivo_whiteboard_docs_upload("/tmp/c.pdf", 1, nullptr);
        std::lock_guard<std::mutex> hold(seqs_mutex);
        EXPECT_TRUE(seqs.insert(seq).second) << seq;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(s.recorder.WaitResults(kThreads * kEach));
  s.Settle();
  const auto all = s.recorder.All();
  EXPECT_EQ(seqs.size(), all.size());
  std::set<std::string> file_ids;
  for (uint32_t seq : seqs) {
    const auto found = all.find(seq);
    ASSERT_NE(all.end(), found) << seq;
    ASSERT_EQ(2u, found->second.size()) << seq;
    EXPECT_EQ("progress 0 1", found->second[0]);
    file_ids.insert(found->second[1]);
  }
  EXPECT_EQ(seqs.size(), file_ids.size());
}

// Uploads the document library refuses (sequence 0, nothing reported) end
// at once, each with its one result, and the next upload is not held up.
void RefusedUploadsEndAtOnce() {
  Session s;
  ASSERT_TRUE(s.Start());
  std::vector<uint32_t> refused;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(s.docsim.docsim_script_upload(R"([{"refused":true}])"));
    refused.push_back(
        s.slate.mivo_whiteboard_docs_upload("/tmp/r.pdf", 1, ""));
  }
  const uint32_t taken = s.slate.mivo_whiteboard_docs_upload("/tmp/t.pdf", 1, "");
  ASSERT_TRUE(s.recorder.WaitResults(3));
  s.Settle();
  for (uint32_t seq : refused) {
    EXPECT_EQ(Events({"result 3000001 null"}), s.recorder.Of(seq)) << seq;
  }
  const Events got = s.recorder.Of(taken);
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(0u, got[1].rfind("result 0 docsim-", 0)) << got[1];
  EXPECT_EQ(3u, s.recorder.All().size());
}

// Outside a session, and without the document library at all, the upload
// never reaches a library and ends at once: 3000001 before initialize and
// after uninitialize, 10 whenever the library is missing.
void UploadOutsideASession(bool with_library) {
  Slate slate;
  ASSERT_TRUE(slate.Open()) << dlerror();
  Recorder recorder;
  recorder.Register(slate);
  DocsimClient docsim;
  ASSERT_EQ(with_library,
            docsim.Open("libMivoFolio.so", RTLD_NOW | RTLD_NOLOAD));
  const Events refused = {with_library ? "result 3000001 null"
                                       : "result 10 null"};
  const uint32_t before = slate.mivo_whiteboard_docs_upload("/tmp/d.pdf", 1, "");
  slate.mivo_whiteboard_initialize(7, "k", 1);
  ASSERT_TRUE(recorder.WaitInits(1));
  const uint32_t during = slate.mivo_whiteboard_docs_upload("/tmp/d.pdf", 1, "");
  ASSERT_TRUE(recorder.WaitResults(2));
  slate.mivo_whiteboard_uninitialize();
  const uint32_t after = slate.mivo_whiteboard_docs_upload("/tmp/d.pdf", 1, "");
  ASSERT_TRUE(recorder.WaitResults(3));
  slate.Drain();
  EXPECT_EQ(refused, recorder.Of(before));
  EXPECT_EQ(refused, recorder.Of(after));
  if (!with_library) {
    EXPECT_EQ(Events({"result 10 null"}), recorder.Of(during));
    return;
  }
  EXPECT_EQ(2u, recorder.Of(during).size());
  EXPECT_EQ(1u, UploadCalls(docsim).size());
}

void UploadOutsideASessionEndsAtOnce() {
  UploadOutsideASession(true);
}

void UploadWithoutTheLibraryEndsWithTen() {
  UploadOutsideASession(false);
}

// Runs `body` when this process is the child for `name`; otherwise starts
// that child with the search path `path`.
void RunInChild(const char* name, const std::string& path,
                void (*body)()) {
  const char* selected = getenv(kCaseVariable);
  if (selected != nullptr) {
    if (std::string(selected) == name) body();
    return;
  }
  EXPECT_EQ(0, RerunSelfInChild(std::string("SlateUploads.") + name,
                                {std::string(kCaseVariable) + "=" + name,
                                 "LD_LIBRARY_PATH=" + path}))
      << name;
}

#define UPLOAD_CASE(name, path) \
  TEST(SlateUploads, name) { RunInChild(#name, path, &name); }
UPLOAD_CASE(ScriptedReportsReachTheCallbacksOnce, DOCSIM_FOLIO_DIR)
UPLOAD_CASE(UninitializeDuringAnUploadThenRestart, DOCSIM_FOLIO_DIR)
UPLOAD_CASE(ConcurrentUploadsEachEndOnce, DOCSIM_FOLIO_DIR)
UPLOAD_CASE(RefusedUploadsEndAtOnce, DOCSIM_FOLIO_DIR)
UPLOAD_CASE(UploadOutsideASessionEndsAtOnce, DOCSIM_FOLIO_DIR)
UPLOAD_CASE(UploadWithoutTheLibraryEndsWithTen, "")
#undef UPLOAD_CASE

}  // namespace
