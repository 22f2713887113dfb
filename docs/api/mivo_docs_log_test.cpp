/*
 * Checks the documents log by writing lines through its entry points, stopping it and searching
 * the restored text, and checks the callback table directly in memory. The log tests share one
 * order: start the ring in the test's folder, write, then call StopAndRead, after which the
 * assertions work on a plain string. The log and its threshold belong to the process rather than
 * to a fixture object, so stopping the ring also keeps one test's state out of the next.
 */
#include "docs/api/log/mivo_docs_log.h"

#include <gtest/gtest.h>

#include <string>

#include "docs/api/mivo_callback_bridge.h"
#include "docs/api/mivo_docs_testing.h"
#include "xplatform/common/mivofile_testdir.h"
#include "xplatform/common/mivolog.h"

namespace MIVO {
namespace {

class DocsLogTest : public mivo::testing::FileTest {
 protected:
  // Stops the ring (writing every line handed in) and returns its text.
  std::string StopAndRead() {
    UninitDocsLog();
    return mivo_docs_testing::RestoredDocsLog(dir_);
  }
};

TEST_F(DocsLogTest, LinesCarryCategoryFunctionAndSourceLine) {
  // Written before InitDocsLog, so no ring is there to take it; the first expectation checks that
  // it is not kept and delivered later.
  FormatDocsLog(kDocsLogNotice, "Before", 1, kLogLocal, "never written");
  InitDocsLog(dir_, kDocsLogNotice);
  FormatDocsLog(kDocsLogNotice, "LoadContent", 42, kLogLocal, "n=%d s=%s", 7,
                "x");
  WriteDocsDefaultEntry("mivo_docs_init", 9, kLogDocApi);
  FormatDocsLog(kDocsLogNotice, "Huge", 3, kLogLocal, "%s",
                std::string(524288, 'h').c_str());
  MIVO_DOCS_LOG(kDocsLogError, kLogQuery, "macro %u", 5u);
  SetDocsLogHeadInfo("abc");
  const std::string log = StopAndRead();
  EXPECT_EQ(log.find("never written"), std::string::npos);
  EXPECT_NE(log.find("[notice]"), std::string::npos);
  EXPECT_NE(log.find("[KEY_LOCAL][LoadContent][42]:n=7 s=x\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[KEY_DOCAPI][mivo_docs_init][9]:api default notic\n"),
            std::string::npos);
  // A message too long to format leaves the line ending after its colon.
  EXPECT_NE(log.find("[KEY_LOCAL][Huge][3]:\n"), std::string::npos);
  EXPECT_NE(log.find("[error]"), std::string::npos);
  // The macro supplies the function name itself, and inside a gtest body that is TestBody. The
  // line number is left out of the match so that edits to this file don't break it.
  EXPECT_NE(log.find("[KEY_QUERY][TestBody]["), std::string::npos);
  EXPECT_NE(log.find(std::string("abc;*** DOC SDK Version: ") +
                     DocsVersionText()),
            std::string::npos);
}

TEST_F(DocsLogTest, ThresholdComesFromTheLogFolderCall) {
  InitDocsLog(dir_, kDocsLogWarning);
  FormatDocsLog(kDocsLogNotice, "F", 1, kLogLocal, "notice dropped");
  FormatDocsLog(kDocsLogWarning, "F", 2, kLogLocal, "warning kept");
  // A second call on the started ring changes the threshold only; a level
  // above 4 leaves it as it is.
  InitDocsLog(dir_ + "/elsewhere", kDocsLogDebug);
  FormatDocsLog(kDocsLogNotice, "F", 3, kLogLocal, "notice kept");
  // The debug line below passes only if the threshold set by the second call is still in force
  // after this one.
  InitDocsLog(dir_, 9);
  FormatDocsLog(kDocsLogDebug, "F", 4, kLogLocal, "debug kept");
  const std::string log = StopAndRead();
  EXPECT_EQ(log.find("notice dropped"), std::string::npos);
  EXPECT_NE(log.find("warning kept"), std::string::npos);
  EXPECT_NE(log.find("notice kept"), std::string::npos);
  EXPECT_NE(log.find("debug kept"), std::string::npos);
  EXPECT_FALSE(IsDirectory(dir_ + "/elsewhere"));
}

TEST_F(DocsLogTest, NetworkLibraryLinesKeepTheHookPrefix) {
  InitDocsLog(dir_, kDocsLogDebug);
  mivolog_set_level(1, 4);
  mivolog_write(1, 3, "HttpEngine", 77, "hook line %d", 1);
  const std::string log = StopAndRead();
  const size_t at = log.find("hook line 1");
  ASSERT_NE(at, std::string::npos) << log;
  // Cuts out the whole line around the hit. If the hit is on the first line, rfind gives npos:
  // npos + 1 wraps to 0, and the length wraps to the position of the next newline, so the cut
  // still holds.
  const std::string line =
      log.substr(log.rfind('\n', at) + 1, log.find('\n', at) - log.rfind('\n', at) - 1);
  // One prefix only: the hook's, with its module and no writer prefix (whose
  // time carries milliseconds after a comma).
  EXPECT_NE(line.find("HttpEngine"), std::string::npos) << line;
  const size_t tag = line.find("[notice]");
  ASSERT_NE(tag, std::string::npos) << line;
  // The search resumes one character past the first tag, so it finds only a second one.
  EXPECT_EQ(line.find("[notice]", tag + 1), std::string::npos) << line;
  EXPECT_EQ(line.find(",", 0), std::string::npos) << line;
}

TEST(CallbackBridge, SlotsHoldPairsAndNullClears) {
  MivoCallbackBridge table;
  int a = 0;
  int b = 0;
  EXPECT_EQ(table.SetCallback(3, &a, &b), 0);
  EXPECT_EQ(table.GetCallback(3), &a);
  EXPECT_EQ(table.GetContext(3), &b);
  // A null callback empties the whole slot: the context passed along with it is not kept.
  EXPECT_EQ(table.SetCallback(3, nullptr, &b), 0);
  EXPECT_EQ(table.GetCallback(3), nullptr);
  EXPECT_EQ(table.GetContext(3), nullptr);
  // Indexes just below, just above and far beyond the range: setting still returns 0 but stores
  // nothing, so the return value does not tell a caller that the index was refused.
  for (int index : {-1, MivoCallbackBridge::kSlotCount, 1000}) {
    EXPECT_EQ(table.SetCallback(index, &a, &b), 0);
    EXPECT_EQ(table.GetCallback(index), nullptr);
    EXPECT_EQ(table.GetContext(index), nullptr);
  }
  // The last valid index, kSlotCount - 1, works like the others, and a callback may be stored
  // without a context.
  EXPECT_EQ(table.SetCallback(MivoCallbackBridge::kSlotCount - 1, &a, nullptr),
            0);
  EXPECT_EQ(table.GetCallback(MivoCallbackBridge::kSlotCount - 1), &a);
}

}  // namespace
}  // namespace MIVO
