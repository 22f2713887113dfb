/*
 * Decides which of two callback tables a registration or an answer uses. Registrations follow the
 * calling thread's mark; answers follow the request number, which OwnerOf turns into an owner and
 * Of into a registration. BeginSession and EndSession move the session state those lookups depend
 * on.
 */
#include "docs/api/mivo_callback_owners.h"

namespace MIVO {

namespace {

// Every thread starts unmarked, and the mark must be taken back on the thread that set it.
thread_local bool t_acting_for_session = false;

}  // namespace

void MivoCallbackOwners::SetActingForSession(bool acting) {
  t_acting_for_session = acting;
}

bool MivoCallbackOwners::ActingForSession() { return t_acting_for_session; }

int MivoCallbackOwners::SetCallback(int slot, void* callback, void* context) {
  std::lock_guard<std::mutex> hold(lock_);
  MivoCallbackBridge& table = ActingForSession() ? session_ : application_;
  return table.SetCallback(slot, callback, context);
}

// Of takes lock_, which is not recursive, so it must not be held here.
MivoCallbackOwners::Registration MivoCallbackOwners::Get(int slot) {
  return Of(ActingForSession() ? Owner::kSession : Owner::kApplication, slot);
}

DocsUser MivoCallbackOwners::UserOf(uint32_t seq) {
  std::lock_guard<std::mutex> hold(lock_);
  return session_requests_.count(seq) != 0 ? DocsUser::kSession
                                           : DocsUser::kApplication;
}

MivoCallbackOwners::Owner MivoCallbackOwners::OwnerOf(uint32_t seq) {
  std::lock_guard<std::mutex> hold(lock_);
  if (seq == 0) return running_ ? Owner::kSession : Owner::kApplication;
  auto found = session_requests_.find(seq);
  // An unknown number counts as the application's, so a session request must stay noted while
  // answers may still come.
  if (found == session_requests_.end()) return Owner::kApplication;
  // Made outside a session of its own, or in the one running now.
  if (found->second == 0 || (running_ && found->second == session_number_)) {
    return Owner::kSession;
  }
  // A request of session 1 ends here once that session has stopped, even while session 2 runs.
  return Owner::kNobody;
}

MivoCallbackOwners::Registration MivoCallbackOwners::Of(Owner owner,
                                                        int slot) {
  std::lock_guard<std::mutex> hold(lock_);
  switch (owner) {
    case Owner::kApplication:
      return application_.Get(slot);
    case Owner::kSession:
      return session_.Get(slot);
    case Owner::kNobody:
      break;
  }
  return Registration();
}

void MivoCallbackOwners::BeginSession(uint32_t first_seq) {
  std::lock_guard<std::mutex> hold(lock_);
  if (running_) return;
  running_ = true;
  ++session_number_;
  // TakeRequest notes 0 while no session runs; this overwrites it for the init, so its answers
  // stop with the session too.
  session_requests_[first_seq] = session_number_;
}

void MivoCallbackOwners::EndSession() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!running_) return;
  running_ = false;
  // The requests of the session before this one were all answered (its
  // end answered them) before this one began.
  for (auto it = session_requests_.begin(); it != session_requests_.end();) {
    // When session 3 ends, entries of session 1 go (1 + 1 < 3), while those of 2 and 3 stay.
    if (it->second != 0 && it->second + 1 < session_number_) {
      it = session_requests_.erase(it);
    } else {
      ++it;
    }
  }
  ClearSessionTableLocked();
}

// Only the tables are emptied; the running state and the noted requests stay as they are.
void MivoCallbackOwners::ClearAll() {
  std::lock_guard<std::mutex> hold(lock_);
  ClearSessionTableLocked();
  for (int slot = 0; slot < MivoCallbackBridge::kSlotCount; ++slot) {
    application_.SetCallback(slot, nullptr, nullptr);
  }
}

void MivoCallbackOwners::ClearSessionTableLocked() {
  for (int slot = 0; slot < MivoCallbackBridge::kSlotCount; ++slot) {
    session_.SetCallback(slot, nullptr, nullptr);
  }
}

}  // namespace MIVO
