#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "include/mivo_slate.h"
#include "whiteboard/view/mivo_graphic_ellipse.h"
#include "whiteboard/view/mivo_graphic_line.h"
#include "whiteboard/view/mivo_graphic_pen.h"
#include "whiteboard/view/mivo_graphic_rect.h"
#include "whiteboard/view/mivo_graphic_text.h"
#include "whiteboard/view/mivo_view_testing.h"
#include "whiteboard/view/mivo_whiteboard_render.h"
#include "xplatform/mivowin/gdiplus_testing.h"
#include "xplatform/mivowin/mivowin.h"
#include "xplatform/mivowin/mwhost.h"

namespace {

using Gdiplus::PointF;
using Gdiplus::RectF;
using view_testing::Calls;
using view_testing::kBoard;
using view_testing::Recorder;

// A renderer on a 1280 x 720 view whose canvas equals the view (scale 1,
// no scroll), with the recorder installed and the button state driven as
// the view's window layer would report it.
struct Board : sigslot::has_slots<sigslot::single_threaded> {
  explicit Board(int tool) {
    recorder.tool = tool;
    render.SetLayout(RectF(0, 0, 1280, 720), RectF(0, 0, 1280, 2160), true);
    render.SignalViewOffset.connect(this, &Board::OnOffset);
    recorder.calls.clear();
  }
  ~Board() override { mwhost_set_async_key_state(mw::VK_LBUTTON, 0); }

  void Press(float x, float y) {
    mwhost_set_async_key_state(mw::VK_LBUTTON, 1);
    render.OnLButtonDown(PointF(x, y), nullptr);
  }
  void Move(float x, float y) { render.OnMouseMove(PointF(x, y)); }
  void Release(float x, float y) {
    mwhost_set_async_key_state(mw::VK_LBUTTON, 0);
    render.OnLButtonUp(PointF(x, y));
  }
  void Click(float x, float y) {
    Press(x, y);
    Release(x, y);
  }
  // A remote line from (x, y) to (x + 40, y), shown.
  void AddRemoteLine(uint64_t id, float x, float y, bool finished = true,
                     uint64_t timeout = 0) {
    GraphicParam p = view_testing::RemoteLine(id, id, x, y);
    p.operate_finished = finished;
    p.operate_timeout = timeout;
    render.UpdateItem(p);
    // An unfinished item animates into place over a few frames.
    for (int frame = 0; frame < (finished ? 1 : 40); ++frame) Paint();
  }
  // Lines 1 at (100, 100), 2 at (200, 150), 3 at (600, 600); log cleared.
  void AddThreeLines() {
    AddRemoteLine(1, 100, 100);
    AddRemoteLine(2, 200, 150);
    AddRemoteLine(3, 600, 600);
    recorder.calls.clear();
  }
  // The view paints after every update; hit tests see what it showed.
  void Paint() { render.OnPaint(canvas.graphics(), canvas.dc()); }
  void OnOffset(int x, int y) { offsets.push_back({x, y}); }

  gdiplus_testing::Started started;
  gdiplus_testing::Canvas canvas{1280, 720};
  Recorder recorder;
  MivoWhiteboardRender render{kBoard};
  std::vector<std::pair<int, int>> offsets;
};

std::vector<PointF> PointsOf(const MivoGraphicItemBase& item) {
  std::vector<PointF> out;
  for (const PointF& p : item.GetPoints()) {
    const PointF at = item.GetPosition();
    out.emplace_back(p.X + at.X, p.Y + at.Y);
  }
  return out;
}

bool Same(const std::vector<PointF>& a, const std::vector<PointF>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!a[i].Equals(b[i])) return false;
  }
  return true;
}

TEST(MivoWhiteboardInput, ToolTables) {
  struct Row {
    int tool;
    MivoWhiteboardRender::InputMode mode;
    int type;
  } rows[] = {{0, MivoWhiteboardRender::kDrag, 0},
              {1, MivoWhiteboardRender::kDraw, 1},
              {2, MivoWhiteboardRender::kDraw, 2},
              {4, MivoWhiteboardRender::kDraw, 4},
              {8, MivoWhiteboardRender::kDraw, 16},
              {16, MivoWhiteboardRender::kDraw, 8},
              {128, MivoWhiteboardRender::kDraw, 128},
              {64, MivoWhiteboardRender::kEraser, 0},
              {32, MivoWhiteboardRender::kSelector, 0},
              {256, MivoWhiteboardRender::kSelector, 0},
              {-1, MivoWhiteboardRender::kSelector, 0}};
  for (const Row& r : rows) {
    EXPECT_EQ(r.mode, MivoWhiteboardRender::ToolToInputMode(r.tool)) << r.tool;
    EXPECT_EQ(r.type, MivoWhiteboardRender::ToolToGraphicType(r.tool))
        << r.tool;
  }
}

// Each drawing tool makes its item kind, announces it with its graphic
// type and sends its points by kind; the release ends it. The size of a
// stroke is the brush size at the view's width.
TEST(MivoWhiteboardInput, StrokesGoOutAsTheyAreDrawn) {
  {
    Board b(kMivoWhiteboardToolPen);
    b.recorder.next_graphic_id = 500;
    b.Press(10, 10);
    b.Move(10, 20);
    b.Move(10, 30);
    b.Release(10, 30);
    EXPECT_EQ((Calls{"CanvasBeginDraw(77 1 10,10)", "CanvasDrawPath(77 10,20)",
                     "CanvasDrawPath(77 10,30)", "CanvasDrawPath(77 10,30)",
                     "CanvasEndDraw(77)"}),
              b.recorder.calls);
    ASSERT_EQ(1u, b.render.GetItems().size());
    const auto& pen = *b.render.GetItems().front();
    EXPECT_TRUE(Same({PointF(10, 10), PointF(10, 30)}, PointsOf(pen)));
    EXPECT_EQ(500u, pen.GetId());
    EXPECT_EQ(4.0f, pen.GetWidth());
    EXPECT_EQ(0xff0000ffu, pen.GetColor());
    EXPECT_EQ(nullptr, b.render.GetCurrentItem());
  }
  struct Row {
    int tool;
    const char* begin;
    const char* draw;
    std::function<bool(const MivoGraphicItemBase&)> is_kind;
  } rows[] = {
      {kMivoWhiteboardToolRectangle, "CanvasBeginDraw(77 8 5,6)",
       "CanvasDrawRect(77 50,60)",
       [](const MivoGraphicItemBase& i) {
         return dynamic_cast<const MivoGraphicRect*>(&i) != nullptr;
       }},
      {kMivoWhiteboardToolEllipse, "CanvasBeginDraw(77 16 5,6)",
       "CanvasDrawEllipse(77 50,60)",
       [](const MivoGraphicItemBase& i) {
         return dynamic_cast<const MivoGraphicEllipse*>(&i) != nullptr;
       }},
      {kMivoWhiteboardToolLine, "CanvasBeginDraw(77 4 5,6)",
       "CanvasDrawLine(77 50,60)",
       [](const MivoGraphicItemBase& i) {
         return dynamic_cast<const MivoGraphicLine*>(&i) != nullptr;
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.tool);
    Board b(r.tool);
    b.recorder.next_graphic_id = 500;  // the room takes each item
    b.Press(5, 6);
    ASSERT_NE(nullptr, b.render.GetCurrentItem());
    EXPECT_TRUE(r.is_kind(*b.render.GetCurrentItem()));
    // The move that gives a second point sends nothing; later ones do.
    b.Move(20, 30);
    b.Move(50, 60);
    b.Release(50, 60);
    EXPECT_EQ((Calls{r.begin, r.draw, r.draw, "CanvasEndDraw(77)"}),
              b.recorder.calls);
    ASSERT_EQ(1u, b.render.GetItems().size());
    EXPECT_TRUE(r.is_kind(*b.render.GetItems().front()));
  }
  {
    // A line click without a move: one point, not kept.
    Board b(kMivoWhiteboardToolLine);
    b.recorder.next_graphic_id = 500;
    b.Click(10, 10);
    EXPECT_EQ((Calls{"CanvasBeginDraw(77 4 10,10)", "CanvasDrawLine(77 10,10)",
                     "CanvasEndDraw(77)"}),
              b.recorder.calls);
    EXPECT_TRUE(b.render.GetItems().empty());
  }
  {
    // Moves with the button up draw nothing and ask for no repaint.
    Board b(kMivoWhiteboardToolPen);
    int redraws = 0;
    struct Counter : sigslot::has_slots<sigslot::single_threaded> {
      int* n;
      void On(uint64_t) { ++*n; }
    } counter;
    counter.n = &redraws;
    b.render.SignalRedraw.connect(&counter, &Counter::On);
    b.Move(10, 10);
    EXPECT_TRUE(b.recorder.calls.empty());
    EXPECT_EQ(0, redraws);
  }
}

// A release outside the view shows as a move with the button up: it is
// handled as a release at the last point seen.
TEST(MivoWhiteboardInput, ReleaseOutsideTheViewEndsTheStrokeAtTheNextMove) {
  Board b(kMivoWhiteboardToolPen);
  b.recorder.next_graphic_id = 500;
  b.Press(10, 10);
  b.Move(10, 20);
  mwhost_set_async_key_state(mw::VK_LBUTTON, 0);
  b.Move(10, 90);
  EXPECT_EQ((Calls{"CanvasBeginDraw(77 1 10,10)", "CanvasDrawPath(77 10,20)",
                   "CanvasDrawPath(77 10,20)", "CanvasEndDraw(77)"}),
            b.recorder.calls);
  ASSERT_EQ(1u, b.render.GetItems().size());
  EXPECT_TRUE(Same({PointF(10, 10), PointF(10, 20)},
                   PointsOf(*b.render.GetItems().front())));
  // Later moves are plain hovering.
  b.Move(10, 95);
  EXPECT_EQ(4u, b.recorder.calls.size());
}

TEST(MivoWhiteboardInput, AreaSelectionMovesTheGroupOneStepAtATime) {
  Board b(kMivoWhiteboardToolSelector);
  b.AddThreeLines();
  // Press on empty space, drag over the first two, release.
  b.Press(90, 90);
  b.Move(250, 160);
  b.Release(250, 160);
  ASSERT_EQ(2u, b.render.GetSelection().size());
  EXPECT_EQ(MIVO_ITEM_SELECTED, b.render.FindItem(1)->GetState());
  EXPECT_EQ(MIVO_ITEM_SELECTED, b.render.FindItem(2)->GetState());
  EXPECT_EQ(MIVO_ITEM_IDLE, b.render.FindItem(3)->GetState());
  EXPECT_EQ((Calls{"CanvasEndUpdate(77)"}), b.recorder.calls);
  // A press inside their joint bounds, on neither, moves both.
  b.recorder.calls.clear();
  b.Press(170, 125);
  b.Move(175, 132);
  b.Move(176, 130);
  b.Release(176, 130);
  EXPECT_EQ((Calls{"CanvasBeginUpdate(77)",
                   "CanvasMoveItems(77 2:205,157 1:105,107)",
                   "CanvasMoveItems(77 2:206,155 1:106,105)",
                   "CanvasEndUpdate(77)"}),
            b.recorder.calls);
  EXPECT_EQ(2u, b.render.GetSelection().size());
  // The frame covers both; a click on empty space clears it.
  b.Click(900, 20);
  EXPECT_TRUE(b.render.GetSelection().empty());
  EXPECT_EQ(MIVO_ITEM_IDLE, b.render.FindItem(1)->GetState());
}

// Items moved with the selector go where the pointer takes them, on this
// board and in the room, also when the room's answers to earlier steps of
// the move come back while it goes on: each answer puts back the position
// of its step.
TEST(MivoWhiteboardInput, MovedItemsFollowThePointerWhateverTheRoomAnswers) {
  // The positions of one move call, by graphic id.
  auto positions = [](const std::string& call) {
    std::map<uint64_t, PointF> out;
    std::istringstream words(call.substr(call.find(' ') + 1));
    std::string word;
    while (words >> word) {
      unsigned long long id = 0;
      float x = 0, y = 0;
      if (std::sscanf(word.c_str(), "%llu:%f,%f", &id, &x, &y) == 3) {
        out[id] = PointF(x, y);
      }
    }
    return out;
  };
  for (int lag : {1, 3}) {
    SCOPED_TRACE("answers " + std::to_string(lag) + " steps late");
    Board b(kMivoWhiteboardToolSelector);
    b.AddThreeLines();
    b.Press(90, 90);  // an area over lines 1 and 2
    b.Move(250, 160);
    b.Release(250, 160);
    ASSERT_EQ(2u, b.render.GetSelection().size());
    b.recorder.calls.clear();
    b.Press(170, 125);
    std::vector<std::map<uint64_t, PointF>> sent;
    constexpr int kSteps = 8;
    for (int step = 1; step <= kSteps; ++step) {
      b.Move(170.0f + 10 * step, 125.0f + 3 * step);
      const std::vector<std::string> moves = b.recorder.Only("CanvasMoveItems");
      ASSERT_EQ(static_cast<size_t>(step), moves.size());
      sent.push_back(positions(moves.back()));
      if (step > lag) {
        for (const auto& entry : sent[step - 1 - lag]) {
          b.render.UpdateItem(view_testing::RemoteLine(
              entry.first, entry.first, entry.second.X, entry.second.Y));
        }
      }
    }
    b.Release(170.0f + 10 * kSteps, 125.0f + 3 * kSteps);
    const std::map<uint64_t, PointF> last = sent.back();
    ASSERT_EQ(2u, last.size());
    EXPECT_TRUE(last.at(1).Equals(PointF(100 + 10 * kSteps, 100 + 3 * kSteps)))
        << last.at(1).X << "," << last.at(1).Y;
    EXPECT_TRUE(last.at(2).Equals(PointF(200 + 10 * kSteps, 150 + 3 * kSteps)))
        << last.at(2).X << "," << last.at(2).Y;
  }
}

// An item dragged in a second, smaller view of the board (a follower of
// the view the room's units are those of) stays under the pointer while
// the room answers each step late or at once: its answers reach that view
// scaled to its units, and those of the earlier steps are known by the
// places it sent, in the room's units, and change nothing. The room holds
// the item where it was let go, in whole units.
TEST(MivoWhiteboardInput, AnItemDraggedInASecondViewStaysUnderThePointer) {
  constexpr float kSideWidth = 680;  // room units per side pixel: 1280 / 680
  constexpr int kSteps = 12;
  for (int lag : {0, 1, 4}) {
    SCOPED_TRACE("answers " + std::to_string(lag) + " steps late");
    gdiplus_testing::Started started;
    gdiplus_testing::Canvas canvas{static_cast<int>(kSideWidth), 383};
    Recorder recorder;
    recorder.tool = kMivoWhiteboardToolSelector;
    auto lead = std::make_shared<MivoWhiteboardRender>(kBoard);
    auto side = std::make_shared<MivoWhiteboardRender>(kBoard);
    lead->SetLayout(RectF(0, 0, 1280, 720), RectF(0, 0, 1280, 720), true);
    side->Follow(lead);
    side->SetLayout(RectF(0, 0, kSideWidth, 382.5f),
                    RectF(0, 0, kSideWidth, 382.5f), true);
    lead->UpdateItem(view_testing::RemoteLine(1, 1, 401, 301));
    side->OnPaint(canvas.graphics(), canvas.dc());
    ASSERT_NE(nullptr, side->FindItem(1));
    const PointF start = side->FindItem(1)->GetPosition();
    const PointF press(start.X + 10, start.Y);
    recorder.calls.clear();
    mwhost_set_async_key_state(mw::VK_LBUTTON, 1);
    side->OnLButtonDown(press, nullptr);
    ASSERT_EQ(1u, side->GetSelection().size());
    std::vector<PointF> held;  // by the room, for each step
    for (int step = 1; step <= kSteps; ++step) {
      side->OnMouseMove(PointF(press.X + 7 * step, press.Y + 3 * step));
      const std::vector<std::string> moves = recorder.Only("CanvasMoveItems");
      ASSERT_EQ(static_cast<size_t>(step), moves.size());
      unsigned long long id = 0;
      float x = 0, y = 0;
      ASSERT_EQ(3, std::sscanf(moves.back().c_str(),
                               "CanvasMoveItems(77 %llu:%f,%f", &id, &x, &y));
      // One item moves as a single move, which the room takes in whole
      // units.
      held.emplace_back(std::trunc(x), std::trunc(y));
      if (step > lag) {
        const PointF& answered = held[static_cast<size_t>(step - 1 - lag)];
        lead->UpdateItem(
            view_testing::RemoteLine(1, 1, answered.X, answered.Y));
      }
      side->OnPaint(canvas.graphics(), canvas.dc());
      const PointF at = side->FindItem(1)->GetPosition();
      EXPECT_NEAR(start.X + 7 * step, at.X, 1.0) << "step " << step;
      EXPECT_NEAR(start.Y + 3 * step, at.Y, 1.0) << "step " << step;
    }
    mwhost_set_async_key_state(mw::VK_LBUTTON, 0);
    side->OnLButtonUp(PointF(press.X + 7 * kSteps, press.Y + 3 * kSteps));
    for (size_t late = held.size() - static_cast<size_t>(lag);
         late < held.size(); ++late) {
      lead->UpdateItem(view_testing::RemoteLine(1, 1, held[late].X,
                                                held[late].Y));
    }
    const PointF at = side->FindItem(1)->GetPosition();
    EXPECT_NEAR(start.X + 7 * kSteps, at.X, 1.0);
    EXPECT_NEAR(start.Y + 3 * kSteps, at.Y, 1.0);
    const double to_room = 1280 / kSideWidth;
    EXPECT_NEAR(401 + 7 * kSteps * to_room, held.back().X, to_room + 1);
    EXPECT_NEAR(301 + 3 * kSteps * to_room, held.back().Y, to_room + 1);
    EXPECT_TRUE(lead->FindItem(1)->GetPosition().Equals(held.back()));
  }
}

TEST(MivoWhiteboardInput, ClickSelectsTheTopFinishedItemOnly) {
  Board b(kMivoWhiteboardToolSelector);
  b.AddRemoteLine(1, 100, 100);
  b.AddRemoteLine(2, 100, 100);  // on top of 1
  // Still being drawn by someone else, time-out in the future.
  b.AddRemoteLine(3, 300, 300, false, UINT64_MAX);
  // Unfinished, but its time-out has passed.
  b.AddRemoteLine(4, 500, 300, false, 1);
  b.recorder.calls.clear();
  b.Click(120, 100);
  ASSERT_EQ(1u, b.render.GetSelection().size());
  EXPECT_EQ(2u, b.render.GetSelection().front()->GetId());
  EXPECT_EQ((Calls{"CanvasBeginUpdate(77)", "CanvasEndUpdate(77)"}),
            b.recorder.calls);
  b.Click(320, 300);
  EXPECT_TRUE(b.render.GetSelection().empty());
  b.Click(520, 300);
  ASSERT_EQ(1u, b.render.GetSelection().size());
  EXPECT_EQ(4u, b.render.GetSelection().front()->GetId());
  // Hovering with the button up highlights what is under the pointer,
  // while no area selection holds.
  b.Move(120, 100);
  ASSERT_EQ(1u, b.render.GetSelection().size());
  EXPECT_EQ(2u, b.render.GetSelection().front()->GetId());
  b.Press(90, 90);
  b.Move(130, 110);
  b.Release(130, 110);
  ASSERT_EQ(2u, b.render.GetSelection().size());
  b.Move(520, 300);
  EXPECT_EQ(2u, b.render.GetSelection().size());
  EXPECT_EQ(MIVO_ITEM_IDLE, b.render.FindItem(4)->GetState());
}

TEST(MivoWhiteboardInput, TypingSendsTheWholeTextEveryTime) {
  {
    Board b(kMivoWhiteboardToolText);
    b.recorder.next_graphic_id = 900;
    b.recorder.bold = true;
    b.Click(30, 40);
    EXPECT_TRUE(b.recorder.calls.empty());  // nothing before a character
    auto* text = dynamic_cast<MivoGraphicText*>(b.render.GetCurrentItem().get());
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(24.0f, text->GetWidth());  // the text size
    b.render.OnChar(L'a');
    b.render.OnChar(L'b');
    b.render.OnKeyDown(37);  // left
    b.render.OnChar(L'x');
    b.Click(300, 400);  // ends it, starts another
    EXPECT_EQ((Calls{"CanvasBeginDraw(77 2 30,40)", "CanvasDrawText(77 a)",
                     "CanvasDrawText(77 ab)", "CanvasDrawText(77 ab)",
                     "CanvasDrawText(77 axb)", "CanvasDrawText(77 axb)",
                     "CanvasEndDraw(77)"}),
              b.recorder.calls);
    ASSERT_EQ(1u, b.render.GetItems().size());
    EXPECT_EQ(900u, b.render.GetItems().front()->GetId());
    EXPECT_EQ(MIVO_ITEM_IDLE, b.render.GetItems().front()->GetState());
    // Pressing again without typing: the empty text goes out, with no
    // begin-draw, and is dropped.
    b.recorder.calls.clear();
    b.Click(500, 500);
    EXPECT_EQ((Calls{"CanvasDrawText(77)", "CanvasEndDraw(77)"}),
              b.recorder.calls);
    EXPECT_EQ(1u, b.render.GetItems().size());
  }
}

TEST(MivoWhiteboardInput, DoubleClickEditsOneSelectedText) {
  Board b(kMivoWhiteboardToolSelector);
  GraphicParam p;
  p.type = MIVO_GRAPHIC_TEXT;
  p.graphic_id = 40;
  p.size = 24;
  p.color = 0xff000000;
  p.operate_finished = true;
  p.pos = PointF(100, 100);
  p.text = "hi";
  b.render.UpdateItem(p);
  b.Paint();  // texts learn their bounds by being drawn
  b.Click(105, 110);
  ASSERT_EQ(1u, b.render.GetSelection().size());
  // The double-click comes while the button is down (on the second press):
  // the text becomes the current item, edited, and its release ends no
  // update.
  b.Press(105, 110);
  b.recorder.calls.clear();
  b.render.OnLButtonDblClk(PointF(105, 110), nullptr);
  EXPECT_TRUE(b.render.GetSelection().empty());
  EXPECT_TRUE(b.render.GetItems().empty());
  ASSERT_NE(nullptr, b.render.GetCurrentItem());
  EXPECT_EQ(MIVO_ITEM_EDITING, b.render.GetCurrentItem()->GetState());
  b.Release(105, 110);
  b.Paint();
  b.render.OnKeyDown(39);  // right, to the end wherever the click put it
  b.render.OnKeyDown(39);
  b.render.OnChar(L'!');
  // The next press ends the edit: edit-text and end-update.
  b.Click(900, 600);
  EXPECT_EQ((Calls{"CanvasBeginUpdate(77)", "CanvasEditText(77 40 hi)",
                   "CanvasEditText(77 40 hi)", "CanvasEditText(77 40 hi)",
                   "CanvasEditText(77 40 hi!)", "CanvasEditText(77 40 hi!)",
                   "CanvasEndUpdate(77)", "CanvasEndUpdate(77)"}),
            b.recorder.calls);
  ASSERT_EQ(1u, b.render.GetItems().size());
  EXPECT_EQ(MIVO_ITEM_IDLE, b.render.GetItems().front()->GetState());
}

// Ruled: a double-click on one selected item that is not a text leaves it
// deselected, so no frame of it stays.
TEST(MivoWhiteboardInput, DoubleClickOnAShapeDeselectsIt) {
  Board b(kMivoWhiteboardToolSelector);
  b.AddRemoteLine(1, 100, 100);
  b.Click(120, 100);
  ASSERT_EQ(MIVO_ITEM_SELECTED, b.render.FindItem(1)->GetState());
  b.recorder.calls.clear();
  b.render.OnLButtonDblClk(PointF(120, 100), nullptr);
  EXPECT_TRUE(b.render.GetSelection().empty());
  EXPECT_EQ(MIVO_ITEM_IDLE, b.render.FindItem(1)->GetState());
  EXPECT_EQ(1u, b.render.GetItems().size());
  EXPECT_TRUE(b.recorder.calls.empty());
  // Not in selector mode: nothing at all.
  b.Click(120, 100);
  b.recorder.tool = kMivoWhiteboardToolEraser;
  b.render.OnLButtonDblClk(PointF(120, 100), nullptr);
  EXPECT_EQ(1u, b.render.GetSelection().size());
}

// Ruled: the eraser empties the selection with the items it deletes.
TEST(MivoWhiteboardInput, EraserDeletesWhatItSelectsAndForgetsIt) {
  Board b(kMivoWhiteboardToolEraser);
  b.AddThreeLines();
  b.Click(120, 100);
  EXPECT_EQ((Calls{"CanvasDeleteItems(77 1)"}), b.recorder.calls);
  EXPECT_TRUE(b.render.GetSelection().empty());
  EXPECT_EQ(0, b.render.GetSelectionBounds().Width);
  // An area over two: one call with both.
  b.recorder.calls.clear();
  b.Press(90, 90);
  b.Move(650, 620);
  b.Release(650, 620);
  EXPECT_EQ((Calls{"CanvasDeleteItems(77 3 2)"}), b.recorder.calls);
  EXPECT_TRUE(b.render.GetItems().empty());
  EXPECT_TRUE(b.render.GetSelection().empty());
  // Nothing left: an empty area deletes nothing and sends nothing.
  b.recorder.calls.clear();
  b.Click(10, 10);
  EXPECT_TRUE(b.recorder.calls.empty());
}

// Ruled: a laser that lost its id starts over from a reset item, so the
// offsets sent afterwards describe the new laser.
TEST(MivoWhiteboardInput, LaserFollowsThePointerAndStartsOverAfterLosingItsId) {
  Board b(kMivoWhiteboardToolLaser);
  b.recorder.next_graphic_id = 900;
  b.Move(50, 50);
  b.Move(60, 55);
  EXPECT_EQ((Calls{"CanvasBeginDraw(77 128 50,50)", "CanvasEndDraw(77)",
                   "CanvasMoveItem(77 900 10,5)"}),
            b.recorder.calls);
  EXPECT_EQ(900u, b.render.GetLaserItem()->GetId());
  b.render.RemoveItem(900);
  EXPECT_EQ(0u, b.render.GetLaserItem()->GetId());
  b.recorder.calls.clear();
  b.Move(200, 100);
  b.Move(210, 100);
  EXPECT_EQ((Calls{"CanvasBeginDraw(77 128 200,100)", "CanvasEndDraw(77)",
                   "CanvasMoveItem(77 901 10,0)"}),
            b.recorder.calls);
  EXPECT_TRUE(Same({PointF(210, 100)}, PointsOf(*b.render.GetLaserItem())));
  EXPECT_TRUE(b.render.GetItems().empty());
  // Pressing and dragging with the laser also leaves a pen stroke, begun
  // with the laser's type.
  b.recorder.calls.clear();
  b.Press(210, 100);
  b.Move(220, 100);
  b.Release(220, 100);
  EXPECT_EQ((Calls{"CanvasBeginDraw(77 128 210,100)",
                   "CanvasMoveItem(77 901 20,0)", "CanvasDrawPath(77 220,100)",
                   "CanvasDrawPath(77 220,100)", "CanvasEndDraw(77)"}),
            b.recorder.calls);
  EXPECT_EQ(1u, b.render.GetItems().size());
}

// The laser's moves tell the room where the pointer is, measured from the
// point the laser began at, whatever happened to the laser item between two
// moves: the room's answer to an earlier move arriving late, or a zoom.
TEST(MivoWhiteboardInput, LaserMovesTellThePointersPlace) {
  struct Case {
    const char* name;
    std::function<void(Board&)> between;  // after the first two moves
    PointF pointer;                       // the move after that
  } const cases[] = {
      {"an earlier move's echo arrives late",
       [](Board& b) {
         b.Move(70, 50);
         GraphicParam echo;
         echo.type = MIVO_GRAPHIC_LASER;
         echo.graphic_id = 900;
         echo.size = 3;
         echo.operate_finished = true;
         echo.points = {PointF(50, 50)};
         echo.pos = PointF(10, 0);  // the room's answer to the move to 60
         b.render.UpdateItem(echo);
       },
       PointF(80, 50)},
      {"zoomed between moves", [](Board& b) { b.render.SetScale(2); },
       PointF(70, 50)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board b(kMivoWhiteboardToolLaser);
    b.recorder.next_graphic_id = 900;
    b.Move(50, 50);
    b.Move(60, 50);
    c.between(b);
    b.Move(c.pointer.X, c.pointer.Y);
    const std::vector<std::string> moves = b.recorder.Only("CanvasMoveItem");
    ASSERT_FALSE(moves.empty());
    float x = 0, y = 0;
    ASSERT_EQ(2, std::sscanf(moves.back().c_str(),
                             "CanvasMoveItem(%*u %*u %f,%f)", &x, &y));
    // The room places the laser at its first point plus the position sent
    // (truncated to whole units).
    ASSERT_EQ(1u, b.render.GetLaserItem()->GetPoints().size());
    const PointF from = b.render.GetLaserItem()->GetPoints().front();
    const PointF at = b.render.ViewToCanvas(c.pointer);
    EXPECT_GT(1.0f, std::fabs(from.X + std::trunc(x) - at.X)) << moves.back();
    EXPECT_GT(1.0f, std::fabs(from.Y + std::trunc(y) - at.Y)) << moves.back();
  }
}

TEST(MivoWhiteboardInput, DisabledBoardOnlySelectsOnRightClick) {
  Board b(kMivoWhiteboardToolPen);
  b.AddRemoteLine(1, 100, 100);
  b.recorder.calls.clear();
  b.render.SetEnabled(false);
  b.Press(10, 10);
  b.Move(10, 20);
  b.Release(10, 20);
  b.render.OnChar(L'a');
  b.render.OnKeyDown(37);
  b.render.OnLButtonDblClk(PointF(10, 10), nullptr);
  EXPECT_TRUE(b.recorder.calls.empty());
  EXPECT_EQ(nullptr, b.render.GetCurrentItem());
  EXPECT_EQ(1u, b.render.GetItems().size());
  b.render.OnRButtonDown(PointF(120, 100));
  ASSERT_EQ(1u, b.render.GetSelection().size());
  EXPECT_EQ(1u, b.render.GetSelection().front()->GetId());
  EXPECT_TRUE(b.recorder.calls.empty());
}

TEST(MivoWhiteboardInput, NoToolDragPansOnlyWithinTheZoomMargins) {
  {
    Board b(kMivoWhiteboardToolNone);
    b.Press(100, 100);
    b.Move(300, 250);
    EXPECT_EQ(0, b.render.GetPan().X);
    EXPECT_EQ(0, b.render.GetPan().Y);
    b.Release(300, 250);
    EXPECT_TRUE(b.recorder.calls.empty());
  }
  {
    Board b(kMivoWhiteboardToolNone);
    b.render.SetLayout(RectF(0, 0, 800, 600), RectF(0, 0, 800, 600), false);
    b.render.SetScale(2);
    ASSERT_EQ(1600, b.render.GetViewport().Width);
    b.offsets.clear();
    b.Press(100, 100);
    b.Move(150, 120);
    EXPECT_EQ(50, b.render.GetPan().X);
    b.Move(1500, 100);
    EXPECT_EQ(400, b.render.GetPan().X);
    b.Move(-2000, 2000);
    EXPECT_EQ(-400, b.render.GetPan().X);
    EXPECT_EQ(300, b.render.GetPan().Y);
    b.Release(-2000, 2000);
    // Button up: no pan.
    b.Move(500, 500);
    EXPECT_EQ(-400, b.render.GetPan().X);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{50, 20}, {400, 0}, {-400, 300}}),
              b.offsets);
  }
}

}  // namespace
