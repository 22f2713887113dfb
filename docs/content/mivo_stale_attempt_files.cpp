#include "docs/content/mivo_stale_attempt_files.h"

#include <dirent.h>
#include <errno.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <vector>

#include "docs/content/mivo_cache_file_lock.h"
#include "docs/content/mivo_docs_file.h"
#include "xplatform/common/mivofile.h"

namespace MIVO {
namespace {

constexpr char kTemporaryMark[] = "_tmp_";
constexpr size_t kTemporaryMarkSize = sizeof(kTemporaryMark) - 1;
constexpr char kRecordSuffix[] = "_resume";
constexpr char kLockSuffix[] = "_lock";
// The shared temporary file of "<name>" is "<name>_tmp"; its lock file is
// "<name>_tmp_lock" (CacheFileLock).
constexpr char kSharedTemporarySuffix[] = "_tmp";
constexpr size_t kSharedTemporarySuffixSize =
    sizeof(kSharedTemporarySuffix) - 1;
constexpr char kSharedLockSuffix[] = "_tmp_lock";
constexpr size_t kTokenBytes = kAttemptTokenDigits / 2;

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() > suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool AllDigits(const std::string& text) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool AllLowerHex(const std::string& text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Whether `rest` is "<name>_tmp_<pid>_<seq>", an earlier version's attempt
// file: the last two fields numbers, the pid not 0.
bool IsEarlierAttemptName(const std::string& rest) {
  const size_t last = rest.rfind('_');
  if (last == std::string::npos || !AllDigits(rest.substr(last + 1))) {
    return false;
  }
  const size_t mark = rest.rfind(kTemporaryMark, last);
  if (mark == std::string::npos || mark == 0) return false;
  const size_t begin = mark + kTemporaryMarkSize;
  const std::string pid = rest.substr(begin, last - begin);
  if (!AllDigits(pid)) return false;
  const long value = std::strtol(pid.c_str(), nullptr, 10);
  return value > 0 && value <= 0x7FFFFFFF;
}

// Whether `rest` is "<name>_tmp_<token>".
bool IsAttemptName(const std::string& rest) {
  const size_t size = rest.size();
  if (size <= kTemporaryMarkSize + kAttemptTokenDigits) return false;
  const size_t token = size - kAttemptTokenDigits;
  return rest.compare(token - kTemporaryMarkSize, kTemporaryMarkSize,
                      kTemporaryMark) == 0 &&
         AllLowerHex(rest.substr(token));
}

// 128 bits no other process picks: from the kernel's random source, or,
// where that fails, from what sets this call apart from every other (the
// clocks, this process and host, a count), mixed.
void FillToken(unsigned char* token) {
  size_t got = 0;
  while (got < kTokenBytes) {
    const ssize_t n = getrandom(token + got, kTokenBytes - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  if (got == kTokenBytes) return;
  static std::atomic<unsigned long long> count{0};
  char host[256] = {};
  gethostname(host, sizeof(host) - 1);
  const unsigned long long parts[] = {
      static_cast<unsigned long long>(
          std::chrono::system_clock::now().time_since_epoch().count()),
      static_cast<unsigned long long>(
          std::chrono::steady_clock::now().time_since_epoch().count()),
      static_cast<unsigned long long>(getpid()),
      static_cast<unsigned long long>(std::hash<std::string>()(host)),
      count.fetch_add(1) + 1};
  // FNV-1a over the parts, twice with different seeds for 128 bits.
  for (int half = 0; half < 2; ++half) {
    unsigned long long hash = 14695981039346656037ull ^ half;
    for (unsigned long long part : parts) {
      for (int byte = 0; byte < 8; ++byte) {
        hash ^= (part >> (byte * 8)) & 0xFF;
        hash *= 1099511628211ull;
      }
    }
    for (int byte = 0; byte < 8; ++byte) {
      token[half * 8 + byte] ^= static_cast<unsigned char>(hash >> (byte * 8));
    }
  }
}

bool UnwrittenFor(const std::string& path, long seconds) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return false;
  return time(nullptr) - info.st_mtime >= seconds;
}

bool RemoveFile(const std::string& path) {
  return mivofile_remove(path.c_str()) == 0;
}

// Whether `path` is a regular file the downloads count as downloaded.
bool IsWholeFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         info.st_size > kDownloadedFileMinSize;
}

// A shared temporary file kept for resuming is of no use once its file is
// whole: no download is made for a whole file, so nothing would resume or
// remove it. It goes with its resume record and its lock file when nobody
// holds its lock (a download that writes it still may, to replace the
// file). Only a file a download left is taken for one: its resume record
// or its lock file lies beside it (a page file may be named "<x>_tmp").
bool RemoveTemporaryOfWholeFile(const std::string& temporary) {
  const std::string file =
      temporary.substr(0, temporary.size() - kSharedTemporarySuffixSize);
  const std::string record = temporary + kRecordSuffix;
  if (!IsWholeFile(file) ||
      (!mivofile_exists(record.c_str()) &&
       !mivofile_exists(CacheFileLock::LockPathOf(temporary).c_str()))) {
    return false;
  }
  CacheFileLock lock;
  if (!lock.TryAcquire(temporary)) return false;
  const bool removed = RemoveFile(temporary);
  if (mivofile_exists(record.c_str())) RemoveFile(record);
  lock.Release();
  return removed;
}

}  // namespace

std::string NewAttemptFileOf(const std::string& temporary) {
  unsigned char token[kTokenBytes] = {};
  FillToken(token);
  static const char kDigits[] = "0123456789abcdef";
  std::string name = temporary + "_";
  for (unsigned char byte : token) {
    name += kDigits[byte >> 4];
    name += kDigits[byte & 0xF];
  }
  return name;
}

AttemptFileKind AttemptFileKindOf(const std::string& name,
                                  std::string* attempt) {
  std::string rest = name;
  bool lockFile = false;
  if (EndsWith(rest, kRecordSuffix)) {
    rest.resize(rest.size() - (sizeof(kRecordSuffix) - 1));
  } else if (EndsWith(rest, kLockSuffix)) {
    rest.resize(rest.size() - (sizeof(kLockSuffix) - 1));
    lockFile = true;
  }
  if (IsAttemptName(rest)) {
    if (attempt != nullptr) *attempt = rest;
    return AttemptFileKind::kAttempt;
  }
  // Earlier versions kept no lock file of an attempt file.
  if (!lockFile && IsEarlierAttemptName(rest)) {
    return AttemptFileKind::kEarlierAttempt;
  }
  return AttemptFileKind::kNone;
}

size_t RemoveStaleAttemptFiles(const std::string& folder) {
  // Attempt files whose lock file is there: a writer makes the lock file
  // before its attempt file and removes it after it, so an attempt file
  // without one is no attempt's (a page file that happens to be named
  // like one).
  std::set<std::string> locked_attempts;
  std::vector<std::string> earlier;
  std::vector<std::string> shared_locks;  // temporary files with a lock file
  std::vector<std::string> shared_temporaries;  // "<name>_tmp" files
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    std::string attempt;
    switch (AttemptFileKindOf(name, &attempt)) {
      case AttemptFileKind::kAttempt:
        if (name == attempt + kLockSuffix) locked_attempts.insert(attempt);
        break;
      case AttemptFileKind::kEarlierAttempt:
        earlier.push_back(folder + "/" + name);
        break;
      case AttemptFileKind::kNone:
        if (EndsWith(name, kSharedLockSuffix)) {
          const std::string lockFile = folder + "/" + name;
          shared_locks.push_back(lockFile.substr(
              0, lockFile.size() - (sizeof(kLockSuffix) - 1)));
        } else if (EndsWith(name, kSharedTemporarySuffix)) {
          shared_temporaries.push_back(folder + "/" + name);
        }
        break;
    }
  }
  closedir(dir);
  size_t removed = 0;
  for (const std::string& name : locked_attempts) {
    const std::string attempt = folder + "/" + name;
    // Taken only when its writer has let go or ended; while we hold it no
    // writer starts on the file, and the file goes before the lock does.
    CacheFileLock lock;
    if (!lock.TryAcquire(attempt)) continue;
    if (mivofile_exists(attempt.c_str()) && RemoveFile(attempt)) ++removed;
    const std::string record = attempt + kRecordSuffix;
    if (mivofile_exists(record.c_str()) && RemoveFile(record)) ++removed;
    lock.Release();
    ++removed;
  }
  for (const std::string& path : earlier) {
    if (UnwrittenFor(path, kEarlierAttemptFileQuietSeconds) &&
        RemoveFile(path)) {
      ++removed;
    }
  }
  for (const std::string& temporary : shared_temporaries) {
    if (RemoveTemporaryOfWholeFile(temporary)) ++removed;
  }
  for (const std::string& temporary : shared_locks) {
    if (mivofile_exists(temporary.c_str())) continue;
    // Taken only when nobody holds it; its holder removes it as it lets go.
    CacheFileLock lock;
    if (!lock.TryAcquire(temporary)) continue;
    lock.Release();
    ++removed;
  }
  return removed;
}

size_t RemoveStaleAttemptFilesBeside(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos
             ? 0
             : RemoveStaleAttemptFiles(path.substr(0, slash));
}

}  // namespace MIVO
