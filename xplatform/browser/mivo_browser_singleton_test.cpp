// The folder a killed browser leaves for its single-instance socket goes
// with its profile, and nothing else does.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "xplatform/browser/mivo_browser_process.h"

namespace MIVO {
namespace BROWSER {
namespace {

// lstat does not follow links, so a link whose target is gone still counts as existing.
bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

TEST(BrowserSingletonFolder, OnlyTheFolderTheProfileNamesInItsFormGoes) {
  const char* tmp = getenv("TMPDIR");
  std::string base = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") +
                     "/singleton-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(&base[0]));
  const std::string elsewhere = base + "/elsewhere";
  ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0700));
  // The names probe the form check: "aB3xY9" has the six letters and digits it wants, while
  // "aB3xY9z" has seven characters and "a.b/c" five, so those links already fail by their length.
  const struct {
    const char* name;
    std::string folder;    // where the socket's folder is
    bool extra_entry;      // it holds more than the browser's two entries
    bool removed;
  } cases[] = {
      {"left by a killed browser", base + "/org.chromium.Chromium.aB3xY9",
       false, true},
      {"another temporary folder",
       elsewhere + "/org.chromium.Chromium.aB3xY9", false, false},
      {"not the browser's form", base + "/org.chromium.Chromium.a.b/c",
       false, false},
      {"a longer name", base + "/org.chromium.Chromium.aB3xY9z", false, false},
      {"holding more", base + "/org.chromium.Chromium.Qw12Er", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string profile = base + "/mivo-browser-prof01";
    ASSERT_EQ(0, mkdir(profile.c_str(), 0700));
    // -p also makes the parent that the name "a.b/c" needs.
    ASSERT_EQ(0, system(("mkdir -p '" + c.folder + "'").c_str()));
    Touch(c.folder + "/SingletonSocket");
    Touch(c.folder + "/SingletonCookie");
    if (c.extra_entry) Touch(c.folder + "/other");
    ASSERT_EQ(0, symlink((c.folder + "/SingletonSocket").c_str(),
                         (profile + "/SingletonSocket").c_str()));
    RemoveLeftSingletonFolder(profile);
    EXPECT_EQ(!c.removed, Exists(c.folder));
    // The folder holding more is left out here: its form is right, so its two entries are unlinked
    // and only the final rmdir fails.
    if (!c.removed && !c.extra_entry) {
      EXPECT_TRUE(Exists(c.folder + "/SingletonSocket"));
    }
    // Each case uses the same profile path, and the call under test leaves the profile's own link
    // in place. Without this cleanup the next mkdir would fail.
    unlink((profile + "/SingletonSocket").c_str());
    rmdir(profile.c_str());
  }
  // Takes along the folders that were meant to stay.
  ASSERT_EQ(0, system(("rm -rf '" + base + "'").c_str()));
}

}  // namespace
}  // namespace BROWSER
}  // namespace MIVO
