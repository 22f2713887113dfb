// mivo-logcat: writes the restored text of scrambled log files to standard
// output, for people and for tests.
//
//   mivo-logcat FILE...          each file in the order given
//   mivo-logcat --ring PATH      every ring file of PATH's template (for
//                                "logs/mivodocslog.txt": logs/mivodocslog1.txt,
//                                logs/mivodocslog2.txt, ...), oldest first
//
// Lines that may not be restored exactly - a newline written inside one unit
// hides where the unit's key position stands - are named on standard error.
// Exit status: 0 when every line was restored exactly, 3 when some line was
// not, 1 when a file could not be read, 2 for a usage error.
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "logger/mivo_log_restore.h"
#include "logger/mivo_log_ring.h"

namespace {

using MIVO::LOGGER::LogLineRestorer;
using MIVO::LOGGER::RestoredLogLine;

enum ExitStatus { kOk = 0, kUnreadable = 1, kUsage = 2, kNotExact = 3 };

struct RingFile {
  std::string path;
  struct timespec modified;
  long index;
};

bool ParseIndex(const std::string& digits, long* index) {
  if (digits.empty() || digits.size() > 9) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  *index = strtol(digits.c_str(), nullptr, 10);
  return *index >= 1;
}

bool ModifiedBefore(const RingFile& a, const RingFile& b) {
  if (a.modified.tv_sec != b.modified.tv_sec) {
    return a.modified.tv_sec < b.modified.tv_sec;
  }
  if (a.modified.tv_nsec != b.modified.tv_nsec) {
    return a.modified.tv_nsec < b.modified.tv_nsec;
  }
  return a.index < b.index;
}

// The ring files of `templatePath`, least recently written first.
std::vector<std::string> FindRingFiles(const std::string& templatePath) {
  const size_t slash = templatePath.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "./" : templatePath.substr(0, slash + 1);
  const MIVO::LOGGER::LogRingName name = MIVO::LOGGER::SplitLogRingName(
      slash == std::string::npos ? templatePath
                                 : templatePath.substr(slash + 1));
  std::vector<RingFile> found;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return {};
  while (const struct dirent* entry = readdir(dir)) {
    const std::string file(entry->d_name);
    if (file.size() <= name.base.size() + name.extension.size() ||
        file.compare(0, name.base.size(), name.base) != 0 ||
        file.compare(file.size() - name.extension.size(),
                     name.extension.size(), name.extension) != 0) {
      continue;
    }
    RingFile ring;
    const std::string digits = file.substr(
        name.base.size(),
        file.size() - name.base.size() - name.extension.size());
    struct stat info;
    ring.path = folder + file;
    if (!ParseIndex(digits, &ring.index) ||
        stat(ring.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      continue;
    }
    ring.modified = info.st_mtim;
    found.push_back(ring);
  }
  closedir(dir);
  std::sort(found.begin(), found.end(), ModifiedBefore);
  std::vector<std::string> paths;
  for (const RingFile& ring : found) paths.push_back(ring.path);
  return paths;
}

void Note(const std::string& path, size_t lineNumber, const char* what) {
  fprintf(stderr, "mivo-logcat: %s:%zu: %s\n", path.c_str(), lineNumber,
          what);
}

// Restores one file to stdout; false when it cannot be read.
bool CatFile(const std::string& path, bool* allExact) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) {
    fprintf(stderr, "mivo-logcat: cannot open %s: %s\n", path.c_str(),
            strerror(errno));
    return false;
  }
  LogLineRestorer restorer;
  std::string line;
  size_t lineNumber = 0;
  char buffer[65536];
  size_t got;
  auto flushLine = [&](bool withNewline) {
    ++lineNumber;
    const RestoredLogLine restored = restorer.Restore(line);
    fwrite(restored.text.data(), 1, restored.text.size(), stdout);
    if (withNewline) fputc('\n', stdout);
    if (restored.kind == RestoredLogLine::kContinuation) {
      *allExact = false;
      Note(path, lineNumber,
           "continues the unit before it (a newline inside one written "
           "unit); restored from its position in that unit");
    } else if (restored.kind == RestoredLogLine::kUncertain) {
      *allExact = false;
      Note(path, lineNumber,
           "cannot be restored exactly (a newline inside one written unit, "
           "or bytes that are not text)");
    }
    line.clear();
  };
  while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0) {
    for (size_t i = 0; i < got; ++i) {
      if (buffer[i] == '\n') {
        flushLine(true);
      } else {
        line.push_back(buffer[i]);
      }
    }
  }
  const bool readFailed = ferror(file) != 0;
  fclose(file);
  // A last line without its newline: a unit cut short by a crash.
  if (!line.empty()) flushLine(false);
  if (readFailed) {
    fprintf(stderr, "mivo-logcat: cannot read %s\n", path.c_str());
    return false;
  }
  return true;
}

int Usage() {
  fprintf(stderr,
          "usage: mivo-logcat FILE...\n"
          "       mivo-logcat --ring PATH   (PATH names the ring's template, "
          "e.g. logs/mivodocslog.txt)\n");
  return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> paths;
  if (argc == 3 && strcmp(argv[1], "--ring") == 0) {
    paths = FindRingFiles(argv[2]);
    if (paths.empty()) {
      fprintf(stderr, "mivo-logcat: no ring files for %s\n", argv[2]);
      return kUnreadable;
    }
  } else if (argc >= 2 && argv[1][0] != '-') {
    paths.assign(argv + 1, argv + argc);
  } else {
    return Usage();
  }
  bool allExact = true;
  bool allRead = true;
  for (const std::string& path : paths) {
    if (!CatFile(path, &allExact)) allRead = false;
  }
  if (fflush(stdout) != 0) return kUnreadable;
  if (!allRead) return kUnreadable;
  return allExact ? kOk : kNotExact;
}
