/*
 * Keeps a table of records, each with a fixed-size key, a kind and a payload, and serves typed
 * puts and gets on it. A put builds a record and hands it to put_record, which replaces the entry
 * with the same key or appends a new one. A typed get finds the key and succeeds only when the
 * stored kind matches the one asked for. Objects are held by reference: a put adds one for the
 * table, a get adds one for the caller, who must release it.
 */
#include <string.h>

#include <new>

#include "xplatform/common/mivobicontainer_internal.h"

using mivo::bi::Key;
using mivo::bi::Record;

bool bi_bundler_create(bi_bundler** out) {
  if (out == nullptr) return false;
  *out = new (std::nothrow) bi_bundler_impl;
  return *out != nullptr;
}

bool bi_bundler_impl::is_kind_of(const char* name) {
  if (name == nullptr) return false;
  return strcmp(name, "bi_object") == 0 || strcmp(name, "bi_bundler_read") == 0 ||
         strcmp(name, "bi_bundler") == 0;
}

int bi_bundler_impl::find(const Key& key) const {
  for (int i = 0; i < elements_.count(); ++i) {
    if (memcmp(elements_.at(i)->key.bytes, key.bytes, sizeof(key.bytes)) == 0) {
      return i;
    }
  }
  return -1;
}

// An unusable name, an absent key and a different kind all give null, so callers cannot tell them
// apart; get_kind can report the stored kind.
const Record* bi_bundler_impl::find(const char* name, u32 kind) const {
  Key key;
  if (!mivo::bi::MakeKey(name, &key)) return nullptr;
  const int i = find(key);
  if (i < 0) return nullptr;
  const Record* record = elements_.at(i);
  return record->kind == kind ? record : nullptr;
}

bool bi_bundler_impl::get_raw(u32 kind, const char* key, void* out, u32 size) const {
  const Record* record = find(key, kind);
  if (out == nullptr || record == nullptr || record->size != size) return false;
  memcpy(out, record->payload(), size);
  return true;
}

// out must not be null; callers test that. A null object that was stored is a success with *out
// null, so the return value and not the pointer tells whether the entry was found.
bool bi_bundler_impl::get_held(const char* key, u32 kind, bi_object** out) const {
  const Record* record = find(key, kind);
  if (record == nullptr || record->size != sizeof(bi_object*)) return false;
  bi_object* obj = record->object();
  if (obj != nullptr) obj->AddRef();
  *out = obj;
  return true;
}

bool bi_bundler_impl::encode(void** data, u32* len) {
  return mivo::bi::EncodeTable(elements_, true, data, len);
}

bool bi_bundler_impl::decode(const void* data, u32 len) {
  return mivo::bi::DecodeTable(elements_, true, data, len);
}

bool bi_bundler_impl::get_object(const char* key, bi_object** out) const {
  if (out == nullptr) return false;
  *out = nullptr;
  return get_held(key, BI_KIND_OBJECT, out);
}

// The pointer leads into the record itself, so it lasts no longer than that record does. Go by
// *len for the end.
bool bi_bundler_impl::get_text(const char* key, const char** p, u32* len) const {
  const Record* record = find(key, BI_KIND_TEXT);
  if (p == nullptr || len == nullptr || record == nullptr) return false;
  *p = reinterpret_cast<const char*>(record->payload());
  *len = record->size;
  return true;
}

bool bi_bundler_impl::get_bytes(const char* key, const void** p, u32* len) const {
  const Record* record = find(key, BI_KIND_BYTES);
  if (p == nullptr || len == nullptr || record == nullptr) return false;
  *p = record->payload();
  *len = record->size;
  return true;
}

bool bi_bundler_impl::get_kind(const char* name, u32* kind) const {
  if (kind == nullptr) return false;
  *kind = 0;
  Key key;
  if (!mivo::bi::MakeKey(name, &key)) return false;
  const int i = find(key);
  if (i < 0) return false;
  *kind = elements_.at(i)->kind;
  return true;
}

bool bi_bundler_impl::get_bytes_copy(const char* key, tag_bi_buf& out) const {
  const void* p;
  u32 len;
  if (!get_bytes(key, &p, &len)) return false;
  if (len != 0) out.assign(p, static_cast<int>(len));
  return true;
}

bool bi_bundler_impl::get_entry(int index, char name[9], u32* kind, u32* size) const {
  if (name == nullptr || index < 0 || index >= elements_.count()) return false;
  const Record* record = elements_.at(index);
  memcpy(name, record->key.bytes, sizeof(record->key.bytes));
  name[8] = 0;
  if (kind != nullptr) *kind = record->kind;
  if (size != nullptr) *size = record->size;
  return true;
}

bool bi_bundler_impl::get_bundler(const char* key, bi_bundler_read** out) const {
  bi_bundler* bundler;
  // The type of the local picks the read-write overload; passing out itself would call this
  // function again.
  if (out == nullptr || !get_bundler(key, &bundler)) return false;
  *out = bundler;
  return true;
}

bool bi_bundler_impl::get_array(const char* key, bi_array_read** out) const {
  bi_array* array;
  if (out == nullptr || !get_array(key, &array)) return false;
  *out = array;
  return true;
}

// The downcast relies on BI_KIND_BUNDLER records holding bi_bundler objects, as put_bundler stores
// them.
bool bi_bundler_impl::get_bundler(const char* key, bi_bundler** out) const {
  bi_object* obj;
  if (out == nullptr || !get_held(key, BI_KIND_BUNDLER, &obj)) return false;
  *out = static_cast<bi_bundler*>(obj);
  return true;
}

bool bi_bundler_impl::get_array(const char* key, bi_array** out) const {
  bi_object* obj;
  if (out == nullptr || !get_held(key, BI_KIND_ARRAY, &obj)) return false;
  *out = static_cast<bi_array*>(obj);
  return true;
}

// Takes ownership of record in all cases: it ends up in the table or is freed here. The scan
// covers the whole table, so a held record with the same key but another kind refuses the put;
// that entry must be removed first.
bool bi_bundler_impl::put_record(Record* record) {
  if (record == nullptr) return false;
  int last = -1;
  for (int i = 0; i < elements_.count(); ++i) {
    const Record* held = elements_.at(i);
    if (memcmp(held->key.bytes, record->key.bytes, sizeof(held->key.bytes)) != 0) {
      continue;
    }
    if (held->kind != record->kind) {
      mivo::bi::FreeRecord(record);
      return false;
    }
    last = i;
  }
  if (last >= 0) {
    // The new record's reference was added before the old one's release.
    elements_.replace(last, record);
    return true;
  }
  if (!elements_.append(record)) {
    mivo::bi::FreeRecord(record);
    return false;
  }
  return true;
}

bool bi_bundler_impl::put_value(const char* name, u32 kind, const void* p, u32 size) {
  Key key;
  if (!mivo::bi::MakeKey(name, &key)) return false;
  return put_record(mivo::bi::NewValueRecord(key, kind, size, p));
}

// The reference is added before the old record can be released. Putting an object again under its
// own key when the table has the last reference takes the count from 1 to 2 and back to 1;
// otherwise it would reach 0 and the object would be gone.
bool bi_bundler_impl::put_held(const char* name, u32 kind, bi_object* obj) {
  Key key;
  if (!mivo::bi::MakeKey(name, &key)) return false;
  if (obj != nullptr) obj->AddRef();
  Record* record = mivo::bi::NewObjectRecord(key, kind, obj);
  if (record == nullptr) {
    if (obj != nullptr) obj->Release();
    return false;
  }
  return put_record(record);  // frees (and releases) on failure
}

bool bi_bundler_impl::put_object(const char* key, bi_object* obj) {
  return put_held(key, BI_KIND_OBJECT, obj);
}

bool bi_bundler_impl::put_text(const char* key, const char* p, u32 len) {
  if (p == nullptr) return false;
  return put_value(key, BI_KIND_TEXT, p, len);
}

bool bi_bundler_impl::put_bytes(const char* key, const void* p, u32 len) {
  // Null with length 0 is accepted because put_buf passes exactly that for an empty buffer.
  if (p == nullptr && len != 0) return false;
  return put_value(key, BI_KIND_BYTES, p, len);
}

bool bi_bundler_impl::put_buf(const char* key, const tag_bi_buf& b) {
  return put_bytes(key, b.data(), b.size());
}

bool bi_bundler_impl::put_bundler(const char* key, bi_bundler* b) {
  return b != nullptr && put_held(key, BI_KIND_BUNDLER, b);
}

bool bi_bundler_impl::put_array(const char* key, bi_array* a) {
  return a != nullptr && put_held(key, BI_KIND_ARRAY, a);
}

// put_array adds the table's own reference, so the pointer in *out is separate from it and stays
// set even when the put is refused.
bool bi_bundler_impl::put_new_array(const char* key, bi_array** out) {
  if (out == nullptr || !bi_array_create(out)) return false;
  return put_array(key, *out);
}

bool bi_bundler_impl::put_new_bundler(const char* key, bi_bundler** out) {
  if (out == nullptr || !bi_bundler_create(out)) return false;
  return put_bundler(key, *out);
}

bool bi_bundler_impl::remove(u32 kind, const char* name) {
  Key key;
  if (!mivo::bi::MakeKey(name, &key)) return false;
  const int i = find(key);
  if (i < 0 || elements_.at(i)->kind != kind) return false;
  elements_.remove(i);
  return true;
}

bool bi_bundler_impl::remove_scalar(const char* key, u32 kind) {
  // Relies on the numeric order of the kind constants: a new kind is accepted if its value falls
  // in this range.
  if (kind < BI_KIND_BOOL || kind > BI_KIND_BYTES) return false;
  return remove(kind, key);
}
