// Encoding and decoding of the serialisation containers.
//
// Decoding reads untrusted bytes: every size is checked against the bytes
// that remain before anything is allocated, a count reserves no more slots
// than the remaining bytes could describe, and nesting is bounded.
#include <stdlib.h>

#include <new>

#include "xplatform/common/mivobicontainer_internal.h"

namespace mivo {
namespace bi {

namespace {

// Smallest record of either container: kind and size.
const u32 kMinRecordBytes = 8;

const ElementTable* NestedTable(const Record& record) {
  bi_object* obj = record.object();
  if (record.kind == BI_KIND_ARRAY) {
    auto* array = dynamic_cast<bi_array_impl*>(obj);
    return array ? &array->elements() : nullptr;
  }
  auto* bundler = dynamic_cast<bi_bundler_impl*>(obj);
  return bundler ? &bundler->elements() : nullptr;
}

// The write pass. False only for nesting deeper than kMaxNesting (which a
// container that holds itself reaches) or a container of a foreign class.
bool WriteTable(bi_serialize& s, const ElementTable& table, bool keyed, int depth) {
  if (depth > kMaxNesting) return false;
  s.write_u32(keyed ? kBiBundlerMagic : kBiArrayMagic);
  s.write_u32(static_cast<u32>(table.count()));
  for (int i = 0; i < table.count(); ++i) {
    const Record& record = *table.at(i);
    if (keyed) s.write(record.key.bytes, sizeof(record.key.bytes));
    s.write_u32(record.kind);
    if (record.kind == BI_KIND_OBJECT) {
      // The record is counted, so it is written: a header without payload.
      s.write_u32(record.size);
    } else if (record.kind == BI_KIND_BUNDLER || record.kind == BI_KIND_ARRAY) {
      const ElementTable* nested = NestedTable(record);
      if (nested == nullptr) return false;
      const u32 length_at = s.tell();
      s.write_u32(0);
      if (!WriteTable(s, *nested, record.kind == BI_KIND_BUNDLER, depth + 1)) {
        return false;
      }
      const u32 end = s.tell();
      s.seek(0, static_cast<int>(length_at));
      s.write_u32(end - length_at - 4);
      s.seek(0, static_cast<int>(end));
    } else {
      s.write_u32(record.size);
      s.write(record.payload(), record.size);
    }
  }
  return true;
}

bool ReadTable(bi_serialize_impl& s, ElementTable& table, bool keyed, int depth);

// A new container of the record's kind decoded from the stream.
bi_object* ReadNested(bi_serialize_impl& s, u32 kind, int depth) {
  if (kind == BI_KIND_ARRAY) {
    auto* array = new (std::nothrow) bi_array_impl;
    if (array != nullptr && !ReadTable(s, array->elements(), false, depth)) {
      array->Release();
      return nullptr;
    }
    return array;
  }
  auto* bundler = new (std::nothrow) bi_bundler_impl;
  if (bundler != nullptr && !ReadTable(s, bundler->elements(), true, depth)) {
    bundler->Release();
    return nullptr;
  }
  return bundler;
}

Record* ReadRecord(bi_serialize_impl& s, bool keyed, int depth) {
  Key key = {};
  u32 kind, size;
  if ((keyed && !s.read(key.bytes, sizeof(key.bytes))) || !s.read(&kind, 4) ||
      !s.read(&size, 4)) {
    return nullptr;
  }
  if (kind == BI_KIND_BUNDLER || kind == BI_KIND_ARRAY) {
    // The nested decoder consumes exactly its own encoding.
    bi_object* nested = ReadNested(s, kind, depth + 1);
    if (nested == nullptr) return nullptr;
    Record* record = NewObjectRecord(key, kind, nested);
    if (record == nullptr) nested->Release();
    return record;
  }
  if (kind == BI_KIND_OBJECT) return NewObjectRecord(key, kind, nullptr);
  if (size > s.remaining()) return nullptr;
  Record* record = NewValueRecord(key, kind, size, nullptr);
  if (record != nullptr && !s.read(record->payload(), size)) {
    FreeRecord(record);
    return nullptr;
  }
  return record;
}

bool ReadTable(bi_serialize_impl& s, ElementTable& table, bool keyed, int depth) {
  table.clear();
  if (depth > kMaxNesting) return false;
  u32 count;
  if (!s.expect_u32(keyed ? kBiBundlerMagic : kBiArrayMagic, true) ||
      !s.read(&count, sizeof(count))) {
    return false;
  }
  const u32 most = s.remaining() / kMinRecordBytes;
  if (!table.reserve(count < most ? count : most)) return false;
  for (u32 i = 0; i < count; ++i) {
    Record* record = ReadRecord(s, keyed, depth);
    if (record == nullptr || !table.append(record)) {
      FreeRecord(record);
      table.clear();
      return false;
    }
  }
  return true;
}

}  // namespace

bool EncodeTable(const ElementTable& table, bool keyed, void** data, u32* len) {
  if (data == nullptr || len == nullptr) return false;
  bi_serialize_impl measure;
  if (!WriteTable(measure, table, keyed, 0) || measure.overflowed()) return false;
  u32 length;
  measure.detach(nullptr, &length, true);
  void* buffer = malloc(length);
  if (buffer == nullptr) return false;
  bi_serialize_impl stream(buffer, length);
  WriteTable(stream, table, keyed, 0);
  stream.detach(data, len, true);
  return true;
}

bool DecodeTable(ElementTable& table, bool keyed, const void* data, u32 len) {
  if (data == nullptr && len > 0) {
    table.clear();
    return false;
  }
  // The stream only reads; it is detached before it could free the bytes.
  bi_serialize_impl stream(const_cast<void*>(data), len);
  const bool ok = ReadTable(stream, table, keyed, 0);
  stream.detach(nullptr, nullptr, true);
  return ok;
}

}  // namespace bi
}  // namespace mivo
