// Log uploads against the stand-in log credential service and object
// storage on docs.test, run on this process's own controller: its HTTP
// engine (with the test root) carries both requests.
#include "docs/api/mivo_docs_log_upload.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/mivo_deployment.h"
#include "docs/api/log/mivo_docs_log.h"
#include "docs/api/mivo_callback_bridge.h"
#include "docs/api/mivo_doc_service_testing.h"
#include "docs/api/mivo_docs_impl.h"
#include "docs/api/mivo_docs_testing.h"
#include "docs/api/mivo_folio_test_host.h"
#include "kernel/mivo_connection_http.h"
#include "logger/mivo_log_connection_center.h"
#include "logger/mivo_log_upload_test_util.h"
#include "logger/mivo_logger.h"
#include "testing/mivo_mailbox_testing.h"
#include "utils/mivojson.h"
#include "xplatform/common/mivofile.h"
#include "xplatform/common/mivofile_testdir.h"

namespace {

const ::testing::Environment* const g_host_environment =
    ::testing::AddGlobalTestEnvironment(
        new mivo_docs_testing::FolioTestHost::Environment());

constexpr unsigned kAppId = 62;
constexpr int kWaitMs = 120000;

mivo_testing::Mailbox<std::pair<unsigned, int>> g_inits;

void OnInit(unsigned seq, int error, void*) { g_inits.Put({seq, error}); }

// What one package's completion saw.
struct Outcome {
  int code = 1;
  std::string url;
  std::string file_path;
  std::string file_name;
  std::string zip_path;
};

MIVO::LOGGER::MivoLogUploadCallback Into(
    std::shared_ptr<mivo_testing::Mailbox<Outcome>> box) {
  return [box](const std::shared_ptr<MIVO::LOGGER::MivoLogUploadPkg>& package,
               MIVO::LOGGER::MivoLogErrorCode code, const void*) {
    box->Put({code, package->GetUrl(), package->GetFilePath(),
              package->GetFileName(), package->zip_path});
  };
}

class LogUploadTest : public mivo::testing::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    MIVO_REQUIRE_STANDIN_HOST();
    impl_ = MIVO::MivoDocsImpl::GetInstance();
    mivo_docs_testing::SetCallbacks(
        impl_, {{MIVO::kSlotInit, reinterpret_cast<void*>(&OnInit)}});
    ASSERT_TRUE(Host().Ok("docs-reset"));
    ASSERT_TRUE(Host().Ok("logauth-reset"));
    const std::string sign(32, 'w');
    ASSERT_TRUE(mivo_docs_testing::RegisterApp(Host(), kAppId, sign));
    ASSERT_TRUE(Host().Ok("preference " + std::to_string(kAppId) + " {}"));
    log_folder_ = dir_ + "/logs";
    ASSERT_EQ(impl_->SetLogFolder(log_folder_, MIVO::kDocsLogDebug), 0);
    const size_t before = g_inits.Get().size();
    const unsigned init = impl_->Init(
        kAppId, reinterpret_cast<const unsigned char*>(sign.data()), 32,
        dir_ + "/app");
    ASSERT_TRUE(g_inits.WaitFor(before + 1, kWaitMs));
    ASSERT_EQ(g_inits.Get()[before], std::make_pair(init, 0));
  }

  void TearDown() override {
    if (impl_ != nullptr) {
      impl_->Uninit();
      Host().Ok("fault /crash_report/auth clear");
      Host().Ok("fault /logs/fixed.zip clear");
      Host().Ok("release");
      Host().Ok("logauth-reset");
    }
    FileTest::TearDown();
  }

  mivo_testing::StandInHost& Host() {
    return *mivo_docs_testing::FolioTestHost::Get().standin();
  }

  // The requests the credential stand-in opened, in order.
  std::vector<MIVO::UTILS::JsonNode> AuthRequests() {
    return mivo_docs_testing::DocServiceList(Host(), "logauth-requests");
  }

  size_t Puts() {
    size_t puts = 0;
    for (const auto& request : Host().Requests()) {
      puts += request.method == "PUT";
    }
    return puts;
  }

  // A configured uploader of its own, signing like the documents one.
  std::shared_ptr<MIVO::LOGGER::MivoLogUploader> ProtocolUploader() {
    auto uploader = MIVO::LOGGER::GetLogUploader("LogProtocolTest");
    uploader->SetAppInfo(std::to_string(kAppId),
                         MIVO::CONFIG::GetDeployment().log_upload_signing,
                         "MivoDocs", "1.0.0");
    return uploader;
  }

  // Uploads one small file with `uploader` and returns the outcome.
  Outcome UploadFile(MIVO::LOGGER::MivoLogUploader& uploader) {
    const std::string file = dir_ + "/a.log";
    FILE* out = fopen(file.c_str(), "wb");
    EXPECT_NE(out, nullptr);
    if (out != nullptr) {
      fputs("log text\n", out);
      fclose(out);
    }
    auto box = std::make_shared<mivo_testing::Mailbox<Outcome>>();
    uploader.UploadFiles({file}, Into(box), nullptr);
    EXPECT_TRUE(box->WaitFor(1, kWaitMs));
    // The zip goes in the step that called the completion.
    MIVO::LOGGER::testing::DrainLoggerWorker();
    return box->Get().empty() ? Outcome() : box->Get()[0];
  }

  MIVO::MivoDocsImpl* impl_ = nullptr;
  std::string log_folder_;
};

// Runs a command and returns its standard output.
std::string Output(const std::string& command) {
  return mivo_docs_testing::RunCommand(command).output;
}

TEST_F(LogUploadTest, DocumentsLogReachesStorageWholeAndInOrder) {
  for (int i = 0; i < 40; ++i) {
    impl_->WriteLog(3, "written line " + std::to_string(i));
  }
  MIVO_DOCS_LOG(MIVO::kDocsLogNotice, MIVO::kLogLocal, "facade line %d", 40);
  auto box = std::make_shared<mivo_testing::Mailbox<Outcome>>();
  MIVO::UploadDocsLogs(Into(box));
  ASSERT_TRUE(box->WaitFor(1, kWaitMs));
  MIVO::LOGGER::testing::DrainLoggerWorker();
  const Outcome outcome = box->Get()[0];
  ASSERT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.file_path, std::to_string(kAppId));
  const std::string object = "logs/62/" + outcome.file_name;
  EXPECT_EQ(outcome.url, "https://bucket.docs.test/" + object);

  // One accepted request, sent with the application id as its file path.
  const auto requests = AuthRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].GetMember("refusal").AsStdString(), "");
  EXPECT_EQ(requests[0].GetMember("path").AsStdString(), "/crash_report/auth");
  const MIVO::UTILS::JsonNode members = requests[0].GetMember("members");
  ASSERT_EQ(members.Size(), 10u);
  EXPECT_EQ(members.GetAt(5).GetAt(0).AsStdString(), "file_path");
  EXPECT_EQ(members.GetAt(5).GetAt(1).AsStdString(), "62");
  const std::string sign = members.GetAt(8).GetAt(1).AsStdString();

  // The stored zip: the ring files, restored line for line in order, and
  // "systeminfo.txt".
  const std::string stored = dir_ + "/stored";
  ASSERT_TRUE(mivofile_mkdirs(stored.c_str()));
  ASSERT_EQ(Host().Command("logauth-save /bucket/" + object + " " + stored +
                           "/got.zip")
                .compare(0, 3, "ok "),
            0);
  const std::string unzip =
      "/usr/bin/python3 -c 'import sys, zipfile; "
      "z = zipfile.ZipFile(sys.argv[1]); z.extractall(sys.argv[2]); "
      "print(\" \".join(sorted(z.namelist())))' '" +
      stored + "/got.zip' '" + stored + "/x'";
  const std::string names = Output(unzip);
  EXPECT_NE(names.find("mivodocslog"), std::string::npos) << names;
  EXPECT_NE(names.find("systeminfo.txt"), std::string::npos) << names;
  const std::string restored = Output(std::string(MIVO_LOGCAT_PATH) + " --ring " +
                                   stored + "/x/mivodocslog.txt 2>/dev/null");
  size_t at = 0;
  for (int i = 0; i < 40; ++i) {
    const std::string line = "written line " + std::to_string(i) + "\n";
    at = restored.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << restored;
  }
  EXPECT_NE(restored.find("[KEY_LOCAL][TestBody]["), std::string::npos);
  EXPECT_EQ(Output(std::string(MIVO_LOGCAT_PATH) + " " + stored +
                "/x/systeminfo.txt 2>/dev/null"),
            "Logs of MivoDocs\n");

  // The zip is gone from the log folder.
  const std::string zips = Output("ls '" + log_folder_ + "' | grep -c zip");
  EXPECT_EQ(zips, "0\n");

  // The library's engine still serves requests after the uploader stops.
  MIVO::LOGGER::GetLogUploader(MIVO::kDocsLogWriterName)->UnInit();
  mivo_testing::Mailbox<unsigned> finished;
  auto http = MIVO::CONNECTION::MivoConnectionHttp::GetInstance();
  MIVO::CONNECTION::MivoConnectionHttp* raw = http.get();
  ASSERT_NE(http->StartRequest(
                [raw](unsigned, std::shared_ptr<MIVO::CONNECTION::HttpClient>
                                    client) {
                  return raw->HttpClientGet(client, "https://docs.test/none");
                },
                [&finished](std::shared_ptr<MIVO::CONNECTION::HttpContext>
                                context) { finished.Put(context->error); },
                {}),
            0u);
  ASSERT_TRUE(finished.WaitFor(1, kWaitMs));
  EXPECT_EQ(finished.Get()[0], MIVO::CONNECTION::kConnErrHttpStatusBase + 404);

  // No secret in the library's log.
  MIVO::UninitDocsLog();
  const std::string log = mivo_docs_testing::RestoredDocsLog(log_folder_);
  ASSERT_NE(log.find("written line 39"), std::string::npos);
  const MIVO::CONFIG::Deployment& config = MIVO::CONFIG::GetDeployment();
  for (const std::string& secret :
       {std::string("logsecretmarker"), std::string("logsecuritytokenmarker"),
        std::string("Authorization"), sign, config.log_upload_signing,
        config.log_envelope_key, config.log_envelope_iv}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

TEST_F(LogUploadTest, UploadsWorkAgainAfterTheLibraryRestarts) {
  for (int round = 0; round < 2; ++round) {
    impl_->WriteLog(3, "round " + std::to_string(round));
    auto box = std::make_shared<mivo_testing::Mailbox<Outcome>>();
    MIVO::UploadDocsLogs(Into(box));
    ASSERT_TRUE(box->WaitFor(1, kWaitMs)) << round;
    EXPECT_EQ(box->Get()[0].code, 0) << round;
    MIVO::LOGGER::testing::DrainLoggerWorker();
    if (round == 0) {
      TearDown();
      SetUp();
    }
  }
  EXPECT_EQ(AuthRequests().size(), 1u);  // the stand-in was reset between
}

TEST_F(LogUploadTest, ProtocolOutcomesEndWithTheirCodes) {
  auto uploader = ProtocolUploader();
  const struct {
    const char* script;  // a stand-in command before the upload, or ""
    int code;
    size_t puts;  // PUT requests the upload made
  } cases[] = {
      {"", 0, 1},
      {"logauth-fail c17 1", -13, 0},
      {"logauth-fail c10010 1", -13, 0},
      {"logauth-fail c10013 1", -13, 0},
      {"logauth-fail noret 1", -13, 0},
      {"logauth-fail nooss 1", -13, 0},
      {"logauth-fail oss-object_name 1", -13, 0},
      {"logauth-fail nos 1", -13, 0},
      {"logauth-fail notjson 1", -13, 0},
      // Credentials the storage never issued: 403 on every try.
      {"logauth-fail badkey 1", -14, 6},
  };
  for (const auto& c : cases) {
    if (*c.script != '\0') {
      ASSERT_TRUE(Host().Ok(c.script)) << c.script;
    }
    const size_t puts = Puts();
    const Outcome outcome = UploadFile(*uploader);
    EXPECT_EQ(outcome.code, c.code) << c.script;
    EXPECT_EQ(Puts() - puts, c.puts) << c.script;
    EXPECT_EQ(outcome.url.empty(), c.code != 0) << c.script;
    EXPECT_FALSE(mivofile_exists(outcome.zip_path.c_str())) << c.script;
  }

  // Storage failing with 500.
  ASSERT_TRUE(Host().Ok("logauth-object logs/fixed.zip"));
  ASSERT_TRUE(Host().Ok("fault /logs/fixed.zip status 500"));
  EXPECT_EQ(UploadFile(*uploader).code, -14);
  ASSERT_TRUE(Host().Ok("fault /logs/fixed.zip clear"));
  EXPECT_EQ(UploadFile(*uploader).code, 0);

  // The credential service failing with 500 is tried six times.
  const size_t before = Host().RequestsFor("/crash_report/auth").size();
  ASSERT_TRUE(Host().Ok("fault /crash_report/auth status 500"));
  EXPECT_EQ(UploadFile(*uploader).code, -13);
  EXPECT_EQ(Host().RequestsFor("/crash_report/auth").size() - before, 6u);

  // A credential service sending its answer a byte at a time is cut off at
  // the time-out of each of the six tries. The time-out leaves room for a
  // try's connection and request on a loaded machine under the thread
  // sanitizer: a try cut off before its request left is not counted here.
  struct RestoreTimeOuts {
    ~RestoreTimeOuts() { MIVO::LOGGER::SetLogTransferTimeoutsForTesting(0, 0); }
  } restore;
  MIVO::LOGGER::SetLogTransferTimeoutsForTesting(1500, 0);
  const size_t beforeDrip = Host().RequestsFor("/crash_report/auth").size();
  ASSERT_TRUE(Host().Ok("fault /crash_report/auth drip"));
  EXPECT_EQ(UploadFile(*uploader).code, -13);
  EXPECT_EQ(Host().RequestsFor("/crash_report/auth").size() - beforeDrip, 6u);
  ASSERT_TRUE(Host().Ok("fault /crash_report/auth clear"));
}

TEST_F(LogUploadTest, TestEnvironmentUsesTheTestService) {
  auto uploader = ProtocolUploader();
  uploader->SetTestEnv(true);
  EXPECT_EQ(UploadFile(*uploader).code, 0);
  uploader->SetTestEnv(false);
  const auto requests = AuthRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].GetMember("path").AsStdString(),
            "/logtest/crash_report/auth");
}

TEST_F(LogUploadTest, ShutdownDuringTheRequestEndsWith12) {
  auto uploader = ProtocolUploader();
  ASSERT_TRUE(Host().Ok("fault /crash_report/auth hang"));
  const std::string file = dir_ + "/a.log";
  FILE* out = fopen(file.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  fputs("log text\n", out);
  fclose(out);
  auto box = std::make_shared<mivo_testing::Mailbox<Outcome>>();
  uploader->UploadFiles({file}, Into(box), nullptr);
  ASSERT_EQ(Host().WaitForHeld(1), 1u);
  // The engine stops first and drops the request in flight; the package
  // still ends, once, before the logger stops.
  impl_->Uninit();
  ASSERT_TRUE(box->WaitFor(1, kWaitMs));
  EXPECT_EQ(box->Get()[0].code, -12);
  Host().Ok("release");
  EXPECT_EQ(box->Get().size(), 1u);
}

TEST_F(LogUploadTest, StoppedEngineEndsWith12) {
  auto uploader = ProtocolUploader();
  impl_->Uninit();  // stops the engine (and the documents log)
  MIVO::LOGGER::StartLoggerWorker();
  const Outcome outcome = UploadFile(*uploader);
  EXPECT_EQ(outcome.code, -12);
  EXPECT_FALSE(mivofile_exists(outcome.zip_path.c_str()));
  EXPECT_TRUE(AuthRequests().empty());
  MIVO::LOGGER::StopLoggerWorker();
}

}  // namespace
