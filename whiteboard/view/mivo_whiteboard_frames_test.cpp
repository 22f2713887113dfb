// The frames a whiteboard shows, step by step through the changes users
// make, compared with the frames the renderer showed before its settled
// drawing was kept in tiles: every item kind in opaque and translucent
// colours, moves, recolours, removals, the oldest item changed, scrolling,
// a remote stroke animating, a selection, a text being typed, a document
// page under the drawing, zoom 2 with pans across it. Each step's frame is
// compared by a digest of its pixels, taken from the earlier renderer on
// this code's own scenes (which emptied the board at a zoom and took the
// items delivered again: a zoom settled here matches those frames).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "include/mivo_slate.h"
#include "whiteboard/view/mivo_view_testing.h"
#include "whiteboard/view/mivo_whiteboard_render.h"
#include "xplatform/mivowin/gdiplus_testing.h"
#include "xplatform/mivowin/mwhost.h"

namespace {

using Gdiplus::PointF;
using Gdiplus::RectF;
using gdiplus_testing::Canvas;
using gdiplus_testing::Started;
using view_testing::kBoard;

// The canvas has exactly this size, and Item spreads positions by it, so changing either number
// changes every recorded digest. The layout's second rectangle is three times as high as the view,
// while items start no lower than twice its height.
constexpr int kWidth = 700;
constexpr int kHeight = 460;

// Folds in the pixels row by row, a whole 32-bit pixel at a time. Xor and multiplication by an odd
// number modulo 2^64 can both be undone, so a frame that differs in a single pixel cannot give the
// same digest. The recorded tables depend on both constants and on the order.
uint64_t Digest(const Canvas& canvas) {
  uint64_t h = 1469598103934665603ull;
  const uint32_t* p = canvas.pixels();
  for (int i = 0; i < canvas.width() * canvas.height(); ++i) {
    h = (h ^ p[i]) * 1099511628211ull;
  }
  return h;
}

// Scale multiplies only the position and the points; size, colour and stacking stay as drawn. It
// also leaves the number of random draws alone, so one seed gives the same items at scale 1 and at
// scale 2.
GraphicParam Item(std::mt19937& random, uint64_t id, float scale) {
  std::uniform_real_distribution<float> x(-60, kWidth + 20);
  std::uniform_real_distribution<float> y(-60, 2 * kHeight);
  const MivoGraphicType kinds[] = {MIVO_GRAPHIC_PATH, MIVO_GRAPHIC_LINE,
                                   MIVO_GRAPHIC_RECT, MIVO_GRAPHIC_ELLIPSE,
                                   MIVO_GRAPHIC_TEXT};
  GraphicParam p;
  p.graphic_id = id;
  // Ids run from 1, so the first five items are a line, a rectangle, an ellipse, a text and a
  // path.
  p.type = kinds[id % 5];
  // From 1 to 90, so the 0, 1000, 2000 and 3000 given later lie outside the range and put an item
  // below or above all of these. Among 120 items some must share a value.
  p.zorder = 1 + random() % 90;
  p.size = 1 + random() % 8;
  p.color = (random() % 2 ? 0xff000000u : 0x70000000u) |
            (random() & 0x00ffffffu);
  p.operate_finished = true;
  p.pos = PointF(x(random) * scale, y(random) * scale);
  const int count = p.type == MIVO_GRAPHIC_PATH ? 14 : 2;
  PointF at(0, 0);
  for (int i = 0; i < count; ++i) {
    p.points.push_back(PointF(at.X * scale, at.Y * scale));
    // Each point lies 4 to 43 to the right of the last and up to 30 above or below it. The step is
    // drawn after the last point too; leaving that one out would shift the random numbers of every
    // later item.
    at = PointF(at.X + 4 + random() % 40,
                at.Y + static_cast<float>(random() % 61) - 30);
  }
  if (p.type == MIVO_GRAPHIC_TEXT) {
    p.text = id % 2 ? "ab c\nxyz " : "\xe4\xb8\xad!";
  }
  return p;
}

// One whiteboard and its view's surface; the digest of every frame is
// checked against the table in order.
class Scene {
 public:
  explicit Scene(const std::vector<uint64_t>& expected)
      : expected_(expected) {
    render_.SetLayout(RectF(0, 0, kWidth, kHeight),
                      RectF(0, 0, kWidth, 3 * kHeight), true);
  }
  // The key state is set through a global call and is no part of the scene, so it is put back here
  // for whatever runs next.
  ~Scene() { mwhost_set_async_key_state(mw::VK_LBUTTON, 0); }

  MivoWhiteboardRender& render() { return render_; }
  view_testing::Recorder& recorder() { return recorder_; }
  // A page image under the drawing from row `page_top` down.
  void SetPage(int page_top) { page_top_ = page_top; }

  // Paints exactly once, which matters while something animates. The digest is stored before it is
  // compared, and a mismatch does not stop the run, so PrintDigests can list the whole sequence.
  void Frame(const char* step) {
    Paint();
    const uint64_t digest = Digest(canvas_);
    const size_t n = digests_.size();
    digests_.push_back(digest);
    if (n >= expected_.size()) {
      ADD_FAILURE() << "no digest for frame " << n << " (" << step << ")";
    } else {
      EXPECT_EQ(expected_[n], digest) << "frame " << n << " (" << step << ")";
    }
  }
  // Frames, not compared, until the renderer has no tiles left to paint
  // (at most 1000).
  void Settle() {
    // The limit turns a renderer that never settles into a failure instead of a hang.
    for (int i = 0; i < 1000 && render_.HasPendingTiles(); ++i) Paint();
    EXPECT_FALSE(render_.HasPendingTiles());
  }
  void Paint() {
    uint32_t* pixels = const_cast<uint32_t*>(canvas_.pixels());
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        // Refilled before each paint, so nothing of the last frame remains. The page's colour
        // changes with column and row: with the page from row 200, the pixel at x 10, y 200 has
        // red 70 and blue 600 & 0xff = 88, giving 0xff460058.
        pixels[y * kWidth + x] =
            page_top_ >= 0 && y >= page_top_
                ? 0xff000000u | ((x * 7) & 0xff) << 16 | ((y * 3) & 0xff)
                : render_.GetBackgroundColor();
      }
    }
    render_.OnPaint(canvas_.graphics(), canvas_.dc());
  }
  // Written in the form of the tables below, with leading zeros kept, so that a line can be
  // compared with them or pasted in.
  void PrintDigests() const {
    std::string line;
    for (uint64_t d : digests_) {
      char text[32];
      snprintf(text, sizeof text, "0x%016llxull, ",
               static_cast<unsigned long long>(d));
      line += text;
    }
    printf("digests: %s\n", line.c_str());
  }

 private:
  // Members are built in this order and destroyed in reverse, so this one is there before the
  // recorder, the renderer and the canvas and outlasts them.
  Started started_;
  view_testing::Recorder recorder_;
  MivoWhiteboardRender render_{kBoard};
  Canvas canvas_{kWidth, kHeight};
  std::vector<uint64_t> expected_;
  std::vector<uint64_t> digests_;
  int page_top_ = -1;
};

std::vector<GraphicParam> Items(int count, float scale) {
  // Seeded anew on each call, so Items(100, 1) and Items(100, 2) describe the same items and a
  // shorter list is the start of a longer one. The item at index i has id i + 1.
  std::mt19937 random(52);
  std::vector<GraphicParam> items;
  for (int id = 1; id <= count; ++id) items.push_back(Item(random, id, scale));
  return items;
}

// Everything but zoom, at scale 1.
void ChangesAtScaleOne(Scene& scene) {
  MivoWhiteboardRender& render = scene.render();
  std::vector<GraphicParam> items = Items(120, 1);
  for (const GraphicParam& p : items) render.UpdateItem(p);
  scene.Frame("first");
  scene.Frame("again");
  for (int i = 0; i < 6; ++i) {
    items[i].pos.X += 23.5f;
    render.UpdateItem(items[i]);
  }
  scene.Frame("moves");
  for (int i = 6; i < 12; ++i) {
    // Inverts red and blue and leaves green and alpha, so opaque items stay opaque and translucent
    // ones translucent.
    items[i].color ^= 0x00ff00ffu;
    render.UpdateItem(items[i]);
  }
  scene.Frame("recolours");
  // These are indexes 19 to 28, none of which is used again below.
  for (uint64_t id = 20; id < 30; ++id) render.RemoveItem(id);
  scene.Frame("removals");
  // The table holds the same digest for this step as for the removals before it: restacking these
  // two items changes no pixel in view.
  items[40].zorder = 0;
  render.UpdateItem(items[40]);
  items[41].zorder = 1000;
  render.UpdateItem(items[41]);
  scene.Frame("restacked");
  GraphicParam top = items[50];
  // An id beyond the 120 in use, so this is a new item and not a change to the one it was copied
  // from.
  top.graphic_id = 500;
  top.zorder = 2000;
  top.pos = PointF(200, 100);
  render.UpdateItem(top);
  scene.Frame("new on top");
  render.SetScrollPercent(0, 0.1f);
  scene.Frame("scrolled");
  render.SetScrollPercent(0.02f, 0.25f);
  scene.Frame("scrolled more");
  GraphicParam moving = items[60];
  moving.operate_finished = false;
  moving.operate_timeout = UINT64_MAX;
  moving.pos = PointF(moving.pos.X + 90, moving.pos.Y + 30);
  render.UpdateItem(moving);
  // Nothing changes between these frames but the number of paints, and the six digests all differ.
  // An extra paint among them would put the later ones out of step.
  for (int frame = 0; frame < 6; ++frame) scene.Frame("animating");
  GraphicParam drawing = items[61];
  drawing.graphic_id = 501;
  drawing.zorder = 3000;
  drawing.operate_finished = false;
  drawing.operate_timeout = UINT64_MAX;
  drawing.type = MIVO_GRAPHIC_PATH;
  drawing.points.clear();
  for (int i = 0; i < 30; ++i) {
    // A zigzag in groups of five points, x from 0 to 290 and y from 200 to 236, before the
    // position is added.
    drawing.points.push_back(PointF(10.0f * i, 200 + (i % 5) * 9.0f));
  }
  drawing.pos = PointF(100, 250);
  render.UpdateItem(drawing);
  // The first sixteen digests differ from one another and the last four are equal, so the loop
  // runs past the end of the animation and also covers the frame at rest.
  for (int frame = 0; frame < 20; ++frame) scene.Frame("remote drawing");
  // Only the background changes here, not the items, so drawing kept from earlier frames has to
  // blend with the new pixels under it.
  scene.SetPage(200);
  scene.Frame("page under");
  scene.Frame("page under again");
  render.SetScrollPercent(0.02f, 0.2f);
  scene.Frame("page scrolled");
}

// Selection and typing, with the tools of the controller.
void SelectAndType(Scene& scene) {
  MivoWhiteboardRender& render = scene.render();
  view_testing::Recorder& recorder = scene.recorder();
  recorder.next_graphic_id = 900;
  std::vector<GraphicParam> items = Items(80, 1);
  for (const GraphicParam& p : items) render.UpdateItem(p);
  scene.Frame("first");
  recorder.tool = kMivoWhiteboardToolSelector;
  for (const GraphicParam& p : items) {
    if (p.type != MIVO_GRAPHIC_RECT || p.pos.X < 0 || p.pos.Y < 0 ||
        p.pos.X > kWidth - 50 || p.pos.Y > kHeight - 50) {
      continue;
    }
    // A right press selects at a point without starting a move. It takes only the first item hit
    // from the top, which may be another one lying over this rectangle; if nothing is hit, the
    // next rectangle is tried.
    render.OnRButtonDown(PointF(p.pos.X + 1, p.pos.Y + 1));
    if (!render.GetSelection().empty()) break;
  }
  EXPECT_FALSE(render.GetSelection().empty());
  scene.Frame("selected");
  // The frame after this has the digest of the first one, so no trace of the selection may remain.
  render.ClearSelection();
  scene.Frame("deselected");
  recorder.tool = kMivoWhiteboardToolText;
  recorder.text_size = 5;
  recorder.color = 0xff802010;
  mwhost_set_async_key_state(mw::VK_LBUTTON, 1);
  // The press only places the text; the room is told of it with the first character, in OnChar.
  render.OnLButtonDown(PointF(300, 200), nullptr);
  mwhost_set_async_key_state(mw::VK_LBUTTON, 0);
  render.OnLButtonUp(PointF(300, 200));
  for (wchar_t c : std::wstring(L"typed")) {
    render.OnChar(c);
    scene.Frame("typing");
  }
  recorder.tool = kMivoWhiteboardToolPen;
  recorder.brush_size = 4;
  // OnMouseMove reads this state. With the key up, the first move would count as a release outside
  // the view and end the stroke.
  mwhost_set_async_key_state(mw::VK_LBUTTON, 1);
  render.OnLButtonDown(PointF(50, 50), nullptr);
  for (int i = 1; i < 8; ++i) {
    render.OnMouseMove(PointF(50.0f + 20 * i, 50.0f + 9 * (i % 3)));
    scene.Frame("pen");
  }
  mwhost_set_async_key_state(mw::VK_LBUTTON, 0);
  render.OnLButtonUp(PointF(200, 60));
  scene.Frame("pen up");
}

// Zoom 2: the items scaled here, then delivered again at the new scale,
// then pans. The frames in between show a preview; the settled ones match.
void ZoomAndPan(Scene& scene) {
  MivoWhiteboardRender& render = scene.render();
  for (const GraphicParam& p : Items(100, 1)) render.UpdateItem(p);
  scene.Frame("scale 1");
  render.SetScale(2);
  // Settle paints only while tiles are pending; this paint takes place in any case.
  scene.Paint();
  scene.Settle();
  scene.Frame("zoomed, scaled here");
  // The digests before and after this delivery are equal, so items scaled by the renderer must
  // give the same pixels as items delivered at scale 2.
  for (const GraphicParam& p : Items(100, 2)) render.UpdateItem(p);
  scene.Frame("zoomed");
  scene.recorder().tool = kMivoWhiteboardToolNone;
  mwhost_set_async_key_state(mw::VK_LBUTTON, 1);
  PointF at(300, 200);
  render.OnLButtonDown(at, nullptr);
  for (int i = 0; i < 12; ++i) {
    // Six steps add up to 222 to the right, then six go 318 back. With a viewport 700 wide and the
    // pan starting at zero, OnMouseMove stops the pan at (700 - 350) / 2 = 175, so the fifth step,
    // at 185, already meets the edge.
    at = PointF(at.X + (i < 6 ? 37.0f : -53.0f), at.Y + (i % 4) * 11.0f - 15);
    render.OnMouseMove(at);
    scene.Frame("pan");
  }
  mwhost_set_async_key_state(mw::VK_LBUTTON, 0);
  render.OnLButtonUp(at);
  GraphicParam oldest = Items(100, 2)[0];
  oldest.pos.X += 40;
  render.UpdateItem(oldest);
  scene.Frame("panned, changed");
  render.SetScale(1);
  // This also puts the item moved by 40 back in its place, and the last digest equals the first:
  // neither the zoom nor the pans may leave anything behind.
  for (const GraphicParam& p : Items(100, 1)) render.UpdateItem(p);
  scene.Settle();
  scene.Frame("back to 1");
}

// One digest for each call of Frame, in order; frames painted by Paint or Settle alone take none.
struct Case {
  const char* name;
  std::function<void(Scene&)> run;
  std::vector<uint64_t> digests;
};

// The parameter is an index into the cases of the test below.
class WhiteboardFrames : public testing::TestWithParam<int> {};

TEST_P(WhiteboardFrames, MatchTheEarlierRenderer) {
  static const Case cases[] = {
      {"changes at scale 1", ChangesAtScaleOne,
       {0x7836137b5f2b3396ull, 0x7836137b5f2b3396ull,
        0x48cf5b59a52238dfull, 0x61832d474987a2ccull,
        0xc3af952df6ab1084ull, 0xc3af952df6ab1084ull,
        0x211adc2a0a0d1e1full, 0xb6dcba0306aef759ull,
        0x929a4de23031506full, 0x2f53b558a4c7379cull,
        0x59787e48e323de8aull, 0xe5a914f94f04f3c8ull,
        0x40c5648268ec5be3ull, 0xeb2edaf687e4d5e3ull,
        0x9a895e81b85ee379ull, 0x9d9e99a183de85c9ull,
        0x386de3308e4cf884ull, 0xdef667b4a2fe3e02ull,
        0xcc43da903134eeb6ull, 0x7a11748c29b1698eull,
        0x2d55b0c8b6528132ull, 0x4fdf26ef8b5f9cd2ull,
        0xddef2eca2ee2d458ull, 0xcd05ee9036fbd1aeull,
        0x40cf7c65ddc67648ull, 0xc65bc4116d6c4f69ull,
        0x182acf396188c1b8ull, 0x9a9dcceb95804bdeull,
        0xadc3ed09cf3ed33aull, 0x382d7b88a398017full,
        0x956e71e643cb859cull, 0xeaa756e325a97c43ull,
        0xeaa756e325a97c43ull, 0xeaa756e325a97c43ull,
        0xeaa756e325a97c43ull, 0xe35e64431b1db958ull,
        0xe35e64431b1db958ull, 0x83acc1c7661718edull}},
      {"select and type", SelectAndType,
       {0xdd095205e34dad1bull, 0xcd8c449714f157ceull,
        0xdd095205e34dad1bull, 0x4ebb95ace565b6b5ull,
        0xd35d63060c75f63eull, 0x7bd8a740e84e723full,
        0x1934c09902863358ull, 0x224f4aeba33ce881ull,
        0x985c80250905a38eull, 0xdc93f953db9fafcbull,
        0x088b8ad259e797b4ull, 0x14cc63c2b8bd9bfcull,
        0xe17e7641bdd683b3ull, 0xb73bbcf883b14dd5ull,
        0xda9e0015131f4142ull, 0xdc60c567df7d32deull}},
      {"zoom and pan", ZoomAndPan,
       {0x0726ad70be27fcbfull, 0xb8d039cb788f9d57ull,
        0xb8d039cb788f9d57ull, 0x12089a5f0ab1148dull,
        0xd7c7cc716d25e3eaull, 0xf51352df3ed75e4bull,
        0x39d2011acc45bbdbull, 0xbbedd9ccf26c7befull,
        0x13b81ab334af6592ull, 0x7cc423da90f2d00eull,
        0xea923543fd5d2292ull, 0xccfaea97087cc401ull,
        0xb869c15fa0079813ull, 0xf41fac5e3b655ce5ull,
        0xdbb166486186ed9eull, 0x78799f009b5b81feull,
        0x0726ad70be27fcbfull}},
  };
  const Case& c = cases[GetParam()];
  SCOPED_TRACE(c.name);
  Scene scene(c.digests);
  c.run(scene);
  // The frames came from kept tiles, not from painting every item.
  EXPECT_GT(scene.render().GetTilesReused(), 0u);
  if (HasFailure()) scene.PrintDigests();
}

// A case added to the array runs only if its index is added here, and an index without a case
// would read past the array's end.
INSTANTIATE_TEST_SUITE_P(MivoWhiteboardRender, WhiteboardFrames,
                         testing::Values(0, 1, 2));

}  // namespace
