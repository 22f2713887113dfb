/* Built against an installed tree: sets the log folder (argument 1) first,
 * initialises the whiteboard library, takes sequence numbers and
 * uninitialises. Without a room library beside it the library still
 * answers; the log then names the room libraries it could not load. */
#include <mivo_slate.h>
#include <pthread.h>
#include <stdio.h>
#include <time.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t answered = PTHREAD_COND_INITIALIZER;
static int init_done = 0;
static int init_error = -1;
static int uninit_done = 0;
static int lists_answered = 0;

static void on_init(int error, void* context) {
  (void)context;
  pthread_mutex_lock(&lock);
  init_error = error;
  init_done = 1;
  pthread_cond_broadcast(&answered);
  pthread_mutex_unlock(&lock);
}

static void on_uninit(int error, void* context) {
  (void)error;
  (void)context;
  pthread_mutex_lock(&lock);
  uninit_done = 1;
  pthread_cond_broadcast(&answered);
  pthread_mutex_unlock(&lock);
}

static void on_list(uint32_t seq, int error, const uint64_t* ids,
                    uint32_t count, void* context) {
  (void)seq;
  (void)error;
  (void)ids;
  (void)count;
  (void)context;
  pthread_mutex_lock(&lock);
  ++lists_answered;
  pthread_cond_broadcast(&answered);
  pthread_mutex_unlock(&lock);
}

/* Waits until *flag reaches at least `value`; 0 on time-out. */
static int wait_for(const int* flag, int value) {
  struct timespec deadline;
  int reached;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 60;
  pthread_mutex_lock(&lock);
  while (*flag < value) {
    if (pthread_cond_timedwait(&answered, &lock, &deadline) != 0) break;
  }
  reached = *flag >= value;
  pthread_mutex_unlock(&lock);
  return reached;
}

int main(int argc, char** argv) {
  uint32_t first, second, third;
  if (argc != 2) return 2;
  mivo_whiteboard_set_log_folder(argv[1]);
  mivo_whiteboard_reg_initialize_callback(on_init, NULL);
  mivo_whiteboard_reg_uninitialize_callback(on_uninit, NULL);
  mivo_whiteboard_reg_get_whiteboard_list_callback(on_list, NULL);
  mivo_whiteboard_initialize(1, "sign", 4);
  if (!wait_for(&init_done, 1)) {
    fprintf(stderr, "no initialize report\n");
    return 1;
  }
  first = mivo_whiteboard_get_whiteboard_list();
  second = mivo_whiteboard_get_whiteboard_list();
  third = mivo_whiteboard_get_whiteboard_list();
  if (first != 1 || second != 2 || third != 3 || !wait_for(&lists_answered, 3)) {
    fprintf(stderr, "sequence numbers %u %u %u, %d answered\n", first, second,
            third, lists_answered);
    return 1;
  }
  mivo_whiteboard_uninitialize();
  if (!wait_for(&uninit_done, 1)) {
    fprintf(stderr, "no uninitialize report\n");
    return 1;
  }
  printf("initialize reported %d, sequence numbers %u %u %u\n", init_error,
         first, second, third);
  return 0;
}
