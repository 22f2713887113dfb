// Set-up shared by the transfer benchmarks that run beside the curl
// command-line tool: a tmpfs folder with a source file of a known pattern,
// file sizes, wall-clock seconds, the tool's start-up time and the scales.
//
// Bench-only code.
#ifndef MIVO_BENCH_TRANSFER_BENCH_FILES_H_
#define MIVO_BENCH_TRANSFER_BENCH_FILES_H_

#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace mivo_bench {

inline double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since)
      .count();
}

inline long long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

inline bool WritePatternFile(const std::string& path, size_t bytes) {
  FILE* out = fopen(path.c_str(), "wb");
  if (!out) return false;
  std::vector<char> block(1 << 20);
  bool ok = true;
  for (size_t done = 0; ok && done < bytes;) {
    const size_t n = std::min(block.size(), bytes - done);
    for (size_t i = 0; i < n; ++i) {
      const size_t at = done + i;
      block[i] = static_cast<char>(at * 131 + at / 4096);
    }
    ok = fwrite(block.data(), 1, n, out) == n;
    done += n;
  }
  return fclose(out) == 0 && ok;
}

// Checks that the curl tool exists, makes /dev/shm/<prefix>-XXXXXX and
// writes `bytes` of the pattern to <folder>/source.bin. False (with a
// message) when any step fails.
inline bool PrepareTransferFolder(const char* prefix, size_t bytes,
                                  std::string* folder, std::string* source) {
  if (system("curl --version > /dev/null") != 0) {
    fprintf(stderr, "the curl command-line tool is missing\n");
    return false;
  }
  std::string pattern = std::string("/dev/shm/") + prefix + "-XXXXXX";
  if (!mkdtemp(&pattern[0])) {
    perror("mkdtemp");
    return false;
  }
  *folder = pattern;
  *source = pattern + "/source.bin";
  if (!WritePatternFile(*source, bytes)) {
    fprintf(stderr, "cannot write %s\n", source->c_str());
    return false;
  }
  return true;
}

// Runs a command-line tool (found on PATH) to its end: its wall-clock
// seconds, or -1 (with a message) when it did not start or did not exit 0.
inline double TimedCommand(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    fprintf(stderr, "%s did not start\n", argv[0]);
    return -1;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  const double wall = Seconds(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "%s failed (status %d)\n", argv[0], status);
    return -1;
  }
  return wall;
}

// The wall seconds of the curl tool starting and ending around no transfer
// (an empty local file): process start, linking and its library's set-up,
// best of five. A transfer's wall time through the tool includes them, and
// our figures are taken in a process that runs already: the tool's
// figures are compared less this, or they would flatter ours.
inline double CurlStartUpSeconds() {
  double best = -1;
  for (int i = 0; i < 5; ++i) {
    const double t =
        TimedCommand({"curl", "-sS", "-o", "/dev/null", "file:///dev/null"});
    if (t >= 0 && (best < 0 || t < best)) best = t;
  }
  return best < 0 ? 0 : best;
}

// Keeps in *best the lowest seconds of the rounds so far; false (nothing
// kept) for a round that failed or left its files other than served.
inline bool KeepBest(double seconds, bool whole, double* best) {
  if (seconds < 0 || !whole) return false;
  if (*best < 0 || seconds < *best) *best = seconds;
  return true;
}

// Prints the curl tool's line for `mib` MiB: its best wall time less its
// start-up, and what that was made of. Returns the figure compared.
inline double PrintCurlFigure(const char* label, double bestWall,
                              double startUp, double mib) {
  const double seconds = bestWall - startUp;
  printf("  %s %6.3f s %7.1f MiB/s (%.3f s wall less %.3f s of its "
         "start-up)\n",
         label, seconds, mib / seconds, bestWall, startUp);
  return seconds;
}

// Free bytes of the file system holding `path`; 0 when unknown.
inline unsigned long long FreeBytes(const std::string& path) {
  struct statvfs info;
  if (statvfs(path.c_str(), &info) != 0) return 0;
  return static_cast<unsigned long long>(info.f_bavail) * info.f_frsize;
}

// The scales every transfer benchmark runs at: the stated one and ten
// times it.
constexpr int kScaleFactors[] = {1, 10};

}  // namespace mivo_bench

#endif  // MIVO_BENCH_TRANSFER_BENCH_FILES_H_
