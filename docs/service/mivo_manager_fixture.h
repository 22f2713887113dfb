// The manager's world on the test's thread, shared by the tests of the
// document service client: a queue standing for "docs_mt" that the test
// drains, a transfer layer that records requests for the test to answer,
// and recorders of every callback (also one ordered event list).
#ifndef MIVO_DOCS_SERVICE_MIVO_MANAGER_FIXTURE_H_
#define MIVO_DOCS_SERVICE_MIVO_MANAGER_FIXTURE_H_

#include <dirent.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/mivo_deployment.h"
#include "docs/service/mivo_doc_conver_manager.h"
#include "gtest/gtest.h"
#include "logger/mivo_log_scramble.h"
#include "utils/mivojson.h"
#include "xplatform/common/mivofile_testdir.h"
#include "xplatform/common/mivotime.h"

namespace MIVO {
namespace service_testing {

constexpr char kHost[] = "https://docs.test";

// One request the manager sent, opened.
struct SentRequest {
  std::string url;
  UTILS::JsonNode body;
  HttpRequestFinish finish;
};

// The manager's world on one thread: a queue standing for "docs_mt" that the
// test drains, and a transfer layer that records requests for the test to
// answer.
class ManagerFixture : public mivo::testing::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    mivo_clock_set_test_offset_ms(0);
    callbacks_ = std::make_shared<DocConverManagerCallback>();
    callbacks_->OnUploading = [this](u32 seq, int code, u64,
                                     int64 transferred, int64 total,
                                     const std::string& hash) {
      uploading_.push_back({seq, code, hash});
      events_.push_back("up " + std::to_string(seq) + " " +
                        std::to_string(code) + " " +
                        std::to_string(transferred) + "/" +
                        std::to_string(total) + " " + hash);
    };
    callbacks_->OnConvertStatus = [this](u32 seq, int code,
                                         const MivoDocsConvertInfo* info) {
      MivoDocsConvertInfo copy;
      memset(&copy, 0, sizeof(copy));
      if (info) copy = *info;
      statuses_.push_back({seq, code, copy.status});
      infos_.push_back(copy);
      events_.push_back("st " + std::to_string(seq) + " " +
                        std::to_string(code) + " " +
                        (info ? std::to_string(copy.status) : "null"));
    };
    callbacks_->OnCancelUpload = [this](u32 seq, int code) {
      cancels_.push_back({seq, code});
      events_.push_back("cancel " + std::to_string(seq) + " " +
                        std::to_string(code));
    };
    callbacks_->OnQueryCacheExist = [this](u32 seq, int code, bool exists) {
      actions_.push_back({seq, code, exists ? "exists" : "cache"});
    };
    callbacks_->OnLoad = [this](u32 seq, int code, MivoDocsType,
                                const std::string&, const std::string&,
                                const std::vector<PdfPage>& pages, int, bool) {
      actions_.push_back({seq, code, pages.empty() ? "load" : "pages"});
    };
    callbacks_->OnQueryFileInfo = [this](u32 seq, int code,
                                         const MivoDocsFileInfo*) {
      actions_.push_back({seq, code, "info"});
    };
    manager_ = std::make_shared<MivoDocConverManager>(Env(), callbacks_);
    manager_->SetStatusReplyHandler(
        [this](u32 seq, bool isPoll, u32, u32 result,
               std::shared_ptr<std::string>) {
          status_replies_.push_back({seq, isPoll ? 1 : 0, result});
        });
    manager_->SetAccessReplyHandler(
        [this](u32 seq, ExcuteAction action, const std::string&,
               const std::string&, int32_t code, const UTILS::JsonNode&) {
          access_replies_.push_back({seq, action, static_cast<u32>(code)});
        });
  }
  void TearDown() override {
    mivo_clock_set_test_offset_ms(0);
    manager_.reset();
    FileTest::TearDown();
  }

  ServiceClientEnv Env() {
    ServiceClientEnv env;
    // Called on the test's thread and on the poll timer's thread.
    env.post = [this](std::function<void()> task, u32 delayMs) {
      std::lock_guard<std::mutex> hold(queue_mutex_);
      delays_.push_back(delayMs);
      queue_.push_back(std::move(task));
      queue_changed_.notify_all();
    };
    env.http_post = [this](const std::string& url, const std::string& body,
                           HttpRequestFinish finish) -> u32 {
      if (engine_stopped_) return 0;
      std::string text;
      EXPECT_TRUE(DecodeRespBody(body, text, DocServiceBodyType));
      EXPECT_EQ(body.find("\"s\":"), 1u) << "bodies are always sealed";
      sent_.push_back({url, UTILS::JsonNode(text.c_str()), finish});
      return static_cast<u32>(sent_.size());
    };
    env.identity = [] {
      ServiceIdentity identity;
      identity.app_id = 10001;
      identity.device_id = "dev-1";
      identity.app_sign = CONFIG::GetDeployment().test_app_sign;
      return identity;
    };
    env.service_url = [this](const std::string& path) { return host_ + path; };
    env.size_limit = [](int32_t) { return u64{104857600}; };
    env.high_definition = [this] { return high_definition_; };
    env.wall_seconds = [] { return u64{1700000000}; };
    return env;
  }

  void Drain() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> hold(queue_mutex_);
        if (queue_.empty()) return;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }
  // Waits until something is posted (a poll tick from the timer thread).
  bool WaitForPost() {
    std::unique_lock<std::mutex> hold(queue_mutex_);
    return queue_changed_.wait_for(hold, std::chrono::seconds(30),
                                   [this] { return !queue_.empty(); });
  }
  std::string File(const std::string& name, size_t size = 10) {
    const std::string path = dir_ + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    for (size_t i = 0; i < size; ++i) fputc('x', f);
    fclose(f);
    return path;
  }
  // Answers request `index` with a sealed reply (or a transport failure,
  // which may ask for a wait of `waitMs` before the next request).
  void Answer(size_t index, const std::string& json, u32 result = 0,
              u32 waitMs = 0) {
    ASSERT_LT(index, sent_.size());
    rapidjson::Document document;
    document.Parse(json.c_str());
    const mivo::strutf8 body =
        BuildReqFromJson(document, false, DocServiceBodyType);
    sent_[index].finish(
        static_cast<u32>(index + 1), result,
        result ? nullptr
               : std::make_shared<std::string>(body.c_str(), body.length()),
        waitMs);
    Drain();
  }
  // Answers request `index` with `text` as the body, unsealed.
  void AnswerRaw(size_t index, const std::string& text) {
    ASSERT_LT(index, sent_.size());
    sent_[index].finish(static_cast<u32>(index + 1), 0,
                        std::make_shared<std::string>(text), 0);
    Drain();
  }
  size_t Last() const { return sent_.size() - 1; }
  size_t CountSent(const std::string& path) const {
    size_t n = 0;
    for (const SentRequest& r : sent_) n += r.url == host_ + path;
    return n;
  }

  struct Upload {
    u32 seq;
    int code;
    std::string hash;
  };
  struct Status {
    u32 seq;
    int code;
    u32 status;
  };
  struct Pair {
    u32 seq;
    int code;
  };
  struct Action {
    u32 seq;
    int code;
    std::string kind;
  };
  struct Reply {
    u32 seq;
    int extra;
    u32 result;
  };

  std::string host_ = kHost;
  bool engine_stopped_ = false;
  bool high_definition_ = false;
  std::mutex queue_mutex_;
  std::condition_variable queue_changed_;
  std::deque<std::function<void()>> queue_;
  std::vector<u32> delays_;
  std::vector<SentRequest> sent_;
  std::vector<Upload> uploading_;
  std::vector<Status> statuses_;
  std::vector<MivoDocsConvertInfo> infos_;  // one per status report
  // Upload, status and cancel reports in the order made:
  //   "up SEQ CODE TRANSFERRED/TOTAL HASH", "st SEQ CODE STATUS",
  //   "cancel SEQ CODE".
  std::vector<std::string> events_;
  std::vector<Pair> cancels_;
  std::vector<Action> actions_;
  std::vector<Reply> status_replies_;
  std::vector<Reply> access_replies_;
  std::shared_ptr<DocConverManagerCallback> callbacks_;
  std::shared_ptr<MivoDocConverManager> manager_;
};

// The restored text of every documents log file in `folder`.
inline std::string RestoredLog(const std::string& folder) {
  std::string text;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return text;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.compare(0, 11, "mivodocslog") != 0) continue;
    std::ifstream in(folder + "/" + name, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      text += LOGGER::ScrambleLogLine(line) + "\n";
    }
  }
  closedir(dir);
  return text;
}

}  // namespace service_testing
}  // namespace MIVO

#endif  // MIVO_DOCS_SERVICE_MIVO_MANAGER_FIXTURE_H_
