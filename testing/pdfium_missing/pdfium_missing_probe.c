/* Asks an installed document library for the page of a document in its
 * cache, without any service, and tells what came of it.
 *
 *   pdfium_missing_probe SCENARIO FOLDER
 *
 * FOLDER holds the library's application and cache folders (app, cache)
 * with the cached document of app_pdfium_page.h. SCENARIO:
 *   ask-twice       the page is asked for twice.
 *   no-descriptors  the page is asked for while the process has no file
 *                   descriptor left to open; then the session ends, and a
 *                   new one loads the document and asks again.
 * Prints, one line each: "page N: error E drawn D" for every answer, then
 * "told: N", how many error notifications named the library's pdfium,
 * "told error: E" and "told file: PATH" for the first of them, and
 * "cached file: kept" or "cached file: removed". Exits 1 only when the
 * library does not answer. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <mivo_folio.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "../app_pdfium/app_pdfium_page.h"

static void fail(const char* what) {
  printf("FAIL: %s\n", what);
  fflush(stdout);
  exit(1);
}

/* ------------------------------------------------------------- answers */

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t answered = PTHREAD_COND_INITIALIZER;
static unsigned answer_seq;
static int answer_error;
static int answer_drawn;
static int told;
static int told_error;
static char told_file[4096];

static void answer(unsigned seq, int error, int drawn) {
  pthread_mutex_lock(&lock);
  answer_seq = seq;
  answer_error = error;
  answer_drawn = drawn;
  pthread_cond_broadcast(&answered);
  pthread_mutex_unlock(&lock);
}

static void on_init(unsigned seq, int error, void* context) {
  (void)context;
  answer(seq, error, 0);
}

static void on_load(unsigned seq, int error, int doc_type,
                    const char* file_name, const MivoDocsSplitFile* files,
                    int file_count, void* context) {
  (void)doc_type;
  (void)file_name;
  (void)files;
  (void)file_count;
  (void)context;
  answer(seq, error, 0);
}

/* A page of the solid colours app_pdfium_page.h gives, in BGRA. */
static int quadrants_drawn(const MivoDocsPageReply* page) {
  static const unsigned colors[] = APP_PDFIUM_QUADRANT_COLORS;
  const int side = page != NULL ? page->width : 0;
  int x, y;
  if (side < 8 || page->height != side || page->pixels == NULL) return 0;
  for (y = 0; y < side; ++y) {
    for (x = 0; x < side; ++x) {
      const unsigned char* pixel = page->pixels + ((size_t)y * side + x) * 4;
      const unsigned want = colors[(y >= side / 2) * 2 + (x >= side / 2)];
      if (x == side / 2 - 1 || x == side / 2 || y == side / 2 - 1 ||
          y == side / 2) {
        continue;
      }
      if (pixel[2] != ((want >> 16) & 0xFF) ||
          pixel[1] != ((want >> 8) & 0xFF) || pixel[0] != (want & 0xFF)) {
        return 0;
      }
    }
  }
  return 1;
}

static void on_page(unsigned seq, int error, MivoDocsStatus status,
                    MivoDocsImageSource source, const MivoDocsPageReply* page,
                    void* context) {
  (void)source;
  (void)context;
  if (error == 0 && status == KMivoDocsDownloading) return;
  answer(seq, error, error == 0 && quadrants_drawn(page));
}

static void on_error(const char* file_id, int error, void* context) {
  (void)context;
  if (file_id == NULL || strstr(file_id, "libmivopdfium.so.0") == NULL) return;
  pthread_mutex_lock(&lock);
  if (told++ == 0) {
    told_error = error;
    snprintf(told_file, sizeof told_file, "%s", file_id);
  }
  pthread_mutex_unlock(&lock);
}

/* Waits up to 90 s for the answer to `seq`; its error. */
static int wait_for(unsigned seq, const char* what) {
  struct timespec deadline;
  int error;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 90;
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

/* ------------------------------------------------------------- library */

static void library_start(const char* folder) {
  char path[4096];
  const unsigned char sign[32] = {0};
  mivo_docs_reg_init_notify(on_init, NULL);
  mivo_docs_reg_load_notify(on_load, NULL);
  mivo_docs_reg_get_page_image_notify(on_page, NULL);
  mivo_docs_reg_error_notify(on_error, NULL);
  snprintf(path, sizeof path, "%s/cache", folder);
  if (mivo_docs_set_cache_directory(path) != 0) fail("cache directory");
  mivo_docs_set_custom_config("set_alpha_env", "true");
  mivo_docs_set_rgba_type(false);
  snprintf(path, sizeof path, "%s/app", folder);
  if (wait_for(mivo_docs_init(77, sign, sizeof sign, path), "init") != 0) {
    fail("the library's init");
  }
  if (wait_for(mivo_docs_load(APP_PDFIUM_FILE_ID, ""), "load") != 0) {
    fail("the library's load");
  }
}

static int asked;

static void ask_page(void) {
  MivoDocsPageRequest request;
  unsigned seq;
  int error;
  memset(&request, 0, sizeof request);
  request.virtual_page = 1;
  request.rate = 1.0f;
  seq = mivo_docs_get_page_image(APP_PDFIUM_FILE_ID, &request);
  error = wait_for(seq, "the page's answer");
  pthread_mutex_lock(&lock);
  printf("page %d: error %d drawn %d\n", ++asked, error, answer_drawn);
  pthread_mutex_unlock(&lock);
  fflush(stdout);
}

/* ------------------------------------------------- no descriptors left */

static struct rlimit saved_limit;
static int held[4096];
static int held_count;

static int highest_open(void) {
  int highest = 2;
  DIR* listing = opendir("/proc/self/fd");
  struct dirent* entry;
  if (listing == NULL) return highest;
  while ((entry = readdir(listing)) != NULL) {
    const int fd = atoi(entry->d_name);
    if (fd > highest && fd != dirfd(listing)) highest = fd;
  }
  closedir(listing);
  return highest;
}

static void take_descriptors(void) {
  struct rlimit lowered;
  int fd;
  if (getrlimit(RLIMIT_NOFILE, &saved_limit) != 0) fail("getrlimit");
  lowered = saved_limit;
  lowered.rlim_cur = (rlim_t)highest_open() + 1;
  if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) fail("setrlimit");
  while (held_count < 4096 &&
         (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0) {
    held[held_count++] = fd;
  }
}

static void give_descriptors_back(void) {
  while (held_count > 0) close(held[--held_count]);
  if (setrlimit(RLIMIT_NOFILE, &saved_limit) != 0) fail("setrlimit back");
}

int main(int argc, char** argv) {
  char cached[4096];
  struct stat info;
  if (argc != 3) {
    fprintf(stderr, "usage: %s SCENARIO FOLDER\n", argv[0]);
    return 2;
  }
  snprintf(cached, sizeof cached, "%s/cache/%s/%s", argv[2], APP_PDFIUM_HASH,
           APP_PDFIUM_PAGE_FILE);
  library_start(argv[2]);
  if (strcmp(argv[1], "ask-twice") == 0) {
    ask_page();
    ask_page();
  } else if (strcmp(argv[1], "no-descriptors") == 0) {
    take_descriptors();
    ask_page();
    give_descriptors_back();
    mivo_docs_uninit();
    library_start(argv[2]);
    ask_page();
  } else {
    fail("no such scenario");
  }
  mivo_docs_uninit();
  pthread_mutex_lock(&lock);
  printf("told: %d\n", told);
  if (told > 0) {
    printf("told error: %d\n", told_error);
    printf("told file: %s\n", told_file);
  }
  pthread_mutex_unlock(&lock);
  printf("cached file: %s\n", stat(cached, &info) == 0 ? "kept" : "removed");
  return 0;
}
