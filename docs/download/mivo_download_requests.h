// RunningDownloadRequests: the HTTP request numbers of the download
// attempts in flight, so that every attempt's end is handled exactly once.
//
// A download worker starts a request and then registers the number that
// the engine returned; the engine's thread "hc" may finish the request
// before that registration. An early finish is kept here and handed to the
// registering worker, which handles it then. Every number is handled once:
// the engine finishes each request once, and a finish of an earlier
// generation is ignored.
//
// Generations: Reset (the task manager's shutdown) starts a new one and
// forgets every number. A request started in an older generation belongs
// to a queue that no longer exists; its end must not count against the new
// queue's transfers.
//
// Thread rules: any thread; one mutex of its own, never held while a
// handler runs.
#ifndef MIVO_DOCS_DOWNLOAD_MIVO_DOWNLOAD_REQUESTS_H_
#define MIVO_DOCS_DOWNLOAD_MIVO_DOWNLOAD_REQUESTS_H_

#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "xplatform/common/mivodefs.h"

namespace MIVO {

class RunningDownloadRequests {
 public:
  typedef std::function<void()> Handler;

  RunningDownloadRequests() = default;
  RunningDownloadRequests(const RunningDownloadRequests&) = delete;
  RunningDownloadRequests& operator=(const RunningDownloadRequests&) = delete;

  // Read before a request is started; given back to Register and Take.
  u64 Generation();
  // The worker registers `number` (non-zero). Returns the handler of a
  // finish that arrived first, for the caller to run now; empty otherwise,
  // and for a stale generation.
  Handler Register(u32 number, u64 generation);
  // The finish of `number` on "hc". True: the caller handles it now.
  // False: it was kept for Register, or it is stale or repeated and is
  // dropped.
  bool Take(u32 number, u64 generation, Handler handler);
  // Starts a new generation and forgets every number.
  void Reset();

  size_t registered_count();

 private:
  std::mutex lock_;
  u64 generation_ = 1;
  std::set<u32> registered_;
  std::map<u32, Handler> early_;
};

}  // namespace MIVO

#endif  // MIVO_DOCS_DOWNLOAD_MIVO_DOWNLOAD_REQUESTS_H_
