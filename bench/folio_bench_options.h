// The command line the page benchmarks of libMivoFolio share:
//   [--rounds N] [--scale S] [--only KIND] [--log off] [--cpus one|all]
//   [--goal check|report]
// (defaults: 15 rounds, scales 1 and 10, every kind, library log on, one
// core, and the goal checked).
#ifndef MIVO_BENCH_FOLIO_BENCH_OPTIONS_H_
#define MIVO_BENCH_FOLIO_BENCH_OPTIONS_H_

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace folio_bench {

struct PageBenchOptions {
  int rounds = 15;
  std::vector<int> scales = {1, 10};
  std::string only;  // a kind's name; empty for every kind
  bool log = true;
  bool one_core = true;
  bool check_goal = true;  // exit status 3 when a page misses the target
};

inline PageBenchOptions ParsePageBenchOptions(int argc, char** argv) {
  PageBenchOptions options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const char* name = argv[i];
    const char* value = argv[i + 1];
    if (strcmp(name, "--goal") == 0) {
      options.check_goal = strcmp(value, "report") != 0;
    }
    if (strcmp(name, "--log") == 0) options.log = strcmp(value, "off") != 0;
    if (strcmp(name, "--rounds") == 0) options.rounds = std::max(1, atoi(value));
    if (strcmp(name, "--scale") == 0) options.scales = {std::max(1, atoi(value))};
    if (strcmp(name, "--only") == 0) options.only = value;
    if (strcmp(name, "--cpus") == 0) options.one_core = strcmp(value, "all") != 0;
  }
  return options;
}

}  // namespace folio_bench

#endif  // MIVO_BENCH_FOLIO_BENCH_OPTIONS_H_
