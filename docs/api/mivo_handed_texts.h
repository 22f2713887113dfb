// Texts the C interface hands to the application as const char*. The
// application may keep such a pointer and read it on any thread while the
// library changes or drops the value it came from (a key set again, a
// shutdown resetting the settings), so each text handed out is copied
// into a store that only grows and is never freed while the library is
// loaded. Equal texts share one copy, so the store grows with the distinct
// values handed out, not with the number of calls.
//
// Thread rules: any thread; one mutex guards the store.
#ifndef MIVO_DOCS_API_MIVO_HANDED_TEXTS_H_
#define MIVO_DOCS_API_MIVO_HANDED_TEXTS_H_

#include <string>

namespace MIVO {

// A pointer to a copy of `text` that stays valid until the library is
// unloaded.
const char* KeepHandedText(const std::string& text);

}  // namespace MIVO

#endif  // MIVO_DOCS_API_MIVO_HANDED_TEXTS_H_
