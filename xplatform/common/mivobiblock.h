// Growable byte block of the binary packing code.
//
// Unlike mivo::stream, the capacity grows in multiples of a configurable
// step (1 by default) and is never shrunk, and the block keeps no
// terminator after its bytes. An empty block may hold no buffer at all.
//
// Growth failure never leaks: an operation that cannot allocate frees the
// old buffer, leaves the block empty and reports failure (false or null).
// A block is a value used by one thread at a time.
#ifndef MIVO_XPLATFORM_COMMON_MIVOBIBLOCK_H_
#define MIVO_XPLATFORM_COMMON_MIVOBIBLOCK_H_

#include "xplatform/common/mivodefs.h"

class tag_bi_buf;

class tag_bi_block {
 public:
  tag_bi_block() = default;
  tag_bi_block(const tag_bi_block& other);
  tag_bi_block& operator=(const tag_bi_block& other);
  ~tag_bi_block();

  // Back to the empty block with step 1 (a held buffer is freed).
  void bi_block_init();
  // Frees the buffer; data, length and capacity become 0. Returns 0.
  int bi_block_free();

  // Replaces the content by n bytes at p. False when p is the block's own
  // buffer or the allocation failed (the block is then empty). A null p or
  // n 0 empties the block and gives true.
  bool bi_block_assign(const void* p, u32 n);
  bool bi_block_assign(const tag_bi_block& other);
  bool bi_block_assign(const tag_bi_buf& buf);

  // Takes ownership of the malloc'd buffer p with length = capacity = n
  // (nothing is taken when p is null or n is 0; the block is then empty).
  // False, and nothing changes, when p is the block's own buffer.
  bool bi_block_attach(void* p, u32 n);
  // Hands the buffer (malloc'd, may be null) to the caller, who frees it;
  // the block becomes empty.
  void* bi_block_detach();

  // Length n, keeping the first min(old length, n) bytes. n 0 frees the
  // buffer and returns null; a failed allocation empties the block and
  // returns null. Returns the buffer.
  void* bi_block_resize(u32 n);
  // Adds n bytes at p after the content. Null p or n 0: nothing changes,
  // null is returned. Returns the buffer, or null (block emptied) when the
  // allocation failed or the length would pass 4 GiB.
  void* bi_block_append(const void* p, u32 n);

  // -1 for a null p; otherwise the order of the block's bytes against the n
  // bytes at p, a proper prefix ordering first.
  int bi_block_compare(const void* p, u32 n) const;

  // False for 0; else the step later growth rounds to.
  bool bi_block_set_step(u32 step);
  bool bi_block_get_byte(u32 pos, u8* out) const;
  bool bi_block_set_byte(u32 pos, u8 value);

  u8* bi_block_data() const { return data_; }
  u32 bi_block_length() const { return length_; }
  u32 bi_block_capacity() const { return capacity_; }
  u32 bi_block_step() const { return step_; }
  // True when no buffer is held.
  bool bi_block_is_empty() const { return data_ == nullptr; }

  void bi_block_swap(tag_bi_block& other);
  // A new value holding a copy of the bytes.
  tag_bi_buf bi_block_to_buf() const;

 private:
  // Makes room for length n: allocates a new buffer of n rounded up to the
  // step when the capacity is short. Returns the buffer that held the
  // content before (the caller copies from and frees it when it differs
  // from data_), or sets *failed and leaves the block empty.
  u8* reserve(u32 n, bool* failed);

  u8* data_ = nullptr;
  u32 length_ = 0;
  u32 step_ = 1;
  u32 capacity_ = 0;
};

#endif  // MIVO_XPLATFORM_COMMON_MIVOBIBLOCK_H_
