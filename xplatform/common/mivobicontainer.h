// Reference-counted containers of the tagged serialisation format
// (mivobiserialize.h): the array (elements by position) and the bundler
// (elements by a name of at most 8 bytes, kept in insertion order).
//
// Each container is reached through a read interface (bi_array_read,
// bi_bundler_read) and a read-write one (bi_array, bi_bundler). A new
// container has one reference, owned by its creator. Elements may hold
// another container or any bi_object; such an element owns one reference
// to it, and getters that hand one out add a reference for the caller.
//
// Scalars are stored as their bytes in host order under the kind of their
// C++ type (bi_scalar_kind); a reader must ask with the writer's type.
//
// Every operation reports failure only through its bool result: index out
// of range, wrong kind or size, a name longer than 8 bytes, a null output,
// allocation failure. Outputs are left untouched on failure unless stated.
//
// Reference counts are interlocked, element tables are not locked: calls on
// one container from several threads must be serialised by the caller.
#ifndef MIVO_XPLATFORM_COMMON_MIVOBICONTAINER_H_
#define MIVO_XPLATFORM_COMMON_MIVOBICONTAINER_H_

#include "xplatform/common/mivobibuf.h"
#include "xplatform/common/mivobiserialize.h"
#include "xplatform/common/mivodefs.h"
#include "xplatform/common/mivorefcount.h"

// The scalar types and their kinds.
#define MIVO_BI_SCALARS(X)                                                  \
  X(bool, BI_KIND_BOOL) X(int8_t, BI_KIND_S8) X(u8, BI_KIND_U8)             \
  X(int16_t, BI_KIND_S16) X(u16, BI_KIND_U16) X(int32_t, BI_KIND_S32)       \
  X(u32, BI_KIND_U32) X(int64_t, BI_KIND_S64) X(u64, BI_KIND_U64)

template <typename T>
struct bi_scalar_kind;
#define MIVO_BI_SCALAR_KIND(T, K) \
  template <>                     \
  struct bi_scalar_kind<T> {      \
    static const u32 value = K;   \
  };
MIVO_BI_SCALARS(MIVO_BI_SCALAR_KIND)
#undef MIVO_BI_SCALAR_KIND

class bi_array;
class bi_bundler;
class bi_bundler_read;

class bi_object : public CRefCountSafe {
 public:
  // Whether the object implements the interface of that name.
  virtual bool is_kind_of(const char* name) = 0;
  // Reserved: false.
  virtual bool reserved_query() { return false; }
};

class bi_array_read : public bi_object {
 public:
  virtual u32 get_count() const = 0;
  virtual bool get_kind(int index, u32* kind) const = 0;
  // *out = null first; then the held object (may be null) with a reference
  // for the caller.
  virtual bool get_object(int index, bi_object** out) const = 0;
#define MIVO_BI_GET_SCALAR(T, K) virtual bool get_scalar(int index, T* out) const = 0;
  MIVO_BI_SCALARS(MIVO_BI_GET_SCALAR)
#undef MIVO_BI_GET_SCALAR
  // *p points at the element's bytes (0-terminated) while the element
  // lives; *len is their count.
  virtual bool get_text(int index, const char** p, u32* len) const = 0;
  virtual bool get_bytes(int index, const void** p, u32* len) const = 0;
  // out is assigned the bytes (left unchanged when there are none).
  virtual bool get_bytes_copy(int index, tag_bi_buf& out) const = 0;
  // *data = a malloc'd encoding the caller frees; *len its length. False
  // (nothing returned) when memory is short or the nesting passes 64
  // levels (which a cycle of containers does).
  virtual bool encode(void** data, u32* len) = 0;
  virtual bool get_bundler(int index, bi_bundler_read** out) const = 0;
  virtual bool get_array(int index, bi_array_read** out) const = 0;
};

class bi_array : public bi_array_read {
 public:
  using bi_array_read::get_array;
  using bi_array_read::get_bundler;

  // Replaces the elements by those of the encoding. The bytes need only
  // live for the call. A failure (wrong magic, short or oversized record,
  // nesting deeper than 64 levels, memory) leaves the array empty.
  virtual bool decode(const void* data, u32 len) = 0;
  virtual bool get_bundler(int index, bi_bundler** out) const = 0;
  virtual bool get_array(int index, bi_array** out) const = 0;

  // Inserts: index -1 or one at or beyond the count appends, another
  // negative index fails, else the element goes in at index.
  // obj may be null; a reference is added to it.
  virtual bool insert_object(int index, bi_object* obj) = 0;
#define MIVO_BI_INSERT_SCALAR(T, K) virtual bool insert_scalar(int index, T value) = 0;
  MIVO_BI_SCALARS(MIVO_BI_INSERT_SCALAR)
#undef MIVO_BI_INSERT_SCALAR
  // len 0, or a null p, fails.
  virtual bool insert_text(int index, const char* p, u32 len) = 0;
  virtual bool insert_bytes(int index, const void* p, u32 len) = 0;
  // The container must not be null; a reference is added.
  virtual bool insert_bundler(int index, bi_bundler* b) = 0;
  virtual bool insert_array(int index, bi_array* a) = 0;
  // *out = a new empty container (the caller's reference), then inserted;
  // on false the caller still owns it.
  virtual bool insert_new_bundler(int index, bi_bundler** out) = 0;
  virtual bool insert_new_array(int index, bi_array** out) = 0;

  // Removals check the element's kind and release what it holds.
  virtual bool remove_object(int index) = 0;
  // Kinds 2 to 12 (scalars, text and bytes).
  virtual bool remove_scalar(int index, u32 kind) = 0;
  virtual bool remove_bundler(int index) = 0;
  virtual bool remove_array(int index) = 0;
};

class bi_bundler_read : public bi_object {
 public:
  virtual bool encode(void** data, u32* len) = 0;
  virtual bool get_object(const char* key, bi_object** out) const = 0;
#define MIVO_BI_GET_SCALAR(T, K) virtual bool get_scalar(const char* key, T* out) const = 0;
  MIVO_BI_SCALARS(MIVO_BI_GET_SCALAR)
#undef MIVO_BI_GET_SCALAR
  virtual bool get_text(const char* key, const char** p, u32* len) const = 0;
  virtual bool get_bytes(const char* key, const void** p, u32* len) const = 0;
  // *kind = 0 first.
  virtual bool get_kind(const char* key, u32* kind) const = 0;
  virtual bool get_bytes_copy(const char* key, tag_bi_buf& out) const = 0;
  // Enumeration: the name (8 key bytes and a 0), kind and size of the
  // element at index; false beyond the last one or for a null name.
  virtual bool get_entry(int index, char name[9], u32* kind, u32* size) const = 0;
  virtual bool get_bundler(const char* key, bi_bundler_read** out) const = 0;
  virtual bool get_array(const char* key, bi_array_read** out) const = 0;
};

class bi_bundler : public bi_bundler_read {
 public:
  using bi_bundler_read::get_array;
  using bi_bundler_read::get_bundler;

  // As bi_array::decode. A name carried twice is answered by its first
  // element and replaced in its last.
  virtual bool decode(const void* data, u32 len) = 0;
  virtual bool get_bundler(const char* key, bi_bundler** out) const = 0;
  virtual bool get_array(const char* key, bi_array** out) const = 0;

  // Puts replace the last element of that name in its place, or append.
  // They fail when any element of that name has another kind.
  virtual bool put_object(const char* key, bi_object* obj) = 0;
#define MIVO_BI_PUT_SCALAR(T, K) virtual bool put_scalar(const char* key, T value) = 0;
  MIVO_BI_SCALARS(MIVO_BI_PUT_SCALAR)
#undef MIVO_BI_PUT_SCALAR
  // p must not be null; len 0 is allowed.
  virtual bool put_text(const char* key, const char* p, u32 len) = 0;
  // A null p is allowed only with len 0.
  virtual bool put_bytes(const char* key, const void* p, u32 len) = 0;
  virtual bool put_buf(const char* key, const tag_bi_buf& b) = 0;
  // The container must not be null; a reference is added.
  virtual bool put_bundler(const char* key, bi_bundler* b) = 0;
  virtual bool put_array(const char* key, bi_array* a) = 0;
  virtual bool put_new_array(const char* key, bi_array** out) = 0;
  virtual bool put_new_bundler(const char* key, bi_bundler** out) = 0;

  // Removals of the first element of that name, kind checked.
  virtual bool remove_object(const char* key) = 0;
  // Kinds 2 to 12.
  virtual bool remove_scalar(const char* key, u32 kind) = 0;
  virtual bool remove_bundler(const char* key) = 0;
  virtual bool remove_array(const char* key) = 0;
};

// *out = a new empty container with one reference for the caller; false
// for a null out.
bool bi_array_create(bi_array** out);
bool bi_bundler_create(bi_bundler** out);

#endif  // MIVO_XPLATFORM_COMMON_MIVOBICONTAINER_H_
