// Helpers of the document library's tests: running tools, reading the
// restored documents log, the process's resident size and its live heap.
#ifndef MIVO_DOCS_API_MIVO_DOCS_TESTING_H_
#define MIVO_DOCS_API_MIVO_DOCS_TESTING_H_

#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "testing/mivo_live_heap_testing.h"
#include "testing/mivo_resident_size_testing.h"

namespace mivo_docs_testing {

struct CommandResult {
  int status = -1;
  std::string output;
};

// Runs a shell command and collects its standard output.
inline CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
    result.output.append(buffer, got);
  }
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The unscrambled text of the documents log ring in `folder`.
inline std::string RestoredDocsLog(const std::string& folder) {
  return RunCommand(std::string(MIVO_LOGCAT_PATH) + " --ring " + folder +
                    "/mivodocslog.txt 2>/dev/null")
      .output;
}

using mivo_testing::ResetPeakRss;
using mivo_testing::StatusKib;

using mivo_testing::LiveHeapBytes;

// Samples the live heap every millisecond from construction to Stop, which
// returns the largest growth seen.
class HeapPeakSampler {
 public:
  HeapPeakSampler() : start_(LiveHeapBytes()), peak_(start_) {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        peak_.store(std::max(peak_.load(), LiveHeapBytes()));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~HeapPeakSampler() { Stop(); }
  size_t Stop() {
    if (thread_.joinable()) {
      stop_.store(true);
      thread_.join();
    }
    return peak_.load() > start_ ? peak_.load() - start_ : 0;
  }

 private:
  const size_t start_;
  std::atomic<size_t> peak_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A version hash as the service gives one (32 lower-case hex characters),
// made from a readable label: the label's bytes in hex, then zeros (a label
// of more than 16 bytes is cut).
inline std::string VersionHash(const std::string& label) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hash;
  for (unsigned char c : label) {
    hash += kDigits[c >> 4];
    hash += kDigits[c & 0xF];
  }
  hash.resize(32, '0');
  return hash;
}

}  // namespace mivo_docs_testing

#endif  // MIVO_DOCS_API_MIVO_DOCS_TESTING_H_
