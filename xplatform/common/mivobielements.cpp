// Element records and the element table of the serialisation containers.
#include <stdlib.h>
#include <string.h>

#include "xplatform/common/mivobicontainer_internal.h"

namespace mivo {
namespace bi {

namespace {
// Size recorded for the elements that hold an object: that of the pointer.
const u32 kObjectSize = 8;
// NewValueRecord and NewObjectRecord place the payload straight after the header, so a held
// pointer lands on an 8-byte boundary only while the header's size stays a multiple of 8.
static_assert(sizeof(Record) == 16, "payload follows the header, aligned");
}  // namespace

// The strnlen bound is one past the key size, so a name that fills the key exactly is accepted,
// without a terminator, and a longer one is refused. The zero fill gives equal names identical
// bytes.
bool MakeKey(const char* name, Key* key) {
  if (name == nullptr) return false;
  const size_t n = strnlen(name, sizeof(key->bytes) + 1);
  if (n > sizeof(key->bytes)) return false;
  memset(key->bytes, 0, sizeof(key->bytes));
  memcpy(key->bytes, name, n);
  return true;
}

bool HoldsObject(u32 kind) {
  return kind == BI_KIND_OBJECT || kind == BI_KIND_BUNDLER || kind == BI_KIND_ARRAY;
}

bi_object* Record::object() const {
  bi_object* obj;
  memcpy(&obj, payload(), sizeof(obj));
  return obj;
}

// The extra byte holds a 0 after the payload that size does not count: size 5 allocates 16 + 5 + 1
// = 22 bytes. With a null p the payload stays uninitialised for the caller to fill.
Record* NewValueRecord(const Key& key, u32 kind, u32 size, const void* p) {
  Record* record = static_cast<Record*>(malloc(sizeof(Record) + size_t{size} + 1));
  if (record == nullptr) return nullptr;
  record->key = key;
  record->kind = kind;
  record->size = size;
  if (p != nullptr && size > 0) memcpy(record->payload(), p, size);
  record->payload()[size] = 0;
  return record;
}

// Takes over the caller's reference, since no count is added here and FreeRecord releases it. On
// nullptr the reference remains the caller's.
Record* NewObjectRecord(const Key& key, u32 kind, bi_object* obj) {
  Record* record = static_cast<Record*>(malloc(sizeof(Record) + sizeof(obj)));
  if (record == nullptr) return nullptr;
  record->key = key;
  record->kind = kind;
  record->size = kObjectSize;
  memcpy(record->payload(), &obj, sizeof(obj));
  return record;
}

void FreeRecord(Record* record) {
  if (record == nullptr) return;
  if (HoldsObject(record->kind)) {
    bi_object* obj = record->object();
    if (obj != nullptr) obj->Release();
  }
  free(record);
}

// A failed realloc leaves the old array valid, so items_ changes only after the check.
bool ElementTable::reserve(u32 n) {
  if (n <= static_cast<u32>(capacity_)) return true;
  if (n > 0x7FFFFFFF / sizeof(Record*)) return false;
  Record** items = static_cast<Record**>(realloc(items_, n * sizeof(Record*)));
  if (items == nullptr) return false;
  items_ = items;
  capacity_ = static_cast<int>(n);
  return true;
}

// Needs 0 <= pos <= count_. Capacity runs 2, 4, 8; on false the record still belongs to the
// caller.
bool ElementTable::insert(int pos, Record* record) {
  if (count_ == capacity_) {
    const u32 grown = capacity_ == 0 ? 2 : 2 * static_cast<u32>(capacity_);
    if (!reserve(grown)) return false;
  }
  memmove(items_ + pos + 1, items_ + pos, (count_ - pos) * sizeof(Record*));
  items_[pos] = record;
  ++count_;
  return true;
}

// The slot is overwritten before the old record is freed, because the release may run code that
// looks at this table.
void ElementTable::replace(int pos, Record* record) {
  Record* old = items_[pos];
  items_[pos] = record;
  FreeRecord(old);
}

void ElementTable::remove(int pos) {
  Record* old = items_[pos];
  memmove(items_ + pos, items_ + pos + 1, (count_ - pos - 1) * sizeof(Record*));
  --count_;
  FreeRecord(old);
}

void ElementTable::clear() {
  // Detach the table first: releasing a held object may run arbitrary
  // destructors.
  Record** items = items_;
  const int count = count_;
  items_ = nullptr;
  count_ = capacity_ = 0;
  for (int i = 0; i < count; ++i) FreeRecord(items[i]);
  free(items);
}

}  // namespace bi
}  // namespace mivo
