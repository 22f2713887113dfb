// Log lines per second through a log writer, beside a plain fprintf + fflush
// loop writing lines of the same length to a file in the same run.
//
// One iteration writes a batch of lines and waits until all of them are in
// the file (the writer's UnInit drains its thread and closes the file), so
// the figures include the writer thread's work, not just the hand-over.
// allocs_per_line counts every heap allocation of the process (callers and
// writer thread) during the iterations, divided by the lines written.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>

#include "bench/allocation_counter.h"
#include "benchmark/benchmark.h"
#include "logger/mivo_log_writer_impl.h"


namespace {

constexpr int kBatch = 10000;
const char kText[] = "[Controller::OnPageReady] page 12 of doc 4711 ready, 3 ms";

std::string TempFolder() {
  const char* base = getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base ? base : "/tmp") + "/mivolog_bench_XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) abort();
  return pattern + "/";
}

void RemoveFolder(const std::string& folder) {
  const std::string command = "rm -rf '" + folder + "'";
  if (system(command.c_str()) != 0) abort();
}

// level 4: every line flushed; level 3: every fourth line flushed.
void BM_LogWriter(benchmark::State& state) {
  const std::string folder = TempFolder();
  MIVO::LOGGER::MivoLogWriterImpl writer("bench");
  writer.SetLevel(static_cast<int>(state.range(0)));
  const std::string text(kText);
  const long long allocationsBefore = mivo_bench::HeapAllocations();
  for (auto _ : state) {
    writer.Init(folder, "bench.txt", 0x500000, 3);
    for (int i = 0; i < kBatch; ++i) writer.Write(3, text, true);
    writer.UnInit();
  }
  const long long lines = static_cast<long long>(state.iterations()) * kBatch;
  state.counters["allocs_per_line"] =
      static_cast<double>(mivo_bench::HeapAllocations() - allocationsBefore) /
      static_cast<double>(lines);
  state.SetItemsProcessed(lines);
  RemoveFolder(folder);
}
BENCHMARK(BM_LogWriter)->Arg(4)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same number of lines of the writer's length (prefix included), each
// written with fprintf and flushed.
void BM_FprintfFflush(benchmark::State& state) {
  const std::string folder = TempFolder();
  const std::string path = folder + "plain.txt";
  const std::string line =
      "[2024-03-05 14:07:09,123][notice][thread:123456]" + std::string(kText);
  for (auto _ : state) {
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) abort();
    for (int i = 0; i < kBatch; ++i) {
      fprintf(file, "%s\n", line.c_str());
      fflush(file);
    }
    fclose(file);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  RemoveFolder(folder);
}
BENCHMARK(BM_FprintfFflush)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
