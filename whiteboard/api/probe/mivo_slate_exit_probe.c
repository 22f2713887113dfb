/* Ends a process with exit(0) while libMivoSlate.so is initialised, from
 * main or from inside the initialize callback. The test checks that the
 * process exits with 0 (sanitizer reports would change the status).
 * Usage: mivo_slate_exit_probe LIBRARY main|callback */
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

typedef void (*init_callback)(int error, void* context);
typedef void (*reg_init_fn)(init_callback callback, void* context);
typedef void (*initialize_fn)(uint32_t app_id, const char* sign, uint32_t len);

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t reported = PTHREAD_COND_INITIALIZER;
static int result = -1;
static int exit_in_callback = 0;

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
  if (argc != 3) return 2;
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
  exit(0);
}
