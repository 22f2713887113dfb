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
// A request belongs to the user that made it, and its answers go to that
// user's registration at the time of the answer:
// - while a session of its own runs, the requests numbered from its init
//   on are the session's, but those the application makes meanwhile;
// - at any other time requests are the application's, but those the
//   session user makes then;
// - once a session of its own has ended, its requests reach nobody: its
//   user stopped it, and its registrations went with it.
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
  // Request `seq` was numbered on the calling thread.
  void NoteRequest(uint32_t seq);
  // Who answers request `seq` (0: a report with no request) now.
  Owner OwnerOf(uint32_t seq);
  // The registration of `owner` (empty for kNobody).
  Registration Of(Owner owner, int slot);
  // The registration that answers request `seq` now.
  Registration Route(int slot, uint32_t seq) { return Of(OwnerOf(seq), slot); }

  // A session of its own began with init `first_seq`.
  void BeginSession(uint32_t first_seq);
  // It ended; `last_seq` is the last number taken before. Its
  // registrations are forgotten.
  void EndSession(uint32_t last_seq);
  // Both users' registrations go (the process is ending).
  void ClearAll();

 private:
  // Requests numbered against the rule of their time, kept for their
  // answers; the oldest go beyond this many.
  static constexpr size_t kExceptionsKept = 4096;

  // Under lock_.
  void ClearSessionTableLocked();

  std::mutex lock_;
  MivoCallbackBridge application_;
  MivoCallbackBridge session_;
  bool running_ = false;
  uint32_t first_ = 0;
  // The numbers of the last session that ended (none while 0).
  uint32_t ended_first_ = 0;
  uint32_t ended_last_ = 0;
  // seq -> true when the session user's.
  std::map<uint32_t, bool> exceptions_;
};

}  // namespace MIVO

#endif  // MIVO_DOCS_API_MIVO_CALLBACK_OWNERS_H_
