// A board that no view paints keeps receiving the room's updates: what the
// renderer keeps for its next frame stays bounded however many arrive.
#include <gtest/gtest.h>

#include <algorithm>

#include "testing/mivo_live_heap_testing.h"
#include "whiteboard/view/mivo_view_testing.h"
#include "whiteboard/view/mivo_whiteboard_render.h"
#include "xplatform/mivowin/gdiplus_testing.h"

namespace {

using view_testing::kBoard;
using view_testing::RemoteLine;

// Frames until every tile in view is painted (at most 5000).
void PaintSettled(MivoWhiteboardRender& render,
                  gdiplus_testing::Canvas& canvas) {
  for (int i = 0; i < 5000; ++i) {
    render.OnPaint(canvas.graphics(), canvas.dc());
    if (!render.HasPendingTiles()) return;
  }
}

TEST(MivoWhiteboardRenderUnseen, UpdatesWithoutFramesKeepMemoryBounded) {
  gdiplus_testing::Started started;
  view_testing::Recorder recorder;
  const Gdiplus::RectF view(0, 0, 320, 200);
  MivoWhiteboardRender render(kBoard);
  render.SetLayout(view, view, false);
  constexpr int kItems = 20;
  for (int id = 1; id <= kItems; ++id) render.UpdateItem(RemoteLine(id, id));
  // One frame, then none: the board is no longer on screen.
  gdiplus_testing::Canvas canvas(320, 200);
  PaintSettled(render, canvas);
  constexpr int kUpdates = 200000;
  const size_t before = mivo_testing::LiveHeapBytes();
  for (int i = 0; i < kUpdates; ++i) {
    const uint64_t id = 1 + i % kItems;
    // Each update moves its line, so none is an echo of the last.
    render.UpdateItem(RemoteLine(id, id, static_cast<float>(i % 97),
                                 static_cast<float>(i % 89)));
  }
  const size_t after = mivo_testing::LiveHeapBytes();
  // A pointer per update would be 1.6 MB here.
  EXPECT_LT(after - std::min(after, before), size_t{64} << 10);
  ASSERT_EQ(static_cast<size_t>(kItems), render.GetItems().size());
  // The next frames file every item where it is now.
  PaintSettled(render, canvas);
  EXPECT_FALSE(render.HasPendingTiles());
}

}  // namespace
