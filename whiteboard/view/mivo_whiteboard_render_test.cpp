#include "whiteboard/view/mivo_whiteboard_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "whiteboard/view/mivo_graphic_pen.h"
#include "whiteboard/view/mivo_graphic_text.h"
#include "whiteboard/view/mivo_item_raster.h"
#include "whiteboard/view/mivo_view_testing.h"
#include "whiteboard/view/mivo_worker_pool.h"
#include "whiteboard/view/mivo_worker_pool_testing.h"
#include "xplatform/mivowin/gdiplus_testing.h"
#include "xplatform/mivowin/mwhost.h"

namespace {

using Gdiplus::PointF;
using Gdiplus::RectF;
using gdiplus_testing::Canvas;
using gdiplus_testing::Started;

using view_testing::kBoard;

using view_testing::Recorder;
using view_testing::RemoteLine;

// Counts the renderer's signals.
struct SignalCounter : sigslot::has_slots<sigslot::single_threaded> {
  explicit SignalCounter(MivoWhiteboardRender& render) {
    render.SignalRedraw.connect(this, &SignalCounter::OnRedraw);
    render.SignalAnimationFrame.connect(this, &SignalCounter::OnFrame);
    render.SignalViewOffset.connect(this, &SignalCounter::OnOffset);
  }
  void OnRedraw(uint64_t id) { redraws += id == kBoard; }
  void OnFrame(uint64_t id) { frames += id == kBoard; }
  void OnOffset(int x, int y) { offsets.push_back({x, y}); }
  int redraws = 0;
  int frames = 0;
  std::vector<std::pair<int, int>> offsets;
};

std::vector<uint64_t> Ids(const MivoWhiteboardRender::ItemList& items) {
  std::vector<uint64_t> ids;
  for (const auto& item : items) ids.push_back(item->GetId());
  return ids;
}

// Timer ticks, each followed by a frame, until item `id` settles (at most
// 40).
int TicksUntilIdle(MivoWhiteboardRender& render, Canvas& canvas, uint64_t id) {
  int ticks = 0;
  while (render.FindItem(id)->GetState() != MIVO_ITEM_IDLE && ticks < 40) {
    render.OnTimer();
    render.OnPaint(canvas.graphics(), canvas.dc());
    ++ticks;
  }
  return ticks;
}

TEST(MivoWhiteboardRender, EdgeCases) {
  Started started;
  struct Case {
    const char* name;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"defaults",
       [] {
         MivoWhiteboardRender render(kBoard);
         EXPECT_EQ(0xfff1f3f4u, render.GetBackgroundColor());
         EXPECT_TRUE(render.IsEnabled());
         EXPECT_EQ(1.0f, render.GetScale());
         EXPECT_TRUE(render.GetItems().empty());
         ASSERT_NE(nullptr, render.GetLaserItem());
         EXPECT_EQ(MIVO_GRAPHIC_PATH, render.GetLaserItem()->GetType());
         Canvas canvas(64, 64);
         render.OnPaint(canvas.graphics(), canvas.dc());
         for (int i = 0; i < 64 * 64; ++i) ASSERT_EQ(0u, canvas.pixels()[i]);
       }},
      {"view to canvas and the paint offset",
       [] {
         Recorder recorder;
         MivoWhiteboardRender render(kBoard);
         render.SetLayout(RectF(0, 0, 1280, 720), RectF(0, 0, 1280, 2160),
                          false);
         render.SetScrollPercent(0, 0.5f);
         const PointF c = render.ViewToCanvas(PointF(100, 100));
         EXPECT_FLOAT_EQ(100, c.X);
         EXPECT_FLOAT_EQ(1180, c.Y);
         EXPECT_FLOAT_EQ(0, render.PaintOffset().X);
         EXPECT_FLOAT_EQ(-1080, render.PaintOffset().Y);
         EXPECT_EQ((std::vector<std::string>{"SetSize(77 1280,2160)",
                                             "SetViewportSize(77 1280,720)"}),
                   recorder.calls);
       }},
      {"widths follow the viewport width, at least 1",
       [] {
         const struct {
           float viewport;
           float width;
         } table[] = {{1280, 3}, {640, 1.5f}, {200, 1}};
         for (const auto& row : table) {
           MivoWhiteboardRender render(kBoard);
           render.SetLayout(RectF(0, 0, row.viewport, 720),
                            RectF(0, 0, row.viewport, 720), false);
           render.UpdateItem(RemoteLine(1, 1));
           ASSERT_EQ(1u, render.GetItems().size());
           EXPECT_FLOAT_EQ(row.width, render.GetItems().front()->GetWidth());
         }
       }},
      {"SetScale(2) on 800x600, then again",
       [] {
         MivoWhiteboardRender render(kBoard);
         render.SetLayout(RectF(0, 0, 800, 600), RectF(0, 0, 800, 1200),
                          false);
         render.UpdateItem(RemoteLine(1, 1));
         Recorder recorder;
         SignalCounter counter(render);
         render.SetScale(2);
         EXPECT_FLOAT_EQ(1600, render.GetViewport().Width);
         EXPECT_FLOAT_EQ(1200, render.GetViewport().Height);
         // The item is kept, scaled with the canvas.
         ASSERT_EQ(1u, render.GetItems().size());
         const auto& line = render.GetItems().front();
         EXPECT_TRUE(line->GetPosition().Equals(PointF(20, 20)));
         EXPECT_TRUE(line->GetPoints().back().Equals(PointF(80, 0)));
         EXPECT_FLOAT_EQ(800.0f / 1280 * 3 * 2, line->GetWidth());
         EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 0}}),
                   counter.offsets);
         EXPECT_EQ((std::vector<std::string>{
                       "SetSize(77 1600,2400)",
                       "SetViewportSize(77 1600,1200)",
                       "LoadCurrentGraphics(77 0,0)"}),
                   recorder.calls);
         recorder.calls.clear();
         const int redraws = counter.redraws;
         render.SetScale(2);
         EXPECT_TRUE(recorder.calls.empty());
         EXPECT_EQ(redraws, counter.redraws);
       }},
      {"z-orders 5 then 3 paint 3 first; unset z-order last",
       [] {
         MivoWhiteboardRender render(kBoard);
         render.UpdateItem(RemoteLine(1, 5));
         render.UpdateItem(RemoteLine(2, 3));
         EXPECT_EQ((std::vector<uint64_t>{2, 1}), Ids(render.GetItems()));
         GraphicParam unset = RemoteLine(3, UINT64_MAX);
         render.UpdateItem(unset);
         render.UpdateItem(RemoteLine(4, 4));
         EXPECT_EQ((std::vector<uint64_t>{2, 4, 1, 3}),
                   Ids(render.GetItems()));
         // Equal z-orders keep their order; a changed one moves.
         render.UpdateItem(RemoteLine(5, 4));
         render.UpdateItem(RemoteLine(2, 6));
         EXPECT_EQ((std::vector<uint64_t>{4, 5, 1, 2, 3}),
                   Ids(render.GetItems()));
         // As a stable sort: among equal z-orders, list order holds.
         render.UpdateItem(RemoteLine(1, 4));
         EXPECT_EQ((std::vector<uint64_t>{4, 5, 1, 2, 3}),
                   Ids(render.GetItems()));
         render.UpdateItem(RemoteLine(3, 4));
         EXPECT_EQ((std::vector<uint64_t>{4, 5, 1, 3, 2}),
                   Ids(render.GetItems()));
         render.UpdateItem(RemoteLine(2, 1));
         EXPECT_EQ((std::vector<uint64_t>{2, 4, 5, 1, 3}),
                   Ids(render.GetItems()));
       }},
      {"laser id removal, RemoveItem and Clear",
       [] {
         MivoWhiteboardRender render(kBoard);
         render.GetLaserItem()->SetId(9);
         render.UpdateItem(RemoteLine(1, 1));
         render.UpdateItem(RemoteLine(2, 2));
         render.RemoveItem(9);
         EXPECT_EQ(0u, render.GetLaserItem()->GetId());
         EXPECT_EQ(2u, render.GetItems().size());
         render.RemoveItem(1);
         EXPECT_EQ((std::vector<uint64_t>{2}), Ids(render.GetItems()));
         render.Clear();
         EXPECT_TRUE(render.GetItems().empty());
       }},
      {"stored percents send and emit nothing",
       [] {
         MivoWhiteboardRender render(kBoard);
         render.SetScrollPercent(0.25f, 0.5f);
         Recorder recorder;
         SignalCounter counter(render);
         render.SetScrollPercent(0.25f, 0.5f);
         const float nan = std::numeric_limits<float>::quiet_NaN();
         render.SetScrollPercent(nan, 0.5f);
         EXPECT_TRUE(recorder.calls.empty());
         EXPECT_EQ(0, counter.redraws);
         render.SetScrollPercent(0.25f, 0.75f);
         EXPECT_EQ(1, counter.redraws);
       }},
      {"a tick asks for one frame while a listed item animates",
       [] {
         Canvas canvas(200, 200);
         MivoWhiteboardRender render(kBoard);
         SignalCounter counter(render);
         render.UpdateItem(RemoteLine(1, 1));
         render.OnTimer();
         EXPECT_EQ(0, counter.frames);
         GraphicParam moving = RemoteLine(2, 2);
         moving.operate_finished = false;
         moving.operate_timeout = UINT64_MAX;
         render.UpdateItem(moving);
         moving.pos = PointF(90, 90);
         render.UpdateItem(moving);
         ASSERT_EQ(MIVO_ITEM_MOVING, render.FindItem(2)->GetState());
         const int ticks = TicksUntilIdle(render, canvas, 2);
         EXPECT_EQ(ticks, counter.frames);
         EXPECT_LE(ticks, 18);
         render.OnTimer();
         EXPECT_EQ(ticks, counter.frames);
       }},
      {"an unfinished pen of one point asks for no frames until it grows",
       [] {
         Canvas canvas(200, 200);
         MivoWhiteboardRender render(kBoard);
         SignalCounter counter(render);
         GraphicParam pen = RemoteLine(3, 1);
         pen.type = MIVO_GRAPHIC_PATH;
         pen.operate_finished = false;
         pen.operate_timeout = UINT64_MAX;
         pen.points = {PointF(5, 5)};
         render.UpdateItem(pen);
         render.OnPaint(canvas.graphics(), canvas.dc());
         render.OnTimer();
         EXPECT_EQ(MIVO_ITEM_IDLE, render.FindItem(3)->GetState());
         EXPECT_EQ(0, counter.frames);
         pen.points = {PointF(5, 5), PointF(60, 5), PointF(60, 80)};
         render.UpdateItem(pen);
         ASSERT_NE(MIVO_ITEM_IDLE, render.FindItem(3)->GetState());
         const int ticks = TicksUntilIdle(render, canvas, 3);
         EXPECT_EQ(ticks, counter.frames);
         EXPECT_GE(ticks, 1);
         EXPECT_LE(ticks, 18);
       }},
      {"non-finite geometry is refused without disturbing the rest",
       [] {
         Recorder recorder;
         MivoWhiteboardRender render(kBoard);
         const float nan = std::numeric_limits<float>::quiet_NaN();
         const float inf = std::numeric_limits<float>::infinity();
         render.SetLayout(RectF(0, 0, 1280, 720), RectF(0, 0, 1280, 720),
                          false);
         render.UpdateItem(RemoteLine(1, 1));
         render.UpdateItem(RemoteLine(2, 2, nan, 5));
         render.UpdateItem(RemoteLine(1, 1, 5, inf));
         EXPECT_EQ((std::vector<uint64_t>{1}), Ids(render.GetItems()));
         EXPECT_TRUE(render.FindItem(1)->GetPosition().Equals(PointF(10, 10)));
         recorder.calls.clear();
         render.SetLayout(RectF(0, 0, nan, 720), RectF(0, 0, 1280, 720),
                          false);
         render.SetScale(nan);
         render.SetScale(0);
         EXPECT_TRUE(recorder.calls.empty());
         EXPECT_FLOAT_EQ(1280, render.GetViewport().Width);
       }},
      {"a zero old viewport height leaves the pan's y",
       [] {
         MivoWhiteboardRender render(kBoard);
         SignalCounter counter(render);
         render.SetLayout(RectF(0, 0, 100, 0), RectF(0, 0, 100, 0), true);
         render.SetLayout(RectF(0, 0, 200, 50), RectF(0, 0, 200, 50), true);
         EXPECT_TRUE(std::isfinite(render.GetPan().Y));
         EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 0}}),
                   counter.offsets);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check();
  }
}

// Sets the current item as input would.
struct CurrentItemProbe : MivoWhiteboardRender {
  using MivoWhiteboardRender::current_;
  using MivoWhiteboardRender::MivoWhiteboardRender;
};

TEST(MivoWhiteboardRender, CurrentItemKeepsItsStateAgainstTheEchoAndTextIsSent) {
  Started started;
  Recorder recorder;
  CurrentItemProbe render(kBoard);
  auto line = MivoGraphicItemBase::CreateItem(MIVO_GRAPHIC_LINE, 2, 0);
  line->SetId(5);
  render.current_ = line;
  // The room's echo of the item drawn here changes only its z-order.
  render.UpdateItem(RemoteLine(5, 6, 30, 40));
  EXPECT_TRUE(render.GetItems().empty());
  EXPECT_TRUE(line->GetPosition().Equals(PointF(0, 0)));
  EXPECT_EQ(6u, line->GetZOrder());

  // A typed text goes out when finished; an empty one is dropped.
  auto text = std::make_shared<MivoGraphicText>();
  text->AddPoint(Poco::Any(PointF(1, 1)));
  text->AddPoint(Poco::Any(L'h'));
  text->AddPoint(Poco::Any(L'i'));
  render.current_ = text;
  recorder.calls.clear();
  render.FinishCurrentItem();
  EXPECT_EQ((std::vector<std::string>{"CanvasDrawText(77 hi)",
                                      "CanvasEndDraw(77)"}),
            recorder.calls);
  EXPECT_EQ(MIVO_ITEM_IDLE, text->GetState());
  ASSERT_EQ(1u, render.GetItems().size());
  EXPECT_EQ(nullptr, render.GetCurrentItem());

  // The empty text being typed is painted (its edit frame and caret), then
  // dropped when finished.
  auto empty = std::make_shared<MivoGraphicText>();
  empty->SetWidth(20);
  empty->AddPoint(Poco::Any(PointF(10, 10)));
  render.current_ = empty;
  Canvas canvas(100, 100);
  render.OnPaint(canvas.graphics(), canvas.dc());
  EXPECT_NE(0u, canvas.alpha(10, 20));
  render.FinishCurrentItem();
  EXPECT_EQ(1u, render.GetItems().size());

  // A scroll change finishes the current item; EndDraw drops it unkept.
  auto edited = std::make_shared<MivoGraphicText>();
  edited->SetId(8);
  edited->SetState(MIVO_ITEM_EDITING);
  edited->AddPoint(Poco::Any(std::string("ok")));
  render.current_ = edited;
  recorder.calls.clear();
  render.SetScrollPercent(0, 0.5f);
  EXPECT_EQ((std::vector<std::string>{"CanvasEndDraw(77)",
                                      "CanvasEditText(77 8 ok)",
                                      "CanvasEndUpdate(77)"}),
            recorder.calls);
  EXPECT_EQ(2u, render.GetItems().size());
  render.current_ = line;
  recorder.calls.clear();
  render.EndDraw();
  EXPECT_EQ((std::vector<std::string>{"CanvasEndDraw(77)"}), recorder.calls);
  EXPECT_EQ(nullptr, render.GetCurrentItem());
  EXPECT_EQ(2u, render.GetItems().size());
}

// A clear of the board while a stroke, a new text or an edit is under way
// here drops it and ends it towards the room, which would otherwise keep
// it open.
TEST(MivoWhiteboardRender, AClearEndsTheItemUnderWayTowardsTheRoom) {
  Started started;
  Recorder recorder;
  CurrentItemProbe render(kBoard);
  auto typed = std::make_shared<MivoGraphicText>();
  typed->AddPoint(Poco::Any(PointF(1, 1)));
  typed->AddPoint(Poco::Any(L'h'));
  auto edited = std::make_shared<MivoGraphicText>();
  edited->SetId(8);
  edited->SetState(MIVO_ITEM_EDITING);
  const struct {
    const char* name;
    MivoWhiteboardRender::ItemPtr item;
    const char* ended;
  } cases[] = {
      {"stroke", MivoGraphicItemBase::CreateItem(MIVO_GRAPHIC_PATH, 2, 0),
       "CanvasEndDraw(77)"},
      {"new text", typed, "CanvasEndDraw(77)"},
      {"edit", edited, "CanvasEndUpdate(77)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    render.UpdateItem(RemoteLine(5, 1));
    render.current_ = c.item;
    recorder.calls.clear();
    render.Clear();
    EXPECT_EQ((std::vector<std::string>{c.ended}), recorder.calls);
    EXPECT_EQ(nullptr, render.GetCurrentItem());
    EXPECT_TRUE(render.GetItems().empty());
  }
}

// The room's clear takes the item under way only when the room told of it
// before the clear (which is then the newer); a stroke or new text begun
// after it goes on, and the board is loaded again once it ends, unless the
// room never heard of it. An edit of a text the board held goes with it.
TEST(MivoWhiteboardRender, ARoomsClearKeepsWhatBeganAfterIt) {
  Started started;
  auto stroke = [] {
    auto pen = MivoGraphicItemBase::CreateItem(MIVO_GRAPHIC_PATH, 2, 0);
    pen->SetId(5);
    pen->AddPoint(Poco::Any(PointF(10, 10)));
    pen->AddPoint(Poco::Any(PointF(30, 20)));
    return pen;
  };
  auto typed = [] {
    auto text = std::make_shared<MivoGraphicText>();
    text->AddPoint(Poco::Any(PointF(1, 1)));
    text->AddPoint(Poco::Any(L'h'));
    return std::static_pointer_cast<MivoGraphicItemBase>(text);
  };
  auto edited = [] {
    auto text = std::make_shared<MivoGraphicText>();
    text->SetId(8);
    text->SetState(MIVO_ITEM_EDITING);
    return std::static_pointer_cast<MivoGraphicItemBase>(text);
  };
  const struct {
    const char* name;
    std::function<MivoWhiteboardRender::ItemPtr()> make;
    bool cleared;
    std::vector<std::string> at_clear;
    std::vector<std::string> at_finish;  // when kept
  } cases[] = {
      {"stroke begun after the clear", stroke, false, {},
       {"LoadCurrentGraphics(77 0,0)"}},
      {"stroke the clear took", stroke, true, {"CanvasEndDraw(77)"}, {}},
      {"text the room never heard of", typed, false, {},
       {"CanvasDrawText(77 h)", "CanvasEndDraw(77)"}},
      {"edit of a text the board held", edited, false, {"CanvasEndUpdate(77)"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    CurrentItemProbe render(kBoard);
    render.UpdateItem(RemoteLine(6, 1));
    const MivoWhiteboardRender::ItemPtr item = c.make();
    render.current_ = item;
    recorder.calls.clear();
    render.ClearForRoom(c.cleared);
    EXPECT_EQ(c.at_clear, recorder.calls);
    EXPECT_TRUE(render.GetItems().empty());
    if (!c.at_clear.empty()) {
      EXPECT_EQ(nullptr, render.GetCurrentItem());
      continue;
    }
    ASSERT_EQ(item, render.GetCurrentItem());
    recorder.calls.clear();
    render.FinishCurrentItem();
    EXPECT_EQ(c.at_finish, recorder.calls);
    EXPECT_EQ(1u, render.GetItems().size());
  }
}

// The user's own stroke drawn after a clear and ended before the room's
// report of the clear came: the room holds it (it did not tell of it
// before the clear), so it stays listed through the clear, and the room's
// reports of its drawing after the clear (under way, then finished) are
// its echoes: the very item stays, whole, never drawn again point by
// point. One the room told of before the clear goes with it (control), and
// so does one whose drawing the room had echoed already.
TEST(MivoWhiteboardRender, AClearOfTheUsersKeepsWhatTheUserDrewAfterIt) {
  Started started;
  const struct {
    const char* name;
    bool told_before;
    bool end_echoed;
    bool kept;
  } cases[] = {
      {"drawn after the clear", false, false, true},
      {"told of before the clear", true, false, false},
      {"its end echoed before the clear", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    CurrentItemProbe render(kBoard);
    render.SetLayout(RectF(0, 0, 400, 300), RectF(0, 0, 400, 300), true);
    render.UpdateItem(RemoteLine(6, 1));
    auto pen = MivoGraphicItemBase::CreateItem(MIVO_GRAPHIC_PATH, 2, 0);
    pen->SetId(5);
    pen->AddPoint(Poco::Any(PointF(10, 10)));
    pen->AddPoint(Poco::Any(PointF(30, 20)));
    pen->AddPoint(Poco::Any(PointF(50, 10)));
    render.current_ = pen;
    render.FinishCurrentItem();
    ASSERT_EQ(2u, render.GetItems().size());
    GraphicParam finished;
    finished.type = MIVO_GRAPHIC_PATH;
    finished.graphic_id = 5;
    finished.zorder = 2;
    finished.size = 2;
    finished.operate_finished = true;
    finished.points = {PointF(10, 10), PointF(30, 20), PointF(50, 10)};
    if (c.end_echoed) render.UpdateItem(finished);
    render.ClearForRoom(false, [&c](uint64_t id) {
      return id == 5 && c.told_before;
    });
    if (!c.kept) {
      EXPECT_TRUE(render.GetItems().empty());
      continue;
    }
    ASSERT_EQ(1u, render.GetItems().size());
    EXPECT_EQ(pen, render.GetItems().front());
    // Its drawing's reports after the clear: the first points under way,
    // then the whole stroke finished.
    GraphicParam under_way = finished;
    under_way.operate_finished = false;
    under_way.points.resize(1);
    EXPECT_FALSE(render.UpdateItem(under_way));
    ASSERT_EQ(1u, render.GetItems().size());
    EXPECT_EQ(pen, render.GetItems().front());
    EXPECT_EQ(3u, pen->GetPoints().size());
    render.UpdateItem(finished);
    ASSERT_EQ(1u, render.GetItems().size());
    EXPECT_EQ(pen, render.GetItems().front());
    EXPECT_EQ(MIVO_ITEM_IDLE, pen->GetState());
    EXPECT_TRUE(pen->IsFinished());
  }
}

// The board becomes what the answer to a load tells: once the room has
// been quiet for a while after it, the listed items it did not report go
// (until then the frames show them, as before the load), and one it
// reports later comes back. Without a load asked of the room (no room
// library), nothing goes.
TEST(MivoWhiteboardRender, TheAnswerToALoadTakesAwayWhatTheRoomNoLongerHolds) {
  Recorder recorder;
  recorder.loads_answered = true;
  MivoWhiteboardRender render(kBoard);
  render.SetLayout(RectF(0, 0, 400, 300), RectF(0, 0, 400, 300), true);
  for (uint64_t id = 1; id <= 3; ++id) {
    render.UpdateItem(RemoteLine(id, id, 10, 20.0f * id));
  }
  using Clock = std::chrono::steady_clock;
  const auto quiet = std::chrono::milliseconds(MivoLoadAnswer::kQuietMs);
  // Ticks of the view's timer until `done` holds, for at most `most`.
  auto tick_until = [&](const std::function<bool()>& done,
                        Clock::duration most) {
    const Clock::time_point start = Clock::now();
    while (!done() && Clock::now() - start < most) {
      render.OnTimer();
      std::this_thread::yield();
    }
  };
  const Clock::time_point asked = Clock::now();
  render.LoadCurrentGraphics();
  render.UpdateItem(RemoteLine(1, 1, 10, 20));
  render.UpdateItem(RemoteLine(3, 3, 10, 60));
  render.OnTimer();
  if (Clock::now() - asked < quiet) {
    EXPECT_EQ((std::vector<uint64_t>{1, 2, 3}), Ids(render.GetItems()));
  }
  tick_until([&] { return render.GetItems().size() == 2; },
             std::chrono::seconds(20));
  EXPECT_EQ((std::vector<uint64_t>{1, 3}), Ids(render.GetItems()));
  render.UpdateItem(RemoteLine(2, 2, 10, 40));
  EXPECT_EQ((std::vector<uint64_t>{1, 2, 3}), Ids(render.GetItems()));
  // Nothing more goes: every item was reported since.
  auto never = [] { return false; };
  tick_until(never, 3 * quiet);
  EXPECT_EQ(3u, render.GetItems().size());

  recorder.loads_answered = false;
  render.LoadCurrentGraphics();
  tick_until(never, 3 * quiet);
  EXPECT_EQ(3u, render.GetItems().size());
}

// The controller's doubt while a stroke is drawn here waits for its end,
// and one load answers it. Once the stroke is finished, the room's echoes
// of it under way are older and change nothing; its finished echo is the
// one awaited, and applied.
TEST(MivoWhiteboardRender, ADoubtWaitsForTheStrokesEndWhoseOldEchoesChangeNothing) {
  Started started;
  Recorder recorder;
  recorder.loads_answered = true;
  CurrentItemProbe render(kBoard);
  render.SetLayout(RectF(0, 0, 400, 300), RectF(0, 0, 400, 300), true);
  auto stroke = MivoGraphicItemBase::CreateItem(MIVO_GRAPHIC_PATH, 2, 0);
  stroke->SetId(5);
  for (float x : {0.0f, 20.0f, 40.0f}) stroke->AddPoint(Poco::Any(PointF(x, x)));
  render.current_ = stroke;
  const std::string load = "LoadCurrentGraphics(77 0,0)";
  auto loads = [&] {
    return std::count(recorder.calls.begin(), recorder.calls.end(), load);
  };
  render.LoadForDoubt();
  render.LoadForDoubt();
  render.OnTimer();
  EXPECT_EQ(0, loads());
  render.FinishCurrentItem();
  render.OnTimer();
  render.OnTimer();
  EXPECT_EQ(1, loads());

  GraphicParam echo;
  echo.type = MIVO_GRAPHIC_PATH;
  echo.graphic_id = 5;
  echo.size = 2;
  echo.operate_finished = false;
  echo.points = {PointF(0, 0), PointF(20, 20)};
  EXPECT_FALSE(render.AwaitsEndEcho(echo));  // under way
  EXPECT_FALSE(render.UpdateItem(echo));
  EXPECT_EQ(3u, render.FindItem(5)->GetPoints().size());
  EXPECT_TRUE(render.FindItem(5)->IsFinished());
  echo.operate_finished = true;
  echo.points.push_back(PointF(40, 40));
  EXPECT_TRUE(render.AwaitsEndEcho(echo));
  render.UpdateItem(echo);
  EXPECT_FALSE(render.AwaitsEndEcho(echo));
  echo.operate_finished = false;
  EXPECT_TRUE(render.UpdateItem(echo));  // no longer an echo of this end
}

// A room that gives the laser's id to another participant's new item: the
// item is listed as the kind it is, and the laser lets go of the id.
TEST(MivoWhiteboardRender, AnItemGivenTheLasersIdIsListedAndTheLaserLetsGo) {
  MivoWhiteboardRender render(kBoard);
  render.GetLaserItem()->SetId(9);
  EXPECT_TRUE(render.UpdateItem(RemoteLine(9, 1)));
  EXPECT_EQ(0u, render.GetLaserItem()->GetId());
  ASSERT_EQ((std::vector<uint64_t>{9}), Ids(render.GetItems()));
  EXPECT_EQ(MIVO_GRAPHIC_LINE, render.GetItems().front()->GetType());
  // The laser's own echo stays the laser's.
  render.GetLaserItem()->SetId(11);
  GraphicParam laser = RemoteLine(11, 2);
  laser.type = MIVO_GRAPHIC_LASER;
  render.UpdateItem(laser);
  EXPECT_EQ(11u, render.GetLaserItem()->GetId());
  EXPECT_EQ(1u, render.GetItems().size());
}

// Reaches the selection, which the input handling fills.
struct SelectingRender : MivoWhiteboardRender {
  using MivoWhiteboardRender::MivoWhiteboardRender;
  void Select(uint64_t id) {
    ItemPtr item = FindItem(id);
    item->SetState(MIVO_ITEM_SELECTED);
    selection_.push_back(item);
  }
};

TEST(MivoWhiteboardRender, SelectionBoundsCoverEverySelectedItem) {
  SelectingRender render(kBoard);
  EXPECT_EQ(0, render.GetSelectionBounds().Width);
  GraphicParam rect = RemoteLine(1, 1, 10, 20);
  rect.type = MIVO_GRAPHIC_RECT;
  rect.points = {PointF(0, 0), PointF(30.5f, 40)};
  render.UpdateItem(rect);
  render.UpdateItem(RemoteLine(2, 2, 100, 5));
  render.Select(1);
  render.Select(2);
  const RectF a = render.FindItem(1)->GetBounds();
  const RectF b = render.FindItem(2)->GetBounds();
  const RectF all = render.GetSelectionBounds();
  EXPECT_EQ(std::trunc(std::min(a.X, b.X)), all.X);
  EXPECT_EQ(std::trunc(std::min(a.Y, b.Y)), all.Y);
  EXPECT_EQ(std::trunc(std::max(a.X + a.Width, b.X + b.Width)) + 1,
            all.X + all.Width);
  EXPECT_EQ(std::trunc(std::max(a.Y + a.Height, b.Y + b.Height)) + 1,
            all.Y + all.Height);
  // A remote update of an unfinished item takes it out of the selection,
  // its state left to the update; clearing resets the rest.
  GraphicParam busy = RemoteLine(2, 2, 100, 5);
  busy.operate_finished = false;
  busy.operate_timeout = UINT64_MAX;
  render.UpdateItem(busy);
  ASSERT_EQ(1u, render.GetSelection().size());
  render.ClearSelection();
  EXPECT_TRUE(render.GetSelection().empty());
  EXPECT_EQ(MIVO_ITEM_IDLE, render.FindItem(1)->GetState());
}

// Remote items show at the paint offset, under the selection frame.
TEST(MivoWhiteboardRender, PaintsRemoteItemsAtThePaintOffset) {
  Started started;
  Canvas canvas(1920, 1080);
  SelectingRender render(kBoard);
  render.SetLayout(RectF(0, 0, 1920, 1080), RectF(0, 0, 1920, 3240), false);
  render.SetScrollPercent(0, 0.25f);  // offset (0, -810)
  GraphicParam line = RemoteLine(1, 1, 100, 900);
  line.points = {PointF(0, 0), PointF(200, 0)};
  line.size = 8;  // 12 pixels wide at 1920
  render.UpdateItem(line);
  GraphicParam rect = RemoteLine(2, 2, 600, 1000);
  rect.type = MIVO_GRAPHIC_RECT;
  rect.color = 0xffff0000;
  rect.size = 2;
  rect.points = {PointF(0, 0), PointF(100, 60)};
  render.UpdateItem(rect);
  render.Select(2);
  render.OnPaint(canvas.graphics(), canvas.dc());

  EXPECT_EQ(0xff0000ffu, canvas.at(200, 90));      // the line, opaque blue
  EXPECT_EQ(0u, canvas.alpha(200, 900 - 810 + 12));  // below it
  EXPECT_EQ(0u, canvas.alpha(200, 900));           // where no offset puts it
  // The rectangle's edge is covered by the grey selection frame.
  const uint32_t frame = canvas.at(600, 1000 - 810 + 30);
  EXPECT_EQ(0xffu, frame >> 24);
  EXPECT_NEAR(0xb0, (frame >> 16) & 0xff, 2);
  EXPECT_NEAR(0xb8, frame & 0xff, 2);
  EXPECT_EQ(0u, canvas.alpha(650, 1000 - 810 + 30));  // inside is empty

  const std::filesystem::path dir = MIVO_VIEW_TEST_OUTPUT_DIR;
  std::filesystem::create_directories(dir);
  EXPECT_EQ(1, mwhost_write_png((dir / "render_paint.png").c_str(),
                                canvas.pixels(), canvas.width(),
                                canvas.height()));
}

// A pen that counts how often it is drawn.
struct CountingPen : MivoGraphicPen {
  void Draw(Gdiplus::Graphics& graphics, int dx, int dy) override {
    ++draws;
    MivoGraphicPen::Draw(graphics, dx, dy);
  }
  int draws = 0;
};

// Lists hand-made items and draws everything directly.
struct DirectRender : SelectingRender {
  explicit DirectRender(uint64_t id) : SelectingRender(id) {
    rasters_enabled_ = false;
  }
  std::shared_ptr<CountingPen> Add(uint64_t id, PointF at, int state,
                                   float length = 40) {
    auto pen = std::make_shared<CountingPen>();
    pen->SetId(id);
    pen->SetWidth(6);
    pen->AddPoint(Poco::Any(PointF(0, 0)));
    pen->AddPoint(Poco::Any(PointF(length, length)));
    pen->MoveTo(at);
    pen->UpdateState();
    pen->StepPositionAnimation();  // settled where it was put
    if (state == MIVO_ITEM_SELECTED) {
      items_.push_back(pen);
      Select(id);
    } else {
      pen->SetState(state);
      items_.push_back(pen);
    }
    return pen;
  }
};

// Directly drawn items that surely paint nothing on the surface are not
// drawn; items that only just reach it, animating items and any item while
// no viewport is known still are.
TEST(MivoWhiteboardRender, SkipsDirectlyDrawnItemsOutsideTheSurface) {
  Started started;
  Canvas canvas(400, 300);
  DirectRender render(kBoard);
  auto far_right = render.Add(1, PointF(2000, 100), MIVO_ITEM_IDLE);
  auto far_above = render.Add(2, PointF(100, -900), MIVO_ITEM_SELECTED);
  // Its round end (radius 3) reaches into the surface's left column.
  auto edge = render.Add(3, PointF(-42, 100), MIVO_ITEM_IDLE);
  auto inside = render.Add(4, PointF(100, 100), MIVO_ITEM_SELECTED);
  auto animating = render.Add(5, PointF(3000, 3000), MIVO_ITEM_IDLE);
  animating->SetState(MIVO_ITEM_POINTS_ANIMATING);

  render.OnPaint(canvas.graphics(), canvas.dc());  // no viewport yet
  for (const auto& pen : {far_right, far_above, edge, inside, animating}) {
    EXPECT_EQ(1, pen->draws) << pen->GetId();
  }
  render.SetLayout(RectF(0, 0, 400, 300), RectF(0, 0, 400, 300), true);
  render.OnPaint(canvas.graphics(), canvas.dc());
  EXPECT_EQ(1, far_right->draws);
  EXPECT_EQ(1, far_above->draws);
  EXPECT_EQ(2, edge->draws);
  EXPECT_GT(canvas.alpha(0, 141), 0u);
  EXPECT_EQ(2, inside->draws);
  EXPECT_EQ(2, animating->draws);
  // Scrolled to it, the far item is drawn again.
  render.SetScrollPercent(0, -3.0f);
  render.OnPaint(canvas.graphics(), canvas.dc());
  EXPECT_EQ(2, far_above->draws);
}

// A settled item outside the surface that a finished remote update brings
// in (a move, a new end point) shows at once: the test sees the geometry
// the draw will use.
TEST(MivoWhiteboardRender, ItemsBroughtIntoTheSurfaceShowAtOnce) {
  Started started;
  Canvas canvas(400, 300);
  DirectRender render(kBoard);
  render.SetLayout(RectF(0, 0, 400, 300), RectF(0, 0, 400, 300), true);
  render.UpdateItem(RemoteLine(1, 1, 2000, 100));
  GraphicParam stretched = RemoteLine(2, 2, -500, 200);
  render.UpdateItem(stretched);
  render.OnPaint(canvas.graphics(), canvas.dc());
  EXPECT_EQ(0u, canvas.alpha(30, 100));
  EXPECT_EQ(0u, canvas.alpha(50, 200));
  render.UpdateItem(RemoteLine(1, 1, 10, 100));
  stretched.points[1] = PointF(600, 0);
  render.UpdateItem(stretched);
  render.OnPaint(canvas.graphics(), canvas.dc());
  EXPECT_EQ(0xff0000ffu, canvas.at(30, 100));
  EXPECT_EQ(0xff0000ffu, canvas.at(50, 200));
}

// Renderers whose rasters can be turned off, to compare with.
struct RasterSwitch : MivoWhiteboardRender {
  RasterSwitch(uint64_t id, bool rasters) : MivoWhiteboardRender(id) {
    rasters_enabled_ = rasters;
  }
  void SetRasterBudget(size_t bytes) {
    settled_.SetRasterBudgetForTesting(bytes);
  }
  // Tile parts painted so far: unchanged over a frame that copied them all.
  uint64_t tiles_painted() const { return GetTilesPainted(); }
  uint64_t look_ups() const { return settled_.LookUpsForTesting(); }
  uint64_t repeated_look_ups() const {
    return settled_.RepeatedLookUpsForTesting();
  }
};

void Fill(Canvas& canvas, uint32_t colour) {
  uint32_t* pixels = const_cast<uint32_t*>(canvas.pixels());
  std::fill(pixels, pixels + canvas.width() * canvas.height(), colour);
}

int LargestChannelDifference(const Canvas& a, const Canvas& b) {
  int largest = 0;
  for (int i = 0; i < a.width() * a.height(); ++i) {
    for (int shift = 0; shift < 32; shift += 8) {
      const int ca = (a.pixels()[i] >> shift) & 0xff;
      const int cb = (b.pixels()[i] >> shift) & 0xff;
      largest = std::max(largest, std::abs(ca - cb));
    }
  }
  return largest;
}

GraphicParam RandomItem(std::mt19937& random, uint64_t id, uint32_t alpha) {
  std::uniform_real_distribution<float> coordinate(-50, 700);
  std::uniform_int_distribution<int> kind(0, 4);
  const MivoGraphicType kinds[] = {MIVO_GRAPHIC_PATH, MIVO_GRAPHIC_LINE,
                                   MIVO_GRAPHIC_RECT, MIVO_GRAPHIC_ELLIPSE,
                                   MIVO_GRAPHIC_TEXT};
  GraphicParam p;
  p.graphic_id = id;
  p.type = kinds[kind(random)];
  p.zorder = random() % 50;
  p.size = 1 + random() % 8;
  // Half the colours take `alpha`, so that blending order shows.
  p.color = (random() % 2 ? 0xff000000u : alpha << 24) |
            (random() & 0x00ffffffu);
  p.operate_finished = true;
  p.pos = PointF(coordinate(random), coordinate(random) / 2);
  const int count = p.type == MIVO_GRAPHIC_PATH ? 12 : 2;
  PointF at(0, 0);
  for (int i = 0; i < count; ++i) {
    p.points.push_back(at);
    at = PointF(at.X + 5 + random() % 30, at.Y + static_cast<float>(random() % 41) - 20);
  }
  if (p.type == MIVO_GRAPHIC_TEXT) p.text = id % 2 ? "ab c\nxyz " : "\xe4\xb8\xad!";
  return p;
}

// Frames painted from rasters equal frames drawn directly, through adds,
// moves, recolours, removals, scrolling and animation: within one unit per
// channel, for opaque and translucent colours alike (strokes cover their
// round ends once, so no item paints over itself).
class RastersPaintWhatDirectDrawingPaints
    : public testing::TestWithParam<uint32_t> {};

TEST_P(RastersPaintWhatDirectDrawingPaints, ThroughEveryKindOfChange) {
  Started started;
  const uint32_t alpha = GetParam();
  constexpr int kTolerance = 1;
  RasterSwitch cached(kBoard, true);
  RasterSwitch direct(kBoard, false);
  Canvas with(800, 500);
  Canvas without(800, 500);
  for (RasterSwitch* render : {&cached, &direct}) {
    render->SetLayout(RectF(0, 0, 800, 500), RectF(0, 0, 800, 1500), true);
  }
  auto both = [&](const std::function<void(MivoWhiteboardRender&)>& change) {
    change(cached);
    change(direct);
  };
  int frames = 0;
  uint32_t background = 0xfff1f3f4;
  uint32_t band = 0;  // when set, the lower rows show it (a page image)
  auto compare = [&](const char* step) {
    SCOPED_TRACE(step);
    for (Canvas* canvas : {&with, &without}) {
      Fill(*canvas, background);
      if (band == 0) continue;
      uint32_t* pixels = const_cast<uint32_t*>(canvas->pixels());
      std::fill(pixels + 300 * canvas->width(),
                pixels + canvas->height() * canvas->width(), band);
    }
    cached.OnPaint(with.graphics(), with.dc());
    direct.OnPaint(without.graphics(), without.dc());
    ++frames;
    EXPECT_LE(LargestChannelDifference(with, without), kTolerance) << frames;
  };
  std::mt19937 random(27);
  std::vector<GraphicParam> items;
  for (uint64_t id = 1; id <= 40; ++id) items.push_back(RandomItem(random, id, alpha));
  for (const GraphicParam& p : items) {
    both([&](MivoWhiteboardRender& r) { r.UpdateItem(p); });
  }
  compare("adds, first paint");
  const uint64_t first = cached.tiles_painted();
  EXPECT_GT(first, 0u);
  compare("adds, from rasters");
  EXPECT_GT(cached.GetRasterBytes(), 0u);
  // The settled items came back as the kept tiles; a new background under
  // them makes them paint again.
  EXPECT_EQ(first, cached.tiles_painted());
  background = 0xff203040;
  compare("new background");
  const uint64_t repainted = cached.tiles_painted();
  EXPECT_GT(repainted, first);
  compare("new background kept");
  EXPECT_EQ(repainted, cached.tiles_painted());
  // Only the lower rows change under the kept tiles: the tiles there paint
  // again, the ones above are copied.
  band = 0xff806040;
  compare("lower rows changed");
  const uint64_t lower = cached.tiles_painted();
  EXPECT_GT(lower, repainted);
  EXPECT_LT(lower - repainted, repainted - first);
  compare("lower rows kept");
  EXPECT_EQ(lower, cached.tiles_painted());
  EXPECT_EQ(0u, direct.GetRasterBytes());

  for (int i = 0; i < 5; ++i) items[i].pos.X += 17.5f;
  for (int i = 5; i < 10; ++i) items[i].color ^= 0x00ff00ffu;
  for (int i = 0; i < 10; ++i) {
    both([&](MivoWhiteboardRender& r) { r.UpdateItem(items[i]); });
  }
  compare("moves and recolours");
  for (uint64_t id = 11; id <= 15; ++id) {
    both([&](MivoWhiteboardRender& r) { r.RemoveItem(id); });
  }
  compare("removals");
  both([](MivoWhiteboardRender& r) { r.SetScrollPercent(0.01f, 0.1f); });
  compare("scrolled");

  GraphicParam moving = items[20];
  moving.operate_finished = false;
  moving.operate_timeout = UINT64_MAX;
  moving.pos = PointF(moving.pos.X + 120, moving.pos.Y + 40);
  both([&](MivoWhiteboardRender& r) { r.UpdateItem(moving); });
  for (int frame = 0; frame < 20; ++frame) compare("animating");
  EXPECT_EQ(MIVO_ITEM_IDLE, cached.FindItem(moving.graphic_id)->GetState());
  compare("settled again");

  // Many items settle at once under items the tiles hold already (a load
  // whose items come out of their stacking order): few each, or many.
  uint64_t next_id = 1000;
  for (size_t count : {8, 100}) {
    for (size_t i = 0; i < count; ++i) {
      GraphicParam under = items[i % items.size()];
      under.graphic_id = next_id++;
      under.zorder = 0;
      under.pos.X += 3.0f + static_cast<float>(i / items.size());
      both([&](MivoWhiteboardRender& r) { r.UpdateItem(under); });
    }
    compare("settled under others");
  }

  both([](MivoWhiteboardRender& r) { r.Clear(); });
  compare("cleared");
  EXPECT_EQ(0u, cached.GetRasterBytes());
  EXPECT_GT(cached.GetPeakRasterBytes(), 0u);
}

// Items outside the surface get no raster and no share of the budget
// until they are scrolled into it.
TEST(MivoWhiteboardRender, RastersAreMadeOnlyForWhatIsSeen) {
  Started started;
  Canvas canvas(400, 300);
  RasterSwitch render(kBoard, true);
  render.SetLayout(RectF(0, 0, 400, 300), RectF(0, 0, 400, 3000), true);
  render.UpdateItem(RemoteLine(1, 1, 10, 2000));
  render.OnPaint(canvas.graphics(), canvas.dc());
  EXPECT_EQ(0u, render.GetRasterBytes());
  render.UpdateItem(RemoteLine(2, 2, 10, 100));
  render.OnPaint(canvas.graphics(), canvas.dc());
  const size_t one = render.GetRasterBytes();
  EXPECT_GT(one, 0u);
  render.SetScrollPercent(0, 0.6f);  // both in view: 1800 to 2100
  render.UpdateItem(RemoteLine(2, 2, 10, 1900));
  render.OnPaint(canvas.graphics(), canvas.dc());
  EXPECT_EQ(2 * one, render.GetRasterBytes());
  EXPECT_EQ(0xff0000ffu, canvas.at(20, 2000 - 1800));
}

// The list's order and ids through many updates match a stable sort by
// z-order of the items in the order they first came, with removals.
TEST(MivoWhiteboardRender, ListMatchesAStableSortThroughUpdates) {
  MivoWhiteboardRender render(kBoard);
  std::vector<std::pair<uint64_t, uint64_t>> model;  // id, z-order
  // The stable-sort place of the model's entry `i` whose z-order changed
  // (or that was just appended).
  auto reposition = [&model](size_t i) {
    const auto entry = model[i];
    model.erase(model.begin() + static_cast<std::ptrdiff_t>(i));
    size_t target = model.size();
    for (size_t e = 0; e < model.size(); ++e) {
      if (model[e].second > entry.second ||
          (model[e].second == entry.second && e >= i)) {
        target = e;
        break;
      }
    }
    model.insert(model.begin() + static_cast<std::ptrdiff_t>(target), entry);
  };
  std::mt19937 random(52);
  for (int round = 0; round < 3000; ++round) {
    const uint64_t id = 1 + random() % 80;
    if (random() % 7 == 0) {
      render.RemoveItem(id);
      model.erase(std::remove_if(model.begin(), model.end(),
                                 [id](const auto& e) { return e.first == id; }),
                  model.end());
    } else {
      GraphicParam p = view_testing::RemoteLine(id, random() % 12);
      render.UpdateItem(p);
      auto found = std::find_if(model.begin(), model.end(),
                                [id](const auto& e) { return e.first == id; });
      if (found == model.end()) {
        model.emplace_back(id, p.zorder);
        reposition(model.size() - 1);
      } else if (found->second != p.zorder) {
        found->second = p.zorder;
        reposition(static_cast<size_t>(found - model.begin()));
      }
    }
    std::vector<uint64_t> ids;
    for (const auto& e : model) ids.push_back(e.first);
    ASSERT_EQ(ids, Ids(render.GetItems())) << "round " << round;
    ASSERT_EQ(nullptr, render.FindItem(81));
    if (!model.empty()) {
      const auto& e = model[random() % model.size()];
      ASSERT_NE(nullptr, render.FindItem(e.first));
      ASSERT_EQ(e.second, render.FindItem(e.first)->GetZOrder());
    }
    if (round == 1500) {
      render.Clear();
      model.clear();
    }
  }
}

// A change paints again only the tiles under the item's old and new boxes;
// the same items delivered again (a load) paint nothing; a pan paints only
// the tiles it brings in. The frames equal a new renderer's frame of the
// same items.
TEST(MivoWhiteboardRender, ChangesPaintOnlyTheTilesTheyTouch) {
  Started started;
  constexpr int kW = 1000, kH = 700;  // 4 x 3 tiles
  Canvas canvas(kW, kH);
  Canvas fresh_canvas(kW, kH);
  RasterSwitch render(kBoard, true);
  render.SetLayout(RectF(0, 0, kW, kH), RectF(0, 0, kW, kH), true);
  std::mt19937 random(5);
  std::vector<GraphicParam> items;
  for (uint64_t id = 1; id <= 150; ++id) {
    items.push_back(RandomItem(random, id, 0x80));
    items.back().pos.Y *= 1.5f;
    render.UpdateItem(items.back());
  }
  auto frame = [&](MivoWhiteboardRender& r, Canvas& c) {
    Fill(c, 0xfff1f3f4);
    r.OnPaint(c.graphics(), c.dc());
  };
  auto matches_fresh = [&] {
    RasterSwitch fresh(kBoard, true);
    fresh.SetLayout(RectF(0, 0, kW, kH), RectF(0, 0, kW, kH), true);
    for (const GraphicParam& p : items) fresh.UpdateItem(p);
    frame(fresh, fresh_canvas);
    return LargestChannelDifference(canvas, fresh_canvas) == 0;
  };
  frame(render, canvas);
  const uint64_t first = render.tiles_painted();
  EXPECT_EQ(12u, first);
  EXPECT_TRUE(matches_fresh());

  // A new small line on top, inside the first tile, is painted over the
  // kept tile; then it moves within the tile.
  GraphicParam small = view_testing::RemoteLine(500, 200, 60, 60);
  items.push_back(small);
  render.UpdateItem(small);
  frame(render, canvas);
  EXPECT_EQ(first, render.tiles_painted());
  EXPECT_TRUE(matches_fresh());
  items.back().pos = PointF(100, 120);
  render.UpdateItem(items.back());
  frame(render, canvas);
  EXPECT_EQ(first + 1, render.tiles_painted());
  EXPECT_TRUE(matches_fresh());
  // Across the border of two tiles: both.
  items.back().pos = PointF(240, 120);
  render.UpdateItem(items.back());
  frame(render, canvas);
  EXPECT_EQ(first + 3, render.tiles_painted());
  EXPECT_TRUE(matches_fresh());

  // Delivered again unchanged: nothing paints, the frame stays.
  for (const GraphicParam& p : items) render.UpdateItem(p);
  frame(render, canvas);
  EXPECT_EQ(first + 3, render.tiles_painted());
  EXPECT_TRUE(matches_fresh());
  render.RemoveItem(500);
  items.pop_back();
  frame(render, canvas);
  EXPECT_EQ(first + 5, render.tiles_painted());
  EXPECT_TRUE(matches_fresh());
}

// Many overlapping items that arrive between two frames (a room's load
// delivers thousands a frame) are blended over the kept tiles in list
// order, each over the ones of the same frame below it: no tile paints
// again, and the frame equals a new renderer's, also when an item settled
// before lies above some of them.
// With the raster budget spent (a small one), each is blended from a
// raster made for the frame only.
class ItemsArrivingTogether : public testing::TestWithParam<size_t> {};

TEST_P(ItemsArrivingTogether, AreBlendedOverTheKeptTiles) {
  Started started;
  constexpr int kW = 1000, kH = 700;  // 4 x 3 tiles
  Canvas canvas(kW, kH);
  Canvas fresh_canvas(kW, kH);
  RasterSwitch render(kBoard, true);
  if (GetParam() != 0) render.SetRasterBudget(GetParam());
  render.SetLayout(RectF(0, 0, kW, kH), RectF(0, 0, kW, kH), true);
  std::mt19937 random(11);
  std::vector<GraphicParam> items;
  auto deliver = [&](uint64_t first_id, uint64_t count) {
    for (uint64_t id = first_id; id < first_id + count; ++id) {
      items.push_back(RandomItem(random, id, 0x80));
      items.back().zorder = id;  // listed at the end
      // A text's raster is made as it is measured, a frame ahead.
      if (items.back().type == MIVO_GRAPHIC_TEXT) {
        items.back().type = MIVO_GRAPHIC_LINE;
      }
      render.UpdateItem(items.back());
    }
  };
  auto Frame = [](MivoWhiteboardRender& r, Canvas& c) {
    Fill(c, 0xfff1f3f4);
    r.OnPaint(c.graphics(), c.dc());
  };
  auto matches_fresh = [&] {
    RasterSwitch fresh(kBoard, true);
    fresh.SetLayout(RectF(0, 0, kW, kH), RectF(0, 0, kW, kH), true);
    for (const GraphicParam& p : items) fresh.UpdateItem(p);
    Frame(fresh, fresh_canvas);
    return LargestChannelDifference(canvas, fresh_canvas) == 0;
  };
  deliver(1, 10);
  Frame(render, canvas);
  const uint64_t first = render.tiles_painted();
  EXPECT_TRUE(matches_fresh());
  deliver(100, 120);
  Frame(render, canvas);
  EXPECT_EQ(first, render.tiles_painted());
  EXPECT_TRUE(matches_fresh());
  deliver(300, 120);
  Frame(render, canvas);
  EXPECT_EQ(first, render.tiles_painted());
  EXPECT_TRUE(matches_fresh());

  // An item drawn locally stays live above the items that arrive after it
  // started; once it settles, they do not all lie above the tiles.
  GraphicParam mine = view_testing::RemoteLine(900, 10, 40, 40);
  mine.zorder = 1000;
  mine.operate_finished = false;
  mine.operate_timeout = UINT64_MAX;
  render.UpdateItem(mine);
  items.push_back(mine);
  Frame(render, canvas);
  deliver(1001, 60);
  Frame(render, canvas);
  mine.operate_finished = true;
  render.UpdateItem(mine);
  items[items.size() - 61] = mine;
  Frame(render, canvas);
  EXPECT_TRUE(matches_fresh());
}

INSTANTIATE_TEST_SUITE_P(MivoWhiteboardRender, ItemsArrivingTogether,
                         testing::Values(size_t{0}, size_t{64} << 10),
                         [](const testing::TestParamInfo<size_t>& info) {
                           return info.param == 0 ? std::string("WholeBudget")
                                                  : std::string("SmallBudget");
                         });

// `count` items of RandomItem spread over a 1000 x 1000 board, and the
// same at twice the scale, as the room gives them for a view twice as
// large.
std::vector<GraphicParam> BoardItems(float scale, uint64_t count = 150) {
  std::mt19937 random(7);
  std::vector<GraphicParam> items;
  for (uint64_t id = 1; id <= count; ++id) {
    GraphicParam p = RandomItem(random, id, 0x80);
    p.pos = PointF(p.pos.X * scale, p.pos.Y * 1.5f * scale);
    for (PointF& point : p.points) point = PointF(point.X * scale, point.Y * scale);
    items.push_back(p);
  }
  return items;
}

void PaintFrame(MivoWhiteboardRender& render, Canvas& canvas) {
  Fill(canvas, 0xfff1f3f4);
  render.OnPaint(canvas.graphics(), canvas.dc());
}

// A view of kZoomWidth x kZoomHeight (not whole tiles) of the `count`
// items of BoardItems(1), painted once, then zoomed to 2 with a share of
// 1 ms a frame for work that may wait; returns the room's answer in the
// new sizes, delivered.
constexpr int kZoomWidth = 1000, kZoomHeight = 700;
std::vector<GraphicParam> ZoomedToTwo(RasterSwitch& render, Canvas& canvas,
                                      uint64_t count = 150) {
  render.SetLayout(RectF(0, 0, kZoomWidth, kZoomHeight),
                   RectF(0, 0, kZoomWidth, kZoomHeight), true);
  for (const GraphicParam& p : BoardItems(1, count)) render.UpdateItem(p);
  PaintFrame(render, canvas);
  render.SetFrameWork(1, 1);
  render.SetScale(2);
  std::vector<GraphicParam> zoomed = BoardItems(2, count);
  for (const GraphicParam& p : zoomed) render.UpdateItem(p);
  return zoomed;
}

// `fresh` given `zoomed` at scale 2 from the start, as ZoomedToTwo's view,
// and painted into `canvas`.
void PaintFreshAtTwo(RasterSwitch& fresh,
                     const std::vector<GraphicParam>& zoomed, Canvas& canvas) {
  fresh.SetLayout(RectF(0, 0, kZoomWidth, kZoomHeight),
                  RectF(0, 0, kZoomWidth, kZoomHeight), true);
  fresh.SetScale(2);
  for (const GraphicParam& p : zoomed) fresh.UpdateItem(p);
  PaintFrame(fresh, canvas);
}

// A drag with no tool from `from` to `to` (view pixels): a pan.
void Pan(MivoWhiteboardRender& render, PointF from, PointF to) {
  mwhost_set_async_key_state(mw::VK_LBUTTON, 1);
  render.OnLButtonDown(from, nullptr);
  render.OnMouseMove(to);
  mwhost_set_async_key_state(mw::VK_LBUTTON, 0);
  render.OnLButtonUp(to);
}

// A pan of `render` (its ring of tiles around the view painted) from
// `from` to `to` shows tiles painted already, and the frame of `fresh`
// panned alike.
void PanShowsTheRingAsAFreshRenderer(RasterSwitch& render, PointF from,
                                     PointF to, RasterSwitch& fresh,
                                     Canvas& canvas, Canvas& fresh_canvas) {
  Pan(render, from, to);
  const uint64_t painted = render.tiles_painted();
  PaintFrame(render, canvas);
  EXPECT_EQ(painted, render.tiles_painted());
  Pan(fresh, PointF(0, 0), render.GetPan());
  ASSERT_TRUE(fresh.GetPan().Equals(render.GetPan()));
  PaintFrame(fresh, fresh_canvas);
  EXPECT_EQ(0, LargestChannelDifference(canvas, fresh_canvas));
}

// A zoom shows the drawing of the old scale at once, scaled, then paints
// the tiles of the new scale a few per frame. The settled frame is the one
// a renderer given the items at the new scale shows, and the room's answer
// in the new sizes paints nothing again; a different answer wins.
TEST(MivoWhiteboardRender, ZoomShowsTheOldDrawingScaledThenSharpensTileByTile) {
  Started started;
  Recorder recorder;
  constexpr int kW = 1000, kH = 700;
  Canvas canvas(kW, kH), before(kW, kH), fresh_canvas(kW, kH);
  RasterSwitch render(kBoard, true);
  render.SetLayout(RectF(0, 0, kW, kH), RectF(0, 0, kW, kH), true);
  for (const GraphicParam& p : BoardItems(1)) render.UpdateItem(p);
  PaintFrame(render, before);
  const int old_dx = static_cast<int>(render.PaintOffset().X);
  const int old_dy = static_cast<int>(render.PaintOffset().Y);

  // Work that may wait: one raster a frame.
  render.SetFrameWork(0, 0);
  recorder.calls.clear();
  render.SetScale(2);
  EXPECT_EQ((std::vector<std::string>{"SetSize(77 2000,1400)",
                                      "SetViewportSize(77 2000,1400)",
                                      "LoadCurrentGraphics(77 0,0)"}),
            recorder.calls);
  const uint64_t painted = render.tiles_painted();
  PaintFrame(render, canvas);
  EXPECT_EQ(painted, render.tiles_painted());
  EXPECT_TRUE(render.HasPreview());
  // Every pixel shows the old frame's pixel under its centre.
  const int dx = static_cast<int>(render.PaintOffset().X);
  const int dy = static_cast<int>(render.PaintOffset().Y);
  int differing = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const int ox = static_cast<int>(std::floor((x - dx + 0.5) / 2)) + old_dx;
      const int oy = static_cast<int>(std::floor((y - dy + 0.5) / 2)) + old_dy;
      differing += canvas.at(x, y) != before.at(ox, oy);
    }
  }
  EXPECT_EQ(0, differing);
  // The view's timer gets the frames that go on with the tiles.
  SignalCounter counter(render);
  render.OnTimer();
  EXPECT_EQ(1, counter.frames);

  // The tiles of the new scale come a few a frame, never all at once.
  uint64_t most = 0;
  int frames_painting = 0;
  for (int i = 0; i < 5000 && render.HasPendingTiles(); ++i) {
    const uint64_t was = render.tiles_painted();
    PaintFrame(render, canvas);
    most = std::max(most, render.tiles_painted() - was);
    frames_painting += render.tiles_painted() > was;
  }
  EXPECT_FALSE(render.HasPendingTiles());
  EXPECT_FALSE(render.HasPreview());
  render.OnTimer();
  EXPECT_EQ(1, counter.frames);
  EXPECT_GT(frames_painting, 1);
  EXPECT_LT(most, render.tiles_painted() - painted);

  const std::vector<GraphicParam> zoomed = BoardItems(2);
  RasterSwitch fresh(kBoard, true);
  PaintFreshAtTwo(fresh, zoomed, fresh_canvas);
  EXPECT_EQ(0, LargestChannelDifference(canvas, fresh_canvas));

  // The room's answer in the new sizes.
  const uint64_t settled = render.tiles_painted();
  for (const GraphicParam& p : zoomed) render.UpdateItem(p);
  PaintFrame(render, canvas);
  EXPECT_EQ(settled, render.tiles_painted());
  EXPECT_EQ(0, LargestChannelDifference(canvas, fresh_canvas));
  // One item the room puts elsewhere.
  GraphicParam moved = zoomed[3];
  moved.pos.X += 10;
  render.UpdateItem(moved);
  fresh.UpdateItem(moved);
  PaintFrame(render, canvas);
  PaintFrame(fresh, fresh_canvas);
  EXPECT_TRUE(render.FindItem(moved.graphic_id)->GetPosition().Equals(moved.pos));
  EXPECT_EQ(0, LargestChannelDifference(canvas, fresh_canvas));
}

// With a share of each frame for work that may wait, a zoom's tiles come
// in batches (their rasters drawn side by side until the share is spent,
// the tiles blended in bands), first only their parts in view; the frames
// end as a fresh renderer's, and after the idle frames have painted the
// rest of the tiles at the view's edges, a pan that shows it paints
// nothing and shows the same.
TEST(MivoWhiteboardRender, ZoomInBatchesEndsAsAFreshRendererAndSoDoesAPan) {
  Started started;
  Recorder recorder;
  // Not whole tiles: the view ends inside tiles, at a corner too.
  constexpr int kW = kZoomWidth, kH = kZoomHeight;
  Canvas canvas(kW, kH), fresh_canvas(kW, kH);
  RasterSwitch render(kBoard, true);
  const std::vector<GraphicParam> zoomed = ZoomedToTwo(render, canvas);
  for (int i = 0; i < 5000 && render.HasPreview(); ++i) {
    PaintFrame(render, canvas);
  }
  EXPECT_FALSE(render.HasPreview());
  RasterSwitch fresh(kBoard, true);
  PaintFreshAtTwo(fresh, zoomed, fresh_canvas);
  EXPECT_EQ(0, LargestChannelDifference(canvas, fresh_canvas));

  for (int i = 0; i < 5000 && render.HasPendingTiles(); ++i) {
    PaintFrame(render, canvas);
  }
  EXPECT_FALSE(render.HasPendingTiles());
  // The view moves right and down by less than a tile.
  PanShowsTheRingAsAFreshRenderer(render, PointF(500, 350), PointF(350, 230),
                                  fresh, canvas, fresh_canvas);
}

// After a zoom every item is filed afresh; with many items their boxes are
// found side by side. Each item is then drawn where it stands: the frame
// is the one of a renderer given the items a hundred a frame, which files
// them one by one.
TEST(MivoWhiteboardRender, AZoomOfManyItemsFilesEachWhereItStands) {
  Started started;
  Recorder recorder;
  constexpr int kW = kZoomWidth, kH = kZoomHeight;
  Canvas canvas(kW, kH), fresh_canvas(kW, kH);
  RasterSwitch render(kBoard, true);
  const std::vector<GraphicParam> zoomed = ZoomedToTwo(render, canvas, 700);
  for (int i = 0; i < 5000 && render.HasPreview(); ++i) {
    PaintFrame(render, canvas);
  }
  ASSERT_FALSE(render.HasPreview());
  RasterSwitch fresh(kBoard, true);
  fresh.SetLayout(RectF(0, 0, kW, kH), RectF(0, 0, kW, kH), true);
  fresh.SetScale(2);
  for (size_t i = 0; i < zoomed.size(); ++i) {
    fresh.UpdateItem(zoomed[i]);
    if (i % 100 == 99) PaintFrame(fresh, fresh_canvas);
  }
  for (int i = 0; i < 5000; ++i) {
    PaintFrame(fresh, fresh_canvas);
    if (!fresh.HasPendingTiles()) break;
  }
  EXPECT_EQ(0, LargestChannelDifference(canvas, fresh_canvas));
}

// While a zoom's tiles in view are painted, an item that crosses the
// view's top or bottom edge is drawn in the background only in the rows
// those tiles reach; the idle frames that paint the tiles around the view
// draw it whole. The frames are a fresh renderer's all along, and so is a
// pan after them.
TEST(MivoWhiteboardRender, AZoomDrawsOnlyThePartsOfItemsTheViewShowsFirst) {
  Started started;
  Recorder recorder;
  if (MivoWorkerPool::Shared().helpers() == 0) {
    GTEST_SKIP() << "no helpers to draw in the background";
  }
  constexpr int kW = kZoomWidth, kH = kZoomHeight;
  Canvas canvas(kW, kH), fresh_canvas(kW, kH);
  RasterSwitch render(kBoard, true);
  render.SetLayout(RectF(0, 0, kW, kH), RectF(0, 0, kW, kH), true);
  // Down the middle of the view; at 2 (the view's middle kept) well past
  // its top and bottom edges.
  GraphicParam line = RemoteLine(1, 1, 500, 100);
  line.points = {PointF(0, 0), PointF(0, 1000)};
  render.UpdateItem(line);
  PaintFrame(render, canvas);
  render.SetFrameWork(1, 1);
  render.SetScale(2);
  GraphicParam zoomed = line;
  zoomed.pos = PointF(1000, 200);
  zoomed.points = {PointF(0, 0), PointF(0, 2000)};
  render.UpdateItem(zoomed);
  const size_t whole = MivoItemRaster::BytesFor(*render.FindItem(1));
  ASSERT_GT(whole, 0u);

  for (int i = 0; i < 5000 && render.HasPreview(); ++i) {
    PaintFrame(render, canvas);
  }
  ASSERT_FALSE(render.HasPreview());
  RasterSwitch fresh(kBoard, true);
  PaintFreshAtTwo(fresh, {zoomed}, fresh_canvas);
  EXPECT_EQ(0, LargestChannelDifference(canvas, fresh_canvas));
  // The view shows 700 of the line's 2000 units.
  EXPECT_GT(render.GetRasterBytes(), 0u);
  EXPECT_LT(render.GetRasterBytes(), whole / 2);

  for (int i = 0; i < 5000 && render.HasPendingTiles(); ++i) {
    PaintFrame(render, canvas);
  }
  EXPECT_FALSE(render.HasPendingTiles());
  EXPECT_EQ(whole, render.GetRasterBytes());
  // The view moves down by less than a tile.
  PanShowsTheRingAsAFreshRenderer(render, PointF(500, 350), PointF(500, 150),
                                  fresh, canvas, fresh_canvas);
}

// The view scrolls while a zoom's tiles in view are painted, a tile a
// frame: an item drawn so far only in the rows the old view showed is
// drawn in the rows the new view shows, and the view sharpens into a
// fresh renderer's frame of the same scale and scroll.
TEST(MivoWhiteboardRender, AScrollWhileAZoomSharpensDrawsTheRowsTheViewShowsNow) {
  Started started;
  Recorder recorder;
  MivoWorkerPool& pool = MivoWorkerPool::Shared();
  if (pool.helpers() == 0) {
    GTEST_SKIP() << "no helpers to draw in the background";
  }
  constexpr int kW = kZoomWidth, kH = kZoomHeight;
  const RectF view(0, 0, kW, kH), content(0, 0, kW, 3 * kH);
  Canvas canvas(kW, kH), fresh_canvas(kW, kH);
  RasterSwitch render(kBoard, true);
  render.SetLayout(view, content, true);
  // Down the middle of the view; at 2 well past its top and bottom edges.
  GraphicParam line = RemoteLine(1, 1, 500, 100);
  line.points = {PointF(0, 0), PointF(0, 1000)};
  render.UpdateItem(line);
  PaintFrame(render, canvas);
  // The least share of work a frame: one tile in view gets ready a frame,
  // the middle one first.
  render.SetFrameWork(1e-6, 0);
  render.SetScale(2);
  GraphicParam zoomed = line;
  zoomed.pos = PointF(1000, 200);
  zoomed.points = {PointF(0, 0), PointF(0, 2000)};
  render.UpdateItem(zoomed);
  PaintFrame(render, canvas);  // the preview alone
  PaintFrame(render, canvas);  // orders the line's rows in view
  { worker_pool_testing::HeldHelpers drawn(pool); }
  PaintFrame(render, canvas);  // takes them; the middle tile sharpens
  ASSERT_TRUE(render.HasPreview());
  ASSERT_GT(render.GetRasterBytes(), 0u);
  ASSERT_LT(render.GetRasterBytes(),
            MivoItemRaster::BytesFor(*render.FindItem(1)));

  // 300 units down: the line's rows below the old view are wanted now.
  const float down = 300.0f / (2 * content.Height);
  render.SetScrollPercent(0, down);
  for (int i = 0; i < 200 && render.HasPreview(); ++i) {
    PaintFrame(render, canvas);
    worker_pool_testing::HeldHelpers drawn_meanwhile(pool);
  }
  EXPECT_FALSE(render.HasPreview());
  RasterSwitch fresh(kBoard, true);
  fresh.SetLayout(view, content, true);
  fresh.SetScale(2);
  fresh.UpdateItem(zoomed);
  fresh.SetScrollPercent(0, down);
  PaintFrame(fresh, fresh_canvas);
  EXPECT_EQ(0, LargestChannelDifference(canvas, fresh_canvas));
}

// Zoomed out, the board is smaller than the view and in its middle: the
// view shows all of it there, as a view of the board's size at scale 1
// does (items drawn directly at another offset may round by a unit),
// whether the settled items come from tiles or are drawn directly.
TEST(MivoWhiteboardRender, ZoomedOutTheWholeBoardShowsInTheMiddleOfTheView) {
  Started started;
  Recorder recorder;
  constexpr int kW = kZoomWidth, kH = kZoomHeight;
  for (const bool rasters : {true, false}) {
    SCOPED_TRACE(rasters);
    RasterSwitch zoomed_out(kBoard, rasters), board_sized(kBoard, rasters);
    zoomed_out.SetLayout(RectF(0, 0, kW, kH), RectF(0, 0, kW, kH), true);
    zoomed_out.SetScale(0.5f);
    board_sized.SetLayout(RectF(0, 0, kW / 2, kH / 2),
                          RectF(0, 0, kW / 2, kH / 2), true);
    for (const GraphicParam& p : BoardItems(0.5f)) {
      zoomed_out.UpdateItem(p);
      board_sized.UpdateItem(p);
    }
    Canvas canvas(kW, kH), board_canvas(kW / 2, kH / 2);
    for (int i = 0; i < 5000; ++i) {
      PaintFrame(zoomed_out, canvas);
      if (!zoomed_out.HasPendingTiles()) break;
    }
    PaintFrame(board_sized, board_canvas);
    ASSERT_TRUE(zoomed_out.PaintOffset().Equals(PointF(kW / 4, kH / 4)));
    // The middle of the view, beside the board-sized view.
    Canvas middle(kW / 2, kH / 2);
    for (int y = 0; y < kH / 2; ++y) {
      std::copy_n(canvas.pixels() + (y + kH / 4) * kW + kW / 4, kW / 2,
                  const_cast<uint32_t*>(middle.pixels()) + y * (kW / 2));
    }
    EXPECT_LE(LargestChannelDifference(middle, board_canvas), 1);
  }
}

// Zooms to the ends of the float range, each back to 1, with the room's
// answer in the new sizes and frames between (the sanitizers' build halts
// on any undefined behaviour): at 1 again the view shows what a fresh
// renderer shows.
TEST(MivoWhiteboardRender, ZoomsToTheEndsOfTheFloatRangeAndBackAreHarmless) {
  Started started;
  Recorder recorder;
  constexpr int kW = kZoomWidth, kH = kZoomHeight;
  Canvas canvas(kW, kH), fresh_canvas(kW, kH);
  RasterSwitch render(kBoard, true);
  render.SetLayout(RectF(0, 0, kW, kH), RectF(0, 0, kW, kH), true);
  const std::vector<GraphicParam> items = BoardItems(1, 40);
  auto settle_at = [&](float scale) {
    render.SetScale(scale);
    for (const GraphicParam& p : BoardItems(scale, 40)) render.UpdateItem(p);
    for (int i = 0; i < 5000; ++i) {
      PaintFrame(render, canvas);
      if (!render.HasPendingTiles()) break;
    }
  };
  for (const GraphicParam& p : items) render.UpdateItem(p);
  for (const float scale : {1e34f, 1e36f, 1e38f, 3e38f, 1e-38f, 1e-44f}) {
    SCOPED_TRACE(scale);
    settle_at(scale);
    settle_at(1);
  }
  RasterSwitch fresh(kBoard, true);
  fresh.SetLayout(RectF(0, 0, kW, kH), RectF(0, 0, kW, kH), true);
  for (const GraphicParam& p : items) fresh.UpdateItem(p);
  PaintFrame(fresh, fresh_canvas);
  EXPECT_EQ(0, LargestChannelDifference(canvas, fresh_canvas));
}

// Long strokes (curves of more segments than the drawing layer strokes
// whole) crossing the view's top and bottom edges after a zoom paint the
// pixels a fresh renderer's whole rasters give: the drawing layer strokes
// only what reaches its target of such curves, so the rows of only a part
// of them would round differently.
TEST(MivoWhiteboardRender, AZoomPaintsLongStrokesAcrossTheViewsEdgesAsAFreshRenderer) {
  Started started;
  Recorder recorder;
  if (MivoWorkerPool::Shared().helpers() == 0) {
    GTEST_SKIP() << "no helpers to draw in the background";
  }
  constexpr int kW = kZoomWidth, kH = kZoomHeight;
  Canvas canvas(kW, kH), fresh_canvas(kW, kH);
  RasterSwitch render(kBoard, true);
  render.SetLayout(RectF(0, 0, kW, kH), RectF(0, 0, kW, kH), true);
  // Zig-zags down the view, and at 2 well past its top and bottom edges.
  auto strokes = [](float scale) {
    std::vector<GraphicParam> out;
    for (uint64_t id = 1; id <= 3; ++id) {
      GraphicParam p = RemoteLine(id, id, (200.0f + 250 * id) * scale,
                                  -20 * scale);
      p.type = MIVO_GRAPHIC_PATH;
      p.size = 3 + 2 * static_cast<int>(id);
      p.color = id == 2 ? 0x80c03010u : 0xff2050a0u;
      p.points.clear();
      for (int i = 0; i < 300 + 60 * static_cast<int>(id); ++i) {
        p.points.emplace_back((0.7f * i + 13.0f * (i % 3)) * scale,
                              (i % 2 ? 900.0f + 37 * id : 0.0f) * scale);
      }
      out.push_back(p);
    }
    return out;
  };
  for (const GraphicParam& p : strokes(1)) render.UpdateItem(p);
  PaintFrame(render, canvas);
  render.SetFrameWork(1, 1);
  // There and back, the room's answer delivered each time.
  for (const float scale : {2.0f, 1.0f}) {
    render.SetScale(scale);
    for (const GraphicParam& p : strokes(scale)) render.UpdateItem(p);
    for (int i = 0; i < 5000 && render.HasPendingTiles(); ++i) {
      PaintFrame(render, canvas);
    }
    ASSERT_FALSE(render.HasPendingTiles());
  }
  RasterSwitch fresh(kBoard, true);
  fresh.SetLayout(RectF(0, 0, kW, kH), RectF(0, 0, kW, kH), true);
  for (const GraphicParam& p : strokes(1)) fresh.UpdateItem(p);
  PaintFrame(fresh, fresh_canvas);
  EXPECT_EQ(0, LargestChannelDifference(canvas, fresh_canvas));
}

// ZoomedToTwo with the pool's helpers held until the frames have ordered
// the rasters of the tiles in view and `meanwhile` has changed the view or
// the items (given the room's answer); then frames until no tile waits.
// Returns the items as `meanwhile` left them.
std::vector<GraphicParam> ZoomWithRastersOnTheWay(
    RasterSwitch& render, Canvas& canvas,
    const std::function<void(std::vector<GraphicParam>&)>& meanwhile) {
  std::vector<GraphicParam> items = ZoomedToTwo(render, canvas);
  {
    worker_pool_testing::HeldHelpers held(MivoWorkerPool::Shared());
    PaintFrame(render, canvas);  // the preview only
    PaintFrame(render, canvas);  // orders the rasters of the tiles in view
    EXPECT_TRUE(render.HasPreview());
    meanwhile(items);
  }
  for (int i = 0; i < 5000 && render.HasPendingTiles(); ++i) {
    PaintFrame(render, canvas);
  }
  EXPECT_FALSE(render.HasPendingTiles());
  EXPECT_FALSE(render.HasPreview());
  return items;
}

// A zoom's rasters are drawn in the background from copies of the items.
// Items that change or go while theirs are on the way paint as they are
// now once the frames settle, and no tile waits for a raster of what an
// item was.
TEST(MivoWhiteboardRender, ItemsChangedWhileTheirRastersAreOnTheWayPaintAsTheyAreNow) {
  Started started;
  Recorder recorder;
  constexpr int kW = kZoomWidth, kH = kZoomHeight;
  Canvas canvas(kW, kH), fresh_canvas(kW, kH);
  RasterSwitch render(kBoard, true);
  const std::vector<GraphicParam> zoomed = ZoomWithRastersOnTheWay(
      render, canvas, [&render](std::vector<GraphicParam>& items) {
        for (size_t i = 0; i < items.size(); i += 3) {
          items[i].pos.X += 25;
          items[i].color ^= 0x00ff0000u;
          render.UpdateItem(items[i]);
        }
        render.RemoveItem(items[1].graphic_id);
        items.erase(items.begin() + 1);
      });
  RasterSwitch fresh(kBoard, true);
  PaintFreshAtTwo(fresh, zoomed, fresh_canvas);
  EXPECT_EQ(0, LargestChannelDifference(canvas, fresh_canvas));
}

// A renderer destroyed while its rasters are on their way leaves the
// helpers nothing of it: the orders not begun are dropped, and the helpers
// go on with other work.
TEST(MivoWhiteboardRender, ARendererGoneWhileItsRastersAreOnTheWayLeavesNothing) {
  Started started;
  Recorder recorder;
  Canvas canvas(kZoomWidth, kZoomHeight);
  auto render = std::make_unique<RasterSwitch>(kBoard, true);
  ZoomedToTwo(*render, canvas);
  {
    worker_pool_testing::HeldHelpers held(MivoWorkerPool::Shared());
    PaintFrame(*render, canvas);  // the preview only
    PaintFrame(*render, canvas);  // orders the rasters of the tiles in view
    EXPECT_TRUE(render->HasPendingTiles());
    render.reset();
  }
  // Every helper is held again (HeldHelpers checks it) only once each
  // took and ended the jobs posted before.
  worker_pool_testing::HeldHelpers again(MivoWorkerPool::Shared());
}

// A pen of many points may still make a small raster; the copy of it that
// goes to a helper is as large as its points. The rasters on their way
// hold their copies until drawn, so the copies are bounded as well as the
// rasters: the frames order no more copies than the limit, whatever the
// items in view hold.
TEST(MivoWhiteboardRender, CopiesOnTheirWayStayWithinTheirLimit) {
  Started started;
  Recorder recorder;
  struct Render : RasterSwitch {
    using RasterSwitch::RasterSwitch;
    void SetOrderLimit(size_t bytes) {
      settled_.SetOrderLimitForTesting(bytes);
    }
    // The point bytes of the items whose rasters are on their way: what
    // their copies hold at least.
    size_t PointBytesOnTheWay() const {
      size_t bytes = 0;
      for (const MivoGraphicItemBase* item :
           settled_.ItemsOnTheirWayForTesting()) {
        bytes += item->GetPoints().size() * sizeof(PointF);
      }
      return bytes;
    }
    size_t orders() const {
      return settled_.ItemsOnTheirWayForTesting().size();
    }
  };
  constexpr int kW = 1000, kH = 700;
  constexpr size_t kLimit = size_t{4} << 20;
  Canvas canvas(kW, kH);
  Render render(kBoard, true);
  render.SetOrderLimit(kLimit);
  render.SetLayout(RectF(0, 0, kW, kH), RectF(0, 0, kW, kH), true);
  PaintFrame(render, canvas);  // tiles to keep as the preview
  render.SetFrameWork(1, 1);
  render.SetScale(2);
  // Knots of 32768 points (a quarter MiB each) in eight tiles in view
  // (canvas 500 to 1500 by 350 to 1050 at this scale), three a tile: 6 MiB.
  uint64_t id = 1;
  size_t point_bytes = 0;
  for (int row = 0; row < 2; ++row) {
    for (int column = 0; column < 4; ++column) {
      for (int k = 0; k < 3; ++k, ++id) {
        GraphicParam p;
        p.graphic_id = id;
        p.type = MIVO_GRAPHIC_PATH;
        p.zorder = id;
        p.size = 2;
        p.color = 0xff3060c0u;
        p.operate_finished = true;
        p.pos = PointF(540.0f + 256 * column + 20 * k, 400.0f + 256 * row);
        for (int i = 0; i < 32768; ++i) {
          p.points.emplace_back(static_cast<float>(i % 2),
                                static_cast<float>((i / 2) % 2));
        }
        point_bytes += p.points.size() * sizeof(PointF);
        render.UpdateItem(p);
      }
    }
  }
  ASSERT_GT(point_bytes, kLimit);
  worker_pool_testing::HeldHelpers held(MivoWorkerPool::Shared());
  if (MivoWorkerPool::Shared().helpers() == 0) GTEST_SKIP() << "no helpers";
  PaintFrame(render, canvas);  // the preview only
  PaintFrame(render, canvas);  // orders the rasters of the tiles in view
  EXPECT_GT(render.orders(), 0u);
  EXPECT_LE(render.PointBytesOnTheWay(), kLimit);
}

// Whatever happens to the view while a zoom's rasters are on their way
// (another zoom, a Clear and the items again, a scroll, a new layout), the
// frames settle as a fresh renderer given the same shows them.
struct WhileOnTheWay {
  const char* name;
  float scale;  // the scale the view ends at
  bool clear;
  float scroll;
  bool relayout;
};
class ViewChangesWhileRastersAreOnTheWay
    : public testing::TestWithParam<WhileOnTheWay> {};
TEST_P(ViewChangesWhileRastersAreOnTheWay, FramesSettleAsAFreshRenderer) {
  const WhileOnTheWay& c = GetParam();
  Started started;
  Recorder recorder;
  constexpr int kW = kZoomWidth, kH = kZoomHeight;
  Canvas canvas(kW, kH), fresh_canvas(kW, kH);
  RasterSwitch render(kBoard, true);
  const std::vector<GraphicParam> items = ZoomWithRastersOnTheWay(
      render, canvas, [&](std::vector<GraphicParam>& now) {
        if (c.scale != 2) {
          render.SetScale(c.scale);
          now = BoardItems(c.scale);
          for (const GraphicParam& p : now) render.UpdateItem(p);
        }
        if (c.clear) {
          render.Clear();
          for (const GraphicParam& p : now) render.UpdateItem(p);
        }
        if (c.scroll != 0) render.SetScrollPercent(c.scroll, c.scroll);
        if (c.relayout) {
          render.SetLayout(RectF(0, 0, kW, kH), RectF(0, 0, kW * 2, kH * 2),
                           true);
        }
        PaintFrame(render, canvas);
      });
  RasterSwitch fresh(kBoard, true);
  fresh.SetLayout(RectF(0, 0, kW, kH), RectF(0, 0, kW, kH), true);
  fresh.SetScale(c.scale);
  for (const GraphicParam& p : items) fresh.UpdateItem(p);
  if (c.scroll != 0) fresh.SetScrollPercent(c.scroll, c.scroll);
  if (c.relayout) {
    fresh.SetLayout(RectF(0, 0, kW, kH), RectF(0, 0, kW * 2, kH * 2), true);
  }
  PaintFrame(fresh, fresh_canvas);
  EXPECT_EQ(render.GetScale(), fresh.GetScale());
  EXPECT_TRUE(render.PaintOffset().Equals(fresh.PaintOffset()));
  EXPECT_EQ(0, LargestChannelDifference(canvas, fresh_canvas));
}
INSTANTIATE_TEST_SUITE_P(
    MivoWhiteboardRender, ViewChangesWhileRastersAreOnTheWay,
    testing::Values(WhileOnTheWay{"ZoomAgain", 4, false, 0, false},
                    WhileOnTheWay{"ZoomBack", 1, false, 0, false},
                    WhileOnTheWay{"Clear", 2, true, 0, false},
                    WhileOnTheWay{"Scroll", 2, false, 0.3f, false},
                    WhileOnTheWay{"Relayout", 2, false, 0, true}),
    [](const testing::TestParamInfo<WhileOnTheWay>& info) {
      return std::string(info.param.name);
    });

// A frame paints only the part of a tile in view, and the rest is painted
// ahead only over a plain board: with a page under part of the view the
// rest of the tiles at the view's edges stays unpainted. A zoom out then
// shows the old tiles as the preview; where a tile was never painted the
// preview must show what the frame holds there, or the drawing, never the
// tile's unpainted memory.
TEST(MivoWhiteboardRender, ZoomOutPreviewShowsNoUnpaintedPartOfATile) {
  Started started;
  Recorder recorder;
  constexpr int kW = 1000, kH = 700;  // the view ends inside tiles
  constexpr uint32_t kBackground = 0xfff1f3f4;
  Canvas canvas(kW, kH), before(kW, kH), fresh_canvas(kW, kH);
  // A page in the top-left corner: the board is not plain.
  auto paint_with_page = [](MivoWhiteboardRender& r, Canvas& c) {
    Fill(c, kBackground);
    uint32_t* pixels = const_cast<uint32_t*>(c.pixels());
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 40; ++x) {
        pixels[y * c.width() + x] = 0xff000000u | (x * 5) << 16 | (y * 5);
      }
    }
    r.OnPaint(c.graphics(), c.dc());
  };
  RasterSwitch render(kBoard, true);
  render.SetLayout(RectF(0, 0, kW, kH), RectF(0, 0, kW, kH), true);
  render.SetScale(2);
  const std::vector<GraphicParam> zoomed = BoardItems(2);
  for (const GraphicParam& p : zoomed) render.UpdateItem(p);
  for (int i = 0; i < 5000; ++i) {
    paint_with_page(render, before);
    if (!render.HasPendingTiles()) break;
  }
  ASSERT_FALSE(render.HasPendingTiles());
  const int old_dx = static_cast<int>(render.PaintOffset().X);
  const int old_dy = static_cast<int>(render.PaintOffset().Y);

  // The drawing at the old scale beyond the old view: a renderer with the
  // same items whose view lies further right and down.
  RasterSwitch fresh(kBoard, true);
  fresh.SetLayout(RectF(0, 0, kW, kH), RectF(0, 0, kW, kH), true);
  fresh.SetScale(2);
  for (const GraphicParam& p : zoomed) fresh.UpdateItem(p);
  mwhost_set_async_key_state(mw::VK_LBUTTON, 1);
  fresh.OnLButtonDown(PointF(600, 400), nullptr);
  fresh.OnMouseMove(PointF(100, 100));
  mwhost_set_async_key_state(mw::VK_LBUTTON, 0);
  fresh.OnLButtonUp(PointF(100, 100));
  PaintFrame(fresh, fresh_canvas);
  const int fresh_dx = static_cast<int>(fresh.PaintOffset().X);
  const int fresh_dy = static_cast<int>(fresh.PaintOffset().Y);
  ASSERT_LT(fresh_dx, old_dx - kW / 4);
  ASSERT_LT(fresh_dy, old_dy - kH / 4);

  render.SetScale(1);
  PaintFrame(render, canvas);
  ASSERT_TRUE(render.HasPreview());
  const int dx = static_cast<int>(render.PaintOffset().X);
  const int dy = static_cast<int>(render.PaintOffset().Y);
  int checked = 0, wrong = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      // The old canvas point under the pixel's centre.
      const int cx = static_cast<int>(std::floor((x - dx + 0.5) * 2));
      const int cy = static_cast<int>(std::floor((y - dy + 0.5) * 2));
      const int ox = cx + old_dx, oy = cy + old_dy;
      if (ox >= 0 && ox < kW && oy >= 0 && oy < kH) {
        wrong += canvas.at(x, y) != before.at(ox, oy);
        continue;
      }
      const int fx = cx + fresh_dx, fy = cy + fresh_dy;
      if (fx < 0 || fx >= kW || fy < 0 || fy >= kH) continue;
      ++checked;
      const uint32_t pixel = canvas.at(x, y);
      wrong += pixel != kBackground && pixel != fresh_canvas.at(fx, fy);
    }
  }
  EXPECT_GT(checked, 0);
  EXPECT_EQ(0, wrong);
}

// Items so large that the rasters one tile needs exceed the whole raster
// budget: after a zoom the view still gets sharp, and the work ahead of it
// (the ring, the parts of the tiles in view outside it) gives up instead of
// waiting for room for good, so an idle view stops asking for frames.
TEST(MivoWhiteboardRender, WorkAheadThatNoBudgetHoldsEnds) {
  Started started;
  Recorder recorder;
  constexpr int kW = 1000, kH = 700;
  Canvas canvas(kW, kH);
  RasterSwitch render(kBoard, true);
  render.SetLayout(RectF(0, 0, kW, kH), RectF(0, 0, kW, kH), true);
  // Four rectangles across the view: at scale 2 each raster is about 9 MB,
  // and a tile touching all four needs about 35 MB.
  std::vector<GraphicParam> items;
  for (uint64_t id = 1; id <= 4; ++id) {
    GraphicParam p;
    p.graphic_id = id;
    p.type = MIVO_GRAPHIC_RECT;
    p.zorder = id;
    p.size = 3;
    p.color = 0xff000000u | static_cast<uint32_t>(id * 0x304050u);
    p.operate_finished = true;
    p.pos = PointF(20.0f + 10 * id, 20.0f + 10 * id);
    p.points = {PointF(0, 0), PointF(900, 600)};
    items.push_back(p);
  }
  for (const GraphicParam& p : items) render.UpdateItem(p);
  render.SetRasterBudget(size_t{20} << 20);
  PaintFrame(render, canvas);
  render.SetScale(2);
  int frames = 0;
  while (frames < 3000 && render.HasPendingTiles()) {
    PaintFrame(render, canvas);
    ++frames;
  }
  EXPECT_FALSE(render.HasPreview());
  EXPECT_FALSE(render.HasPendingTiles()) << frames << " frames";
}

// Zoomed out, a tile in view holds many items, some of them drawn
// directly (the raster budget is spent), and the frame's share of work is
// spent by looking into the tile alone: every frame still makes rasters,
// so the view settles, into the frame of a renderer given the items at the
// new scale.
TEST(MivoWhiteboardRender, EveryFrameMakesRastersHoweverLongALookUpTakes) {
  Started started;
  Recorder recorder;
  constexpr int kW = 1000, kH = 700;
  constexpr uint64_t kCount = 600;
  Canvas canvas(kW, kH), fresh_canvas(kW, kH);
  RasterSwitch render(kBoard, true);
  render.SetLayout(RectF(0, 0, kW, kH), RectF(0, 0, kW, kH), true);
  for (const GraphicParam& p : BoardItems(1, kCount)) render.UpdateItem(p);
  PaintFrame(render, canvas);
  render.SetRasterBudget(size_t{256} << 10);
  render.SetFrameWork(1e-6, 1e-6);
  render.SetScale(0.5f);
  const std::vector<GraphicParam> zoomed = BoardItems(0.5f, kCount);
  for (const GraphicParam& p : zoomed) render.UpdateItem(p);
  int frames = 0;
  while (frames < 5000 && render.HasPendingTiles()) {
    PaintFrame(render, canvas);
    ++frames;
  }
  EXPECT_FALSE(render.HasPendingTiles()) << frames << " frames";
  RasterSwitch fresh(kBoard, false);
  fresh.SetLayout(RectF(0, 0, kW, kH), RectF(0, 0, kW, kH), true);
  fresh.SetScale(0.5f);
  for (const GraphicParam& p : zoomed) fresh.UpdateItem(p);
  PaintFrame(fresh, fresh_canvas);
  EXPECT_LE(LargestChannelDifference(canvas, fresh_canvas), 1);
}

// Ahead of the view, looking into a tile of many items may spend the
// frame's share alone: the frame then makes one batch of rasters (one for
// each helper and the caller) and leaves the rest to later frames, rather
// than go on for as long as the look-up took. Frames of a large board
// right after its view is sharp stay short, and the next zoom or call of
// the application does not wait behind them.
TEST(MivoWhiteboardRender, WorkAheadAfterALongLookUpMakesOneBatchAFrame) {
  Started started;
  Recorder recorder;
  constexpr int kTile = 256;
  constexpr uint64_t kCount = 12000;
  Canvas canvas(kTile, kTile);
  RasterSwitch render(kBoard, true);
  // One tile in view; the board goes on to its right, where every item
  // lies (in the ring of tiles ahead of the view), each the same line.
  render.SetLayout(RectF(0, 0, kTile, kTile), RectF(0, 0, 4 * kTile, kTile),
                   true);
  render.SetFrameWork(4, 1e-6);
  for (uint64_t id = 1; id <= kCount; ++id) {
    const float x = static_cast<float>(kTile + 20 + id % 160);
    render.UpdateItem(
        RemoteLine(id, id, x, static_cast<float>(40 + (id / 160) % 160)));
  }
  const size_t one = MivoItemRaster::BytesFor(*render.GetItems().front());
  ASSERT_GT(one, 0u);
  int frames = 0;
  while (frames < 100 && render.GetRasterBytes() == 0) {
    PaintFrame(render, canvas);
    ++frames;
  }
  ASSERT_GT(render.GetRasterBytes(), 0u) << frames << " frames";
  const size_t batch =
      static_cast<size_t>(MivoWorkerPool::Shared().helpers()) + 1;
  EXPECT_LE(render.GetRasterBytes() / one, batch);
  EXPECT_TRUE(render.HasPendingTiles());
}

// A tile in view whose rasters the budget cannot hold beside the others'
// is made tile by tile from what the frame found in it when it gathered
// the orders: looking into a tile of a large board costs as much as the
// rasters a frame makes, so a frame looks into it once, not twice.
TEST(MivoWhiteboardRender, AFrameLooksIntoATilePastTheBudgetOnce) {
  Started started;
  Recorder recorder;
  Canvas canvas(kZoomWidth, kZoomHeight);
  RasterSwitch render(kBoard, true);
  const std::vector<GraphicParam> zoomed = ZoomedToTwo(render, canvas, 600);
  const size_t one = MivoItemRaster::BytesFor(*render.GetItems().front());
  ASSERT_GT(one, 0u);
  render.SetRasterBudget(8 * one);
  for (int frame = 0; frame < 400 && render.HasPendingTiles(); ++frame) {
    PaintFrame(render, canvas);
  }
  EXPECT_FALSE(render.HasPendingTiles());
  EXPECT_GT(render.look_ups(), 0u);
  EXPECT_EQ(0u, render.repeated_look_ups());
}

// Past the raster budget, the items a tile still needs are drawn side by
// side into rasters of its rows for that tile alone, rather than one after
// the other on the UI thread: the frame is the one an ample budget gives,
// and the memory beyond the budget is a tile's batch at most.
TEST(MivoWhiteboardRender, ItemsPastTheBudgetArePaintedFromRastersForTheirTile) {
  Started started;
  Recorder recorder;
  constexpr int kW = 1000, kH = 700;
  Canvas canvas(kW, kH), ample_canvas(kW, kH);
  constexpr size_t kBudget = size_t{64} << 10;
  RasterSwitch render(kBoard, true), ample(kBoard, true);
  render.SetRasterBudget(kBudget);
  for (RasterSwitch* r : {&render, &ample}) {
    r->SetLayout(RectF(0, 0, kW, kH), RectF(0, 0, kW, kH), true);
    for (const GraphicParam& p : BoardItems(1)) r->UpdateItem(p);
  }
  PaintFrame(render, canvas);
  PaintFrame(ample, ample_canvas);
  EXPECT_LE(render.GetRasterBytes(), kBudget);
  EXPECT_LT(render.GetPeakRasterBytes(), ample.GetPeakRasterBytes());
  EXPECT_EQ(0, LargestChannelDifference(canvas, ample_canvas));
}

// Past the raster budget, a new item on top of the kept tiles is painted
// over them from a raster made for that once, when it is small; a large
// one (another participant sizes it, up to a raster's largest side) takes
// no memory beyond the budget: its tiles paint again, drawing it directly.
TEST(MivoWhiteboardRender, ALargeItemPastTheBudgetPaintsItsTilesAgain) {
  Started started;
  Recorder recorder;
  constexpr int kW = 1000, kH = 700;
  Canvas canvas(kW, kH), fresh_canvas(kW, kH);
  RasterSwitch render(kBoard, true);
  render.SetLayout(RectF(0, 0, kW, kH), RectF(0, 0, kW, kH), true);
  constexpr size_t kBudget = size_t{1} << 20;
  render.SetRasterBudget(kBudget);
  GraphicParam small = RemoteLine(1, 1, 100, 100);
  render.UpdateItem(small);
  PaintFrame(render, canvas);
  // About 4.5 MB as a raster: more than the budget.
  GraphicParam large;
  large.graphic_id = 2;
  large.type = MIVO_GRAPHIC_RECT;
  large.zorder = 2;
  large.size = 3;
  large.color = 0x80306090u;
  large.operate_finished = true;
  large.pos = PointF(20, 20);
  large.points = {PointF(0, 0), PointF(1100, 1000)};
  render.UpdateItem(large);
  const uint64_t painted = render.tiles_painted();
  PaintFrame(render, canvas);
  EXPECT_GT(render.tiles_painted(), painted);
  EXPECT_LE(render.GetPeakRasterBytes(), kBudget);
  RasterSwitch fresh(kBoard, false);
  fresh.SetLayout(RectF(0, 0, kW, kH), RectF(0, 0, kW, kH), true);
  fresh.UpdateItem(small);
  fresh.UpdateItem(large);
  PaintFrame(fresh, fresh_canvas);
  EXPECT_LE(LargestChannelDifference(canvas, fresh_canvas), 1);
}

// A stroke being drawn or a text being edited ends at a zoom as at a
// scroll, and stays, scaled with the rest.
TEST(MivoWhiteboardRender, ZoomEndsAStrokeOrEditUnderWayAsAScrollDoes) {
  Started started;
  struct Probe : MivoWhiteboardRender {
    using MivoWhiteboardRender::current_;
    using MivoWhiteboardRender::MivoWhiteboardRender;
  };
  const std::vector<std::string> room = {"SetSize(77 1600,1200)",
                                         "SetViewportSize(77 1600,1200)",
                                         "LoadCurrentGraphics(77 0,0)"};
  struct Case {
    const char* name;
    std::function<MivoWhiteboardRender::ItemPtr()> make;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"pen stroke",
       [] {
         auto pen = MivoGraphicItemBase::CreateItem(MIVO_GRAPHIC_PATH, 2, 0);
         pen->AddPoint(Poco::Any(PointF(10, 10)));
         pen->AddPoint(Poco::Any(PointF(30, 10)));
         pen->AddPoint(Poco::Any(PointF(30, 40)));
         return pen;
       },
       {"CanvasEndDraw(77)"}},
      {"text edit",
       [] {
         auto edited = std::make_shared<MivoGraphicText>();
         edited->SetId(8);
         edited->SetState(MIVO_ITEM_EDITING);
         edited->AddPoint(Poco::Any(PointF(10, 10)));
         edited->AddPoint(Poco::Any(std::string("ok")));
         return std::static_pointer_cast<MivoGraphicItemBase>(edited);
       },
       {"CanvasEndDraw(77)", "CanvasEditText(77 8 ok)",
        "CanvasEndUpdate(77)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    Probe render(kBoard);
    render.SetLayout(RectF(0, 0, 800, 600), RectF(0, 0, 800, 600), false);
    const MivoWhiteboardRender::ItemPtr item = c.make();
    const std::vector<PointF> points = item->GetPoints();
    render.current_ = item;
    recorder.calls.clear();
    render.SetScale(2);
    std::vector<std::string> expected = c.calls;
    expected.insert(expected.end(), room.begin(), room.end());
    EXPECT_EQ(expected, recorder.calls);
    EXPECT_EQ(nullptr, render.GetCurrentItem());
    ASSERT_EQ(1u, render.GetItems().size());
    EXPECT_EQ(item, render.GetItems().front());
    ASSERT_EQ(points.size(), item->GetPoints().size());
    for (size_t i = 0; i < points.size(); ++i) {
      EXPECT_TRUE(item->GetPoints()[i].Equals(
          PointF(points[i].X * 2, points[i].Y * 2)));
    }
  }
}

// While the view is idle the tiles around it are painted ahead, so a pan
// that brings them in paints nothing.
TEST(MivoWhiteboardRender, PanFindsTheTilesAroundTheViewPainted) {
  Started started;
  Recorder recorder;
  constexpr int kW = 1000, kH = 700;
  Canvas canvas(kW, kH), fresh_canvas(kW, kH);
  RasterSwitch render(kBoard, true);
  render.SetLayout(RectF(0, 0, kW, kH), RectF(0, 0, kW, kH), true);
  render.SetScale(2);
  render.SetFrameWork(0, 0);
  for (const GraphicParam& p : BoardItems(2)) render.UpdateItem(p);
  for (int i = 0; i < 5000; ++i) {
    PaintFrame(render, canvas);
    if (!render.HasPendingTiles()) break;
  }
  EXPECT_FALSE(render.HasPendingTiles());
  EXPECT_GT(render.GetTilesPaintedAhead(), 0u);
  const struct {
    float x;
    float y;
  } moves[] = {{-150, 0}, {150, -120}, {0, 120}};
  for (const auto& move : moves) {
    // Idle frames first, as the view asks for them.
    for (int i = 0; i < 5000 && render.HasPendingTiles(); ++i) {
      PaintFrame(render, canvas);
    }
    const PointF pan = render.GetPan();
    Pan(render, PointF(500, 350), PointF(500 + move.x, 350 + move.y));
    EXPECT_FALSE(render.GetPan().Equals(pan));
    const uint64_t painted = render.tiles_painted();
    PaintFrame(render, canvas);
    EXPECT_EQ(painted, render.tiles_painted());
  }
  // And the frame is the one painting every tile gives.
  RasterSwitch fresh(kBoard, true);
  fresh.SetLayout(RectF(0, 0, kW, kH), RectF(0, 0, kW, kH), true);
  fresh.SetScale(2);
  for (const GraphicParam& p : BoardItems(2)) fresh.UpdateItem(p);
  Pan(fresh, PointF(0, 0), render.GetPan());
  ASSERT_TRUE(fresh.GetPan().Equals(render.GetPan()));
  PaintFrame(fresh, fresh_canvas);
  EXPECT_EQ(0, LargestChannelDifference(canvas, fresh_canvas));
}

INSTANTIATE_TEST_SUITE_P(MivoWhiteboardRender,
                         RastersPaintWhatDirectDrawingPaints,
                         testing::Values(0xffu, 0x80u, 0x30u));

}  // namespace
