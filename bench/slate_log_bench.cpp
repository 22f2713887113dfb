// What the whiteboard log costs its callers: mivo_whiteboard_get_tool_type
// (which logs two lines) called from four threads on libMivoSlate.so with
// its log folder set, beside mivolog_write of the same two lines through the
// documents log writer from four threads, in the same run.
//
// The figures are the calling threads' CPU time per call (the writers'
// threads do the file work on their own time); the goal is at most 1.5 times
// the baseline's time, that is a ratio (ours / baseline, in calls per
// second) of at least 0.67.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "docs/api/log/mivo_docs_log.h"
#include "xplatform/common/mivolog.h"

namespace {

int (*g_get_tool_type)() = nullptr;

std::string TempFolder(const char* name) {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") +
                        "/" + name + "_XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) abort();
  return pattern;
}

void BM_SlateGetToolType(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(g_get_tool_type());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SlateGetToolType)->Threads(4);

// The two lines mivo_whiteboard_get_tool_type logs, with the same module
// and level, through the base library's hook into the documents writer.
void BM_DocsLogTwoLines(benchmark::State& state) {
  for (auto _ : state) {
    mivolog_write(1, MIVOLOG_NOTICE, "QueueRunner", 277, "[API] %s",
                  "mivo_whiteboard_get_tool_type");
    mivolog_write(1, MIVOLOG_NOTICE, "QueueRunner", 279, "%s, type: %d",
                  "mivo_whiteboard_get_tool_type", 0);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DocsLogTwoLines)->Threads(4);

}  // namespace

int main(int argc, char** argv) {
  void* slate = dlopen(MIVO_SLATE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (slate == nullptr) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  auto set_log_folder = reinterpret_cast<void (*)(const char*)>(
      dlsym(slate, "mivo_whiteboard_set_log_folder"));
  g_get_tool_type =
      reinterpret_cast<int (*)()>(dlsym(slate, "mivo_whiteboard_get_tool_type"));
  if (set_log_folder == nullptr || g_get_tool_type == nullptr) return 1;
  const std::string slate_folder = TempFolder("slate_log_bench");
  const std::string docs_folder = TempFolder("docs_log_bench");
  set_log_folder(slate_folder.c_str());
  MIVO::InitDocsLog(docs_folder, MIVO::kDocsLogNotice);
  const int result = mivo_bench::RunWithRatios(
      argc, argv,
      {{"BM_SlateGetToolType/threads:4", "BM_DocsLogTwoLines/threads:4"}});
  // Unloading drains the whiteboard log; the documents writer stops here.
  dlclose(slate);
  MIVO::UninitDocsLog();
  const std::string command =
      "rm -rf '" + slate_folder + "' '" + docs_folder + "'";
  if (system(command.c_str()) != 0) return 1;
  return result;
}
