/*
 * Tests the deployment settings at three levels: the line parser alone, the process-wide values
 * behind GetDeployment, and ApplyDeploymentText laying text over a local Deployment. Cases that
 * need files write them into the fixture's folder. The environment override is checked in child
 * processes, since a process that has already loaded its values would not show the effect of the
 * variable.
 */
#include "config/mivo_deployment.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <string>

#include "config/mivo_deployment_lines.h"
#include "xplatform/common/mivofile_testdir.h"

namespace MIVO {
namespace CONFIG {
namespace {

// `length` is the expected inflated size and the room given to zlib. A stream that needs more
// fails and yields "<error>"; one that needs less yields a shorter string, so comparing sizes also
// catches a recorded length that is too large.
std::string Inflate(const std::string& z, u32 length) {
  std::string out(length, '\0');
  uLongf size = length;
  if (uncompress(reinterpret_cast<Bytef*>(&out[0]), &size,
                 reinterpret_cast<const Bytef*>(z.data()), z.size()) != Z_OK) {
    return "<error>";
  }
  out.resize(size);
  return out;
}

TEST(DeploymentLines, SyntaxErrorsNameTheirLine) {
  const struct {
    const char* text;
    bool ok;
    const char* error;
  } cases[] = {
      {"# comment\n\n  a = b  \nc_1=\n", true, ""},
      {"a = b\nno equals sign\n", false, "line 2: no '='"},
      {" = value", false, "line 1: empty key"},
      {"Upper = x", false, "line 1: bad key \"Upper\""},
      {"a = 1\na = 2", false, "line 2: key \"a\" given twice"},
  };
  // The error text is compared for the accepted case too, so success must leave it empty.
  for (const auto& c : cases) {
    DeploymentEntries entries;
    std::string error;
    EXPECT_EQ(ParseDeploymentLines(c.text, &entries, &error), c.ok) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  DeploymentEntries entries;
  std::string error;
  // One input covers three edges: a second '=' stays in the value, the '\r' is dropped, and the
  // last line needs no newline.
  ASSERT_TRUE(ParseDeploymentLines("a = b = c\r\nkey_file = x.pem", &entries,
                                   &error));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].second, "b = c");
  EXPECT_TRUE(IsDeploymentFileKey(entries[1].first));
  EXPECT_FALSE(IsDeploymentFileKey("_file"));
}

TEST(Deployment, EmbeddedConfigurationIsCompleteAndValid) {
  // With an override in force the checks below would judge that file instead of the embedded one.
  // An empty variable counts as not set.
  const char* overridePath = getenv(kDeploymentFileVariable);
  if (overridePath != nullptr && *overridePath != '\0') {
    GTEST_SKIP() << "an override file is in force";
  }
  const Deployment& config = GetDeployment();
  EXPECT_EQ(DeploymentLoadError(), "");
  EXPECT_FALSE(config.service_url.empty());
  EXPECT_FALSE(config.config_host.empty());
  EXPECT_EQ(config.test_app_sign.size(), 32u);
  EXPECT_EQ(config.content_key_table.size(), 32u);
  EXPECT_EQ(config.token_key_blob.size(), 706u);
  EXPECT_EQ(config.file_key.size(), 32u);
  EXPECT_EQ(config.log_scramble_key.size(), 3u);
  EXPECT_EQ(config.log_envelope_key.size(), 16u);
  EXPECT_EQ(config.log_envelope_iv.size(), 16u);
  // Comparing the first 8 characters also fails cleanly for a shorter string, because position 0
  // is valid even in an empty one.
  EXPECT_EQ(config.log_auth_url.compare(0, 8, "https://"), 0);
  EXPECT_EQ(config.log_auth_test_url.compare(0, 8, "https://"), 0);
  // The bundle is held compressed, so it is inflated to check both the recorded length and that
  // the PEM header stands at the very start.
  const std::string bundle =
      Inflate(config.root_ca_bundle_z, config.root_ca_bundle_length);
  EXPECT_EQ(bundle.size(), config.root_ca_bundle_length);
  EXPECT_EQ(bundle.find("-----BEGIN CERTIFICATE-----"), 0u);
}

class DeploymentFileTest : public mivo::testing::FileTest {};

TEST_F(DeploymentFileTest, OverlayReplacesOnlyTheGivenKeys) {
  WriteFile(Path("roots.pem"), "PEM TEXT\n");
  // Of the two preset fields, the text names only service_url; config_host must survive the
  // overlay.
  Deployment config;
  config.service_url = "https://old";
  config.config_host = "keep";
  std::string error;
  ASSERT_TRUE(ApplyDeploymentText(
      "service_url = https://new\ntest_app_id = 4294967295\n"
      "root_ca_bundle_file = roots.pem\nfile_key = " +
          std::string(64, 'a') + "\n",
      dir_, &config, &error))
      << error;
  EXPECT_EQ(config.service_url, "https://new");
  EXPECT_EQ(config.config_host, "keep");
  // 4294967295 is 2^32 - 1, the largest 32-bit unsigned value; the next test shows that one more
  // is refused.
  EXPECT_EQ(config.test_app_id, 4294967295u);
  // Values of this kind are written in hex: 64 digits 'a' make 32 bytes of 0xaa.
  EXPECT_EQ(config.file_key, std::string(32, '\xaa'));
  // The name roots.pem was looked up in dir_, and the file's content was stored as a zlib stream
  // with its plain length.
  EXPECT_EQ(Inflate(config.root_ca_bundle_z, config.root_ca_bundle_length),
            "PEM TEXT\n");
}

TEST_F(DeploymentFileTest, BadValuesLeaveTheConfigurationUnchanged) {
  // The cases include a number one past the 32-bit range, trailing letters after digits, an odd
  // count of hex digits, a value of too few bytes and a file that does not exist.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"no_such_key = 1", "unknown key \"no_such_key\""},
      {"test_app_id = 4294967296", "bad value for \"test_app_id\""},
      {"test_app_id = 12a", "bad value for \"test_app_id\""},
      {"test_app_sign = abc", "bad value for \"test_app_sign\""},
      {"test_app_sign = 00", "bad value for \"test_app_sign\""},
      {"log_scramble_key = ABCD", "bad value for \"log_scramble_key\""},
      {"log_envelope_iv = 0123", "bad value for \"log_envelope_iv\""},
      {"root_ca_bundle_file = missing.pem",
       "bad value for \"root_ca_bundle_file\""},
  };
  for (const auto& c : cases) {
    Deployment config;
    config.service_url = "unchanged";
    std::string error;
    // A valid service_url line precedes each bad one, so the check below shows that text is
    // applied as a whole or not at all.
    EXPECT_FALSE(ApplyDeploymentText(std::string("service_url = x\n") + c.text,
                                     dir_, &config, &error))
        << c.text;
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(config.service_url, "unchanged");
  }
}

TEST_F(DeploymentFileTest, EnvironmentOverrideIsReadOnFirstUse) {
  // Only two keys are given, so the non-empty config_host expected in the child has to come from
  // the embedded values.
  WriteFile(Path("override.conf"),
            "service_url = https://docs.test\nbackup_ip = 10.0.0.1\n");
  WriteFile(Path("broken.conf"), "service_url\n");
  const std::string good = Path("override.conf");
  const std::string broken = Path("broken.conf");
  // A fresh process reads the variable on its first use of the values: the
  // child re-runs this binary instead of inheriting values already loaded.
  // It runs this test's set-up too and ends in exit(), so it removes the
  // folder it made itself.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child folds its checks into the exit status, which is what the parent can see. The
  // variable must be set before the first GetDeployment call, as a later change would not be read.
  EXPECT_EXIT(
      {
        setenv(kDeploymentFileVariable, good.c_str(), 1);
        const bool ok = GetDeployment().service_url == "https://docs.test" &&
                        GetDeployment().backup_ip == "10.0.0.1" &&
                        !GetDeployment().config_host.empty() &&
                        DeploymentLoadError().empty();
        TearDown();
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // A second child loads afresh with a file that does not parse: service_url must still hold a
  // value, and DeploymentLoadError must carry the parser's message.
  EXPECT_EXIT(
      {
        setenv(kDeploymentFileVariable, broken.c_str(), 1);
        const bool ok = GetDeployment().service_url != "" &&
                        DeploymentLoadError().find("no '='") !=
                            std::string::npos;
        TearDown();
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace CONFIG
}  // namespace MIVO
