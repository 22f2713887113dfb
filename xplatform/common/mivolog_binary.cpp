// Binary log records (channel 2): a compact form of a log event for a host
// that registers a binary callback.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>

#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivothread.h"

namespace {

const size_t kRecordSize = 10240;

// Fills a fixed record; bytes that would run past its end are dropped.
class RecordWriter {
 public:
  void Put(u8 byte) {
    if (used_ < kRecordSize) record_[used_++] = byte;
  }
  void Put(const void* data, size_t size) {
    const u8* bytes = static_cast<const u8*>(data);
    for (size_t i = 0; i < size; ++i) Put(bytes[i]);
  }
  void PutLittleEndian(u64 value, int bytes) {
    for (int i = 0; i < bytes; ++i) Put(static_cast<u8>(value >> (8 * i)));
  }
  // Raises the byte written last by one.
  void BumpLast() {
    if (used_ > 0) ++record_[used_ - 1];
  }
  const u8* data() const { return record_; }
  int size() const { return static_cast<int>(used_); }

 private:
  u8 record_[kRecordSize] = {};
  size_t used_ = 0;
};

u64 NowMillis() {
  timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<u64>(now.tv_sec) * 1000u + static_cast<u64>(now.tv_usec) / 1000u;
}

// Bytes 0-5 of the stamp always; byte 6 when it is not 0; byte 7 only when
// bytes 6 and 7 are both non-zero. The last byte written is raised by one.
void PutStamp(RecordWriter* record, u64 millis) {
  record->PutLittleEndian(millis, 6);
  const u8 byte6 = static_cast<u8>(millis >> 48);
  const u8 byte7 = static_cast<u8>(millis >> 56);
  if (byte6 != 0) record->Put(byte6);
  if (byte6 != 0 && byte7 != 0) record->Put(byte7);
  record->BumpLast();
}

void PutThread(RecordWriter* record) {
  const char* name = mivothread_getname();
  if (name != nullptr) {
    record->Put(name, strlen(name));
    return;
  }
  char id[16];
  snprintf(id, sizeof(id), "%4d", static_cast<int>(mivothread_self()));
  record->Put(id, 4);  // four characters, also for longer ids
}

void PutValue(RecordWriter* record, int type, va_list* args) {
  switch (type) {
    case 1:
      record->Put(static_cast<u8>(va_arg(*args, int)));
      break;
    case 2: case 3: case 6: case 9: {
      const int value = va_arg(*args, int);
      record->Put(&value, sizeof(value));
      break;
    }
    case 4: case 5: {
      const double value = va_arg(*args, double);
      record->Put(&value, sizeof(value));
      break;
    }
    case 7: {
      char text[64];
      const int n = snprintf(text, sizeof(text), "%.2f", va_arg(*args, double));
      if (n > 0) record->Put(text, static_cast<size_t>(n) < sizeof(text) ? n : sizeof(text) - 1);
      break;
    }
    case 8: {
      const char* text = va_arg(*args, const char*);
      if (text == nullptr) {
        record->Put(0xFF);
      } else {
        record->Put(text, strlen(text) + 1);
      }
      break;
    }
    default:
      break;  // unknown codes consume only their type slot
  }
}

}  // namespace

void mivolog_write_binary(unsigned channel, u32 id, u16 tag, int count, ...) {
  (void)channel;
  mivolog_binary_cb callback = mivolog_get_binary_callback();
  if (callback == nullptr) return;
  RecordWriter record;
  PutStamp(&record, NowMillis());
  record.PutLittleEndian(tag, 2);
  PutThread(&record);
  record.Put(0x7F);
  va_list args;
  va_start(args, count);
  for (int i = 0; i < count; ++i) PutValue(&record, va_arg(args, int), &args);
  va_end(args);
  record.Put(0xFF);
  record.Put(0xFE);
  record.Put(0xFF);
  callback(id, record.data(), record.size());
}
