/* Built as C99 against an installed tree, with a room library placed beside
 * the whiteboard library: shows a whiteboard as an application does. It
 * makes its application window, lays a view over it, shows a plain
 * whiteboard there, draws a pen stroke with the mouse through the view and
 * reads the stroke back, from the view's frame and from the screen.
 * Arguments: the log folder and the cache folder. Exits 0 when the stroke
 * shows in both. */
#define _POSIX_C_SOURCE 200809L /* clock_gettime under -std=c99 */
#include <mivo_slate.h>
#include <mivo_window.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum {
  kAppX = 40,
  kAppY = 30,
  kAppWidth = 640, /* 16:9, as the board: the view covers the window */
  kAppHeight = 360,
  kStrokeY = kAppY + kAppHeight / 2,
  kStrokeLeft = kAppX + 160,
  kStrokeRight = kAppX + 480,
  kWaitMs = 60000
};

static const uint32_t kRed = 0xFFFF0000u; /* brush colour, ARGB */

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t answered = PTHREAD_COND_INITIALIZER;
static int init_done = 0;
static int init_error = -1;
static int uninit_done = 0;
static int view_done = 0;
static int view_error = -1;
static uint64_t view_id = 0;
static int board_done = 0;
static int board_error = -1;
static uint64_t board_id = 0;

static void Answered(void) {
  pthread_cond_broadcast(&answered);
  pthread_mutex_unlock(&lock);
}

static void OnInit(int error, void* ctx) {
  (void)ctx;
  pthread_mutex_lock(&lock);
  init_error = error;
  init_done = 1;
  Answered();
}

static void OnUninit(int error, void* ctx) {
  (void)error;
  (void)ctx;
  pthread_mutex_lock(&lock);
  uninit_done = 1;
  Answered();
}

static void OnView(uint32_t seq, int error, uint64_t id, void* ctx) {
  (void)seq;
  (void)ctx;
  pthread_mutex_lock(&lock);
  view_error = error;
  view_id = id;
  view_done = 1;
  Answered();
}

static void OnBoard(uint32_t seq, int error, const uint64_t* ids,
                    uint32_t count, void* ctx) {
  (void)seq;
  (void)ctx;
  pthread_mutex_lock(&lock);
  board_error = error;
  board_id = ids != NULL && count > 0 ? ids[0] : 0;
  board_done = 1;
  Answered();
}

/* Waits until *flag is set; 0 on time-out. */
static int WaitFor(const int* flag) {
  struct timespec deadline;
  int reached;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += kWaitMs / 1000;
  pthread_mutex_lock(&lock);
  while (!*flag) {
    if (pthread_cond_timedwait(&answered, &lock, &deadline) != 0) break;
  }
  reached = *flag;
  pthread_mutex_unlock(&lock);
  return reached;
}

static int IsRed(uint32_t pixel) { /* premultiplied BGRA */
  const unsigned b = pixel & 0xFF, g = (pixel >> 8) & 0xFF,
                 r = (pixel >> 16) & 0xFF, a = pixel >> 24;
  return r >= 200 && g <= 60 && b <= 60 && a >= 200;
}

static size_t CountRed(const uint32_t* pixels, size_t count) {
  size_t red = 0;
  size_t i;
  for (i = 0; i < count; ++i) red += (size_t)IsRed(pixels[i]);
  return red;
}

/* Red pixels in the view's last frame; -1 when it cannot be read. */
static long ViewRed(mivo_window_handle view, unsigned long long* frames) {
  int width = 0, height = 0;
  uint32_t* pixels;
  long red;
  mwhost_read_surface(view, NULL, 0, &width, &height, frames);
  if (width <= 0 || height <= 0) return -1;
  pixels = malloc((size_t)width * (size_t)height * sizeof *pixels);
  if (pixels == NULL) return -1;
  if (!mwhost_read_surface(view, pixels, (size_t)width * (size_t)height,
                           &width, &height, frames)) {
    free(pixels);
    return -1;
  }
  red = (long)CountRed(pixels, (size_t)width * (size_t)height);
  free(pixels);
  return red;
}

/* Of the screen's pixels on the stroke's line, well inside its ends, how
 * many are red; -1 when the screen cannot be composed. */
static long ScreenRedOnStroke(int* checked) {
  int width = 0, height = 0, x;
  uint32_t* pixels;
  long red = 0;
  mwhost_compose(NULL, 0, &width, &height);
  pixels = malloc((size_t)width * (size_t)height * sizeof *pixels);
  if (pixels == NULL ||
      !mwhost_compose(pixels, (size_t)width * (size_t)height, &width,
                      &height)) {
    free(pixels);
    return -1;
  }
  *checked = 0;
  for (x = kStrokeLeft + 20; x <= kStrokeRight - 20; ++x) {
    red += IsRed(pixels[(size_t)kStrokeY * (size_t)width + (size_t)x]);
    ++*checked;
  }
  free(pixels);
  return red;
}

static int Fail(const char* what) {
  fprintf(stderr, "window probe: %s\n", what);
  return 1;
}

int main(int argc, char** argv) {
  mivo_whiteboard_view_model model;
  mivo_window_handle app, view;
  unsigned long long frames = 0;
  long before, after = 0;
  long on_screen;
  int checked = 0, x;
  time_t give_up;
  if (argc != 3) return 2;
  mivo_whiteboard_set_log_folder(argv[1]);
  mivo_whiteboard_set_cache_folder(argv[2]);
  /* The document library starts without its preference fetch. */
  mivo_whiteboard_set_custom_config("set_alpha_env", "true");
  mivo_whiteboard_reg_initialize_callback(OnInit, NULL);
  mivo_whiteboard_reg_uninitialize_callback(OnUninit, NULL);
  mivo_whiteboard_reg_create_view_callback(OnView, NULL);
  mivo_whiteboard_reg_create_whiteboard_callback(OnBoard, NULL);

  app = mwhost_create_app_window(kAppX, kAppY, kAppWidth, kAppHeight,
                                 0xFF303030u);
  if (app == NULL) return Fail("no application window");
  mivo_whiteboard_initialize(1, "sign", 4);
  if (!WaitFor(&init_done) || init_error != 0) return Fail("initialize");
  mivo_whiteboard_create_view(app);
  if (!WaitFor(&view_done) || view_error != 0) return Fail("create view");
  memset(&model, 0, sizeof model);
  strcpy(model.name, "probe");
  model.aspect_width = 16;
  model.aspect_height = 9;
  model.page_count = 1;
  mivo_whiteboard_create_whiteboard(&model);
  if (!WaitFor(&board_done) || board_error != 0) {
    return Fail("create whiteboard");
  }
  mivo_whiteboard_set_current_whiteboard(view_id, board_id);
  mivo_whiteboard_set_tool_type(kMivoWhiteboardToolPen);
  mivo_whiteboard_set_brush_color(kRed);
  mivo_whiteboard_set_brush_size(8);

  view = mivo_whiteboard_get_view_hwnd(view_id);
  if (view == NULL) return Fail("no view window");
  /* Input reaches the view only where it has drawn. */
  if (!mwhost_wait_frame(view, 0, kWaitMs)) return Fail("no first frame");
  before = ViewRed(view, &frames);
  if (before < 0) return Fail("the view's frame cannot be read");
  if (before != 0) return Fail("red before the stroke");

  mwhost_inject_mouse(MIVO_WINDOW_LBUTTONDOWN, kStrokeLeft, kStrokeY,
                      kWaitMs);
  for (x = kStrokeLeft + 40; x < kStrokeRight; x += 40) {
    mwhost_inject_mouse(MIVO_WINDOW_MOUSEMOVE, x, kStrokeY, kWaitMs);
  }
  mwhost_inject_mouse(MIVO_WINDOW_LBUTTONUP, kStrokeRight, kStrokeY,
                      kWaitMs);

  /* The stroke shows in a later frame. */
  give_up = time(NULL) + kWaitMs / 1000;
  for (;;) {
    after = ViewRed(view, &frames);
    if (after >= 200 || time(NULL) > give_up) break;
    mwhost_wait_frame(view, frames, 1000);
  }
  if (after < 200) return Fail("the stroke is not in the view's frame");
  on_screen = ScreenRedOnStroke(&checked);
  if (on_screen * 10 < (long)checked * 9) {
    return Fail("the stroke is not on the screen");
  }

  mivo_whiteboard_uninitialize();
  if (!WaitFor(&uninit_done)) return Fail("uninitialize");
  printf("stroke drawn: %ld red pixels in the view, %ld of %d on its line\n",
         after, on_screen, checked);
  return 0;
}
