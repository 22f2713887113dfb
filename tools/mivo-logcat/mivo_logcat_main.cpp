// mivo-logcat: writes the restored text of scrambled log files to standard
// output, for people and for tests.
//
//   mivo-logcat FILE...          each file in the order given
//   mivo-logcat --ring PATH      every ring file of PATH's template (for
//                                "logs/mivodocslog.txt": logs/mivodocslog1.txt,
//                                logs/mivodocslog2.txt, ...), oldest first
//
// Ring files are ordered by their content: the stamp of the first line of
// each (to the second); files that start in the same second by their
// modification times. The index says nothing once the ring has wrapped, and
// times alone say nothing for files taken out of an archive without them.
// When neither tells two files apart, or a file holds no stamped line, the
// files are still written out (stamp order, then index) but the tool says so
// and exits with 4.
//
// Lines that may not be restored exactly - a newline written inside one unit
// hides where the unit's key position stands - and units cut short (a write
// that failed, a process killed mid-line) are named on standard error; a
// unit glued to a cut one is split off and restored on its own.
// Exit status: 0 when every line was restored exactly, 3 when some line was
// not, 4 when the order of the ring's files cannot be known, 1 when a file
// could not be read, 2 for a usage error.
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

enum ExitStatus {
  kOk = 0,
  kUnreadable = 1,
  kUsage = 2,
  kNotExact = 3,
  kOrderUnknown = 4,
};

struct RingFile {
  std::string path;
  std::string firstStamp;  // "YYYY-MM-DD HH:MM:SS"; empty when none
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

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool TimeBefore(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// First stamp, then modification time; the index only keeps the output the
// same from run to run where neither tells (which is reported).
bool WrittenBefore(const RingFile& a, const RingFile& b) {
  if (a.firstStamp != b.firstStamp) return a.firstStamp < b.firstStamp;
  if (!SameTime(a.modified, b.modified)) {
    return TimeBefore(a.modified, b.modified);
  }
  return a.index < b.index;
}

// The stamp of the first unit of `path` that carries one.
std::string FirstStamp(const std::string& path) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return std::string();
  LogLineRestorer restorer;
  std::string stamp;
  std::string line;
  int c;
  while (stamp.empty() && (c = fgetc(file)) != EOF) {
    if (c != '\n') {
      line.push_back(static_cast<char>(c));
      continue;
    }
    for (const RestoredLogLine& unit : restorer.RestoreLine(line)) {
      if (stamp.empty() && unit.kind == RestoredLogLine::kExact) {
        MIVO::LOGGER::ReadLogUnitStamp(unit.text, &stamp);
      }
    }
    line.clear();
  }
  fclose(file);
  return stamp;
}

// Says on standard error where the order of `files` (sorted) is not known.
bool OrderIsKnown(const std::vector<RingFile>& files) {
  bool known = true;
  for (size_t i = 0; i < files.size(); ++i) {
    if (files.size() > 1 && files[i].firstStamp.empty()) {
      fprintf(stderr,
              "mivo-logcat: %s holds no stamped line: its place in the ring "
              "is not known\n",
              files[i].path.c_str());
      known = false;
    }
    if (i > 0 && !files[i].firstStamp.empty() &&
        files[i].firstStamp == files[i - 1].firstStamp &&
        SameTime(files[i].modified, files[i - 1].modified)) {
      fprintf(stderr,
              "mivo-logcat: %s and %s start in the same second and carry the "
              "same time: which was written first is not known\n",
              files[i - 1].path.c_str(), files[i].path.c_str());
      known = false;
    }
  }
  return known;
}

// The ring files of `templatePath`, least recently written first; clears
// *orderKnown when that order could not be told (see above).
std::vector<std::string> FindRingFiles(const std::string& templatePath,
                                       bool* orderKnown) {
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
    ring.firstStamp = FirstStamp(ring.path);
    found.push_back(ring);
  }
  closedir(dir);
  std::sort(found.begin(), found.end(), WrittenBefore);
  *orderKnown = OrderIsKnown(found);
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
  // `lastWithoutNewline`: the file ends inside this line, a unit cut short
  // by a crash.
  auto flushLine = [&](bool lastWithoutNewline) {
    ++lineNumber;
    std::vector<RestoredLogLine> units = restorer.RestoreLine(line);
    if (lastWithoutNewline) units.back().kind = RestoredLogLine::kCut;
    for (const RestoredLogLine& restored : units) {
      fwrite(restored.text.data(), 1, restored.text.size(), stdout);
      if (!lastWithoutNewline || &restored != &units.back()) {
        fputc('\n', stdout);
      }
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
      } else if (restored.kind == RestoredLogLine::kCut) {
        *allExact = false;
        Note(path, lineNumber,
             "holds a unit cut short (its end never reached the file)");
      }
    }
    line.clear();
  };
  while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0) {
    for (size_t i = 0; i < got; ++i) {
      if (buffer[i] == '\n') {
        flushLine(false);
      } else {
        line.push_back(buffer[i]);
      }
    }
  }
  const bool readFailed = ferror(file) != 0;
  fclose(file);
  // A last line without its newline: a unit cut short by a crash.
  if (!line.empty()) flushLine(true);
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
  bool orderKnown = true;
  if (argc == 3 && strcmp(argv[1], "--ring") == 0) {
    paths = FindRingFiles(argv[2], &orderKnown);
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
  if (!orderKnown) return kOrderUnknown;
  return allExact ? kOk : kNotExact;
}
