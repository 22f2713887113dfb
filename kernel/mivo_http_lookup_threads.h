// Runs the blocking DNS lookups of the HTTP engine's tries on threads of
// their own ("hc_dns"), so that a name server that does not answer never
// holds the engine's thread.
//
// Each job runs on a thread of its own, at most `maxThreads` at once; further
// jobs wait and run in the order they were posted. A thread ends as soon as
// no job waits; threads are detached, so none is left for anyone to collect.
//
// Threads: Post from any thread but a job's own. A job must end within a
// bounded time: the destructor drops the jobs still waiting unrun and waits
// for the running ones. In a child forked from the owning process the
// destructor waits for nothing and leaves the parent's state alone.
#ifndef MIVO_KERNEL_MIVO_HTTP_LOOKUP_THREADS_H_
#define MIVO_KERNEL_MIVO_HTTP_LOOKUP_THREADS_H_

#include <stddef.h>
#include <sys/types.h>

#include <functional>
#include <memory>

namespace MIVO {
namespace CONNECTION {

class HttpLookupThreads {
 public:
  explicit HttpLookupThreads(size_t maxThreads);
  ~HttpLookupThreads();

  HttpLookupThreads(const HttpLookupThreads&) = delete;
  HttpLookupThreads& operator=(const HttpLookupThreads&) = delete;

  // Queues `job`. False, with the job dropped unrun, when no thread runs
  // and none could be started for it.
  bool Post(std::function<void()> job);

  // Threads that have not yet ended; for tests.
  size_t ThreadCountForTesting();

 private:
  // Shared with the threads, which may still be returning when the owner
  // has gone.
  struct State;
  static void Run(std::shared_ptr<State> state);

  const pid_t ownerPid_;
  const std::shared_ptr<State> state_;
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MIVO_HTTP_LOOKUP_THREADS_H_
