// Runs the registered Google benchmarks, three repetitions unless the command
// line names a count, and after the usual console output prints one line per
// pair of benchmarks: the best items per second of ours and of its baseline
// from the same run, and their ratio (ours / baseline; above 1 is faster).
#ifndef MIVO_BENCH_RATIO_REPORTER_H_
#define MIVO_BENCH_RATIO_REPORTER_H_

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"

namespace mivo_bench {

// Benchmark names as printed, e.g. "BM_TaskThroughput/real_time".
struct RatioPair {
  std::string ours;
  std::string baseline;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::vector<RatioPair> pairs)
      : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular),
        pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const auto rate = run.counters.find("items_per_second");
      if (rate == run.counters.end()) continue;
      double& best = best_[run.benchmark_name()];
      best = std::max(best, static_cast<double>(rate->second.value));
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::ostream& out = GetOutputStream();
    out << "\nBest of the repetitions, items per second (ratio = ours / baseline):\n";
    for (const RatioPair& pair : pairs_) {
      const double ours = best_[pair.ours];
      const double baseline = best_[pair.baseline];
      if (ours <= 0 || baseline <= 0) continue;  // filtered out
      char line[256];
      snprintf(line, sizeof(line), "  %-34s %12.0f/s   %-34s %12.0f/s   ratio %.2f\n",
               pair.ours.c_str(), ours, pair.baseline.c_str(), baseline,
               ours / baseline);
      out << line;
    }
    out.flush();
  }

 private:
  std::vector<RatioPair> pairs_;
  std::map<std::string, double> best_;
};

inline int RunWithRatios(int argc, char** argv, std::vector<RatioPair> pairs) {
  std::vector<char*> args(argv, argv + argc);
  bool repetitionsGiven = false;
  for (char* arg : args) {
    if (strncmp(arg, "--benchmark_repetitions", 23) == 0) repetitionsGiven = true;
  }
  char threeRepetitions[] = "--benchmark_repetitions=3";
  if (!repetitionsGiven) args.push_back(threeRepetitions);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RatioReporter reporter(std::move(pairs));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace mivo_bench

#endif  // MIVO_BENCH_RATIO_REPORTER_H_
