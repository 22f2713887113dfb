#include "docs/service/mivo_conversion_replies.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "docs/api/log/mivo_docs_log.h"
#include "docs/service/mivo_conversion_status.h"
#include "docs/service/mivo_manager_fixture.h"
#include "docs/service/mivo_upload_records.h"
#include "testing/mivo_thread_refusal_testing.h"

namespace MIVO {
namespace {

using service_testing::kHost;
using service_testing::ManagerFixture;
using service_testing::RestoredLog;

const std::string kOk = R"("ret":{"code":0})";

std::string Url(const char* path) { return std::string(kHost) + path; }

// The manager with the status and convert replies plugged in. Replies ask
// for an interval of an hour, so that the real poll timer never fires while
// a test drives the poll passes itself.
class ConversionFixture : public ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    InstallConversionReplies(manager_.get());
  }

  // An upload of `seq` up to its first status query (the last request);
  // files of different seqs differ, and so do their hashes.
  std::string ToFirstQuery(u32 seq, const std::string& name = "doc.pdf") {
    manager_->UploadDocument(seq, 1, File(name, 10 + seq));
    Drain();
    const ConvertTask* task = manager_->FindTask(seq);
    EXPECT_NE(task, nullptr);
    const std::string hash = task ? task->file_hash : "";
    Answer(Last(), "{" + kOk + R"(,"doc_token":"TOK"})");
    EXPECT_EQ(sent_.back().url, Url("/doc/query_status"));
    return hash;
  }
  // ... on to a running conversion: the service has the file and converts.
  std::string ToConverting(u32 seq, const std::string& taskId,
                           int queryInterval = 3600) {
    const std::string hash = ToFirstQuery(seq, "f" + std::to_string(seq) +
                                                   ".pdf");
    Answer(Last(), "{" + kOk + R"(,"status":2})");
    EXPECT_EQ(sent_.back().url, Url("/doc/cvt_doc"));
    Answer(Last(), "{" + kOk + R"(,"status":4,"task_id":")" + taskId +
                       R"(","query_interval":)" +
                       std::to_string(queryInterval) + "}");
    EXPECT_EQ(manager_->FindTask(seq)->state, kConvertTaskConverting);
    events_.clear();
    infos_.clear();
    return hash;
  }
  // Runs one poll pass; returns the task ids polled, in order.
  std::vector<std::string> Poll() {
    const size_t before = sent_.size();
    manager_->PollPass();
    Drain();
    std::vector<std::string> ids;
    for (size_t i = before; i < sent_.size(); ++i) {
      EXPECT_EQ(sent_[i].url, Url("/doc/query_status"));
      ids.push_back(sent_[i].body.GetMember("task_id").AsStdString());
    }
    return ids;
  }
};

TEST_F(ConversionFixture, FileOnTheServiceConvertsWithEachReportOnceInOrder) {
  const std::string hash = ToFirstQuery(1, "deck.pdf");
  const ConvertTask task = *manager_->FindTask(1);
  Answer(Last(), "{" + kOk + R"(,"status":2})");
  ASSERT_EQ(sent_.back().url, Url("/doc/cvt_doc"));
  const UTILS::JsonNode& convert = sent_.back().body;
  EXPECT_EQ(convert.GetMember("file_name").AsStdString(), "deck.pdf");
  EXPECT_EQ(convert.GetMember("file_size").AsInt(), 11);
  EXPECT_EQ(convert.GetMember("file_hash").AsStdString(), hash);
  EXPECT_EQ(convert.GetMember("file_type").AsInt(), task.file_type);
  EXPECT_EQ(convert.GetMember("expect_file_type").AsInt(), 8);
  EXPECT_EQ(convert.GetMember("doc_token").AsStdString(), "TOK");
  EXPECT_FALSE(convert.GetMember("export_high_quality_images").AsBool());
  EXPECT_EQ(events_.size(), 2u) << "sent before its two reports";

  Answer(Last(), "{" + kOk +
                     R"(,"status":4,"task_id":"TK-1","est_cvt_time":12.5,)"
                     R"("file_size":11,"file_type":3,"expect_file_type":8,)"
                     R"("file_name":"deck.pdf","query_interval":45})");
  ASSERT_EQ(infos_.size(), 2u);
  EXPECT_EQ(infos_[1].est_cvt_time, 12.5);
  EXPECT_EQ(infos_[1].file_size, 11u);
  EXPECT_EQ(infos_[1].file_type, 3u);
  EXPECT_EQ(infos_[1].expect_file_type, 8u);
  EXPECT_STREQ(infos_[1].file_name, "deck.pdf");
  EXPECT_EQ(manager_->poll_interval_ms(), 45000u);
  EXPECT_TRUE(manager_->IsPollTimerRunning());

  ASSERT_EQ(Poll(), std::vector<std::string>{"TK-1"});
  EXPECT_EQ(sent_.back().body.GetMember("doc_token").AsStdString(), "TOK");
  Answer(Last(), "{" + kOk + R"(,"status":8})");
  EXPECT_STREQ(infos_.back().file_hash, hash.c_str());
  ASSERT_EQ(Poll(), std::vector<std::string>{"TK-1"}) << "ready again";
  Answer(Last(), "{" + kOk + R"(,"status":16,"file_id":"FID-1"})");
  EXPECT_STREQ(infos_.back().file_id, "FID-1");
  EXPECT_STREQ(infos_.back().file_hash, hash.c_str());

  const std::vector<std::string> expected = {
      "up 1 0 1/1 " + hash, "st 1 0 2", "st 1 0 4",
      "st 1 0 8",           "up 1 0 1/1 " + hash, "st 1 0 16"};
  EXPECT_EQ(events_, expected);
  EXPECT_EQ(manager_->TaskCount(), 0u);
  EXPECT_TRUE(Poll().empty());
}

TEST_F(ConversionFixture, HighDefinitionFlagReachesTheConvertRequest) {
  high_definition_ = true;
  ToFirstQuery(1);
  Answer(Last(), "{" + kOk + R"(,"status":2})");
  EXPECT_TRUE(sent_.back().body.GetMember("export_high_quality_images")
                  .AsBool());
}

TEST_F(ConversionFixture, StatusTableOfStatusReplies) {
  struct Case {
    const char* members;
    u32 status;
    const char* file_id;
    const char* file_name;
  };
  const Case cases[] = {
      {R"("file_name":"n.pdf","file_id":"F")", 32, "", "n.pdf"},
      {R"("status":0,"file_name":"n.pdf")", 32, "", "n.pdf"},
      {R"("status":3)", 32, "", ""},
      {R"("status":100)", 32, "", ""},
      {R"("status":64,"file_id":"F64")", 64, "F64", ""},
      {R"("status":128,"file_id":"F")", 128, "F", ""},
      {R"("status":256,"file_id":"F")", 256, "F", ""},
      {R"("status":512,"file_id":"F")", 512, "F", ""},
      {R"("status":1024,"file_id":"F")", 1024, "F", ""},
      {R"("status":2048,"file_id":"F")", 2048, "F", ""},
      {R"("status":4096,"file_id":"F4096")", 4096, "F4096", ""},
      {R"("status":8192,"file_id":"F8192")", 8192, "F8192", ""},
  };
  u32 seq = 0;
  for (const Case& c : cases) {
    ++seq;
    for (bool poll : {false, true}) {
      SCOPED_TRACE(std::string(c.members) + (poll ? " (poll)" : ""));
      if (poll) {
        ToConverting(seq + 100, "TK");
        ASSERT_EQ(Poll().size(), 1u);
      } else {
        ToFirstQuery(seq);
      }
      events_.clear();
      infos_.clear();
      Answer(Last(), "{" + kOk + "," + c.members + "}");
      const u32 s = poll ? seq + 100 : seq;
      ASSERT_EQ(events_, std::vector<std::string>{
                             "st " + std::to_string(s) + " 0 " +
                             std::to_string(c.status)});
      EXPECT_STREQ(infos_[0].file_id, c.file_id);
      EXPECT_STREQ(infos_[0].file_name, c.file_name);
      EXPECT_EQ(manager_->FindTask(s), nullptr) << "the task ends";
    }
  }
  EXPECT_TRUE(Poll().empty());
}

// A first query that finds the file converting already (another upload of
// it) asks by file again after the poll interval until the conversion
// ends; a task cancelled before the next question asks nothing more.
TEST_F(ConversionFixture, FileConvertingAlreadyIsAskedForAgainUntilItEnds) {
  const std::string hash = ToFirstQuery(1);
  for (int status : {4, 8}) {
    events_.clear();
    const size_t posted = delays_.size();
    Answer(Last(), "{" + kOk + ",\"status\":" + std::to_string(status) + "}");
    EXPECT_EQ(events_, std::vector<std::string>{"st 1 0 " +
                                                std::to_string(status)});
    EXPECT_EQ(std::count(delays_.begin() + static_cast<long>(posted),
                         delays_.end(), manager_->poll_interval_ms()),
              1) << "asked again after the poll interval";
    ASSERT_EQ(sent_.back().url, Url("/doc/query_status"));
    EXPECT_EQ(sent_.back().body.GetMember("file_hash").AsStdString(), hash);
    EXPECT_FALSE(sent_.back().body.HasMember("task_id"));
  }
  events_.clear();
  Answer(Last(), "{" + kOk + R"(,"status":16,"file_id":"FID"})");
  EXPECT_EQ(events_, (std::vector<std::string>{"up 1 0 1/1 " + hash,
                                               "st 1 0 16"}));
  EXPECT_EQ(manager_->FindTask(1), nullptr);

  ToFirstQuery(2, "other.pdf");
  const size_t sent = sent_.size();
  // The reply is handled; the task ends before the question it posted.
  rapidjson::Document converting;
  converting.Parse(R"({"ret":{"code":0},"status":8})");
  const mivo::strutf8 body =
      BuildReqFromJson(converting, false, DocServiceBodyType);
  sent_[Last()].finish(static_cast<u32>(sent), 0,
                       std::make_shared<std::string>(body.c_str(),
                                                     body.length()),
                       0);
  std::function<void()> handler;
  {
    std::lock_guard<std::mutex> hold(queue_mutex_);
    ASSERT_EQ(queue_.size(), 1u);
    handler = std::move(queue_.front());
    queue_.pop_front();
  }
  handler();
  manager_->UploadTaskRemove(2);
  Drain();
  EXPECT_EQ(sent_.size(), sent) << "nothing asked for an ended task";
}

TEST_F(ConversionFixture, FailuresEndTheTaskThroughTheirCallback) {
  enum Step { kFirstQuery, kConvert, kPoll };
  struct Failure {
    const char* name;
    u32 result;
    const char* raw;    // unsealed body, or null
    const char* json;   // sealed body when raw is null
    int code;
    bool passing;       // a poll or convert request meeting it is asked
                        // again instead
  };
  const Failure failures[] = {
      {"HTTP 500", 1300500, nullptr, "{}", -101, true},
      {"HTTP 404", 1300404, nullptr, "{}", -101, false},
      {"connection refused", 1200007, nullptr, "{}", -102, true},
      {"connection reset", 1200056, nullptr, "{}", -102, true},
      {"does not decrypt", 0, R"({"s":"zz"})", nullptr, -103, false},
      {"not JSON", 0, "<html>", nullptr, -103, false},
      {"no ret", 0, nullptr, R"({"status":16})", -103, false},
      {"service code", 0, nullptr, R"({"ret":{"code":5},"status":16})", 5,
       false},
      {"status 1 without credentials", 0, nullptr,
       R"({"ret":{"code":0},"status":1})", -103, false},
  };
  u32 seq = 0;
  for (const Step step : {kFirstQuery, kConvert, kPoll}) {
    for (const Failure& f : failures) {
      ++seq;
      SCOPED_TRACE(std::string(f.name) + " at step " + std::to_string(step));
      const bool statusOne = f.code == -103 && f.json &&
                             std::string(f.json).find("status\":1") !=
                                 std::string::npos;
      if (step == kConvert && statusOne) continue;  // a convert status
      // See PollsFailingOnTheWayAreAskedAgainUntilTheLimit and
      // ConvertRequestsFailingOnTheWayAreAskedAgainUntilTheLimit.
      if (step != kFirstQuery && f.passing) continue;
      if (step == kPoll) {
        ToConverting(seq, "TK");
        ASSERT_EQ(Poll().size(), 1u);
      } else {
        ToFirstQuery(seq);
        if (step == kConvert) Answer(Last(), "{" + kOk + R"(,"status":2})");
      }
      events_.clear();
      const size_t sent = sent_.size();
      if (f.raw) {
        AnswerRaw(Last(), f.raw);
      } else {
        Answer(Last(), f.json, f.result);
      }
      const std::string s = std::to_string(seq);
      const std::string expected =
          step == kFirstQuery ? "up " + s + " " + std::to_string(f.code) + " 1/1 "
                              : "st " + s + " " + std::to_string(f.code) + " 0";
      EXPECT_EQ(events_, std::vector<std::string>{expected});
      EXPECT_EQ(manager_->FindTask(seq), nullptr);
      EXPECT_TRUE(Poll().empty());
      EXPECT_EQ(sent_.size(), sent) << "nothing follows";
    }
  }
}

// A poll that fails on its way is not answered and the next tick asks
// again; a good answer starts the count afresh. Only polls failing in a row
// for longer than the limit end the conversion, with the last failure's
// code, once.
TEST_F(ConversionFixture, PollsFailingOnTheWayAreAskedAgainUntilTheLimit) {
  const struct {
    const char* name;
    u32 result;
    int code;
  } failures[] = {{"HTTP 500", 1300500, -101},
                  {"HTTP 503", 1300503, -101},
                  {"HTTP 429", 1300429, -101},
                  {"HTTP 408", 1300408, -101},
                  {"connection refused", 1200007, -102},
                  {"timed out", 1200028, -102},
                  {"connection reset", 1200056, -102}};
  const int64 limit = static_cast<int64>(kPollFailureLimitMs);
  u32 seq = 0;
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    mivo_clock_set_test_offset_ms(0);
    const std::string s = std::to_string(++seq);
    ToConverting(seq, "TK-" + s);
    const auto fail = [&] {
      ASSERT_EQ(Poll().size(), 1u);
      Answer(Last(), "{}", f.result);
    };
    // Two failures, an answer, then a new run of failures to just within
    // the limit (the margin stands for the time the test itself takes).
    ASSERT_NO_FATAL_FAILURE(fail());
    mivo_clock_set_test_offset_ms(limit / 2);
    ASSERT_NO_FATAL_FAILURE(fail());
    ASSERT_EQ(Poll().size(), 1u);
    Answer(Last(), "{" + kOk + R"(,"status":8})");
    ASSERT_NO_FATAL_FAILURE(fail());
    mivo_clock_set_test_offset_ms(limit / 2 + limit - 5000);
    ASSERT_NO_FATAL_FAILURE(fail());
    EXPECT_EQ(events_, std::vector<std::string>{"st " + s + " 0 8"});
    ASSERT_NE(manager_->FindTask(seq), nullptr);
    EXPECT_EQ(sent_.back().body.GetMember("doc_token").AsStdString(), "TOK");

    // Past it: the conversion ends.
    mivo_clock_set_test_offset_ms(limit / 2 + limit + 1);
    ASSERT_NO_FATAL_FAILURE(fail());
    EXPECT_EQ(events_, (std::vector<std::string>{
                           "st " + s + " 0 8",
                           "st " + s + " " + std::to_string(f.code) + " 0"}));
    EXPECT_EQ(manager_->FindTask(seq), nullptr);
    EXPECT_TRUE(Poll().empty());

    // Failures that end before the limit cost nothing.
    const std::string next = std::to_string(++seq);
    ToConverting(seq, "TK-" + next);
    ASSERT_NO_FATAL_FAILURE(fail());
    ASSERT_NO_FATAL_FAILURE(fail());
    ASSERT_EQ(Poll().size(), 1u);
    Answer(Last(), "{" + kOk + R"(,"status":16,"file_id":"F"})");
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_EQ(events_.back(), "st " + next + " 0 16");
    EXPECT_TRUE(Poll().empty());
  }
}

// A poll whose token the service refuses (40002) takes a new token for its
// task and asks again at once, with no other poll meanwhile; the service
// refusing the new one too, or the token request failing otherwise than on
// its way, ends the conversion once. A token request that fails on its way
// is a failed poll: the next tick asks with the old token, and so again.
TEST_F(ConversionFixture, APollRefusedForItsTokenAsksWithANewOneOnce) {
  const char kRefused[] = R"({"ret":{"code":40002}})";
  const char kNew[] = R"({"ret":{"code":0},"doc_token":"NEW"})";
  const char kAgain[] = R"({"ret":{"code":0},"doc_token":"AGAIN"})";
  const char kConverted[] = R"({"ret":{"code":0},"status":16,"file_id":"F"})";
  struct Step {
    const char* reply;  // null: a tick of the poll timer
    u32 result;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;  // after the refused poll
    // Requests sent from the refusal on: "token", or a poll's token.
    std::vector<std::string> sent;
    std::string end;  // code and status of the one final report
  } cases[] = {
      {"renewed", {{kNew, 0}, {kConverted, 0}}, {"token", "NEW"}, "0 16"},
      {"refused again", {{kNew, 0}, {kRefused, 0}}, {"token", "NEW"},
       "40002 0"},
      {"token refused", {{R"({"ret":{"code":40001}})", 0}}, {"token"},
       "40001 0"},
      {"no token", {{R"({"ret":{"code":0}})", 0}}, {"token"}, "-103 0"},
      {"token request on its way",
       {{"{}", 1200007},
        {nullptr, 0},
        {kRefused, 0},
        {kAgain, 0},
        {kConverted, 0}},
       {"token", "TOK", "token", "AGAIN"},
       "0 16"},
  };
  u32 seq = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string s = std::to_string(++seq);
    ToConverting(seq, "TK-" + s);
    ASSERT_EQ(Poll().size(), 1u);
    const size_t from = sent_.size();
    Answer(Last(), kRefused);
    EXPECT_TRUE(events_.empty());
    EXPECT_TRUE(Poll().empty()) << "no poll while the token is fetched";
    for (const Step& step : c.steps) {
      if (step.reply == nullptr) {
        Poll();
      } else {
        Answer(Last(), step.reply, step.result);
      }
    }
    std::vector<std::string> sent;
    for (size_t i = from; i < sent_.size(); ++i) {
      sent.push_back(sent_[i].url == Url("/doc/get_token")
                         ? "token"
                         : sent_[i].body.GetMember("doc_token").AsStdString());
    }
    EXPECT_EQ(sent, c.sent);
    ASSERT_FALSE(events_.empty());
    EXPECT_EQ(events_.back(), "st " + s + " " + c.end);
    EXPECT_EQ(std::count_if(events_.begin(), events_.end(),
                            [](const std::string& e) {
                              return e.compare(0, 3, "st ") == 0;
                            }),
              1);
    EXPECT_EQ(manager_->FindTask(seq), nullptr);
    EXPECT_TRUE(Poll().empty());
  }
}

// A status query by file or a "/doc/cvt_doc" whose token the service
// refuses (40002) takes a new token for its task and is asked again at once
// with it; the service refusing the new one too ends the upload once,
// through the request's own callback. A good answer in between starts the
// count afresh: every request may renew the token once.
TEST_F(ConversionFixture, ARequestRefusedForItsTokenAsksWithANewOneOnce) {
  const char kRefused[] = R"({"ret":{"code":40002}})";
  const char kNew[] = R"({"ret":{"code":0},"doc_token":"NEW"})";
  const char kNewer[] = R"({"ret":{"code":0},"doc_token":"NEWER"})";
  const std::string kHasFile = "{" + kOk + R"(,"status":2})";
  const std::string kConverted =
      "{" + kOk + R"(,"status":16,"file_id":"F"})";
  const std::string kConverting =
      "{" + kOk + R"(,"status":4,"task_id":"TK","query_interval":3600})";
  const struct {
    const char* name;
    bool atConvert;  // the refusal meets "/doc/cvt_doc", else the query
    std::vector<std::string> replies;  // from the first refusal on
    // Requests sent from the first refusal on: "token", or the path and
    // token of a query ("q") or a conversion request ("c").
    std::vector<std::string> sent;
    std::vector<std::string> heard;  // reports, "%s" the seq
  } cases[] = {
      {"query renewed", false, {kRefused, kNew, kHasFile, kConverted},
       {"token", "q NEW", "c NEW"},
       {"up %s 0 1/1 H", "st %s 0 2", "st %s 0 16"}},
      {"query refused again", false, {kRefused, kNew, kRefused},
       {"token", "q NEW"}, {"up %s 40002 1/1 "}},
      {"query, then conversion refused", false,
       {kRefused, kNew, kHasFile, kRefused, kNewer, kConverting},
       {"token", "q NEW", "c NEW", "token", "c NEWER"},
       {"up %s 0 1/1 H", "st %s 0 2", "st %s 0 4"}},
      {"conversion renewed", true, {kRefused, kNew, kConverted},
       {"token", "c NEW"}, {"st %s 0 16"}},
      {"conversion refused again", true, {kRefused, kNew, kRefused},
       {"token", "c NEW"}, {"st %s 40002 0"}},
      {"conversion's token refused", true,
       {kRefused, R"({"ret":{"code":40001}})"}, {"token"},
       {"st %s 40001 0"}},
  };
  u32 seq = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string s = std::to_string(++seq);
    const std::string hash = ToFirstQuery(seq, "r" + s + ".pdf");
    if (c.atConvert) Answer(Last(), kHasFile);
    events_.clear();
    const size_t from = sent_.size() - 1;  // the request refused first
    for (const std::string& reply : c.replies) Answer(Last(), reply);
    std::vector<std::string> sent;
    for (size_t i = from + 1; i < sent_.size(); ++i) {
      const std::string& url = sent_[i].url;
      if (url == Url("/doc/get_token")) {
        sent.push_back("token");
        continue;
      }
      EXPECT_TRUE(url == Url("/doc/query_status") || url == Url("/doc/cvt_doc"))
          << url;
      sent.push_back((url == Url("/doc/cvt_doc") ? "c " : "q ") +
                     sent_[i].body.GetMember("doc_token").AsStdString());
    }
    EXPECT_EQ(sent, c.sent);
    std::vector<std::string> heard;
    for (std::string event : c.heard) {
      event.replace(event.find("%s"), 2, s);
      const size_t h = event.rfind(" H");
      if (h != std::string::npos && h + 2 == event.size()) {
        event.replace(h + 1, 1, hash);
      }
      heard.push_back(event);
    }
    EXPECT_EQ(events_, heard);
    // Only the conversion that runs keeps its task.
    EXPECT_EQ(manager_->FindTask(seq) != nullptr,
              c.heard.back() == "st %s 0 4");
    const size_t sentBefore = sent_.size();
    Drain();
    EXPECT_EQ(sent_.size(), sentBefore) << "nothing follows";
  }
}

// A "/doc/cvt_doc" that fails on its way (no connection, a 5xx) is not
// answered: it is asked again after a poll interval, until the task's
// requests have failed in a row for longer than the limit; then the upload
// ends once, with the last failure's code.
TEST_F(ConversionFixture,
       ConvertRequestsFailingOnTheWayAreAskedAgainUntilTheLimit) {
  const struct {
    const char* name;
    u32 result;
    int code;
  } failures[] = {{"HTTP 503", 1300503, -101},
                  {"HTTP 429", 1300429, -101},
                  {"connection refused", 1200007, -102},
                  {"connection reset", 1200056, -102}};
  const int64 limit = static_cast<int64>(kPollFailureLimitMs);
  u32 seq = 0;
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    mivo_clock_set_test_offset_ms(0);
    const std::string s = std::to_string(++seq);
    ToFirstQuery(seq, "c" + s + ".pdf");
    Answer(Last(), "{" + kOk + R"(,"status":2})");
    events_.clear();
    const auto fail = [&] {
      ASSERT_EQ(sent_.back().url, Url("/doc/cvt_doc"));
      const size_t before = sent_.size();
      delays_.clear();
      Answer(Last(), "{}", f.result);
      ASSERT_EQ(sent_.size(), before + 1) << "asked again";
      // After a poll interval, not at once.
      EXPECT_EQ(std::count(delays_.begin(), delays_.end(),
                           kDefaultPollIntervalMs),
                1);
    };
    ASSERT_NO_FATAL_FAILURE(fail());
    mivo_clock_set_test_offset_ms(limit - 5000);
    ASSERT_NO_FATAL_FAILURE(fail());
    EXPECT_TRUE(events_.empty());
    ASSERT_NE(manager_->FindTask(seq), nullptr);

    // Past it: the upload ends.
    mivo_clock_set_test_offset_ms(limit + 1);
    const size_t before = sent_.size();
    Answer(Last(), "{}", f.result);
    EXPECT_EQ(sent_.size(), before) << "nothing follows";
    EXPECT_EQ(events_, (std::vector<std::string>{
                           "st " + s + " " + std::to_string(f.code) + " 0"}));
    EXPECT_EQ(manager_->FindTask(seq), nullptr);

    // Failures that end before the limit cost nothing.
    mivo_clock_set_test_offset_ms(0);
    const std::string next = std::to_string(++seq);
    ToFirstQuery(seq, "c" + next + ".pdf");
    Answer(Last(), "{" + kOk + R"(,"status":2})");
    events_.clear();
    ASSERT_NO_FATAL_FAILURE(fail());
    ASSERT_NO_FATAL_FAILURE(fail());
    Answer(Last(), "{" + kOk + R"(,"status":16,"file_id":"F"})");
    EXPECT_EQ(events_, std::vector<std::string>{"st " + next + " 0 16"});
    EXPECT_EQ(manager_->FindTask(seq), nullptr);
  }
}

// A busy service's failed answer may ask for a wait (Retry-After): a
// poll, a query by file of a file converting already and a "/doc/cvt_doc"
// go again after that wait when it is longer than a poll interval, but no
// later than the bound on failing requests allows; a shorter wait, or none
// (the control rows), keeps the poll interval. Nothing is reported, and
// the request asked again carries the conversion to its end.
TEST_F(ConversionFixture, ABusyServiceIsAskedAgainAfterTheWaitItAsksFor) {
  // Long enough for the real poll timer not to tick during the test.
  const u32 interval = 30000;
  const u32 limit = static_cast<u32>(kPollFailureLimitMs);
  const struct {
    const char* name;
    u32 askedMs;
    u32 waitedMs;
  } waits[] = {{"none (control)", 0, interval},
               {"shorter than an interval (control)", 5000, interval},
               {"45 s", 45000, 45000},
               {"past the bound", limit + 60000, limit}};
  enum Request { kPollRequest, kByFile, kConvertRequest };
  const char* const names[] = {"poll", "query by file", "/doc/cvt_doc"};
  const std::string converted = "{" + kOk + R"(,"status":16,"file_id":"F"})";
  u32 seq = 0;
  for (Request request : {kPollRequest, kByFile, kConvertRequest}) {
    for (const auto& w : waits) {
      SCOPED_TRACE(std::string(names[request]) + ", " + w.name);
      mivo_clock_set_test_offset_ms(0);
      const std::string s = std::to_string(++seq);
      if (request == kPollRequest) {
        ToConverting(seq, "TK-" + s, interval / 1000);
        ASSERT_EQ(Poll().size(), 1u);
      } else {
        ToFirstQuery(seq, "b" + s + ".pdf");
        Answer(Last(), "{" + kOk +
                           (request == kByFile ? R"(,"status":4})"
                                               : R"(,"status":2})"));
        ASSERT_EQ(sent_.back().url, Url(request == kByFile
                                            ? "/doc/query_status"
                                            : "/doc/cvt_doc"));
      }
      events_.clear();
      delays_.clear();
      const size_t before = sent_.size();
      sent_[Last()].finish(static_cast<u32>(Last() + 1), 1300429, nullptr,
                           w.askedMs);
      if (request == kPollRequest) {
        // The reply's handler alone: a poll held for the wait is not sent
        // at a tick before it.
        std::function<void()> handler;
        {
          std::lock_guard<std::mutex> hold(queue_mutex_);
          ASSERT_EQ(queue_.size(), 1u);
          handler = std::move(queue_.front());
          queue_.pop_front();
        }
        handler();
        const size_t polled = sent_.size();
        manager_->PollPass();
        EXPECT_EQ(sent_.size() - polled, w.waitedMs > interval ? 0u : 1u);
        if (sent_.size() > polled) {
          Drain();
          Answer(Last(), converted);
          EXPECT_EQ(events_.back(), "st " + s + " 0 16");
          continue;
        }
      }
      Drain();
      EXPECT_TRUE(events_.empty());
      ASSERT_NE(manager_->FindTask(seq), nullptr);
      // A poll kept to the interval goes at the next tick, unheld.
      const bool held = request != kPollRequest || w.waitedMs > interval;
      EXPECT_EQ(std::count(delays_.begin(), delays_.end(), w.waitedMs),
                held ? 1 : 0);
      if (request == kPollRequest) {
        EXPECT_EQ(Poll(), std::vector<std::string>{"TK-" + s});
      } else {
        ASSERT_EQ(sent_.size(), before + 1) << "asked again";
      }
      Answer(Last(), converted);
      EXPECT_EQ(manager_->FindTask(seq), nullptr);
      EXPECT_EQ(events_.back(), "st " + s + " 0 16");
    }
  }
}

TEST_F(ConversionFixture, ConvertReplyEndsOrDropsWhatIsNotConverting) {
  ToFirstQuery(1);
  Answer(Last(), "{" + kOk + R"(,"status":2})");
  events_.clear();
  Answer(Last(), "{" + kOk +
                     R"(,"status":16,"file_id":"F1","file_name":"a.pdf",)"
                     R"("file_size":11})");
  EXPECT_EQ(events_, std::vector<std::string>{"st 1 0 16"});
  EXPECT_STREQ(infos_.back().file_id, "F1");
  EXPECT_STREQ(infos_.back().file_name, "a.pdf");
  EXPECT_EQ(infos_.back().file_size, 11u);
  EXPECT_EQ(manager_->TaskCount(), 0u);

  ToFirstQuery(2);
  Answer(Last(), "{" + kOk + R"(,"status":2})");
  events_.clear();
  Answer(Last(), "{" + kOk + R"(,"task_id":"T"})");
  EXPECT_EQ(events_, std::vector<std::string>{"st 2 0 0"});
  EXPECT_EQ(manager_->TaskCount(), 0u);

  // Cancelled before the service answered: the answer is dropped.
  ToFirstQuery(3);
  Answer(Last(), "{" + kOk + R"(,"status":2})");
  const size_t convert = Last();
  manager_->Cancel(300, 3);
  Drain();
  events_.clear();
  Answer(convert, "{" + kOk + R"(,"status":4,"task_id":"T3"})");
  EXPECT_TRUE(events_.empty());
  EXPECT_FALSE(manager_->IsPollTimerRunning());
}

TEST_F(ConversionFixture, PollOfTwoSendsTheConvertRequestAgain) {
  const std::string hash = ToConverting(1, "TK-1");
  ASSERT_EQ(Poll().size(), 1u);
  Answer(Last(), "{" + kOk + R"(,"status":2})");
  EXPECT_EQ(sent_.back().url, Url("/doc/cvt_doc"));
  EXPECT_EQ(events_,
            (std::vector<std::string>{"up 1 0 1/1 " + hash, "st 1 0 2"}));
  EXPECT_TRUE(Poll().empty()) << "no poll while the service is asked";
  Answer(Last(), "{" + kOk + R"(,"status":4,"task_id":"TK-2"})");
  EXPECT_EQ(Poll(), std::vector<std::string>{"TK-2"});
}

TEST_F(ConversionFixture, TwoConversionsOnePollEachPerPassInSeqOrder) {
  ToConverting(2, "TK-2", 60);
  EXPECT_EQ(manager_->poll_interval_ms(), 60000u);
  ToConverting(1, "TK-1", 0);
  EXPECT_EQ(manager_->poll_interval_ms(), 2000u) << "the latest reply holds";
  // However long one reply asks for, the others' polls come within a
  // minute.
  ToConverting(3, "TK-3", 100000);
  EXPECT_EQ(manager_->poll_interval_ms(), 60000u);
  const size_t first = sent_.size();
  EXPECT_EQ(Poll(), (std::vector<std::string>{"TK-1", "TK-2", "TK-3"}));
  EXPECT_TRUE(Poll().empty()) << "all three in flight";
  Answer(first + 1, "{" + kOk + R"(,"status":4})");
  EXPECT_EQ(Poll(), std::vector<std::string>{"TK-2"});
}

TEST_F(ConversionFixture, LocallyRefusedPollsKeepTheConversionRunning) {
  const std::string hash = ToConverting(1, "TK-1");
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Poll().size(), 1u);
    Answer(Last(), "{}", kTransportFrequencyRefused);
  }
  EXPECT_TRUE(events_.empty());
  ASSERT_EQ(Poll().size(), 1u);
  Answer(Last(), "{" + kOk + R"(,"status":16,"file_id":"F"})");
  EXPECT_EQ(events_,
            (std::vector<std::string>{"up 1 0 1/1 " + hash, "st 1 0 16"}));

  // The first query is no poll: refused, it fails as any transport does.
  ToFirstQuery(2);
  events_.clear();
  Answer(Last(), "{}", kTransportFrequencyRefused);
  EXPECT_EQ(events_, std::vector<std::string>{"up 2 -101 1/1 "});
  EXPECT_EQ(manager_->TaskCount(), 0u);
}

TEST_F(ConversionFixture, CancelDuringConversionStopsItsPolls) {
  struct Case {
    const char* name;
    const char* cancelReply;
    u32 result;
    bool pollAnswersFirst;
  };
  const Case cases[] = {
      {"accepted, poll answers first", R"({"ret":{"code":0}})", 0, true},
      {"refused, poll answers first", R"({"ret":{"code":9}})", 0, true},
      {"accepted, poll answers last", R"({"ret":{"code":0}})", 0, false},
      {"transport failure", "{}", 1200007, false},
  };
  u32 seq = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++seq;
    ToConverting(seq, "TK-" + std::to_string(seq));
    ASSERT_EQ(Poll().size(), 1u);
    const size_t poll = Last();
    manager_->Cancel(100 + seq, seq);
    Drain();
    ASSERT_EQ(sent_.back().url, Url("/doc/cancel_cvt"));
    EXPECT_EQ(sent_.back().body.GetMember("task_id").AsStdString(),
              "TK-" + std::to_string(seq));
    EXPECT_EQ(sent_.back().body.GetMember("doc_token").AsStdString(), "TOK");
    const size_t cancel = Last();
    EXPECT_TRUE(Poll().empty());
    const std::string s = std::to_string(seq);
    const std::string cancelled = "cancel " + std::to_string(100 + seq) + " 0";
    if (c.pollAnswersFirst) {
      Answer(poll, "{" + kOk + R"(,"status":4})");
      EXPECT_TRUE(Poll().empty()) << "its reply sets no flag";
      Answer(cancel, c.cancelReply, c.result);
      EXPECT_EQ(events_, (std::vector<std::string>{"st " + s + " 0 4",
                                                   cancelled}));
    } else {
      Answer(cancel, c.cancelReply, c.result);
      // A poll sent before the cancel still reports what it says.
      Answer(poll, "{" + kOk + R"(,"status":8})");
      EXPECT_EQ(events_, (std::vector<std::string>{cancelled,
                                                   "st " + s + " 0 8"}));
    }
    EXPECT_EQ(manager_->TaskCount(), 0u);
    EXPECT_TRUE(Poll().empty());
  }
}

TEST_F(ConversionFixture, RepliesOfTasksForgottenByResetAreDropped) {
  ToConverting(1, "TK-1");
  ASSERT_EQ(Poll().size(), 1u);
  const size_t poll = Last();
  ToFirstQuery(2);
  const size_t firstQuery = Last();
  ToFirstQuery(3);
  Answer(Last(), "{" + kOk + R"(,"status":2})");
  const size_t convert = Last();
  ToConverting(4, "TK-4");
  manager_->Cancel(400, 4);
  Drain();
  const size_t cancel = Last();
  manager_->Reset();
  // A new upload takes seq 1 again.
  ToFirstQuery(1, "again.pdf");
  events_.clear();
  const size_t sent = sent_.size();
  Answer(poll, "{" + kOk + R"(,"status":16,"file_id":"F"})");
  Answer(firstQuery, "{" + kOk + R"(,"status":2})");
  Answer(convert, "{" + kOk + R"(,"status":4,"task_id":"T"})");
  Answer(cancel, "{" + kOk + "}");
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(sent_.size(), sent);
  ASSERT_NE(manager_->FindTask(1), nullptr);
  EXPECT_EQ(manager_->FindTask(1)->state, kConvertTaskCreated);
  EXPECT_EQ(manager_->TaskCount(), 1u);
}

TEST_F(ConversionFixture, RepliesOfAReplacedTaskAreDropped) {
  manager_->UploadDocument(1, 1, File("old.pdf", 30));
  Drain();
  const size_t oldToken = Last();
  manager_->UploadDocument(1, 1, File("new.pdf", 40));
  Drain();
  const std::string hash = manager_->FindTask(1)->file_hash;
  Answer(oldToken, "{" + kOk + R"(,"doc_token":"OLD"})");
  EXPECT_EQ(sent_.size(), 2u) << "the old token starts nothing";
  Answer(1, "{" + kOk + R"(,"doc_token":"NEW"})");
  ASSERT_EQ(sent_.back().url, Url("/doc/query_status"));
  EXPECT_EQ(sent_.back().body.GetMember("file_hash").AsStdString(), hash);
  const size_t oldQuery = Last();

  manager_->UploadDocument(1, 1, File("third.pdf", 50));
  Drain();
  Answer(oldQuery, "{" + kOk + R"(,"status":16,"file_id":"F"})");
  EXPECT_TRUE(events_.empty());
  ASSERT_NE(manager_->FindTask(1), nullptr) << "the newest task stays";
}

TEST_F(ConversionFixture, StatusOneStartsTheUploadWhoseEndStartsTheConversion) {
  UploadRecords records;
  std::vector<OSSUploadParams> oss;
  std::vector<SFSUploadParams> sfs;
  std::vector<std::string> paths;
  UploadProgress progress;
  manager_->SetUploadTaskCreators(
      [&](const OSSUploadParams& p, const std::string& path,
          const std::string&, u32, UploadProgress report) {
        oss.push_back(p);
        paths.push_back(path);
        progress = report;
        return 0;
      },
      [&](const SFSUploadParams& p, const std::string& path,
          const std::string&, u32, UploadProgress) {
        sfs.push_back(p);
        paths.push_back(path);
        return 0;
      });
  ConnectConversionStatus(manager_.get(), &records);

  const std::string hash1 = ToFirstQuery(1, "a.pdf");
  Answer(Last(), "{" + kOk +
                     R"(,"status":1,"oss":{"endpoint":"E","access_key_id":"I",)"
                     R"("access_key_secret":"S","security_token":"T",)"
                     R"("bucket_name":"B","object_name":"O"}})");
  ASSERT_EQ(oss.size(), 1u);
  EXPECT_EQ(oss[0].access_key_secret, "S");
  EXPECT_EQ(oss[0].object_name, "O");
  EXPECT_EQ(paths[0], dir_ + "/a.pdf");
  EXPECT_EQ(manager_->FindTask(1)->state, kConvertTaskUploading);
  // The upload reports from its own thread; the report reaches "docs_mt".
  std::thread uploader([&progress] { progress(0, 5, 5, 10); });
  uploader.join();
  EXPECT_EQ(events_, std::vector<std::string>{"st 1 0 1"});
  Drain();
  EXPECT_EQ(events_, (std::vector<std::string>{"st 1 0 1",
                                               "up 1 0 5/10 " + hash1}));

  const std::string hash2 = ToFirstQuery(2, "b.pdf");
  Answer(Last(), "{" + kOk +
                     R"(,"status":1,"sfs":{"api":"https://up.test/p",)"
                     R"("token":"K","expired_timestamp":77,"object_name":"N"}})");
  ASSERT_EQ(sfs.size(), 1u);
  EXPECT_EQ(sfs[0].api_url, "https://up.test/p");
  EXPECT_EQ(sfs[0].expired_timestamp, 77u);
  EXPECT_EQ(records.size(), 2u);

  const size_t sent = sent_.size();
  records.OnUploadFinished(hash1, -109, manager_.get());
  records.OnUploadFinished("0123", 0, manager_.get());
  Drain();
  EXPECT_EQ(sent_.size(), sent) << "failed or unknown uploads convert nothing";
  records.OnUploadFinished(hash2, 0, manager_.get());
  Drain();
  ASSERT_EQ(sent_.size(), sent + 1);
  EXPECT_EQ(sent_.back().url, Url("/doc/cvt_doc"));
  EXPECT_EQ(sent_.back().body.GetMember("file_hash").AsStdString(), hash2);
  EXPECT_EQ(records.size(), 1u);

  // The failed upload's report forgets its record.
  records.ForgetSeq(1);
  records.OnUploadFinished(hash1, 0, manager_.get());
  Drain();
  EXPECT_EQ(sent_.size(), sent + 1);
  EXPECT_EQ(records.size(), 0u);

  // A poll that asks for the file: the upload runs, and polls stop.
  ToConverting(3, "TK-3");
  ASSERT_EQ(Poll().size(), 1u);
  Answer(Last(), "{" + kOk + R"(,"status":1,"oss":{"endpoint":"E"}})");
  EXPECT_EQ(oss.size(), 2u);
  EXPECT_EQ(events_.back(), "st 3 0 1");
  EXPECT_TRUE(Poll().empty());
}

TEST_F(ConversionFixture, UploadThatCannotStartEndsTheTask) {
  // Without upload tasks, and with one refused as a duplicate.
  ToFirstQuery(1);
  events_.clear();
  Answer(Last(), "{" + kOk + R"(,"status":1,"sfs":{"api":"https://up.test/p"}})");
  EXPECT_EQ(events_, std::vector<std::string>{"up 1 -109 0/0 "});
  EXPECT_EQ(manager_->TaskCount(), 0u);

  manager_->SetUploadTaskCreators(
      [](const OSSUploadParams&, const std::string&, const std::string&, u32,
         UploadProgress) { return -119; },
      nullptr);
  ToFirstQuery(2);
  events_.clear();
  Answer(Last(), "{" + kOk + R"(,"status":1,"oss":{"endpoint":"E"}})");
  EXPECT_EQ(events_, std::vector<std::string>{"up 2 -119 0/0 "});
  EXPECT_EQ(manager_->TaskCount(), 0u);
}

// Without the poll timer's thread a conversion could never be polled: the
// start-up goes on, and a conversion that finds no timer is reported as
// failed and ends. The next one starts the timer and is polled.
TEST_F(ConversionFixture, AConversionThatNothingCanPollFails) {
  mivo_testing::RefuseThreadStarts(1);
  EXPECT_NO_THROW(manager_->Init());
  EXPECT_EQ(mivo_testing::ThreadRefusalsLeft(), 0);
  EXPECT_FALSE(manager_->IsPollTimerRunning());

  ToFirstQuery(1);
  Answer(Last(), "{" + kOk + R"(,"status":2})");
  events_.clear();
  mivo_testing::RefuseThreadStarts(1);
  EXPECT_NO_THROW(Answer(Last(), "{" + kOk +
                                     R"(,"status":4,"task_id":"TK-1"})"));
  mivo_testing::RefuseThreadStarts(0);
  EXPECT_EQ(events_, std::vector<std::string>{"st 1 -6 0"});
  EXPECT_EQ(manager_->FindTask(1), nullptr);
  EXPECT_EQ(manager_->OutstandingCount(), 0u);

  ToConverting(2, "TK-2");
  EXPECT_TRUE(manager_->IsPollTimerRunning());
  EXPECT_EQ(Poll(), std::vector<std::string>{"TK-2"});
}

TEST_F(ConversionFixture, LongTextsAreCutToTheirFields) {
  ToFirstQuery(1);
  Answer(Last(), "{" + kOk + R"(,"status":2})");
  Answer(Last(), "{" + kOk + R"(,"status":4,"task_id":"T","file_name":")" +
                     std::string(2000, 'n') + R"(","query_interval":3600})");
  EXPECT_EQ(std::string(infos_.back().file_name), std::string(1023, 'n'));
  ASSERT_EQ(Poll().size(), 1u);
  Answer(Last(), "{" + kOk + R"(,"status":16,"file_id":")" +
                     std::string(600, 'i') + R"("})");
  EXPECT_EQ(std::string(infos_.back().file_id), std::string(511, 'i'));
}

TEST_F(ConversionFixture, LogHoldsNoUploadSecrets) {
  InitDocsLog(dir_, kDocsLogDebug);
  const std::string oss =
      R"("oss":{"endpoint":"E","access_key_id":"I",)"
      R"("access_key_secret":"OSS-SECRET-MARK",)"
      R"("security_token":"STS-TOKEN-MARK","bucket_name":"B",)"
      R"("object_name":"O"})";
  const std::string sfs =
      R"("sfs":{"api":"https://up.test/p","token":"SFS-TOKEN-MARK"})";
  manager_->UploadDocument(1, 1, File("a.pdf"));
  Drain();
  Answer(Last(), "{" + kOk + R"(,"doc_token":"DOC-TOKEN-MARK"})");
  Answer(Last(), "{" + kOk + R"(,"status":1,)" + oss + "}");
  ToFirstQuery(2);
  Answer(Last(), "{" + kOk + R"(,"status":1,)" + sfs + "}");
  ToFirstQuery(3);
  Answer(Last(), R"({"ret":{"code":5},"doc_token":"DOC-TOKEN-MARK",)" + oss +
                     "}");
  ToFirstQuery(4);
  Answer(Last(), R"({"ret":7,"doc_token":"DOC-TOKEN-MARK",)" + sfs + "}");
  ToFirstQuery(5);
  AnswerRaw(Last(), R"({"doc_token":"DOC-TOKEN-MARK",)" + sfs + "}");
  UninitDocsLog();

  const std::string log = RestoredLog(dir_);
  ASSERT_NE(log.find("json ret code != 0"), std::string::npos) << log;
  ASSERT_NE(log.find("json result invalid"), std::string::npos) << log;
  for (const char* secret : {"DOC-TOKEN-MARK", "OSS-SECRET-MARK",
                             "STS-TOKEN-MARK", "SFS-TOKEN-MARK"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

// The real poll timer: its ticks come from the "QueryConvertStatus" thread.
// A status report whose callback shuts the manager down and starts a new
// upload of the same seq ends the polls of the old conversion; the timer
// stops once no task is left. (A tick may find the map empty between the
// shutdown and the new admission and stop the timer already.)
TEST_F(ConversionFixture, TimerPollsUntilACallbackResetsAndRestarts) {
  manager_->Init();
  const DocConverManagerCallback recorder = *callbacks_;
  int converting = 0;
  size_t sentAtReset = 0;
  callbacks_->OnConvertStatus = [&](u32 seq, int code,
                                    const MivoDocsConvertInfo* info) {
    recorder.OnConvertStatus(seq, code, info);
    if (info->status == 4 && ++converting == 3) {
      manager_->Reset();
      sentAtReset = sent_.size();
      manager_->UploadDocument(1, 1, File("again.pdf", 77));
    }
  };
  ToFirstQuery(1);
  manager_->OnTaskConverting(1, "TK-1", 5);
  // Every poll is answered, also one that a tick sent while an answer was
  // being handled.
  size_t answered = sent_.size();
  while (converting < 3) {
    ASSERT_TRUE(WaitForPost());
    Drain();
    while (converting < 3 && answered < sent_.size()) {
      ASSERT_EQ(sent_[answered].body.GetMember("task_id").AsStdString(),
                "TK-1");
      Answer(answered++, "{" + kOk + R"(,"status":4})");
    }
  }
  Drain();  // the new upload asks for its token
  ASSERT_EQ(sent_.back().url, Url("/doc/get_token"));
  EXPECT_EQ(manager_->FindTask(1)->state, kConvertTaskCreated);
  // Passes while the new task exists re-arm the timer; none of them polls.
  for (int i = 0; i < 3; ++i) {
    manager_->PollPass();
    Drain();
  }
  EXPECT_TRUE(manager_->IsPollTimerRunning());
  Answer(Last(), R"({"ret":{"code":40003}})");  // the new upload ends
  EXPECT_EQ(manager_->TaskCount(), 0u);
  while (manager_->IsPollTimerRunning()) {
    ASSERT_TRUE(WaitForPost());
    Drain();
  }
  Drain();
  EXPECT_FALSE(manager_->IsPollTimerRunning());
  EXPECT_EQ(sent_.size(), sentAtReset + 1) << "only the new token request";
  EXPECT_EQ(converting, 3);
}

// A scripted service answering in random order, with cancels and poll
// passes in between: every upload that is not cancelled ends with exactly
// one final report, after which nothing is reported for it; every cancel is
// answered exactly once.
TEST_F(ConversionFixture, RandomSchedulesReportEachUploadAndCancelOnce) {
  struct Scripted {
    std::string json;
    u32 result;
  };
  auto replyFor = [](const service_testing::SentRequest& request,
                     std::mt19937& random) {
    const unsigned roll = random() % 10;
    const std::string url = request.url;
    if (url == Url("/doc/get_token")) {
      return roll == 0 ? Scripted{R"({"ret":{"code":40003}})", 0}
                       : Scripted{"{" + kOk + R"(,"doc_token":"T"})", 0};
    }
    if (url == Url("/doc/cvt_doc")) {
      if (roll < 6) {
        return Scripted{"{" + kOk +
                            R"(,"status":4,"task_id":"TK","query_interval":3600})",
                        0};
      }
      return roll < 8 ? Scripted{"{" + kOk + R"(,"status":16})", 0}
                      : Scripted{"{}", 1300500};
    }
    if (url == Url("/doc/cancel_cvt")) {
      return Scripted{roll < 5 ? "{" + kOk + "}" : R"({"ret":{"code":9}})", 0};
    }
    static const char* const statuses[] = {"2", "2", "2", "4",
                                           "8", "16", "64", "0"};
    if (roll < 8) {
      return Scripted{"{" + kOk + R"(,"status":)" + statuses[roll] + "}", 0};
    }
    return roll == 8 ? Scripted{"{}", 1200007}
                     : Scripted{"{}", kTransportFrequencyRefused};
  };

  for (unsigned run = 0; run < 40; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    std::mt19937 random(run);
    const u32 base = 1000 * (run + 1);
    events_.clear();
    std::vector<size_t> open;
    size_t seen = sent_.size();
    std::set<u32> cancelSeqs;
    std::set<u32> cancelled;
    for (u32 i = 1; i <= 10; ++i) {
      manager_->UploadDocument(base + i, 1,
                               File("r" + std::to_string(i) + ".pdf", 10 + i));
    }
    Drain();
    for (int step = 0; step < 5000; ++step) {
      for (; seen < sent_.size(); ++seen) open.push_back(seen);
      if (open.empty() && manager_->TaskCount() == 0 &&
          manager_->PendingCount() == 0) {
        break;
      }
      const unsigned action = random() % 12;
      if (action == 0) {
        const u32 target = base + 1 + random() % 10;
        const u32 cancelSeq = base + 100 + step;
        cancelSeqs.insert(cancelSeq);
        cancelled.insert(target);
        manager_->Cancel(cancelSeq, target);
        Drain();
      } else if (action <= 3 || open.empty()) {
        manager_->PollPass();
        Drain();
      } else {
        const size_t pick = random() % open.size();
        const size_t index = open[pick];
        open.erase(open.begin() + pick);
        const Scripted reply = replyFor(sent_[index], random);
        Answer(index, reply.json, reply.result);
      }
    }
    ASSERT_TRUE(open.empty());
    ASSERT_EQ(manager_->TaskCount(), 0u);
    ASSERT_EQ(manager_->PendingCount(), 0u);

    std::map<u32, int> cancelReports;
    std::map<u32, int> finals;
    std::set<u32> ended;
    for (const std::string& event : events_) {
      char kind[8] = {0};
      unsigned seq = 0;
      int code = 0;
      char rest[64] = {0};
      ASSERT_GE(sscanf(event.c_str(), "%7s %u %d %63s", kind, &seq, &code,
                       rest),
                3)
          << event;
      if (std::string(kind) == "cancel") {
        ++cancelReports[seq];
        continue;
      }
      if (cancelled.count(seq)) continue;
      EXPECT_EQ(ended.count(seq), 0u) << "after the end: " << event;
      const bool isStatus = std::string(kind) == "st";
      const u32 status = isStatus ? static_cast<u32>(atoi(rest)) : 0;
      const bool final =
          code != 0 || (isStatus && status != 2 && status != 4 && status != 8);
      if (final) {
        ++finals[seq];
        ended.insert(seq);
      }
    }
    for (u32 cancelSeq : cancelSeqs) {
      EXPECT_EQ(cancelReports[cancelSeq], 1) << cancelSeq;
    }
    for (u32 i = 1; i <= 10; ++i) {
      if (!cancelled.count(base + i)) EXPECT_EQ(finals[base + i], 1) << i;
    }
  }
}

}  // namespace
}  // namespace MIVO
