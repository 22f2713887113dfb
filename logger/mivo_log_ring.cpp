#include "logger/mivo_log_ring.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <vector>

#include "xplatform/common/mivofile.h"

namespace MIVO {
namespace LOGGER {
namespace {

struct RingFileState {
  bool exists = false;
  // The writer's count for the file is above the limit: it would move on.
  bool full = false;
  struct timespec modified = {};
};

// Whether the count the writer keeps for a file of `size` bytes, one byte
// more than each line has, is above maxFileSize. It is the size plus the
// number of lines (headers counted too, which the writer leaves out: a file
// within a header's length of the limit counts as full). The count is at
// least the size and at most twice it, every line having its '\n'; between
// those the lines are counted, no further than the answer needs.
bool CountAboveLimit(const std::string& path, u64 size, u64 maxFileSize) {
  if (size > maxFileSize) return true;
  if (size <= maxFileSize - size) return false;
  const u64 linesAboveLimit = maxFileSize - size + 1;
  FILE* file = mivofile_fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::vector<char> buffer(64 << 10);
  u64 lines = 0;
  size_t got;
  while (lines < linesAboveLimit &&
         (got = fread(buffer.data(), 1, buffer.size(), file)) > 0) {
    const char* at = buffer.data();
    const char* const end = at + got;
    while ((at = static_cast<const char*>(memchr(at, '\n', end - at))) !=
           nullptr) {
      ++lines;
      ++at;
    }
  }
  fclose(file);
  return lines >= linesAboveLimit;
}

RingFileState ReadRingFileState(const std::string& path, u64 maxFileSize,
                                LogRingCount count) {
  RingFileState state;
  struct stat info;
  // What is not a regular file takes no lines: it counts as missing.
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return state;
  state.exists = true;
  const u64 size = static_cast<u64>(info.st_size);
  state.full = count == LogRingCount::kBytesWritten
                   ? size >= maxFileSize
                   : CountAboveLimit(path, size, maxFileSize);
  state.modified = info.st_mtim;
  return state;
}

// <0, 0 or >0 as `a` is before, equal to or after `b`.
int CompareTimes(const struct timespec& a, const struct timespec& b) {
  if (a.tv_sec != b.tv_sec) return a.tv_sec < b.tv_sec ? -1 : 1;
  if (a.tv_nsec != b.tv_nsec) return a.tv_nsec < b.tv_nsec ? -1 : 1;
  return 0;
}

}  // namespace

LogRingName SplitLogRingName(const std::string& fileName) {
  const size_t dot = fileName.find('.');
  if (dot == std::string::npos) return {fileName, std::string()};
  return {fileName.substr(0, dot), fileName.substr(dot)};
}

std::string LogRingFilePath(const std::string& folder,
                            const std::string& fileName, int index) {
  const LogRingName name = SplitLogRingName(fileName);
  return folder + name.base + std::to_string(index) + name.extension;
}

std::string NormalizeLogFolder(const std::string& folder) {
  std::string out(folder);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  if (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

LogRingStart ChooseLogRingStart(const std::string& folder,
                                const std::string& fileName, u64 maxFileSize,
                                int fileCount, int current,
                                LogRingCount count) {
  if (fileCount < 1) return {current, false};
  // [0] unused: indices are 1-based.
  std::vector<RingFileState> files(static_cast<size_t>(fileCount) + 1);
  bool anyFile = false;
  bool anyNotFull = false;
  for (int i = 1; i <= fileCount; ++i) {
    files[i] = ReadRingFileState(LogRingFilePath(folder, fileName, i),
                                 maxFileSize, count);
    anyFile = anyFile || files[i].exists;
    anyNotFull = anyNotFull || (files[i].exists && !files[i].full);
  }
  if (!anyFile) return {1, false};

  auto next = [fileCount](int index) { return index % fileCount + 1; };
  // The last run's file is the one not full; when every file is full, any
  // of them. Of several, the one a missing file follows: the ring had not
  // come round to that one yet.
  std::vector<int> last;
  for (int i = 1; i <= fileCount; ++i) {
    if (files[i].exists && (!anyNotFull || !files[i].full)) last.push_back(i);
  }
  if (last.size() > 1) {
    std::vector<int> beforeMissing;
    for (int i : last) {
      if (!files[next(i)].exists) beforeMissing.push_back(i);
    }
    if (!beforeMissing.empty()) last.swap(beforeMissing);
  }
  // Where sizes leave more than one: the latest written, `current` among
  // equal times.
  int chosen = last.front();
  for (int i : last) {
    const int order = CompareTimes(files[i].modified, files[chosen].modified);
    if (order > 0 || (order == 0 && i == current)) chosen = i;
  }
  if (!files[chosen].full) return {chosen, false};
  return {next(chosen), true};
}

}  // namespace LOGGER
}  // namespace MIVO
