// The two users of the document library in one process: the application,
// and the user that starts sessions of its own beside it (the whiteboard
// library, MIVO_DOCS_SESSION_CALLER_KEY). What one user holds (a loaded
// document, a queued page request) the other's calls never end.
#ifndef MIVO_DOCS_API_MIVO_DOCS_USER_H_
#define MIVO_DOCS_API_MIVO_DOCS_USER_H_

namespace MIVO {

enum class DocsUser { kApplication, kSession };

}  // namespace MIVO

#endif  // MIVO_DOCS_API_MIVO_DOCS_USER_H_
