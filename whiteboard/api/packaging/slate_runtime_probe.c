/* Built against an installed tree; run where only the libraries' SONAMEs
 * are installed (check_runtime_install.sh). Prints what the test compares:
 *
 *   slate_runtime_probe upload FOLDER
 *     initialises the whiteboard library (the document library's start-up
 *     fetching nothing), uploads through it a document the document
 *     library refuses at once (no path), uninitialises; prints
 *     "initialize=N upload=M".
 *   slate_runtime_probe guard FOLDER
 *     starts the document library itself first, opened by its SONAME
 *     (FOLIO_SONAME, given when built) as a plugin host would, then
 *     initialises the whiteboard library; prints "initialize=N", the
 *     whiteboard's answer.
 *
 * FOLDER takes the libraries' files. Every wait is bounded. */
#include <dlfcn.h>
#include <mivo_folio.h>
#include <mivo_slate.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t answered = PTHREAD_COND_INITIALIZER;
static int inits = 0, init_error = -1;
static int uninits = 0;
static int uploads = 0, upload_error = -1;
static int docs_inits = 0, docs_init_error = -1;

static void note(int* count, int* error, int value) {
  pthread_mutex_lock(&lock);
  if (error != NULL) *error = value;
  ++*count;
  pthread_cond_broadcast(&answered);
  pthread_mutex_unlock(&lock);
}

static void on_init(int error, void* context) {
  (void)context;
  note(&inits, &init_error, error);
}

static void on_uninit(int error, void* context) {
  (void)error;
  (void)context;
  note(&uninits, NULL, 0);
}

static void on_upload(uint32_t seq, int error, const char* file_id,
                      void* context) {
  (void)seq;
  (void)file_id;
  (void)context;
  note(&uploads, &upload_error, error);
}

static void on_docs_init(unsigned seq, int error, void* context) {
  (void)seq;
  (void)context;
  note(&docs_inits, &docs_init_error, error);
}

/* Waits until *count reaches 1; 0 on time-out. */
static int wait_once(const int* count) {
  struct timespec deadline;
  int reached;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 60;
  pthread_mutex_lock(&lock);
  while (*count < 1) {
    if (pthread_cond_timedwait(&answered, &lock, &deadline) != 0) break;
  }
  reached = *count >= 1;
  pthread_mutex_unlock(&lock);
  return reached;
}

static int start_whiteboard(const char* folder) {
  mivo_whiteboard_set_log_folder(folder);
  mivo_whiteboard_set_cache_folder(folder);
  mivo_whiteboard_set_custom_config("set_alpha_env", "true");
  mivo_whiteboard_reg_initialize_callback(on_init, NULL);
  mivo_whiteboard_reg_uninitialize_callback(on_uninit, NULL);
  mivo_whiteboard_docs_reg_upload_callback(on_upload, NULL);
  mivo_whiteboard_initialize(1, "sign", 4);
  if (!wait_once(&inits)) {
    fprintf(stderr, "no initialize answer\n");
    return 0;
  }
  return 1;
}

static int stop_whiteboard(void) {
  mivo_whiteboard_uninitialize();
  if (!wait_once(&uninits)) {
    fprintf(stderr, "no uninitialize answer\n");
    return 0;
  }
  return 1;
}

static int upload(const char* folder) {
  if (!start_whiteboard(folder)) return 1;
  mivo_whiteboard_docs_upload("", 0, "");
  if (!wait_once(&uploads)) {
    fprintf(stderr, "no upload answer\n");
    return 1;
  }
  if (!stop_whiteboard()) return 1;
  printf("initialize=%d upload=%d\n", init_error, upload_error);
  return 0;
}

typedef int (*reg_init_fn)(mivo_docs_init_notify, void*);
typedef bool (*set_config_fn)(const char*, const char*);
typedef unsigned (*init_fn)(unsigned, const unsigned char*, unsigned,
                            const char*);
typedef void (*uninit_fn)(void);

static int guard(const char* folder) {
  void* folio = dlopen(FOLIO_SONAME, RTLD_NOW | RTLD_LOCAL);
  reg_init_fn reg_init;
  set_config_fn set_config;
  init_fn init;
  uninit_fn uninit;
  if (folio == NULL) {
    fprintf(stderr, "no document library: %s\n", dlerror());
    return 1;
  }
  reg_init = (reg_init_fn)dlsym(folio, "mivo_docs_reg_init_notify");
  set_config = (set_config_fn)dlsym(folio, "mivo_docs_set_custom_config");
  init = (init_fn)dlsym(folio, "mivo_docs_init");
  uninit = (uninit_fn)dlsym(folio, "mivo_docs_uninit");
  if (!reg_init || !set_config || !init || !uninit) {
    fprintf(stderr, "document library functions missing\n");
    return 1;
  }
  reg_init(on_docs_init, NULL);
  set_config("set_alpha_env", "true");
  init(2, (const unsigned char*)"application", 11, folder);
  if (!wait_once(&docs_inits) || docs_init_error != 0) {
    fprintf(stderr, "the application's start-up answered %d\n",
            docs_init_error);
    return 1;
  }
  if (!start_whiteboard(folder) || !stop_whiteboard()) return 1;
  uninit();
  printf("initialize=%d\n", init_error);
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (strcmp(argv[1], "upload") == 0) return upload(argv[2]);
  if (strcmp(argv[1], "guard") == 0) return guard(argv[2]);
  return 2;
}
