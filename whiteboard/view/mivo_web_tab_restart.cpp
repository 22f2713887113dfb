/*
 * Hands the retry timer its waits: 500 ms after the first loss, doubling with each further one,
 * capped at 30000.
 */
#include "whiteboard/view/mivo_web_tab_restart.h"

namespace {

MivoGrowingWaitPolicy TabRestartPolicy() {
  MivoGrowingWaitPolicy policy;
  policy.first_wait_ms = MivoWebTabRestart::kFirstWaitMs;
  policy.factor = 2;
  policy.longest_wait_ms = MivoWebTabRestart::kLongestWaitMs;
  return policy;
}

}  // namespace

MivoWebTabRestart::MivoWebTabRestart() : retry_(TabRestartPolicy()) {}
