// A test fixture for tests that read page files from the library's cache
// directory: the directory is the test's own folder "cache" while the test
// runs, and page files are stored there as the service delivers them.
#ifndef MIVO_DOCS_CONTENT_MIVO_PAGE_CACHE_TESTING_H_
#define MIVO_DOCS_CONTENT_MIVO_PAGE_CACHE_TESTING_H_

#include <string>

#include "docs/content/mivo_content_testing.h"
#include "docs/content/mivo_docs_file.h"
#include "xplatform/common/mivofile_testdir.h"

namespace MIVO {
namespace testing {

class PageCacheTest : public mivo::testing::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    SetDocsCacheDirectory(Path("cache"));
  }
  void TearDown() override {
    SetDocsCacheDirectory("");
    FileTest::TearDown();
  }
  // Stores `pdf` as page file `name` of document `hash`, its 1024-byte head
  // encrypted.
  void PutCachedPageFile(const std::string& hash, const std::string& name,
                         const std::string& pdf) {
    WriteFile(GetLocalFilePath(hash, name), EncryptHead(pdf, 1024));
  }
};

}  // namespace testing
}  // namespace MIVO

#endif  // MIVO_DOCS_CONTENT_MIVO_PAGE_CACHE_TESTING_H_
