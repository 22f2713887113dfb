// A remote pen stroke as the benches hand it to the room stand-in.
#ifndef MIVO_BENCH_BENCH_ROOM_STROKE_H_
#define MIVO_BENCH_BENCH_ROOM_STROKE_H_

#include <cstdint>
#include <vector>

#include "testing/roomsim/roomsim_control.h"

// A finished pen on `board` through `points` (x, y pairs), which must
// outlive the item, at z-order `zorder`.
inline roomsim_item StrokeItem(uint64_t board, const std::vector<float>& points,
                               int size, uint32_t colour,
                               uint64_t zorder = 0) {
  roomsim_item item{};
  item.whiteboard_id = board;
  item.type = 1;
  item.points = points.data();
  item.point_count = static_cast<uint32_t>(points.size() / 2);
  item.size = size;
  item.color = colour;
  item.zorder = zorder;
  item.operate_finished = true;
  return item;
}

#endif  // MIVO_BENCH_BENCH_ROOM_STROKE_H_
