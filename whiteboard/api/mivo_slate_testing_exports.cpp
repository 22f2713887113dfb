// Test-only exports of the testing build of the whiteboard library (never in
// libMivoSlate.so itself): what the controller still holds.
#include <cstddef>

#include "whiteboard/api/mivo_whiteboard_impl.h"

extern "C" __attribute__((visibility("default"))) size_t
mivoslate_testing_pending_requests(void) {
  return MivoWhiteboardImpl::Instance().PendingRequestCount();
}
