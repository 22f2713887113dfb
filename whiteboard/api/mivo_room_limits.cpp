/*
 * Checks texts, numbers and point arrays against fixed limits and logs refused values. The checks
 * are stateless and only return a verdict; the caller drops the value and reports it through
 * Refuse. Refuse keeps one bit per reason, so a flood of bad input yields one log line per reason.
 */
#include "whiteboard/api/mivo_room_limits.h"

#include <cmath>
#include <cstring>

#include "xplatform/common/mivolog.h"

namespace MIVO {

namespace {

const char* ReasonText(RoomRefusal reason) {
  switch (reason) {
    case RoomRefusal::kBoardCount:
      return "board count";
    case RoomRefusal::kPathPoints:
      return "point count";
    case RoomRefusal::kPathLength:
      return "path length";
    case RoomRefusal::kTextLength:
      return "text length";
    case RoomRefusal::kNameLength:
      return "operator length";
    case RoomRefusal::kContentLength:
      return "content length";
    case RoomRefusal::kExtraLength:
      return "extra length";
    case RoomRefusal::kExtrasWaiting:
      return "extra beyond those waiting";
    case RoomRefusal::kBoardsWaiting:
      return "board beyond those waiting";
    case RoomRefusal::kCoordinate:
      return "coordinate";
    case RoomRefusal::kItemSize:
      return "item size";
    case RoomRefusal::kScrollPercent:
      return "scroll percent";
    case RoomRefusal::kPageCount:
      return "page count";
    case RoomRefusal::kAspect:
      return "aspect ratio";
    case RoomRefusal::kZeroId:
      return "id 0";
    case RoomRefusal::kCount:
      break;
  }
  return "value";
}

}  // namespace

// Null counts as fitting. The scan stops after max + 1 bytes, so with max 3 "abcd" gives 4 and
// fails without its terminator being sought.
bool RoomTextFits(const char* text, size_t max) {
  return text == nullptr || strnlen(text, max + 1) <= max;
}

bool RoomValueInRange(float value, float max) {
  // NaN fails both comparisons.
  return value >= -max && value <= max;
}

bool RoomPointsInRange(const float* xy, size_t count) {
  for (size_t i = 0; i < 2 * count; ++i) {
    if (!RoomValueInRange(xy[i], kMaxRoomCoordinate)) return false;
  }
  return true;
}

// Sums the segments: (0,0), (3,4), (3,10) give 5 + 6 = 11. Fewer than two points have length 0. A
// NaN sum would pass the comparison, so RoomPointsInRange must have accepted the points first.
bool RoomPathLengthFits(const float* xy, size_t count) {
  double length = 0;
  for (size_t i = 1; i < count; ++i) {
    length += std::hypot(static_cast<double>(xy[2 * i]) - xy[2 * i - 2],
                         static_cast<double>(xy[2 * i + 1]) - xy[2 * i - 1]);
    if (length > kMaxRoomPathLength) return false;
  }
  return true;
}

void RoomRefusals::Refuse(RoomRefusal reason, const char* handler,
                          uint64_t whiteboard_id) {
  // The shift needs every reason to stay below 32.
  const uint32_t bit = 1u << static_cast<uint32_t>(reason);
  // The atomic fetch_or lets just one of several racing threads see the bit clear and log.
  if ((logged_.fetch_or(bit, std::memory_order_relaxed) & bit) != 0) return;
  mivolog_write(1, MIVOLOG_WARN, "QueueRunner", __LINE__,
                "%s, %s from the room library refused, whiteboard %llu "
                "(further ones are refused silently)",
                handler, ReasonText(reason),
                static_cast<unsigned long long>(whiteboard_id));
}

}  // namespace MIVO
