// After a zoom the items are filed at the new scale a share per frame while
// the preview shows. Whatever changes reach the list between those frames
// (items deleted where the filing stands or behind it, appended, updated,
// restacked, listed in the middle, the list cleared, another zoom), the
// board settles into the screen of a renderer given the same items at the
// same scale before its first frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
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
// Many of the filing's batches.
constexpr uint64_t kBatch = MivoSettledDrawing::kFilingBatch;
constexpr uint64_t kCount = 12 * kBatch + 228;

// Item `id` at z-order `id` as the room reports it at `scale`: small
// translucent strokes and shapes over the whole view, so that the order of
// any two that overlap shows.
GraphicParam BoardItem(uint64_t id, float scale) {
  std::mt19937 random(static_cast<unsigned>(id));
  const MivoGraphicType kinds[] = {MIVO_GRAPHIC_PATH, MIVO_GRAPHIC_PATH,
                                   MIVO_GRAPHIC_RECT, MIVO_GRAPHIC_LINE,
                                   MIVO_GRAPHIC_ELLIPSE};
  GraphicParam p;
  p.graphic_id = id;
  p.zorder = id;
  p.type = kinds[random() % 5];
  p.size = 2 + static_cast<int>(random() % 6);
  p.color = 0x90000000u | (random() & 0x00ffffffu);
  p.operate_finished = true;
  p.pos = PointF(static_cast<float>(random() % kWidth) * scale,
                 static_cast<float>(random() % kHeight) * scale);
  const int count = p.type == MIVO_GRAPHIC_PATH ? 4 + random() % 8 : 2;
  PointF at(0, 0);
  for (int i = 0; i < count; ++i) {
    p.points.push_back(PointF(at.X * scale, at.Y * scale));
    at = PointF(at.X + static_cast<float>(random() % 31) - 10,
                at.Y + static_cast<float>(random() % 31) - 15);
  }
  return p;
}

// A renderer that tells whether it is filing its items.
struct FilingRender : MivoWhiteboardRender {
  FilingRender() : MivoWhiteboardRender(kBoard) {
    SetLayout(RectF(0, 0, kWidth, kHeight), RectF(0, 0, kWidth, kHeight),
              true);
  }
  bool filing() const { return settled_.FilingForTesting(); }
};

void PaintFrame(MivoWhiteboardRender& render, Canvas& canvas) {
  uint32_t* pixels = const_cast<uint32_t*>(canvas.pixels());
  std::fill(pixels, pixels + canvas.width() * canvas.height(), 0xfff1f3f4u);
  render.OnPaint(canvas.graphics(), canvas.dc());
}

void PaintUntilSettled(MivoWhiteboardRender& render, Canvas& canvas) {
  for (int i = 0; i < 2000; ++i) {
    render.OnTimer();
    PaintFrame(render, canvas);
    bool idle = !render.HasPendingTiles();
    for (const auto& item : render.GetItems()) {
      idle = idle && item->GetState() == MIVO_ITEM_IDLE;
    }
    if (idle) break;
  }
  PaintFrame(render, canvas);
}

// The board as the room holds it, by id, reported at one scale.
struct Room {
  std::vector<GraphicParam> items;  // by id order, z-order = id unless moved
  float scale = 1;
  void Rescale(float to) {
    for (GraphicParam& p : items) {
      const float ratio = to / scale;
      p.pos = PointF(p.pos.X * ratio, p.pos.Y * ratio);
      for (PointF& q : p.points) q = PointF(q.X * ratio, q.Y * ratio);
    }
    scale = to;
  }
  void Deliver(MivoWhiteboardRender& render) const {
    for (const GraphicParam& p : items) render.UpdateItem(p);
  }
  void Remove(MivoWhiteboardRender& render, uint64_t id) {
    items.erase(std::remove_if(items.begin(), items.end(),
                               [id](const GraphicParam& p) {
                                 return p.graphic_id == id;
                               }),
                items.end());
    render.RemoveItem(id);
  }
  GraphicParam* Find(uint64_t id) {
    for (GraphicParam& p : items) {
      if (p.graphic_id == id) return &p;
    }
    return nullptr;
  }
};

// The first item from `id` on that the view shows at scale 2, which
// zooms into the middle of the view: the middle half of it at scale 1.
uint64_t ShownAtTwo(uint64_t id) {
  for (;; ++id) {
    const GraphicParam p = BoardItem(id, 1);
    if (p.pos.X > kWidth / 4 + 20 && p.pos.X < kWidth * 3 / 4 - 20 &&
        p.pos.Y > kHeight / 4 + 20 && p.pos.Y < kHeight * 3 / 4 - 20) {
      return id;
    }
  }
}

// A new item at z-order `zorder` where the zoomed view shows it.
GraphicParam NewShownItem(uint64_t id, uint64_t zorder) {
  GraphicParam p = BoardItem(id, 2);
  p.zorder = zorder;
  p.pos = PointF(kWidth / 2 + 60 + static_cast<float>(id % 300),
                 kHeight / 2 + 40 + static_cast<float>(id % 200));
  return p;
}

struct Change {
  const char* name;
  // Between two frames of the filing; the filing's first batch is filed.
  std::function<void(FilingRender&, Room&)> apply;
};

// The first item the filing's second batch starts with (ids follow the
// list, one batch filed).
constexpr uint64_t kAtTheFiling = kBatch + 1;

class ChangesWhileAZoomFilesTheItems : public testing::TestWithParam<Change> {};

TEST_P(ChangesWhileAZoomFilesTheItems, SettleAsAFreshRenderer) {
  Started started;
  view_testing::Recorder recorder;
  Room room;
  for (uint64_t id = 1; id <= kCount; ++id) {
    room.items.push_back(BoardItem(id, 1));
  }
  FilingRender render;
  Canvas canvas(kWidth, kHeight);
  room.Deliver(render);
  PaintUntilSettled(render, canvas);

  render.SetScale(2);
  room.Rescale(2);
  room.Deliver(render);
  // No share of time beyond the least: one batch of items a frame.
  render.SetFrameWork(0, 0);
  PaintFrame(render, canvas);  // the preview alone
  PaintFrame(render, canvas);  // the first batch
  ASSERT_TRUE(render.filing());
  ASSERT_TRUE(render.HasPreview());
  GetParam().apply(render, room);
  PaintFrame(render, canvas);
  render.SetFrameWork(50, 50);
  PaintUntilSettled(render, canvas);
  EXPECT_FALSE(render.filing());

  FilingRender fresh;
  fresh.SetScale(room.scale);
  room.Deliver(fresh);
  Canvas fresh_canvas(kWidth, kHeight);
  PaintUntilSettled(fresh, fresh_canvas);
  ASSERT_EQ(render.GetItems().size(), fresh.GetItems().size());
  int differing = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      differing += canvas.at(x, y) != fresh_canvas.at(x, y);
    }
  }
  EXPECT_EQ(0, differing);
}

INSTANTIATE_TEST_SUITE_P(
    MivoWhiteboardRender, ChangesWhileAZoomFilesTheItems,
    testing::Values(
        Change{"Nothing", [](FilingRender&, Room&) {}},
        Change{"DeletedWhereTheFilingStandsAndBehindIt",
               [](FilingRender& render, Room& room) {
                 room.Remove(render, kAtTheFiling);
                 room.Remove(render, kAtTheFiling + 1);
                 room.Remove(render, ShownAtTwo(kAtTheFiling + 2));
                 room.Remove(render, ShownAtTwo(10));
                 room.Remove(render, kCount);
               }},
        Change{"AppendedAndUpdatedBehindAndAhead",
               [](FilingRender& render, Room& room) {
                 for (uint64_t id = kCount + 1; id <= kCount + 40; ++id) {
                   room.items.push_back(NewShownItem(id, id));
                   render.UpdateItem(room.items.back());
                 }
                 for (uint64_t id : {ShownAtTwo(5), ShownAtTwo(8 * kBatch)}) {
                   GraphicParam* p = room.Find(id);
                   p->color = 0xc0ff0000u;
                   p->pos = PointF(p->pos.X + 30, p->pos.Y + 20);
                   render.UpdateItem(*p);
                 }
               }},
        Change{"RestackedAndListedAheadOfTheFiling",
               [](FilingRender& render, Room& room) {
                 const uint64_t id = ShownAtTwo(7);
                 GraphicParam* moved = room.Find(id);
                 moved->zorder = kCount + 100;
                 render.SetItemZOrder(id, moved->zorder);
                 room.items.push_back(NewShownItem(kCount + 200, 6 * kBatch));
                 render.UpdateItem(room.items.back());
               }},
        Change{"RestackedAndListedBehindTheFiling",
               [](FilingRender& render, Room& room) {
                 const uint64_t id = ShownAtTwo(8 * kBatch);
                 GraphicParam* moved = room.Find(id);
                 moved->zorder = 3;
                 render.SetItemZOrder(id, moved->zorder);
                 room.items.push_back(NewShownItem(kCount + 200, kBatch / 2));
                 render.UpdateItem(room.items.back());
               }},
        Change{"MovedLiveThenFinished",
               [](FilingRender& render, Room& room) {
                 // Another participant moves an item the preview shows:
                 // moving, it is drawn over the preview while the filing
                 // goes on.
                 GraphicParam* moved = room.Find(ShownAtTwo(100));
                 GraphicParam part = *moved;
                 part.operate_finished = false;
                 part.operate_timeout = UINT64_MAX;
                 part.pos = PointF(part.pos.X + 40, part.pos.Y + 30);
                 Canvas before(kWidth, kHeight), after(kWidth, kHeight);
                 PaintFrame(render, before);
                 render.UpdateItem(part);
                 PaintFrame(render, after);
                 EXPECT_TRUE(render.filing());
                 int changed = 0;
                 for (int y = 0; y < kHeight; ++y) {
                   for (int x = 0; x < kWidth; ++x) {
                     changed += before.at(x, y) != after.at(x, y);
                   }
                 }
                 EXPECT_GT(changed, 0);
                 moved->pos = part.pos;
                 render.UpdateItem(*moved);
               }},
        Change{"Cleared",
               [](FilingRender& render, Room& room) {
                 render.Clear();
                 room.items.resize(300);
                 room.Deliver(render);
               }},
        Change{"ZoomedBack",
               [](FilingRender& render, Room& room) {
                 render.SetScale(1);
                 room.Rescale(1);
                 room.Deliver(render);
               }}),
    [](const testing::TestParamInfo<Change>& info) {
      return std::string(info.param.name);
    });

}  // namespace
