/*
 * Drives a real view window from outside: the test thread injects mouse, keyboard and wheel input
 * in screen coordinates, while the view, its boards and the application window live on a separate
 * UI task thread. Input travels through the window's messages and the view's signals to the shown
 * board's renderer, whose canvas calls the recording controller collects. The tests then compare
 * those calls, the pixels read back from the window's surface and its count of composed frames.
 * Whatever the UI thread owns is touched through Ui(), which also serves as the barrier behind
 * which a queued redraw has been handled.
 */
#include "whiteboard/view/mivo_view_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "whiteboard/api/mivo_ui_task_runner.h"
#include "whiteboard/view/mivo_module_whiteboard.h"
#include "whiteboard/view/mivo_surface_testing.h"
#include "whiteboard/view/mivo_view_testing.h"
#include "whiteboard/view/mivo_whiteboard_render.h"
#include "xplatform/mivowin/gdiplus_testing.h"
#include "xplatform/mivowin/mivowin.h"
#include "xplatform/mivowin/mwgdi.h"
#include "xplatform/mivowin/mwhost.h"
#include "xplatform/mivowin/mwhost_input.h"

namespace {

using Gdiplus::PointF;
using view_testing::Calls;
using view_testing::kBoard;

// The application window: 850 x 450 at (100, 50). A 16:9 board of one page
// letterboxes into it at full height: 800 x 450 at (125, 50).
constexpr int kAppX = 100, kAppY = 50, kAppWidth = 850, kAppHeight = 450;
constexpr uint32_t kAppColour = 0xFF204060;
constexpr int kViewX = 125, kViewY = 50, kViewWidth = 800, kViewHeight = 450;
constexpr int kWait = 5000;  // ms an injection waits for the UI thread
constexpr uint32_t kBackground = MivoWhiteboardRender::kDefaultBackground;

// Zeroes the whole struct first, so each field not set here is 0. One 16:9 page is what makes the
// view rectangle above come out: 450 high gives 450 * 16 / 9 = 800 wide, and the 50 spare pixels
// of the 850 split into 25 on each side.
mivo_whiteboard_view_model BoardModel() {
  mivo_whiteboard_view_model model;
  std::memset(&model, 0, sizeof(model));
  model.aspect_width = 16;
  model.aspect_height = 9;
  model.page_count = 1;
  return model;
}

// A plain board that presents itself as another kind (the view fills and
// blends by the kind).
class KindBoard : public MivoModuleWhiteBoard {
 public:
  // The base constructor runs first and the kind is overwritten after it, so the board is built as
  // a plain one and just reports another kind afterwards.
  KindBoard(uint64_t id, int32_t kind) : MivoModuleWhiteBoard(id, BoardModel()) {
    module_kind_ = kind;
  }
};

// The recorder as the controller, running UI-thread work on its own
// UI task thread.
struct UiController : view_testing::Recorder {
  // Sends the view's layout steps to the thread on which the fixture creates the view, so that the
  // window is moved by the thread it belongs to.
  void RunOnUiThread(std::function<void()> task) override {
    runner.Run(std::move(task));
  }
  UiTaskRunner runner;
};

// What a view emitted, and actions run from inside its signals.
struct Probe : sigslot::has_slots<sigslot::single_threaded> {
  void OnMove(PointF p, bool) { moves.push_back(p); }
  void OnWheel(int delta) { wheels.push_back(delta); }
  void OnKey(unsigned long key) { keys.push_back(key); }
  // One-shot: the action is taken out before it runs.
  void OnPress(PointF, mw::HWND) {
    // A moved-from std::function has an unspecified state, hence the explicit null before the
    // call. Clearing it first also lets the action drop the view or set a new action while it
    // runs.
    std::function<void()> action = std::move(on_press);
    on_press = nullptr;
    if (action) action();
  }
  // Unlike OnPress this stays armed: the callback runs at every composition until a test clears
  // it.
  void OnPaint(Gdiplus::Graphics&, mw::HDC) {
    if (on_paint) on_paint();
  }
  std::vector<PointF> moves;
  std::vector<int> wheels;
  std::vector<unsigned long> keys;
  std::function<void()> on_press;
  std::function<void()> on_paint;
};

using view_testing::Surface;

Surface Read(mw::HWND hwnd) { return view_testing::ReadSurface(hwnd); }

// Passes no buffer and a capacity of 0, since just the frame counter is wanted and no pixels need
// copying. Tests compare two readings, so the absolute value matters only where a view must have
// composed nothing or something.
unsigned long long Frames(mw::HWND hwnd) {
  int w = 0, h = 0;
  unsigned long long frames = 0;
  mwhost_read_surface(hwnd, nullptr, 0, &w, &h, &frames);
  return frames;
}

mw::RECT WindowRect(mw::HWND hwnd) {
  mw::RECT r{};
  mw::GetWindowRect(hwnd, &r);
  return r;
}

// A view over the application window, both on a UI task thread; the test
// thread injects input and reads pixels back.
class ViewWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ui_.runner.Start());
    // Window and view are made on the UI thread because a window belongs to the thread that
    // creates it. The results are stored in members and asserted after the call, back on the test
    // thread, where a failed assertion can end SetUp.
    Ui([&] {
      app_ = mwhost_create_app_window(kAppX, kAppY, kAppWidth, kAppHeight,
                                      kAppColour);
      view_ = std::make_shared<MivoViewWindow>();
      created_ = view_->Create(app_);
      hwnd_ = view_->GetHwnd();
    });
    ASSERT_TRUE(created_);
    ASSERT_NE(nullptr, hwnd_);
  }
  void TearDown() override {
    // The view goes first, taking its window with it while the owner still exists, then the
    // boards, then the owner. All of it has to happen before the runner stops, as no UI work can
    // run after that.
    Ui([&] {
      view_.reset();
      modules_.clear();
      mw::DestroyWindow(app_);
    });
    ui_.runner.Stop();
    // The button state is kept outside the fixture, so it is reset here; a test that ends in the
    // middle of a press would otherwise hand a held button to the next one.
    mwhost_set_async_key_state(mw::VK_LBUTTON, 0);
  }

  // Runs `fn` on the UI thread and returns after it ran. Everything the UI
  // thread had queued before (a view's redraw message, for one) has been
  // handled by then.
  void Ui(std::function<void()> fn) { ui_.runner.SyncCall(std::move(fn)); }

  // The fixture keeps a reference to each board it makes, so a board swapped out of the view stays
  // alive. Tests about lifetime must clear modules_ as well as their own pointer to let a board
  // go.
  std::shared_ptr<MivoModule> NewBoard(uint64_t id = kBoard,
                                       int32_t kind = MIVO_MODULE_WHITEBOARD) {
    auto module = std::make_shared<KindBoard>(id, kind);
    modules_.push_back(module);
    return module;
  }
  // Shows `module` on the view and waits for its first frame.
  void ShowModule(const std::shared_ptr<MivoModule>& module) {
    // SetModule merely queues the redraw message. The empty call behind it is queued later, so it
    // returns once that message has been handled and the surface holds the board.
    Ui([&] { view_->SetModule(module); });
    Ui([] {});
  }
  Calls CanvasCalls() {
    Calls calls;
    Ui([&] { calls = ui_.Only("Canvas"); });
    return calls;
  }

  // Declared first, so it is constructed before and destroyed after the other members. The
  // controller likewise comes before the view, whose constructor connects to the installed one.
  gdiplus_testing::Started started_;
  UiController ui_;
  Probe probe_;
  mw::HWND app_ = nullptr;
  std::shared_ptr<MivoViewWindow> view_;
  mw::HWND hwnd_ = nullptr;
  bool created_ = false;
  std::vector<std::shared_ptr<MivoModule>> modules_;
};

TEST_F(ViewWindowTest, CreateMakesAHiddenOwnedLayeredWindowWithoutFrame) {
  Ui([&] {
    EXPECT_EQ(app_, mw::GetWindow(hwnd_, mw::GW_OWNER));
    // GetParent reports an owner just for popup windows. The style checked below has neither
    // WS_POPUP nor WS_CHILD, so the answer is null although the window is owned; GW_OWNER is the
    // query that finds the owner.
    EXPECT_EQ(nullptr, mw::GetParent(hwnd_));
    EXPECT_FALSE(mw::IsWindowVisible(hwnd_));
    const auto style = mw::GetWindowLongPtrW(hwnd_, mw::GWL_STYLE);
    EXPECT_EQ(mw::WS_SYSMENU | mw::WS_MINIMIZEBOX, style);
    EXPECT_NE(0, mw::GetWindowLongPtrW(hwnd_, mw::GWL_EXSTYLE) &
                     mw::WS_EX_LAYERED);
    EXPECT_NE(0, mw::GetWindowLongPtrW(app_, mw::GWL_STYLE) &
                     mw::WS_CLIPCHILDREN);
    // A second Create answers whether the parent is the owner.
    EXPECT_TRUE(view_->Create(app_));
    mw::HWND other = mwhost_create_app_window(0, 0, 10, 10, 0xFF000000);
    EXPECT_FALSE(view_->Create(other));
    EXPECT_EQ(hwnd_, view_->GetHwnd());
    mw::DestroyWindow(other);
    // No parent, or one that is gone: no window.
    MivoViewWindow lone;
    EXPECT_FALSE(lone.Create(nullptr));
    // The handle of the window destroyed just above, so this covers a value that is not null but
    // names no window.
    EXPECT_FALSE(lone.Create(other));
    EXPECT_EQ(nullptr, lone.GetHwnd());
    // Without parent bindings, unbinding is harmless.
    MivoViewWindow::UnsubclassParent(view_.get());
    MivoViewWindow::UnsubclassParent(nullptr);
  });
}

TEST_F(ViewWindowTest, PenStrokeByInjectedMouseShowsAndReachesTheRoom) {
  auto board = NewBoard();
  ShowModule(board);
  mw::RECT r = WindowRect(hwnd_);
  EXPECT_EQ(kViewX, r.left);
  EXPECT_EQ(kViewY, r.top);
  EXPECT_EQ(kViewX + kViewWidth, r.right);
  EXPECT_EQ(kViewY + kViewHeight, r.bottom);
  EXPECT_TRUE(mw::IsWindowVisible(hwnd_));

  Ui([&] {
    ui_.tool = kMivoWhiteboardToolPen;
    ui_.next_graphic_id = 500;
    ui_.calls.clear();
  });
  const PointF path[] = {{100, 100}, {200, 140}, {300, 100}, {340, 200}};
  EXPECT_EQ(hwnd_, mwhost_inject_mouse(mw::WM_LBUTTONDOWN, kViewX + 100,
                                       kViewY + 100, kWait));
  // Starts at 1 because point 0 was the press. Screen positions are the path points plus the
  // view's origin; the recorded calls below show client coordinates again, so (225, 150) on the
  // screen arrives as 100,100.
  for (int i = 1; i < 4; ++i) {
    mwhost_inject_mouse(mw::WM_MOUSEMOVE, kViewX + static_cast<int>(path[i].X),
                        kViewY + static_cast<int>(path[i].Y), kWait);
  }
  mwhost_inject_mouse(mw::WM_LBUTTONUP, kViewX + 340, kViewY + 200, kWait);
  Ui([] {});  // the frame of the release

  // The release point goes once more, then the end.
  const Calls expected = {"CanvasBeginDraw(77 1 100,100)",
                          "CanvasDrawPath(77 200,140)",
                          "CanvasDrawPath(77 300,100)",
                          "CanvasDrawPath(77 340,200)",
                          "CanvasDrawPath(77 340,200)", "CanvasEndDraw(77)"};
  EXPECT_EQ(expected, CanvasCalls());

  const Surface s = Read(hwnd_);
  ASSERT_EQ(kViewWidth, s.width);
  ASSERT_EQ(kViewHeight, s.height);
  // The stroke in the brush colour through every point of the path (the
  // pen draws a smooth curve through them)...
  for (const PointF& p : path) {
    EXPECT_TRUE(s.Near(static_cast<int>(p.X), static_cast<int>(p.Y), 1,
                       ui_.color))
        << p.X << "," << p.Y;
  }
  int stroke = 0;
  // Counts exact matches, so pixels blended at the edge of the stroke do not add to it. The three
  // straight segments are about 108 pixels long each, 323 together, so more than 300 full-colour
  // pixels means the line has no large gaps.
  for (uint32_t pixel : s.pixels) stroke += pixel == ui_.color;
  EXPECT_GT(stroke, 300);
  // ...and the board's background wherever the stroke is not.
  int stray = 0;
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      // The path spans x 100 to 340 and y 100 to 200. The box adds a margin of at least 20 pixels
      // on each side, for the pen's width and for a smooth curve that swings out beyond its
      // points.
      const bool near_path = x >= 80 && x <= 380 && y >= 70 && y <= 230;
      if (!near_path && s.at(x, y) != kBackground) ++stray;
    }
  }
  EXPECT_EQ(0, stray);
}

TEST_F(ViewWindowTest, TypingWithTheTextToolShowsTextAndTheCaret) {
  ShowModule(NewBoard());
  Ui([&] {
    ui_.tool = kMivoWhiteboardToolText;
    ui_.next_graphic_id = 600;
    ui_.calls.clear();
  });
  // Taken before the click, so that the comparison below counts changes made by typing rather than
  // the board's own content.
  const Surface before = Read(hwnd_);
  EXPECT_EQ(hwnd_, mwhost_click(kViewX + 300, kViewY + 200, kWait));
  EXPECT_EQ(hwnd_, mwhost_type_text("Hello", kWait));
  Ui([] {});
  const Surface after = Read(hwnd_);
  int changed = 0;
  for (int y = 150; y < 260; ++y) {
    for (int x = 290; x < 500; ++x) {
      if (after.at(x, y) != before.at(x, y)) ++changed;
    }
  }
  EXPECT_GT(changed, 50);
  mwhost_caret caret{};
  // The caret belongs to a thread's input state, hence the query by the UI thread's id. Its
  // position is in client coordinates: x beyond the click's 300 shows that it moved on with the
  // text.
  ASSERT_EQ(1, mwhost_get_caret(ui_.runner.thread_id(), &caret));
  EXPECT_EQ(hwnd_, caret.hwnd);
  EXPECT_TRUE(caret.visible);
  EXPECT_GT(caret.x, 300);
  EXPECT_LT(caret.x, 500);
  EXPECT_GE(caret.y, 150);
  EXPECT_LE(caret.y, 250);
  const Calls calls = CanvasCalls();
  ASSERT_FALSE(calls.empty());
  // A result of 0 from find means the call starts with this text; whatever the recorder appends
  // after it is left open.
  EXPECT_EQ(0u, calls.front().find("CanvasBeginDraw(77 2 300,200)"));
  EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(),
                                   "CanvasDrawText(77 Hello)"));
}

// A remote pen of 37 points that another participant is still drawing.
GraphicParam RemotePen() {
  GraphicParam p;
  p.type = MIVO_GRAPHIC_PATH;
  p.graphic_id = 9;
  p.zorder = 9;
  p.size = 4;
  p.color = 0xFFFF0000;
  p.operate_finished = false;
  p.operate_timeout = UINT64_MAX;
  for (int i = 0; i < 37; ++i) {
    // A zigzag: no point repeats and no three lie on one line.
    p.points.push_back(PointF(20.0f + 10 * i, 100.0f + (i % 2) * 30 + i));
  }
  return p;
}

TEST_F(ViewWindowTest, RemotePenAnimatesToItsLastPointWithinThirteenFrames) {
  auto board = NewBoard();
  ShowModule(board);
  auto render = board->GetWhiteboardRender();
  // Counted per composition, after the renderer painted: how far the item
  // had got.
  std::mutex mutex;
  std::condition_variable done;
  int compositions = 0;
  int settled_at = 0;
  Ui([&] {
    // Connected after SetModule has connected the renderer. Slots run in the order of connection,
    // so the callback sees the item as this frame's painting left it.
    view_->SignalPaint.connect(&probe_, &Probe::OnPaint);
    probe_.on_paint = [&] {
      auto item = render->FindItem(9);
      if (!item) return;
      std::lock_guard<std::mutex> hold(mutex);
      ++compositions;
      // Latches the first composition with the item idle. Without the test for 0, later frames
      // would overwrite the number being measured.
      if (settled_at == 0 && item->GetState() == MIVO_ITEM_IDLE) {
        settled_at = compositions;
        done.notify_all();
      }
    };
    render->UpdateItem(RemotePen());
  });
  {
    std::unique_lock<std::mutex> hold(mutex);
    // The predicate is checked before waiting too, so a notification sent before the test thread
    // gets here is not lost.
    ASSERT_TRUE(done.wait_for(hold, std::chrono::seconds(30),
                              [&] { return settled_at != 0; }));
  }
  EXPECT_LE(settled_at, 13);
  // With 37 points, 36 remain after the first, and 36 / 3 = 12 frames; counting the first point as
  // one to be reached gives 37 / 3, rounded up to 13. Fewer than 12 would mean that the pen jumped
  // ahead instead of animating.
  EXPECT_GE(settled_at, 12);  // three points a frame
  // The whole path shows: its last point in red.
  Ui([] {});
  const Surface s = Read(hwnd_);
  const PointF last = RemotePen().points.back();
  EXPECT_TRUE(s.Near(static_cast<int>(last.X), static_cast<int>(last.Y), 2,
                     0xFFFF0000));
  // Once settled, the ticks compose nothing more.
  const unsigned long long frames = Frames(hwnd_);
  ASSERT_EQ(1, mwhost_wait_idle(ui_.runner.thread_id(), kWait));
  Ui([] {});
  // The callback refers to locals of this test by reference, so it has to be cleared, on the
  // thread that runs it, before they go out of scope: the view outlives the test body until
  // TearDown.
  Ui([&] { probe_.on_paint = nullptr; });
  EXPECT_EQ(frames, Frames(hwnd_));
}

TEST_F(ViewWindowTest, RedrawRequestsBeforeTheRedrawMessageGiveOneFrame) {
  auto board = NewBoard();
  ShowModule(board);
  ASSERT_EQ(1, mwhost_wait_idle(ui_.runner.thread_id(), kWait));
  std::mutex mutex;
  std::condition_variable done;
  bool measured = false;
  unsigned long long before = 0, after = 0;
  // All requests are made inside one UI task, so the redraw message cannot be handled between
  // them. The wait for idle before it makes sure that no earlier frame is still due and counted
  // here.
  Ui([&] {
    before = Frames(hwnd_);
    auto render = board->GetWhiteboardRender();
    for (int i = 0; i < 3; ++i) render->SignalRedraw(kBoard);
    view_->Refresh();
    view_->SetMouseTransparent(false);
    view_->OnRenderRedraw(kBoard);
    view_->OnRenderRedraw(kBoard + 1);  // another board's: ignored
    // Queued behind the one redraw message.
    ui_.runner.Post([&] {
      std::lock_guard<std::mutex> hold(mutex);
      after = Frames(hwnd_);
      measured = true;
      done.notify_all();
    });
  });
  std::unique_lock<std::mutex> hold(mutex);
  ASSERT_TRUE(done.wait_for(hold, std::chrono::seconds(30),
                            [&] { return measured; }));
  // Six calls ask on behalf of the shown board, three through the signal and three on the view,
  // and still give a single frame.
  EXPECT_EQ(before + 1, after);
}

TEST_F(ViewWindowTest, RedrawAskedDuringItsPaintGivesOneMoreFrame) {
  auto board = NewBoard();
  ShowModule(board);
  ASSERT_EQ(1, mwhost_wait_idle(ui_.runner.thread_id(), kWait));
  unsigned long long before = 0;
  int paints = 0;
  Ui([&] {
    before = Frames(hwnd_);
    auto render = board->GetWhiteboardRender();
    view_->SignalPaint.connect(&probe_, &Probe::OnPaint);
    // The first paint is the redraw message's own: what it asks for comes
    // after it, as one frame however often it is asked.
    probe_.on_paint = [&, render] {
      // Without this return each paint would ask for the next and the frames would not end. As it
      // is, the first paint asks three times and the second asks for nothing, which gives the two
      // frames expected below.
      if (++paints > 1) return;
      for (int i = 0; i < 3; ++i) render->SignalRedraw(kBoard);
    };
    render->SignalRedraw(kBoard);
  });
  ASSERT_EQ(1, mwhost_wait_idle(ui_.runner.thread_id(), kWait));
  Ui([] {});
  Ui([&] { probe_.on_paint = nullptr; });
  EXPECT_EQ(2, paints);
  EXPECT_EQ(before + 2, Frames(hwnd_));
}

struct FillCase {
  const char* name;
  int32_t kind;
  uint32_t background;
  uint32_t expected;  // where nothing is drawn
};

// Expected values are premultiplied: 0x80FF0000 has red 255 * 128 / 255 = 128, so it is stored as
// 0x80800000. A document then has its alpha raised to 0xFF with the colour left as it is, giving
// 0xFF800000. The fill 0x01000000 is next to invisible, yet a layered window still takes mouse
// input there, which it would not do at alpha 0.
TEST_F(ViewWindowTest, FillsByModuleKind) {
  const FillCase cases[] = {
      {"plain board", MIVO_MODULE_WHITEBOARD, kBackground, kBackground},
      {"plain board, background alpha 0", MIVO_MODULE_WHITEBOARD, 0x00FF0000,
       0x01000000},
      {"plain board, translucent background", MIVO_MODULE_WHITEBOARD,
       0x80FF0000, 0x80800000},
      {"web", MIVO_MODULE_WEB, kBackground, 0x01000000},
      {"document, opaque", MIVO_MODULE_DOCUMENT, 0xFF336699, 0xFF336699},
      {"document, translucent", MIVO_MODULE_DOCUMENT, 0x80FF0000, 0xFF800000},
  };
  uint64_t id = 100;
  for (const FillCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto module = NewBoard(++id, c.kind);
    module->GetWhiteboardRender()->SetBackgroundColor(c.background);
    ShowModule(module);
    // A translucent remote stroke across the middle.
    Ui([&] {
      GraphicParam p = view_testing::RemoteLine(1, 1, 100, 200);
      p.color = 0x8000FF00;
      p.size = 20;
      module->GetWhiteboardRender()->UpdateItem(p);
    });
    Ui([] {});
    const Surface s = Read(hwnd_);
    ASSERT_EQ(kViewWidth, s.width);
    // A point that the stroke does not touch, so it shows the bare fill.
    EXPECT_EQ(c.expected, s.at(600, 400));
    bool drawn = false;
    for (uint32_t pixel : s.pixels) {
      const uint32_t a = pixel >> 24;
      // In premultiplied form no colour channel may exceed alpha. 0x80800000 passes, as 0x80
      // equals 0x80, while the unmultiplied 0x80FF0000 would fail on red.
      ASSERT_LE((pixel >> 16) & 0xFF, a);
      ASSERT_LE((pixel >> 8) & 0xFF, a);
      ASSERT_LE(pixel & 0xFF, a);
      if (c.kind == MIVO_MODULE_DOCUMENT) {
        ASSERT_EQ(0xFFu, a);
      }
      if (pixel != c.expected) drawn = true;
    }
    // Makes sure the stroke was there at all; on an empty board the loop would have checked
    // nothing but the fill and said nothing about blending.
    EXPECT_TRUE(drawn);
  }
}

TEST_F(ViewWindowTest, WithoutModulePaintNothingButARemovedBoardShowsWhite) {
  Ui([&] {
    mw::InvalidateRect(hwnd_, nullptr, mw::TRUE);
    mw::UpdateWindow(hwnd_);
  });
  EXPECT_EQ(0u, Frames(hwnd_));
  auto board = NewBoard();
  ShowModule(board);
  Ui([&] { ui_.SignalModuleRemoved(kBoard + 1); });  // another board
  Ui([] {});
  EXPECT_EQ(board, view_->GetModule());
  // Removal drops the module and queues a redraw. The window keeps its size, and with no module
  // the fill is opaque white, so the whole surface must turn white.
  Ui([&] { ui_.SignalModuleRemoved(kBoard); });
  Ui([] {});
  EXPECT_EQ(nullptr, view_->GetModule());
  const Surface s = Read(hwnd_);
  ASSERT_EQ(kViewWidth, s.width);
  for (uint32_t pixel : s.pixels) ASSERT_EQ(0xFFFFFFFFu, pixel);
  // The removed board's renderer no longer reaches the view.
  const unsigned long long frames = Frames(hwnd_);
  // The board is still held by modules_, so its signal can be emitted. Were the renderer still
  // connected, the frame count would rise by one.
  Ui([&] { board->GetWhiteboardRender()->SignalRedraw(kBoard); });
  Ui([] {});
  EXPECT_EQ(frames, Frames(hwnd_));
  // An empty module changes nothing.
  Ui([&] { view_->SetModule(nullptr); });
  EXPECT_EQ(nullptr, view_->GetModule());
}

TEST_F(ViewWindowTest, MouseTransparencyLetsClicksThroughToTheApplication) {
  ShowModule(NewBoard());
  const int x = kViewX + 400, y = kViewY + 200;
  EXPECT_EQ(hwnd_, mwhost_click(x, y, kWait));
  Ui([&] { view_->SetMouseTransparent(true); });
  EXPECT_EQ(app_, mwhost_click(x, y, kWait));
  Ui([&] { view_->SetMouseTransparent(false); });
  EXPECT_EQ(hwnd_, mwhost_click(x, y, kWait));
  // Refresh applies the stored flag again.
  Ui([&] {
    view_->SetMouseTransparent(true);
    // Overwrites the extended style behind the view's back, leaving just the layered bit, so the
    // window would take clicks again. The click that reaches the application afterwards proves
    // that Refresh put the transparency back from the flag.
    mw::SetWindowLongPtrW(hwnd_, mw::GWL_EXSTYLE, mw::WS_EX_LAYERED);
    view_->Refresh();
  });
  EXPECT_EQ(app_, mwhost_click(x, y, kWait));
}

TEST_F(ViewWindowTest, WheelDeltaKeepsItsSign) {
  ShowModule(NewBoard());
  Ui([&] { view_->SignalMouseWheel.connect(&probe_, &Probe::OnWheel); });
  // The delta travels as a signed 16-bit half of wParam. Read as unsigned, -120 would arrive as
  // 65416. The second injection sends two notches in one message, which must come out as one
  // signal of 240.
  EXPECT_EQ(hwnd_, mwhost_inject_wheel(kViewX + 10, kViewY + 10, -120, kWait));
  EXPECT_EQ(hwnd_, mwhost_inject_wheel(kViewX + 10, kViewY + 10, 240, kWait));
  std::vector<int> wheels;
  Ui([&] { wheels = probe_.wheels; });
  EXPECT_EQ((std::vector<int>{-120, 240}), wheels);
}

// Debug lines as the layer's sink received them.
struct DebugLines {
  static void Sink(const char* text, void* context) {
    auto* self = static_cast<DebugLines*>(context);
    std::lock_guard<std::mutex> hold(self->mutex);
    self->lines.push_back(text);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> hold(mutex);
    return std::move(lines);
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST_F(ViewWindowTest, ButtonsFocusTheViewAndLeaveDebugLines) {
  DebugLines debug;
  // Installed before the board is shown, since the line that SetModule writes is the first one
  // expected. It is removed again before the collector, a local, is read and goes out of scope.
  mwhost_set_debug_sink(&DebugLines::Sink, &debug);
  ShowModule(NewBoard());
  Ui([&] { view_->SignalKeyDown.connect(&probe_, &Probe::OnKey); });
  mwhost_inject_mouse(mw::WM_RBUTTONDOWN, kViewX + 5, kViewY + 5, kWait);
  mwhost_inject_mouse(mw::WM_RBUTTONUP, kViewX + 5, kViewY + 5, kWait);
  mw::HWND focus = nullptr;
  // GetFocus answers for the calling thread, so asking from the test thread would not find the
  // view.
  Ui([&] { focus = mw::GetFocus(); });
  EXPECT_EQ(hwnd_, focus);
  mwhost_double_click(kViewX + 5, kViewY + 5, kWait);
  EXPECT_EQ(hwnd_, mwhost_inject_key(0x25, mw::TRUE, kWait));
  mwhost_inject_key(0x25, mw::FALSE, kWait);
  Ui([] {});
  mwhost_set_debug_sink(nullptr, nullptr);
  // A double click is four messages: press, release, double click, release, with the double click
  // in place of a second press. The release of the right button leaves no line, and the key's
  // release adds no entry to the keys checked below.
  const std::vector<std::string> expected = {
      "SetModule",       "OnRButtonDown\n",   "OnLButtonDown\n",
      "OnLButtonUp\n",  "OnLButtonDbClik\n", "OnLButtonUp\n"};
  EXPECT_EQ(expected, debug.Take());
  std::vector<unsigned long> keys;
  Ui([&] { keys = probe_.keys; });
  EXPECT_EQ((std::vector<unsigned long>{0x25}), keys);
}

TEST_F(ViewWindowTest, MovesToTheLastPointerPositionEmitNothing) {
  ShowModule(NewBoard());
  Ui([&] {
    // The last position is shared by all views and survives from one test to the next, so it is
    // reset to the known (0, 0). The first move, to (0, 0), is then no change; 7,9 is new, its
    // repeat is not, and the return to (0, 0) is, which makes two signals.
    MivoViewWindow::ForgetLastPointer();
    view_->SignalMouseMove.connect(&probe_, &Probe::OnMove);
  });
  mwhost_post_mouse(hwnd_, mw::WM_MOUSEMOVE, 0, 0, kWait);
  mwhost_post_mouse(hwnd_, mw::WM_MOUSEMOVE, 7, 9, kWait);
  mwhost_post_mouse(hwnd_, mw::WM_MOUSEMOVE, 7, 9, kWait);
  mwhost_post_mouse(hwnd_, mw::WM_MOUSEMOVE, 0, 0, kWait);
  std::vector<PointF> moves;
  Ui([&] { moves = probe_.moves; });
  ASSERT_EQ(2u, moves.size());
  EXPECT_EQ(7, moves[0].X);
  EXPECT_EQ(9, moves[0].Y);
  EXPECT_EQ(0, moves[1].X);
  EXPECT_EQ(0, moves[1].Y);
}

// A press or release puts the pointer where it happened: a drag that starts
// there and goes where the last move went is a move.
TEST_F(ViewWindowTest, AButtonMessageMovesTheLastPointerPosition) {
  ShowModule(NewBoard());
  Ui([&] {
    MivoViewWindow::ForgetLastPointer();
    view_->SignalMouseMove.connect(&probe_, &Probe::OnMove);
  });
  const mw::UINT kButtons[] = {mw::WM_LBUTTONDOWN, mw::WM_LBUTTONUP,
                               mw::WM_RBUTTONDOWN};
  mwhost_post_mouse(hwnd_, mw::WM_MOUSEMOVE, 7, 9, kWait);
  // Each round sets the last position to (3, 4) by a button message, so the following move to (7,
  // 9) counts as new although the previous move ended there. One move before the loop and three in
  // it make four.
  for (mw::UINT button : kButtons) {
    mwhost_post_mouse(hwnd_, button, 3, 4, kWait);
    mwhost_post_mouse(hwnd_, mw::WM_MOUSEMOVE, 7, 9, kWait);
  }
  mwhost_post_mouse(hwnd_, mw::WM_RBUTTONUP, 7, 9, kWait);
  std::vector<PointF> moves;
  Ui([&] { moves = probe_.moves; });
  ASSERT_EQ(4u, moves.size());
  for (const PointF& move : moves) {
    EXPECT_EQ(7, move.X);
    EXPECT_EQ(9, move.Y);
  }
}

TEST_F(ViewWindowTest, ShowingWithoutModuleKeepsTheCreationRectangle) {
  // With no module there is no layout to place the window, so it becomes visible with the empty
  // rectangle it was created with.
  Ui([&] { view_->Show(true); });
  EXPECT_TRUE(mw::IsWindowVisible(hwnd_));
  const mw::RECT r = WindowRect(hwnd_);
  EXPECT_EQ(0, r.left);
  EXPECT_EQ(0, r.top);
  EXPECT_EQ(0, r.right);
  EXPECT_EQ(0, r.bottom);
  Ui([&] { view_->Show(false); });
  EXPECT_FALSE(mw::IsWindowVisible(hwnd_));
}

TEST(MivoViewWindowSurface, OnlyAnIntegerSizeChangeRemakesTheSurface) {
  EXPECT_TRUE(MivoViewWindow::SurfaceFits(800, 450, 800.75f, 450.5f));
  EXPECT_TRUE(MivoViewWindow::SurfaceFits(800.25f, 450, 800.9f, 450.1f));
  EXPECT_FALSE(MivoViewWindow::SurfaceFits(800, 450, 801, 450));
  // A tenth of a pixel is enough here because 449.9 is cut to 449, not rounded to 450, whereas 450
  // to 450.5 above stays within the same integer.
  EXPECT_FALSE(MivoViewWindow::SurfaceFits(800, 450, 800, 449.9f));
}

TEST_F(ViewWindowTest, SurfaceIsKeptWhileTheSizeStays) {
  auto board = NewBoard();
  ShowModule(board);
  mw::HBITMAP first = nullptr, again = nullptr, resized = nullptr;
  Ui([&] { first = view_->GetSurfaceBitmap(); });
  Ui([&] { view_->Refresh(); });
  Ui([&] { again = view_->GetSurfaceBitmap(); });
  EXPECT_NE(nullptr, first);
  EXPECT_EQ(first, again);
  Ui([&] {
    // The application grows to 850 x 540. Full height would need 960 pixels of width, so the width
    // now limits the board: 850 * 9 / 16 = 478.125, cut to 478. Refresh is called by hand because
    // moving the owner does not itself lay the view out.
    mw::MoveWindow(app_, kAppX, kAppY, kAppWidth, kAppHeight + 90, mw::FALSE);
    view_->Refresh();
  });
  Ui([&] { resized = view_->GetSurfaceBitmap(); });
  EXPECT_NE(first, resized);
  EXPECT_EQ(478, Read(hwnd_).height);  // 16:9 at the full 850 width
}

TEST_F(ViewWindowTest, DeactivationFollowsTheApplicationWindowOnlyWhenShown) {
  ShowModule(NewBoard());
  // Click the view, move the application, click the application.
  EXPECT_EQ(hwnd_, mwhost_click(kViewX + 10, kViewY + 10, kWait));
  Ui([&] { mw::MoveWindow(app_, kAppX + 30, kAppY + 20, kAppWidth, kAppHeight,
                          mw::FALSE); });
  // Where the moved application shows beside the view.
  EXPECT_EQ(app_, mwhost_click(kViewX + kViewWidth + 20, kViewY + 200, kWait));
  Ui([] {});
  mw::RECT r = WindowRect(hwnd_);
  EXPECT_EQ(kViewX + 30, r.left);
  EXPECT_EQ(kViewY + 20, r.top);
  EXPECT_EQ(kViewX + 30 + kViewWidth, r.right);
  EXPECT_EQ(kViewY + 20 + kViewHeight, r.bottom);

  // A hidden view stays where it is.
  Ui([&] {
    view_->Show(false);
    mw::MoveWindow(app_, kAppX, kAppY, kAppWidth, kAppHeight, mw::FALSE);
    // A hidden window cannot be deactivated by a click, so the message is sent directly. A visible
    // view would follow the application back to (125, 50); this one must stay at (155, 70).
    mw::SendMessageW(hwnd_, mw::WM_ACTIVATE, mw::WA_INACTIVE, 0);
  });
  r = WindowRect(hwnd_);
  EXPECT_EQ(kViewX + 30, r.left);
  EXPECT_EQ(kViewY + 20, r.top);
}

TEST_F(ViewWindowTest, ComposedScreenShowsTheViewOverTheApplication) {
  ShowModule(NewBoard());
  Ui([&] { ui_.tool = kMivoWhiteboardToolPen; ui_.next_graphic_id = 1; });
  mwhost_inject_mouse(mw::WM_LBUTTONDOWN, kViewX + 50, kViewY + 50, kWait);
  mwhost_inject_mouse(mw::WM_MOUSEMOVE, kViewX + 400, kViewY + 300, kWait);
  mwhost_inject_mouse(mw::WM_LBUTTONUP, kViewX + 400, kViewY + 300, kWait);
  Ui([] {});
  int width = 0, height = 0;
  // The first call, without a buffer, asks for the screen's size; the second fills a buffer of
  // that size, row by row.
  ASSERT_EQ(1, mwhost_compose(nullptr, 0, &width, &height));
  std::vector<uint32_t> screen(static_cast<size_t>(width) * height);
  ASSERT_EQ(1, mwhost_compose(screen.data(), screen.size(), &width, &height));
  auto at = [&](int x, int y) { return screen[static_cast<size_t>(y) * width + x]; };
  // The point (105, 55) lies inside the application but left of the view, which starts at x = 125.
  // The next one is on the board, clear of the stroke that ends at x = 400, and (5, 5) lies
  // outside both windows.
  EXPECT_EQ(kAppColour, at(kAppX + 5, kAppY + 5));          // letterbox
  EXPECT_EQ(kBackground, at(kViewX + 700, kViewY + 50));    // the board
  EXPECT_EQ(0u, at(5, 5));                                  // nothing
  const std::filesystem::path dir = MIVO_VIEW_TEST_OUTPUT_DIR;
  std::filesystem::create_directories(dir);
  EXPECT_EQ(1, mwhost_write_png((dir / "view_over_app.png").c_str(),
                                screen.data(), width, height));
}

// Lifecycles.

TEST_F(ViewWindowTest, DestroyedWithARedrawQueuedOrTheTimerRunning) {
  for (int round = 0; round < 20; ++round) {
    auto board = NewBoard();
    // Everything happens in one UI task, so the redraw is still queued and the pen still animating
    // when the view goes. The empty call after it lets the message loop run past whatever was left
    // for the destroyed window.
    Ui([&] {
      view_->SetModule(board);  // queues a redraw
      board->GetWhiteboardRender()->UpdateItem(RemotePen());  // animates
      view_.reset();
      board.reset();
      modules_.clear();
    });
    Ui([] {});
    Ui([&] {
      view_ = std::make_shared<MivoViewWindow>();
      ASSERT_TRUE(view_->Create(app_));
      hwnd_ = view_->GetHwnd();
    });
  }
  // The last one works.
  ShowModule(NewBoard());
  EXPECT_LT(0u, Frames(hwnd_));
}

TEST_F(ViewWindowTest, ModuleSwappedDuringAStrokeTakesTheRestOfTheInput) {
  auto first = NewBoard(kBoard);
  auto second = NewBoard(kBoard + 1);
  ShowModule(first);
  Ui([&] {
    ui_.tool = kMivoWhiteboardToolPen;
    ui_.next_graphic_id = 1;
    ui_.calls.clear();
  });
  mwhost_inject_mouse(mw::WM_LBUTTONDOWN, kViewX + 10, kViewY + 10, kWait);
  mwhost_inject_mouse(mw::WM_MOUSEMOVE, kViewX + 50, kViewY + 10, kWait);
  // Swaps in the middle of a pressed drag. The second board then gets a move and a release without
  // having seen the press, and must make no canvas call of them: the next call expected is its own
  // press at 10,300.
  Ui([&] { view_->SetModule(second); });
  mwhost_inject_mouse(mw::WM_MOUSEMOVE, kViewX + 90, kViewY + 10, kWait);
  mwhost_inject_mouse(mw::WM_LBUTTONUP, kViewX + 90, kViewY + 10, kWait);
  // A new stroke, swapped back from inside its own press.
  Ui([&] {
    view_->SignalLButtonDown.connect(&probe_, &Probe::OnPress);
    // Runs inside the press message, after the second board's renderer, connected earlier, has
    // handled it. Dropping both references leaves the view's own hold, for the duration of the
    // message, as what keeps the second board alive until delivery ends.
    probe_.on_press = [&] {
      view_->SetModule(first);
      second.reset();
      modules_.clear();
    };
  });
  mwhost_inject_mouse(mw::WM_LBUTTONDOWN, kViewX + 10, kViewY + 300, kWait);
  mwhost_inject_mouse(mw::WM_MOUSEMOVE, kViewX + 60, kViewY + 300, kWait);
  mwhost_inject_mouse(mw::WM_LBUTTONUP, kViewX + 60, kViewY + 300, kWait);
  const Calls expected = {
      "CanvasBeginDraw(77 1 10,10)", "CanvasDrawPath(77 50,10)",
      // the second board took the press of the new stroke; after the swap
      // back, the first board takes the rest
      "CanvasBeginDraw(78 1 10,300)"};
  const Calls calls = CanvasCalls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(expected, Calls(calls.begin(), calls.begin() + 3));
  // What the first board does with the rest of the stroke is left open; the point is that nothing
  // more reaches the second board, whose calls carry 78.
  for (size_t i = 3; i < calls.size(); ++i) {
    EXPECT_EQ(std::string::npos, calls[i].find("(78")) << calls[i];
  }
  EXPECT_EQ(first, view_->GetModule());
}

TEST_F(ViewWindowTest, DestroyedFromInsideItsOwnInputThenMadeAgain) {
  auto board = NewBoard();
  ShowModule(board);
  Ui([&] {
    view_->SignalLButtonDown.connect(&probe_, &Probe::OnPress);
    // Releases the last outside reference while the view is still emitting this very signal. The
    // handler's own reference carries it to the end of the message, and the window is destroyed
    // after that.
    probe_.on_press = [&] {
      view_.reset();
    };
  });
  EXPECT_EQ(hwnd_, mwhost_click(kViewX + 20, kViewY + 20, kWait));
  bool gone = false;
  // hwnd_ still holds the old handle here, so this has to be checked before the new view's handle
  // is stored in it.
  Ui([&] { gone = view_ == nullptr && !mw::IsWindow(hwnd_); });
  EXPECT_TRUE(gone);
  Ui([&] {
    view_ = std::make_shared<MivoViewWindow>();
    ASSERT_TRUE(view_->Create(app_));
    hwnd_ = view_->GetHwnd();
    ui_.tool = kMivoWhiteboardToolPen;
    ui_.next_graphic_id = 1;
  });
  // The board that was shown when its view was destroyed goes into the new view. Its press
  // arriving there shows that it is not left tied to the old one.
  ShowModule(board);
  Ui([&] { ui_.calls.clear(); });
  EXPECT_EQ(hwnd_, mwhost_click(kViewX + 20, kViewY + 20, kWait));
  const Calls calls = CanvasCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ("CanvasBeginDraw(77 1 20,20)", calls.front());
}

}  // namespace
