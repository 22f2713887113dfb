#include "docs/api/mivo_callback_owners.h"

namespace MIVO {

namespace {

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

MivoCallbackOwners::Registration MivoCallbackOwners::Get(int slot) {
  return Of(ActingForSession() ? Owner::kSession : Owner::kApplication, slot);
}

void MivoCallbackOwners::NoteRequest(uint32_t seq) {
  const bool session = ActingForSession();
  std::lock_guard<std::mutex> hold(lock_);
  if (session == running_) return;  // the rule of the time says so
  exceptions_[seq] = session;
  if (exceptions_.size() > kExceptionsKept) {
    exceptions_.erase(exceptions_.begin());
  }
}

MivoCallbackOwners::Owner MivoCallbackOwners::OwnerOf(uint32_t seq) {
  std::lock_guard<std::mutex> hold(lock_);
  if (seq == 0) return running_ ? Owner::kSession : Owner::kApplication;
  auto exception = exceptions_.find(seq);
  if (exception != exceptions_.end()) {
    return exception->second ? Owner::kSession : Owner::kApplication;
  }
  if (running_ && seq >= first_) return Owner::kSession;
  if (ended_first_ != 0 && seq >= ended_first_ && seq <= ended_last_) {
    return Owner::kNobody;
  }
  return Owner::kApplication;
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
  first_ = first_seq;
}

void MivoCallbackOwners::EndSession(uint32_t last_seq) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!running_) return;
  running_ = false;
  ended_first_ = first_;
  ended_last_ = last_seq;
  ClearSessionTableLocked();
}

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
