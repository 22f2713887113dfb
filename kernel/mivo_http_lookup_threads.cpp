#include "kernel/mivo_http_lookup_threads.h"

#include <unistd.h>

#include <deque>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivothread.h"

namespace MIVO {
namespace CONNECTION {

struct HttpLookupThreads::State {
  explicit State(size_t maxThreads) : maxThreads(maxThreads) {}

  // Joins the threads that have ended. `lock` held.
  void CollectEnded() {
    for (std::list<std::thread>::iterator it : ended) {
      it->join();
      threads.erase(it);
    }
    ended.clear();
  }

  const size_t maxThreads;
  std::mutex lock;
  std::deque<std::function<void()>> jobs;
  std::list<std::thread> threads;  // started, not yet joined
  // Threads whose loop has ended (or is ending), to be joined.
  std::vector<std::list<std::thread>::iterator> ended;
  size_t busy = 0;  // threads that have not yet ended their loop
  bool stopping = false;
};

HttpLookupThreads::HttpLookupThreads(size_t maxThreads)
    : ownerPid_(getpid()),
      state_(new State(maxThreads == 0 ? 1 : maxThreads)) {}

HttpLookupThreads::~HttpLookupThreads() {
  if (getpid() != ownerPid_) {
    // A forked child has none of these threads, and the lock may have been
    // held by one of them at the fork.
    state_.release();
    return;
  }
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->stopping = true;
    state_->jobs.clear();
  }
  // Running jobs end on their own; no new thread starts now.
  for (std::thread& thread : state_->threads) thread.join();
}

bool HttpLookupThreads::Post(std::function<void()> job) {
  State* state = state_.get();
  std::lock_guard<std::mutex> hold(state->lock);
  state->CollectEnded();
  if (state->stopping) return false;
  state->jobs.push_back(std::move(job));
  if (state->busy >= state->maxThreads) return true;
  try {
    state->threads.emplace_back();
    std::list<std::thread>::iterator slot = std::prev(state->threads.end());
    *slot = std::thread(&HttpLookupThreads::Run, state);
    ++state->busy;
  } catch (const std::system_error&) {
    state->threads.pop_back();
    mivolog_write(1, MIVOLOG_ERROR, "HttpImpl", __LINE__,
                  "[HttpLookupThreads::Post] cannot start a lookup thread, "
                  "%d running",
                  static_cast<int>(state->busy));
    if (state->busy == 0) {
      state->jobs.pop_back();
      return false;
    }
  }
  return true;
}

void HttpLookupThreads::Run(State* state) {
  mivothread_setname("hc_dns");
  const std::thread::id self = std::this_thread::get_id();
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard<std::mutex> hold(state->lock);
      if (state->jobs.empty() || state->stopping) {
        --state->busy;
        if (!state->stopping) {
          // The next Post joins this thread; it is past its last use of
          // the state but for returning.
          for (auto it = state->threads.begin(); it != state->threads.end();
               ++it) {
            if (it->get_id() == self) {
              state->ended.push_back(it);
              break;
            }
          }
        }
        break;
      }
      job = std::move(state->jobs.front());
      state->jobs.pop_front();
    }
    job();
  }
  mivothread_release_values();
}

size_t HttpLookupThreads::ThreadCountForTesting() {
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->CollectEnded();
  return state_->threads.size();
}

}  // namespace CONNECTION
}  // namespace MIVO
