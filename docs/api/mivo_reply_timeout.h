// The whole-transfer limit of one try of a request whose reply the library
// keeps in memory: the document service's posts and the configuration
// host's preference document and root certificate.
//
// The transfer engine's stall guard ends a transfer that stops, not one that
// a server keeps alive a byte at a time; without this limit such a reply
// would hold its request (a load, a start-up) for as long as the server
// likes. Files fetched to disk have limits of their own.
//
// Thread rules: read and set from any thread.
#ifndef MIVO_DOCS_API_MIVO_REPLY_TIMEOUT_H_
#define MIVO_DOCS_API_MIVO_REPLY_TIMEOUT_H_

#include "xplatform/common/mivodefs.h"

namespace MIVO {

constexpr u32 kDefaultReplyTimeoutMs = 60000;

// The limit for tries set up from now on.
u32 ReplyTimeoutMs();
// Tests shorten it to see a dripping server cut off; 0 restores the default.
void SetReplyTimeoutMsForTesting(u32 ms);

}  // namespace MIVO

#endif  // MIVO_DOCS_API_MIVO_REPLY_TIMEOUT_H_
