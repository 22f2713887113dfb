// Byte order, address text, name resolution and local addresses of the
// socket layer (declared in mivosocket.h).
#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <atomic>
#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivomap.h"
#include "xplatform/common/mivonetfamily.h"
#include "xplatform/common/mivosocket.h"

namespace {

const char kModule[] = "mivonet";

// Written once during configuration, read from any thread.
std::atomic<u32> g_preferred_ip{0};

// Compares characters, not address parts. On dotted text "127" can match only the first number, as
// no part exceeds 255, and "0" matches only 0.x.x.x, as parts have no leading zeros.
bool BeginsWith(const char* text, const char* prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

// Dotted text that names an address (inet_addr gives neither 0 nor the
// no-address value for it).
bool IsDottedAddress(const char* text, u32* ip) {
  if (!text) return false;
  *ip = inet_addr(text);
  return *ip != 0 && *ip != INADDR_NONE;
}

// First IPv4 address of `host` by the UDP resolver query; 0 when none.
u32 ResolveFirstIpv4(const char* host) {
  if (!host) return 0;
  struct addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_UNSPEC;
  // Naming one protocol keeps the resolver from listing each address once per socket type.
  hints.ai_protocol = IPPROTO_UDP;
  struct addrinfo* result = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &result) != 0) return 0;
  u32 ip = 0;
  for (struct addrinfo* ai = result; ai; ai = ai->ai_next) {
    // Both families were requested, so IPv6 results are passed over here. The address stays in
    // network order.
    if (ai->ai_family == AF_INET &&
        ai->ai_addrlen == sizeof(struct sockaddr_in)) {
      ip = reinterpret_cast<struct sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr;
      break;
    }
  }
  freeaddrinfo(result);
  return ip;
}

// The resolver's message for `code`, on one line and at most 1023 bytes.
mivo::strutf8 ResolverError(int code, int saved_errno) {
  char text[1024];
  // Only for this code does the real cause lie in errno, which is why the caller passes the value
  // it had right after the lookup.
  if (code == EAI_SYSTEM) {
    snprintf(text, sizeof(text), "%s", strerror(saved_errno));
  } else {
    snprintf(text, sizeof(text), "%s", gai_strerror(code));
  }
  for (char* p = text; *p; ++p) {
    if (*p == '\r' || *p == '\n') *p = ' ';
  }
  return mivo::strutf8(text);
}

// IPv4 addresses (network order) of the interfaces that are up, loopback
// left out, in the system's order. False when the interfaces cannot be read.
bool InterfaceIpv4Addresses(mivo::array<u32>* out) {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  for (struct ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
    // An interface can be listed without an address, so the pointer is tested before the family.
    // An interface with several addresses appears once for each.
    if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET) continue;
    if (!(ifa->ifa_flags & IFF_UP) || (ifa->ifa_flags & IFF_LOOPBACK)) continue;
    // A nonzero result ends the walk; the addresses gathered so far are kept and the function
    // still returns true.
    if (out->push_back(
            reinterpret_cast<struct sockaddr_in*>(ifa->ifa_addr)
                ->sin_addr.s_addr) != 0) {
      break;
    }
  }
  freeifaddrs(list);
  return true;
}

mivo::strutf8 DottedText(u32 ip) {
  struct in_addr addr;
  addr.s_addr = ip;
  return mivonet_ntop4(&addr);
}

}  // namespace

int mivonet_startup(void) { return 0; }

void mivonet_set_preferred_ip(u32 ip) {
  // Relaxed order is enough because the value stands alone and publishes no other data. It is in
  // network order, and 0 means no preference.
  g_preferred_ip.store(ip, std::memory_order_relaxed);
}

u32 mivonet_get_preferred_ip(void) {
  return g_preferred_ip.load(std::memory_order_relaxed);
}

u16 mivonet_htons(u16 v) { return htons(v); }
u16 mivonet_ntohs(u16 v) { return ntohs(v); }
u32 mivonet_htonl(u32 v) { return htonl(v); }
u32 mivonet_ntohl(u32 v) { return ntohl(v); }
u64 mivonet_swap64(u64 v) { return __builtin_bswap64(v); }
// Swapping the bytes is its own inverse, so both directions share one function.
u64 mivonet_hton64(u64 v) { return mivonet_swap64(v); }
u64 mivonet_ntoh64(u64 v) { return mivonet_swap64(v); }

// The next call on the same thread overwrites the returned text, so copy it before converting
// another address.
const char* mivonet_ntoa(u32 ip) {
  struct in_addr addr;
  addr.s_addr = ip;
  return inet_ntoa(addr);  // glibc keeps the buffer per thread
}

u32 mivonet_addr(const char* text) {
  return text ? inet_addr(text) : INADDR_NONE;
}

mivo::strutf8 mivonet_ntop4(const void* addr) {
  char text[INET_ADDRSTRLEN];
  if (!addr || !inet_ntop(AF_INET, addr, text, sizeof(text))) {
    return mivo::strutf8();
  }
  return mivo::strutf8(text);
}

mivo::strutf8 mivonet_ntop6(const void* addr) {
  char text[INET6_ADDRSTRLEN];
  if (!addr || !inet_ntop(AF_INET6, addr, text, sizeof(text))) {
    return mivo::strutf8();
  }
  return mivo::strutf8(text);
}

// `family` is the library's tag, not the system constant. Results follow inet_pton: 1 for success,
// 0 for text that does not parse (null included), and -1 with errno set for an unknown family.
int mivonet_pton(int family, const char* text, void* out) {
  const int af = mivonet_system_family(family);
  if (af == AF_UNSPEC) {
    errno = EAFNOSUPPORT;
    return -1;
  }
  if (!text || !out) return 0;
  return inet_pton(af, text, out);
}

// The caller owns the 4-byte result and releases it with free. Null can mean null text, unreadable
// text or failed allocation.
void* mivonet_pton4_new(const char* text) {
  if (!text) return nullptr;
  void* out = malloc(sizeof(struct in_addr));
  if (out && inet_pton(AF_INET, text, out) != 1) {
    free(out);
    out = nullptr;
  }
  return out;
}

// Works like the IPv4 form, with a 16-byte result.
void* mivonet_pton6_new(const char* text) {
  if (!text) return nullptr;
  void* out = malloc(sizeof(struct in6_addr));
  if (out && inet_pton(AF_INET6, text, out) != 1) {
    free(out);
    out = nullptr;
  }
  return out;
}

bool mivonet_embedded_ipv4(const void* in6, void* in4) {
  if (!in6 || !in4) return false;
  static const u8 kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  const u8* bytes = static_cast<const u8*>(in6);
  // Both prefixes fill 96 bits, leaving the IPv4 address in the last 4 bytes: 64:ff9b::a00:1 ends
  // in 0a 00 00 01, which is 10.0.0.1. `in4` is left alone when neither matches.
  if (memcmp(bytes, kMappedPrefix, 12) != 0 &&
      memcmp(bytes, kMivoNat64Prefix, 12) != 0) {
    return false;
  }
  memcpy(in4, bytes + 12, 4);
  return true;
}

// Uppercase letters give 0, just like characters that are not hexadecimal, so lower-case and check
// the character first.
unsigned mivonet_hexval(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return 0;
}

mivo::strutf8 mivonet_nat64_tail_to_ipv4(mivo::strutf8& text) {
  // The system prints IPv6 groups without leading zeros, so each of the two
  // groups has one to four digits ("a00:1" is 10.0.0.1).
  mivo::strutf8 tail;
  // The copy has to come before the clearing. The caller's text ends up empty whether or not the
  // parse succeeds.
  tail.assign(text);
  text = mivo::strutf8();
  tail.to_lower();

  unsigned groups[2] = {0, 0};
  int group = 0;
  int digits = 0;
  for (const char* p = tail.c_str(); *p; ++p) {
    const char c = *p;
    if (c == ':') {
      // Refuses a colon with no digits before it, as in "::1", and a second colon.
      if (digits == 0 || group == 1) return mivo::strutf8();
      group = 1;
      digits = 0;
      continue;
    }
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    // Stopping at the fifth digit keeps each group within 16 bits, so the shifts below give
    // numbers up to 255.
    if (!hex || ++digits > 4) return mivo::strutf8();
    groups[group] = groups[group] * 16 + mivonet_hexval(c);
  }
  // Rejects a lone group such as "a00" and an empty second one such as "a00:".
  if (group != 1 || digits == 0) return mivo::strutf8();

  mivo::strutf8 dotted;
  // For "c0a8:164" the groups are 0xc0a8 and 0x0164, which print as 192.168.1.100.
  dotted.format("%u.%u.%u.%u", groups[0] >> 8, groups[0] & 0xFF,
                groups[1] >> 8, groups[1] & 0xFF);
  return dotted;
}

bool mivonet_getaddrinfo(const char* host, tagIPAddrList* out, bool* flag,
                         mivo::strutf8* error) {
  // Cleared before any early return, so a failed call leaves an empty list.
  if (out) out->count = 0;
  if (flag) *flag = true;
  if (!host) {
    if (error) *error = "domain is empty";
    return false;
  }

  struct addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // Limits the results to address families that this host has configured.
  hints.ai_flags = AI_ADDRCONFIG;
  struct addrinfo* result = nullptr;
  const int code = getaddrinfo(host, nullptr, &hints, &result);
  if (code != 0) {
    if (error) *error = ResolverError(code, errno);
    return false;
  }

  // Holds the address texts already accepted, so repeats from the resolver use no slot and the
  // order of first appearance is kept.
  mivo::set<mivo::strutf8> taken;
  int count = 0;
  for (struct addrinfo* ai = result; ai && count < MIVONET_MAX_ADDRS;
       ai = ai->ai_next) {
    const int tag = mivonet_family_tag(ai->ai_family);
    mivo::strutf8 text;
    if (tag == MIVONET_FAMILY_IPV4) {
      text = mivonet_ntop4(
          &reinterpret_cast<struct sockaddr_in*>(ai->ai_addr)->sin_addr);
    } else if (tag == MIVONET_FAMILY_IPV6) {
      text = mivonet_ntop6(
          &reinterpret_cast<struct sockaddr_in6*>(ai->ai_addr)->sin6_addr);
    } else {
      continue;
    }
    if (text.empty() || !taken.insert(text)) continue;
    if (out) {
      out->entries[count].address = text;
      out->entries[count].family = tag;
    }
    ++count;
  }
  if (out) out->count = count;
  freeaddrinfo(result);
  // True means that the lookup itself worked; the count can still be 0 if no result was usable.
  return true;
}

u32 mivonet_gethostbyname(const char* host, bool* flag) {
  if (flag) *flag = true;
  if (!host) return 0;
  u32 ip = 0;
  // Dotted text skips both the resolver and the log line.
  if (IsDottedAddress(host, &ip)) return ip;
  ip = ResolveFirstIpv4(host);
  mivolog_report(MIVOLOG_DEBUG, kModule, __LINE__, "mivonet_gethostbyname  %s",
                 DottedText(ip).c_str());
  return ip;
}

u32 mivonet_resolve_ipv4(const char* host) { return ResolveFirstIpv4(host); }

bool mivonet_gethostbyname_list(const char* name, tagIPv4AddrList* out,
                                bool* flag) {
  if (!out) return false;
  u32 ip = 0;
  // This also handles a null name by returning false, so the null test can wait until the count is
  // cleared. On this path `flag` is not written.
  if (IsDottedAddress(name, &ip)) {
    out->count = 1;
    out->addrs[0] = ip;
    return true;
  }
  out->count = 0;
  if (flag) *flag = true;
  if (!name) return false;

  struct hostent entry;
  struct hostent* found = nullptr;
  int resolver_error = 0;
  // The reentrant lookup asks for a bigger scratch buffer with ERANGE.
  mivo::stream scratch;
  int rc = ERANGE;
  // Starting at ERANGE enters the loop. The buffer doubles from 1 KiB to 1 MiB, at most 11 tries,
  // and any other result stops it.
  for (u32 size = 1024; rc == ERANGE && size <= (1u << 20); size *= 2) {
    scratch.resize(size);
    rc = gethostbyname_r(name, &entry, scratch.data(), size, &found,
                         &resolver_error);
  }
  // The lookup can return 0 and still find no entry, so `found` needs its own test.
  if (rc != 0 || !found) return false;
  // The entry's address list lies inside `scratch`, which must stay unchanged until the copying is
  // done.
  if (found->h_addrtype == AF_INET && found->h_length == 4) {
    for (char** p = found->h_addr_list; *p && out->count < MIVONET_MAX_ADDRS;
         ++p) {
      memcpy(&out->addrs[out->count++], *p, 4);
    }
  }
  return true;
}

bool mivonet_get_local_ips(mivo::array<mivo::strutf8>* list) {
  if (!list) return false;
  mivo::array<u32> addrs;
  if (!InterfaceIpv4Addresses(&addrs)) return false;
  for (u32 i = 0; i < addrs.size(); ++i) {
    const u32 ip = addrs[i];
    mivo::strutf8 text = DottedText(ip);
    // Link-local 169.254.x.x addresses stay in this list, unlike in mivonet_get_local_ip.
    if (text.empty() || BeginsWith(text.c_str(), "0") ||
        BeginsWith(text.c_str(), "127")) {
      continue;
    }
    list->push_back(text);
  }
  return true;
}

u32 mivonet_get_local_ip(void) {
  mivo::array<u32> addrs;
  if (!InterfaceIpv4Addresses(&addrs) || addrs.empty()) return 0;
  const u32 preferred = mivonet_get_preferred_ip();
  u32 candidate = 0;
  bool have_candidate = false;
  for (u32 i = 0; i < addrs.size(); ++i) {
    const u32 ip = addrs[i];
    mivo::strutf8 text = DottedText(ip);
    // This leaves out all of 169.x.x.x, which includes the link-local range.
    if (BeginsWith(text.c_str(), "0") || BeginsWith(text.c_str(), "169") ||
        BeginsWith(text.c_str(), "127")) {
      continue;
    }
    // The preferred address wins only if an active interface has it and it passed the filter
    // above; otherwise the first address that passed is used.
    if (preferred != 0 && ip == preferred) return ip;
    if (!have_candidate) {
      candidate = ip;
      have_candidate = true;
    }
  }
  return have_candidate ? candidate : addrs[0];
}
