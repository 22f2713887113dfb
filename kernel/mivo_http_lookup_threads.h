// Runs blocking name lookups on threads of their own, so that a name server
// that does not answer never holds the thread that asked: the HTTP engine's
// lookups ("hc_dns"), and the system resolver's lookups that a caller of the
// DNS front end waits for.
//
// Each job runs on a thread of its own. A job counts as waited for from its
// Post until LetGo says nobody waits for it any more (or it ends): at most
// `maxWaitedFor` such jobs run at once, and further ones wait and run in the
// order they were posted. A job let go before it started is dropped unrun;
// one let go while it runs goes on, but no longer takes a place a waited-for
// job needs, so a lookup that hangs for a name nobody waits for any more
// never holds a new one up. `maxThreads` bounds the threads all the same:
// while that many run, waited-for jobs wait too. A thread ends as soon as no
// job it may take waits; threads are detached, so none is left for anyone to
// collect.
//
// Threads: Post and LetGo from any thread, jobs' own included. A job must
// end within a bounded time: the destructor, never called on a job's
// thread, drops the jobs still waiting unrun and waits for the running
// ones. In a child forked from the owning process the destructor waits for
// nothing and leaves the parent's state alone.
#ifndef MIVO_KERNEL_MIVO_HTTP_LOOKUP_THREADS_H_
#define MIVO_KERNEL_MIVO_HTTP_LOOKUP_THREADS_H_

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

namespace MIVO {
namespace CONNECTION {

class HttpLookupThreads {
 public:
  // Ids of posted jobs; never 0.
  typedef uint64_t JobId;

  // Threads named "hc_dns", as many as waited-for jobs.
  explicit HttpLookupThreads(size_t maxThreads);
  HttpLookupThreads(const char* threadName, size_t maxWaitedFor,
                    size_t maxThreads);
  ~HttpLookupThreads();

  HttpLookupThreads(const HttpLookupThreads&) = delete;
  HttpLookupThreads& operator=(const HttpLookupThreads&) = delete;

  // Queues `job`, waited for. Its id; 0, with the job dropped unrun, when
  // no thread runs and none could be started for it.
  JobId Post(std::function<void()> job);

  // Nobody waits for job `id` any more (see above). True when it had not
  // started and was dropped unrun. Ids of ended or dropped jobs are ignored.
  bool LetGo(JobId id);

  // Threads that have not yet ended; for tests.
  size_t ThreadCountForTesting();

 private:
  // Shared with the threads, which may still be returning when the owner
  // has gone.
  struct State;
  static void Run(std::shared_ptr<State> state);
  // Starts the threads the waiting jobs may have now; state lock held.
  static void StartThreads(const std::shared_ptr<State>& state);

  const pid_t ownerPid_;
  const std::shared_ptr<State> state_;
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MIVO_HTTP_LOOKUP_THREADS_H_
