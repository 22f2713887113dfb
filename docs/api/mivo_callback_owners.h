// Whose callbacks answer what: the library has two users in one process,
// the application and the user that starts sessions of its own beside it
// (the whiteboard library). Each owns its registrations, as it owns its
// settings (MivoSessionSettings): the other's use of the library never
// reaches them, and neither's end takes them away.
//
// The session user marks the calls it makes: a thread acts for it between
// MIVO_DOCS_SESSION_CALLER_KEY "true" and "false". Registrations made so go
// to its table, all others to the application's.
//
// A request belongs to the user that made it: the mark of the thread that
// took its number says which, noted with the number as it is taken (under
// the same lock as a session's start, so no timing decides it). Its answers
// go to that user's registration at the time of the answer:
// - the application's requests always answer the application;
// - the session user's answer its registrations, but once a session of its
//   own that they were made in (its init included) has ended they reach
//   nobody: its user stopped it, and its registrations went with it.
// Only the session user's numbers are noted (the application's are all
// others); they are kept until the session after the one they were made in
// has ended, when no answer of theirs is left to give.
// A report with no request (number 0) goes to the user of the session
// running when it was made.
//
// Threads: any; one mutex orders the members (the tables lock themselves,
// inside it). No lock is held while a callback runs.
#ifndef MIVO_DOCS_API_MIVO_CALLBACK_OWNERS_H_
#define MIVO_DOCS_API_MIVO_CALLBACK_OWNERS_H_

#include <cstdint>
#include <map>
#include <mutex>

#include "docs/api/mivo_callback_bridge.h"
#include "docs/api/mivo_docs_user.h"

namespace MIVO {

class MivoCallbackOwners {
 public:
  using Registration = MivoCallbackBridge::Registration;
  // Who a report goes to.
  enum class Owner { kApplication, kSession, kNobody };

  MivoCallbackOwners() = default;
  MivoCallbackOwners(const MivoCallbackOwners&) = delete;
  MivoCallbackOwners& operator=(const MivoCallbackOwners&) = delete;

  // The calling thread acts for the session user, or no longer does.
  static void SetActingForSession(bool acting);
  static bool ActingForSession();

  // A registration of the calling thread's user. Returns 0.
  int SetCallback(int slot, void* callback, void* context);
  // The registration of the calling thread's user.
  Registration Get(int slot);
  // The user the calling thread acts for.
  static DocsUser CallingUser() {
    return ActingForSession() ? DocsUser::kSession : DocsUser::kApplication;
  }
  // Takes the next number from `next` for the calling thread's user and
  // notes whose it is, in one step with a session's start.
  template <typename Next>
  uint32_t TakeRequest(Next next) {
    const bool session = ActingForSession();
    std::lock_guard<std::mutex> hold(lock_);
    const uint32_t seq = next();
    if (session) session_requests_[seq] = running_ ? session_number_ : 0;
    return seq;
  }
  // The user that made request `seq`.
  DocsUser UserOf(uint32_t seq);
  // Who answers request `seq` (0: a report with no request) now.
  Owner OwnerOf(uint32_t seq);
  // Who answers `user` now: the session user's reports reach its
  // registrations (as a request of it made outside a session of its own).
  static Owner OwnerFor(DocsUser user) {
    return user == DocsUser::kSession ? Owner::kSession : Owner::kApplication;
  }
  // The registration of `owner` (empty for kNobody).
  Registration Of(Owner owner, int slot);
  // The registration that answers request `seq` now.
  Registration Route(int slot, uint32_t seq) { return Of(OwnerOf(seq), slot); }

  // A session of its own began with init `first_seq` (the session user's).
  void BeginSession(uint32_t first_seq);
  // It ended: its requests reach nobody from now on, and its registrations
  // are forgotten.
  void EndSession();
  // Both users' registrations go (the process is ending).
  void ClearAll();

 private:
  // Under lock_.
  void ClearSessionTableLocked();

  std::mutex lock_;
  MivoCallbackBridge application_;
  MivoCallbackBridge session_;
  bool running_ = false;
  // The number of the session of its own running or last run (first 1).
  uint32_t session_number_ = 0;
  // The session user's requests: seq -> the session of its own they were
  // made in, 0 when none ran.
  std::map<uint32_t, uint32_t> session_requests_;
};

}  // namespace MIVO

#endif  // MIVO_DOCS_API_MIVO_CALLBACK_OWNERS_H_
