/* Built against an installed tree: loads the document library through its
 * public header, asks it to load a document without an identifier and
 * expects the invalid-argument answer through the load callback. */
#include <mivo_folio.h>
#include <pthread.h>
#include <stdio.h>
#include <time.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t answered = PTHREAD_COND_INITIALIZER;
static int done = 0;
static int result = 0;
static unsigned result_seq = 0;

static void on_load(unsigned seq, int error, int doc_type,
                    const char* file_name, const MivoDocsSplitFile* files,
                    int file_count, void* context) {
  (void)doc_type;
  (void)file_name;
  (void)files;
  (void)file_count;
  (void)context;
  pthread_mutex_lock(&lock);
  result = error;
  result_seq = seq;
  done = 1;
  pthread_cond_signal(&answered);
  pthread_mutex_unlock(&lock);
}

int main(void) {
  struct timespec deadline;
  unsigned seq;
  mivo_docs_reg_load_notify(on_load, NULL);
  seq = mivo_docs_load(NULL, NULL);
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 60;
  pthread_mutex_lock(&lock);
  while (!done) {
    if (pthread_cond_timedwait(&answered, &lock, &deadline) != 0) break;
  }
  pthread_mutex_unlock(&lock);
  if (!done || result != kMivoDocsInvalidArgument || result_seq != seq) {
    fprintf(stderr, "unexpected answer: done=%d error=%d seq=%u/%u\n", done,
            result, result_seq, seq);
    return 1;
  }
  printf("load answered %d for seq %u\n", result, seq);
  return 0;
}
