// Element storage shared by the two containers of mivobicontainer.h, the
// containers' classes, and the procedures that encode and decode them.
#ifndef MIVO_XPLATFORM_COMMON_MIVOBICONTAINER_INTERNAL_H_
#define MIVO_XPLATFORM_COMMON_MIVOBICONTAINER_INTERNAL_H_

#include "xplatform/common/mivobicontainer.h"

namespace mivo {
namespace bi {

// Deepest nesting of containers below the one being encoded or decoded.
const int kMaxNesting = 64;

// Key of a bundler element: the name's bytes, 0-padded.
struct Key {
  u8 bytes[8];
};
// False for a null name or one longer than 8 bytes.
bool MakeKey(const char* name, Key* key);

// One element: a single malloc'd block of this header and the payload.
// Kinds 1, 13 and 14 hold a bi_object pointer (one reference owned by the
// record, may be null for kind 1); every other kind holds its size bytes
// followed by one 0 byte.
struct Record {
  Key key;  // unused by arrays
  u32 kind;
  u32 size;

  u8* payload() { return reinterpret_cast<u8*>(this + 1); }
  const u8* payload() const { return reinterpret_cast<const u8*>(this + 1); }
  bi_object* object() const;
};

bool HoldsObject(u32 kind);
// A record of a value kind with size bytes copied from p (null p: left
// unset, for the caller to fill). Null when memory is short.
Record* NewValueRecord(const Key& key, u32 kind, u32 size, const void* p);
// A record holding obj, taking over a reference the caller added.
Record* NewObjectRecord(const Key& key, u32 kind, bi_object* obj);
// Releases what the record holds and frees it.
void FreeRecord(Record* record);

// The element table: pointers to records in element order, doubling from a
// capacity of 2.
class ElementTable {
 public:
  ElementTable() = default;
  ElementTable(const ElementTable&) = delete;
  ElementTable& operator=(const ElementTable&) = delete;
  ~ElementTable() { clear(); }

  int count() const { return count_; }
  Record* at(int i) const { return items_[i]; }
  // Makes room for n elements in all.
  bool reserve(u32 n);
  // pos in 0..count.
  bool insert(int pos, Record* record);
  bool append(Record* record) { return insert(count_, record); }
  // Puts record in place of the element at pos, then frees the old one.
  void replace(int pos, Record* record);
  void remove(int pos);
  // Frees every record and the table.
  void clear();

 private:
  Record** items_ = nullptr;
  int count_ = 0;
  int capacity_ = 0;
};

// The two-pass encode: *data is malloc'd for the caller.
bool EncodeTable(const ElementTable& table, bool keyed, void** data, u32* len);
// Replaces the table's elements by the decoded ones; a failure leaves it
// empty.
bool DecodeTable(ElementTable& table, bool keyed, const void* data, u32 len);

}  // namespace bi
}  // namespace mivo

class bi_array_impl : public bi_array {
 public:
  bool is_kind_of(const char* name) override;

  u32 get_count() const override { return elements_.count(); }
  bool get_kind(int index, u32* kind) const override;
  bool get_object(int index, bi_object** out) const override;
#define MIVO_BI_GET_SCALAR(T, K)                                \
  bool get_scalar(int index, T* out) const override {           \
    return get_raw(K, index, out, sizeof(T));                   \
  }
  MIVO_BI_SCALARS(MIVO_BI_GET_SCALAR)
#undef MIVO_BI_GET_SCALAR
  bool get_text(int index, const char** p, u32* len) const override;
  bool get_bytes(int index, const void** p, u32* len) const override;
  bool get_bytes_copy(int index, tag_bi_buf& out) const override;
  bool encode(void** data, u32* len) override;
  bool get_bundler(int index, bi_bundler_read** out) const override;
  bool get_array(int index, bi_array_read** out) const override;

  bool decode(const void* data, u32 len) override;
  bool get_bundler(int index, bi_bundler** out) const override;
  bool get_array(int index, bi_array** out) const override;
  bool insert_object(int index, bi_object* obj) override;
#define MIVO_BI_INSERT_SCALAR(T, K)                             \
  bool insert_scalar(int index, T value) override {             \
    return insert_value(index, K, &value, sizeof(T));           \
  }
  MIVO_BI_SCALARS(MIVO_BI_INSERT_SCALAR)
#undef MIVO_BI_INSERT_SCALAR
  bool insert_text(int index, const char* p, u32 len) override;
  bool insert_bytes(int index, const void* p, u32 len) override;
  bool insert_bundler(int index, bi_bundler* b) override;
  bool insert_array(int index, bi_array* a) override;
  bool insert_new_bundler(int index, bi_bundler** out) override;
  bool insert_new_array(int index, bi_array** out) override;
  bool remove_object(int index) override { return remove(BI_KIND_OBJECT, index); }
  bool remove_scalar(int index, u32 kind) override;
  bool remove_bundler(int index) override { return remove(BI_KIND_BUNDLER, index); }
  bool remove_array(int index) override { return remove(BI_KIND_ARRAY, index); }

  // Copies size bytes of the element when its kind and size match.
  bool get_raw(u32 kind, int index, void* out, u32 size) const;
  // The kind-checked removal for any kind.
  bool remove(u32 kind, int index);

  mivo::bi::ElementTable& elements() { return elements_; }
  const mivo::bi::ElementTable& elements() const { return elements_; }

 private:
  // The element at index when its kind is `kind`, else null.
  const mivo::bi::Record* find(int index, u32 kind) const;
  bool insert_record(int index, mivo::bi::Record* record);
  bool insert_value(int index, u32 kind, const void* p, u32 size);
  bool insert_held(int index, u32 kind, bi_object* obj);
  bool get_held(int index, u32 kind, bi_object** out) const;

  mivo::bi::ElementTable elements_;
};

class bi_bundler_impl : public bi_bundler {
 public:
  bool is_kind_of(const char* name) override;

  bool encode(void** data, u32* len) override;
  bool get_object(const char* key, bi_object** out) const override;
#define MIVO_BI_GET_SCALAR(T, K)                                \
  bool get_scalar(const char* key, T* out) const override {     \
    return get_raw(K, key, out, sizeof(T));                     \
  }
  MIVO_BI_SCALARS(MIVO_BI_GET_SCALAR)
#undef MIVO_BI_GET_SCALAR
  bool get_text(const char* key, const char** p, u32* len) const override;
  bool get_bytes(const char* key, const void** p, u32* len) const override;
  bool get_kind(const char* key, u32* kind) const override;
  bool get_bytes_copy(const char* key, tag_bi_buf& out) const override;
  bool get_entry(int index, char name[9], u32* kind, u32* size) const override;
  bool get_bundler(const char* key, bi_bundler_read** out) const override;
  bool get_array(const char* key, bi_array_read** out) const override;

  bool decode(const void* data, u32 len) override;
  bool get_bundler(const char* key, bi_bundler** out) const override;
  bool get_array(const char* key, bi_array** out) const override;
  bool put_object(const char* key, bi_object* obj) override;
#define MIVO_BI_PUT_SCALAR(T, K)                                \
  bool put_scalar(const char* key, T value) override {          \
    return put_value(key, K, &value, sizeof(T));                \
  }
  MIVO_BI_SCALARS(MIVO_BI_PUT_SCALAR)
#undef MIVO_BI_PUT_SCALAR
  bool put_text(const char* key, const char* p, u32 len) override;
  bool put_bytes(const char* key, const void* p, u32 len) override;
  bool put_buf(const char* key, const tag_bi_buf& b) override;
  bool put_bundler(const char* key, bi_bundler* b) override;
  bool put_array(const char* key, bi_array* a) override;
  bool put_new_array(const char* key, bi_array** out) override;
  bool put_new_bundler(const char* key, bi_bundler** out) override;
  bool remove_object(const char* key) override { return remove(BI_KIND_OBJECT, key); }
  bool remove_scalar(const char* key, u32 kind) override;
  bool remove_bundler(const char* key) override { return remove(BI_KIND_BUNDLER, key); }
  bool remove_array(const char* key) override { return remove(BI_KIND_ARRAY, key); }

  bool get_raw(u32 kind, const char* key, void* out, u32 size) const;
  bool remove(u32 kind, const char* key);

  mivo::bi::ElementTable& elements() { return elements_; }
  const mivo::bi::ElementTable& elements() const { return elements_; }

 private:
  // Position of the first element named key, or -1.
  int find(const mivo::bi::Key& key) const;
  // The first element named key when its kind is `kind`, else null.
  const mivo::bi::Record* find(const char* key, u32 kind) const;
  // Replaces or appends; frees the record on failure.
  bool put_record(mivo::bi::Record* record);
  bool put_value(const char* key, u32 kind, const void* p, u32 size);
  bool put_held(const char* key, u32 kind, bi_object* obj);
  bool get_held(const char* key, u32 kind, bi_object** out) const;

  mivo::bi::ElementTable elements_;
};

#endif  // MIVO_XPLATFORM_COMMON_MIVOBICONTAINER_INTERNAL_H_
