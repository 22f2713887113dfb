// CPU time of an I/O task thread over one idle second: the thread has
// sockets registered for reading (one end of socket pairs nobody writes to)
// and no posted calls. An idle thread should sleep in its wait; the goal is
// at most 1 % of a core. Also prints the process's context switches in that
// second, which count the thread's wake-ups.
//
// The same run measures, as its baseline, an I/O task whose class overrides
// OnIdle (as the thread pool's workers do): such a thread is woken every
// idle interval (10 ms) to run the hook.
//
// Run by hand: build/<dir>/bench/task_io_idle_bench [sockets]
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <vector>

#include "utils/mivo_queue_runner.h"
#include "xplatform/common/mivofevent.h"
#include "xplatform/common/mivotaskio.h"

using MIVO::UTILS::CMivoQueueRunner;

namespace {

const int kRounds = 3;

void IgnoreEvent(mivofe_table*, int, int, void*) {}

double ThreadCpuSeconds(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs `step` on the task thread and waits for it.
void RunOn(CMivoQueueRunner& runner, CMIVOTaskIO* task,
           const std::function<void()>& step) {
  std::promise<void> done;
  std::function<void()> call = [&] {
    step();
    done.set_value();
  };
  if (runner.Post(call, task, 0, nullptr) == 0) abort();
  done.get_future().wait();
}

// An I/O task whose OnIdle hook is its own (doing nothing here): its thread
// wakes every idle interval to call it.
class IdleHookTask : public CMIVOTaskIO {
 public:
  IdleHookTask() : CMIVOTaskIO("idle_hook_io", 10, 1) {}
  ~IdleHookTask() override { JoinThread(); }
  void OnIdle() override {}
};

// Best CPU share (of one core) of the task's thread over kRounds idle
// seconds, with `sockets` idle sockets registered.
double MeasureIdle(CMIVOTaskIO* task, const char* label, int sockets) {
  if (!task->Start()) {
    fprintf(stderr, "the task thread did not start\n");
    exit(1);
  }
  CMivoQueueRunner runner;
  std::vector<int> pairs;
  clockid_t clock = 0;
  RunOn(runner, task, [&] {
    pthread_getcpuclockid(pthread_self(), &clock);
    for (int i = 0; i < sockets; ++i) {
      int fds[2];
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) abort();
      pairs.push_back(fds[0]);
      pairs.push_back(fds[1]);
      mivofe_add(task->table(), fds[0], MIVOFE_READ, MIVOFE_READ, &IgnoreEvent,
                 nullptr, nullptr);
    }
  });

  double best = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    struct rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    const double cpuBefore = ThreadCpuSeconds(clock);
    sleep(1);
    const double cpu = ThreadCpuSeconds(clock) - cpuBefore;
    getrusage(RUSAGE_SELF, &after);
    const long switches = (after.ru_nvcsw - before.ru_nvcsw) +
                          (after.ru_nivcsw - before.ru_nivcsw);
    printf("round %d: %s with %d sockets: %.3f ms CPU in 1 s "
           "(%.3f %% of a core), %ld context switches in the process\n",
           round, label, sockets, cpu * 1e3, cpu * 100.0, switches);
    if (cpu < best) best = cpu;
  }

  RunOn(runner, task, [&] { mivofe_clear(task->table()); });
  task->Stop();
  task->Release();
  for (int fd : pairs) close(fd);
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int sockets = argc > 1 ? atoi(argv[1]) : 4;
  const double ours =
      MeasureIdle(new CMIVOTaskIO("idle_io", 10, 1), "idle I/O task", sockets);
  const double hooked = MeasureIdle(new IdleHookTask,
                                    "I/O task with its own OnIdle", sockets);
  printf("best: %.3f %% of a core (goal <= 1 %%); with its own OnIdle, same "
         "run: %.3f %%\n",
         ours * 100.0, hooked * 100.0);
  return 0;
}
