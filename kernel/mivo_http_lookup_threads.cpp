/*
 * Jobs wait in one queue under a single mutex, and detached threads take them from its front. Post
 * adds a job and LetGo gives up a place; both then call StartThreads, which starts as many threads
 * as the limits and the queue allow. Run is the loop of such a thread. Each thread shares
 * ownership of the state, so it can finish its last steps after the owner is destroyed. Jobs run
 * with the mutex free, which lets them call Post and LetGo themselves.
 */
#include "kernel/mivo_http_lookup_threads.h"

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivothread.h"

namespace MIVO {
namespace CONNECTION {

struct HttpLookupThreads::State {
  // Limits are raised until at least one job can run: 0 and 0 become 1 and 1, 4 and 2 become 4 and
  // 4. The second limit reads the first, so `maxWaitedFor` must stay declared before `maxThreads`.
  State(const char* threadName, size_t maxWaitedFor, size_t maxThreads)
      : threadName(threadName),
        maxWaitedFor(maxWaitedFor == 0 ? 1 : maxWaitedFor),
        maxThreads(maxThreads < this->maxWaitedFor ? this->maxWaitedFor
                                                   : maxThreads) {}

  const std::string threadName;
  const size_t maxWaitedFor;
  const size_t maxThreads;
  std::mutex lock;
  std::condition_variable threadEnded;
  std::deque<std::pair<JobId, std::function<void()>>> jobs;
  // Ids of running jobs not let go. `threads` can exceed its size, since a job let go keeps its
  // thread.
  std::set<JobId> waitedForRunning;
  size_t threads = 0;   // started and not yet past their last job
  size_t starting = 0;  // started and not yet at their first job
  JobId nextId = 1;
  bool stopping = false;

  bool MayTakeJob() const {
    return !stopping && !jobs.empty() && waitedForRunning.size() < maxWaitedFor;
  }
};

HttpLookupThreads::HttpLookupThreads(size_t maxThreads)
    : HttpLookupThreads("hc_dns", maxThreads, maxThreads) {}

HttpLookupThreads::HttpLookupThreads(const char* threadName,
                                     size_t maxWaitedFor, size_t maxThreads)
    : ownerPid_(getpid()),
      state_(std::make_shared<State>(threadName, maxWaitedFor, maxThreads)) {}

HttpLookupThreads::~HttpLookupThreads() {
  // A forked child has none of these threads, and the lock may have been
  // held by one of them at the fork.
  if (getpid() != ownerPid_) return;
  // Declared before `hold`, so the dropped jobs are destroyed after the mutex is released.
  std::deque<std::pair<JobId, std::function<void()>>> dropped;
  std::unique_lock<std::mutex> hold(state_->lock);
  state_->stopping = true;
  dropped.swap(state_->jobs);
  state_->threadEnded.wait(hold, [this] { return state_->threads == 0; });
}

HttpLookupThreads::JobId HttpLookupThreads::Post(std::function<void()> job) {
  std::lock_guard<std::mutex> hold(state_->lock);
  if (state_->stopping) return 0;
  const JobId id = state_->nextId++;
  state_->jobs.emplace_back(id, std::move(job));
  StartThreads(state_);
  // With a thread alive the job may stay queued, as Run looks at the queue again before ending.
  // With none, nobody would take it.
  if (state_->threads == 0) {
    state_->jobs.pop_back();
    return 0;
  }
  return id;
}

bool HttpLookupThreads::LetGo(JobId id) {
  std::function<void()> dropped;  // what it holds goes outside the lock
  std::lock_guard<std::mutex> hold(state_->lock);
  for (auto it = state_->jobs.begin(); it != state_->jobs.end(); ++it) {
    if (it->first == id) {
      dropped = std::move(it->second);
      state_->jobs.erase(it);
      return true;
    }
  }
  // With limits 1 and 2, job 1 hanging and job 2 queued, LetGo(1) empties the set and a second
  // thread starts for job 2.
  if (state_->waitedForRunning.erase(id) != 0) StartThreads(state_);
  return false;
}

void HttpLookupThreads::StartThreads(const std::shared_ptr<State>& state) {
  // A starting thread has claimed neither job nor place yet, so it is counted against both;
  // otherwise two quick Posts could start too many.
  while (state->MayTakeJob() && state->jobs.size() > state->starting &&
         state->waitedForRunning.size() + state->starting <
             state->maxWaitedFor &&
         state->threads < state->maxThreads) {
    try {
      // The new thread blocks on the mutex the caller holds, so it can't decrement the counters
      // before they are raised below.
      std::thread(&HttpLookupThreads::Run, state).detach();
    } catch (const std::system_error&) {
      mivolog_write(1, MIVOLOG_ERROR, "HttpImpl", __LINE__,
                    "[HttpLookupThreads::Post] cannot start a lookup thread, "
                    "%d running",
                    static_cast<int>(state->threads));
      return;
    }
    ++state->threads;
    ++state->starting;
  }
}

void HttpLookupThreads::Run(std::shared_ptr<State> state) {
  mivothread_setname(state->threadName.c_str());
  std::unique_lock<std::mutex> hold(state->lock);
  --state->starting;
  while (state->MayTakeJob()) {
    const JobId id = state->jobs.front().first;
    std::function<void()> job = std::move(state->jobs.front().second);
    state->jobs.pop_front();
    state->waitedForRunning.insert(id);
    hold.unlock();
    job();
    job = nullptr;  // what it holds goes outside the lock
    hold.lock();
    // Does nothing when LetGo has already removed the id.
    state->waitedForRunning.erase(id);
  }
  // Counted down under the mutex, after the last look at the queue, so Post can't rely on a thread
  // that is about to leave.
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
