// libFuzzer entry: a value of the record store as a damaged or hostile
// database hands it back, unscrambled and read as a kept document
// description (the document the library opens without the service).
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "docs/api/mivo_local_document.h"
#include "docs/content/mivo_record_db.h"
#include "docs/service/mivo_access_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string stored(reinterpret_cast<const char*>(data), size);
  static const MIVO::DocsRecordDB* const store =
      new MIVO::DocsRecordDB("fuzzkey");
  const std::string value = store->Scramble(stored);
  if (store->Scramble(value) != stored) __builtin_trap();
  for (const std::string* record : {&value, &stored}) {
    MIVO::DocumentDescription doc;
    if (!MIVO::DecodeDescription(*record, &doc)) continue;
    // What is accepted stays within what a service reply may describe,
    // and is stored again as it was read.
    if (doc.pages.size() > static_cast<size_t>(MIVO::kMaxAccessPages) ||
        doc.split_count < 0 || doc.split_count > MIVO::kMaxAccessPages) {
      __builtin_trap();
    }
    for (size_t i = 0; i < doc.pages.size(); ++i) {
      if (doc.pages[i].page_num != static_cast<int32_t>(i + 1)) {
        __builtin_trap();
      }
    }
    MIVO::DocumentDescription again;
    if (!MIVO::DecodeDescription(MIVO::EncodeDescription(doc), &again) ||
        MIVO::EncodeDescription(again) != MIVO::EncodeDescription(doc)) {
      __builtin_trap();
    }
  }
  return 0;
}
