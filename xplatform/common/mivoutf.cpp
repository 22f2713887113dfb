#include "xplatform/common/mivoutf.h"

#include <errno.h>
#include <iconv.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <vector>

#include "xplatform/common/mivoassert.h"
#include "xplatform/common/mivostream.h"

namespace {

const char16_t kReplacement = 0xFFFD;

// The longest results: a string's length is an int, a buffer's a u32.
const size_t kMaxTextBytes = 0x7FFFFFFF;
const size_t kMaxBufferBytes = 0xFFFFFFFE;

// ---- UTF-8 -> UTF-16 ------------------------------------------------------

// Length of the well-formed sequence starting at p (at most `avail` bytes),
// or the negated length of its maximal invalid subpart (at least 1).
int utf8_sequence(const u8* p, size_t avail, char32_t* cp) {
  u8 b0 = p[0];
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  int n;
  u8 lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    *cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    *cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    *cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k < n; ++k) {
    if (static_cast<size_t>(k) >= avail) return -k;
    u8 b = p[k];
    if (b < lo || b > hi) return -k;
    *cp = (*cp << 6) | (b & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  return n;
}

// Decodes bytes into out (when not null) and returns the unit count.
size_t utf8_decode(const u8* p, size_t bytes, char16_t* out) {
  size_t units = 0;
  size_t i = 0;
  while (i < bytes) {
    char32_t cp;
    int n = utf8_sequence(p + i, bytes - i, &cp);
    if (n < 0) {
      if (out) out[units] = kReplacement;
      ++units;
      i += static_cast<size_t>(-n);
    } else if (cp >= 0x10000) {
      if (out) {
        out[units] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        out[units + 1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      }
      units += 2;
      i += n;
    } else {
      if (out) out[units] = static_cast<char16_t>(cp);
      ++units;
      i += n;
    }
  }
  return units;
}

// ---- UTF-16 -> UTF-8 ------------------------------------------------------

bool is_high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Encodes units into out (when not null) and returns the byte count. Unit 0
// becomes C0 80 so that the text holds no 0 byte; a lone surrogate is
// written as a 3-byte sequence of its own value.
size_t utf16_encode(const char16_t* p, size_t units, u8* out) {
  size_t bytes = 0;
  for (size_t i = 0; i < units; ++i) {
    char32_t u = p[i];
    if (u == 0) {
      if (out) {
        out[bytes] = 0xC0;
        out[bytes + 1] = 0x80;
      }
      bytes += 2;
    } else if (u < 0x80) {
      if (out) out[bytes] = static_cast<u8>(u);
      bytes += 1;
    } else if (u < 0x800) {
      if (out) {
        out[bytes] = static_cast<u8>(0xC0 | (u >> 6));
        out[bytes + 1] = static_cast<u8>(0x80 | (u & 0x3F));
      }
      bytes += 2;
    } else if (is_high_surrogate(p[i]) && i + 1 < units && is_low_surrogate(p[i + 1])) {
      char32_t cp = 0x10000 + ((u - 0xD800) << 10) + (p[i + 1] - 0xDC00);
      if (out) {
        out[bytes] = static_cast<u8>(0xF0 | (cp >> 18));
        out[bytes + 1] = static_cast<u8>(0x80 | ((cp >> 12) & 0x3F));
        out[bytes + 2] = static_cast<u8>(0x80 | ((cp >> 6) & 0x3F));
        out[bytes + 3] = static_cast<u8>(0x80 | (cp & 0x3F));
      }
      bytes += 4;
      ++i;
    } else {
      if (out) {
        out[bytes] = static_cast<u8>(0xE0 | (u >> 12));
        out[bytes + 1] = static_cast<u8>(0x80 | ((u >> 6) & 0x3F));
        out[bytes + 2] = static_cast<u8>(0x80 | (u & 0x3F));
      }
      bytes += 3;
    }
  }
  return bytes;
}

// ---- Code page 936 --------------------------------------------------------

// Conversion descriptors are not thread-safe: a conversion leases one from a
// process-wide pool for its duration and gives it back. (A thread-local
// descriptor closed by a thread_local destructor would keep a dynamically
// loaded copy of this library mapped after dlclose while the thread lives.)
class ConverterPool {
 public:
  static const iconv_t kNone;

  ConverterPool(const char* to, const char* from) : to_(to), from_(from) {}
  ~ConverterPool() {
    for (iconv_t cd : idle_) iconv_close(cd);
  }

  // kNone when the system lacks the code page.
  iconv_t Take() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (!idle_.empty()) {
        iconv_t cd = idle_.back();
        idle_.pop_back();
        return cd;
      }
    }
    return iconv_open(to_, from_);
  }
  void Give(iconv_t cd) {
    if (cd == kNone) return;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // reset shift state
    std::lock_guard<std::mutex> hold(mutex_);
    idle_.push_back(cd);
  }

 private:
  const char* const to_;
  const char* const from_;
  std::mutex mutex_;
  std::vector<iconv_t> idle_;
};

const iconv_t ConverterPool::kNone = reinterpret_cast<iconv_t>(-1);

// Closed with the library, at unload or exit.
ConverterPool& ToUtf16Pool() {
  static ConverterPool pool("UTF-16LE", "CP936");
  return pool;
}
ConverterPool& ToCp936Pool() {
  static ConverterPool pool("CP936", "UTF-16LE");
  return pool;
}

// One descriptor of `pool` for the lifetime of the lease.
class ConverterLease {
 public:
  explicit ConverterLease(ConverterPool& pool) : pool_(pool), cd_(pool.Take()) {}
  ~ConverterLease() { pool_.Give(cd_); }
  ConverterLease(const ConverterLease&) = delete;
  ConverterLease& operator=(const ConverterLease&) = delete;
  iconv_t get() const { return cd_; }

 private:
  ConverterPool& pool_;
  const iconv_t cd_;
};

// Bytes of the code page 936 element that starts at p: a lead byte
// (0x81-0xFE) takes the trail byte after it (0x40-0xFE except 0x7F).
size_t cp936_element(const u8* p, size_t avail) {
  if (p[0] >= 0x81 && p[0] <= 0xFE && avail >= 2 && p[1] >= 0x40 && p[1] <= 0xFE && p[1] != 0x7F)
    return 2;
  return 1;
}

// Code page 936 -> UTF-16 into out (room for `bytes` units); returns units.
size_t cp936_decode(const u8* p, size_t bytes, char16_t* out) {
  size_t units = 0;
  while (units < bytes && p[units] < 0x80) {
    out[units] = p[units];
    ++units;
  }
  size_t i = units;
  const ConverterLease lease(ToUtf16Pool());
  const iconv_t cd = lease.get();
  while (i < bytes) {
    if (cd == ConverterPool::kNone) {
      // No system conversion: ASCII stays, every double-byte element is '?'.
      out[units++] = p[i] < 0x80 ? p[i] : u'?';
      i += p[i] < 0x80 ? 1 : (i + 1 < bytes ? 2 : 1);
      continue;
    }
    char* in = reinterpret_cast<char*>(const_cast<u8*>(p + i));
    size_t in_left = bytes - i;
    char* dst = reinterpret_cast<char*>(out + units);
    size_t dst_left = (bytes - units) * sizeof(char16_t);
    size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
    units = (dst - reinterpret_cast<char*>(out)) / sizeof(char16_t);
    i = bytes - in_left;
    if (rc == static_cast<size_t>(-1) && i < bytes) {
      // Each byte gives at most one unit, so the output never runs out of
      // room: the stop is an invalid or incomplete element.
      out[units++] = u'?';
      i += errno == EINVAL ? bytes - i : cp936_element(p + i, bytes - i);
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return units;
}

// Units of the UTF-16 element that starts at p: a surrogate pair is one.
size_t utf16_element(const char16_t* p, size_t avail) {
  return avail >= 2 && is_high_surrogate(p[0]) && is_low_surrogate(p[1]) ? 2 : 1;
}

// UTF-16 -> code page 936 into out (room for 2 x units bytes); returns bytes.
size_t cp936_encode(const char16_t* p, size_t units, u8* out) {
  size_t bytes = 0;
  while (bytes < units && p[bytes] < 0x80) {
    out[bytes] = static_cast<u8>(p[bytes]);
    ++bytes;
  }
  size_t i = bytes;
  const ConverterLease lease(ToCp936Pool());
  const iconv_t cd = lease.get();
  const size_t room = 2 * units;
  while (i < units) {
    if (cd == ConverterPool::kNone) {
      out[bytes++] = p[i] < 0x80 ? static_cast<u8>(p[i]) : '?';
      ++i;
      continue;
    }
    char* in = reinterpret_cast<char*>(const_cast<char16_t*>(p + i));
    size_t in_left = (units - i) * sizeof(char16_t);
    char* dst = reinterpret_cast<char*>(out + bytes);
    size_t dst_left = room - bytes;
    size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
    bytes = reinterpret_cast<u8*>(dst) - out;
    i = units - in_left / sizeof(char16_t);
    if (rc == static_cast<size_t>(-1) && i < units) {
      if (errno == E2BIG) break;  // cannot happen: no element takes 3 bytes
      out[bytes++] = '?';
      i += errno == EINVAL ? units - i : utf16_element(p + i, units - i);
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return bytes;
}

}  // namespace

// UTF-16 is handed to iconv as little-endian bytes of the host's units.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian host expected");

bool mivo_utf8_to_utf16(const char* p, int bytes, mivo::strutf16* out) {
  if (p == nullptr || bytes <= 0 || out == nullptr) return false;
  const u8* in = reinterpret_cast<const u8*>(p);
  size_t units = utf8_decode(in, bytes, nullptr);
  // out may be the source's owner only through its UTF-8 text, never its
  // UTF-16 buffer, so writing into it directly is safe.
  out->resize(static_cast<u32>(units));
  utf8_decode(in, bytes, out->data());
  return true;
}

bool mivo_utf16_to_utf8(const char16_t* p, u32 units, mivo::strutf8* out) {
  if (p == nullptr || out == nullptr) return false;
  size_t bytes = utf16_encode(p, units, nullptr);
  if (bytes == 0) {
    out->resize(0);
    return true;
  }
  // A string holds less; the caller's text stays as it was.
  if (bytes > kMaxTextBytes) return false;
  out->resize(static_cast<u32>(bytes));
  utf16_encode(p, units, reinterpret_cast<u8*>(out->data()));
  return true;
}

bool mivo_ansi_to_utf16(const char* p, int bytes, mivo::strutf16* out) {
  if (p == nullptr || bytes <= 0 || out == nullptr) return false;
  char16_t* buffer = nullptr;
  u32 units = mivo_ansi_to_utf16_buf(p, static_cast<u32>(bytes), &buffer);
  out->assign(buffer, static_cast<int>(units));
  free(buffer);
  return true;
}

bool mivo_utf16_to_ansi(const char16_t* p, int units, mivo::strutf8* out) {
  if (p == nullptr || units <= 0 || out == nullptr) return false;
  char* buffer = nullptr;
  u32 bytes = mivo_utf16_to_ansi_buf(p, static_cast<u32>(units), &buffer);
  const bool fits = buffer != nullptr && bytes <= kMaxTextBytes;
  if (fits) out->assign(buffer, static_cast<int>(bytes));
  free(buffer);
  return fits;
}

int mivo_utf8_to_utf16_buf(const char* p, int bytes, char16_t** out) {
  if (out) *out = nullptr;
  if (p == nullptr || bytes <= 0 || out == nullptr) return 0;
  const u8* in = reinterpret_cast<const u8*>(p);
  size_t units = utf8_decode(in, bytes, nullptr);
  char16_t* buffer = static_cast<char16_t*>(malloc((units + 1) * sizeof(char16_t)));
  MIVO_ASSERT(buffer);
  utf8_decode(in, bytes, buffer);
  buffer[units] = 0;
  *out = buffer;
  return static_cast<int>(units);
}

u32 mivo_utf16_to_utf8_buf(const char16_t* p, u32 units, char** out) {
  if (out) *out = nullptr;
  if (p == nullptr || units == 0 || out == nullptr) return 0;
  size_t bytes = utf16_encode(p, units, nullptr);
  if (bytes > kMaxBufferBytes) return 0;
  char* buffer = static_cast<char*>(malloc(bytes + 1));
  MIVO_ASSERT(buffer);
  utf16_encode(p, units, reinterpret_cast<u8*>(buffer));
  buffer[bytes] = 0;
  *out = buffer;
  return static_cast<u32>(bytes);
}

u32 mivo_ansi_to_utf16_buf(const char* p, u32 bytes, char16_t** out) {
  if (out) *out = nullptr;
  if (p == nullptr || bytes == 0 || out == nullptr) return 0;
  char16_t* buffer = static_cast<char16_t*>(malloc((size_t{bytes} + 1) * sizeof(char16_t)));
  MIVO_ASSERT(buffer);
  size_t units = cp936_decode(reinterpret_cast<const u8*>(p), bytes, buffer);
  buffer[units] = 0;
  *out = buffer;
  return static_cast<u32>(units);
}

u32 mivo_utf16_to_ansi_buf(const char16_t* p, u32 units, char** out) {
  if (out) *out = nullptr;
  if (p == nullptr || units == 0 || out == nullptr) return 0;
  char* buffer = static_cast<char*>(malloc(2 * size_t{units} + 1));
  MIVO_ASSERT(buffer);
  size_t bytes = cp936_encode(p, units, reinterpret_cast<u8*>(buffer));
  if (bytes > kMaxBufferBytes) {
    free(buffer);
    return 0;
  }
  buffer[bytes] = 0;
  *out = buffer;
  return static_cast<u32>(bytes);
}
