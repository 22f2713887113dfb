/*
 * Checks the stored form, the cache and the file handling of the local storage against real files
 * in a test directory. The storages of a test share the fixture's one identity, which is read anew
 * at each encode or decode, so making another storage or editing the identity also affects those
 * made earlier. Tests that must read from disk make a new storage, because a new one starts with
 * an empty cache. The last fixture hands the same keys to a Python tool and compares the results
 * in both directions.
 */
#include "docs/api/mivo_local_storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "config/mivo_deployment.h"
#include "docs/api/mivo_docs_testing.h"
#include "testing/mivo_hex_testing.h"
#include "xplatform/common/mivofile.h"
#include "xplatform/common/mivofile_testdir.h"

namespace MIVO {
namespace {

// These are 32 bytes in hex, the shortest signature that gives a key.
const char kSignHex[] =
    "00112233445566778899aabbccddeeff0f1e2d3c4b5a69788796a5b4c3d2e1f0";

std::string Bytes(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Copying by length keeps the zero bytes that raw cipher text may contain.
std::string Text(const mivo::strutf8& text) {
  return std::string(text.c_str(), text.length());
}

mivo::strutf8 Utf8(const std::string& text) {
  return mivo::strutf8(text.data(), static_cast<int>(text.size()));
}

// Content of `length` printable bytes that differ from position to position.
std::string Content(size_t length) {
  std::string text(length, 'a');
  // The bytes run from '!' (33) to 'z' (122) and start over after 90, so the content holds no
  // blank that could be taken for padding.
  for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>('!' + i % 90);
  return text;
}

class LocalStorageTest : public mivo::testing::FileTest {
 protected:
  // Sets the shared identity back to the full signature and the given id. Without a scheduler,
  // SaveContent writes before it returns and reports whether the write worked.
  std::unique_ptr<MivoLocalStorage> MakeStorage(
      u32 appId, MivoLocalStorage::WriteScheduler scheduler = nullptr) {
    identity_.app_id = appId;
    identity_.sign = Bytes(kSignHex);
    return std::make_unique<MivoLocalStorage>(
        "", [this] { return identity_; }, std::move(scheduler));
  }

  std::string Encode(MivoLocalStorage& storage, const std::string& content,
                     bool withAppKey) {
    mivo::strutf8 out;
    storage.EncodeContent(Utf8(content), out, withAppKey);
    return Text(out);
  }

  // Decoded text, or "<refused>".
  std::string Decode(MivoLocalStorage& storage, const std::string& stored,
                     bool withAppKey) {
    // DecodeContent writes its output only on success, so this preset text survives a refusal and
    // tells it apart from decoded text.
    mivo::strutf8 out("<refused>");
    storage.DecodeContent(Utf8(stored), out, withAppKey);
    return Text(out);
  }

  // A file name of 32 hex digits, as the settings make them.
  std::string FilePath(const std::string& name) {
    // The 32 digits alone meet the path length that SaveContent asks for, however short the
    // directory is.
    return Path(Md5Hex(name));
  }

  MivoLocalStorage::Identity identity_;
};

TEST_F(LocalStorageTest, ContentRoundTripsInBothModesAtEverySize) {
  const u32 threshold = CONFIG::GetDeployment().content_threshold;
  auto storage = MakeStorage(12345);
  for (bool withAppKey : {true, false}) {
    // The sizes sit on both sides of two edges. Contents of 15 and 16 bytes wrap to 79 and 80, so
    // one needs a single byte of padding and the other a whole block; the threshold and the next
    // size differ in whether a check text may be inserted.
    for (size_t length : {size_t{1}, size_t{15}, size_t{16}, size_t{threshold},
                          size_t{threshold + 1}, size_t{1000}, size_t{70000}}) {
      const std::string content = Content(length);
      const std::string stored = Encode(*storage, content, withAppKey);
      // The two markers alone take 8 bytes. On a shorter result size() - 4 could wrap around and
      // substr would throw, so the test stops here.
      ASSERT_GE(stored.size(), 8u);
      EXPECT_EQ(stored.substr(0, 4), "ovim");
      EXPECT_EQ(stored.substr(stored.size() - 4), "mivo");
      EXPECT_EQ(Decode(*storage, stored, withAppKey), content)
          << "length " << length << " app key " << withAppKey;
    }
  }
}

TEST_F(LocalStorageTest, CheckTextIsInsertedOnlyAboveTheThreshold) {
  const CONFIG::Deployment& config = CONFIG::GetDeployment();
  // With a modulus of 1 every id has remainder 0, and no check text could be expected below.
  ASSERT_GT(config.content_modulus, 1u);
  const u32 threshold = config.content_threshold;
  // Hex body length of the app-key form for a wrapped text of n bytes.
  auto storedSize = [](size_t wrapped) {
    // The 8 is for the markers, and each byte of padded cipher text takes two hex digits. For
    // example, 65 wrapped bytes fill 5 blocks, which gives 8 + 2 * 80 = 168.
    return 8 + 2 * (wrapped / 16 + 1) * 16;
  };
  // An id whose remainder is not 0 gets the 32-character check text ...
  auto storage = MakeStorage(config.content_modulus * 100 + 1);
  EXPECT_EQ(Encode(*storage, Content(threshold), true).size(),
            storedSize(64 + threshold));
  // One content byte more than before also brings in the check text, so the wrapped text grows by
  // 33 bytes and the body by at least two blocks.
  EXPECT_EQ(Encode(*storage, Content(threshold + 1), true).size(),
            storedSize(64 + threshold + 1 + 32));
  // ... an id that is a multiple of the modulus never does.
  auto multiple = MakeStorage(config.content_modulus * 100);
  // A check text would add 32 bytes, exactly two blocks or 64 hex digits, so its absence shows in
  // the size.
  EXPECT_EQ(Encode(*multiple, Content(threshold + 1), true).size(),
            storedSize(64 + threshold + 1));
  EXPECT_EQ(Decode(*multiple, Encode(*multiple, Content(500), true), true),
            Content(500));
}

TEST_F(LocalStorageTest, TextStoredUnderOneApplicationIdDoesNotDecodeUnderAnother) {
  auto first = MakeStorage(12345);
  const std::string stored = Encode(*first, Content(300), true);
  // This also changes the identity that the first storage sees, so the text above had to be
  // encoded before. The signature and thus the key stay the same; the new id gives another IV,
  // which garbles the first block, and the head no longer matches.
  auto second = MakeStorage(12346);
  EXPECT_EQ(Decode(*second, stored, true), "<refused>");
  // The built-in mode does not depend on the application.
  const std::string builtin = Encode(*first, Content(300), false);
  // Key and id of this mode come from the deployment, so the text decodes although the application
  // id has changed since the first encoding.
  EXPECT_EQ(Decode(*second, builtin, false), Content(300));
}

TEST_F(LocalStorageTest, DamagedStoredFormsAreRefused) {
  auto storage = MakeStorage(12345);
  for (bool withAppKey : {true, false}) {
    const std::string good = Encode(*storage, Content(200), withAppKey);
    const std::string body = good.substr(4, good.size() - 8);
    // The cases stop at different checks. Content of 200 bytes wraps to 264, or 296 with a check
    // text, and both end 8 bytes into a block. Cutting the last block therefore keeps the body a
    // multiple of 16 but takes 8 characters of the tail with it. Half the body is 136 or 152
    // bytes, which is no whole number of blocks. Replacing the first block spoils the head.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"markers only", "ovimmivo"},
        {"last byte cut", good.substr(0, good.size() - 1)},
        {"tail marker missing", good.substr(0, good.size() - 4)},
        {"head marker missing", good.substr(4)},
        {"one body byte cut", "ovim" + body.substr(1) + "mivo"},
        {"one block cut", "ovim" + body.substr(0, body.size() - (withAppKey ? 32 : 16)) + "mivo"},
        {"half the body", "ovim" + body.substr(0, body.size() / 2) + "mivo"},
        {"body block flipped",
         "ovim" + std::string(withAppKey ? 32 : 16, withAppKey ? 'f' : 'x') +
             body.substr(withAppKey ? 32 : 16) + "mivo"},
    };
    for (const auto& entry : cases) {
      EXPECT_EQ(Decode(*storage, entry.second, withAppKey), "<refused>")
          << entry.first << " app key " << withAppKey;
    }
  }
  std::string notHex = Encode(*storage, Content(200), true);
  // Index 10 lies behind the 4-byte marker, inside the hex body, and 'g' is no hex digit.
  notHex[10] = 'g';
  EXPECT_EQ(Decode(*storage, notHex, true), "<refused>");
}

TEST_F(LocalStorageTest, ShortSignatureGivesNoKey) {
  auto storage = MakeStorage(12345);
  // The cut must follow MakeStorage, which sets the full signature. The storage notices it because
  // it asks for the identity on each call. At 31 bytes the signature is one short of what a key
  // needs.
  identity_.sign = identity_.sign.substr(0, 31);
  EXPECT_EQ(Encode(*storage, Content(100), true), "");
  EXPECT_EQ(Decode(*storage, "ovim00mivo", true), "<refused>");
}

TEST_F(LocalStorageTest, SaveWritesTheFileAndLoadReadsItBack) {
  const std::string path = FilePath("preference");
  {
    auto writer = MakeStorage(777);
    ASSERT_TRUE(writer->SaveContent(Utf8("{\"a\":1}"), Utf8(path), true));
  }
  // The writer and its cache are gone, so this load has to read and decode the file.
  auto reader = MakeStorage(777);
  mivo::strutf8 out;
  ASSERT_TRUE(reader->LoadContent(Utf8(path), out, true));
  EXPECT_EQ(Text(out), "{\"a\":1}");
  // A second load is served from the cache, even after the file is gone.
  ASSERT_TRUE(mivofile_remove(path.c_str()) == 0);
  mivo::strutf8 again;
  EXPECT_TRUE(reader->LoadContent(Utf8(path), again, true));
  EXPECT_EQ(Text(again), "{\"a\":1}");
}

TEST_F(LocalStorageTest, LoadAfterSaveUsesTheCacheBeforeTheWriteRan) {
  std::vector<std::function<void()>> jobs;
  // The scheduler only collects the jobs, which lets the test look at the state between a save and
  // its write.
  auto storage = MakeStorage(
      5, [&jobs](std::function<void()> job) { jobs.push_back(std::move(job)); });
  const std::string path = FilePath("cached");
  ASSERT_TRUE(storage->SaveContent(Utf8("first"), Utf8(path), false));
  ASSERT_TRUE(storage->SaveContent(Utf8("second"), Utf8(path), false));
  mivo::strutf8 out;
  EXPECT_TRUE(storage->LoadContent(Utf8(path), out, false));
  EXPECT_EQ(Text(out), "second");
  // No job has run yet, so the text just loaded can only have come from the cache.
  EXPECT_FALSE(IsRegularFile(path));
  ASSERT_EQ(jobs.size(), 2u);
  // Order matters here: the second job replaces the file of the first, and the reverse order would
  // leave "first" on disk. The jobs use the storage, which is still alive at this point.
  for (auto& job : jobs) job();
  auto fresh = MakeStorage(5);
  mivo::strutf8 fromDisk;
  ASSERT_TRUE(fresh->LoadContent(Utf8(path), fromDisk, false));
  EXPECT_EQ(Text(fromDisk), "second");
}

TEST_F(LocalStorageTest, ShortPathsAreRefusedAndCacheNothing) {
  auto storage = MakeStorage(5);
  const std::string shortPath(31, 'a');
  EXPECT_FALSE(storage->SaveContent(Utf8("x"), Utf8(shortPath), true));
  mivo::strutf8 out;
  // LoadContent has no rule about path length, so its refusal shows that the failed save left
  // nothing in the cache.
  EXPECT_FALSE(storage->LoadContent(Utf8(shortPath), out, true));
  EXPECT_FALSE(storage->LoadContent(Utf8(""), out, true));
}

TEST_F(LocalStorageTest, FilesOutsideTheSizeLimitsAreRefused) {
  auto storage = MakeStorage(5);
  mivo::strutf8 out;
  const std::string empty = FilePath("empty");
  WriteFile(empty, "");
  EXPECT_FALSE(storage->LoadContent(Utf8(empty), out, true));
  const std::string huge = FilePath("huge");
  // With its markers the file is 8 bytes longer than the limit, which already refuses a file of
  // exactly 1048576 bytes.
  WriteFile(huge, "ovim" + std::string(kLocalContentLimit, '0') + "mivo");
  EXPECT_FALSE(storage->LoadContent(Utf8(huge), out, true));
  EXPECT_FALSE(storage->LoadContent(Utf8(FilePath("missing")), out, true));

  // 600000 bytes are written, but their hex form exceeds the read limit.
  const std::string big = FilePath("big");
  ASSERT_TRUE(storage->SaveContent(Utf8(Content(600000)), Utf8(big), true));
  EXPECT_TRUE(IsRegularFile(big));
  // The first storage would answer from its cache; a new one must go to the file, whose hex body
  // alone is over 1200000 digits long.
  auto fresh = MakeStorage(5);
  EXPECT_FALSE(fresh->LoadContent(Utf8(big), out, true));
  // Content of 1 MiB or more is not written at all.
  const std::string tooBig = FilePath("tooBig");
  // The save answers true because content of a length that is never written counts as done.
  ASSERT_TRUE(storage->SaveContent(Utf8(Content(kLocalContentLimit)),
                                   Utf8(tooBig), false));
  EXPECT_FALSE(IsRegularFile(tooBig));
}

// The new stored form goes beside the file before it replaces it: a write
// that fails (here the file beside it leads to /dev/full, whose every write
// fails for want of room) answers false and leaves the old file readable.
TEST_F(LocalStorageTest, AFailedSaveAnswersFalseAndKeepsTheOldFile) {
  struct stat full;
  if (stat("/dev/full", &full) != 0 || !S_ISCHR(full.st_mode)) {
    GTEST_SKIP() << "no /dev/full here";
  }
  for (const bool withAppKey : {true, false}) {
    SCOPED_TRACE(withAppKey ? "preference" : "root certificate");
    const std::string path = FilePath(withAppKey ? "pref" : "root");
    // Without a scheduler the write is finished before the temporary storage goes away.
    ASSERT_TRUE(MakeStorage(3)->SaveContent(Utf8("old"), Utf8(path), withAppKey));
    const std::string before = ReadFile(path);
    // This must be the name that ReplaceFileWhole gives the new file, or the write would miss the
    // link and succeed.
    const std::string beside = path + ".new";
    ASSERT_EQ(0, symlink("/dev/full", beside.c_str()));
    EXPECT_FALSE(
        MakeStorage(3)->SaveContent(Utf8(Content(5000)), Utf8(path), withAppKey));
    // Comparing inside EXPECT_TRUE keeps raw stored bytes out of the failure message.
    EXPECT_TRUE(ReadFile(path) == before);
    struct stat left;
    // lstat looks at the link itself, so a link left behind is found too; stat would follow it to
    // the device.
    EXPECT_NE(0, lstat(beside.c_str(), &left)) << "a file is left beside";
    mivo::strutf8 out;
    ASSERT_TRUE(MakeStorage(3)->LoadContent(Utf8(path), out, withAppKey));
    EXPECT_TRUE(Text(out) == "old") << Text(out).size() << " bytes read";
  }
}

TEST_F(LocalStorageTest, TruncatedFileOnDiskIsRefused) {
  const std::string path = FilePath("truncated");
  {
    auto writer = MakeStorage(9);
    ASSERT_TRUE(writer->SaveContent(Utf8(Content(400)), Utf8(path), true));
  }
  const std::string whole = ReadFile(path);
  // The cuts take one byte of the tail marker, then the whole marker with one body byte, then half
  // the file, and last leave just the head marker, which is below the 8 bytes a stored form needs.
  for (size_t keep : {whole.size() - 1, whole.size() - 5, whole.size() / 2,
                      size_t{4}}) {
    WriteFile(path, whole.substr(0, keep));
    auto reader = MakeStorage(9);
    mivo::strutf8 out;
    EXPECT_FALSE(reader->LoadContent(Utf8(path), out, true)) << keep;
  }
}

// The Python tool is written from the file format alone; both directions
// must agree with this implementation.
class ContentFileCrossCheck : public LocalStorageTest {
 protected:
  // This override replaces the one of the base fixture, so that one has to be called by hand.
  void SetUp() override {
    LocalStorageTest::SetUp();
    const CONFIG::Deployment& config = CONFIG::GetDeployment();
    auto hex = [](const std::string& bytes) {
      return mivo::testing::ToHex(
          reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    };
    // The tool gets its values from this file, so it follows whatever deployment the test is built
    // with. Id and signature must match the storage made in the test below. The key table goes in
    // as hex because raw bytes could break the line format.
    WriteFile(Path("keys"),
              "app_id=4242\napp_sign=" + std::string(kSignHex) +
                  "\ndefault_id=" + std::to_string(config.content_default_id) +
                  "\nkey_table=" + hex(config.content_key_table) +
                  "\nhead_word=" + config.content_head_word +
                  "\ntail_word=" + config.content_tail_word +
                  "\nmodulus=" + std::to_string(config.content_modulus) +
                  "\nthreshold=" + std::to_string(config.content_threshold) +
                  "\n");
  }

  // Returns the tool's exit status: 0 when it wrote its output, 1 when it refused the input.
  int RunTool(const char* action, bool withAppKey, const std::string& in,
              const std::string& out) {
    return mivo_docs_testing::RunCommand(
               std::string("/usr/bin/python3 ") + MIVO_TEST_SOURCE_DIR +
               "/content_file_tool.py " + action + " " +
               (withAppKey ? "app " : "builtin ") + in + " " + out + " " +
               Path("keys"))
        .status;
  }
};

TEST_F(ContentFileCrossCheck, PythonAndCppAgreeBothWays) {
  auto storage = MakeStorage(4242);
  const u32 threshold = CONFIG::GetDeployment().content_threshold;
  for (bool withAppKey : {true, false}) {
    for (size_t length : {size_t{1}, size_t{threshold}, size_t{threshold + 1},
                          size_t{5000}}) {
      const std::string content = Content(length);
      // C++ encodes, Python decodes.
      WriteFile(Path("cpp.stored"), Encode(*storage, content, withAppKey));
      // The output file has the same name in each round, so a failed run must end the test here;
      // the comparison below could otherwise read the result of an earlier round.
      ASSERT_EQ(RunTool("decode", withAppKey, Path("cpp.stored"),
                        Path("py.plain")),
                0);
      EXPECT_EQ(ReadFile(Path("py.plain")), content) << length;
      // Python encodes, C++ decodes (and writes the identical bytes).
      WriteFile(Path("plain"), content);
      ASSERT_EQ(RunTool("encode", withAppKey, Path("plain"),
                        Path("py.stored")),
                0);
      const std::string pyStored = ReadFile(Path("py.stored"));
      EXPECT_EQ(Decode(*storage, pyStored, withAppKey), content) << length;
      // Key, IV and padding contain no random part, so equal content must give equal bytes in both
      // implementations.
      EXPECT_EQ(pyStored, Encode(*storage, content, withAppKey)) << length;
    }
  }
  // Both refuse a truncated file.
  const std::string good = Encode(*storage, Content(300), true);
  // Cutting 3 bytes leaves an incomplete tail marker, which both sides must notice.
  WriteFile(Path("cut"), good.substr(0, good.size() - 3));
  EXPECT_EQ(RunTool("decode", true, Path("cut"), Path("out")), 1);
  EXPECT_EQ(Decode(*storage, good.substr(0, good.size() - 3), true),
            "<refused>");
}

}  // namespace
}  // namespace MIVO
