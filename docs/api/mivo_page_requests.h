// PendingPageRequests: the page-image requests of each document that are
// queued for "docs_mt" and not yet being served.
//
// Every request is answered exactly once:
// - the request is added before its task is posted, and its task claims
//   (removes) the entry when it starts; a task whose entry is gone was
//   replaced, dropped or erased and answers nothing;
// - a newer request for the same virtual page and rate of the same document
//   replaces a queued one of the same user, and when 5 or more requests of
//   a document are queued for that user its oldest is dropped (one user's
//   requests never push out the other's): the caller of the newer request answers
//   the replaced and the dropped with -113 (the application counts on one
//   answer per sequence number);
// - a request that is being served is no longer queued, so it can be
//   neither replaced nor dropped, and a newer request for its page stays
//   queued and is answered as well.
//
// Thread rules: every method may be called from any thread; one mutex
// guards the lists. Nothing here calls back with the mutex held: the
// functions taking `cancel` call it after the mutex is released.
#ifndef MIVO_DOCS_API_MIVO_PAGE_REQUESTS_H_
#define MIVO_DOCS_API_MIVO_PAGE_REQUESTS_H_

#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "docs/api/mivo_docs_user.h"
#include "xplatform/common/mivodefs.h"

namespace MIVO {

struct PendingPageRequest {
  u32 task_id = 0;  // the posted task, 0 while unknown or when run inline
  u32 virtual_page = 0;
  float rate = 0;
  std::string file_id;
  u32 seq = 0;
  DocsUser user = DocsUser::kApplication;  // who asked
};

// Requests of one document queued at once before the oldest is dropped.
constexpr size_t kPendingPageRequestLimit = 5;

class PendingPageRequests {
 public:
  using CancelTask = std::function<void(u32 taskId)>;

  // Makes room for a new request: removes the queued request of the same
  // page and rate (rates within 0.00001), then, when kPendingPageRequestLimit
  // or more remain, the oldest. Returns every removed request (the replaced
  // one first), for the caller to answer with -113; `cancel` gets the task
  // id of every removed request that has one.
  // Only `user`'s requests are looked at.
  std::vector<PendingPageRequest> Prune(u32 virtualPage, float rate,
                                        const std::string& fileId,
                                        DocsUser user,
                                        const CancelTask& cancel);
  void Add(PendingPageRequest request);
  // Records the task id of a queued request (nothing when it is gone).
  void SetTaskId(const std::string& fileId, u32 seq, u32 taskId);
  // The task of `seq` starts: true (and the entry is removed) when it was
  // still queued; false when it was replaced, dropped or erased.
  bool Claim(const std::string& fileId, u32 seq);
  // Removes every queued request of `fileId` (document unloaded) and
  // returns them for the caller to answer; their tasks then answer nothing.
  std::vector<PendingPageRequest> Erase(const std::string& fileId);
  // The same for `user`'s requests of `fileId` only.
  std::vector<PendingPageRequest> Erase(const std::string& fileId,
                                        DocsUser user);
  // The same for every document (shutdown).
  std::vector<PendingPageRequest> EraseAll();
  size_t QueuedCount(const std::string& fileId);

 private:
  std::mutex mutex_;
  std::map<std::string, std::list<PendingPageRequest>> queued_;
};

}  // namespace MIVO

#endif  // MIVO_DOCS_API_MIVO_PAGE_REQUESTS_H_
