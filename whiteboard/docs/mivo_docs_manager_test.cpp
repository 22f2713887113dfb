// The documents manager against docsim, opened by its path so that the
// manager's binding by plain name finds it.
#include "whiteboard/docs/mivo_docs_manager.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/docsim/docsim_client.h"
#include "testing/mivo_rerun_testing.h"
#include "xplatform/mivowin/mwgdi.h"

namespace {

// The directory macro is a string literal joined to the file name at compile time. Tests that act
// as the application pass this same path to dlopen, so they reach the copy the manager is bound
// to.
constexpr char kDocsimPath[] = DOCSIM_FOLIO_DIR "/libMivoFolio.so";

// Stops the manager's session and waits (bounded) until the library is
// down; false when it was still up at the bound.
bool StopAndWait(MivoDocsManager* manager) {
  // Shared with the callback rather than a plain local: the callback runs on the manager's
  // stopping thread and may still come after this function has given up at its bound, when a local
  // flag would be gone.
  auto done = std::make_shared<std::atomic<bool>>(false);
  // False from Stop means it will not call the callback, so waiting for it would run to the 60
  // second bound. The result is true here even when a session of the application's goes on
  // running.
  if (!manager->Stop([done] { done->store(true); })) return true;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done->load() && std::chrono::steady_clock::now() < deadline) {
    usleep(1000);
  }
  // Reported as a failure here too, because several tests ignore the returned value.
  EXPECT_TRUE(done->load()) << "the library's stop did not end";
  return done->load();
}

// What the six signals delivered; slots run on docsim's "docs_mt".
class Receiver : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  // On an error the hash is "" and progress is null; the slots store what they are given without
  // checking it.
  struct Upload {
    uint32_t seq;
    int error;
    std::string hash;
    std::shared_ptr<MivoProgress> progress;
  };
  // info is null when error is set, so tests check it before reading the status.
  struct Convert {
    uint32_t seq;
    int error;
    std::shared_ptr<MivoDocsConvertInfo> info;
  };
  struct Load {
    uint32_t seq;
    int error;
    std::shared_ptr<MivoDocsDocument> document;
  };
  // Error and status have no field here: OnPage checks that they have the one value a page signal
  // may carry. The bitmap is a bare handle which the receiver must delete.
  struct Page {
    uint32_t seq;
    MivoDocsImageSource source;
    std::shared_ptr<MivoDocsPageReply> reply;
    HBITMAP bitmap;
  };

  // Connects before the test calls Init, so the start's own report is heard as well.
  explicit Receiver(MivoDocsManager* manager) {
    manager->SignalInit.connect(this, &Receiver::OnInit);
    manager->SignalUpload.connect(this, &Receiver::OnUpload);
    manager->SignalConvert.connect(this, &Receiver::OnConvert);
    manager->SignalLoad.connect(this, &Receiver::OnLoad);
    manager->SignalPageImage.connect(this, &Receiver::OnPage);
    manager->SignalPageFailed.connect(this, &Receiver::OnPageFailed);
  }
  ~Receiver() override {
    // Must come first: the slots run on the library's thread, and once disconnected they are not
    // called again. The pages can then be walked without the lock and the members destroyed.
    disconnect_all();
    // The receiver became the owner of each bitmap it was sent. A test that deletes some itself
    // must also take them out of `pages`, or they would be deleted twice.
    for (const Page& page : pages) mw::DeleteObject(page.bitmap);
  }

  void OnInit(int error) {
    std::lock_guard<std::mutex> hold(mutex);
    // The name is read inside the slot because it is that of the calling thread. 16 bytes is the
    // longest a Linux thread name can be, its terminating zero included.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    init_threads.push_back(name);
    inits.push_back(error);
  }
  void OnUpload(uint32_t seq, int error, const std::string& hash,
                std::shared_ptr<MivoProgress> progress) {
    std::lock_guard<std::mutex> hold(mutex);
    uploads.push_back({seq, error, hash, progress});
  }
  void OnConvert(uint32_t seq, int error,
                 std::shared_ptr<MivoDocsConvertInfo> info) {
    std::lock_guard<std::mutex> hold(mutex);
    converts.push_back({seq, error, info});
  }
  void OnLoad(uint32_t seq, int error, std::shared_ptr<MivoDocsDocument> doc) {
    std::lock_guard<std::mutex> hold(mutex);
    loads.push_back({seq, error, doc});
  }
  void OnPage(uint32_t seq, int error, MivoDocsStatus status,
              MivoDocsImageSource source,
              std::shared_ptr<MivoDocsPageReply> reply, HBITMAP bitmap) {
    std::lock_guard<std::mutex> hold(mutex);
    // Non-fatal checks, so a page with a wrong error or status is still stored and its bitmap
    // still deleted later.
    EXPECT_EQ(0, error);
    EXPECT_EQ(MivoDocsRendering, status);
    pages.push_back({seq, source, reply, bitmap});
  }
  void OnPageFailed(uint32_t seq, int error) {
    std::lock_guard<std::mutex> hold(mutex);
    page_failures.emplace_back(seq, error);
  }

  // Guards the vectors below; tests lock it themselves to read them. It must not be held across a
  // wait for the library to become idle, since the library's thread needs it to finish a slot.
  std::mutex mutex;
  std::vector<int> inits;
  std::vector<std::string> init_threads;
  std::vector<Upload> uploads;
  std::vector<Convert> converts;
  std::vector<Load> loads;
  std::vector<Page> pages;
  std::vector<std::pair<uint32_t, int>> page_failures;  // (seq, error)
};

class MivoDocsManagerTest : public ::testing::Test {
 protected:
  // Runs once, before any test of the suite makes a manager: the manager binds in its constructor
  // and finds the library only if it is already loaded.
  static void SetUpTestSuite() { ASSERT_TRUE(docsim_.Open(kDocsimPath)); }
  void SetUp() override {
    ASSERT_NE(nullptr, docsim_.docsim_reset);
    // The library stays loaded from test to test, so its call log, documents and scripted errors
    // are cleared here. Tests rely on this when they compare the log from its first line or expect
    // sequence number 1.
    docsim_.docsim_reset();
    manager_ = std::make_unique<MivoDocsManager>();
    ASSERT_TRUE(manager_->IsLoaded());
    receiver_ = std::make_unique<Receiver>(manager_.get());
  }
  void TearDown() override {
    // The receiver goes while the manager's signals still exist. The manager's destructor then
    // ends a session the test left running, and only after that is the library reset.
    receiver_.reset();
    manager_.reset();
    docsim_.docsim_reset();
  }

  void InitAndWait() {
    // kStarted says only that the start was asked for. The wait lets its result reach SignalInit,
    // so callers may read `inits` straight afterwards.
    ASSERT_EQ(MivoDocsManager::Start::kStarted, manager_->Init(7, "sign"));
    docsim_.docsim_wait_idle();
  }
  // A one-page document whose page (and only virtual page) is w x h.
  void AddDocument(const char* file_id, int w, int h,
                   const std::string& image = "memory") {
    // Both strings are put in unescaped, so they must hold no quote or backslash, and the whole
    // text must fit in 511 characters. An `image` other than "memory" is the path of an image
    // file.
    char json[512];
    snprintf(json, sizeof json,
             "{\"file_id\":\"%s\",\"type\":8,\"name\":\"n\",\"image\":\"%s\","
             "\"records\":[{\"name\":\"r\",\"pages\":[{\"page\":1,"
             "\"width\":%d,\"height\":%d}]}]}",
             file_id, image.c_str(), w, h);
    ASSERT_TRUE(docsim_.docsim_add_document(json));
  }
  // Asks for page 1 of `file_id` at rate 1 and waits for its answer.
  void RequestPage(const char* file_id) {
    // 0 is what the manager returns without a library, so a nonzero number shows that the request
    // was passed on, even for a document that does not exist.
    EXPECT_NE(0u, manager_->GetPageImage(file_id, 1, 1.0f));
    docsim_.docsim_wait_idle();
  }

  // The log without the reads of the settings the manager keeps to put
  // them back.
  static std::vector<std::string> Sets(const std::vector<std::string>& log) {
    std::vector<std::string> sets;
    for (const std::string& line : log) {
      // The quotes are part of the search text, so only this function's whole name matches and the
      // calls that set a configuration key stay in the result.
      if (line.find("\"mivo_docs_get_custom_config\"") == std::string::npos) {
        sets.push_back(line);
      }
    }
    return sets;
  }

  // One client for the whole suite, opened in SetUpTestSuite; it keeps no state of a single test
  // because SetUp and TearDown both reset the library.
  static DocsimClient docsim_;
  std::unique_ptr<MivoDocsManager> manager_;
  std::unique_ptr<Receiver> receiver_;
};

DocsimClient MivoDocsManagerTest::docsim_;

// The session's settings go as session keys, none through the plain
// setters, which are the application's.
TEST_F(MivoDocsManagerTest, InitGivesBgraHdAndItsSettingsToItsSessionThenStarts) {
  // Set before Init, so at this point it is only kept. It shows up below twice: as a session key
  // and as the folder given to the library's init.
  manager_->SetCacheDirectory("/tmp/docs cache");
  InitAndWait();
  const std::vector<std::string> log = docsim_.CallLog();
  // The order matters: the question whether the application has the library comes before anything
  // is changed, and the registrations come before the start so that its report finds a handler.
  // Settings that were not set, such as the test environment, do not appear. "sign" is the bytes
  // 73 69 67 6e, 8 hex digits, so 56 zeros fill it up to 64 digits, which is 32 bytes.
  const std::vector<std::string> expected = {
      R"({"fn":"mivo_docs_get_custom_config","key":"docs_started"})",
      R"({"fn":"mivo_docs_set_custom_config","key":"docs_session.rgba_type","value":"false"})",
      R"({"fn":"mivo_docs_set_custom_config","key":"docs_session.config.dynamicPPT_HD","value":"true"})",
      R"({"fn":"mivo_docs_set_custom_config","key":"docs_session.cache_directory","value":"/tmp/docs cache"})",
      R"({"fn":"mivo_docs_reg_init_notify","set":true})",
      R"({"fn":"mivo_docs_reg_uploading_notify","set":true})",
      R"({"fn":"mivo_docs_reg_convert_status_notify","set":true})",
      R"({"fn":"mivo_docs_reg_cancel_upload_notify","set":true})",
      R"({"fn":"mivo_docs_reg_load_notify","set":true})",
      R"({"fn":"mivo_docs_reg_get_page_image_notify","set":true})",
      R"({"fn":"mivo_docs_reg_query_file_info_notify","set":true})",
      R"({"fn":"mivo_docs_reg_file_saveas_notify","set":true})",
      R"({"fn":"mivo_docs_reg_download_cache_notify","set":true})",
      R"({"fn":"mivo_docs_reg_cache_exist_notify","set":true})",
      R"({"fn":"mivo_docs_reg_cancel_cache_notify","set":true})",
      R"({"fn":"mivo_docs_reg_downloading_notify","set":true})",
      R"({"fn":"mivo_docs_init","seq":1,"app_id":7,"sign":")" +
          std::string("7369676e") + std::string(56, '0') +
          R"(","sign_len":32,"folder":"/tmp/docs cache"})",
  };
  // Comparing the whole log also rules out extra calls, among them the application's plain
  // setters.
  EXPECT_EQ(expected, log);
  std::lock_guard<std::mutex> hold(receiver_->mutex);
  EXPECT_EQ(std::vector<int>{0}, receiver_->inits);
  EXPECT_EQ(std::vector<std::string>{"docs_mt"}, receiver_->init_threads);
}

TEST_F(MivoDocsManagerTest, InitErrorReachesTheSignalUnchanged) {
  // Set before the start, since the start's report carries it.
  docsim_.docsim_set_init_error(-116);
  InitAndWait();
  std::lock_guard<std::mutex> hold(receiver_->mutex);
  EXPECT_EQ(std::vector<int>{-116}, receiver_->inits);
}

TEST(MivoDocsManagerSign, DecodesSixtyFourHexCharactersElsePadsOrCuts) {
  const std::string hex64 = "00ff7fA0" + std::string(56, '1');
  // The length 4 is needed: the first byte is zero and would end the string if it were taken as a
  // C string. The 56 characters '1' are 28 pairs "11", hence 28 bytes of 0x11.
  std::string expected64 = std::string("\x00\xff\x7f\xa0", 4) +
                           std::string(28, '\x11');
  const std::string sign32 = "abcdefghijklmnopqrstuvwxyz012345";
  // Length alone decides the reading. "0123456789" is all hex digits but not 64 characters long,
  // so its 10 characters pass as they are with 22 zeros after them. The last row has 6 + 58 = 64
  // characters and is read as pairs: "zz", " f", "f?" and 29 times "00".
  const struct {
    std::string sign;
    std::string bytes;
  } cases[] = {
      {hex64, expected64},
      {sign32, sign32},
      {"0123456789", "0123456789" + std::string(22, '\0')},
      {sign32 + "tail", sign32},
      {"", std::string(32, '\0')},
      // Pairs without hex digits give 0; "%x" reads " f" and "f?" as 0x0f.
      {"zz f" "f?" + std::string(58, '0'), std::string("\x00\x0f\x0f", 3) +
                                               std::string(29, '\0')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.bytes, MivoDocsManager::DecodeSign(c.sign)) << c.sign;
    EXPECT_EQ(32u, MivoDocsManager::DecodeSign(c.sign).size());
  }
}

TEST_F(MivoDocsManagerTest, ShortSignReachesTheLibraryZeroPadded) {
  ASSERT_EQ(MivoDocsManager::Start::kStarted, manager_->Init(1, "0123456789"));
  // Init calls the library's init last and on this thread, so its line is the newest one without
  // waiting for the report.
  const std::string line = docsim_.CallLog().back();
  // The ten characters are logged as 20 hex digits, 30 to 39; with 44 zeros that makes the 64
  // digits of 32 bytes.
  EXPECT_NE(std::string::npos,
            line.find("\"sign\":\"30313233343536373839" +
                      std::string(44, '0') + "\",\"sign_len\":32"))
      << line;
}

// Its own session still runs: the registrations go, then the session; no
// setting of the library is written.
TEST_F(MivoDocsManagerTest, UninitClearsEveryRegistrationThenStops) {
  InitAndWait();
  // Marks the end of the start's calls, so that only what the stop adds is examined.
  const size_t before = docsim_.CallLog().size();
  StopAndWait(manager_.get());
  std::vector<std::string> log = docsim_.CallLog();
  log.erase(log.begin(), log.begin() + static_cast<long>(before));
  // One question about the session, twelve cleared registrations and the uninit. The registrations
  // go while the library is still up, so the uninit is last.
  ASSERT_EQ(14u, log.size());
  EXPECT_EQ(R"({"fn":"mivo_docs_get_custom_config","key":"docs_own_session"})",
            log[0]);
  for (size_t i = 1; i < 13; ++i) {
    EXPECT_NE(std::string::npos, log[i].find("\"set\":false")) << log[i];
  }
  EXPECT_EQ(R"({"fn":"mivo_docs_uninit"})", log[13]);
  // Nothing answers a request after uninit.
  AddDocument("f", 4, 4);
  // The manager is still bound, so the request does reach the library; it is the ended session
  // that leaves it without an answer.
  manager_->Load("f", "");
  docsim_.docsim_wait_idle();
  std::lock_guard<std::mutex> hold(receiver_->mutex);
  EXPECT_TRUE(receiver_->loads.empty());
}

TEST_F(MivoDocsManagerTest, UploadProgressStatusAndErrors) {
  InitAndWait();
  // Each script serves one upload, in the order given. The first yields one upload signal
  // (progress 0.5) and two convert signals (status 16, then error -101); the second yields a
  // single upload error.
  ASSERT_TRUE(docsim_.docsim_script_upload(
      R"([{"progress":0.5},{"status":16,"file_id":"F1"},{"convert_error":-101}])"));
  ASSERT_TRUE(docsim_.docsim_script_upload(R"([{"upload_error":-105}])"));
  const uint32_t first = manager_->Upload("/tmp/a.pdf", 3);
  const uint32_t second = manager_->Upload("/tmp/b.pdf", 0);
  docsim_.docsim_wait_idle();
  EXPECT_NE(std::string::npos,
            docsim_.CallLog().back().find(
                R"("path":"/tmp/b.pdf","render_type":0,"extra":"")"));
  std::lock_guard<std::mutex> hold(receiver_->mutex);
  // One entry per upload: the progress of the first and the error of the second. The sequence
  // numbers tie each to the call that returned them.
  ASSERT_EQ(2u, receiver_->uploads.size());
  EXPECT_EQ(first, receiver_->uploads[0].seq);
  EXPECT_EQ(0, receiver_->uploads[0].error);
  EXPECT_EQ("docsim-hash", receiver_->uploads[0].hash);
  ASSERT_TRUE(receiver_->uploads[0].progress);
  EXPECT_FLOAT_EQ(0.5f, receiver_->uploads[0].progress->rate);
  EXPECT_EQ(second, receiver_->uploads[1].seq);
  EXPECT_EQ(-105, receiver_->uploads[1].error);
  EXPECT_EQ("", receiver_->uploads[1].hash);
  EXPECT_FALSE(receiver_->uploads[1].progress);
  // Both belong to the first upload; the second failed before any conversion. An error comes with
  // a null record, never with a half-filled one.
  ASSERT_EQ(2u, receiver_->converts.size());
  ASSERT_TRUE(receiver_->converts[0].info);
  EXPECT_EQ(16u, receiver_->converts[0].info->status);
  EXPECT_STREQ("F1", receiver_->converts[0].info->file_id);
  EXPECT_EQ(-101, receiver_->converts[1].error);
  EXPECT_FALSE(receiver_->converts[1].info);
}

TEST_F(MivoDocsManagerTest, LoadsBuildDocumentsOrPassErrors) {
  InitAndWait();
  ASSERT_TRUE(docsim_.docsim_add_document(
      R"({"file_id":"empty","type":8,"name":"nothing.pdf"})"));
  AddDocument("one", 1280, 720);
  // Applies to the next load alone, so the first request for "one" fails and the later request for
  // the same document succeeds.
  docsim_.docsim_fail_next("mivo_docs_load", -101);
  const uint32_t failed = manager_->Load("one", "key");
  const uint32_t empty = manager_->Load("empty", "");
  const uint32_t one = manager_->Load("one", "");
  docsim_.docsim_wait_idle();
  std::lock_guard<std::mutex> hold(receiver_->mutex);
  ASSERT_EQ(3u, receiver_->loads.size());
  EXPECT_EQ(failed, receiver_->loads[0].seq);
  EXPECT_EQ(-101, receiver_->loads[0].error);
  EXPECT_FALSE(receiver_->loads[0].document);
  EXPECT_EQ(empty, receiver_->loads[1].seq);
  // A document without records is still delivered as an object, not as null. Its type is 0
  // although the library's type is 8, and its sheet name falls back to the document's name.
  ASSERT_TRUE(receiver_->loads[1].document);
  EXPECT_EQ(0, receiver_->loads[1].document->GetType());
  EXPECT_EQ("nothing.pdf", receiver_->loads[1].document->GetCurrentSheetName());
  EXPECT_EQ(one, receiver_->loads[2].seq);
  ASSERT_TRUE(receiver_->loads[2].document);
  EXPECT_EQ(1, receiver_->loads[2].document->GetType());  // slide-like
  EXPECT_EQ(1, receiver_->loads[2].document->GetPageCount());
}

TEST_F(MivoDocsManagerTest, MalformedLoadRecordsAreReadWithinTheirFields) {
  InitAndWait();
  AddDocument("one", 100, 100);
  // The switch is changed only while the library is idle, so each of the two loads is answered
  // wholly under one kind of malformed record.
  docsim_.docsim_set_malformed("load_unterminated", true);
  manager_->Load("one", "");
  docsim_.docsim_wait_idle();
  docsim_.docsim_set_malformed("load_unterminated", false);
  docsim_.docsim_set_malformed("load_negative", true);
  manager_->Load("one", "");
  docsim_.docsim_wait_idle();
  std::lock_guard<std::mutex> hold(receiver_->mutex);
  // Malformed records still give two documents rather than errors. Both are read below without a
  // null check.
  ASSERT_EQ(2u, receiver_->loads.size());
  // The notes field holds 20480 characters and no terminating zero, so reading has to stop at the
  // end of the field. The "|" after them is added by the document.
  EXPECT_EQ(std::string(20480, 'u') + "|",
            receiver_->loads[0].document->GetPptNotes());
  // The negative value ends as a document of no pages, not as a negative count.
  EXPECT_EQ(0, receiver_->loads[1].document->GetPageCount());
}

TEST_F(MivoDocsManagerTest, MemoryReplyBecomesATopDownBitmapOfItsPixels) {
  InitAndWait();
  AddDocument("f", 100, 50);
  RequestPage("f");
  // The caller gives neither a real page nor a rotation: virtual page 1 is turned into page 1 of
  // the document, and the rotation is sent as 0.
  EXPECT_NE(std::string::npos,
            docsim_.CallLog().back().find(
                R"("file_id":"f","page":1,"rate":1,"rotation":0)"));
  std::lock_guard<std::mutex> hold(receiver_->mutex);
  ASSERT_EQ(1u, receiver_->pages.size());
  const Receiver::Page& page = receiver_->pages[0];
  EXPECT_EQ(kMivoDocsImageMemory, page.source);
  EXPECT_EQ(100, page.reply->width);
  EXPECT_EQ(50, page.reply->height);
  mw::BITMAP info;
  // Reads the bitmap's own description, which must agree with the reply: one pixel per page unit
  // at rate 1, and 4 bytes per pixel.
  ASSERT_NE(0, mw::GetObjectW(page.bitmap, sizeof info, &info));
  EXPECT_EQ(100, info.bmWidth);
  EXPECT_EQ(50, info.bmHeight);
  EXPECT_EQ(32, info.bmBitsPixel);
  // The page is one plain colour. 100 pixels of 4 bytes are 400 bytes, the first row at the start
  // of the bitmap's bits; the other rows are not compared.
  std::vector<uint32_t> row(100, docsim_.docsim_page_color(1));
  EXPECT_EQ(0, memcmp(row.data(), info.bmBits, 400));
}

TEST_F(MivoDocsManagerTest, RepliesThatMustNotBecomeBitmapsGiveNothing) {
  InitAndWait();
  AddDocument("f", 20, 10);
  // Compared again at the end: a bitmap made for a refused reply and then dropped without being
  // deleted would raise the count even though no page was signalled.
  const int objects = mwhost_gdi_object_count();
  docsim_.docsim_fail_next("mivo_docs_get_page_image", -113);
  RequestPage("f");
  // Each switch stays on for exactly one answered request. RequestPage waits, so turning it off
  // cannot affect the answer it was meant for.
  for (const char* field : {"page_status0", "page_source2", "page_length",
                            "page_negative", "page_null"}) {
    docsim_.docsim_set_malformed(field, true);
    RequestPage("f");
    docsim_.docsim_set_malformed(field, false);
  }
  RequestPage("missing");
  std::lock_guard<std::mutex> hold(receiver_->mutex);
  EXPECT_TRUE(receiver_->pages.empty());
  EXPECT_EQ(objects, mwhost_gdi_object_count());
}

// The final answer of every page request reaches a receiver: what brings
// no image says which request failed, so that its page can be asked again.
// Answers that another follows (downloading) and thumbnails say nothing.
TEST_F(MivoDocsManagerTest, FinalAnswersWithoutAnImageSayWhichRequestFailed) {
  InitAndWait();
  AddDocument("f", 20, 10);
  AddDocument("gone", 20, 10, "/nonexistent/page.bmp");
  // Two columns because the faults work differently: a malformed field stays until switched off,
  // while an error applies to one request. Library errors must arrive unchanged; kMivoDocsNoBitmap
  // stands for replies that reported success but gave no bitmap.
  const struct {
    const char* name;
    const char* malformed;  // or null
    int fail_with;          // docsim_fail_next's error, or 0
    const char* file_id;
    int error;  // the failure's error, 0 for no failure
  } cases[] = {
      {"library error", nullptr, -102, "f", -102},
      {"unknown document", nullptr, 0, "missing", kMivoDocsPageNotAvailable},
      {"null pixels", "page_null", 0, "f", kMivoDocsNoBitmap},
      {"wrong length", "page_length", 0, "f", kMivoDocsNoBitmap},
      {"unreadable image file", nullptr, 0, "gone", kMivoDocsNoBitmap},
      {"downloading", "page_status0", 0, "f", 0},
      {"thumbnail", "page_source2", 0, "f", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Locked only for the clearing. Held any longer, it would block the slot on the library's
      // thread, and the wait below could not end.
      std::lock_guard<std::mutex> hold(receiver_->mutex);
      receiver_->page_failures.clear();
    }
    if (c.malformed != nullptr) docsim_.docsim_set_malformed(c.malformed, true);
    if (c.fail_with != 0) {
      docsim_.docsim_fail_next("mivo_docs_get_page_image", c.fail_with);
    }
    const uint32_t seq = manager_->GetPageImage(c.file_id, 1, 1.0f);
    docsim_.docsim_wait_idle();
    if (c.malformed != nullptr)
      docsim_.docsim_set_malformed(c.malformed, false);
    std::lock_guard<std::mutex> hold(receiver_->mutex);
    EXPECT_TRUE(receiver_->pages.empty());
    if (c.error == 0) {
      EXPECT_TRUE(receiver_->page_failures.empty());
    } else {
      // Comparing the whole list checks three things at once: a single failure, for this very
      // request, with the expected error.
      EXPECT_EQ((std::vector<std::pair<uint32_t, int>>{{seq, c.error}}),
                receiver_->page_failures);
    }
  }
}

TEST_F(MivoDocsManagerTest, ImageFileReplyCarriesTheFilesSize) {
  // A 2 x 2 24-bit BMP, rows bottom-up, padded to 4 bytes.
  const unsigned char bmp[] = {
      'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,
      40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0,
      16, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0xFF, 0, 0, 0};
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char folder[] = "/tmp/docsmgr-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  // The space and the non-ASCII letter check that the path survives on its way from the library's
  // reply to the image reader.
  const std::string path = std::string(folder) + "/page é.bmp";
  // The stream is a temporary: it is flushed and closed at the end of this statement, so the file
  // is complete before the library is asked for the page.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bmp), sizeof bmp);
  InitAndWait();
  // The page is declared as 300 x 400 while the file holds 2 x 2 pixels. The reply passed on must
  // show the file's size, so the two are made to differ.
  AddDocument("f", 300, 400, path);
  AddDocument("gone", 300, 400, std::string(folder) + "/missing.bmp");
  RequestPage("f");
  RequestPage("gone");
  // Both answers have been handled by now, so nothing reads the file any more. Removing it before
  // the assertions leaves no folder behind when one of them fails.
  unlink(path.c_str());
  rmdir(folder);
  std::lock_guard<std::mutex> hold(receiver_->mutex);
  // One page for two requests: the missing file gives no bitmap and so no page signal.
  ASSERT_EQ(1u, receiver_->pages.size());
  EXPECT_EQ(kMivoDocsImageFile, receiver_->pages[0].source);
  EXPECT_EQ(2, receiver_->pages[0].reply->width);
  EXPECT_EQ(2, receiver_->pages[0].reply->height);
  EXPECT_STREQ(path.c_str(), receiver_->pages[0].reply->image_path);
}

TEST_F(MivoDocsManagerTest, BitmapsReachingNoSlotAreDeleted) {
  // Its destructor disconnects the slots, so each page signal below reaches nobody. TearDown's
  // second reset then has nothing to do.
  receiver_.reset();  // nobody listens
  InitAndWait();
  AddDocument("f", 16, 16);
  const int objects = mwhost_gdi_object_count();
  for (int i = 0; i < 1000; ++i) {
    manager_->GetPageImage("f", 1, 1.0f);
  }
  docsim_.docsim_wait_idle();
  EXPECT_EQ(objects, mwhost_gdi_object_count());
  // Shows that the callbacks did run: an unchanged object count would prove nothing if the answers
  // had been dropped.
  EXPECT_EQ(1001u, docsim_.docsim_delivered_count());  // init + 1000 pages
}

TEST_F(MivoDocsManagerTest, NoBitmapOutlivesInitUninitCyclesWithRepliesInFlight) {
  AddDocument("f", 16, 16);
  const int objects = mwhost_gdi_object_count();
  size_t received = 0;
  for (int round = 0; round < 20; ++round) {
    // Does not wait for the start's report, so reports and page answers may still be queued or
    // running when the stop comes.
    ASSERT_EQ(MivoDocsManager::Start::kStarted, manager_->Init(1, "s"));
    for (int i = 0; i < 50; ++i) manager_->GetPageImage("f", 1, 1.0f);
    StopAndWait(manager_.get());  // answers still queued are dropped
    std::lock_guard<std::mutex> hold(receiver_->mutex);
    // The session is down, so no further page can arrive in this round. The bitmaps are deleted
    // here and the list cleared, which keeps the receiver's destructor from deleting them again.
    for (const Receiver::Page& page : receiver_->pages) {
      mw::DeleteObject(page.bitmap);
    }
    received += receiver_->pages.size();
    receiver_->pages.clear();
  }
  EXPECT_EQ(objects, mwhost_gdi_object_count());
  // Each page callback delivered gave the receiver exactly one bitmap.
  std::lock_guard<std::mutex> hold(receiver_->mutex);
  // Works whatever number of answers the stops cut off: each callback that ran is either a page or
  // a start's report. The reports are counted rather than taken as 20, so a dropped one does not
  // upset the sum.
  EXPECT_EQ(docsim_.docsim_delivered_count(),
            received + receiver_->inits.size());
}

TEST_F(MivoDocsManagerTest, HeldAnswersArriveInOrderWhenReleased) {
  InitAndWait();
  AddDocument("a", 4, 4);
  AddDocument("b", 4, 4);
  // Switched on after the start was reported, so that only the two loads are held back.
  docsim_.docsim_set_hold(true);
  // Asked for in the reverse of the order in which the documents were added, so the arrival order
  // checked below can only come from the requests.
  const uint32_t first = manager_->Load("b", "");
  const uint32_t second = manager_->Load("a", "");
  docsim_.docsim_wait_idle();  // returns: everything queued is held
  {
    // The lock ends with this block; the slots need it as soon as the answers are released.
    std::lock_guard<std::mutex> hold(receiver_->mutex);
    EXPECT_TRUE(receiver_->loads.empty());
  }
  docsim_.docsim_set_hold(false);
  docsim_.docsim_wait_idle();
  std::lock_guard<std::mutex> hold(receiver_->mutex);
  ASSERT_EQ(2u, receiver_->loads.size());
  EXPECT_EQ(first, receiver_->loads[0].seq);
  EXPECT_EQ(second, receiver_->loads[1].seq);
}

// Holds the library's thread in the first init report until released, as
// an application's callback that waits for the whiteboard's UI thread.
class HoldFirstInit
    : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  explicit HoldFirstInit(MivoDocsManager* manager) {
    manager->SignalInit.connect(this, &HoldFirstInit::OnInit);
  }
  // Disconnects before the mutex and the condition go, since the slot uses both on the library's
  // thread.
  ~HoldFirstInit() override { disconnect_all(); }
  void OnInit(int) {
    std::unique_lock<std::mutex> hold(mutex);
    // Later reports pass straight through. The test starts the manager a second time, and that
    // report must not be held.
    if (++calls != 1) return;
    in_report = true;
    changed.notify_all();
    // Waiting gives up the mutex, which lets the test look at the fields while the library's
    // thread stays inside the callback. The bound keeps a failing test from hanging for good.
    changed.wait_for(hold, std::chrono::seconds(60),
                     [this] { return released; });
  }
  // Guards the three fields below, which the test and the library's thread both use.
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
  bool in_report = false;
  bool released = false;
};

// The stop returns while the library's thread is held in a callback (which
// may wait for the stopping thread); the library goes down once the
// callback returns, and the manager starts it again.
TEST_F(MivoDocsManagerTest, StopReturnsWhileTheLibrarysThreadIsInACallback) {
  HoldFirstInit holder(manager_.get());
  ASSERT_EQ(MivoDocsManager::Start::kStarted, manager_->Init(7, "sign"));
  {
    std::unique_lock<std::mutex> hold(holder.mutex);
    // Makes sure the library's thread is inside the callback before the stop is asked for;
    // otherwise the stop might meet an idle thread and the test would show nothing.
    ASSERT_TRUE(holder.changed.wait_for(hold, std::chrono::seconds(60),
                                        [&] { return holder.in_report; }));
  }
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(manager_->Stop([stopped] { stopped->store(true); }));
  const auto returned = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> hold(holder.mutex);
    // Still held: the stop did not wait for the library's thread.
    EXPECT_FALSE(holder.released);
    // The library cannot be down yet: its uninit waits for the thread this test is still holding.
    EXPECT_FALSE(stopped->load());
    // Set under the mutex and before the notification, so the waiting slot finds its condition
    // true when it wakes.
    holder.released = true;
    holder.changed.notify_all();
  }
  // The slot holds the thread for up to 60 seconds, so a stop that waited for it would return only
  // after that bound and fail this check. 30 seconds leaves room for a slow machine.
  EXPECT_LT(returned - asked, std::chrono::seconds(30));
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!stopped->load() && std::chrono::steady_clock::now() < deadline) {
    usleep(1000);
  }
  // Fatal, because the manager must not be started again before the callback has run.
  ASSERT_TRUE(stopped->load());
  // The stop comes last: no setting is written after it.
  const std::vector<std::string> calls = Sets(docsim_.CallLog());
  ASSERT_GE(calls.size(), 1u);
  EXPECT_EQ(R"({"fn":"mivo_docs_uninit"})", calls.back());
  InitAndWait();
  AddDocument("f", 8, 8);
  RequestPage("f");
  std::lock_guard<std::mutex> hold(receiver_->mutex);
  // Two successful starts were reported, and the page shows that the second session really answers
  // requests.
  EXPECT_EQ(std::vector<int>({0, 0}), receiver_->inits);
  EXPECT_EQ(1u, receiver_->pages.size());
}

// What reaches the library of the settings set at each stage: nothing
// before the manager has it, the kept ones before its start-up, each at once
// while it is the manager's, nothing after it stopped; always as settings of
// the manager's own session.
TEST_F(MivoDocsManagerTest, SettingsReachTheLibraryOnlyWhileItIsTheManagers) {
  // The start of a log line, left open on purpose: each constant below completes the key and adds
  // the value. Custom settings get a further "config." in front of their own key, so "k" becomes
  // "docs_session.config.k".
  const std::string kSet = R"({"fn":"mivo_docs_set_custom_config","key":"docs_session.)";
  const std::string kCustom = kSet + R"(config.k","value":"v"})";
  const std::string kLog = kSet + R"(log_folder","value":"/tmp/log"})";
  const std::string kTest = kSet + R"(test_env","value":"true"})";
  const std::string kCache = kSet + R"(cache_directory","value":"/tmp/c"})";
  // The calls are made in an order different from the one Init uses. Init passes test environment,
  // cache, log and custom setting; a running session gets them in the order of these calls. Hence
  // the two differing lists below.
  auto set_all = [this] {
    manager_->SetCustomConfig("k", "v");
    manager_->SetLogFolder("/tmp/log");
    manager_->SetTestEnv(true);
    manager_->SetCacheDirectory("/tmp/c");
  };
  auto since = [this](size_t from) {
    const std::vector<std::string> log = docsim_.CallLog();
    return std::vector<std::string>(log.begin() + static_cast<long>(from),
                                    log.end());
  };
  set_all();
  // The manager is bound but not started, and the setters do not even ask the library who has
  // started it.
  EXPECT_TRUE(docsim_.CallLog().empty());
  InitAndWait();
  const std::vector<std::string> started = Sets(docsim_.CallLog());
  // The two fixed settings and the four kept ones; checked first because the range below reaches
  // up to the sixth entry.
  ASSERT_GE(started.size(), 6u);
  // After the byte order and the high-definition slides.
  EXPECT_EQ((std::vector<std::string>{kTest, kCache, kLog, kCustom}),
            std::vector<std::string>(started.begin() + 2, started.begin() + 6));
  size_t from = docsim_.CallLog().size();
  set_all();
  // The log is not filtered here, so this also shows that a setter during the session makes
  // exactly one call and no query.
  EXPECT_EQ((std::vector<std::string>{kCustom, kLog, kTest, kCache}),
            since(from));
  StopAndWait(manager_.get());
  from = docsim_.CallLog().size();
  set_all();
  EXPECT_TRUE(since(from).empty());
}

// The application's settings (the plain setters) are never written by the
// manager: they are the same after its session as before, whether the
// application set them or not, however often the session changed its own.
TEST_F(MivoDocsManagerTest, NeverWritesTheApplicationsSettings) {
  // RTLD_NOLOAD returns a handle only if the library is already loaded, so the functions found
  // below act on the very copy the manager uses, as an application's calls would.
  void* folio = dlopen(kDocsimPath, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(nullptr, folio);
// Makes a local pointer with the name of the library function. `::name` takes the type from the
// header's declaration, which the local would otherwise hide, and dlsym supplies the address at
// run time.
#define DOCSIM_FN(name) \
  auto name = reinterpret_cast<decltype(&::name)>(dlsym(folio, #name));
  DOCSIM_FN(mivo_docs_set_rgba_type)
  DOCSIM_FN(mivo_docs_set_test_env)
  DOCSIM_FN(mivo_docs_set_cache_directory)
  DOCSIM_FN(mivo_docs_get_custom_config)
#undef DOCSIM_FN
  auto report = [&](const char* key) {
    // A key that has no value gives null. It is turned into text so that "unset before and after"
    // can be compared like any other value.
    const char* value = mivo_docs_get_custom_config(key);
    return std::string(value != nullptr ? value : "(none)");
  };
  auto reports = [&] {
    return std::vector<std::string>{report(MIVO_DOCS_RGBA_TYPE_KEY),
                                    report(MIVO_DOCS_TEST_ENV_KEY),
                                    report(MIVO_DOCS_CACHE_DIRECTORY_KEY)};
  };
  // With app_sets false the rgba value is not used, but test_env still is: the manager's own
  // setting is derived from it.
  const struct {
    const char* name;
    bool app_sets;  // the application set each setting before
    bool rgba, test_env;
  } rows[] = {
      {"defaults", false, true, false},
      {"application_rgba", true, true, false},
      {"application_bgra_test", true, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears what the previous row set as the application. The manager itself is the same for all
    // rows and is started and stopped once in each.
    docsim_.docsim_reset();
    if (row.app_sets) {
      mivo_docs_set_rgba_type(row.rgba);
      mivo_docs_set_test_env(row.test_env);
      mivo_docs_set_cache_directory("/tmp/app cache");
    }
    const std::vector<std::string> before = reports();
    // Taken after the application's own setter calls, which the check of the log below would
    // otherwise count against the manager.
    const size_t from = docsim_.CallLog().size();
    // The opposite of the application's value, so that a setting reaching the wrong place would
    // change the report.
    manager_->SetTestEnv(!row.test_env);
    manager_->SetCacheDirectory("/tmp/slate cache");
    manager_->SetCustomConfig("k", "slate");
    manager_->SetLogFolder("/tmp/slate log");
    InitAndWait();
    manager_->SetCacheDirectory("/tmp/slate cache 2");
    // A second change, now during the session and to the other value, covers the path by which a
    // running session is updated.
    manager_->SetTestEnv(row.test_env);
    StopAndWait(manager_.get());
    EXPECT_EQ(before, reports());
    const std::vector<std::string> log = docsim_.CallLog();
    // Equal reports alone would miss a setting that was overwritten and then put back; the log
    // shows the write itself.
    for (size_t i = from; i < log.size(); ++i) {
      // A setter call counts as the application's unless its key has the session prefix. The
      // general function for configuration keys is thus allowed with session keys and nothing
      // else.
      const bool plain_setter =
          log[i].find("\"fn\":\"mivo_docs_set_") != std::string::npos &&
          log[i].find("\"key\":\"docs_session.") == std::string::npos;
      EXPECT_FALSE(plain_setter) << log[i];
    }
  }
}

// A start that failed (the network down) has ended by itself: the next
// Init stops nothing and starts again, rather than taking the library for
// the application's.
TEST_F(MivoDocsManagerTest, InitAfterAFailedStartStartsAgain) {
  docsim_.docsim_set_init_error(-116);
  InitAndWait();
  // Cleared once the first start has been answered, so the first fails with -116 and the second
  // succeeds.
  docsim_.docsim_set_init_error(0);
  const size_t from = docsim_.CallLog().size();
  InitAndWait();
  const std::vector<std::string> log = docsim_.CallLog();
  std::vector<std::string> calls;
  for (const std::string& line : Sets(std::vector<std::string>(
           log.begin() + static_cast<long>(from), log.end()))) {
    // Cuts each line at its first comma, leaving the function's name. A line without a comma is
    // kept whole with its closing brace, which is why the uninit below is compared with the brace
    // and the init without it.
    calls.push_back(line.substr(0, line.find(',')));
  }
  // The new session's 2 settings, 12 registrations and start, and no
  // uninit.
  ASSERT_EQ(15u, calls.size());
  for (const std::string& call : calls) {
    EXPECT_NE(R"({"fn":"mivo_docs_uninit"})", call);
  }
  EXPECT_EQ(R"({"fn":"mivo_docs_init")", calls.back());
  std::lock_guard<std::mutex> hold(receiver_->mutex);
  // The manager is used again as it is: the same object and the same slots hear first the failure
  // and then the success.
  EXPECT_EQ(std::vector<int>({-116, 0}), receiver_->inits);
}

// The application stopped the manager's session and started its own
// (against the headers): the manager's stop leaves that session and its
// registrations alone.
TEST_F(MivoDocsManagerTest, UninitLeavesASessionStartedAfterOursStopped) {
  void* folio = dlopen(kDocsimPath, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(nullptr, folio);
  auto init = reinterpret_cast<decltype(&mivo_docs_init)>(
      dlsym(folio, "mivo_docs_init"));
  auto uninit = reinterpret_cast<decltype(&mivo_docs_uninit)>(
      dlsym(folio, "mivo_docs_uninit"));
  auto started = reinterpret_cast<decltype(&mivo_docs_get_custom_config)>(
      dlsym(folio, "mivo_docs_get_custom_config"));
  ASSERT_TRUE(init != nullptr && uninit != nullptr && started != nullptr);
  InitAndWait();
  // Ends the manager's session behind its back. The manager still counts a session as its own, so
  // its stop has to ask the library what is really running.
  uninit();
  init(3, reinterpret_cast<const unsigned char*>("app"), 3, "");
  const size_t from = docsim_.CallLog().size();
  // Two questions make up the whole stop: its own session is gone, and the library is nevertheless
  // started, so it is the application's. No registration is cleared and no uninit follows.
  StopAndWait(manager_.get());
  const std::vector<std::string> log = docsim_.CallLog();
  EXPECT_EQ((std::vector<std::string>{
                R"({"fn":"mivo_docs_get_custom_config","key":"docs_own_session"})",
                R"({"fn":"mivo_docs_get_custom_config","key":"docs_started"})"}),
            std::vector<std::string>(log.begin() + static_cast<long>(from),
                                     log.end()));
  EXPECT_STREQ("true", started(MIVO_DOCS_STARTED_KEY));
  // The manager left this session running, so the test ends it itself before the library is reset.
  uninit();
}

// The application started the library first: the manager's start-up, stop
// and settings leave it, its registrations and its session alone.
TEST_F(MivoDocsManagerTest, LeavesALibraryTheApplicationStartedAlone) {
  void* folio = dlopen(kDocsimPath, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(nullptr, folio);
  auto init = reinterpret_cast<decltype(&mivo_docs_init)>(
      dlsym(folio, "mivo_docs_init"));
  auto uninit = reinterpret_cast<decltype(&mivo_docs_uninit)>(
      dlsym(folio, "mivo_docs_uninit"));
  auto started = reinterpret_cast<decltype(&mivo_docs_get_custom_config)>(
      dlsym(folio, "mivo_docs_get_custom_config"));
  ASSERT_TRUE(init != nullptr && uninit != nullptr && started != nullptr);
  // The key has no value while nothing runs and reads "true" once a session does; Init bases its
  // decision on it.
  EXPECT_EQ(nullptr, started(MIVO_DOCS_STARTED_KEY));
  init(3, reinterpret_cast<const unsigned char*>("app"), 3, "");
  EXPECT_STREQ("true", started(MIVO_DOCS_STARTED_KEY));
  const size_t from = docsim_.CallLog().size();
  // Kept by the manager only. Since the start below is refused, neither setting reaches the
  // library.
  manager_->SetCacheDirectory("/tmp/c");
  manager_->SetTestEnv(true);
  EXPECT_EQ(MivoDocsManager::Start::kTakenByApplication,
            manager_->Init(1, "s"));
  manager_->SetLogFolder("/tmp/log");
  // Returns at once, as the manager has no session. It does not even ask the library, so the
  // single line expected below is Init's question.
  StopAndWait(manager_.get());
  const std::vector<std::string> log = docsim_.CallLog();
  EXPECT_EQ((std::vector<std::string>{
                "{\"fn\":\"mivo_docs_get_custom_config\",\"key\":\"docs_started\"}"}),
            std::vector<std::string>(log.begin() + static_cast<long>(from),
                                     log.end()));
  // Lets the application's start be reported, so that an empty list means the receiver was not
  // told, not that the report was still on its way.
  docsim_.docsim_wait_idle();
  {
    std::lock_guard<std::mutex> hold(receiver_->mutex);
    EXPECT_TRUE(receiver_->inits.empty());
  }
  uninit();
  EXPECT_EQ(nullptr, started(MIVO_DOCS_STARTED_KEY));
}

// ---- a manager whose library is missing, in a process of its own ----

constexpr char kUnboundChild[] = "MIVO_DOCS_MANAGER_UNBOUND_CHILD";

TEST(MivoDocsManagerUnbound, DoesNothingUntilInitBindsWithAnEmptyCacheFolder) {
  // The test runs twice. Without the variable it starts this program again with the variable set
  // and requires exit code 0; the child then does the work. A fresh process is needed because here
  // the other tests may already have loaded the library.
  if (getenv(kUnboundChild) == nullptr) {
    EXPECT_EQ(0, RerunSelfInChild("MivoDocsManagerUnbound.*",
                                  {std::string(kUnboundChild) + "=1"}));
    return;
  }
  MivoDocsManager manager;
  EXPECT_FALSE(manager.IsLoaded());
  // Set while there is no library, this folder is not kept; the empty folder in the start's log
  // line below shows it.
  manager.SetCacheDirectory("/tmp/not-kept");
  EXPECT_EQ(0u, manager.Load("f", ""));
  EXPECT_EQ(0u, manager.Upload("/tmp/a", 0));
  EXPECT_EQ(0u, manager.GetPageImage("f", 1, 1.0f));
  EXPECT_EQ(0u, manager.Unload("f"));
  // Init tries to bind again and reports that it could not. Nothing is left half done: the same
  // call succeeds once the library can be found.
  EXPECT_EQ(MivoDocsManager::Start::kNotBound, manager.Init(1, "s"));
  // The library appears: the next Init binds it and passes no folder.
  DocsimClient docsim;
  // Loading the library by its path is what lets the manager's next attempt find it by its plain
  // name.
  ASSERT_TRUE(docsim.Open(kDocsimPath));
  EXPECT_EQ(MivoDocsManager::Start::kStarted, manager.Init(1, "s"));
  EXPECT_TRUE(manager.IsLoaded());
  EXPECT_NE(std::string::npos,
            docsim.CallLog().back().find("\"folder\":\"\""));
  // `docsim` was declared after the manager and is destroyed before it, so the session is ended
  // here while both still exist.
  StopAndWait(&manager);
}

}  // namespace
