/*
 * Checks the free functions for files and paths against a real file system, mostly inside the
 * fixture's directory. Each case prepares files or folders, makes the call, then looks at the
 * result, errno and what is left on disk, since a refused operation must also leave its source and
 * target untouched. Names outside ASCII are used widely to show that UTF-8 and UTF-16 paths arrive
 * intact. Limits get their own cases: block boundaries in copying, sizes beyond 4 GiB, backslashes
 * as separators and descriptors across exec.
 */
#include "xplatform/common/mivofile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <set>
#include <string>

#include "xplatform/common/mivofile_internal.h"
#include "xplatform/common/mivofile_testdir.h"

namespace {

using mivo::testing::FileTest;

const char kDirName[] = "文件";
const char kFileName[] = "тест.txt";

TEST(MivoFileArgumentsTest, NullAndEmptyArgumentsAreRefused) {
  struct Case {
    const char* path;
    const char* mode;
    int expected_errno;
  } cases[] = {
      {nullptr, "rb", EINVAL},
      {"x", nullptr, EINVAL},
      {"", "rb", ENOMEM},
      {"x", "", ENOMEM},
  };
  for (const Case& c : cases) {
    // Cleared first, so that a value left by the previous case cannot pass for this one's.
    errno = 0;
    EXPECT_EQ(mivofile_fopen(c.path, c.mode), nullptr);
    EXPECT_EQ(errno, c.expected_errno) << (c.path ? c.path : "(null)");
  }

  struct RenameCase {
    const char* from;
    const char* to;
    // One number serves for both checks: a refused argument is returned as the error code itself
    // and also stored in errno, unlike a failed system call, which returns -1.
    int expected;
  } renames[] = {
      {nullptr, "x", EINVAL},
      {"x", nullptr, EINVAL},
      {"", "x", ENOMEM},
      {"x", "", ENOMEM},
  };
  for (const RenameCase& c : renames) {
    errno = 0;
    EXPECT_EQ(mivofile_rename(c.from, c.to), c.expected);
    EXPECT_EQ(errno, c.expected);
  }
  errno = 0;
  EXPECT_EQ(mivofile_remove(nullptr), EINVAL);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(mivofile_remove(""), ENOMEM);
  EXPECT_EQ(errno, ENOMEM);

  EXPECT_FALSE(mivofile_exists(nullptr));
  EXPECT_FALSE(mivofile_exists(""));
  EXPECT_FALSE(mivofile_mkdirs(nullptr));
  // The source is opened first, so the copy ends before the target "x" could be created in the
  // working directory.
  EXPECT_FALSE(mivofile_copy(nullptr, "x"));
  EXPECT_EQ(mivofile_fsinfo(nullptr, nullptr), 0u);
  EXPECT_EQ(mivofile_getsize(nullptr), 0);
}

TEST_F(FileTest, MkdirsCreatesMissingParentsOnce) {
  std::string top = Path(kDirName);
  // Three levels are missing here, and the trailing separator must not count as a fourth.
  std::string deep = top + "/тест/子/";
  EXPECT_TRUE(mivofile_mkdirs(deep.c_str()));
  EXPECT_TRUE(IsDirectory(top + "/тест/子"));
  EXPECT_TRUE(mivofile_exists(deep.c_str()));
  EXPECT_TRUE(mivofolder_exists((top + "/тест").c_str()));
  // Already there: false, and nothing changes.
  EXPECT_FALSE(mivofile_mkdirs(deep.c_str()));
  EXPECT_FALSE(mivofile_mkdirs((top + "/тест//").c_str()));
  EXPECT_TRUE(IsDirectory(top + "/тест/子"));
}

TEST_F(FileTest, MkdirsFailsWhenAParentIsAFile) {
  WriteFile(Path(kFileName), "x");
  EXPECT_FALSE(mivofile_mkdirs((Path(kFileName) + "/a/b").c_str()));
  // The parent is a file, so nothing can have been made below it.
  EXPECT_FALSE(IsDirectory(Path(kFileName) + "/a"));
}

TEST_F(FileTest, ExistsIsFalseOnlyForMissingPaths) {
  WriteFile(Path(kFileName), "x");
  struct Case {
    std::string path;
    bool exists;
  } cases[] = {
      {Path(kFileName), true},
      {dir_, true},
      {Path("missing"), false},
      {Path("missing/child"), false},
      // A file used as a folder: ENOTDIR counts as missing.
      {Path(kFileName) + "/child", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mivofile_exists(c.path.c_str()), c.exists) << c.path;
    // The folder form gives the same answers, true for a regular file included, so it tells a
    // caller that the path exists but not that it is a directory.
    EXPECT_EQ(mivofolder_exists(c.path.c_str()), c.exists) << c.path;
  }
}

TEST_F(FileTest, ExistsCountsAccessDeniedAsExisting) {
  // Root may search a directory whatever its mode, so the lookup would give "missing" instead of
  // "denied".
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  std::string locked = Path("locked");
  ASSERT_EQ(mkdir(locked.c_str(), 0700), 0);
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  // Nothing of that name was created. With mode 0 on the parent the system refuses to look, and a
  // refusal counts as existing.
  EXPECT_TRUE(mivofile_exists((locked + "/anything").c_str()));
}

TEST_F(FileTest, RenameMovesButNeverReplaces) {
  std::string from = Path(kFileName);
  std::string to = Path("新.txt");
  WriteFile(from, "one");
  EXPECT_EQ(mivofile_rename(from.c_str(), to.c_str()), 0);
  EXPECT_FALSE(mivofile_exists(from.c_str()));
  EXPECT_EQ(ReadFile(to), "one");

  // Different contents tell the two files apart, so the reads below show that neither was moved or
  // overwritten.
  WriteFile(from, "two");
  errno = 0;
  EXPECT_EQ(mivofile_rename(from.c_str(), to.c_str()), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadFile(from), "two");
  EXPECT_EQ(ReadFile(to), "one");
  EXPECT_FALSE(mivo::io::rename_file(from.c_str(), to.c_str()));
  EXPECT_FALSE(
      mivo::io::rename_file(Path("missing").c_str(), Path("other").c_str()));

  // Directories: an existing (even empty) directory is not replaced either.
  ASSERT_EQ(mkdir(Path("d1").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(Path("d2").c_str(), 0700), 0);
  // A plain POSIX rename would replace an empty directory, which is why this pair is tested as
  // well as the files.
  EXPECT_NE(mivofile_rename(Path("d1").c_str(), Path("d2").c_str()), 0);
  // Succeeds only if the refused rename above left d1 in place.
  EXPECT_TRUE(
      mivo::io::rename_file(Path("d1").c_str(), Path(kDirName).c_str()));
  EXPECT_TRUE(IsDirectory(Path(kDirName)));
}

// The path taken where the file system has no atomic no-replace rename.
TEST_F(FileTest, RenameFallbackNeverReplaces) {
  using mivo::io::internal::RenameNoReplaceFallback;
  WriteFile(Path("a"), "a");
  WriteFile(Path("b"), "b");
  ASSERT_EQ(mkdir(Path("d1").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(Path("d2").c_str(), 0700), 0);
  // The cases share one set of files and run in order: "a" and "d1" are moved away only after the
  // cases that need them as source or target. A new case must fit into that sequence.
  struct Case {
    const char* from;
    const char* to;
    int expected_errno;  // 0: the rename succeeds
  } cases[] = {
      {"a", "b", EEXIST},       {"a", "d1", EEXIST}, {"d1", "d2", EEXIST},
      {"d1", "a", EEXIST},      {"a", "c", 0},       {"d1", "d3", 0},
      {"missing", "x", ENOENT},
  };
  for (const Case& c : cases) {
    errno = 0;
    int result =
        RenameNoReplaceFallback(Path(c.from).c_str(), Path(c.to).c_str());
    EXPECT_EQ(result, c.expected_errno ? -1 : 0) << c.from << "->" << c.to;
    if (c.expected_errno != 0) {
      EXPECT_EQ(errno, c.expected_errno) << c.from << "->" << c.to;
    }
  }
  // "b" was a refused target and keeps its own content, while "c" received the content of "a".
  EXPECT_EQ(ReadFile(Path("b")), "b");
  EXPECT_EQ(ReadFile(Path("c")), "a");
  EXPECT_FALSE(mivofile_exists(Path("a").c_str()));
  EXPECT_TRUE(IsDirectory(Path("d3")));
  EXPECT_TRUE(IsDirectory(Path("d2")));
}

TEST_F(FileTest, RemoveRemovesFilesOnly) {
  std::string file = Path(kFileName);
  std::string folder = Path(kDirName);
  WriteFile(file, "x");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);

  EXPECT_EQ(mivofile_remove(file.c_str()), 0);
  EXPECT_FALSE(mivofile_exists(file.c_str()));
  errno = 0;
  // The path is well formed but the file is gone, so this is a failed system call: -1, with the
  // reason in errno.
  EXPECT_EQ(mivofile_remove(file.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);

  EXPECT_NE(mivofile_remove(folder.c_str()), 0);
  EXPECT_FALSE(mivo::io::remove_file(folder.c_str()));
  EXPECT_TRUE(IsDirectory(folder));
}

TEST_F(FileTest, CopyReproducesContent) {
  // Chosen around the copy block of 512000 bytes: nothing, one byte, one byte short of a block,
  // exactly one block, one byte more, and three blocks plus one byte.
  const size_t sizes[] = {0, 1, 511999, 512000, 512001, 1536001};
  for (size_t size : sizes) {
    std::string content(size, '\0');
    // The i / 7 term keeps blocks distinct. With i * 131 alone the bytes would repeat every 256,
    // and 512000 is a multiple of 256, so swapped blocks would look alike. With it, byte 0 is 0
    // and byte 512000 is 182 (taken as unsigned).
    for (size_t i = 0; i < size; ++i) content[i] = char(i * 131 + i / 7);
    std::string from = Path(std::to_string(size) + kFileName);
    std::string to = Path(std::to_string(size) + "копия");
    WriteFile(from, content);
    // The target already holds more than the 0 and 1 byte sources, so leftover text would show if
    // it were not emptied.
    WriteFile(to, "old and longer content than some sources");
    EXPECT_TRUE(mivofile_copy(from.c_str(), to.c_str())) << size;
    // Comparing inside EXPECT_TRUE keeps a failure from printing up to 1.5 MB of content.
    EXPECT_TRUE(ReadFile(to) == content) << size;
  }
}

TEST_F(FileTest, CopyFailures) {
  std::string from = Path(kFileName);
  WriteFile(from, "keep me");
  // Missing source: no target appears.
  EXPECT_FALSE(mivofile_copy(Path("missing").c_str(), Path("t").c_str()));
  EXPECT_FALSE(mivofile_exists(Path("t").c_str()));
  // Onto itself (also through another spelling): the source stays whole.
  EXPECT_FALSE(mivofile_copy(from.c_str(), from.c_str()));
  // The spelling differs but device and inode are the same, which is what the copy compares;
  // matching the texts would miss it.
  EXPECT_FALSE(mivofile_copy(from.c_str(), (dir_ + "/./" + kFileName).c_str()));
  EXPECT_EQ(ReadFile(from), "keep me");
  // Target folder missing, target a directory.
  EXPECT_FALSE(mivofile_copy(from.c_str(), Path("no/such").c_str()));
  EXPECT_FALSE(mivofile_copy(from.c_str(), dir_.c_str()));
  // A target that accepts no data: the copy ends and reports failure.
  if (access("/dev/full", W_OK) == 0) {
    // /dev/full refuses data with "no space left". Seven bytes fit in the stream's buffer, so
    // Write reports them as written and the failure appears only in the final Flush.
    EXPECT_FALSE(mivofile_copy(from.c_str(), "/dev/full"));
    std::string big = Path("big");
    // Three chunks, of 512000, 512000 and 76000 bytes: too much to wait in the buffer, so the
    // failure has to end the copy loop itself.
    WriteFile(big, std::string(1100000, 'b'));
    EXPECT_FALSE(mivofile_copy(big.c_str(), "/dev/full"));
  }
}

TEST_F(FileTest, GetSizeOfSparseFileBeyond4GiB) {
  const u64 size = u64(5) << 30;
  std::string path = Path(kDirName) + "/" + kFileName;
  ASSERT_TRUE(mivofile_mkdirs(Path(kDirName).c_str()));
  {
    // The inner scope closes the stream before the size is asked for by path.
    mivo::io::CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), "wb"));
    ASSERT_TRUE(file.SetSize(size));  // ftruncate: no data is written
    EXPECT_EQ(file.GetSize(), int64(size));
  }
  EXPECT_EQ(mivofile_getsize(path.c_str()), int64(size));
  EXPECT_EQ(mivofile_getsize(Path("missing").c_str()), 0);
  // Directories are not opened as files, so the answer is 0, as for a missing path.
  EXPECT_EQ(mivofile_getsize(dir_.c_str()), 0);
  WriteFile(Path("small"), "12345");
  EXPECT_EQ(mivofile_getsize(Path("small").c_str()), 5);
}

TEST_F(FileTest, FsInfoReportsTheVolume) {
  u64 total = 0;
  u64 free_bytes = mivofile_fsinfo(dir_.c_str(), &total);
  EXPECT_GT(total, 0u);
  EXPECT_GT(free_bytes, 0u);
  EXPECT_LE(free_bytes, total);
  // The volume size is optional, and null must not disturb the free count.
  EXPECT_GT(mivofile_fsinfo(dir_.c_str(), nullptr), 0u);
  EXPECT_EQ(mivofile_fsinfo(Path("missing").c_str(), &total), 0u);
}

TEST(MivoFileModuleTest, ModulePathIsTheFolderOfThisProgram) {
  const char* folder = mivofile_getmodulepath();
  ASSERT_NE(folder, nullptr);
  // Compares pointers, not text: both calls must return the same cached buffer.
  EXPECT_EQ(mivofile_getmodulepath(), folder);
  std::string text = folder;
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.front(), '/');
  EXPECT_EQ(text.back(), '/');
  // The library is linked into this test program.
  char* program = realpath("/proc/self/exe", nullptr);
  ASSERT_NE(program, nullptr);
  std::string expected(program);
  free(program);
  // The + 1 keeps the slash: for "/a/b/test" the last slash is at index 4, and the first 5
  // characters are "/a/b/".
  EXPECT_EQ(text, expected.substr(0, expected.rfind('/') + 1));
}

TEST_F(FileTest, BackslashesAreSeparators) {
  // A backslash is an ordinary name character on POSIX systems, so an unconverted path would
  // create oddly named entries. The checks therefore look the results up with '/'.
  std::string base = dir_ + "\\" + kDirName;
  EXPECT_TRUE(mivofile_mkdirs((base + "\\a\\b\\").c_str()));
  EXPECT_TRUE(IsDirectory(Path(kDirName) + "/a/b"));
  EXPECT_TRUE(mivofile_exists((base + "\\a").c_str()));

  FILE* file = mivofile_fopen((base + "\\a\\" + kFileName).c_str(), "wb");
  ASSERT_NE(file, nullptr);
  fclose(file);
  EXPECT_TRUE(IsRegularFile(Path(kDirName) + "/a/" + kFileName));

  EXPECT_EQ(mivofile_rename((base + "\\a\\" + kFileName).c_str(),
                            (base + "\\a\\b\\moved").c_str()),
            0);
  EXPECT_TRUE(IsRegularFile(Path(kDirName) + "/a/b/moved"));
  EXPECT_TRUE(mivofile_copy((base + "\\a\\b\\moved").c_str(),
                            (base + "\\copy").c_str()));
  // The file was created and closed without writing, so its copy is empty too.
  EXPECT_EQ(mivofile_getsize((base + "\\copy").c_str()), 0);
  EXPECT_EQ(mivofile_remove((base + "\\a\\b\\moved").c_str()), 0);
  EXPECT_FALSE(IsRegularFile(Path(kDirName) + "/a/b/moved"));
  u64 total = 0;
  EXPECT_GT(mivofile_fsinfo((base + "\\a").c_str(), &total), 0u);
}

TEST_F(FileTest, WideForms) {
  std::u16string base = u"";
  for (char c : dir_) base += char16_t(c);  // mkdtemp gives ASCII
  std::u16string folder = base + u"/文件/тест";
  // Backslashes here and slashes in the folder path cover both separators in the wide forms.
  std::u16string file = base + u"\\文件\\名.txt";

  EXPECT_TRUE(mivofile_mkdirs_w(folder.c_str()));
  EXPECT_TRUE(IsDirectory(Path("文件/тест")));
  EXPECT_TRUE(mivofile_exists_w(folder.c_str()));
  EXPECT_FALSE(mivofile_mkdirs_w(folder.c_str()));

  WriteFile(Path("文件/名.txt"), "w");
  EXPECT_TRUE(mivofile_exists_w(file.c_str()));
  EXPECT_TRUE(mivofile_rename_w(file.c_str(), (base + u"/新").c_str()));
  EXPECT_FALSE(mivofile_exists_w(file.c_str()));
  EXPECT_EQ(ReadFile(Path("新")), "w");
  // The path names a directory, so the wide form refuses it like the narrow one.
  EXPECT_FALSE(mivofile_remove_w(folder.c_str()));
  EXPECT_TRUE(mivofile_remove_w((base + u"/新").c_str()));
  EXPECT_FALSE(mivofile_exists(Path("新").c_str()));

  EXPECT_FALSE(mivofile_exists_w(nullptr));
  EXPECT_FALSE(mivofile_exists_w(u""));
  EXPECT_FALSE(mivofile_mkdirs_w(nullptr));
  EXPECT_FALSE(mivofile_remove_w(nullptr));
  EXPECT_FALSE(mivofile_rename_w(nullptr, folder.c_str()));
  // An empty target is refused as an argument, before the source matters.
  EXPECT_FALSE(mivofile_rename_w(folder.c_str(), u""));
}

// Names reach the system byte for byte: a listing of the folder shows them.
TEST_F(FileTest, ListingShowsNamesAsGiven) {
  const std::set<std::string> names = {"тест.txt", "文件", "ü ß.bin", "plain",
                                       "新.txt"};
  ASSERT_TRUE(mivofile_mkdirs(Path("文件").c_str()));
  for (const std::string& name : names) {
    if (name == "文件") continue;
    FILE* file = mivofile_fopen(Path(name).c_str(), "wb");
    ASSERT_NE(file, nullptr) << name;
    fclose(file);
  }
  ASSERT_TRUE(mivofile_copy(Path("plain").c_str(), Path("x").c_str()));
  // The target was created by the loop, so the rename is refused and "x" remains for the next line
  // to remove. Otherwise the listing would hold an extra name.
  ASSERT_EQ(mivofile_rename(Path("x").c_str(), Path("新.txt").c_str()), -1);
  ASSERT_EQ(mivofile_remove(Path("x").c_str()), 0);

  std::set<std::string> listed;
  DIR* dir = opendir(dir_.c_str());
  ASSERT_NE(dir, nullptr);
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    // Collected in a set, because readdir promises no order.
    if (name != "." && name != "..") listed.insert(name);
  }
  closedir(dir);
  EXPECT_EQ(listed, names);
}

TEST_F(FileTest, OpenedFilesCloseOnExec) {
  std::string path = Path(kFileName);
  // "wb" stands first because it creates the file that "rb" and "r+b" need to find.
  const char* modes[] = {"wb", "rb", "r+b", "ab+", "w+"};
  for (const char* mode : modes) {
    FILE* file = mivofile_fopen(path.c_str(), mode);
    ASSERT_NE(file, nullptr) << mode;
    // The flag belongs to the descriptor, so it is read through fileno for each mode.
    EXPECT_TRUE(fcntl(fileno(file), F_GETFD) & FD_CLOEXEC) << mode;
    fclose(file);
  }
  mivo::io::CFile file;
  ASSERT_TRUE(file.Open(path.c_str(), "rb"));
  // CFile gives access to its stream only by handing it over, so the test must close it.
  FILE* stream = file.Detach();
  EXPECT_TRUE(fcntl(fileno(stream), F_GETFD) & FD_CLOEXEC);
  fclose(stream);
}

TEST_F(FileTest, FopenRefusesDirectories) {
  errno = 0;
  // The C library may open a directory for reading and fail only at the first read, so the refusal
  // has to come from the library's own check.
  EXPECT_EQ(mivofile_fopen(dir_.c_str(), "rb"), nullptr);
  EXPECT_EQ(errno, EISDIR);
}

}  // namespace
