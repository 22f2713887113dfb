// The packer's control and packing side; mivobiunpack.cpp reads.
#include "xplatform/common/mivobipack.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Output that may still grow, and the largest single raw write.
const u32 kMaxOutput = 0x3FFFFFFF;

// With net set the high byte goes first, so 0x1234 is stored as 12 34; otherwise the host's own
// order is copied. memcpy lets p have any alignment, which PatchU16 needs for odd offsets.
void StoreU16(u16 v, bool net, u8* p) {
  if (net) {
    p[0] = static_cast<u8>(v >> 8);
    p[1] = static_cast<u8>(v);
  } else {
    memcpy(p, &v, sizeof(v));
  }
}

void StoreU32(u32 v, bool net, u8* p) {
  if (net) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (24 - 8 * i));
  } else {
    memcpy(p, &v, sizeof(v));
  }
}

void StoreU64(u64 v, bool net, u8* p) {
  if (net) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<u8>(v >> (56 - 8 * i));
  } else {
    memcpy(p, &v, sizeof(v));
  }
}

}  // namespace

CBIPack::~CBIPack() {
  free(out_);
  FreeInput();
}

// Attached input belongs to the caller and is only forgotten, while other input is freed. Clearing
// the pointer makes a second call harmless.
void CBIPack::FreeInput() {
  if (!in_attached_) free(const_cast<u8*>(in_));
  in_ = nullptr;
  in_pos_ = in_size_ = 0;
  in_attached_ = false;
}

// Going back to kModeNone is what lets a used packer change between packing and unpacking.
void CBIPack::Reset() {
  free(out_);
  out_ = nullptr;
  out_len_ = out_cap_ = 0;
  FreeInput();
  grow_step_ = 512;
  mode_ = kModeNone;
}

// The first mode other than kModeNone sticks; later calls only report whether m matches it.
bool CBIPack::SetMode(int m) {
  if (mode_ == kModeNone) {
    mode_ = m;
    return true;
  }
  return m == mode_;
}

u32 CBIPack::SetGrowStep(u32 n) {
  // Grow takes a remainder by this step, so 0 is raised to 1.
  grow_step_ = n == 0 ? 1 : n;
  return grow_step_;
}

// The mode is set before anything is written, so a Put call that fails afterwards can still leave
// the object in packing mode.
bool CBIPack::EnterPacking() {
  if (mode_ != kModeNone && mode_ != kModePacking) return false;
  mode_ = kModePacking;
  return true;
}

bool CBIPack::EnterUnpacking() {
  if (mode_ != kModeNone && mode_ != kModeUnpacking) return false;
  mode_ = kModeUnpacking;
  return true;
}

// Hands the buffer itself to b without copying, so out_ is cleared to keep the destructor from
// freeing it too. b's old buffer is freed first unless it is this same one.
bool CBIPack::DetachPacked(tag_bi_block& b) {
  if (!EnterPacking() || out_ == nullptr) return false;
  if (b.bi_block_data() != out_) b.bi_block_free();
  if (out_len_ == 0 || !b.bi_block_attach(out_, out_len_)) free(out_);
  out_ = nullptr;
  out_len_ = out_cap_ = 0;
  return true;
}

// Copies, and frees the packed bytes only once the copy has succeeded, so a failed call can be
// repeated.
bool CBIPack::DetachPacked(tag_bi_buf& t) {
  if (!EnterPacking() || out_ == nullptr) return false;
  if (!t.set(out_, out_len_)) return false;
  free(out_);
  out_ = nullptr;
  out_len_ = out_cap_ = 0;
  return true;
}

// p must have room for the whole output: *n only returns the length and is not read as a capacity.
// The packed bytes stay in the packer.
bool CBIPack::CopyPacked(void* p, int* n) {
  if (n == nullptr) return false;
  if (mode_ != kModePacking || out_ == nullptr || p == nullptr) {
    *n = 0;
    return false;
  }
  memcpy(p, out_, out_len_);
  *n = static_cast<int>(out_len_);
  return true;
}

bool CBIPack::CopyPacked(tag_bi_block& b) {
  if (mode_ != kModePacking) return false;
  b.bi_block_free();
  return b.bi_block_assign(out_, out_len_);
}

bool CBIPack::PatchU16(u16 v, u32 offset, bool net) {
  // Testing the length first keeps the subtraction from wrapping. With 10 bytes packed, the last
  // valid offset is 8.
  if (out_len_ < 2 || offset > out_len_ - 2) return false;
  StoreU16(v, net, out_ + offset);
  return true;
}

// With a step of 512, the first 10 bytes give 10 + 512 - 10 = 512. One byte more than a full 512
// doubles it to 1024. Adding 1000 to 500 bytes in a 512 buffer needs 1500, a shortfall of 988, and
// gives 1500 + 512 - 476 = 1536.
bool CBIPack::Grow(u32 n) {
  if (out_len_ > kMaxOutput) return false;
  const u64 need = u64{out_len_} + n;
  if (need <= out_cap_) return true;
  const u64 shortfall = need - out_cap_;
  // A jump larger than the buffer is rounded to the step; else doubling.
  const u64 capacity = out_cap_ < shortfall
                           ? need + grow_step_ - shortfall % grow_step_
                           : u64{out_cap_} * 2;
  if (capacity > 0xFFFFFFFFu) return false;
  // A new block rather than realloc keeps the unused space zeroed, and the old buffer survives a
  // failed allocation.
  u8* grown = static_cast<u8*>(calloc(capacity, 1));
  if (grown == nullptr) return false;
  if (out_len_ > 0) memcpy(grown, out_, out_len_);
  free(out_);
  out_ = grown;
  out_cap_ = static_cast<u32>(capacity);
  return true;
}

// Writes both pieces or neither, since space is secured first. p1 and p2 must not point into out_,
// which Grow may free before the copy. The 64-bit sum catches lengths that would wrap in 32 bits.
bool CBIPack::Append(const void* p1, u32 n1, const void* p2, u32 n2) {
  if (u64{n1} + n2 > kMaxOutput || !Grow(n1 + n2)) return false;
  if (n1 > 0) memcpy(out_ + out_len_, p1, n1);
  if (n2 > 0) memcpy(out_ + out_len_ + n1, p2, n2);
  out_len_ += n1 + n2;
  return true;
}

// n_lead may be at most 4, as head has room for that and a 4-byte length. The length counts the
// payload alone: lead 01 02 with 3 bytes and kLen8 gives 01 02 03 and then the bytes. Lead and
// length go out in a single Append, so a refused payload leaves no stray header.
bool CBIPack::AppendPrefixed(const void* lead, u32 n_lead, int len_kind, bool net,
                             const void* p, u32 n) {
  u8 head[4 + 4];
  if (n_lead > 0) memcpy(head, lead, n_lead);
  u8* length = head + n_lead;
  switch (len_kind) {
    case kLen8:
      if (n > 0xFF) return false;
      length[0] = static_cast<u8>(n);
      return Append(head, n_lead + 1, p, n);
    case kLen16:
      if (n > 0xFFFF) return false;
      StoreU16(static_cast<u16>(n), net, length);
      return Append(head, n_lead + 2, p, n);
    case kLen32:
      StoreU32(n, net, length);
      return Append(head, n_lead + 4, p, n);
    default:
      return Append(head, n_lead);
  }
}

bool CBIPack::PutU8(u8 v) { return EnterPacking() && Append(&v, 1); }

bool CBIPack::PutU16(u16 v, bool net) {
  u8 bytes[2];
  StoreU16(v, net, bytes);
  return EnterPacking() && Append(bytes, sizeof(bytes));
}

bool CBIPack::PutU32(u32 v, bool net) {
  u8 bytes[4];
  StoreU32(v, net, bytes);
  return EnterPacking() && Append(bytes, sizeof(bytes));
}

bool CBIPack::PutU64(u64 v, bool net) {
  u8 bytes[8];
  StoreU64(v, net, bytes);
  return EnterPacking() && Append(bytes, sizeof(bytes));
}

bool CBIPack::PutRaw(const void* p, u32 n) {
  if (!EnterPacking()) return false;
  // An empty value succeeds even with a null p, so unset strings and blocks can be packed; the
  // mode is packing by then.
  if (n == 0) return true;
  if (p == nullptr || n > kMaxOutput) return false;
  return Append(p, n);
}

bool CBIPack::PutBytes(const tag_bi_str& s) { return PutRaw(s.c_str(), s.length()); }

bool CBIPack::PutBytes(const tag_bi_buf& t) { return PutRaw(t.data(), t.size()); }

bool CBIPack::PutBytes(const tag_bi_block& b) {
  return PutRaw(b.bi_block_data(), b.bi_block_length());
}

// An empty block still writes its length byte 0, where PutBytes would write nothing. More than 255
// bytes are refused.
bool CBIPack::PutBytesLen8(const tag_bi_block& b) {
  return EnterPacking() &&
         AppendPrefixed(nullptr, 0, kLen8, true, b.bi_block_data(), b.bi_block_length());
}

bool CBIPack::PutBytesLen16(const tag_bi_block& b) {
  return EnterPacking() &&
         AppendPrefixed(nullptr, 0, kLen16, true, b.bi_block_data(), b.bi_block_length());
}

bool CBIPack::PutBytesLen32(const tag_bi_block& b) {
  return EnterPacking() &&
         AppendPrefixed(nullptr, 0, kLen32, true, b.bi_block_data(), b.bi_block_length());
}

// The terminator is not written, so a reader must learn the length some other way. The size is
// checked before the cast to u32 could cut it.
bool CBIPack::PutString(const char* s) {
  if (s == nullptr) return false;
  const size_t n = strlen(s);
  return n <= kMaxOutput && PutRaw(s, static_cast<u32>(n));
}

bool CBIPack::PutStringTerm(const char* s, char t) {
  if (s == nullptr || !EnterPacking()) return false;
  const size_t n = strlen(s);
  // Strictly less, because t takes one more byte of the limit.
  return n < kMaxOutput && Append(s, static_cast<u32>(n), &t, 1);
}

bool CBIPack::PutStringLen8(const char* s) {
  if (s == nullptr || !EnterPacking()) return false;
  const size_t n = strlen(s);
  return n <= kMaxOutput && AppendPrefixed(nullptr, 0, kLen8, true, s, static_cast<u32>(n));
}

// net affects only the order of the two length bytes. A string over 65535 bytes is refused.
bool CBIPack::PutStringLen16(const char* s, bool net) {
  if (s == nullptr || !EnterPacking()) return false;
  const size_t n = strlen(s);
  return n <= kMaxOutput && AppendPrefixed(nullptr, 0, kLen16, net, s, static_cast<u32>(n));
}

bool CBIPack::PutStringLen32(const char* s, bool net) {
  if (s == nullptr || !EnterPacking()) return false;
  const size_t n = strlen(s);
  return n <= kMaxOutput && AppendPrefixed(nullptr, 0, kLen32, net, s, static_cast<u32>(n));
}

// The prefix counts bytes, not units: 3 units give 6, and 32767 units are the most that fit. The
// units are copied in host order whatever net says.
bool CBIPack::PutWideLen16(const tag_bi_stru16& w, bool net) {
  if (!EnterPacking()) return false;
  const u64 bytes = u64{w.length()} * sizeof(char16_t);
  return bytes <= 0xFFFF &&
         AppendPrefixed(nullptr, 0, kLen16, net, w.c_str(), static_cast<u32>(bytes));
}

bool CBIPack::PutLenPrefixed(const tag_bi_block& b, int len_kind) {
  return EnterPacking() &&
         AppendPrefixed(nullptr, 0, len_kind, true, b.bi_block_data(), b.bi_block_length());
}

bool CBIPack::PutU8Then(u8 v, const tag_bi_block& b, int len_kind) {
  return EnterPacking() &&
         AppendPrefixed(&v, 1, len_kind, true, b.bi_block_data(), b.bi_block_length());
}

// The lead value and the length are both written high byte first, with no choice of order as in
// PutU16.
bool CBIPack::PutU16Then(u16 v, const tag_bi_block& b, int len_kind) {
  u8 lead[2];
  StoreU16(v, true, lead);
  return EnterPacking() &&
         AppendPrefixed(lead, 2, len_kind, true, b.bi_block_data(), b.bi_block_length());
}

// With kLen32 this fills all 8 bytes of the header buffer in AppendPrefixed.
bool CBIPack::PutU32Then(u32 v, const tag_bi_block& b, int len_kind) {
  u8 lead[4];
  StoreU32(v, true, lead);
  return EnterPacking() &&
         AppendPrefixed(lead, 4, len_kind, true, b.bi_block_data(), b.bi_block_length());
}
