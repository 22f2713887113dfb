/* An application with a PDF viewer of its own on pdfium beside the document
 * library, built against an installed tree as an application is. The
 * viewer's pdfium is a library named libpdfium.so: linked the ordinary way
 * when built with VIEWER_LINKS_PDFIUM, else loaded with dlopen(RTLD_LOCAL)
 * from the path given.
 *
 *   app_pdfium_viewer SCENARIO FOLDER VIEWER_PDFIUM
 *
 * FOLDER holds page.pdf, which the viewer draws, and the library's
 * application and cache folders (app, cache), which hold the same page as
 * a cached document (write_app_documents). SCENARIO:
 *   session-ends  the viewer draws its page; the library starts, loads the
 *                 document and draws its page; the viewer draws again; the
 *                 library's session ends; the viewer draws again.
 *   viewer-stops  the viewer draws its page; the library starts, loads and
 *                 draws; the viewer stops its pdfium while the library has
 *                 the document open; the library draws the page at another
 *                 rate; the viewer starts its pdfium again and draws; the
 *                 library draws once more and its session ends; the viewer
 *                 draws again.
 * Every page is checked pixel by pixel against the colours of
 * app_pdfium_page.h. Prints a line per page drawn and "all pages drawn";
 * exits 1 at the first page that is wrong or missing. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <mivo_folio.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "app_pdfium_page.h"

/* ---------------------------------------------------- the viewer's pdfium */

/* The part of pdfium's C interface the viewer calls, as pdfium declares
 * it. */
typedef void* FPDF_DOCUMENT;
typedef void* FPDF_PAGE;
typedef void* FPDF_BITMAP;
typedef struct {
  int version;
  const char** m_pUserFontPaths;
  void* m_pIsolate;
  unsigned int m_v8EmbedderSlot;
} FPDF_LIBRARY_CONFIG;
#define VIEWER_BITMAP_BGRA 4

#ifdef VIEWER_LINKS_PDFIUM
void FPDF_InitLibraryWithConfig(const FPDF_LIBRARY_CONFIG* config);
void FPDF_DestroyLibrary(void);
FPDF_DOCUMENT FPDF_LoadMemDocument(const void* data, int size,
                                   const char* password);
void FPDF_CloseDocument(FPDF_DOCUMENT document);
FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int index);
void FPDF_ClosePage(FPDF_PAGE page);
FPDF_BITMAP FPDFBitmap_CreateEx(int width, int height, int format,
                                void* first_scan, int stride);
int FPDFBitmap_FillRect(FPDF_BITMAP bitmap, int left, int top, int width,
                        int height, unsigned long color);
void FPDF_RenderPageBitmap(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x,
                           int start_y, int size_x, int size_y, int rotate,
                           int flags);
void FPDFBitmap_Destroy(FPDF_BITMAP bitmap);
#endif

static struct {
  void (*init)(const FPDF_LIBRARY_CONFIG*);
  void (*destroy)(void);
  FPDF_DOCUMENT (*load_mem_document)(const void*, int, const char*);
  void (*close_document)(FPDF_DOCUMENT);
  FPDF_PAGE (*load_page)(FPDF_DOCUMENT, int);
  void (*close_page)(FPDF_PAGE);
  FPDF_BITMAP (*bitmap_create)(int, int, int, void*, int);
  int (*fill_rect)(FPDF_BITMAP, int, int, int, int, unsigned long);
  void (*render)(FPDF_BITMAP, FPDF_PAGE, int, int, int, int, int, int);
  void (*bitmap_destroy)(FPDF_BITMAP);
} viewer;

static void fail(const char* what) {
  printf("FAIL: %s\n", what);
  fflush(stdout);
  exit(1);
}

#ifdef VIEWER_LINKS_PDFIUM
static void bind_viewer(const char* path) {
  (void)path;
  viewer.init = FPDF_InitLibraryWithConfig;
  viewer.destroy = FPDF_DestroyLibrary;
  viewer.load_mem_document = FPDF_LoadMemDocument;
  viewer.close_document = FPDF_CloseDocument;
  viewer.load_page = FPDF_LoadPage;
  viewer.close_page = FPDF_ClosePage;
  viewer.bitmap_create = FPDFBitmap_CreateEx;
  viewer.fill_rect = FPDFBitmap_FillRect;
  viewer.render = FPDF_RenderPageBitmap;
  viewer.bitmap_destroy = FPDFBitmap_Destroy;
}
#else
static void* viewer_symbol(void* handle, const char* name) {
  void* found = dlsym(handle, name);
  if (found == NULL) fail(name);
  return found;
}

static void bind_viewer(const char* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == NULL) fail(dlerror());
  *(void**)&viewer.init = viewer_symbol(handle, "FPDF_InitLibraryWithConfig");
  *(void**)&viewer.destroy = viewer_symbol(handle, "FPDF_DestroyLibrary");
  *(void**)&viewer.load_mem_document =
      viewer_symbol(handle, "FPDF_LoadMemDocument");
  *(void**)&viewer.close_document = viewer_symbol(handle, "FPDF_CloseDocument");
  *(void**)&viewer.load_page = viewer_symbol(handle, "FPDF_LoadPage");
  *(void**)&viewer.close_page = viewer_symbol(handle, "FPDF_ClosePage");
  *(void**)&viewer.bitmap_create = viewer_symbol(handle, "FPDFBitmap_CreateEx");
  *(void**)&viewer.fill_rect = viewer_symbol(handle, "FPDFBitmap_FillRect");
  *(void**)&viewer.render = viewer_symbol(handle, "FPDF_RenderPageBitmap");
  *(void**)&viewer.bitmap_destroy = viewer_symbol(handle, "FPDFBitmap_Destroy");
}
#endif

/* ------------------------------------------------------ the page's pixels */

/* Whether every pixel of the side x side BGRA picture has its quadrant's
 * colour, a pixel's width of each seam aside. */
static int quadrants_drawn(const unsigned char* pixels, int side) {
  static const unsigned colors[] = APP_PDFIUM_QUADRANT_COLORS;
  const int half = side / 2;
  int x, y;
  if (pixels == NULL || side < 8) return 0;
  for (y = 0; y < side; ++y) {
    for (x = 0; x < side; ++x) {
      const unsigned char* pixel = pixels + ((size_t)y * side + x) * 4;
      unsigned want;
      if (x == half - 1 || x == half || y == half - 1 || y == half) continue;
      want = colors[(y >= half) * 2 + (x >= half)];
      if (pixel[2] != ((want >> 16) & 0xFF) ||
          pixel[1] != ((want >> 8) & 0xFF) || pixel[0] != (want & 0xFF) ||
          pixel[3] != 0xFF) {
        printf("pixel (%d, %d) is %02x%02x%02x/%02x, not %06x\n", x, y,
               pixel[2], pixel[1], pixel[0], pixel[3], want);
        return 0;
      }
    }
  }
  return 1;
}

/* ------------------------------------------------------------ the viewer */

static char* viewer_pdf;
static long viewer_pdf_size;

static void read_viewer_pdf(const char* folder) {
  char path[4096];
  FILE* file;
  snprintf(path, sizeof path, "%s/page.pdf", folder);
  file = fopen(path, "rb");
  if (file == NULL) fail("page.pdf cannot be opened");
  fseek(file, 0, SEEK_END);
  viewer_pdf_size = ftell(file);
  fseek(file, 0, SEEK_SET);
  viewer_pdf = malloc((size_t)viewer_pdf_size);
  if (viewer_pdf == NULL ||
      fread(viewer_pdf, 1, (size_t)viewer_pdf_size, file) !=
          (size_t)viewer_pdf_size) {
    fail("page.pdf cannot be read");
  }
  fclose(file);
}

static void viewer_start(void) {
  FPDF_LIBRARY_CONFIG config = {2, NULL, NULL, 0};
  viewer.init(&config);
}

static void viewer_draw(const char* when) {
  const int side = APP_PDFIUM_PAGE_SIDE;
  unsigned char* pixels = malloc((size_t)side * side * 4);
  FPDF_DOCUMENT document;
  FPDF_PAGE page;
  FPDF_BITMAP bitmap;
  int drawn;
  if (pixels == NULL) fail("no memory");
  document = viewer.load_mem_document(viewer_pdf, (int)viewer_pdf_size, "");
  if (document == NULL) fail("the viewer cannot open its document");
  page = viewer.load_page(document, 0);
  if (page == NULL) fail("the viewer cannot open its page");
  bitmap = viewer.bitmap_create(side, side, VIEWER_BITMAP_BGRA, pixels,
                                side * 4);
  if (bitmap == NULL) fail("the viewer cannot make a bitmap");
  viewer.fill_rect(bitmap, 0, 0, side, side, 0xFFFFFFFFul);
  viewer.render(bitmap, page, 0, 0, side, side, 0, 0);
  viewer.bitmap_destroy(bitmap);
  viewer.close_page(page);
  viewer.close_document(document);
  drawn = quadrants_drawn(pixels, side);
  free(pixels);
  if (!drawn) fail(when);
  printf("viewer %s: page drawn\n", when);
  fflush(stdout);
}

/* ----------------------------------------------------------- the library */

/* The last answer of the library, by its sequence number. A page answer
 * that says its image follows is not the last. */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t answered = PTHREAD_COND_INITIALIZER;
static unsigned answer_seq;
static int answer_error;
static int answer_width;
static int answer_drawn;

static void answer(unsigned seq, int error, int width, int drawn) {
  pthread_mutex_lock(&lock);
  answer_seq = seq;
  answer_error = error;
  answer_width = width;
  answer_drawn = drawn;
  pthread_cond_broadcast(&answered);
  pthread_mutex_unlock(&lock);
}

static void on_init(unsigned seq, int error, void* context) {
  (void)context;
  answer(seq, error, 0, 0);
}

static void on_load(unsigned seq, int error, int doc_type,
                    const char* file_name, const MivoDocsSplitFile* files,
                    int file_count, void* context) {
  (void)doc_type;
  (void)file_name;
  (void)files;
  (void)file_count;
  (void)context;
  answer(seq, error, 0, 0);
}

static void on_page(unsigned seq, int error, MivoDocsStatus status,
                    MivoDocsImageSource source, const MivoDocsPageReply* page,
                    void* context) {
  (void)source;
  (void)context;
  if (error == 0 && status == KMivoDocsDownloading) return;
  answer(seq, error, page != NULL ? page->width : 0,
         page != NULL && page->width == page->height &&
             quadrants_drawn(page->pixels, page->width));
}

/* Waits up to 60 s for the answer to `seq`; its error. */
static int wait_for(unsigned seq, const char* what) {
  struct timespec deadline;
  int error;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 60;
  pthread_mutex_lock(&lock);
  while (answer_seq != seq) {
    if (pthread_cond_timedwait(&answered, &lock, &deadline) != 0) {
      pthread_mutex_unlock(&lock);
      fail(what);
    }
  }
  error = answer_error;
  pthread_mutex_unlock(&lock);
  return error;
}

static void library_start(const char* folder) {
  char path[4096];
  const unsigned char sign[32] = {0};
  mivo_docs_reg_init_notify(on_init, NULL);
  mivo_docs_reg_load_notify(on_load, NULL);
  mivo_docs_reg_get_page_image_notify(on_page, NULL);
  snprintf(path, sizeof path, "%s/cache", folder);
  if (mivo_docs_set_cache_directory(path) != 0) fail("cache directory");
  mivo_docs_set_custom_config("set_alpha_env", "true");
  mivo_docs_set_rgba_type(false); /* BGRA, as the viewer draws */
  snprintf(path, sizeof path, "%s/app", folder);
  if (wait_for(mivo_docs_init(77, sign, sizeof sign, path), "init") != 0) {
    fail("the library's init");
  }
  if (wait_for(mivo_docs_load(APP_PDFIUM_FILE_ID, ""), "load") != 0) {
    fail("the library's load");
  }
  printf("library: started, document loaded\n");
  fflush(stdout);
}

static void library_draw(float rate) {
  MivoDocsPageRequest request;
  unsigned seq;
  int width, drawn;
  memset(&request, 0, sizeof request);
  request.virtual_page = 1;
  request.rate = rate;
  seq = mivo_docs_get_page_image(APP_PDFIUM_FILE_ID, &request);
  if (wait_for(seq, "the library's page") != 0) fail("the library's page");
  pthread_mutex_lock(&lock);
  width = answer_width;
  drawn = answer_drawn;
  pthread_mutex_unlock(&lock);
  if (width != (int)(APP_PDFIUM_PAGE_SIDE * rate) || !drawn) {
    fail("the library's page is not the document's");
  }
  printf("library at rate %.1f: page drawn\n", rate);
  fflush(stdout);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s SCENARIO FOLDER VIEWER_PDFIUM\n", argv[0]);
    return 2;
  }
  bind_viewer(argv[3]);
  read_viewer_pdf(argv[2]);
  viewer_start();
  viewer_draw("before the library's session");
  library_start(argv[2]);
  library_draw(1.0f);
  if (strcmp(argv[1], "session-ends") == 0) {
    viewer_draw("during the library's session");
    mivo_docs_uninit();
    viewer_draw("after the library's session");
  } else if (strcmp(argv[1], "viewer-stops") == 0) {
    viewer.destroy();
    library_draw(0.5f);
    viewer_start();
    viewer_draw("started again during the library's session");
    library_draw(2.0f);
    mivo_docs_uninit();
    viewer_draw("after the library's session");
  } else {
    fail("no such scenario");
  }
  viewer.destroy();
  free(viewer_pdf);
  printf("all pages drawn\n");
  return 0;
}
