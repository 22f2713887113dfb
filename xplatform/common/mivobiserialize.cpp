/*
 * Reads and writes a flat buffer through one shared position, with integers and block lengths in
 * host byte order. Writes past the end are cut short but still counted, so the position tells how
 * much room the data needs, even without a buffer.
 */
#include "xplatform/common/mivobiserialize.h"

#include <stdlib.h>
#include <string.h>

bi_serialize_impl::~bi_serialize_impl() { free(data_); }

// Takes ownership of data, which must come from malloc or its kin because free releases it.
void bi_serialize_impl::reset(void* data, u32 size) {
  free(data_);
  data_ = static_cast<u8*>(data);
  size_ = size;
  pos_ = 0;
  overflowed_ = false;
}

void bi_serialize_impl::write(const void* p, u32 len) {
  if (data_ != nullptr && pos_ <= size_) {
    const u32 room = size_ - pos_;
    const u32 n = len < room ? len : room;
    if (n > 0) memcpy(data_ + pos_, p, n);
  }
  if (u64{pos_} + len > 0xFFFFFFFFu) overflowed_ = true;
  // With size 10 and position 8, writing 4 bytes copies 2 and moves the position to 12.
  pos_ += len;
}

bool bi_serialize_impl::read(void* p, u32 len) {
  if (remaining() < len || pos_ > size_) return false;
  if (len > 0) memcpy(p, data_ + pos_, len);
  pos_ += len;
  return true;
}

bool bi_serialize_impl::write_u32(u32 v) {
  write(&v, sizeof(v));
  return true;
}

bool bi_serialize_impl::expect_u32(u32 v, bool consume) {
  const u32 start = pos_;
  u32 value;
  const bool matched = read(&value, sizeof(value)) && value == v;
  // A mismatch, a short read or a mere peek puts the position back.
  if (!(consume && matched)) pos_ = start;
  return matched;
}

void bi_serialize_impl::write_block(const void* p, u32 len) {
  write_u32(len);
  write(p, len);
}

bool bi_serialize_impl::read_block_ref(const void** out) {
  const u32 start = pos_;
  u32 n;
  // Compared against what remains: pos + n could wrap.
  if (!read(&n, sizeof(n)) || n > size_ - pos_) {
    pos_ = start;
    return false;
  }
  if (out != nullptr) *out = data_ + pos_;
  return true;
}

// With release the caller must free the buffer; otherwise this object still owns it.
void bi_serialize_impl::detach(void** data_out, u32* len_out, bool release) {
  if (data_out != nullptr) *data_out = data_;
  if (len_out != nullptr) *len_out = pos_;
  if (release) {
    data_ = nullptr;
    pos_ = 0;
    size_ = 0;
    overflowed_ = false;
  }
}

bool bi_serialize_impl::seek(int whence, int offset) {
  switch (whence) {
    case 0:
      pos_ = static_cast<u32>(offset);
      return true;
    case 1:
      pos_ += static_cast<u32>(offset);
      return true;
    case 2:
      pos_ = size_;
      return true;
    default:
      return false;
  }
}
