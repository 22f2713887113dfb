/*
 * Puts the whiteboard library through four stages, saving a PNG of the screen after the steps
 * worth looking at. Stage 1 fills `Stage` with the view and board that the later ones draw on,
 * stage 3 swaps a document board into that view for a while, and stage 4 destroys both, so the
 * stages run in order. Steps are chained so that the first failure ends the stage and leaves its
 * reason in the session. Drags, clicks and hovers settle by themselves; after a direct call to an
 * export the stage settles before it saves.
 */
#include "tools/mivo-demo-slate/slate_demo_stages.h"

#include <iterator>
#include <string>
#include <vector>

#include "xplatform/mivowin/mivowin.h"

namespace slate_demo {
namespace {

// Chooses a tool with its colour and size through the exports and reads
// them back.
bool UseTool(Session& s, int tool, uint32_t colour, uint32_t size) {
  s.mivo_whiteboard_set_tool_type(tool);
  s.mivo_whiteboard_set_brush_color(colour);
  // Text has a size setting of its own, so the size goes to one of two setters and is read back
  // from the matching getter. The value that came back becomes the failure code.
  if (tool == kMivoWhiteboardToolText) {
    s.mivo_whiteboard_set_text_size(size);
    if (s.mivo_whiteboard_get_text_size() != size) {
      return s.Fail("set text size", s.mivo_whiteboard_get_text_size());
    }
  } else {
    s.mivo_whiteboard_set_brush_size(size);
    if (s.mivo_whiteboard_get_brush_size() != size) {
      return s.Fail("set brush size", s.mivo_whiteboard_get_brush_size());
    }
  }
  // Tool and colour are read back last, after the size was set, so a size setter that disturbed
  // either would show here.
  if (s.mivo_whiteboard_get_tool_type() != tool) {
    return s.Fail("set tool " + std::to_string(tool),
                  s.mivo_whiteboard_get_tool_type());
  }
  if (s.mivo_whiteboard_get_brush_color() != colour) {
    return s.Fail("set brush colour", s.mivo_whiteboard_get_brush_color());
  }
  return true;
}

// Integer halves, rounded toward zero: {1, 5} and {4, 10} give {2, 7}.
Point Between(Point a, Point b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }

// A press at the first point, a move through the middle, a release at the
// last.
bool DragShape(Session& s, const Point (&corners)[2]) {
  return s.Drag({corners[0], Between(corners[0], corners[1]), corners[1]});
}

// Creates the shared view and board and joins them, then checks that colour, current board and
// placement took hold before anything is drawn.
bool ShowBoard(Session& s, Stage* stage) {
  if (!s.CreateView(&stage->view) || !s.CreatePlainBoard(&stage->board)) {
    return false;
  }
  s.mivo_whiteboard_set_current_whiteboard(stage->view, stage->board);
  s.mivo_whiteboard_set_background_color(stage->board, kBoardColour);
  // Unlike the tool settings, which are read back at once, the board's colour and the view's board
  // are read only when the UI thread has caught up.
  if (!s.Settle()) return false;
  if (s.mivo_whiteboard_get_background_color(stage->board) != kBoardColour) {
    return s.Fail("set background colour",
                  s.mivo_whiteboard_get_background_color(stage->board));
  }
  if (s.mivo_whiteboard_get_current_whiteboard(stage->view) != stage->board) {
    return s.Fail("show the whiteboard in the view", 0);
  }
  // The stages draw at view points: the view must lie where the layout
  // puts it.
  Point origin, size;
  // This also directs later input to the view, so it has to come before the first drag.
  if (!s.FollowView(stage->view, &origin, &size)) return false;
  if (origin.x != kViewX || origin.y != kViewY || size.x != kViewWidth ||
      size.y != kViewHeight) {
    return s.Fail("place the view at " + std::to_string(kViewX) + "," +
                      std::to_string(kViewY) + " " +
                      std::to_string(kViewWidth) + "x" +
                      std::to_string(kViewHeight) + ", got " +
                      std::to_string(origin.x) + "," +
                      std::to_string(origin.y) + " " +
                      std::to_string(size.x) + "x" + std::to_string(size.y),
                  0);
  }
  return true;
}

bool SetScale(Session& s, uint64_t board, float scale) {
  s.mivo_whiteboard_set_scale_factor(board, scale);
  if (!s.Settle()) return false;
  // An exact comparison of floats: the callers pass 1 and 2, which a float holds exactly. A scale
  // that the library rounds would count as a failure. The code reported is in hundredths, so 1.5
  // read back gives 150.
  if (s.mivo_whiteboard_get_scale_factor(board) != scale) {
    return s.Fail("set scale " + std::to_string(scale),
                  static_cast<long long>(
                      s.mivo_whiteboard_get_scale_factor(board) * 100));
  }
  return true;
}

// With the room stand-in: a copy of the board, made by the room from what
// it holds, shown at `scale` in a view of its own in the board's view's
// place (the board's view hidden meanwhile), is saved as `name`: a fresh
// view of the same items to set beside the board's own screen.
bool SaveFreshView(Session& s, const Stage& stage, float scale,
                   const std::string& name) {
  // Without roomsim there is no copy to make; that counts as success, and the stage goes on
  // without this PNG.
  if (!s.has_roomsim()) return true;
  const uint64_t copy = s.roomsim_copy_board(stage.board);
  if (copy == 0) return s.Fail("copy the board in the room", 0);
  uint64_t view = 0;
  if (!s.Settle() || !s.CreateView(&view)) return false;
  s.mivo_whiteboard_show_view(stage.view, false);
  s.mivo_whiteboard_set_current_whiteboard(view, copy);
  // The colour under the items is this client's, not the room's.
  s.mivo_whiteboard_set_background_color(copy, kBoardColour);
  Point origin, size;
  // The result is kept instead of returned at once, so that the shared view is shown again and the
  // fresh one destroyed even when a step here failed.
  const bool saved = s.Settle() && s.FollowView(view, &origin, &size) &&
                     SetScale(s, copy, scale) && s.SavePng(name);
  s.mivo_whiteboard_show_view(stage.view, true);
  // The view goes before the board it shows. Input is not directed back to the shared view here;
  // the next stage that injects any, the document one, calls FollowView itself.
  return s.DestroyView(view) && saved && s.Settle() && s.DestroyBoard(copy);
}

}  // namespace

bool RunPlainBoardStage(Session& s, Stage* stage) {
  if (!ShowBoard(s, stage)) return false;
  // Order matters: each tool is chosen before its mark, and the stroke to be erased has a colour
  // of its own so that leftovers can be found in the PNG. Eraser and selector get a colour and
  // size too, because UseTool sets and checks them for every tool. The selector drags the ellipse
  // straight down in two halves, ending kEllipseMoveY lower.
  const bool drawn =
      UseTool(s, kMivoWhiteboardToolPen, kPenColour, kPenSize) &&
      s.Drag({kPen[0], kPen[1], kPen[2], kPen[3]}) &&
      UseTool(s, kMivoWhiteboardToolLine, kLineColour, kLineSize) &&
      DragShape(s, kLine) &&
      UseTool(s, kMivoWhiteboardToolRectangle, kRectColour, kShapeSize) &&
      DragShape(s, kRect) &&
      UseTool(s, kMivoWhiteboardToolEllipse, kEllipseColour, kShapeSize) &&
      DragShape(s, kEllipse) &&
      UseTool(s, kMivoWhiteboardToolText, kTextColour, kTextSize) &&
      s.Click(kText) && s.Type(kTextTyped) &&
      // The next press ends the text.
      UseTool(s, kMivoWhiteboardToolPen, kErasedColour, kPenSize) &&
      s.Drag({kErased[0], kErased[1], kErased[2]}) &&
      UseTool(s, kMivoWhiteboardToolEraser, kErasedColour, kPenSize) &&
      s.Click(kErasePoint) &&
      UseTool(s, kMivoWhiteboardToolSelector, kEllipseColour, kShapeSize) &&
      s.Drag({kEllipseGrip,
              {kEllipseGrip.x, kEllipseGrip.y + kEllipseMoveY / 2},
              {kEllipseGrip.x, kEllipseGrip.y + kEllipseMoveY}}) &&
      UseTool(s, kMivoWhiteboardToolLaser, kLaserColour, kPenSize) &&
      s.Hover(kLaser[0]) && s.Hover(kLaser[1]);
  if (!drawn || !s.SavePng("1-plain-board")) return false;

  // The drag's length is the shift expected on the screen: kPanBy counts view pixels and is not
  // doubled at scale 2.
  const Point to = {kPanFrom.x + kPanBy.x, kPanFrom.y + kPanBy.y};
  const std::vector<Point> pan = {kPanFrom, Between(kPanFrom, to), to};
  // The mark is drawn after zooming, so at scale 1 it lies elsewhere than kPanMark. With no tool
  // chosen, a drag pans instead of drawing. The scale returns to 1 because the later stages place
  // their marks for it.
  return SetScale(s, stage->board, 2) &&
         UseTool(s, kMivoWhiteboardToolPen, kPanMarkColour, kPenSize) &&
         s.Drag({kPanMark[0], kPanMark[1], kPanMark[2]}) &&
         UseTool(s, kMivoWhiteboardToolNone, kPenColour, kPenSize) &&
         s.Drag(pan) && s.SavePng("1-pan-at-scale-2") &&
         SaveFreshView(s, *stage, 2, "1-fresh-at-scale-2") &&
         SetScale(s, stage->board, 1);
}

// Draws every item in its unfinished form, keeps the ids, then updates the same ids to the
// finished form. It calls roomsim's controls without asking has_roomsim(), so run it only when
// roomsim is loaded.
bool RunRemoteStage(Session& s, const Stage& stage) {
  struct Remote {
    int type;
    std::vector<float> unfinished;
    std::vector<float> finished;
    const char* text_unfinished;
    const char* text_finished;
    uint64_t id;
  };
  // Flattens points into x, y pairs: {10, 20} and {30, 40} become 10, 20, 30, 40.
  auto points = [](std::initializer_list<Point> list) {
    std::vector<float> out;
    for (const Point& p : list) {
      out.push_back(static_cast<float>(p.x));
      out.push_back(static_cast<float>(p.y));
    }
    return out;
  };
  const Point* path = kRemotePath;
  // The unfinished path has two of its four points and the two-corner shapes stop at their
  // midpoint; the text differs only in its string, and the last entry is the same in both forms.
  Remote items[] = {
      {1, points({path[0], path[1]}),
       points({path[0], path[1], path[2], path[3]}), nullptr, nullptr, 0},
      {4, points({kRemoteLine[0], Between(kRemoteLine[0], kRemoteLine[1])}),
       points({kRemoteLine[0], kRemoteLine[1]}), nullptr, nullptr, 0},
      {8, points({kRemoteRect[0], Between(kRemoteRect[0], kRemoteRect[1])}),
       points({kRemoteRect[0], kRemoteRect[1]}), nullptr, nullptr, 0},
      {16,
       points({kRemoteEllipse[0],
               Between(kRemoteEllipse[0], kRemoteEllipse[1])}),
       points({kRemoteEllipse[0], kRemoteEllipse[1]}), nullptr, nullptr, 0},
      {2, points({kRemoteText}), points({kRemoteText}), "Rem",
       kRemoteTextFinished, 0},
      {128, points({kRemoteLaser}), points({kRemoteLaser}), nullptr, nullptr,
       0},
  };
  // Each item as another participant has it drawn so far.
  auto as_drawn = [&](const Remote& r, size_t index, bool finished) {
    // A reference, not a copy: the returned item keeps a pointer into this vector, which must
    // outlive the lambda. The vectors live in `items` until the stage ends.
    const std::vector<float>& points = finished ? r.finished : r.unfinished;
    roomsim_item item{};
    item.whiteboard_id = stage.board;
    item.type = r.type;
    item.points = points.data();
    // Counts points, not coordinates: eight floats are four points.
    item.point_count = static_cast<uint32_t>(points.size() / 2);
    item.text = finished ? r.text_finished : r.text_unfinished;
    item.size = r.type == 2 ? kTextSize : kRemoteSize;
    item.color = kRemoteColour;
    // Drawing and update pass the same index, so an item keeps its place in the stack: 1001 for
    // the first, 1006 for the last.
    item.zorder = 1001 + index;
    item.operate_finished = finished;
    item.operator_id = "remote";
    item.operator_name = "Remote participant";
    return item;
  };
  for (size_t i = 0; i < std::size(items); ++i) {
    const roomsim_item item = as_drawn(items[i], i, false);
    items[i].id = s.roomsim_remote_draw(&item);
    // An id of 0 means the room did not take the item; any other is needed for the update below.
    if (items[i].id == 0) {
      return s.Fail("remote draw of kind " + std::to_string(items[i].type), 0);
    }
  }
  if (!s.Settle() || !s.SavePng("2-remote-unfinished")) return false;
  for (size_t i = 0; i < std::size(items); ++i) {
    const roomsim_item item = as_drawn(items[i], i, true);
    if (!s.roomsim_remote_update(items[i].id, &item)) {
      return s.Fail("remote update of kind " + std::to_string(items[i].type),
                    0);
    }
  }
  return s.Settle() && s.SavePng("2-remote-finished");
}

bool RunDocumentStage(Session& s, const Stage& stage, std::string* shown) {
  uint64_t board = 0;
  if (!s.CreateDocumentBoard(s.options().file_id, &board)) return false;
  s.mivo_whiteboard_set_current_whiteboard(stage.view, board);
  Point origin, size;
  if (!s.Settle() || !s.FollowView(stage.view, &origin, &size)) return false;
  // Read only after settling, since the pages have to be loaded first; 0 is taken as a failed
  // load.
  const uint32_t pages = s.mivo_whiteboard_get_page_count(board);
  if (pages == 0) return s.Fail("load the document's pages", 0);
  // Turns thousandths of the view into view points, so the marks fit whatever size the view has
  // now: in a view of 800x600, {125, 500} gives {100, 300}. Multiplying first keeps the integer
  // division from dropping everything to 0.
  auto at = [&](Point per_mille) {
    return Point{size.x * per_mille.x / 1000, size.y * per_mille.y / 1000};
  };
  *shown = std::to_string(pages) + " pages, view at " +
           std::to_string(origin.x) + "," + std::to_string(origin.y) + " " +
           std::to_string(size.x) + "x" + std::to_string(size.y);
  if (!UseTool(s, kMivoWhiteboardToolPen, kDocPenColour, kPenSize) ||
      !s.Drag({at(kDocPen[0]), at(kDocPen[1]), at(kDocPen[2])})) {
    return false;
  }
  if (s.has_roomsim()) {
    const Point a = at(kDocRemote[0]), b = at(kDocRemote[1]);
    const float corners[] = {static_cast<float>(a.x), static_cast<float>(a.y),
                             static_cast<float>(b.x), static_cast<float>(b.y)};
    // Sent as finished straight away, so no update follows. `corners` has to stay alive until the
    // draw call returns, as the item only points to it.
    roomsim_item item{};
    item.whiteboard_id = board;
    item.type = 8;
    item.points = corners;
    item.point_count = 2;
    item.size = kRemoteSize;
    item.color = kRemoteColour;
    item.zorder = 2000;
    item.operate_finished = true;
    if (s.roomsim_remote_draw(&item) == 0) {
      return s.Fail("remote draw on the document board", 0);
    }
  }
  // Away from the pen stroke and the remote item, on a page wherever the
  // board is scrolled.
  const Point page_probe = at({125, 500});
  if (!s.SettlePages(page_probe) || !s.SavePng("3-document-board")) {
    return false;
  }
  // Pages count from 1, so the page count is also the last page's number.
  s.mivo_whiteboard_flip_page(board, pages);
  if (!s.SettlePages(page_probe) || !s.SavePng("3-last-page")) return false;
  // A turn away from the user scrolls back up.
  if (!s.Wheel(at({500, 500}), 120) || !s.SettlePages(page_probe) ||
      !s.SavePng("3-wheel-scrolled")) {
    return false;
  }
  // The plain board goes back into the view before the document board is destroyed, so the view is
  // not left showing a destroyed board. Following the view again keeps the next stage's input on
  // it.
  s.mivo_whiteboard_set_current_whiteboard(stage.view, stage.board);
  Point plain_origin, plain_size;
  return s.Settle() && s.FollowView(stage.view, &plain_origin, &plain_size) &&
         s.DestroyBoard(board);
}

bool RunUndoClearShowStage(Session& s, const Stage& stage) {
  const bool ok =
      UseTool(s, kMivoWhiteboardToolPen, kUndoneColour, kPenSize) &&
      s.Drag({kUndone[0], kUndone[1], kUndone[2]}) &&
      s.SavePng("4-before-undo");
  if (!ok) return false;
  // Undo takes back the latest stroke, so nothing else may be drawn on this board between the drag
  // above and this call.
  s.mivo_whiteboard_undo(stage.board);
  if (!s.Settle() || !s.SavePng("4-undo")) return false;
  s.mivo_whiteboard_clear(stage.board);
  if (!s.Settle() || !s.SavePng("4-clear")) return false;
  s.mivo_whiteboard_show_view(stage.view, false);
  if (!s.Settle() || !s.SavePng("4-hidden")) return false;
  s.mivo_whiteboard_show_view(stage.view, true);
  if (!s.Settle() || !s.SavePng("4-shown")) return false;
  // `stage` is const and keeps its ids, but they name nothing after this, so no other stage can
  // follow on it.
  return s.DestroyBoard(stage.board) && s.DestroyView(stage.view);
}

}  // namespace slate_demo
