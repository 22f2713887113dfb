// libFuzzer entry: a value of the record store as a damaged or hostile
// database hands it back, unscrambled and read as a history record (the
// document's file hash and its page file names).
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "docs/api/mivo_local_document.h"
#include "docs/content/mivo_record_db.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string stored(reinterpret_cast<const char*>(data), size);
  static const MIVO::DocsRecordDB* const store =
      new MIVO::DocsRecordDB("fuzzkey");
  const std::string value = store->Scramble(stored);
  if (store->Scramble(value) != stored) __builtin_trap();
  for (const std::string* record : {&value, &stored}) {
    std::string hash;
    std::vector<std::string> names;
    if (!MIVO::ParseHistoryRecord(*record, &hash, &names)) continue;
    // What is accepted names a hash and at least one name, none empty and
    // none holding a separator.
    if (hash.empty() || hash.find(':') != std::string::npos || names.empty()) {
      __builtin_trap();
    }
    for (const std::string& name : names) {
      if (name.empty() || name.find(';') != std::string::npos) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
