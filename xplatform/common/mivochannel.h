// Request packet channels: carry request packets to one server with a retry
// budget each, and deliver every incoming packet to the user.
//
// The user hands over a whole request packet (malloc'ed; the channel owns
// it from then on and frees it), a number of transmissions and an interval.
// The channel numbers the request (the first is 1), sends it at once, sends
// it again each time the interval has passed until the transmissions are
// spent, waits one more interval and drops it, telling the sink when asked
// to. Replies are not interpreted: every received packet goes to the sink,
// and the user cancels a request by its number once its reply is in.
//
// Due times are monotonic milliseconds (mivo_tick64); a request is never
// sent again before its interval has passed, but may be later: retries go
// out on the channel's 1000 ms timer ticks.
//
// Two kinds: the TCP channel (mivochanneltcp.h) frames packets over one
// connection with the packet-combining socket; the UDP channel
// (mivochanneludp.h) sends datagrams.
//
// Threading: a channel lives on one CMIVOTaskIO thread, the thread that
// calls Connect (its home). Connect, Close, GetSocket and the TCP framing
// setters are called there (the setters also before the first Connect);
// every sink call arrives there, never under a channel lock. SetSink, Send,
// Cancel and the references may be used from any thread: Send from another
// thread hands its transmission work to the home thread. The last Release
// may happen on any thread; the channel is then destroyed on its home
// thread.
#ifndef MIVO_XPLATFORM_COMMON_MIVOCHANNEL_H_
#define MIVO_XPLATFORM_COMMON_MIVOCHANNEL_H_

#include "xplatform/common/mivocombinesocket.h"
#include "xplatform/common/mivodefs.h"
#include "xplatform/common/mivorefcount.h"

// Reason of OnRequestDropped for a spent retry budget.
#define MIVOCHANNEL_DROP_TIMEOUT 0
// Close reason that drops requests without notification.
#define MIVOCHANNEL_CLOSE_SILENT 255

// Implemented by the user. The channel holds one reference while set.
class CBIIChannelSink : public CRefCountSafe {
 public:
  // Outcome of Connect.
  virtual void OnConnect(bool ok) = 0;
  // One received packet, valid during the call only.
  virtual void OnRecv(const void* packet, u32 len) = 0;
  // A request with notification left the channel unanswered: `reason` is
  // MIVOCHANNEL_DROP_TIMEOUT for a spent budget, else the reason given to
  // Close.
  virtual void OnRequestDropped(u32 seq, u32 reason) = 0;
  // TCP only: the connection was closed. Requests stay; a new Connect
  // carries them on.
  virtual void OnClose() = 0;
};

class CBIIChannel : public CRefCountSafe {
 public:
  // Holds a reference on `sink` (null: none) and releases the old one.
  virtual void SetSink(CBIIChannelSink* sink) = 0;
  // Connects to `host` (an IPv4 address text) and `port`; the outcome
  // arrives through OnConnect, at once (before returning) for a null host,
  // port 0 or a configured proxy.
  virtual void Connect(const char* host, u16 port) = 0;
  // Takes `data` (malloc'ed, `len` bytes) as a request: false for null data
  // or len 0 (the caller keeps the data); else *seq (when not null) is its
  // number and it is sent `tries` times, `interval_ms` apart, then dropped,
  // with OnRequestDropped when `notify`.
  virtual bool Send(void* data, u32 len, u32* seq, u32 tries, u32 interval_ms,
                    bool notify) = 0;
  // Removes request `seq`; false when there is none.
  virtual bool Cancel(u32 seq) = 0;
  // Drops every request, with OnRequestDropped(seq, reason) in ascending
  // order for those with notification unless reason is
  // MIVOCHANNEL_CLOSE_SILENT; then closes the connection or socket.
  virtual void Close(u32 reason) = 0;
  // TCP: the handle of the last established connection; UDP: the socket's
  // handle; -1 when there is none.
  virtual int GetSocket() = 0;
};

class CBIITCPChannel : public CBIIChannel {
 public:
  // Framing of the next connection: the packet-length function (default,
  // also for null: a big-endian u16 total length at the start), the largest
  // packet (default 5120) and the header length (default 2). A connection
  // whose framing the packet-combining socket refuses (header length 0, a
  // largest packet below the header) is closed and reported as
  // OnConnect(false).
  virtual void SetPacketLengthFunc(mivo_getpklen_fn fn) = 0;
  virtual void SetMaxPacketSize(u32 n) = 0;
  virtual void SetHeaderLength(u32 n) = 0;
};

// New channels with one reference. False when `out` is null. *out2, when
// given, is the same TCP channel without a further reference.
bool CBICreateTCPChannel(CBIITCPChannel** out, CBIIChannel** out2);
bool CBICreateUDPChannel(CBIIChannel** out);

#endif  // MIVO_XPLATFORM_COMMON_MIVOCHANNEL_H_
