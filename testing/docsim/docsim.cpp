// docsim: the stand-in document library (see docsim_control.h). All state
// lives under one mutex; answers are functions queued for the "docs_mt"
// thread, which calls the registered callback without holding the lock.
#include <pthread.h>

#include <rapidjson/document.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "include/mivo_folio.h"
#include "testing/docsim/docsim_control.h"

namespace {

// ---------------------------------------------------------------- state

struct VirtualSpec {
  int32_t number, width, height;
};
struct PageSpec {
  int32_t number = 0, width = 0, height = 0, split = 0;
  std::string notes, thumbnail;
  std::vector<VirtualSpec> virtual_pages;
};
struct RecordSpec {
  std::string name, urls;
  std::vector<PageSpec> pages;
};
struct DocumentSpec {
  int32_t type = 0;
  std::string name;
  std::string image;  // "" for pixels in memory
  std::vector<RecordSpec> records;
};
// The kind decides what `value` means: a progress rate, an error code or a conversion status. Only
// kStatus uses file_id.
struct UploadStep {
  enum Kind { kProgress, kUploadError, kStatus, kConvertError, kRefused } kind;
  double value = 0;
  std::string file_id;
};

// One registration slot per callback kind.
enum Slot {
  // The order is free, but kSlotCount must stay last because it sizes State::slots.
  kInit, kUploading, kConvert, kCancelUpload, kLoad, kPageImage, kFileInfo,
  kSaveAs, kDownloadCache, kCacheExist, kCancelCache, kDownloading,
  kCancelSaveAs, kSlotCount
};
// The callback's type is erased here; the slot alone tells which type Registered has to cast it
// back to.
struct Registration {
  void* callback = nullptr;
  void* context = nullptr;
};

// The thread that delivers one init-to-uninit session's answers.
struct Worker {
  // Shared between State and the thread itself, so the stop flag outlives the moment State lets go
  // of the worker.
  std::thread thread;
  // Guarded by State::mutex. It belongs to one worker, so stopping an old session cannot stop the
  // thread of a new one.
  bool stop = false;
};

// One condition variable serves both the workers and docsim_wait_idle, which wait for different
// things, so changes are announced with notify_all.
struct State {
  std::mutex mutex;
  std::condition_variable changed;
  Registration slots[kSlotCount];
  std::vector<std::string> log;
  std::map<std::string, DocumentSpec> documents;
  std::deque<std::vector<UploadStep>> upload_scripts;
  // Function name to error, used up by the next call that asks TakeFailure for that name.
  std::map<std::string, int> fail_next;
  std::set<std::string> malformed;
  std::deque<std::function<void()>> tasks;
  std::shared_ptr<Worker> worker;
  int init_error = 0;
  // While set, workers leave queued answers where they are; a callback already running goes on.
  bool hold = false;
  // A count and not a flag: a callback that calls uninit and then init is still running on its
  // detached thread while the new session's worker may start another.
  int running = 0;
  bool initialised = false;
  unsigned sequence = 0;
  uint64_t delivered = 0;
  // The settings, kept and reported as the library keeps them: the custom
  // configuration until uninit, the others until reset.
  bool rgba = true;
  bool test_env = false;
  std::string cache_directory;
  std::map<std::string, std::string> custom_config;
  std::set<std::string> handed_texts;  // what get_custom_config handed out
  // Session keys were given for the next start-up, and the running session
  // is one of its own (MIVO_DOCS_OWN_SESSION_KEY).
  bool own_pending = false;
  bool own_session = false;
};

State& S() {
  static State* state = new State;  // used by threads at exit
  return *state;
}

// Set by WorkerLoop for its own thread, so that docsim_wait_idle can tell it was called from a
// callback.
thread_local bool t_on_docs_mt = false;

// ------------------------------------------------------------ call log

std::string Quote(const char* text) {
  std::string out = "\"";
  for (const char* p = text != nullptr ? text : ""; *p != 0; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Two lower-case digits a byte: 0A FF gives "0aff". Null bytes give an empty text whatever the
// length says.
std::string Hex(const unsigned char* bytes, unsigned length) {
  std::string out;
  char pair[3];
  for (unsigned i = 0; bytes != nullptr && i < length; ++i) {
    snprintf(pair, sizeof pair, "%02x", bytes[i]);
    out += pair;
  }
  return out;
}

// Appends {"fn":name<fields>}; fields start with a comma.
void Log(const char* fn, const std::string& fields = "") {
  // Takes the mutex, which is not recursive, so no caller may hold it already.
  std::lock_guard<std::mutex> hold(S().mutex);
  S().log.push_back(std::string("{\"fn\":\"") + fn + "\"" + fields + "}");
}

// The overloads choose the JSON form by argument type. Callers cast unsigned values to long long
// because an unsigned argument would be ambiguous between the long long, bool and double versions.
std::string Field(const char* key, const char* text) {
  return std::string(",\"") + key + "\":" + Quote(text);
}
std::string Field(const char* key, long long value) {
  return std::string(",\"") + key + "\":" + std::to_string(value);
}
std::string Field(const char* key, bool value) {
  return std::string(",\"") + key + "\":" + (value ? "true" : "false");
}
std::string Field(const char* key, double value) {
  char text[64];
  // %g keeps at most six significant digits and drops trailing zeros: 1.0 is logged as 1 and 0.5
  // as 0.5.
  snprintf(text, sizeof text, "%g", value);
  return std::string(",\"") + key + "\":" + text;
}

// ------------------------------------------------------------- delivery

void WorkerLoop(std::shared_ptr<Worker> self) {
  pthread_setname_np(pthread_self(), "docs_mt");
  t_on_docs_mt = true;
  State& s = S();
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    // A stop wins over hold and over queued work, so a held session can still be ended.
    s.changed.wait(lock,
                   [&] { return self->stop || (!s.hold && !s.tasks.empty()); });
    if (self->stop) break;
    std::function<void()> task = std::move(s.tasks.front());
    s.tasks.pop_front();
    // Raised before the lock is released. Otherwise docsim_wait_idle could see an empty queue and
    // nothing running while the task was about to start.
    ++s.running;
    // The task must run unlocked: it takes the mutex itself, and the callback it makes may call
    // back into any function here.
    lock.unlock();
    task();
    lock.lock();
    --s.running;
    s.changed.notify_all();
  }
}

// Under the lock. A session's worker stops; answers still queued go.
std::shared_ptr<Worker> StopLocked() {
  // The caller holds the mutex, and must pass the returned worker to Finish after releasing it.
  // Joining under the lock would hang, since WorkerLoop needs the lock again to see the stop.
  State& s = S();
  std::shared_ptr<Worker> worker = std::move(s.worker);
  s.tasks.clear();
  s.initialised = false;
  s.own_session = false;
  // The custom configuration goes with the session. Registrations, documents and scripts are left
  // alone, so they serve the next session too.
  s.custom_config.clear();
  if (worker) worker->stop = true;
  s.changed.notify_all();
  return worker;
}

// Accepts null, for when no session was running. Joining means that no callback of the session is
// still running when the caller returns.
void Finish(const std::shared_ptr<Worker>& worker) {
  if (!worker) return;
  // Called from inside a callback, the thread cannot join itself. It is detached, and its own
  // reference to the worker keeps the stop flag alive until the loop sees it.
  if (worker->thread.get_id() == std::this_thread::get_id()) {
    worker->thread.detach();  // ends after the running callback
  } else {
    worker->thread.join();
  }
}

void Post(std::function<void()> task) {
  std::lock_guard<std::mutex> hold(S().mutex);
  if (!S().worker) return;  // not initialised: nothing answers
  S().tasks.push_back(std::move(task));
  S().changed.notify_all();
}

// Counts up before returning, so the first number is 1 and 0 stays free to mean a refused upload.
unsigned NextSequence() {
  std::lock_guard<std::mutex> hold(S().mutex);
  return ++S().sequence;
}

// Reads a registration as one pair; counts the delivery when one is set.
template <typename Fn>
bool Registered(Slot slot, Fn* callback, void** context) {
  // Callback and context are read under one lock, so a registration made meanwhile cannot mix an
  // old callback with a new context. The callback itself is called later, without the lock.
  std::lock_guard<std::mutex> hold(S().mutex);
  *callback = reinterpret_cast<Fn>(S().slots[slot].callback);
  *context = S().slots[slot].context;
  // Counted just before the callback is made, not after it returns. An answer with no callback
  // registered does not count.
  if (*callback != nullptr) ++S().delivered;
  return *callback != nullptr;
}

// The error of a failure asked for the next call of `fn`, consumed; 0 when
// none.
int TakeFailure(const char* fn) {
  // Erasing the entry makes the failure hit one call only. An entry holding 0 is used up too, but
  // has no effect.
  std::lock_guard<std::mutex> hold(S().mutex);
  auto it = S().fail_next.find(fn);
  if (it == S().fail_next.end()) return 0;
  const int error = it->second;
  S().fail_next.erase(it);
  return error;
}

// Unlike a failure from TakeFailure, this stays on until it is switched off or docsim_reset clears
// it.
bool Malformed(const char* field) {
  std::lock_guard<std::mutex> hold(S().mutex);
  return S().malformed.count(field) != 0;
}

int Register(Slot slot, const char* fn, void* callback, void* context) {
  {
    // The inner scope ends the lock before Log, which takes the same mutex.
    std::lock_guard<std::mutex> hold(S().mutex);
    // Unregistering with a null callback forgets the context as well.
    S().slots[slot] = {callback, callback != nullptr ? context : nullptr};
  }
  Log(fn, Field("set", callback != nullptr));
  return 0;
}

// ------------------------------------------------------------ documents

// Copies text into a field; "unterminated" fills it with no zero.
template <size_t N>
void FillField(char (&field)[N], const std::string& text, bool unterminated) {
  // The zero fill leaves the last byte as terminator, since at most N - 1 characters are copied:
  // "abcdef" in a field of 4 becomes "abc". With `unterminated`, every byte including the last is
  // 'u'.
  memset(field, 0, N);
  if (unterminated) {
    memset(field, 'u', N);
    return;
  }
  strncpy(field, text.c_str(), N - 1);
}

// The library records of a document, alive for one load callback.
struct LoadRecords {
  // The file records point into `pages`, and those into `virtual_pages`. Appending to a deque does
  // not move its elements, so inner vectors stay put while later records are added.
  std::vector<MivoDocsSplitFile> files;
  std::deque<std::vector<MivoDocsPageInfo>> pages;
  std::deque<std::vector<MivoDocsVirtualPage>> virtual_pages;
};

void BuildRecords(const DocumentSpec& doc, bool unterminated, bool negative,
                  LoadRecords* out) {
  for (const RecordSpec& record : doc.records) {
    // Created at its final size, so that the address of its data stays fixed once a file record
    // points to it.
    out->pages.emplace_back(record.pages.size());
    std::vector<MivoDocsPageInfo>& infos = out->pages.back();
    for (size_t i = 0; i < record.pages.size(); ++i) {
      const PageSpec& page = record.pages[i];
      MivoDocsPageInfo& info = infos[i];
      memset(&info, 0, sizeof info);
      info.page_number = page.number;
      info.width = page.width;
      info.height = page.height;
      info.split_value = page.split;
      FillField(info.notes, page.notes, unterminated);
      FillField(info.thumbnail_url, page.thumbnail, unterminated);
      // Every page gets its own list, even an empty one. It is filled completely before its data
      // pointer is taken, because push_back may move the data.
      out->virtual_pages.emplace_back();
      for (const VirtualSpec& v : page.virtual_pages) {
        out->virtual_pages.back().push_back({v.number, v.width, v.height});
      }
      // `negative` spoils only the counts; the pointers beside them remain those of the real
      // lists.
      info.virtual_page_count =
          negative ? -1 : static_cast<int32_t>(page.virtual_pages.size());
      info.virtual_pages = page.virtual_pages.empty()
                               ? nullptr
                               : out->virtual_pages.back().data();
    }
    MivoDocsSplitFile file;
    memset(&file, 0, sizeof file);
    file.pages = infos.empty() ? nullptr : infos.data();
    file.page_count = negative ? -1 : static_cast<int32_t>(infos.size());
    FillField(file.name, record.name, unterminated);
    FillField(file.url_list, record.urls, unterminated);
    out->files.push_back(file);
  }
}

// Width and height of virtual page `number`; false when the document has
// no such page.
bool VirtualPageSize(const DocumentSpec& doc, uint32_t number, int32_t* width,
                     int32_t* height) {
  // Virtual pages of the whole document are searched before any plain page. If page 1 has a
  // virtual page 5, number 5 gives the virtual size and number 1 the page's own, unless some
  // virtual page is numbered 1 as well.
  for (const RecordSpec& record : doc.records) {
    for (const PageSpec& page : record.pages) {
      for (const VirtualSpec& v : page.virtual_pages) {
        if (static_cast<uint32_t>(v.number) != number) continue;
        *width = v.width;
        *height = v.height;
        return true;
      }
    }
  }
  for (const RecordSpec& record : doc.records) {
    for (const PageSpec& page : record.pages) {
      if (static_cast<uint32_t>(page.number) != number) continue;
      *width = page.width;
      *height = page.height;
      return true;
    }
  }
  return false;
}

int32_t IntOf(const rapidjson::Value& object, const char* key,
              int32_t fallback = 0) {
  // A missing key and a value of another type both give the fallback; 2.0 and "2" are not integers
  // here.
  auto it = object.FindMember(key);
  return it != object.MemberEnd() && it->value.IsInt() ? it->value.GetInt()
                                                       : fallback;
}
std::string TextOf(const rapidjson::Value& object, const char* key) {
  auto it = object.FindMember(key);
  return it != object.MemberEnd() && it->value.IsString()
             ? std::string(it->value.GetString(), it->value.GetStringLength())
             : std::string();
}

bool ParseDocument(const char* json, std::string* file_id, DocumentSpec* doc) {
  rapidjson::Document root;
  // The null test must come first, because Parse would read through the pointer.
  if (json == nullptr || root.Parse(json).HasParseError() || !root.IsObject())
    return false;
  *file_id = TextOf(root, "file_id");
  // The id is the one field a description must have, since documents are stored under it.
  if (file_id->empty()) return false;
  doc->type = IntOf(root, "type");
  doc->name = TextOf(root, "name");
  doc->image = TextOf(root, "image");
  // "memory" and an absent image mean the same: AnswerPage makes the pixels itself.
  if (doc->image == "memory") doc->image.clear();
  auto records = root.FindMember("records");
  // A document without a record list is valid and loads with no files.
  if (records == root.MemberEnd() || !records->value.IsArray()) return true;
  for (const rapidjson::Value& r : records->value.GetArray()) {
    // A false return can leave `doc` partly filled, so callers must drop it, as
    // docsim_add_document does.
    if (!r.IsObject()) return false;
    RecordSpec record;
    record.name = TextOf(r, "name");
    record.urls = TextOf(r, "urls");
    auto pages = r.FindMember("pages");
    if (pages != r.MemberEnd() && pages->value.IsArray()) {
      for (const rapidjson::Value& p : pages->value.GetArray()) {
        if (!p.IsObject()) return false;
        PageSpec page;
        page.number = IntOf(p, "page");
        page.width = IntOf(p, "width");
        page.height = IntOf(p, "height");
        page.split = IntOf(p, "split");
        page.notes = TextOf(p, "notes");
        page.thumbnail = TextOf(p, "thumbnail");
        auto virtuals = p.FindMember("virtual");
        if (virtuals != p.MemberEnd() && virtuals->value.IsArray()) {
          for (const rapidjson::Value& v : virtuals->value.GetArray()) {
            if (!v.IsObject()) return false;
            page.virtual_pages.push_back(
                {IntOf(v, "page"), IntOf(v, "width"), IntOf(v, "height")});
          }
        }
        record.pages.push_back(std::move(page));
      }
    }
    doc->records.push_back(std::move(record));
  }
  return true;
}

bool ParseScript(const char* json, std::vector<UploadStep>* steps) {
  rapidjson::Document root;
  if (json == nullptr || root.Parse(json).HasParseError() || !root.IsArray())
    return false;
  for (const rapidjson::Value& step : root.GetArray()) {
    if (!step.IsObject()) return false;
    // A step starts as progress, and the first key that matches below decides: a step with a
    // numeric progress and a status is a progress step. A progress that is not a number falls
    // through to the other keys.
    UploadStep parsed{UploadStep::kProgress, 0, ""};
    if (step.HasMember("progress") && step["progress"].IsNumber()) {
      parsed.value = step["progress"].GetDouble();
    } else if (step.HasMember("upload_error")) {
      parsed.kind = UploadStep::kUploadError;
      parsed.value = IntOf(step, "upload_error");
    } else if (step.HasMember("status")) {
      parsed.kind = UploadStep::kStatus;
      parsed.value = IntOf(step, "status");
      parsed.file_id = TextOf(step, "file_id");
    } else if (step.HasMember("convert_error")) {
      parsed.kind = UploadStep::kConvertError;
      parsed.value = IntOf(step, "convert_error");
    } else if (step.HasMember("refused")) {
      // The key's presence is enough; its value is not read.
      parsed.kind = UploadStep::kRefused;
    } else {
      return false;
    }
    steps->push_back(std::move(parsed));
  }
  return true;
}

// ------------------------------------------------------------- answers

// A copy of the document described for `file_id`; false when none is.
bool FindDocument(const std::string& file_id, DocumentSpec* doc) {
  // Handing out a copy lets the callback run unlocked while a test replaces or clears the
  // documents.
  std::lock_guard<std::mutex> hold(S().mutex);
  auto it = S().documents.find(file_id);
  if (it == S().documents.end()) return false;
  *doc = it->second;
  return true;
}

void AnswerInit(unsigned seq, int error) {
  mivo_docs_init_notify cb;
  void* ctx;
  if (Registered(kInit, &cb, &ctx)) cb(seq, error, ctx);
}

void AnswerLoad(unsigned seq, std::string file_id, int failure) {
  mivo_docs_load_notify cb;
  void* ctx;
  DocumentSpec doc;
  // Looked up at delivery and not when the load was called, so a document added while answers are
  // held is still found.
  const bool known = FindDocument(file_id, &doc);
  if (!Registered(kLoad, &cb, &ctx)) return;
  // A failure that was asked for takes precedence over the error for an unknown document.
  if (failure != 0 || !known) {
    cb(seq, failure != 0 ? failure : kMivoDocsPageNotAvailable, 0, nullptr,
       nullptr, 0, ctx);
    return;
  }
  // The records and `doc` live on this stack frame, so the pointers given to the callback are
  // valid only until it returns.
  LoadRecords records;
  BuildRecords(doc, Malformed("load_unterminated"), Malformed("load_negative"),
               &records);
  const int count = Malformed("load_negative")
                        ? -1
                        : static_cast<int>(records.files.size());
  cb(seq, 0, doc.type, doc.name.c_str(),
     records.files.empty() ? nullptr : records.files.data(), count, ctx);
}

void AnswerPage(unsigned seq, std::string file_id, MivoDocsPageRequest request,
                int failure) {
  mivo_docs_get_page_image_notify cb;
  void* ctx;
  DocumentSpec doc;
  const bool known = FindDocument(file_id, &doc);
  MivoDocsPageReply reply;
  memset(&reply, 0, sizeof reply);
  // The request is echoed before any outcome is known, so a failed answer also tells which file,
  // page and rate it belongs to.
  reply.virtual_page = request.virtual_page;
  reply.rate = request.rate;
  strncpy(reply.file_id, file_id.c_str(), sizeof reply.file_id - 1);
  int32_t width = 0, height = 0;
  if (failure == 0 &&
      (!known || !VirtualPageSize(doc, request.virtual_page, &width, &height))) {
    failure = kMivoDocsPageNotAvailable;
  }
  if (!Registered(kPageImage, &cb, &ctx)) return;
  MivoDocsStatus status = Malformed("page_status0") ? KMivoDocsDownloading
                                                    : MivoDocsRendering;
  if (failure != 0) {
    cb(seq, failure, MivoDocsRendering, kMivoDocsImageMemory, &reply, ctx);
    return;
  }
  // File images carry a path and leave width, height and pixels zero. "page_source2" forces this
  // branch for a document with pixels in memory too, whose path is then empty.
  if (!doc.image.empty() || Malformed("page_source2")) {
    strncpy(reply.image_path, doc.image.c_str(), sizeof reply.image_path - 1);
    cb(seq, 0, status,
       Malformed("page_source2") ? kMivoDocsImageThumbnail : kMivoDocsImageFile,
       &reply, ctx);
    return;
  }
  // The scaled size is cut to a whole number: width 595 at rate 0.5 is 297.5 and becomes 297.
  reply.width = static_cast<int32_t>(width * request.rate);
  reply.height = static_cast<int32_t>(height * request.rate);
  // A size that is zero or negative gives no pixels, and the multiplication is done in size_t to
  // leave room for large pages.
  const size_t pixels = reply.width > 0 && reply.height > 0
                            ? static_cast<size_t>(reply.width) *
                                  static_cast<size_t>(reply.height)
                            : 0;
  std::vector<uint32_t> data(pixels, docsim_page_color(request.virtual_page));
  reply.data_length = static_cast<uint32_t>(pixels * 4);
  reply.pixels = reinterpret_cast<const uint8_t*>(data.data());
  // These three are applied after the buffer is made, so they falsify what the reply says and not
  // the buffer. "page_length" announces one pixel, four bytes, more than there is.
  if (Malformed("page_length")) reply.data_length += 4;
  if (Malformed("page_negative")) reply.height = -reply.height;
  if (Malformed("page_null")) reply.pixels = nullptr;
  cb(seq, 0, status, kMivoDocsImageMemory, &reply, ctx);
}

// Progress and upload errors go to the uploading callback, statuses and conversion errors to the
// convert callback. kRefused does not arrive here, because mivo_docs_upload returns before posting
// such a script.
void AnswerUploadStep(unsigned seq, const UploadStep& step) {
  if (step.kind == UploadStep::kProgress ||
      step.kind == UploadStep::kUploadError) {
    mivo_docs_uploading_notify cb;
    void* ctx;
    if (!Registered(kUploading, &cb, &ctx)) return;
    if (step.kind == UploadStep::kUploadError) {
      cb(seq, static_cast<int>(step.value), nullptr, nullptr, ctx);
      return;
    }
    MivoProgress progress;
    memset(&progress, 0, sizeof progress);
    progress.rate = static_cast<float>(step.value);
    cb(seq, 0, "docsim-hash", &progress, ctx);
    return;
  }
  mivo_docs_convert_status_notify cb;
  void* ctx;
  if (!Registered(kConvert, &cb, &ctx)) return;
  if (step.kind == UploadStep::kConvertError) {
    cb(seq, static_cast<int>(step.value), nullptr, ctx);
    return;
  }
  MivoDocsConvertInfo info;
  memset(&info, 0, sizeof info);
  info.status = static_cast<uint32_t>(step.value);
  strncpy(info.file_id, step.file_id.c_str(), sizeof info.file_id - 1);
  strncpy(info.file_hash, "docsim-hash", sizeof info.file_hash - 1);
  cb(seq, 0, &info, ctx);
}

// Takes the number and logs it under two separate locks, so calls made at once on different
// threads may be logged out of number order.
unsigned LoggedSequence(const char* fn, const std::string& fields) {
  const unsigned seq = NextSequence();
  Log(fn, Field("seq", static_cast<long long>(seq)) + fields);
  return seq;
}

// A start-up whose call `seq` was logged: answered 0 (or the init error set),
// -122 while a session runs.
void StartSession(unsigned seq) {
  // A process started by a test gets its document from the environment.
  if (const char* json = std::getenv("DOCSIM_DOCUMENT")) {
    // Done before the lock below, because docsim_add_document takes the mutex. Each start-up adds
    // the document again, replacing one with the same id.
    docsim_add_document(json);
  }
  // Both start-up functions come through here, so a failure for either is asked for under this one
  // name.
  int error = TakeFailure("mivo_docs_init");
  {
    std::lock_guard<std::mutex> hold(S().mutex);
    State& s = S();
    // Pending session keys mark the session only if this call starts one, but they are used up
    // either way.
    if (!s.initialised) s.own_session = s.own_pending;
    s.own_pending = false;
    // A failure asked for comes first, then the running session, then the general init error. This
    // has to be decided before `initialised` is set below.
    if (error == 0) error = s.initialised ? kMivoDocsAlreadyInitialised
                                          : s.init_error;
    // A worker can exist without a session, because a failed start-up keeps its thread; the next
    // start-up reuses it.
    if (!s.worker) {
      s.worker = std::make_shared<Worker>();
      // The new thread blocks on the mutex held here, so `thread` is assigned before any callback
      // could reach Finish and compare thread ids.
      s.worker->thread = std::thread(WorkerLoop, s.worker);
    }
    // Set even for a start-up that will fail; the task posted below takes it back just before the
    // error is delivered.
    s.initialised = true;
  }
  Post([seq, error] {
    // A failed start-up leaves the library as uninit does (its thread
    // aside), before its answer comes.
    if (error != 0 && error != kMivoDocsAlreadyInitialised) {
      std::lock_guard<std::mutex> hold(S().mutex);
      S().initialised = false;
      S().own_session = false;
      S().custom_config.clear();
    }
    AnswerInit(seq, error);
  });
}

// Keys that report state: mivo_docs_set_custom_config refuses them and mivo_docs_get_custom_config
// answers them from State.
bool IsReportingKey(const std::string& key) {
  return key == MIVO_DOCS_STARTED_KEY || key == MIVO_DOCS_RGBA_TYPE_KEY ||
         key == MIVO_DOCS_CACHE_DIRECTORY_KEY ||
         key == MIVO_DOCS_TEST_ENV_KEY || key == MIVO_DOCS_OWN_SESSION_KEY;
}

// Under the lock: a copy that stays valid until the process ends, NULL for
// an empty text.
const char* Handed(const std::string& text) {
  if (text.empty()) return nullptr;
  // Elements of a std::set do not move and none are erased, so the pointer stays good. Equal texts
  // share one copy.
  return S().handed_texts.insert(text).first->c_str();
}

}  // namespace

// ------------------------------------------------------- control functions

extern "C" {

DOCSIM_API void docsim_reset(void) {
  std::shared_ptr<Worker> worker;
  {
    std::lock_guard<std::mutex> hold(S().mutex);
    // Stopped under the same lock as the clearing, so no queued answer can run against a
    // half-cleared state.
    worker = StopLocked();
    State& s = S();
    for (Registration& slot : s.slots) slot = Registration();
    s.log.clear();
    s.documents.clear();
    s.upload_scripts.clear();
    s.fail_next.clear();
    s.malformed.clear();
    // `running` is left out on purpose of this list: a callback may still be under way, and its
    // worker lowers the count itself. handed_texts stays too, because callers may still hold its
    // pointers.
    s.init_error = 0;
    s.hold = false;
    s.sequence = 0;
    s.delivered = 0;
    s.rgba = true;
    s.test_env = false;
    s.cache_directory.clear();
    s.own_pending = false;
    s.own_session = false;
  }
  Finish(worker);
}

DOCSIM_API void docsim_set_init_error(int error) {
  std::lock_guard<std::mutex> hold(S().mutex);
  S().init_error = error;
}

DOCSIM_API void docsim_wait_idle(void) {
  // On the delivery thread the running callback is the caller itself, so waiting for it to finish
  // would never end.
  if (t_on_docs_mt) return;
  std::unique_lock<std::mutex> lock(S().mutex);
  S().changed.wait(lock, [] {
    // Queued answers count as idle when nothing will deliver them, that is while held or without a
    // worker.
    return S().running == 0 && (S().tasks.empty() || S().hold || !S().worker);
  });
}

DOCSIM_API size_t docsim_call_log(char* buffer, size_t size) {
  std::string text;
  {
    std::lock_guard<std::mutex> hold(S().mutex);
    for (const std::string& line : S().log) text += line + "\n";
  }
  // A short buffer gets a terminated beginning, while the full length without the terminator is
  // returned. For a 10-byte log and size 4, three bytes and a zero are written and 10 returned; a
  // null buffer just asks for the length.
  if (buffer != nullptr && size > 0) {
    const size_t copied = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(buffer, text.data(), copied);
    buffer[copied] = 0;
  }
  return text.size();
}

DOCSIM_API uint64_t docsim_delivered_count(void) {
  std::lock_guard<std::mutex> hold(S().mutex);
  return S().delivered;
}

DOCSIM_API bool docsim_add_document(const char* json) {
  std::string file_id;
  DocumentSpec doc;
  // Parsing happens before the lock and into locals, so a bad description changes nothing. A good
  // one replaces any document with the same id.
  if (!ParseDocument(json, &file_id, &doc)) return false;
  std::lock_guard<std::mutex> hold(S().mutex);
  S().documents[file_id] = std::move(doc);
  return true;
}

DOCSIM_API uint32_t docsim_page_color(uint32_t virtual_page) {
  // B, G, R, A in memory order (little-endian value).
  const uint32_t blue = virtual_page & 0xFF;
  // Page 7 gives 259, which wraps to 3, so its colour is 0xFF800307. Pages 256 apart share a
  // colour.
  const uint32_t green = (virtual_page * 37) & 0xFF;
  return 0xFF000000u | (0x80u << 16) | (green << 8) | blue;
}

DOCSIM_API bool docsim_script_upload(const char* json) {
  std::vector<UploadStep> steps;
  if (!ParseScript(json, &steps)) return false;
  std::lock_guard<std::mutex> hold(S().mutex);
  // Scripts queue up, and each upload call takes the oldest.
  S().upload_scripts.push_back(std::move(steps));
  return true;
}

DOCSIM_API void docsim_fail_next(const char* fn, int error) {
  std::lock_guard<std::mutex> hold(S().mutex);
  // Asking again for the same function replaces the error. Only names passed to TakeFailure
  // matter: mivo_docs_init, mivo_docs_load and mivo_docs_get_page_image.
  S().fail_next[fn != nullptr ? fn : ""] = error;
}

DOCSIM_API void docsim_set_hold(bool hold) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().hold = hold;
  // Wakes a worker when hold ends, and a docsim_wait_idle caller when it begins, since held
  // answers count as idle.
  S().changed.notify_all();
}

DOCSIM_API void docsim_set_malformed(const char* field, bool on) {
  std::lock_guard<std::mutex> hold(S().mutex);
  if (on) {
    // The answer functions look the name up at delivery, so this also affects answers already
    // queued.
    S().malformed.insert(field != nullptr ? field : "");
  } else {
    S().malformed.erase(field != nullptr ? field : "");
  }
}

// ------------------------------------------------- the document functions

MIVO_FOLIO_API unsigned mivo_docs_init(unsigned app_id,
                                       const unsigned char* sign,
                                       unsigned sign_len,
                                       const char* app_folder) {
  // The sign is logged in hex because it has a length of its own and may contain zero bytes; the
  // token of the other start-up is read as zero-terminated text.
  const unsigned seq = LoggedSequence(
      "mivo_docs_init", Field("app_id", static_cast<long long>(app_id)) +
                            Field("sign", Hex(sign, sign_len).c_str()) +
                            Field("sign_len", static_cast<long long>(sign_len)) +
                            Field("folder", app_folder));
  StartSession(seq);
  return seq;
}

MIVO_FOLIO_API unsigned mivo_docs_init_with_token(const unsigned char* token,
                                                  const char* app_folder) {
  const unsigned seq = LoggedSequence(
      "mivo_docs_init_with_token",
      Field("token", reinterpret_cast<const char*>(token)) +
          Field("folder", app_folder));
  StartSession(seq);
  return seq;
}

MIVO_FOLIO_API void mivo_docs_uninit(void) {
  Log("mivo_docs_uninit");
  std::shared_ptr<Worker> worker;
  {
    std::lock_guard<std::mutex> hold(S().mutex);
    worker = StopLocked();
  }
  // Outside the lock, as Finish may join a thread that needs it.
  Finish(worker);
}

MIVO_FOLIO_API int mivo_docs_set_log_folder(const char* path, unsigned level) {
  Log("mivo_docs_set_log_folder",
      Field("path", path) + Field("level", static_cast<long long>(level)));
  return 0;
}

MIVO_FOLIO_API void mivo_docs_set_test_env(bool is_test) {
  Log("mivo_docs_set_test_env", Field("value", is_test));
  std::lock_guard<std::mutex> hold(S().mutex);
  S().test_env = is_test;
}

MIVO_FOLIO_API bool mivo_docs_set_custom_config(const char* key,
                                                const char* value) {
  const std::string k = key != nullptr ? key : "";
  // Brackets the session user's calls; docsim has one user's table, and
  // the call log shows the calls bracketed.
  if (k == MIVO_DOCS_SESSION_CALLER_KEY) return true;
  if (k == MIVO_DOCS_SESSION_MARK_KEY) return true;
  Log("mivo_docs_set_custom_config", Field("key", key) + Field("value", value));
  // Refused keys are logged above all the same.
  if (k.empty() || IsReportingKey(k)) return false;
  std::lock_guard<std::mutex> hold(S().mutex);
  // A session key marks the next start-up as a session of its own; only
  // the call log keeps its value.
  if (k.rfind(MIVO_DOCS_SESSION_KEY_PREFIX, 0) == 0) {
    // Session keys given while a session of its own runs are accepted, but do not mark the next
    // start-up.
    if (!S().own_session) S().own_pending = true;
    return true;
  }
  // A null value is stored as an empty text, which mivo_docs_get_custom_config then reports as
  // null.
  S().custom_config[k] = value != nullptr ? value : "";
  return true;
}

// The stored value, or the state a read-only key reports, as the library's.
MIVO_FOLIO_API const char* mivo_docs_get_custom_config(const char* key) {
  const std::string k = key != nullptr ? key : "";
  // Asked once as the library is bound; left out of the call log as the
  // marks it makes are.
  if (k == MIVO_DOCS_SESSION_MARK_KEY) return "docsim-session-mark";
  Log("mivo_docs_get_custom_config", Field("key", key));
  std::lock_guard<std::mutex> hold(S().mutex);
  State& s = S();
  if (k == MIVO_DOCS_STARTED_KEY) return s.initialised ? "true" : nullptr;
  if (k == MIVO_DOCS_OWN_SESSION_KEY) return s.own_session ? "true" : nullptr;
  if (k == MIVO_DOCS_RGBA_TYPE_KEY) return s.rgba ? "true" : "false";
  if (k == MIVO_DOCS_TEST_ENV_KEY) return s.test_env ? "true" : "false";
  if (k == MIVO_DOCS_CACHE_DIRECTORY_KEY) return Handed(s.cache_directory);
  auto stored = s.custom_config.find(k);
  return stored == s.custom_config.end() ? nullptr : Handed(stored->second);
}

MIVO_FOLIO_API void mivo_docs_set_rgba_type(bool revert) {
  Log("mivo_docs_set_rgba_type", Field("revert", revert));
  std::lock_guard<std::mutex> hold(S().mutex);
  S().rgba = revert;
}

MIVO_FOLIO_API void mivo_docs_set_split_size(unsigned width, unsigned height) {
  Log("mivo_docs_set_split_size",
      Field("width", static_cast<long long>(width)) +
          Field("height", static_cast<long long>(height)));
}

MIVO_FOLIO_API void mivo_docs_set_display_type(unsigned display_type) {
  Log("mivo_docs_set_display_type",
      Field("type", static_cast<long long>(display_type)));
}

MIVO_FOLIO_API int mivo_docs_set_cache_directory(const char* directory) {
  Log("mivo_docs_set_cache_directory", Field("directory", directory));
  // A refused directory leaves the earlier one in place.
  if (directory == nullptr || *directory == '\0') return kMivoDocsEmptyPath;
  std::lock_guard<std::mutex> hold(S().mutex);
  S().cache_directory = directory;
  return 0;
}

MIVO_FOLIO_API unsigned mivo_docs_upload(const char* path,
                                         unsigned render_type,
                                         const char* extra) {
  const unsigned seq = LoggedSequence(
      "mivo_docs_upload",
      Field("path", path) +
          Field("render_type", static_cast<long long>(render_type)) +
          Field("extra", extra));
  std::vector<UploadStep> steps;
  {
    std::lock_guard<std::mutex> hold(S().mutex);
    // A script is used up by this call even if it turns out to refuse the upload. Without one, the
    // upload reports full progress and then a status with an id made from the number: call 3 gives
    // "docsim-3".
    if (!S().upload_scripts.empty()) {
      steps = std::move(S().upload_scripts.front());
      S().upload_scripts.pop_front();
    } else {
      steps = {{UploadStep::kProgress, 1.0, ""},
               {UploadStep::kStatus, 16, "docsim-" + std::to_string(seq)}};
    }
  }
  // Checked over the whole script before anything is posted, so a refusal at any position means 0
  // and no callbacks at all. The sequence number has been used and logged by then.
  for (const UploadStep& step : steps) {
    if (step.kind == UploadStep::kRefused) return 0;
  }
  for (const UploadStep& step : steps) {
    // One task a step, so that each is a callback of its own and hold can take effect between two
    // of them.
    Post([seq, step] { AnswerUploadStep(seq, step); });
  }
  return seq;
}

MIVO_FOLIO_API unsigned mivo_docs_cancel_upload(unsigned upload_seq) {
  // Only logged: no answer is posted, and upload steps already queued are still delivered.
  return LoggedSequence("mivo_docs_cancel_upload",
                        Field("upload_seq", static_cast<long long>(upload_seq)));
}

MIVO_FOLIO_API unsigned mivo_docs_load(const char* file_id,
                                       const char* auth_key) {
  const unsigned seq = LoggedSequence(
      "mivo_docs_load", Field("file_id", file_id) + Field("auth_key", auth_key));
  // Taken at the call and carried with the task, so the failure belongs to this load even if
  // others are queued before it is delivered.
  const int failure = TakeFailure("mivo_docs_load");
  // Copied, because the task may run after the caller's text is gone. Without a session Post drops
  // the task, and the number returned gets no answer.
  std::string id = file_id != nullptr ? file_id : "";
  Post([seq, id, failure] { AnswerLoad(seq, id, failure); });
  return seq;
}

MIVO_FOLIO_API unsigned mivo_docs_unload(const char* file_id) {
  return LoggedSequence("mivo_docs_unload", Field("file_id", file_id));
}

MIVO_FOLIO_API unsigned mivo_docs_get_page_image(
    const char* file_id, const MivoDocsPageRequest* request) {
  // A null request is treated as all zeros, and the copy lets the caller's struct end before the
  // answer is made.
  MivoDocsPageRequest copy;
  memset(&copy, 0, sizeof copy);
  if (request != nullptr) copy = *request;
  const unsigned seq = LoggedSequence(
      "mivo_docs_get_page_image",
      Field("file_id", file_id) +
          Field("page", static_cast<long long>(copy.virtual_page)) +
          Field("rate", static_cast<double>(copy.rate)) +
          Field("rotation", static_cast<long long>(copy.rotation)));
  const int failure = TakeFailure("mivo_docs_get_page_image");
  std::string id = file_id != nullptr ? file_id : "";
  Post([seq, id, copy, failure] { AnswerPage(seq, id, copy, failure); });
  return seq;
}

MIVO_FOLIO_API unsigned mivo_docs_query_file_info(const char* file_id) {
  return LoggedSequence("mivo_docs_query_file_info", Field("file_id", file_id));
}

MIVO_FOLIO_API unsigned mivo_docs_download_file(const char* file_id,
                                                const char* save_text,
                                                const char* third_text) {
  return LoggedSequence("mivo_docs_download_file",
                        Field("file_id", file_id) + Field("save", save_text) +
                            Field("third", third_text));
}

MIVO_FOLIO_API unsigned mivo_docs_cancel_download_file(unsigned seq) {
  // Logs the number given and returns 0 without taking a new one, unlike the other cancel
  // functions.
  Log("mivo_docs_cancel_download_file", Field("of", static_cast<long long>(seq)));
  return 0;
}

MIVO_FOLIO_API unsigned mivo_docs_download_cache(const char* file_id,
                                                 const char* auth_key) {
  return LoggedSequence("mivo_docs_download_cache",
                        Field("file_id", file_id) + Field("auth_key", auth_key));
}

MIVO_FOLIO_API unsigned mivo_docs_cancel_download_cache(unsigned cache_seq) {
  return LoggedSequence("mivo_docs_cancel_download_cache",
                        Field("of", static_cast<long long>(cache_seq)));
}

MIVO_FOLIO_API unsigned mivo_docs_cache_exist(const char* file_id,
                                              const char* auth_key) {
  return LoggedSequence("mivo_docs_cache_exist",
                        Field("file_id", file_id) + Field("auth_key", auth_key));
}

// #fn supplies the name for the call log. The cast to void* drops the type, so `type` must be the
// one the answer function for `slot` declares.
#define DOCSIM_REGISTRATION(fn, type, slot)                \
  MIVO_FOLIO_API int fn(type cb, void* context) {          \
    return Register(slot, #fn, reinterpret_cast<void*>(cb), context); \
  }
// Answers are made only for kInit, kUploading, kConvert, kLoad and kPageImage; callbacks in the
// other slots are stored and logged but not called.
DOCSIM_REGISTRATION(mivo_docs_reg_init_notify, mivo_docs_init_notify, kInit)
DOCSIM_REGISTRATION(mivo_docs_reg_uploading_notify, mivo_docs_uploading_notify,
                    kUploading)
DOCSIM_REGISTRATION(mivo_docs_reg_convert_status_notify,
                    mivo_docs_convert_status_notify, kConvert)
DOCSIM_REGISTRATION(mivo_docs_reg_cancel_upload_notify,
                    mivo_docs_cancel_upload_notify, kCancelUpload)
DOCSIM_REGISTRATION(mivo_docs_reg_load_notify, mivo_docs_load_notify, kLoad)
DOCSIM_REGISTRATION(mivo_docs_reg_get_page_image_notify,
                    mivo_docs_get_page_image_notify, kPageImage)
DOCSIM_REGISTRATION(mivo_docs_reg_query_file_info_notify,
                    mivo_docs_query_file_info_notify, kFileInfo)
DOCSIM_REGISTRATION(mivo_docs_reg_file_saveas_notify,
                    mivo_docs_file_saveas_notify, kSaveAs)
DOCSIM_REGISTRATION(mivo_docs_reg_download_cache_notify,
                    mivo_docs_download_cache_notify, kDownloadCache)
DOCSIM_REGISTRATION(mivo_docs_reg_cache_exist_notify,
                    mivo_docs_cache_exist_notify, kCacheExist)
DOCSIM_REGISTRATION(mivo_docs_reg_cancel_cache_notify,
                    mivo_docs_cancel_cache_notify, kCancelCache)
DOCSIM_REGISTRATION(mivo_docs_reg_downloading_notify,
                    mivo_docs_downloading_notify, kDownloading)
DOCSIM_REGISTRATION(mivo_docs_reg_cancel_saveas_notify,
                    mivo_docs_cancel_saveas_notify, kCancelSaveAs)
#undef DOCSIM_REGISTRATION

}  // extern "C"
