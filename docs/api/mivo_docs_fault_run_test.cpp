// Fault runs: a fixed workload of document loads, page images of every page,
// file information, save-as, cache saves, cache queries and uploads through
// both stores goes through the controller while the stand-in services
// misbehave at random from a fixed seed (refused connections, resets, error
// pages, replies that never come, short bodies, wrong lengths, flipped reply
// bytes, page files whose head does not decrypt). Whatever the faults, every request gets exactly one
// final answer within a bounded wait, nothing outside the cache folder (and
// the save-as targets) changes, and every file the library keeps as
// complete holds the stand-in's bytes.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "docs/api/mivo_callback_bridge.h"
#include "docs/api/mivo_doc_service_testing.h"
#include "docs/api/mivo_docs_impl.h"
#include "docs/api/mivo_docs_testing.h"
#include "docs/api/mivo_folio_test_host.h"
#include "docs/api/mivo_local_storage.h"
#include "docs/content/mivo_content_testing.h"
#include "docs/content/mivo_docs_file.h"
#include "testing/pdf/mivo_test_pdf.h"
#include "xplatform/common/mivofile.h"
#include "xplatform/common/mivofile_testdir.h"
#include "xplatform/common/mivotime.h"

namespace {

const ::testing::Environment* const g_host_environment =
    ::testing::AddGlobalTestEnvironment(
        new mivo_docs_testing::FolioTestHost::Environment());

// Every callback, by sequence number; a page image's "downloading" notice,
// download and upload progress and the conversion statuses on the way are
// not final answers.
class Ledger {
 public:
  void Add(unsigned seq, int slot, int error, bool final,
           const std::string& note = "") {
    std::lock_guard<std::mutex> hold(lock_);
    Entry& entry = entries_[seq];
    entry.slot = slot;
    entry.trail += " " + std::to_string(slot) + ":" + std::to_string(error) +
                   note + (final ? "!" : "");
    if (closed_) ++entry.after_close;
    if (entry.finals != 0) ++entry.after_final;
    if (final) {
      ++entry.finals;
      entry.error = error;
    }
    changed_.notify_all();
  }
  // Waits until every one of `seqs` has a final answer; false when one
  // still has none at `deadline`.
  bool WaitForFinals(const std::vector<unsigned>& seqs,
                     std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_until(hold, deadline, [&] {
      for (unsigned seq : seqs) {
        auto found = entries_.find(seq);
        if (found == entries_.end() || found->second.finals == 0) return false;
      }
      return true;
    });
  }
  // Marks the library shut down: every callback from now on is late, until
  // Reopen.
  void Close() {
    std::lock_guard<std::mutex> hold(lock_);
    closed_ = true;
    changed_.notify_all();
  }
  void Reopen() {
    std::lock_guard<std::mutex> hold(lock_);
    closed_ = false;
  }
  // Waits until `seq` reported conversion status `status`.
  bool WaitForStatus(unsigned seq, unsigned status) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(60), [&] {
      return conversions_[seq].first == status;
    });
  }
  bool WaitClosed() {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(60),
                             [this] { return closed_; });
  }
  // The slot of the last callback of `seq`.
  int Slot(unsigned seq) {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = entries_.find(seq);
    return found == entries_.end() ? -1 : found->second.slot;
  }
  // Every callback of `seq` as "slot:error[note]", a final one marked "!".
  std::string Trail(unsigned seq) {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = entries_.find(seq);
    return found == entries_.end() ? " none" : found->second.trail;
  }
  int AfterClose(unsigned seq) {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = entries_.find(seq);
    return found == entries_.end() ? 0 : found->second.after_close;
  }
  // Callbacks of `seq` after its first final answer.
  int AfterFinal(unsigned seq) {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = entries_.find(seq);
    return found == entries_.end() ? 0 : found->second.after_final;
  }
  int Finals(unsigned seq) {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = entries_.find(seq);
    return found == entries_.end() ? 0 : found->second.finals;
  }
  int Error(unsigned seq) {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = entries_.find(seq);
    return found == entries_.end() ? 1 : found->second.error;
  }
  // Pages of each split file of a successful load.
  void SetPages(unsigned seq, int pages) {
    std::lock_guard<std::mutex> hold(lock_);
    pages_[seq] = pages;
  }
  int Pages(unsigned seq) {
    std::lock_guard<std::mutex> hold(lock_);
    return pages_[seq];
  }
  // The conversion status and file id of an upload's latest status report.
  void SetConversion(unsigned seq, unsigned status, const std::string& fileId) {
    std::lock_guard<std::mutex> hold(lock_);
    conversions_[seq] = {status, fileId};
  }
  std::pair<unsigned, std::string> Conversion(unsigned seq) {
    std::lock_guard<std::mutex> hold(lock_);
    return conversions_[seq];
  }

 private:
  struct Entry {
    int slot = -1;
    int finals = 0;
    int error = 0;
    int after_close = 0;  // callbacks while the library was shut down
    int after_final = 0;  // callbacks after the first final answer
    std::string trail;
  };
  bool closed_ = false;
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<unsigned, Entry> entries_;
  std::map<unsigned, int> pages_;
  std::map<unsigned, std::pair<unsigned, std::string>> conversions_;
};

Ledger g_ledger;

void OnInit(unsigned seq, int error, void*) {
  g_ledger.Add(seq, MIVO::kSlotInit, error, true);
}
void OnLoad(unsigned seq, int error, int, const char*,
            const MivoDocsSplitFile* files, int count, void*) {
  int pages = 0;
  for (int i = 0; files != nullptr && i < count; ++i) {
    pages += files[i].page_count;
  }
  g_ledger.SetPages(seq, pages);
  g_ledger.Add(seq, MIVO::kSlotLoad, error, true);
}
// A page-image callback of any request at or after this number shuts the
// library down from inside the callback (0: none does).
std::atomic<unsigned> g_uninit_from_page{0};

void OnPageImage(unsigned seq, int error, MivoDocsStatus status,
                 MivoDocsImageSource, const MivoDocsPageReply*, void*) {
  const bool notice = status == KMivoDocsDownloading && error == 0;
  g_ledger.Add(seq, MIVO::kSlotPageImage, error, !notice);
  unsigned from = g_uninit_from_page.load();
  if (from != 0 && seq >= from &&
      g_uninit_from_page.compare_exchange_strong(from, 0)) {
    MIVO::MivoDocsImpl::GetInstance()->Uninit();
    g_ledger.Close();
  }
}
void OnFileInfo(unsigned seq, int error, const MivoDocsFileInfo*, void*) {
  g_ledger.Add(seq, MIVO::kSlotQueryFileInfo, error, true);
}
void OnSaveAs(unsigned seq, int error, void*) {
  g_ledger.Add(seq, MIVO::kSlotFileSaveAs, error, true);
}
void OnCacheSave(unsigned seq, int error, void*) {
  g_ledger.Add(seq, MIVO::kSlotDownloadCache, error, true);
}
void OnCacheExist(unsigned seq, int error, bool, void*) {
  g_ledger.Add(seq, MIVO::kSlotCacheExist, error, true);
}
void OnDownloading(unsigned seq, int error, const MivoProgress*, void*) {
  g_ledger.Add(seq, MIVO::kSlotDownloading, error, false);
}
// An upload ends with an uploading callback that carries an error, or with
// the conversion status that ends its conversion: 16 (converted, with the
// file id), 32 (a status the library does not know) or a final failure
// (64 and up); or with an error of a conversion step. Progress and the
// statuses 1, 2, 4 and 8 are on the way.
void OnUploading(unsigned seq, int error, const char*, const MivoProgress*,
                 void*) {
  g_ledger.Add(seq, MIVO::kSlotUploading, error, error != 0);
}
bool IsOnTheWay(unsigned status) {
  return status == 1 || status == 2 || status == 4 || status == 8;
}
void OnConvertStatus(unsigned seq, int error, const MivoDocsConvertInfo* info,
                     void*) {
  const unsigned status = info != nullptr ? info->status : 0;
  g_ledger.SetConversion(seq, status, info != nullptr ? info->file_id : "");
  g_ledger.Add(seq, MIVO::kSlotConvertStatus, error,
               error != 0 || !IsOnTheWay(status),
               "/" + std::to_string(status));
}

constexpr unsigned kAppId = 63;
// Bounds of the growth of the live heap's peak and of the peak resident
// size over one fault run. A load result takes about 41 KB per page (its
// records have fixed text fields), 41 MB for the largest document here;
// the resident size also holds what the sanitizer keeps of freed memory.
constexpr size_t kHeapGrowthBound = size_t{96} << 20;
constexpr long kRssGrowthBoundKib = 512 * 1024;
constexpr char kCdn[] = "https://cdn1.test";

std::string Contents(const std::string& path) {
  std::string content;
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return content;
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) {
    content.append(buffer, got);
  }
  fclose(file);
  return content;
}

// Every regular file below `folder`, path -> bytes, skipping the folders
// named in `skip`.
void Snapshot(const std::string& folder, const std::set<std::string>& skip,
              std::map<std::string, std::string>* out) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (skip.count(path) == 0) Snapshot(path, skip, out);
    } else {
      (*out)[path] = Contents(path);
    }
  }
  closedir(dir);
}

// The controller started against the stand-in, and the workload.
class DocsWorkloadTest : public mivo::testing::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    MIVO_REQUIRE_STANDIN_HOST();
    impl_ = MIVO::MivoDocsImpl::GetInstance();
    mivo_docs_testing::SetCallbacks(
        impl_,
        {{MIVO::kSlotInit, reinterpret_cast<void*>(&OnInit)},
         {MIVO::kSlotLoad, reinterpret_cast<void*>(&OnLoad)},
         {MIVO::kSlotPageImage, reinterpret_cast<void*>(&OnPageImage)},
         {MIVO::kSlotQueryFileInfo, reinterpret_cast<void*>(&OnFileInfo)},
         {MIVO::kSlotFileSaveAs, reinterpret_cast<void*>(&OnSaveAs)},
         {MIVO::kSlotDownloadCache, reinterpret_cast<void*>(&OnCacheSave)},
         {MIVO::kSlotCacheExist, reinterpret_cast<void*>(&OnCacheExist)},
         {MIVO::kSlotDownloading, reinterpret_cast<void*>(&OnDownloading)},
         {MIVO::kSlotUploading, reinterpret_cast<void*>(&OnUploading)},
         {MIVO::kSlotConvertStatus,
          reinterpret_cast<void*>(&OnConvertStatus)}});
    ASSERT_TRUE(mivofile_mkdirs(Path("served").c_str()));
    ASSERT_TRUE(mivofile_mkdirs(Path("saved").c_str()));
    ASSERT_TRUE(mivofile_mkdirs(Path("uploads").c_str()));
    ASSERT_TRUE(Host().Ok("docs-reset"));
    ASSERT_TRUE(mivo_docs_testing::RegisterApp(Host(), kAppId,
                                               std::string(32, 'f')));
    ASSERT_TRUE(Host().Ok("preference " + std::to_string(kAppId) + " {}"));
    // Objects addressed by path: "/bucket/<hash>".
    ASSERT_TRUE(Host().Ok("docs-oss-endpoint 127.0.0.2"));
    ASSERT_EQ(0, impl_->SetCacheDirectory(Path("cache")));
    ASSERT_NO_FATAL_FAILURE(Start());
  }

  void Start() {
    const std::string sign(32, 'f');
    const unsigned init = impl_->Init(
        kAppId, reinterpret_cast<const unsigned char*>(sign.data()), 32,
        Path("app"));
    ASSERT_TRUE(g_ledger.WaitForFinals(
        {init}, std::chrono::steady_clock::now() + std::chrono::seconds(60)));
    ASSERT_EQ(g_ledger.Error(init), 0);
  }

  void TearDown() override {
    if (impl_ != nullptr) {
      Host().Ok("faults stop");
      impl_->Uninit();
      MIVO::SetDocsCacheDirectory("");
    }
    FileTest::TearDown();
  }

  mivo_testing::StandInHost& Host() {
    return *mivo_docs_testing::FolioTestHost::Get().standin();
  }

  // Serves `plain`, its head encrypted, as page file `name` of `hash`.
  void ServePage(const std::string& hash, const std::string& name,
                 const std::string& plain) {
    const std::string bytes = MIVO::testing::EncryptHead(plain, 1024);
    const std::string local = Path("served/" + hash + "_" + name);
    WriteFile(local, bytes);
    ASSERT_TRUE(Host().Ok("file /" + hash + "/" + name + " " + local));
    // The cache keeps a page file under its name without the extension.
    served_[hash + "/" + name.substr(0, name.rfind('.'))] = bytes;
  }

  static std::string Url(const std::string& hash, const std::string& name) {
    return std::string(kCdn) + "/" + hash + "/" + name + "?auth_key=" +
           std::to_string(mivo_time() + 3600) + "-0-0-k";
  }

  // A document of `hash` in one split file whose page files each hold
  // `pages` pages; `extra` adds members to the reply.
  std::string Document(const std::string& hash, int files, int pages,
                       const std::string& extra = "") {
    std::string data;
    for (int f = 1; f <= files; ++f) {
      const std::string name = hash + "p" + std::to_string(f) + ".pdf";
      std::vector<mivo_testing::TestPdfPage> content;
      for (int p = 0; p < pages; ++p) {
        mivo_testing::TestPdfPage page;
        page.width = 160;
        page.height = 120;
        page.shapes = {mivo_testing::MakeRect(
            10, 10, 40 + 10 * p, 30,
            {static_cast<uint8_t>(40 * f), static_cast<uint8_t>(30 * p), 90})};
        content.push_back(page);
      }
      ServePage(hash, name, mivo_testing::MakeTestPdf(content, nullptr, 2000));
      if (!data.empty()) data += ",";
      data += "{\"file_urls\":[\"" + Url(hash, name) +
              "\"],\"page_data\":[[160,120,0," + std::to_string(pages) + "]]}";
    }
    return "{\"file_hash\":\"" + hash +
           "\",\"file_type\":1,\"expect_file_type\":8,\"file_name\":\"" +
           hash + ".pptx\",\"cdn_hosts\":[\"" + kCdn +
           "\"],\"split_file_list\":[{\"file_name\":\"" + hash +
           ".pdf\",\"file_size\":100,\"page_count\":" +
           std::to_string(files * pages) + ",\"split_data\":[" + data + "]}]" +
           extra + "}";
  }

  // The documents of the workload at the stand-in: three to load (the
  // first with a source file to save and file information) and one to save
  // into the cache.
  void PrepareDocuments(const std::string& tag) {
    for (int i = 0; i < 3; ++i) {
      loads_[i] =
          mivo_docs_testing::VersionHash(tag + static_cast<char>('A' + i));
      std::string extra;
      if (i == 0) {
        served_original_ = std::string(50000, 'o');
        const std::string local = Path("served/" + tag + "original.pptx");
        WriteFile(local, served_original_);
        ASSERT_TRUE(Host().Ok("file /" + loads_[0] + "/orig.pptx " + local));
        extra = ",\"original_file_urls\":[\"" + Url(loads_[0], "orig.pptx") +
                "\"],\"file_urls\":[\"u1\"]";
      }
      ASSERT_TRUE(Host().Ok("docs-access F" + loads_[i] + " " +
                            Document(loads_[i], 2, i + 1, extra)));
    }
    cached_ = mivo_docs_testing::VersionHash(tag + "K");
    ASSERT_TRUE(
        Host().Ok("docs-access F" + cached_ + " " + Document(cached_, 3, 1)));
  }

  // Access replies of a hostile service, each small, each meant to make the
  // library allocate without bound, overflow a count or cut a page into
  // one strip per unit: a page one unit wide and 2^31 - 1 high, 10000 such
  // pages 100000 high, a count overflowing int64 after a first run, 1000
  // pages in one file through 16 CDN hosts of 8000 bytes each (each page
  // holding its own copy of the list would take 128 MB), and 17 hosts. Every load and the file information of the overflowing reply
  // must end in one answer, with memory that stays bounded.
  void PrepareHostileReplies(const std::string& tag) {
    hostile_.clear();
    // Each under a hash of its own: a document is found again by its hash.
    auto reply = [&](const std::string& hash, const std::string& hosts,
                     const std::string& runs,
                     const std::string& pageCount = "1") {
      return "{\"file_hash\":\"" + hash + "\",\"file_type\":1,"
             "\"expect_file_type\":8,\"file_name\":\"x.pptx\","
             "\"cdn_hosts\":[" + hosts + "],\"split_file_list\":[{"
             "\"file_name\":\"x.pdf\",\"page_count\":" + pageCount +
             ",\"split_data\":[{\"file_urls\":[\"" + Url(hash, "x1.pdf") +
             "\"],\"page_data\":[" + runs + "]}]},{\"page_count\":1}]}";
    };
    const std::string cdn = std::string("\"") + kCdn + "\"";
    std::string longHosts, manyHosts;
    for (int i = 0; i < 17; ++i) {
      const std::string host =
          "\"https://h" + std::to_string(i) + "." + std::string(8000, 'c') + "\"";
      if (i < 16) longHosts += (i ? "," : "") + host;
      manyHosts += std::string(i ? "," : "") + "\"https://m" + std::to_string(i) +
                   ".test\"";
    }
    const std::pair<const char*, std::string> replies[] = {
        {"W", reply(tag + "XW", cdn, "[1,2147483647,0,1]")},
        {"T", reply(tag + "XT", cdn, "[1,100000,0,10000]")},
        {"O", reply(tag + "XO", cdn, "[10,10,0,1],[10,10,0,9223372036854775807]",
                    "9223372036854775807")},
        {"L", reply(tag + "XL", longHosts, "[160,120,0,1000]")},
        {"M", reply(tag + "XM", manyHosts, "[160,120,0,1]")},
    };
    for (const auto& r : replies) {
      hostile_.push_back("F" + tag + "X" + r.first);
      ASSERT_TRUE(Host().Ok("docs-access " + hostile_.back() + " " + r.second));
    }
  }

  // A PDF file to upload and the hash the library computes for it.
  struct UploadFile {
    std::string path;
    std::string hash;
  };
  // How an upload goes at the stand-in: through the object store or the
  // multipart upload (then polled 8, 16), or a file the service already has
  // ("known": converted and polled 8, 16; "converting": polled 8 for ever).
  enum class UploadWay { kObjectStore, kMultipart, kKnown, kConverting };

  // Writes one PDF file per entry of `ways`, with content of its own (the
  // tag and the index follow the document's end), and scripts the stand-in.
  void PrepareUploads(const std::string& tag,
                      const std::vector<UploadWay>& ways) {
    uploads_.clear();
    for (size_t i = 0; i < ways.size(); ++i) {
      mivo_testing::TestPdfPage page;
      page.width = 200;
      page.height = 150;
      page.shapes = {mivo_testing::MakeRect(
          20, 20, 60 + 10 * static_cast<double>(i), 40, {120, 40, 200})};
      const std::string content = mivo_testing::MakeTestPdf({page}) + "%" +
                                  tag + std::to_string(i) + "\n";
      const std::string name = tag + "-up" + std::to_string(i) + ".pdf";
      UploadFile file{Path("uploads/" + name), MIVO::Md5Hex(content)};
      WriteFile(file.path, content);
      switch (ways[i]) {
        case UploadWay::kObjectStore:
          ASSERT_TRUE(Host().Ok("docs-uploads oss " + file.hash));
          break;
        case UploadWay::kMultipart:
          ASSERT_TRUE(Host().Ok("docs-uploads sfs " + file.hash));
          break;
        case UploadWay::kKnown:
        case UploadWay::kConverting:
          ASSERT_TRUE(Host().Ok(
              "docs-status " + file.hash +
              (ways[i] == UploadWay::kKnown ? " 2,8,16" : " 2,8")));
          ASSERT_TRUE(Host().Ok("docs-convert " + file.hash + " 4 1"));
          break;
      }
      uploads_.push_back(file);
    }
  }

  struct Workload {
    std::vector<unsigned> all;
    std::vector<unsigned> pages;  // also in `all`
    std::vector<unsigned> uploads;  // of `uploads_`, in order; also in `all`
    unsigned loads[3] = {};
    unsigned save_as = 0;
    unsigned cache_save = 0;
    std::string save_to;
  };
  // Asks for everything but the page images, which need the loads.
  Workload StartWorkload(const std::string& saveTo) {
    Workload w;
    for (const UploadFile& file : uploads_) {
      w.uploads.push_back(impl_->Upload(file.path, 1));
    }
    for (int i = 0; i < 3; ++i) w.loads[i] = impl_->LoadPdf("F" + loads_[i], "");
    w.save_to = saveTo;
    w.save_as = impl_->FileSaveAS("F" + loads_[0], saveTo);
    w.cache_save = impl_->FileCacheSave("F" + cached_, "");
    w.all = {w.loads[0], w.loads[1], w.loads[2], w.save_as, w.cache_save,
             impl_->QueryFileInfo("F" + loads_[0]),
             impl_->QueryCahceExist("F" + cached_, ""),
             impl_->QueryCahceExist("F" + loads_[1], "")};
    w.all.insert(w.all.end(), w.uploads.begin(), w.uploads.end());
    return w;
  }
  // Once the loads are answered: the page images of every page of every
  // loaded document, each document in turn while the others' pages may
  // still be downloading. False when a load stays unanswered.
  bool RequestPages(Workload* w,
                    std::chrono::steady_clock::time_point deadline) {
    const std::vector<unsigned> loads(w->loads, w->loads + 3);
    if (!g_ledger.WaitForFinals(loads, deadline)) return false;
    for (int i = 0; i < 3; ++i) {
      if (g_ledger.Error(w->loads[i]) != 0) continue;
      for (int page = 1; page <= g_ledger.Pages(w->loads[i]); ++page) {
        w->pages.push_back(impl_->GetPdfPageImage(
            "F" + loads_[i], {static_cast<uint32_t>(page), 1.0f, 0}));
        w->all.push_back(w->pages.back());
      }
    }
    return true;
  }

  // What request `seq` of workload `w` is, for failure messages.
  static std::string Kind(const Workload& w, unsigned seq) {
    for (unsigned load : w.loads) {
      if (load == seq) return "a load";
    }
    for (unsigned upload : w.uploads) {
      if (upload == seq) return "an upload";
    }
    for (unsigned page : w.pages) {
      if (page == seq) return "a page request";
    }
    if (seq == w.save_as) return "the save-as";
    if (seq == w.cache_save) return "the cache save";
    return "a query";
  }

  std::string loads_[3];
  std::string cached_;
  std::map<std::string, std::string> served_;  // "hash/name" -> bytes
  std::string served_original_;  // the source file of the save-as
  std::vector<UploadFile> uploads_;  // of the next workload
  std::vector<std::string> hostile_;  // file ids of hostile access replies
  MIVO::MivoDocsImpl* impl_ = nullptr;
};

struct FaultRunCase {
  unsigned seed;
  int percent;
};

class DocsFaultRunTest : public DocsWorkloadTest,
                         public ::testing::WithParamInterface<FaultRunCase> {};

TEST_P(DocsFaultRunTest, EveryRequestIsAnsweredOnceAndKeptFilesAreWhole) {
  const FaultRunCase run = GetParam();
  const std::string tag = "R" + std::to_string(run.seed);
  ASSERT_NO_FATAL_FAILURE(PrepareDocuments(tag));
  ASSERT_NO_FATAL_FAILURE(PrepareUploads(
      tag, {UploadWay::kObjectStore, UploadWay::kMultipart,
            UploadWay::kObjectStore, UploadWay::kMultipart,
            UploadWay::kKnown}));
  const std::set<std::string> libraryFolders = {Path("cache"), Path("app"),
                                                Path("saved")};
  std::map<std::string, std::string> before;
  Snapshot(dir_, libraryFolders, &before);

  ASSERT_NO_FATAL_FAILURE(PrepareHostileReplies(tag));

  ASSERT_TRUE(Host().Ok("faults start " + std::to_string(run.seed) + " " +
                        std::to_string(run.percent)));
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(90);
  const long rssBefore = mivo_docs_testing::StatusKib("VmRSS");
  mivo_docs_testing::ResetPeakRss();
  mivo_docs_testing::HeapPeakSampler heap;
  Workload w = StartWorkload(Path("saved/copy.pptx"));
  for (const std::string& fileId : hostile_) {
    w.all.push_back(impl_->LoadPdf(fileId, ""));
  }
  w.all.push_back(impl_->QueryFileInfo(hostile_[2]));
  ASSERT_TRUE(RequestPages(&w, deadline)) << "a load unanswered";
  const bool answered = g_ledger.WaitForFinals(w.all, deadline);
  for (unsigned seq : w.all) {
    if (g_ledger.Finals(seq) == 0) {
      ADD_FAILURE() << "seq " << seq << " unanswered at the deadline:"
                    << g_ledger.Trail(seq);
    }
  }
  const long rssPeak = mivo_docs_testing::StatusKib("VmHWM");
  const size_t heapGrowth = heap.Stop();
  ASSERT_TRUE(Host().Ok("faults stop"));
  const std::string counts = Host().Command("faults counts");
  // Late answers of anything still running arrive before uninit returns.
  impl_->Uninit();
  impl_ = nullptr;
  MIVO::SetDocsCacheDirectory("");

  EXPECT_TRUE(answered) << "an answer never came";
  // The workload's own documents are a few kilobytes; what a hostile reply
  // could make the library allocate would be gigabytes.
  const long growthKib = rssPeak - rssBefore;
  EXPECT_LT(growthKib, kRssGrowthBoundKib)
      << "peak resident size grew by " << growthKib << " KiB";
  EXPECT_LT(heapGrowth, kHeapGrowthBound)
      << "the live heap grew by " << heapGrowth << " bytes at its peak";
  size_t succeeded = 0, finals = 0;
  for (unsigned seq : w.all) {
    EXPECT_EQ(g_ledger.Finals(seq), 1) << "seq " << seq << ":"
                                       << g_ledger.Trail(seq);
    finals += static_cast<size_t>(g_ledger.Finals(seq));
    if (g_ledger.Error(seq) == 0) ++succeeded;
  }
  // An upload's final answer is its last; a converted one names the
  // document the service made of its file.
  size_t converted = 0;
  for (size_t i = 0; i < w.uploads.size(); ++i) {
    const unsigned seq = w.uploads[i];
    EXPECT_EQ(g_ledger.AfterFinal(seq), 0)
        << "upload " << i << " seq " << seq << ":" << g_ledger.Trail(seq);
    const auto conversion = g_ledger.Conversion(seq);
    if (g_ledger.Error(seq) == 0 && conversion.first == 16) {
      ++converted;
      EXPECT_EQ(conversion.second, "fid-" + uploads_[i].hash.substr(0, 16))
          << "upload " << i;
    }
  }

  // Files kept as complete hold the served bytes; partial ones carry
  // their "_tmp" suffix.
  std::map<std::string, std::string> cache;
  Snapshot(Path("cache"), {}, &cache);
  size_t mismatches = 0;
  size_t complete = 0;
  for (const auto& file : cache) {
    const std::string relative = file.first.substr(Path("cache/").size());
    auto served = served_.find(relative);
    if (served == served_.end()) continue;
    ++complete;
    if (file.second != served->second) {
      ++mismatches;
      const std::string& got = file.second;
      const std::string& want = served->second;
      size_t at = 0;
      while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
      ADD_FAILURE() << relative << " differs from the served bytes: "
                    << got.size() << " bytes of " << want.size()
                    << ", the first difference at byte " << at;
    }
  }
  if (g_ledger.Error(w.save_as) == 0) {
    ++complete;
    if (ReadFile(w.save_to) != served_original_) {
      ++mismatches;
      ADD_FAILURE() << "the saved copy differs from the original";
    }
  }
  if (g_ledger.Error(w.cache_save) == 0) {
    for (int f = 1; f <= 3; ++f) {
      const std::string name = cached_ + "/" + cached_ + "p" + std::to_string(f);
      EXPECT_EQ(cache.count(Path("cache/" + name)), 1u)
          << name << " missing after a successful cache save";
    }
  }
  std::map<std::string, std::string> after;
  Snapshot(dir_, libraryFolders, &after);
  EXPECT_TRUE(before == after) << "files outside the cache changed";

  // The run's figures, for the record.
  const std::string figures =
      "seed " + std::to_string(run.seed) + ": operations " +
      std::to_string(w.all.size()) + ", succeeded " +
      std::to_string(succeeded) + ", final answers " + std::to_string(finals) +
      ", uploads " + std::to_string(w.uploads.size()) + ", converted " +
      std::to_string(converted) +
      ", complete files checked " + std::to_string(complete) +
      ", peak RSS growth " + std::to_string(growthKib) + " KiB" +
      ", peak live heap growth " + std::to_string(heapGrowth >> 10) + " KiB" +
      ", mismatches " + std::to_string(mismatches) + ", faults " + counts;
  RecordProperty("figures", figures);
  printf("fault run %s\n", figures.c_str());
}

INSTANTIATE_TEST_SUITE_P(Seeds, DocsFaultRunTest,
                         ::testing::Values(FaultRunCase{11, 20},
                                           FaultRunCase{23, 30},
                                           FaultRunCase{37, 40}),
                         [](const ::testing::TestParamInfo<FaultRunCase>& info) {
                           return "Seed" + std::to_string(info.param.seed);
                         });

// Shutdown while loads, page downloads, a save-as, a cache save, uploads to
// both stores and a conversion run - from another thread, and from inside a
// page-image callback - answers each request exactly once and nothing after
// uninit returned; a new start-up then completes the same workload, its
// uploads converted.
TEST_F(DocsWorkloadTest, UninitDuringWorkThenTheSameWorkloadCompletes) {
  for (bool fromCallback : {false, true}) {
    SCOPED_TRACE(fromCallback ? "from a callback" : "from another thread");
    const std::string tag = fromCallback ? "UC" : "UT";
    if (!impl_->IsInited()) {
      ASSERT_NO_FATAL_FAILURE(Start());
    }
    ASSERT_NO_FATAL_FAILURE(PrepareDocuments(tag));
    // The page files are held unanswered while the shutdown comes.
    std::vector<std::string> held;
    for (int i = 0; i < 3; ++i) {
      for (int f = 1; f <= 2; ++f) {
        held.push_back("/" + loads_[i] + "/" + loads_[i] + "p" +
                       std::to_string(f) + ".pdf");
        ASSERT_TRUE(Host().Ok("fault " + held.back() + " hang"));
      }
    }
    // So are the uploads' transfers; the third upload's conversion is
    // polled until the shutdown.
    ASSERT_NO_FATAL_FAILURE(PrepareUploads(
        tag + "1", {UploadWay::kObjectStore, UploadWay::kMultipart,
                    UploadWay::kConverting}));
    const std::string object = "/bucket/" + uploads_[0].hash;
    for (const std::string& path : {object, std::string("/sfs/upload")}) {
      held.push_back(path);
      ASSERT_TRUE(Host().Ok("fault " + path + " hang"));
    }
    const size_t multipartBefore = Host().RequestsFor("/sfs/upload").size();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(60);
    Workload first = StartWorkload(Path("saved/" + tag + "1.pptx"));
    if (fromCallback) g_uninit_from_page.store(first.loads[2] + 1);
    ASSERT_TRUE(RequestPages(&first, deadline));
    if (fromCallback) {
      ASSERT_TRUE(g_ledger.WaitClosed());
    } else {
      ASSERT_TRUE(Host().WaitForMoreRequestsFor(object, 0));
      ASSERT_TRUE(
          Host().WaitForMoreRequestsFor("/sfs/upload", multipartBefore));
      // Both transfers and at least one page file.
      ASSERT_GE(Host().WaitForHeld(3), 3u) << "no page file asked for";
      ASSERT_TRUE(g_ledger.WaitForStatus(first.uploads[2], 8));
      std::thread closer([this] {
        impl_->Uninit();
        g_ledger.Close();
      });
      closer.join();
    }
    for (const std::string& path : held) {
      ASSERT_TRUE(Host().Ok("fault " + path + " clear"));
    }
    ASSERT_TRUE(Host().Ok("release"));
    for (unsigned seq : first.all) {
      EXPECT_LE(g_ledger.Finals(seq), 1)
          << "seq " << seq << ":" << g_ledger.Trail(seq);
    }

    g_ledger.Reopen();
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(PrepareUploads(
        tag + "2", {UploadWay::kObjectStore, UploadWay::kMultipart,
                    UploadWay::kKnown}));
    Workload second = StartWorkload(Path("saved/" + tag + "2.pptx"));
    ASSERT_TRUE(RequestPages(&second,
                             std::chrono::steady_clock::now() +
                                 std::chrono::seconds(60)));
    ASSERT_TRUE(g_ledger.WaitForFinals(
        second.all, std::chrono::steady_clock::now() + std::chrono::seconds(60)));
    const std::set<unsigned> pages(second.pages.begin(), second.pages.end());
    for (unsigned seq : second.all) {
      EXPECT_EQ(g_ledger.Finals(seq), 1)
          << "seq " << seq << ":" << g_ledger.Trail(seq);
      // With five page requests of a document pending, the oldest is
      // dropped.
      if (pages.count(seq) != 0 &&
          g_ledger.Error(seq) == kMivoDocsRequestDropped) {
        continue;
      }
      EXPECT_EQ(g_ledger.Error(seq), 0) << "seq " << seq;
    }
    EXPECT_TRUE(ReadFile(second.save_to) == served_original_);
    for (size_t i = 0; i < second.uploads.size(); ++i) {
      EXPECT_EQ(g_ledger.Conversion(second.uploads[i]).first, 16u)
          << "upload " << i << " converted";
    }
    // By now whatever the first run still held has long ended. From inside
    // a callback, answers that other threads had queued behind the shutdown
    // (a dropped page request's -113, a stopped download's error) still
    // follow it; page requests still queued are answered before it returns.
    const std::set<unsigned> uploads(first.uploads.begin(),
                                     first.uploads.end());
    // Every request of the first run ended exactly once: page requests
    // answered "downloading" and uploads in flight included.
    for (unsigned seq : first.all) {
      EXPECT_EQ(g_ledger.Finals(seq), 1)
          << "seq " << seq << " (slot " << g_ledger.Slot(seq)
          << "):" << g_ledger.Trail(seq) << " of " << Kind(first, seq);
    }
    for (unsigned seq : first.all) {
      if (fromCallback && uploads.count(seq) == 0 &&
          g_ledger.Error(seq) != kMivoDocsPageNotAvailable) {
        continue;
      }
      EXPECT_EQ(g_ledger.AfterClose(seq), 0)
          << "seq " << seq << " (slot " << g_ledger.Slot(seq) << ", error "
          << g_ledger.Error(seq) << ") answered after uninit";
    }
    impl_->Uninit();
  }
}

}  // namespace
