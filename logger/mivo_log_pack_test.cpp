// The zip archive of an upload, read back with Python's zipfile module.
// This process never starts the HTTP engine, so every packed package ends
// with -12 (not sent), which the completion sees while its zip is still on
// disk.
#include <limits.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "gmock/gmock.h"

#include "logger/mivo_log_pack_steps.h"
#include "logger/mivo_log_scramble.h"
#include "logger/mivo_log_upload_test_util.h"
#include "logger/mivo_log_zip.h"

namespace MIVO {
namespace LOGGER {
namespace {

using ::testing::ElementsAre;
using testing::UploadOutcome;
using testing::ZipEntry;
using testing::ZipListing;

// Adds helpers for packages that are zipped but never sent. PackedListing reads the captured copy,
// so a test that uploads more than once unlinks that copy between rounds; otherwise a failed
// capture could pass with the previous archive.
class PackTest : public testing::UploadTest {
 protected:
  void MakeSparse(const std::string& path, off_t size) {
    WriteBytes(path, "");
    // The file must exist before truncate can stretch it. Growing it this way writes no data, so
    // files at the size limits cost hardly any disk space where the file system supports holes.
    ASSERT_EQ(0, truncate(path.c_str(), size)) << path;
  }

  // Checks the outcome of a package whose zip was made and captured, and
  // returns the archive as zipfile reads it.
  ZipListing PackedListing(const std::shared_ptr<UploadOutcome>& outcome) {
    // This code is reached only after the archive has been packed, closed and checked, so here it
    // stands for successful packing.
    EXPECT_EQ(kMivoLogRequestNotSent, outcome->code);
    EXPECT_TRUE(outcome->zip_existed);
    EXPECT_FALSE(mivofile_exists(outcome->package->zip_path.c_str()))
        << "the zip outlived its package";
    ZipListing listing = ReadZip(Path("captured.zip"));
    EXPECT_TRUE(listing.read);
    return listing;
  }

  // Returns the first entry of that name, or null. The pointer leads into `listing`, which must
  // outlive it.
  const ZipEntry* Find(const ZipListing& listing, const std::string& name) {
    for (const ZipEntry& e : listing.entries) {
      if (e.name == name) return &e;
    }
    return nullptr;
  }
};

// "Y-M-D-h-m-s" of `when` in local time, as a zip entry keeps it.
std::string ZipDate(time_t when) {
  struct tm local = {};
  localtime_r(&when, &local);
  // tm counts years from 1900 and months from 0. Zip times move in steps of two seconds, so 9
  // seconds become 8.
  return std::to_string(local.tm_year + 1900) + "-" +
         std::to_string(local.tm_mon + 1) + "-" +
         std::to_string(local.tm_mday) + "-" + std::to_string(local.tm_hour) +
         "-" + std::to_string(local.tm_min) + "-" +
         std::to_string(local.tm_sec / 2 * 2);
}

TEST_F(PackTest, EntriesAreSortedDeduplicatedAndPlain) {
  WriteBytes(Path("c.log"), "ccc");
  WriteBytes(Path("a.log"), "aaa\n");
  WriteBytes(Path("b.log"), std::string(70000, 'b'));
  // Out of order and with a.log twice: PackAndRequest passes the paths through a set, which sorts
  // them and drops the repeat.
  const auto outcome = UploadFilesAndWait(
      {Path("c.log"), Path("a.log"), Path("b.log"), Path("a.log")});
  EXPECT_TRUE(outcome->on_worker);
  EXPECT_EQ(dir_, outcome->package->folder);
  // <14 digits of local time>_<id>_win.zip
  const std::string name = outcome->package->GetFileName();
  const std::string tail =
      "_" + std::to_string(outcome->package->GetId()) + "_win.zip";
  EXPECT_EQ(14u + tail.size(), name.size()) << name;
  // The first character that is not a digit stands at index 14, so exactly 14 digits lead the
  // name.
  EXPECT_EQ(14u, name.find_first_not_of("0123456789")) << name;
  // The failed checks above do not stop the test, and substr throws when its start lies past the
  // end, so a short name is compared from 0.
  EXPECT_EQ(tail, name.substr(name.size() < 14 ? 0 : 14)) << name;
  EXPECT_EQ(dir_ + outcome->package->GetFileName(), outcome->package->zip_path);

  const ZipListing listing = PackedListing(outcome);
  EXPECT_EQ(0u, listing.comment_length);
  // The files share one folder, so sorting by full path equals sorting by name. The extra info is
  // added after all files and stays last whatever its name.
  ASSERT_THAT(listing.Names(),
              ElementsAre("a.log", "b.log", "c.log", "systeminfo.txt"));
  // The null stands for b.log, whose 70000 bytes are compared by hash after the loop.
  const char* contents[] = {"aaa\n", nullptr, "ccc"};
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    const ZipEntry& e = listing.entries[i];
    SCOPED_TRACE(e.name);
    // Method 8 is deflate.
    EXPECT_EQ(8, e.compress_type);
    EXPECT_EQ(0x800, e.flag_bits & 0x800) << "UTF-8 name flag";
    EXPECT_EQ(0, e.external_attr);
    // internal_attr is minizip's own text/binary guess.
    EXPECT_EQ(0u, e.extra_length);
    EXPECT_EQ(0u, e.comment_length);
    // Files keep their write times (zip dates hold even seconds); the
    // extra info is dated when it was packed.
    struct stat info;
    // Index 3 is systeminfo.txt, which has no file on disk to compare with.
    if (i < 3) {
      ASSERT_EQ(0, stat(Path(e.name).c_str(), &info));
      EXPECT_EQ(ZipDate(info.st_mtime), e.date_time);
    } else {
      EXPECT_NE(std::string::npos, e.date_time.find('-'));
      // 1980 is the first year a zip date can hold, and what an entry without a date would show.
      EXPECT_NE(0u, e.date_time.find("1980-")) << "no date";
    }
    if (i < 3 && contents[i] != nullptr) {
      EXPECT_EQ(contents[i], e.content);
    }
  }
  EXPECT_EQ(testing::Sha1Hex(std::string(70000, 'b')), listing.entries[1].sha1);
  // Scrambling a text twice gives it back, so the same function reads the entry.
  EXPECT_EQ("default Extra info\n", ScrambleLogLine(listing.entries[3].content));
}

TEST_F(PackTest, WriterRingWithOnlyItsFirstFile) {
  std::shared_ptr<MivoLogWriter> writer = GetLogWriter("pack_ring_first");
  writer->Init(dir_, "ring.txt", 1 << 20, 3);
  writer->Write(3, "first line", true);
  writer->UnInit();  // drains the writer; also stops the shared worker
  // The upload steps run on the worker that UnInit stopped, so it has to run again before
  // UploadLogs.
  StartLoggerWorker();
  // The ring lists all three names, though one short line needs only the first file; names without
  // a file must not fail the package.
  ASSERT_EQ(3u, writer->GetLogFiles().size());
  ASSERT_EQ(1u, uploader_->AddLogWriters({"pack_ring_first"}));

  auto outcome = std::make_shared<UploadOutcome>();
  uploader_->UploadLogs(Recorder(outcome, Path("captured.zip")), nullptr);
  Wait(outcome);
  // No path was given here, so the folder comes from the writer's ring.
  EXPECT_EQ(dir_, outcome->package->folder);
  const ZipListing listing = PackedListing(outcome);
  ASSERT_THAT(listing.Names(), ElementsAre("ring1.txt", "systeminfo.txt"));
  // Log files go into the archive byte for byte as they lie on disk; only the extra info is
  // scrambled while packing.
  EXPECT_EQ(testing::Sha1Hex(ReadBytes(Path("ring1.txt"))),
            listing.entries[0].sha1);
}

TEST_F(PackTest, FileSizeLimits) {
  MakeSparse(Path("empty.log"), 0);
  MakeSparse(Path("limit.log"), kMaxZipEntryFileSize);
  // One byte past the limit. The limit itself is still packed, while empty and oversized files are
  // left out without failing the package.
  MakeSparse(Path("over.log"), kMaxZipEntryFileSize + 1);
  const auto outcome = UploadFilesAndWait(
      {Path("empty.log"), Path("limit.log"), Path("over.log")});
  const ZipListing listing = PackedListing(outcome);
  ASSERT_THAT(listing.Names(), ElementsAre("limit.log", "systeminfo.txt"));
  EXPECT_EQ(kMaxZipEntryFileSize, listing.entries[0].size);
}

TEST_F(PackTest, NothingPackableEndsWithNoFileAndTheZipGoes) {
  MakeSparse(Path("empty.log"), 0);
  const auto outcome =
      UploadFilesAndWait({Path("empty.log"), Path("missing.log")});
  EXPECT_EQ(kMivoLogNoFile, outcome->code);
  // The paths are not checked before the archive is created, so a zip exists for a while and has
  // to be removed when the package ends.
  EXPECT_TRUE(outcome->zip_existed);
  EXPECT_FALSE(mivofile_exists(outcome->package->zip_path.c_str()));
}

TEST_F(PackTest, ExtraInfoLengths) {
  WriteBytes(Path("a.log"), "a");
  std::string longest(kMaxExtraInfoLength, ' ');
  // A repeating alphabet, so that lost or shifted bytes change the hash.
  for (size_t i = 0; i < longest.size(); ++i) longest[i] = 'a' + i % 26;
  struct Case {
    std::string text;
    bool entry;
  } cases[] = {
      {longest, true},
      {longest + "x", false},
      {"", false},
      {"Logs of MivoDocs", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    ASSERT_EQ(0, uploader_->SetExtraInfoCallback(
                     [&c](const std::shared_ptr<MivoLogUploadPkg>&,
                          const void*) { return c.text; },
                     nullptr));
    unlink(Path("captured.zip").c_str());
    const ZipListing listing = PackedListing(UploadFilesAndWait({Path("a.log")}));
    const ZipEntry* info = Find(listing, "systeminfo.txt");
    // Stops here on a mismatch, since the lines below read through the pointer.
    ASSERT_EQ(c.entry, info != nullptr);
    EXPECT_EQ(c.entry ? 2u : 1u, listing.entries.size());
    if (info == nullptr) continue;
    EXPECT_EQ("systeminfo.txt", listing.entries.back().name);
    EXPECT_EQ(static_cast<long long>(c.text.size() + 1), info->size);
    EXPECT_EQ(testing::Sha1Hex(ScrambleLogLine(c.text + "\n")), info->sha1);
    // The hash covers every length; the text itself is compared only when the listing carries it.
    if (!info->content.empty()) {
      EXPECT_EQ(c.text + "\n", ScrambleLogLine(info->content));
    }
  }
}

TEST_F(PackTest, ZipNamesFromTheCallback) {
  WriteBytes(Path("a.log"), "a");
  struct Case {
    const char* given;
    const char* file_name;  // null: the package ends with -4
  } cases[] = {
      {"logs", "logs.zip"},
      {"logs.ZIP", "logs.ZIP.zip"},
      {"logs.zip", "logs.zip"},
      {"", nullptr},
  };
  // Only its address matters: it shows that the user data reaches the callback unchanged.
  int token = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    std::vector<std::string> calls;
    uploader_->SetFilePathCallback(
        [&calls](const std::shared_ptr<MivoLogUploadPkg>&, const void*) {
          calls.push_back("path");
          return std::string("app/1234");
        },
        nullptr);
    uploader_->SetZipNameCallback(
        [&calls, &c, &token](const std::shared_ptr<MivoLogUploadPkg>&,
                             const void* userData) {
          calls.push_back(userData == &token ? "name" : "name, wrong data");
          return std::string(c.given);
        },
        &token);
    const auto outcome = UploadFilesAndWait({Path("a.log")});
    // Each callback runs once per package, the path before the name.
    EXPECT_THAT(calls, ElementsAre("path", "name"));
    EXPECT_EQ("app/1234", outcome->package->GetFilePath());
    if (c.file_name == nullptr) {
      EXPECT_EQ(kMivoLogEmptyZipName, outcome->code);
      // An empty name ends the package before any archive is created.
      EXPECT_FALSE(outcome->zip_existed);
      continue;
    }
    EXPECT_EQ(kMivoLogRequestNotSent, outcome->code);
    EXPECT_EQ(c.file_name, outcome->package->GetFileName());
    EXPECT_EQ(dir_ + c.file_name, outcome->package->zip_path);
    EXPECT_TRUE(outcome->zip_existed);
    EXPECT_FALSE(mivofile_exists(outcome->package->zip_path.c_str()));
  }
}

// Paths with "\" and paths without a folder, relative to the current
// directory.
TEST_F(PackTest, FolderOfTheFirstPath) {
  char previous[PATH_MAX];
  // The current directory belongs to the whole process, so it is kept here and set back at the
  // end.
  ASSERT_NE(nullptr, getcwd(previous, sizeof(previous)));
  ASSERT_EQ(0, chdir(dir_.c_str()));
  // On this system "C:" is an ordinary folder name, so the Windows-style path, once its slashes
  // are turned, leads to a real file below the current directory.
  ASSERT_EQ(0, mkdir("C:", 0700));
  ASSERT_EQ(0, mkdir("C:/logs", 0700));
  WriteBytes("C:/logs/a.txt", "in a folder");
  WriteBytes("a.txt", "here");
  struct Case {
    const char* given;
    // In "C:/logs/a.txt" the last slash is at index 7, so the first 8 characters form the folder.
    // Without a slash the folder is empty and the zip lands in the current directory.
    const char* folder;
  } cases[] = {{"C:\\logs\\a.txt", "C:/logs/"}, {"a.txt", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    unlink(Path("captured.zip").c_str());
    const auto outcome = UploadFilesAndWait({c.given});
    EXPECT_EQ(c.folder, outcome->package->folder);
    EXPECT_EQ(c.folder + outcome->package->GetFileName(),
              outcome->package->zip_path);
    const ZipListing listing = PackedListing(outcome);
    EXPECT_THAT(listing.Names(), ElementsAre("a.txt", "systeminfo.txt"));
  }
  ASSERT_EQ(0, chdir(previous));
}

TEST_F(PackTest, Utf8NamesAndSameBaseNames) {
  ASSERT_EQ(0, mkdir(Path("one").c_str(), 0700));
  ASSERT_EQ(0, mkdir(Path("two").c_str(), 0700));
  const std::string utf8 = "\xD0\xB6\xD1\x83\xD1\x80\xD0\xBD\xD0\xB0\xD0\xBB.log";
  WriteBytes(Path(utf8), "u");
  WriteBytes(Path("one/x.log"), "1");
  WriteBytes(Path("two/x.log"), "2");
  const auto outcome = UploadFilesAndWait(
      {Path(utf8), Path("one/x.log"), Path("two/x.log")});
  const ZipListing listing = PackedListing(outcome);
  // Duplicates are judged by full path, so both x.log files stay, under the same entry name. The
  // bytes of the third name lie above ASCII and sort after "one" and "two".
  ASSERT_THAT(listing.Names(),
              ElementsAre("x.log", "x.log", utf8, "systeminfo.txt"));
  EXPECT_EQ("1", listing.entries[0].content);
  EXPECT_EQ("2", listing.entries[1].content);
}

TEST_F(PackTest, ArchiveThatCannotBeCreated) {
  WriteBytes(Path("a.log"), "a");
  // The first path decides the folder of the zip. That folder does not exist, so the package fails
  // even though the second file could be packed.
  const auto outcome =
      UploadFilesAndWait({dir_ + "no-such-folder/a.log", Path("a.log")});
  EXPECT_EQ(kMivoLogZipCreateFailed, outcome->code);
  EXPECT_FALSE(outcome->zip_existed);
}

TEST_F(PackTest, ArchiveCheckBounds) {
  struct Case {
    off_t size;  // -1: no file
    bool passes;
  } cases[] = {{-1, false}, {0, false}, {1, true},
               {kMaxZipArchiveSize, true}, {kMaxZipArchiveSize + 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    unlink(Path("check.zip").c_str());
    if (c.size >= 0) MakeSparse(Path("check.zip"), c.size);
    EXPECT_EQ(c.passes, CheckZipArchive(Path("check.zip")));
  }
}

// The zip is a link to /dev/full: every byte that reaches the disk fails.
TEST_F(PackTest, ArchiveThatCannotBeWritten) {
  struct stat full;
  // It must be a character device; an ordinary file of that name would accept the writes.
  if (stat("/dev/full", &full) != 0 || !S_ISCHR(full.st_mode)) {
    GTEST_SKIP() << "no /dev/full here";
  }
  // Noise hardly shrinks under deflate, so about a megabyte has to be written out while packing.
  // The one-byte file covers the other end, where few bytes are written, and both must report the
  // same code.
  std::string noise(1 << 20, '\0');
  unsigned seed = 1;
  for (char& c : noise) {
    // Unsigned arithmetic wraps without harm, and the fixed seed gives the same bytes on every
    // run.
    seed = seed * 1103515245 + 12345;
    // The low bits of such a generator repeat quickly, so higher ones are taken.
    c = static_cast<char>(seed >> 16);
  }
  WriteBytes(Path("big.log"), noise);
  WriteBytes(Path("small.log"), "s");
  ASSERT_EQ(0, uploader_->SetZipNameCallback(
                   [](const std::shared_ptr<MivoLogUploadPkg>&, const void*) {
                     return std::string("full.zip");
                   },
                   nullptr));
  for (const char* name : {"big.log", "small.log"}) {
    SCOPED_TRACE(name);
    // Made anew each round, because the end of the package removes it; a link left over would make
    // symlink fail.
    ASSERT_EQ(0, symlink("/dev/full", Path("full.zip").c_str()));
    const auto outcome = UploadFilesAndWait({Path(name)});
    EXPECT_EQ(kMivoLogZipCreateFailed, outcome->code);
    // Opening the device succeeds and only writing fails, so the zip path exists when the package
    // ends.
    EXPECT_TRUE(outcome->zip_existed);
    struct stat link;
    // lstat looks at the link itself instead of following it to the device.
    EXPECT_NE(0, lstat(Path("full.zip").c_str(), &link)) << "link left behind";
  }
}

}  // namespace
}  // namespace LOGGER
}  // namespace MIVO
