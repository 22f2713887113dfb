// The packet-combining TCP socket: whole packets in both directions over a
// TCP byte stream.
//
// The user names the header length and a packet-length function. Receiving,
// the socket reads exactly one header, asks the function for the packet's
// total length, reads the rest and hands the complete packet to its sink.
// Sending, it takes whole packets, writes what the connection takes and
// keeps the rest of at most one packet until the connection is writable
// again; while that packet is pending, Send refuses new ones (result 0) and
// the user retries after OnSend.
//
// Packets of MIVOCOMBINE_MAX_PACKET_LEN bytes or more are refused both ways:
// a received header announcing one (or announcing less than a header) closes
// the connection and the sink hears OnClose.
//
// Threading: created, used and destroyed on one CMIVOTaskIO thread (the
// owning thread); every sink call arrives there, and a sink may destroy the
// socket inside any of them. The form with a send lock
// (mivosocket_create_combine) also takes Send from other threads: the lock
// guards the pending packet, other threads write through their own
// duplicate of the handle, and the writable re-arm is posted to the owning
// thread. Every other call stays on the owning thread.
//
// Reports go to mivolog_report under the module word "CombineTCP".
#ifndef MIVO_XPLATFORM_COMMON_MIVOCOMBINESOCKET_H_
#define MIVO_XPLATFORM_COMMON_MIVOCOMBINESOCKET_H_

#include "xplatform/common/mivodefs.h"
#include "xplatform/common/mivolock.h"
#include "xplatform/common/mivorefcount.h"
#include "xplatform/common/mivotcpsocket.h"
#include "xplatform/common/mivotcpstream.h"

class CMIVOICombineTCPSocket;
class CMIVOTaskBase;

// Largest packet length is one below this.
#define MIVOCOMBINE_MAX_PACKET_LEN 0x100000u

// Given the bytes of a header (receiving) or of a whole packet (sending),
// stores the packet's total length, header included, in *total. False when
// the bytes form no valid header.
typedef bool (*mivo_getpklen_fn)(const void* data, u32 len, u32* total);

class CMIVOICombineTCPSocketSink {
 public:
  virtual ~CMIVOICombineTCPSocketSink() = default;
  // One whole packet; `packet` is valid during the call only.
  virtual void OnRecv(const void* packet, u32 len,
                      CMIVOICombineTCPSocket* socket) = 0;
  // Writable with nothing pending: the moment to (re)try Send.
  virtual void OnSend(CMIVOICombineTCPSocket* socket) = 0;
  // The connection is closed (by the peer, a failure or a bad header).
  virtual void OnClose(CMIVOICombineTCPSocket* socket) = 0;
};

class CMIVOICombineTCPSocket {
 public:
  virtual ~CMIVOICombineTCPSocket() = default;
  virtual void SetSink(CMIVOICombineTCPSocketSink* sink) = 0;
  // False when header_len is 0, fn is null or max_packet_size < header_len;
  // otherwise both buffers start at max_packet_size bytes.
  virtual bool SetPacketInfo(u32 header_len, mivo_getpklen_fn fn,
                             u32 max_packet_size) = 0;
  // Takes a connected non-blocking handle and watches it (reading
  // throughout, writing once); raises the system buffers to the packet
  // sizes when they are smaller.
  virtual void Attach(int socket) = 0;
  // Stops watching and hands the handle back, still open.
  virtual int Detach() = 0;
  // `len` when the packet was written or is pending; 0 when it is refused:
  // the length function disagrees with `len`, the packet is too long, or an
  // earlier packet is still pending.
  virtual u32 Send(const void* packet, u32 len) = 0;
  // As CMIVOITCPSocket.
  virtual unsigned GetRecvAvailable() = 0;
  virtual bool SetSendBufSize(int bytes) = 0;
  virtual bool SetRecvBufSize(int bytes) = 0;
  virtual bool SetNoDelay(bool on) = 0;
  virtual bool GetLocalPort(u16* port) = 0;
  virtual bool GetPeerPort(u16* port) = 0;
  virtual bool SelectEvent(int events, bool remove) = 0;
  virtual void Close() = 0;
};

class CMIVOCombineTCPSocket : public CMIVOICombineTCPSocket,
                              public CMIVOITCPSocketSink {
 public:
  // `locked`: with the send lock (see the threading note above).
  explicit CMIVOCombineTCPSocket(bool locked);
  ~CMIVOCombineTCPSocket() override;

  void SetSink(CMIVOICombineTCPSocketSink* sink) override { sink_ = sink; }
  bool SetPacketInfo(u32 header_len, mivo_getpklen_fn fn,
                     u32 max_packet_size) override;
  void Attach(int socket) override;
  int Detach() override;
  u32 Send(const void* packet, u32 len) override;
  unsigned GetRecvAvailable() override { return inner_.GetRecvAvailable(); }
  bool SetSendBufSize(int bytes) override {
    return inner_.SetSendBufSize(bytes);
  }
  bool SetRecvBufSize(int bytes) override {
    return inner_.SetRecvBufSize(bytes);
  }
  bool SetNoDelay(bool on) override { return inner_.SetNoDelay(on); }
  bool GetLocalPort(u16* port) override { return inner_.GetLocalPort(port); }
  bool GetPeerPort(u16* port) override { return inner_.GetPeerPort(port); }
  bool SelectEvent(int events, bool remove) override {
    return inner_.SelectEvent(events, remove);
  }
  void Close() override;

 private:
  typedef CScopeHolder<CMIVOCombineTCPSocket> Scope;

  // Events of the inner stream socket.
  void OnRecv(CMIVOITCPSocket* socket) override;
  void OnSend(CMIVOITCPSocket* socket) override;
  void OnClose(CMIVOITCPSocket* socket) override;

  // Reads up to `want` bytes after those received; false when the read
  // fails.
  bool ReadMore(u32 want);
  // Replaces the receive buffer by one of `size` bytes holding the bytes
  // received so far.
  void GrowRecvBuffer(u32 size);
  // Raises SO_SNDBUF / SO_RCVBUF to `size` when they read below it.
  void RaiseSendBuf(u32 size);
  void RaiseRecvBuf(u32 size, int level);

  // Under the send lock.
  bool HasPending() const { return pending_off_ < pending_len_; }
  void WritePending();
  // The handle the calling thread writes through.
  int SendHandle();
  int Write(const void* data, u32 len);
  void ForgetSendHandle();

  bool OnOwningThread() const;
  // Asks for OnSend: directly on the owning thread, else by a posted call.
  void Rearm();
  static int RearmTask(void* object, CRefCount* argument);

  mivo_getpklen_fn getpklen_ = nullptr;
  CMIVOICombineTCPSocketSink* sink_ = nullptr;
  u32 max_send_ = 0;
  u32 max_recv_ = 0;
  u32 header_len_ = 0;

  u8* recv_buf_ = nullptr;  // max_recv_ bytes once allocated
  u32 received_ = 0;        // bytes of the current packet in recv_buf_
  u32 packet_len_ = 0;      // its total length once the header is in

  mivolock_t* send_lock_ = nullptr;  // null in the lock-free form
  u8* pending_ = nullptr;            // max_send_ bytes once allocated
  u32 pending_len_ = 0;
  u32 pending_off_ = 0;
  // Locked form: a duplicate of the handle for writers on other threads,
  // so that a close on the owning thread never leaves them a reused number.
  int send_fd_ = -1;

  CMIVOTaskBase* home_ = nullptr;  // owning thread's task, one reference
  Scope* scope_ = nullptr;         // guards posted re-arms; one reference
  CMIVOTCPSocket inner_;
};

#endif  // MIVO_XPLATFORM_COMMON_MIVOCOMBINESOCKET_H_
