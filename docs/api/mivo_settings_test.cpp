/*
 * Drives MivoSettings through its public calls and checks what the getters return afterwards. Most
 * tests run Init on the fixture's temporary folder, then feed in preference JSON, custom keys or
 * downloaded bodies. Expected addresses and test identities are built from the deployment
 * configuration, not written out, so they follow the configuration. Tests of persistence save with
 * one settings object and Init another on the same folder, so the files are all the two share.
 * Init must come before anything is encoded or saved, because it creates the local storage.
 */
#include "docs/api/mivo_settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "config/mivo_deployment.h"
#include "docs/api/log/mivo_docs_log.h"
#include "docs/api/mivo_docs_testing.h"
#include "xplatform/common/mivofile_testdir.h"

namespace MIVO {
namespace {

// Exactly as long as the shortest signature that is stored: the first test shows that 31 bytes are
// dropped.
const std::string kSign32(32, 's');

std::shared_ptr<std::string> Shared(const std::string& text) {
  return std::make_shared<std::string>(text);
}

// Each test gets a new settings object and folder helpers such as dir_ and Path, so no state
// passes between tests except through files a test writes itself.
class SettingsTest : public mivo::testing::FileTest {
 protected:
  void Init(u32 appId, const std::string& sign, const std::string& folder) {
    settings_.Init(appId, sign.data(), static_cast<u32>(sign.size()), folder);
  }

  // The stored form of `text` under the settings' current identity.
  std::string Stored(const std::string& text, bool withAppKey) {
    // Call this only after Init: before it GetLocalStorage returns null. The settings' own storage
    // does the encoding, so the result matches the identity in force at the moment of the call.
    mivo::strutf8 out;
    settings_.GetLocalStorage()->EncodeContent(
        mivo::strutf8(text.data(), static_cast<int>(text.size())), out,
        withAppKey);
    // The length is passed explicitly, so a zero byte in the encoded form would not cut the text
    // short.
    return std::string(out.c_str(), out.length());
  }

  const CONFIG::Deployment& config_ = CONFIG::GetDeployment();
  MivoSettings settings_;
};

TEST_F(SettingsTest, SignaturesShorterThan32BytesAreNotStored) {
  Init(1, std::string(31, 'x'), dir_);
  EXPECT_EQ(settings_.GetAppSign(true).length(), 0u);
  EXPECT_EQ(settings_.GetAppSign().length(), 0u);
  // Drops the first identity, so the 40 bytes checked below can only come from the second Init.
  // They are kept whole, not cut to 32.
  settings_.Reset();
  Init(1, std::string(40, 'y'), dir_);
  EXPECT_EQ(settings_.GetAppSign().length(), 40u);
}

TEST_F(SettingsTest, TestEnvironmentSubstitutesTheDeploymentIdentity) {
  Init(12345, kSign32, dir_);
  EXPECT_EQ(settings_.GetAppID(), 12345u);
  // Switched after Init on purpose: the effective identity is worked out at each read, so the
  // stored 12345 stays available through GetAppID(true).
  settings_.SetTestEnv(true);
  EXPECT_EQ(settings_.GetAppID(), config_.test_app_id);
  EXPECT_EQ(settings_.GetAppID(true), 12345u);
  // The returned stream is kept in a local so that the bytes behind data() outlive the comparison.
  const mivo::stream sign = settings_.GetAppSign();
  EXPECT_EQ(std::string(sign.data(), sign.length()), config_.test_app_sign);
  EXPECT_EQ(settings_.GetAppSign(true).length(), 32u);
}

TEST_F(SettingsTest, FolderLosesOneTrailingSeparatorAndNamesItsFiles) {
  for (const std::string& suffix : {std::string("\\"), std::string("/")}) {
    // A new object for each suffix, since Init fills only addresses that are still empty and the
    // first round's values could otherwise remain.
    MivoSettings settings;
    const std::string folder = Path("app") + suffix;
    settings.Init(12345, kSign32.data(), 32, folder);
    EXPECT_TRUE(IsDirectory(Path("app")));
    // The file name is the MD5 of the decimal application id followed by "docspreference", so
    // applications sharing a folder keep separate preference files.
    EXPECT_EQ(settings.GetPreferencePath(),
              Path("app") + "/" + Md5Hex(std::string("12345docspreference")));
    // No application id goes into this name, so all applications using the folder share one root
    // certificate file.
    EXPECT_EQ(settings.GetRootCaPath(),
              Path("app") + "/" + Md5Hex(std::string("docs_root_ca")));
    // The path follows the environment even after Init: in the test environment the id is left out
    // of the hashed text.
    settings.SetTestEnv(true);
    EXPECT_EQ(settings.GetPreferencePath(),
              Path("app") + "/" + Md5Hex(std::string("docspreference")));
  }
  // Without a folder both paths stay empty instead of pointing at the root or the working
  // directory.
  MivoSettings noFolder;
  noFolder.Init(1, nullptr, 0, "");
  EXPECT_EQ(noFolder.GetPreferencePath(), "");
  EXPECT_EQ(noFolder.GetRootCaPath(), "");
}

TEST_F(SettingsTest, DefaultAddressesComeFromTheDeployment) {
  Init(77, kSign32, dir_);
  // The separator is added even when the path already starts with one, so "/doc/get_token" follows
  // a double slash.
  EXPECT_EQ(settings_.GetDocDomainHost("/doc/get_token"),
            settings_.ReplaceAppId(config_.service_url.c_str(), "") + "/" +
                "/doc/get_token");
  EXPECT_EQ(settings_.GetRootCertUrl(),
            "https://" + config_.config_host + "/root/cert.2017");
  EXPECT_EQ(settings_.GetPreferenceUrl(),
            "http://" + config_.config_host + "/online/live/77/doc_init.html");
  // The live environment has no default storage address; it stays empty until a preference
  // document supplies a host suffix.
  EXPECT_EQ(settings_.GetStorageHost(), "");

  MivoSettings test;
  // The environment is chosen before Init because Init is what fills the empty addresses.
  test.SetTestEnv(true);
  test.Init(77, kSign32.data(), 32, dir_);
  EXPECT_EQ(test.GetDocDomainHost("x"), config_.service_test_url + "/x");
  EXPECT_EQ(test.GetStorageHost(), config_.storage_test_url);
  EXPECT_EQ(test.GetPreferenceUrl(),
            "http://" + config_.config_host + "/test/live/test/doc_init.html");

  MivoSettings alpha;
  // Custom keys can be set before Init, and this one selects the alpha host.
  ASSERT_TRUE(alpha.SetCustomConfig("set_alpha_env", "true"));
  alpha.Init(77, kSign32.data(), 32, dir_);
  EXPECT_EQ(alpha.GetDocDomainHost("x"), config_.service_alpha_url + "/x");
}

TEST_F(SettingsTest, ReplaceAppIdRules) {
  Init(4321, kSign32, dir_);
  const struct {
    const char* url;
    const char* id;
    const char* expected;
  } cases[] = {
      {"http://h/{appid}/x", "", "http://h/4321/x"},
      {"http://h/{appid}/x", "99", "http://h/99/x"},
      {"{appid}/path", "99", "{appid}/path"},
      {"abcd", "99", ""},
      {"http://h/{appid}{appid}", "1", "http://h/1{appid}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settings_.ReplaceAppId(c.url, c.id), c.expected) << c.url;
  }
}

TEST_F(SettingsTest, FileSizeLimitsAndPreferenceOverrides) {
  // The types are single bits and the limits are bytes: 104857600 is 100 MiB, 10485760 is 10 MiB
  // and 2097152 is 2 MiB. A type without an entry gives 0. No Init is needed, as the table exists
  // from construction.
  const struct {
    u32 type;
    u64 limit;
  } defaults[] = {{1, 104857600}, {2, 104857600}, {4, 10485760},
                  {8, 104857600}, {16, 104857600}, {32, 2097152},
                  {64, 0},        {0, 0}};
  for (const auto& d : defaults) {
    EXPECT_EQ(settings_.GetFileTypeSizeLimit(d.type), d.limit) << d.type;
  }
  // Type 32 appears twice and the later pair wins, giving 6. The page count is also accepted as a
  // quoted number.
  ASSERT_TRUE(settings_.ParsePreference(
      "{\"file_type_size_limit\":[[4,20971520],[32,5],[32,6]],"
      "\"max_virtual_page_size\":1000,\"virtual_page_count\":\"7\","
      "\"save_local\":\"TRUE\"}"));
  EXPECT_EQ(settings_.GetFileTypeSizeLimit(4), 20971520u);
  EXPECT_EQ(settings_.GetFileTypeSizeLimit(32), 6u);
  EXPECT_EQ(settings_.GetFileTypeSizeLimit(64), 0u);
  EXPECT_EQ(settings_.GetMaxVirtualPageSize(), 1000u);
  EXPECT_EQ(settings_.GetVirtualPageCount(), 7u);
  EXPECT_TRUE(settings_.IsSaveLocal());
  EXPECT_FALSE(settings_.ParsePreference("{not json"));
  // A value of the wrong kind does not fail the document: the array reads as 0, replacing the
  // earlier 1000 rather than keeping it.
  EXPECT_TRUE(settings_.ParsePreference("{\"max_virtual_page_size\":[]}"));
  EXPECT_EQ(settings_.GetMaxVirtualPageSize(), 0u);
}

// A preference text may be as long as a whole reply: its log lines show
// its first bytes and its size, never the rest.
TEST_F(SettingsTest, PreferenceLogLinesShowOnlyTheHeadOfTheText) {
  // Far longer than the logged head, so a line that carried the whole text would break the
  // 160-byte bound below.
  const std::string filler(100000, 'x');
  const struct {
    std::string text;
    bool valid;
    const char* line;
  } cases[] = {
      {"{not json " + filler + " tail-of-invalid", false,
       "pref content is invalid: {not json xxx"},
      {"{\"notes\":\"" + filler + " tail-of-valid\"}", true,
       "pref content is valid: {\"notes\":\"xxx"},
      {"{short", false, "pref content is invalid: {short\n"},
  };
  InitDocsLog(dir_, kDocsLogNotice);
  for (const auto& c : cases) {
    EXPECT_EQ(c.valid, settings_.ParsePreference(c.text.c_str()));
  }
  // The log is closed before it is read back.
  UninitDocsLog();
  const std::string log = mivo_docs_testing::RestoredDocsLog(dir_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const size_t at = log.find(c.line);
    ASSERT_NE(std::string::npos, at) << log.substr(0, 2000);
    // If no newline follows, find returns npos and substr stops at the end of the log, so the last
    // line works too.
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_LT(line.size(), 160u) << line.substr(0, 200);
    // Only a shortened text is followed by its full size; "{short" is logged whole and ends at the
    // newline.
    if (c.text.size() > 64) {
      EXPECT_NE(std::string::npos,
                line.find("(" + std::to_string(c.text.size()) + " bytes)"))
          << line;
    }
  }
  // Both long texts end in a marker with this prefix, so one search covers the valid and the
  // invalid case.
  EXPECT_EQ(std::string::npos, log.find("tail-of-"));
}

TEST_F(SettingsTest, PreferenceHostSuffixCompletesTheLabels) {
  Init(5, kSign32, dir_);
  const std::string before = settings_.GetDocDomainHost("p");
  // An empty suffix counts as absent and leaves the current host alone.
  ASSERT_TRUE(settings_.ParsePreference("{\"host\":{\"main\":\"\"}}"));
  EXPECT_EQ(settings_.GetDocDomainHost("p"), before);

  // A bare suffix is joined to the deployment's labels, so this one value moves both the service
  // and the storage host.
  ASSERT_TRUE(settings_.ParsePreference(
      "{\"host\":{\"main\":\"zone.example\"},\"ca_root\":\"https://c/r\"}"));
  EXPECT_EQ(settings_.GetDocDomainHost("p"),
            "https://" + config_.service_label + ".zone.example/p");
  EXPECT_EQ(settings_.GetStorageHost(),
            "https://" + config_.storage_label + ".zone.example");
  EXPECT_EQ(settings_.GetRootCertUrl(), "https://c/r");

  // A value that is already a full URL is used as it stands, without a label.
  ASSERT_TRUE(settings_.ParsePreference(
      "{\"host\":{\"main\":\"https://full.example\"}}"));
  EXPECT_EQ(settings_.GetDocDomainHost("p"), "https://full.example/p");
}

// The preference document names the service host and the root
// certificate's URL; the transfer library would also take a local file or
// another protocol there. Such a value is refused and the earlier one kept.
TEST_F(SettingsTest, PreferenceUrlsOtherThanWebUrlsAreRefused) {
  Init(5, kSign32, dir_);
  ASSERT_TRUE(settings_.ParsePreference(
      "{\"host\":{\"main\":\"https://full.example\"},"
      "\"ca_root\":\"https://c/r\"}"));
  const std::string storage = settings_.GetStorageHost();
  // Each value contains "http" somewhere other than at its start, so a check that merely searched
  // for it would accept them all. The leading space in the last one matters for the same reason.
  for (const char* url : {"file:///tmp/http", "gopher://127.0.0.1:70/http",
                          "dict://http.example:11211", " https://x.example"}) {
    const std::string text = std::string("{\"host\":{\"main\":\"") + url +
                             "\"},\"ca_root\":\"" + url + "\"}";
    // The refusal concerns the single value: the document is still valid JSON, so parsing reports
    // success.
    ASSERT_TRUE(settings_.ParsePreference(text.c_str()));
    EXPECT_EQ(settings_.GetDocDomainHost("p"), "https://full.example/p") << url;
    EXPECT_EQ(settings_.GetStorageHost(), storage) << url;
    EXPECT_EQ(settings_.GetRootCertUrl(), "https://c/r") << url;
  }
  // Earlier refusals do not block later values, and plain http is accepted as well as https.
  ASSERT_TRUE(settings_.ParsePreference(
      "{\"host\":{\"main\":\"https://other.example\"},"
      "\"ca_root\":\"http://c/r2\"}"));
  EXPECT_EQ(settings_.GetDocDomainHost("p"), "https://other.example/p");
  EXPECT_EQ(settings_.GetRootCertUrl(), "http://c/r2");
}

TEST_F(SettingsTest, CustomConfigurationAndAlphaKey) {
  EXPECT_FALSE(settings_.SetCustomConfig("", "v"));
  EXPECT_EQ(settings_.GetCustomConfig(""), "");
  EXPECT_TRUE(settings_.SetCustomConfig("k", "v1"));
  EXPECT_TRUE(settings_.SetCustomConfig("k", "v2"));
  EXPECT_EQ(settings_.GetCustomConfig("k"), "v2");
  EXPECT_EQ(settings_.GetCustomConfig("never"), "");
  // The comparison is case-sensitive, so "TRUE" does not select the alpha environment.
  settings_.SetCustomConfig("set_alpha_env", "TRUE");
  EXPECT_FALSE(settings_.IsAlphaEnv());
  settings_.SetCustomConfig("set_alpha_env", "true");
  EXPECT_TRUE(settings_.IsAlphaEnv());
}

// The service's high-definition switch is read on "docs_mt" while the
// application may set it: every read sees a whole value.
TEST_F(SettingsTest, CustomConfigValueIsWholeWhileAnotherThreadSetsIt) {
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // The two values differ in length and content, so a read that mixed them would match neither.
    // The last index, 1999, is odd, which leaves "true" for the check after the join.
    for (int i = 0; i < 2000; ++i) {
      settings_.SetCustomConfig("dynamicPPT_HD",
                                i % 2 ? "true" : "a longer false value");
    }
    done = true;
  });
  int reads = 0;
  // The second condition guarantees at least one read even if the writer finishes first.
  while (!done.load() || reads == 0) {
    const std::string value = settings_.CustomConfigValue("dynamicPPT_HD");
    // Empty is allowed because the reader may run before the first write.
    EXPECT_TRUE(value.empty() || value == "true" || value == "a longer false value")
        << value;
    ++reads;
  }
  writer.join();
  EXPECT_EQ(settings_.CustomConfigValue("dynamicPPT_HD"), "true");
  EXPECT_EQ(settings_.CustomConfigValue("never"), "");
}

TEST_F(SettingsTest, NetworkTypeAndReset) {
  EXPECT_EQ(settings_.GetNetworkType(), 0u);
  // The type starts at 0, so setting 0 is no change and returns false.
  EXPECT_FALSE(settings_.SetNetworkType(0));
  EXPECT_TRUE(settings_.SetNetworkType(1));
  EXPECT_FALSE(settings_.SetNetworkType(1));
  // The connection follows the type in the same step: a downloader that
  // reads both on another thread never finds them apart.
  EXPECT_TRUE(settings_.IsNetworkConnected());
  EXPECT_TRUE(settings_.SetNetworkType(0));
  EXPECT_FALSE(settings_.IsNetworkConnected());
  EXPECT_TRUE(settings_.SetNetworkType(1));

  Init(12, kSign32, dir_);
  settings_.SetCustomConfig("k", "v");
  settings_.SetDeviceId("device");
  // The default is true, so only a value that survived Reset can read false below.
  settings_.SetRgbaRevert(false);
  settings_.Reset();
  EXPECT_EQ(settings_.GetCustomConfig("k"), "");
  EXPECT_EQ(settings_.GetNetworkType(), 32u);
  EXPECT_EQ(settings_.GetAppID(), 0u);
  EXPECT_EQ(settings_.GetAppSign().length(), 0u);
  EXPECT_EQ(settings_.GetStorageHost(), "");
  EXPECT_EQ(settings_.GetDeviceId(), "device");
  EXPECT_FALSE(settings_.IsRgbaRevert());
  // The next Init fills the emptied addresses again.
  Init(13, kSign32, dir_);
  // Had Reset kept the old URL it would still name 12, since Init does not overwrite a filled
  // address.
  EXPECT_EQ(settings_.GetPreferenceUrl(),
            "http://" + config_.config_host + "/online/live/13/doc_init.html");
}

TEST_F(SettingsTest, StoredPreferenceIsAppliedAtInit) {
  Init(600, kSign32, dir_);
  EXPECT_FALSE(settings_.IsPreferenceLoaded());
  // A downloaded body arrives in the stored form; it is applied and saved.
  ASSERT_TRUE(settings_.SavePreference(
      Shared(Stored("{\"file_type_size_limit\":[[4,1234]]}", true))));
  // The new limit applies at once, without another Init.
  EXPECT_EQ(settings_.GetFileTypeSizeLimit(4), 1234u);
  EXPECT_TRUE(IsRegularFile(settings_.GetPreferencePath()));
  // A body that does not decode is refused and leaves the saved file intact: the next object still
  // loads 1234.
  EXPECT_FALSE(settings_.SavePreference(Shared("garbage")));
  EXPECT_FALSE(settings_.SavePreference(nullptr));

  MivoSettings next;
  next.Init(600, kSign32.data(), 32, dir_);
  EXPECT_TRUE(next.IsPreferenceLoaded());
  EXPECT_EQ(next.GetFileTypeSizeLimit(4), 1234u);
  // Another application id reads another file name and does not load it.
  MivoSettings other;
  // The id is part of the hashed file name, so 601 looks for a file that does not exist.
  other.Init(601, kSign32.data(), 32, dir_);
  EXPECT_FALSE(other.IsPreferenceLoaded());
}

TEST_F(SettingsTest, RootCertificateIsSavedAndLoadedWithTheBuiltInKey) {
  Init(8, kSign32, dir_);
  mivo::strutf8 out;
  EXPECT_FALSE(settings_.LoadRootCert(out));
  const std::string pem = "-----BEGIN CERTIFICATE-----\nAAAA\n";
  ASSERT_TRUE(settings_.SaveRootCert(Shared(Stored(pem, false))));
  // A body encoded with the application key is refused here, because the certificate is decoded
  // with the built-in key.
  EXPECT_FALSE(settings_.SaveRootCert(Shared(Stored(pem, true))));
  MivoSettings next;
  // Another id and no signature still load the certificate, since neither its file name nor its
  // key depends on the application.
  next.Init(9, nullptr, 0, dir_);
  ASSERT_TRUE(next.LoadRootCert(out));
  EXPECT_EQ(std::string(out.c_str(), out.length()), pem);
}

}  // namespace
}  // namespace MIVO
