// The reports that tell a host's log why a file operation failed.
#include <functional>
#include <string>

#include "testing/mivolog_capture.h"
#include "xplatform/common/mivofile.h"
#include "xplatform/common/mivofile_testdir.h"

namespace {

using mivo::io::CFile;
using mivo::testing::FileTest;

// Runs each failing call under a log capture and looks for its exact message. The texts must match
// the sources letter for letter, so a change of wording there needs the same change here.
TEST_F(FileTest, FailuresAreReportedUnderTheModuleWord) {
  std::string file = Path("тест.txt");
  WriteFile(file, "x");
  struct Case {
    std::function<void()> call;
    // As the calls in the stream object show, 1 is an error, 2 a warning and 4 a debug line.
    int level;
    std::string message;
  } cases[] = {
      {[] { mivofile_fopen(nullptr, "rb"); }, 1, "fopen illegal argument!"},
      {[] { mivofile_fopen("", "rb"); }, 1,
       "failed to convert encoding of filename '' from utf8 to utf16!"},
      {[] { mivofile_fopen("x", ""); }, 1,
       "failed to convert encoding of open-mode '' from utf8 to utf16!"},
      {[] { mivofile_rename("x", nullptr); }, 1, "rename illegal argument!"},
      {[] { mivofile_remove(nullptr); }, 1, "remove illegal argument!"},
      {[] { mivofile_fsinfo(nullptr, nullptr); }, 1,
       "fsinfo illegal argument!"},
      {[] { mivofile_mkdirs(nullptr); }, 1, "illegal agurment!"},
      {[this] { mivofile_mkdirs((dir_ + "//").c_str()); }, 2,
       "path [" + dir_ + "//] is aready existed!"},
      {[file] { mivofile_mkdirs((file + "\\a\\b").c_str()); }, 2,
       "failed to create path [" + file + "/a]!"},
      {[] { CFile().Open(static_cast<const char*>(nullptr), "rb"); }, 1,
       "illegal agurment!"},
      {[this] { CFile().Open(Path("missing").c_str(), "rb"); }, 4,
       "failed to open file[" + Path("missing") + "]!"},
      {[file] {
         CFile f;
         f.Open(file.c_str(), "rb");
         // The first open succeeds and is still held here, which brings out the warning.
         f.Open(file.c_str(), "rb");
       },
       2, "CFile object is under used!"},
      {[] { CFile().Flush(); }, 1, "illegal operating!"},
      {[this] { mivo::io::CFolder().Open(Path("missing").c_str(), "r"); }, 4,
       "failed to open folder [" + Path("missing") + "]!"},
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps a line from an earlier call from satisfying a later one.
    mivo_testing::LogCapture capture;
    c.call();
    bool found = false;
    for (const mivo_testing::LogLine& line :
         capture.lines_of(mivo_testing::kReportChannel)) {
      // Other lines are passed over, so a call may report more than the expected message; only
      // matching lines are held to the module word and level.
      if (line.message() != c.message) continue;
      found = true;
      EXPECT_EQ(line.module, "mivofile");
      EXPECT_EQ(int(line.level), c.level) << c.message;
    }
    EXPECT_TRUE(found) << c.message;
  }
}

}  // namespace
