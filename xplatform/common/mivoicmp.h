// ICMP echo: a raw socket that sends echo requests and reports who answered,
// plus the Internet checksum helpers the echo packets use.
//
// Raw sockets need the privilege to open them (CAP_NET_RAW); without it
// Create gives false.
//
// Threading: like the TCP objects (mivotcpsocket.h), one CMIVOTaskIO thread
// per object.
#ifndef MIVO_XPLATFORM_COMMON_MIVOICMP_H_
#define MIVO_XPLATFORM_COMMON_MIVOICMP_H_

#include "xplatform/common/mivodefs.h"
#include "xplatform/common/mivofesocket.h"

// Echo request header size; the payload follows it.
#define MIVOICMP_HEADER_SIZE 8
// Largest payload SendEcho builds.
#define MIVOICMP_MAX_PAYLOAD 65000
// Payload byte of every echo request ('x').
#define MIVOICMP_PAYLOAD_BYTE 0x78

MIVO_BEGIN_C

// RFC 1071 Internet checksum: the one's complement of the folded sum of the
// big-endian 16-bit words of `data`, an odd last byte padded with zero. The
// value is in host order; store it big-endian.
u16 mivo_inet_checksum(const void* data, int len);
// True when the folded sum of `data` (checksum field included) is 0xFFFF.
bool mivo_inet_checksum_ok(const void* data, int len);
// Reads an IPv4 packet with a 20-byte header followed by ICMP: false when
// `len` is below 20 or the ICMP part fails its checksum; else the source
// and destination addresses (network order) and true.
bool mivo_icmp_parse_ipv4_reply(const void* packet, int len, u32* source,
                                u32* destination);
// Writes an echo request for family tag 2 (type 8) or 23 (type 128) into
// `out`: header with the given identifier and sequence, `payload_len`
// bytes of MIVOICMP_PAYLOAD_BYTE, checksum over the whole message without a
// pseudo-header. Returns its length, or -1 for another tag, a payload length
// outside 0..MIVOICMP_MAX_PAYLOAD or an `out_size` too small.
int mivo_icmp_build_echo(int family, u16 identifier, u16 sequence,
                         int payload_len, u8* out, int out_size);

MIVO_END_C

class CMIVOIUDPSocketICMP;

class CMIVOIUDPSocketICMPSink {
 public:
  virtual ~CMIVOIUDPSocketICMPSink() = default;
  // Something arrived from `from_ip`; `zero` is always 0 and `ttl` is the
  // socket's own TTL setting.
  virtual void OnRecv(const char* from_ip, int zero, int ttl,
                      CMIVOIUDPSocketICMP* socket) = 0;
};

class CMIVOIUDPSocketICMP {
 public:
  virtual ~CMIVOIUDPSocketICMP() = default;
  // A raw ICMP (family tag 2) or ICMPv6 (23) socket, watched for reading.
  // The first argument is unused.
  virtual bool Create(int unused, int family) = 0;
  virtual void SetSink(CMIVOIUDPSocketICMPSink* sink) = 0;
  // Sends one echo request with `payload_len` payload bytes to `ip`; the
  // send result, or -1.
  virtual int SendEcho(const char* ip, u16 port, int payload_len) = 0;
  virtual bool SetTTL(int ttl) = 0;
  virtual void Close() = 0;
};

class CMIVOUDPSocketICMP : public CMIVOIUDPSocketICMP,
                           public CMIVOFESocketSink {
 public:
  CMIVOUDPSocketICMP();
  ~CMIVOUDPSocketICMP() override;

  bool Create(int unused, int family) override;
  void SetSink(CMIVOIUDPSocketICMPSink* sink) override { sink_ = sink; }
  int SendEcho(const char* ip, u16 port, int payload_len) override;
  bool SetTTL(int ttl) override;
  void Close() override;

 private:
  // Reads one arrival and reports its sender.
  void OnRecv();

  void OnRead() override { OnRecv(); }
  void OnWrite() override {}
  void OnClose() override {}
  void OnTimeout() override {}

  int socket_;  // copy of the handle fe_ holds
  CMIVOFESocket fe_;
  CMIVOIUDPSocketICMPSink* sink_ = nullptr;
  int family_;
  u32 sequence_ = 0;
};

#endif  // MIVO_XPLATFORM_COMMON_MIVOICMP_H_
