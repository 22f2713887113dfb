// One million log lines of the libraries' usual shape through a log writer,
// beside a plain fprintf + fflush loop writing the same lines (with a prefix
// of the writer's length) to a file in the same folder, in the same run.
// Threshold 4 flushes every line, threshold 3 every fourth. Each writer run
// is timed from the first Write until UnInit has drained the writer thread
// and closed the file, and is then restored with the mivo-logcat tool: every
// line must come back exactly once and in order. Prints the best of three
// rounds, the ratio writer / fprintf+fflush (lines per second; goal: at least
// 1.0 at threshold 4 and 3.0 at threshold 3) and heap allocations per line
// (goal: at most 1). Beside each writer figure: the rate at which the
// calling thread handed its lines in, and its CPU time per line.
//
// Run by hand: build/<dir>/bench/log_million_bench [lines]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "bench/allocation_counter.h"
#include "logger/mivo_log_writer_impl.h"

namespace {

const int kRounds = 3;
const char kPrefix[] = "[2024-03-05 14:07:09,123][notice][thread:123456]";

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since)
      .count();
}

std::string NewFolder() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") +
                        "/mivolog_million_XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) abort();
  return pattern + "/";
}

void RemoveFolder(const std::string& folder) {
  const std::string command = "rm -rf '" + folder + "'";
  if (system(command.c_str()) != 0) abort();
}

// Line `n` in the shapes the HTTP client, the document controller and the
// task threads write; " seq:N." marks it for the restore check.
size_t FormatLine(char* out, size_t size, int n) {
  switch (n % 4) {
    case 0:
      return static_cast<size_t>(snprintf(
          out, size,
          "[CMivoHttpClient::WriteFile] handle: 0x55d0c3a%05x, socket: %d, "
          "length: %d, total: %d seq:%d.",
          n & 0xFFFFF, 12 + n % 7, 16384, n * 16, n));
    case 1:
      return static_cast<size_t>(snprintf(
          out, size, "[Controller::OnPageReady] page %d of doc %d ready, %d ms seq:%d.",
          n % 300, 4711 + n % 13, n % 97, n));
    case 2:
      return static_cast<size_t>(snprintf(
          out, size, "[CMivoHttpImpl::OnFinish] seq: %u, error: 0, http status: 200, "
                     "url: https://docs.test/convert/status seq:%d.",
          static_cast<unsigned>(n), n));
    default:
      return static_cast<size_t>(snprintf(out, size, "create a Task[docs_mt] seq:%d.", n));
  }
}

struct Result {
  double seconds = 1e9;
  double handInSeconds = 1e9;
  double handInCpuSeconds = 1e9;
  double allocsPerLine = 1e9;
};

double ThreadCpuSeconds() {
  struct timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Returns the seconds until UnInit returned; `handInSeconds` receives the
// seconds until the last Write returned (the callers' share) and
// `handInCpuSeconds` the calling thread's CPU time until then, which a
// loaded machine does not stretch.
double WriterRun(int level, int lines, double* allocsPerLine, bool* restored,
                 double* handInSeconds, double* handInCpuSeconds) {
  const std::string folder = NewFolder();
  MIVO::LOGGER::MivoLogWriterImpl writer("bench");
  writer.SetLevel(level);
  // One file large enough that the ring never switches.
  writer.Init(folder, "million.txt", 1ull << 40, 1);
  std::string text;
  text.reserve(256);
  char line[256];
  const long long allocations = mivo_bench::HeapAllocations();
  const double cpuStart = ThreadCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  for (int n = 0; n < lines; ++n) {
    text.assign(line, FormatLine(line, sizeof(line), n));
    writer.Write(3, text, true);
  }
  *handInSeconds = Seconds(start);
  *handInCpuSeconds = ThreadCpuSeconds() - cpuStart;
  writer.UnInit();
  const double seconds = Seconds(start);
  *allocsPerLine = static_cast<double>(mivo_bench::HeapAllocations() - allocations) /
                   static_cast<double>(lines);

  // Restore the ring and check every line once, in order.
  const std::string command =
      std::string(MIVO_LOGCAT_PATH) + " --ring '" + folder + "million.txt'";
  FILE* out = popen(command.c_str(), "r");
  int expected = 0;
  long others = 0;
  bool ordered = true;
  if (out != nullptr) {
    char restoredLine[1024];
    while (fgets(restoredLine, sizeof(restoredLine), out) != nullptr) {
      const char* mark = strstr(restoredLine, " seq:");
      const char* last = mark;
      while (last != nullptr) {
        mark = last;
        last = strstr(last + 1, " seq:");
      }
      // The file's header block ("[*** ... ***]") is no line of ours.
      if (strncmp(restoredLine, "[***", 4) == 0) continue;
      if (mark == nullptr) {
        if (++others <= 3) fprintf(stderr, "not a benchmark line: %s", restoredLine);
        continue;
      }
      const int seq = atoi(mark + 5);
      char want[256];
      FormatLine(want, sizeof(want), seq);
      if (seq != expected || strstr(restoredLine, want) == nullptr) ordered = false;
      ++expected;
    }
  }
  const int status = out != nullptr ? pclose(out) : -1;
  *restored = status == 0 && ordered && expected == lines;
  if (!*restored) {
    fprintf(stderr,
            "threshold %d: restore check failed (logcat status %d, %d of %d lines, "
            "in order: %s)\n",
            level, status, expected, lines, ordered ? "yes" : "no");
  }
  if (others != 0) {
    fprintf(stderr, "threshold %d: %ld lines that are not ours\n", level, others);
    *restored = false;
  }
  RemoveFolder(folder);
  return seconds;
}

double FprintfRun(int lines) {
  const std::string folder = NewFolder();
  FILE* file = fopen((folder + "plain.txt").c_str(), "wb");
  if (file == nullptr) abort();
  char line[256];
  const auto start = std::chrono::steady_clock::now();
  for (int n = 0; n < lines; ++n) {
    FormatLine(line, sizeof(line), n);
    fprintf(file, "%s%s\n", kPrefix, line);
    fflush(file);
  }
  fclose(file);
  const double seconds = Seconds(start);
  RemoveFolder(folder);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int lines = argc > 1 ? atoi(argv[1]) : 1000000;
  Result writer[2];  // threshold 4, threshold 3
  double plain = 1e9;
  bool allRestored = true;
  for (int round = 0; round < kRounds; ++round) {
    plain = std::min(plain, FprintfRun(lines));
    for (int i = 0; i < 2; ++i) {
      double allocs = 0;
      bool restored = false;
      double handIn = 0;
      double handInCpu = 0;
      const double seconds = WriterRun(i == 0 ? 4 : 3, lines, &allocs,
                                       &restored, &handIn, &handInCpu);
      allRestored = allRestored && restored;
      if (seconds < writer[i].seconds) {
        writer[i].handInSeconds = handIn;
        writer[i].handInCpuSeconds = handInCpu;
      }
      writer[i].seconds = std::min(writer[i].seconds, seconds);
      writer[i].allocsPerLine = std::min(writer[i].allocsPerLine, allocs);
    }
  }
  printf("%d lines, best of %d rounds\n", lines, kRounds);
  printf("fprintf+fflush            %9.0f lines/s\n", lines / plain);
  for (int i = 0; i < 2; ++i) {
    printf("writer, threshold %d       %9.0f lines/s   ratio %.2f   allocs/line %.3f"
           "   (handed in at %.0f lines/s, %.0f ns CPU per line)\n",
           i == 0 ? 4 : 3, lines / writer[i].seconds, plain / writer[i].seconds,
           writer[i].allocsPerLine, lines / writer[i].handInSeconds,
           writer[i].handInCpuSeconds * 1e9 / lines);
  }
  printf("restored by mivo-logcat, every line once and in order: %s\n",
         allRestored ? "yes" : "NO");
  return allRestored ? 0 : 1;
}
