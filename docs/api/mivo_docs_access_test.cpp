// Document access through the controller, against the stand-in document
// service on docs.test and its file server on cdn1.test: loading by file
// id with page downloads and prefetch, image documents, expired links,
// refused names, cache queries and cache saves, save-as and file
// information. The tests fill the stand-in's document store themselves:
// page files made by the PDF generator, their heads encrypted with the
// deployment's file key, served under URLs with "auth_key" stamps.
#include <gtest/gtest.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "docs/api/mivo_callback_bridge.h"
#include "docs/api/mivo_doc_service_testing.h"
#include "docs/api/mivo_docs_impl.h"
#include "docs/api/mivo_docs_testing.h"
#include "docs/api/mivo_folio_test_host.h"
#include "docs/api/mivo_local_storage.h"
#include "docs/api/mivo_reply_timeout.h"
#include "docs/content/mivo_bare_render_testing.h"
#include "docs/content/mivo_cache_file_lock.h"
#include "docs/content/mivo_content_testing.h"
#include "docs/content/mivo_docs_file.h"
#include "docs/content/mivo_document_folder.h"
#include "docs/content/mivo_pdf_cache_manager.h"
#include "docs/content/mivo_pdfium_api.h"
#include "docs/content/mivo_stale_attempt_files.h"
#include "docs/download/mivo_download_runner.h"
#include "kernel/mivo_http_frequency_window_testing.h"
#include "testing/pdf/mivo_test_pdf.h"
#include "xplatform/common/mivofile.h"
#include "xplatform/common/mivofile_testdir.h"
#include "xplatform/common/mivobootclock.h"
#include "xplatform/common/mivotime.h"

namespace {

const ::testing::Environment* const g_host_environment =
    ::testing::AddGlobalTestEnvironment(
        new mivo_docs_testing::FolioTestHost::Environment());

// One application callback of any slot.
struct Answer {
  int slot = -1;
  int error = 0;
  int status = -1;
  int source = -1;
  bool exists = false;
  float rate = 0;
  int width = 0, height = 0;
  std::string pixels;
  std::string path;
  // Load: per split file, its name and its pages' (width, height).
  std::vector<std::pair<std::string, std::vector<std::pair<int, int>>>> files;
  // Load: everything the callback reported, as text.
  std::string record;
};

class Answers {
 public:
  void Add(unsigned seq, Answer answer) {
    std::lock_guard<std::mutex> hold(lock_);
    by_seq_[seq].push_back(std::move(answer));
    changed_.notify_all();
  }
  // Waits until `seq` has `count` answers; false after a deadline only a
  // lost answer reaches (a document of tens of MiB takes minutes to read
  // under a sanitizer on a busy machine).
  bool Wait(unsigned seq, size_t count = 1) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(300), [&] {
      auto found = by_seq_.find(seq);
      return found != by_seq_.end() && found->second.size() >= count;
    });
  }
  std::vector<Answer> Of(unsigned seq) {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = by_seq_.find(seq);
    return found == by_seq_.end() ? std::vector<Answer>() : found->second;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<unsigned, std::vector<Answer>> by_seq_;
};

Answers g_answers;

void OnInit(unsigned seq, int error, void*) {
  Answer a;
  a.slot = MIVO::kSlotInit;
  a.error = error;
  g_answers.Add(seq, a);
}
// The load callback's record as text: type, name, and every split file
// with its pages and their virtual pages.
std::string LoadRecordText(int type, const char* name,
                           const MivoDocsSplitFile* files, int count) {
  std::string text = std::to_string(type) + " \"" + (name ? name : "") + "\"";
  for (int i = 0; files != nullptr && i < count; ++i) {
    text += std::string(" {\"") + files[i].name + "\" " + files[i].url_list;
    for (int j = 0; j < files[i].page_count; ++j) {
      const MivoDocsPageInfo& page = files[i].pages[j];
      text += " [" + std::to_string(page.page_number) + " " +
              std::to_string(page.width) + "x" + std::to_string(page.height) +
              " " + std::to_string(page.split_value) + " \"" + page.notes +
              "\" \"" + page.thumbnail_url + "\"";
      // Pages of a dynamic presentation count one without an array.
      for (int k = 0; page.virtual_pages != nullptr &&
                      k < page.virtual_page_count;
           ++k) {
        const MivoDocsVirtualPage& v = page.virtual_pages[k];
        text += " " + std::to_string(v.virtual_page) + ":" +
                std::to_string(v.width) + "x" + std::to_string(v.height);
      }
      text += "]";
    }
    text += "}";
  }
  return text;
}

void OnLoad(unsigned seq, int error, int type, const char* name,
            const MivoDocsSplitFile* files, int count, void*) {
  Answer a;
  a.slot = MIVO::kSlotLoad;
  a.error = error;
  a.record = LoadRecordText(type, name, files, count);
  for (int i = 0; files != nullptr && i < count; ++i) {
    std::vector<std::pair<int, int>> pages;
    for (int j = 0; j < files[i].page_count; ++j) {
      pages.emplace_back(files[i].pages[j].width, files[i].pages[j].height);
    }
    a.files.emplace_back(files[i].name, pages);
  }
  if (files != nullptr && count > 0) a.path = files[0].url_list;
  g_answers.Add(seq, a);
}
void OnPageImage(unsigned seq, int error, MivoDocsStatus status,
                 MivoDocsImageSource source, const MivoDocsPageReply* page,
                 void*) {
  Answer a;
  a.slot = MIVO::kSlotPageImage;
  a.error = error;
  a.status = status;
  a.source = source;
  a.width = page->width;
  a.height = page->height;
  if (page->pixels != nullptr) {
    a.pixels.assign(reinterpret_cast<const char*>(page->pixels),
                    page->data_length);
  }
  a.path = page->image_path;
  a.rate = page->rate;
  g_answers.Add(seq, a);
}
void OnFileInfo(unsigned seq, int error, const MivoDocsFileInfo* info, void*) {
  Answer a;
  a.slot = MIVO::kSlotQueryFileInfo;
  a.error = error;
  a.width = info->page_count;
  a.path = std::string(info->file_hash) + "|" + info->file_name + "|" +
           std::to_string(info->file_type) + "|" +
           std::to_string(info->expect_file_type) + "|" + info->file_url;
  g_answers.Add(seq, a);
}
void OnSimple(int slot, unsigned seq, int error) {
  Answer a;
  a.slot = slot;
  a.error = error;
  g_answers.Add(seq, a);
}
void OnSaveAs(unsigned seq, int error, void*) {
  OnSimple(MIVO::kSlotFileSaveAs, seq, error);
}
void OnCacheSave(unsigned seq, int error, void*) {
  OnSimple(MIVO::kSlotDownloadCache, seq, error);
}
void OnCancelCache(unsigned seq, int error, void*) {
  OnSimple(MIVO::kSlotCancelCache, seq, error);
}
void OnCacheExist(unsigned seq, int error, bool exists, void*) {
  Answer a;
  a.slot = MIVO::kSlotCacheExist;
  a.error = error;
  a.exists = exists;
  g_answers.Add(seq, a);
}
void OnDownloading(unsigned seq, int error, const MivoProgress* progress,
                   void*) {
  Answer a;
  a.slot = MIVO::kSlotDownloading;
  a.error = error;
  a.rate = progress->rate;
  g_answers.Add(seq, a);
}

constexpr unsigned kAppId = 62;

using mivo_docs_testing::VersionHash;
constexpr char kCdn[] = "https://cdn1.test";

// A render of page `index` of `pdf` at width x height, as pdfium draws it
// without this library, in the byte order the library's settings ask for.
std::string BareRender(const std::string& pdf, int index, int width,
                       int height) {
  return MIVO::testing::BareRender(
      pdf, index, width, height,
      MIVO::MivoDocsImpl::GetInstance()->settings()->IsRgbaRevert());
}

mivo_testing::TestPdfPage Page(double w, double h, uint8_t shade) {
  mivo_testing::TestPdfPage page;
  page.width = w;
  page.height = h;
  page.shapes = {mivo_testing::MakeRect(10, 10, w / 2, h / 3, {shade, 40, 200}),
                 mivo_testing::MakeRect(w / 3, h / 2, w / 2, h / 3,
                                        {20, shade, 90}, 0.5)};
  return page;
}

void OnUploading(unsigned seq, int error, const char*,
                 const MivoProgress* progress, void*);
void OnConvertStatus(unsigned seq, int error, const MivoDocsConvertInfo* info,
                     void*);

// FNV-1a of `bytes`, as mivo_folio_page_child reports a page's pixels.
unsigned long long PixelHash(const std::string& bytes) {
  unsigned long long hash = 14695981039346656037ull;
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  return hash;
}

// Whether this process may make PID namespaces (root, or the user
// namespace of the network namespace's wrapper).
bool PidNamespacesAllowed() {
  const pid_t child = fork();
  if (child == 0) _exit(unshare(CLONE_NEWPID) == 0 ? 0 : 1);
  int status = 1;
  return child > 0 && waitpid(child, &status, 0) == child &&
         WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// An application started in a PID namespace of its own.
struct NamespacedApp {
  pid_t keeper = -1;  // this process's child, which waits for it
  pid_t app = -1;     // the application, as this process sees it
};

// Starts `args` (a program and its arguments) as the first process of a
// new PID namespace, its standard output to `outputPath`: a child of this
// process makes the namespace and waits for the application, which dies
// with it, and ends with its status (128 + the signal that ended it).
bool StartInPidNamespace(const std::vector<std::string>& args,
                         const std::string& outputPath, NamespacedApp* app) {
  // Made before the fork: the child of this threaded process only makes
  // system calls.
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // The application's own leaks at its end are not what is tested here.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (strncmp(*entry, "ASAN_OPTIONS=", 13) != 0) environment.push_back(*entry);
  }
  const char* options = getenv("ASAN_OPTIONS");
  environment.push_back(std::string("ASAN_OPTIONS=") +
                        (options != nullptr ? options : "") +
                        ":detect_leaks=0");
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(&entry[0]);
  envp.push_back(nullptr);
  const int out =
      open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int told[2];
  if (out < 0 || pipe2(told, O_CLOEXEC) != 0) return false;
  const pid_t keeper = fork();
  if (keeper == 0) {
    if (unshare(CLONE_NEWPID) != 0) _exit(125);
    const pid_t child = fork();
    if (child == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (dup2(out, 1) != 1) _exit(126);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    if (child < 0 || write(told[1], &child, sizeof(child)) != sizeof(child)) {
      _exit(126);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  close(out);
  close(told[1]);
  app->keeper = keeper;
  const bool started =
      keeper > 0 && read(told[0], &app->app, sizeof(app->app)) ==
                        static_cast<ssize_t>(sizeof(app->app));
  close(told[0]);
  return started;
}

// The exit status of a namespaced application's keeper; -1, with both
// killed, when it has not ended within two minutes.
int WaitForEnd(const NamespacedApp& app) {
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int status = 0;
  while (waitpid(app.keeper, &status, WNOHANG) != app.keeper) {
    if (std::chrono::steady_clock::now() > give_up) {
      kill(app.keeper, SIGKILL);
      waitpid(app.keeper, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class DocsAccessTest : public mivo::testing::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    MIVO_REQUIRE_STANDIN_HOST();
    mivo_clock_set_test_offset_ms(0);
    impl_ = MIVO::MivoDocsImpl::GetInstance();
    mivo_docs_testing::SetCallbacks(
        impl_,
        {{MIVO::kSlotInit, reinterpret_cast<void*>(&OnInit)},
         {MIVO::kSlotLoad, reinterpret_cast<void*>(&OnLoad)},
         {MIVO::kSlotPageImage, reinterpret_cast<void*>(&OnPageImage)},
         {MIVO::kSlotQueryFileInfo, reinterpret_cast<void*>(&OnFileInfo)},
         {MIVO::kSlotFileSaveAs, reinterpret_cast<void*>(&OnSaveAs)},
         {MIVO::kSlotDownloadCache, reinterpret_cast<void*>(&OnCacheSave)},
         {MIVO::kSlotCancelCache, reinterpret_cast<void*>(&OnCancelCache)},
         {MIVO::kSlotCacheExist, reinterpret_cast<void*>(&OnCacheExist)},
         {MIVO::kSlotDownloading, reinterpret_cast<void*>(&OnDownloading)}});
    ASSERT_TRUE(Host().Ok("docs-reset"));
    const std::string sign(32, 'w');
    ASSERT_TRUE(mivo_docs_testing::RegisterApp(Host(), kAppId, sign));
    ASSERT_TRUE(Host().Ok("preference " + std::to_string(kAppId) + " {}"));
    ASSERT_EQ(0, impl_->SetCacheDirectory(Path("cache")));
    ASSERT_NO_FATAL_FAILURE(StartUp());
  }

  // A start-up of the test application, answered with 0.
  void StartUp() {
    const std::string sign(32, 'w');
    const unsigned init = impl_->Init(
        kAppId, reinterpret_cast<const unsigned char*>(sign.data()), 32,
        Path("app"));
    ASSERT_TRUE(g_answers.Wait(init));
    ASSERT_EQ(g_answers.Of(init)[0].error, 0);
  }

  void TearDown() override {
    if (impl_ != nullptr) {
      impl_->Uninit();
      Host().Ok("release");
      MIVO::SetDocsCacheDirectory("");
    }
    mivo_clock_set_test_offset_ms(0);
    mivo_clock_set_test_sleep_ms(0);
    FileTest::TearDown();
  }

  mivo_testing::StandInHost& Host() {
    return *mivo_docs_testing::FolioTestHost::Get().standin();
  }
  // The stand-in refuses every connection while one lives: the library is
  // without its service.
  class Offline {
   public:
    explicit Offline(mivo_testing::StandInHost& host) : host_(host) {
      EXPECT_TRUE(host_.Ok("refuse on"));
    }
    ~Offline() { EXPECT_TRUE(host_.Ok("refuse off")); }

   private:
    mivo_testing::StandInHost& host_;
  };

  // Serves `plain` with its head encrypted at /<hash>/<name>; returns the
  // served bytes.
  std::string Serve(const std::string& hash, const std::string& name,
                    const std::string& plain, size_t head = 1024) {
    const std::string served = MIVO::testing::EncryptHead(plain, head);
    const std::string local = Path("served_" + hash + "_" + name);
    WriteFile(local, served);
    EXPECT_TRUE(Host().Ok("file /" + hash + "/" + name + " " + local));
    return served;
  }
  // The URL of a served file with a stamp `seconds` from now.
  static std::string Url(const std::string& hash, const std::string& name,
                         long seconds = 3600) {
    return std::string(kCdn) + "/" + hash + "/" + name + "?auth_key=" +
           std::to_string(mivo_time() + seconds) + "-0-0-k";
  }
  void SetAccess(const std::string& fileId, const std::string& json) {
    ASSERT_TRUE(Host().Ok("docs-access " + fileId + " " + json));
  }
  // A split-file reply: every part is {file name, [page files]} and every
  // page file {name, width, height, pages}.
  struct PageFile {
    std::string name;
    int width, height, pages;
  };
  static std::string SplitReply(
      const std::string& hash,
      const std::vector<std::pair<std::string, std::vector<PageFile>>>& parts,
      long seconds = 3600) {
    std::string list;
    for (const auto& part : parts) {
      std::string data;
      int count = 0;
      for (const PageFile& file : part.second) {
        if (!data.empty()) data += ",";
        data += "{\"file_urls\":[\"" + Url(hash, file.name, seconds) +
                "\"],\"page_data\":[[" + std::to_string(file.width) + "," +
                std::to_string(file.height) + ",0," +
                std::to_string(file.pages) + "]]}";
        count += file.pages;
      }
      if (!list.empty()) list += ",";
      list += "{\"file_name\":\"" + part.first + "\",\"file_size\":100," +
              "\"page_count\":" + std::to_string(count) +
              ",\"split_data\":[" + data + "]}";
    }
    return "{\"file_hash\":\"" + hash +
           "\",\"file_type\":1,\"expect_file_type\":8,\"file_name\":"
           "\"deck.pptx\",\"cdn_hosts\":[\"" + kCdn +
           "\"],\"split_file_list\":[" + list + "]}";
  }

  // Serves `pdf` as the one page file of a one-page document of `hash`
  // (200 x 150 page units) under `fileId`, and loads it.
  void LoadOnePageDocument(const std::string& hash, const std::string& fileId,
                           const std::string& pdf) {
    Serve(hash, "p.pdf", pdf);
    SetAccess(fileId, SplitReply(hash, {{"part.pdf", {{"p.pdf", 200, 150, 1}}}}));
    const unsigned load = impl_->LoadPdf(fileId, "");
    ASSERT_TRUE(g_answers.Wait(load));
    ASSERT_EQ(g_answers.Of(load)[0].error, 0);
  }

  // Serves `plain` as the image of a 30 x 20 image document `name` of
  // `hash` under `fileId`, and loads it.
  void LoadImageDocument(const std::string& hash, const std::string& fileId,
                         const std::string& name, const std::string& plain) {
    Serve(hash, name, plain);
    SetAccess(fileId,
              "{\"file_hash\":\"" + hash +
                  "\",\"file_type\":16,\"expect_file_type\":16,"
                  "\"file_name\":\"" + name +
                  "\",\"width\":30,\"height\":20,\"file_size\":" +
                  std::to_string(plain.size()) + ",\"file_urls\":[\"" +
                  Url(hash, name) + "\"],\"cdn_hosts\":[\"" + kCdn + "\"]}");
    const unsigned load = impl_->LoadPdf(fileId, "");
    ASSERT_TRUE(g_answers.Wait(load));
    ASSERT_EQ(g_answers.Of(load)[0].error, 0);
  }
  // Asks for the image of `fileId` twice, fetched then from the cache, and
  // gives the two requests once both are answered.
  void AskImageTwice(const std::string& fileId, std::vector<unsigned>* asked) {
    const unsigned fetched = impl_->GetPdfPageImage(fileId, {1, 1.0f, 0});
    ASSERT_TRUE(g_answers.Wait(fetched, 2));
    const unsigned cached = impl_->GetPdfPageImage(fileId, {1, 1.0f, 0});
    ASSERT_TRUE(g_answers.Wait(cached));
    RoundTrip();
    *asked = {fetched, cached};
  }

  size_t Requests(const std::string& path) {
    return Host().RequestsFor(path).size();
  }
  // Requests that reached the document service's token and access paths.
  size_t ServiceRequests() {
    return Requests("/doc/get_token") + Requests("/doc/access");
  }
  // Runs everything queued on "docs_mt" so far.
  void RoundTrip() {
    const unsigned marker = impl_->LoadPdf("", "");
    ASSERT_TRUE(g_answers.Wait(marker));
  }
  template <typename Predicate>
  bool WaitUntil(Predicate done) {
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // Uploads report to this test, and their object-storage credentials name
  // the stand-in by address.
  void ListenToUploads() {
    mivo_docs_testing::SetCallbacks(
        impl_, {{MIVO::kSlotUploading, reinterpret_cast<void*>(&OnUploading)},
                {MIVO::kSlotConvertStatus,
                 reinterpret_cast<void*>(&OnConvertStatus)}});
    ASSERT_TRUE(Host().Ok("docs-oss-endpoint 127.0.0.2"));
  }

  // Asks for a virtual page of a loaded `fileId` at rate 1; its last answer
  // once it is drawn or has failed (an answer with error -1 when none
  // came).
  Answer DrawPageOne(const std::string& fileId) { return DrawPage(fileId, 1); }
  Answer DrawPage(const std::string& fileId, unsigned virtualPage) {
    const unsigned page1 =
        impl_->GetPdfPageImage(fileId, {virtualPage, 1.0f, 0});
    const bool answered = WaitUntil([page1] {
      for (const Answer& a : g_answers.Of(page1)) {
        if (a.error != 0 || a.status == MivoDocsRendering) return true;
      }
      return false;
    });
    RoundTrip();
    Answer none;
    none.error = -1;
    return answered ? g_answers.Of(page1).back() : none;
  }

  // A cache save answers through its download-cache callback after any
  // number of progress reports.
  bool WaitForCacheSaveAnswer(unsigned seq) {
    return WaitUntil([seq] {
      for (const Answer& a : g_answers.Of(seq)) {
        if (a.slot == MIVO::kSlotDownloadCache) return true;
      }
      return false;
    });
  }

  // Document `fileId` of `hash`, whose source file is served at
  // /<hash>/<name>; `extra` adds members to the reply (a "file_size").
  void SetSaveSource(const std::string& fileId, const std::string& hash,
                     const std::string& name, const std::string& extra = "") {
    const std::string reply =
        SplitReply(hash, {{"s.pdf", {{"s1.pdf", 10, 10, 1}}}});
    SetAccess(fileId, reply.substr(0, reply.size() - 1) +
                          ",\"original_file_urls\":[\"" + Url(hash, name) +
                          "\"]" + extra + "}");
  }

  // The files a save to `target` left beside it: names in its folder that
  // begin with the target's name, other than the target itself.
  static std::set<std::string> Beside(const std::string& target) {
    const size_t slash = target.rfind('/');
    const std::string name = target.substr(slash + 1);
    std::set<std::string> found;
    for (const std::string& entry : Entries(target.substr(0, slash))) {
      if (entry != name && entry.compare(0, name.size(), name) == 0) {
        found.insert(entry);
      }
    }
    return found;
  }

  // Leaves what a process killed during an attempt of its own beside the
  // shared temporary file `temporary` leaves: the attempt file with bytes,
  // its resume record and its lock file, whose lock nobody holds any more.
  // Returns the attempt file.
  static std::string LeaveKilledAttempt(const std::string& temporary) {
    const std::string attempt = MIVO::NewAttemptFileOf(temporary);
    const std::string record = attempt + "_resume";
    const std::string lock = MIVO::CacheFileLock::LockPathOf(attempt);
    // Made before the fork: the child of this threaded process only makes
    // system calls.
    const pid_t child = fork();
    if (child == 0) {
      const int held = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (held < 0 || flock(held, LOCK_EX | LOCK_NB) != 0) _exit(1);
      for (const char* path : {attempt.c_str(), record.c_str()}) {
        const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || write(fd, "bytes", 5) != 5 || close(fd) != 0) _exit(1);
      }
      raise(SIGKILL);
      _exit(1);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    return attempt;
  }
  // Writes an attempt file as an earlier version named it, with `bytes`,
  // last written `age` seconds ago.
  void LeaveEarlierAttemptFile(const std::string& path,
                               const std::string& bytes, long age) {
    WriteFile(path, bytes);
    const struct timeval then = {time(nullptr) - age, 0};
    const struct timeval times[2] = {then, then};
    ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
  }
  // Names in `folder` that are attempt files or files of one, of this
  // version or an earlier one.
  static std::vector<std::string> AttemptFilesIn(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& name : Entries(folder)) {
      if (MIVO::AttemptFileKindOf(name) != MIVO::AttemptFileKind::kNone) {
        found.push_back(name);
      }
    }
    return found;
  }

  // Runs another application on this test's cache folder, with application
  // folder `appFolder` of its own, through mivo_folio_steps_child: `steps`
  // one after the other. Gives its output, one line per answered step; an
  // application that does not end within two minutes is killed.
  std::string RunApp(const std::string& appFolder,
                     const std::vector<std::string>& steps) {
    std::vector<std::string> args = {
        MIVO_FOLIO_STEPS_CHILD, MIVO_FOLIO_LIBRARY,     Path("cache"),
        appFolder,              std::to_string(kAppId), std::string(32, 'w')};
    args.insert(args.end(), steps.begin(), steps.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    // The application's own leaks at its end are not what is tested here.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (strncmp(*entry, "ASAN_OPTIONS=", 13) != 0) {
        environment.push_back(*entry);
      }
    }
    const char* options = getenv("ASAN_OPTIONS");
    environment.push_back(std::string("ASAN_OPTIONS=") +
                          (options != nullptr ? options : "") +
                          ":detect_leaks=0");
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    const std::string output = appFolder + ".out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr,
                                    argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << argv[0] << ": " << spawned;
      return std::string();
    }
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) != child) {
      if (std::chrono::steady_clock::now() > give_up) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "status " << status << ", output:\n" << ReadFile(output);
    return ReadFile(output);
  }

  MIVO::MivoDocsImpl* impl_ = nullptr;
};

// Five pages of two sizes in three page files: the load result, page 1
// downloaded then drawn as pdfium draws it, the other files fetched unasked,
// and a page of the second file at once.
TEST_F(DocsAccessTest, LoadDownloadsPagesAndFetchesTheNextFiles) {
  const std::string f1 = mivo_testing::MakeTestPdf(
      {Page(200, 150, 10), Page(200, 150, 60)}, nullptr, 3000);
  const std::string f2 = mivo_testing::MakeTestPdf(
      {Page(200, 150, 110), Page(200, 150, 160)}, nullptr, 3000);
  const std::string f3 =
      mivo_testing::MakeTestPdf({Page(150, 200, 210)}, nullptr, 3000);
  Serve(VersionHash("DH1"), "f1.pdf", f1);
  Serve(VersionHash("DH1"), "f2.pdf", f2);
  Serve(VersionHash("DH1"), "f3.pdf", f3);
  SetAccess("FA",
            SplitReply(VersionHash("DH1"),
                       {{"part1.pdf",
                         {{"f1.pdf", 200, 150, 2}, {"f2.pdf", 200, 150, 2}}},
                        {"part2.pdf", {{"f3.pdf", 150, 200, 1}}}}));
  const size_t tokens = Requests("/doc/get_token");
  const size_t access = Requests("/doc/access");
  const unsigned load = impl_->LoadPdf("FA", "");
  ASSERT_TRUE(g_answers.Wait(load));
  const Answer loaded = g_answers.Of(load)[0];
  ASSERT_EQ(loaded.error, 0);
  ASSERT_EQ(loaded.files.size(), 2u);
  EXPECT_EQ(loaded.files[0].first, "part1");
  EXPECT_EQ(loaded.files[0].second,
            (std::vector<std::pair<int, int>>(4, {200, 150})));
  EXPECT_EQ(loaded.files[1].first, "part2");
  EXPECT_EQ(loaded.files[1].second,
            (std::vector<std::pair<int, int>>{{150, 200}}));
  EXPECT_EQ(Requests("/doc/get_token"), tokens + 1);
  EXPECT_EQ(Requests("/doc/access"), access + 1);

  const unsigned again = impl_->LoadPdf("FA", "");
  ASSERT_TRUE(g_answers.Wait(again));
  EXPECT_EQ(g_answers.Of(again)[0].error, 0);
  EXPECT_EQ(g_answers.Of(again)[0].files.size(), 2u);
  EXPECT_EQ(Requests("/doc/access"), access + 1) << "answered without asking";

  const unsigned page1 = impl_->GetPdfPageImage("FA", {1, 1.0f, 0});
  ASSERT_TRUE(g_answers.Wait(page1, 2));
  const std::vector<Answer> answers = g_answers.Of(page1);
  EXPECT_EQ(answers[0].status, KMivoDocsDownloading);
  EXPECT_EQ(answers[0].error, 0);
  EXPECT_EQ(answers[1].status, MivoDocsRendering);
  ASSERT_EQ(answers[1].error, 0);
  ASSERT_GT(answers[1].width, 0);
  RoundTrip();
  EXPECT_EQ(answers[1].width, 200);
  EXPECT_EQ(answers[1].height, 150);
  EXPECT_TRUE(answers[1].pixels ==
              BareRender(f1, 0, answers[1].width, answers[1].height))
      << "page 1 as pdfium draws the plain page file";
  EXPECT_TRUE(ReadFile(MIVO::GetLocalFilePath(VersionHash("DH1"), "f1")) ==
              MIVO::testing::EncryptHead(f1, 1024))
      << "page files keep their encrypted head on disk";

  ASSERT_TRUE(WaitUntil([] {
    return MIVO::LocalFileExists(VersionHash("DH1"), "f2") &&
           MIVO::LocalFileExists(VersionHash("DH1"), "f3");
  })) << "the next page files are fetched unasked";
  const unsigned page3 = impl_->GetPdfPageImage("FA", {3, 1.0f, 0});
  ASSERT_TRUE(g_answers.Wait(page3));
  RoundTrip();
  const std::vector<Answer> third = g_answers.Of(page3);
  ASSERT_EQ(third.size(), 1u);
  EXPECT_EQ(third[0].status, MivoDocsRendering);
  EXPECT_EQ(third[0].error, 0);
  EXPECT_TRUE(third[0].pixels ==
              BareRender(f2, 0, third[0].width, third[0].height));
}

// A split size set while a document is loaded applies from the next load:
// the loaded document's page still comes back whole, as pdfium draws it,
// and a document loaded afterwards is cut at the new size (its 200 x 150
// page, fitted to 200 x 120, into two strips of 100 x 150: its virtual
// page 1 is drawn 100 x 150).
TEST_F(DocsAccessTest, ASplitSizeSetWhileLoadedAppliesFromTheNextLoad) {
  const std::string pdf =
      mivo_testing::MakeTestPdf({Page(200, 150, 30)}, nullptr, 3000);
  ASSERT_NO_FATAL_FAILURE(LoadOnePageDocument(VersionHash("SZ1"), "FS1", pdf));
  const Answer before = DrawPageOne("FS1");
  ASSERT_EQ(before.error, 0);
  EXPECT_EQ(before.width, 200);
  EXPECT_EQ(before.height, 150);

  impl_->SetSplitSize(100, 60);
  const Answer after = DrawPageOne("FS1");
  EXPECT_EQ(after.error, 0);
  EXPECT_EQ(after.width, 200);
  EXPECT_EQ(after.height, 150);
  EXPECT_TRUE(after.pixels == BareRender(pdf, 0, 200, 150))
      << "the loaded page, whole";

  ASSERT_NO_FATAL_FAILURE(LoadOnePageDocument(VersionHash("SZ2"), "FS2", pdf));
  const Answer strip = DrawPageOne("FS2");
  EXPECT_EQ(strip.error, 0);
  EXPECT_EQ(strip.width, 100);
  EXPECT_EQ(strip.height, 150);
}

// Two hundred documents loaded at once, beyond the 150 questions the
// service's access URL takes within a window (shortened here): every one
// loads, those past the window's room once the window has room.
TEST_F(DocsAccessTest, TwoHundredLoadsWithinAWindowAllLoad) {
  const int kDocuments = 200;
  MIVO::CONNECTION::ScopedFrequencyWindow window(3000);
  std::vector<unsigned> loads;
  for (int i = 0; i < kDocuments; ++i) {
    const std::string n = std::to_string(i);
    SetAccess("FW" + n, SplitReply(VersionHash("WH" + n),
                                   {{"part.pdf", {{"p.pdf", 200, 150, 1}}}}));
  }
  const size_t asked = Requests("/doc/access");
  for (int i = 0; i < kDocuments; ++i) {
    loads.push_back(impl_->LoadPdf("FW" + std::to_string(i), ""));
  }
  int loaded = 0;
  for (unsigned seq : loads) {
    ASSERT_TRUE(g_answers.Wait(seq)) << seq;
    const std::vector<Answer> got = g_answers.Of(seq);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].error, 0) << seq;
    loaded += got[0].error == 0;
  }
  EXPECT_EQ(loaded, kDocuments);
  EXPECT_EQ(Requests("/doc/access"), asked + kDocuments);
}

// The documents log keeps no signed link: after a load, a page download
// and a render, the decoded log names the page file's URL without its
// "auth_key" query.
TEST_F(DocsAccessTest, LogKeepsNoQueryOfSignedLinks) {
  ASSERT_EQ(0, impl_->SetLogFolder(Path("log"), 3));
  ASSERT_NO_FATAL_FAILURE(LoadOnePageDocument(
      VersionHash("LH1"), "FL",
      mivo_testing::MakeTestPdf({Page(200, 150, 10)}, nullptr, 3000)));
  const unsigned page = impl_->GetPdfPageImage("FL", {1, 1.0f, 0});
  ASSERT_TRUE(g_answers.Wait(page, 2));
  EXPECT_EQ(g_answers.Of(page)[1].error, 0);
  impl_->Uninit();  // writes the log out
  const std::string log = mivo_docs_testing::RestoredDocsLog(Path("log"));
  EXPECT_NE(log.find(std::string(kCdn) + "/" + VersionHash("LH1") + "/p.pdf"),
            std::string::npos)
      << "the page file's URL is logged";
  EXPECT_EQ(log.find("auth_key"), std::string::npos) << log;
  EXPECT_EQ(log.find("p.pdf?"), std::string::npos);
}

// A page request answered "downloading" whose page file is still on its
// way gets its final answer when its document is unloaded (-112) or the
// library shuts down (-113), before either returns to the caller's next
// round trip; the shutdown case runs last.
TEST_F(DocsAccessTest, DownloadingPageRequestsEndAtUnloadAndShutdown) {
  const std::string pdf =
      mivo_testing::MakeTestPdf({Page(200, 150, 10)}, nullptr, 3000);
  const struct {
    std::string hash;
    bool shutdown;
    int error;
  } cases[] = {{VersionHash("DU1"), false, -112},
               {VersionHash("DU2"), true, -113}};
  size_t held = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hash);
    const std::string fileId = std::string("F") + c.hash;
    ASSERT_NO_FATAL_FAILURE(LoadOnePageDocument(c.hash, fileId, pdf));
    ASSERT_TRUE(Host().Ok(std::string("fault /") + c.hash + "/p.pdf hang"));
    const unsigned page = impl_->GetPdfPageImage(fileId, {1, 1.0f, 0});
    ASSERT_TRUE(g_answers.Wait(page));
    EXPECT_EQ(g_answers.Of(page)[0].status, KMivoDocsDownloading);
    ASSERT_EQ(Host().WaitForHeld(++held), held) << "the page file is asked for";
    if (c.shutdown) {
      impl_->Uninit();
    } else {
      impl_->UnloadPdf(fileId);
      RoundTrip();
    }
    const std::vector<Answer> answers = g_answers.Of(page);
    ASSERT_EQ(answers.size(), 2u) << "one final answer, already given";
    EXPECT_EQ(answers[1].status, MivoDocsRendering);
    EXPECT_EQ(answers[1].error, c.error);
    ASSERT_TRUE(Host().Ok(std::string("fault /") + c.hash + "/p.pdf clear"));
  }
  ASSERT_TRUE(Host().Ok("release"));
}

// An init called while a shutdown runs (here from a callback that the
// shutdown delivers; an application thread can call it just as well) is
// refused, and the shutdown still leaves the library down: the next init
// starts it again.
unsigned g_init_during_shutdown = 0;
void PageAnswerCallingInit(unsigned seq, int error, MivoDocsStatus status,
                           MivoDocsImageSource source,
                           const MivoDocsPageReply* page, void* context) {
  OnPageImage(seq, error, status, source, page, context);
  if (error == kMivoDocsRequestDropped) {
    const std::string sign(32, 'w');
    g_init_during_shutdown = MIVO::MivoDocsImpl::GetInstance()->Init(
        kAppId, reinterpret_cast<const unsigned char*>(sign.data()), 32, "");
  }
}

TEST_F(DocsAccessTest, AnInitDuringAShutdownLeavesTheLibraryDown) {
  ASSERT_NO_FATAL_FAILURE(LoadOnePageDocument(
      VersionHash("RH1"), "FR",
      mivo_testing::MakeTestPdf({Page(200, 150, 10)}, nullptr, 3000)));
  ASSERT_TRUE(Host().Ok("fault /" + VersionHash("RH1") + "/p.pdf hang"));
  impl_->callbacks().SetCallback(
      MIVO::kSlotPageImage, reinterpret_cast<void*>(&PageAnswerCallingInit),
      nullptr);
  const unsigned page = impl_->GetPdfPageImage("FR", {1, 1.0f, 0});
  ASSERT_TRUE(g_answers.Wait(page));
  ASSERT_EQ(Host().WaitForHeld(1), 1u);
  g_init_during_shutdown = 0;
  impl_->Uninit();
  ASSERT_TRUE(Host().Ok("fault /" + VersionHash("RH1") + "/p.pdf clear"));
  ASSERT_TRUE(Host().Ok("release"));
  ASSERT_EQ(g_answers.Of(page).size(), 2u);
  ASSERT_NE(g_init_during_shutdown, 0u);
  ASSERT_TRUE(g_answers.Wait(g_init_during_shutdown));
  EXPECT_EQ(g_answers.Of(g_init_during_shutdown)[0].error, -122);
  EXPECT_FALSE(impl_->IsInited());
  const std::string sign(32, 'w');
  const unsigned again = impl_->Init(
      kAppId, reinterpret_cast<const unsigned char*>(sign.data()), 32,
      Path("app"));
  ASSERT_TRUE(g_answers.Wait(again));
  EXPECT_EQ(g_answers.Of(again)[0].error, 0);
}

// An application that asks again for a page whose request a shutdown
// dropped (-113), from inside that answer, gets the final answer of the new
// request before the shutdown returns, and no download outlives it.
unsigned g_asked_again = 0;
void PageAnswerAskingAgain(unsigned seq, int error, MivoDocsStatus status,
                           MivoDocsImageSource source,
                           const MivoDocsPageReply* page, void* context) {
  OnPageImage(seq, error, status, source, page, context);
  if (error == kMivoDocsRequestDropped && g_asked_again == 0) {
    g_asked_again = MIVO::MivoDocsImpl::GetInstance()->GetPdfPageImage(
        page->file_id, {page->virtual_page, page->rate, 0});
  }
}

TEST_F(DocsAccessTest, APageAskedAgainDuringAShutdownEndsBeforeItReturns) {
  ASSERT_NO_FATAL_FAILURE(LoadOnePageDocument(
      VersionHash("AH1"), "FAA",
      mivo_testing::MakeTestPdf({Page(200, 150, 10)}, nullptr, 3000)));
  ASSERT_TRUE(Host().Ok("fault /" + VersionHash("AH1") + "/p.pdf hang"));
  impl_->callbacks().SetCallback(
      MIVO::kSlotPageImage, reinterpret_cast<void*>(&PageAnswerAskingAgain),
      nullptr);
  const unsigned page = impl_->GetPdfPageImage("FAA", {1, 1.0f, 0});
  ASSERT_TRUE(g_answers.Wait(page));
  ASSERT_EQ(Host().WaitForHeld(1), 1u);
  g_asked_again = 0;
  impl_->Uninit();
  const size_t fetches =
      Host().RequestsFor("/" + VersionHash("AH1") + "/p.pdf").size();
  ASSERT_TRUE(Host().Ok("fault /" + VersionHash("AH1") + "/p.pdf clear"));
  ASSERT_TRUE(Host().Ok("release"));
  ASSERT_NE(g_asked_again, 0u);
  const std::vector<Answer> again = g_answers.Of(g_asked_again);
  ASSERT_FALSE(again.empty()) << "the new request was not answered";
  EXPECT_EQ(again.back().status, MivoDocsRendering);
  EXPECT_NE(again.back().error, 0);
  // Anything queued on "docs_mt" by then has run; nothing was fetched for
  // the new request after the shutdown.
  RoundTrip();
  EXPECT_EQ(g_answers.Of(g_asked_again).size(), again.size());
  EXPECT_EQ(Host().RequestsFor("/" + VersionHash("AH1") + "/p.pdf").size(),
            fetches);
}

// One document (one file hash) loaded under two file ids: unloading one
// id leaves the document loaded for the other, its page drawn from the
// page file at hand and its request whose page file is on its way
// answered when the file lands; the unloaded id's pages are gone (-112).
TEST_F(DocsAccessTest, UnloadingOneOfTwoIdsOfADocumentKeepsItForTheOther) {
  const std::string pdf =
      mivo_testing::MakeTestPdf({Page(200, 150, 10)}, nullptr, 3000);
  for (bool onItsWay : {false, true}) {
    SCOPED_TRACE(onItsWay ? "page file on its way" : "page file at hand");
    const std::string hash = onItsWay ? VersionHash("SH2") : VersionHash("SH1");
    const std::string kept = "K" + hash, dropped = "D" + hash;
    ASSERT_NO_FATAL_FAILURE(LoadOnePageDocument(hash, dropped, pdf));
    ASSERT_NO_FATAL_FAILURE(LoadOnePageDocument(hash, kept, pdf));
    if (onItsWay) {
      ASSERT_TRUE(Host().Ok("fault /" + hash + "/p.pdf hang"));
    } else {
      const unsigned first = impl_->GetPdfPageImage(dropped, {1, 1.0f, 0});
      ASSERT_TRUE(g_answers.Wait(first, 2));
      ASSERT_EQ(g_answers.Of(first)[1].error, 0);
    }
    const unsigned waiting =
        onItsWay ? impl_->GetPdfPageImage(kept, {1, 1.0f, 0}) : 0;
    if (onItsWay) {
      ASSERT_TRUE(g_answers.Wait(waiting));
      ASSERT_EQ(Host().WaitForHeld(1), 1u);
    }
    impl_->UnloadPdf(dropped);
    RoundTrip();
    if (onItsWay) {
      EXPECT_EQ(g_answers.Of(waiting).size(), 1u)
          << "answered before its page file came";
      ASSERT_TRUE(Host().Ok("fault /" + hash + "/p.pdf clear"));
      ASSERT_TRUE(Host().Ok("release"));
    }
    const unsigned page =
        onItsWay ? waiting : impl_->GetPdfPageImage(kept, {1, 1.0f, 0});
    ASSERT_TRUE(g_answers.Wait(page, onItsWay ? 2 : 1));
    const Answer drawn = g_answers.Of(page).back();
    EXPECT_EQ(drawn.status, MivoDocsRendering);
    ASSERT_EQ(drawn.error, 0);
    EXPECT_TRUE(drawn.pixels == BareRender(pdf, 0, drawn.width, drawn.height));
    const unsigned gone = impl_->GetPdfPageImage(dropped, {1, 1.0f, 0});
    ASSERT_TRUE(g_answers.Wait(gone));
    EXPECT_EQ(g_answers.Of(gone)[0].error, -112);
  }
}

// One document loaded by both users of the library (the application, and
// the session user beside it): an unload ends only its caller's hold, so
// the other user's pages stay drawn; once neither holds it its page model
// goes, and each user's page request answers -112.
TEST_F(DocsAccessTest, ADocumentStaysLoadedWhileEitherUserHoldsIt) {
  const std::string pdf = mivo_testing::MakeTestPdf(
      {Page(200, 150, 10), Page(200, 150, 60)}, nullptr, 3000);
  enum class App { kAway, kKeeps, kUnloadsAfterFirstPage,
                   kUnloadsBeforeFirstPage, kOutlivesTheSession };
  const struct {
    const char* name;
    App app;
  } rows[] = {{"the session user alone (control)", App::kAway},
              {"the application keeps it (control)", App::kKeeps},
              {"the application unloads it", App::kUnloadsAfterFirstPage},
              {"the application unloads before the first page",
               App::kUnloadsBeforeFirstPage},
              {"the session user lets go first", App::kOutlivesTheSession}};
  auto asSession = [](auto call) {
    MIVO::MivoCallbackOwners::SetActingForSession(true);
    const auto result = call();
    MIVO::MivoCallbackOwners::SetActingForSession(false);
    return result;
  };
  asSession([this] {
    mivo_docs_testing::SetCallbacks(
        impl_, {{MIVO::kSlotLoad, reinterpret_cast<void*>(&OnLoad)},
                {MIVO::kSlotPageImage, reinterpret_cast<void*>(&OnPageImage)}});
    return 0;
  });
  // The final answer of a page request of `user`.
  auto draw = [&](bool session, const std::string& fileId, unsigned page) {
    const unsigned seq =
        session ? asSession([&] {
          return impl_->GetPdfPageImage(fileId, {page, 1.0f, 0});
        })
                : impl_->GetPdfPageImage(fileId, {page, 1.0f, 0});
    EXPECT_TRUE(WaitUntil([seq] {
      for (const Answer& a : g_answers.Of(seq)) {
        if (a.error != 0 || a.status == MivoDocsRendering) return true;
      }
      return false;
    }));
    RoundTrip();
    const std::vector<Answer> answers = g_answers.Of(seq);
    return answers.empty() ? -1 : answers.back().error;
  };
  auto load = [&](bool session, const std::string& fileId) {
    const unsigned seq =
        session ? asSession([&] { return impl_->LoadPdf(fileId, ""); })
                : impl_->LoadPdf(fileId, "");
    EXPECT_TRUE(g_answers.Wait(seq));
    return g_answers.Of(seq).empty() ? -1 : g_answers.Of(seq)[0].error;
  };
  auto unload = [&](bool session, const std::string& fileId) {
    if (session) {
      asSession([&] { return impl_->UnloadPdf(fileId); });
    } else {
      impl_->UnloadPdf(fileId);
    }
    RoundTrip();
  };
  int row_number = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string hash = VersionHash("UH" + std::to_string(++row_number));
    const std::string fileId = "U" + hash;
    Serve(hash, "p.pdf", pdf);
    SetAccess(fileId, SplitReply(hash, {{"part.pdf", {{"p.pdf", 200, 150, 2}}}}));
    ASSERT_EQ(load(true, fileId), 0);
    if (row.app != App::kAway) ASSERT_EQ(load(false, fileId), 0);
    if (row.app == App::kUnloadsBeforeFirstPage) unload(false, fileId);
    EXPECT_EQ(draw(true, fileId, 1), 0) << "the session's first page";
    if (row.app == App::kUnloadsAfterFirstPage) unload(false, fileId);
    if (row.app == App::kOutlivesTheSession) {
      unload(true, fileId);
      EXPECT_EQ(draw(false, fileId, 2), 0) << "the application's page";
      EXPECT_EQ(draw(true, fileId, 2), -112) << "the session let go";
      unload(false, fileId);
    } else {
      EXPECT_EQ(draw(true, fileId, 2), 0) << "the session's next page";
      if (row.app == App::kKeeps) {
        EXPECT_EQ(draw(false, fileId, 2), 0) << "the application's page";
        unload(false, fileId);
      }
      unload(true, fileId);
    }
    // Neither holds it.
    EXPECT_EQ(impl_->pdf_cache()->FindPdf(hash), nullptr)
        << "the page model outlived both users";
    EXPECT_EQ(draw(false, fileId, 1), -112);
    EXPECT_EQ(draw(true, fileId, 1), -112);
  }
  asSession([this] {
    mivo_docs_testing::SetCallbacks(impl_, {{MIVO::kSlotLoad, nullptr},
                                            {MIVO::kSlotPageImage, nullptr}});
    return 0;
  });
}

}  // namespace

namespace {

std::string Bytes(size_t size, unsigned seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    data[i] = static_cast<char>((i * 131 + seed) ^ (i >> 7));
  }
  return data;
}
// Bytes of an image file: the PNG signature, then filler.
std::string ImageBytes(size_t size, unsigned seed) {
  return std::string("\x89PNG\r\n\x1a\n", 8) + Bytes(size - 8, seed);
}
// Bytes of a page file: a PDF header, filler, and the end-of-file marker
// that a whole page file ends with.
std::string PageBytes(size_t size, unsigned seed) {
  const std::string header = "%PDF-1.4\n";
  const std::string end = "\n%%EOF\n";
  return header + Bytes(size - header.size() - end.size(), seed) + end;
}

// An image document: one page record; its first page request answers
// "downloading", then the thumbnail and the image, as decrypted copies.
TEST_F(DocsAccessTest, ImageDocumentsGiveTheirImageAndThumbnailAsFiles) {
  const std::string image = ImageBytes(5000, 1);
  const std::string thumb = ImageBytes(1500, 2);
  Serve(VersionHash("IH1"), "p.png", image);
  Serve(VersionHash("IH1"), "small_p.png", thumb);
  SetAccess(
      "FI",
      "{\"file_hash\":\"" + VersionHash("IH1") +
          "\",\"file_type\":16,\"expect_file_type\":16,"
          "\"file_name\":\"p.png\",\"width\":30,\"height\":20,"
          "\"file_size\":5000,\"file_urls\":[\"" +
          Url(VersionHash("IH1"), "p.png") + "\"],\"cdn_hosts\":[\"" + kCdn +
          "\"],\"thumbnail\":{\"width\":3,\"height\":2,\"file_urls\":[\"" +
          Url(VersionHash("IH1"), "small_p.png") + "\"]}}");
  const unsigned load = impl_->LoadPdf("FI", "");
  ASSERT_TRUE(g_answers.Wait(load));
  const Answer loaded = g_answers.Of(load)[0];
  ASSERT_EQ(loaded.error, 0);
  ASSERT_EQ(loaded.files.size(), 1u);
  EXPECT_EQ(loaded.files[0].second,
            (std::vector<std::pair<int, int>>{{30, 20}}));

  const unsigned page = impl_->GetPdfPageImage("FI", {1, 1.0f, 0});
  ASSERT_TRUE(g_answers.Wait(page, 3));
  RoundTrip();
  const std::vector<Answer> answers = g_answers.Of(page);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].status, KMivoDocsDownloading);
  EXPECT_EQ(answers[0].error, 0);
  std::map<int, std::string> paths;
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(answers[i].status, MivoDocsRendering);
    EXPECT_EQ(answers[i].error, 0);
    paths[answers[i].source] = answers[i].path;
  }
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_TRUE(ReadFile(paths[kMivoDocsImageFile]) == image);
  EXPECT_TRUE(ReadFile(paths[kMivoDocsImageThumbnail]) == thumb);
  EXPECT_EQ(paths[kMivoDocsImageFile],
            MIVO::GetLocalFilePath(VersionHash("IH1"), "p_decypt.png"));

  // Now local: answered at once from the copy; a second load asks nobody.
  const size_t access = Requests("/doc/access");
  const unsigned again = impl_->LoadPdf("FI", "");
  const unsigned local = impl_->GetPdfPageImage("FI", {1, 1.0f, 0});
  ASSERT_TRUE(g_answers.Wait(local));
  RoundTrip();
  EXPECT_EQ(g_answers.Of(again)[0].error, 0);
  EXPECT_EQ(Requests("/doc/access"), access);
  ASSERT_EQ(g_answers.Of(local).size(), 1u);
  EXPECT_EQ(g_answers.Of(local)[0].status, MivoDocsRendering);
  EXPECT_EQ(g_answers.Of(local)[0].path, paths[kMivoDocsImageFile]);
}

// An image document's image whose first answer from the file server is not
// the image: an error page answered 200 (a CDN's or proxy's), an image of
// another size than the service states, or a head that decrypts to no
// image. Such a body is never kept: a page request gives the image by value
// on the second request at the latest, and an offline save never answers
// success for a file that is not the image, and succeeds on the second
// save at the latest; the cache folder ends with the image as served and
// nothing beside it. The control row's first answer is right.
TEST_F(DocsAccessTest, AnImageAnsweredOnceWithAnotherBodyIsFetchedAgain) {
  const std::string image = ImageBytes(5000, 41);
  const std::string served = MIVO::testing::EncryptHead(image, 1024);
  enum First { kRight, kErrorPage, kNoImageHead };
  const struct {
    const char* name;
    First first;
  } rows[] = {{"right (control)", kRight},
              {"200 with another body", kErrorPage},
              {"a head that decrypts to no image", kNoImageHead}};
  int n = 0;
  for (const auto& row : rows) {
    for (const bool save : {false, true}) {
      SCOPED_TRACE(std::string(row.name) +
                   (save ? ", offline save" : ", page request"));
      const std::string hash = MIVO::Md5Hex("image once " + std::to_string(n));
      const std::string id = "FIO" + std::to_string(n++);
      const std::string path = "/" + hash + "/p.png";
      Serve(hash, "p.png", image);
      if (row.first != kRight) {
        // What the file server answers the first request with.
        const std::string wrong = Path("wrong_" + hash);
        if (row.first == kErrorPage) {
          ASSERT_TRUE(Host().Ok("fault " + path + " wrong 1"));
        } else {
          WriteFile(wrong, Bytes(image.size(), 43));
          ASSERT_TRUE(Host().Ok("file " + path + " " + wrong));
        }
      }
      SetAccess(id, "{\"file_hash\":\"" + hash +
                        "\",\"file_type\":16,\"expect_file_type\":16,"
                        "\"file_name\":\"p.png\",\"width\":30,\"height\":20,"
                        "\"file_size\":" + std::to_string(image.size()) +
                        ",\"file_urls\":[\"" + Url(hash, "p.png") +
                        "\"],\"cdn_hosts\":[\"" + kCdn + "\"]}");
      if (!save) {
        const unsigned load = impl_->LoadPdf(id, "");
        ASSERT_TRUE(g_answers.Wait(load));
        ASSERT_EQ(g_answers.Of(load)[0].error, 0);
      }
      const size_t seen = Requests(path);
      // A request of the application, and its final answer.
      const auto ask = [&] {
        return save ? impl_->FileCacheSave(id, "")
                    : impl_->GetPdfPageImage(id, {1, 1.0f, 0});
      };
      const auto final = [&](unsigned seq, Answer* out) {
        const bool answered = WaitUntil([&] {
          for (const Answer& a : g_answers.Of(seq)) {
            if (save ? a.slot == MIVO::kSlotDownloadCache
                     : (a.error != 0 || a.status == MivoDocsRendering)) {
              *out = a;
              return true;
            }
          }
          return false;
        });
        RoundTrip();
        return answered;
      };
      const unsigned first = ask();
      ASSERT_TRUE(Host().WaitForMoreRequestsFor(path, seen));
      // Only the first answer was another: the server has the image now.
      ASSERT_TRUE(Host().Ok("fault " + path + " clear"));
      Serve(hash, "p.png", image);
      Answer answer;
      ASSERT_TRUE(final(first, &answer));
      const std::string cached = MIVO::GetLocalFilePath(hash, "p.png");
      std::vector<int> answers = {answer.error};
      if (answer.error != 0) {
        // Nothing of the wrong body is kept in the file's place.
        EXPECT_FALSE(mivofile_exists(cached.c_str()));
        ASSERT_TRUE(final(ask(), &answer));
        answers.push_back(answer.error);
      }
      EXPECT_EQ(answer.error, 0);
      if (!save) {
        EXPECT_EQ(answer.path, MIVO::GetLocalFilePath(hash, "p_decypt.png"));
        EXPECT_TRUE(ReadFile(answer.path) == image) << "the image by value";
      }
      EXPECT_TRUE(ReadFile(cached) == served) << "the image as served";
      // The image beside the mark the library gives each version folder.
      std::set<std::string> expected = {".mivo-version", "p.png"};
      if (!save) expected.insert("p_decypt.png");
      EXPECT_EQ(Entries(MIVO::GetLocalFolderPath(hash)), expected);
      if (row.first == kRight) {
        EXPECT_EQ(answers, std::vector<int>{0}) << "the first answer";
      }
    }
  }
}

// A page file whose first answer from the CDN is another page file of the
// document (a whole PDF, its head encrypted as page files are, so nothing
// but its page tells it apart): its page is of another size than the
// service describes, so it is fetched once more, and page 1 is drawn from
// the right file, which alone is kept. The control row's first answer is
// right.
TEST_F(DocsAccessTest, APageFileAnsweredWithAnotherPageFilesBodyIsFetchedAgain) {
  const std::string p1 =
      mivo_testing::MakeTestPdf({Page(200, 150, 30)}, nullptr, 3000);
  const std::string p2 =
      mivo_testing::MakeTestPdf({Page(320, 240, 90)}, nullptr, 3000);
  const struct {
    const char* name;
    bool otherFirst;  // the first request of p1.pdf gets p2.pdf's bytes
  } rows[] = {{"right (control)", false}, {"another page file first", true}};
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string hash = VersionHash("OB" + std::to_string(n));
    const std::string id = "FOB" + std::to_string(n++);
    const std::string path = "/" + hash + "/p1.pdf";
    const std::string served = Serve(hash, "p1.pdf", p1);
    Serve(hash, "p2.pdf", p2);
    if (row.otherFirst) {
      ASSERT_TRUE(Host().Ok("file-script " + path + " instead " +
                            Path("served_" + hash + "_p2.pdf") + " 1"));
    }
    SetAccess(id, SplitReply(hash, {{"part.pdf",
                                     {{"p1.pdf", 200, 150, 1},
                                      {"p2.pdf", 320, 240, 1}}}}));
    const unsigned load = impl_->LoadPdf(id, "");
    ASSERT_TRUE(g_answers.Wait(load));
    ASSERT_EQ(g_answers.Of(load)[0].error, 0);

    const Answer drawn = DrawPageOne(id);
    ASSERT_EQ(drawn.error, 0);
    EXPECT_EQ(drawn.status, MivoDocsRendering);
    EXPECT_TRUE(drawn.pixels == BareRender(p1, 0, drawn.width, drawn.height))
        << "page 1 as its own page file draws it";
    EXPECT_TRUE(ReadFile(MIVO::GetLocalFilePath(hash, "p1")) == served)
        << "the right page file is kept";
    EXPECT_EQ(Requests(path), row.otherFirst ? 2u : 1u);
    Host().Ok("file-script " + path + " clear");
  }
}

// A page file whose page is of another size than the service describes,
// answered so every time (the description, not the CDN, is off): it is
// fetched once more, and the same bytes coming again are kept, drawn, noted
// in the log, and not fetched again, in this run nor the next. Sides within
// a unit of the description are that size (the second control row).
TEST_F(DocsAccessTest, APageFileOfAnotherPageSizeIsFetchedOnceMore) {
  const struct {
    const char* name;
    double width, height;  // of the page file's page; 200 x 150 described
    size_t fetches;
  } rows[] = {{"as described (control)", 200, 150, 1},
              {"within a unit (control)", 200.6, 150.4, 1},
              {"wider", 260, 150, 2},
              {"lower", 200, 90, 2}};
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string hash = VersionHash("OS" + std::to_string(n));
    const std::string id = "FOS" + std::to_string(n++);
    const std::string path = "/" + hash + "/p.pdf";
    const std::string log = Path("log" + std::to_string(n));
    ASSERT_EQ(0, impl_->SetLogFolder(log, 3));
    const std::string pdf = mivo_testing::MakeTestPdf(
        {Page(row.width, row.height, 50)}, nullptr, 3000);
    ASSERT_NO_FATAL_FAILURE(LoadOnePageDocument(hash, id, pdf));
    const std::string served = ReadFile(Path("served_" + hash + "_p.pdf"));

    const Answer drawn = DrawPageOne(id);
    ASSERT_EQ(drawn.error, 0);
    EXPECT_EQ(drawn.status, MivoDocsRendering);
    EXPECT_TRUE(drawn.pixels == BareRender(pdf, 0, drawn.width, drawn.height));
    EXPECT_TRUE(ReadFile(MIVO::GetLocalFilePath(hash, "p")) == served);
    EXPECT_EQ(Requests(path), row.fetches);
    // Drawn again, and after a restart: from the cache.
    EXPECT_EQ(DrawPageOne(id).error, 0);
    impl_->Uninit();  // writes the log out
    EXPECT_EQ(mivo_docs_testing::RestoredDocsLog(log).find("page file " +
                                                           hash + "/p") !=
                  std::string::npos,
              row.fetches == 2)
        << "noted in the log";
    ASSERT_NO_FATAL_FAILURE(StartUp());
    const unsigned again = impl_->LoadPdf(id, "");
    ASSERT_TRUE(g_answers.Wait(again));
    ASSERT_EQ(g_answers.Of(again)[0].error, 0);
    const Answer restarted = DrawPageOne(id);
    EXPECT_EQ(restarted.error, 0);
    EXPECT_TRUE(restarted.pixels == drawn.pixels);
    EXPECT_EQ(Requests(path), row.fetches) << "kept for good";
  }
}

// The size the service states for an image is no fact about the bytes its
// CDN serves: a whole body that decrypts to an image is the image, whatever
// size was stated or none, fetched for a page, saved offline, or cached by
// an earlier run. A body shorter than stated is asked for its rest once,
// which the server's answer settles. Only a body that is no image is
// refused.
TEST_F(DocsAccessTest, AnImageOfAnotherSizeThanStatedIsShown) {
  enum Road { kPageRequest, kOfflineSave, kCachedEarlier };
  const char* const roadNames[] = {"page request", "offline save",
                                   "cached by an earlier run"};
  const struct {
    const char* name;
    long stated;  // added to the served size; LONG_MIN: no "file_size"
    bool image;   // the served body decrypts to an image
  } rows[] = {{"stated equal (control)", 0, true},
              {"stated larger", 1000, true},
              {"stated smaller", -1000, true},
              {"stated none", LONG_MIN, true},
              {"a body that is no image", 0, false}};
  int n = 0;
  for (const auto& row : rows) {
    for (const Road road : {kPageRequest, kOfflineSave, kCachedEarlier}) {
      if (!row.image && road != kPageRequest) continue;
      SCOPED_TRACE(std::string(row.name) + ", " + roadNames[road]);
      const std::string hash = MIVO::Md5Hex("image size " + std::to_string(n));
      const std::string id = "FSZ" + std::to_string(n++);
      const std::string image =
          row.image ? ImageBytes(5000, 50 + n) : Bytes(5000, 50 + n);
      const std::string served = MIVO::testing::EncryptHead(image, 1024);
      const std::string cached = MIVO::GetLocalFilePath(hash, "p.png");
      if (road == kCachedEarlier) {
        // Kept by an earlier run; the file server has it no more.
        WriteFile(cached, served);
        ASSERT_TRUE(Host().Ok("fault /" + hash + "/p.png status 404"));
      } else {
        Serve(hash, "p.png", image);
      }
      const std::string size =
          row.stated == LONG_MIN
              ? std::string()
              : ",\"file_size\":" +
                    std::to_string(static_cast<long>(image.size()) + row.stated);
      SetAccess(id, "{\"file_hash\":\"" + hash +
                        "\",\"file_type\":16,\"expect_file_type\":16,"
                        "\"file_name\":\"p.png\",\"width\":30,\"height\":20" +
                        size + ",\"file_urls\":[\"" + Url(hash, "p.png") +
                        "\"],\"cdn_hosts\":[\"" + kCdn + "\"]}");
      int error = -1;
      if (road == kOfflineSave) {
        const unsigned save = impl_->FileCacheSave(id, "");
        ASSERT_TRUE(WaitForCacheSaveAnswer(save));
        RoundTrip();
        for (const Answer& a : g_answers.Of(save)) {
          if (a.slot == MIVO::kSlotDownloadCache) error = a.error;
        }
      } else {
        const unsigned load = impl_->LoadPdf(id, "");
        ASSERT_TRUE(g_answers.Wait(load));
        ASSERT_EQ(g_answers.Of(load)[0].error, 0);
        const Answer answer = DrawPageOne(id);
        error = answer.error;
        if (row.image) {
          EXPECT_EQ(answer.path, MIVO::GetLocalFilePath(hash, "p_decypt.png"));
          EXPECT_TRUE(ReadFile(answer.path) == image) << "the image by value";
        }
      }
      if (road == kCachedEarlier) {
        ASSERT_TRUE(Host().Ok("fault /" + hash + "/p.png clear"));
      }
      if (row.image) {
        EXPECT_EQ(error, 0);
        EXPECT_TRUE(ReadFile(cached) == served) << "the image as served";
      } else {
        EXPECT_NE(error, 0);
        EXPECT_FALSE(IsRegularFile(cached));
      }
    }
  }
}

// A shutdown forgets the documents its session loaded: after the next
// start-up an image document's page is not served until the document is
// loaded again, and that load asks the service (which may refuse it now).
TEST_F(DocsAccessTest, ShutdownForgetsTheDocumentsOfItsSession) {
  Serve(VersionHash("IH2"), "q.png", ImageBytes(3000, 3));
  SetAccess("FI2", "{\"file_hash\":\"" + VersionHash("IH2") +
                       "\",\"file_type\":16,\"expect_file_type\":16,"
                       "\"file_name\":\"q.png\",\"width\":30,\"height\":20,"
                       "\"file_size\":3000,\"file_urls\":[\"" +
                       Url(VersionHash("IH2"), "q.png") +
                       "\"],\"cdn_hosts\":[\"" + kCdn + "\"]}");
  const unsigned load = impl_->LoadPdf("FI2", "");
  ASSERT_TRUE(g_answers.Wait(load));
  ASSERT_EQ(g_answers.Of(load)[0].error, 0);
  const unsigned page = impl_->GetPdfPageImage("FI2", {1, 1.0f, 0});
  ASSERT_TRUE(g_answers.Wait(page, 2));
  ASSERT_EQ(g_answers.Of(page)[1].error, 0);

  impl_->Uninit();
  ASSERT_NO_FATAL_FAILURE(StartUp());
  const unsigned unloaded = impl_->GetPdfPageImage("FI2", {1, 1.0f, 0});
  ASSERT_TRUE(g_answers.Wait(unloaded));
  RoundTrip();
  ASSERT_EQ(g_answers.Of(unloaded).size(), 1u);
  EXPECT_EQ(g_answers.Of(unloaded)[0].error, -112);
  EXPECT_EQ(g_answers.Of(unloaded)[0].path, "");

  const size_t access = Requests("/doc/access");
  const unsigned reload = impl_->LoadPdf("FI2", "");
  ASSERT_TRUE(g_answers.Wait(reload));
  EXPECT_EQ(g_answers.Of(reload)[0].error, 0);
  EXPECT_EQ(Requests("/doc/access"), access + 1);
}

// An image file whose head does not decrypt to an image (encrypted under
// another key, or damaged on the way) is answered with an error on every
// request, and neither it nor a decrypted copy of it is kept: each request
// fetches it anew.
TEST_F(DocsAccessTest, AnImageWhoseHeadIsNoImageIsRefused) {
  ASSERT_NO_FATAL_FAILURE(
      LoadImageDocument(VersionHash("IH4"), "FI4", "s.png", Bytes(3000, 5)));
  for (int ask = 0; ask < 2; ++ask) {
    SCOPED_TRACE(ask);
    const Answer answer = DrawPageOne("FI4");
    EXPECT_NE(answer.error, 0);
    EXPECT_EQ(answer.path, "");
    EXPECT_FALSE(
        IsRegularFile(MIVO::GetLocalFilePath(VersionHash("IH4"), "s.png")));
  }
  EXPECT_FALSE(IsRegularFile(
      MIVO::GetLocalFilePath(VersionHash("IH4"), "s_decypt.png")));
}

// An image whose local path does not fit the reply's path field is not
// reported as delivered under a cut path that names no file.
TEST_F(DocsAccessTest, ImagePathsLongerThanTheirFieldAreNotCut) {
  std::string deep = Path("cache");
  for (int i = 0; i < 5; ++i) deep += "/" + std::string(200, 'd');
  ASSERT_EQ(0, impl_->SetCacheDirectory(deep));
  ASSERT_NO_FATAL_FAILURE(LoadImageDocument(VersionHash("IH3"), "FI3", "r.png",
                                            ImageBytes(2000, 4)));
  std::vector<unsigned> asked;
  ASSERT_NO_FATAL_FAILURE(AskImageTwice("FI3", &asked));
  ASSERT_GE(MIVO::GetLocalFilePath(VersionHash("IH3"), "r_decypt.png").size(),
            sizeof(MivoDocsPageReply::image_path));
  for (unsigned seq : asked) {
    const Answer answer = g_answers.Of(seq).back();
    EXPECT_EQ(answer.status, MivoDocsRendering);
    EXPECT_EQ(answer.error, kMivoDocsEmptyPath) << answer.path;
    EXPECT_EQ(answer.path, "");
  }
}

// An expired link ends the page request with -112 and unloads the
// document; loading it again asks the service and works.
TEST_F(DocsAccessTest, AnExpiredLinkEndsThePageAndANewLoadWorks) {
  const std::string f1 =
      mivo_testing::MakeTestPdf({Page(120, 90, 30)}, nullptr, 2000);
  Serve(VersionHash("EH1"), "e1.pdf", f1);
  SetAccess("FE", SplitReply(VersionHash("EH1"),
                             {{"e.pdf", {{"e1.pdf", 120, 90, 1}}}}, -3600));
  const unsigned load = impl_->LoadPdf("FE", "");
  ASSERT_TRUE(g_answers.Wait(load));
  ASSERT_EQ(g_answers.Of(load)[0].error, 0);
  const unsigned page = impl_->GetPdfPageImage("FE", {1, 1.0f, 0});
  ASSERT_TRUE(g_answers.Wait(page, 2));
  EXPECT_EQ(g_answers.Of(page)[0].status, KMivoDocsDownloading);
  EXPECT_EQ(g_answers.Of(page)[1].error, -112);
  EXPECT_EQ(Host()
                .Command("file-requests")
                .find("/" + VersionHash("EH1") + "/e1.pdf"),
            std::string::npos)
      << "nothing fetched with an expired link";

  SetAccess("FE", SplitReply(VersionHash("EH1"),
                             {{"e.pdf", {{"e1.pdf", 120, 90, 1}}}}));
  const size_t access = Requests("/doc/access");
  const unsigned reload = impl_->LoadPdf("FE", "");
  ASSERT_TRUE(g_answers.Wait(reload));
  EXPECT_EQ(g_answers.Of(reload)[0].error, 0);
  EXPECT_EQ(Requests("/doc/access"), access + 1);
  const unsigned again = impl_->GetPdfPageImage("FE", {1, 1.0f, 0});
  ASSERT_TRUE(g_answers.Wait(again, 2));
  EXPECT_EQ(g_answers.Of(again)[1].error, 0);
  EXPECT_EQ(g_answers.Of(again)[1].width, 120);
}

// Names that would leave the cache folder refuse the whole reply.
TEST_F(DocsAccessTest, RepliesNamingUnsafePathsAreRefused) {
  const std::string good =
      SplitReply(VersionHash("SH1"), {{"s.pdf", {{"s1.pdf", 10, 10, 1}}}});
  auto with = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
    return text;
  };
  const std::string cases[] = {
      with("\"" + VersionHash("SH1") + "\"", "\"../x\""),
      with("\"" + VersionHash("SH1") + "\"", "\"a/b\""),
      with("\"" + VersionHash("SH1") + "\"", "\"a\\\\b\""),
      with("\"" + VersionHash("SH1") + "\"", "\"..\""),
      with("s1.pdf", "...pdf"),
  };
  int n = 0;
  for (const std::string& reply : cases) {
    const std::string id = "FR" + std::to_string(n++);
    SetAccess(id, reply);
    const unsigned load = impl_->LoadPdf(id, "");
    const unsigned exist = impl_->QueryCahceExist(id, "");
    const unsigned save = impl_->FileCacheSave(id, "");
    for (unsigned seq : {load, exist, save}) {
      ASSERT_TRUE(g_answers.Wait(seq)) << reply;
      EXPECT_EQ(g_answers.Of(seq)[0].error, -103) << reply;
    }
  }
  // Only the cache folder (and the test's own files) were created.
  EXPECT_EQ(Entries(dir_), (std::set<std::string>{"app", "cache"}));
  EXPECT_FALSE(mivofile_exists(Path("cache/a").c_str()));
}

// A cache save lands every file under the hash folder as served, with
// rising progress ending at 1.0 before the answer; the cache query then
// answers from the history record without the service.
TEST_F(DocsAccessTest, CacheSaveThenCacheQueriesAnswerLocally) {
  std::vector<std::string> served;
  for (int i = 1; i <= 3; ++i) {
    served.push_back(Serve(VersionHash("CH1"), "c" + std::to_string(i) + ".pdf",
                           PageBytes(40000 + 1000 * i, i)));
  }
  const std::string reply =
      SplitReply(VersionHash("CH1"),
                 {{"c.pdf", {{"c1.pdf", 10, 10, 1}, {"c2.pdf", 10, 10, 1}}},
                  {"d.pdf", {{"c3.pdf", 10, 10, 1}}}});
  SetAccess("FC", reply);
  const size_t access = Requests("/doc/access");
  const unsigned first = impl_->QueryCahceExist("FC", "");
  ASSERT_TRUE(g_answers.Wait(first));
  EXPECT_EQ(g_answers.Of(first)[0].error, 0);
  EXPECT_FALSE(g_answers.Of(first)[0].exists);
  EXPECT_EQ(Requests("/doc/access"), access + 1);

  const unsigned save = impl_->FileCacheSave("FC", "");
  ASSERT_TRUE(WaitForCacheSaveAnswer(save));
  RoundTrip();
  const std::vector<Answer> answers = g_answers.Of(save);
  ASSERT_GE(answers.size(), 2u);
  EXPECT_EQ(answers.back().slot, MIVO::kSlotDownloadCache);
  EXPECT_EQ(answers.back().error, 0);
  float last = 0;
  for (size_t i = 0; i + 1 < answers.size(); ++i) {
    EXPECT_EQ(answers[i].slot, MIVO::kSlotDownloading);
    EXPECT_GE(answers[i].rate, last);
    last = answers[i].rate;
  }
  EXPECT_FLOAT_EQ(last, 1.0f);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_TRUE(ReadFile(MIVO::GetLocalFilePath(VersionHash("CH1"),
                                                "c" + std::to_string(i))) ==
                served[static_cast<size_t>(i - 1)])
        << i;
  }
  const unsigned finished = impl_->CancelCache(save);
  ASSERT_TRUE(g_answers.Wait(finished));
  EXPECT_EQ(g_answers.Of(finished)[0].error, -2);

  const size_t before = Requests("/doc/access");
  const unsigned present = impl_->QueryCahceExist("FC", "");
  ASSERT_TRUE(g_answers.Wait(present));
  EXPECT_TRUE(g_answers.Of(present)[0].exists);
  ASSERT_EQ(0,
            unlink(MIVO::GetLocalFilePath(VersionHash("CH1"), "c2").c_str()));
  const unsigned missing = impl_->QueryCahceExist("FC", "");
  ASSERT_TRUE(g_answers.Wait(missing));
  EXPECT_FALSE(g_answers.Of(missing)[0].exists);
  EXPECT_EQ(Requests("/doc/access"), before) << "answered from the record";
}

// One failing file ends the save with -114 once: one that is not served,
// or one whose head does not decrypt to a PDF (damaged on the way), which is
// not kept either. A save cancelled while its files are held answers 0 and
// nothing follows for it.
TEST_F(DocsAccessTest, CacheSaveFailuresAndCancel) {
  Serve(VersionHash("CH2"), "g1.pdf", PageBytes(30000, 7));
  Serve(VersionHash("CH2"), "g3.pdf", PageBytes(30000, 8));
  // g4's head is damaged, and it is held until the save has failed.
  Serve(VersionHash("CH2"), "g4.pdf", Bytes(30000, 15));
  ASSERT_TRUE(Host().Ok("fault /" + VersionHash("CH2") + "/g4.pdf hang"));
  // g2 is not served: 404.
  SetAccess("FF", SplitReply(VersionHash("CH2"), {{"g.pdf",
                                                   {{"g1.pdf", 10, 10, 1},
                                                    {"g2.pdf", 10, 10, 1},
                                                    {"g3.pdf", 10, 10, 1},
                                                    {"g4.pdf", 10, 10, 1}}}}));
  Serve(VersionHash("CH6"), "d1.pdf", PageBytes(30000, 13));
  Serve(VersionHash("CH6"), "d2.pdf", Bytes(30000, 14));  // no PDF header
  SetAccess(
      "FD",
      SplitReply(VersionHash("CH6"),
                 {{"d.pdf", {{"d1.pdf", 10, 10, 1}, {"d2.pdf", 10, 10, 1}}}}));
  const unsigned failing = impl_->FileCacheSave("FF", "");
  const unsigned damaged = impl_->FileCacheSave("FD", "");
  ASSERT_TRUE(WaitForCacheSaveAnswer(failing));
  ASSERT_TRUE(WaitForCacheSaveAnswer(damaged));
  // A file of a save that has failed meanwhile is checked all the same.
  ASSERT_EQ(Host().WaitForHeld(1), 1u);
  const std::string late = MIVO::GetLocalFilePath(VersionHash("CH2"), "g4");
  ASSERT_TRUE(mivofile_exists((late + "_tmp").c_str()));
  ASSERT_TRUE(Host().Ok("fault /" + VersionHash("CH2") + "/g4.pdf clear"));
  ASSERT_TRUE(Host().Ok("release"));
  EXPECT_TRUE(WaitUntil([&late] {
    return !mivofile_exists((late + "_tmp").c_str()) &&
           !mivofile_exists(late.c_str());
  })) << "a damaged file that ended after its save failed is kept";
  // The other files' later ends change nothing.
  ASSERT_TRUE(WaitUntil([] {
    return MIVO::LocalFileExists(VersionHash("CH2"), "g1") &&
           MIVO::LocalFileExists(VersionHash("CH2"), "g3") &&
           MIVO::LocalFileExists(VersionHash("CH6"), "d1");
  }));
  RoundTrip();
  for (unsigned seq : {failing, damaged}) {
    int ends = 0;
    for (const Answer& a : g_answers.Of(seq)) {
      if (a.slot == MIVO::kSlotDownloadCache) {
        ++ends;
        EXPECT_EQ(a.error, -114) << seq;
      }
    }
    EXPECT_EQ(ends, 1) << seq;
  }
  EXPECT_FALSE(MIVO::LocalFileExists(VersionHash("CH6"), "d2"))
      << "a damaged file is not kept";

  Serve(VersionHash("CH3"), "h1.pdf", PageBytes(30000, 9));
  ASSERT_TRUE(Host().Ok("fault /" + VersionHash("CH3") + "/h1.pdf hang"));
  SetAccess("FH", SplitReply(VersionHash("CH3"),
                             {{"h.pdf", {{"h1.pdf", 10, 10, 1}}}}));
  const unsigned held = impl_->FileCacheSave("FH", "");
  ASSERT_EQ(Host().WaitForHeld(1), 1u);
  const unsigned cancel = impl_->CancelCache(held);
  ASSERT_TRUE(g_answers.Wait(cancel));
  EXPECT_EQ(g_answers.Of(cancel)[0].error, 0);
  ASSERT_TRUE(Host().Ok("fault /" + VersionHash("CH3") + "/h1.pdf clear"));
  ASSERT_TRUE(Host().Ok("release"));
  // Cancelled before the service answered: nothing follows either.
  ASSERT_TRUE(Host().Ok("fault /doc/access hang"));
  const unsigned early = impl_->FileCacheSave("FH", "");
  ASSERT_EQ(Host().WaitForHeld(1), 1u);
  const unsigned cancelEarly = impl_->CancelCache(early);
  ASSERT_TRUE(g_answers.Wait(cancelEarly));
  EXPECT_EQ(g_answers.Of(cancelEarly)[0].error, 0);
  ASSERT_TRUE(Host().Ok("fault /doc/access clear"));
  ASSERT_TRUE(Host().Ok("release"));
  // A later save of another document is answered; by then the released
  // replies have been handled.
  Serve(VersionHash("CH4"), "k1.pdf", PageBytes(3000, 10));
  SetAccess("FK", SplitReply(VersionHash("CH4"),
                             {{"k.pdf", {{"k1.pdf", 10, 10, 1}}}}));
  const unsigned later = impl_->FileCacheSave("FK", "");
  ASSERT_TRUE(WaitForCacheSaveAnswer(later));
  RoundTrip();
  for (unsigned seq : {held, early}) {
    for (const Answer& a : g_answers.Of(seq)) {
      EXPECT_NE(a.slot, MIVO::kSlotDownloadCache) << seq;
    }
  }
}

// A document opened without the service (as it was last described) gets
// its missing pages once the service can be reached again, without being
// loaded again: the next load answers at once, and every page, asked for
// again after failing while the network was down, is drawn as pdfium draws
// it. The page files not in the cache ask the service for their links
// themselves.
TEST_F(DocsAccessTest, ADocumentOpenedOfflineGetsItsPagesOnceTheNetworkIsBack) {
  const std::string l1 =
      mivo_testing::MakeTestPdf({Page(200, 150, 10)}, nullptr, 3000);
  const std::string l2 =
      mivo_testing::MakeTestPdf({Page(200, 150, 90)}, nullptr, 3000);
  const struct {
    const char* name;
    bool pageOneCached;
  } cases[] = {{"no page cached", false}, {"page 1 cached", true}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string hash = VersionHash("LC" + std::to_string(n));
    const std::string id = "FLC" + std::to_string(n++);
    Serve(hash, "l1.pdf", l1);
    Serve(hash, "l2.pdf", l2);
    SetAccess(id, SplitReply(hash, {{"l.pdf", {{"l1.pdf", 200, 150, 1},
                                               {"l2.pdf", 200, 150, 1}}}}));
    const unsigned online = impl_->LoadPdf(id, "");
    ASSERT_TRUE(g_answers.Wait(online)) << c.name;
    ASSERT_EQ(g_answers.Of(online)[0].error, 0) << c.name;
    if (c.pageOneCached) {
      ASSERT_EQ(DrawPageOne(id).error, 0) << c.name;
      // Page 2's file follows unasked; it goes from the disk again.
      const std::string second = MIVO::GetLocalFilePath(hash, "l2");
      ASSERT_TRUE(WaitUntil(
          [&] { return mivofile_exists(second.c_str()); })) << c.name;
      RoundTrip();
      ASSERT_EQ(0, unlink(second.c_str())) << c.name;
    }
    impl_->UnloadPdf(id);
    std::vector<unsigned> failed;
    {
      const Offline offline(Host());
      const unsigned local = impl_->LoadPdf(id, "");
      ASSERT_TRUE(g_answers.Wait(local)) << c.name;
      ASSERT_EQ(g_answers.Of(local)[0].error, 0) << c.name;
      ASSERT_EQ(g_answers.Of(local)[0].record, g_answers.Of(online)[0].record)
          << c.name;
      // A page whose file is missing cannot come while the network is down.
      const Answer missing = DrawPage(id, 2);
      EXPECT_NE(missing.error, 0) << c.name;
      EXPECT_NE(missing.error, -112) << c.name << ": the document stays";
    }
    const size_t tokens = Requests("/doc/get_token");
    const unsigned again = impl_->LoadPdf(id, "");
    ASSERT_TRUE(g_answers.Wait(again)) << c.name;
    EXPECT_EQ(g_answers.Of(again)[0].error, 0) << c.name;
    const std::string* files[] = {&l1, &l2};
    for (unsigned page = 1; page <= 2; ++page) {
      const Answer drawn = DrawPage(id, page);
      ASSERT_EQ(drawn.error, 0) << c.name << ", page " << page;
      ASSERT_EQ(drawn.status, MivoDocsRendering) << c.name << ", page " << page;
      EXPECT_TRUE(drawn.pixels ==
                  BareRender(*files[page - 1], 0, drawn.width, drawn.height))
          << c.name << ", page " << page;
    }
    EXPECT_LE(Requests("/doc/get_token"), tokens + 1) << c.name;
  }
}

// A document viewed before opens as it was last described, and its cached
// page is drawn as before, whenever its load's token or access request
// fails on its way: the service's machine refusing connections (the
// control row), "/doc/access" answering 503, "/doc/get_token" 502, or the
// connections of "/doc/access" dropped without an answer, the usual ways a
// service behind a gateway is down; or a service too busy to answer (429 on
// "/doc/access", 408 on "/doc/get_token"). The start-up between the two loads
// forgets the token and the documents of the first.
TEST_F(DocsAccessTest, ADocumentViewedBeforeOpensWhicheverWayTheServiceIsDown) {
  const std::string pdf =
      mivo_testing::MakeTestPdf({Page(200, 150, 70)}, nullptr, 3000);
  const struct {
    const char* name;
    const char* down;  // the stand-in command that takes the service down
    const char* up;
  } rows[] = {
      {"refused (control)", "refuse on", "refuse off"},
      {"503 on access", "fault /doc/access status 503",
       "fault /doc/access clear"},
      {"502 on the token", "fault /doc/get_token status 502",
       "fault /doc/get_token clear"},
      {"dropped access", "fault /doc/access drop", "fault /doc/access clear"},
      {"429 on access", "fault /doc/access status 429",
       "fault /doc/access clear"},
      {"408 on the token", "fault /doc/get_token status 408",
       "fault /doc/get_token clear"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string id = "FVB" + std::to_string(n);
    const std::string hash = MIVO::Md5Hex("viewed before " + std::to_string(n++));
    Serve(hash, "p.pdf", pdf);
    SetAccess(id, SplitReply(hash, {{"part.pdf", {{"p.pdf", 200, 150, 1}}}}));
    const unsigned online = impl_->LoadPdf(id, "");
    ASSERT_TRUE(g_answers.Wait(online));
    ASSERT_EQ(g_answers.Of(online)[0].error, 0);
    const Answer viewed = DrawPageOne(id);
    ASSERT_EQ(viewed.error, 0);
    ASSERT_TRUE(viewed.pixels == BareRender(pdf, 0, viewed.width, viewed.height));

    impl_->Uninit();
    ASSERT_NO_FATAL_FAILURE(StartUp());
    ASSERT_TRUE(Host().Ok(row.down));
    const unsigned down = impl_->LoadPdf(id, "");
    const bool answered = g_answers.Wait(down);
    const Answer drawn = answered ? DrawPageOne(id) : Answer();
    ASSERT_TRUE(Host().Ok(row.up));
    ASSERT_TRUE(answered);
    const Answer loaded = g_answers.Of(down)[0];
    EXPECT_EQ(loaded.error, 0);
    EXPECT_EQ(loaded.record, g_answers.Of(online)[0].record);
    EXPECT_EQ(drawn.error, 0);
    EXPECT_EQ(drawn.status, MivoDocsRendering);
    EXPECT_TRUE(drawn.pixels == viewed.pixels) << "the cached page as before";
  }
}

// A document opened without the service, as it was last described, that
// the service has changed meanwhile (another hash, page files of the same
// names, pages of the same or of other sizes): once the service is back, a
// page whose file is missing takes nothing of the new version, neither its
// file into the open version's folder nor its page into the open version's
// load. The document must be loaded again (-112), and the next load opens
// the new version, drawn as pdfium draws its page files.
TEST_F(DocsAccessTest, AnOfflineOpenedDocumentChangedOnTheServiceIsLoadedAgain) {
  const struct {
    const char* name;
    int width, height;  // of the new version's pages
    bool restart;       // the library starts again before the offline open
  } cases[] = {{"same page sizes", 200, 150, false},
               {"other page sizes, after a restart", 320, 240, true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string oldHash = VersionHash("VO" + std::to_string(n));
    const std::string newHash = VersionHash("VN" + std::to_string(n));
    const std::string id = "FV" + std::to_string(n++);
    Serve(oldHash, "v1.pdf",
          mivo_testing::MakeTestPdf({Page(200, 150, 10)}, nullptr, 3000));
    Serve(oldHash, "v2.pdf",
          mivo_testing::MakeTestPdf({Page(200, 150, 50)}, nullptr, 3000));
    SetAccess(id, SplitReply(oldHash, {{"v.pdf", {{"v1.pdf", 200, 150, 1},
                                                  {"v2.pdf", 200, 150, 1}}}}));
    const unsigned online = impl_->LoadPdf(id, "");
    ASSERT_TRUE(g_answers.Wait(online));
    ASSERT_EQ(g_answers.Of(online)[0].error, 0);
    ASSERT_EQ(DrawPageOne(id).error, 0);
    // Page 2's file follows unasked; it is missing again.
    const std::string second = MIVO::GetLocalFilePath(oldHash, "v2");
    ASSERT_TRUE(WaitUntil([&] { return mivofile_exists(second.c_str()); }));
    RoundTrip();
    ASSERT_EQ(0, unlink(second.c_str()));
    impl_->UnloadPdf(id);
    if (c.restart) {
      impl_->Uninit();
      ASSERT_NO_FATAL_FAILURE(StartUp());
    }

    const std::string n1 = mivo_testing::MakeTestPdf(
        {Page(c.width, c.height, 130)}, nullptr, 3000);
    const std::string n2 = mivo_testing::MakeTestPdf(
        {Page(c.width, c.height, 170)}, nullptr, 3000);
    Serve(newHash, "v1.pdf", n1);
    Serve(newHash, "v2.pdf", n2);
    SetAccess(id, SplitReply(newHash,
                             {{"v.pdf", {{"v1.pdf", c.width, c.height, 1},
                                         {"v2.pdf", c.width, c.height, 1}}}}));
    {
      const Offline offline(Host());
      const unsigned local = impl_->LoadPdf(id, "");
      ASSERT_TRUE(g_answers.Wait(local));
      ASSERT_EQ(g_answers.Of(local)[0].error, 0);
      ASSERT_EQ(g_answers.Of(local)[0].record,
                g_answers.Of(online)[0].record);
    }
    const std::string folder = second.substr(0, second.rfind('/'));
    const std::set<std::string> kept = Entries(folder);
    ASSERT_EQ(kept.count("v1"), 1u);
    ASSERT_EQ(kept.count("v2"), 0u);

    const Answer missing = DrawPage(id, 2);
    EXPECT_EQ(missing.error, -112);
    EXPECT_EQ(missing.status, MivoDocsRendering);
    EXPECT_EQ(DrawPageOne(id).error, -112) << "the old load shows no page";
    // Nothing of the new version was written into the old version's
    // folder: the folder went whole with the version it held.
    EXPECT_TRUE(WaitUntil([&] { return !mivofile_exists(folder.c_str()); }));
    EXPECT_EQ(Requests("/" + newHash + "/v2.pdf"), 0u);

    const unsigned again = impl_->LoadPdf(id, "");
    ASSERT_TRUE(g_answers.Wait(again));
    const Answer loaded = g_answers.Of(again)[0];
    ASSERT_EQ(loaded.error, 0);
    ASSERT_EQ(loaded.files.size(), 1u);
    EXPECT_EQ(loaded.files[0].second,
              (std::vector<std::pair<int, int>>(2, {c.width, c.height})));
    const std::string* files[] = {&n1, &n2};
    for (unsigned page = 1; page <= 2; ++page) {
      const Answer drawn = DrawPage(id, page);
      ASSERT_EQ(drawn.error, 0) << "page " << page;
      ASSERT_EQ(drawn.status, MivoDocsRendering) << "page " << page;
      EXPECT_TRUE(drawn.pixels ==
                  BareRender(*files[page - 1], 0, drawn.width, drawn.height))
          << "page " << page;
    }
    EXPECT_FALSE(mivofile_exists(folder.c_str()))
        << "written into the old version's folder";
  }
}

// A document changed on the service: the load that finds its new hash
// removes the old version's folder, with its page files and a partial
// shared download of it, in the session and after a restart. A folder of
// a version that another id still holds stays whole, and that id's pages
// still draw from it; other versions' folders stay too.
TEST_F(DocsAccessTest, TheFolderOfAReplacedVersionGoesUnlessAnotherIdHoldsIt) {
  const struct {
    const char* name;
    bool restart;      // the library starts again before the new load
    bool anotherId;    // a second id holds the old version, loaded
  } cases[] = {{"in the session", false, false},
               {"after a restart", true, false},
               {"another id holds the old version", false, true}};
  const std::string cache = Path("cache");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string oldHash = VersionHash("RO" + std::to_string(n));
    const std::string newHash = VersionHash("RN" + std::to_string(n));
    const std::string id = "FR" + std::to_string(n);
    const std::string other = "FRO" + std::to_string(n++);
    const std::string v1 =
        mivo_testing::MakeTestPdf({Page(200, 150, 20)}, nullptr, 3000);
    const std::string v2 =
        mivo_testing::MakeTestPdf({Page(200, 150, 60)}, nullptr, 3000);
    Serve(oldHash, "v1.pdf", v1);
    Serve(oldHash, "v2.pdf", v2);
    const std::string oldReply =
        SplitReply(oldHash, {{"v.pdf", {{"v1.pdf", 200, 150, 1},
                                        {"v2.pdf", 200, 150, 1}}}});
    SetAccess(id, oldReply);
    const unsigned first = impl_->LoadPdf(id, "");
    ASSERT_TRUE(g_answers.Wait(first));
    ASSERT_EQ(g_answers.Of(first)[0].error, 0);
    if (c.anotherId) {
      SetAccess(other, oldReply);
      const unsigned held = impl_->LoadPdf(other, "");
      ASSERT_TRUE(g_answers.Wait(held));
      ASSERT_EQ(g_answers.Of(held)[0].error, 0);
    }
    ASSERT_EQ(DrawPageOne(id).error, 0);
    // Page 2's file follows unasked.
    const std::string second = MIVO::GetLocalFilePath(oldHash, "v2");
    ASSERT_TRUE(WaitUntil([&] { return mivofile_exists(second.c_str()); }));
    RoundTrip();
    const std::string folder = cache + "/" + oldHash;
    // A partial shared download of a third page file, left for resuming.
    WriteFile(folder + "/v3_tmp", Bytes(2048, 7));
    WriteFile(folder + "/v3_tmp_resume", "resume");
    // (A download lets go of its lock file just after its file is whole.)
    const std::set<std::string> oldFiles{"v1", "v2", "v3_tmp", "v3_tmp_resume",
                                         MIVO::kVersionFolderMark};
    ASSERT_TRUE(WaitUntil([&] { return Entries(folder) == oldFiles; }))
        << Entries(folder).size() << " entries";
    impl_->UnloadPdf(id);
    if (c.restart) {
      impl_->Uninit();
      ASSERT_NO_FATAL_FAILURE(StartUp());
    }

    const std::string n1 =
        mivo_testing::MakeTestPdf({Page(200, 150, 140)}, nullptr, 3000);
    Serve(newHash, "v1.pdf", n1);
    SetAccess(id, SplitReply(newHash, {{"v.pdf", {{"v1.pdf", 200, 150, 1}}}}));
    const unsigned again = impl_->LoadPdf(id, "");
    ASSERT_TRUE(g_answers.Wait(again));
    ASSERT_EQ(g_answers.Of(again)[0].error, 0);
    const Answer drawn = DrawPageOne(id);
    ASSERT_EQ(drawn.error, 0);
    EXPECT_TRUE(drawn.pixels == BareRender(n1, 0, drawn.width, drawn.height));
    RoundTrip();

    if (c.anotherId) {
      EXPECT_EQ(Entries(folder), oldFiles) << "the other id's version";
      const Answer kept = DrawPage(other, 2);
      ASSERT_EQ(kept.error, 0);
      EXPECT_TRUE(kept.pixels == BareRender(v2, 0, kept.width, kept.height));
    } else {
      ASSERT_TRUE(WaitUntil([&] { return !mivofile_exists(folder.c_str()); }))
          << "left: " << Entries(folder).size() << " entries";
    }
    // The new version's folder and the cache folder itself stay.
    EXPECT_TRUE(WaitUntil([&] {
      return Entries(cache + "/" + newHash) ==
             std::set<std::string>{"v1", MIVO::kVersionFolderMark};
    }));
    EXPECT_TRUE(mivofile_exists(cache.c_str()));
  }
  // The versions of the earlier cases stay as their cases left them.
  EXPECT_TRUE(mivofile_exists((cache + "/" + VersionHash("RN0")).c_str()));
  EXPECT_TRUE(mivofile_exists((cache + "/" + VersionHash("RN1")).c_str()));
  EXPECT_TRUE(mivofile_exists((cache + "/" + VersionHash("RO2")).c_str()));
}

// A replaced version's folder that a download still writes into (a stalled
// transfer of a withdrawn page file) waits for it: the end of that download
// removes it, and so does the next start when the session ends first. It
// is never kept for good.
TEST_F(DocsAccessTest, AReplacedVersionGoesOnceItsStalledDownloadEnds) {
  const std::string cache = Path("cache");
  int n = 0;
  for (bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "the session ends first" : "the download ends");
    const std::string tag = std::to_string(n++);
    const std::string oldHash = VersionHash("SO" + tag);
    const std::string newHash = VersionHash("SN" + tag);
    const std::string id = "FSO" + tag;
    const std::string pdf =
        mivo_testing::MakeTestPdf({Page(200, 150, 90)}, nullptr, 3000);
    Serve(oldHash, "v1.pdf", pdf);
    Serve(oldHash, "v2.pdf", pdf);
    const std::string stalled = "/" + oldHash + "/v2.pdf";
    ASSERT_TRUE(Host().Ok("fault " + stalled + " hang"));
    SetAccess(
        id, SplitReply(oldHash,
                       {{"v.pdf",
                         {{"v1.pdf", 200, 150, 1}, {"v2.pdf", 200, 150, 1}}}}));
    const unsigned first = impl_->LoadPdf(id, "");
    ASSERT_TRUE(g_answers.Wait(first));
    ASSERT_EQ(g_answers.Of(first)[0].error, 0);
    ASSERT_EQ(DrawPageOne(id).error, 0);
    // Page 2's file follows unasked, and stalls.
    ASSERT_EQ(Host().WaitForHeld(1), 1u);
    impl_->UnloadPdf(id);

    Serve(newHash, "v1.pdf", pdf);
    SetAccess(id, SplitReply(newHash, {{"v.pdf", {{"v1.pdf", 200, 150, 1}}}}));
    const unsigned again = impl_->LoadPdf(id, "");
    ASSERT_TRUE(g_answers.Wait(again));
    ASSERT_EQ(g_answers.Of(again)[0].error, 0);
    const std::string folder = cache + "/" + oldHash;
    // The removal waits while the stalled download writes there.
    const unsigned barrier = impl_->QueryCahceExist("FSBARRIER" + tag, "");
    ASSERT_TRUE(g_answers.Wait(barrier));
    RoundTrip();
    EXPECT_TRUE(IsDirectory(folder)) << "removed under a running download";

    ASSERT_TRUE(Host().Ok("fault " + stalled + " clear"));
    if (restart) {
      impl_->Uninit();
      ASSERT_TRUE(Host().Ok("release"));
      ASSERT_NO_FATAL_FAILURE(StartUp());
    } else {
      ASSERT_TRUE(Host().Ok("release"));
    }
    EXPECT_TRUE(WaitUntil([&] { return !IsDirectory(folder); }))
        << "left: " << Entries(folder).size() << " entries";
    impl_->UnloadPdf(id);
  }
}

// One file uploaded twice is one version under two ids, fid-a and fid-b.
// The service gives fid-a a new version; the old version's folder must stay
// while anything the library keeps for fid-b names it: fid-b loaded now, its
// kept description of an earlier session, its offline save of an earlier
// session. Then fid-b opens without the service with its cached pages (by
// value, nothing fetched again), and its offline save still answers that
// the cache exists. With no other id (control) the folder goes. Both roads
// that find the new hash: a load of fid-a, and the links answer a page of
// fid-a asks for once it is open as last described.
TEST_F(DocsAccessTest, AReplacedVersionStaysWhileAnotherIdNamesIt) {
  enum Other { kLoaded, kDescribed, kSavedOffline, kNoOther };
  const char* const otherNames[] = {
      "another id loaded", "another id with a kept description",
      "another id saved offline", "no other id (control)"};
  const std::string cache = Path("cache");
  int n = 0;
  for (bool links : {false, true}) {
    for (Other other : {kLoaded, kDescribed, kSavedOffline, kNoOther}) {
      SCOPED_TRACE(std::string(links ? "links answer, " : "load, ") +
                   otherNames[other]);
      const std::string tag = std::to_string(n++);
      const std::string oldHash = VersionHash("AO" + tag);
      const std::string newHash = VersionHash("AN" + tag);
      const std::string a = "FAA" + tag, b = "FAB" + tag;
      const std::string v1 =
          mivo_testing::MakeTestPdf({Page(200, 150, 30)}, nullptr, 3000);
      const std::string v2 =
          mivo_testing::MakeTestPdf({Page(200, 150, 80)}, nullptr, 3000);
      Serve(oldHash, "v1.pdf", v1);
      Serve(oldHash, "v2.pdf", v2);
      const std::string oldReply = SplitReply(
          oldHash,
          {{"v.pdf", {{"v1.pdf", 200, 150, 1}, {"v2.pdf", 200, 150, 1}}}});
      SetAccess(a, oldReply);
      SetAccess(b, oldReply);
      const unsigned first = impl_->LoadPdf(a, "");
      ASSERT_TRUE(g_answers.Wait(first));
      ASSERT_EQ(g_answers.Of(first)[0].error, 0);
      ASSERT_EQ(DrawPageOne(a).error, 0);
      // Page 2's file follows unasked.
      const std::string folder = cache + "/" + oldHash;
      const std::string second = folder + "/v2";
      ASSERT_TRUE(WaitUntil([&] { return mivofile_exists(second.c_str()); }));
      RoundTrip();
      if (other == kDescribed || other == kLoaded) {
        const unsigned load = impl_->LoadPdf(b, "");
        ASSERT_TRUE(g_answers.Wait(load));
        ASSERT_EQ(g_answers.Of(load)[0].error, 0);
        impl_->UnloadPdf(b);
      } else if (other == kSavedOffline) {
        const unsigned save = impl_->FileCacheSave(b, "");
        ASSERT_TRUE(WaitForCacheSaveAnswer(save));
        ASSERT_EQ(g_answers.Of(save).back().error, 0);
      }
      impl_->UnloadPdf(a);
      // A new session: nothing of either id is loaded in it.
      impl_->Uninit();
      ASSERT_NO_FATAL_FAILURE(StartUp());
      if (other == kLoaded) {
        // Opened as last described: without links of its own, so that
        // fid-a's missing page file asks the service for them.
        const Offline offline(Host());
        const size_t asked = ServiceRequests();
        const unsigned load = impl_->LoadPdf(b, "");
        ASSERT_TRUE(g_answers.Wait(load));
        ASSERT_EQ(g_answers.Of(load)[0].error, 0);
        ASSERT_EQ(ServiceRequests(), asked) << "opened as last described";
      }
      const std::set<std::string> oldFiles{"v1", "v2",
                                           MIVO::kVersionFolderMark};
      ASSERT_EQ(Entries(folder), oldFiles);
      const size_t fetched = Requests("/" + oldHash + "/v1.pdf") +
                             Requests("/" + oldHash + "/v2.pdf");

      const std::string n1 =
          mivo_testing::MakeTestPdf({Page(200, 150, 160)}, nullptr, 3000);
      Serve(newHash, "v1.pdf", n1);
      SetAccess(a, SplitReply(newHash, {{"v.pdf", {{"v1.pdf", 200, 150, 1}}}}));
      if (!links) {
        const unsigned again = impl_->LoadPdf(a, "");
        ASSERT_TRUE(g_answers.Wait(again));
        ASSERT_EQ(g_answers.Of(again)[0].error, 0);
        const Answer drawn = DrawPageOne(a);
        ASSERT_EQ(drawn.error, 0);
        EXPECT_TRUE(drawn.pixels ==
                    BareRender(n1, 0, drawn.width, drawn.height));
      } else {
        {
          const Offline offline(Host());
          const size_t asked = ServiceRequests();
          const unsigned local = impl_->LoadPdf(a, "");
          ASSERT_TRUE(g_answers.Wait(local));
          ASSERT_EQ(g_answers.Of(local)[0].error, 0);
          ASSERT_EQ(ServiceRequests(), asked) << "opened as last described";
        }
        // Page 2's file is missing: its links are asked for, and the answer
        // describes the new version.
        const std::string kept = ReadFile(second);
        ASSERT_EQ(0, unlink(second.c_str()));
        EXPECT_EQ(DrawPage(a, 2).error, -112);
        // Back for fid-b, whose version stays (a file written while the
        // folder goes would keep it).
        if (other != kNoOther && IsDirectory(folder)) WriteFile(second, kept);
      }
      // After the removal's look at the store: a cache question reads the
      // store after it, and is answered after its result.
      const unsigned barrier = impl_->QueryCahceExist("FBARRIER" + tag, "");
      ASSERT_TRUE(g_answers.Wait(barrier));
      RoundTrip();

      if (other == kNoOther) {
        EXPECT_TRUE(WaitUntil([&] { return !IsDirectory(folder); }))
            << "left: " << ::testing::PrintToString(Entries(folder));
        continue;
      }
      EXPECT_EQ(Entries(folder), oldFiles) << "the other id's version";
      if (other == kSavedOffline) {
        const unsigned exist = impl_->QueryCahceExist(b, "");
        ASSERT_TRUE(g_answers.Wait(exist));
        EXPECT_EQ(g_answers.Of(exist)[0].error, 0);
        EXPECT_TRUE(g_answers.Of(exist)[0].exists) << "the offline save";
      } else {
        if (other == kDescribed) {
          const Offline offline(Host());
          const size_t asked = ServiceRequests();
          const unsigned local = impl_->LoadPdf(b, "");
          ASSERT_TRUE(g_answers.Wait(local));
          EXPECT_EQ(g_answers.Of(local)[0].error, 0)
              << "fid-b opens without the service";
          EXPECT_EQ(ServiceRequests(), asked) << "opened as last described";
        }
        const std::string* pages[] = {&v1, &v2};
        for (unsigned page = 1; page <= 2; ++page) {
          const Answer drawn = DrawPage(b, page);
          ASSERT_EQ(drawn.error, 0) << "page " << page;
          EXPECT_TRUE(drawn.pixels == BareRender(*pages[page - 1], 0,
                                                 drawn.width, drawn.height))
              << "page " << page;
        }
      }
      EXPECT_EQ(Requests("/" + oldHash + "/v1.pdf") +
                    Requests("/" + oldHash + "/v2.pdf"),
                fetched)
          << "fid-b's pages fetched again";
      impl_->UnloadPdf(b);
      impl_->UnloadPdf(a);
    }
  }
}

// Two applications share one cache folder, each with an application folder
// (and so a record store) of its own; one file uploaded twice is one
// version under two ids, fid-a in application B (this process) and fid-b in
// application A (another process). The service gives fid-a a new version,
// found by a load of fid-a or by the links answer a page of fid-a asks for
// once it is open as last described. The old version's folder must stay
// while A's store names it: A's fid-b opens from the cache without the
// service (its pages by value; its offline save still answers that the
// cache exists). Controls: one application holding both ids; two
// applications with fid-a unchanged. The folder goes once no store names
// it: fid-b (and fid-a, where unchanged) move to new versions too.
TEST_F(DocsAccessTest, AVersionStaysWhileAnyApplicationsStoreNamesIt) {
  enum Other { kOneApplication, kNoChange, kDescribed, kSavedOffline };
  const char* const otherNames[] = {
      "one application (control)", "two applications, no change (control)",
      "two applications, a kept description",
      "two applications, an offline save"};
  const std::string cache = Path("cache");
  const std::string v1 =
      mivo_testing::MakeTestPdf({Page(200, 150, 30)}, nullptr, 3000);
  const std::string v2 =
      mivo_testing::MakeTestPdf({Page(200, 150, 80)}, nullptr, 3000);
  const std::string n1 =
      mivo_testing::MakeTestPdf({Page(200, 150, 160)}, nullptr, 3000);
  int n = 0;
  for (bool links : {false, true}) {
    for (Other other : {kOneApplication, kNoChange, kDescribed, kSavedOffline}) {
      SCOPED_TRACE(std::string(links ? "links answer, " : "load, ") +
                   otherNames[other]);
      const std::string tag = std::to_string(n++);
      const std::string oldHash = VersionHash("MO" + tag);
      const std::string newHash = VersionHash("MN" + tag);
      const std::string laterHash = VersionHash("ML" + tag);
      const std::string a = "FMA" + tag, b = "FMB" + tag;
      const std::string appA = Path("appA" + tag);
      Serve(oldHash, "v1.pdf", v1);
      Serve(oldHash, "v2.pdf", v2);
      const std::string oldReply = SplitReply(
          oldHash,
          {{"v.pdf", {{"v1.pdf", 200, 150, 1}, {"v2.pdf", 200, 150, 1}}}});
      SetAccess(a, oldReply);
      SetAccess(b, oldReply);
      const unsigned first = impl_->LoadPdf(a, "");
      ASSERT_TRUE(g_answers.Wait(first));
      ASSERT_EQ(g_answers.Of(first)[0].error, 0);
      const Answer viewed = DrawPageOne(a);
      ASSERT_EQ(viewed.error, 0);
      // How the other application must draw fid-b's pages, as pdfium draws
      // them (while the library has pdfium started).
      const unsigned long long drawnPages[] = {
          PixelHash(BareRender(v1, 0, viewed.width, viewed.height)),
          PixelHash(BareRender(v2, 0, viewed.width, viewed.height))};
      // Page 2's file follows unasked.
      const std::string folder = cache + "/" + oldHash;
      const std::string second = folder + "/v2";
      ASSERT_TRUE(WaitUntil([&] { return mivofile_exists(second.c_str()); }));
      RoundTrip();
      // fid-b is kept by the other application (by this one in the first
      // control): viewed (a kept description), or saved offline.
      if (other == kOneApplication) {
        const unsigned load = impl_->LoadPdf(b, "");
        ASSERT_TRUE(g_answers.Wait(load));
        ASSERT_EQ(g_answers.Of(load)[0].error, 0);
        impl_->UnloadPdf(b);
      } else if (other == kSavedOffline) {
        EXPECT_EQ(RunApp(appA, {"save:" + b}), "save " + b + " 0\n");
      } else {
        const std::string expected = "load " + b + " 0\n";
        const std::string output = RunApp(
            appA, {"load:" + b, "page:" + b + ":1", "page:" + b + ":2"});
        EXPECT_EQ(output.substr(0, expected.size()), expected) << output;
      }
      impl_->UnloadPdf(a);
      // A new session: nothing of either id is loaded in it.
      impl_->Uninit();
      ASSERT_NO_FATAL_FAILURE(StartUp());
      // (A download lets go of its lock file just after its file is whole.)
      const std::set<std::string> oldFiles{"v1", "v2",
                                           MIVO::kVersionFolderMark};
      ASSERT_TRUE(WaitUntil([&] { return Entries(folder) == oldFiles; }))
          << ::testing::PrintToString(Entries(folder));

      // fid-a changes on the service (but in the second control).
      const std::string aHash = other == kNoChange ? oldHash : newHash;
      Serve(newHash, "v1.pdf", n1);
      if (other != kNoChange) {
        SetAccess(a, SplitReply(newHash, {{"v.pdf", {{"v1.pdf", 200, 150, 1}}}}));
      }
      if (!links) {
        const unsigned again = impl_->LoadPdf(a, "");
        ASSERT_TRUE(g_answers.Wait(again));
        ASSERT_EQ(g_answers.Of(again)[0].error, 0);
        const Answer drawn = DrawPageOne(a);
        ASSERT_EQ(drawn.error, 0);
        EXPECT_TRUE(drawn.pixels ==
                    BareRender(aHash == oldHash ? v1 : n1, 0, drawn.width,
                               drawn.height));
      } else {
        {
          const Offline offline(Host());
          const unsigned local = impl_->LoadPdf(a, "");
          ASSERT_TRUE(g_answers.Wait(local));
          ASSERT_EQ(g_answers.Of(local)[0].error, 0);
        }
        // Page 2's file is missing: its links are asked for, and the answer
        // describes the new version (the same one in the second control).
        const std::string kept = ReadFile(second);
        ASSERT_EQ(0, unlink(second.c_str()));
        EXPECT_EQ(DrawPage(a, 2).error, aHash == oldHash ? 0 : -112);
        // Back for fid-b, whose version stays (a file written while the
        // folder goes would keep it).
        if (IsDirectory(folder) && !mivofile_exists(second.c_str())) {
          WriteFile(second, kept);
        }
      }
      // After the removal's look at the store: a cache question reads the
      // store after it, and is answered after its result.
      const unsigned barrier = impl_->QueryCahceExist("FMBARRIER" + tag, "");
      ASSERT_TRUE(g_answers.Wait(barrier));
      RoundTrip();

      // fid-b opens from the cache without the service.
      EXPECT_TRUE(WaitUntil([&] { return Entries(folder) == oldFiles; }))
          << "fid-b's version: " << ::testing::PrintToString(Entries(folder));
      {
        const Offline offline(Host());
        if (other == kOneApplication) {
          const unsigned local = impl_->LoadPdf(b, "");
          ASSERT_TRUE(g_answers.Wait(local));
          EXPECT_EQ(g_answers.Of(local)[0].error, 0);
          const std::string* pages[] = {&v1, &v2};
          for (unsigned page = 1; page <= 2; ++page) {
            const Answer drawn = DrawPage(b, page);
            EXPECT_EQ(drawn.error, 0) << "page " << page;
            EXPECT_TRUE(drawn.pixels == BareRender(*pages[page - 1], 0,
                                                   drawn.width, drawn.height))
                << "page " << page;
          }
          impl_->UnloadPdf(b);
        } else if (other == kSavedOffline) {
          EXPECT_EQ(RunApp(appA, {"exist:" + b}), "exist " + b + " 0 1\n")
              << "the offline save";
        } else {
          const std::string expected = "load " + b + " 0\n";
          const std::string output = RunApp(
              appA, {"load:" + b, "page:" + b + ":1", "page:" + b + ":2"});
          EXPECT_EQ(output.substr(0, expected.size()), expected) << output;
          // Each page as pdfium draws it (the other application's settings
          // are this one's).
          for (unsigned page = 1; page <= 2; ++page) {
            const std::string head =
                "page " + b + " " + std::to_string(page) + " ";
            const size_t at = output.find(head);
            int error = -1, width = 0, height = 0;
            unsigned long long hash = 0;
            ASSERT_NE(at, std::string::npos) << output;
            ASSERT_EQ(sscanf(output.c_str() + at + head.size(), "%d %d %d %llx",
                             &error, &width, &height, &hash),
                      4)
                << output;
            EXPECT_EQ(error, 0) << "page " << page;
            EXPECT_EQ(width, viewed.width) << "page " << page;
            EXPECT_EQ(height, viewed.height) << "page " << page;
            EXPECT_EQ(hash, drawnPages[page - 1]) << "page " << page;
          }
        }
      }

      // fid-b moves to a new version too (and fid-a, where it stayed): no
      // store names the old version any more, and its folder goes.
      Serve(laterHash, "v1.pdf", n1);
      SetAccess(b, SplitReply(laterHash, {{"v.pdf", {{"v1.pdf", 200, 150, 1}}}}));
      if (other == kOneApplication) {
        const unsigned load = impl_->LoadPdf(b, "");
        ASSERT_TRUE(g_answers.Wait(load));
        EXPECT_EQ(g_answers.Of(load)[0].error, 0);
        impl_->UnloadPdf(b);
      } else {
        // The cache question, answered after the removal's look at the
        // store (see above), keeps the application until then.
        const std::string expected = "load " + b + " 0\n";
        const std::string output =
            RunApp(appA, {"load:" + b, "exist:FMBARRIERA" + tag});
        EXPECT_EQ(output.substr(0, expected.size()), expected) << output;
      }
      if (other == kNoChange) {
        // Not open, so that the load asks the service.
        impl_->UnloadPdf(a);
        SetAccess(a, SplitReply(newHash, {{"v.pdf", {{"v1.pdf", 200, 150, 1}}}}));
        const unsigned load = impl_->LoadPdf(a, "");
        ASSERT_TRUE(g_answers.Wait(load));
        EXPECT_EQ(g_answers.Of(load)[0].error, 0);
      }
      impl_->UnloadPdf(a);
      const unsigned settled = impl_->QueryCahceExist("FMSETTLED" + tag, "");
      ASSERT_TRUE(g_answers.Wait(settled));
      RoundTrip();
      EXPECT_TRUE(WaitUntil([&] { return !IsDirectory(folder); }))
          << "left: " << ::testing::PrintToString(Entries(folder));
    }
  }
}

// An application may give one folder as its own and as the cache folder.
// A hash from the service then names any folder in it: a hash of no
// version's form refuses the answer (-103); the folder of a hash of that
// form that the library did not make for a version (the application's own,
// the open record store's) is never removed when another hash replaces it,
// whatever it holds, and the store keeps its records across a restart. A
// version's folder the library made goes (control).
TEST_F(DocsAccessTest, OnlyVersionFoldersGoWhenTheAppFolderIsTheCache) {
  const std::string app = Path("app");
  impl_->Uninit();
  ASSERT_EQ(0, impl_->SetCacheDirectory(app));
  ASSERT_NO_FATAL_FAILURE(StartUp());
  const std::string store = impl_->GetDataBaseFile();
  const std::string storeName = store.substr(store.rfind('/') + 1);
  ASSERT_TRUE(IsDirectory(store));
  const std::string own = VersionHash("app's own folder");
  ASSERT_EQ(0, mkdir((app + "/" + own).c_str(), 0700));
  WriteFile(app + "/" + own + "/settings.json", "{\"the\":\"application's\"}");
  ASSERT_EQ(0, mkdir((app + "/settings").c_str(), 0700));
  WriteFile(app + "/settings/user.json", "{}");
  const struct {
    const char* name;
    std::string hash;  // the first answer's
    int answer;        // of the first load
    bool removed;      // by the second answer
  } cases[] = {
      {"a version hash (control)", VersionHash("OV1"), 0, true},
      {"a hash naming the application's folder", own, 0, false},
      {"a hash naming the record store's folder", storeName, 0, false},
      {"a name of no hash naming the application's folder", "settings", -103,
       false},
  };
  const std::string pdf =
      mivo_testing::MakeTestPdf({Page(200, 150, 70)}, nullptr, 3000);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "FOV" + std::to_string(n);
    const std::string next = VersionHash("OVN" + std::to_string(n++));
    const std::string folder = app + "/" + c.hash;
    Serve(c.hash, "p.pdf", pdf);
    SetAccess(id, SplitReply(c.hash, {{"part.pdf", {{"p.pdf", 200, 150, 1}}}}));
    const unsigned first = impl_->LoadPdf(id, "");
    ASSERT_TRUE(g_answers.Wait(first));
    ASSERT_EQ(g_answers.Of(first)[0].error, c.answer);
    if (c.answer == 0) {
      const Answer drawn = DrawPageOne(id);
      ASSERT_EQ(drawn.error, 0);
      EXPECT_TRUE(drawn.pixels ==
                  BareRender(pdf, 0, drawn.width, drawn.height));
      impl_->UnloadPdf(id);
    }
    ASSERT_TRUE(IsDirectory(folder));
    const std::set<std::string> before = Entries(folder);

    Serve(next, "p.pdf", pdf);
    SetAccess(id, SplitReply(next, {{"part.pdf", {{"p.pdf", 200, 150, 1}}}}));
    const unsigned second = impl_->LoadPdf(id, "");
    ASSERT_TRUE(g_answers.Wait(second));
    ASSERT_EQ(g_answers.Of(second)[0].error, 0);
    ASSERT_EQ(DrawPageOne(id).error, 0);
    impl_->UnloadPdf(id);
    // After the removal's look at the store (see above).
    const unsigned barrier =
        impl_->QueryCahceExist("FOVBARRIER" + std::to_string(n), "");
    ASSERT_TRUE(g_answers.Wait(barrier));
    RoundTrip();
    if (c.removed) {
      EXPECT_TRUE(WaitUntil([&] { return !IsDirectory(folder); }));
    } else if (c.hash == storeName) {
      // The store writes on meanwhile: its files are its own to change.
      EXPECT_TRUE(IsRegularFile(folder + "/p"));
      EXPECT_TRUE(IsRegularFile(folder + "/LOCK"));
    } else {
      EXPECT_EQ(Entries(folder), before);
    }
    EXPECT_EQ(ReadFile(app + "/" + own + "/settings.json"),
              "{\"the\":\"application's\"}");
    EXPECT_EQ(ReadFile(app + "/settings/user.json"), "{}");
    EXPECT_TRUE(IsRegularFile(store + "/CURRENT"));
  }
  // The store kept every description: each document opens without the
  // service after a restart, as the service last described it.
  impl_->Uninit();
  ASSERT_NO_FATAL_FAILURE(StartUp());
  const Offline offline(Host());
  for (int i = 0; i < n; ++i) {
    const unsigned local = impl_->LoadPdf("FOV" + std::to_string(i), "");
    ASSERT_TRUE(g_answers.Wait(local));
    EXPECT_EQ(g_answers.Of(local)[0].error, 0) << i;
    const Answer drawn = DrawPageOne("FOV" + std::to_string(i));
    ASSERT_EQ(drawn.error, 0) << i;
    EXPECT_TRUE(drawn.pixels == BareRender(pdf, 0, drawn.width, drawn.height))
        << i;
  }
}

// A document reopened is the document first loaded, whatever its kind and
// the size of its page files' encrypted heads: reloaded in the session,
// after a restart of the library, and opened without the service, it
// reports the same load record and draws the same pixels, which are the
// pages as pdfium draws the plain page files; the cached page files spare
// every download after the first load. Without the service and without a
// kept description a load fails with the connection failure.
TEST_F(DocsAccessTest, ADocumentReopensAsFirstLoadedOnEveryRoad) {
  struct PageFile {
    std::string name;
    std::vector<mivo_testing::TestPdfPage> pages;
  };
  struct Part {
    std::string name;  // the split file's, with its extension
    std::vector<PageFile> files;
  };
  struct Kind {
    const char* tag;
    int type;
    std::string name;
    std::vector<Part> parts;
  };
  auto page = [](double w, double h, uint8_t shade, bool image) {
    mivo_testing::TestPdfPage p = Page(w, h, shade);
    // An image: the page file's objects then reach past its largest head.
    if (image) p.images = {{w / 4, h / 4, w / 2, h / 2, 96, 64}};
    return p;
  };
  const Kind kinds[] = {
      {"pdf", kMivoDocsTypePdf, "report 2026.pdf",
       {{"report 2026.pdf",
         {{"r1", {page(200, 150, 10, true), page(200, 150, 40, false)}}}}}},
      // Whole under the split size as given; a threshold fitted to its
      // widest page (as for other kinds) would cut the 595 x 842 page.
      {"xls", kMivoDocsTypeSpreadsheet, "Budget 2026.xlsx",
       {{"Sheet1.pdf",
         {{"b1", {page(400, 300, 70, true), page(400, 300, 90, false)}}}},
        {"Sheet2.pdf", {{"b2", {page(595, 842, 110, true)}}}}}},
      {"ppt", kMivoDocsTypePresentation, "deck.pptx",
       {{"deck_1.pdf", {{"d1", {page(320, 240, 130, true),
                                 page(320, 240, 150, false)}}}},
        {"deck_2.pdf", {{"d2", {page(320, 240, 170, false),
                                 page(320, 240, 190, true)}}}}}},
  };
  struct Doc {
    std::string id, hash;
    const Kind* kind;
    // Per virtual page: the page file's plain bytes and the page's index
    // in it, and its size.
    std::vector<std::pair<const std::string*, int>> pages;
    std::vector<std::pair<int, int>> sizes;
    std::map<std::string, std::string> plain;  // by page file
    std::string record;                        // the first load's
    std::vector<std::string> pixels;           // the first load's
  };
  std::vector<Doc> docs;
  for (const Kind& kind : kinds) {
    for (int head : {512, 1024, 2048, 4096}) {
      Doc doc;
      doc.hash =
          VersionHash(std::string("RH") + kind.tag + std::to_string(head));
      doc.id = "F" + doc.hash;
      doc.kind = &kind;
      std::string list;
      for (const Part& part : kind.parts) {
        std::string data;
        int count = 0;
        for (const PageFile& file : part.files) {
          std::string& plain = doc.plain[file.name];
          plain = mivo_testing::MakeTestPdf(file.pages);
          // Every head lies inside the file (a file shorter than its
          // stated head is refused before any page is drawn).
          ASSERT_GT(plain.size(), static_cast<size_t>(head)) << file.name;
          Serve(doc.hash, file.name + ".pdf", plain,
                static_cast<size_t>(head));
          if (!data.empty()) data += ",";
          data += "{\"file_urls\":[\"" + Url(doc.hash, file.name + ".pdf") +
                  "\"],\"encrypt_data\":{\"content_size\":" +
                  std::to_string(head) + ",\"method\":1},\"page_data\":[";
          for (size_t i = 0; i < file.pages.size(); ++i) {
            const int w = static_cast<int>(file.pages[i].width);
            const int h = static_cast<int>(file.pages[i].height);
            data += (i == 0 ? "[" : ",[") + std::to_string(w) + "," +
                    std::to_string(h) + ",0,1]";
            ++count;
          }
          data += "]}";
        }
        if (!list.empty()) list += ",";
        list += "{\"file_name\":\"" + part.name +
                "\",\"file_size\":100,\"page_count\":" +
                std::to_string(count) + ",\"split_data\":[" + data + "]}";
      }
      SetAccess(doc.id, "{\"file_hash\":\"" + doc.hash + "\",\"file_type\":" +
                            std::to_string(kind.type) +
                            ",\"expect_file_type\":8,\"file_name\":\"" +
                            kind.name + "\",\"cdn_hosts\":[\"" + kCdn +
                            "\"],\"split_file_list\":[" + list + "]}");
      docs.push_back(doc);
    }
  }
  // The record each kind's first load must report: its split files by
  // sheet name, every page whole as one virtual page.
  auto expected = [](const Kind& kind) {
    std::string text =
        std::to_string(kind.type) + " \"" + kind.name + "\"";
    int number = 0;
    for (const Part& part : kind.parts) {
      text += " {\"" + part.name.substr(0, part.name.find('.')) + "\" ";
      for (const PageFile& file : part.files) {
        for (const mivo_testing::TestPdfPage& p : file.pages) {
          ++number;
          const std::string size = std::to_string(static_cast<int>(p.width)) +
                                   "x" +
                                   std::to_string(static_cast<int>(p.height));
          // A landscape page is cut (here: into one strip) across its
          // width.
          const char* axis = p.width > p.height ? " 1" : " 0";
          text += " [" + std::to_string(number) + " " + size + axis +
                  " \"\" \"\" " + std::to_string(number) + ":" + size + "]";
        }
      }
      text += "}";
    }
    return text;
  };
  auto downloads = [&] {
    size_t count = 0;
    for (const Doc& doc : docs) {
      for (const auto& file : doc.plain) {
        count += Requests("/" + doc.hash + "/" + file.first + ".pdf");
      }
    }
    return count;
  };

  // Loads every document and draws all its virtual pages; each must be
  // the document as first loaded.
  auto loadAll = [&](const char* road) {
    SCOPED_TRACE(road);
    for (Doc& doc : docs) {
      SCOPED_TRACE(doc.id);
      const unsigned load = impl_->LoadPdf(doc.id, "");
      ASSERT_TRUE(g_answers.Wait(load));
      const Answer loaded = g_answers.Of(load)[0];
      ASSERT_EQ(loaded.error, 0);
      if (doc.record.empty()) {
        EXPECT_EQ(loaded.record, expected(*doc.kind));
        doc.record = loaded.record;
      }
      EXPECT_EQ(loaded.record, doc.record);
      size_t pages = 0;
      for (const auto& file : loaded.files) pages += file.second.size();
      for (unsigned v = 1; v <= pages; ++v) {
        SCOPED_TRACE(v);
        const Answer drawn = DrawPage(doc.id, v);
        ASSERT_EQ(drawn.error, 0);
        ASSERT_EQ(drawn.status, MivoDocsRendering);
        if (doc.pixels.size() < v) {
          // Which page file and page within it virtual page v is.
          int index = static_cast<int>(v);
          for (const Part& part : doc.kind->parts) {
            for (const PageFile& file : part.files) {
              const int count = static_cast<int>(file.pages.size());
              if (index >= 1 && index <= count) {
                EXPECT_TRUE(drawn.pixels ==
                            BareRender(doc.plain[file.name], index - 1,
                                       drawn.width, drawn.height))
                    << "drawn as pdfium draws the plain page";
              }
              index -= count;
            }
          }
          doc.pixels.push_back(drawn.pixels);
        }
        EXPECT_TRUE(drawn.pixels == doc.pixels[v - 1]) << "other pixels";
      }
      impl_->UnloadPdf(doc.id);
    }
  };
  ASSERT_NO_FATAL_FAILURE(loadAll("from the service"));
  // Every page file was fetched while its pages were drawn, once.
  ASSERT_TRUE(WaitUntil([&] {
    for (const Doc& doc : docs) {
      for (const auto& file : doc.plain) {
        if (!MIVO::LocalFileExists(doc.hash, file.first)) return false;
      }
    }
    return true;
  }));
  const size_t fetched = downloads();
  const size_t access = Requests("/doc/access");
  ASSERT_NO_FATAL_FAILURE(loadAll("after unload and load"));
  EXPECT_EQ(Requests("/doc/access"), access + docs.size())
      << "each load asks the service";
  impl_->Uninit();
  ASSERT_NO_FATAL_FAILURE(StartUp());
  ASSERT_NO_FATAL_FAILURE(loadAll("after a restart"));
  impl_->Uninit();
  ASSERT_NO_FATAL_FAILURE(StartUp());
  {
    const Offline offline(Host());
    ASSERT_NO_FATAL_FAILURE(loadAll("without the service"));
    const unsigned unknown = impl_->LoadPdf("FRHnever", "");
    ASSERT_TRUE(g_answers.Wait(unknown));
    EXPECT_EQ(g_answers.Of(unknown)[0].error, kMivoDocsNetworkFailed);
    EXPECT_TRUE(g_answers.Of(unknown)[0].files.empty());
  }
  EXPECT_EQ(downloads(), fetched) << "the cache spares the downloads";
}

// A process killed while it downloaded into an attempt file of its own
// leaves it behind with its resume record and its lock file; so may an
// earlier version, which named it "<name>_tmp_<pid>_<seq>". The next
// download into the document's folder removes them, and leaves the files
// of attempts whose lock is held and an earlier version's files written
// lately.
TEST_F(DocsAccessTest, AttemptFilesOfAnEndedProcessGoWithTheNextDownload) {
  const std::string page = MIVO::GetLocalFilePath(VersionHash("ST1"), "p");
  const std::string folder = page.substr(0, page.rfind('/'));
  mivofile_mkdirs(folder.c_str());
  ASSERT_TRUE(mivofolder_exists(folder.c_str())) << folder;
  const std::string killed = LeaveKilledAttempt(folder + "/q_tmp");
  const std::string live = MIVO::NewAttemptFileOf(folder + "/q_tmp");
  MIVO::CacheFileLock liveLock;
  ASSERT_TRUE(liveLock.TryAcquire(live));
  WriteFile(live, Bytes(4096, 5));
  const std::string earlier = folder + "/q_tmp_4242_3";
  const long quiet = MIVO::kEarlierAttemptFileQuietSeconds;
  ASSERT_NO_FATAL_FAILURE(
      LeaveEarlierAttemptFile(earlier, Bytes(4096, 5), quiet + 5));
  ASSERT_NO_FATAL_FAILURE(
      LeaveEarlierAttemptFile(earlier + "_resume", "r", quiet + 5));
  const std::string running = folder + "/q_tmp_1_3";
  ASSERT_NO_FATAL_FAILURE(
      LeaveEarlierAttemptFile(running, Bytes(4096, 5), quiet - 60));
  ASSERT_NO_FATAL_FAILURE(LoadOnePageDocument(
      VersionHash("ST1"), "FST",
      mivo_testing::MakeTestPdf({Page(200, 150, 40)}, nullptr, 3000)));
  ASSERT_EQ(DrawPageOne("FST").error, 0);
  for (const std::string& path :
       {killed, killed + "_resume", killed + "_lock", earlier,
        earlier + "_resume"}) {
    EXPECT_FALSE(mivofile_exists(path.c_str())) << path;
  }
  for (const std::string& path : {live, live + "_lock", running}) {
    EXPECT_TRUE(mivofile_exists(path.c_str())) << path;
  }
}

// What an ended process left in a document's folder goes when a load binds
// the document and when its page file is opened, also when that file is
// whole and nothing downloads there again: an attempt file with its resume
// record and lock file, an earlier version's attempt file left unwritten
// with its resume record, the shared temporary file kept for resuming with
// its resume record and lock file (of no use beside the whole page file),
// and a lock file nobody holds. An earlier version's file written lately
// stays.
TEST_F(DocsAccessTest, AttemptFilesOfAnEndedProcessGoWhenTheDocumentOpens) {
  ASSERT_NO_FATAL_FAILURE(LoadOnePageDocument(
      VersionHash("ST2"), "FST2",
      mivo_testing::MakeTestPdf({Page(200, 150, 40)}, nullptr, 3000)));
  ASSERT_EQ(DrawPageOne("FST2").error, 0);
  ASSERT_TRUE(MIVO::LocalFileExists(VersionHash("ST2"), "p"));
  const size_t fetched = Requests("/" + VersionHash("ST2") + "/p.pdf");
  const std::string page = MIVO::GetLocalFilePath(VersionHash("ST2"), "p");
  const std::string folder = page.substr(0, page.rfind('/'));
  const std::string earlier = folder + "/p_tmp_4242_3";
  const std::string running = folder + "/p_tmp_1_3";
  const long quiet = MIVO::kEarlierAttemptFileQuietSeconds;
  enum When { kBeforeTheLoad, kAfterTheLoad };
  for (const When when : {kBeforeTheLoad, kAfterTheLoad}) {
    SCOPED_TRACE(when == kBeforeTheLoad ? "before the load" : "after it");
    // A new session opens the document afresh.
    impl_->Uninit();
    ASSERT_NO_FATAL_FAILURE(StartUp());
    std::vector<std::string> left;
    const auto leave = [&] {
      const std::string killed = LeaveKilledAttempt(folder + "/p_tmp");
      left = {killed,
              killed + "_resume",
              killed + "_lock",
              earlier,
              earlier + "_resume",
              folder + "/p_tmp",
              folder + "/p_tmp_resume",
              folder + "/p_tmp_lock"};
      // A shared temporary file kept for resuming by a process killed while
      // it wrote it, beside the page file another one made whole.
      WriteFile(folder + "/p_tmp", Bytes(5000, 6));
      WriteFile(folder + "/p_tmp_resume", "resume");
      WriteFile(folder + "/p_tmp_lock", "");
      LeaveEarlierAttemptFile(earlier, Bytes(4096, 5), quiet + 5);
      LeaveEarlierAttemptFile(earlier + "_resume", "", quiet + 5);
      LeaveEarlierAttemptFile(running, Bytes(4096, 5), quiet - 60);
    };
    if (when == kBeforeTheLoad) ASSERT_NO_FATAL_FAILURE(leave());
    const unsigned load = impl_->LoadPdf("FST2", "");
    ASSERT_TRUE(g_answers.Wait(load));
    ASSERT_EQ(g_answers.Of(load)[0].error, 0);
    if (when == kBeforeTheLoad) {
      for (const std::string& path : left) {
        EXPECT_FALSE(mivofile_exists(path.c_str())) << path;
      }
    } else {
      ASSERT_NO_FATAL_FAILURE(leave());
    }
    ASSERT_EQ(DrawPageOne("FST2").error, 0);
    for (const std::string& path : left) {
      EXPECT_FALSE(mivofile_exists(path.c_str())) << path;
    }
    EXPECT_TRUE(mivofile_exists(running.c_str()));
    EXPECT_TRUE(mivofile_exists(page.c_str()));
  }
  EXPECT_EQ(Requests("/" + VersionHash("ST2") + "/p.pdf"), fetched)
      << "no download since";
}

// Applications on one cache folder, each in a PID namespace of its own but
// this one (sandboxed packages, containers sharing a cache volume), fetch
// one page file while another writes its shared temporary file: each
// fetches the whole file into an attempt file of its own, which no other's
// sweep takes for one of an ended process, so every page comes whole. The
// attempt file of an application killed in its namespace during its
// transfer goes with the next sweep.
TEST_F(DocsAccessTest, ApplicationsInPidNamespacesOfTheirOwnShareACacheFolder) {
  if (!PidNamespacesAllowed()) GTEST_SKIP() << "no PID namespace can be made";
  const std::string plain =
      mivo_testing::MakeTestPdf({Page(200, 150, 40)}, nullptr, 3000);
  const std::string served = Serve(VersionHash("NS1"), "p.pdf", plain);
  SetAccess("FNS", SplitReply(VersionHash("NS1"),
                              {{"part.pdf", {{"p.pdf", 200, 150, 1}}}}));
  const unsigned load = impl_->LoadPdf("FNS", "");
  ASSERT_TRUE(g_answers.Wait(load));
  ASSERT_EQ(g_answers.Of(load)[0].error, 0);
  const std::string page = MIVO::GetLocalFilePath(VersionHash("NS1"), "p");
  const std::string folder = page.substr(0, page.rfind('/'));
  mivofile_mkdirs(folder.c_str());
  // The application that writes the shared temporary file throughout.
  MIVO::CacheFileLock writer;
  ASSERT_TRUE(writer.TryAcquire(page + "_tmp"));
  // Every transfer of the page file waits until all have begun.
  ASSERT_TRUE(Host().Ok("fault /" + VersionHash("NS1") + "/p.pdf hang 1000"));
  const auto beginsAttempt = [&](const std::vector<std::string>& before) {
    return WaitUntil([&] {
      for (const std::string& name : AttemptFilesIn(folder)) {
        if (std::find(before.begin(), before.end(), name) == before.end()) {
          return true;
        }
      }
      return false;
    });
  };
  const unsigned mine = impl_->GetPdfPageImage("FNS", {1, 1.0f, 0});
  ASSERT_TRUE(beginsAttempt({}));
  ASSERT_EQ(Host().WaitForHeld(1), 1u);
  const std::vector<std::string> myFiles = AttemptFilesIn(folder);
  const auto app = [&](const std::string& name) {
    return std::vector<std::string>{
        MIVO_FOLIO_PAGE_CHILD, MIVO_FOLIO_LIBRARY,    Path("cache"),
        Path(name),            std::to_string(kAppId), std::string(32, 'w'),
        "FNS"};
  };
  NamespacedApp killed;
  ASSERT_TRUE(StartInPidNamespace(app("killed"), Path("killed.out"), &killed));
  ASSERT_TRUE(beginsAttempt(myFiles)) << ReadFile(Path("killed.out"));
  EXPECT_GE(Host().WaitForHeld(2), 2u) << "its transfer is out";
  std::vector<std::string> killedFiles;
  for (const std::string& name : AttemptFilesIn(folder)) {
    if (std::find(myFiles.begin(), myFiles.end(), name) == myFiles.end()) {
      killedFiles.push_back(name);
    }
  }
  kill(killed.app, SIGKILL);
  EXPECT_EQ(WaitForEnd(killed), 128 + SIGKILL);
  const std::vector<std::string> beforeOther = AttemptFilesIn(folder);
  NamespacedApp other;
  ASSERT_TRUE(StartInPidNamespace(app("other"), Path("other.out"), &other));
  ASSERT_TRUE(beginsAttempt(beforeOther)) << ReadFile(Path("other.out"));
  EXPECT_GE(Host().WaitForHeld(3), 3u) << "its transfer is out";
  // The other application's sweep took the killed one's files, not ours.
  const std::vector<std::string> during = AttemptFilesIn(folder);
  for (const std::string& name : myFiles) {
    EXPECT_TRUE(std::find(during.begin(), during.end(), name) != during.end())
        << name << " of a live transfer went";
  }
  for (const std::string& name : killedFiles) {
    EXPECT_TRUE(std::find(during.begin(), during.end(), name) == during.end())
        << name << " of the killed application stayed";
  }
  ASSERT_TRUE(Host().Ok("fault /" + VersionHash("NS1") + "/p.pdf clear"));
  ASSERT_TRUE(Host().Ok("release"));
  EXPECT_EQ(WaitForEnd(other), 0) << ReadFile(Path("other.out"));
  ASSERT_TRUE(WaitUntil([mine] {
    for (const Answer& a : g_answers.Of(mine)) {
      if (a.error != 0 || a.status == MivoDocsRendering) return true;
    }
    return false;
  }));
  RoundTrip();
  const Answer drawn = g_answers.Of(mine).back();
  ASSERT_EQ(drawn.error, 0);
  ASSERT_EQ(drawn.status, MivoDocsRendering);
  EXPECT_TRUE(drawn.pixels ==
              BareRender(plain, 0, drawn.width, drawn.height));
  char otherPage[96];
  snprintf(otherPage, sizeof(otherPage), "page 0 %d %d %016llx\n",
           drawn.width, drawn.height, PixelHash(drawn.pixels));
  EXPECT_NE(ReadFile(Path("other.out")).find(otherPage), std::string::npos)
      << ReadFile(Path("other.out"));
  EXPECT_EQ(ReadFile(page), served);
  EXPECT_TRUE(AttemptFilesIn(folder).empty());
  writer.Release();
}

// A token that the service no longer takes, because it forgot it (a
// restart) or because the machine slept past its life, costs one new token
// and nothing else: the load, save-as or cache save that meets it is
// answered 0.
TEST_F(DocsAccessTest, AForgottenOrOutsleptTokenIsReplacedOnce) {
  enum Action { kLoad, kSaveAs, kCacheSave };
  const struct {
    const char* name;
    bool forget;
    bool sleep;
  } conditions[] = {{"forgotten", true, false},
                    {"an hour asleep", false, true},
                    {"both", true, true}};
  const std::string source = Bytes(5000, 3);
  WriteFile(Path("source.pptx"), source);
  ASSERT_TRUE(Host().Ok("file /" + VersionHash("TK1") + "/source.pptx " +
                        Path("source.pptx")));
  Serve(VersionHash("TK1"), "t1.pdf",
        mivo_testing::MakeTestPdf({Page(200, 150, 30)}, nullptr, 3000));
  int n = 0;
  for (const auto& condition : conditions) {
    for (Action action : {kLoad, kSaveAs, kCacheSave}) {
      const std::string name = std::string(condition.name) + " / " +
                               std::to_string(static_cast<int>(action));
      const std::string id = "FT" + std::to_string(n++);
      ASSERT_NO_FATAL_FAILURE(LoadOnePageDocument(VersionHash("TW1"), "FW" + id,
                                                  PageBytes(4000, 1)))
          << name << ": the first load takes a token";
      const size_t tokens = Requests("/doc/get_token");
      if (condition.forget) ASSERT_TRUE(Host().Ok("docs-forget-tokens"));
      // A suspend moves the boot clock and the wall clock, not the tick.
      if (condition.sleep) mivo_clock_set_test_sleep_ms(3600 * 1000);
      // Links stamped after the sleep, as the service would stamp them.
      const std::string reply = SplitReply(
          VersionHash("TK1"), {{"t.pdf", {{"t1.pdf", 200, 150, 1}}}});
      SetAccess(id, reply.substr(0, reply.size() - 1) +
                        ",\"original_file_urls\":[\"" +
                        Url(VersionHash("TK1"), "source.pptx") + "\"]}");
      unsigned seq = 0;
      switch (action) {
        case kLoad:
          seq = impl_->LoadPdf(id, "");
          ASSERT_TRUE(g_answers.Wait(seq)) << name;
          break;
        case kSaveAs:
          seq = impl_->FileSaveAS(id, Path("copy" + id + ".pptx"));
          ASSERT_TRUE(g_answers.Wait(seq)) << name;
          break;
        case kCacheSave:
          seq = impl_->FileCacheSave(id, "");
          ASSERT_TRUE(WaitForCacheSaveAnswer(seq)) << name;
          break;
      }
      RoundTrip();
      EXPECT_EQ(g_answers.Of(seq).back().error, 0) << name;
      EXPECT_EQ(Requests("/doc/get_token"), tokens + 1) << name;
      if (action == kSaveAs) {
        EXPECT_TRUE(ReadFile(Path("copy" + id + ".pptx")) == source) << name;
      }
      mivo_clock_set_test_sleep_ms(0);
      // The next case starts without a token.
      impl_->Uninit();
      ASSERT_NO_FATAL_FAILURE(StartUp());
    }
  }
}

// Save-as writes the original's bytes (two paths at once); a missing file
// or a reply without URL fails with -101. File information is the reply's.
TEST_F(DocsAccessTest, SaveAsAndFileInformation) {
  const std::string original = Bytes(70000, 11);
  const std::string local = Path("original.pptx");
  WriteFile(local, original);
  ASSERT_TRUE(Host().Ok("file /" + VersionHash("OH1") + "/orig.pptx " + local));
  const std::string reply = SplitReply(
      VersionHash("OH1"),
      {{"o.pdf", {{"o1.pdf", 10, 10, 3}}}, {"p.pdf", {{"o2.pdf", 10, 10, 2}}}});
  SetAccess("FO", reply.substr(0, reply.size() - 1) +
                      ",\"original_file_urls\":[\"" +
                      Url(VersionHash("OH1"), "orig.pptx") +
                      "\"],\"file_size\":70000,\"file_urls\":[\"u1\"]}");
  SetAccess("FM", reply.substr(0, reply.size() - 1) +
                      ",\"original_file_urls\":[\"" +
                      Url(VersionHash("OH1"), "none.pptx") + "\"]}");
  SetAccess("FN", reply);
  const unsigned a = impl_->FileSaveAS("FO", Path("copy1.pptx"));
  const unsigned b = impl_->FileSaveAS("FO", Path("copy2.pptx"));
  const unsigned missing = impl_->FileSaveAS("FM", Path("copy3.pptx"));
  const unsigned nourl = impl_->FileSaveAS("FN", Path("copy4.pptx"));
  const unsigned info = impl_->QueryFileInfo("FO");
  for (unsigned seq : {a, b, missing, nourl, info}) ASSERT_TRUE(g_answers.Wait(seq));
  EXPECT_EQ(g_answers.Of(a)[0].error, 0);
  EXPECT_EQ(g_answers.Of(b)[0].error, 0);
  EXPECT_TRUE(ReadFile(Path("copy1.pptx")) == original);
  EXPECT_TRUE(ReadFile(Path("copy2.pptx")) == original);
  EXPECT_EQ(g_answers.Of(missing)[0].error, -101);
  EXPECT_EQ(g_answers.Of(nourl)[0].error, -101);
  EXPECT_FALSE(mivofile_exists(Path("copy3.pptx").c_str()));
  const Answer file = g_answers.Of(info)[0];
  EXPECT_EQ(file.error, 0);
  EXPECT_EQ(file.width, 5) << "page counts of the split files summed";
  EXPECT_EQ(file.path, VersionHash("OH1") + "|deck.pptx|1|8|u1");
}


// A save-as streams the source file to its target: the live heap grows by
// far less than the file's 64 MiB while it runs.
TEST_F(DocsAccessTest, SaveAsStreamsTheFileToItsTarget) {
  const std::string local = Path("big.pptx");
  {
    FILE* file = fopen(local.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    for (unsigned i = 0; i < 64; ++i) {
      const std::string chunk = Bytes(1 << 20, i);
      ASSERT_EQ(fwrite(chunk.data(), 1, chunk.size(), file), chunk.size());
    }
    ASSERT_EQ(fclose(file), 0);
  }
  ASSERT_TRUE(Host().Ok("file /BH1/big.pptx " + local));
  SetSaveSource("FB", "BH1", "big.pptx");
  mivo_docs_testing::HeapPeakSampler heap;
  const unsigned save = impl_->FileSaveAS("FB", Path("big-copy.pptx"));
  ASSERT_TRUE(g_answers.Wait(save));
  const size_t growth = heap.Stop();
  ASSERT_EQ(g_answers.Of(save)[0].error, 0);
  EXPECT_LT(growth, size_t{16} << 20)
      << "the live heap grew by " << growth << " bytes for a file of 64 MiB";
  EXPECT_EQ(mivofile_getsize(Path("big-copy.pptx").c_str()), int64_t{64} << 20);
  EXPECT_EQ(mivo_docs_testing::RunCommand("cmp -s " + local + " " +
                                          Path("big-copy.pptx"))
                .status,
            0);
}

// Two documents saved to one target at once, the second under some
// spelling of it (or another name of the file there), with and without the
// size stated: the save that ends
// first reports the target holding its own whole file, not the file the
// other save is still writing; the other one is refused rather than let
// write the same file. The user's file named as the target with
// "_download" after it stays as it was, and nothing else is left beside
// the target.
TEST_F(DocsAccessTest, SavesOfTwoFilesToOneTargetDoNotMixTheirFiles) {
  const std::string first = Bytes(3000, 7);
  const std::string second = Bytes(3000, 8);
  WriteFile(Path("first.pptx"), first);
  WriteFile(Path("second.pptx"), second);
  const struct {
    const char* id;
    const char* hash;
    const char* name;
  } docs[] = {{"FT1", "TH1", "first.pptx"}, {"FT2", "TH2", "second.pptx"}};
  for (const auto& doc : docs) {
    ASSERT_TRUE(Host().Ok(std::string("file /") + doc.hash + "/" + doc.name +
                          " " + Path(doc.name)));
  }
  ASSERT_EQ(0, mkdir(Path("dir").c_str(), 0700));
  ASSERT_EQ(0, symlink(Path("dir").c_str(), Path("link").c_str()));
  const std::string target = Path("dir/t.pptx");
  const std::string userDownload = Bytes(700, 9);
  WriteFile(target + "_download", userDownload);
  // The target from the working folder, up to the root and down again.
  std::string relative;
  {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    for (const char* c = cwd; *c != '\0'; ++c) {
      if (*c == '/' && c[1] != '\0') relative += "../";
    }
    relative += target.substr(1);
  }
  const struct {
    const char* name;
    std::string spelling;  // of the second save's target
    bool stated;           // the replies state the files' size
  } cases[] = {
      {"as spelled", target, true},
      {"dot", Path("dir/./t.pptx"), false},
      {"dot, size stated", Path("dir/./t.pptx"), true},
      {"double separator", Path("dir//t.pptx"), false},
      {"linked folder", Path("link/t.pptx"), false},
      {"relative", relative, false},
      {"hard link", Path("hard.pptx"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& doc : docs) {
      SetSaveSource(doc.id, doc.hash, doc.name,
                    c.stated ? ",\"file_size\":3000" : "");
    }
    WriteFile(target, Bytes(250000, 10));
    // Another name of the user's file as it is now.
    unlink(Path("hard.pptx").c_str());
    ASSERT_EQ(0, link(target.c_str(), Path("hard.pptx").c_str()));
    ASSERT_TRUE(Host().Ok("fault /TH1/first.pptx hang"));
    ASSERT_TRUE(Host().Ok("fault /TH2/second.pptx drip"));
    const unsigned held = impl_->FileSaveAS("FT1", target);
    ASSERT_EQ(Host().WaitForHeld(1), 1u);
    const unsigned dripping = impl_->FileSaveAS("FT2", c.spelling);
    // The second save's transfer has started (or it was refused) before
    // the first one goes on.
    ASSERT_TRUE(WaitUntil([&] {
      return !g_answers.Of(dripping).empty() ||
             !Host().RequestsFor("/TH2/second.pptx").empty();
    }));
    RoundTrip();
    ASSERT_TRUE(Host().Ok("fault /TH1/first.pptx clear"));
    ASSERT_TRUE(Host().Ok("release"));
    ASSERT_TRUE(g_answers.Wait(held));
    EXPECT_EQ(g_answers.Of(held)[0].error, 0);
    EXPECT_TRUE(ReadFile(target) == first)
        << "the target holds " << ReadFile(target).size() << " bytes";
    ASSERT_TRUE(g_answers.Wait(dripping));
    EXPECT_EQ(g_answers.Of(dripping)[0].error, kMivoDocsRequestFailed);
    EXPECT_TRUE(Host().RequestsFor("/TH2/second.pptx").empty());
    ASSERT_TRUE(Host().Ok("fault /TH2/second.pptx clear"));
    EXPECT_TRUE(ReadFile(target + "_download") == userDownload);
    EXPECT_EQ(Entries(Path("dir")),
              (std::set<std::string>{"t.pptx", "t.pptx_download"}));
  }
}

// A legitimate large document loads at the first ask: 10,000 pages with
// their notes make 17.2 MB of JSON, whose sealed reply (the cipher text as
// hex) is past 32 MiB.
TEST_F(DocsAccessTest, ALargeDocumentWithNotesLoadsAtTheFirstAsk) {
  const std::string reply = SplitReply(
      VersionHash("LG1"), {{"lg.pdf", {{"lg1.pdf", 10, 10, 10000}}}});
  std::string notes = ",\"notes\":[";
  const std::string note = "\"" + std::string(1720, 'n') + "\"";
  for (int i = 0; i < 10000; ++i) notes += (i == 0 ? "" : ",") + note;
  notes += "]}";
  const std::string json = reply.substr(0, reply.size() - 1) + notes;
  ASSERT_GT(json.size() * 2, size_t{32} << 20) << "sealed, past 32 MiB";
  SetAccess("FLG", json);
  const size_t asked = Requests("/doc/access");
  const unsigned load = impl_->LoadPdf("FLG", "");
  ASSERT_TRUE(g_answers.Wait(load));
  EXPECT_EQ(g_answers.Of(load)[0].error, 0);
  EXPECT_EQ(Requests("/doc/access"), asked + 1);
}

// A page-limit reply (10000 pages of one page file) whose split file, page
// file or presentation has a long name: the pages share the name, so the
// memory a load takes at its peak is the page records the callback is
// handed plus at most 2 KiB a page and 16 times the reply's size, however
// long the name.
TEST_F(DocsAccessTest, LongNamesOfAPageLimitReplyCostItsSizeNotAPageEach) {
  constexpr int kPages = 10000;
  enum Named { kSplitFile, kPageFile, kPresentation };
  const struct {
    Named named;
    const char* what;
  } kinds[] = {{kSplitFile, "split file"},
               {kPageFile, "page file"},
               {kPresentation, "presentation"}};
  const size_t lengths[] = {8, 5 << 10, 1 << 20};
  int row = 0;
  for (const auto& kind : kinds) {
    for (size_t length : lengths) {
      SCOPED_TRACE(std::string(kind.what) + " name of " +
                   std::to_string(length) + " bytes");
      const std::string hash = VersionHash("NM" + std::to_string(++row));
      const std::string fileId = "FNM" + std::to_string(row);
      const std::string name(length, 'n');
      std::string json;
      if (kind.named == kPresentation) {
        json = "{\"file_hash\":\"" + hash +
               "\",\"file_type\":1,\"expect_file_type\":512,\"file_name\":\"" +
               name + ".pptx\",\"page_count\":" + std::to_string(kPages) +
               ",\"width\":64,\"height\":48,\"file_urls\":[\"" + kCdn + "/" +
               hash + "/d.zip\"],\"cdn_hosts\":[\"" + kCdn + "\"]}";
      } else {
        json = SplitReply(
            hash, {{kind.named == kSplitFile ? name + ".pdf" : "s.pdf",
                    {{kind.named == kPageFile ? name + ".pdf" : "p.pdf", 10, 10,
                      kPages}}}});
      }
      SetAccess(fileId, json);
      mivo_docs_testing::HeapPeakSampler heap;
      const unsigned load = impl_->LoadPdf(fileId, "");
      ASSERT_TRUE(g_answers.Wait(load));
      RoundTrip();
      const size_t peak = heap.Stop();
      const Answer loaded = g_answers.Of(load)[0];
      EXPECT_EQ(loaded.error, 0);
      ASSERT_EQ(loaded.files.size(), 1u);
      EXPECT_EQ(loaded.files[0].second.size(), static_cast<size_t>(kPages));
      const size_t bound = kPages * (sizeof(MivoDocsPageInfo) + 2048) +
                           16 * json.size();
      EXPECT_LT(peak, bound) << "reply of " << json.size() << " bytes";
      printf("%s name of %zu bytes: reply %zu bytes, peak heap growth %zu "
             "bytes, page records %zu bytes\n",
             kind.what, length, json.size(), peak,
             kPages * sizeof(MivoDocsPageInfo));
      impl_->UnloadPdf(fileId);
      RoundTrip();
    }
  }
}

// The size the service states for a source file is no fact about the file
// its CDN serves: a whole transfer is saved as served, whatever size was
// stated or none; a body shorter than stated is fetched once more, in case
// it was cut short, and the one then served is saved. A transfer that ends
// short of what its own reply announced leaves the target as it was.
TEST_F(DocsAccessTest, SaveAsOfAnotherSizeThanStatedIsSavedAsServed) {
  const std::string source = Bytes(30000, 21);
  const std::string path = "/" + VersionHash("SZ1") + "/stated.pptx";
  WriteFile(Path("stated.pptx"), source);
  ASSERT_TRUE(Host().Ok("file " + path + " " + Path("stated.pptx")));
  const struct {
    const char* id;
    long stated;         // 0: no "file_size"
    const char* script;  // of the source's file server, or ""
    bool saved;
    size_t fetches;
  } rows[] = {{"stated equal (control)", 30000, "", true, 1},
              {"stated larger", 40000, "", true, 2},
              {"stated smaller", 20000, "", true, 1},
              {"stated none", 0, "", true, 1},
              {"first body cut short, announced whole", 30000, "short 1000 1",
               true, 2},
              {"cut off before its announced end", 30000, "cut 1000", false,
               0}};
  const std::string target = Path("user-file.pptx");
  const std::string kept = Bytes(25000, 22);
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    WriteFile(target, kept);
    if (*row.script != '\0') {
      ASSERT_TRUE(Host().Ok("file-script " + path + " " + row.script));
    }
    const std::string id = "FZ" + std::to_string(n++);
    SetSaveSource(id, VersionHash("SZ1"), "stated.pptx",
                  row.stated == 0 ? std::string()
                                  : ",\"file_size\":" +
                                        std::to_string(row.stated));
    const size_t seen = Requests(path);
    const unsigned save = impl_->FileSaveAS(id, target);
    ASSERT_TRUE(g_answers.Wait(save));
    if (row.saved) {
      EXPECT_EQ(g_answers.Of(save)[0].error, 0);
      EXPECT_TRUE(ReadFile(target) == source)
          << "the target holds " << ReadFile(target).size() << " bytes";
      EXPECT_EQ(Requests(path) - seen, row.fetches);
    } else {
      EXPECT_NE(g_answers.Of(save)[0].error, 0);
      EXPECT_TRUE(ReadFile(target) == kept)
          << "the target holds " << ReadFile(target).size() << " bytes";
    }
    EXPECT_EQ(Beside(target), std::set<std::string>());
    ASSERT_TRUE(Host().Ok("file-script " + path + " clear"));
  }
}

// A save-as cut off by a shutdown is answered -113 and leaves no partial
// file beside its target.
TEST_F(DocsAccessTest, SaveAsCutOffByShutdownLeavesNoPartialFile) {
  WriteFile(Path("slow.pptx"), Bytes(3000, 31));
  ASSERT_TRUE(Host().Ok("file /SD1/slow.pptx " + Path("slow.pptx")));
  SetSaveSource("FSD", "SD1", "slow.pptx", ",\"file_size\":3000");
  ASSERT_TRUE(Host().Ok("fault /SD1/slow.pptx drip"));
  const std::string target = Path("slow-copy.pptx");
  const unsigned save = impl_->FileSaveAS("FSD", target);
  ASSERT_TRUE(WaitUntil([&] { return !Beside(target).empty(); }));
  impl_->Uninit();
  ASSERT_TRUE(g_answers.Wait(save));
  EXPECT_EQ(g_answers.Of(save)[0].error, kMivoDocsRequestDropped);
  // The engine's thread may hold the save's runner a moment longer.
  EXPECT_TRUE(WaitUntil([&] { return Beside(target).empty(); }));
  EXPECT_FALSE(mivofile_exists(target.c_str()));
  ASSERT_TRUE(Host().Ok("fault /SD1/slow.pptx clear"));
}

// A save-as whose file beside the target is gone when its transfer ends
// (someone removed it) fails, and the user's file at the target stays: a
// missing file is not a file of no bytes.
TEST_F(DocsAccessTest, ASaveAsWhoseFileIsGoneLeavesTheTarget) {
  WriteFile(Path("gone.pptx"), Bytes(3000, 41));
  ASSERT_TRUE(Host().Ok("file /GN1/gone.pptx " + Path("gone.pptx")));
  SetSaveSource("FGN", "GN1", "gone.pptx");
  const std::string target = Path("user.pptx");
  const std::string kept = Bytes(250000, 42);
  WriteFile(target, kept);
  ASSERT_TRUE(Host().Ok("fault /GN1/gone.pptx hang"));
  const unsigned save = impl_->FileSaveAS("FGN", target);
  ASSERT_EQ(Host().WaitForHeld(1), 1u);
  const std::set<std::string> written = Beside(target);
  ASSERT_EQ(written.size(), 1u);
  ASSERT_EQ(0, unlink(Path(*written.begin()).c_str()));
  ASSERT_TRUE(Host().Ok("fault /GN1/gone.pptx clear"));
  ASSERT_TRUE(Host().Ok("release"));
  ASSERT_TRUE(g_answers.Wait(save));
  EXPECT_EQ(g_answers.Of(save)[0].error, kMivoDocsRequestFailed);
  EXPECT_TRUE(ReadFile(target) == kept)
      << "the target holds " << ReadFile(target).size() << " bytes";
  EXPECT_EQ(Beside(target), std::set<std::string>());
}

// A zoom far past what one image may take is drawn at the rate at which
// one strip fills the library's bound, and the answer says that rate.
TEST_F(DocsAccessTest, HugeZoomIsDrawnAtTheBoundedRate) {
  ASSERT_NO_FATAL_FAILURE(LoadOnePageDocument(
      VersionHash("ZH1"), "FZ",
      mivo_testing::MakeTestPdf({Page(200, 150, 10)}, nullptr, 3000)));
  const unsigned first = impl_->GetPdfPageImage("FZ", {1, 1.0f, 0});
  ASSERT_TRUE(g_answers.Wait(first, 2));
  EXPECT_FLOAT_EQ(g_answers.Of(first)[1].rate, 1.0f);
  const unsigned zoomed = impl_->GetPdfPageImage("FZ", {1, 100.0f, 0});
  ASSERT_TRUE(g_answers.Wait(zoomed));
  const Answer answer = g_answers.Of(zoomed)[0];
  ASSERT_EQ(answer.error, 0);
  // Fitted threshold 200 x 262; the 36 MiB bound gives about 13.42.
  EXPECT_NEAR(answer.rate, 13.42f, 0.01f);
  EXPECT_EQ(answer.width, static_cast<int>(200 * answer.rate));
  EXPECT_LE(static_cast<long>(answer.width) * answer.height * 4, 37748736L);
}

// With less free space than the document plus 20 MiB in the cache
// directory (a small tmpfs of the test's own mount namespace), the load
// result comes with -115 and its full records.
TEST_F(DocsAccessTest, LowDiskSpaceIsReportedWithTheFullResult) {
  const std::string small = Path("small");
  ASSERT_TRUE(mivofile_mkdirs(small.c_str()));
  ASSERT_EQ(0, mount("tmpfs", small.c_str(), "tmpfs", 0, "size=8m"))
      << "tmpfs inside the test's mount namespace";
  ASSERT_EQ(0, impl_->SetCacheDirectory(small));
  SetAccess("FL", SplitReply(VersionHash("LH1"),
                             {{"l.pdf", {{"l1.pdf", 50, 40, 2}}},
                              {"m.pdf", {{"l2.pdf", 40, 50, 1}}}}));
  const unsigned load = impl_->LoadPdf("FL", "");
  ASSERT_TRUE(g_answers.Wait(load));
  const Answer loaded = g_answers.Of(load)[0];
  EXPECT_EQ(loaded.error, -115);
  ASSERT_EQ(loaded.files.size(), 2u);
  EXPECT_EQ(loaded.files[0].second,
            (std::vector<std::pair<int, int>>(2, {50, 40})));
  EXPECT_EQ(loaded.files[1].second,
            (std::vector<std::pair<int, int>>{{40, 50}}));
  impl_->Uninit();
  MIVO::SetDocsCacheDirectory("");
  impl_ = nullptr;
  EXPECT_EQ(0, umount(small.c_str()));
}

// A cache folder removed while the library runs is no full disk: the load
// is measured where the folder will be made again, and answered without
// -115.
TEST_F(DocsAccessTest, ARemovedCacheFolderIsNotLowDiskSpace) {
  SetAccess("FRC", SplitReply(VersionHash("RC1"),
                              {{"r.pdf", {{"r1.pdf", 50, 40, 1}}}}));
  ASSERT_EQ(0, mivo_docs_testing::RunCommand("rm -r '" + Path("cache") + "'")
                   .status);
  ASSERT_FALSE(IsDirectory(Path("cache")));
  const unsigned load = impl_->LoadPdf("FRC", "");
  ASSERT_TRUE(g_answers.Wait(load));
  EXPECT_EQ(g_answers.Of(load)[0].error, 0);
}

// A document whose size is near the largest u64 cannot fit on any disk:
// the size is not added to the spare room, where it would wrap into a
// small sum that the free space passes.
TEST_F(DocsAccessTest, ADocumentSizeNearTheLargestU64IsLowDiskSpace) {
  std::string reply =
      SplitReply(VersionHash("LH2"), {{"h.pdf", {{"h1.pdf", 50, 40, 1}}}});
  const std::string small = "\"file_size\":100,";
  ASSERT_NE(reply.find(small), std::string::npos);
  reply.replace(reply.find(small), small.size(),
                "\"file_size\":18446744073709551615,");
  SetAccess("FH", reply);
  const unsigned load = impl_->LoadPdf("FH", "");
  ASSERT_TRUE(g_answers.Wait(load));
  const Answer loaded = g_answers.Of(load)[0];
  EXPECT_EQ(loaded.error, -115);
  ASSERT_EQ(loaded.files.size(), 1u);
}

// A shutdown while a cache save's file is being fetched answers the save
// once, before uninit returns.
TEST_F(DocsAccessTest, ShutdownAnswersARunningCacheSave) {
  Serve(VersionHash("CH5"), "r1.pdf", PageBytes(30000, 12));
  ASSERT_TRUE(Host().Ok("fault /" + VersionHash("CH5") + "/r1.pdf hang"));
  SetAccess("FS", SplitReply(VersionHash("CH5"),
                             {{"r.pdf", {{"r1.pdf", 10, 10, 1}}}}));
  const unsigned save = impl_->FileCacheSave("FS", "");
  ASSERT_EQ(Host().WaitForHeld(1), 1u);
  impl_->Uninit();
  std::vector<Answer> answers = g_answers.Of(save);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].slot, MIVO::kSlotDownloadCache);
  EXPECT_EQ(answers[0].error, -113);
  ASSERT_TRUE(Host().Ok("fault /" + VersionHash("CH5") + "/r1.pdf clear"));
  ASSERT_TRUE(Host().Ok("release"));
}

// A dynamic presentation lists its pages in one split file with its URL;
// another converted file only names its URLs.
TEST_F(DocsAccessTest, UnpagedDocumentsListPagesOrUrls) {
  SetAccess("FP",
            std::string("{\"file_hash\":\"" + VersionHash("PH1") +
                        "\",\"file_type\":1,"
                        "\"expect_file_type\":512,\"file_name\":\"deck.pptx\","
                        "\"page_count\":3,\"width\":64.5,\"height\":48,"
                        "\"file_urls\":[\"https://x.test/" +
                        VersionHash("PH1") +
                        "/d.zip\"],"
                        "\"cdn_hosts\":[\"") +
                kCdn + "\",\"https://cdn2.test\"]}");
  SetAccess("FQ", std::string("{\"file_hash\":\"" + VersionHash("QH1") +
                              "\",\"file_type\":1024,"
                              "\"expect_file_type\":1024,\"file_urls\":[\"") +
                      kCdn + "/" + VersionHash("QH1") +
                      "/q.bin\"],\"cdn_hosts\":[\"" + kCdn + "\"]}");
  const unsigned dynamic = impl_->LoadPdf("FP", "");
  const unsigned other = impl_->LoadPdf("FQ", "");
  ASSERT_TRUE(g_answers.Wait(dynamic));
  ASSERT_TRUE(g_answers.Wait(other));
  const Answer d = g_answers.Of(dynamic)[0];
  EXPECT_EQ(d.error, 0);
  ASSERT_EQ(d.files.size(), 1u);
  EXPECT_EQ(d.files[0].first, "deck");
  EXPECT_EQ(d.files[0].second, (std::vector<std::pair<int, int>>(3, {64, 48})));
  EXPECT_EQ(d.path, std::string(kCdn) + "/" + VersionHash("PH1") +
                        "/d.zip;https://cdn2.test/" + VersionHash("PH1") +
                        "/d.zip");
  const Answer o = g_answers.Of(other)[0];
  EXPECT_EQ(o.error, 0);
  ASSERT_EQ(o.files.size(), 1u);
  EXPECT_TRUE(o.files[0].second.empty());
  EXPECT_EQ(o.path, std::string(kCdn) + "/" + VersionHash("QH1") + "/q.bin");
}

// Two cache queries without history: the second goes to the service only
// after the first has been answered.
TEST_F(DocsAccessTest, CacheQueriesAskTheServiceOneAtATime) {
  SetAccess("FX", SplitReply(VersionHash("XH1"),
                             {{"x.pdf", {{"x1.pdf", 10, 10, 1}}}}));
  SetAccess("FY", SplitReply(VersionHash("YH1"),
                             {{"y.pdf", {{"y1.pdf", 10, 10, 1}}}}));
  const size_t before = Requests("/doc/access");
  ASSERT_TRUE(Host().Ok("fault /doc/access hang"));
  const unsigned x = impl_->QueryCahceExist("FX", "");
  const unsigned y = impl_->QueryCahceExist("FY", "");
  ASSERT_EQ(Host().WaitForHeld(1), 1u);
  RoundTrip();
  EXPECT_EQ(Requests("/doc/access"), before + 1);
  EXPECT_TRUE(g_answers.Of(y).empty());
  ASSERT_TRUE(Host().Ok("fault /doc/access clear"));
  ASSERT_TRUE(Host().Ok("release"));
  ASSERT_TRUE(g_answers.Wait(x));
  ASSERT_TRUE(g_answers.Wait(y));
  EXPECT_EQ(Requests("/doc/access"), before + 2);
  EXPECT_EQ(g_answers.Of(x)[0].error, 0);
  EXPECT_EQ(g_answers.Of(y)[0].error, 0);
}

void OnUploading(unsigned seq, int error, const char*,
                 const MivoProgress* progress, void*) {
  Answer a;
  a.slot = MIVO::kSlotUploading;
  a.error = error;
  if (progress != nullptr) a.rate = progress->rate;
  g_answers.Add(seq, a);
}
void OnConvertStatus(unsigned seq, int error, const MivoDocsConvertInfo* info,
                     void*) {
  Answer a;
  a.slot = MIVO::kSlotConvertStatus;
  a.error = error;
  if (info != nullptr) {
    a.status = static_cast<int>(info->status);
    a.path = info->file_id;
  }
  g_answers.Add(seq, a);
}

// A generated PDF uploaded through each store becomes a document of the
// service: it converts to a file id, loads with its pages' sizes, and its
// first page is drawn exactly as pdfium draws the uploaded file.
TEST_F(DocsAccessTest, UploadedPdfLoadsByItsFileIdAndDrawsAsUploaded) {
  ASSERT_NO_FATAL_FAILURE(ListenToUploads());
  const struct {
    const char* store;
    uint8_t shade;
  } runs[] = {{"oss", 30}, {"sfs", 90}};
  for (const auto& run : runs) {
    const std::string pdf = mivo_testing::MakeTestPdf(
        {Page(300, 200, run.shade), Page(300, 200, run.shade + 5),
         Page(200, 300, run.shade + 10)},
        nullptr, 3000);
    const std::string path = Path(std::string(run.store) + ".pdf");
    WriteFile(path, pdf);
    ASSERT_TRUE(Host().Ok(std::string("docs-uploads ") + run.store));
    const unsigned upload = impl_->Upload(path, 1);
    std::string fileId;
    ASSERT_TRUE(WaitUntil([&] {
      for (const Answer& a : g_answers.Of(upload)) {
        if (a.error != 0 || a.status >= 64) return true;
        if (a.slot == MIVO::kSlotConvertStatus && a.status == 16) {
          fileId = a.path;
          return true;
        }
      }
      return false;
    })) << run.store;
    ASSERT_FALSE(fileId.empty()) << run.store << ": no file id";
    std::vector<int> statuses;
    bool whole = false;
    for (const Answer& a : g_answers.Of(upload)) {
      EXPECT_EQ(a.error, 0) << run.store;
      if (a.slot == MIVO::kSlotConvertStatus) statuses.push_back(a.status);
      if (a.slot == MIVO::kSlotUploading && a.rate == 1.0f) whole = true;
    }
    EXPECT_EQ(statuses, (std::vector<int>{1, 4, 8, 16})) << run.store;
    EXPECT_TRUE(whole) << run.store;

    const unsigned load = impl_->LoadPdf(fileId, "");
    ASSERT_TRUE(g_answers.Wait(load));
    const Answer loaded = g_answers.Of(load)[0];
    ASSERT_EQ(loaded.error, 0) << run.store;
    ASSERT_EQ(loaded.files.size(), 1u);
    EXPECT_EQ(loaded.files[0].second,
              (std::vector<std::pair<int, int>>{{300, 200}, {300, 200},
                                                {200, 300}}));
    const Answer drawn = DrawPageOne(fileId);
    ASSERT_EQ(drawn.error, 0) << run.store;
    ASSERT_EQ(drawn.status, MivoDocsRendering);
    EXPECT_EQ(drawn.width, 300);
    EXPECT_EQ(drawn.height, 200);
    EXPECT_TRUE(drawn.pixels == BareRender(pdf, 0, drawn.width, drawn.height))
        << run.store << ": page 1 as pdfium draws the uploaded file";
  }
}

// A file replaced after the upload took its hash (after the first status
// query, before the transfer) by a file of the same size with a blue page
// is not kept under the red file's hash, by either store: that upload fails
// once, and the red file uploaded again from another path converts and
// draws red.
TEST_F(DocsAccessTest, AFileChangedAfterItsHashIsNotStoredUnderIt) {
  ASSERT_NO_FATAL_FAILURE(ListenToUploads());
  auto solid = [](double width, mivo_testing::TestPdfColor color) {
    mivo_testing::TestPdfPage page;
    page.width = width;
    page.height = 150;
    page.shapes = {mivo_testing::MakeRect(0, 0, width, 150, color)};
    return mivo_testing::MakeTestPdf({page}, nullptr, 3 << 20);
  };
  // Ends when `seq` has its final answer: a failure, or the 16.
  auto ended = [](unsigned seq) {
    for (const Answer& a : g_answers.Of(seq)) {
      if (a.error != 0 || a.status == 16) return true;
    }
    return false;
  };
  const char* const stores[] = {"oss", "sfs"};
  double width = 200;  // a file of its own per store
  for (const std::string store : stores) {
    width += 10;
    const std::string red = solid(width, {255, 0, 0});
    const std::string blue = solid(width, {0, 0, 255});
    ASSERT_EQ(red.size(), blue.size());
    const std::string hash = MIVO::Md5Hex(red);
    ASSERT_TRUE(Host().Ok("docs-uploads " + store + " " + hash));
    const std::string path = Path(store + "_changed.pdf");
    WriteFile(path, red);
    ASSERT_TRUE(Host().Ok("fault /doc/query_status hang 1"));
    const unsigned changed = impl_->Upload(path, 1);
    ASSERT_EQ(Host().WaitForHeld(1), 1u) << store;
    WriteFile(path, blue);
    ASSERT_TRUE(Host().Ok("release"));
    ASSERT_TRUE(WaitUntil([&] { return ended(changed); })) << store;

    const std::string again = Path(store + "_again.pdf");
    WriteFile(again, red);
    const unsigned upload = impl_->Upload(again, 1);
    ASSERT_TRUE(WaitUntil([&] { return ended(upload); })) << store;
    RoundTrip();
    std::vector<int> failures;
    for (const Answer& a : g_answers.Of(changed)) {
      if (a.error != 0) failures.push_back(a.error);
      EXPECT_NE(a.status, 16) << store << ": stored under the red hash";
    }
    EXPECT_EQ(failures, std::vector<int>{-109}) << store;
    std::string fileId;
    for (const Answer& a : g_answers.Of(upload)) {
      ASSERT_EQ(a.error, 0) << store;
      if (a.slot == MIVO::kSlotConvertStatus && a.status == 16) fileId = a.path;
    }
    ASSERT_FALSE(fileId.empty()) << store;

    const unsigned load = impl_->LoadPdf(fileId, "");
    ASSERT_TRUE(g_answers.Wait(load));
    ASSERT_EQ(g_answers.Of(load)[0].error, 0) << store;
    const Answer drawn = DrawPageOne(fileId);
    ASSERT_EQ(drawn.error, 0) << store;
    ASSERT_EQ(drawn.status, MivoDocsRendering) << store;
    EXPECT_TRUE(drawn.pixels == BareRender(red, 0, drawn.width, drawn.height))
        << store << ": page 1 is the red file's";
  }
}

// A server that keeps a reply alive a byte at a time (faster than the
// stall guard) is cut off at the reply time-out, every try of it: the load
// and the start-up get their final answer instead of waiting for as long
// as the server likes.
TEST_F(DocsAccessTest, RepliesDrippedForeverEndAtTheTimeOut) {
  struct RestoreTimeOut {
    ~RestoreTimeOut() { MIVO::SetReplyTimeoutMsForTesting(0); }
  } restore;
  MIVO::SetReplyTimeoutMsForTesting(300);
  SetAccess("FDR", SplitReply(VersionHash("DRH"),
                              {{"d.pdf", {{"d1.pdf", 10, 10, 1}}}}));
  // One dripped try; the engine's next try gets the reply.
  ASSERT_TRUE(Host().Ok("fault /doc/access drip 1"));
  const unsigned load = impl_->LoadPdf("FDR", "");
  ASSERT_TRUE(g_answers.Wait(load)) << "the load never ended";
  EXPECT_EQ(g_answers.Of(load)[0].error, 0);
  ASSERT_TRUE(Host().Ok("fault /doc/access clear"));
  impl_->Uninit();
  constexpr unsigned kDripApp = 63;
  const std::string sign(32, 'd');
  ASSERT_TRUE(mivo_docs_testing::RegisterApp(Host(), kDripApp, sign));
  // Long enough that the drip outlasts the wait below.
  ASSERT_TRUE(Host().Ok("preference " + std::to_string(kDripApp) +
                        " {\"note\":\"" + std::string(1000, 'n') + "\"}"));
  const std::string preference =
      "/online/live/" + std::to_string(kDripApp) + "/doc_init.html";
  ASSERT_TRUE(Host().Ok("fault " + preference + " drip"));
  const unsigned init = impl_->Init(
      kDripApp, reinterpret_cast<const unsigned char*>(sign.data()), 32,
      Path("drip_app"));
  ASSERT_TRUE(g_answers.Wait(init)) << "the start-up never ended";
  EXPECT_EQ(g_answers.Of(init)[0].error, -116);
  ASSERT_TRUE(Host().Ok("fault " + preference + " clear"));
}


// A page file the file server keeps alive a byte at a time ends at the
// time-out of each try: the page request that waits for it gets its one
// final answer, and the file comes once the server sends it (resumed from
// what the dripped tries kept).
TEST_F(DocsAccessTest, PageFilesDrippedForeverEndAtTheTimeOut) {
  struct RestoreTimeOut {
    ~RestoreTimeOut() { MIVO::SetDownloadTryTimeoutMsForTesting(0); }
  } restore;
  MIVO::SetDownloadTryTimeoutMsForTesting(300);
  const std::string pdf =
      mivo_testing::MakeTestPdf({Page(200, 150, 10)}, nullptr, 3000);
  Serve(VersionHash("DPH"), "p.pdf", pdf);
  ASSERT_TRUE(Host().Ok("fault /" + VersionHash("DPH") + "/p.pdf drip"));
  SetAccess("FDP", SplitReply(VersionHash("DPH"),
                              {{"part.pdf", {{"p.pdf", 200, 150, 1}}}}));
  const unsigned load = impl_->LoadPdf("FDP", "");
  ASSERT_TRUE(g_answers.Wait(load));
  ASSERT_EQ(g_answers.Of(load)[0].error, 0);
  const unsigned dripped = impl_->GetPdfPageImage("FDP", {1, 1.0f, 0});
  ASSERT_TRUE(g_answers.Wait(dripped, 2)) << "the page request never ended";
  RoundTrip();
  const std::vector<Answer> answers = g_answers.Of(dripped);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].status, KMivoDocsDownloading);
  EXPECT_NE(answers[1].error, 0);

  ASSERT_TRUE(Host().Ok("fault /" + VersionHash("DPH") + "/p.pdf clear"));
  const unsigned page = impl_->GetPdfPageImage("FDP", {1, 1.0f, 0});
  ASSERT_TRUE(g_answers.Wait(page, 2));
  const Answer drawn = g_answers.Of(page)[1];
  ASSERT_EQ(drawn.error, 0);
  EXPECT_TRUE(drawn.pixels == BareRender(pdf, 0, drawn.width, drawn.height));
}

// A file server whose length falls short of the page file (the body it
// announces ends early, so the transfer itself succeeds) does not leave
// the head of the file in the cache as if whole: the try fails, the next
// one (for the same page request) resumes the kept bytes, and the page is
// drawn exactly as pdfium draws the whole file, never from the cut one.
TEST_F(DocsAccessTest, PageFilesCutShortByTheServerAreResumedNotKept) {
  const std::string pdf =
      mivo_testing::MakeTestPdf({Page(200, 150, 10)}, nullptr, 3000);
  const struct {
    std::string hash;
    size_t (*sent)(size_t size);
  } cases[] = {
      {VersionHash("SH1"), [](size_t size) { return size * 2 / 3; }},
      {VersionHash("SH2"),
       [](size_t size) { return size - 3; }},  // inside "%%EOF"
  };
  for (const auto& c : cases) {
    const std::string served = Serve(c.hash, "p.pdf", pdf);
    const size_t sent = c.sent(served.size());
    const std::string path = std::string("/") + c.hash + "/p.pdf";
    ASSERT_TRUE(Host().Ok("file-script " + path + " short " +
                          std::to_string(sent) + " 1"));
    const std::string fileId = std::string("F") + c.hash;
    SetAccess(fileId,
              SplitReply(c.hash, {{"part.pdf", {{"p.pdf", 200, 150, 1}}}}));
    const unsigned load = impl_->LoadPdf(fileId, "");
    ASSERT_TRUE(g_answers.Wait(load));
    ASSERT_EQ(g_answers.Of(load)[0].error, 0);

    const unsigned page = impl_->GetPdfPageImage(fileId, {1, 1.0f, 0});
    ASSERT_TRUE(g_answers.Wait(page, 2)) << c.hash;
    RoundTrip();
    const std::vector<Answer> answers = g_answers.Of(page);
    ASSERT_EQ(answers.size(), 2u) << c.hash;
    EXPECT_EQ(answers[0].status, KMivoDocsDownloading) << c.hash;
    const Answer drawn = answers[1];
    ASSERT_EQ(drawn.error, 0) << c.hash;
    EXPECT_TRUE(drawn.pixels == BareRender(pdf, 0, drawn.width, drawn.height))
        << c.hash << ": a cut file was drawn";
    EXPECT_TRUE(ReadFile(MIVO::GetLocalFilePath(c.hash, "p")) == served)
        << c.hash << ": the cache holds a file cut short";
    const std::string seen = Host().Command("file-requests");
    EXPECT_NE(seen.find(" bytes=" + std::to_string(sent) + "-",
                        seen.find(path)),
              std::string::npos)
        << c.hash << ": not resumed: " << seen;
  }
}

// A page file that arrived whole but ends without the end-of-file marker
// in its last 1024 bytes (pdfium opens and draws it) is drawn at the first
// ask: the resume that follows the transfer is answered 416 with the length
// kept, or, by a server that ignores Range, with the whole file again, and
// either settles the file. It is fetched no more, at that ask or the next
// ones, and nothing is left to resume.
TEST_F(DocsAccessTest, APageFileWithoutEndMarkerIsDrawnAndFetchedOnce) {
  const std::string whole =
      mivo_testing::MakeTestPdf({Page(200, 150, 10)}, nullptr, 3000);
  const struct {
    std::string hash;
    std::string pdf;
    const char* script;  // of the file server; null: none
  } cases[] = {
      {VersionHash("NM1"), whole.substr(0, whole.rfind("%%EOF")), nullptr},
      // Line ends after the marker, as PDF allows.
      {VersionHash("NM2"), whole + std::string(2048, '\n'), "ignore-range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hash);
    const std::string path = std::string("/") + c.hash + "/p.pdf";
    const std::string fileId = std::string("F") + c.hash;
    const std::string final = MIVO::GetLocalFilePath(c.hash, "p");
    ASSERT_NO_FATAL_FAILURE(LoadOnePageDocument(c.hash, fileId, c.pdf));
    if (c.script != nullptr) {
      ASSERT_TRUE(Host().Ok("file-script " + path + " " + c.script));
    }
    for (int ask = 0; ask < 2; ++ask) {
      SCOPED_TRACE(ask);
      const unsigned page = impl_->GetPdfPageImage(fileId, {1, 1.0f, 0});
      ASSERT_TRUE(g_answers.Wait(page, ask == 0 ? 2 : 1));
      const Answer drawn = g_answers.Of(page).back();
      ASSERT_EQ(drawn.error, 0);
      EXPECT_TRUE(drawn.pixels ==
                  BareRender(c.pdf, 0, drawn.width, drawn.height));
    }
    EXPECT_TRUE(ReadFile(final) == MIVO::testing::EncryptHead(c.pdf, 1024));
    EXPECT_FALSE(mivofile_exists((final + "_tmp").c_str()));
    EXPECT_EQ(Requests(path), 2u) << Host().Command("file-requests");
  }
}

// A page of one colour in a PDF of exactly `size` bytes (1666 to about
// 2600): twelve nested rectangles, and line ends after the end-of-file
// marker. Two colours differ from the page's content on, early in the file.
std::string ColouredPdf(uint8_t r, uint8_t g, uint8_t b, size_t size) {
  mivo_testing::TestPdfPage page;
  page.width = 200;
  page.height = 150;
  for (int i = 0; i < 12; ++i) {
    page.shapes.push_back(
        mivo_testing::MakeRect(i * 8, i * 6, 200 - i * 16, 150 - i * 12, {r, g, b}));
  }
  const std::string pdf = mivo_testing::MakeTestPdf({page});
  return pdf.size() > size ? pdf : pdf + std::string(size - pdf.size(), '\n');
}

// A page file that changed on the server between two requests is never
// resumed into a mixture of both. The first request keeps the head of the
// red version (every try cut after 200 bytes); the server then holds a blue
// version of another length. The second request draws the blue page and
// caches the blue file byte for byte, whether the server answers the
// resume's If-Range with the whole new file, or serves the range whatever
// the validator says (its length is not the one the kept bytes began with,
// so the file starts again).
TEST_F(DocsAccessTest, APageFileThatChangedOnTheServerIsNotResumedIntoAMixture) {
  const std::string red = ColouredPdf(230, 20, 20, 1850);
  const std::string blue = ColouredPdf(20, 20, 230, 2044);
  ASSERT_EQ(red.size(), 1850u);
  ASSERT_EQ(blue.size(), 2044u);
  ASSERT_NE(red.substr(0, 1200), blue.substr(0, 1200));
  const struct {
    std::string hash;
    const char* script;  // for the second request; null: none
    size_t requests;     // of the second request
  } cases[] = {
      {VersionHash("CH1"), nullptr, 1},
      {VersionHash("CH2"), "ignore-if-range", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hash);
    const std::string path = std::string("/") + c.hash + "/p.pdf";
    const std::string fileId = std::string("F") + c.hash;
    const std::string final = MIVO::GetLocalFilePath(c.hash, "p");
    ASSERT_NO_FATAL_FAILURE(LoadOnePageDocument(c.hash, fileId, red));
    ASSERT_TRUE(Host().Ok("file-script " + path + " cut 200"));
    const unsigned cut = impl_->GetPdfPageImage(fileId, {1, 1.0f, 0});
    ASSERT_TRUE(g_answers.Wait(cut, 2));
    ASSERT_NE(g_answers.Of(cut)[1].error, 0);
    ASSERT_TRUE(ReadFile(final + "_tmp") ==
                MIVO::testing::EncryptHead(red, 1024).substr(0, 1200));

    const std::string served = Serve(c.hash, "p.pdf", blue);
    ASSERT_TRUE(Host().Ok("file-script " + path + " clear"));
    if (c.script != nullptr) {
      ASSERT_TRUE(Host().Ok("file-script " + path + " " + c.script));
    }
    const size_t before = Requests(path);
    const unsigned page = impl_->GetPdfPageImage(fileId, {1, 1.0f, 0});
    ASSERT_TRUE(g_answers.Wait(page, 2));
    const Answer drawn = g_answers.Of(page)[1];
    ASSERT_EQ(drawn.error, 0);
    EXPECT_TRUE(drawn.pixels == BareRender(blue, 0, drawn.width, drawn.height))
        << "not the blue page";
    EXPECT_TRUE(ReadFile(final) == served) << "the cache holds a mixture";
    EXPECT_EQ(Requests(path) - before, c.requests)
        << Host().Command("file-requests");
  }
}

}  // namespace
