/* Ends a process with exit(0) while libMivoSlate.so is initialised, from
 * main or from inside the initialize callback. The test checks that the
 * process exits with 0 (sanitizer reports would change the status).
 * "waiting": a whiteboard-list request waits for the room (held) and main
 * returns; a callback called once the probe's own exit-time clean-up ran
 * (its objects are gone then) ends the process with 5.
 * "fork": as "waiting", then a forked child calls exit(0); the child must
 * end at once (8 when it had not ended after 60 s, 7 when it did not exit
 * with 0), calling nothing.
 * "uninit": uninitializes, then ends the process at once.
 * "rejoin": uninitializes and initializes again, then ends the process at
 * once, while the document library's stop is still on its way.
 * "rejoin-load": as "rejoin", with a document load of the application's
 * own asked of the document library between the initialize and the exit.
 * Usage: mivo_slate_exit_probe LIBRARY
 *          main|callback|waiting|fork|uninit|rejoin|rejoin-load [DOCS]
 * DOCS: the document library, which "rejoin-load" opens as an application
 * that uses it itself does. */
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

typedef void (*init_callback)(int error, void* context);
typedef void (*reg_init_fn)(init_callback callback, void* context);
typedef void (*initialize_fn)(uint32_t app_id, const char* sign, uint32_t len);
typedef void (*list_callback)(uint32_t seq, int error, const uint64_t* ids,
                              uint32_t count, void* context);
typedef void (*reg_list_fn)(list_callback callback, void* context);
typedef uint32_t (*get_list_fn)(void);
typedef uint64_t (*get_current_fn)(uint64_t view_id);
typedef void (*set_hold_fn)(bool hold);
typedef void (*uninitialize_fn)(void);
typedef unsigned (*docs_load_fn)(const char* file_id, const char* auth_key);

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t reported = PTHREAD_COND_INITIALIZER;
static int result = -1;
static int exit_in_callback = 0;
/* Set by the probe's exit handler: its objects are gone from then on. */
static volatile sig_atomic_t objects_gone = 0;

static void mark_objects_gone(void) { objects_gone = 1; }

static void on_list(uint32_t seq, int error, const uint64_t* ids,
                    uint32_t count, void* context) {
  static const char kLate[] = "callback after exit began\n";
  (void)seq, (void)error, (void)ids, (void)count, (void)context;
  if (objects_gone) {
    if (write(2, kLate, sizeof kLate - 1) < 0) {
    }
    _exit(5);
  }
}

/* Leaves a whiteboard-list request waiting for the held room; 0 when it
 * does. */
static int leave_request_waiting(void* library) {
  void* room = dlopen("libMivoStage.so", RTLD_NOW | RTLD_NOLOAD);
  set_hold_fn hold;
  reg_list_fn reg_list =
      (reg_list_fn)dlsym(library, "mivo_whiteboard_reg_get_whiteboard_list_callback");
  get_list_fn get_list =
      (get_list_fn)dlsym(library, "mivo_whiteboard_get_whiteboard_list");
  get_current_fn get_current =
      (get_current_fn)dlsym(library, "mivo_whiteboard_get_current_whiteboard");
  if (room == NULL || reg_list == NULL || get_list == NULL ||
      get_current == NULL) {
    return 2;
  }
  hold = (set_hold_fn)dlsym(room, "roomsim_set_hold");
  if (hold == NULL) return 2;
  hold(true);
  reg_list(on_list, NULL);
  get_list();
  /* A sync call runs on the library's thread after the request was made. */
  get_current(0);
  return 0;
}

/* Set in a forked child. Its copy of the heap is referenced from the
 * parent's threads, which the child lacks: the leak checker (when built in)
 * would take all of it for leaks, so it is told to stay off there. */
static volatile int forked_child = 0;
__attribute__((visibility("default"))) int __lsan_is_turned_off(void);
int __lsan_is_turned_off(void) { return forked_child; }

/* Forks a child that calls exit(0); the probe's status for its end. */
static int exit_in_forked_child(void) {
  pid_t child = fork();
  int status = 0;
  int waited_ms = 0;
  if (child < 0) return 2;
  if (child == 0) {
    forked_child = 1;
    exit(0);
  }
  for (;;) {
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0) return 2;
    if (waited_ms >= 60000) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return 8;
    }
    usleep(10000);
    waited_ms += 10;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 7;
}

/* Leaves the whiteboard (and joins again for the "rejoin" modes), then ends
 * the process without waiting for anything. */
static const char* docs_path = NULL;

static int leave_and_exit(void* library, const char* mode) {
  uninitialize_fn uninitialize =
      (uninitialize_fn)dlsym(library, "mivo_whiteboard_uninitialize");
  initialize_fn initialize =
      (initialize_fn)dlsym(library, "mivo_whiteboard_initialize");
  void* own_docs = NULL;
  if (uninitialize == NULL || initialize == NULL) return 2;
  if (strcmp(mode, "rejoin-load") == 0) {
    /* The application's own use of the document library the whiteboard
     * started: the same copy, which stays loaded while the whiteboard
     * leaves. */
    if (docs_path == NULL) return 2;
    own_docs = dlopen(docs_path, RTLD_NOW | RTLD_LOCAL);
    if (own_docs == NULL) {
      fprintf(stderr, "%s\n", dlerror());
      return 2;
    }
  }
  uninitialize();
  if (strncmp(mode, "rejoin", 6) == 0) initialize(1, "sign", 4);
  if (strcmp(mode, "rejoin-load") == 0) {
    docs_load_fn load;
    if (own_docs == NULL) return 2;
    load = (docs_load_fn)dlsym(own_docs, "mivo_docs_load");
    if (load == NULL) return 2;
    load("exit-probe-file", "");
  }
  if (getenv("MIVO_EXIT_PROBE_DELAY_MS") != NULL) {
    usleep(1000 * atoi(getenv("MIVO_EXIT_PROBE_DELAY_MS")));
  }
  exit(0);
}

static void on_initialize(int error, void* context) {
  (void)context;
  if (exit_in_callback) exit(error == 0 ? 0 : 3);
  pthread_mutex_lock(&lock);
  result = error;
  pthread_cond_signal(&reported);
  pthread_mutex_unlock(&lock);
}

int main(int argc, char** argv) {
  void* library;
  reg_init_fn reg;
  initialize_fn initialize;
  struct timespec deadline;
  if (argc != 3 && argc != 4) return 2;
  if (argc == 4) docs_path = argv[3];
  atexit(mark_objects_gone);
  exit_in_callback = strcmp(argv[2], "callback") == 0;
  library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  reg = (reg_init_fn)dlsym(library, "mivo_whiteboard_reg_initialize_callback");
  initialize = (initialize_fn)dlsym(library, "mivo_whiteboard_initialize");
  if (reg == NULL || initialize == NULL) return 2;
  reg(on_initialize, NULL);
  initialize(1, "sign", 4);
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 60;
  pthread_mutex_lock(&lock);
  while (result < 0) {
    if (pthread_cond_timedwait(&reported, &lock, &deadline) != 0) break;
  }
  pthread_mutex_unlock(&lock);
  if (exit_in_callback) return 4; /* the callback never ended the process */
  if (result != 0) return 3;
  if (strncmp(argv[2], "uninit", 6) == 0 || strncmp(argv[2], "rejoin", 6) == 0) {
    return leave_and_exit(library, argv[2]);
  }
  if (strcmp(argv[2], "waiting") == 0 || strcmp(argv[2], "fork") == 0) {
    int status = leave_request_waiting(library);
    if (status == 0 && strcmp(argv[2], "fork") == 0) {
      status = exit_in_forked_child();
    }
    return status;
  }
  exit(0);
}
