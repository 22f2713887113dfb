/*
 * Implements an indexed list of kind-tagged records on top of an ElementTable. Typed reads go
 * through find, then copy a value out, lend a pointer to the payload, or return an object with an
 * added reference. Inserts build a record and give it to insert_record, which owns it from then
 * on, even when the insert fails.
 */
#include <string.h>

#include <new>

#include "xplatform/common/mivobicontainer_internal.h"

using mivo::bi::ElementTable;
using mivo::bi::Key;
using mivo::bi::Record;

namespace {
// Elements are addressed by position, so the records built here all carry this same key.
const Key kNoKey = {};
}  // namespace

bool bi_array_create(bi_array** out) {
  if (out == nullptr) return false;
  *out = new (std::nothrow) bi_array_impl;
  return *out != nullptr;
}

bool bi_array_impl::is_kind_of(const char* name) {
  if (name == nullptr) return false;
  return strcmp(name, "bi_object") == 0 || strcmp(name, "bi_array_read") == 0 ||
         strcmp(name, "bi_array") == 0;
}

// Gives null both for an index out of range and for a different kind, so callers cannot tell the
// two apart. Kinds are never converted: an element is readable only as the kind it was stored
// with.
const Record* bi_array_impl::find(int index, u32 kind) const {
  if (index < 0 || index >= elements_.count()) return nullptr;
  const Record* record = elements_.at(index);
  return record->kind == kind ? record : nullptr;
}

bool bi_array_impl::get_kind(int index, u32* kind) const {
  if (kind == nullptr || index < 0 || index >= elements_.count()) return false;
  *kind = elements_.at(index)->kind;
  return true;
}

// The size must match exactly, so a 4-byte payload is refused when 8 bytes are asked for. On
// failure out is left untouched.
bool bi_array_impl::get_raw(u32 kind, int index, void* out, u32 size) const {
  const Record* record = find(index, kind);
  if (out == nullptr || record == nullptr || record->size != size) return false;
  memcpy(out, record->payload(), size);
  return true;
}

// The size check ensures the payload can hold a pointer before object() reads it. A non-null
// object gains a reference that the caller must release. A stored null is a success with *out
// null, so test the pointer as well as the result. Callers check out themselves.
bool bi_array_impl::get_held(int index, u32 kind, bi_object** out) const {
  const Record* record = find(index, kind);
  if (record == nullptr || record->size != sizeof(bi_object*)) return false;
  bi_object* obj = record->object();
  if (obj != nullptr) obj->AddRef();
  *out = obj;
  return true;
}

bool bi_array_impl::get_object(int index, bi_object** out) const {
  if (out == nullptr) return false;
  *out = nullptr;
  return get_held(index, BI_KIND_OBJECT, out);
}

// Lends the record's own payload instead of copying it, so the pointer must not outlive the
// record. Use *len for the end of the text, as no terminator is promised here.
bool bi_array_impl::get_text(int index, const char** p, u32* len) const {
  const Record* record = find(index, BI_KIND_TEXT);
  if (p == nullptr || len == nullptr || record == nullptr) return false;
  *p = reinterpret_cast<const char*>(record->payload());
  *len = record->size;
  return true;
}

bool bi_array_impl::get_bytes(int index, const void** p, u32* len) const {
  const Record* record = find(index, BI_KIND_BYTES);
  if (p == nullptr || len == nullptr || record == nullptr) return false;
  *p = record->payload();
  *len = record->size;
  return true;
}

bool bi_array_impl::get_bytes_copy(int index, tag_bi_buf& out) const {
  const void* p;
  u32 len;
  if (!get_bytes(index, &p, &len)) return false;
  if (len != 0) out.assign(p, static_cast<int>(len));
  return true;
}

bool bi_array_impl::encode(void** data, u32* len) {
  return mivo::bi::EncodeTable(elements_, false, data, len);
}

bool bi_array_impl::decode(const void* data, u32 len) {
  return mivo::bi::DecodeTable(elements_, false, data, len);
}

// The local's type selects the bi_bundler overload, which does the lookup and adds the reference.
// That reference passes to the caller with the converted pointer.
bool bi_array_impl::get_bundler(int index, bi_bundler_read** out) const {
  bi_bundler* bundler;
  if (out == nullptr || !get_bundler(index, &bundler)) return false;
  *out = bundler;
  return true;
}

bool bi_array_impl::get_array(int index, bi_array_read** out) const {
  bi_array* array;
  if (out == nullptr || !get_array(index, &array)) return false;
  *out = array;
  return true;
}

// The downcast relies on the kind tag: insert_bundler stores only bi_bundler pointers under
// BI_KIND_BUNDLER. Keep the two in step.
bool bi_array_impl::get_bundler(int index, bi_bundler** out) const {
  bi_object* obj;
  if (out == nullptr || !get_held(index, BI_KIND_BUNDLER, &obj)) return false;
  *out = static_cast<bi_bundler*>(obj);
  return true;
}

bool bi_array_impl::get_array(int index, bi_array** out) const {
  bi_object* obj;
  if (out == nullptr || !get_held(index, BI_KIND_ARRAY, &obj)) return false;
  *out = static_cast<bi_array*>(obj);
  return true;
}

bool bi_array_impl::insert_record(int index, Record* record) {
  if (record == nullptr) return false;
  if (index < -1) {
    mivo::bi::FreeRecord(record);
    return false;
  }
  const int count = elements_.count();
  // Both -1 and any index past the end append. With three elements, 1 inserts before the second,
  // while -1, 3 and 9 all give position 3.
  const int pos = index == -1 || index >= count ? count : index;
  if (!elements_.insert(pos, record)) {
    mivo::bi::FreeRecord(record);
    return false;
  }
  return true;
}

bool bi_array_impl::insert_value(int index, u32 kind, const void* p, u32 size) {
  if (index < -1) return false;
  return insert_record(index, mivo::bi::NewValueRecord(kNoKey, kind, size, p));
}

bool bi_array_impl::insert_held(int index, u32 kind, bi_object* obj) {
  if (index < -1) return false;
  // The record will own this reference, so it is taken first. If no record can be made, nothing
  // else would give it back, hence the Release below.
  if (obj != nullptr) obj->AddRef();
  Record* record = mivo::bi::NewObjectRecord(kNoKey, kind, obj);
  if (record == nullptr) {
    if (obj != nullptr) obj->Release();
    return false;
  }
  return insert_record(index, record);  // frees (and releases) on failure
}

// Accepts a null object, unlike insert_bundler and insert_array, which refuse one.
bool bi_array_impl::insert_object(int index, bi_object* obj) {
  return insert_held(index, BI_KIND_OBJECT, obj);
}

bool bi_array_impl::insert_text(int index, const char* p, u32 len) {
  // Empty text is refused, so an insert of length 0 adds no element.
  if (p == nullptr || len == 0) return false;
  return insert_value(index, BI_KIND_TEXT, p, len);
}

bool bi_array_impl::insert_bytes(int index, const void* p, u32 len) {
  if (p == nullptr || len == 0) return false;
  return insert_value(index, BI_KIND_BYTES, p, len);
}

bool bi_array_impl::insert_bundler(int index, bi_bundler* b) {
  return b != nullptr && insert_held(index, BI_KIND_BUNDLER, b);
}

bool bi_array_impl::insert_array(int index, bi_array* a) {
  return a != nullptr && insert_held(index, BI_KIND_ARRAY, a);
}

// On success *out is the very object the array refers to, not a copy, so filling it afterwards
// changes the element.
bool bi_array_impl::insert_new_bundler(int index, bi_bundler** out) {
  if (out == nullptr || !bi_bundler_create(out)) return false;
  return insert_bundler(index, *out);
}

bool bi_array_impl::insert_new_array(int index, bi_array** out) {
  if (out == nullptr || !bi_array_create(out)) return false;
  return insert_array(index, *out);
}

// The caller must name the element's kind, so a wrong guess removes nothing. find also does the
// bounds check that the table call relies on.
bool bi_array_impl::remove(u32 kind, int index) {
  if (find(index, kind) == nullptr) return false;
  elements_.remove(index);
  return true;
}

bool bi_array_impl::remove_scalar(int index, u32 kind) {
  // A range test, so it depends on the numeric order of the BI_KIND constants. Renumbering them or
  // adding one in between changes what is accepted.
  if (kind < BI_KIND_BOOL || kind > BI_KIND_BYTES) return false;
  return remove(kind, index);
}
