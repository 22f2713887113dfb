// Byte stream of the tagged serialisation format, and the format's element
// kinds and magic numbers.
//
// The format describes two containers (mivobicontainer.h): an array, whose
// elements are addressed by position, and a bundler, whose elements are
// addressed by a name of at most 8 bytes. Every record carries a kind code
// and a byte size, so a reader can walk a stream without its schema. All
// integers are u32, little-endian; there is no padding.
//
//   array     u32 0x48410001, u32 count, count x { u32 kind, u32 size, payload }
//   bundler   u32 0x48420001, u32 count, count x { 8-byte key, u32 kind,
//                                                  u32 size, payload }
//
// Payloads: kinds 2-10 the scalar's bytes as stored; 11 text without a
// terminator; 12 bytes; 13 and 14 a nested bundler or array encoding whose
// length is the size field; 1 (object) none, with size 8. A key is the
// name's bytes padded with 0 bytes (an 8-byte name has no terminator).
#ifndef MIVO_XPLATFORM_COMMON_MIVOBISERIALIZE_H_
#define MIVO_XPLATFORM_COMMON_MIVOBISERIALIZE_H_

#include "xplatform/common/mivodefs.h"

enum : u32 {
  BI_KIND_OBJECT = 1,
  BI_KIND_BOOL = 2,
  BI_KIND_S8 = 3,
  BI_KIND_U8 = 4,
  BI_KIND_S16 = 5,
  BI_KIND_U16 = 6,
  BI_KIND_S32 = 7,
  BI_KIND_U32 = 8,
  BI_KIND_S64 = 9,
  BI_KIND_U64 = 10,
  BI_KIND_TEXT = 11,
  BI_KIND_BYTES = 12,
  BI_KIND_BUNDLER = 13,
  BI_KIND_ARRAY = 14,
};

const u32 kBiArrayMagic = 0x48410001;
const u32 kBiBundlerMagic = 0x48420001;

// The stream interface the encoders and decoders work on.
class bi_serialize {
 public:
  virtual ~bi_serialize() = default;

  // Copies what fits before the end of the buffer (nothing without one);
  // the position always advances by len.
  virtual void write(const void* p, u32 len) = 0;
  // False, position unchanged, when fewer than len bytes remain.
  virtual bool read(void* p, u32 len) = 0;
  virtual bool write_u32(u32 v) = 0;
  // Reads a u32 and compares it with v. The position stays advanced only
  // when consume is set and the value matched.
  virtual bool expect_u32(u32 v, bool consume) = 0;
  // len as u32, then the len bytes.
  virtual void write_block(const void* p, u32 len) = 0;
  // Reads a u32 length n; when n bytes follow, *out points at them and the
  // position stays after the length field. Otherwise false, position
  // unchanged.
  virtual bool read_block_ref(const void** out) = 0;
  // *data_out = the buffer, *len_out = the position. With release the
  // stream forgets the buffer (and will not free it) and resets to empty.
  virtual void detach(void** data_out, u32* len_out, bool release) = 0;
  virtual u32 tell() = 0;
  // whence 0: pos = offset; 1: pos += offset; 2: pos = size (offset
  // ignored); other whence: false.
  virtual bool seek(int whence, int offset) = 0;
};

// The stream over one malloc'd buffer. Without a buffer it measures: writes
// only advance the position, so one write pass yields the encoded length.
// A stream belongs to one caller at a time.
class bi_serialize_impl : public bi_serialize {
 public:
  // A measuring stream.
  bi_serialize_impl() = default;
  // A stream over size bytes at data, which it frees on destruction unless
  // they are detached first.
  bi_serialize_impl(void* data, u32 size) : data_(static_cast<u8*>(data)), size_(size) {}
  bi_serialize_impl(const bi_serialize_impl&) = delete;
  bi_serialize_impl& operator=(const bi_serialize_impl&) = delete;
  ~bi_serialize_impl() override;

  void write(const void* p, u32 len) override;
  bool read(void* p, u32 len) override;
  bool write_u32(u32 v) override;
  bool expect_u32(u32 v, bool consume) override;
  void write_block(const void* p, u32 len) override;
  bool read_block_ref(const void** out) override;
  void detach(void** data_out, u32* len_out, bool release) override;
  u32 tell() override { return pos_; }
  bool seek(int whence, int offset) override;

  // Frees the current buffer and works over size bytes at data from 0.
  void reset(void* data, u32 size);
  // Bytes between the position and the end (0 when past the end).
  u32 remaining() const { return pos_ < size_ ? size_ - pos_ : 0; }
  // True once a write moved the position past 4 GiB: what was written or
  // measured since cannot be trusted.
  bool overflowed() const { return overflowed_; }

 private:
  u8* data_ = nullptr;
  u32 pos_ = 0;
  u32 size_ = 0;
  bool overflowed_ = false;
};

#endif  // MIVO_XPLATFORM_COMMON_MIVOBISERIALIZE_H_
