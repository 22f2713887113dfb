/*
 * Frames a TCP byte stream into whole packets. While packet_len_ is 0 the receive side is filling
 * a header; once the length function has given the total it fills the body, and a complete packet
 * resets both counters before the sink gets it. Send writes straight to the handle and copies a
 * packet into pending_ when the write falls short; OnSend drains that copy before the sink hears
 * of room. SetPacketInfo has to come first: until then OnRecv ignores data, Send refuses packets
 * and Attach raises no system buffer.
 */
#include "xplatform/common/mivocombinesocket.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivosocket.h"
#include "xplatform/common/mivotask.h"

namespace {

const char kModule[] = "CombineTCP";

#define COMBINE_REPORT(level, ...) \
  mivolog_report((level), kModule, __LINE__, __VA_ARGS__)

// Room left above a grown packet so that a slightly larger one fits too.
const u32 kGrowthSlack = 128;

// Aborts when memory runs out, so callers use the result without a null check.
u8* Allocate(u32 size) {
  u8* p = static_cast<u8*>(malloc(size));
  if (p == nullptr) abort();
  return p;
}

// Holds the send lock, when there is one, for its scope.
class SendLockHold {
 public:
  explicit SendLockHold(mivolock_t* lock) : lock_(lock) {
    if (lock_) mivolock_lock(lock_);
  }
  ~SendLockHold() { Leave(); }
  // Unlocks early and clears lock_, so the destructor does not unlock a second time. OnSend needs
  // this: after its sink call the socket, and the lock with it, may be gone.
  void Leave() {
    if (lock_) mivolock_unlock(lock_);
    lock_ = nullptr;
  }

 private:
  mivolock_t* lock_;
};

}  // namespace

CMIVOCombineTCPSocket::CMIVOCombineTCPSocket(bool locked) {
  inner_.SetSink(this);
  if (locked) {
    send_lock_ = static_cast<mivolock_t*>(malloc(sizeof(mivolock_t)));
    if (send_lock_ == nullptr) abort();
    mivolock_init(send_lock_);
    // The task current here becomes the owning one, so the locked form has to be constructed on
    // its I/O thread.
    home_ = CMIVOTaskBase::GetCurrentTask();
    if (home_) home_->AddRef();
    scope_ = new Scope(this);
  }
}

CMIVOCombineTCPSocket::~CMIVOCombineTCPSocket() {
  // Cleared first, so that a re-arm still queued finds no target instead of a destroyed socket.
  if (scope_) {
    scope_->ClearTarget();
    scope_->Release();
  }
  {
    SendLockHold hold(send_lock_);
    ForgetSendHandle();
  }
  free(recv_buf_);
  free(pending_);
  if (send_lock_) mivolock_free(send_lock_);
  if (home_) home_->Release();
  // inner_ unregisters and closes its handle as it goes.
}

bool CMIVOCombineTCPSocket::SetPacketInfo(u32 header_len, mivo_getpklen_fn fn,
                                          u32 max_packet_size) {
  if (header_len == 0 || fn == nullptr || max_packet_size < header_len)
    return false;
  SendLockHold hold(send_lock_);
  header_len_ = header_len;
  getpklen_ = fn;
  // A buffer already in use keeps its bytes and never shrinks below the
  // size it was made with, which later packets are measured against.
  if (recv_buf_ == nullptr || max_packet_size > max_recv_) {
    if (recv_buf_) GrowRecvBuffer(max_packet_size);
    max_recv_ = max_packet_size;
  }
  // The grown copy takes all pending_len_ bytes, the written ones included, so pending_off_ still
  // marks the first unsent byte.
  if (pending_ == nullptr || max_packet_size > max_send_) {
    if (pending_) {
      u8* grown = Allocate(max_packet_size);
      memcpy(grown, pending_, pending_len_);
      free(pending_);
      pending_ = grown;
    }
    max_send_ = max_packet_size;
  }
  return true;
}

void CMIVOCombineTCPSocket::Attach(int socket) {
  inner_.Attach(socket);
  if (send_lock_) {
    // Swapped under the lock, as another thread may be writing through the old duplicate.
    SendLockHold hold(send_lock_);
    ForgetSendHandle();
    if (mivosocket_isvalid(socket)) send_fd_ = dup(socket);
  }
  RaiseSendBuf(max_send_);
  RaiseRecvBuf(max_recv_, MIVOLOG_NOTICE);
}

int CMIVOCombineTCPSocket::Detach() {
  {
    SendLockHold hold(send_lock_);
    ForgetSendHandle();
  }
  return inner_.Detach();
}

void CMIVOCombineTCPSocket::Close() {
  {
    SendLockHold hold(send_lock_);
    ForgetSendHandle();
  }
  inner_.Close();
}

// The caller holds the send lock. With -1 stored, Write fails on other threads until the next
// Attach.
void CMIVOCombineTCPSocket::ForgetSendHandle() {
  if (send_fd_ >= 0) close(send_fd_);
  send_fd_ = -1;
}

void CMIVOCombineTCPSocket::RaiseSendBuf(u32 size) {
  // Also reached from Send on other threads: through that thread's handle.
  const int socket = SendHandle();
  int current = 0;
  if (size == 0 || !mivosocket_isvalid(socket) ||
      !mivosocket_get_sendbuf(socket, &current) ||
      current >= static_cast<int>(size))
    return;
  mivosocket_set_sendbuf(socket, static_cast<int>(size));
  COMBINE_REPORT(MIVOLOG_DEBUG, "Set Send Buf Size[%d]",
                 static_cast<int>(size));
}

void CMIVOCombineTCPSocket::RaiseRecvBuf(u32 size, int level) {
  int current = 0;
  if (size == 0 || !inner_.GetRecvBufSize(&current) ||
      current >= static_cast<int>(size))
    return;
  inner_.SetRecvBufSize(static_cast<int>(size));
  COMBINE_REPORT(level, "Set Recv Buf Size[%d]", static_cast<int>(size));
}

// ---- receiving ----

bool CMIVOCombineTCPSocket::ReadMore(u32 want) {
  const unsigned waiting = inner_.GetRecvAvailable();
  const u32 n = want < waiting ? want : waiting;
  // Nothing waiting counts as success, so false means a failed read and the caller just stops.
  if (n == 0) return true;
  const int read = inner_.Recv(recv_buf_ + received_, static_cast<int>(n));
  if (read <= 0) return false;
  received_ += static_cast<u32>(read);
  return true;
}

void CMIVOCombineTCPSocket::GrowRecvBuffer(u32 size) {
  u8* grown = Allocate(size);
  if (received_ > 0) memcpy(grown, recv_buf_, received_);
  free(recv_buf_);
  recv_buf_ = grown;
  max_recv_ = size;
}

void CMIVOCombineTCPSocket::OnRecv(CMIVOITCPSocket*) {
  if (header_len_ == 0 || getpklen_ == nullptr || max_recv_ == 0) return;
  if (recv_buf_ == nullptr) recv_buf_ = Allocate(max_recv_);

  // With a 2-byte header and the bytes 00 05 41 waiting, this asks for 2. The length comes out as
  // 5, and later calls ask for the 3 still missing, or fewer once some are in.
  const u32 want =
      packet_len_ == 0 ? header_len_ - received_ : packet_len_ - received_;
  if (!ReadMore(want)) return;

  if (packet_len_ == 0 && received_ == header_len_) {
    u32 total = 0;
    const bool valid = getpklen_(recv_buf_, header_len_, &total);
    if (!valid || total < header_len_) {
      COMBINE_REPORT(MIVOLOG_ERROR,
                     "m_pgetpklenfun fail or m_uRecvPacketTotalLen[%u] < "
                     "m_uPacketHeadLen[%u]",
                     total, header_len_);
      // Without a usable length the start of the next packet cannot be found, so the stream is
      // given up.
      Close();
      if (sink_) sink_->OnClose(this);
      return;
    }
    // Tested before the buffer grows, which bounds it: 1048575 passes and needs at most 1048703
    // bytes with the slack.
    if (total >= MIVOCOMBINE_MAX_PACKET_LEN) {
      COMBINE_REPORT(MIVOLOG_ERROR,
                     "m_pgetpklenfun m_uRecvPacketTotalLen[%u] > "
                     "MAX_PACKET_LEN[%u]",
                     total, MIVOCOMBINE_MAX_PACKET_LEN);
      Close();
      if (sink_) sink_->OnClose(this);
      return;
    }
    packet_len_ = total;
    if (total > max_recv_) {
      COMBINE_REPORT(MIVOLOG_NOTICE, "Reset m_uMaxRecvPacketSize[%u->%u]",
                     max_recv_, total + kGrowthSlack);
      GrowRecvBuffer(total + kGrowthSlack);
      RaiseRecvBuf(max_recv_, MIVOLOG_NOTICE);
    }
    const u32 rest = total - header_len_;
    // Saves waiting for another event when the whole body is here already. Otherwise later calls
    // collect it piece by piece.
    if (rest > 0 && inner_.GetRecvAvailable() >= rest && !ReadMore(rest))
      return;
  }

  if (packet_len_ != 0 && received_ == packet_len_) {
    const u32 len = packet_len_;
    // Back to the header state before the sink runs. The buffer itself is kept and the next packet
    // overwrites it.
    received_ = packet_len_ = 0;
    // The sink may destroy this socket: nothing of it is touched afterwards.
    if (sink_) sink_->OnRecv(recv_buf_, len, this);
  }
}

void CMIVOCombineTCPSocket::OnClose(CMIVOITCPSocket*) {
  {
    SendLockHold hold(send_lock_);
    ForgetSendHandle();
  }
  if (sink_) sink_->OnClose(this);
}

// ---- sending ----

bool CMIVOCombineTCPSocket::OnOwningThread() const {
  // Without a lock home_ stays null and every caller counts as the owning thread.
  return home_ == nullptr || CMIVOTaskBase::GetCurrentTask() == home_;
}

int CMIVOCombineTCPSocket::SendHandle() {
  return OnOwningThread() ? inner_.GetSocket() : send_fd_;
}

int CMIVOCombineTCPSocket::Write(const void* data, u32 len) {
  const int socket = SendHandle();
  if (!mivosocket_isvalid(socket)) return -1;
  return mivosocket_send(socket, data, static_cast<int>(len));
}

void CMIVOCombineTCPSocket::WritePending() {
  const int written =
      Write(pending_ + pending_off_, pending_len_ - pending_off_);
  // A failed write changes nothing, so the same bytes are tried again by the next Send or OnSend.
  if (written <= 0) return;
  pending_off_ += static_cast<u32>(written);
  if (pending_off_ >= pending_len_) pending_len_ = pending_off_ = 0;
}

int CMIVOCombineTCPSocket::RearmTask(void* object, CRefCount*) {
  CMIVOCombineTCPSocket* socket = static_cast<Scope*>(object)->GetTarget();
  // The target is null once the socket has been destroyed; the call then does nothing.
  if (socket) socket->inner_.SelectEvent(MIVOFE_READ | MIVOFE_WRITE, false);
  return 0;
}

void CMIVOCombineTCPSocket::Rearm() {
  if (OnOwningThread()) {
    inner_.SelectEvent(MIVOFE_READ | MIVOFE_WRITE, false);
    return;
  }
  // The readiness table belongs to the owning thread.
  tagCallTask call(scope_, scope_, &CMIVOCombineTCPSocket::RearmTask, nullptr,
                   nullptr);
  CMIVOTaskBase::PushTask(home_, call);
}

u32 CMIVOCombineTCPSocket::Send(const void* packet, u32 len) {
  u32 total = 0;
  // The packet's own length field must match len: 10 bytes whose header says 11 are refused,
  // because the receiver would wait for one more.
  if (packet == nullptr || getpklen_ == nullptr ||
      !getpklen_(packet, len, &total) || total != len) {
    COMBINE_REPORT(MIVOLOG_ERROR,
                   "Send ulen[%u] ,but len is error,why ???????????", len);
    return 0;
  }
  // Comes before the pending check so that a refused caller still gets the OnSend it has to wait
  // for.
  Rearm();
  SendLockHold hold(send_lock_);
  // The older packet goes first; writing the new one now would land in the middle of it.
  if (HasPending()) WritePending();
  if (HasPending()) return 0;
  if (len >= MIVOCOMBINE_MAX_PACKET_LEN) {
    COMBINE_REPORT(MIVOLOG_ERROR, "Send ulen[%u] > MAX_PACKET_LEN[%u]", len,
                   MIVOCOMBINE_MAX_PACKET_LEN);
    return 0;
  }
  const int written = Write(packet, len);
  // The sign is tested first, as -1 cast to u32 would pass for a complete write.
  if (written < 0 || static_cast<u32>(written) < len) {
    if (len > max_send_) {
      // Nothing is pending at this point, so the old buffer can go without a copy. A 100000-byte
      // packet makes the new size 100128.
      free(pending_);
      pending_ = nullptr;
      COMBINE_REPORT(MIVOLOG_NOTICE, "Reset m_uMaxSendPacketSize[%u->%u]",
                     max_send_, len + kGrowthSlack);
      max_send_ = len + kGrowthSlack;
      RaiseSendBuf(max_send_);
    }
    if (pending_ == nullptr) pending_ = Allocate(max_send_);
    // The whole packet is copied and the offset skips what went out: after 4000 of 100000 bytes,
    // 96000 remain. A failed write leaves the offset at 0, and len is still returned.
    memcpy(pending_, packet, len);
    pending_len_ = len;
    pending_off_ = written > 0 ? static_cast<u32>(written) : 0;
  }
  return len;
}

void CMIVOCombineTCPSocket::OnSend(CMIVOITCPSocket*) {
  SendLockHold hold(send_lock_);
  if (!HasPending()) {
    hold.Leave();
    // The sink may destroy this socket.
    if (sink_) sink_->OnSend(this);
    return;
  }
  WritePending();
  hold.Leave();
  // Writing is watched for once per request, so it is asked for again even if the packet has just
  // been drained. The next OnSend then finds nothing pending and tells the sink.
  inner_.SelectEvent(MIVOFE_READ | MIVOFE_WRITE, false);
}
