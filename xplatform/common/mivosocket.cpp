// Socket creation, options, connections and transfer (see mivosocket.h).
#include "xplatform/common/mivosocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "xplatform/common/mivonetfamily.h"

namespace {

// Largest ICMP datagram mivosocket_recvfrom_icmp reads.
const int kIcmpBufferSize = 512;

bool SetIntOption(int s, int level, int name, int value) {
  return setsockopt(s, level, name, &value, sizeof(value)) == 0;
}

bool GetIntOption(int s, int level, int name, int* value) {
  if (!value) return false;
  socklen_t len = sizeof(*value);
  return getsockopt(s, level, name, value, &len) == 0;
}

bool SetTimeoutOption(int s, int name, int ms) {
  struct timeval tv;
  // The milliseconds are split because tv_usec must stay below one million: 1500 becomes 1 s and
  // 500000 us.
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  return setsockopt(s, SOL_SOCKET, name, &tv, sizeof(tv)) == 0;
}

// Lets an IPv6 socket carry IPv4 traffic too. IPv4 sockets have no such
// option, so it is only asked of IPv6 ones.
void AllowBothFamilies(int s, int af) {
  if (af == AF_INET6) SetIntOption(s, IPPROTO_IPV6, IPV6_V6ONLY, 0);
}

// Strict dotted IPv4 text to a socket address. False (errno EINVAL) when the
// text does not parse: such a text must never end up at the broadcast
// address.
bool Ipv4Address(const char* ip, u16 port, struct sockaddr_in* out) {
  // Family and port are set before the text is parsed, so they hold even when false is returned;
  // mivosocket_bind relies on that when it falls back to the wildcard address.
  memset(out, 0, sizeof(*out));
  out->sin_family = AF_INET;
  out->sin_port = htons(port);
  if (!ip || inet_pton(AF_INET, ip, &out->sin_addr) != 1) {
    // inet_pton answers 0 for malformed text without touching errno, so the code has to be set
    // here.
    errno = EINVAL;
    return false;
  }
  return true;
}

bool Ipv6Address(const char* ip, u16 port, struct sockaddr_in6* out) {
  memset(out, 0, sizeof(*out));
  out->sin6_family = AF_INET6;
  out->sin6_port = htons(port);
  // inet_pton takes no zone suffix, so fe80::1%eth0 is refused, and sin6_scope_id stays 0.
  if (!ip || inet_pton(AF_INET6, ip, &out->sin6_addr) != 1) {
    errno = EINVAL;
    return false;
  }
  return true;
}

// len must not be negative, as it would turn into a huge size_t. The exported send functions check
// it before they get here.
int SendDatagram(int s, const void* data, int len, const struct sockaddr* to,
                 socklen_t to_len) {
  return static_cast<int>(sendto(s, data, static_cast<size_t>(len),
                                 MSG_NOSIGNAL, to, to_len));
}

int SendIpv4Datagram(int s, const void* data, int len, const char* ip,
                     u16 port) {
  struct sockaddr_in to;
  if (!Ipv4Address(ip, port, &to)) return -1;
  return SendDatagram(s, data, len, reinterpret_cast<struct sockaddr*>(&to),
                      sizeof(to));
}

int SendIpv6Datagram(int s, const void* data, int len, const char* ip,
                     u16 port) {
  struct sockaddr_in6 to;
  if (!Ipv6Address(ip, port, &to)) return -1;
  return SendDatagram(s, data, len, reinterpret_cast<struct sockaddr*>(&to),
                      sizeof(to));
}

int SendIpv6DatagramTo(int s, const void* data, int len,
                       const struct in6_addr& addr, u16 port) {
  struct sockaddr_in6 to;
  memset(&to, 0, sizeof(to));
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(port);
  to.sin6_addr = addr;
  return SendDatagram(s, data, len, reinterpret_cast<struct sockaddr*>(&to),
                      sizeof(to));
}

// An IPv4 destination reached over an IPv6 socket: once through the mapped
// form ::ffff:a.b.c.d and once through NAT64 64:ff9b::a.b.c.d, for networks
// that only have one of them. The larger result wins. Only dotted IPv4 text
// is accepted, so no other text can turn into a NAT64 destination.
int SendToBothMappedForms(int s, const void* data, int len, const char* ip,
                          u16 port) {
  struct in_addr v4;
  if (inet_pton(AF_INET, ip, &v4) != 1) {
    errno = EINVAL;
    return -1;
  }
  struct in6_addr mapped;
  memset(&mapped, 0, sizeof(mapped));
  mapped.s6_addr[10] = 0xff;
  mapped.s6_addr[11] = 0xff;
  memcpy(mapped.s6_addr + 12, &v4, 4);
  const int first = SendIpv6DatagramTo(s, data, len, mapped, port);

  struct in6_addr nat64;
  // nat64 is not zeroed first, so the prefix has to supply all twelve bytes in front of the IPv4
  // address.
  memcpy(nat64.s6_addr, kMivoNat64Prefix, sizeof(kMivoNat64Prefix));
  memcpy(nat64.s6_addr + 12, &v4, 4);
  const int second = SendIpv6DatagramTo(s, data, len, nat64, port);
  // With 100 bytes, results of -1 and 100 give 100; only two failures give -1, and errno is then
  // that of the second send. When both routes work, the peer can receive the datagram twice.
  return first > second ? first : second;
}

// Text of a datagram's sender. IPv4 senders, also those that arrive through
// an IPv6 socket as mapped (::ffff:a.b.c.d) or NAT64 (64:ff9b::a.b.c.d)
// addresses, become dotted text taken from the address bytes.
mivo::strutf8 SenderText(const struct sockaddr_storage& from) {
  if (from.ss_family == AF_INET) {
    return mivonet_ntop4(
        &reinterpret_cast<const struct sockaddr_in*>(&from)->sin_addr);
  }
  if (from.ss_family != AF_INET6) return mivo::strutf8();
  const struct in6_addr& addr =
      reinterpret_cast<const struct sockaddr_in6*>(&from)->sin6_addr;
  struct in_addr v4;
  if (mivonet_embedded_ipv4(&addr, &v4)) return mivonet_ntop4(&v4);
  return mivonet_ntop6(&addr);
}

u16 SenderPort(const struct sockaddr_storage& from) {
  if (from.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const struct sockaddr_in*>(&from)->sin_port);
  }
  if (from.ss_family == AF_INET6) {
    return ntohs(
        reinterpret_cast<const struct sockaddr_in6*>(&from)->sin6_port);
  }
  return 0;
}

// Receives one datagram and reports a sender that is known by its text. A
// datagram larger than `size` is consumed and refused: Linux would otherwise
// hand over its first `size` bytes as if they were the whole datagram.
int ReceiveWithSender(int s, void* buf, int size, char* from_ip,
                      u16* from_port) {
  struct sockaddr_storage from;
  // Zeroed so that the family reads as neither IPv4 nor IPv6 if the system supplies no address;
  // the port then becomes 0 and from_ip is left alone.
  memset(&from, 0, sizeof(from));
  socklen_t from_len = sizeof(from);
  // MSG_TRUNC makes recvfrom return the datagram's real length: 600 bytes into a 512-byte buffer
  // give 600, which the next check turns into -1. The buffer has then still been overwritten with
  // the first 512 bytes, so its old content is gone.
  const int received =
      static_cast<int>(recvfrom(s, buf, static_cast<size_t>(size), MSG_TRUNC,
                                reinterpret_cast<struct sockaddr*>(&from),
                                &from_len));
  if (received > size) {
    errno = EMSGSIZE;
    return -1;
  }
  if (received > 0) {
    if (from_port) *from_port = SenderPort(from);
    mivo::strutf8 text = SenderText(from);
    if (!text.empty() && from_ip) {
      // The copy includes the terminator. No size of from_ip is known here, so the caller must
      // provide room for the longest address text.
      memcpy(from_ip, text.c_str(), text.length() + 1);
    }
  }
  return received;
}

// port is written only on success. A socket that has not been bound yet still succeeds for the
// local side, with port 0, so true alone does not prove that a port was assigned.
bool LocalOrPeerPort(int s, bool peer, u16* port) {
  if (s == MIVOSOCKET_INVALID || !port) return false;
  struct sockaddr_storage addr;
  memset(&addr, 0, sizeof(addr));
  socklen_t len = sizeof(addr);
  const int rc = peer ? getpeername(s, reinterpret_cast<struct sockaddr*>(&addr), &len)
                      : getsockname(s, reinterpret_cast<struct sockaddr*>(&addr), &len);
  if (rc != 0) return false;
  *port = SenderPort(addr);
  return true;
}

}  // namespace

int mivosocket_create(bool tcp, int send_timeout_ms, int recv_timeout_ms) {
  const int s = socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC,
                       tcp ? IPPROTO_TCP : 0);
  if (s < 0) return MIVOSOCKET_INVALID;
  SetIntOption(s, SOL_SOCKET, SO_REUSEADDR, 1);
  if (send_timeout_ms != 0) SetTimeoutOption(s, SO_SNDTIMEO, send_timeout_ms);
  if (recv_timeout_ms != 0) SetTimeoutOption(s, SO_RCVTIMEO, recv_timeout_ms);
  // Linux refuses a send to a broadcast address with EACCES unless this is set.
  if (!tcp) SetIntOption(s, SOL_SOCKET, SO_BROADCAST, 1);
  return s;
}

int mivosocket_create_nonblock(bool tcp, bool /*unused*/, int family) {
  const int af = mivonet_system_family(family);
  if (af == AF_UNSPEC) {
    errno = EAFNOSUPPORT;
    return MIVOSOCKET_INVALID;
  }
  const int s = socket(
      af, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) return MIVOSOCKET_INVALID;
  if (!tcp) SetIntOption(s, SOL_SOCKET, SO_BROADCAST, 1);
  // Has to come before any bind, since Linux does not allow IPV6_V6ONLY to change on a bound
  // socket.
  AllowBothFamilies(s, af);
  return s;
}

int mivosocket_create_raw(int family) {
  const int af = mivonet_system_family(family);
  if (af == AF_UNSPEC) {
    errno = EAFNOSUPPORT;
    return MIVOSOCKET_INVALID;
  }
  const int protocol =
      af == AF_INET ? static_cast<int>(IPPROTO_ICMP) : IPPROTO_ICMPV6;
  const int s = socket(af, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
  if (s < 0) return MIVOSOCKET_INVALID;
  SetIntOption(s, SOL_SOCKET, SO_BROADCAST, 1);
  AllowBothFamilies(s, af);
  return s;
}

bool mivosocket_close(int s) {
  if (s == MIVOSOCKET_INVALID) return false;
  // After this the number can be given to a new socket at once, also by another thread, so a
  // handle must be closed exactly once.
  return close(s) == 0;
}

bool mivosocket_isvalid(int s) { return s != MIVOSOCKET_INVALID; }

bool mivosocket_set_sendbuf(int s, int bytes) {
  // Linux caps the request at the system limit and then doubles it for bookkeeping, so after a set
  // of 65536 the getter normally reports 131072.
  return SetIntOption(s, SOL_SOCKET, SO_SNDBUF, bytes);
}

bool mivosocket_set_recvbuf(int s, int bytes) {
  return SetIntOption(s, SOL_SOCKET, SO_RCVBUF, bytes);
}

bool mivosocket_get_sendbuf(int s, int* bytes) {
  return GetIntOption(s, SOL_SOCKET, SO_SNDBUF, bytes);
}

bool mivosocket_get_recvbuf(int s, int* bytes) {
  return GetIntOption(s, SOL_SOCKET, SO_RCVBUF, bytes);
}

bool mivosocket_set_nodelay(int s, bool on) {
  return SetIntOption(s, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0);
}

bool mivosocket_set_ttl(int s, int ttl) {
  if (s == MIVOSOCKET_INVALID) return false;
  // This is the IPv4 option; the hop limit of native IPv6 traffic is a separate setting that stays
  // as it was.
  return SetIntOption(s, IPPROTO_IP, IP_TTL, ttl);
}

int mivosocket_lasterror(void) { return errno; }

bool mivosocket_connect(int s, const char* ip, u16 port) {
  if (s == MIVOSOCKET_INVALID || !ip || !*ip) return false;
  struct sockaddr_in to4;
  struct sockaddr_in6 to6;
  int rc;
  if (Ipv4Address(ip, port, &to4)) {
    rc = connect(s, reinterpret_cast<struct sockaddr*>(&to4), sizeof(to4));
  } else if (Ipv6Address(ip, port, &to6)) {
    rc = connect(s, reinterpret_cast<struct sockaddr*>(&to6), sizeof(to6));
  } else {
    return false;
  }
  // errno counts only when rc is not 0, as connect has then just set it. EINPROGRESS means
  // started, not connected: the caller waits until the socket is writable and reads SO_ERROR for
  // the outcome.
  return rc == 0 || errno == EINPROGRESS;
}

bool mivosocket_bind(int s, const char* ip, u16 port) {
  if (s == MIVOSOCKET_INVALID) return false;
  struct sockaddr_in6 v6;
  // IPv6 is tried first because the IPv4 branch takes everything else: "::1" is not IPv4 text and
  // would end at the wildcard address there.
  if (ip && Ipv6Address(ip, port, &v6)) {
    return bind(s, reinterpret_cast<struct sockaddr*>(&v6), sizeof(v6)) >= 0;
  }
  struct sockaddr_in v4;
  if (!Ipv4Address(ip, port, &v4)) v4.sin_addr.s_addr = htonl(INADDR_ANY);
  return bind(s, reinterpret_cast<struct sockaddr*>(&v4), sizeof(v4)) >= 0;
}

bool mivosocket_listen(int s, int backlog) {
  if (s == MIVOSOCKET_INVALID) return false;
  return listen(s, backlog) >= 0;
}

int mivosocket_accept(int s) {
  if (s == MIVOSOCKET_INVALID) return MIVOSOCKET_INVALID;
  // The accepted socket keeps the listener's blocking mode.
  const int listener_flags = fcntl(s, F_GETFL);
  // accept4 does not inherit O_NONBLOCK on Linux, so it is passed on explicitly. The sign test
  // matters: a failed fcntl gives -1, whose bits would all look set.
  const int flags = SOCK_CLOEXEC |
                    (listener_flags >= 0 && (listener_flags & O_NONBLOCK)
                         ? SOCK_NONBLOCK
                         : 0);
  struct sockaddr_in peer;
  socklen_t len = sizeof(peer);
  // The peer address is discarded. An IPv6 peer's address is cut to this smaller struct, which
  // does not matter as nothing reads it.
  const int accepted =
      accept4(s, reinterpret_cast<struct sockaddr*>(&peer), &len, flags);
  return accepted < 0 ? MIVOSOCKET_INVALID : accepted;
}

int mivosocket_send(int s, const void* data, int len) {
  if (s == MIVOSOCKET_INVALID || !data || len <= 0) return 0;
  return static_cast<int>(
      send(s, data, static_cast<size_t>(len), MSG_NOSIGNAL));
}

int mivosocket_recv(int s, void* buf, int size) {
  // 0 is also the result when a stream peer has closed in an orderly way, so callers cannot tell
  // that from refused arguments.
  if (s == MIVOSOCKET_INVALID || !buf || size <= 0) return 0;
  return static_cast<int>(recv(s, buf, static_cast<size_t>(size), 0));
}

unsigned mivosocket_get_recv_available(int s) {
  if (s == MIVOSOCKET_INVALID) return 0;
  int available = 0;
  // For a UDP socket on Linux, FIONREAD gives the size of the next datagram, not of the whole
  // queue.
  if (ioctl(s, FIONREAD, &available) != 0 || available < 0) return 0;
  return static_cast<unsigned>(available);
}

bool mivosocket_get_peer_port(int s, u16* port) {
  return LocalOrPeerPort(s, true, port);
}

bool mivosocket_get_local_port(int s, u16* port) {
  return LocalOrPeerPort(s, false, port);
}

int mivosocket_sendto_family(int s, int family, const void* data, int len,
                             const char* ip, u16 port) {
  // Unlike mivosocket_sendto, bad arguments give -1 with EINVAL rather than 0, and port 0 is
  // passed on to the system.
  if (s == MIVOSOCKET_INVALID || len <= 0 || !data || !ip) {
    errno = EINVAL;
    return -1;
  }
  switch (mivonet_system_family(family)) {
    case AF_INET:
      return SendIpv4Datagram(s, data, len, ip, port);
    case AF_INET6:
      return SendIpv6Datagram(s, data, len, ip, port);
    default:
      errno = EAFNOSUPPORT;
      return -1;
  }
}

int mivosocket_sendto(int s, int socket_family, const void* data, int len,
                      const char* ip, u16 port) {
  if (s == MIVOSOCKET_INVALID || len <= 0 || !data || !ip || port == 0) {
    return 0;
  }
  switch (mivonet_system_family(socket_family)) {
    case AF_INET:
      return SendIpv4Datagram(s, data, len, ip, port);
    case AF_INET6:
      return SendToBothMappedForms(s, data, len, ip, port);
    default:
      errno = EAFNOSUPPORT;
      return -1;
  }
}

int mivosocket_sendto6(int s, const void* data, int len, const char* ip,
                       int dest_family, u16 port) {
  if (s == MIVOSOCKET_INVALID || len <= 0 || !data || !ip || port == 0) {
    return 0;
  }
  // An unknown tag is not refused here: it takes the IPv6 path, where dotted IPv4 text fails with
  // EINVAL.
  if (mivonet_system_family(dest_family) == AF_INET) {
    return SendToBothMappedForms(s, data, len, ip, port);
  }
  return SendIpv6Datagram(s, data, len, ip, port);
}

int mivosocket_recvfrom(int s, void* buf, int size, char* from_ip,
                        u16* from_port) {
  if (s == MIVOSOCKET_INVALID || !buf || size <= 0) return 0;
  return ReceiveWithSender(s, buf, size, from_ip, from_port);
}

int mivosocket_recvfrom_icmp(int s, void* buf, char* from_ip, u16* from_port,
                             int* ttl, int family) {
  // No size is passed, so buf must have room for kIcmpBufferSize, 512 bytes, whatever the caller
  // expects to arrive.
  if (s == MIVOSOCKET_INVALID || !buf) return 0;
  int received = -1;
  switch (mivonet_system_family(family)) {
    case AF_INET: {
      struct sockaddr_in from;
      memset(&from, 0, sizeof(from));
      socklen_t from_len = sizeof(from);
      received = static_cast<int>(
          recvfrom(s, buf, kIcmpBufferSize, 0,
                   reinterpret_cast<struct sockaddr*>(&from), &from_len));
      if (from_ip) {
        mivo::strutf8 text = mivonet_ntop4(&from.sin_addr);
        memcpy(from_ip, text.c_str(), text.length() + 1);
      }
      if (from_port) *from_port = ntohs(from.sin_port);
      break;
    }
    case AF_INET6:
      received = ReceiveWithSender(s, buf, kIcmpBufferSize, from_ip, from_port);
      break;
    default:
      errno = EAFNOSUPPORT;
      return -1;
  }
  // The socket's own setting, not the hop count the datagram carried.
  const int saved_errno = errno;
  if (ttl) GetIntOption(s, IPPROTO_IP, IP_TTL, ttl);
  // The option query may change errno, which would hide why the receive failed, for example EAGAIN
  // on an empty non-blocking socket.
  errno = saved_errno;
  return received;
}
