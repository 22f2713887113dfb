// Items that arrive while frames are painted settle into the same screen
// as a renderer given every item before its first frame: whatever the
// pacing, the overlap of strokes still being drawn, and items that come
// after others above them in the z-order.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "whiteboard/view/mivo_view_testing.h"
#include "whiteboard/view/mivo_whiteboard_render.h"
#include "xplatform/mivowin/gdiplus_testing.h"

namespace {

using Gdiplus::PointF;
using Gdiplus::RectF;
using gdiplus_testing::Canvas;
using gdiplus_testing::Started;
using view_testing::kBoard;

constexpr int kWidth = 640, kHeight = 420;

// The final update of item `id` (z-order `zorder`): mostly strokes, with
// texts and shapes, all in one crowded area, translucent so that the order
// of any two overlapping items shows.
GraphicParam CrowdItem(std::mt19937& random, uint64_t id, uint64_t zorder) {
  const MivoGraphicType kinds[] = {MIVO_GRAPHIC_PATH,    MIVO_GRAPHIC_PATH,
                                   MIVO_GRAPHIC_PATH,    MIVO_GRAPHIC_TEXT,
                                   MIVO_GRAPHIC_RECT,    MIVO_GRAPHIC_LINE,
                                   MIVO_GRAPHIC_ELLIPSE};
  std::uniform_real_distribution<float> x(-20, kWidth - 60);
  std::uniform_real_distribution<float> y(-20, kHeight - 40);
  GraphicParam p;
  p.graphic_id = id;
  p.zorder = zorder;
  p.type = kinds[random() % 7];
  p.size = 2 + static_cast<int>(random() % 14);
  p.color = 0x90000000u | (random() & 0x00ffffffu);
  p.operate_finished = true;
  p.pos = PointF(x(random), y(random));
  const int count = p.type == MIVO_GRAPHIC_PATH ? 6 + random() % 20 : 2;
  PointF at(0, 0);
  for (int i = 0; i < count; ++i) {
    p.points.push_back(at);
    at = PointF(at.X + static_cast<float>(random() % 41) - 12,
                at.Y + static_cast<float>(random() % 41) - 20);
  }
  if (p.type == MIVO_GRAPHIC_TEXT) {
    p.size = 12 + static_cast<int>(random() % 20);
    p.text = id % 2 ? "Wide text\nsecond" : "\xe4\xb8\xad mixed";
  }
  return p;
}

struct Pacing {
  unsigned seed;
  int updates_per_frame;  // on average; 0: one frame per item settled
  int in_flight;          // strokes drawn at once; 0: each comes whole
  int late_percent;       // items that come after some above them
};

void PaintFrame(MivoWhiteboardRender& render, Canvas& canvas) {
  uint32_t* pixels = const_cast<uint32_t*>(canvas.pixels());
  std::fill(pixels, pixels + canvas.width() * canvas.height(), 0xfff1f3f4u);
  render.OnPaint(canvas.graphics(), canvas.dc());
}

class ItemsArrivingWhileFramesArePainted
    : public testing::TestWithParam<Pacing> {};

TEST_P(ItemsArrivingWhileFramesArePainted, SettleAsAFreshRenderer) {
  Started started;
  view_testing::Recorder recorder;
  const Pacing pacing = GetParam();
  std::mt19937 random(pacing.seed);
  constexpr uint64_t kCount = 300;
  std::vector<GraphicParam> items;
  for (uint64_t id = 1; id <= kCount; ++id) {
    items.push_back(CrowdItem(random, 1000 + id, id));
  }
  // The order the room reports them in: by z-order, but some come late.
  std::vector<size_t> arrival;
  std::vector<size_t> late;
  for (size_t i = 0; i < items.size(); ++i) {
    if (static_cast<int>(random() % 100) < pacing.late_percent) {
      late.push_back(i);
    } else {
      arrival.push_back(i);
    }
    if (!late.empty() && random() % 8 == 0) {
      arrival.push_back(late.front());
      late.erase(late.begin());
    }
  }
  arrival.insert(arrival.end(), late.begin(), late.end());

  MivoWhiteboardRender render(kBoard);
  render.SetLayout(RectF(0, 0, kWidth, kHeight), RectF(0, 0, kWidth, kHeight),
                   true);
  Canvas canvas(kWidth, kHeight);
  PaintFrame(render, canvas);
  // Up to `in_flight` items are drawn at once: each reports a growing part
  // of its points unfinished, then its final update.
  struct InFlight {
    size_t index;
    size_t shown;
  };
  std::vector<InFlight> flying;
  size_t next = 0;
  int updates = 0;
  while (next < arrival.size() || !flying.empty()) {
    while (next < arrival.size() &&
           static_cast<int>(flying.size()) < std::max(1, pacing.in_flight)) {
      flying.push_back(InFlight{arrival[next++], 1});
    }
    InFlight& f = flying[random() % flying.size()];
    const GraphicParam& final_update = items[f.index];
    const bool done = pacing.in_flight == 0 ||
                      final_update.type != MIVO_GRAPHIC_PATH ||
                      f.shown >= final_update.points.size() ||
                      random() % 3 == 0;
    if (done) {
      render.UpdateItem(final_update);
      flying.erase(flying.begin() + (&f - flying.data()));
    } else {
      GraphicParam part = final_update;
      part.operate_finished = false;
      part.operate_timeout = UINT64_MAX;
      f.shown = std::min(part.points.size(), f.shown + 1 + random() % 4);
      part.points.resize(f.shown);
      render.UpdateItem(part);
    }
    ++updates;
    const bool frame = pacing.updates_per_frame == 0
                           ? done
                           : random() % pacing.updates_per_frame == 0;
    if (frame) {
      render.OnTimer();
      PaintFrame(render, canvas);
    }
  }
  for (int i = 0; i < 200; ++i) {
    PaintFrame(render, canvas);
    bool idle = !render.HasPendingTiles();
    for (const auto& item : render.GetItems()) {
      idle = idle && item->GetState() == MIVO_ITEM_IDLE;
    }
    if (idle) break;
  }
  PaintFrame(render, canvas);

  MivoWhiteboardRender fresh(kBoard);
  fresh.SetLayout(RectF(0, 0, kWidth, kHeight), RectF(0, 0, kWidth, kHeight),
                  true);
  for (const GraphicParam& p : items) fresh.UpdateItem(p);
  Canvas fresh_canvas(kWidth, kHeight);
  PaintFrame(fresh, fresh_canvas);

  int differing = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      differing += canvas.at(x, y) != fresh_canvas.at(x, y);
    }
  }
  EXPECT_EQ(0, differing) << "after " << updates << " updates";
}

INSTANTIATE_TEST_SUITE_P(
    MivoWhiteboardRender, ItemsArrivingWhileFramesArePainted,
    testing::Values(Pacing{1, 1, 1, 0}, Pacing{2, 3, 4, 0},
                    Pacing{3, 0, 6, 10}, Pacing{4, 12, 8, 5},
                    Pacing{5, 40, 3, 20}, Pacing{6, 2, 12, 30},
                    Pacing{7, 8, 0, 0}, Pacing{8, 30, 0, 0},
                    Pacing{9, 5, 0, 15}),
    [](const testing::TestParamInfo<Pacing>& info) {
      return "Seed" + std::to_string(info.param.seed);
    });

}  // namespace
