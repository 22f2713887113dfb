// The controller's log line: channel 1, level 3, module "QueueRunner", the
// source line of the call.
#ifndef MIVO_WHITEBOARD_API_MIVO_CONTROLLER_LOG_H_
#define MIVO_WHITEBOARD_API_MIVO_CONTROLLER_LOG_H_

#include "xplatform/common/mivolog.h"

#define CTL_LOG(...) \
  mivolog_write(1, MIVOLOG_NOTICE, "QueueRunner", __LINE__, __VA_ARGS__)

#endif  // MIVO_WHITEBOARD_API_MIVO_CONTROLLER_LOG_H_
