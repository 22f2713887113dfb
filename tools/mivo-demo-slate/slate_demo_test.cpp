// The whiteboard demo program run end to end: the real libMivoSlate.so and
// libMivoFolio.so with roomsim as the room library, its PNGs probed where
// the layout put each mark, its log read back with mivo-logcat.
#include <cairo.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/mivo_deployment.h"
#include "tools/mivo-demo-slate/slate_demo_exports.h"
#include "tools/mivo-demo-slate/slate_demo_layout.h"
#include "xplatform/common/mivofile_testdir.h"

extern char** environ;

namespace slate_demo {
namespace {

struct ProgramRun {
  int status = -1;
  std::string output;  // stdout and stderr together
  bool Succeeded() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// Runs `argv` with `extra_env` added. Returns once the program ended and
// every process holding its output pipe closed it, so nothing it started is
// left running.
ProgramRun RunProgram(std::vector<std::string> argv,
               const std::vector<std::string>& extra_env = {}) {
  ProgramRun run;
  int fds[2];
  if (pipe(fds) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(&arg[0]);
  args.push_back(nullptr);
  std::vector<std::string> env_text(extra_env);
  for (char** e = environ; *e != nullptr; ++e) env_text.push_back(*e);
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(&e[0]);
  env.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr,
                                  args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned == 0) {
    char buffer[4096];
    ssize_t got;
    while ((got = read(fds[0], buffer, sizeof buffer)) > 0) {
      run.output.append(buffer, static_cast<size_t>(got));
    }
    waitpid(pid, &run.status, 0);
  }
  close(fds[0]);
  return run;
}

// A PNG the demo wrote, in view coordinates.
struct Png {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;

  explicit Png(const std::string& path) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
      width = cairo_image_surface_get_width(s);
      height = cairo_image_surface_get_height(s);
      const int stride = cairo_image_surface_get_stride(s);
      const unsigned char* data = cairo_image_surface_get_data(s);
      for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
        pixels.insert(pixels.end(), row, row + width);
      }
    }
    cairo_surface_destroy(s);
  }
  // View coordinates; `origin` is the view's place on the screen.
  Point origin = {kViewX, kViewY};
  uint32_t At(Point p) const {
    return pixels[static_cast<size_t>(origin.y + p.y) * width + origin.x +
                  p.x];
  }
  // Pixels of exactly `colour` within the view rectangle [a, b).
  size_t Count(uint32_t colour, Point a, Point b) const {
    size_t n = 0;
    for (int y = a.y; y < b.y; ++y) {
      for (int x = a.x; x < b.x; ++x) n += At({x, y}) == colour ? 1 : 0;
    }
    return n;
  }
  bool Near(Point p, uint32_t colour, int r = 3) const {
    return Count(colour, {p.x - r, p.y - r}, {p.x + r + 1, p.y + r + 1}) > 0;
  }
  size_t CountInView(uint32_t colour) const {
    return Count(colour, {0, 0}, {kViewWidth, kViewHeight});
  }
};

constexpr char kDocument[] =
    R"({"file_id":"demo-doc","type":8,"name":"demo.pdf","records":[)"
    R"({"name":"S1","pages":[)"
    R"({"page":1,"width":600,"height":800,"virtual":[{"page":1,"width":600,"height":800}]},)"
    R"({"page":2,"width":600,"height":800,"virtual":[{"page":2,"width":600,"height":800}]})"
    R"(]}]})";

// The colour docsim fills virtual page `v` with (its page replies).
uint32_t DocsimPageColour(uint32_t v) {
  return 0xFF800000u | (((v * 37) & 0xFF) << 8) | (v & 0xFF);
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

class SlateDemoTest : public mivo::testing::FileTest {
 protected:
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in),
                       std::istreambuf_iterator<char>());
  }
  // The demo over docsim holding a document of two portrait pages.
  ProgramRun RunDemo(const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> env = extra_env;
    env.push_back(std::string("DOCSIM_DOCUMENT=") + kDocument);
    return RunProgram({MIVO_DEMO_SLATE_PATH, "--lib", MIVO_DEMO_SLATE_LIB_DIR,
                       "--out", Path("out"), "--file-id", "demo-doc"},
                      env);
  }
  Png Image(const std::string& name) { return Png(Path("out/" + name + ".png")); }
};

TEST_F(SlateDemoTest, EveryStageShowsItsMarksAndTheLogHasEveryCall) {
  const ProgramRun run = RunDemo();
  ASSERT_TRUE(run.Succeeded()) << run.output;
  for (const char* line :
       {"stage 1:", "stage 2:", "stage 3:", "stage 4:", "done"}) {
    EXPECT_NE(std::string::npos, run.output.find(line)) << line;
  }

  // Stage 1: every tool's mark in its colour at its place.
  const Png plain = Image("1-plain-board");
  ASSERT_EQ(kScreenWidth, plain.width);
  ASSERT_EQ(kScreenHeight, plain.height);
  for (const Point& p : kPen) EXPECT_TRUE(plain.Near(p, kPenColour)) << p.x;
  EXPECT_TRUE(plain.Near(kLine[0], kLineColour));
  EXPECT_TRUE(plain.Near(kLine[1], kLineColour));
  EXPECT_TRUE(plain.Near({250, 300}, kLineColour));
  EXPECT_TRUE(plain.Near({600, kRect[0].y}, kRectColour));  // top edge
  EXPECT_TRUE(plain.Near({kRect[0].x, 150}, kRectColour));  // left edge
  EXPECT_TRUE(plain.Near({600, kRect[1].y}, kRectColour));  // bottom edge
  EXPECT_LT(0u, plain.Count(kTextColour, {kText.x - 10, kText.y - 10},
                            {kText.x + 300, kText.y + 120}));
  // Erased: gone. Moved: at its new place only.
  EXPECT_EQ(0u, plain.CountInView(kErasedColour));
  EXPECT_FALSE(plain.Near(kEllipseGrip, kEllipseColour, 5));
  EXPECT_TRUE(plain.Near({kEllipseGrip.x, kEllipseGrip.y + kEllipseMoveY},
                         kEllipseColour));
  EXPECT_TRUE(plain.Near({kEllipse[0].x, 150 + kEllipseMoveY}, kEllipseColour));
  // The pan at scale 2 moved the stroke drawn there by the drag.
  const Png panned = Image("1-pan-at-scale-2");
  for (const Point& p : kPanMark) {
    EXPECT_TRUE(panned.Near({p.x + kPanBy.x, p.y + kPanBy.y}, kPanMarkColour))
        << p.x;
  }
  EXPECT_FALSE(panned.Near(kPanMark[1], kPanMarkColour, 10));
  // The zoomed screen shows the room's items as a fresh view of them at the
  // same zoom does, pixel for pixel (the shapes drawn at scale 1 and the
  // stroke drawn zoomed alike), moved by the pan: wherever the panned view
  // shows what the fresh one shows.
  const Png fresh = Image("1-fresh-at-scale-2");
  ASSERT_EQ(panned.pixels.size(), fresh.pixels.size());
  size_t compared = 0, differing = 0;
  for (int y = 0; y < kViewHeight; ++y) {
    for (int x = 0; x < kViewWidth; ++x) {
      const Point from = {x - kPanBy.x, y - kPanBy.y};
      if (from.x < 0 || from.y < 0 || from.x >= kViewWidth ||
          from.y >= kViewHeight) {
        continue;
      }
      ++compared;
      differing += panned.At({x, y}) != fresh.At(from) ? 1 : 0;
    }
  }
  EXPECT_LT(static_cast<size_t>(kViewWidth) * kViewHeight / 2, compared);
  EXPECT_EQ(0u, differing) << "pixels of the zoomed screen unlike a fresh view";
  EXPECT_LT(0u, fresh.CountInView(kEllipseColour));

  // The laser is sent to the room library (and painted by no one): a
  // begin-draw of type 128 at its first point, a move to the second.
  const std::string calls = ReadFile(Path("out/room-calls.log"));
  EXPECT_NE(std::string::npos,
            calls.find("\"fn\":\"mivo_whiteboard_canvas_begin_draw\","
                       "\"wb\":1001,\"type\":128,\"x\":" +
                       std::to_string(kLaser[0].x) + ",\"y\":" +
                       std::to_string(kLaser[0].y)))
      << calls.substr(0, 2000);
  EXPECT_NE(std::string::npos,
            calls.find("\"fn\":\"mivo_whiteboard_canvas_move_item\""));

  // Stage 2: the unfinished items show their first part, the finished ones
  // all of it; the marks of stage 1 are still there at scale 1.
  const Png unfinished = Image("2-remote-unfinished");
  const Png finished = Image("2-remote-finished");
  EXPECT_TRUE(unfinished.Near(kRemotePath[0], kRemoteColour));
  EXPECT_FALSE(unfinished.Near(kRemotePath[3], kRemoteColour));
  EXPECT_TRUE(finished.Near(kRemotePath[3], kRemoteColour));
  EXPECT_TRUE(unfinished.Near(kRemoteLine[0], kRemoteColour));
  EXPECT_FALSE(unfinished.Near(kRemoteLine[1], kRemoteColour));
  EXPECT_TRUE(finished.Near(kRemoteLine[1], kRemoteColour));
  for (const Point* corners : {kRemoteRect, kRemoteEllipse}) {
    const Point bottom = {(corners[0].x + corners[1].x) / 2, corners[1].y};
    EXPECT_FALSE(unfinished.Near(bottom, kRemoteColour)) << corners[0].x;
    EXPECT_TRUE(finished.Near(bottom, kRemoteColour)) << corners[0].x;
  }
  const Point text_from = {kRemoteText.x - 10, kRemoteText.y - 10};
  const Point text_to = {kRemoteText.x + 400, kRemoteText.y + 120};
  EXPECT_LT(0u, unfinished.Count(kRemoteColour, text_from, text_to));
  EXPECT_LT(unfinished.Count(kRemoteColour, text_from, text_to),
            finished.Count(kRemoteColour, text_from, text_to));
  for (const Point& p : kPen) EXPECT_TRUE(finished.Near(p, kPenColour)) << p.x;
  EXPECT_TRUE(finished.Near(kPanMarkAtScale1, kPanMarkColour));

  // Stage 3: the document board over the same view, as the demo reports it.
  int x = 0, y = 0, w = 0, h = 0;
  const size_t at = run.output.find("view at ");
  ASSERT_NE(std::string::npos, at) << run.output;
  ASSERT_EQ(4, std::sscanf(run.output.c_str() + at, "view at %d,%d %dx%d", &x,
                           &y, &w, &h));
  EXPECT_NE(std::string::npos, run.output.find("of demo-doc, 2 pages"));
  auto place = [&](Point per_mille) {
    return Point{w * per_mille.x / 1000, h * per_mille.y / 1000};
  };
  // The marks' boxes, 12 pixels wider on every side.
  auto in_marks = [&](Point p) {
    const Point pen_a = place(kDocPen[0]), pen_b = place(kDocPen[2]);
    const Point pen_low = place(kDocPen[1]);
    const Point rect_a = place(kDocRemote[0]), rect_b = place(kDocRemote[1]);
    return (p.x >= pen_a.x - 12 && p.x <= pen_b.x + 12 &&
            p.y >= pen_a.y - 12 && p.y <= pen_low.y + 12) ||
           (p.x >= rect_a.x - 12 && p.x <= rect_b.x + 12 &&
            p.y >= rect_a.y - 12 && p.y <= rect_b.y + 12);
  };
  Png document = Image("3-document-board");
  document.origin = {x, y};
  const uint32_t first_page = DocsimPageColour(1);
  const uint32_t last_page = DocsimPageColour(2);
  for (const Point& p : kDocPen) {
    EXPECT_TRUE(document.Near(place(p), kDocPenColour)) << p.x;
  }
  EXPECT_TRUE(document.Near(place(kDocRemote[0]), kRemoteColour));
  EXPECT_TRUE(document.Near(place(kDocRemote[1]), kRemoteColour));
  size_t off_page = 0;
  for (int py = 0; py < h; ++py) {
    for (int px = 0; px < w; ++px) {
      if (!in_marks({px, py}) && document.At({px, py}) != first_page) {
        ++off_page;
      }
    }
  }
  EXPECT_EQ(0u, off_page) << "pixels outside the marks not of page 1";
  Png last = Image("3-last-page");
  last.origin = {x, y};
  EXPECT_EQ(static_cast<size_t>(w) * h,
            last.Count(last_page, {0, 0}, {w, h}));
  Png scrolled = Image("3-wheel-scrolled");
  scrolled.origin = {x, y};
  // Turned back up: the end of page 1 above page 2.
  EXPECT_EQ(first_page, scrolled.At({w / 2, 0}));
  EXPECT_LT(0u, scrolled.Count(last_page, {0, 0}, {w, h}));

  // Stage 4: undo takes the stroke back, clear empties the board, hiding
  // shows the application window and showing the board again.
  EXPECT_TRUE(Image("4-before-undo").Near(kUndone[1], kUndoneColour));
  const Png undone = Image("4-undo");
  EXPECT_EQ(0u, undone.CountInView(kUndoneColour));
  EXPECT_TRUE(undone.Near(kPen[0], kPenColour));
  const Png cleared = Image("4-clear");
  for (uint32_t colour : {kPenColour, kLineColour, kRectColour,
                          kEllipseColour, kTextColour, kRemoteColour}) {
    EXPECT_EQ(0u, cleared.CountInView(colour)) << std::hex << colour;
  }
  const Point middle = {kViewWidth / 2, kViewHeight / 2};
  EXPECT_EQ(kBoardColour, cleared.At(middle));
  EXPECT_EQ(kAppColour, Image("4-hidden").At(middle));
  EXPECT_EQ(kBoardColour, Image("4-shown").At(middle));

  // The log: an [API] line for every export called, no signature.
  const ProgramRun logcat = RunProgram(
      {MIVO_LOGCAT_PATH, "--ring", Path("out/logs/mivoslatelog.txt")});
  ASSERT_TRUE(logcat.Succeeded()) << logcat.output.substr(0, 500);
  // The log folder is set by the first call, before the log exists: its
  // line is the controller's own.
  EXPECT_NE(std::string::npos,
            logcat.output.find("SetLogFolder, folder: " + Path("out/logs")));
#define SLATE_DEMO_EXPECT_LOGGED(name)                                  \
  if (std::string(#name) != "mivo_whiteboard_set_log_folder") {         \
    EXPECT_NE(std::string::npos,                                        \
              logcat.output.find(std::string("[API] ") + #name))        \
        << #name;                                                       \
  }
  SLATE_DEMO_EXPORTS(SLATE_DEMO_EXPECT_LOGGED)
#undef SLATE_DEMO_EXPECT_LOGGED
  const std::string& sign = MIVO::CONFIG::GetDeployment().test_app_sign;
  ASSERT_FALSE(sign.empty());
  EXPECT_EQ(std::string::npos, logcat.output.find(Hex(sign)));
  EXPECT_EQ(std::string::npos, logcat.output.find(sign));
}

TEST_F(SlateDemoTest, RefusedCreationNamesTheStageAndFails) {
  const ProgramRun run = RunDemo({"ROOMSIM_REFUSE_CREATE=1"});
  EXPECT_TRUE(WIFEXITED(run.status)) << run.output;
  EXPECT_NE(0, WEXITSTATUS(run.status)) << run.output;
  EXPECT_NE(std::string::npos,
            run.output.find("stage 1 (plain whiteboard): create whiteboard "
                            "failed: 3010001"))
      << run.output;
}

TEST_F(SlateDemoTest, MissingLibraryFolderFailsAtStart) {
  const ProgramRun run = RunProgram({MIVO_DEMO_SLATE_PATH, "--lib", Path("none"),
                              "--out", Path("out")});
  EXPECT_TRUE(WIFEXITED(run.status));
  EXPECT_NE(0, WEXITSTATUS(run.status));
  EXPECT_NE(std::string::npos, run.output.find("stage start: load ")) << run.output;
}

}  // namespace
}  // namespace slate_demo
