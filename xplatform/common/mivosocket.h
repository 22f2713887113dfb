// Flat functions over the system's socket interface: byte order, address
// text, name resolution, local addresses, socket creation and options,
// connect/bind/listen/accept and stream and datagram transfer.
//
// Address families travel as the family tags MIVONET_FAMILY_IPV4 (2) and
// MIVONET_FAMILY_IPV6 (23) in every record and argument; they become the
// system's constants only at the system call.
//
// Every socket made here is close-on-exec, and sends never raise SIGPIPE (a
// closed peer shows up as a -1 result with EPIPE). Failures are reported
// through results only; the system error stays in mivosocket_lasterror().
// All functions may be called from any thread.
#ifndef MIVO_XPLATFORM_COMMON_MIVOSOCKET_H_
#define MIVO_XPLATFORM_COMMON_MIVOSOCKET_H_

#include "xplatform/common/mivoarray.h"
#include "xplatform/common/mivodefs.h"
#include "xplatform/common/mivostream.h"

#define MIVONET_FAMILY_IPV4 2
#define MIVONET_FAMILY_IPV6 23

// Socket handles are descriptors; this one names no socket.
#define MIVOSOCKET_INVALID (-1)

// Most entries a resolution returns.
#define MIVONET_MAX_ADDRS 10

// Result of mivonet_getaddrinfo; the caller owns it.
struct tagIPAddrList {
  struct Entry {
    mivo::strutf8 address;  // text form
    int family;             // family tag, 2 or 23
  };
  int count = 0;  // 0..10
  Entry entries[MIVONET_MAX_ADDRS];
};

// Result of mivonet_gethostbyname_list.
struct tagIPv4AddrList {
  u32 count;                      // 0..10
  u32 addrs[MIVONET_MAX_ADDRS];  // network byte order
};

// --- Start-up, byte order and address text ---------------------------------

// Nothing needs starting on this system; returns 0.
int mivonet_startup(void);

// Process-wide preferred local IPv4 address (network order, 0 = none), set
// once during configuration.
void mivonet_set_preferred_ip(u32 ip);
u32 mivonet_get_preferred_ip(void);

u16 mivonet_htons(u16 v);
u16 mivonet_ntohs(u16 v);
u32 mivonet_htonl(u32 v);
u32 mivonet_ntohl(u32 v);
// Unconditional 64-bit byte reversal (three names, one behaviour).
u64 mivonet_hton64(u64 v);
u64 mivonet_ntoh64(u64 v);
u64 mivonet_swap64(u64 v);

// Dotted text of a network-order address, in a per-thread buffer valid until
// the thread's next call.
const char* mivonet_ntoa(u32 ip);
// Dotted text to a network-order address; 0xFFFFFFFF for null or unparsable
// text (which is also the value of "255.255.255.255").
u32 mivonet_addr(const char* text);

// Text of a 4- or 16-byte address; empty when it cannot be converted.
mivo::strutf8 mivonet_ntop4(const void* addr);
mivo::strutf8 mivonet_ntop6(const void* addr);
// Text to address for family tag 2 (4 bytes out) or 23 (16 bytes out): 1
// parsed, 0 not parsable, -1 with errno EAFNOSUPPORT for another tag.
int mivonet_pton(int family, const char* text, void* out);
// A new malloc'ed 4- or 16-byte address parsed from text (the caller frees
// it); null when the text is null or does not parse.
void* mivonet_pton4_new(const char* text);
void* mivonet_pton6_new(const char* text);

// Value of a hex digit ('0'-'9', 'a'-'f'); 0 for any other character.
unsigned mivonet_hexval(char c);

// Dotted IPv4 text of the last two groups of a NAT64 address ("a00:1" ->
// "10.0.0.1", "AC10:1001" -> "172.16.16.1"). Empty when the text is not two
// groups of one to four hex digits. `text` is emptied.
mivo::strutf8 mivonet_nat64_tail_to_ipv4(mivo::strutf8& text);

// --- Resolution and local addresses ----------------------------------------

// Resolves `host` with the system resolver (only families with a configured
// local address) into at most 10 distinct address texts in the resolver's
// order. `flag` is set to true on every call. False with `error` filled when
// the host is null ("domain is empty") or the resolver fails; true otherwise,
// also when nothing was kept.
bool mivonet_getaddrinfo(const char* host, tagIPAddrList* out, bool* flag,
                         mivo::strutf8* error);
// A dotted host is returned as it is; otherwise the first IPv4 address of
// the host, 0 when there is none. Sets `flag` to true.
u32 mivonet_gethostbyname(const char* host, bool* flag);
// First IPv4 address of the host, 0 when none or on failure.
u32 mivonet_resolve_ipv4(const char* host);
// Up to 10 IPv4 addresses of `name`; a dotted name gives itself (and leaves
// `flag` alone). False for a null name or a failed lookup.
bool mivonet_gethostbyname_list(const char* name, tagIPv4AddrList* out,
                                bool* flag);
// Appends the dotted text of every IPv4 address of the machine's interfaces
// except those beginning "0" or "127". False when `list` is null.
bool mivonet_get_local_ips(mivo::array<mivo::strutf8>* list);
// The machine's IPv4 address (network order): the preferred address when an
// interface has it, else the first one not beginning "0", "169" or "127",
// else the first one at all; 0 when there is none.
u32 mivonet_get_local_ip(void);

// --- Socket creation and options --------------------------------------------

// Blocking IPv4 socket, TCP stream when `tcp`, else datagram with broadcast
// allowed; address reuse on; send / receive time-outs set when not 0.
int mivosocket_create(bool tcp, int send_timeout_ms, int recv_timeout_ms);
// Non-blocking socket of family tag 2 or 23 (IPv6 sockets also carry IPv4
// traffic); datagram sockets may broadcast. The second argument is unused.
int mivosocket_create_nonblock(bool tcp, bool unused, int family);
// Non-blocking raw ICMP (tag 2) or ICMPv6 (tag 23) socket; needs the
// privilege to open raw sockets.
int mivosocket_create_raw(int family);

bool mivosocket_close(int s);
bool mivosocket_isvalid(int s);
// Option setters and getters: true when the system call succeeded.
bool mivosocket_set_sendbuf(int s, int bytes);
bool mivosocket_set_recvbuf(int s, int bytes);
bool mivosocket_get_sendbuf(int s, int* bytes);
bool mivosocket_get_recvbuf(int s, int* bytes);
bool mivosocket_set_nodelay(int s, bool on);
bool mivosocket_set_ttl(int s, int ttl);
// The calling thread's last socket error (errno).
int mivosocket_lasterror(void);

// --- Connections and transfer ------------------------------------------------

// `ip` is dotted IPv4 or IPv6 text, of the socket's own family. True when
// connected or, on a non-blocking socket, in progress (EINPROGRESS); false
// for an empty or unparsable address or any other failure.
bool mivosocket_connect(int s, const char* ip, u16 port);
// Binds to an IPv6 address when `ip` parses as one, else to the IPv4
// address, or the IPv4 wildcard when `ip` is null or not IPv4 text.
bool mivosocket_bind(int s, const char* ip, u16 port);
bool mivosocket_listen(int s, int backlog);
// The accepted socket (close-on-exec, non-blocking when the listener is), or
// MIVOSOCKET_INVALID.
int mivosocket_accept(int s);
// 0 for null data, zero length or an invalid handle; else the system's
// result (-1 on failure).
int mivosocket_send(int s, const void* data, int len);
int mivosocket_recv(int s, void* buf, int size);
// Bytes waiting to be read; 0 for an invalid handle.
unsigned mivosocket_get_recv_available(int s);
// Port in host order.
bool mivosocket_get_peer_port(int s, u16* port);
bool mivosocket_get_local_port(int s, u16* port);

// One datagram to `ip` read as IPv4 (tag 2) or IPv6 (tag 23) text. -1 for
// an invalid handle, zero length, null data or address, an unknown tag or
// an address text that does not parse for the tag.
int mivosocket_sendto_family(int s, int family, const void* data, int len,
                             const char* ip, u16 port);
// Datagram to the IPv4 address `ip` over a socket of family tag 2 or 23. An
// IPv6 socket sends it twice, to ::ffff:ip and to 64:ff9b::ip (NAT64), and
// returns the larger result. 0 for an invalid handle, zero length, null data
// or address, or port 0; -1 for an unknown tag or unparsable text.
int mivosocket_sendto(int s, int socket_family, const void* data, int len,
                      const char* ip, u16 port);
// Datagram over an IPv6 socket: a destination of tag 2 goes to both mapped
// forms as above, any other tag to `ip` read as IPv6 text.
int mivosocket_sendto6(int s, const void* data, int len, const char* ip,
                       int dest_family, u16 port);
// One datagram. When something arrived, `from_ip` (at least 128 bytes, may
// be null) receives the sender's text, dotted for IPv4 senders including
// mapped and NAT64 ones, and `from_port` its port. The receive result; a
// datagram larger than `size` is dropped whole and gives -1 (errno
// EMSGSIZE), never a cut copy.
int mivosocket_recvfrom(int s, void* buf, int size, char* from_ip,
                        u16* from_port);
// One datagram of at most 512 bytes on an ICMP socket of family tag 2 or
// 23, sender as mivosocket_recvfrom; `ttl` receives the socket's own IP_TTL
// setting. -1 for another tag.
int mivosocket_recvfrom_icmp(int s, void* buf, char* from_ip, u16* from_port,
                             int* ttl, int family);

#endif  // MIVO_XPLATFORM_COMMON_MIVOSOCKET_H_
