// The drawing benchmarks' strokes as a whiteboard holds them: settled pen
// items reported by the room library, each at its stroke's own width.
#ifndef MIVO_BENCH_BENCH_BOARD_H_
#define MIVO_BENCH_BENCH_BOARD_H_

#include <cstdint>
#include <vector>

#include "bench/bench_strokes.h"
#include "whiteboard/view/mivo_whiteboard_render.h"

namespace bench_board {

// Adds the strokes to `render` as finished remote pens with ids and
// z-orders 1, 2, ...
inline void AddRemotePens(MivoWhiteboardRender& render,
                          const std::vector<bench_strokes::Stroke>& strokes) {
  uint64_t id = 0;
  for (const bench_strokes::Stroke& s : strokes) {
    GraphicParam p;
    p.type = MIVO_GRAPHIC_PATH;
    p.graphic_id = ++id;
    p.zorder = id;
    p.size = 1;
    p.color = s.color;
    p.operate_finished = true;
    p.points = s.points;
    render.UpdateItem(p);
    render.FindItem(id)->SetWidth(s.width);
  }
}

}  // namespace bench_board

#endif  // MIVO_BENCH_BENCH_BOARD_H_
