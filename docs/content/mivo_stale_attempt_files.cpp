#include "docs/content/mivo_stale_attempt_files.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "docs/content/mivo_cache_file_lock.h"
#include "xplatform/common/mivofile.h"

namespace MIVO {
namespace {

constexpr char kTemporaryMark[] = "_tmp_";
constexpr char kRecordSuffix[] = "_resume";
// The lock file of "<name>_tmp" is "<name>_tmp_lock" (CacheFileLock).
constexpr char kLockSuffix[] = "_tmp_lock";
constexpr size_t kLockFileSuffix = sizeof("_lock") - 1;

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

// A process that cannot be signalled for want of permission still runs.
bool ProcessRuns(pid_t pid) {
  return kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

std::string OwnAttemptFileOf(const std::string& temporary, pid_t pid,
                             unsigned seq) {
  return temporary + "_" + std::to_string(pid) + "_" + std::to_string(seq);
}

pid_t AttemptFileOwner(const std::string& name) {
  std::string rest = name;
  if (EndsWith(rest, kRecordSuffix)) {
    rest.resize(rest.size() - (sizeof(kRecordSuffix) - 1));
  }
  // "<name>_tmp_<pid>_<seq>": the last two fields are numbers.
  const size_t last = rest.rfind('_');
  if (last == std::string::npos || !AllDigits(rest.substr(last + 1))) return 0;
  const size_t mark = rest.rfind(kTemporaryMark, last);
  if (mark == std::string::npos || mark == 0) return 0;
  const size_t begin = mark + sizeof(kTemporaryMark) - 1;
  const std::string pid = rest.substr(begin, last - begin);
  if (!AllDigits(pid)) return 0;
  const long value = std::strtol(pid.c_str(), nullptr, 10);
  return value > 0 && value <= 0x7FFFFFFF ? static_cast<pid_t>(value) : 0;
}

size_t RemoveStaleAttemptFiles(const std::string& folder) {
  std::vector<std::string> stale;
  std::vector<std::string> locked;  // temporary files with a lock file
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    const pid_t owner = AttemptFileOwner(name);
    if (owner != 0 && owner != getpid() && !ProcessRuns(owner)) {
      stale.push_back(folder + "/" + name);
    } else if (EndsWith(name, kLockSuffix)) {
      const std::string lockFile = folder + "/" + name;
      locked.push_back(lockFile.substr(0, lockFile.size() - kLockFileSuffix));
    }
  }
  closedir(dir);
  size_t removed = 0;
  for (const std::string& path : stale) {
    if (mivofile_remove(path.c_str()) == 0) ++removed;
  }
  for (const std::string& temporary : locked) {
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
