// The packer's unpacking side.
#include <stdlib.h>
#include <string.h>

#include "xplatform/common/mivobipack.h"
#include "xplatform/common/mivostream.h"

namespace {

// With net set the first byte is the high one: 12 34 gives 0x1234. Otherwise the host's order
// applies, through memcpy because p may be unaligned.
u16 LoadU16(const u8* p, bool net) {
  if (net) return static_cast<u16>(p[0] << 8 | p[1]);
  u16 v;
  memcpy(&v, p, sizeof(v));
  return v;
}

u32 LoadU32(const u8* p, bool net) {
  // Each byte is widened to u32 before the shift; as a promoted int, a first byte of 0x80 or more
  // would be shifted into the sign bit.
  if (net) return u32{p[0]} << 24 | u32{p[1]} << 16 | u32{p[2]} << 8 | p[3];
  u32 v;
  memcpy(&v, p, sizeof(v));
  return v;
}

u64 LoadU64(const u8* p, bool net) {
  // The first four bytes form the high half.
  if (net) return u64{LoadU32(p, true)} << 32 | LoadU32(p + 4, true);
  u64 v;
  memcpy(&v, p, sizeof(v));
  return v;
}

}  // namespace

// With attach the caller's bytes are used in place and must outlive their use here; otherwise a
// private copy is made. A null or empty input drops the old one and still returns true.
bool CBIPack::SetInput(const void* p, u32 n, bool attach) {
  if (!EnterUnpacking()) return false;
  const u8* input = nullptr;
  if (p != nullptr && n > 0) {
    if (attach) {
      input = static_cast<const u8*>(p);
    } else {
      // Copied before the old input goes: p may point into it.
      u8* copy = static_cast<u8*>(malloc(n));
      // Returns before FreeInput, so the previous input stays usable when memory is short.
      if (copy == nullptr) return false;
      memcpy(copy, p, n);
      input = copy;
    }
  }
  FreeInput();
  if (input != nullptr) {
    in_ = input;
    in_size_ = n;
    in_attached_ = attach;
  }
  return true;
}

bool CBIPack::SetInput(const tag_bi_block& b, bool attach) {
  return SetInput(b.bi_block_data(), b.bi_block_length(), attach);
}

// Copies the whole input from its start, whatever has been read so far. *n is output only, so p
// must have room for in_size_ bytes.
bool CBIPack::CopyInput(void* p, int* n) {
  if (n == nullptr) return false;
  if (mode_ != kModeUnpacking || in_ == nullptr || p == nullptr) {
    *n = 0;
    return false;
  }
  memcpy(p, in_, in_size_);
  *n = static_cast<int>(in_size_);
  return true;
}

u32 CBIPack::Remaining() const {
  return mode_ == kModeUnpacking ? in_size_ - in_pos_ : 0;
}

// Gives the distance from the position to the next c, or all that is left when c does not occur;
// -1 means nothing is left. With "ab,c" left, ',' gives 2 and 'x' gives 4. The result is capped at
// the largest int.
int CBIPack::FindByte(char c) const {
  const u32 left = in_size_ - in_pos_;
  if (left == 0) return -1;
  const void* at = memchr(in_ + in_pos_, static_cast<u8>(c), left);
  const u32 distance = at ? static_cast<u32>(static_cast<const u8*>(at) - (in_ + in_pos_)) : left;
  return distance > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(distance);
}

// The fixed-size getters and ReadLength copy through here. Both checks come before the copy, so a
// failed read leaves p and the position alone; without advance it is a peek.
bool CBIPack::Read(void* p, u32 n, bool advance) {
  if (!EnterUnpacking() || !CanRead(n)) return false;
  // A zero-length read skips memcpy, whose pointers must be valid even for size 0.
  if (n > 0) memcpy(p, in_ + in_pos_, n);
  if (advance) in_pos_ += n;
  return true;
}

bool CBIPack::Skip(int n) {
  // A negative n is refused before the cast would turn it into a large count.
  if (!EnterUnpacking() || n < 0 || !CanRead(static_cast<u32>(n))) return false;
  in_pos_ += static_cast<u32>(n);
  return true;
}

bool CBIPack::GetU8(u8* v, bool advance) {
  return v != nullptr && Read(v, 1, advance);
}

bool CBIPack::GetU16(u16* v, bool net, bool advance) {
  u8 bytes[2];
  // Reads into a local buffer first, so *v keeps its value when the input is too short.
  if (v == nullptr || !Read(bytes, sizeof(bytes), advance)) return false;
  *v = LoadU16(bytes, net);
  return true;
}

bool CBIPack::GetU32(u32* v, bool net) {
  u8 bytes[4];
  if (v == nullptr || !Read(bytes, sizeof(bytes), true)) return false;
  *v = LoadU32(bytes, net);
  return true;
}

bool CBIPack::GetU64(u64* v, bool net, bool advance) {
  u8 bytes[8];
  if (v == nullptr || !Read(bytes, sizeof(bytes), advance)) return false;
  *v = LoadU64(bytes, net);
  return true;
}

bool CBIPack::GetRaw(void* p, int n, bool advance) {
  if (p == nullptr || n < 0) return false;
  return Read(p, static_cast<u32>(n), advance);
}

bool CBIPack::GetRawAttached(void* p, int n, bool flag, bool advance) {
  if (!in_attached_) return false;
  return GetRaw(p, n, advance);
}

// Returns a pointer into the caller's attached bytes without copying, valid as long as those bytes
// are. A copied input is refused.
bool CBIPack::GetRef(const void** p, u32 n, bool advance) {
  if (p == nullptr || !EnterUnpacking() || !in_attached_ || !CanRead(n)) return false;
  *p = in_ + in_pos_;
  if (advance) in_pos_ += n;
  return true;
}

// Looks at a record made of a big-endian u16 length and its bytes. 00 03 61 62 63 gives *n = 3
// and, with advance, moves by 5. The sum 2 + length is at most 65537 and cannot wrap, and nothing
// moves or is stored unless the whole record is present.
bool CBIPack::PeekLen16(const u8** p, u32* n, bool advance) {
  if (!EnterUnpacking() || !CanRead(2)) return false;
  const u32 length = LoadU16(in_ + in_pos_, true);
  if (!CanRead(2 + length)) return false;
  *p = in_ + in_pos_ + 2;
  *n = length;
  if (advance) in_pos_ += 2 + length;
  return true;
}

// The text is cleared before the record is examined, so a failure leaves it empty; in packing mode
// it is left as it was.
bool CBIPack::GetWideLen16(tag_bi_stru16& w, bool advance) {
  if (mode_ == kModePacking) return false;
  w.clear();
  const u8* p;
  u32 n;
  // The text needs an attached input; check before anything moves.
  if (!PeekLen16(&p, &n, false) || (n > 0 && !in_attached_)) return false;
  if (n > 0 && !w.set_utf8(reinterpret_cast<const char*>(p), static_cast<int>(n))) {
    // Bytes that decode to nothing leave the text empty.
    w.clear();
  }
  // The peek above did not move, so the record is consumed here, including one whose bytes gave no
  // text.
  if (advance) in_pos_ += 2 + n;
  return true;
}

bool CBIPack::GetStringLen16(tag_bi_str& s, bool advance) {
  if (mode_ == kModePacking) return false;
  s.clear();
  const u8* p;
  u32 n;
  if (!PeekLen16(&p, &n, false)) return false;
  // Returning here leaves the position at the length field, so the record can be read again.
  if (n > 0 && !s.set(reinterpret_cast<const char*>(p), static_cast<int>(n))) return false;
  if (advance) in_pos_ += 2 + n;
  return true;
}

bool CBIPack::GetBytesLen16(tag_bi_buf& t, bool advance) {
  if (mode_ == kModePacking) return false;
  t.clear();
  const u8* p;
  u32 n;
  // Unlike the text getters, this calls set for an empty record too.
  if (!PeekLen16(&p, &n, false) || !t.set(p, n)) return false;
  if (advance) in_pos_ += 2 + n;
  return true;
}

// Takes n from the caller, with no length field in the input. The position moves only after a
// successful conversion.
bool CBIPack::GetText(mivo::strutf16& w, u32 n, bool utf8, bool advance) {
  if (!EnterUnpacking() || !in_attached_) return false;
  if (n == 0) {
    // The cast gives the null a type, so that the overload for char16_t pointers is chosen.
    w.assign(static_cast<const char16_t*>(nullptr));
    return true;
  }
  if (!CanRead(n) || n > 0x7FFFFFFF) return false;
  const char* p = reinterpret_cast<const char*>(in_ + in_pos_);
  const bool ok = utf8 ? mivo_utf8_to_utf16(p, static_cast<int>(n), &w)
                       : mivo_ansi_to_utf16(p, static_cast<int>(n), &w);
  if (ok && advance) in_pos_ += n;
  return ok;
}

bool CBIPack::ReadLength(int len_kind, bool net, u32* n) {
  u8 bytes[4];
  switch (len_kind) {
    case kLen8:
      if (!Read(bytes, 1, true)) return false;
      *n = bytes[0];
      return true;
    case kLen16:
      if (!Read(bytes, 2, true)) return false;
      *n = LoadU16(bytes, net);
      return true;
    case kLen32:
      if (!Read(bytes, 4, true)) return false;
      *n = LoadU32(bytes, net);
      return true;
    // Any other kind means no length field: the length is 0 and no input is consumed.
    default:
      *n = 0;
      return EnterUnpacking();
  }
}

// On success the position is past the data and *p points at it inside the input. When the length
// exceeds what is left, the length field stays consumed, so a caller cannot simply retry.
bool CBIPack::ReadPrefixed(int len_kind, bool net, const u8** p, u32* n) {
  u32 length;
  if (!ReadLength(len_kind, net, &length) || !CanRead(length)) return false;
  *p = in_ + in_pos_;
  *n = length;
  in_pos_ += length;
  return true;
}

bool CBIPack::GetLenPrefixed(tag_bi_block& b, int len_kind, bool net) {
  if (mode_ == kModePacking) return false;
  const u8* p;
  u32 n;
  // The block is emptied up front, so a bad length does not leave old contents in it.
  b.bi_block_free();
  // The length is checked against the input before the block grows.
  if (!ReadPrefixed(len_kind, net, &p, &n)) return false;
  if (n == 0) return true;
  // ReadPrefixed has already moved past the data, so running out of memory here still consumes it.
  if (b.bi_block_resize(n) == nullptr) return false;
  memcpy(b.bi_block_data(), p, n);
  return true;
}

bool CBIPack::GetLenPrefixedRef(const void** p, u32* n, int len_kind, bool net) {
  // Everything that can be refused without reading is tested first, so these failures consume
  // nothing.
  if (p == nullptr || n == nullptr || !EnterUnpacking() || !in_attached_) return false;
  const u8* at;
  u32 length;
  if (!ReadPrefixed(len_kind, net, &at, &length)) return false;
  *p = at;
  *n = length;
  return true;
}

// Reads a number, then a block. If the number fails, the block is not touched; if the block fails,
// the number stays stored and consumed. For a single byte, net affects just the length field.
bool CBIPack::GetU8Then(u8* v, tag_bi_block& b, int len_kind, bool net) {
  return GetU8(v, true) && GetLenPrefixed(b, len_kind, net);
}

bool CBIPack::GetU16Then(u16* v, tag_bi_block& b, int len_kind, bool net) {
  // One net flag sets the byte order of both the number and the length field.
  return GetU16(v, net, true) && GetLenPrefixed(b, len_kind, net);
}

bool CBIPack::GetU32Then(u32* v, tag_bi_block& b, int len_kind, bool net) {
  return GetU32(v, net) && GetLenPrefixed(b, len_kind, net);
}

bool CBIPack::GetU8RefThen(u8* v, const void** p, u32* n, int len_kind, bool net) {
  // Tested before the number is read; GetLenPrefixedRef would refuse a copied input too, but by
  // then the number would be consumed.
  if (!in_attached_) return false;
  return GetU8(v, true) && GetLenPrefixedRef(p, n, len_kind, net);
}

bool CBIPack::GetU16RefThen(u16* v, const void** p, u32* n, int len_kind, bool net) {
  if (!in_attached_) return false;
  return GetU16(v, net, true) && GetLenPrefixedRef(p, n, len_kind, net);
}

bool CBIPack::GetU32RefThen(u32* v, const void** p, u32* n, int len_kind, bool net) {
  if (!in_attached_) return false;
  // As in the block variants, && keeps p and n untouched when the number cannot be read.
  return GetU32(v, net) && GetLenPrefixedRef(p, n, len_kind, net);
}
