// The drawing benchmarks' strokes as a whiteboard holds them: settled pen
// items reported by the room library, each at its stroke's own width.
#ifndef MIVO_BENCH_BENCH_BOARD_H_
#define MIVO_BENCH_BENCH_BOARD_H_

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bench/bench_strokes.h"
#include "whiteboard/view/mivo_whiteboard_render.h"
#include "xplatform/mivowin/gdiplus_testing.h"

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

// A started vector layer and a full-HD DIB with an anti-aliased graphics
// object, as the view paints.
class Target {
 public:
  // As the view paints a frame: the background first, then the board.
  void Paint(MivoWhiteboardRender& render) {
    uint32_t* pixels = const_cast<uint32_t*>(canvas_.pixels());
    std::fill(pixels, pixels + bench_strokes::kWidth * bench_strokes::kHeight,
              render.GetBackgroundColor());
    render.OnPaint(canvas_.graphics(), canvas_.dc());
  }
  Gdiplus::Graphics& graphics() { return canvas_.graphics(); }

 private:
  gdiplus_testing::Started started_;
  gdiplus_testing::Canvas canvas_{bench_strokes::kWidth,
                                  bench_strokes::kHeight};
};

}  // namespace bench_board

#endif  // MIVO_BENCH_BENCH_BOARD_H_
