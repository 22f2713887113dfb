#include "docs/download/mivo_save_target.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <set>
#include <string>

#include "xplatform/common/mivofile_testdir.h"

namespace MIVO {
namespace {

class SaveTemporaryFileTest : public mivo::testing::FileTest {};

// A save whose target folder is moved away during the transfer fails, and
// its temporary file (the document's bytes) leaves with it: it is removed
// from the folder where it went, and nothing stays in either folder.
TEST_F(SaveTemporaryFileTest, AFileWhoseFolderMovedIsRemovedWhereItWent) {
  ASSERT_EQ(0, mkdir(Path("saves").c_str(), 0700));
  const std::string target = Path("saves/copy.pptx");
  SaveTemporaryFile written;
  ASSERT_TRUE(written.Create(target));
  WriteFile(written.path(), "the document's bytes");
  ASSERT_EQ(0, rename(Path("saves").c_str(), Path("moved").c_str()));

  EXPECT_LT(written.OwnSize(), 0);
  EXPECT_FALSE(written.ReplaceTarget(target));
  EXPECT_TRUE(written.Remove());
  EXPECT_FALSE(written.created());
  EXPECT_EQ(Entries(Path("moved")), std::set<std::string>());
  EXPECT_FALSE(IsDirectory(Path("saves")));
}

// The folder's handle removes only the file the save created: another file
// put under its name meanwhile stays.
TEST_F(SaveTemporaryFileTest, AnotherFileUnderItsNameIsLeft) {
  const std::string target = Path("copy.pptx");
  SaveTemporaryFile written;
  ASSERT_TRUE(written.Create(target));
  const std::string path = written.path();
  WriteFile(path + ".other", "someone else's");
  ASSERT_EQ(0, rename((path + ".other").c_str(), path.c_str()));
  EXPECT_FALSE(written.Remove());
  EXPECT_EQ(ReadFile(path), "someone else's");
}

}  // namespace
}  // namespace MIVO
