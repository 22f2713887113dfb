// Helpers of the download tests: a serial stand-in for "docs_mt", and
// recorders of what observers and the controller hooks receive.
#ifndef MIVO_DOCS_DOWNLOAD_MIVO_DOWNLOAD_TESTING_H_
#define MIVO_DOCS_DOWNLOAD_MIVO_DOWNLOAD_TESTING_H_

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "docs/download/mivo_task_manager.h"
#include "testing/mivo_mailbox_testing.h"

namespace mivo_download_testing {

// One thread that runs posted functions in order, as "docs_mt" does.
class SerialThread {
 public:
  SerialThread() : thread_([this] { Loop(); }) {}
  ~SerialThread() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  void Post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      tasks_.push_back(std::move(task));
    }
    changed_.notify_all();
  }
  // Runs `task` there and waits for it.
  void Run(std::function<void()> task) {
    std::mutex done_lock;
    std::condition_variable done_changed;
    bool done = false;
    Post([&] {
      task();
      std::lock_guard<std::mutex> hold(done_lock);
      done = true;
      done_changed.notify_all();
    });
    std::unique_lock<std::mutex> hold(done_lock);
    done_changed.wait(hold, [&] { return done; });
  }
  bool OnThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void Loop() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
      changed_.wait(hold, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;  // stopping, and everything has run
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      hold.unlock();
      task();
      hold.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

struct Finish {
  std::string name;
  int code;
};

struct Progress {
  int64 delta, downloaded, total;
};

struct Reported {
  std::string id;
  int code;
};

// What one requester receives.
struct Requester {
  mivo_testing::Mailbox<Finish> finishes;
  mivo_testing::Mailbox<Progress> progress;

  MIVO::DownloadFinishCallback OnFinish() {
    return [this](const std::string& name, u32 code) {
      finishes.Put(Finish{name, static_cast<int>(code)});
    };
  }
  MIVO::DownloadProgressCallback OnProgress() {
    return [this](int64 delta, int64 downloaded, int64 total) {
      progress.Put(Progress{delta, downloaded, total});
    };
  }
  // The one result, once it came; 1 when none came in time.
  int WaitCode(int timeoutMs = 60000) {
    if (!finishes.WaitFor(1, timeoutMs)) return 1;
    return finishes.Get()[0].code;
  }
};

// The controller's side of a task manager, recorded.
struct ControllerHooks {
  SerialThread docs_thread;
  std::atomic<u32> network_type{1};
  mivo_testing::Mailbox<Reported> errors;
  mivo_testing::Mailbox<std::pair<std::string, std::string>> page_files;

  MIVO::DownloadHooks Hooks() {
    MIVO::DownloadHooks hooks;
    hooks.network_type = [this] { return network_type.load(); };
    hooks.post_to_docs_thread = [this](std::function<void()> task) {
      docs_thread.Post(std::move(task));
    };
    hooks.notify_error = [this](const std::string& id, int code,
                                const std::vector<u32>&) {
      errors.Put(Reported{id, code});
    };
    hooks.page_file_downloaded = [this](const std::string& hash,
                                        const std::string& name) {
      page_files.Put({hash, name});
    };
    return hooks;
  }
};

}  // namespace mivo_download_testing

#endif  // MIVO_DOCS_DOWNLOAD_MIVO_DOWNLOAD_TESTING_H_
