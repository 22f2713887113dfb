// Builder and parser of flat binary messages: integers of 1, 2, 4 and 8
// bytes (host or network byte order), raw bytes, and texts or byte blocks
// behind a 1-, 2- or 4-byte length.
//
// One packer either packs (appends to an output buffer that grows on
// demand) or unpacks (reads an input with a position); its first operation
// decides the mode, and operations of the other mode then fail (false)
// without effect. SetMode, GetMode, SetGrowStep, GetPackedLength, PatchU16,
// CanRead and FindByte work in any mode.
//
// Packing: every put appends all of its bytes or none. A length prefix that
// cannot hold the length (more than 255 for 1-byte prefixes, 65535 for
// 2-byte ones) is refused. The output grows in multiples of the grow step
// when a jump is large and doubles otherwise; it stops growing once it
// holds more than 0x3FFFFFFF bytes.
//
// Unpacking: the input is either the caller's memory (attached: not copied,
// not freed, must outlive its use) or a private copy. Operations taking
// `advance` peek when it is false: the position stays and the values are
// those the advancing read would give. A failed read leaves the position
// unchanged, except that the length-prefixed reads (GetLenPrefixed* and the
// Get*Then forms), which always consume what they read, stay after a
// length whose payload is short. Reads into a caller's text, buffer or
// block object free its old content first. Readers never trust a length
// from the input beyond the bytes that remain.
//
// Not synchronised: one owner per packer.
#ifndef MIVO_XPLATFORM_COMMON_MIVOBIPACK_H_
#define MIVO_XPLATFORM_COMMON_MIVOBIPACK_H_

#include "xplatform/common/mivobibuf.h"
#include "xplatform/common/mivobiblock.h"
#include "xplatform/common/mivodefs.h"

namespace mivo {
class strutf16;
}

class CBIPack {
 public:
  enum Mode { kModeNone = 0, kModePacking = 1, kModeUnpacking = 2 };
  // Length prefixes of PutLenPrefixed / GetLenPrefixed.
  enum LenKind { kLen8 = 1, kLen16 = 2, kLen32 = 3 };

  CBIPack() = default;
  CBIPack(const CBIPack&) = delete;
  CBIPack& operator=(const CBIPack&) = delete;
  virtual ~CBIPack();

  // Frees the output and a copied input; back to the constructed state.
  void Reset();
  int GetMode() const { return mode_; }
  // Sets m when no mode is chosen yet (true); else whether m is the mode.
  bool SetMode(int m);
  // 0 counts as 1. Returns the step stored.
  u32 SetGrowStep(u32 n);
  u32 GetPackedLength() const { return out_len_; }
  // Size of the output buffer: what can be packed before it grows again.
  u32 GetPackedCapacity() const { return out_cap_; }

  // ---- Output access ------------------------------------------------------
  // The block (its old buffer freed) takes the output; the packer keeps
  // packing into a fresh buffer. False without output.
  bool DetachPacked(tag_bi_block& b);
  bool DetachPacked(tag_bi_buf& t);
  // Packing mode with output only: copies the packed bytes to p (room for
  // GetPackedLength() bytes), *n = their count. Otherwise *n = 0, false.
  bool CopyPacked(void* p, int* n);
  // Packing mode only: b becomes a copy of the packed bytes.
  bool CopyPacked(tag_bi_block& b);
  // Overwrites two packed bytes at offset; false unless both are packed.
  bool PatchU16(u16 v, u32 offset, bool net);

  // ---- Packing --------------------------------------------------------------
  bool PutU8(u8 v);
  bool PutU16(u16 v, bool net);
  bool PutU32(u32 v, bool net);
  bool PutU64(u64 v, bool net);
  // n 0: true, nothing appended. Null p or n > 0x3FFFFFFF: false.
  bool PutRaw(const void* p, u32 n);
  bool PutBytes(const tag_bi_str& s);
  bool PutBytes(const tag_bi_buf& t);
  bool PutBytes(const tag_bi_block& b);
  // Big-endian lengths of 1, 2 and 4 bytes, then the bytes.
  bool PutBytesLen8(const tag_bi_block& b);
  bool PutBytesLen16(const tag_bi_block& b);
  bool PutBytesLen32(const tag_bi_block& b);
  // The text's bytes without a terminator.
  bool PutString(const char* s);
  // The text's bytes, then t.
  bool PutStringTerm(const char* s, char t);
  bool PutStringLen8(const char* s);
  bool PutStringLen16(const char* s, bool net);
  bool PutStringLen32(const char* s, bool net);
  // u16 byte count (units x 2), then the units in host order.
  bool PutWideLen16(const tag_bi_stru16& w, bool net);
  // A big-endian length of the LenKind len_kind, then the bytes. Another
  // len_kind appends nothing and gives true.
  bool PutLenPrefixed(const tag_bi_block& b, int len_kind);
  // v (u16 and u32 big-endian), then PutLenPrefixed.
  bool PutU8Then(u8 v, const tag_bi_block& b, int len_kind);
  bool PutU16Then(u16 v, const tag_bi_block& b, int len_kind);
  bool PutU32Then(u32 v, const tag_bi_block& b, int len_kind);

  // ---- Unpacking ------------------------------------------------------------
  // Replaces the input (position 0). In packing mode nothing happens and
  // the result is false; so it is when a copy cannot be made.
  bool SetInput(const void* p, u32 n, bool attach);
  bool SetInput(const tag_bi_block& b, bool attach);
  // Unpacking mode with an input: copies the whole input to p, *n = its
  // size. Otherwise *n = 0, false.
  bool CopyInput(void* p, int* n);

  bool GetU8(u8* v, bool advance);
  bool GetU16(u16* v, bool net, bool advance);
  bool GetU32(u32* v, bool net);
  bool GetU64(u64* v, bool net, bool advance);
  // Null p or n < 0: false.
  bool GetRaw(void* p, int n, bool advance);
  // As GetRaw, attached input only (flag has no effect).
  bool GetRawAttached(void* p, int n, bool flag, bool advance);
  // Attached input only: *p points at the next n bytes.
  bool GetRef(const void** p, u32 n, bool advance);
  // Big-endian u16 count n, then n bytes of UTF-8 decoded into w (attached
  // input only when n > 0).
  bool GetWideLen16(tag_bi_stru16& w, bool advance);
  // Big-endian u16 length n, then n bytes.
  bool GetStringLen16(tag_bi_str& s, bool advance);
  bool GetBytesLen16(tag_bi_buf& t, bool advance);
  // Attached input only: n bytes decoded (UTF-8 when utf8, else code page
  // 936) into w; n 0 empties w.
  bool GetText(mivo::strutf16& w, u32 n, bool utf8, bool advance);
  // A length of the LenKind len_kind (another len_kind: length 0; net:
  // 2- and 4-byte lengths are big-endian), then that many bytes into b.
  bool GetLenPrefixed(tag_bi_block& b, int len_kind, bool net);
  // The same, attached input only: *p points at the bytes, *n their count.
  bool GetLenPrefixedRef(const void** p, u32* n, int len_kind, bool net);
  // A value (u16 and u32 big-endian when net), then GetLenPrefixed.
  bool GetU8Then(u8* v, tag_bi_block& b, int len_kind, bool net);
  bool GetU16Then(u16* v, tag_bi_block& b, int len_kind, bool net);
  bool GetU32Then(u32* v, tag_bi_block& b, int len_kind, bool net);
  bool GetU8RefThen(u8* v, const void** p, u32* n, int len_kind, bool net);
  bool GetU16RefThen(u16* v, const void** p, u32* n, int len_kind, bool net);
  bool GetU32RefThen(u32* v, const void** p, u32* n, int len_kind, bool net);
  bool SkipU8() { return Skip(1); }
  bool SkipU16() { return Skip(2); }
  bool SkipU32() { return Skip(4); }
  // n < 0 or fewer than n bytes left: false.
  bool Skip(int n);
  // Whether n more bytes can be read.
  bool CanRead(u32 n) const { return n <= in_size_ - in_pos_; }
  // Bytes left in unpacking mode, else 0.
  u32 Remaining() const;
  // -1 when nothing remains; else the distance to the next byte c, or the
  // number of remaining bytes when there is none.
  int FindByte(char c) const;

 private:
  bool EnterPacking();
  bool EnterUnpacking();
  // Makes room for n more bytes.
  bool Grow(u32 n);
  // Appends the n1 bytes of p1 and then the n2 bytes of p2, or nothing.
  bool Append(const void* p1, u32 n1, const void* p2 = nullptr, u32 n2 = 0);
  // lead (n_lead bytes), a length of len_kind for n (big-endian when net,
  // refused when it does not fit), then the n bytes at p.
  bool AppendPrefixed(const void* lead, u32 n_lead, int len_kind, bool net,
                      const void* p, u32 n);
  // Reads n bytes at the position into p; advances when asked.
  bool Read(void* p, u32 n, bool advance);
  // Reads a length of len_kind and advances past it; false when short.
  bool ReadLength(int len_kind, bool net, u32* n);
  // The length-prefixed payload: a length, then a check that it is there.
  // Returns a pointer to it and advances past it; null (position after the
  // length) when short.
  bool ReadPrefixed(int len_kind, bool net, const u8** p, u32* n);
  // The u16 big-endian length and payload of GetStringLen16 and friends:
  // *p / *n describe the payload; the position advances when asked. Fails
  // without moving.
  bool PeekLen16(const u8** p, u32* n, bool advance);
  void FreeInput();

  u32 out_len_ = 0;
  u32 out_cap_ = 0;
  u8* out_ = nullptr;
  const u8* in_ = nullptr;
  u32 in_pos_ = 0;
  u32 in_size_ = 0;
  u32 grow_step_ = 512;
  bool in_attached_ = false;
  int mode_ = kModeNone;
};

#endif  // MIVO_XPLATFORM_COMMON_MIVOBIPACK_H_
