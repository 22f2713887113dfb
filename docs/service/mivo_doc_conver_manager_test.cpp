/*
 * Drives the upload, load, query, cancel, polling and reset paths of the document manager through
 * a fixture and checks which requests go out and which callbacks fire. Manager calls post work
 * that Drain runs; the requests collect in sent_, and Answer replies to the one at a given index,
 * which can set off the next request without another Drain. An upload fetches a token of its own
 * before its status query, while loads and queries reuse a cached one for their access request.
 * The recording vectors grow through a test unless cleared, so indexes depend on the order of
 * earlier steps.
 */
#include "docs/service/mivo_doc_conver_manager.h"

#include <dirent.h>
#include <stdio.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/mivo_deployment.h"
#include "docs/api/log/mivo_docs_log.h"
#include "docs/service/mivo_manager_fixture.h"
#include "gtest/gtest.h"
#include "logger/mivo_log_scramble.h"
#include "utils/mivoencode.h"
#include "utils/mivojson.h"
#include "xplatform/common/mivofile_testdir.h"
#include "xplatform/common/mivotime.h"

namespace MIVO {
namespace {

using service_testing::kHost;
using service_testing::ManagerFixture;
using service_testing::RestoredLog;

// Four uploads end in the local checks, before any request. The verdict depends on operation and
// extension together: operation 6 is refused here for a pdf, while the next test gets a pptx
// through with the same operation.
TEST_F(ManagerFixture, FileChecksReportOnceAndEndTheTask) {
  manager_->UploadDocument(1, 1, File("a.xyz"));
  manager_->UploadDocument(2, 1, File("empty.pdf", 0));
  manager_->UploadDocument(3, 6, File("r6.pdf"));
  manager_->UploadDocument(4, 4, File("r4.png"));
  EXPECT_TRUE(uploading_.empty()) << "operations always post";
  Drain();
  ASSERT_EQ(uploading_.size(), 3u);
  EXPECT_EQ(uploading_[0].seq, 1u);
  EXPECT_EQ(uploading_[0].code, -108);
  // The extension is refused with no hash to report, unlike a failure after the token request,
  // where the callback carries the task's file hash.
  EXPECT_EQ(uploading_[0].hash, "");
  EXPECT_EQ(uploading_[1].seq, 3u);
  EXPECT_EQ(uploading_[1].code, -120);
  EXPECT_EQ(uploading_[2].seq, 4u);
  EXPECT_EQ(uploading_[2].code, -120);
  // The empty file takes another route than the refused ones: it is reported as a status, 1024
  // with code 0, and adds no entry to uploading_.
  ASSERT_EQ(statuses_.size(), 1u);
  EXPECT_EQ(statuses_[0].seq, 2u);
  EXPECT_EQ(statuses_[0].code, 0);
  EXPECT_EQ(statuses_[0].status, 1024u);
  EXPECT_EQ(manager_->TaskCount(), 0u);
  EXPECT_TRUE(sent_.empty());
}

// Follows one upload through its first two requests. The token reply is handled inside Answer, so
// the status query is in sent_ with no Drain in between.
TEST_F(ManagerFixture, TokenReplyLeadsToTheFirstStatusQuery) {
  manager_->UploadDocument(7, 6, File("deck.pptx"));
  Drain();
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].url, std::string(kHost) + "/doc/get_token");
  EXPECT_EQ(sent_[0].body.GetMember("timestamp").AsUInt64(), 1700000000u);
  // The signature can be compared with a constant because the request's inputs, such as the
  // timestamp checked above, are the same on each run.
  EXPECT_EQ(sent_[0].body.GetMember("sign").AsStdString(),
            "e03c1762512fc7795a943b2fb2c97101");
  Answer(0, R"({"ret":{"code":0},"doc_token":"T1"})");
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[1].url, std::string(kHost) + "/doc/query_status");
  EXPECT_EQ(sent_[1].body.GetMember("doc_token").AsStdString(), "T1");
  // Both type numbers come from the upload call: operation 6 with a pptx gives 512 as the expected
  // type and 1 as the file's own type.
  EXPECT_EQ(sent_[1].body.GetMember("expect_file_type").AsInt(), 512);
  EXPECT_EQ(sent_[1].body.GetMember("file_type").AsInt(), 1);
  EXPECT_EQ(manager_->FindTask(7)->doc_token, "T1");
  Answer(1, R"({"ret":{"code":0},"status":1})");
  ASSERT_EQ(status_replies_.size(), 1u);
  EXPECT_EQ(status_replies_[0].seq, 7u);
  EXPECT_EQ(status_replies_[0].extra, 0) << "the first query is no poll";
  EXPECT_TRUE(uploading_.empty());
}

TEST_F(ManagerFixture, FailedTokenRepliesEndTheUploadWithTheirCode) {
  // Here result is the transport outcome handed to Answer beside the reply body, and code is what
  // the upload callback must report.
  struct Case {
    const char* name;
    const char* reply;
    u32 result;
    int code;
  };
  // The three rows separate the sources of a failure: a service code is passed on unchanged
  // (40003), an accepted reply lacking doc_token becomes -103, and a transport failure becomes
  // -102 whatever the body holds.
  const Case cases[] = {
      {"wrong signature", R"({"ret":{"code":40003}})", 0, 40003},
      {"accepted without token", R"({"ret":{"code":0}})", 0, -103},
      {"unresolved host", "{}", 1200006, -102},
  };
  // Incremented before each use, so the cases run as 11, 12 and 13 and no sequence number repeats
  // on the shared manager.
  u32 seq = 10;
  for (const Case& c : cases) {
    uploading_.clear();
    sent_.clear();
    manager_->UploadDocument(++seq, 1, File("doc.pdf"));
    Drain();
    ASSERT_EQ(sent_.size(), 1u) << c.name;
    // Copied before the reply is delivered, because the failure removes the task and FindTask
    // would have nothing to return afterwards.
    const std::string hash = manager_->FindTask(seq)->file_hash;
    Answer(0, c.reply, c.result);
    ASSERT_EQ(uploading_.size(), 1u) << c.name;
    EXPECT_EQ(uploading_[0].code, c.code) << c.name;
    EXPECT_EQ(uploading_[0].hash, hash) << c.name;
    EXPECT_EQ(manager_->TaskCount(), 0u) << c.name;
    EXPECT_EQ(sent_.size(), 1u) << c.name << ": nothing more is sent";
  }
}

TEST_F(ManagerFixture, UnsendableRequestsFailThroughTheCallbacks) {
  host_ = "";  // no service host: the URL is the bare path
  manager_->UploadDocument(1, 1, File("doc.pdf"));
  // This Drain must come before host_ is restored: the upload is only posted so far, and the host
  // has to be empty when its request is built.
  Drain();
  engine_stopped_ = true;
  host_ = kHost;
  manager_->UploadDocument(2, 1, File("doc2.pdf"));
  // The query needs a token first, so it is that token request which cannot go out; the failure
  // still arrives under the query's own kind, "cache".
  manager_->QueryDocsInfo(3, "F1", Query_Cache, "", "");
  Drain();
  ASSERT_EQ(uploading_.size(), 2u);
  EXPECT_EQ(uploading_[0].code, -101);
  EXPECT_EQ(uploading_[1].code, -101);
  ASSERT_EQ(actions_.size(), 1u);
  EXPECT_EQ(actions_[0].code, -101);
  EXPECT_EQ(actions_[0].kind, "cache");
  EXPECT_EQ(manager_->TaskCount(), 0u);
}

// Admission has a gap between its limits: up to eight tasks run, but a waiting upload is let in
// only once fewer than seven remain. The first cancel goes from 8 to 7 and admits nothing; the
// second goes from 7 to 6 and admits number 9, which makes 7 again.
TEST_F(ManagerFixture, EightRunNinthWaitsAndCancelsAdmitIt) {
  for (u32 seq = 1; seq <= 9; ++seq) {
    manager_->UploadDocument(seq, 1, File("f" + std::to_string(seq) + ".pdf"));
  }
  Drain();
  EXPECT_EQ(manager_->TaskCount(), 8u);
  EXPECT_EQ(manager_->PendingCount(), 1u);
  EXPECT_EQ(CountSent("/doc/get_token"), 8u);

  manager_->Cancel(100, 3);  // state 0: dropped at once
  Drain();
  ASSERT_EQ(cancels_.size(), 1u);
  EXPECT_EQ(cancels_[0].seq, 100u);
  EXPECT_EQ(cancels_[0].code, 0);
  EXPECT_EQ(manager_->TaskCount(), 7u);
  EXPECT_EQ(CountSent("/doc/get_token"), 8u) << "seven left: nothing starts";

  manager_->Cancel(101, 5);
  Drain();
  EXPECT_EQ(manager_->TaskCount(), 7u);
  EXPECT_EQ(manager_->PendingCount(), 0u);
  // The admitted upload keeps its original sequence number, and its token request is the ninth one
  // sent.
  EXPECT_NE(manager_->FindTask(9), nullptr);
  EXPECT_EQ(CountSent("/doc/get_token"), 9u);

  // The cancelled task's token reply finds no task.
  Answer(2, R"({"ret":{"code":0},"doc_token":"T"})");
  // Index 2 in sent_ is the token request of upload 3. Its late reply is still reported to the
  // upload callback, with -6, though the cancel itself was already answered with 0.
  ASSERT_EQ(uploading_.size(), 1u);
  EXPECT_EQ(uploading_[0].seq, 3u);
  EXPECT_EQ(uploading_[0].code, -6);

  // No upload has the number 42, so the cancel is answered with -2 instead of being dropped
  // silently.
  manager_->Cancel(102, 42);
  Drain();
  EXPECT_EQ(cancels_.back().code, -2);
}

TEST_F(ManagerFixture, WaitingUploadCancelledNeverStarts) {
  for (u32 seq = 1; seq <= 9; ++seq) {
    manager_->UploadDocument(seq, 1, File("f" + std::to_string(seq) + ".pdf"));
  }
  Drain();
  manager_->Cancel(200, 9);
  Drain();
  EXPECT_EQ(cancels_.back().code, 0);
  EXPECT_EQ(manager_->PendingCount(), 0u);
  // Two more cancels bring the tasks from 8 to 6, the level at which a waiting upload would be
  // admitted. Without them the test would pass even if number 9 were still queued.
  manager_->Cancel(201, 1);
  manager_->Cancel(202, 2);
  Drain();
  EXPECT_EQ(CountSent("/doc/get_token"), 8u);
  EXPECT_EQ(manager_->FindTask(9), nullptr);
}

// The lifetime counts from the fetch and is not extended by use: the token serves a load at 1199
// s, yet the load one second later has to ask for a new one.
TEST_F(ManagerFixture, AccessTokenIsReusedForTwelveHundredSeconds) {
  manager_->LoadDocument(1, "F1", "");
  Drain();
  ASSERT_EQ(CountSent("/doc/get_token"), 1u);
  Answer(0, R"({"ret":{"code":0},"doc_token":"T1"})");
  ASSERT_EQ(CountSent("/doc/access"), 1u);
  // An empty key leaves the member out of the body altogether; the second load, which passes
  // "key", does send it.
  EXPECT_FALSE(sent_[1].body.HasMember("auth_key"));
  EXPECT_EQ(sent_[1].body.GetMember("doc_token").AsStdString(), "T1");
  EXPECT_EQ(sent_[1].body.GetMember("file_id").AsStdString(), "F1");
  ASSERT_EQ(access_replies_.size(), 0u);
  Answer(1, R"({"ret":{"code":0}})");
  ASSERT_EQ(access_replies_.size(), 1u);
  // The reply's extra tells the handler how the token was obtained: Get_ConvertInfo for one
  // fetched for this load, Get_ConvertInfo_Token for a cached one.
  EXPECT_EQ(access_replies_[0].extra, Get_ConvertInfo);

  mivo_clock_set_test_offset_ms(1199 * 1000);
  manager_->LoadDocument(2, "F2", "key");
  Drain();
  EXPECT_EQ(CountSent("/doc/get_token"), 1u) << "reused at t+1199";
  EXPECT_EQ(sent_.back().body.GetMember("auth_key").AsStdString(), "key");
  Answer(sent_.size() - 1, R"({"ret":{"code":0}})");
  EXPECT_EQ(access_replies_.back().extra, Get_ConvertInfo_Token);

  mivo_clock_set_test_offset_ms(1200 * 1000);
  manager_->LoadDocument(3, "F3", "");
  Drain();
  EXPECT_EQ(CountSent("/doc/get_token"), 2u) << "fetched anew at t+1200";
}

// A cached token the service refuses (40002) is dropped: a new one is asked
// for, the refused request is sent again once with it, and the caller hears
// only that second answer. A refusal of a token fetched for the request
// itself is the answer.
TEST_F(ManagerFixture, ARefusedCachedTokenIsReplacedAndTheQueryAskedAgainOnce) {
  const char kRefused[] = R"({"ret":{"code":40002}})";
  const struct {
    const char* name;
    ExcuteAction action;
    const char* second;  // the answer to the query sent again
    u32 code;
  } cases[] = {
      {"load", Get_ConvertInfo, R"({"ret":{"code":0}})", 0},
      {"save-as", File_SaveAs, R"({"ret":{"code":0}})", 0},
      {"cache save", Cache_Save, R"({"ret":{"code":0}})", 0},
      {"load, new token refused too", Get_ConvertInfo, kRefused, 40002},
  };
  u32 seq = 0;
  for (const auto& c : cases) {
    // A token cached by an earlier query.
    manager_->QueryDocsInfo(++seq, "F0", Query_FileInfo, "", "");
    Drain();
    Answer(Last(), R"({"ret":{"code":0},"doc_token":"OLD"})");
    Answer(Last(), R"({"ret":{"code":0}})");
    const size_t tokens = CountSent("/doc/get_token");
    // The priming query has already left one access reply, so both counters are taken as baselines
    // here and later checks compare against them.
    const size_t replies = access_replies_.size();

    if (c.action == Get_ConvertInfo) {
      manager_->LoadDocument(++seq, "F1", "");
    } else {
      manager_->QueryDocsInfo(++seq, "F1", c.action, "", "");
    }
    Drain();
    ASSERT_EQ(sent_.back().body.GetMember("doc_token").AsStdString(), "OLD")
        << c.name;
    Answer(Last(), kRefused);
    // The first refusal must stay hidden from the handler, or the caller would hear two answers
    // for one sequence number.
    EXPECT_EQ(access_replies_.size(), replies) << c.name << ": not yet";
    ASSERT_EQ(CountSent("/doc/get_token"), tokens + 1) << c.name;
    Answer(Last(), R"({"ret":{"code":0},"doc_token":"NEW"})");
    EXPECT_EQ(sent_.back().body.GetMember("doc_token").AsStdString(), "NEW")
        << c.name;
    Answer(Last(), c.second);
    ASSERT_EQ(access_replies_.size(), replies + 1) << c.name;
    EXPECT_EQ(access_replies_.back().seq, seq) << c.name;
    // In the last row the new token is refused as well, and 40002 is delivered as the answer; the
    // unchanged token count below shows that there is no third attempt.
    EXPECT_EQ(access_replies_.back().result, c.code) << c.name;
    EXPECT_EQ(CountSent("/doc/get_token"), tokens + 1) << c.name;
    EXPECT_EQ(manager_->OutstandingCount(), 0u) << c.name;
    // Without the reset, NEW would still be cached and the next case's priming query would skip
    // its token request, so the OLD reply would go to an access request instead.
    manager_->Reset();  // no token kept for the next case
  }
}

// Three loads and queries fail before an access request is sent. None of them leaves a usable
// token, so each asks for its own, at indexes 0, 1 and 2 of sent_.
TEST_F(ManagerFixture, AccessFailuresReachTheActionCallback) {
  manager_->QueryDocsInfo(1, "F1", Query_Cache, "", "");
  Drain();
  Answer(0, "{}", 1200006);
  ASSERT_EQ(actions_.size(), 1u);
  EXPECT_EQ(actions_[0].code, -102);
  EXPECT_EQ(actions_[0].kind, "cache");
  EXPECT_EQ(CountSent("/doc/access"), 0u);

  manager_->LoadDocument(2, "F2", "");
  Drain();
  Answer(1, R"({"ret":{"code":0}})");  // accepted, no token
  EXPECT_EQ(actions_.back().code, -103);
  EXPECT_EQ(actions_.back().kind, "load");

  // With an empty file id and an action value of 17, the token is still fetched first; the request
  // ends with -2 only after that reply has arrived.
  manager_->QueryDocsInfo(3, "", static_cast<ExcuteAction>(17), "", "");
  Drain();
  Answer(2, R"({"ret":{"code":0},"doc_token":"T"})");
  EXPECT_EQ(actions_.back().code, -2);
  EXPECT_EQ(actions_.back().kind, "info") << "unknown actions are file info";
  EXPECT_EQ(CountSent("/doc/access"), 0u);
}

TEST_F(ManagerFixture, DelayedStatusQueryIsPostedWithItsDelay) {
  manager_->UploadDocument(1, 1, File("doc.pdf"));
  Drain();
  // A return of 0 means the query was accepted for posting. The token request is still unanswered
  // at this point, and that does not hold the query back.
  EXPECT_EQ(manager_->QueryStatusByFile(1, 3000), 0u);
  EXPECT_EQ(CountSent("/doc/query_status"), 0u);
  ASSERT_FALSE(delays_.empty());
  EXPECT_EQ(delays_.back(), 3000u);
  // Drain runs delayed work as well without waiting out the 3000 ms, so the delay is checked
  // through delays_ and not through elapsed time.
  Drain();
  EXPECT_EQ(CountSent("/doc/query_status"), 1u);
}

TEST_F(ManagerFixture, ResetForgetsTasksWaitingUploadsAndToken) {
  for (u32 seq = 1; seq <= 9; ++seq) {
    manager_->UploadDocument(seq, 1, File("f" + std::to_string(seq) + ".pdf"));
  }
  manager_->LoadDocument(20, "F", "");
  Drain();
  // Index 8 is the load's token request: eight uploads hold 0 to 7, and the ninth is waiting and
  // has sent nothing. Its reply fills the token cache that the reset must clear.
  Answer(8, R"({"ret":{"code":0},"doc_token":"T"})");
  manager_->Reset();
  EXPECT_EQ(manager_->TaskCount(), 0u);
  EXPECT_EQ(manager_->PendingCount(), 0u);
  const size_t tokens = CountSent("/doc/get_token");
  manager_->LoadDocument(21, "F", "");
  Drain();
  EXPECT_EQ(CountSent("/doc/get_token"), tokens + 1);
}

// A shutdown answers everything it drops, once, and nothing of the old
// session is answered again afterwards.
TEST_F(ManagerFixture, ResetAnswersEveryOutstandingRequestOnce) {
  for (u32 seq = 1; seq <= 9; ++seq) {  // 8 tasks and one waiting upload
    manager_->UploadDocument(seq, 1, File("f" + std::to_string(seq) + ".pdf"));
  }
  manager_->QueryDocsInfo(20, "F", Query_Cache, "", "");
  Drain();
  Answer(0, R"({"ret":{"code":0},"doc_token":"T"})");  // task 1: status out
  // Set by hand because the state decides how a cancel works: a task in state 0 is dropped
  // locally, while a converting one needs a request to the service, which leaves the cancel
  // outstanding for the reset.
  manager_->FindTask(1)->state = kConvertTaskConverting;
  manager_->Cancel(30, 1);  // converting: "/doc/cancel_cvt" goes out
  manager_->UploadDocument(40, 1, File("late.pdf"));  // admission queued
  Drain();
  ASSERT_EQ(CountSent("/doc/cancel_cvt"), 1u);
  manager_->UploadDocument(41, 1, File("queued.pdf"));  // not drained yet
  const size_t sentBefore = sent_.size();

  manager_->Reset();
  EXPECT_EQ(manager_->OutstandingCount(), 0u);
  std::map<u32, int> uploads;
  for (const Upload& u : uploading_) {
    // emplace returns false for a key already present, so a second answer to the same upload fails
    // here even if its code is the same.
    EXPECT_TRUE(uploads.emplace(u.seq, u.code).second) << u.seq;
  }
  // The list covers each stage an upload can be in at the reset: a task with its status query out
  // (1), tasks awaiting a token (2, 8), waiting uploads (9, 40) and one whose work is still posted
  // (41).
  for (u32 seq : {1u, 2u, 8u, 9u, 40u, 41u}) {
    ASSERT_EQ(uploads.count(seq), 1u) << seq;
    EXPECT_EQ(uploads[seq], -113) << seq;
  }
  EXPECT_EQ(uploading_.front().hash.size(), 32u) << "a task's answer has its hash";
  ASSERT_EQ(actions_.size(), 1u);
  EXPECT_EQ(actions_[0].seq, 20u);
  EXPECT_EQ(actions_[0].code, -113);
  ASSERT_EQ(cancels_.size(), 1u);
  EXPECT_EQ(cancels_[0].seq, 30u);
  // The cancel succeeds although the service has not replied, since the reset has dropped the task
  // it was meant to end.
  EXPECT_EQ(cancels_[0].code, 0);

  // Replies and queued work of the old session change nothing now.
  const size_t answers = uploading_.size() + actions_.size() + cancels_.size();
  // The reply carries both a token and a status so that any old request, whichever kind it was,
  // would have something to act on. The Drain after the loop then runs the work left over from
  // upload 41.
  for (size_t i = 0; i < sentBefore; ++i) {
    Answer(i, R"({"ret":{"code":0},"doc_token":"T","status":4})");
  }
  Drain();
  EXPECT_EQ(uploading_.size() + actions_.size() + cancels_.size(), answers);
  EXPECT_EQ(sent_.size(), sentBefore) << "nothing sent for dropped work";
  EXPECT_TRUE(status_replies_.empty());
  EXPECT_EQ(manager_->TaskCount(), 0u);
}

// Until the status and access replies are read, a reply ends its request
// with its failure code, or -101 when the service accepted it.
TEST_F(ManagerFixture, RepliesWithoutTheirHandlerEndTheirRequest) {
  manager_->SetStatusReplyHandler(nullptr);
  manager_->SetAccessReplyHandler(nullptr);
  manager_->UploadDocument(1, 1, File("a.pdf"));
  manager_->UploadDocument(2, 1, File("b.pdf"));
  manager_->QueryDocsInfo(3, "F", Query_FileInfo, "", "");
  Drain();
  // Indexes 0 to 2 are the three token requests in call order. Answering them in that order puts
  // the two status queries at 3 and 4 and the access request at 5.
  Answer(0, R"({"ret":{"code":0},"doc_token":"T"})");
  Answer(1, R"({"ret":{"code":0},"doc_token":"T"})");
  Answer(2, R"({"ret":{"code":0},"doc_token":"T"})");
  ASSERT_EQ(CountSent("/doc/query_status"), 2u);
  ASSERT_EQ(CountSent("/doc/access"), 1u);
  Answer(3, R"({"ret":{"code":0},"status":1})");
  Answer(4, R"({"ret":{"code":55}})");
  Answer(5, "{}", 1300404);
  ASSERT_EQ(uploading_.size(), 2u);
  EXPECT_EQ(uploading_[0].code, -101);
  EXPECT_EQ(uploading_[1].code, 55);
  ASSERT_EQ(actions_.size(), 1u);
  // The transport failure of the access request also ends as -101 here, whereas a failed token
  // request reports -102.
  EXPECT_EQ(actions_[0].code, -101);
  EXPECT_EQ(manager_->TaskCount(), 0u);
  EXPECT_EQ(manager_->OutstandingCount(), 0u);
}

// The timer is one-shot per pass: a tick posts a pass, and that pass arms the timer again only
// while tasks are left. The 5 ms interval keeps the waits short.
TEST_F(ManagerFixture, PollTimerRunsWhileTasksRemain) {
  manager_->Init();
  manager_->UploadDocument(1, 1, File("doc.pdf"));
  Drain();
  Answer(0, R"({"ret":{"code":0},"doc_token":"T1"})");
  ASSERT_EQ(CountSent("/doc/query_status"), 1u);
  EXPECT_FALSE(manager_->IsPollTimerRunning());
  // Armed: running, or its tick (which stops it until the pass the tick
  // posts arms it again) already came; 5 ms pass before the next line
  // whenever the machine is busy.
  auto armed = [this] {
    return manager_->IsPollTimerRunning() || WaitForPost();
  };

  manager_->OnTaskConverting(1, "TASK-9", 5);
  EXPECT_TRUE(armed());
  EXPECT_EQ(manager_->poll_interval_ms(), 5u);
  ASSERT_TRUE(WaitForPost());
  Drain();  // the first pass: re-armed, one poll
  EXPECT_TRUE(armed());
  ASSERT_EQ(CountSent("/doc/query_status"), 2u);
  EXPECT_EQ(sent_.back().body.GetMember("task_id").AsStdString(), "TASK-9");
  // The refusal is about polls alone. The first status query is also still unanswered, yet it did
  // not stop the poll sent by the pass above.
  EXPECT_EQ(manager_->QueryStatusByTask(1), 0xFFFFFFFFu) << "one in flight";

  ASSERT_TRUE(WaitForPost());
  Drain();  // a pass while the poll is out sends nothing
  EXPECT_EQ(CountSent("/doc/query_status"), 2u);
  Answer(sent_.size() - 1, R"({"ret":{"code":0},"status":4})");
  // One reply in total, because the first status query is left unanswered throughout; this one
  // therefore belongs to the poll.
  ASSERT_EQ(status_replies_.size(), 1u);
  EXPECT_EQ(status_replies_.back().extra, 1) << "a poll";

  // The timer is still armed when the task goes, so one more tick and pass follow; that pass finds
  // nothing to poll and does not arm it again.
  manager_->UploadTaskRemove(1);
  ASSERT_TRUE(WaitForPost());
  Drain();  // no task left: the timer stays stopped
  EXPECT_FALSE(manager_->IsPollTimerRunning());
  // The same value as for a poll in flight, so a caller cannot tell a missing task from a busy one
  // by the return alone.
  EXPECT_EQ(manager_->QueryStatusByTask(1), 0xFFFFFFFFu);
}

TEST_F(ManagerFixture, PollIntervalZeroMeansTwoSeconds) {
  manager_->UploadDocument(1, 1, File("doc.pdf"));
  Drain();
  manager_->OnTaskConverting(1, "T", 0);
  EXPECT_EQ(manager_->poll_interval_ms(), 2000u);
  // With two seconds until the first tick, the timer can be checked directly, without the
  // allowance for an early tick that the 5 ms test needs.
  EXPECT_TRUE(manager_->IsPollTimerRunning());
}

// Sends secrets through each logging path: token requests, their replies, an access request with
// an auth key, a refused access reply and a URL that cannot be built. The log is then searched for
// their values and their field names.
TEST_F(ManagerFixture, LogHoldsNoBodyTokenOrSignature) {
  InitDocsLog(dir_, kDocsLogDebug);
  manager_->UploadDocument(1, 1, File("doc.pdf"));
  manager_->LoadDocument(2, "F1", "AUTHKEY-secret");
  Drain();
  const std::string sentBody =
      sent_[0].body.ToString();  // the opened token request
  Answer(0, R"({"ret":{"code":0},"doc_token":"TOKEN-secret"})");
  Answer(1, R"({"ret":{"code":0},"doc_token":"TOKEN-secret"})");
  Answer(sent_.size() - 1, R"({"ret":{"code":7},"doc_token":"TOKEN-secret"})");
  host_ = "";
  manager_->LoadDocument(3, "F1", "");
  Drain();
  // The log is closed before it is read back, so that the search covers what was written up to the
  // last failed load.
  UninitDocsLog();

  const std::string log = RestoredLog(dir_);
  // These two checks guard the ones below: an empty or unreadable log would contain no secret
  // either, and the test would pass without proving anything.
  ASSERT_NE(log.find("content: "), std::string::npos) << log;
  ASSERT_NE(log.find("invalid get url: "), std::string::npos) << log;
  const std::string signHex = UTILS::HexEncode(
      CONFIG::GetDeployment().test_app_sign.data(), 16).c_str();
  for (const std::string& secret :
       {std::string("TOKEN-secret"), std::string("e03c1762512fc7795a943b2fb2c97101"),
        signHex, std::string("\"s\":"), std::string("doc_token"),
        std::string("\"sign\""), std::string("AUTHKEY-secret")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
  // Confirms that the signature searched for is the one really sent; with a stale constant, its
  // absence from the log would mean nothing.
  EXPECT_NE(sentBody.find("e03c1762512fc7795a943b2fb2c97101"),
            std::string::npos);
}

}  // namespace
}  // namespace MIVO
