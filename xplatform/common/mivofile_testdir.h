// A fresh temporary directory per test, removed with all its content after.
#ifndef MIVO_XPLATFORM_COMMON_MIVOFILE_TESTDIR_H_
#define MIVO_XPLATFORM_COMMON_MIVOFILE_TESTDIR_H_

#include <dirent.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <set>
#include <string>

namespace mivo {
namespace testing {

// Gives a test its own directory: SetUp creates it and keeps the path in dir_, and TearDown walks
// it twice, first to make directories accessible, then to delete. An empty dir_ means creation
// failed and nothing is to be removed. WriteFile reports failures through gtest assertions, which
// end the helper but not the calling test, while ReadFile and Entries return a marker value
// instead.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = getenv("TMPDIR");
    std::string pattern =
        std::string(base && *base ? base : "/tmp") + "/mivofile_test_XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and dir_ is set
    // only after it succeeds.
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    dir_ = pattern;
  }

  void TearDown() override {
    if (dir_.empty()) return;
    // Tests may leave directories without permissions behind.
    nftw(dir_.c_str(), RestoreMode, 16, FTW_PHYS);
    // FTW_DEPTH visits content before its directory, since remove fails on a directory that is not
    // empty. FTW_PHYS keeps the walk from following symbolic links out of the tree.
    nftw(dir_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }

  // The absolute path of `name` inside the test's directory.
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  void WriteFile(const std::string& path, const std::string& content) {
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    ASSERT_EQ(fwrite(content.data(), 1, content.size(), file), content.size());
    // Buffered bytes may reach the file only here, so a late write error shows up in fclose.
    ASSERT_EQ(fclose(file), 0);
  }

  static std::string ReadFile(const std::string& path) {
    std::string content;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return "<missing>";
    char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
      content.append(buffer, got);
    fclose(file);
    return content;
  }

  static bool IsDirectory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }

  static bool IsRegularFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  }

  // The names in `folder`, without "." and ".."; {"<no folder>"} when it
  // cannot be read.
  static std::set<std::string> Entries(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return {"<no folder>"};
    std::set<std::string> names;
    while (dirent* entry = readdir(dir)) names.insert(entry->d_name);
    closedir(dir);
    names.erase(".");
    names.erase("..");
    return names;
  }

  std::string dir_;

 private:
  static int RestoreMode(const char* path, const struct stat* info, int type,
                         struct FTW*) {
    // FTW_DNR marks a directory that could not be read.
    if (type == FTW_D || type == FTW_DNR) chmod(path, 0700);
    return 0;
  }

  static int RemoveEntry(const char* path, const struct stat*, int,
                         struct FTW*) {
    remove(path);
    return 0;
  }
};

}  // namespace testing
}  // namespace mivo

#endif  // MIVO_XPLATFORM_COMMON_MIVOFILE_TESTDIR_H_
