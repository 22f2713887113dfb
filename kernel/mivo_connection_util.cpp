#include "kernel/mivo_connection_util.h"

#include <string.h>

#include <atomic>

#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivosocket.h"
#include "xplatform/common/mivotime.h"

namespace MIVO {
namespace CONNECTION {

namespace {

const char kModule[] = "util";

// Process-wide; 0 at load, so the first value drawn is 1.
std::atomic<u32> g_seq{0};

// Host and port of `url` (see GetBaseUrl). False when there is no host;
// `caller` names the public function in the log lines.
bool SplitUrl(const char* caller, const std::string& url, std::string* host,
              std::string* port) {
  if (url.empty()) {
    mivolog_write(1, MIVOLOG_ERROR, kModule, __LINE__, "%s, no url", caller);
    return false;
  }
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) {
    mivolog_write(1, MIVOLOG_ERROR, kModule, __LINE__, "%s, invalid url: %s",
                  caller, StripQueryStrings(url).c_str());
    return false;
  }
  // The authority ends where the path, the query or the fragment begins.
  const size_t begin = scheme_end + 3;
  size_t end = url.find_first_of("/?#", begin);
  if (end == std::string::npos) end = url.size();
  std::string authority = url.substr(begin, end - begin);

  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  if (authority.empty()) return false;

  size_t colon;
  if (authority[0] == '[') {
    // An IPv6 literal: its own colons do not end the host.
    const size_t close = authority.find(']');
    const bool well_formed =
        close != std::string::npos &&
        (close + 1 == authority.size() || authority[close + 1] == ':');
    if (!well_formed) {
      mivolog_write(1, MIVOLOG_ERROR, kModule, __LINE__, "%s, invalid url: %s",
                    caller, StripQueryStrings(url).c_str());
      return false;
    }
    *host = authority.substr(1, close - 1);
    colon = close + 1 < authority.size() ? close + 1 : std::string::npos;
  } else {
    colon = authority.find(':');
    *host = authority.substr(0, colon);
  }
  port->clear();
  if (colon != std::string::npos) *port = authority.substr(colon + 1);
  return !host->empty();
}

}  // namespace

std::string GetBaseUrl(const std::string& url) {
  std::string host;
  std::string port;
  if (!SplitUrl("GetBaseUrl", url, &host, &port)) return std::string();
  return host;
}

mivo::strutf8 GetBaseUrl(const mivo::strutf8& url) {
  const std::string host =
      GetBaseUrl(std::string(url.c_str(), url.length()));
  return mivo::strutf8(host.c_str(), static_cast<int>(host.size()));
}

std::string GetUrlPort(const std::string& url) {
  std::string host;
  std::string port;
  if (!SplitUrl("GetUrlPort", url, &host, &port)) return std::string();
  return port;
}

std::string StripQueryStrings(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool inQuery = false;
  for (char c : text) {
    if (inQuery) {
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\'' ||
          c == '"' || c == '>') {
        inQuery = false;
      } else {
        continue;
      }
    } else if (c == '?') {
      inQuery = true;
      continue;
    }
    out.push_back(c);
  }
  return out;
}

std::string GetEnvName(int env) {
  switch (env) {
    case 0:
      return "test";
    case 1:
      return "online";
    case 2:
      return "alpha";
    default:
      return std::string();
  }
}

u32 GenerateSeq() {
  u32 value = g_seq.fetch_add(1, std::memory_order_relaxed) + 1;
  // The counter wrapped: 0 is reserved for "no id", take the next one.
  if (value == 0) value = g_seq.fetch_add(1, std::memory_order_relaxed) + 1;
  return value;
}

void SetSeqForTesting(u32 value) {
  g_seq.store(value, std::memory_order_relaxed);
}

std::string GenerateRequestId() {
  const int64 micros = mivo_now_us();
  const u32 seq = GenerateSeq();
  return std::to_string(micros) + "-" + std::to_string(seq);
}

bool ConvertUtf8ToAnsi(const std::string& text, std::string& out) {
  if (text.empty()) return false;
  // File names are UTF-8 here; the C library takes them as they are.
  out.assign(text.c_str());
  return true;
}

bool SameAddressText(const std::string& a, const std::string& b) {
  unsigned char left[16];
  unsigned char right[16];
  if (mivonet_pton(MIVONET_FAMILY_IPV4, a.c_str(), left) == 1) {
    return mivonet_pton(MIVONET_FAMILY_IPV4, b.c_str(), right) == 1 &&
           memcmp(left, right, 4) == 0;
  }
  if (mivonet_pton(MIVONET_FAMILY_IPV6, a.c_str(), left) == 1) {
    return mivonet_pton(MIVONET_FAMILY_IPV6, b.c_str(), right) == 1 &&
           memcmp(left, right, 16) == 0;
  }
  return false;
}

}  // namespace CONNECTION
}  // namespace MIVO
