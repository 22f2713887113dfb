// The whiteboard renderer at scale: 10,000 and 50,000 settled remote pen
// strokes on a 1920 x 1080 DIB section, the UI thread (this one) alone on
// one core and the renderer's raster helpers (as many as the process
// starts) on the others (--one-core: everything on one core, no helpers),
// each figure printed beside simple references measured in the same run on
// the UI thread's core:
//   load      N finished strokes delivered through UpdateItem, then the
//             first frame;
//   idle      a frame with nothing changed;
//   update    the newest stroke moved by a finished remote update → frame
//             (median and 99th percentile; frames per second from the
//             median);
//   drawing   another participant draws new strokes on top: two unfinished
//             updates and the finished one, each → frame;
//   oldest    the bottom stroke moved by a finished remote update → frame;
//   pan       one pan move of a view zoomed to 2 (mouse move with no tool)
//             → frame;
//   zoom      scale 1 → 2: the frame right after SetScale (the old tiles
//             scaled); the room's answer (every stroke again in the new
//             sizes, mapped linearly as the room does); the frames, back
//             to back as the view asks for them, until every tile in view
//             is painted at the new scale ("fully sharp", from SetScale),
//             their median and largest time; then the idle frames that
//             paint the ring of tiles around the view;
//   RSS       resident and peak resident memory after each count.
// References: a cached frame copied plus one stroke drawn with cairo
// ("cached + 1"); the 256-pixel tiles that one stroke's bounds touch drawn
// again with cairo from only the strokes that touch them, plus the copy
// ("tiled"); every stroke drawn with cairo ("naive"); the strokes that
// touch the view at zoom 2 drawn with cairo at that zoom ("visible at 2"),
// and the same strokes drawn once each as pen items draw themselves (round
// ends and joins) on the view's surface ("drawn as items") and each into a
// raster of its own ("as rasters"), all on the UI thread's core; last, the
// same rasters kept, drawn side by side on the renderer's helpers and the
// UI thread, whole and only their rows in view (the floor of the zoom's
// work, memory included).
//
// Stroke widths are whole multiples of 1.5, the width a room size gives on
// a 1920-pixel view, so that the room's items carry them.
//
// Usage: whiteboard_scale_bench [--one-core] [--rounds=N] [COUNT...]
// (default 10000 50000); the figures are not checked against limits here.
#include <cairo.h>
#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_board.h"
#include "bench/bench_strokes.h"
#include "whiteboard/view/mivo_item_raster.h"
#include "whiteboard/view/mivo_whiteboard_render.h"
#include "whiteboard/view/mivo_worker_pool.h"
#include "xplatform/mivowin/gdiplus.h"
#include "xplatform/mivowin/gdiplus_testing.h"
#include "xplatform/mivowin/mivowin.h"
#include "xplatform/mivowin/mwhost.h"

namespace {

using bench_strokes::kHeight;
using bench_strokes::kWidth;
using bench_strokes::Stroke;
using Clock = std::chrono::steady_clock;
using Gdiplus::PointF;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start)
      .count();
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(
      v.size() - 1, static_cast<size_t>(std::ceil(p * v.size())) - 1);
  return v[i];
}

long StatusKb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + strlen(key));
  }
  return 0;
}

// Strokes spread over a board of `scale` times the view.
std::vector<Stroke> Scaled(const std::vector<Stroke>& in, float scale) {
  std::vector<Stroke> out = in;
  for (Stroke& s : out) {
    for (PointF& p : s.points) p = PointF(p.X * scale, p.Y * scale);
    s.width *= scale;
  }
  return out;
}

// The room's size of a stroke: its width on a 1920-pixel view is 1.5
// times the size.
int RoomSize(const Stroke& s) {
  return std::max(1, static_cast<int>(std::lround(s.width / 1.5f)));
}

// Widths the room sizes give.
std::vector<Stroke> WithRoomWidths(std::vector<Stroke> strokes) {
  for (Stroke& s : strokes) s.width = 1.5f * static_cast<float>(RoomSize(s));
  return strokes;
}

// `size` is that of the stroke at scale 1: the room keeps it, the width
// follows the view.
GraphicParam PenParam(const Stroke& s, int size, uint64_t id, PointF pos) {
  GraphicParam p;
  p.type = MIVO_GRAPHIC_PATH;
  p.graphic_id = id;
  p.zorder = id;
  p.size = size;
  p.color = s.color;
  p.operate_finished = true;
  p.points = s.points;
  p.pos = pos;
  return p;
}

// Delivers every stroke as a finished remote pen (ids and z-orders 1..N),
// with the sizes of `sizes_of` (the strokes at scale 1).
void Deliver(MivoWhiteboardRender& render, const std::vector<Stroke>& strokes,
             const std::vector<Stroke>& sizes_of) {
  for (size_t i = 0; i < strokes.size(); ++i) {
    render.UpdateItem(PenParam(strokes[i], RoomSize(sizes_of[i]), i + 1,
                               PointF()));
  }
}

using bench_board::Target;

// Times a remote finished update of stroke `id` (moving it back and forth
// by 30 units) followed by a frame, `rounds` times.
std::vector<double> TimeUpdates(MivoWhiteboardRender& render, Target& target,
                                const Stroke& stroke, uint64_t id,
                                int rounds) {
  std::vector<double> ms;
  for (int r = 0; r < rounds; ++r) {
    const PointF pos((r % 2) == 0 ? 30.0f : 0.0f, 0);
    const auto start = Clock::now();
    render.UpdateItem(PenParam(stroke, RoomSize(stroke), id, pos));
    target.Paint(render);
    ms.push_back(MsSince(start));
  }
  return ms;
}

// The references, with plain cairo on a full-HD image surface.
struct References {
  double cached_plus_one = 0;
  double tiled = 0;
  double naive = 0;
  double visible_at_2 = 0;
  size_t visible_strokes = 0;
  std::vector<Stroke> visible;  // at zoom 2, in view pixels
};

// The strokes as settled pen items.
std::vector<std::shared_ptr<MivoGraphicItemBase>> PenItems(
    const std::vector<Stroke>& strokes) {
  std::vector<std::shared_ptr<MivoGraphicItemBase>> items;
  for (const Stroke& s : strokes) {
    auto item = MivoGraphicItemBase::CreateItem(MIVO_GRAPHIC_PATH, s.width,
                                                s.color);
    item->SetPoints(Poco::Any(s.points));
    item->UpdateState();
    items.push_back(item);
  }
  return items;
}

// The strokes as pen items drawn once each on the target, and drawn each
// into a raster of its own (the renderer's unit of work), on this thread.
struct AsItems {
  double drawn_ms;
  double rasters_ms;
};
AsItems DrawAsItems(Target& target, const std::vector<Stroke>& strokes) {
  const std::vector<std::shared_ptr<MivoGraphicItemBase>> items =
      PenItems(strokes);
  AsItems out{};
  auto start = Clock::now();
  for (const auto& item : items) item->Draw(target.graphics(), 0, 0);
  out.drawn_ms = MsSince(start);
  start = Clock::now();
  for (const auto& item : items) {
    benchmark::DoNotOptimize(MivoItemRaster::Render(*item, SIZE_MAX));
  }
  out.rasters_ms = MsSince(start);
  return out;
}

// The strokes each drawn into a raster that is kept, as the renderer keeps
// them, side by side on the renderer's worker pool and this thread, whole
// or only their parts `within`: the least a zoom's rasters can take on
// this machine, memory included.
double RastersKeptSideBySide(const std::vector<Stroke>& strokes,
                             const MivoBox* within) {
  const std::vector<std::shared_ptr<MivoGraphicItemBase>> items =
      PenItems(strokes);
  std::vector<std::unique_ptr<MivoItemRaster>> kept(items.size());
  const auto start = Clock::now();
  MivoWorkerPool::Shared().ParallelFor(items.size(), [&](size_t i) {
    kept[i] = MivoItemRaster::Render(*items[i], SIZE_MAX, within);
  });
  return MsSince(start);
}

// The stroke's bounds plus its width and 2: left, top, right, bottom.
std::vector<float> StrokeBox(const Stroke& s) {
  float l = 1e9f, t = 1e9f, r = -1e9f, b = -1e9f;
  for (const PointF& p : s.points) {
    l = std::min(l, p.X);
    t = std::min(t, p.Y);
    r = std::max(r, p.X);
    b = std::max(b, p.Y);
  }
  const float pad = s.width + 2;
  return std::vector<float>{l - pad, t - pad, r + pad, b + pad};
}

// Whether the stroke's box touches [l, r) x [t, b).
bool Touches(const Stroke& s, float l, float t, float r, float b) {
  const std::vector<float> box = StrokeBox(s);
  return box[2] >= l && box[0] < r && box[3] >= t && box[1] < b;
}

References MeasureReferences(const std::vector<Stroke>& strokes) {
  References out;
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_translate(cr, 0.5, 0.5);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  std::vector<uint32_t> cached(static_cast<size_t>(kWidth) * kHeight,
                               0xfff1f3f4);
  auto copy_cached = [&] {
    cairo_surface_flush(surface);
    std::memcpy(cairo_image_surface_get_data(surface), cached.data(),
                cached.size() * 4);
    cairo_surface_mark_dirty(surface);
  };
  // Naive: every stroke.
  {
    const auto start = Clock::now();
    bench_strokes::DrawWithCairo(cr, strokes);
    cairo_surface_flush(surface);
    out.naive = MsSince(start);
  }
  const std::vector<Stroke> one(strokes.end() - 1, strokes.end());
  std::vector<double> samples;
  for (int r = 0; r < 20; ++r) {
    const auto start = Clock::now();
    copy_cached();
    bench_strokes::DrawWithCairo(cr, one);
    cairo_surface_flush(surface);
    samples.push_back(MsSince(start));
  }
  out.cached_plus_one = Percentile(samples, 0.5);
  // Tiled: the 256-pixel tiles under the first stroke's bounds, drawn from
  // only the strokes whose bounds (plus width) touch them.
  const auto& bounds = StrokeBox;
  const std::vector<float> changed = bounds(strokes.front());
  const int tx0 = std::max(0, static_cast<int>(changed[0]) / 256);
  const int ty0 = std::max(0, static_cast<int>(changed[1]) / 256);
  const int tx1 = std::max(0, static_cast<int>(changed[2]) / 256);
  const int ty1 = std::max(0, static_cast<int>(changed[3]) / 256);
  samples.clear();
  for (int r = 0; r < 5; ++r) {
    const auto start = Clock::now();
    copy_cached();
    for (int ty = ty0; ty <= ty1; ++ty) {
      for (int tx = tx0; tx <= tx1; ++tx) {
        std::vector<Stroke> touching;
        for (const Stroke& s : strokes) {
          const std::vector<float> b = bounds(s);
          if (b[2] >= tx * 256 && b[0] < (tx + 1) * 256 && b[3] >= ty * 256 &&
              b[1] < (ty + 1) * 256) {
            touching.push_back(s);
          }
        }
        cairo_save(cr);
        cairo_rectangle(cr, tx * 256 - 0.5, ty * 256 - 0.5, 256, 256);
        cairo_clip(cr);
        bench_strokes::DrawWithCairo(cr, touching);
        cairo_restore(cr);
      }
    }
    cairo_surface_flush(surface);
    samples.push_back(MsSince(start));
  }
  out.tiled = Percentile(samples, 0.5);
  // Visible at 2: the view of zoom 2 shows the middle quarter of the
  // board; the strokes that touch it, scaled, drawn with cairo.
  {
    std::vector<Stroke> visible;
    for (const Stroke& s : strokes) {
      if (Touches(s, kWidth / 4.0f, kHeight / 4.0f, kWidth * 0.75f,
                  kHeight * 0.75f)) {
        visible.push_back(s);
      }
    }
    out.visible_strokes = visible.size();
    for (Stroke& s : visible) {
      for (PointF& p : s.points) {
        p = PointF(p.X * 2 - kWidth / 2.0f, p.Y * 2 - kHeight / 2.0f);
      }
      s.width *= 2;
    }
    copy_cached();
    const auto start = Clock::now();
    bench_strokes::DrawWithCairo(cr, visible);
    cairo_surface_flush(surface);
    out.visible_at_2 = MsSince(start);
    out.visible = std::move(visible);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return out;
}

// The pan of a zoomed view: the left button held with no tool.
struct Pointer {
  Pointer() { mwhost_set_async_key_state(mw::VK_LBUTTON, 1); }
  ~Pointer() { mwhost_set_async_key_state(mw::VK_LBUTTON, 0); }
};

void RunCount(int count, int rounds) {
  const std::vector<Stroke> strokes =
      WithRoomWidths(bench_strokes::MakeStrokes(count, 27));
  printf("\n== %d strokes ==\n", count);
  const References refs = MeasureReferences(strokes);
  Target target;
  const AsItems items_visible_at_2 = DrawAsItems(target, refs.visible);
  auto render = std::make_unique<MivoWhiteboardRender>(1);
  render->SetLayout(Gdiplus::RectF(0, 0, kWidth, kHeight),
                    Gdiplus::RectF(0, 0, kWidth, kHeight), true);
  auto start = Clock::now();
  Deliver(*render, strokes, strokes);
  const double load = MsSince(start);
  start = Clock::now();
  target.Paint(*render);
  const double first_frame = MsSince(start);
  printf("load of %d delivered items     %9.1f ms   first frame %8.1f ms"
         "   (naive cairo of all %8.1f ms)\n",
         count, load, first_frame, refs.naive);

  std::vector<double> idle;
  for (int r = 0; r < 20; ++r) {
    const auto t = Clock::now();
    target.Paint(*render);
    idle.push_back(MsSince(t));
  }
  printf("frame with nothing changed      median %7.2f ms   (fill and copy "
         "of a cached frame %6.2f ms)\n",
         Percentile(idle, 0.5), refs.cached_plus_one);
  const std::vector<double> update =
      TimeUpdates(*render, target, strokes.back(), count, rounds);
  const double median = Percentile(update, 0.5);
  printf("update → frame (newest)         median %7.2f ms  p99 %7.2f ms  "
         "%6.1f fps   (cached + 1 stroke %6.2f ms)\n",
         median, Percentile(update, 0.99), 1000.0 / median,
         refs.cached_plus_one);
  std::vector<double> drawing;
  for (int r = 0; r < rounds / 3; ++r) {
    const Stroke& s = strokes[static_cast<size_t>(r) % strokes.size()];
    const uint64_t id = static_cast<uint64_t>(count) + 1 + r;
    for (int part = 1; part <= 3; ++part) {
      GraphicParam p = PenParam(s, RoomSize(s), id, PointF(15, 10));
      p.points.resize(s.points.size() * part / 3);
      p.operate_finished = part == 3;
      p.operate_timeout = part == 3 ? 0 : UINT64_MAX;
      const auto t = Clock::now();
      render->UpdateItem(p);
      target.Paint(*render);
      drawing.push_back(MsSince(t));
    }
  }
  printf("remote drawing update → frame   median %7.2f ms  p99 %7.2f ms  "
         "%6.1f fps\n",
         Percentile(drawing, 0.5), Percentile(drawing, 0.99),
         1000.0 / Percentile(drawing, 0.5));
  const std::vector<double> oldest = TimeUpdates(
      *render, target, strokes.front(), 1, std::max(3, rounds / 10));
  printf("oldest changed → frame          median %7.2f ms  max %7.2f ms"
         "   (tiled reference %6.2f ms)\n",
         Percentile(oldest, 0.5), Percentile(oldest, 1.0), refs.tiled);
  printf("RSS at %d strokes              %7.0f MiB  peak %7.0f MiB\n", count,
         StatusKb("VmRSS:") / 1024.0, StatusKb("VmHWM:") / 1024.0);

  // Zoom 1 → 2: the frame at once, the room's answer, the frames until
  // sharp, then the idle frames that paint the ring.
  start = Clock::now();
  render->SetScale(2);
  const double set_scale = MsSince(start);
  target.Paint(*render);
  const double zoom_first = MsSince(start);
  const std::vector<Stroke> zoomed = Scaled(strokes, 2);
  const auto t = Clock::now();
  Deliver(*render, zoomed, strokes);
  const double answer = MsSince(t);
  // Frames back to back while `more` holds (at most 100,000), each timed.
  auto frames_while = [&](bool (MivoWhiteboardRender::*more)() const) {
    std::vector<double> ms;
    while (((*render).*more)() && ms.size() < 100000) {
      const auto frame_start = Clock::now();
      target.Paint(*render);
      ms.push_back(MsSince(frame_start));
    }
    return ms;
  };
  const std::vector<double> transition =
      frames_while(&MivoWhiteboardRender::HasPreview);
  const double sharp = MsSince(start);
  const std::vector<double> ahead =
      frames_while(&MivoWhiteboardRender::HasPendingTiles);
  const double ring = MsSince(start);
  printf("zoom 1→2 first frame            %9.2f ms   fully sharp %8.1f ms"
         "   (cairo of the %zu strokes visible at 2: %8.1f ms; drawn as"
         " items %8.1f ms, as rasters %8.1f ms; naive cairo of all %8.1f"
         " ms)\n",
         zoom_first, sharp, refs.visible_strokes, refs.visible_at_2,
         items_visible_at_2.drawn_ms, items_visible_at_2.rasters_ms,
         refs.naive);
  printf("  SetScale %6.2f ms + frame %6.2f ms; room's answer in the new"
         " sizes %8.1f ms\n",
         set_scale, zoom_first - set_scale, answer);
  printf("  %zu frames to sharp, median %6.2f ms  max %6.2f ms\n",
         transition.size(), Percentile(transition, 0.5),
         Percentile(transition, 1.0));
  printf("  ring around the view done      %8.1f ms   %zu idle frames,"
         " median %6.2f ms  max %6.2f ms\n",
         ring, ahead.size(), Percentile(ahead, 0.5), Percentile(ahead, 1.0));

  // Pan moves of 7 pixels across the zoomed view.
  std::vector<double> pan;
  {
    Pointer pointer;
    PointF at(960, 540);
    render->OnLButtonDown(at, nullptr);
    for (int r = 0; r < rounds; ++r) {
      at = PointF(at.X + ((r / 60) % 2 == 0 ? 7.0f : -7.0f), at.Y + 1);
      const auto t = Clock::now();
      render->OnMouseMove(at);
      target.Paint(*render);
      pan.push_back(MsSince(t));
    }
    render->OnLButtonUp(at);
  }
  printf("pan move at zoom 2 → frame      median %7.2f ms  p99 %7.2f ms"
         "   (cached + 1 stroke %6.2f ms)\n",
         Percentile(pan, 0.5), Percentile(pan, 0.99), refs.cached_plus_one);
  printf("RSS after zoom at %d           %7.0f MiB  peak %7.0f MiB\n", count,
         StatusKb("VmRSS:") / 1024.0, StatusKb("VmHWM:") / 1024.0);
  // Last, so that the memory it frees serves nothing measured before.
  // Each twice, in turn, the second taken: the first of all takes fresh
  // memory from the system, which the others reuse.
  const MivoBox view{0, 0, kWidth, kHeight};
  double whole = 0, parts = 0;
  for (int pass = 0; pass < 2; ++pass) {
    whole = RastersKeptSideBySide(refs.visible, nullptr);
    parts = RastersKeptSideBySide(refs.visible, &view);
  }
  printf("the %zu strokes visible at 2 as rasters kept, side by side on %d"
         " helpers and this thread: %8.1f ms; only their rows in view:"
         " %8.1f ms\n",
         refs.visible.size(), MivoWorkerPool::Shared().helpers(), whole,
         parts);
}

// Starts the renderer's raster helpers as the process would (as many as
// its cores less one for the UI thread), then keeps this thread (the UI
// thread) alone on the first core and every other thread on the others.
// Sizing the pool after taking the first core away would start one helper
// fewer than an application on this machine gets.
bool StartHelpersBesideTheUiCore() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return false;
  int first = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE && first < 0; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) first = cpu;
  }
  if (first < 0) return false;
  if (CPU_COUNT(&allowed) > 1) {
    MivoWorkerPool::Shared();
    cpu_set_t others = allowed;
    CPU_CLR(first, &others);
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return false;
    bool moved = true;
    while (const dirent* entry = readdir(tasks)) {
      const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (tid <= 0 || tid == self) continue;
      moved = sched_setaffinity(tid, sizeof(others), &others) == 0 && moved;
    }
    closedir(tasks);
    if (!moved) return false;
  }
  return bench_strokes::PinToOneCore();
}

}  // namespace

int main(int argc, char** argv) {
  // --one-core: the helpers share the UI thread's core, as on a machine
  // with one core.
  bool one_core = false;
  int rounds = 100;
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      rounds = std::max(3, std::atoi(argv[i] + 9));
    } else if (std::strcmp(argv[i], "--one-core") == 0) {
      one_core = true;
    } else {
      counts.push_back(std::max(1, std::atoi(argv[i])));
    }
  }
  if (!(one_core ? bench_strokes::PinToOneCore()
                 : StartHelpersBesideTheUiCore())) {
    fprintf(stderr, "could not pin to one core\n");
    return 1;
  }
  printf("UI thread on one core; raster helpers: %d%s\n",
         MivoWorkerPool::Shared().helpers(),
         one_core ? "" : " on the other cores");
  if (counts.empty()) counts = {10000, 50000};
  for (int count : counts) RunCount(count, rounds);
  return 0;
}
