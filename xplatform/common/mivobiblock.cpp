/*
 * Manages a malloc'd byte buffer with a length, a capacity and a growth step. Growing goes through
 * reserve, which installs the new buffer but returns the old one, and the caller copies from it
 * and then frees it. This order lets source bytes lie inside the block being changed. Failed
 * growth leaves the block empty.
 */
#include "xplatform/common/mivobiblock.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "xplatform/common/mivobibuf.h"

// The member defaults make data_ null before the assign reads it. The step is not copied: a new
// block has 1, and an assigned one keeps its own.
tag_bi_block::tag_bi_block(const tag_bi_block& other) {
  bi_block_assign(other.data_, other.length_);
}

tag_bi_block& tag_bi_block::operator=(const tag_bi_block& other) {
  if (this != &other) bi_block_assign(other.data_, other.length_);
  return *this;
}

tag_bi_block::~tag_bi_block() { free(data_); }

void tag_bi_block::bi_block_init() {
  bi_block_free();
  step_ = 1;
}

int tag_bi_block::bi_block_free() {
  free(data_);
  data_ = nullptr;
  length_ = 0;
  capacity_ = 0;
  return 0;
}

u8* tag_bi_block::reserve(u32 n, bool* failed) {
  *failed = false;
  u8* old = data_;
  if (capacity_ < n) {
    // Rounds up to a multiple of the step: with step 8, n 10 gives 10 + 7 - 1 = 16, and n 16 gives
    // 16 + 7 - 7 = 16. The sum is 64-bit so that a result beyond 32 bits is caught, not wrapped. n
    // is at least 1 here, so n - 1 cannot wrap.
    const u64 rounded = u64{n} + step_ - 1 - (n - 1) % step_;
    u8* fresh = rounded > 0xFFFFFFFFu ? nullptr : static_cast<u8*>(malloc(rounded));
    if (fresh == nullptr) {
      bi_block_free();
      *failed = true;
      return nullptr;
    }
    data_ = fresh;
    capacity_ = static_cast<u32>(rounded);
  }
  // Set even when the buffer is kept, so callers that need the old length must save it before
  // calling.
  length_ = n;
  return old;
}

bool tag_bi_block::bi_block_assign(const void* p, u32 n) {
  // Refuses only the exact start of the buffer. A pointer further inside it is allowed and handled
  // by the copy order below.
  if (p != nullptr && p == data_) return false;
  if (p == nullptr || n == 0) {
    bi_block_free();
    return true;
  }
  bool failed;
  u8* old = reserve(n, &failed);
  if (failed) return false;
  // p may lie inside the old buffer, which is freed only after the copy.
  memmove(data_, p, n);
  if (old != data_) free(old);
  return true;
}

bool tag_bi_block::bi_block_assign(const tag_bi_block& other) {
  if (&other == this) return false;
  return bi_block_assign(other.data_, other.length_);
}

bool tag_bi_block::bi_block_assign(const tag_bi_buf& buf) {
  return bi_block_assign(buf.data(), buf.size());
}

bool tag_bi_block::bi_block_attach(void* p, u32 n) {
  if (p != nullptr && p == data_) return false;
  bi_block_free();
  if (p != nullptr && n > 0) {
    data_ = static_cast<u8*>(p);
    length_ = capacity_ = n;
  }
  return true;
}

void* tag_bi_block::bi_block_detach() {
  void* p = data_;
  data_ = nullptr;
  length_ = capacity_ = 0;
  return p;
}

void* tag_bi_block::bi_block_resize(u32 n) {
  if (n == 0) {
    bi_block_free();
    return nullptr;
  }
  const u32 old_length = length_;
  bool failed;
  u8* old = reserve(n, &failed);
  if (failed) return nullptr;
  // The buffers differ only after growth. Growing from 4 to 10 copies 4 bytes, and bytes 4 to 9
  // are not set here.
  if (old != data_) {
    if (old != nullptr) memcpy(data_, old, std::min(old_length, n));
    free(old);
  }
  return data_;
}

void* tag_bi_block::bi_block_append(const void* p, u32 n) {
  if (p == nullptr || n == 0) return nullptr;
  const u32 old_length = length_;
  if (u64{old_length} + n > 0xFFFFFFFFu) {
    bi_block_free();
    return nullptr;
  }
  bool failed;
  u8* old = reserve(old_length + n, &failed);
  if (failed) return nullptr;
  if (old == data_) {
    // The buffer had room, and p may point into it, so the copy must tolerate overlap.
    memmove(data_ + old_length, p, n);
  } else {
    if (old != nullptr) memcpy(data_, old, old_length);
    memcpy(data_ + old_length, p, n);  // before p's buffer may be freed
    free(old);
  }
  return data_;
}

int tag_bi_block::bi_block_compare(const void* p, u32 n) const {
  if (p == nullptr) return -1;
  const u32 common = std::min(length_, n);
  // An empty block may have null data, so memcmp is skipped when nothing is shared. For "ab"
  // against "abc" the two shared bytes are equal, and the shorter length then gives -1.
  const int order = common == 0 ? 0 : memcmp(data_, p, common);
  if (order != 0) return order < 0 ? -1 : 1;
  if (length_ == n) return 0;
  return length_ < n ? -1 : 1;
}

bool tag_bi_block::bi_block_set_step(u32 step) {
  // reserve divides by the step, so 0 must never be stored.
  if (step == 0) return false;
  step_ = step;
  return true;
}

bool tag_bi_block::bi_block_get_byte(u32 pos, u8* out) const {
  if (out == nullptr || pos >= length_) return false;
  *out = data_[pos];
  return true;
}

bool tag_bi_block::bi_block_set_byte(u32 pos, u8 value) {
  if (pos >= length_) return false;
  data_[pos] = value;
  return true;
}

// The step moves with the buffer here, unlike in assignment.
void tag_bi_block::bi_block_swap(tag_bi_block& other) {
  std::swap(data_, other.data_);
  std::swap(length_, other.length_);
  std::swap(step_, other.step_);
  std::swap(capacity_, other.capacity_);
}

tag_bi_buf tag_bi_block::bi_block_to_buf() const {
  tag_bi_buf buf;
  buf.set(data_, length_);
  return buf;
}
