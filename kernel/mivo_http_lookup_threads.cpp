#include "kernel/mivo_http_lookup_threads.h"

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivothread.h"

namespace MIVO {
namespace CONNECTION {

struct HttpLookupThreads::State {
  explicit State(size_t maxThreads) : maxThreads(maxThreads) {}

  const size_t maxThreads;
  std::mutex lock;
  std::condition_variable threadEnded;
  std::deque<std::function<void()>> jobs;
  size_t threads = 0;  // started and not yet past their last job
  bool stopping = false;
};

HttpLookupThreads::HttpLookupThreads(size_t maxThreads)
    : ownerPid_(getpid()),
      state_(std::make_shared<State>(maxThreads == 0 ? 1 : maxThreads)) {}

HttpLookupThreads::~HttpLookupThreads() {
  // A forked child has none of these threads, and the lock may have been
  // held by one of them at the fork.
  if (getpid() != ownerPid_) return;
  std::deque<std::function<void()>> dropped;
  std::unique_lock<std::mutex> hold(state_->lock);
  state_->stopping = true;
  dropped.swap(state_->jobs);
  state_->threadEnded.wait(hold, [this] { return state_->threads == 0; });
}

bool HttpLookupThreads::Post(std::function<void()> job) {
  std::lock_guard<std::mutex> hold(state_->lock);
  if (state_->stopping) return false;
  state_->jobs.push_back(std::move(job));
  if (state_->threads >= state_->maxThreads) return true;
  try {
    std::thread(&HttpLookupThreads::Run, state_).detach();
    ++state_->threads;
  } catch (const std::system_error&) {
    mivolog_write(1, MIVOLOG_ERROR, "HttpImpl", __LINE__,
                  "[HttpLookupThreads::Post] cannot start a lookup thread, "
                  "%d running",
                  static_cast<int>(state_->threads));
    if (state_->threads == 0) {
      state_->jobs.pop_back();
      return false;
    }
  }
  return true;
}

void HttpLookupThreads::Run(std::shared_ptr<State> state) {
  mivothread_setname("hc_dns");
  std::unique_lock<std::mutex> hold(state->lock);
  while (!state->jobs.empty() && !state->stopping) {
    std::function<void()> job = std::move(state->jobs.front());
    state->jobs.pop_front();
    hold.unlock();
    job();
    job = nullptr;  // what it holds goes outside the lock
    hold.lock();
  }
  --state->threads;
  state->threadEnded.notify_all();
  hold.unlock();
  mivothread_release_values();
}

size_t HttpLookupThreads::ThreadCountForTesting() {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->threads;
}

}  // namespace CONNECTION
}  // namespace MIVO
